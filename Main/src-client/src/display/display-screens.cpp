// The screens: the resize protocol between the device and the framebuffers, updates, the
// visible region and the bounding box of the screens. Lock rule: the object lock is never held
// while the device's port is called (the device calls back into the display with its own lock
// held), so calls into the port work on values copied under the lock.
#include "display-internal.h"

#include <client/console.h>

#include "../console-log.h"

#include <glue/auto-lock.h>

#include <rt/err.h>

#include <memory>
#include <new>
#include <vector>

// Carries a mode change from the device to a screen's framebuffer and then brings driver, device
// and framebuffer into line with it. A resize moves u32ResizeStatus from Void to InProgress, to
// UpdateDisplayData once the framebuffer has finished, and back to Void in updateDisplayData,
// which also replays a mode that arrived in between. Updates and visible regions are clipped to
// the resulting sizes, which come from the driver's connector for screen 0 and from DISPLAYFBINFO
// for the other screens. Framebuffers are held through a ComPtr, so they outlive the lock under
// which they were read.
int Display::handleDisplayResize(unsigned uScreenId, uint32_t bpp, void *pvVRAM, uint32_t cbLine, uint32_t w,
                                 uint32_t h, uint16_t flags)
{
    quilcLogRel("Display::handleDisplayResize(): uScreenId = %d, pvVRAM=%p w=%d h=%d bpp=%d cbLine=0x%X, flags=0x%X\n",
                uScreenId, pvVRAM, w, h, bpp, cbLine, flags);
    util::AutoWriteLock alock(this);
    if (uScreenId == 0)
    {
        // Known without a window: the pointer of a machine without one scales by it.
        mcxGuestScreen0 = w;
        mcyGuestScreen0 = h;
    }
    // Having no framebuffer is a success for the device, not an error; screen 0 has already
    // recorded its guest size at this point.
    if (uScreenId >= mcMonitors || !maFramebuffers[uScreenId].pFramebuffer)
        return VINF_SUCCESS;
    DISPLAYFBINFO &rFb = maFramebuffers[uScreenId];

    // Taken before bpp and cbLine can be zeroed below, so that changeFramebuffer can replay the
    // mode as the device gave it.
    mLastAddress = static_cast<uint8_t *>(pvVRAM);
    mLastBytesPerLine = cbLine;
    mLastBitsPerPixel = bpp;
    mLastWidth = w;
    mLastHeight = h;
    mLastFlags = flags;

    ULONG enmPixelFormat;
    if (bpp == 16 || bpp == 24 || bpp == 32)
        enmPixelFormat = FramebufferPixelFormat_FOURCC_RGB;
    else
    {
        // A depth of 8 with a line of 640 bytes reaches RequestResize as 0 and 0, with the pointer
        // unchanged. A postponed resize stores these zeros too, and its replay ends in this branch
        // again, since 0 is none of the three depths.
        enmPixelFormat = FramebufferPixelFormat_Opaque;
        bpp = 0;
        cbLine = 0;
    }

    // The exchange lets one resize per screen claim the framebuffer; any status other than Void
    // sends the new mode to pendingResize.
    uint32_t uExpected = ResizeStatus_Void;
    if (!rFb.u32ResizeStatus.compare_exchange_strong(uExpected, ResizeStatus_InProgress))
    {
        quilcLogRel("Display::handleDisplayResize(): Warning: resize postponed.\n");
        // There is one slot per screen, so the last mode wins: if 800x600 and then 1024x768 arrive
        // during a resize, only 1024x768 is replayed.
        rFb.pendingResize.fPending = true;
        rFb.pendingResize.pvVRAM = static_cast<uint8_t *>(pvVRAM);
        rFb.pendingResize.bpp = bpp;
        rFb.pendingResize.cbLine = cbLine;
        rFb.pendingResize.w = w;
        rFb.pendingResize.h = h;
        rFb.pendingResize.flags = flags;
        return VINF_VGA_RESIZE_IN_PROGRESS;
    }

    // Preset to TRUE, so a framebuffer that leaves the flag alone counts as finished at once and
    // needs no ResizeCompleted call.
    BOOL fFinished = TRUE;
    rFb.pFramebuffer->RequestResize(uScreenId, enmPixelFormat, static_cast<BYTE *>(pvVRAM), bpp, cbLine, w, h,
                                    &fFinished);
    if (!fFinished)
        return VINF_VGA_RESIZE_IN_PROGRESS; // the framebuffer calls ResizeCompleted later

    // Set anew because a failed compare_exchange_strong overwrites the expected value with the one
    // it found.
    uExpected = ResizeStatus_InProgress;
    if (!rFb.u32ResizeStatus.compare_exchange_strong(uExpected, ResizeStatus_UpdateDisplayData))
        quilcLogRel("AssertLogRel %s(%d) %s: %s\n", __FILE__, __LINE__, "Display::handleDisplayResize", "f");
    if (rFb.pendingResize.fPending)
        quilcLogRel("AssertLogRel %s(%d) %s: %s\n", __FILE__, __LINE__, "Display::handleDisplayResize",
                    "!maFramebuffers[uScreenId].pendingResize.fPending");
    // updateDisplayData calls the device's port, which the lock rule forbids while this lock is
    // held.
    alock.release();
    updateDisplayData();
    return VINF_SUCCESS;
}

