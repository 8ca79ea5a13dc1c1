// Shading-language programs: creation and the queries the host answers into a reply block,
// and uniform locations, which are fetched once per program and link and then answered from
// the tracker's list.
#include "packspu.h"

#include "cr_error.h"
#include "cr_glstate.h"
#include "cr_packfunctions.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {

/** The uniform-location block: its byte count, then at most this many bytes of list. */
constexpr GLsizei kPackspuUniformListMax = 16384;

/**
 * A zeroed reply block for one round trip. Its size comes from the application: a block that
 * cannot be had is null, and the query returns without output.
 */
class PackspuReplyBlock
{
public:
    explicit PackspuReplyBlock(size_t cb) : m_pb(new (std::nothrow) unsigned char[cb]()) {}

    unsigned char *data() const { return m_pb.get(); }
    uint32_t u32(size_t off) const
    {
        uint32_t u;
        memcpy(&u, m_pb.get() + off, 4);
        return u;
    }

private:
    std::unique_ptr<unsigned char[]> m_pb;
};

/** Sends what pack encoded and waits for the host's answer. */
template <typename Pack>
void packspuReplyRoundTrip(Pack pack)
{
    PackThread *thread = packspuThread();
    int writeback = 1;
    pack(&writeback);
    packspuFlushAndWait(thread, &writeback);
}

/** The info-log and source queries: a length, then the text; cbCopy decides how much of it. */
template <typename Pack, typename Copy>
void packspuTextQuery(GLsizei cbBuf, GLsizei *length, char *text, Pack pack, Copy copy)
{
    if (!text || cbBuf < 0)
        return;
    PackspuReplyBlock block(static_cast<size_t>(cbBuf) + 4);
    if (!block.data())
        return;
    packspuReplyRoundTrip([&](int *writeback) { pack(reinterpret_cast<GLsizei *>(block.data()), writeback); });
    GLsizei const cchText = static_cast<GLsizei>(block.u32(0));
    if (length)
        *length = cchText;
    copy(cchText, block.data() + 4);
}

template <typename Pack>
void packspuActiveQuery(GLsizei bufSize, GLsizei *length, GLint *size, GLenum *type, char *name, Pack pack)
{
    if (!size || !type || !name || bufSize < 0)
        return;
    PackspuReplyBlock block(static_cast<size_t>(bufSize) + 12);
    if (!block.data())
        return;
    packspuReplyRoundTrip([&](int *writeback) { pack(reinterpret_cast<GLsizei *>(block.data()), writeback); });
    uint32_t const cchName = block.u32(0);
    if (length)
        *length = static_cast<GLsizei>(cchName);
    *size = static_cast<GLint>(block.u32(4));
    *type = block.u32(8);
    memcpy(name, block.data() + 12, std::min<uint64_t>(uint64_t(cchName) + 1, uint64_t(bufSize)));
}

template <typename Pack, typename T>
void packspuAttachedQuery(GLsizei maxCount, GLsizei *count, T *objects, Pack pack)
{
    if (!objects || maxCount < 0)
        return;
    PackspuReplyBlock block(4 * static_cast<size_t>(maxCount) + 4);
    if (!block.data())
        return;
    packspuReplyRoundTrip([&](int *writeback) { pack(reinterpret_cast<GLsizei *>(block.data()), writeback); });
    uint32_t const cObjects = block.u32(0);
    if (count)
        *count = static_cast<GLsizei>(cObjects);
    for (uint32_t i = 0; i < cObjects && i < static_cast<uint32_t>(maxCount); i++)
        objects[i] = static_cast<T>(block.u32(4 + 4 * size_t(i)));
}

GLint packspuGetUniformLocationSingle(GLuint program, const char *name)
{
    PackThread *thread = packspuRoundTripThread("packspu_GetUniformLocation");
    GLint location = 0;
    int writeback = 1;
    if (pack_spu.needs_swap)
        crPackGetUniformLocationSWAP(program, name, &location, &writeback);
    else
        crPackGetUniformLocation(program, name, &location, &writeback);
    packspuFlushAndWait(thread, &writeback);
    return location;
}

} // namespace

extern "C" GLuint APIENTRY packspu_CreateProgram(void)
{
    PackThread *thread = packspuRoundTripThread("packspu_CreateProgram");
    GLuint program = 0;
    int writeback = 1;
    PACKSPU_PACK(CreateProgram, &program, &writeback);
    packspuFlushAndWait(thread, &writeback);
    if (pack_spu.needs_swap)
        program = packspuSwapResult(program);
    crStateCreateProgram(program);
    return program;
}

extern "C" void APIENTRY packspu_DeleteProgram(GLuint program)
{
    crStateDeleteProgram(program);
    crPackDeleteProgram(program);
}

extern "C" void APIENTRY packspu_DeleteObjectARB(GLhandleARB obj)
{
    // A shader object leaves the tracker alone; only programs are kept there.
    if (crStateGetProgramHWID(obj))
        crStateDeleteProgram(obj);
    crPackDeleteObjectARB(obj);
}

extern "C" void APIENTRY packspu_LinkProgram(GLuint program)
{
    crStateLinkProgram(program);
    crPackLinkProgram(program);
}

