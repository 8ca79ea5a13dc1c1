// The texture-image encoders: TexImage and TexSubImage in one, two and three dimensions, and
// the six compressed-image calls. Each image is copied once, from client memory as the unpack
// record lays it out, straight into a crPackAlloc packet, tightly packed; an image too big
// for the command buffer goes out as a huge packet.
//
// The byte-swapping twins have a shorter header (no pixel word, and for the sub-images no
// no-image flag either), so they cannot tell the host that pixels is an offset into the
// bound unpack buffer. Rather than read client memory through such an offset, or through a
// null pointer where the image must follow, they refuse those calls.
#include "cr_mem.h"
#include "cr_opcodes.h"
#include "cr_pack.h"
#include "cr_pixeldata.h"

#include "pack_alloc.h"
#include "pack_image.h"

#include <initializer_list>

namespace {

enum class TexDims { k1D, k2D, k3D };

/** What tells the image calls apart; the header fields are the call's own. */
struct TexImageShape
{
    const char *name;
    unsigned char opcode;
    TexDims dims;
    bool fSubImage;
};

template <class Order>
void packTexImage(const TexImageShape &shape, std::initializer_list<int64_t> header, GLsizei width, GLsizei height,
                  GLsizei depth, GLenum format, GLenum type, const GLvoid *pixels, const CRPixelStoreState *unpack)
{
    bool const fSwap = Order::kSwap;
    // The plain forms carry the no-image flag and the pixel word; the twins of TexImage only
    // the flag, those of TexSubImage neither: their image always follows.
    bool const fWord = !fSwap;
    bool const fFlag = !fSwap || !shape.fSubImage;
    if (fSwap && pixels && crpack::unpackBufferBound())
        return crpack::refuse(__FILE__, __LINE__, GL_INVALID_OPERATION, shape.name, fSwap, "unpack buffer bound");
    if (!fFlag && !pixels)
        return crpack::refuse(__FILE__, __LINE__, GL_INVALID_OPERATION, shape.name, fSwap, "null pixels");
    bool const fNoImage = fSwap ? !pixels : crpack::noImage(pixels);

    // The named form: a name with its NUL, for type 1 followed by width x height RGB pixels
    // (no depth factor), all copied as they are.
    bool const fNamedForm = !fNoImage && !shape.fSubImage && (type == 0 || type == 1)
                            && (shape.dims == TexDims::k3D || (shape.dims == TexDims::k2D && !fSwap));
    uint64_t cbImage = 0;
    uint64_t cbTight = 0;
    if (fNamedForm)
    {
        if (shape.dims == TexDims::k2D && format != GL_RGB)
            crpack::fatalAssert("format == GL_RGB", __FILE__, __LINE__);
        if (width < 0 || height < 0)
            return crpack::refuse(__FILE__, __LINE__, GL_INVALID_VALUE, shape.name, fSwap, "bad size");
        cbImage = strlen(static_cast<const char *>(pixels)) + 1;
        if (type == 1)
            cbImage = crpack::addSaturated(
                cbImage, crpack::mulSaturated(3 * static_cast<uint64_t>(width), static_cast<uint64_t>(height)));
        cbTight = cbImage;
    }
    else if (!fNoImage)
    {
        GLsizei const h = shape.dims == TexDims::k1D ? 1 : height;
        GLsizei const d = shape.dims == TexDims::k3D ? depth : 1;
        if (!crpack::imageBytes(format, type, width, h, d, shape.dims != TexDims::k3D, &cbImage)
            || !crpack::imageBytes(format, type, width, h, d, false, &cbTight))
            return crpack::refuse(__FILE__, __LINE__, GL_INVALID_VALUE, shape.name, fSwap, "bad size");
    }

    uint64_t const cbHeader = 4 * header.size() + (fFlag ? 4 : 0) + (fWord ? 4 : 0);
    if (!crpack::payloadFits(crpack::addSaturated(cbHeader, cbImage)))
        return crpack::refuse(__FILE__, __LINE__, GL_INVALID_VALUE, shape.name, fSwap, "bad size");

    auto *payload = static_cast<unsigned char *>(crPackAlloc(static_cast<unsigned int>(cbHeader + cbImage)));
    crpack::Writer<Order> w{ payload };
    for (int64_t field : header)
        w.u32(static_cast<uint32_t>(field));
    if (fFlag)
        w.u32(fNoImage ? 1 : 0);
    if (fWord)
        w.u32(crpack::pointerWord(pixels));

    if (fNamedForm)
        crMemcpy(w.p, pixels, static_cast<unsigned int>(cbImage));
    else if (!fNoImage)
    {
        // Source and destination share format and type: only the layout changes. The twins
        // read with swapBytes inverted (but the three-dimensional copy applies no layout).
        unsigned char *dst = w.p;
        CRPixelStoreState layout = unpack ? *unpack : crpack::defaultPixelStore();
        if (fSwap && !(shape.dims == TexDims::k3D && shape.fSubImage))
            layout.swapBytes = !layout.swapBytes;
        switch (shape.dims)
        {
            case TexDims::k1D:
                crPixelCopy1D(dst, format, type, pixels, format, type, width, &layout);
                break;
            case TexDims::k2D:
                crPixelCopy2D(width, height, dst, format, type, nullptr, pixels, format, type, &layout);
                break;
            case TexDims::k3D:
                crPixelCopy3D(width, height, depth, dst, format, type, nullptr, pixels, format, type, &layout);
                break;
        }
        // Depth components get room for the widest form; what the image does not fill goes
        // out as zeros rather than as stale buffer bytes.
        memset(dst + cbTight, 0, static_cast<size_t>(cbImage - cbTight));
    }
    crpack::finishAlloc(payload, shape.opcode);
}

constexpr TexImageShape kTexImage1D = { "crPackTexImage1D", CR_TEXIMAGE1D_OPCODE, TexDims::k1D, false };
constexpr TexImageShape kTexImage2D = { "crPackTexImage2D", CR_TEXIMAGE2D_OPCODE, TexDims::k2D, false };
constexpr TexImageShape kTexImage3D = { "crPackTexImage3D", CR_TEXIMAGE3D_OPCODE, TexDims::k3D, false };
constexpr TexImageShape kTexImage3DEXT = { "crPackTexImage3DEXT", CR_TEXIMAGE3DEXT_OPCODE, TexDims::k3D, false };
constexpr TexImageShape kTexSubImage1D = { "crPackTexSubImage1D", CR_TEXSUBIMAGE1D_OPCODE, TexDims::k1D, true };
constexpr TexImageShape kTexSubImage2D = { "crPackTexSubImage2D", CR_TEXSUBIMAGE2D_OPCODE, TexDims::k2D, true };
constexpr TexImageShape kTexSubImage3D = { "crPackTexSubImage3D", CR_TEXSUBIMAGE3D_OPCODE, TexDims::k3D, true };

/**
 * A compressed-image packet: sub-opcode, the call's fields, imageSize, the no-image flag, the
 * data word (plain form only) and the imageSize bytes as they are.
 */
template <class Order>
void packCompressed(const char *name, uint32_t subOpcode, std::initializer_list<int64_t> fields, GLsizei imageSize,
                    const GLvoid *data)
{
    bool const fSwap = Order::kSwap;
    if (imageSize < 0)
        return crpack::refuse(__FILE__, __LINE__, GL_INVALID_VALUE, name, fSwap, "bad imageSize");
    bool fNoImage;
    if (!fSwap)
        fNoImage = crpack::noImage(data);
    else if (data && crpack::unpackBufferBound())
        return crpack::refuse(__FILE__, __LINE__, GL_INVALID_OPERATION, name, fSwap, "unpack buffer bound");
    else
        fNoImage = !data;

    uint64_t const cbHeader = 4 + 4 * fields.size() + 8 + (fSwap ? 0 : 4);
    uint64_t const cbData = fNoImage ? 0 : static_cast<uint64_t>(imageSize);
    if (!crpack::payloadFits(cbHeader + cbData))
        return crpack::refuse(__FILE__, __LINE__, GL_INVALID_VALUE, name, fSwap, "bad imageSize");

    auto *payload = static_cast<unsigned char *>(crPackAlloc(static_cast<unsigned int>(cbHeader + cbData)));
    crpack::Writer<Order> w{ payload };
    w.u32(subOpcode);
    for (int64_t field : fields)
        w.u32(static_cast<uint32_t>(field));
    w.u32(static_cast<uint32_t>(imageSize));
    w.u32(fNoImage ? 1 : 0);
    if (!fSwap)
        w.u32(crpack::pointerWord(data));
    if (cbData)
        crMemcpy(w.p, data, static_cast<unsigned int>(cbData));
    crpack::finishAlloc(payload);
}

} // namespace

