// A state save into a full home folder, through QuilSVC and QuilHeadless: the home is a small
// tmpfs of its own (skipped where this process may not mount one). The failed save leaves the
// machine running and able to save once space is freed. A save whose state file is written
// (its snapshot folder elsewhere) while its settings file cannot be: with a read-only machine
// folder the save does not start and the machine runs on; with a full disk at the save's end the
// save fails as well, the machine runs on and the state file that nothing names is removed. A
// rename whose settings file does not fit, or whose new name a start after a kill cannot write,
// leaves folder and file under the old name, and the
// images that do not fit (a snapshot's, a full clone's, an export's) say why, each what it is.
#include "programs-fixture.h"

#include <glue/bstr.h>
#include <glue/result-codes.h>

#include <cerrno>
#include <fstream>
#include <cstring>

#include <signal.h>
#include <sys/mount.h>

namespace {

class SaveDiskFullTest : public ProgramsTest
{
protected:
    void SetUp() override
    {
        ProgramsTest::SetUp();
        if (HasFatalFailure())
            return;
        m_home = m_folder / "small-home";
        fs::create_directories(m_home);
        if (::mount("tmpfs", m_home.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m,mode=0700") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        m_fMounted = true;
        ::setenv("QUIL_USER_HOME", m_home.c_str(), 1);
    }
    void TearDown() override
    {
        m_pMachine.setNull();
        m_pRoot.setNull();
        for (const fs::path &mount : m_otherMounts)
            ::umount2(mount.c_str(), MNT_DETACH);
        if (m_fMounted)
        {
            // The server ends a few seconds after its last client; the detach does not wait for it.
            ::umount2(m_home.c_str(), MNT_DETACH);
        }
        ProgramsTest::TearDown();
    }
    /** Fills the home folder's file system to the last byte, or up to cbLeft (whole pages). */
    void fillHome(off_t cbLeft = 0)
    {
        int const fd = ::open((m_home / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        std::string const strChunk(64 * 1024, 'f');
        for (size_t cb = strChunk.size(); cb > 0;)
        {
            if (::write(fd, strChunk.data(), cb) < 0)
                cb /= 2; // ENOSPC: try smaller pieces until not even a byte fits
        }
        if (cbLeft)
        {
            off_t const cbFilled = ::lseek(fd, 0, SEEK_END);
            ASSERT_GT(cbFilled, cbLeft);
            ASSERT_EQ(0, ::ftruncate(fd, cbFilled - cbLeft));
        }
        ::close(fd);
    }
    /** Alpha's snapshot folder outside the small home, so that its state files always fit. */
    void moveSnapshotsOut()
    {
        fs::create_directories(m_folder / "snapshots");
        changeAlpha([&](IMachine *pSettings) {
            EXPECT_EQ(S_OK, pSettings->put_SnapshotFolder(com::Bstr((m_folder / "snapshots").c_str()).raw()));
        });
    }
    /** The state files in the snapshot folder outside. */
    size_t stateFilesOutside()
    {
        size_t c = 0;
        for (auto const &entry : fs::directory_iterator(m_folder / "snapshots"))
            c += entry.path().extension() == ".sav";
        return c;
    }
    /** Creates and registers Alpha with its settings in the folder given. */
    void createAlphaIn(const fs::path &folder)
    {
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                         reinterpret_cast<void **>(m_pRoot.asOutParam())));
        m_settings = folder / "Alpha" / "Alpha.quil";
        ASSERT_EQ(S_OK, m_pRoot->CreateMachine(com::Bstr(m_settings.c_str()).raw(), com::Bstr("Alpha").raw(), nullptr,
                                               nullptr, FALSE, m_pMachine.asOutParam()));
        ASSERT_EQ(S_OK, m_pRoot->RegisterMachine(m_pMachine));
    }
    /** A SATA disk of 1 MiB in Alpha's folder, attached; its path. */
    fs::path attachDiskInFolder()
    {
        fs::path const disk = m_settings.parent_path() / "disk.qdi";
        changeAlpha([&](IMachine *pSettings) {
            ComPtr<IStorageController> pSata;
            ASSERT_EQ(S_OK, pSettings->AddStorageController(com::Bstr("SATA").raw(), StorageBus_SATA, pSata.asOutParam()));
            ComPtr<IMedium> pDisk;
            ComPtr<IProgress> pProgress;
            ASSERT_EQ(S_OK, m_pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr(disk.c_str()).raw(),
                                                    pDisk.asOutParam()));
            ASSERT_EQ(S_OK, pDisk->CreateBaseStorage(1 << 20, MediumVariant_Standard, pProgress.asOutParam()));
            ASSERT_EQ(S_OK, progressEnd(pProgress));
            ASSERT_EQ(S_OK, pSettings->AttachDevice(com::Bstr("SATA").raw(), 0, 0, DeviceType_HardDisk, pDisk));
        });
        return disk;
    }
    MachineState machineState()
    {
        MachineState enmState = MachineState_Null;
        m_pMachine->get_State(&enmState);
        return enmState;
    }
    /** Mounts a tmpfs of cb bytes (whole pages) at the folder, made here; false where it cannot. */
    bool mountSmall(const fs::path &folder, size_t cb)
    {
        fs::create_directories(folder);
        std::string const strOptions = "size=" + std::to_string(cb) + ",mode=0700";
        if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, strOptions.c_str()) != 0)
            return false;
        m_otherMounts.push_back(folder);
        return true;
    }
    fs::path m_home;
    bool m_fMounted = false;
    std::vector<fs::path> m_otherMounts;
};

