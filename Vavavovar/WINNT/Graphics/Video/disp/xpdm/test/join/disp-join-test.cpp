// The display driver joined to the console's display: the miniport and the display driver over
// the stand-in VM's "vga" memory, a remote client asking the display for drawing orders, and the
// driver's records, orders and all, reaching the test framebuffer.
#include "disp-join-guest.h"
#include "video-join.h"

#include "power-fixture.h"
#include "test-framebuffer.h"

#include <client/display.h>

#include <guestdev/graphics-device.h>

#include <vmm/fakeguest.h>
#include <vmm/vmm-testhooks.h>

#include <QuilDev/QLVA.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace dispjointest {

class DispJoinTest : public PowerTest
{
protected:
    void TearDown() override
    {
        if (m_pGuest)
            m_pGuest->Disable();
        m_pJoin.reset();
        m_pGuest.reset();
        m_ptrVM.reset();
        if (m_pConsole)
        {
            MachineState enmState = MachineState_Null;
            m_pConsole->get_State(&enmState);
            if (enmState == MachineState_Running)
            {
                EXPECT_EQ(S_OK, powerDown());
            }
        }
        m_pDisplay.setNull();
        m_pFb.setNull();
        PowerTest::TearDown();
    }

    void start()
    {
        lockConsole();
        ASSERT_EQ(S_OK, m_pConsole->get_Display(m_pDisplay.asOutParam()));
        m_pFb = makeDouble<TestFramebuffer>();
        ASSERT_EQ(S_OK, m_pDisplay->SetFramebuffer(0, m_pFb));
        ASSERT_EQ(S_OK, powerUp());
        m_ptrVM = std::make_unique<SafeVMPointer>(consoleObj());
        ASSERT_TRUE(m_ptrVM->isOk());
        FakeGuestScript script;
        ASSERT_EQ(VINF_SUCCESS, FakeGuestGetScript(vm(), &script));
        script.cMsTick = 0;
        script.uAdditionsLevel = 1;
        script.displayPath = "none";   // the guest video driver owns the screen
        ASSERT_EQ(VINF_SUCCESS, FakeGuestSetScript(vm(), script));
        ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm(), 1));
        uint8_t *pbVRAM = nullptr;
        uint32_t cbVRAM = 0;
        ASSERT_EQ(VINF_SUCCESS, VMMTestVgaMemory(vm(), &pbVRAM, &cbVRAM));
        m_pGuest = std::make_unique<dispjoin::Guest>(pbVRAM, cbVRAM);
        m_pJoin = std::make_unique<videojoin::VideoJoinHost>(vm(), m_pGuest->Device());
    }

    Display *display() { return static_cast<Display *>(static_cast<IDisplay *>(m_pDisplay)); }
    VM *vm() { return m_ptrVM->vm(); }

    ComPtr<IDisplay> m_pDisplay;
    ComPtr<TestFramebuffer> m_pFb;
    std::unique_ptr<SafeVMPointer> m_ptrVM;
    std::unique_ptr<dispjoin::Guest> m_pGuest;
    std::unique_ptr<videojoin::VideoJoinHost> m_pJoin;
};

TEST_F(DispJoinTest, RemoteClientsGetOrdersAndTheFramebufferStaysTheScreen)
{
    start();
    ASSERT_TRUE(m_pGuest->Enable(800, 600));
    EXPECT_EQ(m_pGuest->HostEvents(), QLVA_SCREEN_EVENTS_ON);

    // A remote client wants orders: the display says so at the next update.
    display()->VideoAccelQRDP(true);
    ASSERT_TRUE(m_pGuest->Fill(0, 0, 800, 600, 0x00204060));
    m_pGuest->Device()->DrainRings();
    ASSERT_TRUE(m_pGuest->Fill(10, 10, 20, 20, 0x00FFFFFF));
    m_pGuest->Device()->DrainRings();
    EXPECT_EQ(m_pGuest->HostEvents() & ~QLVA_F_HOST_EVENTS_RESET_CACHE,
              QLVA_SCREEN_EVENTS_ORDERS & ~QLVA_F_HOST_EVENTS_RESET_CACHE);
    m_pFb->take();

    // Records with orders: clipped fills, a copy and a line.
    ASSERT_TRUE(m_pGuest->Fill(100, 100, 300, 200, 0x00FF0000, 3));
    ASSERT_TRUE(m_pGuest->Copy(400, 300, 500, 400, 100, 100));
    ASSERT_TRUE(m_pGuest->Line(0, 599, 799, 0, 0x0000FF00));
    // Each record carries orders after its rectangle: bounds, the solid rectangle and two
    // repeats; a screen copy; a line.
    EXPECT_EQ(m_pGuest->UnreadRecords(), (std::vector<uint32_t>{8 + 12 + 16 + 2 * 12, 8 + 4 + 13, 8 + 4 + 21}));
    m_pGuest->Device()->DrainRings();
    EXPECT_TRUE(m_pGuest->UnreadRecords().empty());
    std::vector<std::string> const log = m_pFb->take();
    EXPECT_NE(std::find(log.begin(), log.end(), "update 100,100 200x100"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "update 400,300 100x100"), log.end());

    const uint8_t *pb = m_pGuest->Screen();
    size_t cDifferent = 0;
    for (uint32_t y = 0; y < 600; y++)
        for (uint32_t x = 0; x < 800; x++)
        {
            uint32_t u32;
            memcpy(&u32, pb + size_t(y) * size_t(m_pGuest->Pitch()) + size_t(x) * 4, 4);
            cDifferent += m_pFb->pixel(x, y) != u32;
        }
    EXPECT_EQ(cDifferent, 0u);
    EXPECT_EQ(m_pFb->pixel(110, 150), 0x00FF0000u);
    EXPECT_EQ(m_pFb->pixel(130, 150), 0x00204060u);   // between the clip's rectangles

    display()->VideoAccelQRDP(false);
}

} // namespace dispjointest
