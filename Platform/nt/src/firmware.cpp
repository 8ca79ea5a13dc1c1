// The firmware's configuration database that drivers without plug and play search, and the
// resource claims they report.
#include "kernel.h"

#include <nt/firmware.h>
#include <nt/rtl.h>
#include <nt/sim.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace {

// Keeps a list of described devices and a map of claimed resources, both guarded by one mutex. A
// query copies the device list, numbers the matching controllers and passes each match to the
// caller's callout as registry-style value entries built by the helpers here. A resource report
// goes the other way: the caller's list is flattened to partial descriptors, compared with the
// claims of other owners, and stored if nothing overlaps. Devices have to be added before a query
// can find them, and a reset empties both stores together.
std::mutex g_FwLock;
// Insertion order matters, because controller numbers are counted from it during a query.
// Duplicates are kept and numbered separately.
std::vector<ntsim::FirmwareDevice> g_FwDevices;
/** The claims by owner (a device or a driver object). */
std::map<const void *, std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR>> g_FwClaims;

/** One information entry: a nameless value of the type with its data behind the header. */
std::vector<uint64_t> FwEntry(ULONG uType, const void *pvData, size_t cbData)
{
    // Rounds the header up to a multiple of 8 so the data behind it starts aligned, for example an
    // offset of 20 becomes 24. The buffer is made of 64-bit words for the same reason, and its
    // zero fill leaves the name length at 0.
    size_t const cbHeader = (offsetof(KEY_VALUE_FULL_INFORMATION, Name) + 7) & ~size_t(7);
    std::vector<uint64_t> buf((cbHeader + cbData + 7) / 8 + 1, 0);
    auto *pInfo = reinterpret_cast<KEY_VALUE_FULL_INFORMATION *>(buf.data());
    pInfo->Type = uType;
    pInfo->DataOffset = static_cast<ULONG>(cbHeader);
    pInfo->DataLength = static_cast<ULONG>(cbData);
    if (cbData)
        memcpy(reinterpret_cast<uint8_t *>(buf.data()) + cbHeader, pvData, cbData);
    return buf;
}

/** A full resource descriptor with the partial descriptors, then the device-specific data. */
std::vector<uint8_t> FwFullDescriptor(const ntsim::FirmwareDevice &d, const std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> &partials,
                                      const std::vector<uint8_t> &specific)
{
    size_t const cbHeader = offsetof(CM_FULL_RESOURCE_DESCRIPTOR, PartialResourceList.PartialDescriptors);
    // Non-empty specific data adds one more descriptor to the count, while its raw bytes follow
    // the last descriptor and are not counted. Two partials plus 10 specific bytes give a count of
    // 3.
    size_t const cPartials = partials.size() + (specific.empty() ? 0 : 1);
    std::vector<uint8_t> v(cbHeader + cPartials * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR) + specific.size(), 0);
    auto *pFull = reinterpret_cast<CM_FULL_RESOURCE_DESCRIPTOR *>(v.data());
    pFull->InterfaceType = d.enmBus;
    pFull->BusNumber = d.uBus;
    pFull->PartialResourceList.Version = 1;
    pFull->PartialResourceList.Revision = 1;
    pFull->PartialResourceList.Count = static_cast<ULONG>(cPartials);
    uint8_t *p = v.data() + cbHeader;
    for (const CM_PARTIAL_RESOURCE_DESCRIPTOR &r : partials)
    {
        memcpy(p, &r, sizeof(r));
        p += sizeof(r);
    }
    if (!specific.empty())
    {
        CM_PARTIAL_RESOURCE_DESCRIPTOR r{};
        r.Type = CmResourceTypeDeviceSpecific;
        // The first data word holds the byte length, which FwPartials relies on to step over the
        // bytes that follow.
        r.u.DeviceSpecificData.Data[0] = static_cast<ULONG>(specific.size());
        memcpy(p, &r, sizeof(r));
        memcpy(p + sizeof(r), specific.data(), specific.size());
    }
    return v;
}

