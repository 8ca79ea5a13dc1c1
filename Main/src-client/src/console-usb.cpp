// USB devices in the console: the IConsole methods, the server's attach and detach notices,
// the proxies on the emulation thread, the capture at power-up and the device lists of
// remote display clients.
#include <client/console.h>
#include <client/console-qrdp-server.h>
#include <client/remote-usb-device.h>
#include <client/usb-device.h>
#include <client/vm-users.h>

#include "com-rc-detail.h"
#include "console-usb-failure.h"
#include "console-log.h"

#include <main/auto-caller.h>
#include <main/state-names.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/guid.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <vmm/pdm.h>
#include <vmm/vmreq.h>

#include <rt/err.h>
#include <rt/string.h>
#include <rt/utf8.h>

#include <algorithm>

namespace {
/** The position of the attached device with that UUID, or the list's size. */
size_t consoleUsbFind(const std::vector<ComObjPtr<OUSBDevice>> &rList, const com::Guid &rUuid)
{
    auto const it = std::find_if(rList.begin(), rList.end(),
                                 [&](const ComObjPtr<OUSBDevice> &p) { return p->id() == rUuid; });
    return static_cast<size_t>(it - rList.begin());
}

/** Takes the thread's error information away; the error object when it is one of ours. */
ComPtr<IQuillstoneErrorInfo> consoleUsbTakeError()
{
    ComPtr<IErrorInfo> pError;
    GetErrorInfo(0, pError.asOutParam());
    ComPtr<IQuillstoneErrorInfo> pInfo;
    if (pError)
        pError->QueryInterface(comIIDOf<IQuillstoneErrorInfo>(), reinterpret_cast<void **>(pInfo.asOutParam()));
    return pInfo;
}
/**
 * Repairs a client's text in place; the number of bytes replaced. The runtime's purge lets
 * sequences of five and six bytes stand, which no UTF-16 text can take: such a text keeps
 * only its ASCII.
 */
size_t consoleUsbRepairText(char *psz)
{
    size_t cReplaced = RTStrPurgeEncoding(psz);
    size_t cwc = 0;
    if (RT_FAILURE(RTStrCalcUtf16LenEx(psz, RTSTR_MAX, &cwc)))
        for (char *pch = psz; *pch; ++pch)
            if (static_cast<unsigned char>(*pch) >= 0x80)
            {
                *pch = '?';
                ++cReplaced;
            }
    return cReplaced;
}
} // namespace

com::Utf8Str consoleUsbProxyFailureText(int vrc)
{
    if (vrc == VERR_VUSB_USBFS_PERMISSION)
        return "Not permitted to open the USB device, check usbfs options";
    if (vrc == VERR_VUSB_NO_PORTS)
        return "Failed to attach the USB device. (No available ports on the USB controller).";
    return com::Utf8StrFmt("Failed to create a proxy device for the USB device. (Error: %Rrc)", vrc);
}

// ---- IConsole ----

HRESULT Console::AttachUSBDevice(BSTR aId)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (mMachineState != MachineState_Running && mMachineState != MachineState_Paused)
        return setError(QUIL_E_INVALID_VM_STATE,
                        "Cannot attach a USB device to the machine which is not running or paused (machine state: %s)",
                        machineStateToString(mMachineState));
    {
        SafeVMPointer ptrVM(this);
        if (!ptrVM.isOk())
            return ptrVM.rc();
        PPDMIBASE pBase = nullptr;
        if (RT_FAILURE(PDMR3QueryLun(ptrVM.uvm(), "usb-ohci", 0, 0, &pBase)))
            return setError(QUIL_E_PDM_ERROR, "The virtual machine does not have a USB controller");
    }
    // The server's capture ends in OnUSBDeviceAttach, which needs this lock.
    ComPtr<IInternalMachineControl> pControl = mMachineControl;
    alock.leave();
    return pControl->CaptureUSBDevice(aId);
}

