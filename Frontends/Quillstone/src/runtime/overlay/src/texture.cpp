// The texture family: making, loading and updating the GL texture of one plane of a surface.
#include <overlay/QuilGLCaps.h>
#include <overlay/QuilVHWATexture.h>

#include <rt/log.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace {

// 640 gives 1024, 512 stays 512, and zero or negative sizes give 1.
int roundUpToPowerOfTwo(int i)
{
    return i <= 1 ? 1 : int(std::bit_ceil(unsigned(i)));
}

/** Texels over pixels, never below one texel (a compression of 0 means an invalid format). */
int texels(int cPixels, uint32_t uCompression)
{
    return uCompression ? std::max(1, cPixels / int(uCompression)) : 1;
}

} // namespace

// For GL without support for other sizes. The delegated constructor computes the exact texel size,
// which is then padded: 720x480 pixels with a width compression of 2 are 360x480 texels in a
// 512x512 texture. m_rect keeps the real size.
QuilVHWATexture::QuilVHWATexture(const QRect &rect, const QuilVHWAPixelFormat &format, uint32_t cbLine, int iFilter)
    : QuilVHWATexture(ExactSize(), rect, format, cbLine, iFilter)
{
    m_texRect = QRect(0, 0, roundUpToPowerOfTwo(m_texRect.width()), roundUpToPowerOfTwo(m_texRect.height()));
}

// m_texRect counts texels and m_rect counts pixels; they differ when one texel holds several
// pixels. A cbLine of 0 means tightly packed lines.
QuilVHWATexture::QuilVHWATexture(ExactSize, const QRect &rect, const QuilVHWAPixelFormat &format, uint32_t cbLine,
                                 int iFilter)
    : m_texRect(0, 0, texels(rect.width(), format.widthCompression), texels(rect.height(), format.heightCompression)),
      m_rect(rect),
      m_cbPixel(format.bitsPerPixel / 8),
      m_cbTexel(format.bitsPerPixelTex / 8),
      m_cbLine(cbLine ? cbLine : format.bitsPerPixel / 8 * uint32_t(rect.width())),
      m_format(format),
      m_iFilter(iFilter)
{
}

QuilVHWATexture::~QuilVHWATexture()
{
    if (m_uTexture)
        quilGL().glDeleteTextures(1, &m_uTexture);
}

// The texture must be bound before its parameters are set, and m_pvMem stored before load reads
// it. load is virtual, so a derived class can add its own steps.
void QuilVHWATexture::init(uint8_t *pvMem)
{
    const QuilGLFunctions &gl = quilGL();
    gl.glGenTextures(1, &m_uTexture);
    gl.glBindTexture(target(), m_uTexture);
    initParams();
    m_pvMem = pvMem;
    load();
}

// Converts pixels to the 0 to 1 range of the whole texture, padding included. For 720 pixels at
// compression 2 in a texture 512 wide, the right edge is 720 / 512 / 2 = 0.703, where the 360 real
// texels end.
void QuilVHWATexture::texCoord(int x, int y)
{
    quilGL().glTexCoord2f(float(x) / float(m_texRect.width()) / float(m_format.widthCompression),
                          float(y) / float(m_texRect.height()) / float(m_format.heightCompression));
}

void QuilVHWATexture::multiTexCoord(unsigned uUnit, int x, int y)
{
    /* Without multitexturing only the first unit has coordinates. */
    if (QuilGLCaps::record().multiTexUnits < 2)
    {
        if (uUnit == GL_TEXTURE0)
            texCoord(x, y);
        return;
    }
    quilGL().glMultiTexCoord2f(uUnit, float(x) / float(m_texRect.width()) / float(m_format.widthCompression),
                         float(y) / float(m_texRect.height()) / float(m_format.heightCompression));
}

// Null uploads the whole surface. The texture must already exist, so init comes first.
void QuilVHWATexture::update(const QRect *pRect)
{
    quilGL().glBindTexture(target(), m_uTexture);
    upload(m_pvMem, pRect ? *pRect : m_rect);
}

// Copies a rectangle given in pixels into the bound texture. pvData is the start of the whole
// plane, not of the rectangle; with an unpack buffer bound it is an offset into that buffer, which
// is why null is accepted.
void QuilVHWATexture::upload(const uint8_t *pvData, const QRect &rectIn)
{
    /* Rectangles outside the memory would read outside the surface's block. */
    QRect const rect = rectIn.intersected(m_rect);
    // An invalid format can have a compression of 0, so this has to come before the divisions.
    if (rect.isEmpty() || !m_format.isValid())
        return;
    const QuilGLFunctions &gl = quilGL();
    uint32_t const wc = m_format.widthCompression, hc = m_format.heightCompression;
    // The row length is in texels and lets GL step over the rest of each line when the rectangle
    // is narrower. A line of 1440 bytes with 32-bit texels gives 360.
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(m_cbLine * 8 / m_format.bitsPerPixelTex));
    gl.glTexSubImage2D(target(), 0, GLint(uint32_t(rect.left()) / wc), GLint(uint32_t(rect.top()) / hc),
                       GLsizei(uint32_t(rect.width()) / wc), GLsizei(uint32_t(rect.height()) / hc), m_format.format,
                       m_format.type,
                       pvData + uint32_t(rect.left()) / wc * m_cbTexel + uint32_t(rect.top()) / hc * m_cbLine);
    // The row length is context state, so it is reset to keep it from affecting other uploads.
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

void QuilVHWATexture::initParams()
{
    const QuilGLFunctions &gl = quilGL();
    gl.glTexParameteri(target(), GL_TEXTURE_MIN_FILTER, m_iFilter);
    gl.glTexParameteri(target(), GL_TEXTURE_MAG_FILTER, m_iFilter);
    gl.glTexParameteri(target(), GL_TEXTURE_WRAP_S, GL_CLAMP);
    // GL assumes rows aligned to 4 bytes by default, which would skew planes whose line size is
    // not a multiple of 4.
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
}

