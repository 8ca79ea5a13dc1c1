// Host PCI devices assigned to the machine: the list, attaching (ICH9 only) and detaching with
// its plug event. The machine keeps the assignments as settings records; the attachment objects
// clients see are made from them when asked for.
#include "machine-data.h"

#include <server/root/quillstone.h>


#include <main/api-getter.h>
#include <main/auto-caller.h>
#include <main/event-desc.h>
#include <main/pci-device-attachment.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <optional>
#include <vector>

namespace {

/** The client's view of one assignment record; null when it cannot be made. */
ComObjPtr<PciDeviceAttachment> attachmentOf(Machine *pMachine, const settings::HostPciDevice &rDevice)
{
    ComObjPtr<PciDeviceAttachment> pAttachment;
    if (FAILED(pAttachment.createObject()) ||
        FAILED(pAttachment->init(pMachine, com::Bstr(rDevice.strDeviceName), static_cast<LONG>(rDevice.uHostAddress),
                                 static_cast<LONG>(rDevice.uGuestAddress), true /*aPhysical*/)))
        pAttachment.setNull();
    return pAttachment;
}

/** Fires the host PCI plug event (67) on the root object's source. */
void emitHostPciDevicePlugEvent(IEventSource *aSource, CBSTR aMachineId, bool fPlugged, bool fSuccess,
                                IPciDeviceAttachment *aAttachment, CBSTR aMessage)
{
    EventDesc evDesc;
    if (SUCCEEDED(evDesc.init(aSource, QuilEventType_OnHostPciDevicePlug, aMachineId, fPlugged ? TRUE : FALSE,
                              fSuccess ? TRUE : FALSE, aAttachment, aMessage)))
        evDesc.fire(0);
}

} // namespace

HRESULT Machine::get_PciDeviceAssignments(SAFEARRAY **aAssignments)
{
    if (!aAssignments)
        return outPointerCheck(aAssignments, "aAssignments");
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    std::vector<ComObjPtr<PciDeviceAttachment>> attachments;
    for (const settings::HostPciDevice &rDevice : mHWData->mPciDeviceAssignments)
        attachments.push_back(attachmentOf(this, rDevice));
    com::SafeIfaceArray<IPciDeviceAttachment> aList(attachments);
    aList.detachTo(aAssignments);
    return S_OK;
}

HRESULT Machine::AttachHostPciDevice(LONG aHostAddress, LONG aDesiredGuestAddress, BOOL /*aTryToUnbind*/)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    HRESULT const hrc = checkStateDependency(MutableStateDep);
    if (FAILED(hrc))
        return hrc;
    if (getChipsetType() != ChipsetType_ICH9)
        return setError(E_INVALIDARG, "Host PCI attachment only supported with ICH9 chipset");
    for (const settings::HostPciDevice &rDevice : mHWData->mPciDeviceAssignments)
        if (static_cast<LONG>(rDevice.uHostAddress) == aHostAddress)
            return setError(E_INVALIDARG, "Device with host PCI address already attached to this VM");
    // Bus in bits 8 to 15, device in bits 3 to 7, function in bits 0 to 2.
    uint32_t const uAddress = static_cast<uint32_t>(aHostAddress);
    settings::HostPciDevice device;
    device.strDeviceName = com::Utf8StrFmt("host%02x:%02x.%x", (uAddress >> 8) & 0xff, (uAddress >> 3) & 0x1f,
                                           uAddress & 0x7);
    device.uHostAddress = uAddress;
    device.uGuestAddress = static_cast<uint32_t>(aDesiredGuestAddress);
    setModified(hardware::Modified_MachineData);
    mHWData.backup();
    mHWData->mPciDeviceAssignments.push_back(device);
    return S_OK;
}

HRESULT Machine::DetachHostPciDevice(LONG aHostAddress)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    std::optional<settings::HostPciDevice> removed;
    {
        util::AutoWriteLock alock(this);
        HRESULT const hrc = checkStateDependency(MutableStateDep);
        if (FAILED(hrc))
            return hrc;
        for (const settings::HostPciDevice &rDevice : mHWData->mPciDeviceAssignments)
            if (static_cast<LONG>(rDevice.uHostAddress) == aHostAddress)
            {
                removed = rDevice;
                break;
            }
        if (removed)
        {
            setModified(hardware::Modified_MachineData);
            mHWData.backup();
            mHWData->mPciDeviceAssignments.remove(*removed);
        }
    }
    if (!removed)
        return setError(QUIL_E_OBJECT_NOT_FOUND, "No host PCI device %08x attached", static_cast<uint32_t>(aHostAddress));
    // The event goes out without the machine lock: listeners may call back.
    ComPtr<IEventSource> pSource;
    mParent->get_EventSource(pSource.asOutParam());
    ComObjPtr<PciDeviceAttachment> const pAttachment = attachmentOf(this, *removed);
    emitHostPciDevicePlugEvent(pSource, getId().toUtf16().raw(), false /*fPlugged*/, true /*fSuccess*/,
                               pAttachment, nullptr);
    return S_OK;
}
