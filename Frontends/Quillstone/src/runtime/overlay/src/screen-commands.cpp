// The surface commands of QuilVHWAScreen. Each handler first checks what the guest gave:
// handles below the table size, live and never slot 0; VRAM offsets with offset + the surface's
// memory size within the VRAM (64-bit arithmetic); rectangles inside their surface. A failed
// check answers VERR_INVALID_PARAMETER and changes nothing.
#include <overlay/QuilGLCaps.h>
#include <overlay/QuilVHWAOptions.h>
#include <overlay/QuilVHWAScreen.h>
#include <overlay/QuilVHWATextureImage.h>

#include <rt/err.h>

#include <cstdlib>

namespace {

/** Description offsets. */
constexpr size_t SD_FLAGS = 0, SD_HEIGHT = 4, SD_WIDTH = 8, SD_PITCH = 12, SD_SIZE = 16, SD_ONE = 20,
                 SD_BACKBUFFERS = 24, SD_CKDESTOVERLAY = 32, SD_CKDESTBLT = 40, SD_CKSRCOVERLAY = 48,
                 SD_CKSRCBLT = 56, SD_PFFLAGS = 64, SD_FOURCC = 68, SD_RGBBITS = 72, SD_RMASK = 76, SD_GMASK = 80,
                 SD_BMASK = 84, SD_CAPS = 96, SD_HANDLE = 104, SD_OFFSET = 112;

/** Coordinates of target rectangles and positions stay far from int overflow. */
constexpr int32_t kMaxCoordinate = 1 << 24;

// Reads eight bytes at off: the lower bound first, the upper bound four bytes later. Neither order
// nor range is checked, so callers store whatever the guest wrote.
QuilVHWAKeyRange bodyKey(const QuilVHWABody &body, size_t off)
{
    QuilVHWAKeyRange key;
    key.lower = body.u32(off);
    key.upper = body.u32(off + 4);
    return key;
}

/** The format of a description: RGB, FOURCC, or invalid (bits 0). */
QuilVHWAPixelFormat descFormat(const QuilVHWABody &desc)
{
    // The RGB bit is tested first, so a description with both bits set is read as RGB and its
    // FOURCC is ignored. Callers must test isValid() before they use the result, because a
    // description with neither bit gives the empty format.
    uint32_t const fPF = desc.u32(SD_PFFLAGS);
    if (fPF & QUIL_VHWA_PF_RGB)
        return QuilVHWAPixelFormat(desc.u32(SD_RGBBITS), desc.u32(SD_RMASK), desc.u32(SD_GMASK), desc.u32(SD_BMASK));
    if (fPF & QUIL_VHWA_PF_FOURCC)
        return QuilVHWAPixelFormat(desc.u32(SD_FOURCC));
    return QuilVHWAPixelFormat();
}

// Gives the bytes a surface of this format would need, before any surface exists to ask. YV12
// takes half as much again as pitch times height: a pitch of 64 with 48 rows is 3072, which
// becomes 4608. The product is formed in 64 bits so that it can't wrap before a caller compares it
// with the VRAM size.
uint64_t formatSize(const QuilVHWAPixelFormat &format, uint32_t cx, uint32_t cy)
{
    uint64_t const cb = uint64_t(cy) * format.pitch(cx);
    return format.fourcc == QUIL_FOURCC_YV12 ? cb * 3 / 2 : cb;
}

// Both ends are exclusive: 16777215 passes and 16777216 fails. Two accepted values can be added or
// subtracted, as a rectangle's width or a moved position needs, without leaving the int range.
bool coordOk(int32_t i) noexcept
{
    return i > -kMaxCoordinate && i < kMaxCoordinate;
}

} // namespace

// The body holds right and bottom as exclusive edges, while QRect::setCoords takes inclusive ones,
// hence the two subtractions: left 10 and right 20 give columns 10 to 19, a width of 10. Equal
// edges give an empty rectangle. Callers check the coordinates first with rectInside or coordOk,
// which also keeps the subtraction away from the smallest int.
QRect QuilVHWAScreen::bodyRect(const QuilVHWABody &body, size_t off)
{
    QRect rect;
    rect.setCoords(body.i32(off), body.i32(off + 4), body.i32(off + 8) - 1, body.i32(off + 12) - 1);
    return rect;
}

