// Display: init and uninit, the machine-state listener, and the IDisplay methods other than
// screenshots. Methods that reach guest memory or the device run on an emulation thread with
// the object lock left, so that an emulation thread that needs the display never waits for them.
#include "display-internal.h"

#include <client/console.h>
#include <client/vm-users.h>
#include <client/vmmdev.h>

#include "../console-listener.h"
#include "../console-log.h"

#include <main/auto-caller.h>
#include <main/auto-init-scope.h>

#include <glue/auto-lock.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <vmm/pdmvmmdev.h>
#include <vmm/vmreq.h>

#include <rt/err.h>

#include <cstring>
#include <mutex>

namespace {

/** The device's display port, or null without a driver. */
PDMIDISPLAYPORT *displayPort(DRVMAINDISPLAY *pDrv)
{
    return pDrv ? pDrv->pUpPort : nullptr;
}

} // namespace

// Fixes the number of screens, clears their framebuffers and subscribes to the console's state
// events. A listener that cannot be created or registered does not make init fail;
// mfMachineRunning is then not updated through it.
HRESULT Display::init(Console *aParent)
{
    HRESULT hrc = ConsoleChild<quilapifake::IDisplayNotImpl>::init(aParent);
    if (FAILED(hrc))
    {
        if (!aParent)
            reportAssertion("aParent", __FILE__, __LINE__, "Display::init");
        return hrc;
    }

    // One screen is assumed unless the machine reports another count. The cap matters because
    // later range checks compare with mcMonitors alone before they index the arrays.
    ULONG cMonitors = 1;
    if (IMachine *pMachine = aParent->machine())
        pMachine->get_MonitorCount(&cMonitors);
    mcMonitors = cMonitors <= kcMaxMonitors ? unsigned(cMonitors) : kcMaxMonitors;
    for (DISPLAYFBINFO &rFb : maFramebuffers)
    {
        rFb.pFramebuffer.setNull();
        rFb.u32ResizeStatus = ResizeStatus_Void;
    }

    // Listen for the machine state on the console's own source.
    auto const pfnHandler = [](void *pvOwner, QuilEventType, IEvent *pEvent) -> HRESULT {
        ComPtr<IStateChangedEvent> pStateEvent;
        if (FAILED(pEvent->QueryInterface(comIIDOf<IStateChangedEvent>(),
                                          reinterpret_cast<void **>(pStateEvent.asOutParam()))))
            return S_OK; // another type: ignored
        MachineState enmState = MachineState_Null;
        if (SUCCEEDED(pStateEvent->get_State(&enmState)))
            static_cast<Display *>(pvOwner)->handleStateChange(enmState);
        return S_OK;
    };
    if (SUCCEEDED(ConsoleEventListener::create(pfnHandler, this, mStateListener)))
    {
        ComPtr<IEventSource> pSource;
        if (SUCCEEDED(aParent->get_EventSource(pSource.asOutParam())) && pSource)
        {
            com::SafeArray<QuilEventType> aTypes(1);
            aTypes[0] = QuilEventType_OnStateChanged;
            pSource->RegisterListener(mStateListener, aTypes.array(), TRUE);
        }
    }
    return S_OK;
}

void Display::uninit()
{
    // An object that never became Ready, or is no longer, has only the base class part to undo.
    if (getObjectState() != Ready)
    {
        ConsoleChild<quilapifake::IDisplayNotImpl>::uninit();
        return;
    }
    {
        util::AutoWriteLock alock(this);
        for (DISPLAYFBINFO &rFb : maFramebuffers)
            rFb.pFramebuffer.setNull();
        // The link is cut in both directions under the lock: the driver loses its way back to this
        // object, and methods here that find mpDrv null report that the console is not powered up.
        if (mpDrv)
            mpDrv->pDisplay = nullptr;
        mpDrv = nullptr;
    }
    if (mStateListener)
    {
        // The handler casts its owner pointer to Display, so the listener is detached first,
        // whether or not the event source can still be reached for unregistering. The object lock
        // is not held here.
        ConsoleEventListener::detach(mStateListener);
        ComPtr<IEventSource> pSource;
        if (Console *pConsole = parent(); pConsole && SUCCEEDED(pConsole->get_EventSource(pSource.asOutParam())) && pSource)
            pSource->UnregisterListener(mStateListener);
        mStateListener.setNull();
    }
    {
        // Waits for a capture or drawing request that still holds this lock before the buffer goes
        // away.
        std::lock_guard<std::recursive_mutex> guard(mQLVALock);
        if (mpu8QlvaPartial)
            delete[] mpu8QlvaPartial;
        mpu8QlvaPartial = nullptr;
        mcbQlvaPartial = 0;
    }
    // Comes last because the steps above still need parent().
    ConsoleChild<quilapifake::IDisplayNotImpl>::uninit();
}

