// QuilVHWAScreen: the handle table, the groups, the primary rebuilt on resize, the viewport and
// drawing. The surface commands are in screen-commands.cpp.
#include <overlay/QuilGLCaps.h>
#include <overlay/QuilVHWAProgramCache.h>
#include <overlay/QuilVHWAScreen.h>
#include <overlay/QuilVHWATextureImage.h>

// The program cache is shared: its raw pointer goes to each surface the screen creates. It
// therefore has to outlive them, which holds because the destructor deletes the surfaces in its
// body, before the members go.
QuilVHWAScreen::QuilVHWAScreen() : m_pCache(std::make_unique<QuilVHWAProgramCache>()) {}

QuilVHWAScreen::~QuilVHWAScreen()
{
    forgetAll();
    delete m_pPrimary;
    m_pPrimary = nullptr;
}

// A free slot holds null, so callers get the same answer for a handle out of range, slot 0 and a
// handle already destroyed.
QuilVHWASurfaceBase *QuilVHWAScreen::lookup(uint32_t uHandle) const noexcept
{
    if (uHandle == 0 || uHandle >= QUIL_VHWA_MAX_HANDLES)
        return nullptr;
    return m_apHandles[uHandle];
}

bool QuilVHWAScreen::offsetFits(uint64_t off, uint64_t cb) const noexcept
{
    if (off == QUIL_VHWA_NO_OFFSET)
        return true;
    // Written as a subtraction so that off + cb can't overflow; off <= m_cbVram comes first to
    // keep the difference from wrapping. With 0x1000 bytes of VRAM and an offset of 0xf00, a size
    // of 0x100 fits and 0x101 doesn't.
    return m_pbVram && off <= m_cbVram && cb <= m_cbVram - off;
}

// Does no range check of its own: the offset must have passed offsetFits for this surface. With
// fOwnedOnly set, a surface that doesn't own its memory keeps its address.
void QuilVHWAScreen::repoint(QuilVHWASurfaceBase *pSurface, uint64_t off, bool fOwnedOnly)
{
    if (!pSurface || off == QUIL_VHWA_NO_OFFSET || !m_pbVram)
        return;
    if (fOwnedOnly && !pSurface->ownsMemory())
        return;
    pSurface->setAddress(m_pbVram + off);
    if (pSurface->rect().isEmpty())
        pSurface->dirty().clear();
}

void QuilVHWAScreen::freeHandle(QuilVHWASurfaceBase *pSurface)
{
    uint32_t const uHandle = pSurface->handle();
    // The slot is cleared only if it really holds this surface, and the counter drops with it. A
    // second call finds handle 0 and changes nothing, which deleteSurface and forgetAll rely on.
    if (uHandle && uHandle < QUIL_VHWA_MAX_HANDLES && m_apHandles[uHandle] == pSurface)
    {
        m_apHandles[uHandle] = nullptr;
        m_cHandlesUsed--;
    }
    pSurface->setHandle(0);
}

// The caller must already have taken the surface out of its group and, if it was the primary
// group's current one, chosen a successor. Overlays that rested on it are refreshed onto the
// present current surface, or onto none.
void QuilVHWAScreen::deleteSurface(QuilVHWASurfaceBase *pSurface)
{
    freeHandle(pSurface);
    /* Nothing may keep pointing at it. */
    QuilVHWASurfaceBase *pNewBeneath = m_primaryGroup.current != pSurface ? m_primaryGroup.current : nullptr;
    for (QuilVHWASurfaceGroup *pGroup : m_overlayGroups)
        for (QuilVHWASurfaceBase *pOther : pGroup->surfaces)
            if (pOther->beneath() == pSurface)
                pOther->refresh(m_viewport, pNewBeneath, pOther->coversDrawingArea());
    delete pSurface;
}

// Deletes everything but m_pPrimary, which loses its handle and its place in the group yet stays
// allocated. Both callers, the destructor and resizePrimary, delete it straight afterwards.
// Overlays aren't refreshed one by one here, since they all go.
void QuilVHWAScreen::forgetAll()
{
    for (QuilVHWASurfaceGroup *pGroup : m_overlayGroups)
    {
        for (QuilVHWASurfaceBase *pSurface : pGroup->surfaces)
        {
            freeHandle(pSurface);
            delete pSurface;
        }
        delete pGroup;
    }
    m_overlayGroups.clear();
    m_pPendingChain = nullptr;
    m_cChainRemaining = 0;
    for (QuilVHWASurfaceBase *pSurface : m_primaryGroup.surfaces)
    {
        freeHandle(pSurface);
        if (pSurface != m_pPrimary)
            delete pSurface;
    }
    m_primaryGroup.surfaces.clear();
    m_primaryGroup.current = nullptr;
    if (m_pPrimary)
        freeHandle(m_pPrimary);
}

