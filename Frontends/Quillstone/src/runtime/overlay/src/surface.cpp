// QuilVHWASurfaceBase: a surface's memory, keys, visible rectangles and drawing.
#include <overlay/QuilGLCaps.h>
#include <overlay/QuilVHWASurface.h>
#include <overlay/QuilVHWATextureImage.h>

#include "overlay-trace.h"

#include <cstdlib>

namespace {

// The entry point may be null in a GL without multitexturing. The call is then skipped and unit 0
// stays the current one.
void activeTexture(GLenum enmUnit)
{
    if (quilGL().glActiveTexture)
        quilGL().glActiveTexture(enmUnit);
}

} // namespace

// The source rectangle starts as the whole surface, while the target is the caller's. No pixel
// memory exists until init.
QuilVHWASurfaceBase::QuilVHWASurfaceBase(QuilVHWAScreen *pScreen, const QSize &size, const QRect &target,
                                         const QuilVHWAPixelFormat &format, QuilVHWAProgramCache *pCache,
                                         uint32_t fImageFlags)
    : m_rect(QPoint(0, 0), size), m_srcRect(m_rect), m_targetRect(target), m_pScreen(pScreen)
{
    m_pImage.reset(createTextureImage(m_rect, format, pCache, fImageFlags));
}

QuilVHWASurfaceBase::~QuilVHWASurfaceBase()
{
    // The textures hold pointers into the pixel block, so the image goes before the block is
    // freed.
    m_pImage.reset();
    if (m_fOwnsMemory)
        std::free(m_pvAddress);
}

uint32_t QuilVHWASurfaceBase::memorySize() const
{
    return m_pImage->memorySize();
}

const QuilVHWAPixelFormat &QuilVHWASurfaceBase::pixelFormat() const noexcept
{
    return m_pImage->pixelFormat();
}

// Without pvVram the surface keeps the block it allocates here. With pvVram that block serves only
// to create the textures, and the caller's memory takes over without ever being freed here.
void QuilVHWASurfaceBase::init(QuilVHWASurfaceBase *pBeneath, uint8_t *pvVram)
{
    m_pBeneath = pBeneath;
    size_t const cb = memorySize();
    // Zeroed memory gives the textures a defined first content. The size of at least 1 keeps a
    // zero-sized surface from getting a null block.
    auto *pbBlock = static_cast<uint8_t *>(std::calloc(1, cb ? cb : 1));
    // Creating a texture binds it, so this is done on unit 1 to leave the binding of unit 0 alone.
    activeTexture(GL_TEXTURE1);
    m_pImage->init(pbBlock);
    activeTexture(GL_TEXTURE0);
    if (pvVram)
    {
        std::free(pbBlock);
        m_pvAddress = pvVram;
        m_fOwnsMemory = false;
    }
    else
    {
        m_pvAddress = pbBlock;
        m_fOwnsMemory = true;
    }
    m_pImage->setAddress(m_pvAddress);
    refreshDisplay();
    m_dirty.clear();
    // The textures were loaded from the zeroed block, so everything is marked dirty and the first
    // loadDirty brings in the real pixels.
    m_dirty.add(m_rect);
}

void QuilVHWASurfaceBase::setAddress(uint8_t *pvMem)
{
    // The same address returns early, which also keeps an owned block from being freed while still
    // in use.
    if (pvMem == m_pvAddress)
        return;
    if (m_fOwnsMemory)
        std::free(m_pvAddress);
    m_pvAddress = pvMem;
    m_fOwnsMemory = false;
    m_pImage->setAddress(pvMem);
    m_dirty.clear();
    m_dirty.add(m_rect);
}

// The key is copied, so the caller's object need not outlive the call. A null pKey removes the
// key. The display list learns of the change at the next refreshDisplay.
void QuilVHWASurfaceBase::setKey(Key enmKey, const QuilVHWAKeyRange *pKey)
{
    if (pKey)
    {
        m_aKeyStorage[enmKey] = *pKey;
        m_apKeys[enmKey] = &m_aKeyStorage[enmKey];
    }
    else
        m_apKeys[enmKey] = nullptr;
}

