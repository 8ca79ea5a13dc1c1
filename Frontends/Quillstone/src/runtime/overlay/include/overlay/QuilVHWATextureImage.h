// One surface's picture: its textures (one, or three for YV12), the display list that draws
// it with the GL program of its colour conversion and key, and the parameters of that list.
#pragma once

#include <overlay/QuilVHWATexture.h>

#include <QRect>

#include <cstdint>
#include <memory>
#include <optional>

class QuilVHWAProgramCache;
class QuilVHWAGlProgramVHWA;

class QuilVHWATextureImage
{
public:
    QuilVHWATextureImage(const QRect &rect, const QuilVHWAPixelFormat &format, QuilVHWAProgramCache *pCache,
                         uint32_t fFlags);
    virtual ~QuilVHWATextureImage();
    QuilVHWATextureImage(const QuilVHWATextureImage &) = delete;
    QuilVHWATextureImage &operator=(const QuilVHWATextureImage &) = delete;

    /** Makes and loads the textures; the planes follow each other from pvMem. */
    virtual void init(uint8_t *pvMem);
    /** Uploads the rectangle (everything when null). */
    virtual void update(const QRect *pRect);
    virtual void draw();
    virtual void drawDirect(QuilVHWATextureImage *pDst, const QRect &dstRect, const QRect &srcRect,
                            const QuilVHWAKeyRange *pDstCKey, const QuilVHWAKeyRange *pSrcCKey, bool fCovers);
    virtual void setAddress(uint8_t *pvMem);
    virtual void drawQuad(QuilVHWATextureImage *pDst, const QRect &dstRect, const QRect &srcRect);
    /** Sets the coordinates of the sets from uUnit on; returns how many sets it used. */
    virtual int multiTexCoord(unsigned uUnit, int x, int y);
    virtual void bindTextures(QuilVHWATextureImage *pDst);
    virtual uint32_t programType(QuilVHWATextureImage *pDst, const QuilVHWAKeyRange *pDstCKey,
                                 const QuilVHWAKeyRange *pSrcCKey, bool fCovers) const;
    virtual QuilVHWAGlProgramVHWA *program(QuilVHWATextureImage *pDst, const QuilVHWAKeyRange *pDstCKey,
                                           const QuilVHWAKeyRange *pSrcCKey, bool fCovers);
    /** Builds a display list and chooses its program; 0, or negative without a list. */
    virtual int createDisplayList(QuilVHWATextureImage *pDst, const QRect &dstRect, const QRect &srcRect,
                                  const QuilVHWAKeyRange *pDstCKey, const QuilVHWAKeyRange *pSrcCKey, bool fCovers,
                                  unsigned &uList, QuilVHWAGlProgramVHWA *&pProgram);
    virtual int compileDisplayList(QuilVHWATextureImage *pDst, const QRect &dstRect, const QRect &srcRect,
                                   unsigned &uList);
    virtual void deleteDisplayList();
    virtual void setupProgram(QuilVHWATextureImage *pDst, QuilVHWAGlProgramVHWA *pProgram,
                              const QuilVHWAKeyRange *pDstCKey, const QuilVHWAKeyRange *pSrcCKey);
    virtual void setKeys(const QuilVHWAKeyRange *pDstCKey, const QuilVHWAKeyRange *pSrcCKey);
    /** Sets the key colours of a program that is current (its source key in this image's format,
     *  the destination key in the destination's). */
    void setKeyColors(QuilVHWATextureImage *pDst, QuilVHWAGlProgramVHWA *pProgram, const QuilVHWAKeyRange *pDstCKey,
                      const QuilVHWAKeyRange *pSrcCKey);

    /**
     * Keeps the display list when nothing but key values changed (then only the keys are set
     * again), else builds a new one; the result is that of building it (0 when kept).
     */
    int setDisplay(QuilVHWATextureImage *pDst, const QRect &dstRect, const QRect &srcRect,
                   const QuilVHWAKeyRange *pDstCKey, const QuilVHWAKeyRange *pSrcCKey, bool fCovers);
    uint32_t memorySize() const;

    int textureCount() const noexcept { return m_cTextures; }
    QuilVHWATexture *texture(int i) const noexcept { return m_apTextures[i].get(); }
    unsigned displayList() const noexcept { return m_uDisplayList; }
    QuilVHWAGlProgramVHWA *currentProgram() const noexcept { return m_pProgram; }
    const QuilVHWAPixelFormat &pixelFormat() const noexcept { return m_format; }

    /** Whether a new list for these parameters would use the program of the current one. */
    virtual bool keepsProgram(QuilVHWATextureImage *pDst, const QuilVHWAKeyRange *pDstCKey, bool fCovers);

protected:
    std::unique_ptr<QuilVHWATexture> m_apTextures[3];
    int m_cTextures = 1;
    unsigned m_uDisplayList = 0;
    QuilVHWAGlProgramVHWA *m_pProgram = nullptr;
    QuilVHWAProgramCache *m_pProgramCache;
    QuilVHWAPixelFormat m_format;

    /* The parameters of the current display list. */
    QuilVHWATextureImage *m_pDst = nullptr;
    QRect m_dstRect;
    QRect m_srcRect;
    std::optional<QuilVHWAKeyRange> m_dstCKey;
    std::optional<QuilVHWAKeyRange> m_srcCKey;
    bool m_fCovers = false;
};

/**
 * An image whose guest-format textures are converted through a framebuffer object into an
 * inner 32-bit RGB image, which is what is drawn (and stretched linearly).
 */
template <class T> class QuilVHWATextureImageFBO : public T
{
public:
    QuilVHWATextureImageFBO(const QRect &rect, const QuilVHWAPixelFormat &format, QuilVHWAProgramCache *pCache,
                            uint32_t fFlags);
    ~QuilVHWATextureImageFBO() override;

    void init(uint8_t *pvMem) override;
    void update(const QRect *pRect) override;
    void draw() override;
    void drawDirect(QuilVHWATextureImage *pDst, const QRect &dstRect, const QRect &srcRect,
                    const QuilVHWAKeyRange *pDstCKey, const QuilVHWAKeyRange *pSrcCKey, bool fCovers) override;
    int createDisplayList(QuilVHWATextureImage *pDst, const QRect &dstRect, const QRect &srcRect,
                          const QuilVHWAKeyRange *pDstCKey, const QuilVHWAKeyRange *pSrcCKey, bool fCovers,
                          unsigned &uList, QuilVHWAGlProgramVHWA *&pProgram) override;

    bool keepsProgram(QuilVHWATextureImage *pDst, const QuilVHWAKeyRange *pDstCKey, bool fCovers) override;

    QuilVHWATextureImage &inner() noexcept { return m_inner; }
    unsigned framebuffer() const noexcept { return m_uFramebuffer; }

private:
    QuilVHWATextureImage m_inner;
    unsigned m_uFramebuffer = 0;
    std::unique_ptr<uint8_t[]> m_pbInnerMem;
};

extern template class QuilVHWATextureImageFBO<QuilVHWATextureImage>;

/** The image class for a surface of the format; flags as QUIL_VHWA_IMAGE_*. */
QuilVHWATextureImage *createTextureImage(const QRect &rect, const QuilVHWAPixelFormat &format,
                                         QuilVHWAProgramCache *pCache, uint32_t fFlags);
