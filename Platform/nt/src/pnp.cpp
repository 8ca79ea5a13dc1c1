// Plug and play and power: a bus driver owning the physical devices, AddDevice by hardware
// id, the PnP and power requests sent down a stack, and the power manager's calls.
#include "kernel.h"

#include <nt/io.h>
#include <nt/rtl.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

using namespace ntsim::detail;

namespace {

/** The driver key name every simulated device reports. */
const char16_t kDriverKeyName[] = u"{00000000-0000-0000-0000-000000000000}\\0000";

// The device extension of a physical device made by PnpCreateDevice. It holds C++ objects inside
// memory that belongs to the device object, so PnpCreateDevice builds it with placement new and
// PnpRemove runs its destructor by hand. BusPnp, BusPower and IoGetDeviceProperty cast to it
// without a check, so a device of the bus driver must have it constructed.
struct PdoExt
{
    std::u16string hardwareId;
    // Starts as PowerDeviceD0 and is changed by BusPower when a set-power request for a device
    // state gets down to the bus.
    DEVICE_POWER_STATE devicePower;
    /** The resources the firmware gave the device before plug and play ran (raw form). */
    std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> bootConfig;
};

// Guards the two id maps and the creation of the bus driver. Where both locks are held, g_LoadLock
// is taken first; DriversFor releases this one before it takes the other, which keeps to that
// order.
std::mutex g_PnpLock;
// Ids are kept as registered and folded to upper case at lookup, so DriversFor scans the map
// instead of searching by key. One id may name several drivers.
std::multimap<std::u16string, PDRIVER_OBJECT> g_ByHardwareId;
PDRIVER_OBJECT g_pBus = nullptr;

/** A driver the manager loads when a device needs it and unloads after its last device. */
struct Loader
{
    std::u16string name;
    PDRIVER_INITIALIZE pfnEntry;
    // Null while the driver is not loaded. DriversFor fills it and UnloadUnused clears it, both
    // under g_LoadLock.
    PDRIVER_OBJECT pLoaded = nullptr;
};
std::map<std::u16string, Loader> g_Loaders;                   // by driver name
std::multimap<std::u16string, std::u16string> g_LoadersById;  // id -> driver name
/** Serialises loading and unloading; recursive, as an unload may close a device whose driver
 *  has a removal of its own done meanwhile. */
std::recursive_mutex g_LoadLock;

/** The bus driver's answer to a PnP request on one of its physical devices. */
NTSTATUS BusPnp(PDEVICE_OBJECT pDev, PIRP pIrp)
{
    auto *pExt = static_cast<PdoExt *>(pDev->DeviceExtension);
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(pIrp);
    // Starting from the status already in the request lets a minor code or id type without an
    // answer here go back unchanged. NewPnpIrp presets STATUS_NOT_SUPPORTED, so a query for
    // BusQueryCompatibleIDs that no driver above answers ends with that status and QueryText
    // returns false.
    NTSTATUS rc = pIrp->IoStatus.Status;
    switch (s->MinorFunction)
    {
        // The bus has nothing to do for these, but it must still set success: with the preset
        // STATUS_NOT_SUPPORTED left in place, a start or a removal would look failed to its
        // sender.
        case IRP_MN_START_DEVICE:
        case IRP_MN_STOP_DEVICE:
        case IRP_MN_QUERY_STOP_DEVICE:
        case IRP_MN_CANCEL_STOP_DEVICE:
        case IRP_MN_QUERY_REMOVE_DEVICE:
        case IRP_MN_CANCEL_REMOVE_DEVICE:
        case IRP_MN_REMOVE_DEVICE:
        case IRP_MN_SURPRISE_REMOVAL:
            rc = STATUS_SUCCESS;
            break;
        case IRP_MN_QUERY_CAPABILITIES:
        {
            PDEVICE_CAPABILITIES pCaps = s->Parameters.DeviceCapabilities.Capabilities;
            // The structure belongs to the sender, so its version and size are checked before the
            // writes below; a smaller one would be written past its end.
            if (!pCaps || pCaps->Version < 1 || pCaps->Size < sizeof(DEVICE_CAPABILITIES))
            {
                rc = STATUS_UNSUCCESSFUL;
                break;
            }
            // The working state maps to D0 and each state from PowerSystemSleeping1 on maps to D3.
            // The entry for PowerSystemUnspecified keeps what the sender put there.
            pCaps->DeviceState[PowerSystemWorking] = PowerDeviceD0;
            for (int i = PowerSystemSleeping1; i < PowerSystemMaximum; i++)
                pCaps->DeviceState[i] = PowerDeviceD3;
            pCaps->SystemWake = PowerSystemUnspecified;
            pCaps->DeviceWake = PowerDeviceUnspecified;
            rc = STATUS_SUCCESS;
            break;
        }
        case IRP_MN_QUERY_ID:
            // Both id types get the same block. A reader of the device id stops at the first zero,
            // so the extra terminator of the list form does not disturb it.
            if (s->Parameters.QueryId.IdType == BusQueryHardwareIDs || s->Parameters.QueryId.IdType == BusQueryDeviceID)
            {
                // A multi-string: the id, then an empty string.
                size_t cwc = pExt->hardwareId.size();
                // Room for the text and two terminators: an id of 5 characters takes (5 + 2) * 2 =
                // 14 bytes. The block passes to the sender of the query, which frees it, as
                // QueryText does.
                auto *pwsz = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, (cwc + 2) * 2, 0x20706E50));
                memcpy(pwsz, pExt->hardwareId.c_str(), cwc * 2);
                pwsz[cwc] = pwsz[cwc + 1] = 0;
                pIrp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(pwsz);
                rc = STATUS_SUCCESS;
            }
            break;
        default:
            break;
    }
    pIrp->IoStatus.Status = rc;
    // After completion the request is its sender's again and may be freed, so the return value
    // comes from the local rc and not from the request.
    IofCompleteRequest(pIrp, IO_NO_INCREMENT);
    return rc;
}