// A machine being teleported or snapshotted live still executes, so these states count as running;
// the remaining states, paused ones included, clear the flag.
void Display::handleStateChange(MachineState enmState)
{
    mfMachineRunning = enmState == MachineState_Running || enmState == MachineState_Teleporting
                    || enmState == MachineState_LiveSnapshotting;
}

// No reference is added, unlike in GetFramebuffer, so the pointer is good only while screen 0
// keeps this framebuffer attached.
IFramebuffer *Display::getFramebuffer()
{
    util::AutoReadLock alock(this);
    return maFramebuffers[0].pFramebuffer;
}

// A missing console or machine, or a getter that leaves the value alone, counts as 3D being off.
bool Display::is3DEnabled()
{
    BOOL f3D = FALSE;
    if (Console *pConsole = parent(); pConsole && pConsole->machine())
        pConsole->machine()->get_Accelerate3DEnabled(&f3D);
    return f3D != FALSE;
}

// Tells the host's 3D service over HGCM that a screen has changed, passing its number as the
// single 32-bit parameter. Without 3D or without a VMMDev it does nothing. updateDisplayData and
// SetFramebuffer both release the object lock before calling it.
void Display::crViewportNotify(unsigned uScreenId)
{
    if (!is3DEnabled())
        return;
    VMMDev *pVMMDev = parent() ? parent()->getVMMDev() : nullptr;
    if (!pVMMDev)
        return;
    HGCMServiceParameter parm{};
    parm.type = QUIL_HGCM_SVC_PARM_32BIT;
    parm.u.uint32 = uScreenId;
    pVMMDev->hgcmHostCall(DISPLAY_CR_SERVICE, DISPLAY_CR_FN_SCREEN_CHANGED, 1, &parm);
}

HRESULT Display::GetScreenResolution(ULONG aScreenId, ULONG *aWidth, ULONG *aHeight, ULONG *aBitsPerPixel)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    uint32_t u32Width = 0, u32Height = 0, u32BitsPerPixel = 0;
    PDMIDISPLAYPORT *pPort = nullptr;
    {
        util::AutoReadLock alock(this);
        if (!mpDrv)
            return setError(E_ACCESSDENIED, "The console is not powered up");
        // Only this branch sets pPort, so only screen 0 has its depth queried from the device; the
        // other screens use the depth in their own record.
        if (aScreenId == 0)
        {
            screen0SizeLocked(&u32Width, &u32Height);
            pPort = mpDrv->pUpPort;
        }
        else if (aScreenId < mcMonitors)
        {
            DISPLAYFBINFO const &rFb = maFramebuffers[aScreenId];
            u32Width = rFb.w;
            u32Height = rFb.h;
            u32BitsPerPixel = rFb.u16BitsPerPixel;
        }
        else
            return E_INVALIDARG;
    }
    // The device is asked without our lock (it calls into the display with its own held).
    if (pPort && RT_FAILURE(pPort->pfnQueryColorDepth(pPort, &u32BitsPerPixel)))
        return reportAssertion("RT_SUCCESS(rc)", __FILE__, __LINE__, "Display::GetScreenResolution");

    // Results are optional and are written only after the depth query has succeeded, so a failure
    // leaves the caller's variables untouched.
    if (aWidth)
        *aWidth = u32Width;
    if (aHeight)
        *aHeight = u32Height;
    if (aBitsPerPixel)
        *aBitsPerPixel = u32BitsPerPixel;
    return S_OK;
}

// The parameter order and count must match the argument list in SetFramebuffer, because the cast
// to PFNRT removes the compiler's check.
int Display::emtChangeFramebuffer(uintptr_t uDisplay, uintptr_t uFramebuffer, uintptr_t uScreenId)
{
    return reinterpret_cast<Display *>(uDisplay)->changeFramebuffer(reinterpret_cast<IFramebuffer *>(uFramebuffer),
                                                                    unsigned(uScreenId));
}