// Edges may equal the surface's width or height because right and bottom are exclusive: on a
// surface 100 wide, a right edge of 100 passes and 101 fails. Only the bounds are tested, not that
// left lies before right, so an empty rectangle passes too; lock turns that case away itself.
bool QuilVHWAScreen::rectInside(const QuilVHWABody &body, size_t off, const QuilVHWASurfaceBase *pSurface) const
{
    int32_t const l = body.i32(off), t = body.i32(off + 4), r = body.i32(off + 8), b = body.i32(off + 12);
    int32_t const cx = pSurface->rect().width(), cy = pSurface->rect().height();
    return l >= 0 && t >= 0 && r >= 0 && b >= 0 && l <= cx && r <= cx && t <= cy && b <= cy;
}

// Finds the live surface behind a guest handle and tests the offset sent with it against the
// surface's own memory size, not a size from the guest. QUIL_VHWA_NO_OFFSET passes and later makes
// repoint do nothing. Nothing is changed here, so a handler can check several surfaces first and
// repoint them only when all have passed.
QuilVHWASurfaceBase *QuilVHWAScreen::checkedSurface(const QuilVHWABody &body, size_t offHandle,
                                                    size_t offOffset) const
{
    QuilVHWASurfaceBase *pSurface = lookup(body.handle(offHandle));
    if (!pSurface || !offsetFits(body.u64(offOffset), pSurface->memorySize()))
        return nullptr;
    return pSurface;
}

// The verdict goes into the body at offset 120, as 0 or -1, while the return code is success
// either way. The same field is also an input for overlays, so it has to be read before the answer
// overwrites it.
int QuilVHWAScreen::canCreate(const QuilVHWABody &body)
{
    QuilGLCaps &caps = QuilGLCaps::instance();
    uint32_t const fFlags = body.u32(SD_FLAGS), fCaps = body.u32(SD_CAPS);
    bool fOk = false;
    if ((fFlags & QUIL_VHWA_SD_CAPS) && !(fCaps & QUIL_VHWA_SCAPS_OFFSCREENPLAIN))
    {
        if (fCaps & QUIL_VHWA_SCAPS_PRIMARYSURFACE)
            fOk = !(fCaps & QUIL_VHWA_SCAPS_COMPLEX);
        else if (fCaps & QUIL_VHWA_SCAPS_OVERLAY)
        {
            // A zero here accepts the overlay without looking at its pixel format. Any other value
            // demands a pure FOURCC format whose code is found both in the options' list and among
            // the codes the GL side reports; a code in just one of the two is refused.
            if (body.i32(120) == 0)
                fOk = true;
            else if ((fFlags & QUIL_VHWA_SD_PIXELFORMAT) && !(body.u32(SD_PFFLAGS) & QUIL_VHWA_PF_RGB)
                     && (body.u32(SD_PFFLAGS) & QUIL_VHWA_PF_FOURCC))
            {
                uint32_t const uFourcc = body.u32(SD_FOURCC);
                bool fInOptions = false, fInCaps = false;
                for (uint32_t i = 0; m_pOptions && i < m_pOptions->fourccListSize(); ++i)
                    fInOptions = fInOptions || m_pOptions->fourccList()[i] == uFourcc;
                for (uint32_t i = 0; i < caps.fourccCount; ++i)
                    fInCaps = fInCaps || caps.fourccs[i] == uFourcc;
                fOk = fInOptions && fInCaps;
            }
        }
    }
    body.setI32(120, fOk ? 0 : -1);
    return VINF_SUCCESS;
}

