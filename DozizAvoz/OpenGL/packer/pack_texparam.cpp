// The texture parameter encoders (TexEnv, TexGen, TexParameter in all their forms), the two
// texture-name lists and the two texture queries.
//
// A parameter packet is written in place: length, target (TexGen: coord), pname and as many
// values as the pname takes. The scalar forms go out under their vector form's opcode with
// the same packet; where the pname takes four values they read only their one and send zeros
// for the rest.
#include "cr_opcodes.h"
#include "cr_pack.h"

#include "pack_alloc.h"

namespace {

/** Values a TexParameter pname takes; 0 for a pname the packer refuses. */
int texParameterCount(GLenum pname)
{
    switch (pname)
    {
        case GL_TEXTURE_BORDER_COLOR:
            return 4;
        case GL_TEXTURE_MAG_FILTER:
        case GL_TEXTURE_MIN_FILTER:
        case GL_TEXTURE_WRAP_S:
        case GL_TEXTURE_WRAP_T:
        case GL_TEXTURE_PRIORITY:
        case GL_TEXTURE_WRAP_R:
        case GL_TEXTURE_COMPARE_FAIL_VALUE_ARB:
        case GL_TEXTURE_MIN_LOD:
        case GL_TEXTURE_MAX_LOD:
        case GL_TEXTURE_BASE_LEVEL:
        case GL_TEXTURE_MAX_LEVEL:
        case GL_GENERATE_MIPMAP:
        case GL_TEXTURE_MAX_ANISOTROPY_EXT:
        case GL_DEPTH_TEXTURE_MODE:
        case GL_TEXTURE_COMPARE_MODE:
        case GL_TEXTURE_COMPARE_FUNC:
            return 1;
        default:
            return 0;
    }
}

int texEnvCount(GLenum pname)
{
    return pname == GL_TEXTURE_ENV_COLOR ? 4 : 1;
}

int texGenCount(GLenum pname)
{
    return pname == GL_OBJECT_PLANE || pname == GL_EYE_PLANE ? 4 : 1;
}

/**
 * The parameter packet without its opcode: count values of T, of which the first cGiven are
 * read from values and the rest sent as 0. Returns with the packer locked.
 */
template <class Order, class T>
CRPackContext *packTexParameterPacket(GLenum target, GLenum pname, int count, const T *values, int cGiven)
{
    uint32_t const cbPacket = 12 + static_cast<uint32_t>(count) * sizeof(T);
    CRPackContext *pc = crpack::context(__FILE__, __LINE__);
    unsigned char *p = crpack::reserve<true>(pc, cbPacket, "crPackCanHoldOpcode( pc, 1, (packet_length) )", __FILE__,
                                             __LINE__);
    crpack::Writer<Order> w{ p };
    w.u32(cbPacket);
    w.u32(target);
    w.u32(pname);
    for (int i = 0; i < count; i++)
        w.value(i < cGiven ? values[i] : T());
    return pc;
}

/** The shared writers of the three families; a vector form gives all values (cGiven 4). */
template <class Order, class T>
CRPackContext *crPackTexEnvCommon(GLenum target, GLenum pname, const T *values, int cGiven)
{
    return packTexParameterPacket<Order>(target, pname, texEnvCount(pname), values, cGiven);
}

template <class Order, class T>
CRPackContext *crPackTexGenCommon(GLenum coord, GLenum pname, const T *values, int cGiven)
{
    return packTexParameterPacket<Order>(coord, pname, texGenCount(pname), values, cGiven);
}

/** Null, with nothing locked or written, for a pname the packer refuses. */
template <class Order, class T>
CRPackContext *crPackTexParameterCommon(GLenum target, GLenum pname, const T *values, int cGiven)
{
    int const count = texParameterCount(pname);
    if (!count)
    {
        crPackReportError(__LINE__, __FILE__, GL_INVALID_ENUM, "crPackTexParameter(bad pname)");
        return nullptr;
    }
    return packTexParameterPacket<Order>(target, pname, count, values, cGiven);
}

constexpr int kAllValues = 4;

/** Ends a parameter packet that its writer accepted. */
void finishTexParameter(CRPackContext *pc, unsigned char opcode)
{
    if (pc)
        crpack::finish(pc, opcode);
}

template <class Order>
void packDeleteTextures(GLsizei n, const GLuint *textures)
{
    if (n < 0 || !crpack::payloadFits(4 + 4 * static_cast<uint64_t>(n)))
        return crPackReportError(__LINE__, __FILE__, GL_INVALID_VALUE, "crPackDeleteTextures(bad n)");
    auto *p = static_cast<unsigned char *>(crPackAlloc(4 + 4 * static_cast<unsigned int>(n)));
    Order::u32(p, static_cast<uint32_t>(n));
    crpack::copyValues<Order>(p + 4, textures, static_cast<uint64_t>(n));
    crpack::finishAlloc(p, CR_DELETETEXTURES_OPCODE);
}

template <class Order>
void packPrioritizeTextures(GLsizei n, const GLuint *textures, const GLfloat *priorities)
{
    if (n < 0 || !crpack::payloadFits(4 + 8 * static_cast<uint64_t>(n)))
        return crPackReportError(__LINE__, __FILE__, GL_INVALID_VALUE, "crPackPrioritizeTextures(bad n)");
    auto *p = static_cast<unsigned char *>(crPackAlloc(4 + 8 * static_cast<unsigned int>(n)));
    Order::u32(p, static_cast<uint32_t>(n));
    crpack::copyValues<Order>(p + 4, textures, static_cast<uint64_t>(n));
    crpack::copyValues<Order>(p + 4 + 4 * static_cast<size_t>(n), priorities, static_cast<uint64_t>(n));
    crpack::finishAlloc(p, CR_PRIORITIZETEXTURES_OPCODE);
}

/** The twin sends the result pointer as well, between residences and writeback. */
template <class Order>
void packAreTexturesResident(GLsizei n, const GLuint *textures, GLboolean *residences, GLboolean *return_value,
                             int *writeback)
{
    uint64_t const cbPacket = (Order::kSwap ? 36 : 28) + 4 * static_cast<uint64_t>(n);
    if (n < 0 || cbPacket > UINT32_MAX)
        return crPackReportError(__LINE__, __FILE__, GL_INVALID_VALUE, "crPackAreTexturesResident(bad n)");
    CRPackContext *pc = crpack::context(__FILE__, __LINE__);
    unsigned char *p = crpack::reserve<true>(pc, static_cast<uint32_t>(cbPacket),
                                             "crPackCanHoldOpcode( pc, 1, (packet_length) )", __FILE__, __LINE__);
    crpack::Writer<Order> w{ p };
    w.u32(static_cast<uint32_t>(cbPacket));
    w.u32(CR_ARETEXTURESRESIDENT_SUBOPCODE);
    w.u32(static_cast<uint32_t>(n));
    crpack::copyValues<Order>(w.p, textures, static_cast<uint64_t>(n));
    w.p += 4 * static_cast<size_t>(n);
    w.ptr(residences);
    if (Order::kSwap)
        w.ptr(return_value);
    w.ptr(writeback);
    crpack::finish(pc, CR_EXTENDED_OPCODE);
}

} // namespace

