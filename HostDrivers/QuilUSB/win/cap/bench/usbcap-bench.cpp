// Bulk transfers through the capture driver's control interface (a user process sending 104-byte
// records: the record, the memory descriptor of its buffer and the completion) against the same
// blocks sent straight to the simulated device, as a kernel driver of its own would send them.
// The counter "overhead" is the ratio of the two times per transfer.
#include "usbcap-world.h"

#include <usb/urb.h>

#include <nt/sim.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>

namespace {

constexpr ULONG kcbBenchXfer = 512;
constexpr unsigned kcBenchBatch = 256;

/** One bulk out block straight to the device's stack, as a kernel driver sends it. */
NTSTATUS SendDirect(PDEVICE_OBJECT pPdo, _URB_BULK_OR_INTERRUPT_TRANSFER &bulk, void *pvBuf, PVOID hPipe)
{
    memset(&bulk, 0, sizeof(bulk));
    bulk.Hdr.Length = sizeof(bulk);
    bulk.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    bulk.PipeHandle = hPipe;
    bulk.TransferBuffer = pvBuf;
    bulk.TransferBufferLength = kcbBenchXfer;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP pIrp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, pPdo, nullptr, 0, nullptr, 0, TRUE, &done, &iosb);
    IoGetNextIrpStackLocation(pIrp)->Parameters.Others.Argument1 = &bulk;
    if (IoCallDriver(pPdo, pIrp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return iosb.Status;
}

void BM_UsbCapBulkOut(benchmark::State &state)
{
    ntsim::Start();
    {
        UsbCapWorld world;
        if (!NT_SUCCESS(world.Load(QUIL_USBMON_IMAGE, QUIL_USBCAP_IMAGE)))
        {
            state.SkipWithError("the drivers did not load");
            world.Unload();
            ntsim::Stop();
            return;
        }
        usbsim::Device &dev = world.NewDevice(UsbCapDescriptors(), 1);
        dev.Record(false);
        auto pClient = std::make_unique<UsbCapClient>(UsbCapLinks().at(0));
        pClient->Claim();
        pClient->SetConfig(1);
        uint8_t *pbUser = pClient->Alloc(kcbBenchXfer);
        std::vector<uint8_t> kernelBuf(kcbBenchXfer);
        _URB_BULK_OR_INTERRUPT_TRANSFER bulk;
        PVOID const hPipe = dev.PipeHandle(kbUsbCapBulkOut);

        using Clock = std::chrono::steady_clock;
        Clock::duration driver{}, direct{};
        uint64_t cXfers = 0;
        for (auto _ : state)
        {
            Clock::time_point const t0 = Clock::now();
            for (unsigned i = 0; i < kcBenchBatch; i++)
            {
                USBCAP_URB rec = UsbCapClient::Urb(USBCAP_XFER_BULK, kbUsbCapBulkOut, USBCAP_XFER_OUT, pbUser, kcbBenchXfer);
                if (pClient->Send(rec) != STATUS_SUCCESS || rec.error != USBCAP_XFER_OK)
                    state.SkipWithError("a transfer through the driver failed");
            }
            Clock::time_point const t1 = Clock::now();
            for (unsigned i = 0; i < kcBenchBatch; i++)
                if (SendDirect(dev.Pdo(), bulk, kernelBuf.data(), hPipe) != STATUS_SUCCESS)
                    state.SkipWithError("a transfer straight to the device failed");
            driver += t1 - t0;
            direct += Clock::now() - t1;
            cXfers += kcBenchBatch;
        }
        auto const secs = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
        state.SetItemsProcessed(int64_t(cXfers));
        state.counters["driver_per_s"] = benchmark::Counter(double(cXfers) / secs(driver));
        state.counters["direct_per_s"] = benchmark::Counter(double(cXfers) / secs(direct));
        state.counters["overhead"] = benchmark::Counter(secs(driver) / secs(direct));
        pClient.reset();
        world.Unload();
    }
    ntsim::Stop();
}
BENCHMARK(BM_UsbCapBulkOut)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
