// Driver services: work items, remove locks, kernel opens by name, device interfaces and the
// power manager's requests, each through a small in-process driver.
#include "nt-fixture.h"

#include <nt/ob.h>
#include <nt/reg.h>
#include <nt/rtl.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using NtServices = NtKernel;

// The dispatch routines and Entry write here through g_pCounts, and the tests read the same object
// as the fixture's member. The counters are atomic because requests may arrive on other threads.
// rcServiceKey starts as STATUS_PENDING, so SetUp's check also fails if Entry never ran.
struct Counts
{
    std::atomic<int> cCreate{0}, cClose{0}, cSetPower{0};
    std::atomic<int> lastDeviceState{0};
    NTSTATUS rcServiceKey = STATUS_PENDING;
};
// Driver callbacks get no test context, so they find the running fixture's counts here. It must be
// set before CreateDriver, because Entry already writes through it.
Counts *g_pCounts = nullptr;

// AddDevice fills in pLower. The named device from SetUp has an extension of the same size but no
// lower device, so power and PnP requests belong on the attached devices only.
struct Ext
{
    PDEVICE_OBJECT pLower;
};

// The status is returned from the parameter and not read back from the IRP, which may be freed
// once IoCompleteRequest has been called.
NTSTATUS Complete(PIRP pIrp, NTSTATUS rc)
{
    pIrp->IoStatus.Status = rc;
    pIrp->IoStatus.Information = 0;
    IoCompleteRequest(pIrp, IO_NO_INCREMENT);
    return rc;
}

NTSTATUS OnCreate(PDEVICE_OBJECT, PIRP pIrp)
{
    g_pCounts->cCreate++;
    return Complete(pIrp, STATUS_SUCCESS);
}

NTSTATUS OnClose(PDEVICE_OBJECT, PIRP pIrp)
{
    g_pCounts->cClose++;
    return Complete(pIrp, STATUS_SUCCESS);
}

// Counts set requests for a device power state and lets system power requests pass uncounted.
// Either way the IRP goes down unchanged, and the lower driver completes it.
NTSTATUS OnPower(PDEVICE_OBJECT pDev, PIRP pIrp)
{
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(pIrp);
    if (s->MinorFunction == IRP_MN_SET_POWER && s->Parameters.Power.Type == DevicePowerState)
    {
        g_pCounts->cSetPower++;
        g_pCounts->lastDeviceState = s->Parameters.Power.State.DeviceState;
    }
    // This has to come while the driver still owns the IRP and its current stack location, so
    // before the skip and the call down.
    PoStartNextPowerIrp(pIrp);
    IoSkipCurrentIrpStackLocation(pIrp);
    return PoCallDriver(static_cast<Ext *>(pDev->DeviceExtension)->pLower, pIrp);
}

NTSTATUS OnPnp(PDEVICE_OBJECT pDev, PIRP pIrp)
{
    auto *e = static_cast<Ext *>(pDev->DeviceExtension);
    // The minor code is read first because the IRP must not be touched after IoCallDriver: the
    // lower driver may have completed it by then.
    bool fRemove = IoGetCurrentIrpStackLocation(pIrp)->MinorFunction == IRP_MN_REMOVE_DEVICE;
    if (fRemove)
        pIrp->IoStatus.Status = STATUS_SUCCESS;
    IoSkipCurrentIrpStackLocation(pIrp);
    NTSTATUS rc = IoCallDriver(e->pLower, pIrp);
    // On removal the lower drivers finish first, then this device leaves the stack and is deleted.
    // The extension lives inside pDev, so e->pLower has to be used before IoDeleteDevice.
    if (fRemove)
    {
        IoDetachDevice(e->pLower);
        IoDeleteDevice(pDev);
    }
    return rc;
}

// Tells whether a registry key can be opened for reading. A handle that was obtained is closed at
// once, since callers need just the status.
NTSTATUS OpenKeyRead(PUNICODE_STRING pPath)
{
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, pPath, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE h;
    NTSTATUS rc = ZwOpenKey(&h, KEY_READ, &oa);
    if (NT_SUCCESS(rc))
        ZwClose(h);
    return rc;
}