// Creates a surface, or adopts the existing primary, then reports pitch and size and enters the
// surface in the handle table. The handle is stored last, so the error returns before that point
// leave the table and its count as they were. Failures are of two kinds: -1 for handles and
// formats that can't be served, VERR_INVALID_PARAMETER for sides and offsets out of range.
int QuilVHWAScreen::create(const QuilVHWABody &body)
{
    uint32_t const fFlags = body.u32(SD_FLAGS), fCaps = body.u32(SD_CAPS);
    uint32_t const cx = body.u32(SD_WIDTH), cy = body.u32(SD_HEIGHT);
    uint64_t const off = body.u64(SD_OFFSET);
    uint64_t const uWanted64 = body.u64(SD_HANDLE);
    uint32_t const uWanted = uint32_t(uWanted64);
    bool const fPrimary = fCaps & QUIL_VHWA_SCAPS_PRIMARYSURFACE;

    /* The handle first: a taken or out-of-range one, or a full table, fails before anything is made. */
    if (uWanted != 0 && (uWanted >= QUIL_VHWA_MAX_HANDLES || m_apHandles[uWanted]))
        return -1;
    // Slot 0 is never given out, so the table holds one surface fewer than its size. Refusing here
    // when those slots are taken is what lets the search at the end rely on finding a free one.
    if (uWanted == 0 && m_cHandlesUsed >= QUIL_VHWA_MAX_HANDLES - 1)
        return -1;
    // Checked before the sides enter any size calculation or are converted to int for QSize and
    // QRect.
    if (cx > QUIL_VHWA_MAX_SURFACE_SIDE || cy > QUIL_VHWA_MAX_SURFACE_SIDE)
        return VERR_INVALID_PARAMETER;

    QuilVHWAKeyRange aKeys[4];
    bool const fDstBlt = fFlags & QUIL_VHWA_SD_CKDESTBLT, fSrcBlt = fFlags & QUIL_VHWA_SD_CKSRCBLT,
               fDstOverlay = fFlags & QUIL_VHWA_SD_CKDESTOVERLAY, fSrcOverlay = fFlags & QUIL_VHWA_SD_CKSRCOVERLAY;
    aKeys[0] = bodyKey(body, SD_CKDESTBLT);
    aKeys[1] = bodyKey(body, SD_CKSRCBLT);
    aKeys[2] = bodyKey(body, SD_CKDESTOVERLAY);
    aKeys[3] = bodyKey(body, SD_CKSRCOVERLAY);
    // Shared by the adopted primary and by new surfaces. A key whose flag is missing from the
    // description is handed over as null, even though its bytes were read above. The last two
    // calls tie the selector and in-use slots to the overlay keys, which overlayUpdate may later
    // replace.
    auto const giveKeys = [&](QuilVHWASurfaceBase *pSurface) {
        pSurface->setKey(QuilVHWASurfaceBase::KeyDstBlt, fDstBlt ? &aKeys[0] : nullptr);
        pSurface->setKey(QuilVHWASurfaceBase::KeySrcBlt, fSrcBlt ? &aKeys[1] : nullptr);
        pSurface->setKey(QuilVHWASurfaceBase::KeyDstOverlay, fDstOverlay ? &aKeys[2] : nullptr);
        pSurface->setKey(QuilVHWASurfaceBase::KeySrcOverlay, fSrcOverlay ? &aKeys[3] : nullptr);
        pSurface->pointKey(QuilVHWASurfaceBase::KeyDstSelector, QuilVHWASurfaceBase::KeyDstOverlay, fDstOverlay);
        pSurface->pointKey(QuilVHWASurfaceBase::KeySrcOverlayInUse, QuilVHWASurfaceBase::KeySrcOverlay, fSrcOverlay);
    };

    QuilVHWASurfaceBase *pSurface = nullptr;
    uint32_t cReportBits = 0;
    if (fPrimary)
    {
        QuilVHWAPixelFormat const rgb(body.u32(SD_RGBBITS), body.u32(SD_RMASK), body.u32(SD_GMASK),
                                      body.u32(SD_BMASK));
        // Zero when the guest's masks and depth form no valid RGB format. The reply then takes
        // pitch and size from the surface itself instead of from the description.
        cReportBits = rgb.isValid() ? rgb.bitsPerPixel : 0;
        // A primary with handle 0 is one the guest doesn't hold: resizePrimary made it without a
        // handle, or destroy took the handle back and kept the surface. The guest's primary
        // request takes that surface over, with its existing size and format, instead of making a
        // second one.
        if (m_pPrimary && m_pPrimary->handle() == 0 && !(fCaps & QUIL_VHWA_SCAPS_OFFSCREENPLAIN))
        {
            if (!offsetFits(off, m_pPrimary->memorySize()))
                return VERR_INVALID_PARAMETER;
            repoint(m_pPrimary, off, false);
            giveKeys(m_pPrimary);
            pSurface = m_pPrimary;
        }
        else
        {
            // A further primary takes the format of the one already there, so that surfaces shown
            // in turn agree; the guest's own masks count only when no primary exists.
            QuilVHWAPixelFormat const format = m_pPrimary ? m_pPrimary->pixelFormat() : rgb;
            if (!format.isValid())
                return -1;
            if (!offsetFits(off, formatSize(format, cx, cy))
                || (m_pPrimary && !offsetFits(off, m_pPrimary->memorySize())))
                return VERR_INVALID_PARAMETER;
            // With false as the last argument the primary is moved even if it doesn't own its
            // memory. repoint would otherwise leave such a surface at its old address.
            if (m_pPrimary && off != QUIL_VHWA_NO_OFFSET)
                repoint(m_pPrimary, off, false);
        }
    }
    if (!pSurface)
    {
        QuilVHWAPixelFormat format;
        if (fPrimary)
            format = m_pPrimary ? m_pPrimary->pixelFormat() : QuilVHWAPixelFormat(cReportBits, body.u32(SD_RMASK),
                                                                                 body.u32(SD_GMASK), body.u32(SD_BMASK));
        else
        {
            format = descFormat(body);
            if (!format.isValid())
                return -1;
        }
        uint32_t const fImage = (fPrimary || (fCaps & QUIL_VHWA_SCAPS_OFFSCREENPLAIN)) ? 0
                                : (m_pOptions && m_pOptions->isStretchLinearEnabled()) ? 15
                                                                                      : 11;
        // An overlay starts with the whole current primary as its target and gets its real
        // rectangle from overlayUpdate. Without a current surface the target is the new surface's
        // own area at the origin.
        QRect const target = m_primaryGroup.current ? m_primaryGroup.current->rect() : QRect(0, 0, int(cx), int(cy));
        // Held by a unique_ptr until the offset has been tested against the finished surface's
        // real memory size, so the early return frees it. After release() the surface belongs to
        // the screen through its group, and deleteSurface or forgetAll deletes it.
        auto pNew = std::make_unique<QuilVHWASurfaceBase>(this, QSize(int(cx), int(cy)), target, format,
                                                          m_pCache.get(), fImage);
        if (!offsetFits(off, pNew->memorySize()))
            return VERR_INVALID_PARAMETER;
        giveKeys(pNew.get());
        pNew->computeVisible(m_viewport);
        pNew->init(m_primaryGroup.current, off != QUIL_VHWA_NO_OFFSET ? m_pbVram + off : nullptr);
        pSurface = pNew.release();
        // Everything that isn't an overlay joins the primary group, plain offscreen surfaces
        // included, but only a primary becomes the current one. The earlier primary stays in the
        // group, and its handle remains valid.
        if (!(fCaps & QUIL_VHWA_SCAPS_OVERLAY))
        {
            m_primaryGroup.add(pSurface);
            if (fPrimary)
            {
                m_primaryGroup.current = pSurface;
                m_pPrimary = pSurface;
            }
        }
        else
        {
            // Overlays of one flip chain arrive as separate create calls. The first opens a group
            // and notes how many are to come; the following ones join until the count runs out.
            // With two back buffers the count starts at 3, so this call and the next two share a
            // group, and a fourth overlay opens a new one. The group has no current surface yet,
            // so nothing is shown until overlayUpdate or flip picks one.
            if (!m_pPendingChain)
            {
                m_pPendingChain = new QuilVHWASurfaceGroup;
                m_overlayGroups.append(m_pPendingChain);
                uint64_t const cBack = body.u32(SD_BACKBUFFERS);
                // The addition is done in 64 bits: a back buffer count of 0xffffffff would wrap to
                // 0 in 32 bits, and the decrement below would then run on from the top. The cap is
                // the table size, since no chain can have more surfaces than there are handles.
                m_cChainRemaining = uint32_t(std::min<uint64_t>(cBack + 1, QUIL_VHWA_MAX_HANDLES));
            }
            m_pPendingChain->add(pSurface);
            if (--m_cChainRemaining == 0)
                m_pPendingChain = nullptr;
        }
    }

    if (fPrimary && cReportBits)
    {
        // Answers in the guest's own depth, which may differ from the depth of the surface in use.
        // Bits are rounded up to whole bytes: 24 bits at a width of 100 give (2400 + 7) / 8 = 300,
        // and with 10 rows a size of 3000.
        uint32_t const cbPitch = (cReportBits * cx + 7) / 8;
        body.setU32(SD_PITCH, cbPitch);
        body.setU32(SD_SIZE, uint32_t(uint64_t(cy) * cbPitch));
    }
    else
    {
        body.setU32(SD_PITCH, pSurface->image()->texture(0)->bytesPerLine());
        body.setU32(SD_SIZE, pSurface->memorySize());
    }
    body.setU32(SD_ONE, 1);

    uint32_t uHandle = uWanted;
    if (uHandle == 0)
    {
        // The search goes on from the slot after the last one given out and wraps to 1, so a
        // handle just freed tends not to come back at once. If the last slot was handed out,
        // m_iHandleSearch equals the table size, the first loop does nothing and the second starts
        // again at 1. The handle is written back only when the guest left the choice open.
        for (uint32_t i = m_iHandleSearch; i < QUIL_VHWA_MAX_HANDLES && !uHandle; ++i)
            if (!m_apHandles[i])
                uHandle = i;
        for (uint32_t i = 1; i < QUIL_VHWA_MAX_HANDLES && !uHandle; ++i)
            if (!m_apHandles[i])
                uHandle = i;
        m_iHandleSearch = uHandle + 1;
        body.setU64(SD_HANDLE, uHandle);
    }
    // Slot, counter and the surface's own handle change together; freeHandle undoes all three.
    m_apHandles[uHandle] = pSurface;
    m_cHandlesUsed++;
    pSurface->setHandle(uHandle);
    return VINF_SUCCESS;
}