extern "C" void crPackTexImage1D(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLint border,
                                 GLenum format, GLenum type, const GLvoid *pixels, const CRPixelStoreState *unpack)
{
    packTexImage<crpack::Native>(kTexImage1D, { target, level, internalFormat, width, border, format, type },
                                 width, 1, 1, format, type, pixels, unpack);
}

extern "C" void crPackTexImage1DSWAP(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLint border,
                                     GLenum format, GLenum type, const GLvoid *pixels, const CRPixelStoreState *unpack)
{
    packTexImage<crpack::Swapped>(kTexImage1D, { target, level, internalFormat, width, border, format, type },
                                  width, 1, 1, format, type, pixels, unpack);
}

extern "C" void crPackTexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
                                 GLint border, GLenum format, GLenum type, const GLvoid *pixels,
                                 const CRPixelStoreState *unpack)
{
    packTexImage<crpack::Native>(kTexImage2D,
                                 { target, level, internalFormat, width, height, border, format, type },
                                 width, height, 1, format, type, pixels, unpack);
}

extern "C" void crPackTexImage2DSWAP(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
                                     GLint border, GLenum format, GLenum type, const GLvoid *pixels,
                                     const CRPixelStoreState *unpack)
{
    packTexImage<crpack::Swapped>(kTexImage2D,
                                  { target, level, internalFormat, width, height, border, format, type },
                                  width, height, 1, format, type, pixels, unpack);
}

