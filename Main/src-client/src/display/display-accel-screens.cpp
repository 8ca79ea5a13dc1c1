// Per-screen acceleration through the device's shared heap (enable, update batches, resizes,
// the pointer shape) and the forwarding of 2D commands to the framebuffer and 3D commands to
// the 3D service.
#include "display-internal.h"

#include <client/console-events.h>
#include <client/console.h>
#include <client/vmmdev.h>

#include "../console-log.h"
#include "../pointer-shape.h"

#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/safearray.h>

#include <rt/err.h>

#include <algorithm>
#include <cstring>

namespace {

void qlvaScreenFlags(QLVAHostFlags *pFlags, uint32_t u32HostEvents, uint32_t u32Orders)
{
    __atomic_exchange_n(&pFlags->u32HostEvents, u32HostEvents, __ATOMIC_SEQ_CST);
    __atomic_exchange_n(&pFlags->u32SupportedOrders, u32Orders, __ATOMIC_SEQ_CST);
}

/** The console's event source, or null once the console is gone. */
ComPtr<IEventSource> displayEventSource(Console *pConsole)
{
    ComPtr<IEventSource> pSource;
    // The result of the call is not checked; on failure the pointer is returned as the call left
    // it.
    if (pConsole)
        pConsole->get_EventSource(pSource.asOutParam());
    return pSource;
}

} // namespace

// Writes the state of one screen to its shared flags. Without pQLVAHostFlags it does nothing, so
// callers must have the pointer in place when they want the guest to see a change.
void Display::qlvaWriteScreenHostFlags(unsigned uScreenId)
{
    DISPLAYFBINFO &rFb = maFramebuffers[uScreenId];
    if (!rFb.pQLVAHostFlags)
        return;
    uint32_t u32HostEvents = 0x80;
    if (rFb.fQLVAEnabled)
        u32HostEvents = mfVideoAccelQRDP ? 0x83 : 0x81;
    qlvaScreenFlags(rFb.pQLVAHostFlags, u32HostEvents, mfu32SupportedOrders);
}

// Also serves to replace the flags pointer of a screen that is already enabled. The pointer and
// fQLVAEnabled are set first because qlvaWriteScreenHostFlags reads both.
int Display::qlvaEnable(unsigned uScreenId, QLVAHostFlags *pHostFlags)
{
    if (uScreenId >= mcMonitors)
        return VERR_INVALID_PARAMETER;
    DISPLAYFBINFO &rFb = maFramebuffers[uScreenId];
    rFb.pQLVAHostFlags = pHostFlags;
    rFb.fQLVAEnabled = true;
    qlvaWriteScreenHostFlags(uScreenId);
    return VINF_SUCCESS;
}

void Display::qlvaDisable(unsigned uScreenId)
{
    if (uScreenId >= mcMonitors)
        return;
    DISPLAYFBINFO &rFb = maFramebuffers[uScreenId];
    rFb.fQLVAEnabled = false;
    // Must come between the two assignments: after fQLVAEnabled is cleared, so that the off value
    // is written, and before the pointer is dropped, or the guest would not be told.
    qlvaWriteScreenHostFlags(uScreenId);
    rFb.pQLVAHostFlags = nullptr;
    // With the geometry at zero, the next qlvaResize sees a difference even if the guest returns
    // to the mode it had, say 1024 by 768, and so performs a full resize.
    rFb.u32Offset = 0;
    rFb.u32MaxFramebufferSize = 0;
    rFb.u32InformationSize = 0;
    rFb.xOrigin = 0;
    rFb.yOrigin = 0;
    rFb.w = 0;
    rFb.h = 0;
    rFb.u16BitsPerPixel = 0;
    rFb.pu8FramebufferVRAM = nullptr;
    rFb.u32LineSize = 0;
}

