// A two-driver PnP stack started with resources and removed; a device model's port range and
// interrupt reaching the function driver.
#include "nt-fixture.h"

#include <nt/hal.h>
#include <nt/ob.h>
#include <nt/rtl.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

/** A device model: one data register at port 0x300 and an interrupt on vector 5. */
class Model final : public ntsim::PortModel
{
public:
    // Atomic, because the model can be reached from a thread other than the test's. The test also
    // sets it directly to decide whether Isr claims the interrupt.
    std::atomic<uint32_t> uData{0};
    std::atomic<int> cWrites{0};
    // Ports of the range other than 0x300 read as 0xFF, which is nonzero, so a driver that took
    // the wrong port would still claim an interrupt after the test zeroes uData.
    uint32_t Read(uint16_t uPort, unsigned) override { return uPort == 0x300 ? uData.load() : 0xFF; }
    void Write(uint16_t uPort, unsigned, uint32_t v) override
    {
        if (uPort == 0x300)
            uData = v;
        // Counts writes to any port of the range, not just the data register.
        cWrites++;
    }
};

// The function driver's device extension. Entry zeroes it before use, so a null pInterrupt means
// not connected and a zero isrLock means not held. Entry sets pLower by that name, so each
// extension type passed to it needs such a member.
struct FdoExt
{
    PDEVICE_OBJECT pLower;
    PKINTERRUPT pInterrupt;
    USHORT uPort;
    // Handed to IoConnectInterrupt as the interrupt's lock, so that Isr and the test can look at
    // it from outside the interrupt object.
    KSPIN_LOCK isrLock;
    int cIsr;
    bool fIsrUnderLock;
    // Isr records what it saw here instead of checking it there; the test reads the fields once
    // RaiseInterrupt has returned.
    KIRQL isrIrql;
    bool fStarted;
};

struct FilterExt
{
    PDEVICE_OBJECT pLower;
    // Counts each PnP request that reaches the filter, whatever becomes of it further down.
    int cPnp;
};

// Kept outside the extension because the extension is gone with its device by the time the test
// looks at the count.
std::atomic<int> g_cFunctionRemoved{0};

