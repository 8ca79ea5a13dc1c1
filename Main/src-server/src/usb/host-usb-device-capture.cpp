// HostUSBDevice's hand-overs: capture for a machine, attach, detach, hold and release, the
// records the back end delivers, and the device's disappearance. The caller holds the proxy
// service's lock and this object's write lock; both are left completely while a machine's
// session is called, so the state is looked at again afterwards.
#include <server/usb/host-usb-device.h>
#include <server/usb/usb-proxy-service.h>

#include <server/session/session-machine.h>

#include <ddu/usblib.h>

#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>

#include <rt/err.h>

namespace {

/** Leaves the device's and then the service's lock for the scope, and enters them again in the other order. */
class UsbLocksLeft
{
public:
    UsbLocksLeft(HostUSBDevice *pDevice, USBProxyService *pProxy) : m_deviceLock(pDevice), m_proxyLock(pProxy)
    {
        m_deviceLock.leave();
        m_proxyLock.leave();
    }
    ~UsbLocksLeft()
    {
        m_proxyLock.enter();
        m_deviceLock.enter();
    }
    UsbLocksLeft(const UsbLocksLeft &) = delete;
    UsbLocksLeft &operator=(const UsbLocksLeft &) = delete;

private:
    // Both are held by the caller already: taking them again only counts up.
    util::AutoWriteLock m_deviceLock;
    util::AutoWriteLock m_proxyLock;
};

} // namespace

HRESULT HostUSBDevice::beginCaptureForVM(SessionMachine *aMachine, bool aSetError, ULONG aMaskedIfs)
{
    if (!aMachine)
        return E_INVALIDARG;
    if (!isWriteLocked())
        return E_FAIL;
    if (aSetError)
    {
        switch (mUniState)
        {
            case kHostUSBDeviceState_Unsupported:
                return setError(E_INVALIDARG, "USB device '%s' with UUID {%RTuuid} cannot be accessed by guest computers",
                                mName.c_str(), &mId.raw());
            case kHostUSBDeviceState_UsedByHost:
                return setError(E_INVALIDARG,
                                "USB device '%s' with UUID {%RTuuid} is being exclusively used by the host computer",
                                mName.c_str(), &mId.raw());
            case kHostUSBDeviceState_UsedByVM:
            {
                com::Utf8Str const strOwner = mMachine ? mMachine->getName() : com::Utf8Str();
                return setError(E_INVALIDARG,
                                "USB device '%s' with UUID {%RTuuid} is already captured by the virtual machine '%s'",
                                mName.c_str(), &mId.raw(), strOwner.c_str());
            }
            case kHostUSBDeviceState_Capturing:
            case kHostUSBDeviceState_ReleasingToHost:
            case kHostUSBDeviceState_AttachingToVM:
            case kHostUSBDeviceState_DetachingFromVM:
            case kHostUSBDeviceState_PhysDetachingFromVM:
                return setError(E_INVALIDARG,
                                "USB device '%s' with UUID {%RTuuid} is busy with a previous request. Please try again later",
                                mName.c_str(), &mId.raw());
            case kHostUSBDeviceState_PhysDetached:
                return setError(E_INVALIDARG,
                                "USB device '%s' with UUID {%RTuuid} is not in the right state for capturing (%s)",
                                mName.c_str(), &mId.raw(), getStateName());
            default:
                break;
        }
    }
    if (mUniState == kHostUSBDeviceState_Capturable || mUniState == kHostUSBDeviceState_Unused)
    {
        setState(kHostUSBDeviceState_Capturing, kHostUSBDeviceState_UsedByVM, kHostUSBDeviceSubState_Detach);
        mMachine = aMachine;
        mMaskedIfs = aMaskedIfs;
        int const vrc = mUSBProxyService->startCapture(this);
        if (RT_SUCCESS(vrc))
            return S_OK; // the back end's next records finish it
        failTransition();
        mMachine.setNull();
        if (vrc == VERR_SHARING_VIOLATION)
            return setError(E_FAIL, "USB device '%s' with UUID {%RTuuid} is in use by someone else", mName.c_str(),
                            &mId.raw());
        return E_FAIL;
    }
    if (mUniState == kHostUSBDeviceState_HeldByProxy)
        return attachToMachine(aMachine, aMaskedIfs);
    return E_UNEXPECTED;
}

