// The NV and ARB program packets: program texts, named parameters, parameter blocks, id lists,
// the residency and named-parameter queries, attribute runs and the four-component attribute
// vectors that keep the context's record of current values.
//
// Texts and names are exactly len bytes, so the packets carrying them are not padded and the
// next packet's data may start unaligned; every field is written bytewise.
#include "cr_mem.h"
#include "cr_opcodes.h"
#include "cr_packfunctions.h"

#include "pack_alloc.h"
#include "pack_image.h"

namespace {

using crpack::ExactPacket;
using crpack::Writer;

/** A caller's count or length: negative, or too large for the 32-bit length word, is refused. */
template <class Order>
bool programSizeFits(GLsizei n, uint64_t cbEach, uint64_t cbFixed, const char *name)
{
    if (n >= 0 && crpack::payloadFits(crpack::addSaturated(cbFixed, crpack::mulSaturated(uint64_t(n), cbEach))))
        return true;
    crpack::refuse(__FILE__, __LINE__, GL_INVALID_VALUE, name, Order::kSwap, n < 0 ? "negative count" : "count too large");
    return false;
}

/** Copies cb bytes of the caller's when there are any (a null source with nothing to copy is fine). */
void copyBytes(unsigned char *dst, const void *src, uint64_t cb)
{
    if (cb)
        memcpy(dst, src, static_cast<size_t>(cb));
}

template <class Order>
void packExecuteProgram(GLenum target, GLuint id, const GLfloat *params)
{
    ExactPacket<Order> pkt(32, "crPackCanHoldOpcode( pc, 1, (32) )", __FILE__, __LINE__);
    Writer<Order> w{ pkt.p + 4 };
    w.u32(CR_EXECUTEPROGRAMNV_SUBOPCODE);
    w.u32(target);
    w.u32(id);
    for (int k = 0; k < 4; k++)
        w.f32(params[k]);
    pkt.end();
}

/** LoadProgramNV and ProgramStringARB: two words, the length, the text. */
template <class Order>
void packProgramText(uint32_t subOpcode, const char *name, uint32_t a, uint32_t b, GLsizei len, const void *text)
{
    if (!programSizeFits<Order>(len, 1, 20, name))
        return;
    ExactPacket<Order> pkt(20 + static_cast<uint32_t>(len), "crPackCanHoldOpcode( pc, 1, (packet_length) )", __FILE__,
                           __LINE__);
    Writer<Order> w{ pkt.p + 4 };
    w.u32(subOpcode);
    w.u32(a);
    w.u32(b);
    w.u32(static_cast<uint32_t>(len));
    copyBytes(w.p, text, static_cast<uint64_t>(len));
    pkt.end();
}

template <class Order, class T>
void packNamedParameter(GLuint id, GLsizei len, const GLubyte *name, T x, T y, T z, T w4)
{
    constexpr bool kDouble = sizeof(T) == 8;
    uint32_t const cbFixed = kDouble ? 48 : 32;
    if (!programSizeFits<Order>(len, 1, cbFixed, kDouble ? "crPackProgramNamedParameter4dNV"
                                                         : "crPackProgramNamedParameter4fNV"))
        return;
    ExactPacket<Order> pkt(cbFixed + static_cast<uint32_t>(len), "crPackCanHoldOpcode( pc, 1, (packet_length) )",
                           __FILE__, __LINE__);
    Writer<Order> w{ pkt.p + 4 };
    w.u32(kDouble ? CR_PROGRAMNAMEDPARAMETER4DNV_SUBOPCODE : CR_PROGRAMNAMEDPARAMETER4FNV_SUBOPCODE);
    w.u32(id);
    w.u32(static_cast<uint32_t>(len));
    for (T v : { x, y, z, w4 })
        w.value(v);
    copyBytes(w.p, name, static_cast<uint64_t>(len));
    pkt.end();
}

template <class Order, class T>
void packProgramParameters(GLenum target, GLuint index, GLuint num, const T *params)
{
    constexpr bool kDouble = sizeof(T) == 8;
    uint64_t const cValues = 4 * uint64_t(num);
    if (!crpack::payloadFits(20 + cValues * sizeof(T)))
        return crpack::refuse(__FILE__, __LINE__, GL_INVALID_VALUE,
                              kDouble ? "crPackProgramParameters4dvNV" : "crPackProgramParameters4fvNV", Order::kSwap,
                              "count too large");
    ExactPacket<Order> pkt(20 + static_cast<uint32_t>(cValues * sizeof(T)), "crPackCanHoldOpcode( pc, 1, (packet_length) )",
                           __FILE__, __LINE__);
    Writer<Order> w{ pkt.p + 4 };
    w.u32(kDouble ? CR_PROGRAMPARAMETERS4DVNV_SUBOPCODE : CR_PROGRAMPARAMETERS4FVNV_SUBOPCODE);
    w.u32(target);
    w.u32(index);
    w.u32(num);
    crpack::copyValues<Order>(w.p, params, cValues);
    pkt.end();
}

/** The ids, then where the host writes the residences and clears the writeback flag. */
template <class Order>
void packAreProgramsResident(GLsizei n, const GLuint *programs, GLboolean *residences, int *writeback)
{
    if (!programSizeFits<Order>(n, 4, 28, "crPackAreProgramsResidentNV"))
        return;
    ExactPacket<Order> pkt(28 + 4 * static_cast<uint32_t>(n), "crPackCanHoldOpcode( pc, 1, (packet_length) )",
                           __FILE__, __LINE__);
    Writer<Order> w{ pkt.p + 4 };
    w.u32(CR_AREPROGRAMSRESIDENTNV_SUBOPCODE);
    w.u32(static_cast<uint32_t>(n));
    crpack::copyValues<Order>(w.p, programs, static_cast<uint64_t>(n));
    w.p += 4 * static_cast<uint32_t>(n);
    w.ptr(residences);
    w.ptr(writeback);
    pkt.end();
}

template <class Order>
void packGetNamedParameter(uint32_t subOpcode, const char *name, GLuint id, GLsizei len, const GLubyte *text,
                           const void *params, int *writeback)
{
    if (!programSizeFits<Order>(len, 1, 32, name))
        return;
    ExactPacket<Order> pkt(32 + static_cast<uint32_t>(len), "crPackCanHoldOpcode( pc, 1, (packet_length) )", __FILE__,
                           __LINE__);
    Writer<Order> w{ pkt.p + 4 };
    w.u32(subOpcode);
    w.u32(id);
    w.u32(static_cast<uint32_t>(len));
    copyBytes(w.p, text, static_cast<uint64_t>(len));
    w.p += len;
    w.ptr(params);
    w.ptr(writeback);
    pkt.end();
}

/** Room texts of the vector packets, as the reservation reports them. */
constexpr const char *vectorRoomText(uint32_t cb)
{
    return cb == 8 ? "crPackCanHoldOpcode( pc, 1, (8) )"
         : cb == 12 ? "crPackCanHoldOpcode( pc, 1, (12) )" : "crPackCanHoldOpcode( pc, 1, (20) )";
}

/**
 * index, then four components of T; the packet's values are recorded as the attribute's latest
 * in the table of their type (normalised and plain forms share one), and the attribute is
 * marked as used.
 */
template <class Order, class T>
void packAttribVector(CRPackContext *pc, GLuint index, const T *v, unsigned char opcode, const unsigned char **table)
{
    constexpr uint32_t cb = 4 + 4 * sizeof(T);
    unsigned char *p = crpack::reserve<true>(pc, cb, vectorRoomText(cb), __FILE__, __LINE__);
    crpack::recordAttrib(pc, table, index, p + 4);
    Writer<Order> w{ p };
    w.u32(index);
    for (int k = 0; k < 4; k++)
    {
        if constexpr (sizeof(T) == 1)
            *w.p++ = static_cast<unsigned char>(v[k]);
        else
            w.value(v[k]);
    }
    crpack::finish(pc, opcode);
}

/** Attributes index + n - 1 down to index, each its own packet of N values. */
template <class T>
void packAttribRun(GLuint index, GLsizei n, const T *v, int N, void (*single)(GLuint, const T *))
{
    for (GLsizei i = n - 1; i >= 0; i--)
        single(index + static_cast<GLuint>(i), v + static_cast<ptrdiff_t>(N) * i);
}

} // namespace