TEST_F(SaveDiskFullTest, FailedSaveLeavesTheMachineRunningAndALaterSaveWorks)
{
    // The machine lives in the small home as well.
    createAlphaIn(m_home / "vms");
    ASSERT_FALSE(HasFatalFailure());
    changeAlpha();
    ASSERT_FALSE(HasFatalFailure());
    StateLog machineStates;
    ComPtr<ISession> pLaunch, pShared;
    ComPtr<IConsole> pConsole;
    launchRunning(machineStates, pLaunch);
    lockShared(pShared, pConsole);
    ASSERT_FALSE(HasFatalFailure());

    fillHome();
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, pConsole->SaveState(pProgress.asOutParam()));
    EXPECT_EQ(E_FAIL, progressEnd(pProgress));
    ComPtr<IQuillstoneErrorInfo> pInfo;
    com::Bstr bstrText;
    ASSERT_EQ(S_OK, pProgress->get_ErrorInfo(pInfo.asOutParam()));
    ASSERT_TRUE(pInfo);
    pInfo->get_Text(bstrText.asOutParam());
    EXPECT_NE(std::string::npos, str(bstrText).find("(VERR_DISK_FULL)")) << str(bstrText);

    // Back to where it was: running, on the server and in the console, with no file left over.
    EXPECT_TRUE(waitUntil([&] { return machineState() == MachineState_Running; })) << machineState();
    MachineState enmConsoleState = MachineState_Null;
    EXPECT_TRUE(waitUntil([&] {
        return SUCCEEDED(pConsole->get_State(&enmConsoleState)) && enmConsoleState == MachineState_Running;
    })) << enmConsoleState;
    com::Bstr bstrStateFile;
    EXPECT_EQ(S_OK, m_pMachine->get_StateFilePath(bstrStateFile.asOutParam()));
    EXPECT_EQ("", str(bstrStateFile));
    for (auto const &entry : fs::recursive_directory_iterator(m_home / "vms"))
        EXPECT_NE(".sav", entry.path().extension()) << entry.path();
    // The VM still obeys: a pause and a resume.
    EXPECT_EQ(S_OK, pConsole->Pause()) << lastErrorText();
    EXPECT_TRUE(waitUntil([&] { return machineState() == MachineState_Paused; }));
    EXPECT_EQ(S_OK, pConsole->Resume()) << lastErrorText();
    EXPECT_TRUE(waitUntil([&] { return machineState() == MachineState_Running; }));

    // With the space back the save succeeds and the next start restores it.
    fs::remove(m_home / "filler");
    ASSERT_EQ(S_OK, pConsole->SaveState(pProgress.asOutParam())) << lastErrorText();
    EXPECT_EQ(S_OK, progressEnd(pProgress));
    EXPECT_TRUE(waitUntil([&] { return machineState() == MachineState_Saved; })) << machineState();
    EXPECT_EQ(S_OK, m_pMachine->get_StateFilePath(bstrStateFile.asOutParam()));
    EXPECT_TRUE(fs::is_regular_file(str(bstrStateFile))) << str(bstrStateFile);
    pConsole.setNull();
    pShared->UnlockMachine();
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
    machineStates.detach();
    ComPtr<ISession> pRestored;
    launchRunning(machineStates, pRestored);
    lockShared(pShared, pConsole);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(S_OK, pConsole->PowerDown(pProgress.asOutParam()));
    EXPECT_EQ(S_OK, progressEnd(pProgress));
    EXPECT_TRUE(waitUntil([&] { return machineState() == MachineState_PoweredOff; }));
    pConsole.setNull();
    pShared->UnlockMachine();
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
    machineStates.detach();
}

