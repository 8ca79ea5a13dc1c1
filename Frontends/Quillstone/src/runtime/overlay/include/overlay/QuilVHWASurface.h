// One overlay surface (a primary desktop or a video overlay): its rectangles, colour keys, memory
// and texture image; the groups surfaces are created in; the region of memory newer than the
// texture.
#pragma once

#include <overlay/QuilVHWAPixelFormat.h>

#include <QList>
#include <QRect>

#include <cstdint>
#include <memory>

class QuilVHWATextureImage;
class QuilVHWAProgramCache;
class QuilVHWASurfaceGroup;
class QuilVHWAScreen;

/** A bounding rectangle of what changed, or nothing. */
struct QuilVHWADirtyRegion
{
    QRect rect;
    bool empty = true;

    void add(const QRect &r) noexcept
    {
        if (r.isEmpty())
            return;
        rect = empty ? r : rect.united(r);
        empty = false;
    }
    void clear() noexcept { empty = true; }
    bool intersects(const QRect &r) const noexcept { return !empty && rect.intersects(r); }
};

class QuilVHWASurfaceBase
{
public:
    /** The six keys of the key storage. */
    enum Key
    {
        KeySrcBlt,
        KeyDstBlt,
        KeySrcOverlayInUse,
        KeyDstSelector,
        KeyDstOverlay,
        KeySrcOverlay,
        KeyCount
    };

    QuilVHWASurfaceBase(QuilVHWAScreen *pScreen, const QSize &size, const QRect &target,
                        const QuilVHWAPixelFormat &format, QuilVHWAProgramCache *pCache, uint32_t fImageFlags);
    virtual ~QuilVHWASurfaceBase();
    QuilVHWASurfaceBase(const QuilVHWASurfaceBase &) = delete;
    QuilVHWASurfaceBase &operator=(const QuilVHWASurfaceBase &) = delete;

    /** Gives the surface a zeroed block of its own and makes its textures (GL current). */
    void init(QuilVHWASurfaceBase *pBeneath, uint8_t *pvVram);
    /** Points the surface at guest memory (frees an owned block); the whole surface is dirty. */
    void setAddress(uint8_t *pvMem);
    uint32_t memorySize() const;

    /** Sets a key (null clears it); the selector and the key in use point into the storage. */
    void setKey(Key enmKey, const QuilVHWAKeyRange *pKey);
    const QuilVHWAKeyRange *key(Key enmKey) const noexcept { return m_apKeys[enmKey]; }
    /** The destination key used for drawing: the own selector's, else the one beneath's. */
    const QuilVHWAKeyRange *drawDstKey() const noexcept;

    /** Recomputes the visible rectangles against the viewport when they changed, stores the
     *  surface beneath and the cover flag, and refreshes the display list. */
    void refresh(const QRect &viewport, QuilVHWASurfaceBase *pBeneath, bool fCovers);
    void computeVisible(const QRect &viewport);
    void refreshDisplay();
    /** Loads the dirty region when it meets the visible source; whether something was loaded. */
    bool loadDirty();
    void draw();

    const QRect &rect() const noexcept { return m_rect; }
    QRect &srcRect() noexcept { return m_srcRect; }
    QRect &targetRect() noexcept { return m_targetRect; }
    const QRect &visibleTarget() const noexcept { return m_visibleTarget; }
    const QRect &visibleSrc() const noexcept { return m_visibleSrc; }
    QuilVHWATextureImage *image() const noexcept { return m_pImage.get(); }
    uint8_t *address() const noexcept { return m_pvAddress; }
    bool ownsMemory() const noexcept { return m_fOwnsMemory; }
    QuilVHWADirtyRegion &dirty() noexcept { return m_dirty; }
    QuilVHWASurfaceGroup *group() const noexcept { return m_pGroup; }
    void setGroup(QuilVHWASurfaceGroup *pGroup) noexcept { m_pGroup = pGroup; }
    QuilVHWASurfaceBase *beneath() const noexcept { return m_pBeneath; }
    uint32_t handle() const noexcept { return m_uHandle; }
    void setHandle(uint32_t uHandle) noexcept { m_uHandle = uHandle; }
    const QuilVHWAPixelFormat &pixelFormat() const noexcept;
    bool coversDrawingArea() const noexcept { return m_fCovers; }
    /** Whether a key slot is the storage of its own kind or points at another one. */
    bool keyPointsAt(Key enmSlot, Key enmStorage) const noexcept
    {
        return m_apKeys[enmSlot] == &m_aKeyStorage[enmStorage];
    }
    /** Points a slot at a storage slot (already set) or clears it. */
    void pointKey(Key enmSlot, Key enmStorage, bool fSet) noexcept
    {
        m_apKeys[enmSlot] = fSet ? &m_aKeyStorage[enmStorage] : nullptr;
    }

private:
    QRect m_rect;
    QRect m_srcRect;
    QRect m_targetRect;
    QRect m_visibleTarget;
    QRect m_visibleSrc;
    std::unique_ptr<QuilVHWATextureImage> m_pImage;
    uint8_t *m_pvAddress = nullptr;
    const QuilVHWAKeyRange *m_apKeys[KeyCount] = {};
    QuilVHWAKeyRange m_aKeyStorage[KeyCount];
    QuilVHWADirtyRegion m_dirty;
    bool m_fOwnsMemory = false;
    bool m_fCovers = false;
    QuilVHWASurfaceGroup *m_pGroup = nullptr;
    QuilVHWASurfaceBase *m_pBeneath = nullptr;
    uint32_t m_uHandle = 0;
    QuilVHWAScreen *m_pScreen;
};

/** Surfaces created together: a primary and the surfaces added to it, or a flip chain. */
class QuilVHWASurfaceGroup
{
public:
    QList<QuilVHWASurfaceBase *> surfaces;
    QuilVHWASurfaceBase *current = nullptr;

    void add(QuilVHWASurfaceBase *pSurface)
    {
        surfaces.append(pSurface);
        pSurface->setGroup(this);
    }
};