// A surface of the primary group and an overlay leave in different ways. The last surface of the
// primary group is never deleted here: it only loses its handle, stays on screen and can be
// adopted by a later create.
int QuilVHWAScreen::destroy(const QuilVHWABody &body)
{
    QuilVHWASurfaceBase *pSurface = lookup(body.handle(0));
    if (!pSurface)
        return VERR_INVALID_PARAMETER;
    QuilVHWASurfaceGroup *pGroup = pSurface->group();
    m_fRedrawAll = true;
    if (pGroup == &m_primaryGroup || !pGroup)
    {
        if (!pGroup || pGroup->surfaces.size() < 2)
        {
            freeHandle(pSurface);
            return VINF_SUCCESS;
        }
        // Taken out first, so that first() below names a survivor; the size test above guarantees
        // there is one. The new current surface must also be set before deleteSurface runs,
        // because that puts it beneath the overlays that rested on the deleted surface.
        pGroup->surfaces.removeOne(pSurface);
        if (pSurface == m_pPrimary || pGroup->current == pSurface)
        {
            m_pPrimary = pGroup->surfaces.first();
            pGroup->current = m_pPrimary;
        }
        deleteSurface(pSurface);
        return VINF_SUCCESS;
    }
    pGroup->surfaces.removeOne(pSurface);
    // No other surface of the chain takes over, so the overlay stays hidden until a flip or an
    // update shows one.
    if (pGroup->current == pSurface)
        pGroup->current = nullptr;
    deleteSurface(pSurface);
    if (pGroup->surfaces.isEmpty())
    {
        m_overlayGroups.removeOne(pGroup);
        // The chain may still be waiting for more surfaces. Without this reset the next overlay
        // create would add its surface to the deleted group.
        if (m_pPendingChain == pGroup)
        {
            m_pPendingChain = nullptr;
            m_cChainRemaining = 0;
        }
        delete pGroup;
    }
    return VINF_SUCCESS;
}

