// The display-driver-model kernel's side, for tests: it finds the entry points a miniport
// registered, adds and starts an adapter with the callback interface, routes the graphics
// device's interrupt line to the miniport's interrupt routine and its deferred routine, answers
// handle data from a table the test fills, and records every interrupt notification in order.
#pragma once

#include <dxgk/dxgkrnl.h>
#include <dxgk/vidpn-sim.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dxgksim {

/** The entry points DxgkInitialize took for a driver object; null when none were registered. */
const DRIVER_INITIALIZATION_DATA *RegisteredDriver(PDRIVER_OBJECT pDriver);

struct AdapterConfig
{
    ULONG uVector = 10;   ///< the graphics device's interrupt line
    /** The device's registry key, created when the adapter is added. */
    std::u16string registryPath =
        u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video\\{00000000-0000-0000-0000-000000000001}\\0000";
};

/** One mapping made through DxgkCbMapMemory. */
struct Mapping
{
    void *pv;
    uint64_t uPhys;
    uint32_t cb;
    bool fUser;
};

class Adapter
{
public:
    Adapter(const DRIVER_INITIALIZATION_DATA &ddi, const AdapterConfig &cfg = AdapterConfig());
    ~Adapter();
    Adapter(const Adapter &) = delete;
    Adapter &operator=(const Adapter &) = delete;

    /** Calls the miniport's add-device routine for the physical device (null: a device object of
     *  the adapter's own). */
    NTSTATUS Add(PDEVICE_OBJECT pPdo = nullptr);
    /** Connects the interrupt, then calls the miniport's start routine with the interface. */
    NTSTATUS Start(ULONG *pcSources = nullptr, ULONG *pcChildren = nullptr);
    /** Calls the stop routine, then disconnects the interrupt. */
    NTSTATUS Stop();
    NTSTATUS Remove();

    PVOID Context() const;
    const DXGKRNL_INTERFACE &Interface() const;
    PDEVICE_OBJECT PhysicalDevice() const;

    /** What DxgkCbGetHandleData answers for a handle (null object removes it). */
    void SetHandleData(HANDLE hObject, PVOID pvData);

    /** Every interrupt notification since the last call, in the order they were made. */
    std::vector<DXGKARGCB_NOTIFY_INTERRUPT_DATA> TakeNotifications();
    /** Waits (up to msTimeout) until at least c notifications are recorded; false on time-out. */
    bool WaitForNotifications(size_t c, unsigned msTimeout = 10000);
    unsigned NotifyDpcCount() const;
    unsigned DpcCount() const;
    /** Waits until every deferred call queued so far has run. */
    void FlushDpcs();
    /** Mappings the miniport holds. */
    std::vector<Mapping> Mappings() const;

    /** The monitor source mode set of a target the monitor interface answers (every target
     *  below 64 has a monitor until SetMonitorConnected says otherwise). */
    MonitorSet &Monitor(UINT iTarget);
    void SetMonitorConnected(UINT iTarget, bool fConnected);
    /** Monitor source mode sets acquired and not released. */
    unsigned MonitorSetsHeld() const;

    class Impl;

private:
    std::unique_ptr<Impl> m_pImpl;
};

} // namespace dxgksim
