// What becomes of a machine's saved state when a process around it ends badly, through QuilSVC
// and QuilHeadless: a client that dies while it holds the write lock of a machine at rest leaves
// the machine as it was (Saved with its file, PoweredOff).
#include "programs-fixture.h"

#include <glue/bstr.h>

#include <signal.h>

namespace {

class SavedStateTest : public ProgramsTest
{
protected:
    static MachineState stateOfMachine(IMachine *pMachine)
    {
        MachineState enmState = MachineState_Null;
        pMachine->get_State(&enmState);
        return enmState;
    }
    static SessionState sessionOfMachine(IMachine *pMachine)
    {
        SessionState enmState = SessionState_Null;
        pMachine->get_SessionState(&enmState);
        return enmState;
    }
    static std::string stateFileOf(IMachine *pMachine)
    {
        com::Bstr bstrFile;
        pMachine->get_StateFilePath(bstrFile.asOutParam());
        return str(bstrFile);
    }
    /** Creates and registers a machine of the given name beside Alpha, powered off. */
    ComPtr<IMachine> createBeside(const char *pszName)
    {
        ComPtr<IMachine> pMachine;
        fs::path const settings = m_folder / "vms" / pszName / (std::string(pszName) + ".quil");
        EXPECT_EQ(S_OK, m_pRoot->CreateMachine(com::Bstr(settings.c_str()).raw(), com::Bstr(pszName).raw(), nullptr,
                                               nullptr, FALSE, pMachine.asOutParam()));
        EXPECT_EQ(S_OK, pMachine->SaveSettings());
        EXPECT_EQ(S_OK, m_pRoot->RegisterMachine(pMachine));
        return pMachine;
    }
    /** Runs Alpha in a launched QuilHeadless and saves it through a shared session. */
    void runAndSave()
    {
        StateLog machineStates;
        ComPtr<ISession> pLaunch, pShared;
        ComPtr<IConsole> pConsole;
        launchRunning(machineStates, pLaunch);
        lockShared(pShared, pConsole);
        ASSERT_FALSE(HasFatalFailure());
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(S_OK, pConsole->SaveState(pProgress.asOutParam())) << lastErrorText();
        EXPECT_EQ(S_OK, progressEnd(pProgress)) << progressErrorText(pProgress);
        pConsole.setNull();
        pShared->UnlockMachine();
        EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
        EXPECT_EQ(MachineState_Saved, stateOfMachine(m_pMachine));
    }
    /**
     * A client process that write-locks the machine (and with fChange changes a setting without
     * saving it) and is ended by the signal; returns once the server has seen its end.
     */
    void holdAndEnd(const char *pszMachine, IMachine *pMachine, bool fChange, int iSignal, const std::string &strRun)
    {
        std::vector<std::string> args = {pszMachine};
        if (fChange)
            args.emplace_back("change");
        pid_t const pid = startProgram(QUIL_LOCK_HOLDER_PROGRAM, args, m_folder / strRun);
        ASSERT_GT(pid, 0);
        bool const fLocked = waitUntil([&] { return readText(m_folder / (strRun + ".out")) == "locked\n"; });
        ::kill(pid, fLocked ? iSignal : SIGKILL);
        EXPECT_EQ(128 + (fLocked ? iSignal : SIGKILL), waitExit(pid));
        ASSERT_TRUE(fLocked) << readText(m_folder / (strRun + ".err"));
        EXPECT_TRUE(waitUntil([&] { return sessionOfMachine(pMachine) == SessionState_Unlocked; }));
    }
};

TEST_F(SavedStateTest, ClientThatDiesHoldingTheWriteLockLeavesAMachineAtRestAsItWas)
{
    createAlpha();
    ASSERT_FALSE(HasFatalFailure());
    changeAlpha();
    ASSERT_FALSE(HasFatalFailure());
    runAndSave();
    ASSERT_FALSE(HasFatalFailure());
    std::string const strStateFile = stateFileOf(m_pMachine);
    ASSERT_TRUE(fs::is_regular_file(strStateFile)) << strStateFile;
    ComPtr<IMachine> pBeta = createBeside("Beta");
    ASSERT_FALSE(HasFatalFailure());
    fs::path const betaSettings = m_folder / "vms" / "Beta" / "Beta.quil";

    for (int iSignal : {SIGKILL, SIGTERM})
        for (int iRun = 0; iRun < 5; iRun++)
        {
            // Every other holder also has a settings change under way, as a settings dialog would.
            bool const fChange = iRun % 2 == 1;
            std::string const strRun = "holder" + std::to_string(iSignal) + "-" + std::to_string(iRun);
            SCOPED_TRACE(testing::Message() << "signal " << iSignal << ", run " << iRun << (fChange ? ", changing" : ""));
            holdAndEnd("Alpha", m_pMachine, fChange, iSignal, strRun + "-alpha");
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_EQ(MachineState_Saved, stateOfMachine(m_pMachine));
            EXPECT_EQ(strStateFile, stateFileOf(m_pMachine));
            EXPECT_TRUE(fs::is_regular_file(strStateFile)) << strStateFile;
            EXPECT_NE(std::string::npos, settingsText().find("stateFile=")) << settingsText();

            holdAndEnd("Beta", pBeta, fChange, iSignal, strRun + "-beta");
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_EQ(MachineState_PoweredOff, stateOfMachine(pBeta));
            EXPECT_EQ(std::string::npos, readText(betaSettings).find("aborted=")) << readText(betaSettings);
            for (IMachine *pMachine : {static_cast<IMachine *>(m_pMachine), static_cast<IMachine *>(pBeta)})
            {
                ComPtr<IQRDEServer> pDisplay;
                BOOL fEnabled = TRUE;
                ASSERT_EQ(S_OK, pMachine->get_QRDEServer(pDisplay.asOutParam()));
                EXPECT_EQ(S_OK, pDisplay->get_Enabled(&fEnabled));
                EXPECT_FALSE(fEnabled); // the change that was under way is gone
            }
            if (HasFailure())
                return;
        }

    // The saved state is the one the next start restores.
    StateLog machineStates;
    ComPtr<ISession> pLaunch, pShared;
    ComPtr<IConsole> pConsole;
    launchRunning(machineStates, pLaunch);
    EXPECT_EQ((std::vector<MachineState>{MachineState_Restoring, MachineState_Running}), machineStates.states());
    lockShared(pShared, pConsole);
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, pConsole->PowerDown(pProgress.asOutParam()));
    EXPECT_EQ(S_OK, progressEnd(pProgress));
    pConsole.setNull();
    pShared->UnlockMachine();
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
    machineStates.detach();
}

} // namespace
