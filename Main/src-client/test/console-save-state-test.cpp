// Saving a running machine (through the API and at the monitor's request), the console's unit in
// the written file, the refusals and the rollback, and adopting and discarding a saved state.
#include "running-machine.h"

#include <glue/result-codes.h>

#include <vmm/ssm.h>
#include <vmm/vmm-testhooks.h>

#include <rt/err.h>

#include <filesystem>
#include <fstream>

namespace savestatetest {

// Gives the tests a machine whose server record names the state file in advance: SetUp puts the
// path into the record, the console learns it from there during the save, and the test opens the
// same file afterwards through consoleDataOf. The record also keeps the begin and end calls as
// text lines. takeStateCalls hands these over and drops them, so each check sees just the calls
// made since the one before.
class SaveStateTest : public RunningMachineTest
{
protected:
    void SetUp() override
    {
        // The base has to be set up first, since the path below is built from its m_dir and then
        // stored in its record.
        RunningMachineTest::SetUp();
        // The state file's folder does not exist yet: the save makes it with its parents.
        m_stateFile = m_dir / "Snapshots" / "deep" / "Alpha.sav";
        m_record.strSavingStateFile = m_stateFile.string();
    }

    /** A host folder for a shared folder. */
    std::string hostDir(const char *pszName)
    {
        std::filesystem::path const dir = m_dir / pszName;
        // An existing folder is no error here, so asking twice for the same name gives the same
        // path.
        std::filesystem::create_directories(dir);
        return dir.string();
    }

    std::filesystem::path m_stateFile;
};

/** What the "ConsoleData" unit of a state file holds, one "name path w a" line per folder. */
std::string consoleDataOf(const std::filesystem::path &file, uint32_t *puVersion)
{
    SSMHANDLE *pSSM = nullptr;
    EXPECT_EQ(VINF_SUCCESS, SSMR3Open(file.c_str(), 0, &pSSM));
    // EXPECT does not leave the function, so a failed open has to be caught here before the null
    // handle is read. The returned text matches no expected folder list, so the caller's
    // comparison fails as well.
    if (!pSSM)
        return "(no file)";
    std::string strOut;
    EXPECT_EQ(VINF_SUCCESS, SSMR3Seek(pSSM, "ConsoleData", 0, puVersion));
    // The items are read strictly in the order they were written: the folder count, then for each
    // folder the name's size, the name, the path's size, the path and the two flags. One item
    // skipped or added would shift the reading of everything after it.
    uint32_t cFolders = 0;
    EXPECT_EQ(VINF_SUCCESS, SSMR3GetU32(pSSM, &cFolders));
    strOut = std::to_string(cFolders) + ":";
    for (uint32_t i = 0; i < cFolders; i++)
    {
        for (int iText = 0; iText < 2; iText++)
        {
            uint32_t cb = 0;
            // Cleared on each pass, so a read that stores nothing shows up as an empty text and
            // not as the previous one. With the terminator, names and paths of up to 511 bytes
            // fit.
            char sz[512] = {};
            EXPECT_EQ(VINF_SUCCESS, SSMR3GetU32(pSSM, &cb));
            EXPECT_EQ(VINF_SUCCESS, SSMR3GetStrZ(pSSM, sz, sizeof(sz)));
            EXPECT_EQ(std::strlen(sz) + 1, cb) << "the size item counts the terminator";
            strOut += std::string(" ") + sz;
        }
        bool fWritable = false, fAutoMount = false;
        EXPECT_EQ(VINF_SUCCESS, SSMR3GetBool(pSSM, &fWritable));
        EXPECT_EQ(VINF_SUCCESS, SSMR3GetBool(pSSM, &fAutoMount));
        // One folder b at /x, writable and without auto-mount, gives "1: b /x w -;" in total.
        strOut += std::string(fWritable ? " w" : " r") + (fAutoMount ? " a;" : " -;");
    }
    SSMR3Close(pSSM);
    return strOut;
}

} // namespace savestatetest

using namespace savestatetest;

