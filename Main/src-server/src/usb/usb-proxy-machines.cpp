// The USB proxy service and the machines: who gets a free device (the host's global filters,
// then the running machines' filters, else hold or release), the list clients read, and the
// requests of machines' sessions. Lock order: the host's (the service's) lock, then a machine's
// (automatic capture only), then a device's.
#include <server/usb/usb-proxy-service.h>
#include <server/usb/host-usb-device-filter.h>
#include <server/usb/host-usb-device.h>

#include <server/host/host.h>
#include <server/session/session-machine.h>

#include <main/quillstone-base.h>

#include <glue/auto-lock.h>
#include <glue/guid.h>
#include <glue/safearray.h>

#include <rt/log.h>

namespace {

/** An internal consistency failure of the service: E_FAIL with the assertion text, on IHost. */
HRESULT usbProxyAssertion(const char *pszCondition, int iLine, const char *pszFunction, const char *pszDetail = nullptr)
{
    com::Utf8Str strText;
    if (pszDetail)
        strText.printf("Assertion failed: [%s] at '%s' (%d) in %s.\n%s.\nPlease contact the product vendor!",
                       pszCondition, __FILE__, iLine, pszFunction, pszDetail);
    else
        strText.printf("Assertion failed: [%s] at '%s' (%d) in %s.\nPlease contact the product vendor!", pszCondition,
                       __FILE__, iLine, pszFunction);
    return QuillstoneBase::setErrorInternal(E_FAIL, comIIDOf<IHost>(), "USBProxyService", strText, false, true);
}

} // namespace

HRESULT USBProxyService::getDeviceArray(SAFEARRAY **aUSBDevices)
{
    if (QuillstoneBase::isInvalidPointer(aUSBDevices))
        return QuillstoneBase::setErrorInternal(
            E_POINTER, comIIDOf<IHost>(), "USBProxyService",
            com::Utf8StrFmt("Output argument %s points to invalid memory location (%p)", "aUSBDevices", aUSBDevices),
            false, true);
    if (!lockHandle()->isWriteLockOnCurrentThread())
        return E_FAIL;
    std::vector<ComPtr<IHostUSBDevice>> llDevices;
    for (const ComObjPtr<HostUSBDevice> &pDevice : mDevices)
        llDevices.emplace_back(static_cast<IHostUSBDevice *>(pDevice));
    com::SafeIfaceArray<IHostUSBDevice> aDevices(llDevices);
    aDevices.detachTo(aUSBDevices);
    return S_OK;
}

ComObjPtr<HostUSBDevice> USBProxyService::lookupDevice(const com::Guid &aId)
{
    for (const ComObjPtr<HostUSBDevice> &pDevice : mDevices)
        if (pDevice->getId() == aId)
            return pDevice;
    return ComObjPtr<HostUSBDevice>();
}

HRESULT USBProxyService::applyFiltersToDevice(HostUSBDevice *aDevice, const SessionMachineList &aMachines,
                                              SessionMachine *aIgnoreMachine)
{
    if (!lockHandle()->isWriteLockOnCurrentThread() || !aDevice->lockHandle()->isWriteLockOnCurrentThread())
        return E_FAIL;
    if (!aDevice->isCapturableOrHeld())
        return E_FAIL;

    // The host's global filters first: Ignore gives the device back at once, Hold decides the fallback.
    Host::USBDeviceFilterList llFilters;
    mHost->copyOrderedFilters(llFilters);
    bool fHold = false;
    for (const ComObjPtr<HostUSBDeviceFilter> &pFilter : llFilters)
    {
        util::AutoWriteLock filterLock(pFilter);
        if (!aDevice->matchesFilter(pFilter->getData()))
            continue;
        USBDeviceFilterAction enmAction = USBDeviceFilterAction_Null;
        pFilter->get_Action(&enmAction);
        if (enmAction == USBDeviceFilterAction_Ignore)
        {
            aDevice->beginReleaseToHost();
            return S_OK;
        }
        if (enmAction == USBDeviceFilterAction_Hold)
        {
            fHold = true;
            break;
        }
    }

    // Then the running machines, in the registry's order.
    for (const ComObjPtr<SessionMachine> &pMachine : aMachines)
    {
        if (pMachine == aIgnoreMachine)
            continue;
        if (offerDeviceToMachine(pMachine, aDevice))
            return S_OK;
    }
    if (fHold)
        aDevice->beginHold();
    else
        aDevice->beginReleaseToHost();
    return S_OK;
}

