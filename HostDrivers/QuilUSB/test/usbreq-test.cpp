// The USB request routines, called in a driver image's own copy, against simulated devices.
#include "usbreq-test-driver-ioctl.h"

#include "r0-fixture.h"

#include <usb/sim.h>

#include <nt/rtl.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs the request routines inside a loaded driver image and checks what they return, what they
// send and what they leave in the pool. The fixture loads the test driver, fetches its table of
// routine pointers and creates a fresh simulated device. Tests then call through that table in
// kernel context, script a reply where a request has to fail or stay unanswered, and read back the
// blocks the device recorded. The last test unloads the driver itself to see leaked blocks
// reported.
constexpr USHORT kidLangUs = 0x0409;
// Little-endian storage puts 0x54554C51 in memory as the bytes 51 4C 55 54, which read as the text
// that the unload report prints in the last test.
constexpr ULONG kuTagUrb = 0x54554C51;     // "QLUT" in memory order
constexpr ULONG kuTagString = 0x54444C51;  // "QLDT"

// The device that the fixture creates for each test. Its strings cover three conversions to UTF-8:
// a two-byte character, a surrogate pair that becomes four bytes, and a lone surrogate that has no
// valid encoding.
usbsim::DescriptorSet Descriptors()
{
    usbsim::DescriptorSet set;
    set.Device = USB_DEVICE_DESCRIPTOR{18, USB_DEVICE_DESCRIPTOR_TYPE, 0x0200, 0, 0, 0, 64, 0x046D, 0xC52B, 0x1201,
                                       1, 2, 3, 1};
    // The order matters: QuilUsbReqGetLangId has to return the first entry, so the second one
    // would expose a wrong pick.
    set.LanguageIds = {kidLangUs, 0x0407};
    set.AddString(1, kidLangUs, u"Ger\u00E4t");
    set.AddString(2, kidLangUs, u"a\U0001F600");
    // 0xD800 opens a surrogate pair, but y does not complete it, so the conversion has to fail.
    set.AddString(3, kidLangUs, u"x\xD800y");
    return set;
}

} // namespace

// Fixture that owns the loaded driver and the simulated device. The pointers in m_Req lead into
// the driver image, so they may be called only while m_pDriver is loaded.
class UsbReq : public R0Kernel
{
protected:
    void SetUp() override
    {
        R0Kernel::SetUp();
        NTSTATUS rc;
        m_pDriver = ntsim::LoadDriver(QUIL_USBREQ_TEST_DRIVER, u"\\Driver\\QuilUsbReqTest", &rc);
        ASSERT_EQ(rc, STATUS_SUCCESS);
        // The table comes from the driver through its internal control code, so the calls run the
        // image's own copy of the routines and not one linked into the test.
        InKernel([this] { TakeRoutines(u"\\Device\\QuilUsbReqTest", USBREQTEST_IOCTL_GET_ROUTINES, &m_Req, sizeof(m_Req)); });
        // A new device per test means that its list of recorded blocks starts empty, which several
        // tests check or count.
        m_pUsb = std::make_unique<usbsim::Device>(Descriptors());
        ASSERT_NE(m_pUsb->Pdo(), nullptr);
    }
    void TearDown() override
    {
        m_pUsb.reset();
        // Null when loading failed or when a test has already unloaded the driver; unloading it a
        // second time must not happen.
        if (m_pDriver)
        {
            EXPECT_EQ(ntsim::UnloadDriver(m_pDriver), STATUS_SUCCESS);
        }
        R0Kernel::TearDown();
    }

    PDEVICE_OBJECT Pdo() const { return m_pUsb->Pdo(); }
    // The block sent last, as a copy; an empty record when nothing was sent, because back() on an
    // empty vector is undefined.
    usbsim::RecordedUrb LastUrb() const
    {
        std::vector<usbsim::RecordedUrb> urbs = m_pUsb->Urbs();
        return urbs.empty() ? usbsim::RecordedUrb() : urbs.back();
    }

