// What reaches the disk before a power cut: QuilSVC and QuilHeadless run with the file-trace
// library preloaded (fs-trace.cpp), which lists their flushes, renames, removals and opens for
// writing in the order they came. A settings file, a record, a new image and a saved state are
// each written, flushed and named, and their folder flushed, before the next step relies on
// them; the saved state a start used up is removed only once the settings that no longer name
// it are.
#include "programs-fixture.h"

#include <algorithm>

namespace {

/** One traced call. */
struct FsCall
{
    // strB is filled only for calls with two paths, such as a rename's target, and is empty
    // otherwise.
    std::string strCall, strA, strB;
};

// The tests compare positions in one list of calls: a step counts as durable in time when its
// flush has a lower index than the step that relies on it. The list spans all traced processes, so
// the order holds between the server and the VM process too.
class DurabilityTest : public ProgramsTest
{
protected:
    // The variables are set in the test's own environment and inherited by the programs it starts.
    // The test process itself is not traced, since the loader reads LD_PRELOAD only when a program
    // starts.
    void SetUp() override
    {
        ProgramsTest::SetUp();
        // The servers and VM processes started from now on trace their calls.
        m_trace = m_folder / "fs-trace";
        ::setenv("QUIL_TEST_FS_TRACE", m_trace.c_str(), 1);
        ::setenv("LD_PRELOAD", QUIL_FS_TRACE_LIBRARY, 1);
    }
    // The environment outlives the test, so both variables are removed, and before the base class
    // tears down, so that nothing started from then on is traced.
    void TearDown() override
    {
        ::unsetenv("LD_PRELOAD");
        ::unsetenv("QUIL_TEST_FS_TRACE");
        ProgramsTest::TearDown();
    }

