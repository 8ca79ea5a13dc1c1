// Powering up a saved machine: state files the monitor stand-in wrote, with and without the
// console's "ConsoleData" unit, a unit nobody loads, and damaged files.
#include "power-fixture.h"

#include <glue/result-codes.h>

#include <vmm/ssm.h>
#include <vmm/ssmunit.h>
#include <vmm/vmsave.h>

#include <rt/err.h>

#include <cstring>
#include <filesystem>
#include <functional>

namespace {

/** What a stand-in VM puts into a state file besides its own units. */
struct StateFileSpec
{
    /** The "ConsoleData" unit's version; 0 writes none. */
    uint32_t uConsoleDataVersion = 0;
    struct Folder
    {
        const char *pszName;
        const char *pszHostPath;
        bool fWritable;
        bool fAutoMount;
    };
    std::vector<Folder> folders;
    bool fStrayUnit = false; ///< a unit no restoring VM registers
};

void restoreTestConsoleDataExec(SSMHANDLE *pSSM, void *pvUser)
{
    auto const *pSpec = static_cast<const StateFileSpec *>(pvUser);
    SSMR3PutU32(pSSM, static_cast<uint32_t>(pSpec->folders.size()));
    for (auto const &rFolder : pSpec->folders)
    {
        SSMR3PutU32(pSSM, static_cast<uint32_t>(std::strlen(rFolder.pszName) + 1));
        SSMR3PutStrZ(pSSM, rFolder.pszName);
        SSMR3PutU32(pSSM, static_cast<uint32_t>(std::strlen(rFolder.pszHostPath) + 1));
        SSMR3PutStrZ(pSSM, rFolder.pszHostPath);
        if (pSpec->uConsoleDataVersion > 0x00010000)
        {
            SSMR3PutBool(pSSM, rFolder.fWritable);
            SSMR3PutBool(pSSM, rFolder.fAutoMount);
        }
    }
}

void restoreTestStrayExec(SSMHANDLE *pSSM, void *)
{
    SSMR3PutU32(pSSM, 42);
}

/** A running stand-in VM of the console's RAM size, saved to pszFile and destroyed. */
void writeStateFile(const std::filesystem::path &file, const StateFileSpec &spec)
{
    auto fnTree = [](PUVM, PVM pVM, void *) {
        return CFGMR3InsertInteger(CFGMR3GetRoot(pVM), "RamSize", UINT64_C(1024) * 1024 * 1024);
    };
    PVM pVM = nullptr;
    ASSERT_EQ(VINF_SUCCESS, VMR3Create(1, nullptr, nullptr, nullptr, fnTree, nullptr, &pVM));
    if (spec.uConsoleDataVersion)
    {
        ASSERT_EQ(VINF_SUCCESS,
                  SSMR3RegisterExternal(pVM, "ConsoleData", 0, spec.uConsoleDataVersion, 0, nullptr, nullptr, nullptr,
                                        nullptr, restoreTestConsoleDataExec, nullptr, nullptr, nullptr, nullptr,
                                        const_cast<StateFileSpec *>(&spec)));
    }
    if (spec.fStrayUnit)
    {
        ASSERT_EQ(VINF_SUCCESS, SSMR3RegisterExternal(pVM, "Stray", 0, 1, 0, nullptr, nullptr, nullptr, nullptr,
                                                      restoreTestStrayExec, nullptr, nullptr, nullptr, nullptr,
                                                      nullptr));
    }
    ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(pVM));
    bool fSuspended = false;
    EXPECT_TRUE(RT_SUCCESS(VMR3Save(pVM, file.c_str(), false, nullptr, nullptr, &fSuspended)));
    EXPECT_EQ(VINF_SUCCESS, VMR3PowerOff(pVM));
    EXPECT_EQ(VINF_SUCCESS, VMR3Destroy(pVM));
}