TEST_F(SaveDiskFullTest, SettingsThatCannotBeWrittenAtTheSavesEndFailTheSaveAndTheMachineRunsOn)
{
    createAlphaIn(m_home / "vms");
    ASSERT_FALSE(HasFatalFailure());
    moveSnapshotsOut();
    ASSERT_FALSE(HasFatalFailure());
    StateLog machineStates;
    ComPtr<ISession> pLaunch, pShared;
    ComPtr<IConsole> pConsole;
    launchRunning(machineStates, pLaunch);
    lockShared(pShared, pConsole);
    ASSERT_FALSE(HasFatalFailure());

    // The state file fits elsewhere; the settings file's new copy does not. The save fails as a
    // failed write of its file does: the machine runs on, and the file that nothing names goes.
    fillHome();
    ASSERT_FALSE(HasFatalFailure());
    std::string const strSettingsBefore = settingsText();
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, pConsole->SaveState(pProgress.asOutParam())) << lastErrorText();
    EXPECT_EQ(QUIL_E_FILE_ERROR, progressEnd(pProgress));
    std::string const strText = progressErrorText(pProgress);
    std::string const strExpected = "The state of the machine 'Alpha' could not be saved: its settings file '"
                                  + m_settings.string() + "' could not be written (VERR_DISK_FULL)";
    EXPECT_NE(std::string::npos, strText.find(strExpected)) << strText;
    EXPECT_TRUE(waitUntil([&] { return machineState() == MachineState_Running; })) << machineState();
    MachineState enmConsoleState = MachineState_Null;
    EXPECT_TRUE(waitUntil([&] {
        return SUCCEEDED(pConsole->get_State(&enmConsoleState)) && enmConsoleState == MachineState_Running;
    })) << enmConsoleState;
    EXPECT_EQ(0u, stateFilesOutside());
    EXPECT_EQ(strSettingsBefore, settingsText());

    // With space again the save succeeds; the next server, after a stop signal, restores it.
    fs::remove(m_home / "filler");
    ASSERT_EQ(S_OK, pConsole->SaveState(pProgress.asOutParam())) << lastErrorText();
    EXPECT_EQ(S_OK, progressEnd(pProgress)) << progressErrorText(pProgress);
    EXPECT_EQ(1u, stateFilesOutside());
    EXPECT_NE(std::string::npos, settingsText().find("stateFile=")) << settingsText();
    pConsole.setNull();
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
    machineStates.detach();
    pid_t const pidServer = serverPid();
    ASSERT_GT(pidServer, 0);
    m_pMachine.setNull();
    m_pRoot.setNull();
    pShared.setNull();
    pLaunch.setNull();
    ASSERT_EQ(0, ::kill(pidServer, SIGTERM));
    ASSERT_NO_FATAL_FAILURE(reachNextServer(pidServer));
    EXPECT_EQ(MachineState_Saved, machineState());
    ComPtr<ISession> pRestored;
    launchRunning(machineStates, pRestored);
    EXPECT_EQ((std::vector<MachineState>{MachineState_Restoring, MachineState_Running}), machineStates.states());
    powerDownShared();
    machineStates.detach();
}

