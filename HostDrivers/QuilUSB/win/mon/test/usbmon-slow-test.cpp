// A device that never answers its string reads: the monitor waits its full 10 seconds, then
// puts the device on the black list, so that later it is never read beyond its descriptor.
#include "usbmon-fixture.h"

#include <rt/err.h>

TEST_F(UsbMon, StringReadsThatNeverAnswerBlackListTheDevice)
{
    Client &client = NewClient();
    ASSERT_EQ(AddFilter(client, UsbMonFilter(USBFILTER_TYPE_CAPTURE, 0x2345, 0x0001)).second, VINF_SUCCESS);
    usbsim::Device &dev = NewDevice(UsbMonDevice(0x2345, 0x0001, 0x0100), 1, false);
    dev.Script({usbsim::Reply::Answer, 0, 0});        // the device descriptor
    dev.Script({usbsim::Reply::NoAnswer, 0, 0});      // the language ids: never
    ASSERT_EQ(dev.Plug(), STATUS_SUCCESS);
    EXPECT_EQ(dev.Identity().HardwareIds.at(0), UsbMonOwnHardwareId(0x2345, 0x0001, 0x0100));
    EXPECT_EQ(dev.Pending(), 0u);                     // the read was cancelled
    EXPECT_NE(ntsim::TakeDbgPrint().find(
                  "quilUsbFltDevPopulate: found a known black list device, vid(0x2345), pid(0x1), rev(0x100)\n"),
              std::string::npos);

    // Plugged again: its own identity, and nothing read but its device descriptor.
    ASSERT_EQ(dev.Unplug(), STATUS_SUCCESS);
    size_t const cBefore = dev.Urbs().size();
    ASSERT_EQ(dev.Plug(), STATUS_SUCCESS);
    EXPECT_EQ(dev.Identity().HardwareIds.at(0), UsbMonOwnHardwareId(0x2345, 0x0001, 0x0100));
    std::vector<usbsim::RecordedUrb> const urbs = dev.Urbs();
    ASSERT_GT(urbs.size(), cBefore);
    for (size_t i = cBefore; i < urbs.size(); i++)
        EXPECT_EQ(urbs[i].As<_URB_CONTROL_DESCRIPTOR_REQUEST>().DescriptorType, USB_DEVICE_DESCRIPTOR_TYPE);
    EXPECT_TRUE(usbmonstub::StartUps().empty());
}