// Finishes the resize of each screen whose status is UpdateDisplayData, not just the caller's,
// because ResizeCompleted only sets that status and leaves the work to this loop. It and
// handleDisplayResize call each other until no postponed mode is left.
void Display::updateDisplayData()
{
    for (unsigned uScreenId = 0; uScreenId < mcMonitors; uScreenId++)
    {
        DISPLAYFBINFO &rFb = maFramebuffers[uScreenId];
        uint32_t uExpected = ResizeStatus_UpdateDisplayData;
        // The status must be Void again before the postponed mode is replayed, or
        // handleDisplayResize would find the screen busy and postpone it once more.
        if (!rFb.u32ResizeStatus.compare_exchange_strong(uExpected, ResizeStatus_Void))
            continue;

        util::AutoWriteLock alock(this);
        if (rFb.pendingResize.fPending)
        {
            // Cleared before the copy and before the replay, which may itself be postponed and set
            // the flag again. The rest of the loop body is skipped because the replay runs its own
            // update when it finishes.
            rFb.pendingResize.fPending = false;
            auto const pending = rFb.pendingResize;
            alock.release();
            handleDisplayResize(uScreenId, pending.bpp, pending.pvVRAM, pending.cbLine, pending.w, pending.h,
                                pending.flags);
            continue;
        }

        // This reference keeps the framebuffer alive after the lock is released, even if
        // SetFramebuffer replaces it meanwhile.
        ComPtr<IFramebuffer> const pFramebuffer = rFb.pFramebuffer;
        PDMIDISPLAYPORT *pPort = mpDrv ? mpDrv->pUpPort : nullptr;
        uint32_t cxUpdate = rFb.w, cyUpdate = rFb.h;
        bool fRenderVRAM = false;
        if (pFramebuffer)
        {
            BOOL fUsesGuestVRAM = FALSE;
            pFramebuffer->get_UsesGuestVRAM(&fUsesGuestVRAM);
            // A framebuffer that does not use the guest's video memory has pixels of its own, so
            // they must be filled by rendering or copying.
            rFb.fDefaultFormat = !fUsesGuestVRAM;
            // The connector of screen 0 describes the framebuffer's memory, not the guest's mode.
            // updateTarget and handleSetVisibleRegion later clip against the size stored here.
            if (uScreenId == 0 && mpDrv)
            {
                BYTE *pu8Address = nullptr;
                ULONG cbLine = 0, cBits = 0, cx = 0, cy = 0;
                pFramebuffer->get_Address(&pu8Address);
                pFramebuffer->get_BytesPerLine(&cbLine);
                pFramebuffer->get_BitsPerPixel(&cBits);
                pFramebuffer->get_Width(&cx);
                pFramebuffer->get_Height(&cy);
                mpDrv->IConnector.pu8Data = pu8Address;
                mpDrv->IConnector.cbScanline = cbLine;
                mpDrv->IConnector.cBits = cBits;
                mpDrv->IConnector.cx = cx;
                mpDrv->IConnector.cy = cy;
                cxUpdate = cx, cyUpdate = cy;
                fRenderVRAM = rFb.fDefaultFormat && !rFb.fDisabled;
            }
        }
        bool const fDisabled = rFb.fDisabled;
        alock.release();

        if (pFramebuffer)
        {
            if (uScreenId == 0 && pPort)
                pPort->pfnSetRenderVRAM(pPort, fRenderVRAM);
            // updateTarget turns ordinary updates of a disabled screen away, so the framebuffer is
            // told directly to repaint its whole area.
            if (fDisabled)
                pFramebuffer->NotifyUpdate(0, 0, cxUpdate, cyUpdate);
        }
        crViewportNotify(uScreenId);
    }
}