    PDRIVER_OBJECT m_pDriver = nullptr;
    USBREQTESTROUTINES m_Req{};
    std::unique_ptr<usbsim::Device> m_pUsb;
};

TEST_F(UsbReq, BlocksComeZeroedFromTheirPool)
{
    InKernel([this] {
        PURB pUrb = m_Req.pfnAllocUrbZ(URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST));
        // An ASSERT inside the lambda returns from the lambda only, so code after InKernel still
        // runs when it fails.
        ASSERT_NE(pUrb, nullptr);
        ULONG uTag = 0;
        size_t cb = 0;
        ASSERT_TRUE(ntsim::PoolBlockInfo(pUrb, &uTag, &cb));
        EXPECT_EQ(uTag, kuTagUrb);
        EXPECT_EQ(cb, 136u);
        EXPECT_EQ(pUrb->UrbHeader.Length, 136);
        EXPECT_EQ(pUrb->UrbHeader.Function, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE);
        // The first 4 bytes hold the 16-bit length and function checked above; the other 132 must
        // be zero.
        std::vector<uint8_t> const zeros(136 - 4, 0);
        EXPECT_EQ(memcmp(reinterpret_cast<uint8_t *>(pUrb) + 4, zeros.data(), zeros.size()), 0);
        m_Req.pfnFreeUrb(pUrb);
        // Once freed, the address must no longer be known as a pool block.
        EXPECT_FALSE(ntsim::PoolBlockInfo(pUrb, &uTag, &cb));
        // A length that cannot hold the header gets nothing.
        EXPECT_EQ(m_Req.pfnAllocUrbZ(URB_FUNCTION_ABORT_PIPE, 3), nullptr);
    });
}

TEST_F(UsbReq, GetDescriptorPresetsTheBufferAndSendsTheBlock)
{
    InKernel([this] {
        // A buffer too small for the preset is refused before anything is sent.
        uint8_t ab[18];
        EXPECT_EQ(m_Req.pfnGetDescriptor(Pdo(), ab, 1, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, QUILUSBREQ_NO_TIMEOUT),
                  STATUS_INVALID_PARAMETER);
        EXPECT_TRUE(m_pUsb->Urbs().empty());

        // Refused by the device: the buffer keeps the preset length and type.
        memset(ab, 0xEE, sizeof(ab));
        // The scripted reply serves one request; the timed read further down is answered from the
        // descriptors again.
        m_pUsb->Script({usbsim::Reply::Fail, USBD_STATUS_STALL_PID, STATUS_UNSUCCESSFUL});
        EXPECT_EQ(m_Req.pfnGetDescriptor(Pdo(), ab, sizeof(ab), USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, QUILUSBREQ_NO_TIMEOUT),
                  STATUS_UNSUCCESSFUL);
        EXPECT_EQ(ab[0], 18);
        EXPECT_EQ(ab[1], USB_DEVICE_DESCRIPTOR_TYPE);
        // Only two bytes are preset, so the third still has the test's fill value after the
        // failure.
        EXPECT_EQ(ab[2], 0xEE);
        auto req = LastUrb().As<_URB_CONTROL_DESCRIPTOR_REQUEST>();
        EXPECT_EQ(LastUrb().Bytes.size(), 136u);
        EXPECT_EQ(req.Hdr.Length, 136);
        EXPECT_EQ(req.Hdr.Function, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE);
        EXPECT_EQ(req.TransferBufferLength, 18u);
        EXPECT_EQ(req.TransferBuffer, static_cast<void *>(ab));
        EXPECT_EQ(req.DescriptorType, USB_DEVICE_DESCRIPTOR_TYPE);

        // Answered, with a time-out: the same block through the timed path.
        EXPECT_EQ(m_Req.pfnGetDescriptor(Pdo(), ab, sizeof(ab), USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, 5000), STATUS_SUCCESS);
        USB_DEVICE_DESCRIPTOR const dd = Descriptors().Device;
        EXPECT_EQ(memcmp(ab, &dd, sizeof(dd)), 0);

        uint8_t abString[64];
        EXPECT_EQ(m_Req.pfnGetDescriptor(Pdo(), abString, sizeof(abString), USB_STRING_DESCRIPTOR_TYPE, 1, kidLangUs,
                                         QUILUSBREQ_NO_TIMEOUT),
                  STATUS_SUCCESS);
        req = LastUrb().As<_URB_CONTROL_DESCRIPTOR_REQUEST>();
        EXPECT_EQ(req.TransferBufferLength, 64u);
        EXPECT_EQ(req.Index, 1);
        EXPECT_EQ(req.DescriptorType, USB_STRING_DESCRIPTOR_TYPE);
        EXPECT_EQ(req.LanguageId, kidLangUs);
        EXPECT_EQ(abString[0], 12);        // "Gerät": 2 + 5 units
    });
}

