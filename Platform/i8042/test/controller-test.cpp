// The controller model through the simulated kernel's port I/O: controller commands, the
// keyboard's and the mouse's answers, and bytes typed or moved reaching a connected interrupt.
#include <i8042/controller.h>

#include <nt/hal.h>
#include <nt/ke.h>

#include <gtest/gtest.h>

#include <vector>

namespace i8042_test {

using Bytes = std::vector<uint8_t>;

class I8042 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ntsim::Start();
        m_pCtl = std::make_unique<i8042::Controller>();
    }
    void TearDown() override
    {
        m_pCtl.reset();
        ntsim::Stop();
        for (const std::string &s : ntsim::TakeFailures())
            ADD_FAILURE() << "kernel check: " << s;
    }
    static uint8_t Status() { return READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(uintptr_t(i8042::kCommandPort))); }
    static void Command(uint8_t b) { WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(uintptr_t(i8042::kCommandPort)), b); }
    static void Data(uint8_t b) { WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(uintptr_t(i8042::kDataPort)), b); }
    /** Every waiting byte, each checked against the status's mouse bit. */
    static Bytes Drain(bool fAux)
    {
        Bytes v;
        while (uint8_t s = Status() & (i8042::kStatusOutputFull | i8042::kStatusAuxData))
        {
            EXPECT_EQ(s, fAux ? 0x21 : 0x01);
            v.push_back(READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(uintptr_t(i8042::kDataPort))));
        }
        return v;
    }
    void ToMouse(const Bytes &bytes)
    {
        for (uint8_t b : bytes)
        {
            Command(0xD4);
            Data(b);
        }
    }

    std::unique_ptr<i8042::Controller> m_pCtl;
};

TEST_F(I8042, ControllerCommandsAndSelfTests)
{
    EXPECT_EQ(Status() & 0x23, 0);
    Command(0xAA);
    EXPECT_EQ(Drain(false), Bytes{0x55});
    Command(0xAB);
    Command(0xA9);
    EXPECT_EQ(Drain(false), (Bytes{0x00, 0x00}));
    Command(0x20);
    EXPECT_EQ(Drain(false), Bytes{0x45});
    Command(0xA7);
    Command(0xAD);
    EXPECT_EQ(m_pCtl->CommandByte(), 0x75);
    Command(0x60);
    Data(0x47);
    EXPECT_EQ(m_pCtl->CommandByte(), 0x47);
    EXPECT_TRUE(m_pCtl->TakeKeyboardBytes().empty()) << "the command byte is the controller's";

    m_pCtl->Knobs().fTranslationSticks = false;
    Command(0x60);
    Data(0x47);
    EXPECT_EQ(m_pCtl->CommandByte(), 0x07);
    m_pCtl->Knobs().cInputBusyReads = 2;
    EXPECT_EQ(Status() & i8042::kStatusInputFull, i8042::kStatusInputFull);
    EXPECT_EQ(Status() & i8042::kStatusInputFull, i8042::kStatusInputFull);
    EXPECT_EQ(Status() & i8042::kStatusInputFull, 0);
}

TEST_F(I8042, KeyboardAnswers)
{
    Data(0xFF);
    EXPECT_EQ(Drain(false), (Bytes{0xFA, 0xAA}));
    Data(0xF3);
    Data(0x2C);
    Data(0xED);
    Data(0x07);
    Data(0xF0);
    Data(0x01);
    EXPECT_EQ(Drain(false), (Bytes{0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA}));
    EXPECT_EQ(m_pCtl->Typematic(), 0x2C);
    EXPECT_EQ(m_pCtl->Indicators(), 0x07);
    EXPECT_EQ(m_pCtl->ScanCodeSet(), 0x01);

    // Scripted resends, then silence: every byte is still received.
    m_pCtl->Knobs().cKeyboardResends = 2;
    Data(0xED);
    Data(0xED);
    Data(0xED);
    EXPECT_EQ(Drain(false), (Bytes{0xFE, 0xFE, 0xFA}));
    m_pCtl->Knobs().fKeyboardSilent = true;
    Data(0x02);
    Data(0xFF);
    EXPECT_TRUE(Drain(false).empty());
    EXPECT_EQ(m_pCtl->TakeKeyboardBytes(), (Bytes{0xFF, 0xF3, 0x2C, 0xED, 0x07, 0xF0, 0x01, 0xED, 0xED, 0xED, 0x02, 0xFF}));
}

