// The fixture of the tests that launch the fake front end through the server program: a copy
// of the server with the fake front ends beside it, the registered machine "Alpha", and the
// record the front end writes of what it did.
#pragma once

#include "fake-session.h"
#include "server-fixture.h"

#include <string>

class FrontEndProcessTest : public ServerTest<>
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(registerServer(QUIL_SVC_COPY_PATH));
        ASSERT_NO_FATAL_FAILURE(connectRoot());
        ASSERT_NO_FATAL_FAILURE(registerNewMachine("Alpha"));
        m_record = m_folder.path() / "record";
    }

    /** Launches the fake front end in this mode (strExtra: more environment lines); its progress. */
    ComPtr<IProgress> launch(const char *pszMode, ComPtr<FakeSession> &rpSession, const std::string &strExtra = "")
    {
        std::filesystem::remove(m_record.string() + ".log");
        rpSession = FakeSession::create();
        std::string const strEnv =
            std::string("QUIL_FAKE_MODE=") + pszMode + "\nQUIL_FAKE_RECORD=" + m_record.string() + strExtra;
        ComPtr<IProgress> pProgress;
        EXPECT_EQ(S_OK, m_pMachine->LaunchVMProcess(static_cast<ISession *>(rpSession), com::Bstr("headless").raw(),
                                                    com::Bstr(strEnv.c_str()).raw(), pProgress.asOutParam()))
            << lastErrorText();
        return pProgress;
    }
    /** What the front end recorded in its last launch. */
    std::string log() { return readFile(m_record.string() + ".log"); }
    SessionState sessionState()
    {
        SessionState enmState = SessionState_Null;
        EXPECT_EQ(S_OK, m_pMachine->get_SessionState(&enmState));
        return enmState;
    }
    MachineState machineState()
    {
        MachineState enmState = MachineState_Null;
        EXPECT_EQ(S_OK, m_pMachine->get_State(&enmState));
        return enmState;
    }

    std::filesystem::path m_record;
};