TEST_F(SaveDiskFullTest, ReadOnlyMachineFolderRefusesTheSaveAndTheMachineRunsOn)
{
    // The machine's folder outside the small home, made read-only by a bind mount of its own.
    createAlphaIn(m_folder / "vms");
    ASSERT_FALSE(HasFatalFailure());
    moveSnapshotsOut();
    ASSERT_FALSE(HasFatalFailure());
    StateLog machineStates;
    ComPtr<ISession> pLaunch, pShared;
    ComPtr<IConsole> pConsole;
    launchRunning(machineStates, pLaunch);
    lockShared(pShared, pConsole);
    ASSERT_FALSE(HasFatalFailure());
    fs::path const folder = m_settings.parent_path();
    ASSERT_EQ(0, ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr)) << std::strerror(errno);
    bool const fReadOnly = ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    EXPECT_TRUE(fReadOnly) << std::strerror(errno);

    ComPtr<IProgress> pProgress;
    EXPECT_EQ(QUIL_E_FILE_ERROR, pConsole->SaveState(pProgress.asOutParam()));
    std::string const strText = lastErrorText();
    EXPECT_NE(std::string::npos, strText.find("The state of the machine 'Alpha' cannot be saved: its settings file"))
        << strText;
    EXPECT_NE(std::string::npos, strText.find("(VERR_WRITE_PROTECT)")) << strText;
    // Running again, on the server and in the console, with no state file anywhere.
    EXPECT_TRUE(waitUntil([&] { return machineState() == MachineState_Running; })) << machineState();
    MachineState enmConsoleState = MachineState_Null;
    EXPECT_TRUE(waitUntil([&] {
        return SUCCEEDED(pConsole->get_State(&enmConsoleState)) && enmConsoleState == MachineState_Running;
    })) << enmConsoleState;
    EXPECT_EQ(0u, stateFilesOutside());

    // Writable again: the save succeeds and the settings name its file.
    ::umount2(folder.c_str(), MNT_DETACH);
    ASSERT_EQ(S_OK, pConsole->SaveState(pProgress.asOutParam())) << lastErrorText();
    EXPECT_EQ(S_OK, progressEnd(pProgress));
    EXPECT_TRUE(waitUntil([&] { return machineState() == MachineState_Saved; })) << machineState();
    EXPECT_EQ(1u, stateFilesOutside());
    EXPECT_NE(std::string::npos, settingsText().find("stateFile=")) << settingsText();
    pConsole.setNull();
    pShared->UnlockMachine();
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
    machineStates.detach();
}

TEST_F(SaveDiskFullTest, ARenameThatDoesNotFitLeavesTheOldNames)
{
    // Alpha, its disk in its folder and a snapshot, in the small home; one page left: the
    // rename's record fits, the settings file's new copy does not.
    createAlphaIn(m_home / "vms");
    ASSERT_FALSE(HasFatalFailure());
    fs::path const disk = attachDiskInFolder();
    ASSERT_FALSE(HasFatalFailure());
    fillHome(4096);
    ASSERT_FALSE(HasFatalFailure());
    std::string const strBefore = settingsText();
    fs::path const renamed = m_home / "vms" / "Beta" / "Beta.quil";
    auto const rename = [&](const char *pszName) {
        ComPtr<ISession> pWriter;
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                         reinterpret_cast<void **>(pWriter.asOutParam())));
        EXPECT_EQ(S_OK, m_pMachine->LockMachine(pWriter, LockType_Write));
        ComPtr<IMachine> pSettings;
        EXPECT_EQ(S_OK, pWriter->get_Machine(pSettings.asOutParam()));
        EXPECT_EQ(S_OK, pSettings->put_Name(com::Bstr(pszName).raw()));
        HRESULT const hrc = pSettings->SaveSettings();
        std::string const strText = lastErrorText();
        pSettings.setNull();
        EXPECT_EQ(S_OK, pWriter->UnlockMachine());
        return std::make_pair(hrc, strText);
    };
    auto const [hrc, strText] = rename("Beta");
    EXPECT_TRUE(FAILED(hrc));
    EXPECT_NE(std::string::npos, strText.find("VERR_DISK_FULL")) << strText;
    // Folder, file and name as they were, and nothing under the new name.
    EXPECT_TRUE(settingsText() == strBefore) << "the settings file changed: " << m_settings;
    EXPECT_TRUE(fs::exists(disk));
    EXPECT_FALSE(fs::exists(renamed.parent_path()));
    com::Bstr bstr;
    EXPECT_EQ(S_OK, m_pMachine->get_SettingsFilePath(bstr.asOutParam()));
    EXPECT_EQ(m_settings.string(), str(bstr));
    EXPECT_EQ(S_OK, m_pMachine->get_Name(bstr.asOutParam()));
    EXPECT_EQ("Alpha", str(bstr));
    ComPtr<IMedium> pDisk;
    EXPECT_EQ(S_OK, m_pMachine->GetMedium(com::Bstr("SATA").raw(), 0, 0, pDisk.asOutParam()));
    EXPECT_EQ(S_OK, pDisk->get_Location(bstr.asOutParam()));
    EXPECT_EQ(disk.string(), str(bstr));
    EXPECT_TRUE(fs::is_empty(m_home / "Unfinished"));

    // With space again the rename takes, and the next server finds Beta where it went.
    fs::remove(m_home / "filler");
    EXPECT_EQ(S_OK, rename("Beta").first);
    EXPECT_TRUE(fs::exists(renamed));
    EXPECT_FALSE(fs::exists(m_settings.parent_path()));
    stopServer();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                     reinterpret_cast<void **>(m_pRoot.asOutParam())));
    ASSERT_EQ(S_OK, m_pRoot->FindMachine(com::Bstr("Beta").raw(), m_pMachine.asOutParam())) << lastErrorText();
    EXPECT_EQ(S_OK, m_pMachine->get_SettingsFilePath(bstr.asOutParam()));
    EXPECT_EQ(renamed.string(), str(bstr));
}

