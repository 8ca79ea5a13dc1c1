// The session machine and USB: what the VM process asks of the host's USB proxy service
// (capture, detach, automatic capture, the filter test for devices of its own), and what the
// proxy service asks and tells the machine. Calls to the client are made with no lock of this
// machine held, so that the VM process may call back meanwhile.
#include <server/session/session-machine.h>

#include <server/host/host.h>
#include <server/root/quillstone.h>
#include <server/hardware/machine-link.h>
#include <server/usb/host-usb-device.h>
#include <server/usb/usb-controller.h>
#include <server/usb/usb-proxy-service.h>

#include "machine/machine-data.h"
#include "machine/machine-session.h"

#include <main/auto-caller.h>
#include <main/error-preserve-scope.h>

#include <glue/auto-lock.h>
#include <glue/guid.h>

HRESULT SessionMachine::RunUSBDeviceFilters(IUSBDevice *aDevice, BOOL *aMatched, ULONG *aMaskedInterfaces)
{
    if (!aDevice)
        return argumentNotNullCheck(aDevice, "aUSBDevice");
    if (isInvalidPointer(aMatched))
        return outPointerCheck(aMatched, "aMatched");
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    // A device of the VM process's own (a remote one) is read there: no lock of ours is held.
    *aMatched = mUSBController->hasMatchingFilter(aDevice, aMaskedInterfaces);
    return S_OK;
}

HRESULT SessionMachine::CaptureUSBDevice(BSTR aId)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    clearError();
    Host *pHost = mParent->host();
    HRESULT const hrc = pHost->ensureUSBProxyReady();
    if (FAILED(hrc))
        return hrc;
    ErrorPreserveScope errorScope;
    USBProxyService *pProxy = pHost->usbProxyService();
    if (!pProxy)
        return E_FAIL;
    return pProxy->captureDeviceForVM(this, com::Guid(aId)); // a malformed id is the null UUID
}

HRESULT SessionMachine::DetachUSBDevice(BSTR aId, BOOL aDone)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    USBProxyService *pProxy = mParent->host()->usbProxyService();
    if (!pProxy)
        return E_FAIL;
    return pProxy->detachDeviceFromVM(this, com::Guid(aId), aDone != FALSE);
}

HRESULT SessionMachine::AutoCaptureUSBDevices()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    mUSBController->syncProxyFilters(true /*aInsertFilters*/);
    USBProxyService *pProxy = mParent->host()->usbProxyService();
    if (!pProxy)
        return E_FAIL;
    return pProxy->captureMatchingDevicesForVM(this);
}

HRESULT SessionMachine::DetachAllUSBDevices(BOOL aDone)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    mUSBController->syncProxyFilters(false /*aInsertFilters*/);
    USBProxyService *pProxy = mParent->host()->usbProxyService();
    if (!pProxy)
        return E_FAIL;
    return pProxy->detachAllDevicesFromVM(this, aDone != FALSE, false /*aAbnormal*/);
}

bool SessionMachine::hasMatchingUSBFilter(HostUSBDevice *aDevice, ULONG *aMaskedIfs)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return false;
    // Read without the machine lock: the state only changes under the host's lock's callers.
    switch (getMachineStateNoLock())
    {
        case MachineState_Running:
        case MachineState_Paused:
        case MachineState_Starting:
        case MachineState_Restoring:
        case MachineState_TeleportingIn:
            break;
        default:
            return false;
    }
    USBFILTERDEVICEDESC desc{};
    bool fCapturable = false;
    if (!aDevice->describeForFilters(desc, &fCapturable))
        return false;
    return mUSBController->hasMatchingFilter(desc, fCapturable, aMaskedIfs);
}

HRESULT SessionMachine::onUSBDeviceAttach(IUSBDevice *aDevice, IQuillstoneErrorInfo *aError, ULONG aMaskedIfs)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    ComPtr<IInternalSessionControl> pDirect;
    {
        util::AutoReadLock alock(this);
        pDirect = mSession->mDirectControl;
    }
    if (!pDirect)
        return E_FAIL; // the session has ended
    return pDirect->OnUSBDeviceAttach(aDevice, aError, aMaskedIfs);
}

HRESULT SessionMachine::onUSBDeviceDetach(CBSTR aId, IQuillstoneErrorInfo *aError)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    ComPtr<IInternalSessionControl> pDirect;
    {
        util::AutoReadLock alock(this);
        pDirect = mSession->mDirectControl;
    }
    if (!pDirect)
        return E_FAIL;
    return pDirect->OnUSBDeviceDetach(const_cast<BSTR>(aId), aError);
}
