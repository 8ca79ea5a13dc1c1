// The console's notifications to listeners, its machine state and the change notifications
// the session forwards from the API server.
//
// Linux notes:
// - ShowWindow is not waitable: a firing reports it processed at once, so only an active
//   listener, called on the firing thread, can set the window id that comes back.
#include <client/console.h>

#include <client/console-events.h>
#include <client/module-entry.h>
#include <client/vm-users.h>

#include <main/auto-caller.h>
#include <main/event-desc.h>
#include <main/event-source.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/com-ptr.h>

namespace {

/** How long the show-window questions wait for an answer. */
LONG quilcShowWindowWaitMs()
{
    uint32_t const cMsTest = quilcTestWaitMs();
    return cMsTest ? static_cast<LONG>(cMsTest) : 5000;
}

} // namespace

void Console::onMouseCapabilityChange(BOOL aSupportsAbsolute, BOOL aSupportsRelative, BOOL aNeedsHostCursor)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    util::AutoWriteLock alock(this);
    emitMouseCapabilityChanged(mEventSource, aSupportsAbsolute, aSupportsRelative, aNeedsHostCursor);
}

void Console::onKeyboardLedsChange(bool aNumLock, bool aCapsLock, bool aScrollLock)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    util::AutoWriteLock alock(this);
    emitKeyboardLedsChanged(mEventSource, aNumLock, aCapsLock, aScrollLock);
}

void Console::onMousePointerShapeChange(bool fVisible, bool fAlpha, uint32_t xHot, uint32_t yHot, uint32_t uWidth,
                                        uint32_t uHeight, SAFEARRAY *pShape)
{
    // Only fired: the console keeps no copy of the shape.
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    util::AutoWriteLock alock(this);
    emitMousePointerShapeChanged(mEventSource, fVisible, fAlpha, xHot, yHot, uWidth, uHeight, pShape);
}

void Console::onStateChange(MachineState aMachineState)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    util::AutoReadLock alock(this);
    emitStateChanged(mEventSource, aMachineState);
}

void Console::onAdditionsStateChange()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    util::AutoReadLock alock(this);
    emitAdditionsStateChanged(mEventSource);
}

void Console::onUSBDeviceStateChange(IUSBDevice *aDevice, bool aAttached, IQuillstoneErrorInfo *aError)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    util::AutoReadLock alock(this);
    emitUSBDeviceStateChanged(mEventSource, aDevice, aAttached, aError);
}

void Console::onRuntimeError(BOOL aFatal, const char *pszErrorId, const char *pszMessage)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    util::AutoReadLock alock(this);
    emitRuntimeError(mEventSource, aFatal, com::Bstr(pszErrorId).raw(), com::Bstr(pszMessage).raw());
}

void Console::onQRDEServerInfoChange()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    util::AutoReadLock alock(this);
    emitQRDEServerInfoChanged(mEventSource);
}

HRESULT Console::onShowWindow(BOOL aCheck, BOOL *aCanShow, LONG64 *aWinId)
{
    if (!aCanShow || !aWinId)
        return E_POINTER;
    *aCanShow = FALSE;
    *aWinId = 0;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);

    EventDesc evDesc;
    BOOL fDelivered = FALSE;
    if (aCheck)
    {
        if (SUCCEEDED(evDesc.init(mEventSource, QuilEventType_OnCanShowWindow)) && evDesc.event())
            evDesc.fire(quilcShowWindowWaitMs(), &fDelivered);
        *aCanShow = TRUE; // no answer in time, or no event: the window may be shown
        ComPtr<ICanShowWindowEvent> pCanShow;
        if (fDelivered && evDesc.event())
            evDesc.event()->QueryInterface(comIIDOf<ICanShowWindowEvent>(), reinterpret_cast<void **>(pCanShow.asOutParam()));
        BOOL fVetoed = FALSE;
        if (pCanShow && SUCCEEDED(pCanShow->IsVetoed(&fVetoed)))
            *aCanShow = !fVetoed;
    }
    else
    {
        if (SUCCEEDED(evDesc.init(mEventSource, QuilEventType_OnShowWindow, LONG64(0))) && evDesc.event())
            evDesc.fire(quilcShowWindowWaitMs(), &fDelivered);
        ComPtr<IShowWindowEvent> pShow;
        if (fDelivered && evDesc.event())
            evDesc.event()->QueryInterface(comIIDOf<IShowWindowEvent>(), reinterpret_cast<void **>(pShow.asOutParam()));
        LONG64 idWindow = 0;
        if (pShow && SUCCEEDED(pShow->get_WinId(&idWindow)) && idWindow != 0)
            *aWinId = idWindow;
    }
    return S_OK;
}

// ---- machine state ----

HRESULT Console::setMachineState(MachineState aMachineState, bool aUpdateServer)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (mMachineState == aMachineState)
        return S_OK;
    mMachineState = aMachineState;
    if (mGuest)
        mGuest->noteMachineState(aMachineState);
    onStateChange(aMachineState);
    if (aUpdateServer && mMachineControl)
        return mMachineControl->UpdateState(aMachineState);
    return S_OK;
}

HRESULT Console::updateMachineState(MachineState aMachineState)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    switch (mMachineState)
    {
        case MachineState_LiveSnapshotting:
        case MachineState_Saving:
        case MachineState_DeletingSnapshotOnline:
        case MachineState_DeletingSnapshotPaused:
        case MachineState_RestoringSnapshot:
        case MachineState_DeletingSnapshot:
            return setMachineState(aMachineState, false);
        default:
            return E_FAIL;
    }
}

// ---- change notifications ----

HRESULT Console::onSharedFolderChange(BOOL aGlobal)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    HRESULT const hrc = fetchSharedFolders(aGlobal != FALSE);
    if (SUCCEEDED(hrc))
        emitSharedFolderChanged(mEventSource, aGlobal ? Scope_Global : Scope_Machine);
    return hrc;
}