TEST_F(SaveStateTest, RunningMachineSavesItsTransientFoldersInNameOrder)
{
    startRunning();
    std::string const strA = hostDir("a"), strB = hostDir("b");
    // Created b first and a second, so the order a, b expected in the file cannot come from the
    // order of creation. The two folders also have opposite flags, which would expose writable and
    // auto-mount being swapped.
    ASSERT_EQ(S_OK, m_pConsole->CreateSharedFolder(com::Bstr("b").raw(), com::Bstr(strB.c_str()).raw(), TRUE, FALSE));
    ASSERT_EQ(S_OK, m_pConsole->CreateSharedFolder(com::Bstr("a").raw(), com::Bstr(strA.c_str()).raw(), FALSE, TRUE));
    dropVM();

    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, m_pConsole->SaveState(pProgress.asOutParam()));
    // The S_OK above only tells that the save was started; how it ended comes from the progress.
    EXPECT_EQ(S_OK, progressResult(pProgress));
    ASSERT_TRUE(m_states.waitFor(MachineState_Saved));
    // Paused by the save's own pause, Saving while the file is written and the VM goes down.
    EXPECT_EQ((std::vector<MachineState>{MachineState_Starting, MachineState_Running, MachineState_Paused,
                                         MachineState_Saving, MachineState_Saved}),
              m_states.states());
    // The end call is waited for before the calls are taken, because it need not have reached the
    // record when the state change is seen. Its line holds the result and then the error text,
    // here 0 and nothing.
    ASSERT_TRUE(m_record.waitCount("EndSavingState", 1));
    EXPECT_EQ((std::vector<std::string>{"BeginSavingState", "EndSavingState 0 "}), m_record.takeStateCalls());

    uint32_t uVersion = 0;
    EXPECT_EQ("2: a " + strA + " r a; b " + strB + " w -;", consoleDataOf(m_stateFile, &uVersion));
    EXPECT_EQ(0x00010001u, uVersion);
}

TEST_F(SaveStateTest, MonitorAsksForTheSave)
{
    startRunning();
    // The request enters through the VMM's test hook and not through SaveState, so there is no
    // progress to ask. The Saved state and the recorded end call are the signs that the save is
    // over.
    EXPECT_EQ(VINF_SUCCESS, VMMTestRequestSave(vm()));
    dropVM();
    ASSERT_TRUE(m_states.waitFor(MachineState_Saved));
    ASSERT_TRUE(m_record.waitCount("EndSavingState", 1));
    EXPECT_TRUE(std::filesystem::exists(m_stateFile));
    uint32_t uVersion = 0;
    // No shared folder was created, so the unit consists of a zero count alone.
    EXPECT_EQ("0:", consoleDataOf(m_stateFile, &uVersion));
}

TEST_F(SaveStateTest, RefusalsAndRollback)
{
    // Not running: nothing reaches the server.
    lockConsole();
    ComPtr<IProgress> pProgress;
    // The pointer is checked before the state: the machine is powered off here, yet a null
    // argument gives E_POINTER.
    EXPECT_EQ(E_POINTER, m_pConsole->SaveState(nullptr));
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE, m_pConsole->SaveState(pProgress.asOutParam()));
    EXPECT_EQ("Cannot save the execution state as the machine is not running or paused (machine state: PoweredOff)",
              lastErrorText());
    EXPECT_TRUE(m_record.takeStateCalls().empty());
    ASSERT_EQ(S_OK, powerUp());

    // A file where the state's folder should go: the folder cannot be made.
    std::filesystem::path const blocker = m_dir / "blocker";
    // The temporary stream closes at the end of the statement, leaving a regular file. No folder
    // can be created at or below that path.
    std::ofstream(blocker).put('x');
    struct Case
    {
        const char *pszWhat;
        bool fPausedFirst;
        bool fBeginFails;
        HRESULT hrc;
        std::string strError;    ///< the start of the error text
        // A begin that the server refuses is not followed by an end. Once the begin went through,
        // a failure must be reported by exactly one end that carries the error.
        std::vector<std::string> calls;
        MachineState enmEnd;
    } const aCases[] = {
        {"refused by the server while running", false, true, E_ACCESSDENIED, "", {"BeginSavingState"},
         MachineState_Running},
        {"folder cannot be made while running", false, false, QUIL_E_FILE_ERROR,
         "Could not create a directory '" + blocker.string() + "' to save the state to (VERR_",
         {"BeginSavingState", "EndSavingState 0x80bb0004 Could not create a directory '" + blocker.string()},
         MachineState_Running},
        {"folder cannot be made while paused", true, false, QUIL_E_FILE_ERROR, "Could not create a directory",
         {"BeginSavingState", "EndSavingState 0x80bb0004 Could not create a directory '" + blocker.string()},
         MachineState_Paused},
    };
    m_record.strSavingStateFile = (blocker / "Alpha.sav").string();
    // The cases share one running VM and depend on their order: the third pauses it, so a case
    // that expects Running has to stand before that one.
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        if (c.fPausedFirst)
        {
            ASSERT_EQ(S_OK, m_pConsole->Pause());
        }
        // Removed on each round, or the refusal set for the first case would also stop the later
        // ones.
        m_record.failures.erase("BeginSavingState");
        if (c.fBeginFails)
            m_record.fail("BeginSavingState", E_ACCESSDENIED);
        EXPECT_EQ(c.hrc, m_pConsole->SaveState(pProgress.asOutParam()));
        // rfind with position 0 only tests the start of the text, so an empty strError accepts any
        // message.
        EXPECT_EQ(0u, lastErrorText().rfind(c.strError, 0)) << lastErrorText();
        std::vector<std::string> calls = m_record.takeStateCalls();
        // The end's text is checked up to the status, which the platform words.
        for (std::string &strCall : calls)
            if (strCall.rfind("EndSavingState", 0) == 0)
                strCall = strCall.substr(0, strCall.find("' to save"));
        EXPECT_EQ(c.calls, calls);
        MachineState enmState = MachineState_Null;
        m_pConsole->get_State(&enmState);
        EXPECT_EQ(c.enmEnd, enmState);
    }
    m_record.failures.erase("BeginSavingState");
    // The last case left the machine Paused. Resuming it shows that the rolled back VM still runs
    // before it is powered down.
    EXPECT_EQ(S_OK, m_pConsole->Resume());
    EXPECT_EQ(S_OK, powerDown());
}