// A null framebuffer is accepted and detaches the current one. With a VM the change runs on an
// emulation thread, followed by the 3D notice and the start of the 2D overlay; without one it is
// made directly on this thread.
HRESULT Display::SetFramebuffer(ULONG aScreenId, IFramebuffer *aFramebuffer)
{
    if (aFramebuffer)
        if (HRESULT const hrc = outPointerCheck(aFramebuffer, "aFramebuffer"); FAILED(hrc))
            return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();

    // The console's lock comes before ours (the power-up thread holds it while the builder asks
    // us for the framebuffer): the VM is taken before our lock, never under it.
    SafeVMPointerQuiet ptrVM(parent());
    util::AutoWriteLock alock(this);
    int vrc;
    bool const fOnEMT = ptrVM.isOk();
    if (fOnEMT)
    {
        // The change touches the device: on an emulation thread, without our lock.
        alock.release();
        vrc = VMR3ReqCallWait(ptrVM.vm(), DISPLAY_ANY_CPU, reinterpret_cast<PFNRT>(emtChangeFramebuffer), 3,
                              reinterpret_cast<uintptr_t>(this), reinterpret_cast<uintptr_t>(aFramebuffer),
                              uintptr_t(aScreenId));
        // Taken again so that both branches reach the common result check with the lock held.
        alock.acquire();
    }
    else
        vrc = changeFramebuffer(aFramebuffer, aScreenId);
    if (RT_FAILURE(vrc))
        return reportAssertion("RT_SUCCESS(vrc)", __FILE__, __LINE__, "Display::SetFramebuffer",
                               com::Utf8StrFmt("%Rrc", vrc).c_str());
    if (fOnEMT)
    {
        // Both calls lead out of the display, so the lock is released around them. vhwaConstruct
        // must follow the change because it compares the framebuffer now attached with the one it
        // last started the overlay for.
        alock.release();
        crViewportNotify(aScreenId);
        vhwaConstruct(aScreenId);
        alock.acquire();
    }
    return S_OK;
}

// Stores the framebuffer and replays the current mode to it, so that it learns its size without
// waiting for the guest to set a mode again. For a null framebuffer the replay ends early in
// handleDisplayResize.
int Display::changeFramebuffer(IFramebuffer *aFramebuffer, unsigned uScreenId)
{
    if (uScreenId >= mcMonitors)
        return VERR_INVALID_PARAMETER;
    util::AutoWriteLock alock(this);
    DISPLAYFBINFO &rFb = maFramebuffers[uScreenId];
    // The assignment takes a reference to the new framebuffer and drops the one to the old.
    rFb.pFramebuffer = aFramebuffer;
    // Without a driver there is no device whose mode could be replayed, so storing the pointer is
    // all there is to do.
    if (!mpDrv)
        return VINF_SUCCESS;
    // The resize completes through the device's port, which must not be called under our lock.
    if (rFb.fQLVAEnabled && rFb.pu8FramebufferVRAM)
    {
        // The values are copied while the lock is held, because the record may change as soon as
        // it is released.
        uint16_t const cBits = rFb.u16BitsPerPixel, fFlags = rFb.flags;
        uint8_t *pu8VRAM = rFb.pu8FramebufferVRAM;
        uint32_t const cbLine = rFb.u32LineSize, w = rFb.w, h = rFb.h;
        alock.release();
        handleDisplayResize(uScreenId, cBits, pu8VRAM, cbLine, w, h, fFlags);
    }
    else if (uScreenId == 0)
    {
        // Screen 0 without an enabled record of its own falls back to the last mode noted by
        // handleDisplayResize. Another screen in that position gets no replay and waits for the
        // device's next resize.
        uint8_t *pu8VRAM = mLastAddress;
        uint32_t const cBits = mLastBitsPerPixel, cbLine = mLastBytesPerLine, w = mLastWidth, h = mLastHeight;
        uint16_t const fFlags = mLastFlags;
        alock.release();
        handleDisplayResize(0, cBits, pu8VRAM, cbLine, w, h, fFlags);
    }
    return VINF_SUCCESS;
}