HRESULT Console::DetachUSBDevice(BSTR aId, IUSBDevice **aDevice)
{
    HRESULT hrc = outPointerCheck(aDevice, "aDevice");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    com::Guid const uuid(aId);
    if (consoleUsbFind(mUSBDevices, uuid) == mUSBDevices.size())
        return setError(E_INVALIDARG, "USB device with UUID {%RTuuid} is not attached to this machine", &uuid.raw());
    ComObjPtr<OUSBDevice> const pDevice = mUSBDevices[consoleUsbFind(mUSBDevices, uuid)];
    ComPtr<IInternalMachineControl> pControl = mMachineControl;

    alock.leave();
    hrc = pControl->DetachUSBDevice(aId, FALSE /*aDone*/);
    alock.enter();
    if (FAILED(hrc))
        return hrc;
    // Looked up again: a detach of the server's may have removed it while the lock was left.
    // Then it is detached already, and the server still hears that the detach is done.
    if (size_t const iDevice = consoleUsbFind(mUSBDevices, uuid); iDevice != mUSBDevices.size())
    {
        hrc = detachUSBDevice(iDevice);
        if (FAILED(hrc))
            return hrc;
    }
    alock.leave();
    hrc = pControl->DetachUSBDevice(aId, TRUE /*aDone*/);
    if (FAILED(hrc))
        return hrc;
    pDevice.queryInterfaceTo(aDevice);
    return S_OK;
}

namespace {
/** The finds' walk over the attached devices: the first whose text fnRead gives equals bstrWanted. */
template <class Fn>
HRESULT consoleUsbFindBy(Console *pConsole, const com::Bstr &bstrWanted, Fn &&fnRead, ComPtr<IUSBDevice> &rFound)
{
    com::SafeIfaceArray<IUSBDevice> devices;
    HRESULT hrc = pConsole->get_USBDevices(devices.outParam());
    if (FAILED(hrc))
        return hrc;
    for (size_t i = 0; i < devices.size(); ++i)
    {
        com::Bstr bstrText;
        hrc = fnRead(devices[i], bstrText.asOutParam());
        if (FAILED(hrc))
            return hrc;
        if (bstrText == bstrWanted) // as text: case matters
        {
            rFound = devices[i];
            return S_OK;
        }
    }
    return S_FALSE;
}

/**
 * The finds' frame after the argument checks: the output check, a caller, the walk, and a new
 * copy of the found device for the caller; fnNotFound reports a miss.
 */
template <class FnRead, class FnNotFound>
HRESULT consoleUsbFindAnswer(Console *pConsole, CBSTR bstrWanted, IUSBDevice **aDevice, FnRead &&fnRead,
                             FnNotFound &&fnNotFound)
{
    HRESULT hrc = pConsole->outPointerCheck(aDevice, "aDevice");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(pConsole);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    ComPtr<IUSBDevice> pFound;
    hrc = consoleUsbFindBy(pConsole, com::Bstr(bstrWanted), fnRead, pFound);
    if (hrc == S_FALSE)
        return fnNotFound();
    if (FAILED(hrc))
        return hrc;
    ComObjPtr<OUSBDevice> pCopy;
    pCopy.createObject();
    hrc = pCopy->init(pFound);
    if (SUCCEEDED(hrc))
        pCopy.queryInterfaceTo(aDevice);
    return hrc;
}
} // namespace

HRESULT Console::FindUSBDeviceByAddress(BSTR aName, IUSBDevice **aDevice)
{
    HRESULT const hrc = argumentNotEmptyCheck(aName, "aAddress");
    if (FAILED(hrc))
        return hrc;
    return consoleUsbFindAnswer(
        this, aName, aDevice, [](IUSBDevice *p, BSTR *pbstr) { return p->get_Address(pbstr); },
        [&] { return setErrorNoLog(QUIL_E_OBJECT_NOT_FOUND, "Could not find a USB device with address '%ls'", aName); });
}

