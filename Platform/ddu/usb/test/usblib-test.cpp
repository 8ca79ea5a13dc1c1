// The USB library over the simulated monitor: hand-overs as the device list shows them, the
// filter table, the change wait, and the command socket.
#include <ddu/usbsim.h>

#include <rt/err.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace usblibtest {

/** One listing: "<address> <state>[ nostrings]" per device. */
std::vector<std::string> listing()
{
    // The caller owns the returned list and frees it record by record. In the simulation a listing
    // is also a step in time: hand-overs move on with each call, so an extra or missing call
    // changes what later ones show.
    PUSBDEVICERECORD pHead = nullptr;
    uint32_t cDevices = 0;
    EXPECT_EQ(VINF_SUCCESS, USBLibGetDevices(&pHead, &cDevices));
    std::vector<std::string> aLines;
    for (PUSBDEVICERECORD p = pHead; p;)
    {
        aLines.push_back(std::string(p->pszAddress) + " " + std::to_string(p->enmState)
                         + (p->pszManufacturer ? "" : " nostrings"));
        // Must be read before the record is freed. For the last record both sides of the check
        // below are null, so only real neighbours are compared.
        PUSBDEVICERECORD const pNext = p->pNext;
        EXPECT_EQ(pNext ? p : nullptr, pNext ? pNext->pPrev : nullptr);
        USBLibFreeDevice(p);
        p = pNext;
    }
    EXPECT_EQ(aLines.size(), cDevices);
    return aLines;
}

// The port shows up in the address: port 1 is listed as "sim/1-1/0", where the last number changes
// when a device comes back at a new address.
usbsim::Device device(uint16_t idVendor, uint8_t bPort)
{
    usbsim::Device d;
    d.idVendor = idVendor;
    d.idProduct = 0x30;
    d.bPort = bPort;
    d.strManufacturer = "Maker";
    d.strProduct = "Stick";
    d.strSerialNumber = "S1";
    return d;
}

/** A one-shot or permanent filter for one vendor. */
void *addVendorFilter(USBFILTERTYPE enmType, uint16_t idVendor)
{
    USBFILTERRECORD f;
    USBFilterInit(&f, enmType);
    USBFilterSetNumExact(&f, USBFILTER_FIELD_VENDOR_ID, idVendor, true);
    return USBLibAddFilter(&f);
}

class UsbLibTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        usbsim::reset();
        ASSERT_EQ(VINF_SUCCESS, USBLibInit());
        // Uses up changes already pending after initialisation, so that the first wait in a test
        // reports only what that test did.
        while (USBLibWaitChange(0) != VERR_TIMEOUT)
        {
        }
    }
    void TearDown() override
    {
        USBLibTerm();
        usbsim::reset();
    }
};

TEST_F(UsbLibTest, HandOversVanishForOneListingAndReturnAtANewAddress)
{
    // In place before the plug, so the first device is captured on arrival without
    // USBLibRunFilters().
    ASSERT_NE(nullptr, addVendorFilter(USBFILTER_TYPE_CAPTURE, 0x80ee));
    usbsim::plug(device(0x80ee, 1));
    usbsim::Device kept = device(0x1234, 2);
    kept.fKeepAddress = true;
    kept.fNoStringsFirst = true;
    uint32_t const uKept = usbsim::plug(kept);
    // A capture at plug: listed as plugged once, then gone once, then held at a new address.
    EXPECT_EQ((std::vector<std::string>{"sim/1-1/0 4", "sim/1-2/0 4"}), listing());
    EXPECT_EQ((std::vector<std::string>{"sim/1-2/0 4"}), listing());
    EXPECT_EQ((std::vector<std::string>{"sim/1-1/1 5", "sim/1-2/0 4"}), listing());

    // A one-shot capture is consumed by the device it takes; the switches keep the address and
    // list the device once without its strings.
    ASSERT_NE(nullptr, addVendorFilter(USBFILTER_TYPE_ONESHOT_CAPTURE, 0x1234));
    // The permanent filter and the one-shot one. After the run only the permanent one is left.
    EXPECT_EQ(2u, usbsim::filterCount());
    EXPECT_EQ(VINF_SUCCESS, USBLibRunFilters());
    EXPECT_EQ(1u, usbsim::filterCount());
    EXPECT_EQ(VINF_SUCCESS, USBLibWaitChange(0));
    EXPECT_EQ((std::vector<std::string>{"sim/1-1/1 5"}), listing());
    EXPECT_EQ((std::vector<std::string>{"sim/1-1/1 5", "sim/1-2/0 5 nostrings"}), listing());
    EXPECT_EQ((std::vector<std::string>{"sim/1-1/1 5", "sim/1-2/0 5"}), listing());

    // A release goes back to the host driver's state, which may have changed meanwhile.
    ASSERT_EQ(VINF_SUCCESS, usbsim::setHostState(uKept, USBDEVICESTATE_USED_BY_HOST_CAPTURABLE));
    ASSERT_NE(nullptr, addVendorFilter(USBFILTER_TYPE_ONESHOT_IGNORE, 0x1234));
    EXPECT_EQ(VINF_SUCCESS, USBLibRunFilters());
    // The result is dropped on purpose: this is the round in which the released device is absent,
    // and the next one shows it again without strings.
    listing();
    EXPECT_EQ((std::vector<std::string>{"sim/1-1/1 5", "sim/1-2/0 3 nostrings"}), listing());

    // Held elsewhere: the capture fails and the device stays.
    ASSERT_EQ(VINF_SUCCESS, usbsim::setHeldElsewhere(uKept, true));
    ASSERT_NE(nullptr, addVendorFilter(USBFILTER_TYPE_ONESHOT_CAPTURE, 0x1234));
    EXPECT_EQ(VERR_SHARING_VIOLATION, USBLibRunFilters());
    // Both devices are listed at once, with no round of absence, so the failed capture started no
    // hand-over.
    EXPECT_EQ((std::vector<std::string>{"sim/1-1/1 5", "sim/1-2/0 3"}), listing());
    EXPECT_EQ(VERR_NOT_FOUND, usbsim::unplug(99));
    // Being held by the proxy is not a state the host side can be set to, so it is rejected.
    EXPECT_EQ(VERR_INVALID_PARAMETER, usbsim::setHostState(uKept, USBDEVICESTATE_HELD_BY_PROXY));
}

