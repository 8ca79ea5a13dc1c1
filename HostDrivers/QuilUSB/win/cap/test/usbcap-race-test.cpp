// Unplugging a captured device while transfers are in flight on several threads: every request
// completes once, and the driver leaves no pool behind when it unloads.
#include "usbcap-fixture.h"

#include <atomic>
#include <thread>

namespace usbcapracetest {

class UsbCapRace : public UsbCap
{
};

TEST_F(UsbCapRace, UnplugDuringTransfersOnFourThreads)
{
    usbsim::Device &dev = Plug();
    UsbCapClient &client = Owner();
    // Bulk in transfers wait in the device; bulk out ones are answered at once.
    dev.SetEndpoint(kbUsbCapBulkIn, usbsim::Endpoint{usbsim::Endpoint::NoAnswer, {}, {}});
    dev.Record(false);

    constexpr unsigned kcThreads = 4;
    std::vector<uint8_t *> apbIn, apbOut;
    for (unsigned t = 0; t < kcThreads; t++)
    {
        apbIn.push_back(client.Alloc(512));
        apbOut.push_back(client.Alloc(512));
    }
    // Refused by the capture driver once it left the started state, or by the hub's own device
    // once the capture driver has gone from the stack.
    auto const refused = [](NTSTATUS rc) { return rc == STATUS_INVALID_DEVICE_STATE || rc == STATUS_INVALID_DEVICE_REQUEST; };
    std::atomic<unsigned> cStarted{0}, cReturned{0}, cHeldFailed{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kcThreads; t++)
        threads.emplace_back([&, t] {
            // One transfer held in the device and one after another answered at once: two in flight.
            std::future<void> held = std::async(std::launch::async, [&] {
                USBCAP_URB rec = UsbCapClient::Urb(USBCAP_XFER_BULK, 1, USBCAP_XFER_IN, apbIn[t], 512);
                cStarted++;
                NTSTATUS const rc = client.Send(rec);
                cReturned++;
                // The removal fails it in the device: the request succeeds, the record says so.
                if (rc == STATUS_SUCCESS && rec.error == USBCAP_XFER_FAILED && rec.len == 0)
                    cHeldFailed++;
            });
            for (;;)
            {
                USBCAP_URB rec = UsbCapClient::Urb(USBCAP_XFER_BULK, 2, USBCAP_XFER_OUT, apbOut[t], 512);
                cStarted++;
                NTSTATUS const rc = client.Send(rec);
                cReturned++;
                if (rc != STATUS_SUCCESS)
                {
                    EXPECT_TRUE(refused(rc)) << std::hex << rc;
                    break;
                }
                EXPECT_TRUE(rec.error == USBCAP_XFER_OK || rec.error == USBCAP_XFER_FAILED) << rec.error;
            }
            held.get();
        });
    while (dev.Pending() < kcThreads)
        std::this_thread::yield();
    EXPECT_EQ(dev.Unplug(), STATUS_SUCCESS);
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(cReturned.load(), cStarted.load());
    EXPECT_EQ(cHeldFailed.load(), kcThreads);
    EXPECT_TRUE(UsbCapLinks().empty());
}

} // namespace usbcapracetest