HRESULT Console::FindUSBDeviceById(BSTR aId, IUSBDevice **aDevice)
{
    com::Guid const uuid(aId);
    HRESULT const hrc = argumentConditionCheck(uuid.isNotEmpty(), "aId", "Guid(aId).isEmpty() == false");
    if (FAILED(hrc))
        return hrc;
    // The texts are compared, not the UUIDs: another spelling of the same id finds nothing.
    return consoleUsbFindAnswer(
        this, aId, aDevice, [](IUSBDevice *p, BSTR *pbstr) { return p->get_Id(pbstr); },
        [&] { return setErrorNoLog(QUIL_E_OBJECT_NOT_FOUND, "Could not find a USB device with uuid {%RTuuid}", &uuid.raw()); });
}

// ---- The server's notices ----

HRESULT Console::onUSBDeviceAttach(IUSBDevice *aDevice, IQuillstoneErrorInfo *aError, ULONG aMaskedIfs)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
    {
        reportAssertion("SUCCEEDED(autoCaller.rc())", __FILE__, __LINE__, "Console::onUSBDeviceAttach",
                        comRcDetail(autoCaller.rc()).c_str());
        return autoCaller.rc();
    }
    util::AutoWriteLock alock(this);
    SafeVMPointerQuiet ptrVM(this);
    if (!ptrVM.isOk())
        return ptrVM.rc(); // not powered up, or powering down
    if (aError)
    {
        onUSBDeviceStateChange(aDevice, true /*aAttached*/, aError);
        return S_OK;
    }
    if (!PDMR3USBHasHub(ptrVM.uvm()))
        return E_FAIL;
    HRESULT const hrc = attachUSBDevice(aDevice, aMaskedIfs);
    if (FAILED(hrc))
    {
        // The listeners get the failure; the server gets only the result.
        ComPtr<IQuillstoneErrorInfo> pInfo = consoleUsbTakeError();
        if (pInfo)
            onUSBDeviceStateChange(aDevice, true /*aAttached*/, pInfo);
    }
    return hrc;
}

HRESULT Console::onUSBDeviceDetach(BSTR aId, IQuillstoneErrorInfo *aError)
{
    com::Guid const uuid(aId);
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    size_t const iDevice = consoleUsbFind(mUSBDevices, uuid);
    if (iDevice == mUSBDevices.size())
    {
        AutoVMUser vmUser(this, true /*fQuiet*/);
        return vmUser.isOk() ? E_FAIL : vmUser.rc();
    }
    ComObjPtr<OUSBDevice> const pDevice = mUSBDevices[iDevice];
    if (aError)
    {
        onUSBDeviceStateChange(pDevice, false /*aAttached*/, aError);
        return S_OK;
    }
    HRESULT const hrc = detachUSBDevice(iDevice);
    if (FAILED(hrc))
    {
        ComPtr<IQuillstoneErrorInfo> pInfo = consoleUsbTakeError();
        if (pInfo)
            onUSBDeviceStateChange(pDevice, false /*aAttached*/, pInfo);
    }
    return hrc;
}

// ---- Attach and detach ----

HRESULT Console::attachUSBDevice(IUSBDevice *aHostDevice, ULONG aMaskedIfs)
{
    if (!aHostDevice || !lockHandle()->isWriteLockOnCurrentThread())
        return E_FAIL;
    util::AutoWriteLock alock(this);
    com::Bstr bstrAddress, bstrId;
    BOOL fRemote = FALSE;
    HRESULT hrc = aHostDevice->get_Address(bstrAddress.asOutParam());
    if (SUCCEEDED(hrc))
        hrc = aHostDevice->get_Id(bstrId.asOutParam());
    if (SUCCEEDED(hrc))
        hrc = aHostDevice->get_Remote(&fRemote);
    if (FAILED(hrc))
    {
        reportAssertion("SUCCEEDED(hrc)", __FILE__, __LINE__, "Console::attachUSBDevice", comRcDetail(hrc).c_str());
        return hrc;
    }
    com::Guid const uuid(bstrId);
    com::Utf8Str const strAddress(bstrAddress);
    SafeVMPointer ptrVM(this);
    if (!ptrVM.isOk())
        return ptrVM.rc();

    // The callback takes the lock for its list update.
    alock.leave();
    int const vrc = VMR3ReqCallWait(ptrVM.vm(), VMCPUID_ANY, reinterpret_cast<PFNRT>(usbAttachCallback), 7,
                                    reinterpret_cast<uintptr_t>(this), reinterpret_cast<uintptr_t>(ptrVM.uvm()),
                                    reinterpret_cast<uintptr_t>(aHostDevice), reinterpret_cast<uintptr_t>(&uuid.raw()),
                                    uintptr_t(fRemote != FALSE), reinterpret_cast<uintptr_t>(strAddress.c_str()),
                                    uintptr_t(aMaskedIfs));
    alock.enter();
    if (RT_FAILURE(vrc))
        return setError(E_FAIL, "%s", consoleUsbProxyFailureText(vrc).c_str());
    return S_OK;
}

