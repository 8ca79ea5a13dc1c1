// The video port stand-in: the registrations of VideoPortInitialize, the services a miniport
// calls on its extension (port I/O onto the simulated kernel's, device memory, the miniport's
// registry key, synchronisation on the interrupt, deferred calls, events and pool, secondary
// displays), and one adapter's call sequence.
//
// Linux notes:
// - A mapping for a process is the kernel's mapping of the same device memory: the simulated
//   processes share the test's address space.
// - Deferred calls run on the simulated kernel's processors; FlushDpcs waits for them.
#include <videoport/sim.h>

#include <nt/ex.h>
#include <nt/hal.h>
#include <nt/ke.h>
#include <nt/mm.h>
#include <nt/reg.h>
#include <nt/rtl.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace {

// Guards g_Drivers and g_Extensions. It is not recursive, so no miniport routine may be called
// while it is held: nearly every service starts with adapterOf, which takes it.
std::mutex g_Lock;
std::map<PDRIVER_OBJECT, vpsim::Registration> g_Drivers;
/** Every extension (primary or secondary) to its adapter. */
std::map<PVOID, vpsim::Adapter::Impl *> g_Extensions;

std::mutex g_MapLock;
// Size of each live mapping by virtual address, kept because MmUnmapIoSpace needs the size and
// VideoPortUnmapMemory isn't given one. It is a multimap so that two mappings at the same address
// each keep a record.
std::multimap<PVOID, ULONG> g_MapSizes;

constexpr ULONG kPoolTag = 0x50566951;   // "QiVP"

// Turns the extension a miniport passes into its adapter, and so doubles as the argument check: a
// null or unknown address gives null. The lock is released before the return, so the result is
// valid only while the adapter exists.
vpsim::Adapter::Impl *adapterOf(PVOID pvExt)
{
    std::lock_guard<std::mutex> lock(g_Lock);
    auto it = g_Extensions.find(pvExt);
    return it == g_Extensions.end() ? nullptr : it->second;
}

// Describes the string without copying it, so the argument must outlive the result; a temporary
// would leave it dangling. Lengths are in bytes without the terminator: "Video" gives 10.
UNICODE_STRING ustr(const std::u16string &s)
{
    return UNICODE_STRING{USHORT(s.size() * 2), USHORT(s.size() * 2), const_cast<PWSTR>(s.c_str())};
}

/** Creates the key and every missing parent; the handle of the last. */
HANDLE createKeyPath(const std::u16string &path)
{
    HANDLE hKey = nullptr;
    size_t pos = 0;
    while (true)
    {
        // Finds the end of the next component, starting past the last separator. For
        // "\Registry\Machine\System" the parts are "\Registry", "\Registry\Machine" and then the
        // whole path, where pos becomes npos.
        pos = path.find(u'\\', pos + 1);
        std::u16string const part = path.substr(0, pos);
        UNICODE_STRING name = ustr(part);
        OBJECT_ATTRIBUTES attr;
        InitializeObjectAttributes(&attr, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
        if (hKey)
            ZwClose(hKey);
        hKey = nullptr;
        // Skips the bare root "\Registry" (9 characters), which is not a key to create. A failure
        // on a parent doesn't stop the walk; only the result for the full path counts.
        if (part.size() > 10 && ZwCreateKey(&hKey, KEY_ALL_ACCESS, &attr, 0, nullptr, 0, nullptr) != STATUS_SUCCESS)
            hKey = nullptr;
        if (pos == std::u16string::npos)
            return hKey;
    }
}

struct PortService
{
    const char *pszName;
    PVOID pfn;
};

// The names that VideoPortGetProcAddress can resolve. A new optional service must be added here as
// well as declared, or miniports will see it as absent.
const PortService g_aServices[] = {
    {"VideoPortWaitForSingleObject", reinterpret_cast<PVOID>(VideoPortWaitForSingleObject)},
    {"VideoPortSetEvent", reinterpret_cast<PVOID>(VideoPortSetEvent)},
    {"VideoPortClearEvent", reinterpret_cast<PVOID>(VideoPortClearEvent)},
    {"VideoPortCreateEvent", reinterpret_cast<PVOID>(VideoPortCreateEvent)},
    {"VideoPortDeleteEvent", reinterpret_cast<PVOID>(VideoPortDeleteEvent)},
    {"VideoPortAllocatePool", reinterpret_cast<PVOID>(VideoPortAllocatePool)},
    {"VideoPortFreePool", reinterpret_cast<PVOID>(VideoPortFreePool)},
    {"VideoPortQueueDpc", reinterpret_cast<PVOID>(VideoPortQueueDpc)},
    {"VideoPortCreateSecondaryDisplay", reinterpret_cast<PVOID>(VideoPortCreateSecondaryDisplay)},
};

} // namespace