/** "name host-path w|r a|-" per transient folder of the console, in its order. */
std::string restoreTestFolders(IConsole *pConsole)
{
    com::SafeIfaceArray<ISharedFolder> aFolders;
    EXPECT_EQ(S_OK, pConsole->get_SharedFolders(aFolders.outParam()));
    std::string strFolders;
    for (size_t i = 0; i < aFolders.size(); i++)
    {
        com::Bstr bstrName, bstrPath;
        BOOL fWritable = FALSE, fAutoMount = FALSE;
        aFolders[i]->get_Name(bstrName.asOutParam());
        aFolders[i]->get_HostPath(bstrPath.asOutParam());
        aFolders[i]->get_Writable(&fWritable);
        aFolders[i]->get_AutoMount(&fAutoMount);
        strFolders += str(bstrName) + " " + str(bstrPath) + (fWritable ? " w" : " r") + (fAutoMount ? " a;" : " -;");
    }
    return strFolders;
}

class RestoreTest : public PowerTest
{
protected:
    void SetUp() override
    {
        PowerTest::SetUp();
        m_stateFile = m_dir / "Snapshots" / "Alpha.sav";
        std::filesystem::create_directories(m_stateFile.parent_path());
        m_record.enmState = MachineState_Saved;
        m_record.settings.strStateFilePath = m_stateFile.string();
    }

    std::filesystem::path m_stateFile;
};

} // namespace

TEST_F(RestoreTest, RestoresWhatTheStandInSaved)
{
    struct Case
    {
        bool fPaused;
        MachineState enmEnd;
    } const aCases[] = {{false, MachineState_Running}, {true, MachineState_Paused}};
    writeStateFile(m_stateFile, StateFileSpec());
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.fPaused ? "paused" : "running");
        m_record.enmState = MachineState_Saved;
        m_pSession = newSession();
        lockConsole();
        ComPtr<IProgress> pProgress;
        EXPECT_EQ(S_OK, powerUp(c.fPaused, nullptr, &pProgress));
        com::Bstr bstrDescription;
        pProgress->get_Description(bstrDescription.asOutParam());
        EXPECT_EQ("Restoring virtual machine", str(bstrDescription));
        EXPECT_TRUE(m_states.waitFor(c.enmEnd));
        EXPECT_EQ((std::vector<MachineState>{MachineState_Restoring, c.enmEnd}), m_states.states());
        EXPECT_EQ(c.enmEnd, m_record.enmState);
        EXPECT_EQ(S_OK, powerDown());
        m_states.detach();
        m_pConsole.setNull();
        EXPECT_EQ(S_OK, m_pSession->UnlockMachine());
    }
}

TEST_F(RestoreTest, UnitNobodyLoadsKeepsTheMachineSaved)
{
    StateFileSpec spec;
    spec.fStrayUnit = true;
    writeStateFile(m_stateFile, spec);
    lockConsole();
    std::string strError;
    EXPECT_EQ(E_FAIL, powerUp(false, &strError));
    EXPECT_EQ("Found no handler for unit 'Stray' instance #0 (VERR_SSM_UNIT_NOT_FOUND)", strError);
    EXPECT_TRUE(m_states.waitFor(MachineState_Saved));
    EXPECT_EQ((std::vector<MachineState>{MachineState_Restoring, MachineState_Saved}), m_states.states());
    EXPECT_EQ(MachineState_Saved, m_record.enmState);
    EXPECT_TRUE(std::filesystem::exists(m_stateFile));
}

