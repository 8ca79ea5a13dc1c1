// Restoring snapshots in process, the test playing the console of the session: the first of two
// snapshots restored (images, content, settings file, media, time and event), saved states
// following the restored snapshot, the current snapshot restored again, a discarded image that
// is kept, the refusals, a session closed before the worker ran, and failures that leave a
// Saved machine as it was.
#include "snapshot-session-fixture.h"

#include <server/session/session-machine.h>
#include <server/snapshot/snapshot-task.h>

namespace {

// Common base of the plain tests here and of the parameterised failure test further down, which
// inherits these helpers.
class SnapshotRestoreTest : public SnapshotSessionTest
{
protected:
    // EXPECT and not ASSERT, because an ASSERT can only be used in a function returning void. If
    // the getter fails, the test is marked failed and goes on with whatever text is in bstr.
    com::Utf8Str stateFilePath()
    {
        com::Bstr bstr;
        EXPECT_EQ(m_pSM->get_StateFilePath(bstr.asOutParam()), S_OK);
        return com::Utf8Str(bstr);
    }
    // A fresh random UUID for each call, so an image made with it can't clash with one that is
    // already open.
    static com::Guid newImageId()
    {
        RTUUIDVALUE uuid;
        RTUuidCreate(&uuid);
        return com::Guid(uuid);
    }
    /** The null UUID as the events give it: empty text. */
    static std::string nullId() { return std::string(); }
};

TEST_F(SnapshotRestoreTest, RestoringTheFirstOfTwoSnapshots)
{
    // Each image gets its pattern at an offset of its own: 0 here, 1 MiB (1 << 20) for 'B' and 2
    // MiB for 'C'. Data left from a later image would therefore add to the 'A' block and change
    // the digest, not hide behind it. The digest is taken before any snapshot and is what the
    // restored disk must read as.
    diskchain::writePattern(m_pAlpha, 0, 'A');
    std::string const strContentA = diskchain::contentDigest(m_pAlpha);
    takeOffline("S1");
    // The image has to be fetched between the two snapshots, since each snapshot puts a new
    // differencing image in the drive. The chain grows from Alpha to Alpha <- pDiff1, and then to
    // Alpha <- pDiff1 <- pDiff2.
    ComPtr<IMedium> pDiff1 = currentDisk();
    diskchain::writePattern(pDiff1, 1 << 20, 'B');
    takeOffline("S2");
    ComPtr<IMedium> pDiff2 = currentDisk();
    diskchain::writePattern(pDiff2, 2 << 20, 'C');
    ComPtr<ISnapshot> pS1 = snapshot("S1");
    std::string const idS1 = idOf(pS1), idS2 = idOf(snapshot("S2"));

    ComPtr<IProgress> pProgress;
    ASSERT_EQ(restore(pS1, &pProgress), S_OK) << lastErrorText();
    com::Bstr bstrDescription;
    EXPECT_EQ(pProgress->get_Description(bstrDescription.asOutParam()), S_OK);
    EXPECT_EQ(str(bstrDescription), "Restoring snapshot 'S1'");
    ULONG cOperations = 0;
    EXPECT_EQ(pProgress->get_OperationCount(&cOperations), S_OK);
    EXPECT_EQ(cOperations, 2u); // the settings and one hard disk

    // The discarded image goes; S2's stays; a new one goes on S1's.
    ComPtr<IMedium> pDiff3 = currentDisk();
    // The tree now forks at the base: pDiff1, held by S2, and pDiff3, held by the machine, are
    // both children of Alpha.
    EXPECT_EQ(parentIdOf(pDiff3), idOf(m_pAlpha));
    // The names are sorted because their order can't be known beforehand and the vectors compare
    // element by element. That pDiff2 is not in the list shows its file was deleted.
    std::vector<std::string> llExpected{imageName(pDiff1), imageName(pDiff3)};
    std::sort(llExpected.begin(), llExpected.end());
    EXPECT_EQ(snapshotFolderFiles(), llExpected);
    // Reads the image's own id and its parent's from the file on disk, so the link is checked
    // there as well as in the medium object.
    EXPECT_EQ(storedIds(snapshotFolder() / imageName(pDiff3)), std::make_pair(idOf(pDiff3), idOf(m_pAlpha)));
    // A new differencing image holds no data and reads through to Alpha, so the digest is the one
    // from before S1.
    EXPECT_EQ(diskchain::contentDigest(pDiff3), strContentA);
    EXPECT_EQ(childIdsOf(pDiff1), std::vector<std::string>{});
    // Alpha is used by S1 alone: the machine is attached to pDiff3, not to the base itself.
    EXPECT_EQ(snapshotIdsOf(m_pAlpha), std::vector<std::string>{idS1});
    EXPECT_EQ(snapshotIdsOf(pDiff1), std::vector<std::string>{idS2});
    EXPECT_EQ(snapshotIdsOf(pDiff3), std::vector<std::string>{machineId()});
    EXPECT_EQ(stateOf(pDiff3), MediumState_Created);

    EXPECT_EQ(state(), MachineState_PoweredOff);
    ComPtr<ISnapshot> pCurrent;
    ASSERT_EQ(m_pSM->get_CurrentSnapshot(pCurrent.asOutParam()), S_OK);
    EXPECT_EQ(idOf(pCurrent), idS1);
    // The two start values differ, so the comparison below can't pass just because both getters
    // left them alone.
    LONG64 msStateChange = 0, msTimeStamp = 1;
    EXPECT_EQ(m_pSM->get_LastStateChange(&msStateChange), S_OK);
    EXPECT_EQ(pS1->get_TimeStamp(&msTimeStamp), S_OK);
    EXPECT_EQ(msStateChange, msTimeStamp);
    {
        // Reads the settings back from disk. Alpha must have two children there, pDiff1 and
        // pDiff3, and neither may have children, which proves that pDiff2 has left the registry
        // too.
        settings::MachineConfigFile const file = savedSettings();
        EXPECT_EQ(file.uuidCurrentSnapshot.toString(), idS1.c_str());
        EXPECT_EQ(attachedId(file.storageMachine), idOf(pDiff3));
        EXPECT_FALSE(file.fCurrentStateModified);
        const settings::Medium &rAlpha = file.mediaRegistry.hardDisks.front();
        ASSERT_EQ(rAlpha.children.size(), 2u);
        for (const settings::Medium &rChild : rAlpha.children)
            EXPECT_TRUE(rChild.children.empty()) << rChild.uuid.toString().c_str();
    }
    std::vector<std::string> const calls = m_pSession->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "UpdateMachineState"), calls.end());
    // Two snapshots and one restore make three events. The restore is announced as a deletion with
    // the null id, while S1 and S2 both still exist.
    EXPECT_EQ(eventsUntil(3), (std::vector<std::string>{taken(idS1), taken(idS2), deleted(nullId())}));
}