TEST_F(UsbLibTest, WaitsTellChangesTimeOutsAndInterruptions)
{
    EXPECT_EQ(VERR_TIMEOUT, USBLibWaitChange(10));
    usbsim::plug(device(1, 1));
    EXPECT_EQ(VINF_SUCCESS, USBLibWaitChange(UINT32_MAX));
    // Nobody is waiting at this point, so the interruption is kept for the next wait. It serves
    // one wait only, as the time-out after it shows.
    EXPECT_EQ(VINF_SUCCESS, USBLibInterruptWaitChange());
    EXPECT_EQ(VERR_INTERRUPTED, USBLibWaitChange(UINT32_MAX)); // the next wait returns too
    EXPECT_EQ(VERR_TIMEOUT, USBLibWaitChange(0));
}

// Terminating is accepted after a failed initialisation and again after a completed one, so
// cleanup code need not track whether the library is up.
TEST(UsbLibInitTest, FailedInitAndExtraTermsAreHarmless)
{
    usbsim::reset();
    usbsim::failInit(VERR_ACCESS_DENIED);
    EXPECT_EQ(VERR_ACCESS_DENIED, USBLibInit());
    EXPECT_EQ(VINF_SUCCESS, USBLibTerm());
    EXPECT_EQ(nullptr, addVendorFilter(USBFILTER_TYPE_CAPTURE, 1)); // not initialised
    usbsim::failInit(VINF_SUCCESS);
    ASSERT_EQ(VINF_SUCCESS, USBLibInit());
    EXPECT_EQ(VINF_SUCCESS, USBLibTerm());
    EXPECT_EQ(VINF_SUCCESS, USBLibTerm());
}

TEST(UsbLibSocketTest, ServesCommandsToThisUserOnly)
{
    usbsim::reset();
    std::filesystem::path const path = std::filesystem::temp_directory_path()
                                       / ("usbsim-" + std::to_string(getpid()) + ".sock");
    // The variable has to be set before USBLibInit() and is removed right after it, so that later
    // tests in this process do not open a socket. The process id keeps parallel runs apart.
    setenv("QUIL_USBSIM_SOCKET", path.c_str(), 1);
    ASSERT_EQ(VINF_SUCCESS, USBLibInit());
    unsetenv("QUIL_USBSIM_SOCKET");
    struct stat st{};
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    int const fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)));
    // Sends one line and reads the answer byte by byte up to the newline, so nothing of a later
    // answer is swallowed. A closed connection ends the loop as well.
    auto const fnAsk = [fd](const std::string &strLine) {
        std::string const strOut = strLine + "\n";
        EXPECT_EQ(static_cast<ssize_t>(strOut.size()), write(fd, strOut.data(), strOut.size()));
        std::string strAnswer;
        char ch;
        while (read(fd, &ch, 1) == 1 && ch != '\n')
            strAnswer += ch;
        return strAnswer;
    };
    std::string const strPlugged = fnAsk("plug vendor=80EE product=0030 bus=2 port=3 state=3 manufacturer=Maker serial=X");
    ASSERT_EQ("ok ", strPlugged.substr(0, 3));
    // The answer to a plug is "ok " followed by the handle, which the later commands use to name
    // the device.
    std::string const strHandle = strPlugged.substr(3);
    EXPECT_EQ((std::vector<std::string>{"sim/2-3/0 3"}), listing());
    EXPECT_EQ("ok", fnAsk("hoststate " + strHandle + " 2"));
    EXPECT_EQ("ok", fnAsk("elsewhere " + strHandle + " 1"));
    // Numbers here are hexadecimal: 10000 means 65536, one more than a 16-bit vendor id can hold.
    EXPECT_EQ("error bad value: vendor=10000", fnAsk("plug vendor=10000"));
    EXPECT_EQ("error unknown command: frob", fnAsk("frob 1"));
    EXPECT_EQ("ok", fnAsk("unplug " + strHandle));
    EXPECT_EQ("error status " + std::to_string(VERR_NOT_FOUND), fnAsk("unplug " + strHandle));
    close(fd);
    EXPECT_EQ(VINF_SUCCESS, USBLibTerm());
    // USBLibTerm() also removes the socket's file.
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace usblibtest