TEST_F(SaveStateTest, AdoptAndDiscard)
{
    struct Case
    {
        const char *pszWhat;
        MachineState enmMachine;
        // Takes the console as an argument because the table is built before the first
        // lockConsole, and every case gets a session of its own.
        std::function<HRESULT(IConsole *)> fnCall;
        HRESULT hrc;
        const char *pszError;
        std::vector<std::string> calls;
        MachineState enmEnd;
    } const aCases[] = {
        {"adopt without a file", MachineState_PoweredOff,
         [](IConsole *p) { return p->AdoptSavedState(nullptr); }, E_INVALIDARG,
         "Argument aSavedStateFile is empty or NULL", {}, MachineState_PoweredOff},
        {"adopt while powered off", MachineState_PoweredOff,
         [](IConsole *p) { return p->AdoptSavedState(com::Bstr("/m/Alpha.sav").raw()); }, S_OK, "",
         {"AdoptSavedState /m/Alpha.sav"}, MachineState_PoweredOff},
        {"adopt while aborted", MachineState_Aborted,
         [](IConsole *p) { return p->AdoptSavedState(com::Bstr("/m/Alpha.sav").raw()); }, S_OK, "",
         {"AdoptSavedState /m/Alpha.sav"}, MachineState_Aborted},
        {"adopt while saved", MachineState_Saved,
         [](IConsole *p) { return p->AdoptSavedState(com::Bstr("/m/Alpha.sav").raw()); }, QUIL_E_INVALID_VM_STATE,
         "Cannot adopt the saved machine state as the machine is not in Powered Off, Teleported or Aborted state "
         "(machine state: Saved)",
         {}, MachineState_Saved},
        {"discard while powered off", MachineState_PoweredOff,
         [](IConsole *p) { return p->DiscardSavedState(TRUE); }, QUIL_E_INVALID_VM_STATE,
         "Cannot delete the machine state as the machine is not in the saved state (machine state: PoweredOff)", {},
         MachineState_PoweredOff},
        {"discard keeping the file", MachineState_Saved,
         [](IConsole *p) { return p->DiscardSavedState(FALSE); }, S_OK, "", {"SetRemoveSavedStateFile 0"},
         MachineState_PoweredOff},
        {"discard removing the file", MachineState_Saved,
         [](IConsole *p) { return p->DiscardSavedState(TRUE); }, S_OK, "", {"SetRemoveSavedStateFile 1"},
         MachineState_PoweredOff},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        m_record.enmState = c.enmMachine;
        // The record's state is set before this call, so that the console opens on a machine in
        // the state the case asks for.
        lockConsole();
        // Cleared after locking, so that only updates caused by the call under test count below.
        m_record.stateUpdates.clear();
        EXPECT_EQ(c.hrc, c.fnCall(m_pConsole));
        if (FAILED(c.hrc))
        {
            EXPECT_EQ(c.pszError, lastErrorText());
        }
        EXPECT_EQ(c.calls, m_record.takeStateCalls());
        MachineState enmState = MachineState_Null;
        m_pConsole->get_State(&enmState);
        EXPECT_EQ(c.enmEnd, enmState);
        // Only a discard tells the server of the new state.
        EXPECT_EQ(c.enmEnd != c.enmMachine, !m_record.stateUpdates.empty());
        nextSession();
    }

    // A server that refuses the discard leaves the machine Saved.
    m_record.enmState = MachineState_Saved;
    lockConsole();
    m_record.fail("SetRemoveSavedStateFile", E_ACCESSDENIED);
    // The server is asked before the state changes, which is why its refusal can leave the console
    // at Saved.
    EXPECT_EQ(E_ACCESSDENIED, m_pConsole->DiscardSavedState(FALSE));
    MachineState enmState = MachineState_Null;
    m_pConsole->get_State(&enmState);
    EXPECT_EQ(MachineState_Saved, enmState);
}