// Ends a power request at the bottom of the stack. Success is the answer to every minor code but
// IRP_MN_WAIT_WAKE, queries included.
NTSTATUS BusPower(PDEVICE_OBJECT pDev, PIRP pIrp)
{
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(pIrp);
    // The type is tested first because State is a union: for a system request it holds a system
    // state, which must not be stored as a device state.
    if (s->MinorFunction == IRP_MN_SET_POWER && s->Parameters.Power.Type == DevicePowerState)
        static_cast<PdoExt *>(pDev->DeviceExtension)->devicePower = s->Parameters.Power.State.DeviceState;
    NTSTATUS rc = s->MinorFunction == IRP_MN_WAIT_WAKE ? STATUS_NOT_SUPPORTED : STATUS_SUCCESS;
    pIrp->IoStatus.Status = rc;
    IofCompleteRequest(pIrp, IO_NO_INCREMENT);
    return rc;
}

// Creates the bus driver on first use and returns the same object until PnpReset clears the
// pointer. The lock is held across the creation so that two threads cannot make two; the entry
// routine below must therefore not take g_PnpLock.
PDRIVER_OBJECT Bus()
{
    std::lock_guard<std::mutex> lock(g_PnpLock);
    if (!g_pBus)
    {
        NTSTATUS rc;
        g_pBus = ntsim::CreateDriver(u"\\Driver\\SimBus",
                                     [](PDRIVER_OBJECT pDrv, PUNICODE_STRING) -> NTSTATUS {
                                         pDrv->MajorFunction[IRP_MJ_PNP] = BusPnp;
                                         pDrv->MajorFunction[IRP_MJ_POWER] = BusPower;
                                         return STATUS_SUCCESS;
                                     },
                                     &rc);
    }
    return g_pBus;
}

// Builds a request with one stack location for each device from pTop down. The caller fills in the
// parameters through the next location and hands the request to Send, which also frees it.
PIRP NewPnpIrp(PDEVICE_OBJECT pTop, UCHAR bMajor, UCHAR bMinor)
{
    PIRP pIrp = IoAllocateIrp(pTop->StackSize, FALSE);
    // A request that no driver handles comes back with this status, which is how a sender tells
    // "not answered" from success.
    pIrp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    pIrp->Tail.Overlay.Thread = CurThread();
    // A new request has no current location yet. The next one is what the top driver will see as
    // its own, so the codes and the parameters go there.
    PIO_STACK_LOCATION s = IoGetNextIrpStackLocation(pIrp);
    s->MajorFunction = bMajor;
    s->MinorFunction = bMinor;
    return pIrp;
}