HRESULT Display::GetFramebuffer(ULONG aScreenId, IFramebuffer **aFramebuffer, LONG *aXOrigin, LONG *aYOrigin)
{
    if (HRESULT const hrc = outPointerCheck(aFramebuffer, "aFramebuffer"); FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    // Screen 0 is let through even if the monitor count is 0.
    if (aScreenId != 0 && aScreenId >= mcMonitors)
        return E_INVALIDARG;
    DISPLAYFBINFO const &rFb = maFramebuffers[aScreenId];
    *aFramebuffer = rFb.pFramebuffer;
    // The caller receives its own reference and must release it. It is added under the lock, so
    // the framebuffer cannot be detached and destroyed in between. Without a framebuffer the
    // result is null and still S_OK.
    if (*aFramebuffer)
        (*aFramebuffer)->AddRef();
    if (aXOrigin)
        *aXOrigin = rFb.xOrigin;
    if (aYOrigin)
        *aYOrigin = rFb.yOrigin;
    return S_OK;
}

// Passes a wish on to the guest through the VMMDev port; no size changes here. If the guest
// follows it, the new mode comes back through handleDisplayResize.
HRESULT Display::SetVideoModeHint(ULONG aWidth, ULONG aHeight, ULONG aBitsPerPixel, ULONG aDisplay)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    PDMIDISPLAYPORT *pDisplayPort = nullptr;
    {
        util::AutoReadLock alock(this);
        if (!mpDrv)
            return setError(E_ACCESSDENIED, "The console is not powered up");
        pDisplayPort = mpDrv->pUpPort;
    }
    // A depth of 0 means keep the current one: if the device reports 32, the guest is asked for
    // 32.
    if (aBitsPerPixel == 0)
    {
        uint32_t cBits = 0;
        pDisplayPort->pfnQueryColorDepth(pDisplayPort, &cBits);
        aBitsPerPixel = cBits;
    }
    // Starts at 0, so a missing machine or a failed query rejects the request instead of letting
    // an unchecked screen number through.
    ULONG cMonitors = 0;
    if (IMachine *pMachine = parent()->machine())
        pMachine->get_MonitorCount(&cMonitors);
    if (cMonitors == 0 || aDisplay >= cMonitors)
        return E_INVALIDARG;

    // Without a VMMDev or its port the hint is dropped and the call still succeeds.
    if (VMMDev *pVMMDev = parent()->getVMMDev())
        if (PDMIVMMDEVPORT *pPort = pVMMDev->getVMMDevPort())
            pPort->pfnRequestDisplayChange(pPort, aWidth, aHeight, aBitsPerPixel, aDisplay);
    return S_OK;
}

HRESULT Display::SetSeamlessMode(BOOL aEnabled)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    // As with the video mode hint, S_OK does not prove that a request reached the guest. The
    // comparison below turns a BOOL of any non-zero value into true.
    if (VMMDev *pVMMDev = parent()->getVMMDev())
        if (PDMIVMMDEVPORT *pPort = pVMMDev->getVMMDevPort())
            pPort->pfnRequestSeamlessChange(pPort, aEnabled != FALSE);
    return S_OK;
}

// Takes the seven arguments in the order in which DrawToScreen lists them; a change on one side
// must be made on the other too.
int Display::emtDrawToScreen(uintptr_t uDisplay, uintptr_t uScreenId, uintptr_t uData, uintptr_t x, uintptr_t y,
                             uintptr_t w, uintptr_t h)
{
    return reinterpret_cast<Display *>(uDisplay)->drawToScreenEMT(unsigned(uScreenId),
                                                                  reinterpret_cast<const uint8_t *>(uData),
                                                                  uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h));
}

void Display::emtInvalidateAndUpdate(uintptr_t uDisplay)
{
    reinterpret_cast<Display *>(uDisplay)->invalidateAndUpdateEMT();
}

// Checks for a driver first, which gives the clearer error, and then takes hold of the VM. The
// optional lets the caller own a pointer that can be constructed only after that check, and the VM
// stays held until the caller's variable goes out of scope. The caller must not hold the object
// lock.
HRESULT Display::enterVM(std::optional<SafeVMPointer> &rPtrVM)
{
    {
        util::AutoReadLock alock(this);
        if (!mpDrv)
            return setError(E_ACCESSDENIED, "The console is not powered up");
    }
    // Without our lock: the console's lock comes first.
    rPtrVM.emplace(parent());
    return rPtrVM->isOk() ? S_OK : rPtrVM->rc();
}