// Reads shared fields without locking, so the caller must hold the object lock. On false the out
// parameters are left as they were; screen 0 without a driver yields a size of 0 by 0.
bool Display::updateTarget(unsigned uScreenId, ComPtr<IFramebuffer> &rpFramebuffer, int64_t &rcx, int64_t &rcy)
{
    if (uScreenId >= mcMonitors)
        return false;
    DISPLAYFBINFO const &rFb = maFramebuffers[uScreenId];
    if (!rFb.pFramebuffer || rFb.fDisabled)
        return false;
    rpFramebuffer = rFb.pFramebuffer;
    rcx = uScreenId == 0 ? (mpDrv ? mpDrv->IConnector.cx : 0) : rFb.w;
    rcy = uScreenId == 0 ? (mpDrv ? mpDrv->IConnector.cy : 0) : rFb.h;
    return true;
}

/** Clips the rectangle to the screen and tells the framebuffer, between its Lock and Unlock. */
static void displayNotifyClipped(IFramebuffer *pFramebuffer, int32_t x, int32_t y, int32_t w, int32_t h, int64_t cx,
                                 int64_t cy)
{
    pFramebuffer->Lock();
    displayClipRect(x, y, w, h, cx, cy);
    if (w != 0 && h != 0)
        pFramebuffer->NotifyUpdate(ULONG(x), ULONG(y), ULONG(w), ULONG(h));
    pFramebuffer->Unlock();
    // The remote display glue learns of the rectangle once its server is built.
}

void Display::handleDisplayUpdate(unsigned uScreenId, int32_t x, int32_t y, int32_t w, int32_t h)
{
    ComPtr<IFramebuffer> pFramebuffer;
    int64_t cx = 0, cy = 0;
    {
        util::AutoWriteLock alock(this);
        if (!updateTarget(uScreenId, pFramebuffer, cx, cy))
            return;
    }
    displayNotifyClipped(pFramebuffer, x, y, w, h, cx, cy);
}

// Picks the first screen that contains the top left corner and makes that corner relative to it.
// With screen 1 at x origin 1024 and 800 wide, x = 1100 becomes 76 on screen 1. A corner outside
// all screens gives screen 0 with unchanged coordinates. The size is not split, so a rectangle
// that spans two screens is reported on one.
unsigned Display::mapCoordsToScreen(int32_t *px, int32_t *py, int32_t *pw, int32_t *ph)
{
    for (unsigned uScreenId = 0; uScreenId < mcMonitors; uScreenId++)
    {
        DISPLAYFBINFO const &rFb = maFramebuffers[uScreenId];
        if (int64_t(rFb.xOrigin) <= *px && *px < int64_t(rFb.xOrigin) + rFb.w && int64_t(rFb.yOrigin) <= *py
            && *py < int64_t(rFb.yOrigin) + rFb.h)
        {
            *px -= rFb.xOrigin;
            *py -= rFb.yOrigin;
            return uScreenId;
        }
    }
    (void)pw, (void)ph;
    return 0;
}

void Display::handleDisplayUpdateLegacy(int32_t x, int32_t y, int32_t w, int32_t h)
{
    ComPtr<IFramebuffer> pFramebuffer;
    int64_t cx = 0, cy = 0;
    {
        util::AutoWriteLock alock(this);
        // The mapping rewrites x and y in place, so the notification below already uses
        // coordinates relative to the screen.
        if (!updateTarget(mapCoordsToScreen(&x, &y, &w, &h), pFramebuffer, cx, cy))
            return;
    }
    displayNotifyClipped(pFramebuffer, x, y, w, h, cx, cy);
}

