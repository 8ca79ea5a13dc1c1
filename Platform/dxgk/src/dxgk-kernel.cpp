// The display-driver-model kernel stand-in: the registered entry points by driver object, and
// one adapter's life (add, start with the callback interface, interrupts and deferred calls,
// stop, remove) on the simulated kernel.
//
// Linux notes:
// - The kernel and user mappings of DxgkCbMapMemory are the same mapping of device memory: the
//   simulated processes share the test's address space.
// - Deferred calls run on the simulated kernel's processors, one queued call at a time, as the
//   platform's single deferred routine per adapter does.
#include <dxgk/sim.h>

#include <nt/ex.h>
#include <nt/ke.h>
#include <nt/reg.h>
#include <nt/rtl.h>
#include <nt/sim.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace {

// Guards g_Drivers. Registration, unload and lookup each hold it for the map access alone, never
// across a call into a miniport.
std::mutex g_DriversLock;
std::map<PDRIVER_OBJECT, DRIVER_INITIALIZATION_DATA> g_Drivers;

/** The driver's unload as the display port runs it: the miniport's unload, then the
 *  registration goes. */
void dxgkDriverUnload(PDRIVER_OBJECT pDriver)
{
    // Copied out under the lock so that the call below runs without it; an unload routine that
    // came back into this registry would otherwise deadlock on the non-recursive mutex.
    DXGKDDI_UNLOAD pfnUnload = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_DriversLock);
        auto it = g_Drivers.find(pDriver);
        if (it == g_Drivers.end())
            return;
        pfnUnload = it->second.DxgkDdiUnload;
        // The entry goes before the miniport's unload is called, so RegisteredDriver already
        // answers null while that routine runs.
        g_Drivers.erase(it);
    }
    if (pfnUnload)
        pfnUnload();
}

} // namespace

extern "C" NTSTATUS DxgkInitialize(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath,
                                   DRIVER_INITIALIZATION_DATA *DriverInitializationData) noexcept
{
    if (!DriverObject || !RegistryPath || !DriverInitializationData)
        return STATUS_INVALID_PARAMETER;
    // The version must match exactly. A mismatch returns before anything is stored, so an earlier
    // registration and its unload routine stay as they were.
    if (DriverInitializationData->Version != DXGKDDI_INTERFACE_VERSION_VISTA_SP1)
        return STATUS_REVISION_MISMATCH;
    std::lock_guard<std::mutex> lock(g_DriversLock);
    // The table is copied, so the caller's structure need not outlive this call. Registering the
    // same driver object again overwrites its entry in place.
    g_Drivers[DriverObject] = *DriverInitializationData;
    DriverObject->DriverUnload = dxgkDriverUnload;
    return STATUS_SUCCESS;
}

namespace dxgksim {

// Returns a pointer into the map, or null for an unregistered driver object. Map nodes don't move
// when other drivers come and go, so the pointer holds until this driver's unload erases the
// entry.
const DRIVER_INITIALIZATION_DATA *RegisteredDriver(PDRIVER_OBJECT pDriver)
{
    std::lock_guard<std::mutex> lock(g_DriversLock);
    auto it = g_Drivers.find(pDriver);
    return it == g_Drivers.end() ? nullptr : &it->second;
}

// The state behind one Adapter, and the callbacks its miniport reaches through DXGKRNL_INTERFACE.
// A callback that takes the device handle casts it back to this record, and the DPC and the
// interrupt hold the same raw pointer, so the record must keep its address for its whole life.
// m_Lock guards the lists, the monitor maps and m_cDpcs; the counters that are also touched
// without it are atomic.
class Adapter::Impl
{
public:
    Impl(const DRIVER_INITIALIZATION_DATA &ddi, const AdapterConfig &cfg) : m_Ddi(ddi), m_Config(cfg)
    {
        KeInitializeDpc(&m_Dpc, dpcRoutine, this);
        m_RegistryPath = cfg.registryPath;
    }

    static Impl *of(HANDLE h) { return static_cast<Impl *>(h); }

