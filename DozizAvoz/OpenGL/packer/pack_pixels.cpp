// The pixel-transfer encoders: DrawPixels and Bitmap carry their image tightly packed,
// ReadPixels and GetTexImage only the guest address the host answers into (ReadPixels also
// the pack parameters its answer is placed with), ZPixCR its data as given.
#include "cr_mem.h"
#include "cr_opcodes.h"
#include "cr_pack.h"
#include "cr_pixeldata.h"

#include "pack_alloc.h"
#include "pack_image.h"

#include <stdio.h>

namespace {

template <class Order>
void packDrawPixels(GLsizei width, GLsizei height, GLenum format, GLenum type, const GLvoid *pixels,
                    const CRPixelStoreState *unpack)
{
    bool const fNoImage = crpack::noImage(pixels);
    uint64_t cbImage = 0;
    uint64_t cbTight = 0;
    if (!fNoImage)
    {
        // A negative dimension makes the image size 0 or less, as a zero one does.
        if (!crpack::imageBytes(format, type, width, height, 1, true, &cbImage) || !cbImage)
        {
            crDebug("%s", Order::kSwap ? "crPackDrawPixels:SWAP 0 image size, ignoring"
                                       : "crPackDrawPixels: 0 image size, ignoring");
            return;
        }
        crpack::imageBytes(format, type, width, height, 1, false, &cbTight);
    }
    if (!crpack::payloadFits(crpack::addSaturated(24, cbImage)))
        return crpack::refuse(__FILE__, __LINE__, GL_INVALID_VALUE, "crPackDrawPixels", Order::kSwap, "bad size");

    auto *payload = static_cast<unsigned char *>(crPackAlloc(static_cast<unsigned int>(24 + cbImage)));
    crpack::Writer<Order> w{ payload };
    w.u32(static_cast<uint32_t>(width));
    w.u32(static_cast<uint32_t>(height));
    w.u32(format);
    w.u32(type);
    w.u32(fNoImage ? 1 : 0);
    w.u32(crpack::pointerWord(pixels));
    if (!fNoImage)
    {
        CRPixelStoreState const layout = unpack ? *unpack : crpack::defaultPixelStore();
        crPixelCopy2D(width, height, w.p, format, type, nullptr, pixels, format, type, &layout);
        memset(w.p + cbTight, 0, static_cast<size_t>(cbImage - cbTight));
    }
    crpack::finishAlloc(payload, CR_DRAWPIXELS_OPCODE);
}

template <class Order>
void packBitmap(GLsizei width, GLsizei height, GLfloat xorig, GLfloat yorig, GLfloat xmove, GLfloat ymove,
                const GLubyte *bitmap, const CRPixelStoreState *unpack)
{
    bool const fNoImage = crpack::noImage(bitmap);
    uint64_t cbBitmap = 0;
    if (!fNoImage && !crpack::imageBytes(GL_COLOR_INDEX, GL_BITMAP, width, height, 1, false, &cbBitmap))
        return crpack::refuse(__FILE__, __LINE__, GL_INVALID_VALUE, "crPackBitmap", Order::kSwap, "bad size");
    if (!crpack::payloadFits(crpack::addSaturated(32, cbBitmap)))
        return crpack::refuse(__FILE__, __LINE__, GL_INVALID_VALUE, "crPackBitmap", Order::kSwap, "bad size");

    auto *payload = static_cast<unsigned char *>(crPackAlloc(static_cast<unsigned int>(32 + cbBitmap)));
    crpack::Writer<Order> w{ payload };
    w.u32(static_cast<uint32_t>(width));
    w.u32(static_cast<uint32_t>(height));
    w.f32(xorig);
    w.f32(yorig);
    w.f32(xmove);
    w.f32(ymove);
    w.u32(fNoImage ? 1 : 0);
    w.u32(crpack::pointerWord(bitmap));
    if (cbBitmap)
    {
        CRPixelStoreState const layout = unpack ? *unpack : crpack::defaultPixelStore();
        crBitmapCopy(width, height, w.p, bitmap, &layout);
    }
    crpack::finishAlloc(payload, CR_BITMAP_OPCODE);
}

template <class Order>
void packReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, GLvoid *pixels,
                    const CRPixelStoreState *pack)
{
    int const cbPixel = crPixelSize(format, type);
    if (cbPixel <= 0)
    {
        char szMessage[96];
        snprintf(szMessage, sizeof(szMessage), "%s(format 0x%x or type 0x%x)",
                 Order::kSwap ? "crPackReadPixelsSWAP" : "crPackReadPixels", format, type);
        return crPackReportError(__LINE__, __FILE__, GL_INVALID_ENUM, szMessage);
    }
    // The row sizes travel as 32-bit words.
    CRPixelStoreState const layout = pack ? *pack : crpack::defaultPixelStore();
    int64_t const cbRow = static_cast<int64_t>(cbPixel) * width;
    int64_t cbStride = cbRow;
    if (layout.alignment > 1 && cbRow % layout.alignment)
        cbStride = cbRow + layout.alignment - cbRow % layout.alignment;
    if (width < 0 || height < 0 || cbStride > INT32_MAX)
        return crpack::refuse(__FILE__, __LINE__, GL_INVALID_VALUE, "crPackReadPixels", Order::kSwap, "bad size");

    CRPackContext *pc = crpack::context(__FILE__, __LINE__);
    unsigned char *p = crpack::reserve<true>(pc, 56, "crPackCanHoldOpcode( pc, 1, (48 + sizeof(CRNetworkPointer)) )",
                                             __FILE__, __LINE__);
    crpack::Writer<Order> w{ p };
    w.u32(static_cast<uint32_t>(x));
    w.u32(static_cast<uint32_t>(y));
    w.u32(static_cast<uint32_t>(width));
    w.u32(static_cast<uint32_t>(height));
    w.u32(format);
    w.u32(type);
    w.u32(static_cast<uint32_t>(cbStride));
    w.u32(static_cast<uint32_t>(layout.alignment));
    w.u32(static_cast<uint32_t>(layout.skipRows));
    w.u32(static_cast<uint32_t>(layout.skipPixels));
    w.u32(static_cast<uint32_t>(cbRow));
    w.u32(static_cast<uint32_t>(layout.rowLength));
    w.ptr(pixels);
    crpack::finish(pc, CR_READPIXELS_OPCODE);
}