// The saved state goes with the restored snapshot: an online snapshot's file becomes the
// machine's (not a copy), and a Saved machine's own file is deleted when nothing else uses it.
TEST_F(SnapshotRestoreTest, TheSavedStateFollowsTheRestoredSnapshot)
{
    // Taken before the VM starts, so this snapshot has no saved state, while "On" is taken from
    // the running VM and has one.
    takeOffline("Off");
    ASSERT_NO_FATAL_FAILURE(startVm());
    std::string const strSnapshotSav = takeOnline("On");
    // A restore is refused while the machine runs, so it must be stopped first.
    ASSERT_NO_FATAL_FAILURE(stopVm());

    ASSERT_EQ(restore(snapshot("On")), S_OK) << lastErrorText();
    EXPECT_EQ(state(), MachineState_Saved);
    EXPECT_EQ(stateFilePath(), strSnapshotSav.c_str());
    // The settings hold the path relative to the machine folder, while the getter above gives the
    // full one.
    EXPECT_EQ(savedSettings().strStateFile, ("Snapshots/" + fs::path(strSnapshotSav).filename().string()).c_str());

    // Saved with the snapshot's file, which the snapshot keeps.
    ASSERT_EQ(restore(snapshot("Off")), S_OK) << lastErrorText();
    EXPECT_EQ(state(), MachineState_PoweredOff);
    EXPECT_TRUE(fs::exists(strSnapshotSav));

    // Saved with a file of its own, which goes.
    fs::path const sav = machineFolder() / "Alpha.sav";
    ASSERT_EQ(savedfix::writeSavedDisplay(sav.string(), savedfix::testCardDisplay()), VINF_SUCCESS);
    // Makes the powered-off machine Saved with a file that no snapshot refers to. That is the
    // difference from the restore before, where "On" still needed the file.
    ASSERT_EQ(m_pControl->AdoptSavedState(com::Bstr(sav.c_str()).raw()), S_OK) << lastErrorText();
    ASSERT_EQ(restore(snapshot("Off")), S_OK) << lastErrorText();
    EXPECT_EQ(state(), MachineState_PoweredOff);
    EXPECT_EQ(stateFilePath(), "");
    EXPECT_FALSE(fs::exists(sav));
    EXPECT_EQ(savedSettings().strStateFile, "");
    EXPECT_TRUE(fs::exists(strSnapshotSav));
}