bool QuilVHWAScreen::hasSurfaces() const noexcept
{
    // A lone primary without a handle doesn't count: it is the screen's own surface, not one the
    // guest created.
    return !m_overlayGroups.isEmpty() || m_primaryGroup.surfaces.size() > 1 || (m_pPrimary && m_pPrimary->handle());
}

bool QuilVHWAScreen::overlaysActive() const noexcept
{
    for (const QuilVHWASurfaceGroup *pGroup : m_overlayGroups)
        if (pGroup->current)
            return true;
    return false;
}

// Joins the full target rectangles of the shown overlays, without clipping them to the viewport.
// Overlays with an empty target are left out.
QRect QuilVHWAScreen::visibleOverlayUnion() const
{
    QRect result;
    for (const QuilVHWASurfaceGroup *pGroup : m_overlayGroups)
        if (pGroup->current && !pGroup->current->targetRect().isEmpty())
            result = result.isEmpty() ? pGroup->current->targetRect() : result.united(pGroup->current->targetRect());
    return result.isEmpty() ? QRect(0, 0, 0, 0) : result;
}

// Throws away all surfaces and builds one new primary without a handle, which the guest's next
// primary create adopts. Guest memory is used directly only if depth and line length can be taken
// as they are; otherwise the surface is a 32 bit one with no guest memory behind it.
void QuilVHWAScreen::resizePrimary(const QuilVHWAResizeInfo &info)
{
    if (quilGL().glActiveTexture)
        quilGL().glActiveTexture(GL_TEXTURE0);
    uint32_t cBits = info.bitsPerPixel, cbLine = info.bytesPerLine;
    bool fRemind = false, fFallback = false, fGuestMem = false;
    QuilVHWAPixelFormat format;
    if (info.pixelFormat == QUIL_VHWA_PIXEL_FORMAT_RGB2)
    {
        switch (cBits)
        {
            case 32:
            case 24: format = QuilVHWAPixelFormat(cBits, 0xff0000, 0xff00, 0xff); break;
            case 8: format = QuilVHWAPixelFormat(8, 0, 0, 0); fRemind = true; break;
            /* One bit per pixel has no byte width to derive the line from: shown as 32 bits. */
            default: fRemind = true; fFallback = true; break;
        }
        // A line that isn't a multiple of four bytes can't be used directly: 4098 bytes at 32 bits
        // leave a remainder of 2 and lead to the fallback.
        if (!fFallback && (cbLine % 4 != 0 || ((uint64_t(cbLine) * 8) & (cBits - 1)) != 0))
            fFallback = true;
        fGuestMem = !fFallback && info.usesGuestVram && info.vram;
    }
    else
        fFallback = true;
    if (fFallback)
    {
        cBits = 32;
        format = QuilVHWAPixelFormat(32, 0xff0000, 0xff00, 0xff);
        cbLine = info.width * 4;
        fGuestMem = false;
    }
    // The width comes from the line length, not from info.width, so padding counts as pixels: a
    // line of 3328 bytes at 32 bits makes a surface 832 wide even if the mode is 800. After the
    // fallback the line is width * 4, and the two agree.
    uint32_t const cx = cbLine / (cBits / 8), cy = info.height;

    forgetAll();
    delete m_pPrimary;
    m_pPrimary = nullptr;

    QRect const rect(0, 0, int(cx), int(cy));
    auto *pSurface = new QuilVHWASurfaceBase(this, rect.size(), rect, format, m_pCache.get(), 0);
    pSurface->computeVisible(rect);
    pSurface->init(nullptr, fGuestMem ? info.vram : nullptr);
    m_pPrimary = pSurface;
    m_primaryGroup.add(pSurface);
    m_primaryGroup.current = pSurface;

    m_viewport = rect;
    const QuilGLFunctions &gl = quilGL();
    if (gl.glViewport)
    {
        gl.glViewport(0, 0, GLsizei(cx), GLsizei(cy));
        gl.glMatrixMode(GL_PROJECTION);
        gl.glLoadIdentity();
        // Puts the origin at the top left with y growing downwards, so surface coordinates can be
        // drawn as they are.
        gl.glOrtho(0.0, double(cx), double(cy), 0.0, -1.0, 1.0);
        gl.glMatrixMode(GL_MODELVIEW);
        gl.glLoadIdentity();
    }
    // Reports the depth the guest asked for, not cBits, which the fallback may have set to 32.
    if (fRemind && m_fnRemind)
        m_fnRemind(info.bitsPerPixel, 32);
}