// The surface's own key wins. Otherwise the key set on the surface directly beneath is used,
// without looking further down.
const QuilVHWAKeyRange *QuilVHWASurfaceBase::drawDstKey() const noexcept
{
    if (m_apKeys[KeyDstSelector])
        return m_apKeys[KeyDstSelector];
    return m_pBeneath ? m_pBeneath->m_apKeys[KeyDstSelector] : nullptr;
}

// Clips the target to the viewport and cuts the source by the same proportion. With a source 320
// wide at 0 and a target 640 wide at 100, kx is 0.5. A viewport starting at 200 hides 100 target
// pixels, so the visible source starts at 50.
void QuilVHWASurfaceBase::computeVisible(const QRect &viewport)
{
    m_visibleTarget = m_targetRect.intersected(viewport);
    // An empty target would divide by zero below. The empty source rectangle makes refreshDisplay
    // drop the list.
    if (m_visibleTarget.isEmpty() || m_targetRect.isEmpty())
    {
        m_visibleSrc = QRect(m_srcRect.left(), m_srcRect.top(), 0, 0);
        return;
    }
    float const kx = float(m_srcRect.width()) / float(m_targetRect.width());
    float const ky = float(m_srcRect.height()) / float(m_targetRect.height());
    m_visibleSrc.setLeft(m_srcRect.left() + int(float(m_visibleTarget.left() - m_targetRect.left()) * kx));
    m_visibleSrc.setTop(m_srcRect.top() + int(float(m_visibleTarget.top() - m_targetRect.top()) * ky));
    m_visibleSrc.setRight(m_srcRect.right() + int(float(m_visibleTarget.right() - m_targetRect.right()) * kx));
    m_visibleSrc.setBottom(m_srcRect.bottom() + int(float(m_visibleTarget.bottom() - m_targetRect.bottom()) * ky));
}

void QuilVHWASurfaceBase::refresh(const QRect &viewport, QuilVHWASurfaceBase *pBeneath, bool fCovers)
{
    if (viewport.intersected(m_targetRect) != m_visibleTarget)
        computeVisible(viewport);
    m_pBeneath = pBeneath;
    m_fCovers = fCovers;
    // Called even when the rectangles are unchanged, as the surface beneath or fCovers may differ.
    // The image's setDisplay keeps its list when nothing changed.
    refreshDisplay();
}

void QuilVHWASurfaceBase::refreshDisplay()
{
    if (m_visibleTarget.isEmpty() || m_visibleSrc.isEmpty())
    {
        m_pImage->deleteDisplayList();
        return;
    }
    m_pImage->setDisplay(m_pBeneath ? m_pBeneath->image() : nullptr, m_visibleTarget, m_visibleSrc, drawDstKey(),
                         m_apKeys[KeySrcOverlayInUse], m_fCovers);
}

// Returns true if pixels were uploaded. Dirt wholly outside the visible source stays recorded
// until that part becomes visible.
bool QuilVHWASurfaceBase::loadDirty()
{
    if (!m_dirty.intersects(m_visibleSrc))
        return false;
    // The whole dirty rectangle is uploaded, not just its visible part, so clearing the record
    // afterwards loses nothing inside the surface.
    QRect const rect = m_dirty.rect.intersected(m_rect);
    m_pImage->update(&rect);
    quilOverlayTrace("2D overlay: surface %u uploaded %d,%d %dx%d\n", m_uHandle, rect.x(), rect.y(), rect.width(),
                     rect.height());
    m_dirty.clear();
    return true;
}

// Shows the textures as last uploaded; changes in memory appear only after loadDirty.
void QuilVHWASurfaceBase::draw()
{
    m_pImage->draw();
}
