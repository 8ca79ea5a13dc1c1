// QuilVHWAPixelFormat: the GL upload parameters and colour channels of a surface format.
#include <overlay/QuilGLCaps.h>
#include <overlay/QuilVHWAPixelFormat.h>

#include <GL/gl.h>

#include <bit>

// Maps a bit depth with colour masks, or a FOURCC code, to the GL parameters of a texture upload,
// and splits each colour mask into shift, width and range. A depth or FOURCC outside the handled
// cases leaves the GL parameters and the depth as they were before the constructor ran. pitch()
// works from the stored depth and FOURCC, so it gives a useful result only for a handled format.
QuilVHWAColorChannel::QuilVHWAColorChannel(uint32_t fMask) noexcept
{
    // For a zero mask countr_zero gives 32, and shifting a 32-bit value by 32 is undefined.
    if (!fMask)
        return;
    shift = uint32_t(std::countr_zero(fMask));
    // Only the lowest run of set bits counts: 0x07e0 gives shift 5, width 6, mask 0x07e0 and range
    // 64.
    width = uint32_t(std::countr_one(fMask >> shift));
    mask = width >= 32 ? UINT32_MAX : ((uint32_t(1) << width) - 1) << shift;
    range = width >= 32 ? 0 : uint32_t(1) << width; /* a 32-bit channel has no range that fits */
}

QuilVHWAPixelFormat::QuilVHWAPixelFormat(uint32_t cBits, uint32_t fRedMask, uint32_t fGreenMask,
                                         uint32_t fBlueMask) noexcept
{
    switch (cBits)
    {
        case 1:
            internalFormat = 1;
            format = GL_COLOR_INDEX;
            type = GL_BITMAP;
            r = QuilVHWAColorChannel(1);
            break;
        case 8:
            internalFormat = 1;
            format = GL_RED;
            type = GL_UNSIGNED_BYTE;
            r = QuilVHWAColorChannel(0xff);
            break;
        case 16:
            internalFormat = GL_RGB5;
            format = GL_BGR;
            type = GL_UNSIGNED_BYTE;
            break;
        case 24:
            internalFormat = 3;
            format = GL_BGR;
            type = GL_UNSIGNED_BYTE;
            break;
        case 32:
            internalFormat = GL_RGB;
            format = GL_BGRA;
            type = GL_UNSIGNED_BYTE;
            break;
        default:
            return;
    }
    if (cBits >= 16)
    {
        r = QuilVHWAColorChannel(fRedMask);
        g = QuilVHWAColorChannel(fGreenMask);
        b = QuilVHWAColorChannel(fBlueMask);
    }
    bitsPerPixel = cBits;
    bitsPerPixelTex = cBits;
}

QuilVHWAPixelFormat::QuilVHWAPixelFormat(uint32_t uFourcc) noexcept
{
    uint32_t cBits = 0, cWidthCompression = 0;
    switch (uFourcc)
    {
        // Depth times width compression is 32 in each case, so one 32-bit texel carries 4, 2 or 1
        // pixels.
        case QUIL_FOURCC_YV12: cBits = 8; cWidthCompression = 4; break;
        case QUIL_FOURCC_YUY2:
        case QUIL_FOURCC_UYVY: cBits = 16; cWidthCompression = 2; break;
        case QUIL_FOURCC_AYUV: cBits = 32; cWidthCompression = 1; break;
        default: break;
    }
    fourcc = uFourcc;
    if (!cBits)
    {
        widthCompression = 0;
        return;
    }
    internalFormat = GL_RGBA8;
    format = GL_BGRA;
    type = GL_UNSIGNED_BYTE;
    r = g = b = a = QuilVHWAColorChannel(0xff);
    bitsPerPixel = cBits;
    bitsPerPixelTex = 32;
    widthCompression = cWidthCompression;
}

uint32_t QuilVHWAPixelFormat::pitch(uint32_t cWidth) const noexcept
{
    // Rounds up to whole bytes, then to the alignment: 33 pixels of 1 bit take 5 bytes and give a
    // pitch of 8; a YV12 width of 20 gives 24.
    uint32_t const cb = (cWidth * bitsPerPixel + 7) / 8;
    uint32_t const cAlign = fourcc == QUIL_FOURCC_YV12 ? 8 : 4;
    return (cb + cAlign - 1) / cAlign * cAlign;
}
