// The recording class drivers against a named port device that keeps the connection: what the
// connect carries, records kept in order, and slow consumption.
#include <inputclass/port-client.h>

#include <nt/ke.h>
#include <nt/rtl.h>
#include <nt/sim.h>

#include <gtest/gtest.h>

namespace port_client_test {

struct PortState
{
    ULONG uCode;
    ULONG cbInput;
    CONNECT_DATA connect;
};
PortState g_port;
PDEVICE_OBJECT g_pPortDevice;

NTSTATUS PortInternal(PDEVICE_OBJECT, PIRP pIrp)
{
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(pIrp);
    g_port.uCode = s->Parameters.DeviceIoControl.IoControlCode;
    g_port.cbInput = s->Parameters.DeviceIoControl.InputBufferLength;
    if (g_port.cbInput >= sizeof(CONNECT_DATA))
        g_port.connect = *static_cast<CONNECT_DATA *>(s->Parameters.DeviceIoControl.Type3InputBuffer);
    pIrp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(pIrp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS PortCreateClose(PDEVICE_OBJECT, PIRP pIrp)
{
    pIrp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(pIrp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS PortEntry(PDRIVER_OBJECT p, PUNICODE_STRING)
{
    p->MajorFunction[IRP_MJ_CREATE] = p->MajorFunction[IRP_MJ_CLOSE] = p->MajorFunction[IRP_MJ_CLEANUP] =
        PortCreateClose;
    p->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = PortInternal;
    p->DriverUnload = [](PDRIVER_OBJECT) { IoDeleteDevice(g_pPortDevice); };
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\TestPort0");
    NTSTATUS rc = IoCreateDevice(p, 0, &name, 0x27, 0, FALSE, &g_pPortDevice);
    if (NT_SUCCESS(rc))
        g_pPortDevice->Flags &= ~DO_DEVICE_INITIALIZING;
    return rc;
}

struct Offer
{
    KEYBOARD_INPUT_DATA *pFirst;
    size_t c;
    ULONG cConsumed;
};

void OfferAtDispatch(void *pv)
{
    auto *p = static_cast<Offer *>(pv);
    reinterpret_cast<PKEYBOARD_CLASS_SERVICE>(g_port.connect.ClassService)(g_port.connect.ClassDeviceObject, p->pFirst,
                                                                           p->pFirst + p->c, &p->cConsumed);
}

class InputClass : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ntsim::Start();
        g_port = {};
        NTSTATUS rc;
        m_pPort = ntsim::CreateDriver(u"\\Driver\\TestPort", PortEntry, &rc);
        ASSERT_EQ(rc, STATUS_SUCCESS);
    }
    void TearDown() override
    {
        if (m_pPort)
        {
            EXPECT_EQ(ntsim::UnloadDriver(m_pPort), STATUS_SUCCESS);
        }
        ntsim::Stop();
        for (const std::string &s : ntsim::TakeFailures())
            ADD_FAILURE() << "kernel check: " << s;
    }
    PDRIVER_OBJECT m_pPort = nullptr;
};

TEST_F(InputClass, KeyboardClientConnectsAndRecordsWhatItConsumes)
{
    {
        inputclass::KeyboardPortClient kbd;
        EXPECT_EQ(kbd.Connect(u"\\Device\\TestPort0", 4), STATUS_SUCCESS);
        EXPECT_EQ(g_port.cbInput, 4u) << "the length asked for";
        EXPECT_EQ(kbd.Connect(u"\\Device\\NoSuchPort"), STATUS_OBJECT_NAME_NOT_FOUND);
        ASSERT_EQ(kbd.Connect(u"\\Device\\TestPort0"), STATUS_SUCCESS);
        EXPECT_EQ(g_port.uCode, IOCTL_INTERNAL_KEYBOARD_CONNECT);
        EXPECT_EQ(g_port.connect.ClassDeviceObject, kbd.ClassDevice());

        KEYBOARD_INPUT_DATA recs[5] = {};
        for (USHORT i = 0; i < 5; i++)
            recs[i].MakeCode = static_cast<USHORT>(0x10 + i);
        Offer offer{recs, 5, 0};
        ntsim::RunOnCpu(1, OfferAtDispatch, &offer);
        EXPECT_EQ(offer.cConsumed, 5u);

        // A slow consumer takes two of the three offered; the port offers the rest again.
        kbd.SetConsumeLimit(2);
        offer = {recs, 3, 0};
        ntsim::RunOnCpu(1, OfferAtDispatch, &offer);
        EXPECT_EQ(offer.cConsumed, 2u);
        offer = {recs + 2, 1, 0};
        ntsim::RunOnCpu(1, OfferAtDispatch, &offer);
        EXPECT_EQ(offer.cConsumed, 1u);
        auto got = kbd.TakeRecords();
        ASSERT_EQ(got.size(), 8u);
        USHORT const aExpected[8] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x10, 0x11, 0x12};
        for (size_t i = 0; i < 8; i++)
            EXPECT_EQ(got[i].MakeCode, aExpected[i]) << i;
        EXPECT_EQ(kbd.ServiceCalls(), 3u);
    }
    inputclass::MousePortClient mouse;
    ASSERT_EQ(mouse.Connect(u"\\Device\\TestPort0"), STATUS_SUCCESS);
    EXPECT_EQ(g_port.uCode, IOCTL_INTERNAL_MOUSE_CONNECT);
}

} // namespace port_client_test