// Starts a batch of updates. qlvaUpdateProcess and qlvaUpdateEnd follow the skip count that is
// settled here, so it must be called before them.
void Display::qlvaUpdateBegin(unsigned uScreenId)
{
    if (uScreenId >= mcMonitors)
        return;
    // Each change made by VideoAccelQRDP adds one, and each batch takes one off after rewriting
    // the flags of all screens. The current state is written, so an extra round only repeats the
    // same values.
    if (mu32UpdateQLVAFlags != 0)
    {
        for (unsigned i = 0; i < mcMonitors; i++)
            qlvaWriteScreenHostFlags(i);
        --mu32UpdateQLVAFlags;
    }
    DISPLAYFBINFO &rFb = maFramebuffers[uScreenId];
    // While a resize is pending, batches are counted instead of drawn. Three batches begun in that
    // time leave the count at 3; the first one after the resize resets it to 0 and reports the
    // area that qlvaUpdateEnd collected for them.
    if (rFb.u32ResizeStatus != ResizeStatus_Void)
        rFb.cQLVASkipUpdate++;
    else if (rFb.cQLVASkipUpdate != 0)
    {
        rFb.cQLVASkipUpdate = 0;
        auto const &rSkip = rFb.aQLVASkipRect;
        // The collected rectangle is in desktop coordinates, whereas handleDisplayUpdate is given
        // coordinates relative to the screen.
        handleDisplayUpdate(uScreenId, rSkip.xLeft - rFb.xOrigin, rSkip.yTop - rFb.yOrigin, rSkip.xRight - rSkip.xLeft,
                            rSkip.yBottom - rSkip.yTop);
    }
}

void Display::qlvaUpdateProcess(unsigned uScreenId, const void *pvCmd, size_t cbCmd)
{
    if (uScreenId >= mcMonitors || !pvCmd || cbCmd < sizeof(QLVACMDHDR))
        return;
    DISPLAYFBINFO &rFb = maFramebuffers[uScreenId];
    // This batch began during a resize; its area is remembered by qlvaUpdateEnd and reported
    // later.
    if (rFb.cQLVASkipUpdate != 0)
        return;
    QLVACMDHDR hdr;
    std::memcpy(&hdr, pvCmd, sizeof(hdr)); // the guest's memory: read once
    if (!rFb.fDefaultFormat || !rFb.pFramebuffer || rFb.fDisabled)
        return; // the record goes to the remote display glue once it has a server
    PDMIDISPLAYPORT *pPort = nullptr;
    BYTE *pu8Dst = nullptr;
    {
        // The port and the framebuffer address are fetched together under the object lock, which
        // is released before the port is called.
        util::AutoWriteLock alock(this);
        pPort = mpDrv ? mpDrv->pUpPort : nullptr;
        if (uScreenId != 0 && rFb.pFramebuffer)
            rFb.pFramebuffer->get_Address(&pu8Dst);
    }
    if (!pPort)
        return;
    int32_t const x = hdr.x - rFb.xOrigin, y = hdr.y - rFb.yOrigin;
    // Screen 0 goes through the port's own update with the header's coordinates. For other screens
    // the rectangle is copied from video memory to the same place in the framebuffer, which is
    // taken as 32 bits per pixel without padding: a width of 1024 gives lines of 4096 bytes.
    if (uScreenId == 0)
        pPort->pfnUpdateDisplayRect(pPort, hdr.x, hdr.y, hdr.w, hdr.h);
    else if (pu8Dst && rFb.pu8FramebufferVRAM)
        pPort->pfnCopyRect(pPort, hdr.w, hdr.h, rFb.pu8FramebufferVRAM, x, y, rFb.w, rFb.h, rFb.u32LineSize,
                           rFb.u16BitsPerPixel, pu8Dst, x, y, rFb.w, rFb.h, rFb.w * 4, 32);
}