TEST_F(UsbReq, AReadNobodyAnswersIsCancelledAfterItsTimeout)
{
    InKernel([this] {
        // Waits follow the host's monotonic clock in the simulated kernel.
        m_pUsb->Script({usbsim::Reply::NoAnswer, 0, 0});
        uint8_t ab[18];
        auto const start = std::chrono::steady_clock::now();
        // 30 ms becomes a relative wait of -300000 units of 100 ns. When it runs out,
        // QuilUsbReqCallAndWait cancels the request, waits for its completion and returns the
        // request's own final status, hence STATUS_CANCELLED and not STATUS_TIMEOUT.
        EXPECT_EQ(m_Req.pfnGetDescriptor(Pdo(), ab, sizeof(ab), USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, 30), STATUS_CANCELLED);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
        // The device must hold nothing any more, because the request and its block are freed as
        // soon as the routine returns.
        EXPECT_EQ(m_pUsb->Pending(), 0u);
        // One block in all: the routine does not retry after a time-out.
        EXPECT_EQ(m_pUsb->Urbs().size(), 1u);
    });
}

// Four bytes are the least that is useful: the two header bytes and one 16-bit unit. Lengths 2 and
// 3 are tried for the language list and for an ordinary string.
TEST_F(UsbReq, StringDescriptorsShorterThanFourBytesAreRefused)
{
    for (uint8_t bLength : {2, 3})
    {
        SCOPED_TRACE(bLength);
        usbsim::DescriptorSet set = Descriptors();
        // Index 0 with language 0 is the language list. Its data bytes spell a valid 0x0409, so
        // the length byte alone can be the reason for refusing it.
        set.Strings[{0, 0}] = {bLength, USB_STRING_DESCRIPTOR_TYPE, 0x09, 0x04};
        set.Strings[{4, kidLangUs}] = {bLength, USB_STRING_DESCRIPTOR_TYPE, 'a', 0};
        usbsim::Device dev(set);
        InKernel([&] {
            // A non-zero start value proves that the routine itself writes the 0 on failure.
            USHORT idLang = 0xBEEF;
            EXPECT_EQ(m_Req.pfnGetLangId(dev.Pdo(), &idLang, QUILUSBREQ_NO_TIMEOUT), STATUS_INVALID_PARAMETER);
            EXPECT_EQ(idLang, 0);
            char sz[16];
            memset(sz, 'x', sizeof(sz));
            EXPECT_EQ(m_Req.pfnGetString(dev.Pdo(), sz, sizeof(sz), 4, kidLangUs, QUILUSBREQ_NO_TIMEOUT),
                      STATUS_INVALID_PARAMETER);
            EXPECT_STREQ(sz, "");
            // Both read a 255-byte buffer preset to 0xFF and 3.
            auto const req = dev.Urbs().back().As<_URB_CONTROL_DESCRIPTOR_REQUEST>();
            EXPECT_EQ(req.TransferBufferLength, 255u);
            EXPECT_EQ(req.DescriptorType, USB_STRING_DESCRIPTOR_TYPE);
        });
    }
    InKernel([this] {
        USHORT idLang = 0;
        EXPECT_EQ(m_Req.pfnGetLangId(Pdo(), &idLang, 1000), STATUS_SUCCESS);
        EXPECT_EQ(idLang, kidLangUs);
        // The language list is requested with language id 0, since no language is known at that
        // point.
        EXPECT_EQ(LastUrb().As<_URB_CONTROL_DESCRIPTOR_REQUEST>().LanguageId, 0);
        // Starts non-empty, so the empty string below must come from the failing call.
        char sz[8] = "x";
        m_pUsb->Script({usbsim::Reply::Fail, USBD_STATUS_STALL_PID, STATUS_UNSUCCESSFUL});
        EXPECT_EQ(m_Req.pfnGetString(Pdo(), sz, sizeof(sz), 1, kidLangUs, 1000), STATUS_UNSUCCESSFUL);
        EXPECT_STREQ(sz, "");
        m_pUsb->Script({usbsim::Reply::Fail, USBD_STATUS_STALL_PID, STATUS_UNSUCCESSFUL});
        idLang = 0xBEEF;
        EXPECT_EQ(m_Req.pfnGetLangId(Pdo(), &idLang, 1000), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(idLang, 0);
    });
}

TEST_F(UsbReq, StringsComeBackAsUtf8CutAtWholeCharacters)
{
    // One read: cbText is the whole buffer including the NUL, and pszText is the text expected in
    // it.
    struct StringCase
    {
        UCHAR iIndex;
        ULONG cbText;
        NTSTATUS rc;
        const char *pszText;
    };
    // String 1 is 6 bytes in UTF-8 and needs 7 with its NUL. A buffer of 6 loses the t; one of 5
    // has room for just half of the two-byte character, so that is dropped whole and "Ger"
    // remains. String 2 needs 1 + 4 + 1 = 6 bytes, and with 5 only the a fits. A buffer of 0 has
    // no room even for the NUL and is refused.
    static const StringCase s_aCases[] = {
        {1, 64, STATUS_SUCCESS, "Ger\xC3\xA4t"},
        {1, 7, STATUS_SUCCESS, "Ger\xC3\xA4t"},
        {1, 6, STATUS_SUCCESS, "Ger\xC3\xA4"},
        {1, 5, STATUS_SUCCESS, "Ger"},
        {1, 4, STATUS_SUCCESS, "Ger"},
        {1, 1, STATUS_SUCCESS, ""},
        {1, 0, STATUS_INVALID_PARAMETER, ""},
        {2, 6, STATUS_SUCCESS, "a\xF0\x9F\x98\x80"},
        {2, 5, STATUS_SUCCESS, "a"},
        {3, 64, STATUS_UNMAPPABLE_CHARACTER, ""},
    };
    InKernel([this] {
        for (const StringCase &c : s_aCases)
        {
            SCOPED_TRACE(testing::Message() << "index " << int(c.iIndex) << ", " << c.cbText << " bytes");
            char sz[65];                   // one byte more than the largest case asks for
            memset(sz, 'x', sizeof(sz));
            EXPECT_EQ(m_Req.pfnGetString(Pdo(), sz, c.cbText, c.iIndex, kidLangUs, QUILUSBREQ_NO_TIMEOUT), c.rc);
            // With a size of 0 nothing is terminated, and comparing sz as a string would run past
            // its end.
            if (c.cbText)
            {
                EXPECT_STREQ(sz, c.pszText);
                EXPECT_EQ(sz[c.cbText], 'x');  // nothing written past the buffer
            }
        }
    });
}

TEST_F(UsbReq, FrameNumberStaysAllOnesWhenTheRequestFails)
{
    InKernel([this] {
        PIRP pIrp = IoAllocateIrp(Pdo()->StackSize, FALSE);
        // Starts at 0 so that the all-ones value after the failure is seen to be written by the
        // routine.
        ULONG uFrame = 0;
        m_pUsb->Script({usbsim::Reply::Fail, USBD_STATUS_STALL_PID, STATUS_UNSUCCESSFUL});
        EXPECT_EQ(m_Req.pfnGetFrameNumber(Pdo(), pIrp, &uFrame), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(uFrame, 0xFFFFFFFFu);
        auto const req = LastUrb().As<_URB_GET_CURRENT_FRAME_NUMBER>();
        EXPECT_EQ(req.Hdr.Length, 32);
        EXPECT_EQ(req.Hdr.Function, URB_FUNCTION_GET_CURRENT_FRAME_NUMBER);
        // The block itself was preset to all ones before it was sent, and not only the caller's
        // variable.
        EXPECT_EQ(req.FrameNumber, 0xFFFFFFFFu);

        // The caller owns its request again and sends it once more.
        m_pUsb->AdvanceFrames(1234);
        // Sending the same IRP twice works because the completion routine returns
        // STATUS_MORE_PROCESSING_REQUIRED, which keeps the I/O manager from finishing the request
        // and leaves it with the caller.
        EXPECT_EQ(m_Req.pfnGetFrameNumber(Pdo(), pIrp, &uFrame), STATUS_SUCCESS);
        EXPECT_EQ(uFrame, 1234u);
        IoFreeIrp(pIrp);
    });
}

TEST_F(UsbReq, PipesAreResetOrAbortedOnlyWithAHandle)
{
    InKernel([this] {
        EXPECT_EQ(m_Req.pfnPipeClear(Pdo(), nullptr, true), STATUS_SUCCESS);
        EXPECT_TRUE(m_pUsb->Urbs().empty());
        // Only its address is used, as an opaque non-null handle to find again in the recorded
        // block.
        int iPipe;
        for (bool fReset : {true, false})
        {
            EXPECT_EQ(m_Req.pfnPipeClear(Pdo(), &iPipe, fReset), STATUS_SUCCESS);
            auto const req = LastUrb().As<_URB_PIPE_REQUEST>();
            EXPECT_EQ(req.Hdr.Length, 40);
            EXPECT_EQ(req.Hdr.Function, fReset ? URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL : URB_FUNCTION_ABORT_PIPE);
            EXPECT_EQ(req.PipeHandle, static_cast<void *>(&iPipe));
            EXPECT_EQ(req.Reserved, 0u);
        }
        m_pUsb->Script({usbsim::Reply::Fail, USBD_STATUS_STALL_PID, STATUS_UNSUCCESSFUL});
        // The status from the device's stack must reach the caller unchanged.
        EXPECT_EQ(m_Req.pfnPipeClear(Pdo(), &iPipe, true), STATUS_UNSUCCESSFUL);
    });
}

TEST_F(UsbReq, UnconfigureSelectsNoConfiguration)
{
    // Starts configured, so the 0 read afterwards shows that the request took effect.
    m_pUsb->SetConfiguration(1);
    InKernel([this] { EXPECT_EQ(m_Req.pfnUnconfigure(Pdo()), STATUS_SUCCESS); });
    EXPECT_EQ(m_pUsb->Configuration(), 0);
    auto const req = LastUrb().As<_URB_SELECT_CONFIGURATION>();
    EXPECT_EQ(req.Hdr.Length, 88);
    EXPECT_EQ(req.Hdr.Function, URB_FUNCTION_SELECT_CONFIGURATION);
    EXPECT_EQ(req.ConfigurationDescriptor, nullptr);
}

TEST_F(UsbReq, HighSpeedComesFromTheBusInterface)
{
    // One device and the answer expected from it; fRefused makes the query for the bus interface
    // fail. The refused row uses a high-speed device, so its false can only come from the failure
    // path.
    struct SpeedCase
    {
        bool fHighSpeed;
        bool fRefused;
        NTSTATUS rc;
        bool fAnswer;
    };
    static const SpeedCase s_aCases[] = {
        {true, false, STATUS_SUCCESS, true},
        {false, false, STATUS_SUCCESS, false},
        {true, true, STATUS_NOT_SUPPORTED, false},
    };
    for (const SpeedCase &c : s_aCases)
    {
        m_pUsb->SetHighSpeed(c.fHighSpeed);
        if (c.fRefused)
            m_pUsb->Script({usbsim::Reply::Fail, 0, STATUS_NOT_SUPPORTED});
        InKernel([&] {
            // Preset to the opposite of the expected answer, so a routine that never writes its
            // output fails in every row.
            bool fHighSpeed = !c.fAnswer;
            EXPECT_EQ(m_Req.pfnIsHighSpeed(Pdo(), &fHighSpeed), c.rc);
            EXPECT_EQ(fHighSpeed, c.fAnswer);
        });
        EXPECT_EQ(m_pUsb->InterfaceReferences(), 0);   // the interface was released
    }
}

TEST_F(UsbReq, CopiedStringsCarryANulInTheirOwnPool)
{
    InKernel([this] {
        UNICODE_STRING src;
        RtlInitUnicodeString(&src, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\QuilUSB");
        UNICODE_STRING copy{};
        ASSERT_EQ(m_Req.pfnCopyString(&copy, &src), STATUS_SUCCESS);
        EXPECT_EQ(copy.Length, src.Length);
        EXPECT_EQ(copy.MaximumLength, src.Length + 2);
        // Building a string from the bare pointer stops at the first NUL, so equal texts also show
        // that the terminator is in place.
        EXPECT_EQ(std::u16string(copy.Buffer), std::u16string(src.Buffer));
        ULONG uTag = 0;
        size_t cb = 0;
        ASSERT_TRUE(ntsim::PoolBlockInfo(copy.Buffer, &uTag, &cb));
        EXPECT_EQ(uTag, kuTagString);
        EXPECT_EQ(cb, size_t(src.Length) + 2);
        m_Req.pfnFreeString(&copy);
        EXPECT_EQ(copy.Buffer, nullptr);

        // The longest string whose copy's size is still a counted length, and one longer.
        std::vector<WCHAR> long16(0x8000, u'a');
        UNICODE_STRING big{0xFFFC, 0xFFFE, long16.data()};
        ASSERT_EQ(m_Req.pfnCopyString(&copy, &big), STATUS_SUCCESS);
        EXPECT_EQ(copy.MaximumLength, 0xFFFE);
        // 0xFFFC bytes are 0x7FFE units, so the terminator is at index 0x7FFE and the copy takes
        // 0xFFFE bytes.
        EXPECT_EQ(copy.Buffer[0x7FFE], u'\0');
        m_Req.pfnFreeString(&copy);
        // 0xFFFE is above the limit of 0xFFFF - 2 = 0xFFFD; with the terminator the size would be
        // 0x10000, which wraps to 0 in a 16-bit length.
        big.Length = 0xFFFE;
        EXPECT_EQ(m_Req.pfnCopyString(&copy, &big), STATUS_INVALID_PARAMETER);
    });
}

// Leaves one string and one URB unfreed on purpose and expects the unload to name both by their
// tags.
TEST_F(UsbReq, UnloadReportsPoolTheDriverLeft)
{
    InKernel([this] {
        UNICODE_STRING src;
        RtlInitUnicodeString(&src, u"left behind");
        UNICODE_STRING copy{};
        ASSERT_EQ(m_Req.pfnCopyString(&copy, &src), STATUS_SUCCESS);
        ASSERT_NE(m_Req.pfnAllocUrbZ(URB_FUNCTION_ABORT_PIPE, sizeof(_URB_PIPE_REQUEST)), nullptr);
    });
    // The unload itself still succeeds; the leak shows up only among the recorded failures.
    EXPECT_EQ(ntsim::UnloadDriver(m_pDriver), STATUS_SUCCESS);
    // Keeps TearDown from unloading the driver again.
    m_pDriver = nullptr;
    std::string all;
    for (const std::string &s : ntsim::TakeFailures())
        all += s + "\n";
    // The blocks are counted per tag, so each of the two allocations appears as a line of its own
    // with a count of 1.
    EXPECT_NE(all.find("pool tag 'QLDT': 1 blocks"), std::string::npos) << all;
    EXPECT_NE(all.find("pool tag 'QLUT': 1 blocks"), std::string::npos) << all;
}
