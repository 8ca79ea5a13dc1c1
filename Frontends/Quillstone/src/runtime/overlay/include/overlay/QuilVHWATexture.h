// The textures of overlay surfaces: a surface's pixels in memory, shown through one GL texture
// per plane. The class depends on what the host's GL offers (power-of-two, non-power-of-two,
// rectangle, rectangle through a pixel-buffer object).
#pragma once

#include <overlay/QuilVHWAPixelFormat.h>

#include <QRect>

#include <cstdint>

/** Texture image flags. */
inline constexpr uint32_t QUIL_VHWA_IMAGE_PBO = 0x1;
inline constexpr uint32_t QUIL_VHWA_IMAGE_NEVER = 0x2;
inline constexpr uint32_t QUIL_VHWA_IMAGE_FBO = 0x4;
inline constexpr uint32_t QUIL_VHWA_IMAGE_LINEAR = 0x8;

/** A power-of-two texture (GL_TEXTURE_2D) over a surface's memory rectangle. */
class QuilVHWATexture
{
public:
    QuilVHWATexture(const QRect &rect, const QuilVHWAPixelFormat &format, uint32_t cbLine, int iFilter);
    virtual ~QuilVHWATexture();
    QuilVHWATexture(const QuilVHWATexture &) = delete;
    QuilVHWATexture &operator=(const QuilVHWATexture &) = delete;

    /** Makes the GL texture and loads it from the memory at pvMem. */
    virtual void init(uint8_t *pvMem);
    virtual void texCoord(int x, int y);
    virtual void multiTexCoord(unsigned uUnit, int x, int y);
    /** Uploads the part of the memory in the rectangle (the whole memory rectangle when null). */
    virtual void update(const QRect *pRect);
    virtual void initParams();
    virtual void load();
    virtual unsigned target() const;

    /** Points the texture at moved memory (no upload). */
    void setAddress(uint8_t *pvMem) noexcept { m_pvMem = pvMem; }
    const QRect &texRect() const noexcept { return m_texRect; }
    const QRect &rect() const noexcept { return m_rect; }
    uint8_t *address() const noexcept { return m_pvMem; }
    unsigned texture() const noexcept { return m_uTexture; }
    uint32_t bytesPerPixel() const noexcept { return m_cbPixel; }
    uint32_t bytesPerTexel() const noexcept { return m_cbTexel; }
    uint32_t bytesPerLine() const noexcept { return m_cbLine; }
    const QuilVHWAPixelFormat &format() const noexcept { return m_format; }
    int filter() const noexcept { return m_iFilter; }
    /** The size of the memory block the texture reads: memory height × bytes per line. */
    uint32_t memSize() const noexcept { return uint32_t(m_rect.height()) * m_cbLine; }

protected:
    /** Textures sized to their memory rectangle. */
    struct ExactSize {};
    QuilVHWATexture(ExactSize, const QRect &rect, const QuilVHWAPixelFormat &format, uint32_t cbLine, int iFilter);
    /** glTexSubImage2D of the rectangle's texels from pvData (memory or a bound buffer's offset). */
    void upload(const uint8_t *pvData, const QRect &rect);

    QRect m_texRect;
    QRect m_rect;
    uint8_t *m_pvMem = nullptr;
    unsigned m_uTexture = 0;
    uint32_t m_cbPixel;
    uint32_t m_cbTexel;
    uint32_t m_cbLine;
    QuilVHWAPixelFormat m_format;
    int m_iFilter;
};

/** A texture of the exact size (GL_TEXTURE_2D with non-power-of-two sizes). */
class QuilVHWATextureNP2 : public QuilVHWATexture
{
public:
    QuilVHWATextureNP2(const QRect &rect, const QuilVHWAPixelFormat &format, uint32_t cbLine, int iFilter)
        : QuilVHWATexture(ExactSize(), rect, format, cbLine, iFilter)
    {
    }
};

/** A rectangle texture: exact size, unnormalised texel coordinates. */
class QuilVHWATextureNP2Rect : public QuilVHWATextureNP2
{
public:
    using QuilVHWATextureNP2::QuilVHWATextureNP2;

    void texCoord(int x, int y) override;
    void multiTexCoord(unsigned uUnit, int x, int y) override;
    unsigned target() const override;
};

/** A rectangle texture uploaded through a pixel-buffer object. */
class QuilVHWATextureNP2RectPBO : public QuilVHWATextureNP2Rect
{
public:
    using QuilVHWATextureNP2Rect::QuilVHWATextureNP2Rect;
    ~QuilVHWATextureNP2RectPBO() override;

    void init(uint8_t *pvMem) override;
    void update(const QRect *pRect) override;
    void load() override;

private:
    unsigned m_uPBO = 0;
};

/** The texture class the host's GL allows (flag 0x1 asks for a pixel-buffer object). */
QuilVHWATexture *createTexture(const QRect &rect, const QuilVHWAPixelFormat &format, uint32_t cbLine,
                               uint32_t fFlags);