// The state behind one Adapter. Services reach it from a bare extension address through
// g_Extensions, while the kernel's interrupt and deferred-call callbacks get it through their
// context pointers.
class vpsim::Adapter::Impl
{
public:
    Impl(PDRIVER_OBJECT pDriver, const AdapterConfig &cfg) : m_pDriver(pDriver), m_Config(cfg)
    {
        m_Key = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";
        m_Key += cfg.pwszService;
        m_Key += u"\\Device0";
    }

    ~Impl()
    {
        // Deferred calls use both the extensions and this object, so they are waited for first.
        // The interrupt goes next, as isr reads m_Extensions. The map entries are erased last,
        // while the addresses they are keyed by still exist.
        FlushDpcs();
        if (m_pInterrupt)
            IoDisconnectInterrupt(m_pInterrupt);
        std::lock_guard<std::mutex> lock(g_Lock);
        for (auto &ext : m_Extensions)
            g_Extensions.erase(ext.data());
    }

    // Needs m_Reg filled, since the size comes from the registration. Growing the outer vector
    // moves the inner vectors but leaves their heap buffers in place, so extension addresses
    // already held by the miniport and by g_Extensions stay valid.
    PVOID AddExtension()
    {
        m_Extensions.emplace_back(m_Reg.Data.HwDeviceExtensionSize, uint8_t(0));
        PVOID pv = m_Extensions.back().data();
        std::lock_guard<std::mutex> lock(g_Lock);
        g_Extensions[pv] = this;
        return pv;
    }

    // Passes the primary extension whichever display is concerned, so the miniport must find its
    // secondary displays from there. The result tells the kernel whether the interrupt was the
    // device's.
    static BOOLEAN isr(PKINTERRUPT, PVOID pv)
    {
        auto *pThis = static_cast<Impl *>(pv);
        return pThis->m_Reg.Data.HwInterrupt ? pThis->m_Reg.Data.HwInterrupt(pThis->m_Extensions.front().data())
                                             : FALSE;
    }

    // One queued call with everything needed to run it. It is allocated per call, so the same
    // routine can be queued several times at once; dpcRoutine frees it, or VideoPortQueueDpc if
    // queuing fails.
    struct Dpc
    {
        KDPC dpc;
        Impl *pAdapter;
        PVOID pvExt;
        PMINIPORT_DPC_ROUTINE pfn;
        PVOID pvContext;
    };

    static void dpcRoutine(PKDPC, PVOID pv, PVOID, PVOID)
    {
        auto *p = static_cast<Dpc *>(pv);
        p->pfn(p->pvExt, p->pvContext);
        // The adapter is read out before the record is deleted. dpcDone comes last because it can
        // wake a FlushDpcs in the destructor, after which the adapter may be gone.
        Impl *pAdapter = p->pAdapter;
        delete p;
        pAdapter->dpcDone();
    }

    void dpcQueued()
    {
        std::lock_guard<std::mutex> lock(m_DpcLock);
        m_cDpcsPending++;
    }

    /** A deferred call ended (or was never queued); the last one wakes FlushDpcs. */
    void dpcDone()
    {
        std::lock_guard<std::mutex> lock(m_DpcLock);
        if (--m_cDpcsPending == 0)
            m_DpcsDone.notify_all();
    }