// Ends a batch: the area is reported at once, or kept for later if the batch was skipped.
void Display::qlvaUpdateEnd(unsigned uScreenId, int32_t x, int32_t y, uint32_t cx, uint32_t cy)
{
    if (uScreenId >= mcMonitors)
        return;
    DISPLAYFBINFO &rFb = maFramebuffers[uScreenId];
    // The sums are formed in 64 bits because x plus an unsigned cx may not fit in 32 bits.
    int32_t const xRight = int32_t(int64_t(x) + cx), yBottom = int32_t(int64_t(y) + cy);
    // A count of 1 means the first skipped batch, whose area replaces whatever an earlier resize
    // left behind; higher counts extend it.
    if (rFb.cQLVASkipUpdate == 0)
        handleDisplayUpdate(uScreenId, x - rFb.xOrigin, y - rFb.yOrigin, int32_t(cx), int32_t(cy));
    else if (rFb.cQLVASkipUpdate == 1)
        rFb.aQLVASkipRect = {x, y, xRight, yBottom};
    else
    {
        // Grows the box to cover both areas: 10 to 40 joined with 30 to 80 gives 10 to 80.
        auto &rSkip = rFb.aQLVASkipRect;
        rSkip.xLeft = std::min(rSkip.xLeft, x);
        rSkip.yTop = std::min(rSkip.yTop, y);
        rSkip.xRight = std::max(rSkip.xRight, xRight);
        rSkip.yBottom = std::max(rSkip.yBottom, yBottom);
    }
}

// Applies a new mode for one screen. It compares the request with the stored geometry and calls
// handleDisplayResize only if something other than the origin has changed, or if the screen was
// disabled before.
int Display::qlvaResize(const void *pvView, const void *pvScreen, void *pvVRAM)
{
    if (!pvView || !pvScreen)
        return VERR_INVALID_PARAMETER;
    QLVAINFOVIEW view;
    QLVAINFOSCREEN screen;
    // Local copies, so that the checks and the later uses see the same values.
    std::memcpy(&view, pvView, sizeof(view));
    std::memcpy(&screen, pvScreen, sizeof(screen));
    unsigned const uScreenId = screen.u32ViewIndex;
    // An unknown screen is ignored and not treated as an error.
    if (uScreenId >= mcMonitors)
        return VINF_SUCCESS;
    DISPLAYFBINFO &rFb = maFramebuffers[uScreenId];
    ComPtr<IEventSource> const pSource = displayEventSource(parent());

    // The stored size, origin and video memory pointer are left alone here; only the disabled
    // state and the flags are recorded.
    if (screen.u16Flags & QLVA_SCREEN_F_DISABLED)
    {
        rFb.fDisabled = true;
        rFb.flags = screen.u16Flags;
        handleDisplayResize(uScreenId, 0, nullptr, screen.u32LineSize, screen.u32Width, screen.u32Height,
                            screen.u16Flags);
        emitGuestMonitorChanged(pSource, GuestMonitorChangedEventType_Disabled, uScreenId, 0, 0, 0, 0);
        return VINF_SUCCESS;
    }

    bool fResize = false;
    if (rFb.fDisabled)
    {
        rFb.fDisabled = false;
        emitGuestMonitorChanged(pSource, GuestMonitorChangedEventType_Enabled, uScreenId, ULONG(screen.i32OriginX),
                                ULONG(screen.i32OriginY), screen.u32Width, screen.u32Height);
        if (!rFb.pFramebuffer)
            return VINF_SUCCESS;
        // Forced, because the geometry was kept while the screen was disabled and a return to the
        // same mode would otherwise look like no change.
        fResize = true;
    }
    // A null base stays null instead of turning into the bare offset.
    uint8_t *pu8VRAM = static_cast<uint8_t *>(pvVRAM) ? static_cast<uint8_t *>(pvVRAM) + screen.u32StartOffset : nullptr;
    // These comparisons need the old values, so they must stay above the assignments that follow.
    fResize = fResize || rFb.u16BitsPerPixel != screen.u16BitsPerPixel || rFb.pu8FramebufferVRAM != pu8VRAM
           || rFb.u32LineSize != screen.u32LineSize || rFb.w != screen.u32Width || rFb.h != screen.u32Height;
    // Kept apart from fResize, since a screen that only moves keeps its size and its memory.
    bool const fNewOrigin = rFb.xOrigin != screen.i32OriginX || rFb.yOrigin != screen.i32OriginY;

    rFb.u32Offset = view.u32ViewOffset;
    rFb.u32MaxFramebufferSize = view.u32MaxScreenSize;
    rFb.u32InformationSize = 0;
    rFb.xOrigin = screen.i32OriginX;
    rFb.yOrigin = screen.i32OriginY;
    rFb.w = screen.u32Width;
    rFb.h = screen.u32Height;
    rFb.u16BitsPerPixel = screen.u16BitsPerPixel;
    rFb.pu8FramebufferVRAM = pu8VRAM;
    rFb.u32LineSize = screen.u32LineSize;
    rFb.flags = screen.u16Flags;

    // With a new origin alone, the event and the viewport notice are enough. If the mode changed
    // as well, the event is sent and the code goes on to the resize.
    if (fNewOrigin)
    {
        emitGuestMonitorChanged(pSource, GuestMonitorChangedEventType_NewOrigin, uScreenId, ULONG(screen.i32OriginX),
                                ULONG(screen.i32OriginY), 0, 0);
        if (!fResize)
        {
            crViewportNotify(uScreenId);
            return VINF_SUCCESS;
        }
    }
    if (!fResize)
        return VINF_SUCCESS;
    return handleDisplayResize(uScreenId, screen.u16BitsPerPixel, pu8VRAM, screen.u32LineSize, screen.u32Width,
                               screen.u32Height, screen.u16Flags);
}