NTSTATUS Entry(PDRIVER_OBJECT pDrv, PUNICODE_STRING pRegistryPath)
{
    // The result is stored here and judged in SetUp once CreateDriver has returned.
    g_pCounts->rcServiceKey = OpenKeyRead(pRegistryPath);
    pDrv->MajorFunction[IRP_MJ_CREATE] = OnCreate;
    pDrv->MajorFunction[IRP_MJ_CLOSE] = OnClose;
    pDrv->MajorFunction[IRP_MJ_POWER] = OnPower;
    pDrv->MajorFunction[IRP_MJ_PNP] = OnPnp;
    pDrv->DriverExtension->AddDevice = [](PDRIVER_OBJECT pDriver, PDEVICE_OBJECT pPdo) -> NTSTATUS {
        PDEVICE_OBJECT pDev;
        NTSTATUS rc = IoCreateDevice(pDriver, sizeof(Ext), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &pDev);
        if (!NT_SUCCESS(rc))
            return rc;
        static_cast<Ext *>(pDev->DeviceExtension)->pLower = IoAttachDeviceToDeviceStack(pDev, pPdo);
        // The I/O manager clears this flag only for devices created during driver entry. A device
        // made in AddDevice has to clear it itself, or nothing can open it or attach to it.
        pDev->Flags &= ~DO_DEVICE_INITIALIZING;
        return STATUS_SUCCESS;
    };
    return STATUS_SUCCESS;
}

/** A driver of this file and one named device of it ("\Device\Svc"). */
class NtServicesDriver : public NtKernel
{
protected:
    Counts counts;
    PDRIVER_OBJECT pDriver = nullptr;
    PDEVICE_OBJECT pDevice = nullptr;

    void SetUp() override
    {
        NtKernel::SetUp();
        // Comes before CreateDriver, which runs Entry.
        g_pCounts = &counts;
        NTSTATUS rc;
        pDriver = ntsim::CreateDriver(u"\\Driver\\Svc", Entry, &rc);
        ASSERT_EQ(rc, STATUS_SUCCESS);
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, u"\\Device\\Svc");
        ASSERT_EQ(IoCreateDevice(pDriver, sizeof(Ext), &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &pDevice),
                  STATUS_SUCCESS);
        // Entry has already returned when this device is created, so the flag must be cleared by
        // hand here too.
        pDevice->Flags &= ~DO_DEVICE_INITIALIZING;
        EXPECT_EQ(counts.rcServiceKey, STATUS_SUCCESS) << "the driver's own key is there at entry";
    }
    void TearDown() override
    {
        // Null when SetUp stopped early or when a test has deleted the device itself.
        if (pDevice)
            IoDeleteDevice(pDevice);
        NtKernel::TearDown();
        // Cleared last, so a dispatch routine that runs during the base teardown still finds its
        // counts.
        g_pCounts = nullptr;
    }

    static void Wait(KEVENT *pEvent) { KeWaitForSingleObject(pEvent, Executive, KernelMode, FALSE, nullptr); }
};

// Lives on the test's stack and is shared with the worker until done is set. irql starts at
// HIGH_LEVEL, so a routine that recorded nothing fails the PASSIVE_LEVEL check.
struct WorkSeen
{
    KEVENT done;
    PDEVICE_OBJECT pDev = nullptr;
    KIRQL irql = HIGH_LEVEL;
    std::thread::id thread;
    int iMode = 0;                         // 0: fine, 1: returns at DISPATCH, 2: raises a status
};

void WorkRoutine(PDEVICE_OBJECT pDev, PVOID pv)
{
    auto *p = static_cast<WorkSeen *>(pv);
    p->pDev = pDev;
    p->irql = KeGetCurrentIrql();
    p->thread = std::this_thread::get_id();
    // Copied while the test still waits, because the branches below need the mode after the event
    // is set.
    int iMode = p->iMode;
    KeSetEvent(&p->done, 0, FALSE);        // the record may be gone from here on
    if (iMode == 1)
    {
        KIRQL old;
        // Left raised on purpose: DISPATCH_LEVEL is 2, which gives the expected text "returned at
        // IRQL 2".
        KeRaiseIrql(DISPATCH_LEVEL, &old);
    }
    else if (iMode == 2)
        ExRaiseStatus(STATUS_ACCESS_VIOLATION);
}