HRESULT HostUSBDevice::attachToMachine(SessionMachine *aMachine, ULONG aMaskedIfs, bool *aSessionEnded)
{
    if (aSessionEnded)
        *aSessionEnded = false;
    if (mUniState != kHostUSBDeviceState_HeldByProxy && mUniState != kHostUSBDeviceState_Capturing
        && mUniState != kHostUSBDeviceState_AttachingToVM)
        return E_UNEXPECTED;
    setState(kHostUSBDeviceState_AttachingToVM, kHostUSBDeviceState_UsedByVM, kHostUSBDeviceSubState_None);

    // Both kept alive while no lock is held: the list may drop this object meanwhile.
    ComPtr<IUSBDevice> pDevice(static_cast<IUSBDevice *>(static_cast<IHostUSBDevice *>(this)));
    ComObjPtr<SessionMachine> const pMachine(aMachine);
    HRESULT hrc;
    {
        UsbLocksLeft locksLeft(this, mUSBProxyService);
        hrc = pMachine->onUSBDeviceAttach(pDevice, nullptr, aMaskedIfs);
    }
    // A device that left the list meanwhile was uninitialised: its record is freed and nothing
    // of it may change.
    if (getObjectState() != Ready)
        return E_UNEXPECTED;
    // A session that ended meanwhile (its client died) takes no device, whatever it answered:
    // its end found the device still on the way and left it alone. The device is held again,
    // and the caller lets the filters find the next taker.
    if (pMachine->getObjectState() != Ready)
    {
        if (aSessionEnded)
            *aSessionEnded = true;
        if (SUCCEEDED(hrc))
            hrc = E_ACCESSDENIED; // what a call on the ended session answers
    }
    return finishAttach(aMachine, hrc);
}

HRESULT HostUSBDevice::finishAttach(SessionMachine *aMachine, HRESULT hrcAttach)
{
    if (FAILED(hrcAttach))
    {
        mMachine.setNull();
        if (mIsPhysicallyDetached)
        {
            completePhysicalDetach();
            return E_UNEXPECTED;
        }
        setState(kHostUSBDeviceState_HeldByProxy);
        return hrcAttach == E_UNEXPECTED ? E_FAIL : hrcAttach;
    }
    mMachine = aMachine;
    if (mIsPhysicallyDetached)
    {
        detachFromMachineOnRemoval();
        return E_UNEXPECTED;
    }
    setState(kHostUSBDeviceState_UsedByVM);
    return hrcAttach;
}

HRESULT HostUSBDevice::handleDetachFromVM(SessionMachine *aMachine, bool aDone, bool *aRunFilters, bool aAbnormal)
{
    if (isInvalidPointer(aRunFilters))
        return E_INVALIDARG;
    if (!isWriteLocked())
        return E_FAIL;
    if (aDone)
    {
        if (mUniState != kHostUSBDeviceState_DetachingFromVM
            && !(aAbnormal && mUniState == kHostUSBDeviceState_UsedByVM))
            return E_UNEXPECTED;
    }
    else if (mUniState != kHostUSBDeviceState_UsedByVM)
        return setError(E_INVALIDARG, "USB device '%s' with UUID {%RTuuid} is busy (state '%s'). Please try again later",
                        mName.c_str(), &mId.raw(), getStateName());
    if (mMachine != aMachine)
        return E_FAIL;
    if (!aDone)
        *aRunFilters = startTransition(kHostUSBDeviceState_DetachingFromVM, kHostUSBDeviceState_HeldByProxy);
    else
    {
        if (aAbnormal && mUniState == kHostUSBDeviceState_UsedByVM)
            startTransition(kHostUSBDeviceState_DetachingFromVM, kHostUSBDeviceState_HeldByProxy);
        *aRunFilters = advanceTransition(false);
        mMachine.setNull();
    }
    return S_OK;
}

HRESULT HostUSBDevice::beginReleaseToHost()
{
    if (!isWriteLocked())
        return E_FAIL;
    if (mUniState == kHostUSBDeviceState_Capturable || mUniState == kHostUSBDeviceState_Unused)
        return S_OK;
    if (mUniState != kHostUSBDeviceState_HeldByProxy)
        return E_UNEXPECTED;
    startTransition(kHostUSBDeviceState_ReleasingToHost, kHostUSBDeviceState_Unused, kHostUSBDeviceSubState_Detach);
    if (RT_FAILURE(mUSBProxyService->startRelease(this)))
    {
        failTransition();
        return E_FAIL;
    }
    return S_OK;
}

HRESULT HostUSBDevice::beginHold()
{
    if (!isWriteLocked())
        return E_FAIL;
    if (!isCapturableOrHeld())
        return E_UNEXPECTED;
    mMachine.setNull();
    if (mUniState == kHostUSBDeviceState_HeldByProxy)
        return S_OK;
    startTransition(kHostUSBDeviceState_Capturing, kHostUSBDeviceState_HeldByProxy, kHostUSBDeviceSubState_Detach);
    if (RT_FAILURE(mUSBProxyService->startCapture(this)))
    {
        failTransition();
        return E_FAIL;
    }
    return S_OK;
}