// Restoring the current snapshot again throws the current image away for a new one each time;
// an image that something was made from stays.
TEST_F(SnapshotRestoreTest, TheCurrentSnapshotRestoredAgainGetsNewImages)
{
    diskchain::writePattern(m_pAlpha, 0, 'A');
    std::string const strContentA = diskchain::contentDigest(m_pAlpha);
    takeOffline("S1");
    // The first round discards the image that taking S1 made, the second the one that the first
    // restore made.
    for (int i = 0; i < 2; i++)
    {
        SCOPED_TRACE(i);
        ComPtr<IMedium> pOld = currentDisk();
        diskchain::writePattern(pOld, 0, 'X');
        // The write must really change the content, or the digest check after the restore would
        // prove nothing.
        ASSERT_NE(diskchain::contentDigest(pOld), strContentA);
        ASSERT_EQ(restore(snapshot("S1")), S_OK) << lastErrorText();
        ComPtr<IMedium> pNew = currentDisk();
        EXPECT_NE(idOf(pNew), idOf(pOld));
        EXPECT_EQ(parentIdOf(pNew), idOf(m_pAlpha));
        EXPECT_EQ(snapshotFolderFiles(), std::vector<std::string>{imageName(pNew)});
        EXPECT_EQ(diskchain::contentDigest(pNew), strContentA);
    }

    // An image made from the current one outside the machine (opened afterwards) keeps it.
    ComPtr<IMedium> pKept = currentDisk();
    fs::path const child = m_base / "child.qdi";
    ASSERT_NO_FATAL_FAILURE(makeDiff(child, snapshotFolder() / imageName(pKept), newImageId()));
    ComPtr<IMedium> pChild;
    ASSERT_EQ(m_pRoot->OpenMedium(com::Bstr(child.c_str()).raw(), DeviceType_HardDisk, AccessMode_ReadWrite, FALSE,
                                  pChild.asOutParam()),
              S_OK)
        << lastErrorText();
    // The child must be known as one before the restore, since it is the reason for pKept to stay.
    ASSERT_EQ(childIdsOf(pKept), std::vector<std::string>{idOf(pChild)});
    ASSERT_EQ(restore(snapshot("S1")), S_OK) << lastErrorText();
    EXPECT_NE(idOf(currentDisk()), idOf(pKept));
    EXPECT_TRUE(fs::exists(snapshotFolder() / imageName(pKept)));
    EXPECT_EQ(childIdsOf(pKept), std::vector<std::string>{idOf(pChild)});
}