    static NTSTATUS getDeviceInformation(HANDLE h, DXGK_DEVICE_INFO *pInfo)
    {
        Impl *p = of(h);
        *pInfo = DXGK_DEVICE_INFO{};
        pInfo->MiniportDeviceContext = p->m_pvContext;
        pInfo->PhysicalDeviceObject = p->m_pPdo;
        // The buffer points into m_RegistryPath, so it stays the adapter's and lives as long as
        // the adapter. The lengths are in bytes and count no terminator: a path of 40 UTF-16 units
        // gives 80.
        pInfo->DeviceRegistryPath.Buffer = p->m_RegistryPath.data();
        pInfo->DeviceRegistryPath.Length = USHORT(p->m_RegistryPath.size() * 2);
        pInfo->DeviceRegistryPath.MaximumLength = USHORT(p->m_RegistryPath.size() * 2);
        // Widened before the shift, because 2 GiB (2147483648) is one more than a 32-bit signed
        // integer holds.
        pInfo->SystemMemorySize.QuadPart = int64_t(1) << 31;
        return STATUS_SUCCESS;
    }

    static NTSTATUS mapMemory(HANDLE h, PHYSICAL_ADDRESS pa, ULONG cb, BOOLEAN fIoSpace, BOOLEAN fUser,
                              MEMORY_CACHING_TYPE enmCache, PVOID *ppv)
    {
        if (fIoSpace || !ppv || !cb)
            return STATUS_INVALID_PARAMETER;
        void *pv = MmMapIoSpace(pa, cb, enmCache);
        if (!pv)
            return STATUS_INSUFFICIENT_RESOURCES;
        Impl *p = of(h);
        std::lock_guard<std::mutex> lock(p->m_Lock);
        // The size is kept because unmapMemory gets only the address while MmUnmapIoSpace needs
        // the length too. An entry still in the list is a mapping the miniport hasn't given back;
        // Mappings() shows them.
        p->m_Maps.push_back(Mapping{pv, uint64_t(pa.QuadPart), cb, fUser != 0});
        *ppv = pv;
        return STATUS_SUCCESS;
    }

    static NTSTATUS unmapMemory(HANDLE h, PVOID pv)
    {
        Impl *p = of(h);
        std::lock_guard<std::mutex> lock(p->m_Lock);
        for (auto it = p->m_Maps.begin(); it != p->m_Maps.end(); ++it)
            if (it->pv == pv)
            {
                MmUnmapIoSpace(pv, it->cb);
                p->m_Maps.erase(it);
                return STATUS_SUCCESS;
            }
        // Reached for an address that isn't in the list, such as one already unmapped; nothing is
        // unmapped then.
        return STATUS_INVALID_PARAMETER;
    }

    // Returns TRUE only when this call put the DPC in the queue. While the adapter is quiet it
    // refuses before counting, so that the count FlushDpcs waits for can drain.
    static BOOLEAN queueDpc(HANDLE h)
    {
        Impl *p = of(h);
        if (p->m_fQuiet.load())
            return FALSE;
        // Counted before the insert, since the routine may run on another processor at once.
        // Counting afterwards would let FlushDpcs see zero while a call is still pending.
        p->m_cQueued++;
        if (KeInsertQueueDpc(&p->m_Dpc, nullptr, nullptr))
            return TRUE;
        p->m_cQueued--;   // already queued: that call does the work
        return FALSE;
    }

    static void dpcRoutine(PKDPC, PVOID pv, PVOID, PVOID)
    {
        Impl *p = static_cast<Impl *>(pv);
        // Runs without m_Lock, because the miniport may call back into functions that take it,
        // such as notifyInterrupt or mapMemory.
        if (p->m_Ddi.DxgkDdiDpcRoutine)
            p->m_Ddi.DxgkDdiDpcRoutine(p->m_pvContext);
        std::lock_guard<std::mutex> lock(p->m_Lock);
        p->m_cDpcs++;
        // Lowered only after the miniport's routine has returned, so a waiter in FlushDpcs that
        // sees zero knows the routine is done.
        p->m_cQueued--;
        p->m_Cond.notify_all();
    }

