// QuilVHWATextureImageFBO: a video surface converted to RGB through a framebuffer object on each
// update, so the picture drawn is an RGB texture that can be stretched with linear filtering.
#include <overlay/QuilGLCaps.h>
#include <overlay/QuilVHWATextureImage.h>

#include <rt/err.h>

namespace {

// 32-bit RGB with one byte per colour, built on the first call and shared by the inner images.
const QuilVHWAPixelFormat &innerFormat()
{
    static const QuilVHWAPixelFormat s_format(32, 0xff0000, 0xff00, 0xff);
    return s_format;
}

} // namespace

// The base image holds the packed video data, which must not be blended between neighbouring
// texels, so it loses the linear flag. The inner RGB image keeps that flag and does the smooth
// stretching. It loses the FBO flag, as it is itself the render target.
template <class T>
QuilVHWATextureImageFBO<T>::QuilVHWATextureImageFBO(const QRect &rect, const QuilVHWAPixelFormat &format,
                                                    QuilVHWAProgramCache *pCache, uint32_t fFlags)
    : T(rect, format, pCache, fFlags & ~(QUIL_VHWA_IMAGE_PBO | QUIL_VHWA_IMAGE_FBO | QUIL_VHWA_IMAGE_LINEAR)),
      m_inner(rect, innerFormat(), pCache, fFlags & ~QUIL_VHWA_IMAGE_FBO)
{
}

template <class T> QuilVHWATextureImageFBO<T>::~QuilVHWATextureImageFBO()
{
    if (m_uFramebuffer)
        quilGL().glDeleteFramebuffers(1, &m_uFramebuffer);
}

// The inner image must be initialised before the attachment, because the framebuffer needs the
// name of its texture. Its memory block is zeroed and kept as a member, since the inner textures
// hold pointers into it. The default framebuffer is bound again at the end.
template <class T> void QuilVHWATextureImageFBO<T>::init(uint8_t *pvMem)
{
    const QuilGLFunctions &gl = quilGL();
    gl.glGenFramebuffers(1, &m_uFramebuffer);
    m_pbInnerMem = std::make_unique<uint8_t[]>(m_inner.memorySize());
    m_inner.init(m_pbInnerMem.get());
    T::init(pvMem);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, m_uFramebuffer);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, m_inner.texture(0)->target(),
                              m_inner.texture(0)->texture(), 0);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// First uploads the changed source pixels, then redraws the whole picture into the inner texture,
// whatever the size of pRect. All GL state touched on the way is put back, because the caller may
// be in the middle of its own drawing.
template <class T> void QuilVHWATextureImageFBO<T>::update(const QRect *pRect)
{
    T::update(pRect);
    const QuilGLFunctions &gl = quilGL();
    const QRect &rect = T::texture(0)->rect();
    int const w = rect.width(), h = rect.height();
    gl.glPushAttrib(0xfffff);
    gl.glMatrixMode(GL_PROJECTION);
    gl.glPushMatrix();
    gl.glLoadIdentity();
    // One unit is one texel and y grows from row 0, so the first row in memory lands in the first
    // row of the inner texture, without a flip.
    gl.glOrtho(0, w, 0, h, -1, 1);
    gl.glMatrixMode(GL_MODELVIEW);
    gl.glPushMatrix();
    gl.glLoadIdentity();
    // The second argument equals rect.top(): for a 640x480 rectangle at 0,0 it is 479 - 480 + 1 =
    // 0.
    gl.glViewport(-rect.left(), rect.bottom() - h + 1, w, h);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, m_uFramebuffer);
    // The qualified call runs the base image's draw. The virtual one would draw the inner image
    // instead.
    T::draw();
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The modelview matrix is popped while its mode is still current. glPopAttrib then restores
    // the viewport and the caller's matrix mode, so the projection mode has to be selected again
    // before its own pop.
    gl.glPopMatrix();
    gl.glPopAttrib();
    gl.glMatrixMode(GL_PROJECTION);
    gl.glPopMatrix();
    gl.glMatrixMode(GL_MODELVIEW);
}

// The conversion was already done in update, so drawing only needs the RGB picture.
template <class T> void QuilVHWATextureImageFBO<T>::draw()
{
    m_inner.draw();
}

template <class T>
void QuilVHWATextureImageFBO<T>::drawDirect(QuilVHWATextureImage *pDst, const QRect &dstRect, const QRect &srcRect,
                                            const QuilVHWAKeyRange *pDstCKey, const QuilVHWAKeyRange *pSrcCKey,
                                            bool fCovers)
{
    m_inner.drawDirect(pDst, dstRect, srcRect, pDstCKey, pSrcCKey, fCovers);
}

// Two lists are made. The one returned through uList belongs to this image and is run by update;
// the other is stored in the inner image and carries the caller's rectangles, keys and
// destination.
template <class T>
int QuilVHWATextureImageFBO<T>::createDisplayList(QuilVHWATextureImage *pDst, const QRect &dstRect,
                                                  const QRect &srcRect, const QuilVHWAKeyRange *pDstCKey,
                                                  const QuilVHWAKeyRange *pSrcCKey, bool fCovers, unsigned &uList,
                                                  QuilVHWAGlProgramVHWA *&pProgram)
{
    /* This image's own list is the conversion (colour conversion only, no keys), memory onto memory. */
    const QRect &rect = T::texture(0)->rect();
    int rc = T::createDisplayList(nullptr, m_inner.texture(0)->rect(), rect, nullptr, nullptr, false, uList, pProgram);
    if (RT_FAILURE(rc))
        return rc;
    return m_inner.setDisplay(pDst, dstRect, srcRect, pDstCKey, pSrcCKey, fCovers);
}

// Without an inner list the answer is false, which makes setDisplay rebuild both lists.
template <class T>
bool QuilVHWATextureImageFBO<T>::keepsProgram(QuilVHWATextureImage *pDst, const QuilVHWAKeyRange *pDstCKey,
                                              bool fCovers)
{
    /* What is drawn with the caller's parameters is the inner image. */
    return m_inner.displayList() && m_inner.keepsProgram(pDst, pDstCKey, fCovers);
}

// The member bodies exist only in this source file, so other sources can link just the instance
// named here. A different base class needs its own line.
template class QuilVHWATextureImageFBO<QuilVHWATextureImage>;