// Hands the request back to FunctionPnp. Returning STATUS_MORE_PROCESSING_REQUIRED stops the
// completion here, so the request stays valid and FunctionPnp must complete it a second time.
NTSTATUS OnStartCompleted(PDEVICE_OBJECT, PIRP pIrp, PVOID pvEvent)
{
    // FunctionPnp waits on the event only if IoCallDriver returned STATUS_PENDING. When the lower
    // driver completed at once, nobody waits and the event can stay unset.
    if (pIrp->PendingReturned)
        KeSetEvent(static_cast<PKEVENT>(pvEvent), 0, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

BOOLEAN Isr(PKINTERRUPT, PVOID pv)
{
    auto *e = static_cast<FdoExt *>(pv);
    e->cIsr++;
    e->isrIrql = KeGetCurrentIrql();
    // A held spin lock is nonzero, so this shows that the kernel took the lock before it called
    // the routine.
    e->fIsrUnderLock = e->isrLock != 0;
    // The port number travels as a pointer value and is never dereferenced. A nonzero register
    // claims the interrupt: 0x1234 gives TRUE, 0 gives FALSE, and RaiseInterrupt passes that
    // answer on to the test.
    return READ_PORT_ULONG(reinterpret_cast<PULONG>(uintptr_t(e->uPort))) != 0;
}

// Start is handled on the way up, after the lower driver; removal is handled on the way down,
// before it. Any other request passes through with its status untouched.
NTSTATUS FunctionPnp(PDEVICE_OBJECT pDev, PIRP pIrp)
{
    auto *e = static_cast<FdoExt *>(pDev->DeviceExtension);
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(pIrp);
    switch (s->MinorFunction)
    {
        case IRP_MN_START_DEVICE:
        {
            // Start on the way up: forward, wait for the lower driver, then use the resources.
            KEVENT event;
            KeInitializeEvent(&event, NotificationEvent, FALSE);
            // Copied, not skipped: the completion routine is stored in the next stack location, so
            // the lower driver needs one of its own.
            IoCopyCurrentIrpStackLocationToNext(pIrp);
            IoSetCompletionRoutine(pIrp, OnStartCompleted, &event, TRUE, TRUE, TRUE);
            // The event lives on this stack frame, so a pending request must be waited for before
            // the case is left.
            if (IoCallDriver(e->pLower, pIrp) == STATUS_PENDING)
                KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
            // Taken from the request, since the return value of IoCallDriver may be just
            // STATUS_PENDING.
            NTSTATUS rc = pIrp->IoStatus.Status;
            if (NT_SUCCESS(rc))
            {
                // The translated list holds the vector, level and affinity in the form
                // IoConnectInterrupt takes. The stack location is still valid because
                // OnStartCompleted stopped the completion.
                CM_PARTIAL_RESOURCE_LIST &list = s->Parameters.StartDevice.AllocatedResourcesTranslated->List[0].PartialResourceList;
                // The test lists the port before the interrupt, so uPort is already set when the
                // interrupt is connected and Isr can first run.
                for (ULONG i = 0; i < list.Count; i++)
                {
                    CM_PARTIAL_RESOURCE_DESCRIPTOR &d = list.PartialDescriptors[i];
                    if (d.Type == CmResourceTypePort)
                        e->uPort = static_cast<USHORT>(d.u.Port.Start.QuadPart);
                    else if (d.Type == CmResourceTypeInterrupt)
                        rc = IoConnectInterrupt(&e->pInterrupt, Isr, e, &e->isrLock, d.u.Interrupt.Vector,
                                                static_cast<KIRQL>(d.u.Interrupt.Level),
                                                static_cast<KIRQL>(d.u.Interrupt.Level), LevelSensitive, TRUE,
                                                d.u.Interrupt.Affinity, FALSE);
                }
                // Leaves the register nonzero, so the next interrupt is claimed, and lets the test
                // see that the port from the resource list was used.
                WRITE_PORT_ULONG(reinterpret_cast<PULONG>(uintptr_t(e->uPort)), 0x1234);
                // rc now holds the result of IoConnectInterrupt if there was an interrupt in the
                // list, so a failed connection leaves the device not started and fails the
                // request.
                e->fStarted = NT_SUCCESS(rc);
            }
            pIrp->IoStatus.Status = rc;
            IoCompleteRequest(pIrp, IO_NO_INCREMENT);
            return rc;
        }
        case IRP_MN_REMOVE_DEVICE:
        {
            // Goes first: Isr uses the extension, which must outlive the last call. Disconnecting
            // waits for a routine that is still running. The pointer is null if no start connected
            // an interrupt.
            if (e->pInterrupt)
                IoDisconnectInterrupt(e->pInterrupt);
            pIrp->IoStatus.Status = STATUS_SUCCESS;
            // No completion routine is set, so the lower driver can reuse this stack location. The
            // request may be gone once IoCallDriver returns; the code after it uses only the
            // device.
            IoSkipCurrentIrpStackLocation(pIrp);
            NTSTATUS rc = IoCallDriver(e->pLower, pIrp);
            // Reads pLower from the extension, so it has to come before the device is deleted.
            IoDetachDevice(e->pLower);
            IoDeleteDevice(pDev);
            g_cFunctionRemoved++;
            return rc;
        }
        default:
            IoSkipCurrentIrpStackLocation(pIrp);
            return IoCallDriver(e->pLower, pIrp);
    }
}

NTSTATUS FilterPnp(PDEVICE_OBJECT pDev, PIRP pIrp)
{
    auto *e = static_cast<FilterExt *>(pDev->DeviceExtension);
    e->cPnp++;
    // Read before forwarding, because the lower drivers may complete the request and its stack
    // location can't be relied on afterwards.
    UCHAR bMinor = IoGetCurrentIrpStackLocation(pIrp)->MinorFunction;
    PDEVICE_OBJECT pLower = e->pLower;
    IoSkipCurrentIrpStackLocation(pIrp);
    NTSTATUS rc = IoCallDriver(pLower, pIrp);
    if (bMinor == IRP_MN_REMOVE_DEVICE)
    {
        IoDetachDevice(pLower);
        IoDeleteDevice(pDev);
    }
    return rc;
}

// Builds a driver entry routine for one extension type and one PnP routine. The lambdas capture
// nothing, since Ext and Pnp are template arguments, and so convert to the plain function pointers
// the driver object holds.
template <typename Ext, NTSTATUS (*Pnp)(PDEVICE_OBJECT, PIRP)>
NTSTATUS Entry(PDRIVER_OBJECT pDrv, PUNICODE_STRING)
{
    pDrv->MajorFunction[IRP_MJ_PNP] = Pnp;
    // Does nothing, but has to be there: NT does not unload a driver that has no unload routine.
    pDrv->DriverUnload = [](PDRIVER_OBJECT) {};
    pDrv->DriverExtension->AddDevice = [](PDRIVER_OBJECT pDriver, PDEVICE_OBJECT pPdo) -> NTSTATUS {
        PDEVICE_OBJECT pDev;
        NTSTATUS rc = IoCreateDevice(pDriver, sizeof(Ext), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &pDev);
        if (!NT_SUCCESS(rc))
            return rc;
        memset(pDev->DeviceExtension, 0, sizeof(Ext));
        // Attaches above whatever is on top of the stack at that moment and keeps the device that
        // was there. The order in which drivers are added is therefore their order from the bottom
        // up.
        static_cast<Ext *>(pDev->DeviceExtension)->pLower = IoAttachDeviceToDeviceStack(pDev, pPdo);
        // IoCreateDevice sets this flag. It is cleared last, when the extension is filled in and
        // the device is ready for requests.
        pDev->Flags &= ~DO_DEVICE_INITIALIZING;
        return STATUS_SUCCESS;
    };
    return STATUS_SUCCESS;
}

using NtPnp = NtKernel;

std::atomic<int> g_iPnpIsrState;   // 1: in the routine; 2: may leave it

// Stays inside the service routine until the test allows it to leave, which holds the interrupt
// busy for as long as the test needs.
BOOLEAN PnpBlockingIsr(PKINTERRUPT, PVOID)
{
    g_iPnpIsrState = 1;
    while (g_iPnpIsrState != 2)
        std::this_thread::yield();
    return TRUE;
}

TEST_F(NtPnp, DisconnectingWaitsForARunningServiceRoutine)
{
    g_iPnpIsrState = 0;
    PKINTERRUPT pInterrupt = nullptr;
    ASSERT_EQ(IoConnectInterrupt(&pInterrupt, PnpBlockingIsr, nullptr, nullptr, 77, 5, 5, LevelSensitive, TRUE, 1, FALSE),
              STATUS_SUCCESS);
    // Raised on a thread of its own, because the call returns only after the routine does; on the
    // test's thread it would never get to line up the disconnect.
    std::thread raiser([] { EXPECT_TRUE(ntsim::RaiseInterrupt(77)); });
    // Without this wait the disconnect could come before the routine has started, and there would
    // be nothing for it to wait for.
    while (g_iPnpIsrState != 1)
        std::this_thread::yield();
    std::atomic<bool> fDisconnected{false};
    std::thread disconnecter([&] {
        IoDisconnectInterrupt(pInterrupt);
        fDisconnected = true;
    });
    // Gives a disconnect that does not wait time to finish and set the flag. A slow thread can
    // only hide such a failure, not cause a false one.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(fDisconnected);
    // Must come before the joins, as both threads are held up until the routine leaves.
    g_iPnpIsrState = 2;
    raiser.join();
    disconnecter.join();
    EXPECT_TRUE(fDisconnected);
    EXPECT_FALSE(ntsim::RaiseInterrupt(77));
}

TEST_F(NtPnp, StringWritesReachAModelAsOneCall)
{
    /** Takes string writes itself. */
    struct StringModel final : ntsim::PortModel
    {
        std::vector<std::string> writes;
        uint32_t Read(uint16_t, unsigned) override { return 0; }
        // Takes the low cb bytes of the value, which come first in memory on a little-endian
        // machine: 'a' written as one byte gives "a".
        void Write(uint16_t, unsigned cb, uint32_t v) override { writes.emplace_back(reinterpret_cast<char *>(&v), cb); }
        void WriteString(uint16_t, unsigned cb, const void *pv, uint32_t c) override
        {
            // cb is the size of a unit and c the number of units, so two USHORTs make 2 * 2 = 4
            // bytes.
            writes.emplace_back(static_cast<const char *>(pv), size_t(cb) * c);
        }
    } stringModel;
    Model plainModel;
    ntsim::AddPortRange(0x504, 1, &stringModel);
    ntsim::AddPortRange(0x300, 8, &plainModel);

    char sz[] = "42\n";
    WRITE_PORT_BUFFER_UCHAR(reinterpret_cast<PUCHAR>(0x504), reinterpret_cast<PUCHAR>(sz), 3);
    WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x504), 'a');
    // Low byte first, 0x6362 is "bc" and 0x6564 is "de", so the model gets "bcde".
    USHORT au[] = {0x6362, 0x6564};
    WRITE_PORT_BUFFER_USHORT(reinterpret_cast<PUSHORT>(0x504), au, 2);
    EXPECT_EQ(stringModel.writes, (std::vector<std::string>{"42\n", "a", "bcde"}));

    // A model without the hook sees one write per unit; the last one is the last unit.
    ULONG au32[] = {7, 0x1234};
    WRITE_PORT_BUFFER_ULONG(reinterpret_cast<PULONG>(0x300), au32, 2);
    EXPECT_EQ(plainModel.cWrites.load(), 2);
    EXPECT_EQ(plainModel.uData.load(), 0x1234u);
    // The ranges refer to models that are locals of this test, so they are removed before the
    // models go out of scope.
    ntsim::RemovePortRange(0x504);
    ntsim::RemovePortRange(0x300);
}