int Display::qlvaMousePointerShape(bool fVisible, bool fAlpha, uint32_t xHot, uint32_t yHot, uint32_t cx, uint32_t cy,
                                   const void *pvShape)
{
    // The size comes from the guest: computed in 64 bits, and sides beyond any screen are refused.
    if (cx > POINTER_SHAPE_MAX_SIDE || cy > POINTER_SHAPE_MAX_SIDE)
    {
        quilcLogRel("Display: pointer shape %ux%u ignored: a side is above %u.\n", cx, cy, POINTER_SHAPE_MAX_SIDE);
        return VINF_SUCCESS;
    }
    // Without shape data the size is 0, and the event is still sent with an empty array, so that a
    // change of visibility alone gets through.
    uint64_t const cbShape = pvShape ? pointerShapeSize(cx, cy) : 0;
    com::SafeArray<BYTE> shape{size_t(cbShape)};
    if (cbShape)
        std::memcpy(shape.raw(), pvShape, size_t(cbShape));
    emitMousePointerShapeChanged(displayEventSource(parent()), fVisible, fAlpha, xHot, yHot, cx, cy, shape.array());
    return VINF_SUCCESS;
}

// Hands a 2D command to the framebuffer of its screen. The method returns nothing, so errors found
// here are written into the command itself.
void Display::vhwaCommandProcess(void *pvCommand)
{
    if (!pvCommand)
        return;
    auto *pu8Cmd = static_cast<uint8_t *>(pvCommand);
    uint32_t uScreenId;
    std::memcpy(&uScreenId, pu8Cmd + VHWACMD_OFF_DISPLAY, sizeof(uScreenId));
    // Stores the error in the command and clears the asynchronous flag, leaving the other flags as
    // they were. Fields are accessed with memcpy, which makes no demand on the alignment of the
    // command.
    auto fail = [pu8Cmd](int32_t rc) {
        uint32_t fFlags;
        std::memcpy(&fFlags, pu8Cmd + VHWACMD_OFF_FLAGS, sizeof(fFlags));
        fFlags &= ~VHWACMD_F_HOST_ASYNC;
        std::memcpy(pu8Cmd + VHWACMD_OFF_FLAGS, &fFlags, sizeof(fFlags));
        std::memcpy(pu8Cmd + VHWACMD_OFF_RC, &rc, sizeof(rc));
    };
    if (uScreenId >= mcMonitors)
        return fail(VERR_INVALID_PARAMETER);
    // Holds its own reference, taken under the lock, so the framebuffer stays alive during the
    // call even if it is detached from the screen meanwhile.
    ComPtr<IFramebuffer> pFramebuffer;
    {
        util::AutoWriteLock alock(this);
        pFramebuffer = maFramebuffers[uScreenId].pFramebuffer;
    }
    if (!pFramebuffer)
        return fail(VERR_NOT_IMPLEMENTED);
    HRESULT const hrc = pFramebuffer->ProcessVHWACommand(pu8Cmd);
    // On success the command is not touched here; its result and flags are left to the
    // framebuffer.
    if (FAILED(hrc))
        fail(hrc == E_NOTIMPL ? VERR_NOT_IMPLEMENTED : VERR_GENERAL_FAILURE);
}

