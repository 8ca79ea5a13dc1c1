// A running machine on the server doubles: a locked console whose stand-in VM was powered up
// with the host-guest services beside the test program (guest properties, shared folders), a
// fake guest that ticks only when told, and the integration device's glue at hand.
#pragma once

#include "power-fixture.h"

#include <client/vm-users.h>
#include <client/vmmdev.h>

#include <vmm/fakeguest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

class RunningMachineTest : public PowerTest
{
protected:
    void TearDown() override
    {
        m_ptrVM.reset();
        powerDownIfRunning();
        PowerTest::TearDown();
        ::unsetenv("QUIL_PROBE_RECORD");
    }

    /** The host-guest services loaded from now on record their host calls (serviceCalls). */
    void recordServiceCalls()
    {
        m_recordFile = m_dir / "services.record";
        ::setenv("QUIL_PROBE_RECORD", m_recordFile.c_str(), 1);
    }
    /** The services' lines of the given kinds ("add", "set", ...) written since the last call. */
    std::vector<std::string> serviceCalls(std::initializer_list<const char *> kinds)
    {
        std::ifstream file(m_recordFile);
        std::vector<std::string> lines;
        size_t iLine = 0;
        for (std::string strLine; std::getline(file, strLine);)
            if (iLine++ >= m_cRecordLinesSeen)
                for (const char *pszKind : kinds)
                    if (strLine.substr(0, strLine.find(' ')) == pszKind)
                        lines.push_back(strLine);
        m_cRecordLinesSeen = iLine;
        return lines;
    }
    /** Ends the test's session (its machine powered down first) and takes a new one, unlocked. */
    void nextSession()
    {
        m_ptrVM.reset();
        powerDownIfRunning();
        m_states.detach();
        m_pConsole.setNull();
        m_pSession->UnlockMachine();
        m_pSession = newSession();
    }

    /** Locks, opens the release log, powers up and boots the guest (additions at level 1). A
     *  framebuffer given is screen 0's from the start, so the guest's screen size reaches the
     *  display. */
    void startRunning(const std::function<void(FakeGuestScript &)> &fnScript = {},
                      IFramebuffer *pFramebuffer = nullptr)
    {
        lockConsole();
        if (pFramebuffer)
        {
            ComPtr<IDisplay> pDisplay;
            ASSERT_EQ(S_OK, m_pConsole->get_Display(pDisplay.asOutParam()));
            ASSERT_EQ(S_OK, pDisplay->SetFramebuffer(0, pFramebuffer));
        }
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
    std::filesystem::path m_recordFile;
    size_t m_cRecordLinesSeen = 0;
};