extern "C" void crPackTexImage3D(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
                                 GLsizei depth, GLint border, GLenum format, GLenum type, const GLvoid *pixels,
                                 const CRPixelStoreState *unpack)
{
    packTexImage<crpack::Native>(
        kTexImage3D, { target, level, internalFormat, width, height, depth, border, format, type },
        width, height, depth, format, type, pixels, unpack);
}

extern "C" void crPackTexImage3DSWAP(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
                                     GLsizei depth, GLint border, GLenum format, GLenum type, const GLvoid *pixels,
                                     const CRPixelStoreState *unpack)
{
    packTexImage<crpack::Swapped>(
        kTexImage3D, { target, level, internalFormat, width, height, depth, border, format, type },
        width, height, depth, format, type, pixels, unpack);
}

extern "C" void crPackTexImage3DEXT(GLenum target, GLint level, GLenum internalFormat, GLsizei width, GLsizei height,
                                    GLsizei depth, GLint border, GLenum format, GLenum type, const GLvoid *pixels,
                                    const CRPixelStoreState *unpack)
{
    packTexImage<crpack::Native>(
        kTexImage3DEXT, { target, level, internalFormat, width, height, depth, border, format, type },
        width, height, depth, format, type, pixels, unpack);
}

extern "C" void crPackTexImage3DEXTSWAP(GLenum target, GLint level, GLenum internalFormat, GLsizei width,
                                        GLsizei height, GLsizei depth, GLint border, GLenum format, GLenum type,
                                        const GLvoid *pixels, const CRPixelStoreState *unpack)
{
    packTexImage<crpack::Swapped>(
        kTexImage3DEXT, { target, level, internalFormat, width, height, depth, border, format, type },
        width, height, depth, format, type, pixels, unpack);
}

extern "C" void crPackTexSubImage1D(GLenum target, GLint level, GLint xoffset, GLsizei width, GLenum format,
                                    GLenum type, const GLvoid *pixels, const CRPixelStoreState *unpack)
{
    packTexImage<crpack::Native>(kTexSubImage1D, { target, level, xoffset, width, format, type }, width, 1, 1,
                                 format, type, pixels, unpack);
}