extern "C" void crPackTexEnvf(GLenum target, GLenum pname, GLfloat param)
{
    finishTexParameter(crPackTexEnvCommon<crpack::Native>(target, pname, &param, 1), CR_TEXENVFV_OPCODE);
}

extern "C" void crPackTexEnvfv(GLenum target, GLenum pname, const GLfloat *params)
{
    finishTexParameter(crPackTexEnvCommon<crpack::Native>(target, pname, params, kAllValues), CR_TEXENVFV_OPCODE);
}

extern "C" void crPackTexEnvi(GLenum target, GLenum pname, GLint param)
{
    finishTexParameter(crPackTexEnvCommon<crpack::Native>(target, pname, &param, 1), CR_TEXENVIV_OPCODE);
}

extern "C" void crPackTexEnviv(GLenum target, GLenum pname, const GLint *params)
{
    finishTexParameter(crPackTexEnvCommon<crpack::Native>(target, pname, params, kAllValues), CR_TEXENVIV_OPCODE);
}

extern "C" void crPackTexGend(GLenum coord, GLenum pname, GLdouble param)
{
    finishTexParameter(crPackTexGenCommon<crpack::Native>(coord, pname, &param, 1), CR_TEXGENDV_OPCODE);
}

extern "C" void crPackTexGendv(GLenum coord, GLenum pname, const GLdouble *params)
{
    finishTexParameter(crPackTexGenCommon<crpack::Native>(coord, pname, params, kAllValues), CR_TEXGENDV_OPCODE);
}