// Sends a request from NewPnpIrp down the stack, waits until it is done and frees it. The top
// device is looked up again here, so nothing may be attached between building and sending: the
// request would then have too few stack locations.
NTSTATUS Send(PDEVICE_OBJECT pPdo, PIRP pIrp, ULONG_PTR *puInfo)
{
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    pIrp->UserEvent = &done;
    NTSTATUS rc = IofCallDriver(IoGetAttachedDeviceReference(pPdo), pIrp);
    // The event lives on this stack frame and the request points to it, so a pending request must
    // be waited for before the function may return.
    if (rc == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    // The final status is read from the request, as the value IofCallDriver returned may have been
    // just STATUS_PENDING. Status and information are both taken before the request is freed.
    rc = pIrp->IoStatus.Status;
    if (puInfo)
        *puInfo = pIrp->IoStatus.Information;
    IoFreeIrp(pIrp);
    return rc;
}

/** The drivers for an id, loading those the manager loads itself; ids compare ignoring case. */
std::vector<PDRIVER_OBJECT> DriversFor(const std::u16string &id)
{
    std::u16string const key = Upcased(id);
    std::vector<PDRIVER_OBJECT> drivers;
    std::vector<std::u16string> toLoad;
    {
        // Names are gathered under the map lock and the loading is done after it is released,
        // because a driver's entry routine runs during the load and may itself register ids.
        std::lock_guard<std::mutex> lock(g_PnpLock);
        for (auto &[registered, pDrv] : g_ByHardwareId)
            if (Upcased(registered) == key)
                drivers.push_back(pDrv);
        for (auto &[registered, name] : g_LoadersById)
            if (Upcased(registered) == key)
                toLoad.push_back(name);
    }
    // Held from the test of pLoaded to its assignment, so two devices arriving together do not
    // load the same driver twice.
    std::lock_guard<std::recursive_mutex> load(g_LoadLock);
    for (const std::u16string &name : toLoad)
    {
        Loader &loader = g_Loaders.at(name);
        if (!loader.pLoaded)
        {
            NTSTATUS rc;
            loader.pLoaded = ntsim::CreateDriver(loader.name.c_str(), loader.pfnEntry, &rc);
        }
        // A driver that could not be created is left out without an error. If it was the sole
        // match, the result is empty, just as for an unknown id.
        if (loader.pLoaded)
            drivers.push_back(loader.pLoaded);
    }
    return drivers;
}

/** Unloads the drivers the manager loaded that have no device left. */
void UnloadUnused(const std::vector<PDRIVER_OBJECT> &drivers)
{
    std::lock_guard<std::recursive_mutex> load(g_LoadLock);
    // Three tests guard the unload: the driver is loaded, it has no device object left, and it was
    // in the stack just removed. If UnloadDriver fails, pLoaded stays set, so the driver still
    // counts as loaded and a later removal tries again.
    for (auto &[name, loader] : g_Loaders)
        if (loader.pLoaded && !loader.pLoaded->DeviceObject
            && std::find(drivers.begin(), drivers.end(), loader.pLoaded) != drivers.end()
            && NT_SUCCESS(ntsim::UnloadDriver(loader.pLoaded)))
            loader.pLoaded = nullptr;
}

/** Calls the AddDevice of each driver; the first failure ends it. */
NTSTATUS AddDrivers(PDEVICE_OBJECT pPdo, const std::vector<PDRIVER_OBJECT> &drivers)
{
    for (PDRIVER_OBJECT pDrv : drivers)
    {
        // A driver without an AddDevice routine is passed over and does not count as a failure.
        if (!pDrv->DriverExtension->AddDevice)
            continue;
        NTSTATUS rc = pDrv->DriverExtension->AddDevice(pDrv, pPdo);
        // Drivers already added stay attached; taking the stack down again is left to the caller,
        // for example through PnpRemove.
        if (!NT_SUCCESS(rc))
            return rc;
        // Looks at the top of the stack, which is the device just attached. If AddDevice attached
        // nothing, this is the physical device itself, whose flag PnpCreateDevice cleared
        // beforehand.
        if (IoGetAttachedDeviceReference(pPdo)->Flags & DO_DEVICE_INITIALIZING)
            Fail("AddDevice left DO_DEVICE_INITIALIZING set");
    }
    return STATUS_SUCCESS;
}

/** The strings of a text answer: one, or a list ended by an empty string. */
std::vector<std::u16string> SplitAnswer(const WCHAR *pwsz, bool fMulti)
{
    std::vector<std::u16string> v;
    do
    {
        std::u16string one(pwsz);
        // Steps over the text and its terminator to the next string. For a list "A", "BC", "" the
        // offsets visited are 0, 2 and 5, and the empty string at 5 ends the loop.
        pwsz += one.size() + 1;
        // In a list the empty string is the end mark and is not returned. A single answer is
        // returned even when it is empty, so a caller may rely on one element being there.
        if (fMulti && one.empty())
            break;
        v.push_back(std::move(one));
    } while (fMulti);
    return v;
}

/** Sends a text query (an id or a device text) and frees the answer; false without one. */
bool QueryText(PDEVICE_OBJECT pPdo, UCHAR bMinor, int iType, bool fMulti, std::vector<std::u16string> &out,
               size_t &cbBlock)
{
    PIRP pIrp = NewPnpIrp(IoGetAttachedDeviceReference(pPdo), IRP_MJ_PNP, bMinor);
    PIO_STACK_LOCATION s = IoGetNextIrpStackLocation(pIrp);
    if (bMinor == IRP_MN_QUERY_ID)
        s->Parameters.QueryId.IdType = static_cast<BUS_QUERY_ID_TYPE>(iType);
    else
    {
        s->Parameters.QueryDeviceText.DeviceTextType = static_cast<DEVICE_TEXT_TYPE>(iType);
        s->Parameters.QueryDeviceText.LocaleId = 0x409;
    }
    ULONG_PTR uInfo = 0;
    NTSTATUS rc = Send(pPdo, pIrp, &uInfo);
    // Success without a pointer also counts as no answer. On this path out and cbBlock keep their
    // earlier values.
    if (!NT_SUCCESS(rc) || !uInfo)
        return false;
    auto *pwsz = reinterpret_cast<WCHAR *>(uInfo);
    out = SplitAnswer(pwsz, fMulti);
    ULONG uTag;
    // The size is asked for before the free, since the pool forgets the block then. The lookup
    // also shows whether the driver answered with the start of a live pool block, which ExFreePool
    // requires.
    if (!ntsim::PoolBlockInfo(pwsz, &uTag, &cbBlock))
        Fail("a plug-and-play answer that is not a pool block");
    ExFreePool(pwsz);
    return true;
}

// Builds a resource list with one full descriptor around the given partial ones. The memory comes
// from calloc, so the caller releases it with free and not with a pool call.
PCM_RESOURCE_LIST MakeList(const std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> &v)
{
    // The offset ends where the first partial descriptor begins. Room for at least one is kept
    // even for an empty vector, so the block covers the whole declared structure; Count still says
    // 0 in that case.
    size_t cb = offsetof(CM_RESOURCE_LIST, List[0].PartialResourceList.PartialDescriptors) +
                std::max<size_t>(1, v.size()) * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR);
    auto *p = static_cast<PCM_RESOURCE_LIST>(calloc(1, cb));
    p->Count = 1;
    p->List[0].InterfaceType = PCIBus;
    p->List[0].PartialResourceList.Version = 1;
    p->List[0].PartialResourceList.Revision = 1;
    p->List[0].PartialResourceList.Count = static_cast<ULONG>(v.size());
    if (!v.empty())
        memcpy(p->List[0].PartialResourceList.PartialDescriptors, v.data(), v.size() * sizeof(v[0]));
    return p;
}

} // namespace