// The drives come back with the snapshot's discs: the current state uses the snapshot's disc
// again, and the disc it held before is no longer in use.
TEST_F(SnapshotRestoreTest, DiscsFollowTheRestoredDrives)
{
    ComPtr<IMedium> pFirst = openDvd("first.iso");
    ComPtr<IMedium> pSecond = openDvd("second.iso");
    ASSERT_EQ(m_pSM->AttachDevice(com::Bstr("IDE").raw(), 1, 0, DeviceType_DVD, pFirst), S_OK) << lastErrorText();
    takeOffline("S1");
    std::string const idS1 = idOf(snapshot("S1"));
    ASSERT_EQ(m_pSM->MountMedium(com::Bstr("IDE").raw(), 1, 0, pSecond, FALSE), S_OK) << lastErrorText();
    ASSERT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();
    // The starting point: the first disc is held by the snapshot only and the second by the
    // machine only. After the restore the first has both users and the second has none.
    ASSERT_EQ(snapshotIdsOf(pFirst), std::vector<std::string>{idS1});
    ASSERT_EQ(snapshotIdsOf(pSecond), std::vector<std::string>{machineId()});

    ASSERT_EQ(restore(snapshot("S1")), S_OK) << lastErrorText();
    EXPECT_EQ(idOf(mediumAt(m_pSM, "IDE", 1, 0)), idOf(pFirst));
    EXPECT_EQ(snapshotIdsOf(pFirst), (std::vector<std::string>{machineId(), idS1}));
    EXPECT_EQ(usersOf(pSecond), std::vector<std::string>{});
}

// Operations are one for the settings plus one for each hard disk: 1 + 1 = 2 in the first test, 1
// + 0 = 1 here.
TEST_F(SnapshotRestoreTest, ASnapshotWithoutHardDisksIsOneOperation)
{
    ASSERT_EQ(m_pSM->DetachDevice(com::Bstr("SATA").raw(), 0, 0), S_OK) << lastErrorText();
    takeOffline("Empty");
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(restore(snapshot("Empty"), &pProgress), S_OK) << lastErrorText();
    ULONG cOperations = 0;
    EXPECT_EQ(pProgress->get_OperationCount(&cOperations), S_OK);
    EXPECT_EQ(cOperations, 1u);
}

TEST_F(SnapshotRestoreTest, RefusedRestores)
{
    takeOffline("S1");
    ComPtr<ISnapshot> pS1 = snapshot("S1");
    // Another machine's snapshot.
    ComPtr<IMachine> pBeta = registeredMachine("Beta");
    // Beta gets a session of its own, and its snapshot is taken by calling Begin and
    // EndTakingSnapshot directly. The result is a real snapshot that is wrong only in belonging to
    // another machine.
    ComPtr<FakeSession> pBetaSession = FakeSession::create();
    ASSERT_EQ(pBeta->LockMachine(static_cast<ISession *>(pBetaSession), LockType_Write), S_OK) << lastErrorText();
    ComPtr<IMachine> pBetaSM;
    ASSERT_EQ(pBetaSession->get_Machine(pBetaSM.asOutParam()), S_OK);
    ComPtr<IInternalMachineControl> pBetaControl;
    ASSERT_EQ(pBetaSM->QueryInterface(IID_IInternalMachineControl, (void **)pBetaControl.asOutParam()), S_OK);
    ComPtr<IConsole> pBetaConsole;
    ASSERT_EQ(pBetaSession->get_Console(pBetaConsole.asOutParam()), S_OK);
    ComObjPtr<Progress> pBetaProgress;
    ASSERT_EQ(pBetaProgress.createObject(), S_OK);
    ASSERT_EQ(pBetaProgress->init(FALSE, 1, com::Bstr("Taking a snapshot").raw()), S_OK);
    com::Bstr bstrPath;
    ASSERT_EQ(pBetaControl->BeginTakingSnapshot(pBetaConsole, com::Bstr("B1").raw(), nullptr, pBetaProgress, FALSE,
                                                bstrPath.asOutParam()),
              S_OK)
        << lastErrorText();
    ASSERT_EQ(pBetaControl->EndTakingSnapshot(TRUE), S_OK) << lastErrorText();
    ComPtr<ISnapshot> pBetaSnapshot;
    ASSERT_EQ(pBetaSM->FindSnapshot(com::Bstr("B1").raw(), pBetaSnapshot.asOutParam()), S_OK);

    ComPtr<IConsole> pConsole;
    ASSERT_EQ(m_pSession->get_Console(pConsole.asOutParam()), S_OK);
    MachineState enmState = MachineState_Null;
    struct Case
    {
        const char *pszWhat;
        IConsole *pInitiator;
        ISnapshot *pSnapshot;
        HRESULT hrcExpected;
        const char *pszText;
    };
    // Each case has exactly one bad argument, so the code and text it expects can only come from
    // that one.
    for (const Case &c : {
             Case{"no initiator", nullptr, pS1, E_INVALIDARG, "Argument aInitiator is NULL"},
             Case{"no snapshot", pConsole, nullptr, E_POINTER, "Argument aSnapshot is NULL"},
             Case{"another machine's", pConsole, pBetaSnapshot, E_INVALIDARG,
                  "Argument aSnapshot is invalid (must be a snapshot of this machine)"},
         })
    {
        SCOPED_TRACE(c.pszWhat);
        ComPtr<IProgress> pProgress;
        EXPECT_EQ(m_pControl->RestoreSnapshot(c.pInitiator, c.pSnapshot, &enmState, pProgress.asOutParam()),
                  c.hrcExpected);
        EXPECT_EQ(lastErrorText(), c.pszText);
        // A refusal comes from the call itself: no progress is handed out and the machine's state
        // doesn't move.
        EXPECT_FALSE(pProgress);
        EXPECT_EQ(state(), MachineState_PoweredOff);
    }

    // A running machine is refused at once.
    ASSERT_NO_FATAL_FAILURE(startVm());
    ComPtr<IProgress> pProgress;
    EXPECT_EQ(m_pControl->RestoreSnapshot(pConsole, pS1, &enmState, pProgress.asOutParam()), E_FAIL);
    std::string const strError = lastErrorText();
    // The error quotes the condition that failed, so the test searches for that part and prints
    // the whole text if it isn't there.
    EXPECT_NE(strError.find("!Global::IsOnlineOrTransient(mData->mMachineState)"), std::string::npos) << strError;
    EXPECT_FALSE(pProgress);
    EXPECT_EQ(state(), MachineState_Running);
    ASSERT_NO_FATAL_FAILURE(stopVm());

    // The test opened Beta's session itself, so it also closes it, letting go of its two pointers
    // to the session's machine first.
    pBetaSM.setNull();
    pBetaControl.setNull();
    pBetaSession->UnlockMachine();
}