extern "C" void crPackExecuteProgramNV(GLenum target, GLuint id, const GLfloat *params)
{
    packExecuteProgram<crpack::Native>(target, id, params);
}

extern "C" void crPackExecuteProgramNVSWAP(GLenum target, GLuint id, const GLfloat *params)
{
    packExecuteProgram<crpack::Swapped>(target, id, params);
}

extern "C" void crPackLoadProgramNV(GLenum target, GLuint id, GLsizei len, const GLubyte *program)
{
    packProgramText<crpack::Native>(CR_LOADPROGRAMNV_SUBOPCODE, "crPackLoadProgramNV", target, id, len, program);
}

extern "C" void crPackLoadProgramNVSWAP(GLenum target, GLuint id, GLsizei len, const GLubyte *program)
{
    packProgramText<crpack::Swapped>(CR_LOADPROGRAMNV_SUBOPCODE, "crPackLoadProgramNV", target, id, len, program);
}

extern "C" void crPackProgramStringARB(GLenum target, GLenum format, GLsizei len, const GLvoid *string)
{
    packProgramText<crpack::Native>(CR_PROGRAMSTRINGARB_SUBOPCODE, "crPackProgramStringARB", target, format, len,
                                    string);
}

extern "C" void crPackProgramStringARBSWAP(GLenum target, GLenum format, GLsizei len, const GLvoid *string)
{
    packProgramText<crpack::Swapped>(CR_PROGRAMSTRINGARB_SUBOPCODE, "crPackProgramStringARB", target, format, len,
                                     string);
}