// aAddress must supply aWidth * aHeight * 4 bytes, because drawToScreenEMT reads it as 32-bit
// pixels in lines without padding.
HRESULT Display::DrawToScreen(ULONG aScreenId, BYTE *aAddress, ULONG aX, ULONG aY, ULONG aWidth, ULONG aHeight)
{
    if (!aAddress)
        return setError(E_INVALIDARG, "Argument %s is NULL", "address");
    if (aWidth == 0)
        return setError(E_INVALIDARG, "Argument %s is invalid (must be %s)", "width", "width != 0");
    if (aHeight == 0)
        return setError(E_INVALIDARG, "Argument %s is invalid (must be %s)", "height", "height != 0");
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    std::optional<SafeVMPointer> ptrVM;
    if (HRESULT const hrc = enterVM(ptrVM); FAILED(hrc))
        return hrc;
    // The caller's pixels are passed by address and not copied, which relies on this thread
    // waiting for the drawing to end.
    int const vrc = VMR3ReqCallWait(ptrVM->vm(), DISPLAY_ANY_CPU, reinterpret_cast<PFNRT>(emtDrawToScreen), 7,
                                    reinterpret_cast<uintptr_t>(this), uintptr_t(aScreenId),
                                    reinterpret_cast<uintptr_t>(aAddress), uintptr_t(aX), uintptr_t(aY),
                                    uintptr_t(aWidth), uintptr_t(aHeight));
    if (vrc == VERR_NOT_SUPPORTED || vrc == VERR_NOT_IMPLEMENTED)
        return setError(E_NOTIMPL, "This feature is not implemented");
    if (RT_FAILURE(vrc))
        return setError(QUIL_E_RUNTIME_ERROR, "Could not draw to the screen (%Rrc)", vrc);
    return S_OK;
}

// Screen 0 is drawn by the device itself. For the other screens the pixels go into the guest's
// video memory, from there into the framebuffer's own memory if it has any, and then the
// framebuffer is notified.
int Display::drawToScreenEMT(unsigned uScreenId, const uint8_t *pu8Data, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    std::lock_guard<std::recursive_mutex> guard(mQLVALock);
    util::AutoWriteLock alock(this);
    PDMIDISPLAYPORT *pPort = displayPort(mpDrv);
    if (!pPort)
        return VERR_INVALID_STATE;
    if (uScreenId == 0)
    {
        // While a resize is under way the drawing is dropped and reported as success, since the
        // target is about to change. The status is read under the lock, but the port is called
        // after its release.
        bool const fResizing = maFramebuffers[0].u32ResizeStatus != ResizeStatus_Void;
        alock.release();
        return fResizing ? VINF_SUCCESS : pPort->pfnDisplayBlt(pPort, pu8Data, x, y, w, h);
    }
    if (uScreenId >= mcMonitors)
        return VERR_INVALID_PARAMETER;
    DISPLAYFBINFO const &rFb = maFramebuffers[uScreenId];
    ComPtr<IFramebuffer> const pFramebuffer = rFb.pFramebuffer;
    bool const fCopyToFramebuffer = rFb.fDefaultFormat && !rFb.fDisabled;
    uint8_t *pu8VRAM = rFb.pu8FramebufferVRAM;
    uint32_t const cx = rFb.w, cy = rFb.h, cbLine = rFb.u32LineSize, cBits = rFb.u16BitsPerPixel;
    alock.release();

    // Source lines are w * 4 bytes, so a block 100 pixels wide advances 400 bytes a line; the
    // target uses the screen's own line length and depth.
    int vrc = pPort->pfnCopyRect(pPort, w, h, pu8Data, 0, 0, w, h, w * 4, 32, pu8VRAM, int32_t(x), int32_t(y), cx, cy,
                                 cbLine, cBits);
    if (RT_SUCCESS(vrc) && pFramebuffer)
    {
        // Needed only when the framebuffer does not show the guest's memory directly. Reading back
        // from that memory gives it the pixels as they were stored at the guest's depth.
        if (fCopyToFramebuffer)
        {
            BYTE *pu8Dst = nullptr;
            pFramebuffer->get_Address(&pu8Dst);
            if (pu8Dst)
                vrc = pPort->pfnCopyRect(pPort, w, h, pu8VRAM, int32_t(x), int32_t(y), cx, cy, cbLine, cBits, pu8Dst,
                                         int32_t(x), int32_t(y), cx, cy, cx * 4, 32);
        }
        // Runs without the object lock, which handleDisplayUpdate takes itself. It also clips the
        // rectangle, and it is reached even if the second copy failed; vrc still reports that
        // failure.
        handleDisplayUpdate(uScreenId, int32_t(x), int32_t(y), int32_t(w), int32_t(h));
    }
    return vrc;
}

