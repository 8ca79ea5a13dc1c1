// The shading-language packets: shader sources, attribute bindings, uniform arrays and
// matrices, draw-buffer lists, and the queries for names, logs, sources, id lists and
// locations. There is no byte-swapped form of any of them: a connection that swaps cannot
// carry these calls, and their SWAP members end the process.
//
// Names, sources and matrices leave packets whose length is not a multiple of 4; the next
// packet's data then starts unaligned, and every field is written bytewise.
#include "cr_opcodes.h"
#include "cr_string.h"

#include "pack_alloc.h"
#include "pack_image.h"

#include <vector>

namespace {

using crpack::ExactPacket;
using ShaderOrder = crpack::Native;
using crpack::Writer;

constexpr const char *kShaderRoom = "crPackCanHoldOpcode( pc, 1, (packet_length) )";

/** A name packet: program, optionally a second word, the name with its zero, then the query pointers. */
void packNamed(uint32_t subOpcode, const char *callName, GLuint program, const uint32_t *pIndex, const char *name,
               bool fQuery, const void *result, int *writeback)
{
    if (!name)
        return crpack::refuse(__FILE__, __LINE__, GL_INVALID_VALUE, callName, false, "null name");
    uint64_t const cbName = strlen(name) + 1;
    uint64_t const cbPacket = 12 + (pIndex ? 4 : 0) + cbName + (fQuery ? 16 : 0);
    if (!crpack::payloadFits(cbPacket))
        return crpack::refuse(__FILE__, __LINE__, GL_INVALID_VALUE, callName, false, "name too long");
    ExactPacket<ShaderOrder> pkt(static_cast<uint32_t>(cbPacket), kShaderRoom, __FILE__, __LINE__);
    Writer<ShaderOrder> w{ pkt.p + 4 };
    w.u32(subOpcode);
    w.u32(program);
    if (pIndex)
        w.u32(*pIndex);
    memcpy(w.p, name, cbName);
    w.p += cbName;
    if (fQuery)
    {
        w.ptr(result);
        w.ptr(writeback);
    }
    pkt.end();
}

/**
 * The sources with their local lengths: a string without an explicit length (none given, or a
 * negative one) goes with its terminating zero; one with a length goes as exactly that many bytes.
 */
void packShaderSource(GLuint shader, GLsizei count, const char **strings, const GLint *lengths)
{
    if (count == 0 || !strings)
        return;
    if (count < 0)
        return crpack::refuse(__FILE__, __LINE__, GL_INVALID_VALUE, "crPackShaderSource", false, "negative count");
    std::vector<uint32_t> local(static_cast<size_t>(count));
    uint64_t cbStrings = 0;
    for (GLsizei i = 0; i < count; i++)
    {
        bool const fMeasured = !lengths || lengths[i] < 0;
        if (!strings[i] && !(fMeasured || lengths[i] == 1))
            return crpack::refuse(__FILE__, __LINE__, GL_INVALID_VALUE, "crPackShaderSource", false,
                                  "null string with a length");
        uint64_t const cb = fMeasured ? (strings[i] ? strlen(strings[i]) : 0) + 1 : static_cast<uint64_t>(lengths[i]);
        if (cb > UINT32_MAX)
            return crpack::refuse(__FILE__, __LINE__, GL_INVALID_VALUE, "crPackShaderSource", false, "source too long");
        local[static_cast<size_t>(i)] = static_cast<uint32_t>(cb);
        cbStrings += cb;
    }
    uint64_t const cbPacket = 20 + 4 * uint64_t(count) * (lengths ? 2 : 1) + cbStrings;
    if (!crpack::payloadFits(cbPacket))
        return crpack::refuse(__FILE__, __LINE__, GL_INVALID_VALUE, "crPackShaderSource", false, "source too long");
    ExactPacket<ShaderOrder> pkt(static_cast<uint32_t>(cbPacket), kShaderRoom, __FILE__, __LINE__);
    Writer<ShaderOrder> w{ pkt.p + 4 };
    w.u32(CR_SHADERSOURCE_SUBOPCODE);
    w.u32(shader);
    w.u32(static_cast<uint32_t>(count));
    w.u32(lengths ? 1 : 0);
    for (uint32_t cb : local)
        w.u32(cb);
    if (lengths)
        for (GLsizei i = 0; i < count; i++)
            w.u32(static_cast<uint32_t>(lengths[i]));
    for (GLsizei i = 0; i < count; i++)
    {
        uint32_t const cb = local[static_cast<size_t>(i)];
        if (strings[i])
            memcpy(w.p, strings[i], cb);
        else
            *w.p = 0;               // a null string goes as the empty one
        w.p += cb;
    }
    pkt.end();
}

/** location, count, [transpose,] count x cValues values. */
template <class T>
void packUniformArray(uint32_t subOpcode, const char *callName, GLint location, GLsizei count, const GLboolean *pTranspose,
                      const T *values, uint32_t cValues)
{
    uint32_t const cbFixed = pTranspose ? 17 : 16;
    if (count < 0 || (count && !values))
        return crpack::refuse(__FILE__, __LINE__, GL_INVALID_VALUE, callName, false,
                              count < 0 ? "negative count" : "null values");
    uint64_t const cbValues = uint64_t(count) * cValues * sizeof(T);
    if (!crpack::payloadFits(cbFixed + cbValues))
        return crpack::refuse(__FILE__, __LINE__, GL_INVALID_VALUE, callName, false, "count too large");
    ExactPacket<ShaderOrder> pkt(cbFixed + static_cast<uint32_t>(cbValues), kShaderRoom, __FILE__, __LINE__);
    Writer<ShaderOrder> w{ pkt.p + 4 };
    w.u32(subOpcode);
    w.u32(static_cast<uint32_t>(location));
    w.u32(static_cast<uint32_t>(count));
    if (pTranspose)
        *w.p++ = *pTranspose;
    if (cbValues)
        memcpy(w.p, values, static_cast<size_t>(cbValues));
    pkt.end();
}

/** A fixed query: two words, [a third,] then where the host answers and clears the flag. */
void packQuery(uint32_t subOpcode, uint32_t a, uint32_t b, const uint32_t *pc3, const void *answer, int *writeback)
{
    uint32_t const cb = pc3 ? 36 : 32;
    ExactPacket<ShaderOrder> pkt(cb, pc3 ? "crPackCanHoldOpcode( pc, 1, (36) )" : "crPackCanHoldOpcode( pc, 1, (32) )",
                           __FILE__, __LINE__);
    Writer<ShaderOrder> w{ pkt.p + 4 };
    w.u32(subOpcode);
    w.u32(a);
    w.u32(b);
    if (pc3)
        w.u32(*pc3);
    w.ptr(answer);
    w.ptr(writeback);
    pkt.end();
}

/** What every SWAP member does: these packets have no byte-swapped form. */
[[noreturn]] void noSwapVersion(bool fLookUpContext)
{
    if (fLookUpContext)
        (void)crpack::context(__FILE__, __LINE__);
    crError("No swap version");
}

} // namespace