    // Returns when no deferred call is pending, or after 30 seconds at the latest, without saying
    // which. It must not be called from a deferred routine, whose own call is still counted as
    // pending.
    void FlushDpcs()
    {
        std::unique_lock<std::mutex> lock(m_DpcLock);
        m_DpcsDone.wait_for(lock, std::chrono::seconds(30), [&] { return m_cDpcsPending == 0; });
    }

    PDRIVER_OBJECT m_pDriver;
    AdapterConfig m_Config;
    // A private copy, zeroed until FindAdapter finds a registration. Later changes to g_Drivers,
    // such as the driver's unload, don't affect it.
    Registration m_Reg{};
    std::u16string m_Key;
    // Index 0 is the primary display, followed by the secondary ones in creation order. Entries
    // are never removed during the adapter's life, so a display's index is stable.
    std::vector<std::vector<uint8_t>> m_Extensions;
    PKINTERRUPT m_pInterrupt = nullptr;
    std::mutex m_RequestLock;
    std::mutex m_DpcLock;
    std::condition_variable m_DpcsDone;
    unsigned m_cDpcsPending = 0;   ///< queued deferred calls not yet ended
};

namespace {

/** The port's unload: the registration goes. */
void vpDriverUnload(PDRIVER_OBJECT pDriver)
{
    std::lock_guard<std::mutex> lock(g_Lock);
    g_Drivers.erase(pDriver);
}

} // namespace

// Validates and stores the registration but calls no miniport routine; that waits until an Adapter
// runs FindAdapter. The context argument is ignored, and HwFindAdapter later receives null in its
// place.
extern "C" ULONG VideoPortInitialize(PVOID Argument1, PVOID Argument2,
                                     VIDEO_HW_INITIALIZATION_DATA *HwInitializationData, PVOID) noexcept
{
    auto *pDriver = static_cast<PDRIVER_OBJECT>(Argument1);
    if (!pDriver || !Argument2 || !HwInitializationData)
        return STATUS_INVALID_PARAMETER;
    ULONG const cb = HwInitializationData->HwInitDataSize;
    if (cb != QUIL_VP_INIT_DATA_SIZE_OLDEST && cb != QUIL_VP_INIT_DATA_SIZE_NEXT && cb != QUIL_VP_INIT_DATA_SIZE_LATER)
        return STATUS_REVISION_MISMATCH;
    if (!HwInitializationData->HwFindAdapter || !HwInitializationData->HwStartIO
        || !HwInitializationData->HwInitialize)
        return STATUS_INVALID_PARAMETER;
    vpsim::Registration reg{};
    reg.Data = *HwInitializationData;
    reg.cbGiven = cb;
    // The oldest generation knows neither power nor child enumeration.
    if (cb == QUIL_VP_INIT_DATA_SIZE_OLDEST)
    {
        // With the child routine cleared, Adapter::ChildDescriptor answers ERROR_INVALID_FUNCTION
        // for such a miniport, whatever its record held at that place.
        reg.Data.HwSetPowerState = nullptr;
        reg.Data.HwGetPowerState = nullptr;
        reg.Data.HwGetVideoChildDescriptor = nullptr;
        reg.Data.HwLegacyResourceList = nullptr;
        reg.Data.HwLegacyResourceCount = 0;
    }
    std::lock_guard<std::mutex> lock(g_Lock);
    // A second registration by the same driver replaces the first. Adapters that have already
    // copied the old one keep using it.
    g_Drivers[pDriver] = reg;
    pDriver->DriverUnload = vpDriverUnload;
    return STATUS_SUCCESS;
}

extern "C" PVOID VideoPortGetProcAddress(PVOID HwDeviceExtension, PUCHAR FunctionName) noexcept
{
    vpsim::Adapter::Impl *pAdapter = adapterOf(HwDeviceExtension);
    if (!pAdapter || !FunctionName)
        return nullptr;
    const char *psz = reinterpret_cast<const char *>(FunctionName);
    std::string const &missing = pAdapter->m_Config.missingServices;
    for (const PortService &s : g_aServices)
        if (!strcmp(s.pszName, psz))
        {
            // A hit counts only if the name ends at a comma or at the end of the list, so a longer
            // name with this one as its beginning doesn't hide it. In
            // "VideoPortSetEvent,VideoPortQueueDpc" the second name is found at 18, and 18 + 17 =
            // 35 is the list's length.
            size_t const pos = missing.find(psz);
            bool const fMissing = pos != std::string::npos
                               && (pos + strlen(psz) == missing.size() || missing[pos + strlen(psz)] == ',');
            return fMissing ? nullptr : s.pfn;
        }
    return nullptr;
}