int Console::usbAttachCallback(uintptr_t uThat, uintptr_t uUVM, uintptr_t uHostDevice, uintptr_t uUuid,
                               uintptr_t fRemote, uintptr_t uAddress, uintptr_t fMaskedIfs)
{
    Console *pThat = reinterpret_cast<Console *>(uThat);
    auto const *pUuid = reinterpret_cast<const RTUUIDVALUE *>(uUuid);
    auto *pHostDevice = reinterpret_cast<IUSBDevice *>(uHostDevice);
    if (!pThat || !pUuid)
        return VERR_INVALID_PARAMETER;
    void *pvRemoteBackend = nullptr;
    if (fRemote)
    {
        // Remote devices are the console's own: the client id comes from its list.
        uint32_t u32ClientId = 0;
        {
            util::AutoReadLock alock(pThat);
            for (const ComObjPtr<RemoteUSBDevice> &p : pThat->mRemoteUSBDevices)
                if (p->id() == com::Guid(*pUuid))
                    u32ClientId = p->clientId();
        }
        pvRemoteBackend = pThat->consoleQRDPServer()->USBBackendRequestPointer(u32ClientId, pUuid);
        if (!pvRemoteBackend)
            return VERR_INVALID_PARAMETER;
    }
    USHORT uPortVersion = 1;
    if (FAILED(pHostDevice->get_PortVersion(&uPortVersion)))
        return VERR_GENERAL_FAILURE;
    int const vrc = PDMR3USBCreateProxyDevice(reinterpret_cast<UVM *>(uUVM), pUuid, fRemote != 0,
                                              reinterpret_cast<const char *>(uAddress), pvRemoteBackend,
                                              uPortVersion == 1 ? 2 /*USB 1.1*/ : 4 /*USB 2.0*/,
                                              static_cast<uint32_t>(fMaskedIfs));
    if (RT_SUCCESS(vrc))
    {
        ComObjPtr<OUSBDevice> pDevice;
        pDevice.createObject();
        pDevice->init(pHostDevice);
        util::AutoWriteLock alock(pThat);
        pThat->mUSBDevices.push_back(pDevice);
        pThat->onUSBDeviceStateChange(pDevice, true /*aAttached*/, nullptr);
    }
    else if (pvRemoteBackend)
        pThat->consoleQRDPServer()->USBBackendReleasePointer(pUuid);
    return vrc;
}

HRESULT Console::detachUSBDevice(size_t iDevice)
{
    if (!lockHandle()->isWriteLockOnCurrentThread())
        return E_FAIL;
    util::AutoWriteLock alock(this);
    SafeVMPointer ptrVM(this);
    if (!ptrVM.isOk())
        return ptrVM.rc();
    if (!PDMR3USBHasHub(ptrVM.uvm()))
        return E_FAIL;
    com::Guid const uuid = mUSBDevices[iDevice]->id();
    alock.leave();
    int const vrc = VMR3ReqCallWait(ptrVM.vm(), VMCPUID_ANY, reinterpret_cast<PFNRT>(usbDetachCallback), 4,
                                    reinterpret_cast<uintptr_t>(this), reinterpret_cast<uintptr_t>(ptrVM.uvm()),
                                    uintptr_t(iDevice), reinterpret_cast<uintptr_t>(&uuid.raw()));
    alock.enter();
    if (RT_FAILURE(vrc))
    {
        reportAssertion("RT_SUCCESS(vrc)", __FILE__, __LINE__, "Console::detachUSBDevice",
                        com::Utf8StrFmt("%Rra", vrc).c_str());
        return E_FAIL;
    }
    return S_OK;
}