HRESULT Display::CompleteVHWACommand(BYTE *aCommand)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    // Our own commands end here; only the guest's go back to the device.
    if (vhwaHostCommandCompleted(aCommand))
        return S_OK;
    // Only the pointer is read under the lock. Without a driver the completion is dropped and the
    // call still succeeds.
    PDMIDISPLAYQLVACALLBACKS *pCallbacks = nullptr;
    {
        util::AutoReadLock alock(this);
        pCallbacks = mpDrv ? mpDrv->pQLVACallbacks : nullptr;
    }
    if (pCallbacks)
        pCallbacks->pfnVHWACommandCompleteAsync(pCallbacks, aCommand);
    return S_OK;
}

namespace {

/** What the 3D completion needs: the driver's callbacks and which of them. */
struct DisplayCrCall
{
    // Fetched when the command was submitted, and may be null; displayCrComplete checks for that.
    PDMIDISPLAYQLVACALLBACKS *pCallbacks;
    void *pvCmd;
    bool fControl;
};

// Reports the result to the driver, with fControl choosing between the control and the command
// callback. It serves both immediate failures and asynchronous completions.
void displayCrComplete(PDMIDISPLAYQLVACALLBACKS *pCallbacks, void *pvCmd, bool fControl, int rc)
{
    if (!pCallbacks)
        return;
    if (fControl)
        pCallbacks->pfnCrHgsmiControlCompleteAsync(pCallbacks, pvCmd, rc);
    else
        pCallbacks->pfnCrHgsmiCommandCompleteAsync(pCallbacks, pvCmd, rc);
}

// Runs when the service has finished a command. It owns the DisplayCrCall passed as pvCompletion
// and frees it, so it must run only once for each call.
void displayCrCompletion(int32_t result, uint32_t, QUILHGCMSVCPARM *, void *pvCompletion)
{
    auto *pCall = static_cast<DisplayCrCall *>(pvCompletion);
    displayCrComplete(pCall->pCallbacks, pCall->pvCmd, pCall->fControl, result);
    delete pCall;
}

} // namespace

// Sends a 3D command to the service without waiting for it. If it cannot be submitted, the error
// is reported to the driver before returning; otherwise displayCrCompletion reports the result.
void Display::crHgsmiProcess(void *pvCmd, uint32_t, bool fControl)
{
    PDMIDISPLAYQLVACALLBACKS *pCallbacks = nullptr;
    {
        util::AutoWriteLock alock(this);
        pCallbacks = mpDrv ? mpDrv->pQLVACallbacks : nullptr;
    }
    VMMDev *pVMMDev = parent() ? parent()->getVMMDev() : nullptr;
    int rc;
    if (!mhCrOglSvc)
        rc = VERR_INVALID_FUNCTION;
    else if (!pVMMDev)
        rc = VERR_INVALID_STATE;
    else
    {
        // Allocated on the heap because it has to outlive this method when the call is accepted.
        auto *pCall = new (std::nothrow) DisplayCrCall{pCallbacks, pvCmd, fControl};
        if (!pCall)
            rc = VERR_NO_MEMORY;
        else
        {
            QUILHGCMSVCPARM parm{};
            parm.type = QUIL_HGCM_SVC_PARM_PTR;
            parm.u.pointer.addr = pvCmd;
            parm.u.pointer.size = 0;
            rc = pVMMDev->hgcmHostFastCallAsync(reinterpret_cast<HGCMSERVICEHANDLE>(mhCrOglSvc),
                                                fControl ? DISPLAY_CR_FN_CRHGSMI_CTL : DISPLAY_CR_FN_CRHGSMI_CMD, &parm,
                                                displayCrCompletion, pCall);
            // From here on pCall belongs to displayCrCompletion and may already be freed, so it
            // must not be touched.
            if (RT_SUCCESS(rc))
                return;
            // The call was not accepted, so the record is still ours to free, and the error is
            // reported below.
            delete pCall;
        }
    }
    displayCrComplete(pCallbacks, pvCmd, fControl, rc);
}
