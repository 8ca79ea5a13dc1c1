// A state-tracker context of the tests' own, made current for the stand-in's crStateGetCurrent:
// its client arrays are set directly, so that any type, size and buffer object can be tried.
#pragma once

#include "cr_glstate.h"

#include <memory>

namespace crtest {

/** What the stand-in's crStateGetCurrent returns (state-standin.cpp); set by ClientArrays. */
extern CRContext *g_pStateContext;

class ClientArrays
{
public:
    ClientArrays() : m_ctx(std::make_unique<CRContext>()), m_defaultBuffer(std::make_unique<CRBufferObject>())
    {
        m_ctx->bufferobject.elementsBuffer = m_defaultBuffer.get();
        g_pStateContext = m_ctx.get();
    }
    ~ClientArrays() { g_pStateContext = nullptr; }
    ClientArrays(const ClientArrays &) = delete;
    ClientArrays &operator=(const ClientArrays &) = delete;

    CRContext &ctx() { return *m_ctx; }
    CRVertexArrays &arrays() { return m_ctx->client.array; }
    const CRClientState *client() const { return &m_ctx->client; }

    /** Enables a as the tracker records a pointer call: stride 0 becomes the element size. */
    static void set(CRClientArray &a, GLint size, GLenum type, GLsizei stride, const void *pointer,
                    CRBufferObject *buffer = nullptr, bool fNormalized = false)
    {
        int const cbComponent = type == GL_BYTE || type == GL_UNSIGNED_BYTE ? 1
                              : type == GL_SHORT || type == GL_UNSIGNED_SHORT || type == GL_HALF_FLOAT ? 2
                              : type == GL_DOUBLE ? 8 : 4;
        a.pointer = pointer;
        a.size = size;
        a.type = type;
        a.elementSize = size * cbComponent;
        a.stride = stride ? stride : a.elementSize;
        a.enabled = GL_TRUE;
        a.normalized = fNormalized ? GL_TRUE : GL_FALSE;
        a.buffer = buffer;
    }

    /** Binds obj to GL_ELEMENT_ARRAY_BUFFER (null: the default object again). */
    void bindElements(CRBufferObject *obj) { m_ctx->bufferobject.elementsBuffer = obj ? obj : m_defaultBuffer.get(); }

private:
    std::unique_ptr<CRContext> m_ctx;
    std::unique_ptr<CRBufferObject> m_defaultBuffer;
};

/** A buffer object with id and a retained copy of data (size bytes), or none. */
inline CRBufferObject bufferObject(GLuint id, void *data, GLuint size)
{
    CRBufferObject obj{};
    obj.id = id;
    obj.data = data;
    obj.size = size;
    return obj;
}

} // namespace crtest