extern "C" void crPackProgramNamedParameter4fNV(GLuint id, GLsizei len, const GLubyte *name, GLfloat x, GLfloat y,
                                                GLfloat z, GLfloat w)
{
    packNamedParameter<crpack::Native>(id, len, name, x, y, z, w);
}

extern "C" void crPackProgramNamedParameter4fNVSWAP(GLuint id, GLsizei len, const GLubyte *name, GLfloat x,
                                                    GLfloat y, GLfloat z, GLfloat w)
{
    packNamedParameter<crpack::Swapped>(id, len, name, x, y, z, w);
}

extern "C" void crPackProgramNamedParameter4dNV(GLuint id, GLsizei len, const GLubyte *name, GLdouble x, GLdouble y,
                                                GLdouble z, GLdouble w)
{
    packNamedParameter<crpack::Native>(id, len, name, x, y, z, w);
}

extern "C" void crPackProgramNamedParameter4dNVSWAP(GLuint id, GLsizei len, const GLubyte *name, GLdouble x,
                                                    GLdouble y, GLdouble z, GLdouble w)
{
    packNamedParameter<crpack::Swapped>(id, len, name, x, y, z, w);
}

// The vector forms send their scalar form's packet: the host knows no other.

extern "C" void crPackProgramNamedParameter4fvNV(GLuint id, GLsizei len, const GLubyte *name, const GLfloat *v)
{
    packNamedParameter<crpack::Native>(id, len, name, v[0], v[1], v[2], v[3]);
}

extern "C" void crPackProgramNamedParameter4fvNVSWAP(GLuint id, GLsizei len, const GLubyte *name, const GLfloat *v)
{
    packNamedParameter<crpack::Swapped>(id, len, name, v[0], v[1], v[2], v[3]);
}

extern "C" void crPackProgramNamedParameter4dvNV(GLuint id, GLsizei len, const GLubyte *name, const GLdouble *v)
{
    packNamedParameter<crpack::Native>(id, len, name, v[0], v[1], v[2], v[3]);
}

extern "C" void crPackProgramNamedParameter4dvNVSWAP(GLuint id, GLsizei len, const GLubyte *name, const GLdouble *v)
{
    packNamedParameter<crpack::Swapped>(id, len, name, v[0], v[1], v[2], v[3]);
}

extern "C" void crPackProgramParameters4dvNV(GLenum target, GLuint index, GLuint num, const GLdouble *params)
{
    packProgramParameters<crpack::Native>(target, index, num, params);
}

extern "C" void crPackProgramParameters4dvNVSWAP(GLenum target, GLuint index, GLuint num, const GLdouble *params)
{
    packProgramParameters<crpack::Swapped>(target, index, num, params);
}

extern "C" void crPackProgramParameters4fvNV(GLenum target, GLuint index, GLuint num, const GLfloat *params)
{
    packProgramParameters<crpack::Native>(target, index, num, params);
}

extern "C" void crPackProgramParameters4fvNVSWAP(GLenum target, GLuint index, GLuint num, const GLfloat *params)
{
    packProgramParameters<crpack::Swapped>(target, index, num, params);
}

// Residency is the host's business: the request never leaves the guest.

extern "C" void crPackRequestResidentProgramsNV(GLsizei, const GLuint *)
{
    (void)crpack::context(__FILE__, __LINE__);
}

extern "C" void crPackRequestResidentProgramsNVSWAP(GLsizei, const GLuint *)
{
    (void)crpack::context(__FILE__, __LINE__);
}