TEST_F(NtServicesDriver, WorkItemsRunAtPassiveOnAWorkerAndFaultsAreReported)
{
    PIO_WORKITEM pItem = IoAllocateWorkItem(pDevice);
    ASSERT_NE(pItem, nullptr);
    // Indexed by iMode. Entry 0 is a filler, as mode 0 skips the comparison.
    std::vector<std::string> expected = {"", "work item returned at IRQL 2",
                                         "unhandled status 0xc0000005 raised in a work item"};
    // Each faulty routine is followed by a fine one, which must start clean again.
    for (int iMode : {0, 1, 0, 2, 0})
    {
        SCOPED_TRACE(testing::Message() << "mode " << iMode);
        WorkSeen seen;
        seen.iMode = iMode;
        KeInitializeEvent(&seen.done, NotificationEvent, FALSE);
        IoQueueWorkItem(pItem, WorkRoutine, DelayedWorkQueue, &seen);
        Wait(&seen.done);
        EXPECT_EQ(seen.pDev, pDevice);
        EXPECT_EQ(seen.irql, PASSIVE_LEVEL);
        EXPECT_NE(seen.thread, std::this_thread::get_id());
        if (iMode)
        {
            // The check is recorded after the routine returned: queue a marker behind it.
            WorkSeen marker;
            KeInitializeEvent(&marker.done, NotificationEvent, FALSE);
            IoQueueWorkItem(pItem, WorkRoutine, DelayedWorkQueue, &marker);
            Wait(&marker.done);
            // The marker runs in mode 0 and adds no failure of its own. Modes 1 and 2 each expect
            // exactly one entry, so taking the list must also empty it.
            std::vector<std::string> failures = ntsim::TakeFailures();
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_EQ(failures[0], expected[iMode]);
        }
    }
    IoFreeWorkItem(pItem);
}

TEST_F(NtServicesDriver, UnloadWaitsForTheWorkItemsOfItsDevices)
{
    // On the test's stack, yet used by the worker. It stays valid because unloader.join() returns
    // only after the unload, which waits for the routine.
    struct Held
    {
        KEVENT started, release;
    } held;
    KeInitializeEvent(&held.started, NotificationEvent, FALSE);
    KeInitializeEvent(&held.release, NotificationEvent, FALSE);
    PIO_WORKITEM pItem = IoAllocateWorkItem(pDevice);
    IoQueueWorkItem(
        pItem,
        [](PDEVICE_OBJECT, PVOID pv) {
            auto *p = static_cast<Held *>(pv);
            KeSetEvent(&p->started, 0, FALSE);
            KeWaitForSingleObject(&p->release, Executive, KernelMode, FALSE, nullptr);
        },
        DelayedWorkQueue, &held);
    IoFreeWorkItem(pItem);
    Wait(&held.started);
    // The device goes while the item runs; the driver stays until the routine is back.
    IoDeleteDevice(pDevice);
    // Keeps TearDown from deleting the device a second time.
    pDevice = nullptr;
    // Entry sets no unload routine, and a driver without one cannot be unloaded.
    pDriver->DriverUnload = [](PDRIVER_OBJECT) {};
    std::atomic<bool> fUnloaded{false};
    std::thread unloader([&] {
        EXPECT_EQ(ntsim::UnloadDriver(pDriver), STATUS_SUCCESS);
        fUnloaded = true;
    });
    // Gives a premature unload time to show. A slow unloader thread cannot fail the check, because
    // the routine is not released until afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fUnloaded);
    KeSetEvent(&held.release, 0, FALSE);
    unloader.join();
    EXPECT_TRUE(fUnloaded);
}

TEST_F(NtServices, RemoveLockWaitsForEveryHolder)
{
    IO_REMOVE_LOCK lock;
    IoInitializeRemoveLock(&lock, 0x6B636F4C, 0, 0);
    // Only the addresses serve as tags, so the values are never set.
    int tagIo, tagRemove;
    ASSERT_EQ(IoAcquireRemoveLock(&lock, &tagIo), STATUS_SUCCESS);        // a request in flight
    ASSERT_EQ(IoAcquireRemoveLock(&lock, &tagRemove), STATUS_SUCCESS);    // the remove request
    std::atomic<bool> fReturned{false};
    std::thread remover([&] {
        IoReleaseRemoveLockAndWait(&lock, &tagRemove);
        fReturned = true;
    });
    // Without this wait the late acquire below could run before the remover has marked the lock,
    // and would succeed. The load is atomic because the other thread writes the field.
    while (!__atomic_load_n(&lock.Removed, __ATOMIC_SEQ_CST))
        std::this_thread::yield();
    // Removed: new holders are turned away, and the remover still waits for the one in flight.
    int tagLate;
    // A refused acquire holds nothing, so tagLate has no matching release.
    EXPECT_EQ(IoAcquireRemoveLock(&lock, &tagLate), STATUS_DELETE_PENDING);
    EXPECT_FALSE(fReturned);
    IoReleaseRemoveLock(&lock, &tagIo);
    remover.join();
    EXPECT_TRUE(fReturned);

    // Two acquires have already been matched by two releases, one of them the remover's. This
    // third one is surplus on purpose and must be recorded as a failure.
    IoReleaseRemoveLock(&lock, &tagIo);
    std::vector<std::string> failures = ntsim::TakeFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "remove lock released more often than acquired");
}