    // The returned status says only that the routine ran; the routine's own result goes to pfRet,
    // which may be null.
    static NTSTATUS synchronizeExecution(HANDLE h, PKSYNCHRONIZE_ROUTINE_DXGK pfn, PVOID pvContext, ULONG,
                                         BOOLEAN * pfRet)
    {
        Impl *p = of(h);
        if (!pfn)
            return STATUS_INVALID_PARAMETER;
        BOOLEAN f;
        // With an interrupt connected, the routine runs under the interrupt's own synchronisation
        // and so excludes isr. After a stop the pointer is null again and the mutex path below is
        // used.
        if (p->m_pInterrupt)
            f = KeSynchronizeExecution(p->m_pInterrupt, pfn, pvContext);
        else
        {
            // Before start: nothing to hold off but other callers.
            std::lock_guard<std::recursive_mutex> lock(p->m_NoInterruptLock);
            f = pfn(pvContext);
        }
        if (pfRet)
            *pfRet = f;
        return STATUS_SUCCESS;
    }

    static PVOID getHandleData(const DXGKARGCB_GETHANDLEDATA *pArgs)
    {
        std::lock_guard<std::mutex> lock(g_HandleLock);
        auto it = g_Handles.find(pArgs->hObject);
        return it == g_Handles.end() ? nullptr : it->second;
    }

    static void notifyInterrupt(HANDLE h, const DXGKARGCB_NOTIFY_INTERRUPT_DATA *pData)
    {
        Impl *p = of(h);
        std::lock_guard<std::mutex> lock(p->m_Lock);
        // Stored by value, as the list is read later by TakeNotifications, after the miniport's
        // structure may be gone.
        p->m_Notifications.push_back(*pData);
        p->m_Cond.notify_all();
    }

    static void notifyDpc(HANDLE h) { of(h)->m_cNotifyDpcs++; }

    static NTSTATUS queryVidPnInterface(HANDLE hVidPn, UINT uVersion, const DXGK_VIDPN_INTERFACE **ppIf)
    {
        if (!hVidPn || !ppIf)
            return STATUS_INVALID_PARAMETER;
        if (uVersion != DXGK_VIDPN_INTERFACE_VERSION_V1)
            return STATUS_NOT_SUPPORTED;
        *ppIf = VidPn::Interface();
        return STATUS_SUCCESS;
    }

    // Creates the target's set on first use. The map holds pointers, so a returned reference stays
    // valid while sets for other targets are added.
    MonitorSet &monitor(UINT iTarget)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        std::unique_ptr<MonitorSet> &p = m_Monitors[iTarget];
        if (!p)
            p = std::make_unique<MonitorSet>();
        return *p;
    }

    static NTSTATUS acquireMonitorSet(HANDLE h, UINT iTarget, D3DKMDT_HMONITORSOURCEMODESET *ph,
                                      const DXGK_MONITORSOURCEMODESET_INTERFACE **ppIf)
    {
        Impl *p = of(h);
        // Targets 0 to 63 pass and 64 upwards are refused, before monitor() could create a set for
        // them.
        if (iTarget >= 64)
            return STATUS_GRAPHICS_INVALID_VIDEO_PRESENT_TARGET;
        {
            // The scope ends before monitor() is called, since that takes the same non-recursive
            // lock.
            std::lock_guard<std::mutex> lock(p->m_Lock);
            if (p->m_Disconnected.count(iTarget))
                return STATUS_GRAPHICS_MONITOR_NOT_CONNECTED;
        }
        *ph = p->monitor(iTarget).Handle();
        *ppIf = MonitorSet::Interface();
        p->m_cMonitorsHeld++;
        return STATUS_SUCCESS;
    }

    // The handle isn't looked at: acquires and releases are balanced by count alone, and a release
    // with nothing held is refused.
    static NTSTATUS releaseMonitorSet(HANDLE h, D3DKMDT_HMONITORSOURCEMODESET)
    {
        Impl *p = of(h);
        if (!p->m_cMonitorsHeld)
            return STATUS_INVALID_PARAMETER;
        p->m_cMonitorsHeld--;
        return STATUS_SUCCESS;
    }