extern "C" void crPackTexSubImage1DSWAP(GLenum target, GLint level, GLint xoffset, GLsizei width, GLenum format,
                                        GLenum type, const GLvoid *pixels, const CRPixelStoreState *unpack)
{
    packTexImage<crpack::Swapped>(kTexSubImage1D, { target, level, xoffset, width, format, type }, width, 1,
                                  1, format, type, pixels, unpack);
}

extern "C" void crPackTexSubImage2D(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width,
                                    GLsizei height, GLenum format, GLenum type, const GLvoid *pixels,
                                    const CRPixelStoreState *unpack)
{
    packTexImage<crpack::Native>(kTexSubImage2D,
                                 { target, level, xoffset, yoffset, width, height, format, type },
                                 width, height, 1, format, type, pixels, unpack);
}

extern "C" void crPackTexSubImage2DSWAP(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width,
                                        GLsizei height, GLenum format, GLenum type, const GLvoid *pixels,
                                        const CRPixelStoreState *unpack)
{
    packTexImage<crpack::Swapped>(kTexSubImage2D,
                                  { target, level, xoffset, yoffset, width, height, format, type },
                                  width, height, 1, format, type, pixels, unpack);
}

extern "C" void crPackTexSubImage3D(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint zoffset,
                                    GLsizei width, GLsizei height, GLsizei depth, GLenum format, GLenum type,
                                    const GLvoid *pixels, const CRPixelStoreState *unpack)
{
    packTexImage<crpack::Native>(
        kTexSubImage3D,
        { target, level, xoffset, yoffset, zoffset, width, height, depth, format, type }, width,
        height, depth, format, type, pixels, unpack);
}

extern "C" void crPackTexSubImage3DSWAP(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint zoffset,
                                        GLsizei width, GLsizei height, GLsizei depth, GLenum format, GLenum type,
                                        const GLvoid *pixels, const CRPixelStoreState *unpack)
{
    packTexImage<crpack::Swapped>(
        kTexSubImage3D,
        { target, level, xoffset, yoffset, zoffset, width, height, depth, format, type }, width,
        height, depth, format, type, pixels, unpack);
}

extern "C" void crPackCompressedTexImage1DARB(GLenum target, GLint level, GLenum internalFormat, GLsizei width,
                                              GLint border, GLsizei imageSize, const GLvoid *data)
{
    packCompressed<crpack::Native>("crPackCompressedTexImage1DARB", CR_COMPRESSEDTEXIMAGE1DARB_SUBOPCODE,
                                   { target, level, internalFormat, width, border }, imageSize, data);
}

extern "C" void crPackCompressedTexImage1DARBSWAP(GLenum target, GLint level, GLenum internalFormat, GLsizei width,
                                                  GLint border, GLsizei imageSize, const GLvoid *data)
{
    packCompressed<crpack::Swapped>("crPackCompressedTexImage1DARB", CR_COMPRESSEDTEXIMAGE1DARB_SUBOPCODE,
                                    { target, level, internalFormat, width, border }, imageSize, data);
}

extern "C" void crPackCompressedTexImage2DARB(GLenum target, GLint level, GLenum internalFormat, GLsizei width,
                                              GLsizei height, GLint border, GLsizei imageSize, const GLvoid *data)
{
    packCompressed<crpack::Native>("crPackCompressedTexImage2DARB", CR_COMPRESSEDTEXIMAGE2DARB_SUBOPCODE,
                                   { target, level, internalFormat, width, height, border }, imageSize,
                                   data);
}

extern "C" void crPackCompressedTexImage2DARBSWAP(GLenum target, GLint level, GLenum internalFormat, GLsizei width,
                                                  GLsizei height, GLint border, GLsizei imageSize, const GLvoid *data)
{
    packCompressed<crpack::Swapped>("crPackCompressedTexImage2DARB", CR_COMPRESSEDTEXIMAGE2DARB_SUBOPCODE,
                                    { target, level, internalFormat, width, height, border }, imageSize,
                                    data);
}