    /** The calls traced so far. */
    std::vector<FsCall> calls() const
    {
        // The file is read from its beginning at each call. Because it is only appended to,
        // indexes into an earlier list stay valid in a later one, and a test can take
        // calls().size() as the start of what it does next.
        std::vector<FsCall> list;
        std::istringstream lines(readText(m_trace));
        for (std::string strLine; std::getline(lines, strLine);)
        {
            // Splits at the tabs: "12<tab>rename<tab>/a-tmp<tab>/a" gives four fields, of which
            // the first, the process ID, is dropped below.
            std::vector<std::string> fields;
            for (size_t off = 0;;)
            {
                size_t const offTab = strLine.find('\t', off);
                fields.push_back(strLine.substr(off, offTab == std::string::npos ? std::string::npos : offTab - off));
                if (offTab == std::string::npos)
                    break;
                off = offTab + 1;
            }
            // A line needs the process ID, the call and one path; a shorter one is passed over.
            if (fields.size() >= 3)
                list.push_back({fields[1], fields[2], fields.size() > 3 ? fields[3] : std::string()});
        }
        return list;
    }
    /** The index of the first call from iFrom on that matches, or npos. */
    static size_t find(const std::vector<FsCall> &list, size_t iFrom, const std::function<bool(const FsCall &)> &fnMatch)
    {
        // A start of npos is allowed: the loop does not run and the result is npos again, so a
        // search that begins at a call that was not found finds nothing either.
        for (size_t i = iFrom; i < list.size(); i++)
            if (fnMatch(list[i]))
                return i;
        // npos is the largest size_t. In EXPECT_LT a missing call on the left therefore always
        // fails, but a missing call on the right lets every found index pass, so the right side
        // needs a check of its own.
        return std::string::npos;
    }
    static size_t findCall(const std::vector<FsCall> &list, size_t iFrom, const char *pszCall, const std::string &strA)
    {
        // The path must match exactly, in the absolute form the trace library writes.
        return find(list, iFrom, [&](const FsCall &r) { return r.strCall == pszCall && r.strA == strA; });
    }
    /**
     * The file's replacement by its "-tmp" (the first one from iFrom on): the new file flushed
     * before it is renamed, and its folder after it and before iBefore. The rename's index.
     */
    static size_t expectReplacedDurably(const std::vector<FsCall> &list, size_t iFrom, const fs::path &file,
                                        size_t iBefore = std::string::npos)
    {
        std::string const strTemp = file.string() + "-tmp";
        // Both names have to match, so a rename of the temporary file to some other name does not
        // count.
        size_t const iRename = find(list, iFrom, [&](const FsCall &r) {
            return r.strCall == "rename" && r.strA == strTemp && r.strB == file.string();
        });
        EXPECT_NE(iRename, std::string::npos) << "no rename of " << strTemp;
        // EXPECT does not end the function, and the checks below need the rename's index.
        if (iRename == std::string::npos)
            return iRename;
        // Keeps the last opening before the rename, since a flush before it says nothing about
        // what was written after. With openings at 3 and 7 and the rename at 9, a flush at 5 does
        // not count; one at 8 does.
        size_t iWritten = std::string::npos;
        for (size_t i = iFrom; i < iRename; i++)
            if (list[i].strCall == "open-w" && list[i].strA == strTemp)
                iWritten = i;
        size_t const iFlushed = findCall(list, iWritten == std::string::npos ? iFrom : iWritten, "fsync", strTemp);
        // Covers a flush that is missing as well as one that is late, as npos is not below
        // iRename.
        EXPECT_LT(iFlushed, iRename) << strTemp << " is not flushed before it is renamed";
        // The rename changes an entry of the folder, and flushing the file does not make that
        // entry durable. Only a flush of the folder after the rename does.
        size_t const iFolder = findCall(list, iRename, "fsync", file.parent_path().string());
        EXPECT_NE(iFolder, std::string::npos) << "the folder of " << file << " is not flushed after the rename";
        if (iBefore != std::string::npos)
            EXPECT_LT(iFolder, iBefore) << "the folder of " << file << " is flushed only after the step that relies on it";
        return iRename;
    }
    /** The record of that operation: written, flushed, renamed and its folder flushed before iBefore. The rename's index. */
    size_t expectRecordDurable(const std::vector<FsCall> &list, size_t iFrom, const char *pszOperation, size_t iBefore)
    {
        fs::path const records = m_folder / "home" / "Unfinished";
        // Only the start of a record's name is known here, so it is matched by prefix. The dash
        // keeps "save" from matching a "saved-state-start-" record. The first match from iFrom on
        // is taken, so iFrom should lie behind earlier operations of the same kind.
        size_t const iRename = find(list, iFrom, [&](const FsCall &r) {
            return r.strCall == "rename" && fs::path(r.strB).parent_path() == records
                && fs::path(r.strB).filename().string().starts_with(std::string(pszOperation) + "-")
                && r.strA == r.strB + "-tmp";
        });
        EXPECT_NE(iRename, std::string::npos) << "no record of the " << pszOperation;
        if (iRename == std::string::npos)
            return iRename;
        EXPECT_LT(findCall(list, iFrom, "fsync", list[iRename].strA), iRename) << "the record is not flushed";
        size_t const iFolder = findCall(list, iRename, "fsync", records.string());
        // The record must be findable after a power cut before the operation touches anything,
        // hence the folder's flush and not only the rename is held against iBefore.
        EXPECT_LT(iFolder, iBefore) << "the records' folder is not flushed before the " << pszOperation << " goes on";
        return iRename;
    }
    /** The image file's creation: flushed, and its folder flushed, before iBefore. */
    static void expectNewImageDurable(const std::vector<FsCall> &list, size_t iFrom, const fs::path &image, size_t iBefore)
    {
        size_t const iCreated = findCall(list, iFrom, "open-w", image.string());
        // Ends only this function, which is why it returns nothing. Without a creation the two
        // searches below would have no start.
        ASSERT_NE(iCreated, std::string::npos) << "no creation of " << image;
        // The image and its folder may be flushed in either order; both just have to come before
        // iBefore.
        EXPECT_LT(findCall(list, iCreated, "fsync", image.string()), iBefore) << image << " is not flushed";
        EXPECT_LT(findCall(list, iCreated, "fsync", image.parent_path().string()), iBefore)
            << "the folder of " << image << " is not flushed before the settings name it";
    }