// Marks the area dirty at the lock, so that display loads it again. Without a rectangle the whole
// surface is marked. An empty rectangle from the guest passes the bounds check but gets -1, before
// the surface is moved or marked.
int QuilVHWAScreen::lock(const QuilVHWABody &body)
{
    QuilVHWASurfaceBase *pSurface = checkedSurface(body, 0, 8);
    bool const fRect = body.u32(20) != 0;
    if (!pSurface || (fRect && !rectInside(body, 24, pSurface)))
        return VERR_INVALID_PARAMETER;
    QRect const rect = fRect ? bodyRect(body, 24) : pSurface->rect();
    if (fRect && rect.isEmpty())
        return -1;
    repoint(pSurface, body.u64(8));
    pSurface->dirty().add(rect);
    return VINF_SUCCESS;
}

// Takes no offset, so the surface stays where lock put it. Without a rectangle nothing is added,
// as lock has already marked its area.
int QuilVHWAScreen::unlock(const QuilVHWABody &body)
{
    QuilVHWASurfaceBase *pSurface = lookup(body.handle(0));
    bool const fRect = body.u32(8) != 0;
    if (!pSurface || (fRect && !rectInside(body, 16, pSurface)))
        return VERR_INVALID_PARAMETER;
    if (fRect)
        pSurface->dirty().add(bodyRect(body, 16));
    return VINF_SUCCESS;
}

