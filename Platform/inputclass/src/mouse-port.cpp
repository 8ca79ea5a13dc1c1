// The mouse port driver stub.
#include <inputclass/mouse-port.h>

#include "input-stack.h"

#include <nt/ex.h>
#include <nt/ke.h>
#include <nt/sim.h>

namespace inputclass {

namespace {

struct MousePortExt
{
    StubDeviceBase base;
    KSPIN_LOCK lock;
    CONNECT_DATA connect;
    unsigned cConnects;
};

NTSTATUS MousePortComplete(PIRP pIrp, NTSTATUS rc)
{
    pIrp->IoStatus.Status = rc;
    pIrp->IoStatus.Information = 0;
    IoCompleteRequest(pIrp, IO_NO_INCREMENT);
    return rc;
}

NTSTATUS MousePortInternalControl(PDEVICE_OBJECT pDev, PIRP pIrp)
{
    auto *pExt = static_cast<MousePortExt *>(pDev->DeviceExtension);
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(pIrp);
    if (s->Parameters.DeviceIoControl.IoControlCode != IOCTL_INTERNAL_MOUSE_CONNECT)
        return MousePortComplete(pIrp, STATUS_INVALID_DEVICE_REQUEST);
    if (s->Parameters.DeviceIoControl.InputBufferLength < sizeof(CONNECT_DATA))
        return MousePortComplete(pIrp, STATUS_INVALID_PARAMETER);
    KIRQL irql;
    KeAcquireSpinLock(&pExt->lock, &irql);
    pExt->connect = *static_cast<const CONNECT_DATA *>(s->Parameters.DeviceIoControl.Type3InputBuffer);
    pExt->cConnects++;
    KeReleaseSpinLock(&pExt->lock, irql);
    return MousePortComplete(pIrp, STATUS_SUCCESS);
}

NTSTATUS MousePortAddDevice(PDRIVER_OBJECT pDriver, PDEVICE_OBJECT pPdo)
{
    PDEVICE_OBJECT pDev;
    NTSTATUS rc = StubAttach(pDriver, pPdo, sizeof(MousePortExt), &pDev);
    if (NT_SUCCESS(rc))
        KeInitializeSpinLock(&static_cast<MousePortExt *>(pDev->DeviceExtension)->lock);
    return rc;
}

NTSTATUS MousePortEntry(PDRIVER_OBJECT pDriver, PUNICODE_STRING)
{
    pDriver->MajorFunction[IRP_MJ_PNP] = StubPnpPassDown;
    pDriver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = MousePortInternalControl;
    pDriver->DriverExtension->AddDevice = MousePortAddDevice;
    return STATUS_SUCCESS;
}

struct MousePortProduce
{
    MousePortExt *pExt;
    std::vector<MOUSE_INPUT_DATA> *pPackets;
    long cConsumed;
};

void MousePortDeliver(void *pv)
{
    auto *p = static_cast<MousePortProduce *>(pv);
    KeAcquireSpinLockAtDpcLevel(&p->pExt->lock);
    CONNECT_DATA const connect = p->pExt->connect;
    KeReleaseSpinLockFromDpcLevel(&p->pExt->lock);
    if (!connect.ClassService)
        return;
    ULONG cConsumed = 0;
    reinterpret_cast<PMOUSE_CLASS_SERVICE>(connect.ClassService)(
        connect.ClassDeviceObject, p->pPackets->data(), p->pPackets->data() + p->pPackets->size(), &cConsumed);
    p->cConsumed = static_cast<long>(cConsumed);
}

CM_PARTIAL_RESOURCE_DESCRIPTOR MousePortResource(UCHAR bType, uint64_t uStart, ULONG uLengthOrVector)
{
    CM_PARTIAL_RESOURCE_DESCRIPTOR d{};
    d.Type = bType;
    d.ShareDisposition = CmResourceShareDeviceExclusive;
    if (bType == CmResourceTypeInterrupt)
    {
        d.Flags = CM_RESOURCE_INTERRUPT_LATCHED;
        d.u.Interrupt.Level = uLengthOrVector;
        d.u.Interrupt.Vector = uLengthOrVector;
        d.u.Interrupt.Affinity = 1;
    }
    else
    {
        d.Flags = bType == CmResourceTypePort ? CM_RESOURCE_PORT_IO : 0;
        d.u.Generic.Start.QuadPart = static_cast<LONGLONG>(uStart);
        d.u.Generic.Length = uLengthOrVector;
    }
    return d;
}

} // namespace

MousePort::MousePort(const char16_t *pwszHardwareId)
{
    NTSTATUS rc;
    m_pDriver = ntsim::CreateDriver(u"\\Driver\\MousePortStub", MousePortEntry, &rc);
    if (m_pDriver)
        ntsim::RegisterHardwareId(pwszHardwareId, m_pDriver);
}

MousePort::~MousePort()
{
    if (m_pDriver)
        ntsim::UnloadDriver(m_pDriver);
}

long MousePort::Produce(PDEVICE_OBJECT pPdo, std::vector<MOUSE_INPUT_DATA> packets)
{
    PDEVICE_OBJECT pDev = StubFind(m_pDriver, pPdo);
    if (!pDev)
        return -1;
    MousePortProduce call{static_cast<MousePortExt *>(pDev->DeviceExtension), &packets, -1};
    ntsim::RunOnCpu(0, MousePortDeliver, &call);
    return call.cConsumed;
}

unsigned MousePort::ConnectCount(PDEVICE_OBJECT pPdo) const
{
    PDEVICE_OBJECT pDev = StubFind(m_pDriver, pPdo);
    return pDev ? static_cast<MousePortExt *>(pDev->DeviceExtension)->cConnects : 0;
}

std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> MousePort::Ps2BootConfig()
{
    return {MousePortResource(CmResourceTypePort, 0x60, 1), MousePortResource(CmResourceTypePort, 0x64, 1),
            MousePortResource(CmResourceTypeInterrupt, 0, 12)};
}

std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> MousePort::UsbLikeBootConfig()
{
    return {MousePortResource(CmResourceTypeMemory, 0xFEB00000, 0x1000),
            MousePortResource(CmResourceTypeInterrupt, 0, 11)};
}

} // namespace inputclass