// Rectangles are left, top, right, bottom, with right and bottom exclusive. Each framebuffer
// receives the parts on its own screen in its own coordinates: with screen 1 at 1024,0 and 800x600
// in size, 1000,10,1100,50 is cut to 1024,10,1100,50 and passed on as 0,10,76,50.
int Display::handleSetVisibleRegion(uint32_t cRect, const int32_t *paRect)
{
    std::unique_ptr<int32_t[]> paRectVisible(new (std::nothrow) int32_t[size_t(cRect ? cRect : 1) * 4]);
    if (!paRectVisible)
        return VERR_NO_TMP_MEMORY;
    for (unsigned uScreenId = 0; uScreenId < mcMonitors; uScreenId++)
    {
        util::AutoWriteLock alock(this);
        DISPLAYFBINFO const &rFb = maFramebuffers[uScreenId];
        ComPtr<IFramebuffer> const pFramebuffer = rFb.pFramebuffer;
        if (!pFramebuffer)
            continue;
        int64_t xLeft = rFb.xOrigin, yTop = rFb.yOrigin, xRight = int64_t(rFb.xOrigin) + rFb.w,
                yBottom = int64_t(rFb.yOrigin) + rFb.h;
        // Screen 0 is treated as lying at 0,0 whatever its stored origin. Without a driver its
        // area is empty and no rectangle survives.
        if (uScreenId == 0)
        {
            xLeft = 0, yTop = 0;
            xRight = mpDrv ? mpDrv->IConnector.cx : 0;
            yBottom = mpDrv ? mpDrv->IConnector.cy : 0;
        }
        int64_t const xOrigin = uScreenId == 0 ? 0 : rFb.xOrigin, yOrigin = uScreenId == 0 ? 0 : rFb.yOrigin;
        alock.release();

        uint32_t cRectVisible = 0;
        for (uint32_t i = 0; i < cRect; i++)
        {
            int64_t const l = std::max<int64_t>(paRect[i * 4 + 0], xLeft);
            int64_t const t = std::max<int64_t>(paRect[i * 4 + 1], yTop);
            int64_t const r = std::min<int64_t>(paRect[i * 4 + 2], xRight);
            int64_t const b = std::min<int64_t>(paRect[i * 4 + 3], yBottom);
            if (l >= r || t >= b)
                continue;
            int32_t *pOut = &paRectVisible[size_t(cRectVisible) * 4];
            pOut[0] = int32_t(l - xOrigin);
            pOut[1] = int32_t(t - yOrigin);
            pOut[2] = int32_t(r - xOrigin);
            pOut[3] = int32_t(b - yOrigin);
            cRectVisible++;
        }
        // Also called with a count of 0, which tells a framebuffer that none of the region lies on
        // its screen.
        pFramebuffer->SetVisibleRegion(reinterpret_cast<BYTE *>(paRectVisible.get()), cRectVisible);
    }
    return VINF_SUCCESS;
}

// The caller holds the object lock. The connector's size counts only when both a framebuffer and a
// driver exist; otherwise the guest's last mode is used.
void Display::screen0SizeLocked(uint32_t *pcx, uint32_t *pcy) const
{
    bool const fFramebuffer = !maFramebuffers[0].pFramebuffer.isNull();
    *pcx = fFramebuffer && mpDrv ? mpDrv->IConnector.cx : mcxGuestScreen0;
    *pcy = fFramebuffer && mpDrv ? mpDrv->IConnector.cy : mcyGuestScreen0;
}

void Display::getFramebufferDimensions(int32_t *px1, int32_t *py1, int32_t *px2, int32_t *py2)
{
    util::AutoReadLock alock(this);
    // Nothing is written in these cases, so callers must preset their variables.
    if (!px1 || !py1 || !px2 || !py2 || !mpDrv)
        return;
    int64_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    if (!maFramebuffers[0].fDisabled)
    {
        x1 = maFramebuffers[0].xOrigin;
        y1 = maFramebuffers[0].yOrigin;
        uint32_t cx = 0, cy = 0;
        screen0SizeLocked(&cx, &cy);
        x2 = x1 + cx;
        y2 = y1 + cy;
    }
    // The box grows over the enabled screens: 1024x768 at 0,0 and 800x600 at 1024,0 give 0,0 to
    // 1824,768. The sums are made in 64 bits so that origin plus width cannot wrap.
    for (unsigned uScreenId = 1; uScreenId < mcMonitors; uScreenId++)
    {
        DISPLAYFBINFO const &rFb = maFramebuffers[uScreenId];
        if (rFb.fDisabled)
            continue;
        x1 = std::min<int64_t>(x1, rFb.xOrigin);
        y1 = std::min<int64_t>(y1, rFb.yOrigin);
        x2 = std::max<int64_t>(x2, int64_t(rFb.xOrigin) + rFb.w);
        y2 = std::max<int64_t>(y2, int64_t(rFb.yOrigin) + rFb.h);
    }
    *px1 = int32_t(x1);
    *py1 = int32_t(y1);
    *px2 = int32_t(x2);
    *py2 = int32_t(y2);
}