// Shows the other surface by making it its group's current one; no pixels are copied. Both
// surfaces take the offsets sent with the command. In the primary group only the group's current
// surface changes, not m_pPrimary, so the two can differ afterwards, and destroy tests for both.
int QuilVHWAScreen::flip(const QuilVHWABody &body)
{
    QuilVHWASurfaceBase *pShow = checkedSurface(body, 16, 24);
    QuilVHWASurfaceBase *pOther = checkedSurface(body, 32, 40);
    bool const fRect = body.u32(52) != 0;
    if (!pShow || !pOther || (fRect && !rectInside(body, 56, pShow)))
        return VERR_INVALID_PARAMETER;
    repoint(pShow, body.u64(24));
    repoint(pOther, body.u64(40));
    if (fRect)
        pShow->dirty().add(bodyRect(body, 56));
    if (pShow->group())
        pShow->group()->current = pShow;
    m_fRedrawAll = true;
    return VINF_SUCCESS;
}

// Sets source and target rectangles, colour keys and visibility for a whole overlay chain. The
// destination is optional: handle 0 means none, but a handle that is given must be live. All
// checks stand before the first repoint, so a refused command leaves no surface half updated.
int QuilVHWAScreen::overlayUpdate(const QuilVHWABody &body)
{
    QuilVHWASurfaceBase *pOverlay = checkedSurface(body, 32, 40);
    uint32_t const uDst = body.handle(0);
    QuilVHWASurfaceBase *pDst = uDst ? checkedSurface(body, 0, 8) : nullptr;
    uint32_t const fOver = body.u32(64), fUpdate = body.u32(68);
    if (!pOverlay || (uDst && !pDst) || !pOverlay->group() || pOverlay->group() == &m_primaryGroup)
        return VERR_INVALID_PARAMETER;
    if ((fUpdate & 1) && !rectInside(body, 104, pOverlay))
        return VERR_INVALID_PARAMETER;
    if (pDst && (fUpdate & 2) && !rectInside(body, 120, pDst))
        return VERR_INVALID_PARAMETER;
    if (pDst)
    {
        // The source rectangle must lie inside the overlay. The target may reach beyond the
        // destination, for example when a window is partly off screen, so its four coordinates at
        // 16 to 28 are only held within the coordinate bound.
        if (!rectInside(body, 48, pOverlay))
            return VERR_INVALID_PARAMETER;
        for (size_t off = 16; off < 32; off += 4)
            if (!coordOk(body.i32(off)))
                return VERR_INVALID_PARAMETER;
    }

    repoint(pOverlay, body.u64(40));
    if (pDst)
    {
        repoint(pDst, body.u64(8));
        // Showing an overlay on another surface of the primary group makes that surface the
        // visible primary, so the overlay appears over the surface it was positioned for.
        if ((fOver & QUIL_VHWA_OVER_SHOW) && pDst != m_primaryGroup.current && pDst->group() == &m_primaryGroup)
        {
            m_pPrimary = pDst;
            m_primaryGroup.current = pDst;
        }
    }
    if (fUpdate & 1)
        pOverlay->dirty().add(bodyRect(body, 104));
    /* An updated destination region without a destination names nothing: ignored. */
    if ((fUpdate & 2) && pDst)
        pDst->dirty().add(bodyRect(body, 120));

    QuilVHWAKeyRange const dstOverride = bodyKey(body, 88), srcOverride = bodyKey(body, 96);
    QuilVHWASurfaceGroup *pGroup = pOverlay->group();
    // Applied to each surface of the chain and not just the one named, so that a later flip shows
    // the next buffer with the same keys and rectangles.
    for (QuilVHWASurfaceBase *pSurface : pGroup->surfaces)
    {
        using S = QuilVHWASurfaceBase;
        // KEYDEST is tested before the override flag and wins if both are set. In the other branch
        // the override range goes into the selector and the overlay slot alike.
        if (fOver & QUIL_VHWA_OVER_KEYDEST)
            pSurface->setKey(S::KeyDstSelector, nullptr);
        else
        {
            QuilVHWAKeyRange const zero;
            bool const fOverride = fOver & QUIL_VHWA_OVER_KEYDESTOVERRIDE;
            pSurface->setKey(S::KeyDstSelector, fOverride ? &dstOverride : &zero);
            pSurface->setKey(S::KeyDstOverlay, fOverride ? &dstOverride : nullptr);
        }
        // Three sources in order of rank: the surface's own source key if it has one, the range
        // sent with this command, or none.
        if (fOver & QUIL_VHWA_OVER_KEYSRC)
            pSurface->pointKey(S::KeySrcOverlayInUse, S::KeySrcOverlay, pSurface->key(S::KeySrcOverlay) != nullptr);
        else if (fOver & QUIL_VHWA_OVER_KEYSRCOVERRIDE)
            pSurface->setKey(S::KeySrcOverlayInUse, &srcOverride);
        else
            pSurface->setKey(S::KeySrcOverlayInUse, nullptr);
        if (pDst)
        {
            pSurface->targetRect() = bodyRect(body, 16);
            pSurface->srcRect() = bodyRect(body, 48);
        }
    }
    // A second pass, so that every rectangle of the chain is already in place when refresh runs.
    // The covering state is handed back as it stood; setViewport is where it is worked out anew.
    if (pDst)
        for (QuilVHWASurfaceBase *pSurface : pGroup->surfaces)
            pSurface->refresh(m_viewport, pDst, pSurface->coversDrawingArea());
    // Hide wins over show. With neither flag the chain keeps its current state, so an update can
    // move a hidden overlay without showing it.
    if (fOver & QUIL_VHWA_OVER_HIDE)
        pGroup->current = nullptr;
    else if (fOver & QUIL_VHWA_OVER_SHOW)
        pGroup->current = pOverlay;
    m_fRedrawAll = true;
    return VINF_SUCCESS;
}