TEST_F(SaveDiskFullTest, ImagesThatDoNotFitSayWhy)
{
    // Alpha's folder outside the small home, its snapshot folder in it: the settings files are
    // written, the images that go into the full home are not.
    createAlphaIn(m_folder / "vms");
    ASSERT_FALSE(HasFatalFailure());
    attachDiskInFolder();
    ASSERT_FALSE(HasFatalFailure());
    changeAlpha([&](IMachine *pSettings) {
        EXPECT_EQ(S_OK, pSettings->put_SnapshotFolder(com::Bstr((m_home / "snapshots").c_str()).raw()));
    });
    ASSERT_FALSE(HasFatalFailure());
    auto const exportTo = [&](const fs::path &package) {
        ComPtr<IAppliance> pAppliance;
        ComPtr<IVirtualSystemDescription> pDescription;
        ComPtr<IProgress> pProgress;
        EXPECT_EQ(S_OK, m_pRoot->CreateAppliance(pAppliance.asOutParam()));
        EXPECT_EQ(S_OK, m_pMachine->Export(pAppliance, com::Bstr(package.c_str()).raw(), pDescription.asOutParam()))
            << lastErrorText();
        EXPECT_EQ(S_OK, pAppliance->Write(com::Bstr("ovf-1.0").raw(), TRUE, com::Bstr(package.c_str()).raw(),
                                          pProgress.asOutParam()))
            << lastErrorText();
        return pProgress;
    };
    // The export's descriptor alone fits on the package's small disk.
    fs::create_directories(m_folder / "measured");
    ComPtr<IProgress> pMeasured = exportTo(m_folder / "measured" / "Alpha.ovf");
    ASSERT_TRUE(pMeasured);
    ASSERT_EQ(S_OK, progressEnd(pMeasured)) << progressErrorText(pMeasured);
    size_t const cbDescriptor = fs::file_size(m_folder / "measured" / "Alpha.ovf");
    if (!mountSmall(m_folder / "exp", (cbDescriptor + 4095) / 4096 * 4096))
        GTEST_SKIP() << "cannot mount a second tmpfs here: " << std::strerror(errno);
    fillHome();
    ASSERT_FALSE(HasFatalFailure());
    auto const expectCause = [](IProgress *pProgress, const std::string &strStart) {
        std::string strText;
        if (!pProgress)
            return strText;
        EXPECT_TRUE(FAILED(progressEnd(pProgress)));
        strText = progressErrorText(pProgress);
        EXPECT_EQ(0u, strText.find(strStart)) << strText;
        // The cause in the first line, before what the disk image library said.
        EXPECT_NE(std::string::npos, strText.substr(0, strText.find('\n')).find("' (VERR_DISK_FULL)")) << strText;
        return strText;
    };

    {
        SCOPED_TRACE("an offline snapshot");
        ComPtr<ISession> pWriter;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                         reinterpret_cast<void **>(pWriter.asOutParam())));
        ASSERT_EQ(S_OK, m_pMachine->LockMachine(pWriter, LockType_Write));
        ComPtr<IConsole> pConsole;
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(S_OK, pWriter->get_Console(pConsole.asOutParam()));
        ASSERT_EQ(S_OK, pConsole->TakeSnapshot(com::Bstr("s1").raw(), com::Bstr("").raw(), pProgress.asOutParam()))
            << lastErrorText();
        expectCause(pProgress, "Could not create the differencing medium storage unit '" + (m_home / "snapshots").string());
        pConsole.setNull();
        EXPECT_EQ(S_OK, pWriter->UnlockMachine());
    }
    {
        SCOPED_TRACE("a full clone");
        fs::path const settings = m_home / "vms" / "AlphaC" / "AlphaC.quil";
        expectCause(startFullClone(m_pRoot, m_pMachine, settings),
                    "Could not create the clone medium '" + (settings.parent_path() / "AlphaC-disk1.qdi").string() + "'");
    }
    {
        SCOPED_TRACE("an export");
        std::string const strText = expectCause(exportTo(m_folder / "exp" / "Alpha.ovf"),
                                                "Could not write the exported disk image '" + (m_folder / "exp").string());
        EXPECT_EQ(std::string::npos, strText.find("clone")) << strText;
    }
}

