// Pixel store and pixel transfers. The pixel-store state stays on the guest: images leave
// client memory under the unpack parameters and travel tightly packed, and each ReadPixels
// carries the pack parameters its answer is placed with.
#include "packspu.h"

#include "cr_error.h"
#include "cr_glstate.h"
#include "cr_packfunctions.h"
#include "cr_pixeldata.h"

extern "C" void APIENTRY packspu_PixelStoref(GLenum pname, GLfloat param)
{
    crStatePixelStoref(pname, param);
}

extern "C" void APIENTRY packspu_PixelStorei(GLenum pname, GLint param)
{
    crStatePixelStorei(pname, param);
}

extern "C" void APIENTRY packspu_DrawPixels(GLsizei width, GLsizei height, GLenum format, GLenum type,
                                            const GLvoid *pixels)
{
    PACKSPU_PACK(DrawPixels, width, height, format, type, pixels, &crStateGetCurrent()->client.unpack);
}

extern "C" void APIENTRY packspu_Bitmap(GLsizei width, GLsizei height, GLfloat xorig, GLfloat yorig, GLfloat xmove,
                                        GLfloat ymove, const GLubyte *bitmap)
{
    PACKSPU_PACK(Bitmap, width, height, xorig, yorig, xmove, ymove, bitmap, &crStateGetCurrent()->client.unpack);
}

extern "C" void APIENTRY packspu_ZPixCR(GLsizei width, GLsizei height, GLenum format, GLenum type, GLenum ztype,
                                        GLint zparm, GLint length, const GLvoid *zpixels)
{
    PACKSPU_PACK(ZPixCR, width, height, format, type, ztype, zparm, length, zpixels);
}

extern "C" void APIENTRY packspu_CopyPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum type)
{
    PACKSPU_PACK(CopyPixels, x, y, width, height, type);
    packspu_flush_buffer(packspuThread());
}

extern "C" void APIENTRY packspu_ReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format,
                                            GLenum type, GLvoid *pixels)
{
    PackThread *thread = packspuThread();
    int writeback = 1;
    PACKSPU_PACK(ReadPixels, x, y, width, height, format, type, pixels, &crStateGetCurrent()->client.pack,
                 &writeback);
    // With a pack buffer the host writes there and sends nothing; a request the encoder
    // refused (no pixel size, a bad size) gets no answer either.
    if (crStateIsBufferBound(GL_PIXEL_PACK_BUFFER_ARB) || crPixelSize(format, type) <= 0 || width < 0 || height < 0)
        return;
    __atomic_add_fetch(&pack_spu.read_pixels_pending, 1, __ATOMIC_RELAXED);
    packspu_flush_buffer(thread);
    while (__atomic_load_n(&pack_spu.read_pixels_pending, __ATOMIC_ACQUIRE) > 0)
        crNetRecv();
}