extern "C" void crPackTexGenf(GLenum coord, GLenum pname, GLfloat param)
{
    finishTexParameter(crPackTexGenCommon<crpack::Native>(coord, pname, &param, 1), CR_TEXGENFV_OPCODE);
}

extern "C" void crPackTexGenfv(GLenum coord, GLenum pname, const GLfloat *params)
{
    finishTexParameter(crPackTexGenCommon<crpack::Native>(coord, pname, params, kAllValues), CR_TEXGENFV_OPCODE);
}

extern "C" void crPackTexGeni(GLenum coord, GLenum pname, GLint param)
{
    finishTexParameter(crPackTexGenCommon<crpack::Native>(coord, pname, &param, 1), CR_TEXGENIV_OPCODE);
}

extern "C" void crPackTexGeniv(GLenum coord, GLenum pname, const GLint *params)
{
    finishTexParameter(crPackTexGenCommon<crpack::Native>(coord, pname, params, kAllValues), CR_TEXGENIV_OPCODE);
}

extern "C" void crPackTexParameterf(GLenum target, GLenum pname, GLfloat param)
{
    finishTexParameter(crPackTexParameterCommon<crpack::Native>(target, pname, &param, 1), CR_TEXPARAMETERFV_OPCODE);
}

extern "C" void crPackTexParameterfv(GLenum target, GLenum pname, const GLfloat *params)
{
    finishTexParameter(crPackTexParameterCommon<crpack::Native>(target, pname, params, kAllValues),
                       CR_TEXPARAMETERFV_OPCODE);
}

extern "C" void crPackTexParameteri(GLenum target, GLenum pname, GLint param)
{
    finishTexParameter(crPackTexParameterCommon<crpack::Native>(target, pname, &param, 1), CR_TEXPARAMETERIV_OPCODE);
}

extern "C" void crPackTexParameteriv(GLenum target, GLenum pname, const GLint *params)
{
    finishTexParameter(crPackTexParameterCommon<crpack::Native>(target, pname, params, kAllValues),
                       CR_TEXPARAMETERIV_OPCODE);
}

extern "C" void crPackTexEnvfSWAP(GLenum target, GLenum pname, GLfloat param)
{
    finishTexParameter(crPackTexEnvCommon<crpack::Swapped>(target, pname, &param, 1), CR_TEXENVFV_OPCODE);
}

extern "C" void crPackTexEnvfvSWAP(GLenum target, GLenum pname, const GLfloat *params)
{
    finishTexParameter(crPackTexEnvCommon<crpack::Swapped>(target, pname, params, kAllValues), CR_TEXENVFV_OPCODE);
}

extern "C" void crPackTexEnviSWAP(GLenum target, GLenum pname, GLint param)
{
    finishTexParameter(crPackTexEnvCommon<crpack::Swapped>(target, pname, &param, 1), CR_TEXENVIV_OPCODE);
}

extern "C" void crPackTexEnvivSWAP(GLenum target, GLenum pname, const GLint *params)
{
    finishTexParameter(crPackTexEnvCommon<crpack::Swapped>(target, pname, params, kAllValues), CR_TEXENVIV_OPCODE);
}

extern "C" void crPackTexGendSWAP(GLenum coord, GLenum pname, GLdouble param)
{
    finishTexParameter(crPackTexGenCommon<crpack::Swapped>(coord, pname, &param, 1), CR_TEXGENDV_OPCODE);
}

extern "C" void crPackTexGendvSWAP(GLenum coord, GLenum pname, const GLdouble *params)
{
    finishTexParameter(crPackTexGenCommon<crpack::Swapped>(coord, pname, params, kAllValues), CR_TEXGENDV_OPCODE);
}

extern "C" void crPackTexGenfSWAP(GLenum coord, GLenum pname, GLfloat param)
{
    finishTexParameter(crPackTexGenCommon<crpack::Swapped>(coord, pname, &param, 1), CR_TEXGENFV_OPCODE);
}

