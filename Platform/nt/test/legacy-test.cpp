// What drivers without plug and play lean on: the start I/O queue, bus address translation and
// the kernel debugger flag.
#include "nt-fixture.h"

#include <nt/firmware.h>
#include <nt/hal.h>
#include <nt/ke.h>
#include <nt/rtl.h>

#include <string>
#include <vector>

namespace nt_legacy_test {

// What the start routine saw at one call, recorded so that the test can check it after all
// requests are done.
struct Started
{
    ULONG uCode;
    KIRQL irql;
    bool fCurrent;
};
// Global because the start routine gets only the device and the request. The test clears it first.
std::vector<Started> g_started;

// Only records and leaves the request unfinished, so the device stays busy until LegacyFinish is
// called.
void LegacyStartIo(PDEVICE_OBJECT pDev, PIRP pIrp)
{
    g_started.push_back({IoGetCurrentIrpStackLocation(pIrp)->Parameters.DeviceIoControl.IoControlCode,
                         KeGetCurrentIrql(), pDev->CurrentIrp == pIrp});
}

NTSTATUS LegacyQueue(PDEVICE_OBJECT pDev, PIRP pIrp)
{
    // The mark must come first: IoStartPacket may start the request at once, and it may then be
    // completed by others. A request marked pending must also be answered with STATUS_PENDING.
    IoMarkIrpPending(pIrp);
    IoStartPacket(pDev, pIrp, nullptr, nullptr);
    return STATUS_PENDING;
}

/** Completes the current request and starts the next, as the driver's DPC would. */
void LegacyFinish(PDEVICE_OBJECT pDev)
{
    // Taken before IoStartNextPacket, which puts the next request, or null, in CurrentIrp.
    PIRP pIrp = pDev->CurrentIrp;
    ASSERT_NE(pIrp, nullptr);
    pIrp->IoStatus.Status = STATUS_SUCCESS;
    // FALSE means not cancelable, matching the null cancel routine given to IoStartPacket.
    IoStartNextPacket(pDev, FALSE);
    IoCompleteRequest(pIrp, IO_NO_INCREMENT);
}

// Adds nothing to the base and only gives these tests their own suite name.
class NtLegacy : public NtKernel
{
};

// Sends three requests and finishes them by hand. The number started goes 1, 2, 3 as the first two
// finish, and the third finish leaves no current request.
TEST_F(NtLegacy, StartIoTakesOneRequestAtATimeInOrder)
{
    g_started.clear();
    NTSTATUS rc;
    PDRIVER_OBJECT pDrv = ntsim::CreateDriver(u"\\Driver\\Legacy", [](PDRIVER_OBJECT p, PUNICODE_STRING) -> NTSTATUS {
        p->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = LegacyQueue;
        p->DriverStartIo = LegacyStartIo;
        p->DriverUnload = [](PDRIVER_OBJECT) {};
        return STATUS_SUCCESS;
    }, &rc);
    ASSERT_NE(pDrv, nullptr);
    PDEVICE_OBJECT pDev;
    // The device has no name, so it can be reached only through pDev.
    ASSERT_EQ(IoCreateDevice(pDrv, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &pDev), STATUS_SUCCESS);
    pDev->Flags &= ~DO_DEVICE_INITIALIZING;

    // The requests point at these arrays, so all three must be complete before the test returns.
    KEVENT events[3];
    IO_STATUS_BLOCK ios[3] = {};
    for (ULONG i = 0; i < 3; i++)
    {
        KeInitializeEvent(&events[i], NotificationEvent, FALSE);
        // TRUE sends it as an internal control, the one major function this driver handles. The
        // codes 0x100 to 0x102 show the order later.
        PIRP pIrp = IoBuildDeviceIoControlRequest(0x100 + i, pDev, nullptr, 0, nullptr, 0, TRUE, &events[i], &ios[i]);
        EXPECT_EQ(IoCallDriver(pDev, pIrp), STATUS_PENDING);
    }
    ASSERT_EQ(g_started.size(), 1u) << "the others wait for the first";
    LegacyFinish(pDev);
    LegacyFinish(pDev);
    // Checked before the loop below indexes three entries. The third request was started by the
    // second finish and is still current.
    ASSERT_EQ(g_started.size(), 3u);
    LegacyFinish(pDev);
    EXPECT_EQ(pDev->CurrentIrp, nullptr);
    for (ULONG i = 0; i < 3; i++)
    {
        EXPECT_EQ(g_started[i].uCode, 0x100 + i);
        // The start routine must run at DISPATCH_LEVEL whether IoStartPacket called it, as for the
        // first request, or IoStartNextPacket, as for the others.
        EXPECT_EQ(g_started[i].irql, DISPATCH_LEVEL);
        EXPECT_TRUE(g_started[i].fCurrent);
        EXPECT_EQ(KeWaitForSingleObject(&events[i], Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    }
    IoDeleteDevice(pDev);
    EXPECT_EQ(ntsim::UnloadDriver(pDrv), STATUS_SUCCESS);
}

// Translation leaves the address as it is, 0x60 in and 0x60 out, so what is tested is mainly which
// buses are refused.
TEST_F(NtLegacy, BusAddressesTranslateUnlessTheBusIsRefused)
{
    PHYSICAL_ADDRESS bus, out;
    bus.QuadPart = 0x60;
    // 1 means port space and 0 memory. The call may change it, so it is checked afterwards as
    // well.
    ULONG uSpace = 1;
    EXPECT_TRUE(HalTranslateBusAddress(Isa, 0, bus, &uSpace, &out));
    EXPECT_EQ(out.QuadPart, 0x60);
    EXPECT_EQ(uSpace, 1u);
    EXPECT_FALSE(HalTranslateBusAddress(InterfaceTypeUndefined, 0, bus, &uSpace, &out));
    ntsim::SetUntranslatableBus(Isa, true);
    EXPECT_FALSE(HalTranslateBusAddress(Isa, 0, bus, &uSpace, &out));
    // Refusing one bus type must not touch another.
    EXPECT_TRUE(HalTranslateBusAddress(Eisa, 0, bus, &uSpace, &out));
}

// The two flags are separate variables with opposite meanings, so both are checked before and
// after the change.
TEST_F(NtLegacy, KernelDebuggerFlagAndBreaks)
{
    EXPECT_FALSE(KdDebuggerEnabled);
    EXPECT_TRUE(KdDebuggerNotPresent);
    ntsim::SetKernelDebugger(true);
    EXPECT_TRUE(KdDebuggerEnabled);
    EXPECT_FALSE(KdDebuggerNotPresent);
    DbgBreakPointWithStatus(2);
    EXPECT_EQ(ntsim::TakeDebugBreaks(), std::vector<ULONG>{2});
    // Taking the breaks also empties the list.
    EXPECT_TRUE(ntsim::TakeDebugBreaks().empty());
}

} // namespace nt_legacy_test

namespace nt_legacy_test {

// Copies of what one callback was given, so the test can look at them after the walk. The last two
// members stay 0 for a device without specific data.
struct FoundDevice
{
    INTERFACE_TYPE enmBus;
    ULONG iController;
    std::u16string id;
    std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> controller;
    ULONG cbSpecific;
    UCHAR bKeyboardType;
};

// Called once for each matching device, with pv as the caller's vector. Its status steers the
// walk: success goes on, and a failure stops it and becomes the query's result.
NTSTATUS LegacyCollect(PVOID pv, PUNICODE_STRING, INTERFACE_TYPE enmBus, ULONG, KEY_VALUE_FULL_INFORMATION **,
                       CONFIGURATION_TYPE, ULONG iController, KEY_VALUE_FULL_INFORMATION **apCtl, CONFIGURATION_TYPE,
                       ULONG, KEY_VALUE_FULL_INFORMATION **apPer)
{
    // DataOffset counts bytes from the start of the structure, so the pointer must be turned into
    // a byte pointer before adding.
    auto data = [](KEY_VALUE_FULL_INFORMATION *p) { return reinterpret_cast<uint8_t *>(p) + p->DataOffset; };
    FoundDevice f{enmBus, iController, reinterpret_cast<const char16_t *>(data(apPer[IoQueryDeviceIdentifier])), {}, 0, 0};
    auto *pCtl = reinterpret_cast<CM_FULL_RESOURCE_DESCRIPTOR *>(data(apCtl[IoQueryDeviceConfigurationData]));
    for (ULONG i = 0; i < pCtl->PartialResourceList.Count; i++)
        f.controller.push_back(pCtl->PartialResourceList.PartialDescriptors[i]);
    auto *pPer = reinterpret_cast<CM_FULL_RESOURCE_DESCRIPTOR *>(data(apPer[IoQueryDeviceConfigurationData]));
    // The keyboard has one descriptor here; the pointers were added without specific data and skip
    // this block.
    if (pPer->PartialResourceList.Count == 1)
    {
        const CM_PARTIAL_RESOURCE_DESCRIPTOR &r = pPer->PartialResourceList.PartialDescriptors[0];
        EXPECT_EQ(r.Type, CmResourceTypeDeviceSpecific);
        f.cbSpecific = r.u.DeviceSpecificData.Data[0];
        // The specific data follows directly behind its descriptor, so &r + 1 is its first byte.
        f.bKeyboardType = reinterpret_cast<const CM_KEYBOARD_DEVICE_DATA *>(&r + 1)->Type;
    }
    auto *pv2 = static_cast<std::vector<FoundDevice> *>(pv);
    pv2->push_back(f);
    return pv2->size() == 2 ? STATUS_NO_SUCH_DEVICE : STATUS_SUCCESS;   // the second ends the walk
}

TEST_F(NtLegacy, FirmwareDatabaseIsWalkedByBusAndType)
{
    CM_PARTIAL_RESOURCE_DESCRIPTOR port{};
    port.Type = CmResourceTypePort;
    port.u.Port.Start.QuadPart = 0x60;
    port.u.Port.Length = 1;
    CM_KEYBOARD_DEVICE_DATA kbd{0, 0, 4, 0, 0};
    // The structure as raw bytes; &kbd + 1 is one past its last byte.
    std::vector<uint8_t> kbdBytes(reinterpret_cast<uint8_t *>(&kbd), reinterpret_cast<uint8_t *>(&kbd + 1));
    ntsim::AddFirmwareDevice({Isa, 0, KeyboardController, {port}, KeyboardPeripheral, u"PCAT_ENHANCED", kbdBytes});
    ntsim::AddFirmwareDevice({Isa, 0, PointerController, {}, PointerPeripheral, u"PS2 MOUSE", {}});
    ntsim::AddFirmwareDevice({Eisa, 0, PointerController, {}, PointerPeripheral, u"SERIAL MOUSE", {}});
    ntsim::AddFirmwareDevice({Isa, 0, PointerController, {}, PointerPeripheral, u"OTHER", {}});

    std::vector<FoundDevice> found;
    INTERFACE_TYPE bus = Isa;
    CONFIGURATION_TYPE ctl = KeyboardController, per = KeyboardPeripheral;
    // The bus filter leaves the keyboard as the only match, so LegacyCollect returns success and
    // the walk ends by itself.
    EXPECT_EQ(IoQueryDeviceDescription(&bus, nullptr, &ctl, nullptr, &per, nullptr, LegacyCollect, &found),
              STATUS_SUCCESS);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, u"PCAT_ENHANCED");
    ASSERT_EQ(found[0].controller.size(), 1u);
    LONGLONG const uStart = found[0].controller[0].u.Port.Start.QuadPart;   // (packed: no reference)
    EXPECT_EQ(uStart, 0x60);
    EXPECT_EQ(found[0].cbSpecific, sizeof(CM_KEYBOARD_DEVICE_DATA));
    EXPECT_EQ(found[0].bKeyboardType, 4);

    // Pointers on any bus, in order, until the routine fails; another bus type finds nothing.
    found.clear();
    // The vector has to be empty here, because LegacyCollect stops the walk by its size and a
    // leftover entry would stop it one device early.
    ctl = PointerController;
    per = PointerPeripheral;
    // With no bus given, the ISA mouse comes first and the EISA one second. The second ends the
    // walk, so "OTHER" is not reached.
    EXPECT_EQ(IoQueryDeviceDescription(nullptr, nullptr, &ctl, nullptr, &per, nullptr, LegacyCollect, &found),
              STATUS_NO_SUCH_DEVICE);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].id, u"SERIAL MOUSE");
    EXPECT_EQ(found[1].enmBus, Eisa);
    EXPECT_EQ(found[1].cbSpecific, 0u);
    bus = PCIBus;
    EXPECT_EQ(IoQueryDeviceDescription(&bus, nullptr, &ctl, nullptr, &per, nullptr, LegacyCollect, &found),
              STATUS_OBJECT_NAME_NOT_FOUND);
}