TEST_F(SaveDiskFullTest, ARenameCutShortIsPutBackWhereTheNewNameDoesNotFit)
{
    // What a server killed during a rename of Alpha to Beta left: folder and file under the new
    // name with the old name inside, its record, the global file naming the old path; and a
    // home with no room left for the new name.
    createAlphaIn(m_home / "vms");
    ASSERT_FALSE(HasFatalFailure());
    changeAlpha();
    ASSERT_FALSE(HasFatalFailure());
    com::Bstr bstrId;
    ASSERT_EQ(S_OK, m_pMachine->get_Id(bstrId.asOutParam()));
    stopServer();
    ASSERT_FALSE(HasFatalFailure());
    fs::path const folder = m_settings.parent_path(), renamed = m_home / "vms" / "Beta" / "Beta.quil";
    std::string const strBefore = settingsText();
    fs::rename(folder, renamed.parent_path());
    fs::rename(renamed.parent_path() / "Alpha.quil", renamed);
    fs::create_directories(m_home / "Unfinished");
    std::ofstream(m_home / "Unfinished" / ("rename-" + str(bstrId)))
        << "operation rename\nuuid {" << str(bstrId) << "}\nfrom " << m_settings.string() << "\nto " << renamed.string()
        << "\nfrom-folder " << folder.string() << "\nto-folder " << renamed.parent_path().string() << "\nname Beta\nend\n";
    fillHome();
    ASSERT_FALSE(HasFatalFailure());

    // The next start cannot write the new name: the rename did not take.
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                     reinterpret_cast<void **>(m_pRoot.asOutParam())));
    ASSERT_EQ(S_OK, m_pRoot->FindMachine(com::Bstr("Alpha").raw(), m_pMachine.asOutParam())) << lastErrorText();
    com::Bstr bstr;
    EXPECT_EQ(S_OK, m_pMachine->get_SettingsFilePath(bstr.asOutParam()));
    EXPECT_EQ(m_settings.string(), str(bstr));
    BOOL fAccessible = FALSE;
    EXPECT_EQ(S_OK, m_pMachine->get_Accessible(&fAccessible));
    EXPECT_TRUE(fAccessible);
    EXPECT_TRUE(settingsText() == strBefore) << "the settings file changed: " << m_settings;
    EXPECT_FALSE(fs::exists(renamed.parent_path()));
}

} // namespace
