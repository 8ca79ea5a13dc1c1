// Begin/End and the vertex calls: the lock sync before a primitive and, on connections that
// can send without waiting (a Barf operation), the primitive buffer that keeps each line,
// triangle, quad or polygon whole within one send. Then the synchronisation calls, which the
// host must see at once.
#include "packspu.h"

#include "cr_error.h"
#include "cr_glstate.h"
#include "cr_packfunctions.h"

namespace {

bool packspuBufferedMode(GLenum mode)
{
    return mode == GL_LINES || mode == GL_TRIANGLES || mode == GL_QUADS || mode == GL_POLYGON;
}

/** Appends the primitive buffer to the main buffer, flushing the main buffer when it is full. */
void packspuAppendPrimitive(PackThread *thread)
{
    crPackReleaseBuffer(thread->packer);
    crPackSetBuffer(thread->packer, &thread->mainBuffer);
    if (!crPackCanHoldBuffer(&thread->primitiveBuffer))
        packspu_flush_buffer(thread);
    crPackAppendBuffer(&thread->primitiveBuffer);
}

} // namespace

extern "C" void APIENTRY packspu_Begin(GLenum mode)
{
    PackThread *thread = packspuThread();
    if (CRContext *ctx = thread->current_context ? thread->current_context->clientState : nullptr)
        packspuServerArrays(ctx);
    PACKSPU_PACK(Begin, mode);

    CRConnection *conn = thread->netServer.conn;
    if (!conn->Barf)
        return;
    thread->primitiveMode = mode;
    thread->primitiveState = -1;
    if (!packspuBufferedMode(mode) || thread->primitiveBuffer.pack)
        return;
    crPackReleaseBuffer(thread->packer);
    crPackInitBuffer(&thread->primitiveBuffer, crNetAlloc(conn), static_cast<int>(conn->buffer_size),
                     static_cast<int>(conn->mtu));
    thread->primitiveBuffer.has_primitive = 1;
    thread->primitiveBuffer.in_primitive = 1;
    crPackSetBuffer(thread->packer, &thread->primitiveBuffer);
    thread->primitiveState = 0;
}

extern "C" void APIENTRY packspu_End(void)
{
    PackThread *thread = packspuThread();
    CRConnection *conn = thread->netServer.conn;
    if (conn->Barf && thread->primitiveBuffer.pack)
    {
        packspuAppendPrimitive(thread);
        crNetFree(conn, thread->primitiveBuffer.pack);
        thread->primitiveBuffer.pack = nullptr;
        thread->primitiveState = -1;
    }
    PACKSPU_PACK(End);
}

void packspuCountVertex(void)
{
    PackThread *thread = static_cast<PackThread *>(crGetTSD(&g_packspuThreadKey));
    if (!thread->netServer.conn->Barf || thread->primitiveState == -1)
        return;
    int32_t period;
    switch (thread->primitiveMode)
    {
        case GL_LINES: period = 2; break;
        case GL_TRIANGLES: period = 3; break;
        case GL_QUADS: period = 4; break;
        default: return; // a polygon moves at End
    }
    thread->primitiveState = (thread->primitiveState + 1) % period;
    if (thread->primitiveState == 0)
        packspuMovePrimitive();
}

void packspuMovePrimitive(void)
{
    PackThread *thread = static_cast<PackThread *>(crGetTSD(&g_packspuThreadKey));
    packspuAppendPrimitive(thread);
    crPackReleaseBuffer(thread->packer);
    crPackSetBuffer(thread->packer, &thread->primitiveBuffer);
    crPackResetPointers(thread->packer);
}

#define PACKSPU_VERTEX(name, params, args)                                                         \
    extern "C" void APIENTRY packspu_##name params                                                  \
    {                                                                                              \
        PACKSPU_PACK(name, PACKSPU_UNPAREN args);                                                   \
        packspuCountVertex();                                                                      \
    }
#define PACKSPU_UNPAREN(...) __VA_ARGS__
#define PACKSPU_VERTEX_FAMILY(n, T, suffix, params, args)                                          \
    PACKSPU_VERTEX(Vertex##n##suffix, params, args)                                                \
    PACKSPU_VERTEX(Vertex##n##suffix##v, (const T *v), (v))

PACKSPU_VERTEX_FAMILY(2, GLdouble, d, (GLdouble x, GLdouble y), (x, y))
PACKSPU_VERTEX_FAMILY(2, GLfloat, f, (GLfloat x, GLfloat y), (x, y))
PACKSPU_VERTEX_FAMILY(2, GLint, i, (GLint x, GLint y), (x, y))
PACKSPU_VERTEX_FAMILY(2, GLshort, s, (GLshort x, GLshort y), (x, y))
PACKSPU_VERTEX_FAMILY(3, GLdouble, d, (GLdouble x, GLdouble y, GLdouble z), (x, y, z))
PACKSPU_VERTEX_FAMILY(3, GLfloat, f, (GLfloat x, GLfloat y, GLfloat z), (x, y, z))
PACKSPU_VERTEX_FAMILY(3, GLint, i, (GLint x, GLint y, GLint z), (x, y, z))
PACKSPU_VERTEX_FAMILY(3, GLshort, s, (GLshort x, GLshort y, GLshort z), (x, y, z))
PACKSPU_VERTEX_FAMILY(4, GLdouble, d, (GLdouble x, GLdouble y, GLdouble z, GLdouble w), (x, y, z, w))
PACKSPU_VERTEX_FAMILY(4, GLfloat, f, (GLfloat x, GLfloat y, GLfloat z, GLfloat w), (x, y, z, w))
PACKSPU_VERTEX_FAMILY(4, GLint, i, (GLint x, GLint y, GLint z, GLint w), (x, y, z, w))
PACKSPU_VERTEX_FAMILY(4, GLshort, s, (GLshort x, GLshort y, GLshort z, GLshort w), (x, y, z, w))

#undef PACKSPU_VERTEX_FAMILY
#undef PACKSPU_UNPAREN
#undef PACKSPU_VERTEX

#define PACKSPU_SYNC(name, params, args)                                                           \
    extern "C" void APIENTRY packspu_##name params                                                  \
    {                                                                                              \
        PackThread *thread = packspuThread();                                                      \
        PACKSPU_PACK(name, PACKSPU_SYNC_ARGS args);                                                 \
        packspu_flush_buffer(thread);                                                              \
    }
#define PACKSPU_SYNC_ARGS(...) __VA_ARGS__

PACKSPU_SYNC(BarrierCreateCR, (GLuint name, GLuint count), (name, count))
PACKSPU_SYNC(BarrierExecCR, (GLuint name), (name))
PACKSPU_SYNC(SemaphoreCreateCR, (GLuint name, GLuint count), (name, count))
PACKSPU_SYNC(SemaphorePCR, (GLuint name), (name))
PACKSPU_SYNC(SemaphoreVCR, (GLuint name), (name))

#undef PACKSPU_SYNC_ARGS
#undef PACKSPU_SYNC