TEST_F(SnapshotRestoreTest, TheWorkerOfAClosedSessionOnlyFailsItsProgress)
{
    // A null task is turned down with a status code.
    EXPECT_EQ(SessionMachine::snapshotTaskThread(NIL_RTTHREAD, nullptr), VERR_INVALID_POINTER);

    takeOffline("S1");
    ComObjPtr<Snapshot> pS1(dynamic_cast<Snapshot *>(static_cast<ISnapshot *>(snapshot("S1"))));
    ComObjPtr<SessionMachine> pSM(dynamic_cast<SessionMachine *>(static_cast<IMachine *>(m_pSM)));
    ComObjPtr<Progress> pProgress;
    ASSERT_EQ(pProgress.createObject(), S_OK);
    ASSERT_EQ(pProgress->init(FALSE, 2, com::Bstr("Restoring").raw()), S_OK);
    // The task is built while the session is open and run by hand on the test's own thread after
    // unlock(). The session is thus certain to be closed before the worker starts, with no race
    // between threads.
    auto *pTask = new SessionMachine::RestoreSnapshotTask(pSM, pProgress, pS1);
    unlock();

    // The thread function returns success although the restore failed; the failure is reported
    // through the progress alone.
    EXPECT_EQ(SessionMachine::snapshotTaskThread(NIL_RTTHREAD, pTask), VINF_SUCCESS);
    LONG lResult = S_OK;
    EXPECT_EQ(pProgress->get_ResultCode(&lResult), S_OK);
    EXPECT_EQ(lResult, E_FAIL);
    ComPtr<IQuillstoneErrorInfo> pInfo;
    ASSERT_EQ(pProgress->get_ErrorInfo(pInfo.asOutParam()), S_OK);
    ASSERT_TRUE(pInfo);
    com::Bstr bstrText;
    EXPECT_EQ(pInfo->get_Text(bstrText.asOutParam()), S_OK);
    EXPECT_EQ(str(bstrText), "The session has been accidentally closed");
    EXPECT_EQ(machineState(), MachineState_PoweredOff);
}