namespace ntsim {

void RegisterHardwareId(const char16_t *pwszHardwareId, PDRIVER_OBJECT pDriver)
{
    std::lock_guard<std::mutex> lock(g_PnpLock);
    g_ByHardwareId.emplace(pwszHardwareId, pDriver);
}

// Registers a driver by name and entry point without loading it; DriversFor loads it when a device
// with the id turns up.
void RegisterHardwareIdLoader(const char16_t *pwszHardwareId, const char16_t *pwszDriverName,
                              PDRIVER_INITIALIZE pfnEntry)
{
    std::lock_guard<std::recursive_mutex> load(g_LoadLock);
    std::lock_guard<std::mutex> lock(g_PnpLock);
    // A driver serving several ids is registered once per id and shares one Loader. try_emplace
    // keeps the first entry, so a later call with the same name neither replaces the entry point
    // nor loses pLoaded.
    g_Loaders.try_emplace(pwszDriverName, Loader{pwszDriverName, pfnEntry});
    g_LoadersById.emplace(pwszHardwareId, pwszDriverName);
}

// The name must match the registered spelling exactly, unlike hardware ids. Null means either an
// unknown name or a driver that is not loaded at the moment.
PDRIVER_OBJECT LoadedDriver(const char16_t *pwszDriverName)
{
    std::lock_guard<std::recursive_mutex> load(g_LoadLock);
    auto it = g_Loaders.find(pwszDriverName);
    return it == g_Loaders.end() ? nullptr : it->second.pLoaded;
}

PDEVICE_OBJECT PnpCreateDevice(const char16_t *pwszHardwareId, NTSTATUS *prc)
{
    return PnpCreateDevice(pwszHardwareId, {}, prc);
}

// Creates a physical device and offers it to the drivers for its id, without starting it. When an
// AddDevice fails, the device is still returned and *prc alone tells of the failure, so the caller
// must check both and remove the device in the end.
PDEVICE_OBJECT PnpCreateDevice(const char16_t *pwszHardwareId,
                               const std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> &bootConfig, NTSTATUS *prc)
{
    static std::atomic<unsigned> s_uNext{0};
    char16_t wszName[40];
    std::string name = "\\Device\\SimPdo" + std::to_string(s_uNext++);
    // The loop runs up to and including size() so that the terminator is copied too. The prefix
    // has 14 characters and a 32-bit counter at most 10 digits, so 25 of the 40 elements are the
    // most used.
    for (size_t i = 0; i <= name.size(); i++)
        wszName[i] = static_cast<char16_t>(name.c_str()[i]);
    UNICODE_STRING us;
    RtlInitUnicodeString(&us, wszName);
    PDEVICE_OBJECT pPdo;
    *prc = IoCreateDevice(Bus(), sizeof(PdoExt), &us, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &pPdo);
    if (!NT_SUCCESS(*prc))
        return nullptr;
    // The extension was requested with sizeof(PdoExt) and is turned into a live object here,
    // before a request can reach the bus driver and read it.
    new (pPdo->DeviceExtension) PdoExt{pwszHardwareId, PowerDeviceD0, bootConfig};
    // The device's driver key, as the platform sets one up when it installs a driver.
    RegistryEnsureKey(std::u16string(u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\") +
                      kDriverKeyName);
    // Must come before AddDrivers, which reports a top device that still has this flag.
    pPdo->Flags &= ~DO_DEVICE_INITIALIZING;
    *prc = AddDrivers(pPdo, DriversFor(pwszHardwareId));
    return pPdo;
}

// Acts as the manager does for a newly found device: it reads the identity, finds drivers, adds
// them and starts the device with empty resource lists. Queries without an answer leave their
// field empty and do not fail the call.
NTSTATUS PnpEnumerate(PDEVICE_OBJECT pPdo, PnpIdentity *pIdentity)
{
    PnpIdentity id;
    std::vector<std::u16string> v;
    if (QueryText(pPdo, IRP_MN_QUERY_ID, BusQueryDeviceID, false, v, id.acbBlocks[0]))
        id.DeviceId = v.at(0);
    QueryText(pPdo, IRP_MN_QUERY_ID, BusQueryHardwareIDs, true, id.HardwareIds, id.acbBlocks[1]);
    QueryText(pPdo, IRP_MN_QUERY_ID, BusQueryCompatibleIDs, true, id.CompatibleIds, id.acbBlocks[2]);
    if (QueryText(pPdo, IRP_MN_QUERY_ID, BusQueryInstanceID, false, v, id.acbBlocks[3]))
        id.InstanceId = v.at(0);
    if (QueryText(pPdo, IRP_MN_QUERY_DEVICE_TEXT, DeviceTextDescription, false, v, id.acbBlocks[4]))
        id.Description = v.at(0);
    if (QueryText(pPdo, IRP_MN_QUERY_DEVICE_TEXT, DeviceTextLocationInformation, false, v, id.acbBlocks[5]))
        id.Location = v.at(0);
    ULONG_PTR uInfo = 0;
    PnpSend(pPdo, IRP_MN_QUERY_RESOURCE_REQUIREMENTS, nullptr, &uInfo);
    // The requirements are asked for but not used; the answer is a pool block that now belongs to
    // the sender, so it has to be freed.
    if (uInfo)
        ExFreePool(reinterpret_cast<PVOID>(uInfo));

    // The first id that names a driver decides, hardware ids before compatible ones.
    std::vector<PDRIVER_OBJECT> drivers;
    // The loops end as soon as an id yields a driver. With hardware ids X and Y and a driver for Y
    // alone, X gives nothing, Y gives the driver, and the compatible ids are never looked up.
    for (const std::vector<std::u16string> *pIds : {&id.HardwareIds, &id.CompatibleIds})
        for (size_t i = 0; i < pIds->size() && drivers.empty(); i++)
            drivers = DriversFor((*pIds)[i]);
    // Moved out only now, because the loops above read the id lists through pointers into id.
    if (pIdentity)
        *pIdentity = std::move(id);
    // A device without a driver is not an error; it is left unstarted.
    if (drivers.empty())
        return STATUS_SUCCESS;
    NTSTATUS rc = AddDrivers(pPdo, drivers);
    return NT_SUCCESS(rc) ? PnpStart(pPdo, {}, {}) : rc;
}

// Takes the drivers off a device but leaves the physical device in being, so it also serves a
// device whose extension is not a PdoExt. PnpRemove adds the deletion.
NTSTATUS PnpSendRemoval(PDEVICE_OBJECT pPdo, bool fSurprise)
{
    // The drivers are noted before the request goes out, since the removal detaches their devices
    // and the chain can no longer be walked afterwards. The walk begins above the physical device,
    // so its own driver is not in the list.
    std::vector<PDRIVER_OBJECT> stack;
    for (PDEVICE_OBJECT p = pPdo->AttachedDevice; p; p = p->AttachedDevice)
        stack.push_back(p->DriverObject);
    if (fSurprise)
        PnpSend(pPdo, IRP_MN_SURPRISE_REMOVAL, nullptr, nullptr);
    NTSTATUS rc = PnpSend(pPdo, IRP_MN_REMOVE_DEVICE, nullptr, nullptr);
    if (pPdo->AttachedDevice)
        Fail("device stack not detached after removal");
    // Comes after the removal, because a driver is unloaded only when its last device object is
    // gone.
    UnloadUnused(stack);
    return rc;
}

NTSTATUS PnpStart(PDEVICE_OBJECT pPdo, const std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> &raw,
                  const std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> &translated)
{
    // The request carries plain pointers to both lists. They can be freed right after Send, which
    // does not return before the request has completed.
    PCM_RESOURCE_LIST pRaw = MakeList(raw), pTrans = MakeList(translated);
    PIRP pIrp = NewPnpIrp(IoGetAttachedDeviceReference(pPdo), IRP_MJ_PNP, IRP_MN_START_DEVICE);
    PIO_STACK_LOCATION s = IoGetNextIrpStackLocation(pIrp);
    s->Parameters.StartDevice.AllocatedResources = pRaw;
    s->Parameters.StartDevice.AllocatedResourcesTranslated = pTrans;
    NTSTATUS rc = Send(pPdo, pIrp, nullptr);
    free(pRaw);
    free(pTrans);
    return rc;
}

NTSTATUS PnpSend(PDEVICE_OBJECT pPdo, UCHAR bMinor, PVOID pvArg, ULONG_PTR *puInformation)
{
    PIRP pIrp = NewPnpIrp(IoGetAttachedDeviceReference(pPdo), IRP_MJ_PNP, bMinor);
    IoGetNextIrpStackLocation(pIrp)->Parameters.Others.Argument1 = pvArg;
    return Send(pPdo, pIrp, puInformation);
}

// For devices from PnpCreateDevice only, as it destroys a PdoExt. The device is deleted whatever
// the removal returned, so pPdo must not be used afterwards.
NTSTATUS PnpRemove(PDEVICE_OBJECT pPdo, bool fSurprise)
{
    NTSTATUS rc = PnpSendRemoval(pPdo, fSurprise);
    // Has to run before IoDeleteDevice, which knows nothing of the C++ members, and after the
    // removal, during which the bus may still read the id.
    static_cast<PdoExt *>(pPdo->DeviceExtension)->~PdoExt();
    IoDeleteDevice(pPdo);
    return rc;
}

NTSTATUS PowerSend(PDEVICE_OBJECT pPdo, UCHAR bMinor, POWER_STATE_TYPE enmType, POWER_STATE State,
                   POWER_ACTION enmAction)
{
    PIRP pIrp = NewPnpIrp(IoGetAttachedDeviceReference(pPdo), IRP_MJ_POWER, bMinor);
    PIO_STACK_LOCATION s = IoGetNextIrpStackLocation(pIrp);
    s->Parameters.Power.Type = enmType;
    s->Parameters.Power.State = State;
    s->Parameters.Power.ShutdownType = enmAction;
    return Send(pPdo, pIrp, nullptr);
}

namespace detail {
void PnpReset()
{
    // Same order as in RegisterHardwareIdLoader: the load lock, then the map lock.
    std::lock_guard<std::recursive_mutex> load(g_LoadLock);
    std::lock_guard<std::mutex> lock(g_PnpLock);
    g_ByHardwareId.clear();
    g_Loaders.clear();                     // their drivers go with the I/O manager's reset
    g_LoadersById.clear();
    g_pBus = nullptr;                      // the I/O manager's reset forgets drivers
}
} // namespace detail

} // namespace ntsim

extern "C" {

void PoStartNextPowerIrp(PIRP) noexcept {}

NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) noexcept { return IofCallDriver(DeviceObject, Irp); }

POWER_STATE PoSetPowerState(PDEVICE_OBJECT, POWER_STATE_TYPE, POWER_STATE State) noexcept { return State; }

// Queues the request and returns STATUS_PENDING at once; the outcome is reported through
// CompletionFunction alone. The Call object carries the arguments to the work item and on to the
// completion routine, which deletes it.
NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                           PREQUEST_POWER_COMPLETE CompletionFunction, PVOID Context, PIRP *Irp) noexcept
{
    // The power manager sends the request to the top of the device's stack from a work item and
    // reports the result through the completion function when the request completes. It never
    // waits for it there: a driver may itself finish the request from a later work item.
    struct Call
    {
        PDEVICE_OBJECT pDev;
        UCHAR bMinor;
        POWER_STATE state;
        PREQUEST_POWER_COMPLETE pfn;
        PVOID pvCtx;
    };
    auto *pCall = new Call{DeviceObject, MinorFunction, PowerState, CompletionFunction, Context};
    if (Irp)
        *Irp = nullptr;
    // The item holds the top of the stack, and so the driver that gets the request: its
    // completion routines and the completion function may run in the item.
    PIO_WORKITEM pItem = IoAllocateWorkItem(IoGetAttachedDeviceReference(DeviceObject));
    IoQueueWorkItem(
        pItem,
        [](PDEVICE_OBJECT, PVOID pv) {
            auto *p = static_cast<Call *>(pv);
            // The top is looked up when the item runs, as the stack may have changed since the
            // request was queued, and the stack size must fit the device that is called.
            PDEVICE_OBJECT pTop = IoGetAttachedDeviceReference(p->pDev);
            // One location above the stack for the manager itself, whose completion reports back.
            PIRP pIrp = IoAllocateIrp(static_cast<CCHAR>(pTop->StackSize + 1), FALSE);
            pIrp->IoStatus.Status = STATUS_NOT_SUPPORTED;
            pIrp->Tail.Overlay.Thread = CurThread();
            IoSetNextIrpStackLocation(pIrp);
            IoSetCompletionRoutine(
                pIrp,
                [](PDEVICE_OBJECT, PIRP pDone, PVOID pvCall) -> NTSTATUS {
                    auto *pc = static_cast<Call *>(pvCall);
                    // The status is copied out before the request is freed, because the completion
                    // function gets a pointer to it.
                    IO_STATUS_BLOCK iosb = pDone->IoStatus;
                    IoFreeIrp(pDone);
                    if (pc->pfn)
                        pc->pfn(pc->pDev, pc->bMinor, pc->state, pc->pvCtx, &iosb);
                    delete pc;
                    // The request has been freed above, so the I/O manager must be told to stop
                    // here and not touch it again.
                    return STATUS_MORE_PROCESSING_REQUIRED;
                },
                p, TRUE, TRUE, TRUE);
            PIO_STACK_LOCATION s = IoGetNextIrpStackLocation(pIrp);
            s->MajorFunction = IRP_MJ_POWER;
            s->MinorFunction = p->bMinor;
            s->Parameters.Power.Type = DevicePowerState;
            s->Parameters.Power.State = p->state;
            // Nothing may follow this call: the completion routine may already have run inside it,
            // and both the request and p are then gone.
            IofCallDriver(pTop, pIrp);
        },
        DelayedWorkQueue, pCall);
    IoFreeWorkItem(pItem);
    return STATUS_PENDING;
}

NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty,
                             ULONG BufferLength, PVOID PropertyBuffer, PULONG ResultLength) noexcept
{
    // Properties are kept for devices of the simulated bus alone. The test also protects the cast
    // below, since another driver's extension has a different layout.
    if (DeviceObject->DriverObject != g_pBus)
        return STATUS_INVALID_DEVICE_REQUEST;
    auto *pExt = static_cast<PdoExt *>(DeviceObject->DeviceExtension);
    std::u16string value;
    switch (DeviceProperty)
    {
        case DevicePropertyHardwareID:
            // Adds the first of two terminators; the length below counts the second. For the id
            // "AB" the value has 3 units and cb is (3 + 1) * 2 = 8 bytes.
            value = pExt->hardwareId + u'\0';
            break;
        case DevicePropertyDriverKeyName:
            value = kDriverKeyName;
            break;
        case DevicePropertyDeviceDescription:
            value = pExt->hardwareId;
            break;
        case DevicePropertyBootConfiguration:
        {
            *ResultLength = 0;
            // An empty vector means the firmware assigned nothing, and the result length stays 0.
            if (pExt->bootConfig.empty())
                return STATUS_OBJECT_NAME_NOT_FOUND;
            std::unique_ptr<CM_RESOURCE_LIST, decltype(&free)> pList(MakeList(pExt->bootConfig), free);
            pList->List[0].InterfaceType = Isa;
            ULONG const cbList = static_cast<ULONG>(
                offsetof(CM_RESOURCE_LIST, List[0].PartialResourceList.PartialDescriptors) +
                pExt->bootConfig.size() * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR));
            *ResultLength = cbList;
            // The needed length has been stored by now, so a caller can ask with a length of 0
            // first and come back with a buffer that fits.
            if (BufferLength < cbList)
                return STATUS_BUFFER_TOO_SMALL;
            memcpy(PropertyBuffer, pList.get(), cbList);
            return STATUS_SUCCESS;
        }
        default:
            return STATUS_INVALID_PARAMETER;
    }
    ULONG cb = static_cast<ULONG>((value.size() + 1) * sizeof(WCHAR));
    *ResultLength = cb;
    if (BufferLength < cb)
        return STATUS_BUFFER_TOO_SMALL;
    memcpy(PropertyBuffer, value.c_str(), cb);
    return STATUS_SUCCESS;
}

} // extern "C"