TEST_F(RestoreTest, TransientFoldersOfTheConsoleUnit)
{
    struct Case
    {
        uint32_t uVersion;
        const char *pszFolders;
    } const aCases[] = {
        // 1.0 knew no flags: writable, not mounted automatically.
        {0x00010000, "a /host/a w -;b /host/b w -;"},
        {0x00010001, "a /host/a r a;b /host/b w -;"},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.uVersion);
        StateFileSpec spec;
        spec.uConsoleDataVersion = c.uVersion;
        spec.folders = {{"b", "/host/b", true, false}, {"a", "/host/a", false, true}};
        writeStateFile(m_stateFile, spec);
        m_record.enmState = MachineState_Saved;
        m_pSession = newSession();
        lockConsole();
        EXPECT_EQ(c.pszFolders, restoreTestFolders(m_pConsole));
        ASSERT_EQ(S_OK, powerUp());
        EXPECT_EQ(c.pszFolders, restoreTestFolders(m_pConsole));

        // Saved again, the unit lists the folders by name, with both flags.
        std::filesystem::path const again = m_dir / "again.sav";
        {
            SafeVMPointer ptrVM(consoleObj());
            ASSERT_TRUE(ptrVM.isOk());
            bool fSuspended = false;
            EXPECT_TRUE(RT_SUCCESS(VMR3Save(ptrVM.vm(), again.c_str(), false, nullptr, nullptr, &fSuspended)));
        }
        SSMHANDLE *pSSM = nullptr;
        ASSERT_EQ(VINF_SUCCESS, SSMR3Open(again.c_str(), 0, &pSSM));
        uint32_t uVersion = 0, cFolders = 0, cbName = 0;
        char szName[8] = "";
        EXPECT_EQ(VINF_SUCCESS, SSMR3Seek(pSSM, "ConsoleData", 0, &uVersion));
        EXPECT_EQ(0x00010001u, uVersion);
        EXPECT_EQ(VINF_SUCCESS, SSMR3GetU32(pSSM, &cFolders));
        EXPECT_EQ(VINF_SUCCESS, SSMR3GetU32(pSSM, &cbName));
        EXPECT_EQ(VINF_SUCCESS, SSMR3GetStrZ(pSSM, szName, sizeof(szName)));
        EXPECT_EQ(2u, cFolders);
        EXPECT_EQ(2u, cbName);
        EXPECT_STREQ("a", szName);
        SSMR3Close(pSSM);

        EXPECT_EQ(S_OK, powerDown());
        m_states.detach();
        m_pConsole.setNull();
        EXPECT_EQ(S_OK, m_pSession->UnlockMachine());
    }
}

TEST_F(RestoreTest, UnusableStateFiles)
{
    std::string const strPath = m_stateFile.string();
    struct Case
    {
        const char *pszName;
        std::function<void()> fnWrite;
        const char *pszStatus;
        HRESULT hrcAgain; ///< a second power-up: the unit was read once already
        std::string strAgain;
    } const aCases[] = {
        {"a newer console unit",
         [&] {
             StateFileSpec spec;
             spec.uConsoleDataVersion = 0x00020000;
             writeStateFile(m_stateFile, spec);
         },
         "VERR_SSM_UNSUPPORTED_DATA_UNIT_VERSION", E_FAIL, "Failed to start VM execution (VERR_VERSION_MISMATCH)"},
        {"not a state file", [&] { std::ofstream(m_stateFile) << "not a saved state"; }, "VERR_EOF",
         QUIL_E_FILE_ERROR,
         "VM cannot start because the saved state file '" + strPath
             + "' is invalid (VERR_EOF). Delete the saved state prior to starting the VM"},
    };
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        c.fnWrite();
        m_pSession = newSession();
        lockConsole();
        std::string strError;
        EXPECT_EQ(QUIL_E_FILE_ERROR, powerUp(false, &strError));
        EXPECT_EQ("The saved state file '" + strPath + "' is invalid (" + c.pszStatus
                      + "). Delete the saved state and try again",
                  strError);
        EXPECT_EQ(QUIL_E_FILE_ERROR, m_record.endPowerUpResults.back());
        MachineState enmState = MachineState_Null;
        m_pConsole->get_State(&enmState);
        EXPECT_EQ(MachineState_Saved, enmState);
        // Read once per console: a second power-up meets the file at its check, or at the
        // monitor's load, and the machine stays Saved.
        EXPECT_EQ(c.hrcAgain, powerUp(false, &strError));
        EXPECT_EQ(c.strAgain, strError);
        m_pConsole->get_State(&enmState);
        EXPECT_EQ(MachineState_Saved, enmState);
        m_states.detach();
        m_pConsole.setNull();
        EXPECT_EQ(S_OK, m_pSession->UnlockMachine());
    }
}