bool HostUSBDevice::updateFromDeviceData(USBDEVICERECORD *aDev, bool *aRunFilters, SessionMachine **aIgnoreMachine)
{
    *aRunFilters = false;
    *aIgnoreMachine = nullptr;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return false;
    util::AutoWriteLock alock(this);
    USBDEVICESTATE const enmOld = mUsb->enmState;
    if (aDev != mUsb)
    {
        aDev->pNext = mUsb->pNext;
        aDev->pPrev = mUsb->pPrev;
        USBLibFreeDevice(mUsb);
        mUsb = aDev;
    }
    USBDEVICESTATE const enmNew = mUsb->enmState;
    if (enmNew == enmOld)
        return false;

    HostUSBDeviceState const enmCur = mUniState;
    auto const fnFail = [&] {
        mUSBProxyService->captureCompleted(this, false);
        *aRunFilters = failTransition();
        mMachine.setNull();
    };
    auto const fnReleased = [&](HostUSBDeviceState enmTo) {
        mUSBProxyService->releaseCompleted(this, true);
        *aRunFilters = setState(enmTo);
    };
    bool fChanged = false;
    switch (enmNew)
    {
        case USBDEVICESTATE_USED_BY_HOST:
            if (enmCur == kHostUSBDeviceState_Capturable || enmCur == kHostUSBDeviceState_Unused)
                *aRunFilters = setState(kHostUSBDeviceState_UsedByHost);
            else if (enmCur == kHostUSBDeviceState_Capturing)
                fnFail();
            else if (enmCur == kHostUSBDeviceState_ReleasingToHost)
                fnReleased(kHostUSBDeviceState_UsedByHost);
            break;
        case USBDEVICESTATE_USED_BY_HOST_CAPTURABLE:
            if (enmCur == kHostUSBDeviceState_UsedByHost || enmCur == kHostUSBDeviceState_Unused)
            {
                *aRunFilters = setState(kHostUSBDeviceState_Capturable);
                fChanged = enmCur == kHostUSBDeviceState_UsedByHost;
            }
            else if (enmCur == kHostUSBDeviceState_Capturing)
                fnFail();
            else if (enmCur == kHostUSBDeviceState_ReleasingToHost)
                fnReleased(kHostUSBDeviceState_Capturable);
            break;
        case USBDEVICESTATE_UNUSED:
            if (enmCur == kHostUSBDeviceState_UsedByHost || enmCur == kHostUSBDeviceState_Capturable)
            {
                *aRunFilters = setState(kHostUSBDeviceState_Unused);
                fChanged = true;
            }
            else if (enmCur == kHostUSBDeviceState_Capturing && mUniSubState == kHostUSBDeviceSubState_Detach)
                *aRunFilters = advanceTransition(false);
            else if (enmCur == kHostUSBDeviceState_Capturing)
                fnFail();
            else if (enmCur == kHostUSBDeviceState_ReleasingToHost)
                fnReleased(kHostUSBDeviceState_Unused);
            break;
        case USBDEVICESTATE_HELD_BY_PROXY:
            if (enmCur == kHostUSBDeviceState_Capturing)
            {
                mUSBProxyService->captureCompleted(this, true);
                *aRunFilters = advanceTransition(true);
                if (mUniState == kHostUSBDeviceState_AttachingToVM)
                {
                    ComObjPtr<SessionMachine> const pMachine = mMachine;
                    bool fSessionEnded = false;
                    attachToMachine(pMachine, mMaskedIfs, &fSessionEnded);
                    // The machine's session ended during the capture: the device goes on to
                    // the next taker (the ended machine no longer matches any filter).
                    if (fSessionEnded && getObjectState() == Ready && mUniState == kHostUSBDeviceState_HeldByProxy)
                        *aRunFilters = fChanged = true;
                }
            }
            else if (enmCur == kHostUSBDeviceState_ReleasingToHost)
            {
                mUSBProxyService->releaseCompleted(this, false);
                *aRunFilters = setState(kHostUSBDeviceState_HeldByProxy);
            }
            break;
        default:
            break; // unsupported, or used by a machine: nothing to do
    }
    return fChanged;
}

void HostUSBDevice::notifyRemoved()
{
    if (!isWriteLocked())
        return;
    mIsPhysicallyDetached = true;
    bool const fStable = (mUniState >= kHostUSBDeviceState_Unsupported && mUniState <= kHostUSBDeviceState_UsedByVM)
                      || mUniState == kHostUSBDeviceState_PhysDetached;
    if (fStable)
        completePhysicalDetach();
}

void HostUSBDevice::completePhysicalDetach()
{
    if (!isWriteLocked())
        return;
    if (mMachine && (mUniState == kHostUSBDeviceState_UsedByVM || mUniState == kHostUSBDeviceState_AttachingToVM))
        detachFromMachineOnRemoval();
    mMachine.setNull();
    setState(kHostUSBDeviceState_PhysDetached);
}

void HostUSBDevice::detachFromMachineOnRemoval()
{
    setState(kHostUSBDeviceState_PhysDetachingFromVM, kHostUSBDeviceState_PhysDetached);
    ComObjPtr<SessionMachine> const pMachine = mMachine;
    com::Bstr const bstrId(mId.toString());
    {
        UsbLocksLeft locksLeft(this, mUSBProxyService);
        pMachine->onUSBDeviceDetach(bstrId.raw(), nullptr);
    }
    advanceTransition(false);
}