TEST_F(I8042, MouseAnswersAndTheWheelSequence)
{
    const Bytes wheel{0xF3, 0xC8, 0xF3, 0x64, 0xF3, 0x50, 0xF2};
    const Bytes acks(6, 0xFA);
    struct Case
    {
        bool fWheel;
        uint8_t bId;
    };
    for (const Case &c : {Case{false, 0x00}, Case{true, 0x03}})
    {
        m_pCtl->Knobs().fWheel = c.fWheel;
        ToMouse({0xFF});
        EXPECT_EQ(Drain(true), (Bytes{0xFA, 0xAA, 0x00}));
        ToMouse(wheel);
        Bytes expected = acks;
        expected.insert(expected.end(), {0xFA, c.bId});
        EXPECT_EQ(Drain(true), expected);
    }
    // Another order of rates is no wheel sequence; a reset switches the wheel off.
    ToMouse({0xFF, 0xF3, 0x64, 0xF3, 0xC8, 0xF3, 0x50, 0xF2});
    EXPECT_EQ(Drain(true).back(), 0x00);

    m_pCtl->Knobs().bButtons = 3;
    ToMouse({0xE8, 0x03, 0xE9});
    EXPECT_EQ(Drain(true), (Bytes{0xFA, 0xFA, 0xFA, 0x00, 0x03, 0x50}));
    EXPECT_EQ(m_pCtl->Resolution(), 0x03);
    ToMouse({0xF4});
    EXPECT_EQ(Drain(true), Bytes{0xFA});
    EXPECT_TRUE(m_pCtl->MouseEnabled());

    m_pCtl->Knobs().cMouseResends = 1;
    ToMouse({0xF4, 0xF4});
    EXPECT_EQ(Drain(true), (Bytes{0xFE, 0xFA}));
    m_pCtl->Knobs().fMouse = false;
    ToMouse({0xFF});
    EXPECT_TRUE(Drain(true).empty());
    EXPECT_EQ(m_pCtl->TakeMouseBytes().back(), 0xFF);
}

struct IsrRecord
{
    ULONG uVector;
    Bytes bytes;
};

BOOLEAN I8042TestIsr(PKINTERRUPT, PVOID pv)
{
    auto *p = static_cast<IsrRecord *>(pv);
    uint8_t const bExpected = p->uVector == i8042::kMouseVector ? 0x21 : 0x01;
    if ((READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(uintptr_t(i8042::kCommandPort))) & 0x21) != bExpected)
        return FALSE;
    p->bytes.push_back(READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(uintptr_t(i8042::kDataPort))));
    return TRUE;
}

TEST_F(I8042, InputRaisesTheEnabledLines)
{
    IsrRecord kbd{i8042::kKeyboardVector, {}}, mou{i8042::kMouseVector, {}};
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    PKINTERRUPT pKbd = nullptr, pMou = nullptr;
    ASSERT_EQ(IoConnectInterrupt(&pKbd, I8042TestIsr, &kbd, &lock, i8042::kKeyboardVector, 5, 6, Latched, FALSE, 1,
                                 FALSE),
              STATUS_SUCCESS);
    ASSERT_EQ(IoConnectInterrupt(&pMou, I8042TestIsr, &mou, &lock, i8042::kMouseVector, 6, 6, Latched, FALSE, 1,
                                 FALSE),
              STATUS_SUCCESS);

    // The mouse interrupt is off at first: its bytes wait until it is enabled and pumped.
    m_pCtl->Type({0x1E, 0x9E});
    m_pCtl->Move({0x09, 0x05, 0x03});
    EXPECT_EQ(kbd.bytes, (Bytes{0x1E, 0x9E}));
    EXPECT_TRUE(mou.bytes.empty());
    EXPECT_EQ(m_pCtl->Waiting(), 3u);
    Command(0x60);
    Data(0x47);
    m_pCtl->Pump();
    EXPECT_EQ(mou.bytes, (Bytes{0x09, 0x05, 0x03}));

    // An answer to a written byte is delivered by the next pump.
    Data(0xED);
    EXPECT_EQ(m_pCtl->Waiting(), 1u);
    m_pCtl->Pump();
    EXPECT_EQ(kbd.bytes.back(), 0xFA);
    IoDisconnectInterrupt(pMou);
    IoDisconnectInterrupt(pKbd);
}

} // namespace i8042_test