extern "C" void crPackTexGenfvSWAP(GLenum coord, GLenum pname, const GLfloat *params)
{
    finishTexParameter(crPackTexGenCommon<crpack::Swapped>(coord, pname, params, kAllValues), CR_TEXGENFV_OPCODE);
}

extern "C" void crPackTexGeniSWAP(GLenum coord, GLenum pname, GLint param)
{
    finishTexParameter(crPackTexGenCommon<crpack::Swapped>(coord, pname, &param, 1), CR_TEXGENIV_OPCODE);
}

extern "C" void crPackTexGenivSWAP(GLenum coord, GLenum pname, const GLint *params)
{
    finishTexParameter(crPackTexGenCommon<crpack::Swapped>(coord, pname, params, kAllValues), CR_TEXGENIV_OPCODE);
}

extern "C" void crPackTexParameterfSWAP(GLenum target, GLenum pname, GLfloat param)
{
    finishTexParameter(crPackTexParameterCommon<crpack::Swapped>(target, pname, &param, 1), CR_TEXPARAMETERFV_OPCODE);
}

extern "C" void crPackTexParameterfvSWAP(GLenum target, GLenum pname, const GLfloat *params)
{
    finishTexParameter(crPackTexParameterCommon<crpack::Swapped>(target, pname, params, kAllValues),
                       CR_TEXPARAMETERFV_OPCODE);
}

extern "C" void crPackTexParameteriSWAP(GLenum target, GLenum pname, GLint param)
{
    finishTexParameter(crPackTexParameterCommon<crpack::Swapped>(target, pname, &param, 1), CR_TEXPARAMETERIV_OPCODE);
}

extern "C" void crPackTexParameterivSWAP(GLenum target, GLenum pname, const GLint *params)
{
    finishTexParameter(crPackTexParameterCommon<crpack::Swapped>(target, pname, params, kAllValues),
                       CR_TEXPARAMETERIV_OPCODE);
}

extern "C" void crPackDeleteTextures(GLsizei n, const GLuint *textures)
{
    packDeleteTextures<crpack::Native>(n, textures);
}

extern "C" void crPackDeleteTexturesSWAP(GLsizei n, const GLuint *textures)
{
    packDeleteTextures<crpack::Swapped>(n, textures);
}

extern "C" void crPackPrioritizeTextures(GLsizei n, const GLuint *textures, const GLfloat *priorities)
{
    packPrioritizeTextures<crpack::Native>(n, textures, priorities);
}

extern "C" void crPackPrioritizeTexturesSWAP(GLsizei n, const GLuint *textures, const GLfloat *priorities)
{
    packPrioritizeTextures<crpack::Swapped>(n, textures, priorities);
}

extern "C" void crPackAreTexturesResident(GLsizei n, const GLuint *textures, GLboolean *residences,
                                          GLboolean *return_value, int *writeback)
{
    packAreTexturesResident<crpack::Native>(n, textures, residences, return_value, writeback);
}

extern "C" void crPackAreTexturesResidentSWAP(GLsizei n, const GLuint *textures, GLboolean *residences,
                                              GLboolean *return_value, int *writeback)
{
    packAreTexturesResident<crpack::Swapped>(n, textures, residences, return_value, writeback);
}

extern "C" void crPackGetCompressedTexImageARB(GLenum target, GLint level, GLvoid *img, int *writeback)
{
    CRPackContext *pc = crpack::context(__FILE__, __LINE__);
    unsigned char *p = crpack::reserve<true>(pc, 32, "crPackCanHoldOpcode( pc, 1, (32) )", __FILE__, __LINE__);
    crpack::Writer<crpack::Native> w{ p };
    w.u32(32);
    w.u32(CR_GETCOMPRESSEDTEXIMAGEARB_SUBOPCODE);
    w.u32(target);
    w.u32(static_cast<uint32_t>(level));
    w.ptr(img);
    w.ptr(writeback);
    crpack::finish(pc, CR_EXTENDED_OPCODE);
}

extern "C" void crPackGetCompressedTexImageARBSWAP(GLenum, GLint, GLvoid *, int *)
{
    crError("GetCompressedTexImageARB needs to be special cased!");
}