TEST_F(NtPnp, StackStartsWithResourcesAndIsRemoved)
{
    Model model;
    ntsim::AddPortRange(0x300, 8, &model);
    NTSTATUS rc;
    PDRIVER_OBJECT pFunction = ntsim::CreateDriver(u"\\Driver\\Func", Entry<FdoExt, FunctionPnp>, &rc);
    PDRIVER_OBJECT pFilter = ntsim::CreateDriver(u"\\Driver\\Filter", Entry<FilterExt, FilterPnp>, &rc);
    ASSERT_NE(pFunction, nullptr);
    ASSERT_NE(pFilter, nullptr);
    // Both drivers take the same id. The function driver is registered first and ends up next to
    // the bus device, with the filter above it.
    ntsim::RegisterHardwareId(u"PCI\\VEN_80EE&DEV_CAFE", pFunction);
    ntsim::RegisterHardwareId(u"PCI\\VEN_80EE&DEV_CAFE", pFilter);
    PDEVICE_OBJECT pPdo = ntsim::PnpCreateDevice(u"PCI\\VEN_80EE&DEV_CAFE", &rc);
    ASSERT_EQ(rc, STATUS_SUCCESS);
    PDEVICE_OBJECT pFdo = pFunction->DeviceObject, pTop = IoGetAttachedDeviceReference(pPdo);
    EXPECT_EQ(pTop, pFilter->DeviceObject);
    // Each attached device needs one stack location more than the one below: 1 for the bus device,
    // 2 for the function device, 3 for the filter.
    EXPECT_EQ(pTop->StackSize, 3);

    CM_PARTIAL_RESOURCE_DESCRIPTOR port{}, irq{};
    port.Type = CmResourceTypePort;
    port.u.Port.Start.QuadPart = 0x300;
    port.u.Port.Length = 8;
    irq.Type = CmResourceTypeInterrupt;
    irq.ShareDisposition = CmResourceShareShared;
    // FunctionPnp uses the level as the IRQL of the interrupt, which is why 7 comes back in
    // isrIrql, while the vector 5 is what RaiseInterrupt is given.
    irq.u.Interrupt.Level = 7;
    irq.u.Interrupt.Vector = 5;
    irq.u.Interrupt.Affinity = 1;
    EXPECT_EQ(ntsim::PnpStart(pPdo, {port, irq}, {port, irq}), STATUS_SUCCESS);
    auto *e = static_cast<FdoExt *>(pFdo->DeviceExtension);
    EXPECT_TRUE(e->fStarted);
    EXPECT_EQ(model.uData.load(), 0x1234u);    // the driver's port write reached the model

    // The model raises its line: the ISR runs at its level, under its lock, and reads the model.
    EXPECT_TRUE(ntsim::RaiseInterrupt(5));
    EXPECT_EQ(e->cIsr, 1);
    EXPECT_TRUE(e->fIsrUnderLock);
    EXPECT_EQ(e->isrIrql, 7);
    // Isr still runs at the next raise but reads 0 and declines, so the raise reports FALSE.
    // Vector 6 has no routine at all.
    model.uData = 0;
    EXPECT_FALSE(ntsim::RaiseInterrupt(5));    // not this device's interrupt
    EXPECT_FALSE(ntsim::RaiseInterrupt(6));
    // The callback runs at the interrupt's IRQL with its lock held, and its result becomes the
    // call's result.
    EXPECT_EQ(KeSynchronizeExecution(e->pInterrupt, [](PVOID pv) -> BOOLEAN {
                  return KeGetCurrentIrql() == 7 && *static_cast<KSPIN_LOCK *>(pv) != 0;
              }, &e->isrLock), TRUE);

    // Capabilities and ids pass through the filter to the bus driver.
    DEVICE_CAPABILITIES caps{};
    caps.Size = sizeof(caps);
    caps.Version = 1;
    EXPECT_EQ(ntsim::PnpSend(pPdo, IRP_MN_QUERY_CAPABILITIES, &caps, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(caps.DeviceState[PowerSystemWorking], PowerDeviceD0);
    // The bus driver looks at the version the caller filled in and refuses one it does not know.
    caps.Version = 0;
    EXPECT_EQ(ntsim::PnpSend(pPdo, IRP_MN_QUERY_CAPABILITIES, &caps, nullptr), STATUS_UNSUCCESSFUL);

    // e and pFdo point to a deleted device from here on, so the remaining checks use the counter
    // and the driver objects.
    EXPECT_EQ(ntsim::PnpRemove(pPdo, true), STATUS_SUCCESS);
    EXPECT_EQ(g_cFunctionRemoved, 1);
    EXPECT_EQ(pFunction->DeviceObject, nullptr);
    EXPECT_EQ(pFilter->DeviceObject, nullptr);
    ntsim::RemovePortRange(0x300);
}

/** A bus with one child that answers its ids; what a bus driver's device hands the manager. */
NTSTATUS ChildPnp(PDEVICE_OBJECT, PIRP pIrp)
{
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(pIrp);
    // The answer goes back as a pool block in Information, which the receiver frees, so a literal
    // won't do. Sizes are in characters of two bytes, plus one for a terminator.
    auto answer = [&](std::u16string_view text) {
        auto *pwsz = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, (text.size() + 1) * 2, 0x64696E50));
        memcpy(pwsz, text.data(), text.size() * 2);
        pwsz[text.size()] = 0;
        pIrp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(pwsz);
        pIrp->IoStatus.Status = STATUS_SUCCESS;
    };
    using namespace std::string_view_literals;
    switch (s->MinorFunction)
    {
        case IRP_MN_QUERY_ID:
            switch (s->Parameters.QueryId.IdType)
            {
                case BusQueryDeviceID: answer(u"BUS\\DEV_1"sv); break;
                // The sv suffix keeps the embedded zeros, where a plain pointer would end at the
                // first. The text carries its last string's terminator, and answer adds the zero
                // that closes the list.
                case BusQueryHardwareIDs: answer(u"BUS\\DEV_1&REV_2\0BUS\\DEV_1\0"sv); break;
                case BusQueryCompatibleIDs: answer(u"BUS\\CLASS_7\0"sv); break;
                case BusQueryInstanceID: answer(u"3"sv); break;
                default: break;
            }
            break;
        case IRP_MN_QUERY_DEVICE_TEXT:
            if (s->Parameters.QueryDeviceText.DeviceTextType == DeviceTextDescription)
                answer(u"A child"sv);
            break;
        case IRP_MN_START_DEVICE:
        case IRP_MN_SURPRISE_REMOVAL:
        case IRP_MN_REMOVE_DEVICE:
            pIrp->IoStatus.Status = STATUS_SUCCESS;
            break;
        default:
            break;
    }
    // A request that was not handled is completed with the status it arrived with. The status is
    // copied first because the request must not be touched after completion.
    NTSTATUS rc = pIrp->IoStatus.Status;
    IoCompleteRequest(pIrp, IO_NO_INCREMENT);
    return rc;
}