bool USBProxyService::offerDeviceToMachine(SessionMachine *aMachine, HostUSBDevice *aDevice)
{
    if (!lockHandle()->isWriteLockOnCurrentThread() || !aDevice->lockHandle()->isWriteLockOnCurrentThread())
        return false;
    ULONG uMaskedIfs = 0;
    if (!aMachine->hasMatchingUSBFilter(aDevice, &uMaskedIfs))
        return false;
    HRESULT const hrc = aDevice->beginCaptureForVM(aMachine, false, uMaskedIfs);
    return SUCCEEDED(hrc) || hrc == E_UNEXPECTED; // E_UNEXPECTED: the device is gone
}

HRESULT USBProxyService::captureDeviceForVM(SessionMachine *aMachine, const com::Guid &aId)
{
    if (!aMachine)
    {
        usbProxyAssertion("aMachine", __LINE__, "USBProxyService::captureDeviceForVM");
        return E_INVALIDARG;
    }
    util::AutoWriteLock alock(this);
    ComObjPtr<HostUSBDevice> const pDevice = lookupDevice(aId);
    if (!pDevice)
        return QuillstoneBase::setErrorInternal(
            E_INVALIDARG, comIIDOf<IHost>(), "USBProxyService",
            com::Utf8StrFmt("The USB device with UUID {%RTuuid} is not currently attached to the host", &aId.raw()),
            false, true);
    util::AutoWriteLock devLock(pDevice);
    return pDevice->beginCaptureForVM(aMachine, true);
}

void USBProxyService::rerunFiltersAfterDetach(HostUSBDevice *aDevice, const SessionMachineList &aMachines,
                                              SessionMachine *aMachine)
{
    HRESULT const hrc2 = applyFiltersToDevice(aDevice, aMachines, aMachine);
    if (FAILED(hrc2))
        usbProxyAssertion("SUCCEEDED(hrc2)", __LINE__, "USBProxyService::detachDeviceFromVM",
                          com::Utf8StrFmt("COM RC = %Rhrc (0x%08X)", hrc2, hrc2).c_str());
}

HRESULT USBProxyService::detachDeviceFromVM(SessionMachine *aMachine, const com::Guid &aId, bool aDone)
{
    SessionMachineList llOpenedMachines;
    openMachines(llOpenedMachines);
    util::AutoWriteLock alock(this);
    ComObjPtr<HostUSBDevice> const pDevice = lookupDevice(aId);
    if (!pDevice)
        return usbProxyAssertion("!pHostDevice.isNull()", __LINE__, "USBProxyService::detachDeviceFromVM");
    util::AutoWriteLock devLock(pDevice);
    bool fRunFilters = false;
    HRESULT const hrc = pDevice->handleDetachFromVM(aMachine, aDone, &fRunFilters);
    if (SUCCEEDED(hrc) && fRunFilters)
        rerunFiltersAfterDetach(pDevice, llOpenedMachines, aMachine);
    return hrc;
}

HRESULT USBProxyService::captureMatchingDevicesForVM(SessionMachine *aMachine)
{
    util::AutoWriteLock alock(this);
    util::AutoWriteLock machineLock(aMachine);
    HostUSBDeviceList const llDevices = mDevices;
    for (const ComObjPtr<HostUSBDevice> &pDevice : llDevices)
    {
        util::AutoWriteLock devLock(pDevice);
        if (!pDevice->isCapturableOrHeld() || !aMachine)
            continue;
        ULONG uMaskedIfs = 0;
        if (aMachine->hasMatchingUSBFilter(pDevice, &uMaskedIfs))
            pDevice->beginCaptureForVM(aMachine, false, uMaskedIfs);
    }
    return S_OK;
}

HRESULT USBProxyService::detachAllDevicesFromVM(SessionMachine *aMachine, bool aDone, bool aAbnormal)
{
    SessionMachineList llOpenedMachines;
    openMachines(llOpenedMachines);
    util::AutoWriteLock alock(this);
    HostUSBDeviceList const llDevices = mDevices;
    for (const ComObjPtr<HostUSBDevice> &pDevice : llDevices)
    {
        util::AutoWriteLock devLock(pDevice);
        if (pDevice->getMachine() != aMachine)
            continue;
        bool fRunFilters = false;
        HRESULT const hrc = pDevice->handleDetachFromVM(aMachine, aDone, &fRunFilters, aAbnormal);
        if (SUCCEEDED(hrc) && fRunFilters)
            rerunFiltersAfterDetach(pDevice, llOpenedMachines, aMachine);
    }
    return S_OK;
}
