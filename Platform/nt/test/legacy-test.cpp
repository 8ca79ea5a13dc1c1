// What drivers without plug and play lean on: the start I/O queue, bus address translation and
// the kernel debugger flag.
#include "nt-fixture.h"

#include <nt/hal.h>
#include <nt/ke.h>
#include <nt/rtl.h>

#include <vector>

namespace nt_legacy_test {

struct Started
{
    ULONG uCode;
    KIRQL irql;
    bool fCurrent;
};
std::vector<Started> g_started;

void LegacyStartIo(PDEVICE_OBJECT pDev, PIRP pIrp)
{
    g_started.push_back({IoGetCurrentIrpStackLocation(pIrp)->Parameters.DeviceIoControl.IoControlCode,
                         KeGetCurrentIrql(), pDev->CurrentIrp == pIrp});
}

NTSTATUS LegacyQueue(PDEVICE_OBJECT pDev, PIRP pIrp)
{
    IoMarkIrpPending(pIrp);
    IoStartPacket(pDev, pIrp, nullptr, nullptr);
    return STATUS_PENDING;
}

/** Completes the current request and starts the next, as the driver's DPC would. */
void LegacyFinish(PDEVICE_OBJECT pDev)
{
    PIRP pIrp = pDev->CurrentIrp;
    ASSERT_NE(pIrp, nullptr);
    pIrp->IoStatus.Status = STATUS_SUCCESS;
    IoStartNextPacket(pDev, FALSE);
    IoCompleteRequest(pIrp, IO_NO_INCREMENT);
}

class NtLegacy : public NtKernel
{
};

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
    ASSERT_EQ(IoCreateDevice(pDrv, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &pDev), STATUS_SUCCESS);
    pDev->Flags &= ~DO_DEVICE_INITIALIZING;

    KEVENT events[3];
    IO_STATUS_BLOCK ios[3] = {};
    for (ULONG i = 0; i < 3; i++)
    {
        KeInitializeEvent(&events[i], NotificationEvent, FALSE);
        PIRP pIrp = IoBuildDeviceIoControlRequest(0x100 + i, pDev, nullptr, 0, nullptr, 0, TRUE, &events[i], &ios[i]);
        EXPECT_EQ(IoCallDriver(pDev, pIrp), STATUS_PENDING);
    }
    ASSERT_EQ(g_started.size(), 1u) << "the others wait for the first";
    LegacyFinish(pDev);
    LegacyFinish(pDev);
    ASSERT_EQ(g_started.size(), 3u);
    LegacyFinish(pDev);
    EXPECT_EQ(pDev->CurrentIrp, nullptr);
    for (ULONG i = 0; i < 3; i++)
    {
        EXPECT_EQ(g_started[i].uCode, 0x100 + i);
        EXPECT_EQ(g_started[i].irql, DISPATCH_LEVEL);
        EXPECT_TRUE(g_started[i].fCurrent);
        EXPECT_EQ(KeWaitForSingleObject(&events[i], Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    }
    IoDeleteDevice(pDev);
    EXPECT_EQ(ntsim::UnloadDriver(pDrv), STATUS_SUCCESS);
}

TEST_F(NtLegacy, BusAddressesTranslateUnlessTheBusIsRefused)
{
    PHYSICAL_ADDRESS bus, out;
    bus.QuadPart = 0x60;
    ULONG uSpace = 1;
    EXPECT_TRUE(HalTranslateBusAddress(Isa, 0, bus, &uSpace, &out));
    EXPECT_EQ(out.QuadPart, 0x60);
    EXPECT_EQ(uSpace, 1u);
    EXPECT_FALSE(HalTranslateBusAddress(InterfaceTypeUndefined, 0, bus, &uSpace, &out));
    ntsim::SetUntranslatableBus(Isa, true);
    EXPECT_FALSE(HalTranslateBusAddress(Isa, 0, bus, &uSpace, &out));
    EXPECT_TRUE(HalTranslateBusAddress(Eisa, 0, bus, &uSpace, &out));
}

TEST_F(NtLegacy, KernelDebuggerFlagAndBreaks)
{
    EXPECT_FALSE(KdDebuggerEnabled);
    EXPECT_TRUE(KdDebuggerNotPresent);
    ntsim::SetKernelDebugger(true);
    EXPECT_TRUE(KdDebuggerEnabled);
    EXPECT_FALSE(KdDebuggerNotPresent);
    DbgBreakPointWithStatus(2);
    EXPECT_EQ(ntsim::TakeDebugBreaks(), std::vector<ULONG>{2});
    EXPECT_TRUE(ntsim::TakeDebugBreaks().empty());
}

} // namespace nt_legacy_test