extern "C" void crPackCompressedTexImage3DARB(GLenum target, GLint level, GLenum internalFormat, GLsizei width,
                                              GLsizei height, GLsizei depth, GLint border, GLsizei imageSize,
                                              const GLvoid *data)
{
    packCompressed<crpack::Native>("crPackCompressedTexImage3DARB", CR_COMPRESSEDTEXIMAGE3DARB_SUBOPCODE,
                                   { target, level, internalFormat, width, height, depth, border },
                                   imageSize, data);
}

extern "C" void crPackCompressedTexImage3DARBSWAP(GLenum target, GLint level, GLenum internalFormat, GLsizei width,
                                                  GLsizei height, GLsizei depth, GLint border, GLsizei imageSize,
                                                  const GLvoid *data)
{
    packCompressed<crpack::Swapped>("crPackCompressedTexImage3DARB", CR_COMPRESSEDTEXIMAGE3DARB_SUBOPCODE,
                                    { target, level, internalFormat, width, height, depth, border },
                                    imageSize, data);
}

extern "C" void crPackCompressedTexSubImage1DARB(GLenum target, GLint level, GLint xoffset, GLsizei width,
                                                 GLenum format, GLsizei imageSize, const GLvoid *data)
{
    packCompressed<crpack::Native>("crPackCompressedTexSubImage1DARB", CR_COMPRESSEDTEXSUBIMAGE1DARB_SUBOPCODE,
                                   { target, level, xoffset, width, format }, imageSize, data);
}

extern "C" void crPackCompressedTexSubImage1DARBSWAP(GLenum target, GLint level, GLint xoffset, GLsizei width,
                                                     GLenum format, GLsizei imageSize, const GLvoid *data)
{
    packCompressed<crpack::Swapped>("crPackCompressedTexSubImage1DARB", CR_COMPRESSEDTEXSUBIMAGE1DARB_SUBOPCODE,
                                    { target, level, xoffset, width, format }, imageSize, data);
}

extern "C" void crPackCompressedTexSubImage2DARB(GLenum target, GLint level, GLint xoffset, GLint yoffset,
                                                 GLsizei width, GLsizei height, GLenum format, GLsizei imageSize,
                                                 const GLvoid *data)
{
    packCompressed<crpack::Native>("crPackCompressedTexSubImage2DARB", CR_COMPRESSEDTEXSUBIMAGE2DARB_SUBOPCODE,
                                   { target, level, xoffset, yoffset, width, height, format },
                                   imageSize, data);
}

extern "C" void crPackCompressedTexSubImage2DARBSWAP(GLenum target, GLint level, GLint xoffset, GLint yoffset,
                                                     GLsizei width, GLsizei height, GLenum format, GLsizei imageSize,
                                                     const GLvoid *data)
{
    packCompressed<crpack::Swapped>("crPackCompressedTexSubImage2DARB", CR_COMPRESSEDTEXSUBIMAGE2DARB_SUBOPCODE,
                                    { target, level, xoffset, yoffset, width, height, format },
                                    imageSize, data);
}

extern "C" void crPackCompressedTexSubImage3DARB(GLenum target, GLint level, GLint xoffset, GLint yoffset,
                                                 GLint zoffset, GLsizei width, GLsizei height, GLsizei depth,
                                                 GLenum format, GLsizei imageSize, const GLvoid *data)
{
    packCompressed<crpack::Native>(
        "crPackCompressedTexSubImage3DARB", CR_COMPRESSEDTEXSUBIMAGE3DARB_SUBOPCODE,
        { target, level, xoffset, yoffset, zoffset, width, height, depth, format }, imageSize,
        data);
}

extern "C" void crPackCompressedTexSubImage3DARBSWAP(GLenum target, GLint level, GLint xoffset, GLint yoffset,
                                                     GLint zoffset, GLsizei width, GLsizei height, GLsizei depth,
                                                     GLenum format, GLsizei imageSize, const GLvoid *data)
{
    packCompressed<crpack::Swapped>(
        "crPackCompressedTexSubImage3DARB", CR_COMPRESSEDTEXSUBIMAGE3DARB_SUBOPCODE,
        { target, level, xoffset, yoffset, zoffset, width, height, depth, format }, imageSize,
        data);
}