// Allocates the texture storage and gives it its first content. An exact fit is loaded in one
// call; with null memory the storage is only allocated.
void QuilVHWATexture::load()
{
    const QuilGLFunctions &gl = quilGL();
    int const cTexelsX = texels(m_rect.width(), m_format.widthCompression);
    int const cTexelsY = texels(m_rect.height(), m_format.heightCompression);
    if (cTexelsX == m_texRect.width() && cTexelsY == m_texRect.height())
    {
        gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, m_texRect.width());
        gl.glTexImage2D(target(), 0, GLint(m_format.internalFormat), m_texRect.width(), m_texRect.height(), 0,
                        m_format.format, m_format.type, m_pvMem);
        gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        return;
    }
    /* A padded power-of-two texture: zero texels outside the surface, the surface from its own
       memory only, so nothing past the surface's block is read. */
    std::vector<uint8_t> abZero(size_t(m_texRect.width()) * size_t(m_texRect.height()) * std::max(m_cbTexel, 1u));
    gl.glTexImage2D(target(), 0, GLint(m_format.internalFormat), m_texRect.width(), m_texRect.height(), 0,
                    m_format.format, m_format.type, abZero.data());
    // The zeros cover the padding as well, so only the surface's part has to be written now.
    if (m_pvMem)
        upload(m_pvMem, m_rect);
}

unsigned QuilVHWATexture::target() const
{
    return GL_TEXTURE_2D;
}

// Rectangle textures are addressed in texels, not in the 0 to 1 range, so the texture size plays
// no part: pixel 720 at compression 2 is texel 360.
void QuilVHWATextureNP2Rect::texCoord(int x, int y)
{
    quilGL().glTexCoord2i(x / int(m_format.widthCompression), y / int(m_format.heightCompression));
}

void QuilVHWATextureNP2Rect::multiTexCoord(unsigned uUnit, int x, int y)
{
    if (QuilGLCaps::record().multiTexUnits < 2)
    {
        if (uUnit == GL_TEXTURE0)
            texCoord(x, y);
        return;
    }
    quilGL().glMultiTexCoord2i(uUnit, x / int(m_format.widthCompression), y / int(m_format.heightCompression));
}

unsigned QuilVHWATextureNP2Rect::target() const
{
    return GL_TEXTURE_RECTANGLE;
}

QuilVHWATextureNP2RectPBO::~QuilVHWATextureNP2RectPBO()
{
    if (m_uPBO)
        quilGL().glDeleteBuffers(1, &m_uPBO);
}

// The buffer is created first because the base init calls the virtual load, which already binds
// it.
void QuilVHWATextureNP2RectPBO::init(uint8_t *pvMem)
{
    quilGL().glGenBuffers(1, &m_uPBO);
    QuilVHWATextureNP2Rect::init(pvMem);
}

// The texture is loaded directly from memory before the buffer is bound, as a bound unpack buffer
// would turn the memory pointer into an offset. After that the buffer gets its storage, sized for
// the whole plane, and a first copy of the pixels.
void QuilVHWATextureNP2RectPBO::load()
{
    QuilVHWATextureNP2Rect::load();
    const QuilGLFunctions &gl = quilGL();
    gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, m_uPBO);
    gl.glBufferData(GL_PIXEL_UNPACK_BUFFER, memSize(), nullptr, GL_STREAM_DRAW);
    if (void *pvBuf = gl.glMapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY))
    {
        if (m_pvMem)
            std::memcpy(pvBuf, m_pvMem, memSize());
        gl.glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
    }
    gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
}

// Copies the whole plane into the buffer and uploads all of it; pRect counts only on the fallback
// path.
void QuilVHWATextureNP2RectPBO::update(const QRect *pRect)
{
    if (!m_pvMem)
        return;
    const QuilGLFunctions &gl = quilGL();
    gl.glBindTexture(target(), m_uTexture);
    gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, m_uPBO);
    if (void *pvBuf = gl.glMapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY))
    {
        std::memcpy(pvBuf, m_pvMem, memSize());
        gl.glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
        /* The data is now at offset 0 of the bound buffer. */
        upload(nullptr, m_rect);
        // Unbound again, so that later uploads from ordinary memory are not read as buffer
        // offsets.
        gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        return;
    }
    RTLogRelPrintf("failed to map PBO, trying fallback to non-PBO approach\n");
    // The buffer has to be unbound before the fallback, which passes a real memory pointer.
    gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    upload(m_pvMem, pRect ? *pRect : m_rect);
}

// Takes the first kind the flags and the GL allow: pixel buffer, rectangle, exact size, and last
// the padded power of two, which needs no extension. The caller owns the result and must still
// call init.
QuilVHWATexture *createTexture(const QRect &rect, const QuilVHWAPixelFormat &format, uint32_t cbLine, uint32_t fFlags)
{
    const QuilGLCaps &caps = QuilGLCaps::instance();
    int const iFilter = (fFlags & QUIL_VHWA_IMAGE_LINEAR) ? GL_LINEAR : GL_NEAREST;
    if ((fFlags & QUIL_VHWA_IMAGE_PBO) && caps.pboSupported)
        return new QuilVHWATextureNP2RectPBO(rect, format, cbLine, iFilter);
    if (caps.textureRectangleSupported)
        return new QuilVHWATextureNP2Rect(rect, format, cbLine, iFilter);
    if (caps.textureNP2Supported)
        return new QuilVHWATextureNP2(rect, format, cbLine, iFilter);
    return new QuilVHWATexture(rect, format, cbLine, iFilter);
}