TEST_F(NtServicesDriver, KernelOpenByNameGivesAFileHandle)
{
    UNICODE_STRING name;
    OBJECT_ATTRIBUTES oa;
    IO_STATUS_BLOCK iosb;
    HANDLE h = nullptr;
    RtlInitUnicodeString(&name, u"\\Device\\Svc");
    InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    ASSERT_EQ(ZwCreateFile(&h, GENERIC_READ | GENERIC_WRITE, &oa, &iosb, nullptr, FILE_ATTRIBUTE_NORMAL, 0, FILE_OPEN,
                           FILE_NON_DIRECTORY_FILE, nullptr, 0),
              STATUS_SUCCESS);
    EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
    EXPECT_EQ(counts.cCreate, 1);

    PVOID pv;
    EXPECT_EQ(ObReferenceObjectByHandle(h, 0, ExEventObjectType, KernelMode, &pv, nullptr),
              STATUS_OBJECT_TYPE_MISMATCH);
    // Takes a reference of its own on the file object, which keeps it alive after the handle is
    // closed below.
    ASSERT_EQ(ObReferenceObjectByHandle(h, 0, IoFileObjectType, KernelMode, &pv, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(static_cast<PFILE_OBJECT>(pv)->DeviceObject, pDevice);
    EXPECT_EQ(ObReferenceObjectByHandle(h, 0, nullptr, UserMode, &pv, nullptr), STATUS_INVALID_HANDLE)
        << "a kernel handle taken from user mode";

    // The close waits for the last reference.
    EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
    EXPECT_EQ(counts.cClose, 0);
    ObDereferenceObject(pv);
    EXPECT_EQ(counts.cClose, 1);
    // The first close removed the handle at once, even though the file object lived on until its
    // last reference went.
    EXPECT_EQ(ZwClose(h), STATUS_INVALID_HANDLE);

    // oa holds a pointer to name, so changing name redirects the next open without initialising oa
    // again.
    RtlInitUnicodeString(&name, u"\\Device\\NoSuchDevice");
    EXPECT_EQ(ZwCreateFile(&h, GENERIC_READ, &oa, &iosb, nullptr, 0, 0, FILE_OPEN, 0, nullptr, 0),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(iosb.Status, STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(NtServicesDriver, DeviceInterfaceOpensTheStackWhileEnabled)
{
    // Registered before the device is created, so that PnpCreateDevice can match the id to this
    // driver and have its AddDevice build the stack.
    ntsim::RegisterHardwareId(u"SIM\\SVC", pDriver);
    NTSTATUS rc;
    PDEVICE_OBJECT pPdo = ntsim::PnpCreateDevice(u"SIM\\SVC", &rc);
    ASSERT_EQ(rc, STATUS_SUCCESS);
    static const GUID s_Guid = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    UNICODE_STRING link{};
    ASSERT_EQ(IoRegisterDeviceInterface(pPdo, &s_Guid, nullptr, &link), STATUS_SUCCESS);
    // Length counts bytes, hence the division by two. The copy is independent of link's buffer.
    std::u16string linkName(link.Buffer, link.Length / 2);

    // The device's driver key exists below the class key.
    WCHAR awcKey[200] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\";
    // The prefix length is in characters but the property call takes bytes: 57 characters use 114
    // of the 400 bytes, leaving 286. The key name is written over the prefix's terminator and
    // brings its own, which RtlInitUnicodeString needs to find the end.
    size_t cwcPrefix = std::char_traits<char16_t>::length(awcKey);
    ULONG cbKey = 0;
    ASSERT_EQ(IoGetDeviceProperty(pPdo, DevicePropertyDriverKeyName, ULONG(sizeof(awcKey) - cwcPrefix * 2),
                                  awcKey + cwcPrefix, &cbKey),
              STATUS_SUCCESS);
    UNICODE_STRING keyPath;
    RtlInitUnicodeString(&keyPath, awcKey);
    EXPECT_EQ(OpenKeyRead(&keyPath), STATUS_SUCCESS);

    auto proc = ntsim::CreateProcess();
    HANDLE hFile;
    EXPECT_EQ(proc->Open(linkName.c_str(), &hFile), STATUS_OBJECT_NAME_NOT_FOUND) << "not enabled yet";
    EXPECT_TRUE(ntsim::EnabledDeviceInterfaces(s_Guid).empty());
    ASSERT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(ntsim::EnabledDeviceInterfaces(s_Guid), std::vector<std::u16string>{linkName});
    // Differs from s_Guid in the last digit of the first field alone, so a lookup that ignored the
    // class would be caught.
    static const GUID s_OtherGuid = {0x12345679, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_TRUE(ntsim::EnabledDeviceInterfaces(s_OtherGuid).empty());
    ASSERT_EQ(proc->Open(linkName.c_str(), &hFile), STATUS_SUCCESS);
    EXPECT_EQ(counts.cCreate, 1) << "the open reaches the function driver on top of the stack";
    EXPECT_EQ(proc->Close(hFile), STATUS_SUCCESS);
    EXPECT_EQ(counts.cClose, 1);
    ASSERT_EQ(IoSetDeviceInterfaceState(&link, FALSE), STATUS_SUCCESS);
    EXPECT_TRUE(ntsim::EnabledDeviceInterfaces(s_Guid).empty());
    EXPECT_EQ(proc->Open(linkName.c_str(), &hFile), STATUS_OBJECT_NAME_NOT_FOUND);
    // Disabling an interface that is already disabled reports an error and is not silently
    // accepted.
    EXPECT_EQ(IoSetDeviceInterfaceState(&link, FALSE), STATUS_OBJECT_NAME_NOT_FOUND);
    RtlFreeUnicodeString(&link);
    // TearDown deletes just the named device. The one AddDevice attached goes away through OnPnp
    // during this removal.
    EXPECT_EQ(ntsim::PnpRemove(pPdo, false), STATUS_SUCCESS);
}

struct PowerSeen
{
    KEVENT done;
    UCHAR bMinor = 0;
    POWER_STATE state{};
    NTSTATUS rc = STATUS_PENDING;
    PVOID pvCtx = nullptr;
};

// Copies everything the test compares into the PowerSeen passed as context, including the context
// pointer itself, to show it arrived unchanged.
void PowerComplete(PDEVICE_OBJECT, UCHAR bMinor, POWER_STATE state, PVOID pvCtx, PIO_STATUS_BLOCK pIosb)
{
    auto *p = static_cast<PowerSeen *>(pvCtx);
    p->bMinor = bMinor;
    p->state = state;
    p->rc = pIosb->Status;
    p->pvCtx = pvCtx;
    // Set last: the test reads the fields as soon as it wakes, and the record is on its stack.
    KeSetEvent(&p->done, 0, FALSE);
}

TEST_F(NtServicesDriver, PowerRequestGoesDownTheStackAndReportsBack)
{
    ntsim::RegisterHardwareId(u"SIM\\SVC", pDriver);
    NTSTATUS rc;
    PDEVICE_OBJECT pPdo = ntsim::PnpCreateDevice(u"SIM\\SVC", &rc);
    ASSERT_EQ(rc, STATUS_SUCCESS);
    PowerSeen seen;
    KeInitializeEvent(&seen.done, NotificationEvent, FALSE);
    POWER_STATE d3;
    d3.DeviceState = PowerDeviceD3;
    PIRP pIrp = reinterpret_cast<PIRP>(1);
    // STATUS_PENDING is the normal answer here, and the real result arrives in PowerComplete. The
    // request names the bottom device but enters at the top of the stack, which is why OnPower
    // counts it.
    EXPECT_EQ(PoRequestPowerIrp(pPdo, IRP_MN_SET_POWER, d3, PowerComplete, &seen, &pIrp), STATUS_PENDING);
    Wait(&seen.done);
    EXPECT_EQ(seen.rc, STATUS_SUCCESS);
    EXPECT_EQ(seen.bMinor, IRP_MN_SET_POWER);
    EXPECT_EQ(seen.state.DeviceState, PowerDeviceD3);
    EXPECT_EQ(seen.pvCtx, &seen);
    EXPECT_EQ(counts.cSetPower, 1);
    EXPECT_EQ(counts.lastDeviceState, PowerDeviceD3);
    EXPECT_EQ(ntsim::PnpRemove(pPdo, false), STATUS_SUCCESS);
}

} // namespace