    /** Alpha with a SATA disk in its folder. */
    void createAlphaWithDisk()
    {
        createAlpha();
        // A failed ASSERT inside a helper returns from that helper only, so each caller asks for
        // it and stops itself.
        ASSERT_FALSE(HasFatalFailure());
        changeAlpha([&](IMachine *pSettings) {
            ComPtr<IStorageController> pSata;
            // AttachDevice below and currentImage() look the controller up by this same name.
            ASSERT_EQ(S_OK, pSettings->AddStorageController(com::Bstr("SATA").raw(), StorageBus_SATA, pSata.asOutParam()));
            ComPtr<IMedium> pBase;
            ComPtr<IProgress> pProgress;
            ASSERT_EQ(S_OK, m_pRoot->CreateHardDisk(com::Bstr("QDI").raw(),
                                                    com::Bstr((m_settings.parent_path() / "Alpha.qdi").c_str()).raw(),
                                                    pBase.asOutParam()));
            ASSERT_EQ(S_OK, pBase->CreateBaseStorage(1024 * 1024, MediumVariant_Standard, pProgress.asOutParam()));
            // The image is created asynchronously, so its end is awaited before the disk is
            // attached.
            ASSERT_EQ(S_OK, progressEnd(pProgress));
            ASSERT_EQ(S_OK, pSettings->AttachDevice(com::Bstr("SATA").raw(), 0, 0, DeviceType_HardDisk, pBase));
        });
    }
    /** The image at SATA port 0. */
    fs::path currentImage()
    {
        ComPtr<IMedium> pMedium;
        com::Bstr bstrLocation;
        // Not an ASSERT, since the function returns a value; the test for null below guards the
        // use instead. After a snapshot this is the new image in the Snapshots folder, no longer
        // Alpha.qdi.
        EXPECT_EQ(S_OK, m_pMachine->GetMedium(com::Bstr("SATA").raw(), 0, 0, pMedium.asOutParam()));
        if (pMedium)
            pMedium->get_Location(bstrLocation.asOutParam());
        return com::Utf8Str(bstrLocation).c_str();
    }
    /** Runs fnRun with the console of a write session of Alpha (gtest assertions inside end it early). */
    void withWriteConsole(const std::function<void(IConsole *)> &fnRun)
    {
        ComPtr<ISession> pWriter;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                         reinterpret_cast<void **>(pWriter.asOutParam())));
        ASSERT_EQ(S_OK, m_pMachine->LockMachine(pWriter, LockType_Write));
        ComPtr<IConsole> pConsole;
        // From here to the unlock nothing is fatal, so the write lock is given back also when
        // there is no console. An ASSERT that fails in fnRun leaves only the lambda.
        EXPECT_EQ(S_OK, pWriter->get_Console(pConsole.asOutParam()));
        if (pConsole)
            fnRun(pConsole);
        pConsole.setNull();
        EXPECT_EQ(S_OK, pWriter->UnlockMachine());
    }
    /** An offline snapshot through a write session. */
    void takeSnapshot(const char *pszName)
    {
        withWriteConsole([&](IConsole *pConsole) {
            ComPtr<IProgress> pProgress;
            ASSERT_EQ(S_OK, pConsole->TakeSnapshot(com::Bstr(pszName).raw(), com::Bstr("").raw(), pProgress.asOutParam()));
            EXPECT_EQ(S_OK, progressEnd(pProgress)) << progressErrorText(pProgress);
        });
    }

    // The trace file: SetUp() names it to the started programs and calls() reads it.
    fs::path m_trace;
};

TEST_F(DurabilityTest, ASettingsChangeAndARegistrationAreOnTheDiskBeforeTheNextStep)
{
    createAlpha();
    ASSERT_FALSE(HasFatalFailure());
    // The registration: the machine's file, in its new folder, before the global file that names it.
    std::vector<FsCall> list = calls();
    // Its record first, before the machine's file is begun.
    expectRecordDurable(list, 0, "registration", findCall(list, 0, "open-w", m_settings.string() + "-tmp"));
    // The rename's index is where the search for the global file starts, so the global file has to
    // be replaced after the machine's.
    size_t const iMachine = expectReplacedDurably(list, 0, m_settings);
    ASSERT_NE(iMachine, std::string::npos);
    size_t const iGlobal = expectReplacedDurably(list, iMachine, m_folder / "home" / "Quillstone.xml");
    // Searched from the machine file's rename, so the folder's flush has to fall between the two
    // renames.
    EXPECT_LT(findCall(list, iMachine, "fsync", m_settings.parent_path().string()), iGlobal);
    // The machine's folder is new, and its own entry lies in the parent. Without the parent's
    // flush a power cut could lose the folder together with the flushed file in it.
    EXPECT_LT(findCall(list, 0, "fsync", m_settings.parent_path().parent_path().string()), iGlobal)
        << "the machine's new folder is not flushed into its parent";

    // The registration replaced the same file, so the search starts behind it, or it would find
    // that older rename.
    size_t const iFrom = list.size();
    changeAlpha([](IMachine *pSettings) { EXPECT_EQ(S_OK, pSettings->put_MemorySize(160)); });
    list = calls();
    expectReplacedDurably(list, iFrom, m_settings);
}

