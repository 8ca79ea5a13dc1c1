// The join's test fixture: a running stand-in VM with the console's display on the test
// framebuffer and a quiet fake guest, the graphics device model joined to it, and the join's
// guest driver image.
#pragma once

#include "join-guest.h"
#include "video-join.h"

#include "power-fixture.h"
#include "test-framebuffer.h"

#include <client/display.h>

#include <guestdev/graphics-device.h>

#include <vmm/fakeguest.h>
#include <vmm/pdmdisplay.h>
#include <vmm/vmm-testhooks.h>

#include <QuilDev/HGSMI.h>
#include <QuilDev/QLVA.h>
#include <QuilDev/VHWA.h>

#include <dlfcn.h>

#include <cstring>
#include <memory>

namespace videojointest {

class VideoJoinTest : public PowerTest
{
protected:
    void TearDown() override
    {
        if (m_pGuest)
            m_pGuest->pfnStop();
        if (m_hImage)
            dlclose(m_hImage);
        m_pJoin.reset();
        m_pDevice.reset();
        m_pKernel.reset();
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

    /** A running machine with the test framebuffer and a quiet guest. */
    void startMachine()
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
    }

    /** The machine, then the graphics device model on "vga"'s video memory with the join's guest
     *  driver image loaded. */
    void start()
    {
        startMachine();
        if (HasFatalFailure())
            return;
        m_pKernel = std::make_unique<videojoin::KernelScope>();
        guestdev::GraphicsConfig cfg;
        ASSERT_EQ(VINF_SUCCESS, VMMTestVgaMemory(vm(), &cfg.pbVRAM, &cfg.cbVRAM));
        m_pDevice = std::make_unique<guestdev::GraphicsDevice>(cfg);
        m_pJoin = std::make_unique<videojoin::VideoJoinHost>(vm(), m_pDevice.get());
        m_hImage = dlopen(QUIL_VIDEO_JOIN_GUEST_IMAGE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_hImage, nullptr) << dlerror();
        m_pGuest = static_cast<const QuilVideoJoinGuest *>(dlsym(m_hImage, QUIL_VIDEO_JOIN_GUEST_TABLE));
        ASSERT_NE(m_pGuest, nullptr);
        ASSERT_EQ(VINF_SUCCESS, m_pGuest->pfnStart(cfg.cbVRAM));
        m_pFb->take();
    }

    Display *display() { return static_cast<Display *>(static_cast<IDisplay *>(m_pDisplay)); }
    VM *vm() { return m_ptrVM->vm(); }

    ComPtr<IDisplay> m_pDisplay;
    ComPtr<TestFramebuffer> m_pFb;
    std::unique_ptr<SafeVMPointer> m_ptrVM;
    std::unique_ptr<videojoin::KernelScope> m_pKernel;
    std::unique_ptr<guestdev::GraphicsDevice> m_pDevice;
    std::unique_ptr<videojoin::VideoJoinHost> m_pJoin;
    void *m_hImage = nullptr;
    const QuilVideoJoinGuest *m_pGuest = nullptr;
};

} // namespace videojointest