/** The partial descriptors of a resource list, device-specific data skipped. */
std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> FwPartials(const CM_RESOURCE_LIST *pList, ULONG cbList)
{
    std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> v;
    // A missing list, or one too short to hold its own count, yields an empty result, which the
    // resource report treats as a release.
    if (!pList || cbList < offsetof(CM_RESOURCE_LIST, List))
        return v;
    auto const *pb = reinterpret_cast<const uint8_t *>(pList);
    size_t off = offsetof(CM_RESOURCE_LIST, List);
    size_t const cbFullHdr = offsetof(CM_FULL_RESOURCE_DESCRIPTOR, PartialResourceList.PartialDescriptors);
    for (ULONG iFull = 0; iFull < pList->Count && off + cbFullHdr <= cbList; iFull++)
    {
        auto const *pFull = reinterpret_cast<const CM_FULL_RESOURCE_DESCRIPTOR *>(pb + off);
        ULONG const c = pFull->PartialResourceList.Count;
        off += cbFullHdr;
        // Both loops check the remaining bytes as well as the stated count, so a truncated list
        // gives just the descriptors that fit completely.
        for (ULONG i = 0; i < c && off + sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR) <= cbList; i++)
        {
            CM_PARTIAL_RESOURCE_DESCRIPTOR r;
            memcpy(&r, pb + off, sizeof(r));
            off += sizeof(r);
            if (r.Type == CmResourceTypeDeviceSpecific)
                off += r.u.DeviceSpecificData.Data[0];
            else
                v.push_back(r);
        }
    }
    return v;
}

// Tells whether two claims conflict. Sharing has to be declared by both sides, interrupts collide
// on an equal vector, and types other than port, memory and interrupt never conflict.
bool FwOverlap(const CM_PARTIAL_RESOURCE_DESCRIPTOR &a, const CM_PARTIAL_RESOURCE_DESCRIPTOR &b)
{
    if (a.Type != b.Type)
        return false;
    if (a.ShareDisposition == CmResourceShareShared && b.ShareDisposition == CmResourceShareShared)
        return false;
    if (a.Type == CmResourceTypeInterrupt)
        return a.u.Interrupt.Vector == b.u.Interrupt.Vector;
    if (a.Type != CmResourceTypePort && a.Type != CmResourceTypeMemory)
        return false;
    int64_t const aStart = a.u.Generic.Start.QuadPart, bStart = b.u.Generic.Start.QuadPart;
    // Ranges are half-open, so neighbours don't collide: start 0x3F8 with length 8 ends at 0x400,
    // and a range starting at 0x400 is free. With a start of 0x3FF the two would overlap.
    return aStart < bStart + int64_t(b.u.Generic.Length) && bStart < aStart + int64_t(a.u.Generic.Length);
}

} // namespace

namespace ntsim {

namespace detail {
void FirmwareReset()
{
    std::lock_guard<std::mutex> lock(g_FwLock);
    g_FwDevices.clear();
    g_FwClaims.clear();
}
} // namespace detail

void AddFirmwareDevice(const FirmwareDevice &device)
{
    std::lock_guard<std::mutex> lock(g_FwLock);
    g_FwDevices.push_back(device);
}

} // namespace ntsim