template <class Order>
void packZPix(GLsizei width, GLsizei height, GLenum format, GLenum type, GLenum ztype, GLint zparm, GLint length,
              const GLvoid *pixels)
{
    if (!pixels)
        return;
    if (length < 0 || !crpack::payloadFits(36 + static_cast<uint64_t>(length)))
        return crpack::refuse(__FILE__, __LINE__, GL_INVALID_VALUE, "crPackZPixCR", Order::kSwap, "bad length");
    auto *payload = static_cast<unsigned char *>(crPackAlloc(36 + static_cast<unsigned int>(length)));
    crpack::Writer<Order> w{ payload };
    w.u32(CR_ZPIXCR_SUBOPCODE);
    w.u32(static_cast<uint32_t>(width));
    w.u32(static_cast<uint32_t>(height));
    w.u32(format);
    w.u32(type);
    w.u32(ztype);
    w.u32(static_cast<uint32_t>(zparm));
    w.u32(static_cast<uint32_t>(length));
    crMemcpy(w.p, pixels, static_cast<unsigned int>(length));
    memset(w.p + length, 0, 4);     // the four bytes that complete the reserved payload
    crpack::finishAlloc(payload);
}

template <class Order>
void packGetTexImage(GLenum target, GLint level, GLenum format, GLenum type, GLvoid *pixels, int *writeback)
{
    CRPackContext *pc = crpack::context(__FILE__, __LINE__);
    unsigned char *p = crpack::reserve<true>(pc, 40, "crPackCanHoldOpcode( pc, 1, (40) )", __FILE__, __LINE__);
    crpack::Writer<Order> w{ p };
    w.u32(40);
    w.u32(CR_GETTEXIMAGE_SUBOPCODE);
    w.u32(target);
    w.u32(static_cast<uint32_t>(level));
    w.u32(format);
    w.u32(type);
    w.ptr(pixels);
    w.ptr(writeback);
    crpack::finish(pc, CR_EXTENDED_OPCODE);
}

} // namespace

extern "C" void crPackDrawPixels(GLsizei width, GLsizei height, GLenum format, GLenum type, const GLvoid *pixels,
                                 const CRPixelStoreState *unpack)
{
    packDrawPixels<crpack::Native>(width, height, format, type, pixels, unpack);
}

extern "C" void crPackDrawPixelsSWAP(GLsizei width, GLsizei height, GLenum format, GLenum type, const GLvoid *pixels,
                                     const CRPixelStoreState *unpack)
{
    packDrawPixels<crpack::Swapped>(width, height, format, type, pixels, unpack);
}

extern "C" void crPackBitmap(GLsizei width, GLsizei height, GLfloat xorig, GLfloat yorig, GLfloat xmove,
                             GLfloat ymove, const GLubyte *bitmap, const CRPixelStoreState *unpack)
{
    packBitmap<crpack::Native>(width, height, xorig, yorig, xmove, ymove, bitmap, unpack);
}

extern "C" void crPackBitmapSWAP(GLsizei width, GLsizei height, GLfloat xorig, GLfloat yorig, GLfloat xmove,
                                 GLfloat ymove, const GLubyte *bitmap, const CRPixelStoreState *unpack)
{
    packBitmap<crpack::Swapped>(width, height, xorig, yorig, xmove, ymove, bitmap, unpack);
}

extern "C" void crPackReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type,
                                 GLvoid *pixels, const CRPixelStoreState *pack, int *)
{
    packReadPixels<crpack::Native>(x, y, width, height, format, type, pixels, pack);
}

extern "C" void crPackReadPixelsSWAP(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type,
                                     GLvoid *pixels, const CRPixelStoreState *pack, int *)
{
    packReadPixels<crpack::Swapped>(x, y, width, height, format, type, pixels, pack);
}

extern "C" void crPackZPixCR(GLsizei width, GLsizei height, GLenum format, GLenum type, GLenum ztype, GLint zparm,
                             GLint length, const GLvoid *pixels)
{
    packZPix<crpack::Native>(width, height, format, type, ztype, zparm, length, pixels);
}

extern "C" void crPackZPixCRSWAP(GLsizei width, GLsizei height, GLenum format, GLenum type, GLenum ztype,
                                 GLint zparm, GLint length, const GLvoid *pixels)
{
    packZPix<crpack::Swapped>(width, height, format, type, ztype, zparm, length, pixels);
}

extern "C" void crPackGetTexImage(GLenum target, GLint level, GLenum format, GLenum type, GLvoid *pixels,
                                  const CRPixelStoreState *, int *writeback)
{
    packGetTexImage<crpack::Native>(target, level, format, type, pixels, writeback);
}

extern "C" void crPackGetTexImageSWAP(GLenum target, GLint level, GLenum format, GLenum type, GLvoid *pixels,
                                      const CRPixelStoreState *, int *writeback)
{
    packGetTexImage<crpack::Swapped>(target, level, format, type, pixels, writeback);
}