// Driver A holds a port and a shared interrupt, and B's claims are tried against them. A conflict
// is reported through the flag, while the call itself still returns success.
TEST_F(NtLegacy, ResourceClaimsConflictUnlessShared)
{
    NTSTATUS rc;
    auto entry = [](PDRIVER_OBJECT p, PUNICODE_STRING) -> NTSTATUS {
        p->DriverUnload = [](PDRIVER_OBJECT) {};
        return STATUS_SUCCESS;
    };
    PDRIVER_OBJECT pA = ntsim::CreateDriver(u"\\Driver\\ClaimA", entry, &rc);
    PDRIVER_OBJECT pB = ntsim::CreateDriver(u"\\Driver\\ClaimB", entry, &rc);
    ASSERT_NE(pA, nullptr);
    ASSERT_NE(pB, nullptr);
    struct
    {
        CM_RESOURCE_LIST list;
        // The list has room for one descriptor. This one lies right behind it and serves as
        // PartialDescriptors[1].
        CM_PARTIAL_RESOURCE_DESCRIPTOR more;
    } a{}, b{};
    // A generic lambda, because the type of a and b has no name.
    auto fill = [](auto &l, ULONG uPort, ULONG uVector, UCHAR bShare) {
        l.list.Count = 1;
        l.list.List[0].InterfaceType = Isa;
        l.list.List[0].PartialResourceList.Count = 2;
        CM_PARTIAL_RESOURCE_DESCRIPTOR *p = l.list.List[0].PartialResourceList.PartialDescriptors;
        p[0].Type = CmResourceTypePort;
        p[0].ShareDisposition = CmResourceShareDriverExclusive;
        p[0].u.Port.Start.QuadPart = uPort;
        p[0].u.Port.Length = 1;
        p[1].Type = CmResourceTypeInterrupt;
        p[1].ShareDisposition = bShare;
        p[1].u.Interrupt.Vector = uVector;
    };
    UNICODE_STRING cls;
    RtlInitUnicodeString(&cls, u"Test");
    // Starts as TRUE so that the first call must really write FALSE.
    BOOLEAN fConflict = TRUE;
    fill(a, 0x60, 1, CmResourceShareShared);
    EXPECT_EQ(IoReportResourceUsage(&cls, pA, &a.list, sizeof(a), nullptr, nullptr, 0, FALSE, &fConflict), STATUS_SUCCESS);
    EXPECT_FALSE(fConflict);
    struct Case
    {
        ULONG uPort, uVector;
        UCHAR bShare;
        bool fConflict;
    };
    // A holds port 0x60 and vector 1, shared. The first case clashes on the port alone. The second
    // shares vector 1 on both sides and passes. The third differs only in wanting the vector
    // exclusively, which is enough to conflict.
    for (const Case &c : {Case{0x60, 12, CmResourceShareDeviceExclusive, true}, Case{0x64, 1, CmResourceShareShared, false},
                          Case{0x64, 1, CmResourceShareDeviceExclusive, true}})
    {
        fill(b, c.uPort, c.uVector, c.bShare);
        EXPECT_EQ(IoReportResourceUsage(&cls, pB, &b.list, sizeof(b), nullptr, nullptr, 0, FALSE, &fConflict),
                  STATUS_SUCCESS);
        EXPECT_EQ(bool(fConflict), c.fConflict) << std::hex << c.uPort << " " << c.uVector;
    }
    // Giving the claim back frees the resources for the other driver.
    CM_RESOURCE_LIST empty{};
    // A list with a count of zero claims nothing and replaces what A held before.
    EXPECT_EQ(IoReportResourceUsage(&cls, pA, &empty, sizeof(empty), nullptr, nullptr, 0, FALSE, &fConflict), STATUS_SUCCESS);
    // Asks for A's former port and vector, the vector exclusively, so it can pass only if both
    // were given back.
    fill(b, 0x60, 1, CmResourceShareDeviceExclusive);
    EXPECT_EQ(IoReportResourceUsage(&cls, pB, &b.list, sizeof(b), nullptr, nullptr, 0, FALSE, &fConflict), STATUS_SUCCESS);
    EXPECT_FALSE(fConflict);
    EXPECT_EQ(ntsim::UnloadDriver(pA), STATUS_SUCCESS);
    EXPECT_EQ(ntsim::UnloadDriver(pB), STATUS_SUCCESS);
}

} // namespace nt_legacy_test