TEST_F(DurabilityTest, ASnapshotsRecordAndNewImageAreOnTheDiskBeforeTheSettingsNameThem)
{
    createAlphaWithDisk();
    ASSERT_FALSE(HasFatalFailure());
    // Leaves out the calls that made the machine and its base disk.
    size_t const iFrom = calls().size();
    takeSnapshot("s1");
    ASSERT_FALSE(HasFatalFailure());
    fs::path const image = currentImage();
    // Shows that the port now has a new image; with the base disk still there, the checks below
    // would look at the wrong file.
    ASSERT_EQ(image.parent_path(), m_settings.parent_path() / "Snapshots");
    std::vector<FsCall> const list = calls();
    size_t const iCreated = findCall(list, iFrom, "open-w", image.string());
    expectRecordDurable(list, iFrom, "snapshot", iCreated);
    // Searching from the image's creation demands that the settings are replaced after it.
    size_t const iNamed = expectReplacedDurably(list, iCreated, m_settings);
    expectNewImageDurable(list, iFrom, image, iNamed);
}

TEST_F(DurabilityTest, ASnapshotDeletionsRecordIsOnTheDiskBeforeAnImageChanges)
{
    createAlphaWithDisk();
    ASSERT_FALSE(HasFatalFailure());
    takeSnapshot("s1");
    ASSERT_FALSE(HasFatalFailure());
    // Both paths are taken before the deletion, which may change what the port holds.
    fs::path const base = m_settings.parent_path() / "Alpha.qdi", diff = currentImage();
    size_t const iFrom = calls().size();
    withWriteConsole([&](IConsole *pConsole) {
        ComPtr<ISnapshot> pSnapshot;
        ASSERT_EQ(S_OK, m_pMachine->FindSnapshot(com::Bstr("s1").raw(), pSnapshot.asOutParam()));
        com::Bstr bstrId;
        // DeleteSnapshot takes the ID, not the name the snapshot was found by.
        ASSERT_EQ(S_OK, pSnapshot->get_Id(bstrId.asOutParam()));
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(S_OK, pConsole->DeleteSnapshot(bstrId.raw(), pProgress.asOutParam()));
        EXPECT_EQ(S_OK, progressEnd(pProgress)) << progressErrorText(pProgress);
    });

    std::vector<FsCall> const list = calls();
    // The merge may write into either image, so whichever is opened for writing first marks the
    // point by which the record must be on the disk.
    size_t const iChanged = find(list, iFrom, [&](const FsCall &r) {
        return r.strCall == "open-w" && (r.strA == base.string() || r.strA == diff.string());
    });
    ASSERT_NE(iChanged, std::string::npos) << "the merge opened no image for writing";
    expectRecordDurable(list, iFrom, "snapshot-delete", iChanged);
    // The settings file is replaced only after the merge has begun to write.
    expectReplacedDurably(list, iChanged, m_settings);
}