// Moves a chain without scaling it: each surface keeps the size of its target rectangle and takes
// the new top left corner. The destination becomes the visible primary only if the chain is being
// shown.
int QuilVHWAScreen::overlaySetPosition(const QuilVHWABody &body)
{
    QuilVHWASurfaceBase *pDst = checkedSurface(body, 0, 8);
    QuilVHWASurfaceBase *pOverlay = checkedSurface(body, 16, 24);
    int32_t const x = body.i32(32), y = body.i32(36);
    if (!pDst || !pOverlay || !pOverlay->group() || pOverlay->group() == &m_primaryGroup || !coordOk(x)
        || !coordOk(y))
        return VERR_INVALID_PARAMETER;
    repoint(pDst, body.u64(8));
    repoint(pOverlay, body.u64(24));
    QuilVHWASurfaceGroup *pGroup = pOverlay->group();
    if (pGroup->current && pDst != m_primaryGroup.current && pDst->group() == &m_primaryGroup)
    {
        m_pPrimary = pDst;
        m_primaryGroup.current = pDst;
    }
    m_fRedrawAll = true;
    for (QuilVHWASurfaceBase *pSurface : pGroup->surfaces)
    {
        /* The size is kept within the coordinate bound too. */
        QSize const size = pSurface->targetRect().size();
        pSurface->targetRect() = QRect(QPoint(x, y), size);
    }
    return VINF_SUCCESS;
}

// Stores one range under each key kind named in the flags, so a single command can set up to four.
// The selector and in-use slots aren't written here; create and overlayUpdate choose those.
int QuilVHWAScreen::colorKeySet(const QuilVHWABody &body)
{
    QuilVHWASurfaceBase *pSurface = checkedSurface(body, 0, 8);
    if (!pSurface)
        return VERR_INVALID_PARAMETER;
    repoint(pSurface, body.u64(8));
    m_fRedrawAll = true;
    QuilVHWAKeyRange key;
    key.lower = body.u32(16);
    key.upper = body.u32(20);
    uint32_t const fWhich = body.u32(24);
    using S = QuilVHWASurfaceBase;
    if (fWhich & QUIL_VHWA_CKEY_DESTBLT)
        pSurface->setKey(S::KeyDstBlt, &key);
    if (fWhich & QUIL_VHWA_CKEY_DESTOVERLAY)
        pSurface->setKey(S::KeyDstOverlay, &key);
    if (fWhich & QUIL_VHWA_CKEY_SRCBLT)
        pSurface->setKey(S::KeySrcBlt, &key);
    if (fWhich & QUIL_VHWA_CKEY_SRCOVERLAY)
        pSurface->setKey(S::KeySrcOverlay, &key);
    return VINF_SUCCESS;
}