TEST_F(NtPnp, BusChildIsEnumeratedAndRemoved)
{
    NTSTATUS rc;
    PDRIVER_OBJECT pBus = ntsim::CreateDriver(u"\\Driver\\Bus", [](PDRIVER_OBJECT pDrv, PUNICODE_STRING) -> NTSTATUS {
        pDrv->MajorFunction[IRP_MJ_PNP] = ChildPnp;
        return STATUS_SUCCESS;
    }, &rc);
    ASSERT_NE(pBus, nullptr);
    PDEVICE_OBJECT pChild;
    ASSERT_EQ(IoCreateDevice(pBus, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &pChild), STATUS_SUCCESS);
    // The test creates this device outside a driver entry routine, so it has to clear the flag
    // itself.
    pChild->Flags &= ~DO_DEVICE_INITIALIZING;

    // No driver for any id: the device is left alone.
    ntsim::PnpIdentity id;
    EXPECT_EQ(ntsim::PnpEnumerate(pChild, &id), STATUS_SUCCESS);
    EXPECT_EQ(id.DeviceId, u"BUS\\DEV_1");
    EXPECT_EQ(id.HardwareIds, (std::vector<std::u16string>{u"BUS\\DEV_1&REV_2", u"BUS\\DEV_1"}));
    EXPECT_EQ(id.CompatibleIds, std::vector<std::u16string>{u"BUS\\CLASS_7"});
    EXPECT_EQ(id.InstanceId, u"3");
    EXPECT_EQ(id.Description, u"A child");
    // ChildPnp answers only the description text, so the location stays empty.
    EXPECT_EQ(id.Location, u"");
    // Nine characters and a terminator, two bytes each: 10 * 2 = 20.
    EXPECT_EQ(id.acbBlocks[0], 20u);   // the device id and its terminator
    EXPECT_EQ(id.acbBlocks[5], 0u);
    EXPECT_EQ(pChild->AttachedDevice, nullptr);

    // A compatible id names the driver, ignoring case: the manager loads it, adds it and starts
    // the stack; the removal takes the device and then the driver away.
    ntsim::RegisterHardwareIdLoader(u"bus\\class_7", u"\\Driver\\Filter", Entry<FilterExt, FilterPnp>);
    // Registering a loader does not load the driver; that waits until a device with the id is
    // enumerated.
    EXPECT_EQ(ntsim::LoadedDriver(u"\\Driver\\Filter"), nullptr);
    EXPECT_EQ(ntsim::PnpEnumerate(pChild, nullptr), STATUS_SUCCESS);
    PDRIVER_OBJECT pFilter = ntsim::LoadedDriver(u"\\Driver\\Filter");
    ASSERT_NE(pFilter, nullptr);
    ASSERT_EQ(IoGetAttachedDeviceReference(pChild), pFilter->DeviceObject);
    // Only a lower bound, as the manager may send the stack other requests besides the start.
    EXPECT_GE(static_cast<FilterExt *>(pFilter->DeviceObject->DeviceExtension)->cPnp, 1);   // the start
    EXPECT_EQ(ntsim::PnpSendRemoval(pChild, true), STATUS_SUCCESS);
    EXPECT_EQ(pChild->AttachedDevice, nullptr);
    EXPECT_EQ(ntsim::LoadedDriver(u"\\Driver\\Filter"), nullptr);
    // ChildPnp answers the removal without deleting the device, so the test that created it
    // deletes it.
    IoDeleteDevice(pChild);
}

