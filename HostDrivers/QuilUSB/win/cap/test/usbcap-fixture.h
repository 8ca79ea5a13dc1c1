// The capture driver tests' fixture: a fresh kernel with the world of usbcap-world.h loaded,
// clients on the captured device, and a few helpers; at the end the clients close, the devices
// go and both drivers unload, leaving nothing behind.
#pragma once

#include "usbcap-world.h"

#include "r0-fixture.h"

#include <quilusb/QuilUsbMon.h>

#include <chrono>
#include <future>

class UsbCap : public R0Kernel
{
protected:
    void SetUp() override
    {
        R0Kernel::SetUp();
        ASSERT_EQ(m_World.Load(QUIL_USBMON_IMAGE, QUIL_USBCAP_IMAGE), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        m_Clients.clear();
        EXPECT_EQ(m_World.Unload(), STATUS_SUCCESS);
        R0Kernel::TearDown();
    }

    /** Plugs the standard device (the capture driver starts on it). */
    usbsim::Device &Plug(unsigned cConfigs = 1, UCHAR bPort = 1)
    {
        usbsim::Device &dev = m_World.NewDevice(UsbCapDescriptors(cConfigs), bPort);
        EXPECT_EQ(UsbCapLinks().size(), 1u);
        return dev;
    }

    /** A client on the one captured device. */
    UsbCapClient &NewClient(bool fMember = true)
    {
        std::vector<std::u16string> const links = UsbCapLinks();
        m_Clients.push_back(std::make_unique<UsbCapClient>(links.empty() ? std::u16string(u"\\??\\none") : links[0],
                                                           fMember));
        return *m_Clients.back();
    }

    /** A client that claimed the device and set its configuration 1. */
    UsbCapClient &Owner()
    {
        UsbCapClient &client = NewClient();
        bool fClaimed = false;
        EXPECT_EQ(client.Claim(&fClaimed), STATUS_SUCCESS);
        EXPECT_TRUE(fClaimed);
        EXPECT_EQ(client.SetConfig(1), STATUS_SUCCESS);
        return client;
    }

    /** The recorded blocks of one function, oldest first. */
    static std::vector<usbsim::RecordedUrb> UrbsOf(const usbsim::Device &dev, USHORT uFunction)
    {
        std::vector<usbsim::RecordedUrb> v;
        for (usbsim::RecordedUrb &urb : dev.Urbs())
            if (urb.Header().Function == uFunction)
                v.push_back(std::move(urb));
        return v;
    }

    /** Whether the future is still running after a moment's grace. */
    template <typename T>
    static bool StillWaiting(std::future<T> &f)
    {
        return f.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout;
    }

    UsbCapWorld m_World;
    std::vector<std::unique_ptr<UsbCapClient>> m_Clients;
};
