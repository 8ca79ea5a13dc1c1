// The surfaces of one guest screen's 2D acceleration: the primary group, the overlay groups,
// the handle table and the viewport; the handlers of the surface commands, the primary rebuilt
// on every resize, and drawing with OpenGL. Everything runs on the GUI thread with the overlay's
// GL context current. Every handler checks what the guest gave (handles, VRAM offsets,
// rectangles) before it changes anything.
#pragma once

#include <overlay/QuilVHWACommand.h>
#include <overlay/QuilVHWASurface.h>

#include <QList>
#include <QRect>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QuilVHWAOptions;
class QuilVHWAProgramCache;

/** What the guest's framebuffer looks like after a resize. */
struct QuilVHWAResizeInfo
{
    uint32_t pixelFormat = 0;      ///< FOURCC "RGB2" (0x32424752) for RGB, else 0
    uint8_t *vram = nullptr;
    uint32_t bitsPerPixel = 0;
    uint32_t bytesPerLine = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool usesGuestVram = false;
};

inline constexpr uint32_t QUIL_VHWA_PIXEL_FORMAT_RGB2 = 0x32424752;
inline constexpr uint32_t QUIL_VHWA_MAX_HANDLES = 128;
/** The largest side of a surface the guest may ask for (GL's textures end well before). */
inline constexpr uint32_t QUIL_VHWA_MAX_SURFACE_SIDE = 16384;

class QuilVHWAScreen
{
public:
    QuilVHWAScreen();
    ~QuilVHWAScreen();
    QuilVHWAScreen(const QuilVHWAScreen &) = delete;
    QuilVHWAScreen &operator=(const QuilVHWAScreen &) = delete;

    /* Surface commands: the body (of at least the size the type needs) in, the result out. */
    int canCreate(const QuilVHWABody &body);
    int create(const QuilVHWABody &body);
    int destroy(const QuilVHWABody &body);
    int lock(const QuilVHWABody &body);
    int unlock(const QuilVHWABody &body);
    int flip(const QuilVHWABody &body);
    int overlayUpdate(const QuilVHWABody &body);
    int overlaySetPosition(const QuilVHWABody &body);
    int colorKeySet(const QuilVHWABody &body);
    int queryInfo1(const QuilVHWABody &body);
    int queryInfo2(const QuilVHWABody &body);
    int getInfo(const QuilVHWABody &body);

    /** Rebuilds the primary; true when the guest's colour depth needs the reminder. */
    void resizePrimary(const QuilVHWAResizeInfo &info);
    void markPrimaryDirty(const QRect &rect);
    void setViewport(const QRect &rect);
    bool display(bool fForce);
    /** How many surfaces the last display drew. */
    int surfacesDrawn() const noexcept { return m_cDrawn; }
    bool hasSurfaces() const noexcept;
    QRect visibleOverlayUnion() const;
    /** Whether some overlay group shows a surface. */
    bool overlaysActive() const noexcept;

    /** Writes the screen's data (surface and overlay records). */
    void saveSurfaces(class QuilVHWASavedStateIf &ssm, void *pvSSM) const;
    /** The bodies of the commands that hide the overlays and destroy the guest's surfaces, in
     *  order (136 bytes: a hide; 8 bytes: a destroy). */
    std::vector<std::vector<uint8_t>> resetCommands() const;

    void setVram(uint8_t *pbBase, uint32_t cb) noexcept { m_pbVram = pbBase; m_cbVram = cb; }
    uint8_t *vramBase() const noexcept { return m_pbVram; }
    uint32_t vramSize() const noexcept { return m_cbVram; }
    void setOptions(const QuilVHWAOptions *pOptions) noexcept { m_pOptions = pOptions; }
    /** Called with (bits, 32) when the guest's colour depth could not be shown directly. */
    void setColorDepthReminder(std::function<void(unsigned long, unsigned long)> fn) { m_fnRemind = std::move(fn); }

    QuilVHWASurfaceBase *primary() const noexcept { return m_pPrimary; }
    const QuilVHWASurfaceGroup &primaryGroup() const noexcept { return m_primaryGroup; }
    const QList<QuilVHWASurfaceGroup *> &overlayGroups() const noexcept { return m_overlayGroups; }
    QuilVHWASurfaceBase *surface(uint32_t uHandle) const noexcept
    {
        return uHandle < QUIL_VHWA_MAX_HANDLES ? m_apHandles[uHandle] : nullptr;
    }
    uint32_t handlesUsed() const noexcept { return m_cHandlesUsed; }
    const QRect &viewport() const noexcept { return m_viewport; }
    bool redrawAll() const noexcept { return m_fRedrawAll; }
    bool drawPrimary() const noexcept { return m_fDrawPrimary; }
    QuilVHWAProgramCache *programCache() const noexcept { return m_pCache.get(); }

private:
    /** A live surface of a guest handle (below the table size, not slot 0), else null. */
    QuilVHWASurfaceBase *lookup(uint32_t uHandle) const noexcept;
    /** Whether a given offset (or none) fits cb bytes into the VRAM. */
    bool offsetFits(uint64_t off, uint64_t cb) const noexcept;
    /** Moves an owned surface's memory to VRAM + off (when given). */
    void repoint(QuilVHWASurfaceBase *pSurface, uint64_t off, bool fOwnedOnly = true);
    /** A surface and its offset from the body: both valid, else null. */
    QuilVHWASurfaceBase *checkedSurface(const QuilVHWABody &body, size_t offHandle, size_t offOffset) const;
    bool rectInside(const QuilVHWABody &body, size_t off, const QuilVHWASurfaceBase *pSurface) const;
    static QRect bodyRect(const QuilVHWABody &body, size_t off);
    void deleteSurface(QuilVHWASurfaceBase *pSurface);
    void freeHandle(QuilVHWASurfaceBase *pSurface);
    void forgetAll();
    void visibleRefresh(QuilVHWASurfaceBase *pSurface);

    QuilVHWASurfaceBase *m_pPrimary = nullptr;
    QuilVHWASurfaceGroup m_primaryGroup;
    QList<QuilVHWASurfaceGroup *> m_overlayGroups;
    bool m_fDrawPrimary = true;
    int m_cDrawn = 0;
    QuilVHWASurfaceBase *m_apHandles[QUIL_VHWA_MAX_HANDLES] = {};
    uint32_t m_cHandlesUsed = 0;
    uint32_t m_iHandleSearch = 1;
    bool m_fRedrawAll = false;
    QRect m_viewport{0, 0, 0, 0};
    QuilVHWASurfaceGroup *m_pPendingChain = nullptr;
    uint32_t m_cChainRemaining = 0;
    std::unique_ptr<QuilVHWAProgramCache> m_pCache;
    const QuilVHWAOptions *m_pOptions = nullptr;
    uint8_t *m_pbVram = nullptr;
    uint32_t m_cbVram = 0;
    std::function<void(unsigned long, unsigned long)> m_fnRemind;
    /* Surfaces that lost their lists to a resize but still hold handles. */
    QList<QuilVHWASurfaceBase *> m_orphans;
};