int Console::usbDetachCallback(uintptr_t uThat, uintptr_t uUVM, uintptr_t iDevice, uintptr_t uUuid)
{
    Console *pThat = reinterpret_cast<Console *>(uThat);
    auto const *pUuid = reinterpret_cast<const RTUUIDVALUE *>(uUuid);
    if (!pThat || !pUuid)
        return VERR_INVALID_PARAMETER;
    com::Guid const uuid(*pUuid);
    ComObjPtr<OUSBDevice> pDevice;
    {
        // The position was found under the lock the caller left; a detach of the same device
        // may have come between and moved or removed it. Gone: it is detached already.
        util::AutoReadLock alock(pThat);
        size_t iNow = iDevice;
        if (iNow >= pThat->mUSBDevices.size() || pThat->mUSBDevices[iNow]->id() != uuid)
            iNow = consoleUsbFind(pThat->mUSBDevices, uuid);
        if (iNow == pThat->mUSBDevices.size())
            return VINF_SUCCESS;
        pDevice = pThat->mUSBDevices[iNow];
    }
    BOOL fRemote = FALSE;
    if (FAILED(pDevice->get_Remote(&fRemote)))
    {
        setErrorStatic(E_FAIL, "GetRemote() failed");
        fRemote = FALSE;
    }
    // The proxy closes its remote device through the backend: the backend's reference goes after.
    int const vrc = PDMR3USBDetachDevice(reinterpret_cast<UVM *>(uUVM), pUuid);
    if (fRemote)
        pThat->consoleQRDPServer()->USBBackendReleasePointer(pUuid);
    if (RT_SUCCESS(vrc))
    {
        util::AutoWriteLock alock(pThat);
        size_t const iNow = consoleUsbFind(pThat->mUSBDevices, uuid);
        if (iNow != pThat->mUSBDevices.size())
            pThat->mUSBDevices.erase(pThat->mUSBDevices.begin() + static_cast<std::ptrdiff_t>(iNow));
        pThat->onUSBDeviceStateChange(pDevice, false /*aAttached*/, nullptr);
    }
    return vrc;
}

// ---- Power-up ----

HRESULT Console::captureUSBDevices(UVM *pUVM)
{
    if (!lockHandle()->isWriteLockOnCurrentThread())
        return reportAssertion("isWriteLockOnCurrentThread()", __FILE__, __LINE__, "Console::captureUSBDevices");
    PPDMIBASE pBase = nullptr;
    int const vrc = PDMR3QueryLun(pUVM, "usb-ohci", 0, 0, &pBase);
    if (vrc == VERR_PDM_DEVICE_NOT_FOUND || vrc == VERR_PDM_DEVICE_INSTANCE_NOT_FOUND)
        return S_OK; // a machine without a USB controller
    if (RT_FAILURE(vrc))
        return E_FAIL;
    // The server captures what the filters match; the devices arrive through the session's
    // OnUSBDeviceAttach, which needs this lock.
    util::AutoWriteLock alock(this);
    alock.leave();
    HRESULT const hrc = mMachineControl->AutoCaptureUSBDevices();
    alock.enter();
    if (FAILED(hrc))
    {
        reportAssertion("SUCCEEDED(hrc)", __FILE__, __LINE__, "Console::captureUSBDevices", comRcDetail(hrc).c_str());
        return hrc;
    }
    return S_OK;
}

// ---- Remote clients' device lists ----