TEST_F(NtPnp, PowerStateCallbacksFire)
{
    // Static, so that the callback below, which captures nothing, can reach them.
    static std::atomic<int> s_cCalls;
    static std::atomic<uintptr_t> s_uArg;
    s_cCalls = 0;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Callback\\PowerState");
    OBJECT_ATTRIBUTES attr;
    InitializeObjectAttributes(&attr, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    PCALLBACK_OBJECT pCb;
    // With creation not asked for, a name that does not exist yet is an error; the next call
    // creates the object.
    ASSERT_EQ(ExCreateCallback(&pCb, &attr, FALSE, TRUE), STATUS_OBJECT_NAME_NOT_FOUND);
    ASSERT_EQ(ExCreateCallback(&pCb, &attr, TRUE, TRUE), STATUS_SUCCESS);
    PVOID pvReg = ExRegisterCallback(
        pCb,
        [](PVOID, PVOID pv1, PVOID) {
            s_cCalls++;
            s_uArg = reinterpret_cast<uintptr_t>(pv1);
        },
        nullptr);
    ntsim::NotifyCallback(u"\\Callback\\PowerState", reinterpret_cast<PVOID>(PO_CB_SYSTEM_STATE_LOCK), nullptr);
    EXPECT_EQ(s_cCalls, 1);
    EXPECT_EQ(s_uArg, PO_CB_SYSTEM_STATE_LOCK);
    ExUnregisterCallback(pvReg);
    // The callback object still exists here, so the unchanged count shows that the registration is
    // gone, not the object.
    ntsim::NotifyCallback(u"\\Callback\\PowerState", nullptr, nullptr);
    EXPECT_EQ(s_cCalls, 1);
    ObDereferenceObject(pCb);
}

} // namespace
