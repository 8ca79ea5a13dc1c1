// A running machine on the server doubles: a locked console whose stand-in VM was powered up
// with the host-guest services beside the test program (guest properties, shared folders), a
// fake guest that ticks only when told, and the integration device's glue at hand.
#pragma once

#include "power-fixture.h"

#include <client/vm-users.h>
#include <client/vmmdev.h>

#include <vmm/fakeguest.h>

#include <functional>
#include <memory>

class RunningMachineTest : public PowerTest
{
protected:
    void TearDown() override
    {
        m_ptrVM.reset();
        if (m_pConsole)
        {
            MachineState enmState = MachineState_Null;
            m_pConsole->get_State(&enmState);
            if (enmState == MachineState_Running || enmState == MachineState_Paused)
            {
                EXPECT_EQ(S_OK, powerDown());
            }
        }
        PowerTest::TearDown();
    }

    /** Locks, opens the release log, powers up and boots the guest (additions at level 1). */
    void startRunning(const std::function<void(FakeGuestScript &)> &fnScript = {})
    {
        lockConsole();
        ASSERT_EQ(S_OK, ConsoleTestAccess::openReleaseLog(consoleObj()));
        ASSERT_EQ(S_OK, powerUp());
        m_ptrVM = std::make_unique<SafeVMPointer>(consoleObj());
        ASSERT_TRUE(m_ptrVM->isOk());
        FakeGuestScript script;
        ASSERT_EQ(VINF_SUCCESS, FakeGuestGetScript(vm(), &script));
        script.cMsTick = 0;
        script.uAdditionsLevel = 1;
        if (fnScript)
            fnScript(script);
        ASSERT_EQ(VINF_SUCCESS, FakeGuestSetScript(vm(), script));
        ASSERT_EQ(VINF_SUCCESS, FakeGuestRunTicks(vm(), 2));
    }
    /** Gives the fixture's VM user back (before a save or a power-down the test waits for). */
    void dropVM() { m_ptrVM.reset(); }

    VM *vm() { return m_ptrVM->vm(); }
    VMMDev *vmmDev() { return consoleObj()->getVMMDev(); }

    std::unique_ptr<SafeVMPointer> m_ptrVM;
};