extern "C" void crPackDeleteProgramsARB(GLsizei n, const GLuint *programs)
{
    crpack::packNameList<crpack::Native>(CR_DELETEPROGRAMSARB_SUBOPCODE, n, programs,
                                         "crPackDeleteProgramsARB(negative n)");
}

extern "C" void crPackDeleteProgramsARBSWAP(GLsizei n, const GLuint *programs)
{
    crpack::packNameList<crpack::Swapped>(CR_DELETEPROGRAMSARB_SUBOPCODE, n, programs,
                                          "crPackDeleteProgramsARBSWAP(negative n)");
}

extern "C" void crPackAreProgramsResidentNV(GLsizei n, const GLuint *programs, GLboolean *residences, GLboolean *,
                                            int *writeback)
{
    packAreProgramsResident<crpack::Native>(n, programs, residences, writeback);
}

extern "C" void crPackAreProgramsResidentNVSWAP(GLsizei n, const GLuint *programs, GLboolean *residences,
                                                GLboolean *, int *writeback)
{
    packAreProgramsResident<crpack::Swapped>(n, programs, residences, writeback);
}

extern "C" void crPackGetProgramNamedParameterfvNV(GLuint id, GLsizei len, const GLubyte *name, GLfloat *params,
                                                   int *writeback)
{
    packGetNamedParameter<crpack::Native>(CR_GETPROGRAMNAMEDPARAMETERFVNV_SUBOPCODE,
                                          "crPackGetProgramNamedParameterfvNV", id, len, name, params, writeback);
}

extern "C" void crPackGetProgramNamedParameterfvNVSWAP(GLuint id, GLsizei len, const GLubyte *name,
                                                       GLfloat *params, int *writeback)
{
    packGetNamedParameter<crpack::Swapped>(CR_GETPROGRAMNAMEDPARAMETERFVNV_SUBOPCODE,
                                           "crPackGetProgramNamedParameterfvNV", id, len, name, params, writeback);
}

extern "C" void crPackGetProgramNamedParameterdvNV(GLuint id, GLsizei len, const GLubyte *name, GLdouble *params,
                                                   int *writeback)
{
    packGetNamedParameter<crpack::Native>(CR_GETPROGRAMNAMEDPARAMETERDVNV_SUBOPCODE,
                                          "crPackGetProgramNamedParameterdvNV", id, len, name, params, writeback);
}

extern "C" void crPackGetProgramNamedParameterdvNVSWAP(GLuint id, GLsizei len, const GLubyte *name,
                                                       GLdouble *params, int *writeback)
{
    packGetNamedParameter<crpack::Swapped>(CR_GETPROGRAMNAMEDPARAMETERDVNV_SUBOPCODE,
                                           "crPackGetProgramNamedParameterdvNV", id, len, name, params, writeback);
}

#define CR_PACK_DEFINE_VECTOR(suffix, T, opcode, table)                                                \
    extern "C" void crPackVertexAttrib##suffix(GLuint index, const T *v)                               \
    {                                                                                                  \
        CRPackContext *pc = crpack::context(__FILE__, __LINE__);                                         \
        packAttribVector<crpack::Native>(pc, index, v, opcode, pc->last_values.vertexAttrib.table);     \
    }                                                                                                  \
    extern "C" void crPackVertexAttrib##suffix##SWAP(GLuint index, const T *v)                         \
    {                                                                                                  \
        CRPackContext *pc = crpack::context(__FILE__, __LINE__);                                         \
        packAttribVector<crpack::Swapped>(pc, index, v, opcode, pc->last_values.vertexAttrib.table);    \
    }
CR_PACK_ATTRIB_VECTORS(CR_PACK_DEFINE_VECTOR)
#undef CR_PACK_DEFINE_VECTOR

#define CR_PACK_DEFINE_RUN(run, single, T, N)                                                          \
    extern "C" void crPackVertexAttribs##run(GLuint index, GLsizei n, const T *v)                      \
    {                                                                                                  \
        packAttribRun<T>(index, n, v, N, crPackVertexAttrib##single);                                  \
    }                                                                                                  \
    extern "C" void crPackVertexAttribs##run##SWAP(GLuint index, GLsizei n, const T *v)                \
    {                                                                                                  \
        packAttribRun<T>(index, n, v, N, crPackVertexAttrib##single##SWAP);                            \
    }
CR_PACK_ATTRIB_RUNS(CR_PACK_DEFINE_RUN)
#undef CR_PACK_DEFINE_RUN