extern "C" void APIENTRY packspu_GetActiveAttrib(GLuint program, GLuint index, GLsizei bufSize, GLsizei *length,
                                                 GLint *size, GLenum *type, GLchar *name)
{
    packspuActiveQuery(bufSize, length, size, type, name, [&](GLsizei *block, int *writeback) {
        crPackGetActiveAttrib(program, index, bufSize, block, nullptr, nullptr, nullptr, writeback);
    });
}

extern "C" void APIENTRY packspu_GetActiveUniform(GLuint program, GLuint index, GLsizei bufSize, GLsizei *length,
                                                  GLint *size, GLenum *type, GLchar *name)
{
    packspuActiveQuery(bufSize, length, size, type, name, [&](GLsizei *block, int *writeback) {
        crPackGetActiveUniform(program, index, bufSize, block, nullptr, nullptr, nullptr, writeback);
    });
}

extern "C" void APIENTRY packspu_GetAttachedShaders(GLuint program, GLsizei maxCount, GLsizei *count,
                                                    GLuint *shaders)
{
    packspuAttachedQuery(maxCount, count, shaders, [&](GLsizei *block, int *writeback) {
        crPackGetAttachedShaders(program, maxCount, block, nullptr, writeback);
    });
}

extern "C" void APIENTRY packspu_GetAttachedObjectsARB(GLhandleARB containerObj, GLsizei maxCount, GLsizei *count,
                                                       GLhandleARB *obj)
{
    packspuAttachedQuery(maxCount, count, obj, [&](GLsizei *block, int *writeback) {
        crPackGetAttachedObjectsARB(containerObj, maxCount, block, nullptr, writeback);
    });
}

extern "C" void APIENTRY packspu_GetInfoLogARB(GLhandleARB obj, GLsizei maxLength, GLsizei *length,
                                               GLcharARB *infoLog)
{
    packspuTextQuery(
        maxLength, length, infoLog,
        [&](GLsizei *block, int *writeback) { crPackGetInfoLogARB(obj, maxLength, block, nullptr, writeback); },
        [&](GLsizei cchText, const unsigned char *text) {
            // The text with its terminating zero, never more than the caller's buffer.
            memcpy(infoLog, text, std::min<uint64_t>(uint64_t(uint32_t(cchText)) + 1, uint64_t(maxLength)));
        });
}

namespace {

/** The smaller of the buffer and the text; no terminating zero is added. */
GLsizei packspuCopyText(char *dst, GLsizei bufSize, GLsizei cchText, const unsigned char *text)
{
    GLsizei const cb = std::max<GLsizei>(0, std::min(bufSize, cchText));
    memcpy(dst, text, static_cast<size_t>(cb));
    return cb;
}

} // namespace

extern "C" void APIENTRY packspu_GetProgramInfoLog(GLuint program, GLsizei bufSize, GLsizei *length, GLchar *infoLog)
{
    packspuTextQuery(
        bufSize, length, infoLog,
        [&](GLsizei *block, int *writeback) { crPackGetProgramInfoLog(program, bufSize, block, nullptr, writeback); },
        [&](GLsizei cchText, const unsigned char *text) { packspuCopyText(infoLog, bufSize, cchText, text); });
}

extern "C" void APIENTRY packspu_GetShaderInfoLog(GLuint shader, GLsizei bufSize, GLsizei *length, GLchar *infoLog)
{
    packspuTextQuery(
        bufSize, length, infoLog,
        [&](GLsizei *block, int *writeback) { crPackGetShaderInfoLog(shader, bufSize, block, nullptr, writeback); },
        [&](GLsizei cchText, const unsigned char *text) { packspuCopyText(infoLog, bufSize, cchText, text); });
}

extern "C" void APIENTRY packspu_GetShaderSource(GLuint shader, GLsizei bufSize, GLsizei *length, GLchar *source)
{
    packspuTextQuery(
        bufSize, length, source,
        [&](GLsizei *block, int *writeback) { crPackGetShaderSource(shader, bufSize, block, nullptr, writeback); },
        [&](GLsizei cchText, const unsigned char *text) {
            packspuCopyText(source, bufSize, cchText, text);
            if (cchText >= 0 && cchText < bufSize)
                source[cchText] = 0;
        });
}

extern "C" GLint APIENTRY packspu_GetUniformLocation(GLuint program, const GLchar *name)
{
    if (crStateIsProgramUniformsCached(program))
        return crStateGetUniformLocation(program, name);
    PackspuReplyBlock block(4 + kPackspuUniformListMax);
    if (!block.data())
    {
        crWarning("packspu_GetUniformLocation: not enough memory, fallback to single query");
        return packspuGetUniformLocationSingle(program, name);
    }
    packspuReplyRoundTrip([&](int *writeback) {
        crPackGetUniformsLocations(program, kPackspuUniformListMax, reinterpret_cast<GLsizei *>(block.data()),
                                   nullptr, writeback);
    });
    // The list never runs past the block, whatever byte count the answer names.
    uint32_t const cbList = std::min<uint32_t>(block.u32(0), kPackspuUniformListMax);
    crStateGLSLProgramCacheUniforms(program, static_cast<GLsizei>(cbList), block.data() + 4);
    return crStateGetUniformLocation(program, name);
}

extern "C" void APIENTRY packspu_GetUniformsLocations(GLuint, GLsizei, GLsizei *, GLvoid *)
{
    crWarning("packspu_GetUniformsLocations shouldn't be called directly");
}
