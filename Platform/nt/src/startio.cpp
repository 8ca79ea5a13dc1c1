// The device queue of drivers with a start I/O routine: one request at a time reaches the
// routine, at DISPATCH_LEVEL; the others wait in arrival order until the driver starts the next.
#include "kernel.h"

#include <nt/io.h>
#include <nt/ke.h>

#include <deque>
#include <map>
#include <mutex>

namespace {

struct StartIoQueue
{
    bool fBusy = false;
    std::deque<PIRP> waiting;
};

std::mutex g_StartIoLock;
std::map<PDEVICE_OBJECT, StartIoQueue> g_StartIoQueues;

/** Calls the start I/O routine at DISPATCH_LEVEL with the request made current. */
void StartIoRun(PDEVICE_OBJECT pDev, PIRP pIrp)
{
    KIRQL irql;
    KeRaiseIrql(DISPATCH_LEVEL, &irql);
    pDev->CurrentIrp = pIrp;
    pDev->DriverObject->DriverStartIo(pDev, pIrp);
    KeLowerIrql(irql);
}

} // namespace

namespace ntsim::detail {

void StartIoReset()
{
    std::lock_guard<std::mutex> lock(g_StartIoLock);
    g_StartIoQueues.clear();
}

} // namespace ntsim::detail

extern "C" {

void IoStartPacket(PDEVICE_OBJECT DeviceObject, PIRP Irp, PULONG, PDRIVER_CANCEL CancelFunction) noexcept
{
    if (CancelFunction)
        IoSetCancelRoutine(Irp, CancelFunction);
    {
        std::lock_guard<std::mutex> lock(g_StartIoLock);
        StartIoQueue &q = g_StartIoQueues[DeviceObject];
        if (q.fBusy)
        {
            q.waiting.push_back(Irp);
            return;
        }
        q.fBusy = true;
    }
    StartIoRun(DeviceObject, Irp);
}

void IoStartNextPacket(PDEVICE_OBJECT DeviceObject, BOOLEAN) noexcept
{
    PIRP pNext = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_StartIoLock);
        DeviceObject->CurrentIrp = nullptr;
        auto it = g_StartIoQueues.find(DeviceObject);
        if (it == g_StartIoQueues.end())
            return;
        if (it->second.waiting.empty())
        {
            g_StartIoQueues.erase(it);   // idle: nothing is kept for the device
            return;
        }
        pNext = it->second.waiting.front();
        it->second.waiting.pop_front();
    }
    StartIoRun(DeviceObject, pNext);
}

} // extern "C"