TEST_F(DurabilityTest, ASavedStateIsOnTheDiskBeforeTheSettingsNameIt)
{
    createAlpha();
    ASSERT_FALSE(HasFatalFailure());
    changeAlpha();
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<ISession> pLaunch, pShared;
    StateLog machineStates;
    launchRunning(machineStates, pLaunch);
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<IConsole> pConsole;
    lockShared(pShared, pConsole);
    ASSERT_FALSE(HasFatalFailure());
    // Taken with the machine already running, so that what its launch wrote is not mistaken for
    // the save.
    size_t const iFrom = calls().size();
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, pConsole->SaveState(pProgress.asOutParam())) << lastErrorText();
    EXPECT_EQ(S_OK, progressEnd(pProgress)) << progressErrorText(pProgress);
    pConsole.setNull();
    pShared->UnlockMachine();
    // The session unlocks some time after the save's progress has ended; the trace is read only
    // after that.
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
    EXPECT_EQ(stateOf(m_pMachine), MachineState_Saved);
    com::Bstr bstrState;
    // The saved state's path is known only now, so the calls are searched for it afterwards.
    ASSERT_EQ(S_OK, m_pMachine->get_StateFilePath(bstrState.asOutParam()));
    fs::path const state = com::Utf8Str(bstrState).c_str();

    std::vector<FsCall> const list = calls();
    size_t const iWritten = findCall(list, iFrom, "open-w", state.string());
    ASSERT_NE(iWritten, std::string::npos) << "no write of " << state;
    expectRecordDurable(list, iFrom, "save", iWritten);
    // The file is replaced after the state was opened for writing. This index is the limit for the
    // three flushes below: the state file, its folder and that folder's parent.
    size_t const iNamed = expectReplacedDurably(list, iWritten, m_settings);
    EXPECT_LT(findCall(list, iWritten, "fsync", state.string()), iNamed) << state << " is not flushed before it is named";
    EXPECT_LT(findCall(list, iWritten, "fsync", state.parent_path().string()), iNamed)
        << "the folder of " << state << " is not flushed before the settings name it";
    // The console made that folder for it.
    EXPECT_LT(findCall(list, iWritten, "fsync", state.parent_path().parent_path().string()), iNamed)
        << "the new folder of " << state << " is not flushed into its parent";
}

TEST_F(DurabilityTest, AStartFromTheSavedStateRemovesItsFileOnlyOnceTheSettingsNoLongerNameIt)
{
    createAlpha();
    ASSERT_FALSE(HasFatalFailure());
    changeAlpha();
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<ISession> pLaunch, pShared;
    ComPtr<IConsole> pConsole;
    ComPtr<IProgress> pProgress;
    {
        // This log covers the first run only; the second start gets its own.
        StateLog machineStates;
        launchRunning(machineStates, pLaunch);
        ASSERT_FALSE(HasFatalFailure());
        lockShared(pShared, pConsole);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(S_OK, pConsole->SaveState(pProgress.asOutParam())) << lastErrorText();
        EXPECT_EQ(S_OK, progressEnd(pProgress)) << progressErrorText(pProgress);
        pConsole.setNull();
        pShared->UnlockMachine();
        EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
    }
    com::Bstr bstrState;
    ASSERT_EQ(S_OK, m_pMachine->get_StateFilePath(bstrState.asOutParam()));
    fs::path const state = com::Utf8Str(bstrState).c_str();
    // Without a file here, its absence after the start would prove nothing.
    ASSERT_TRUE(fs::is_regular_file(state)) << state;

    // The start restores from it: the settings without it reach the disk before the file goes,
    // and a record names the file meanwhile.
    size_t const iFrom = calls().size();
    StateLog machineStates;
    launchRunning(machineStates, pLaunch);
    ASSERT_FALSE(HasFatalFailure());
    // The start has removed the file by the time the machine runs, so the trace read next holds
    // the removal.
    EXPECT_FALSE(fs::exists(state));
    std::vector<FsCall> const list = calls();
    size_t const iRemoved = findCall(list, iFrom, "unlink", state.string());
    ASSERT_NE(iRemoved, std::string::npos) << "no removal of " << state;
    // With iRemoved as the limit, the settings' folder must be flushed before the removal too.
    // Otherwise a power cut could bring back settings that name a file already gone.
    size_t const iNamed = expectReplacedDurably(list, iFrom, m_settings, iRemoved);
    EXPECT_LT(iNamed, iRemoved) << state << " is removed before the settings stop naming it";
    // Between the settings' replacement and the removal the settings no longer name the file, so
    // the record that does has to be on the disk before the replacement.
    expectRecordDurable(list, iFrom, "saved-state-start", iNamed);
    EXPECT_EQ(std::string::npos, settingsText().find("stateFile=")) << settingsText();
    powerDownShared();
}

} // namespace