// A failure while the images are made, or while the restored settings are saved, leaves a Saved
// machine Saved with its file, its settings and its images; the snapshot can be restored after.
class SnapshotRestoreFailureTest : public SnapshotRestoreTest, public ::testing::WithParamInterface<bool>
{
};

// The parameter picks the step that fails: true for saving the settings, false for writing the new
// image.
TEST_P(SnapshotRestoreFailureTest, LeavesASavedMachineAsItWas)
{
    bool const fSettingsSave = GetParam();
    takeOffline("S1");
    ComPtr<IMedium> pDiff1 = currentDisk();
    fs::path const sav = machineFolder() / "Alpha.sav";
    ASSERT_EQ(savedfix::writeSavedDisplay(sav.string(), savedfix::testCardDisplay()), VINF_SUCCESS);
    ASSERT_EQ(m_pControl->AdoptSavedState(com::Bstr(sav.c_str()).raw()), S_OK) << lastErrorText();
    // Read after the saved state was adopted, so the text already includes Alpha.sav.
    std::string const strFileBefore = readText(settingsFile());

    // Either every safe write of an XML file fails, or the first write to a virtual disk does,
    // with a full disk as the error.
    if (fSettingsSave)
        xml::testing::g_pfnSafeWriteFault = failEveryWrite;
    else
        VDTestFailNthCall(VDTestCall::Write, 1, VERR_DISK_FULL);
    ComPtr<IProgress> pProgress;
    HRESULT const hrc = restore(snapshot("S1"), &pProgress);
    // Both faults are global, so they are cleared before anything is checked: a failing ASSERT
    // would leave the test early and let them spoil later tests. For the same reason the result of
    // the restore is only stored above.
    xml::testing::g_pfnSafeWriteFault = nullptr;
    VDTestFailNthCall(VDTestCall::Write, 0, 0);
    EXPECT_TRUE(FAILED(hrc));
    // Unlike a refusal, this failure comes with a progress that carries the error, so the restore
    // had already been accepted.
    ComPtr<IQuillstoneErrorInfo> pInfo;
    EXPECT_EQ(pProgress->get_ErrorInfo(pInfo.asOutParam()), S_OK);
    EXPECT_TRUE(pInfo);

    EXPECT_EQ(state(), MachineState_Saved);
    EXPECT_EQ(stateFilePath(), sav.c_str());
    EXPECT_TRUE(fs::exists(sav));
    EXPECT_EQ(idOf(currentDisk()), idOf(pDiff1));
    EXPECT_EQ(snapshotIdsOf(pDiff1), std::vector<std::string>{machineId()});
    // Only the old image is in the folder, so nothing is left of the one being made for the
    // restore.
    EXPECT_EQ(snapshotFolderFiles(), std::vector<std::string>{imageName(pDiff1)});
    if (fSettingsSave)
    {
        // No write could succeed, so the file must be the same character for character.
        EXPECT_EQ(readText(settingsFile()), strFileBefore);
    }
    else
    {
        // Settings can be written in this case, so the values that matter are checked and not the
        // text.
        settings::MachineConfigFile const file = savedSettings();
        EXPECT_EQ(file.strStateFile, "Alpha.sav");
        EXPECT_EQ(attachedId(file.storageMachine), idOf(pDiff1));
        EXPECT_EQ(file.mediaRegistry.hardDisks.front().children.front().children.size(), 0u);
    }
    // The one event is from taking S1; the failed restore adds none.
    EXPECT_EQ(eventsUntil(1).size(), 1u);

    // The same restore with the faults gone. Now the saved state file and the old image do go,
    // which shows that only the failure had kept them.
    ASSERT_EQ(restore(snapshot("S1")), S_OK) << lastErrorText();
    EXPECT_EQ(state(), MachineState_PoweredOff);
    EXPECT_FALSE(fs::exists(sav));
    EXPECT_FALSE(fs::exists(snapshotFolder() / imageName(pDiff1)));
}

// Bool() runs the test twice, with false for the images and true for the settings.
INSTANTIATE_TEST_SUITE_P(ImagesAndSettings, SnapshotRestoreFailureTest, ::testing::Bool());

} // namespace