extern "C" UCHAR VideoPortReadPortUchar(PUCHAR Port) noexcept { return READ_PORT_UCHAR(Port); }
extern "C" USHORT VideoPortReadPortUshort(PUSHORT Port) noexcept { return READ_PORT_USHORT(Port); }
extern "C" ULONG VideoPortReadPortUlong(PULONG Port) noexcept { return READ_PORT_ULONG(Port); }
extern "C" void VideoPortWritePortUchar(PUCHAR Port, UCHAR Value) noexcept { WRITE_PORT_UCHAR(Port, Value); }
extern "C" void VideoPortWritePortUshort(PUSHORT Port, USHORT Value) noexcept { WRITE_PORT_USHORT(Port, Value); }
extern "C" void VideoPortWritePortUlong(PULONG Port, ULONG Value) noexcept { WRITE_PORT_ULONG(Port, Value); }

extern "C" VP_STATUS VideoPortGetAccessRanges(PVOID HwDeviceExtension, ULONG, PVOID, ULONG NumAccessRanges,
                                              VIDEO_ACCESS_RANGE *AccessRanges, PVOID, PVOID, PULONG) noexcept
{
    if (!adapterOf(HwDeviceExtension))
        return ERROR_INVALID_PARAMETER;
    // The device decodes its video memory only.
    if (NumAccessRanges && AccessRanges)
    {
        // Elements after the first stay zeroed, so a miniport that asks for more sees ranges of
        // length 0. The one real range covers 16 MB, from 0xE0000000 to 0xE0FFFFFF. With no array
        // or a count of 0 the call still succeeds and writes nothing.
        memset(AccessRanges, 0, sizeof(*AccessRanges) * NumAccessRanges);
        AccessRanges[0].RangeStart.QuadPart = 0xE0000000;
        AccessRanges[0].RangeLength = 0x1000000;
        AccessRanges[0].RangeVisible = 1;
    }
    return NO_ERROR;
}

extern "C" VP_STATUS VideoPortMapMemory(PVOID HwDeviceExtension, PHYSICAL_ADDRESS PhysicalAddress, PULONG Length,
                                        PULONG InIoSpace, PVOID *VirtualAddress) noexcept
{
    if (!adapterOf(HwDeviceExtension) || !Length || !VirtualAddress)
        return ERROR_INVALID_PARAMETER;
    if (!*Length)
        return ERROR_INVALID_PARAMETER;
    (void)InIoSpace;   // kernel or process: one address space here
    PVOID pv = MmMapIoSpace(PhysicalAddress, *Length, MmNonCached);
    if (!pv)
        return ERROR_INVALID_PARAMETER;
    *VirtualAddress = pv;
    std::lock_guard<std::mutex> lock(g_MapLock);
    // Recorded only after the mapping has succeeded, so each record stands for memory that
    // VideoPortUnmapMemory may release.
    g_MapSizes.emplace(pv, *Length);
    return NO_ERROR;
}

extern "C" VP_STATUS VideoPortUnmapMemory(PVOID HwDeviceExtension, PVOID VirtualAddress, HANDLE) noexcept
{
    if (!adapterOf(HwDeviceExtension) || !VirtualAddress)
        return ERROR_INVALID_PARAMETER;
    ULONG cb = 0;
    {
        std::lock_guard<std::mutex> lock(g_MapLock);
        auto it = g_MapSizes.find(VirtualAddress);
        // An address that was never mapped, or was already unmapped, is refused here and doesn't
        // reach the kernel.
        if (it == g_MapSizes.end())
            return ERROR_INVALID_PARAMETER;
        cb = it->second;
        // The record goes before the memory is unmapped. Otherwise another thread could be given
        // the same address in between, and this call might erase the new mapping's record.
        g_MapSizes.erase(it);
    }
    MmUnmapIoSpace(VirtualAddress, cb);
    return NO_ERROR;
}