extern "C" void crPackBindAttribLocation(GLuint program, GLuint index, const char *name)
{
    uint32_t const uIndex = index;
    packNamed(CR_BINDATTRIBLOCATION_SUBOPCODE, "crPackBindAttribLocation", program, &uIndex, name, false, nullptr, nullptr);
}

extern "C" void crPackShaderSource(GLuint shader, GLsizei count, const char **strings, const GLint *lengths)
{
    packShaderSource(shader, count, strings, lengths);
}

#define CR_PACK_DEFINE_UNIFORM(N, t, T, SUB)                                                           \
    extern "C" void crPackUniform##N##t##v(GLint location, GLsizei count, const T *value)              \
    {                                                                                                  \
        packUniformArray<T>(SUB, "crPackUniform" #N #t "v", location, count, nullptr, value, N);       \
    }                                                                                                  \
    extern "C" void crPackUniform##N##t##vSWAP(GLint, GLsizei, const T *)                              \
    {                                                                                                  \
        noSwapVersion(true);                                                                           \
    }
CR_PACK_DEFINE_UNIFORM(1, f, GLfloat, CR_UNIFORM1FV_SUBOPCODE)
CR_PACK_DEFINE_UNIFORM(2, f, GLfloat, CR_UNIFORM2FV_SUBOPCODE)
CR_PACK_DEFINE_UNIFORM(3, f, GLfloat, CR_UNIFORM3FV_SUBOPCODE)
CR_PACK_DEFINE_UNIFORM(4, f, GLfloat, CR_UNIFORM4FV_SUBOPCODE)
CR_PACK_DEFINE_UNIFORM(1, i, GLint, CR_UNIFORM1IV_SUBOPCODE)
CR_PACK_DEFINE_UNIFORM(2, i, GLint, CR_UNIFORM2IV_SUBOPCODE)
CR_PACK_DEFINE_UNIFORM(3, i, GLint, CR_UNIFORM3IV_SUBOPCODE)
CR_PACK_DEFINE_UNIFORM(4, i, GLint, CR_UNIFORM4IV_SUBOPCODE)
#undef CR_PACK_DEFINE_UNIFORM

#define CR_PACK_DEFINE_MATRIX(shape, n, sub)                                                           \
    extern "C" void crPackUniformMatrix##shape##fv(GLint location, GLsizei count, GLboolean transpose, \
                                                   const GLfloat *value)                               \
    {                                                                                                  \
        packUniformArray<GLfloat>(sub, "crPackUniformMatrix" #shape "fv", location, count, &transpose, value, n); \
    }                                                                                                  \
    extern "C" void crPackUniformMatrix##shape##fvSWAP(GLint, GLsizei, GLboolean, const GLfloat *)     \
    {                                                                                                  \
        noSwapVersion(true);                                                                           \
    }
CR_PACK_UNIFORM_MATRICES(CR_PACK_DEFINE_MATRIX)
#undef CR_PACK_DEFINE_MATRIX

extern "C" void crPackDrawBuffers(GLsizei n, const GLenum *bufs)
{
    if (n < 0 || (n && !bufs))
        return crpack::refuse(__FILE__, __LINE__, GL_INVALID_VALUE, "crPackDrawBuffers", false,
                              n < 0 ? "negative n" : "null list");
    uint64_t const cb = 12 + 4 * uint64_t(n);
    if (!crpack::payloadFits(cb))
        return crpack::refuse(__FILE__, __LINE__, GL_INVALID_VALUE, "crPackDrawBuffers", false, "n too large");
    ExactPacket<ShaderOrder> pkt(static_cast<uint32_t>(cb), kShaderRoom, __FILE__, __LINE__);
    Writer<ShaderOrder> w{ pkt.p + 4 };
    w.u32(CR_DRAWBUFFERS_SUBOPCODE);
    w.u32(static_cast<uint32_t>(n));
    crpack::copyValues<ShaderOrder>(w.p, bufs, static_cast<uint64_t>(n));
    pkt.end();
}

extern "C" void crPackGetActiveAttrib(GLuint program, GLuint index, GLsizei bufSize, GLsizei *length, GLint *,
                                      GLenum *, char *, int *writeback)
{
    uint32_t const cbBuf = static_cast<uint32_t>(bufSize);
    packQuery(CR_GETACTIVEATTRIB_SUBOPCODE, program, index, &cbBuf, length, writeback);
}

extern "C" void crPackGetActiveUniform(GLuint program, GLuint index, GLsizei bufSize, GLsizei *length, GLint *,
                                       GLenum *, char *, int *writeback)
{
    uint32_t const cbBuf = static_cast<uint32_t>(bufSize);
    packQuery(CR_GETACTIVEUNIFORM_SUBOPCODE, program, index, &cbBuf, length, writeback);
}

extern "C" void crPackGetAttachedShaders(GLuint program, GLsizei maxCount, GLsizei *count, GLuint *, int *writeback)
{
    packQuery(CR_GETATTACHEDSHADERS_SUBOPCODE, program, static_cast<uint32_t>(maxCount), nullptr, count, writeback);
}

extern "C" void crPackGetAttachedObjectsARB(GLuint containerObj, GLsizei maxCount, GLsizei *count, GLuint *,
                                            int *writeback)
{
    packQuery(CR_GETATTACHEDOBJECTSARB_SUBOPCODE, containerObj, static_cast<uint32_t>(maxCount), nullptr, count,
              writeback);
}

extern "C" void crPackGetInfoLogARB(GLuint obj, GLsizei maxLength, GLsizei *length, char *, int *writeback)
{
    packQuery(CR_GETINFOLOGARB_SUBOPCODE, obj, static_cast<uint32_t>(maxLength), nullptr, length, writeback);
}

extern "C" void crPackGetProgramInfoLog(GLuint program, GLsizei bufSize, GLsizei *length, char *, int *writeback)
{
    packQuery(CR_GETPROGRAMINFOLOG_SUBOPCODE, program, static_cast<uint32_t>(bufSize), nullptr, length, writeback);
}

extern "C" void crPackGetShaderInfoLog(GLuint shader, GLsizei bufSize, GLsizei *length, char *, int *writeback)
{
    packQuery(CR_GETSHADERINFOLOG_SUBOPCODE, shader, static_cast<uint32_t>(bufSize), nullptr, length, writeback);
}

extern "C" void crPackGetShaderSource(GLuint shader, GLsizei bufSize, GLsizei *length, char *, int *writeback)
{
    packQuery(CR_GETSHADERSOURCE_SUBOPCODE, shader, static_cast<uint32_t>(bufSize), nullptr, length, writeback);
}

extern "C" void crPackGetUniformsLocations(GLuint program, GLsizei maxcbData, GLsizei *cbData, GLvoid *,
                                           int *writeback)
{
    packQuery(CR_GETUNIFORMSLOCATIONS_SUBOPCODE, program, static_cast<uint32_t>(maxcbData), nullptr, cbData,
              writeback);
}

extern "C" void crPackGetAttribLocation(GLuint program, const char *name, GLint *return_value, int *writeback)
{
    packNamed(CR_GETATTRIBLOCATION_SUBOPCODE, "crPackGetAttribLocation", program, nullptr, name, true,
              return_value, writeback);
}

extern "C" void crPackGetUniformLocation(GLuint program, const char *name, GLint *return_value, int *writeback)
{
    packNamed(CR_GETUNIFORMLOCATION_SUBOPCODE, "crPackGetUniformLocation", program, nullptr, name, true,
              return_value, writeback);
}

extern "C" void crPackBindAttribLocationSWAP(GLuint, GLuint, const char *)
{
    noSwapVersion(true);
}

extern "C" void crPackShaderSourceSWAP(GLuint, GLsizei, const char **, const GLint *)
{
    noSwapVersion(true);
}

extern "C" void crPackDrawBuffersSWAP(GLsizei, const GLenum *)
{
    noSwapVersion(true);
}

extern "C" void crPackGetAttribLocationSWAP(GLuint, const char *, GLint *, int *)
{
    noSwapVersion(true);
}

extern "C" void crPackGetUniformLocationSWAP(GLuint, const char *, GLint *, int *)
{
    noSwapVersion(true);
}

// Framebuffer and renderbuffer names go as id lists; a list too long for the buffer travels
// as a huge packet.

extern "C" void crPackDeleteFramebuffersEXT(GLsizei n, const GLuint *framebuffers)
{
    crpack::packNameList<ShaderOrder>(CR_DELETEFRAMEBUFFERSEXT_SUBOPCODE, n, framebuffers,
                                "crPackDeleteFramebuffersEXT(negative n)");
}

extern "C" void crPackDeleteRenderbuffersEXT(GLsizei n, const GLuint *renderbuffers)
{
    crpack::packNameList<ShaderOrder>(CR_DELETERENDERBUFFERSEXT_SUBOPCODE, n, renderbuffers,
                                "crPackDeleteRenderbuffersEXT(negative n)");
}

extern "C" void crPackDeleteFramebuffersEXTSWAP(GLsizei, const GLuint *)
{
    noSwapVersion(false);
}

extern "C" void crPackDeleteRenderbuffersEXTSWAP(GLsizei, const GLuint *)
{
    noSwapVersion(false);
}