HRESULT Display::InvalidateAndUpdate()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    std::optional<SafeVMPointer> ptrVM;
    if (HRESULT const hrc = enterVM(ptrVM); FAILED(hrc))
        return hrc;
    // The worker returns nothing, so vrc tells only whether the request was carried out, not
    // whether a screen was redrawn.
    int const vrc = VMR3ReqCallVoidWait(ptrVM->vm(), DISPLAY_ANY_CPU,
                                        reinterpret_cast<PFNRT>(emtInvalidateAndUpdate), 1,
                                        reinterpret_cast<uintptr_t>(this));
    if (RT_FAILURE(vrc))
        return setError(QUIL_E_RUNTIME_ERROR, "Could not invalidate and update the screen (%Rrc)", vrc);
    return S_OK;
}

// Holds mQLVALock over all screens, so no capture or drawing request comes in between, while the
// object lock is taken anew for each screen and released before the port is called.
void Display::invalidateAndUpdateEMT()
{
    std::lock_guard<std::recursive_mutex> guard(mQLVALock);
    for (unsigned uScreenId = 0; uScreenId < mcMonitors; uScreenId++)
    {
        util::AutoWriteLock alock(this);
        PDMIDISPLAYPORT *pPort = displayPort(mpDrv);
        DISPLAYFBINFO const &rFb = maFramebuffers[uScreenId];
        ComPtr<IFramebuffer> const pFramebuffer = rFb.pFramebuffer;
        // Screen 0 goes on even if disabled, whereas the other screens are skipped in that state.
        // The check sits inside the loop because driver and framebuffers may change while the lock
        // is free.
        if (!pPort || !pFramebuffer || (uScreenId != 0 && rFb.fDisabled))
            continue;
        bool const fCopy = rFb.fDefaultFormat;
        uint8_t *pu8VRAM = rFb.pu8FramebufferVRAM;
        uint32_t const cx = rFb.w, cy = rFb.h, cbLine = rFb.u32LineSize, cBits = rFb.u16BitsPerPixel;
        alock.release();

        // The device redraws screen 0 on its own, so the copy and the notification below serve the
        // other screens only.
        if (uScreenId == 0)
        {
            pPort->pfnUpdateDisplayAll(pPort);
            continue;
        }
        if (fCopy && pu8VRAM)
        {
            BYTE *pu8Dst = nullptr;
            pFramebuffer->get_Address(&pu8Dst);
            if (pu8Dst)
                pPort->pfnCopyRect(pPort, cx, cy, pu8VRAM, 0, 0, cx, cy, cbLine, cBits, pu8Dst, 0, 0, cx, cy, cx * 4, 32);
        }
        // Covers the whole screen and is sent even without a copy, since a framebuffer on the
        // guest's memory only needs to be told to repaint.
        handleDisplayUpdate(uScreenId, 0, 0, int32_t(cx), int32_t(cy));
    }
}

// Ends a resize for which RequestResize reported that it was not finished. It only advances the
// status; the next updateDisplayData does the remaining work and replays a postponed mode.
HRESULT Display::ResizeCompleted(ULONG aScreenId)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    // No lock: the framebuffer may call from its own thread while an emulation thread waits on it.
    if (aScreenId >= mcMonitors)
        return E_INVALIDARG;
    if (!maFramebuffers[aScreenId].pFramebuffer)
        return setError(QUIL_E_NOT_SUPPORTED, "Resize completed notification is valid only for external framebuffers");
    // Only InProgress is advanced. In another state, such as after a second notification for the
    // same resize, the status stays as it is, a line is logged and the caller still gets S_OK.
    uint32_t uExpected = ResizeStatus_InProgress;
    if (!maFramebuffers[aScreenId].u32ResizeStatus.compare_exchange_strong(uExpected, ResizeStatus_UpdateDisplayData))
        quilcLogRel("AssertLogRel %s(%d) %s: %s\n", __FILE__, __LINE__, "Display::ResizeCompleted", "f");
    return S_OK;
}