extern "C" VP_STATUS VideoPortSetRegistryParameters(PVOID HwDeviceExtension, PWSTR ValueName, PVOID ValueData,
                                                    ULONG ValueLength) noexcept
{
    vpsim::Adapter::Impl *pAdapter = adapterOf(HwDeviceExtension);
    if (!pAdapter || !ValueName)
        return ERROR_INVALID_PARAMETER;
    // Creates the key if needed, so a value can be written even before FindAdapter has made the
    // key. Every registry failure comes back as the same ERROR_INVALID_PARAMETER.
    HANDLE hKey = createKeyPath(pAdapter->m_Key);
    if (!hKey)
        return ERROR_INVALID_PARAMETER;
    std::u16string const name(reinterpret_cast<const char16_t *>(ValueName));
    UNICODE_STRING uName = ustr(name);
    // Strings are written as binary data, as the port does.
    NTSTATUS const rc = ZwSetValueKey(hKey, &uName, 0, REG_BINARY, ValueData, ValueLength);
    ZwClose(hKey);
    return rc == STATUS_SUCCESS ? NO_ERROR : ERROR_INVALID_PARAMETER;
}

extern "C" VP_STATUS VideoPortGetRegistryParameters(PVOID HwDeviceExtension, PWSTR ParameterName, UCHAR,
                                                    PMINIPORT_GET_REGISTRY_ROUTINE CallbackRoutine,
                                                    PVOID Context) noexcept
{
    vpsim::Adapter::Impl *pAdapter = adapterOf(HwDeviceExtension);
    if (!pAdapter || !ParameterName || !CallbackRoutine)
        return ERROR_INVALID_PARAMETER;
    UNICODE_STRING key = ustr(pAdapter->m_Key);
    OBJECT_ATTRIBUTES attr;
    InitializeObjectAttributes(&attr, &key, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE hKey = nullptr;
    // Opens the key without creating it. A missing key and a missing value give the same error,
    // and the callback isn't called in either case.
    if (ZwOpenKey(&hKey, KEY_READ, &attr) != STATUS_SUCCESS)
        return ERROR_INVALID_PARAMETER;
    std::u16string const name(reinterpret_cast<const char16_t *>(ParameterName));
    UNICODE_STRING uName = ustr(name);
    ULONG cb = 0;
    // The first try covers small values. The buffer also holds the record's 12-byte header, so 256
    // bytes leave 244 for data. A 300-byte value fails, reports 312 in cb, and succeeds on the
    // second query with a buffer of that size.
    std::vector<uint8_t> buf(256);
    NTSTATUS rc = ZwQueryValueKey(hKey, &uName, KeyValuePartialInformation, buf.data(), ULONG(buf.size()), &cb);
    if (rc != STATUS_SUCCESS && cb > buf.size())
    {
        buf.resize(cb);
        rc = ZwQueryValueKey(hKey, &uName, KeyValuePartialInformation, buf.data(), ULONG(buf.size()), &cb);
    }
    // Closed before the callback runs, so the miniport can use the registry services itself
    // without this handle being open.
    ZwClose(hKey);
    if (rc != STATUS_SUCCESS)
        return ERROR_INVALID_PARAMETER;
    auto *pInfo = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION *>(buf.data());
    return CallbackRoutine(HwDeviceExtension, Context, ParameterName, pInfo->Data, pInfo->DataLength);
}

extern "C" BOOLEAN VideoPortSynchronizeExecution(PVOID HwDeviceExtension, VIDEO_SYNCHRONIZE_PRIORITY,
                                                 PMINIPORT_SYNCHRONIZE_ROUTINE SynchronizeRoutine,
                                                 PVOID Context) noexcept
{
    vpsim::Adapter::Impl *pAdapter = adapterOf(HwDeviceExtension);
    if (!pAdapter || !SynchronizeRoutine)
        return FALSE;
    // No interrupt is connected while HwFindAdapter runs, nor for a miniport without an interrupt
    // routine. There is then nothing to exclude, so the routine is called directly.
    if (!pAdapter->m_pInterrupt)
        return SynchronizeRoutine(Context);
    return KeSynchronizeExecution(pAdapter->m_pInterrupt, SynchronizeRoutine, Context);
}

extern "C" BOOLEAN VideoPortQueueDpc(PVOID HwDeviceExtension, PMINIPORT_DPC_ROUTINE CallbackRoutine,
                                     PVOID Context) noexcept
{
    vpsim::Adapter::Impl *pAdapter = adapterOf(HwDeviceExtension);
    if (!pAdapter || !CallbackRoutine)
        return FALSE;
    auto *p = new vpsim::Adapter::Impl::Dpc{{}, pAdapter, HwDeviceExtension, CallbackRoutine, Context};
    KeInitializeDpc(&p->dpc, vpsim::Adapter::Impl::dpcRoutine, p);
    // Counted before queuing, since the call may run on another processor before KeInsertQueueDpc
    // returns. Counting afterwards would let dpcDone take the unsigned count below zero.
    pAdapter->dpcQueued();
    if (!KeInsertQueueDpc(&p->dpc, nullptr, nullptr))
    {
        // The call will never run, so its count is taken back and its record is freed here.
        pAdapter->dpcDone();
        delete p;
        return FALSE;
    }
    return TRUE;
}

// Usable from within HwFindAdapter: FindAdapter has added the primary extension by then and holds
// no lock. The new display takes the next index for Adapter::Request, 1 for the first. The flag is
// ignored.
extern "C" VP_STATUS VideoPortCreateSecondaryDisplay(PVOID HwDeviceExtension, PVOID *SecondaryDeviceExtension,
                                                     ULONG) noexcept
{
    vpsim::Adapter::Impl *pAdapter = adapterOf(HwDeviceExtension);
    if (!pAdapter || !SecondaryDeviceExtension)
        return ERROR_INVALID_PARAMETER;
    *SecondaryDeviceExtension = pAdapter->AddExtension();
    return NO_ERROR;
}

extern "C" VP_STATUS VideoPortCreateEvent(PVOID, ULONG EventFlag, PVOID, PVOID *ppEvent) noexcept
{
    if (!ppEvent)
        return ERROR_INVALID_PARAMETER;
    // KEVENT lives in nonpaged pool because waits and signals can happen at raised interrupt
    // level. VideoPortDeleteEvent frees it with the same tag.
    auto *pEvent = static_cast<PRKEVENT>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KEVENT), kPoolTag));
    if (!pEvent)
        return ERROR_INVALID_PARAMETER;
    // Bit 0: a notification event; bit 1: initially signalled.
    KeInitializeEvent(pEvent, (EventFlag & 1) ? NotificationEvent : SynchronizationEvent, (EventFlag & 2) != 0);
    *ppEvent = pEvent;
    return NO_ERROR;
}