void QuilVHWAScreen::markPrimaryDirty(const QRect &rect)
{
    if (m_primaryGroup.current)
        m_primaryGroup.current->dirty().add(rect);
}

void QuilVHWAScreen::setViewport(const QRect &rect)
{
    QuilVHWASurfaceBase *pPrimary = m_primaryGroup.current;
    if (pPrimary && quilGL().glViewport)
    {
        int const cy = pPrimary->rect().height();
        // GL counts y from the bottom of the window. For a surface 600 high and a view from row
        // 100 with height 400, bottom() is 499 and y becomes -100, which pushes the top 100 rows
        // out of sight.
        quilGL().glViewport(-rect.left(), rect.bottom() - cy + 1, pPrimary->rect().width(), cy);
    }
    m_viewport = rect;
    for (QuilVHWASurfaceBase *pSurface : m_primaryGroup.surfaces)
        pSurface->refresh(rect, nullptr, false);

    QRect common;
    bool fAny = false;
    for (const QuilVHWASurfaceGroup *pGroup : m_overlayGroups)
    {
        if (!pGroup->current)
            continue;
        // Narrows down to the area all shown overlays share: targets over columns 0 to 99 and 50
        // to 149 leave 50 to 99. fAny tells the first overlay from an intersection that has become
        // empty, after which no further overlay can change the result.
        common = fAny ? common.intersected(pGroup->current->targetRect()) : pGroup->current->targetRect();
        fAny = true;
        if (common.isEmpty())
            break;
    }
    common = fAny ? rect.intersected(common) : QRect();
    bool fCovered = false;
    for (QuilVHWASurfaceGroup *pGroup : m_overlayGroups)
    {
        if (pGroup->surfaces.isEmpty())
            continue;
        bool const fCovers = !common.isEmpty() && pGroup->surfaces.first()->targetRect().contains(common);
        fCovered = fCovered || fCovers;
        for (QuilVHWASurfaceBase *pSurface : pGroup->surfaces)
            pSurface->refresh(rect, pPrimary, fCovers);
    }
    m_fDrawPrimary = !fCovered;
}

// Draws from the bottom up. Once one surface has been drawn, fForce makes the overlays after it
// draw too, because it may have painted over them. The result is true if something was drawn or
// the caller forced it.
bool QuilVHWAScreen::display(bool fForce)
{
    m_cDrawn = 0;
    QuilVHWASurfaceBase *pPrimary = m_primaryGroup.current;
    if (m_fDrawPrimary && pPrimary && !pPrimary->visibleTarget().isEmpty())
    {
        // Loaded before the test, so that changed pixels reach the texture on a forced draw as
        // well.
        bool const fLoaded = pPrimary->loadDirty();
        if (fForce || fLoaded)
        {
            pPrimary->draw();
            m_cDrawn++;
            fForce = true;
        }
    }
    for (QuilVHWASurfaceGroup *pGroup : m_overlayGroups)
    {
        QuilVHWASurfaceBase *pOverlay = pGroup->current;
        if (!pOverlay || pOverlay->visibleTarget().isEmpty())
            continue;
        bool fLoaded = pOverlay->loadDirty();
        // An overlay with a destination key depends on the primary's pixels, so their changes are
        // loaded even when the primary itself isn't drawn in this pass. loadDirty stands left of
        // the || so that it runs whatever fLoaded holds.
        if (pOverlay->drawDstKey() && pPrimary && pPrimary->dirty().intersects(pOverlay->visibleTarget()))
            fLoaded = pPrimary->loadDirty() || fLoaded;
        if (fForce || fLoaded)
        {
            pOverlay->draw();
            m_cDrawn++;
            fForce = true;
        }
    }
    return fForce;
}