    static NTSTATUS queryMonitorInterface(HANDLE h, UINT uVersion, const DXGK_MONITOR_INTERFACE **ppIf)
    {
        // Static, so the table outlives the call that hands it out; it holds no adapter state and
        // one instance serves all adapters.
        static const DXGK_MONITOR_INTERFACE s_Monitor{DXGK_MONITOR_INTERFACE_VERSION_V1, acquireMonitorSet,
                                                      releaseMonitorSet};
        if (!h || !ppIf)
            return STATUS_INVALID_PARAMETER;
        if (uVersion != DXGK_MONITOR_INTERFACE_VERSION_V1)
            return STATUS_NOT_SUPPORTED;
        *ppIf = &s_Monitor;
        return STATUS_SUCCESS;
    }

    // FALSE means the interrupt wasn't claimed: either the adapter is quiet or the miniport has no
    // interrupt routine or declined it.
    static BOOLEAN isr(PKINTERRUPT, PVOID pv)
    {
        Impl *p = static_cast<Impl *>(pv);
        if (p->m_fQuiet.load())
            return FALSE;
        return p->m_Ddi.DxgkDdiInterruptRoutine ? p->m_Ddi.DxgkDdiInterruptRoutine(p->m_pvContext, 0) : FALSE;
    }

    DRIVER_INITIALIZATION_DATA const m_Ddi;
    AdapterConfig const m_Config;
    std::u16string m_RegistryPath;
    // Set only when Add made the device itself, in which case the destructor removes it. A device
    // the caller passed in is kept in m_pPdo alone.
    PDEVICE_OBJECT m_pOwnPdo = nullptr;
    PDEVICE_OBJECT m_pPdo = nullptr;
    PVOID m_pvContext = nullptr;
    PKINTERRUPT m_pInterrupt = nullptr;
    KDPC m_Dpc{};
    DXGKRNL_INTERFACE m_Interface{};
    // Recursive, so a synchronised routine may ask for synchronisation again on the same thread.
    std::recursive_mutex m_NoInterruptLock;

    mutable std::mutex m_Lock;
    // Shared by two waits: WaitForNotifications on the list's size and FlushDpcs on m_cQueued.
    // Hence notify_all, as either may be the one whose condition came true.
    std::condition_variable m_Cond;
    std::vector<DXGKARGCB_NOTIFY_INTERRUPT_DATA> m_Notifications;
    std::vector<Mapping> m_Maps;
    std::atomic<unsigned> m_cNotifyDpcs{0};
    unsigned m_cDpcs = 0;
    std::atomic<int> m_cQueued{0};
    /** Set while the adapter stops: interrupts are not the miniport's and no deferred call is queued. */
    std::atomic<bool> m_fQuiet{false};
    std::map<UINT, std::unique_ptr<MonitorSet>> m_Monitors;
    std::set<UINT> m_Disconnected;
    std::atomic<unsigned> m_cMonitorsHeld{0};

    // The handle table is static because getHandleData is given an object handle and no adapter to
    // look in.
    static std::mutex g_HandleLock;
    static std::map<HANDLE, PVOID> g_Handles;
};

std::mutex Adapter::Impl::g_HandleLock;
std::map<HANDLE, PVOID> Adapter::Impl::g_Handles;

Adapter::Adapter(const DRIVER_INITIALIZATION_DATA &ddi, const AdapterConfig &cfg)
    : m_pImpl(std::make_unique<Impl>(ddi, cfg))
{
}

// Undoes whatever is still in place, in reverse order of Add and Start: the interrupt pointer
// tells that the adapter runs, the context that it is added. After explicit Stop and Remove calls
// both are null and those steps are skipped.
Adapter::~Adapter()
{
    Impl &s = *m_pImpl;
    if (s.m_pInterrupt)
        Stop();
    if (s.m_pvContext)
        Remove();
    if (s.m_pOwnPdo)
        ntsim::PnpRemove(s.m_pOwnPdo, false);
    /* A deferred call the miniport queued itself (a completion after the stop) must not run on
       the adapter's record once it is freed. */
    FlushDpcs();
    std::lock_guard<std::mutex> lock(Impl::g_HandleLock);
    Impl::g_Handles.clear();
}