extern "C" VP_STATUS VideoPortDeleteEvent(PVOID, PVOID pEvent) noexcept
{
    if (!pEvent)
        return ERROR_INVALID_PARAMETER;
    ExFreePoolWithTag(pEvent, kPoolTag);
    return NO_ERROR;
}

extern "C" LONG VideoPortSetEvent(PVOID, PVOID pEvent) noexcept
{
    // Returns the event's previous state, so nonzero means that it was already signalled. A null
    // event gives 0.
    return pEvent ? KeSetEvent(static_cast<PRKEVENT>(pEvent), 0, FALSE) : 0;
}

extern "C" void VideoPortClearEvent(PVOID, PVOID pEvent) noexcept
{
    if (pEvent)
        KeClearEvent(static_cast<PRKEVENT>(pEvent));
}

extern "C" VP_STATUS VideoPortWaitForSingleObject(PVOID, PVOID Object, PLARGE_INTEGER Timeout) noexcept
{
    if (!Object)
        return ERROR_INVALID_PARAMETER;
    NTSTATUS const rc = KeWaitForSingleObject(Object, Executive, KernelMode, FALSE, Timeout);
    // A timeout is reported as 258, the number of STATUS_TIMEOUT itself (0x102), so callers can
    // tell it from success and from failure.
    return rc == STATUS_SUCCESS ? NO_ERROR : rc == STATUS_TIMEOUT ? 258 : ERROR_INVALID_PARAMETER;
}