extern "C" {

NTSTATUS IoQueryDeviceDescription(INTERFACE_TYPE *BusType, PULONG BusNumber, PCONFIGURATION_TYPE ControllerType,
                                  PULONG ControllerNumber, PCONFIGURATION_TYPE PeripheralType,
                                  PULONG PeripheralNumber, PIO_QUERY_DEVICE_ROUTINE CalloutRoutine,
                                  PVOID Context) noexcept
{
    std::vector<ntsim::FirmwareDevice> devices;
    {
        // The list is copied so that the callouts run without the lock. The mutex is not
        // recursive, so a callout that reports resources from the same thread would otherwise
        // block on it.
        std::lock_guard<std::mutex> lock(g_FwLock);
        devices = g_FwDevices;
    }
    // Stays the result when no device matches, which includes a null controller type.
    NTSTATUS rc = STATUS_OBJECT_NAME_NOT_FOUND;
    std::map<std::pair<int, ULONG>, ULONG> nextController;   // per bus
    for (const ntsim::FirmwareDevice &d : devices)
    {
        if ((BusType && d.enmBus != *BusType) || (BusNumber && d.uBus != *BusNumber)
            || !ControllerType || d.enmController != *ControllerType)
            continue;
        // Counted before the number and peripheral filters, so a controller keeps its number
        // whatever else is asked. With two matching controllers on one bus, a request for number 1
        // skips the first and reports the second.
        ULONG const iController = nextController[{int(d.enmBus), d.uBus}]++;
        if ((ControllerNumber && iController != *ControllerNumber) || (PeripheralType && d.enmPeripheral != *PeripheralType)
            || (PeripheralNumber && *PeripheralNumber != 0))
            continue;
        char16_t const wszEmpty[1] = {};
        std::vector<uint8_t> const controllerData = FwFullDescriptor(d, d.controllerResources, {});
        auto ctlId = FwEntry(REG_SZ, wszEmpty, sizeof(wszEmpty));
        auto ctlData = FwEntry(REG_FULL_RESOURCE_DESCRIPTOR, controllerData.data(), controllerData.size());
        // These arrays point into the local buffers, so the callout may use the entries only until
        // it returns. The bus slots are all null.
        KEY_VALUE_FULL_INFORMATION *apBus[3] = {}, *apCtl[3] = {
            reinterpret_cast<KEY_VALUE_FULL_INFORMATION *>(ctlId.data()),
            reinterpret_cast<KEY_VALUE_FULL_INFORMATION *>(ctlData.data()), nullptr};
        std::vector<uint8_t> const peripheralData = FwFullDescriptor(d, {}, d.peripheralData);
        std::u16string const id = d.peripheralId;
        // The size includes the terminating zero: a three-character identifier takes 8 bytes.
        auto perId = FwEntry(REG_SZ, id.c_str(), (id.size() + 1) * sizeof(char16_t));
        auto perData = FwEntry(REG_FULL_RESOURCE_DESCRIPTOR, peripheralData.data(), peripheralData.size());
        KEY_VALUE_FULL_INFORMATION *apPer[3] = {reinterpret_cast<KEY_VALUE_FULL_INFORMATION *>(perId.data()),
                                                reinterpret_cast<KEY_VALUE_FULL_INFORMATION *>(perData.data()), nullptr};
        UNICODE_STRING path;
        RtlInitUnicodeString(&path, u"\\Registry\\Machine\\Hardware\\Description\\System\\MultifunctionAdapter\\0");
        rc = CalloutRoutine(Context, &path, d.enmBus, d.uBus, apBus, d.enmController, iController, apCtl,
                            PeripheralType ? d.enmPeripheral : CONFIGURATION_TYPE(0), 0,
                            PeripheralType ? apPer : nullptr);
        // The first failing callout ends the enumeration and its status goes to the caller;
        // otherwise the last callout's status is returned.
        if (!NT_SUCCESS(rc))
            return rc;
    }
    return rc;
}

NTSTATUS IoReportResourceUsage(PUNICODE_STRING, PDRIVER_OBJECT DriverObject, PCM_RESOURCE_LIST DriverList,
                               ULONG DriverListSize, PDEVICE_OBJECT DeviceObject, PCM_RESOURCE_LIST DeviceList,
                               ULONG DeviceListSize, BOOLEAN, BOOLEAN *ConflictDetected) noexcept
{
    // The presence of a device list decides both the owner key and which list is read.
    const void *pOwner = DeviceList ? static_cast<const void *>(DeviceObject) : DriverObject;
    std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> const claim =
        DeviceList ? FwPartials(DeviceList, DeviceListSize) : FwPartials(DriverList, DriverListSize);
    *ConflictDetected = FALSE;
    std::lock_guard<std::mutex> lock(g_FwLock);
    for (const auto &[pOther, others] : g_FwClaims)
        if (pOther != pOwner)
            for (const CM_PARTIAL_RESOURCE_DESCRIPTOR &a : claim)
                for (const CM_PARTIAL_RESOURCE_DESCRIPTOR &b : others)
                    if (FwOverlap(a, b))
                    {
                        *ConflictDetected = TRUE;
                        // A conflict is reported through the flag, not the status. Returning here
                        // leaves the new claim unrecorded and the owner's earlier claim in place.
                        return STATUS_SUCCESS;
                    }
    // A report replaces the owner's whole previous claim rather than adding to it, and an empty
    // one releases it. The owner's own entry was skipped above, so repeating a claim does not
    // conflict with itself.
    if (claim.empty())
        g_FwClaims.erase(pOwner);
    else
        g_FwClaims[pOwner] = claim;
    return STATUS_SUCCESS;
}

} // extern "C"