void Console::processRemoteUSBDevices(uint32_t u32ClientId, void *pvDevices, uint32_t cbDevices)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    util::AutoWriteLock alock(this);
    for (const ComObjPtr<RemoteUSBDevice> &p : mRemoteUSBDevices)
        p->dirty(true);

    // The list is the client's input: the walk stops at a next-offset of 0, at fewer than 2
    // bytes left or at a next-offset beyond the rest, and a descriptor whose fixed part or
    // texts do not lie inside the rest of the list is skipped whole.
    auto *pb = static_cast<uint8_t *>(pvDevices);
    size_t cbLeft = pb ? cbDevices : 0;
    while (cbLeft >= 2)
    {
        uint16_t const offNext = static_cast<uint16_t>(pb[0] | pb[1] << 8);
        if (offNext == 0)
            break;
        RemoteUSBDescriptor desc;
        if (remoteUSBDescriptorRead(pb, cbLeft, desc))
        {
            // Texts may overlap: repairing one can break another that starts inside it, so the
            // repair runs until a pass changes nothing (each change makes a byte ASCII).
            for (size_t cReplaced = 1; cReplaced != 0;)
            {
                cReplaced = 0;
                for (char *psz : {desc.pszManufacturer, desc.pszProduct, desc.pszSerialNumber})
                    if (psz)
                        cReplaced += consoleUsbRepairText(psz);
            }
            // Devices are told apart by the 16 bits of the id that the device object keeps.
            auto const it = std::find_if(mRemoteUSBDevices.begin(), mRemoteUSBDevices.end(),
                                         [&](const ComObjPtr<RemoteUSBDevice> &p) {
                                             return p->clientId() == u32ClientId
                                                 && p->devId() == static_cast<uint16_t>(desc.id);
                                         });
            if (it != mRemoteUSBDevices.end())
                (*it)->dirty(false);
            else
            {
                quilcLogRel("Remote USB: ++++ Vendor %04X. Product %04X. Name = [%s].\n", desc.idVendor,
                            desc.idProduct, desc.pszProduct ? desc.pszProduct : "");
                ComObjPtr<RemoteUSBDevice> pDevice;
                pDevice.createObject();
                pDevice->init(u32ClientId, desc);
                mRemoteUSBDevices.push_back(pDevice);
                BOOL fMatched = FALSE;
                ULONG fMaskedIfs = 0;
                if (mMachineControl)
                    mMachineControl->RunUSBDeviceFilters(pDevice, &fMatched, &fMaskedIfs);
                if (fMatched && onUSBDeviceAttach(pDevice, nullptr, fMaskedIfs) == S_OK)
                    pDevice->captured(true);
            }
        }
        else
            quilcLogRel("Console: skipped a remote device entry of client %u at offset %u: it does not lie "
                        "inside the list.\n",
                        u32ClientId, static_cast<unsigned>(pb - static_cast<uint8_t *>(pvDevices)));
        if (cbLeft < offNext)
            break;
        pb += offNext;
        cbLeft -= offNext;
    }

    while (true)
    {
        auto const it = std::find_if(mRemoteUSBDevices.begin(), mRemoteUSBDevices.end(),
                                     [](const ComObjPtr<RemoteUSBDevice> &p) { return p->dirty(); });
        if (it == mRemoteUSBDevices.end())
            break;
        ComObjPtr<RemoteUSBDevice> const pDevice = *it;
        USHORT idVendor = 0, idProduct = 0;
        com::Bstr bstrProduct;
        pDevice->get_VendorId(&idVendor);
        pDevice->get_ProductId(&idProduct);
        pDevice->get_Product(bstrProduct.asOutParam());
        quilcLogRel("Remote USB: ---- Vendor %04X. Product %04X. Name = [%ls].\n", idVendor, idProduct,
                    bstrProduct.raw());
        if (pDevice->captured())
        {
            com::Bstr bstrId;
            pDevice->get_Id(bstrId.asOutParam());
            onUSBDeviceDetach(bstrId.raw(), nullptr);
        }
        mRemoteUSBDevices.erase(std::find(mRemoteUSBDevices.begin(), mRemoteUSBDevices.end(), pDevice));
    }
}