extern "C" PVOID VideoPortAllocatePool(PVOID, ULONG PoolType, SIZE_T NumberOfBytes, ULONG Tag) noexcept
{
    return ExAllocatePoolWithTag(POOL_TYPE(PoolType), NumberOfBytes, Tag);
}

extern "C" void VideoPortFreePool(PVOID, PVOID Ptr) noexcept
{
    // Null is ignored. The block is freed without a tag, since the caller chose the tag at
    // allocation and doesn't repeat it here.
    if (Ptr)
        ExFreePool(Ptr);
}

namespace vpsim {

// The pointer stays usable after the lock is released because map nodes don't move, but only until
// the driver unloads. FindAdapter copies the record at once for that reason.
const Registration *RegisteredMiniport(PDRIVER_OBJECT pDriver)
{
    std::lock_guard<std::mutex> lock(g_Lock);
    auto it = g_Drivers.find(pDriver);
    return it == g_Drivers.end() ? nullptr : &it->second;
}

Adapter::Adapter(PDRIVER_OBJECT pDriver, const AdapterConfig &cfg) : m_pImpl(std::make_unique<Impl>(pDriver, cfg))
{
}

Adapter::~Adapter() = default;

// Must succeed before the adapter's other miniport calls. It takes the registration, prepares
// extension and key, calls the miniport, and only then connects the interrupt and publishes the
// key. If the miniport refuses, its error is returned and those last two steps are skipped.
VP_STATUS Adapter::FindAdapter()
{
    const Registration *pReg = RegisteredMiniport(m_pImpl->m_pDriver);
    if (!pReg)
        return ERROR_DEV_NOT_EXIST;
    // Comes before AddExtension, which takes the extension's size from it.
    m_pImpl->m_Reg = *pReg;
    if (m_pImpl->m_Extensions.empty())
        m_pImpl->AddExtension();
    // Only the key's existence matters here, so the handle is closed at once. The miniport may
    // read its parameters during HwFindAdapter, and that path opens the key without creating it.
    HANDLE hKey = createKeyPath(m_pImpl->m_Key);
    if (hKey)
        ZwClose(hKey);
    VIDEO_PORT_CONFIG_INFO info{};
    info.Length = sizeof(info);
    info.AdapterInterfaceType = m_pImpl->m_Reg.Data.AdapterInterfaceType;
    info.BusInterruptVector = m_pImpl->m_Config.uVector;
    UCHAR fAgain = 0;
    // The miniport gets neither a context nor an argument string. What it stores in fAgain is not
    // read, so one call finds one adapter.
    VP_STATUS const rc = m_pImpl->m_Reg.Data.HwFindAdapter(Extension(0), nullptr, nullptr, &info, &fAgain);
    if (rc != NO_ERROR)
        return rc;
    // Connected after find adapter has succeeded, so the interrupt routine never sees an extension
    // the miniport hasn't set up. The second test keeps a repeated FindAdapter from connecting
    // twice.
    if (m_pImpl->m_Reg.Data.HwInterrupt && !m_pImpl->m_pInterrupt)
        IoConnectInterrupt(&m_pImpl->m_pInterrupt, Impl::isr, m_pImpl.get(), nullptr, m_pImpl->m_Config.uVector, 5, 5,
                           LevelSensitive, TRUE, 1, FALSE);
    // The device map names the miniport's key for the display engine.
    if (HANDLE hMap = createKeyPath(u"\\Registry\\Machine\\HARDWARE\\DEVICEMAP\\VIDEO"))
    {
        std::u16string const valueName = u"\\Device\\Video0";
        UNICODE_STRING name = ustr(valueName);
        std::u16string const value = m_pImpl->m_Key;
        // The size of a REG_SZ value is in bytes and includes the terminator, hence the added
        // character.
        ZwSetValueKey(hMap, &name, 0, REG_SZ, const_cast<char16_t *>(value.c_str()), ULONG((value.size() + 1) * 2));
        ZwClose(hMap);
    }
    return NO_ERROR;
}

BOOLEAN Adapter::Initialize()
{
    // HwInitialize was checked at registration, but m_Reg is zeroed until FindAdapter has found
    // that registration, so FindAdapter must come first.
    return m_pImpl->m_Reg.Data.HwInitialize(Extension(0));
}

VP_STATUS Adapter::Request(ULONG uCode, const void *pvIn, ULONG cbIn, void *pvOut, ULONG cbOut,
                           ULONG_PTR *pcbReturned, unsigned iDisplay)
{
    std::lock_guard<std::mutex> lock(m_pImpl->m_RequestLock);   // start I/O runs one at a time
    PVOID pvExt = Extension(iDisplay);
    if (!pvExt)
        return ERROR_INVALID_PARAMETER;
    // The starting status is not NO_ERROR, so a miniport that returns without setting a status
    // isn't taken for successful. The routine's BOOLEAN result is not used; the status block alone
    // decides.
    STATUS_BLOCK status{0x7FFFFFFF, 0};
    VIDEO_REQUEST_PACKET packet{uCode, &status, const_cast<void *>(pvIn), cbIn, pvOut, cbOut};
    m_pImpl->m_Reg.Data.HwStartIO(pvExt, &packet);
    if (pcbReturned)
        *pcbReturned = status.Information;
    return status.Status;
}

VP_STATUS Adapter::ChildDescriptor(ULONG iChild, ULONG *puId)
{
    if (!m_pImpl->m_Reg.Data.HwGetVideoChildDescriptor)
        return ERROR_INVALID_FUNCTION;
    // The 256 here must agree with the size of abDescriptor, since it is the limit given to the
    // miniport.
    VIDEO_CHILD_ENUM_INFO info{sizeof(info), 256, iChild, 0, nullptr};
    VIDEO_CHILD_TYPE type = Other;
    UCHAR abDescriptor[256] = {};
    ULONG uId = 0, uUnused = 0;
    VP_STATUS const rc = m_pImpl->m_Reg.Data.HwGetVideoChildDescriptor(Extension(0), &info, &type, abDescriptor, &uId,
                                                                        &uUnused);
    // Stored whatever the status. If the miniport didn't set an identifier, the caller gets 0. The
    // descriptor bytes and the child type are dropped.
    if (puId)
        *puId = uId;
    return rc;
}

BOOLEAN Adapter::ResetHw()
{
    if (!m_pImpl->m_Reg.Data.HwResetHw)
        return FALSE;
    // Lets deferred calls finish first, so that they don't touch the device after it has been
    // reset.
    FlushDpcs();
    BOOLEAN fOk = TRUE;
    // Runs from the last secondary display down to the primary: with three displays, i takes 2, 1
    // and 0. Testing before the decrement keeps the unsigned counter from running past zero.
    for (unsigned i = DisplayCount(); i-- > 0;)
        fOk = m_pImpl->m_Reg.Data.HwResetHw(Extension(i), 80, 25) && fOk;
    return fOk;
}

void Adapter::FlushDpcs()
{
    m_pImpl->FlushDpcs();
}

PVOID Adapter::Extension(unsigned iDisplay) const
{
    // An index past the last display gives null, which Request turns into ERROR_INVALID_PARAMETER.
    // Before FindAdapter even index 0 is null.
    return iDisplay < m_pImpl->m_Extensions.size() ? m_pImpl->m_Extensions[iDisplay].data() : nullptr;
}

unsigned Adapter::DisplayCount() const
{
    return unsigned(m_pImpl->m_Extensions.size());
}

std::u16string Adapter::RegistryKey() const
{
    return m_pImpl->m_Key;
}

} // namespace vpsim
