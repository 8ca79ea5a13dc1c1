// Buffer objects: the guest keeps a copy of every buffer's data (the tracker's retained copy).
// Mapping hands the application that copy, unmapping sends the whole buffer again, and only
// buffers the host may have written (once bound for pixel packing) are read back from it.
#include "packspu.h"

#include "cr_error.h"
#include "cr_glstate.h"
#include "cr_packfunctions.h"

namespace {

CRBufferObject *packspuBoundBuffer(GLenum target)
{
    return crStateGetBoundBufferObject(target, &crStateGetCurrent()->bufferobject);
}

/** Reads size bytes at offset of the buffer bound to target from the host into data. */
void packspuReadHostBufferData(GLenum target, GLintptrARB offset, GLsizeiptrARB size, GLvoid *data)
{
    PackThread *thread = packspuThread();
    int writeback = 1;
    PACKSPU_PACK(GetBufferSubDataARB, target, offset, size, data, &writeback);
    packspuFlushAndWait(thread, &writeback);
}

} // namespace

PACKSPU_STATE_THEN_PACK(BindBufferARB, (GLenum target, GLuint buffer), (target, buffer))
PACKSPU_STATE_THEN_PACK(BufferDataARB, (GLenum target, GLsizeiptrARB size, const GLvoid *data, GLenum usage),
                        (target, size, data, usage))
PACKSPU_STATE_THEN_PACK(BufferSubDataARB,
                        (GLenum target, GLintptrARB offset, GLsizeiptrARB size, const GLvoid *data),
                        (target, offset, size, data))

extern "C" void *APIENTRY packspu_MapBufferARB(GLenum target, GLenum access)
{
    void *p = crStateMapBufferARB(target, access);
    if (!p)
        return nullptr;
    CRBufferObject *buffer = packspuBoundBuffer(target);
    CRASSERT(buffer);
    // The host may have written into a buffer once bound for packing: the copy is refreshed
    // unless the application only writes.
    if (buffer->boundAsPackBuffer && access != GL_WRITE_ONLY_ARB)
        packspuReadHostBufferData(target, 0, buffer->size, p);
    return p;
}

extern "C" GLboolean APIENTRY packspu_UnmapBufferARB(GLenum target)
{
    CRBufferObject *buffer = packspuBoundBuffer(target);
    if (buffer && buffer->pointer)
        PACKSPU_PACK(BufferDataARB, target, buffer->size, buffer->pointer, buffer->usage);
    crStateUnmapBufferARB(target);
    return GL_TRUE;
}

extern "C" void APIENTRY packspu_GetBufferSubDataARB(GLenum target, GLintptrARB offset, GLsizeiptrARB size,
                                                     GLvoid *data)
{
    CRBufferObject *buffer = packspuBoundBuffer(target);
    if (buffer && buffer->boundAsPackBuffer)
        packspuReadHostBufferData(target, offset, size, data);
    else
        crStateGetBufferSubDataARB(target, offset, size, data);
}

extern "C" void APIENTRY packspu_GetBufferPointervARB(GLenum target, GLenum pname, GLvoid **params)
{
    crStateGetBufferPointervARB(target, pname, params);
}

extern "C" void APIENTRY packspu_GetBufferParameterivARB(GLenum target, GLenum pname, GLint *params)
{
    crStateGetBufferParameterivARB(target, pname, params);
}