NTSTATUS Adapter::Add(PDEVICE_OBJECT pPdo)
{
    Impl &s = *m_pImpl;
    if (!s.m_Ddi.DxgkDdiAddDevice)
        return STATUS_NOT_IMPLEMENTED;
    if (!pPdo)
    {
        // A device of the simulated bus, so that its properties (the driver key name) answer.
        NTSTATUS rc;
        s.m_pOwnPdo = ntsim::PnpCreateDevice(u"QUIL\\GraphicsAdapter", &rc);
        if (!s.m_pOwnPdo)
            return rc;
        pPdo = s.m_pOwnPdo;
    }
    s.m_pPdo = pPdo;

    // The device's registry key, as the platform creates it before the driver starts.
    UNICODE_STRING Name{USHORT(s.m_RegistryPath.size() * 2), USHORT(s.m_RegistryPath.size() * 2),
                        s.m_RegistryPath.data()};
    OBJECT_ATTRIBUTES Attr;
    InitializeObjectAttributes(&Attr, &Name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE hKey = nullptr;
    // Only makes sure the key exists; an existing one is opened. The handle isn't needed further,
    // and a failure here doesn't stop the add.
    if (ZwCreateKey(&hKey, KEY_ALL_ACCESS, &Attr, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr) == STATUS_SUCCESS)
        ZwClose(hKey);

    return s.m_Ddi.DxgkDdiAddDevice(pPdo, &s.m_pvContext);
}

// Needs a successful Add, since the context it produced is what the miniport is started with. On
// failure the adapter stays added but not started.
NTSTATUS Adapter::Start(ULONG *pcSources, ULONG *pcChildren)
{
    Impl &s = *m_pImpl;
    if (!s.m_pvContext || !s.m_Ddi.DxgkDdiStartDevice)
        return STATUS_INVALID_DEVICE_REQUEST;
    // Connected before the miniport starts, so its start routine can already take interrupts and
    // synchronise with them.
    NTSTATUS rc = IoConnectInterrupt(&s.m_pInterrupt, Impl::isr, &s, nullptr, s.m_Config.uVector, 5, 5, LevelSensitive,
                                     TRUE, 1, FALSE);
    if (rc != STATUS_SUCCESS)
        return rc;
    DXGKRNL_INTERFACE &i = s.m_Interface;
    i = DXGKRNL_INTERFACE{};
    i.Size = sizeof(i);
    i.DeviceHandle = &s;
    i.DxgkCbGetDeviceInformation = Impl::getDeviceInformation;
    i.DxgkCbMapMemory = Impl::mapMemory;
    i.DxgkCbQueueDpc = Impl::queueDpc;
    i.DxgkCbSynchronizeExecution = Impl::synchronizeExecution;
    i.DxgkCbUnmapMemory = Impl::unmapMemory;
    i.DxgkCbGetHandleData = Impl::getHandleData;
    i.DxgkCbNotifyInterrupt = Impl::notifyInterrupt;
    i.DxgkCbNotifyDpc = Impl::notifyDpc;
    i.DxgkCbQueryVidPnInterface = Impl::queryVidPnInterface;
    i.DxgkCbQueryMonitorInterface = Impl::queryMonitorInterface;
    DXGK_START_INFO Start{};
    ULONG cSources = 0, cChildren = 0;
    DXGKRNL_INTERFACE Copy = i;   // the miniport keeps its own copy
    rc = s.m_Ddi.DxgkDdiStartDevice(s.m_pvContext, &Start, &Copy, &cSources, &cChildren);
    if (rc != STATUS_SUCCESS)
    {
        // Clearing the pointer as well sends synchronizeExecution back to its own mutex and keeps
        // the destructor from stopping an adapter that never started.
        IoDisconnectInterrupt(s.m_pInterrupt);
        s.m_pInterrupt = nullptr;
        return rc;
    }
    if (pcSources)
        *pcSources = cSources;
    if (pcChildren)
        *pcChildren = cChildren;
    return rc;
}

NTSTATUS Adapter::Stop()
{
    Impl &s = *m_pImpl;
    /* The adapter goes quiet before the miniport stops, since the stop takes down what interrupts
       and deferred calls use (the miniport's copy of the kernel's callbacks among them): first
       no interrupt reaches the miniport and no deferred call is queued, then the queued and
       running ones end (they may still synchronise with the interrupt), and only then is the
       interrupt disconnected. */
    s.m_fQuiet.store(true);
    FlushDpcs();
    if (s.m_pInterrupt)
        IoDisconnectInterrupt(s.m_pInterrupt);
    s.m_pInterrupt = nullptr;
    NTSTATUS const rc = s.m_Ddi.DxgkDdiStopDevice ? s.m_Ddi.DxgkDdiStopDevice(s.m_pvContext) : STATUS_SUCCESS;
    // Lifted whatever the miniport returned, so that the adapter can be started again.
    s.m_fQuiet.store(false);
    return rc;
}

NTSTATUS Adapter::Remove()
{
    Impl &s = *m_pImpl;
    NTSTATUS rc = s.m_Ddi.DxgkDdiRemoveDevice ? s.m_Ddi.DxgkDdiRemoveDevice(s.m_pvContext) : STATUS_SUCCESS;
    // Cleared even when the miniport reports an error, so the destructor won't remove the device a
    // second time.
    s.m_pvContext = nullptr;
    return rc;
}

PVOID Adapter::Context() const
{
    return m_pImpl->m_pvContext;
}

const DXGKRNL_INTERFACE &Adapter::Interface() const
{
    return m_pImpl->m_Interface;
}

PDEVICE_OBJECT Adapter::PhysicalDevice() const
{
    return m_pImpl->m_pPdo;
}

// Makes getHandleData answer pvData for this handle; null takes the handle out of the table.
void Adapter::SetHandleData(HANDLE hObject, PVOID pvData)
{
    std::lock_guard<std::mutex> lock(Impl::g_HandleLock);
    if (pvData)
        Impl::g_Handles[hObject] = pvData;
    else
        Impl::g_Handles.erase(hObject);
}

std::vector<DXGKARGCB_NOTIFY_INTERRUPT_DATA> Adapter::TakeNotifications()
{
    std::lock_guard<std::mutex> lock(m_pImpl->m_Lock);
    // Moves the list out and leaves an empty one, so each notification is handed out once.
    return std::exchange(m_pImpl->m_Notifications, {});
}

// True as soon as at least c notifications wait untaken, at once if they are already there; false
// when the time runs out. It takes none of them.
bool Adapter::WaitForNotifications(size_t c, unsigned msTimeout)
{
    std::unique_lock<std::mutex> lock(m_pImpl->m_Lock);
    return m_pImpl->m_Cond.wait_for(lock, std::chrono::milliseconds(msTimeout),
                                    [&] { return m_pImpl->m_Notifications.size() >= c; });
}

unsigned Adapter::NotifyDpcCount() const
{
    return m_pImpl->m_cNotifyDpcs;
}

unsigned Adapter::DpcCount() const
{
    std::lock_guard<std::mutex> lock(m_pImpl->m_Lock);
    return m_pImpl->m_cDpcs;
}

// Flushes the kernel's queue, then waits until the adapter's own count is zero, which covers a
// routine still running. The wait ends after 30 seconds even if the count hasn't dropped, and the
// caller isn't told.
void Adapter::FlushDpcs()
{
    KeFlushQueuedDpcs();
    std::unique_lock<std::mutex> lock(m_pImpl->m_Lock);
    m_pImpl->m_Cond.wait_for(lock, std::chrono::seconds(30), [&] { return m_pImpl->m_cQueued.load() <= 0; });
}

std::vector<Mapping> Adapter::Mappings() const
{
    std::lock_guard<std::mutex> lock(m_pImpl->m_Lock);
    return m_pImpl->m_Maps;
}

} // namespace dxgksim

namespace dxgksim {

MonitorSet &Adapter::Monitor(UINT iTarget)
{
    return m_pImpl->monitor(iTarget);
}

// Affects only what acquireMonitorSet answers. The target's set and its modes are kept, so they
// are there again after a reconnect.
void Adapter::SetMonitorConnected(UINT iTarget, bool fConnected)
{
    std::lock_guard<std::mutex> lock(m_pImpl->m_Lock);
    if (fConnected)
        m_pImpl->m_Disconnected.erase(iTarget);
    else
        m_pImpl->m_Disconnected.insert(iTarget);
}

unsigned Adapter::MonitorSetsHeld() const
{
    return m_pImpl->m_cMonitorsHeld;
}

} // namespace dxgksim