int QuilVHWAScreen::queryInfo1(const QuilVHWABody &body)
{
    QuilGLCaps &caps = QuilGLCaps::instance();
    // The request and the reply share the same bytes, so the version must be read before the body
    // is cleared.
    uint32_t const uMajor = body.u32(0), uMinor = body.u32(4), uBuild = body.u32(8), uReserved = body.u32(12);
    body.clear(0, 40);
    // Still a success: a guest with another version, or a host without support, finds the cleared
    // reply instead of the 1 in its first field.
    if (!caps.isVHWASupported() || uMajor != 0 || uMinor != 0 || uBuild != 6 || uReserved != 0)
        return VINF_SUCCESS;
    body.setU32(0, 1);
    body.setU32(4, 0x5800);
    body.setU32(8, 0x81000);
    body.setU32(20, 0x10000290);
    body.setU32(24, 1);
    // Each step up in GL ability overwrites the fields at 4 and 12 with a value that keeps the
    // bits of the step below and adds more. The FOURCC count at 32 is filled in only on the
    // highest step.
    if (caps.fragmentShaderSupported && caps.multiTexUnits > 1)
    {
        body.setU32(4, 0x1405800);
        body.setU32(12, 0x90);
        if (caps.textureRectangleSupported)
        {
            body.setU32(4, 0x1407800);
            body.setU32(12, 0x190);
            uint32_t cCodes = 0;
            for (uint32_t i = 0; m_pOptions && i < m_pOptions->fourccListSize(); ++i)
                for (uint32_t j = 0; j < caps.fourccCount; ++j)
                    if (caps.fourccs[j] == m_pOptions->fourccList()[i])
                    {
                        cCodes++;
                        // Leaves the inner loop after the first match, so a code the GL side lists
                        // twice is counted once.
                        break;
                    }
            body.setU32(32, cCodes);
        }
    }
    return VINF_SUCCESS;
}

int QuilVHWAScreen::queryInfo2(const QuilVHWABody &body)
{
    uint32_t const cRoom = body.u32(0);
    // Done in 64 bits because the count comes from the guest: 0x40000000 times 4 would wrap to 0
    // in 32 bits and pass. A room of 3 needs a body of at least 16 bytes.
    if (uint64_t(cRoom) * 4 + 4 > body.size())
        return VERR_INVALID_PARAMETER;
    QuilGLCaps &caps = QuilGLCaps::instance();
    uint32_t aCodes[4];
    uint32_t cCodes = 0;
    for (uint32_t i = 0; m_pOptions && i < m_pOptions->fourccListSize(); ++i)
        for (uint32_t j = 0; j < caps.fourccCount; ++j)
            if (caps.fourccs[j] == m_pOptions->fourccList()[i] && cCodes < 4)
            {
                aCodes[cCodes++] = m_pOptions->fourccList()[i];
                break;
            }
    // Tested before anything is written, so a guest with too little room gets its body back
    // unchanged. Past this point the number of codes is within the room proven above, which keeps
    // the writes below inside the body.
    if (m_pOptions && m_pOptions->fourccListSize() && cRoom < cCodes)
        return -1;
    body.setU32(0, cCodes);
    for (uint32_t i = 0; i < cCodes; ++i)
        body.setU32(4 + 4 * i, aCodes[i]);
    return VINF_SUCCESS;
}

// Answers with the pitch and size for a description without making a surface or touching the
// screen. The sides are bounded before the arithmetic, as the size is narrowed to 32 bits for the
// reply.
int QuilVHWAScreen::getInfo(const QuilVHWABody &body)
{
    QuilVHWAPixelFormat const format = descFormat(body);
    if (!format.isValid())
        return VERR_INVALID_PARAMETER;
    uint32_t const cx = body.u32(SD_WIDTH), cy = body.u32(SD_HEIGHT);
    if (cx > QUIL_VHWA_MAX_SURFACE_SIDE || cy > QUIL_VHWA_MAX_SURFACE_SIDE)
        return VERR_INVALID_PARAMETER;
    body.setU32(SD_PITCH, format.pitch(cx));
    body.setU32(SD_SIZE, uint32_t(formatSize(format, cx, cy)));
    body.setU32(SD_ONE, 1);
    return VINF_SUCCESS;
}
