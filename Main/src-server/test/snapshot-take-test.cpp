// Taking snapshots in process, the test playing the console of the session: offline snapshots
// of a powered-off machine forming a chain, an online one of the running VM, the refusals, a
// Saved machine's snapshot sharing its saved state, a snapshot given up at its end, and
// failures of the image creation and of the settings write at the end.
#include "snapshot-session-fixture.h"

#include <ctime>
#include <functional>
#include <regex>

namespace {

using SnapshotTakeTest = SnapshotSessionTest;

TEST_F(SnapshotTakeTest, OfflineSnapshotsOfAPoweredOffMachineFormAChain)
{
    ComPtr<IMedium> pDvd = openDvd("disc.iso");
    ASSERT_EQ(m_pSM->AttachDevice(com::Bstr("IDE").raw(), 1, 0, DeviceType_DVD, pDvd), S_OK) << lastErrorText();
    diskchain::writePattern(m_pAlpha, 0, 'A');
    std::string const strContentA = diskchain::contentDigest(m_pAlpha);
    // A change not saved yet: the snapshot saves the settings first.
    ASSERT_EQ(m_pSM->put_MemorySize(256), S_OK);

    ASSERT_EQ(begin("S1", false), S_OK) << lastErrorText();
    EXPECT_EQ(state(), MachineState_Saving);
    EXPECT_EQ(savedSettings().hardwareMachine.ulMemorySizeMB, 256u);
    ASSERT_EQ(m_pControl->EndTakingSnapshot(TRUE), S_OK) << lastErrorText();
    EXPECT_EQ(state(), MachineState_PoweredOff);

    ComPtr<ISnapshot> pS1 = snapshot("S1");
    std::string const idS1 = idOf(pS1);
    ComPtr<IMedium> pDiff1 = currentDisk();
    ASSERT_NE(idOf(pDiff1), idOf(m_pAlpha));
    EXPECT_EQ(snapshotFolderFiles(), std::vector<std::string>{imageName(pDiff1)});
    EXPECT_EQ(storedIds(snapshotFolder() / imageName(pDiff1)), std::make_pair(idOf(pDiff1), idOf(m_pAlpha)));
    EXPECT_EQ(parentIdOf(pDiff1), idOf(m_pAlpha));
    EXPECT_EQ(childIdsOf(m_pAlpha), std::vector<std::string>{idOf(pDiff1)});
    EXPECT_EQ(snapshotIdsOf(m_pAlpha), std::vector<std::string>{idS1});
    EXPECT_EQ(snapshotIdsOf(pDiff1), std::vector<std::string>{machineId()});
    EXPECT_EQ(usersOf(m_pAlpha), std::vector<std::string>{machineId()});
    // The disc stays in the current state's drive and is the snapshot's too.
    EXPECT_EQ(snapshotIdsOf(pDvd), (std::vector<std::string>{machineId(), idS1}));
    EXPECT_EQ(stateOf(m_pAlpha), MediumState_Created);
    EXPECT_EQ(stateOf(pDiff1), MediumState_Created);
    BOOL fOnline = TRUE;
    EXPECT_EQ(pS1->get_Online(&fOnline), S_OK);
    EXPECT_FALSE(fOnline);
    ComPtr<ISnapshot> pCurrent;
    ASSERT_EQ(m_pSM->get_CurrentSnapshot(pCurrent.asOutParam()), S_OK);
    EXPECT_EQ(idOf(pCurrent), idS1);
    EXPECT_EQ(idOf(snapshot("")), idS1); // the first snapshot
    ComPtr<IMachine> pS1Machine;
    ASSERT_EQ(pS1->get_Machine(pS1Machine.asOutParam()), S_OK);
    // The snapshot's attachment is its own: the current state's old one ended with the commit.
    ComPtr<IMediumAttachment> pAttachment;
    ASSERT_EQ(pS1Machine->GetMediumAttachment(com::Bstr("SATA").raw(), 0, 0, pAttachment.asOutParam()), S_OK);
    ComPtr<IMedium> pFrozen;
    ASSERT_EQ(pAttachment->get_Medium(pFrozen.asOutParam()), S_OK) << lastErrorText();
    EXPECT_EQ(idOf(pFrozen), idOf(m_pAlpha));
    EXPECT_EQ(diskchain::contentDigest(pDiff1), strContentA);
    {
        settings::MachineConfigFile const file = savedSettings();
        ASSERT_EQ(file.llFirstSnapshot.size(), 1u);
        EXPECT_EQ(file.llFirstSnapshot.front().strName, "S1");
        EXPECT_EQ(attachedId(file.llFirstSnapshot.front().storage), idOf(m_pAlpha));
        EXPECT_EQ(file.uuidCurrentSnapshot.toString(), idS1.c_str());
        EXPECT_EQ(attachedId(file.storageMachine), idOf(pDiff1));
        ASSERT_EQ(file.mediaRegistry.hardDisks.size(), 1u);
        ASSERT_EQ(file.mediaRegistry.hardDisks.front().children.size(), 1u);
        EXPECT_EQ(file.mediaRegistry.hardDisks.front().children.front().uuid.toString(), idOf(pDiff1).c_str());
        EXPECT_FALSE(file.fCurrentStateModified);
    }
    EXPECT_EQ(eventsUntil(1), std::vector<std::string>{taken(idS1)});

    // A second snapshot is the first one's child on an image of its own.
    diskchain::writePattern(pDiff1, 1 << 20, 'B');
    std::string const strContentAB = diskchain::contentDigest(pDiff1);
    takeOffline("S2");
    ComPtr<ISnapshot> pS2 = snapshot("S2");
    ComPtr<IMedium> pDiff2 = currentDisk();
    EXPECT_EQ(parentIdOf(pDiff2), idOf(pDiff1));
    EXPECT_EQ(storedIds(snapshotFolder() / imageName(pDiff2)), std::make_pair(idOf(pDiff2), idOf(pDiff1)));
    ComPtr<ISnapshot> pParent;
    ASSERT_EQ(pS2->get_Parent(pParent.asOutParam()), S_OK);
    EXPECT_EQ(idOf(pParent), idS1);
    ASSERT_EQ(m_pSM->get_CurrentSnapshot(pCurrent.asOutParam()), S_OK);
    EXPECT_EQ(idOf(pCurrent), idOf(pS2));
    EXPECT_EQ(snapshotIdsOf(pDiff1), std::vector<std::string>{idOf(pS2)});
    EXPECT_EQ(diskchain::contentDigest(pDiff2), strContentAB);
    EXPECT_EQ(savedSettings().llFirstSnapshot.front().llChildSnapshots.front().strName, "S2");
    EXPECT_EQ(eventsUntil(2), (std::vector<std::string>{taken(idS1), taken(idOf(pS2))}));
}

TEST_F(SnapshotTakeTest, OnlineSnapshotOfTheRunningVm)
{
    ASSERT_NO_FATAL_FAILURE(startVm());
    std::string strPath;
    ASSERT_EQ(begin("S3", true, &strPath), S_OK) << lastErrorText();
    EXPECT_EQ(state(), MachineState_LiveSnapshotting);
    // In the snapshot folder, named from the UTC time.
    std::smatch match;
    std::string const strFolder = snapshotFolder().string();
    ASSERT_TRUE(std::regex_match(strPath, match,
                                 std::regex(strFolder + "/(\\d{4})-(\\d\\d)-(\\d\\d)T(\\d\\d)-(\\d\\d)-(\\d\\d)-\\d{9}Z\\.sav")))
        << strPath;
    std::tm tm = {};
    tm.tm_year = std::stoi(match[1]) - 1900;
    tm.tm_mon = std::stoi(match[2]) - 1;
    tm.tm_mday = std::stoi(match[3]);
    tm.tm_hour = std::stoi(match[4]);
    tm.tm_min = std::stoi(match[5]);
    tm.tm_sec = std::stoi(match[6]);
    EXPECT_LT(std::abs(std::difftime(timegm(&tm), std::time(nullptr))), 120.0) << strPath;

    ASSERT_EQ(savedfix::writeSavedDisplay(strPath, savedfix::testCardDisplay()), VINF_SUCCESS);
    ASSERT_EQ(m_pControl->EndTakingSnapshot(TRUE), S_OK) << lastErrorText();
    EXPECT_EQ(state(), MachineState_LiveSnapshotting); // Running again is the console's to say
    ASSERT_EQ(m_pControl->UpdateState(MachineState_Running), S_OK);

    // The running VM writes the new image and reads the old one.
    ComPtr<IMedium> pDiff = currentDisk();
    EXPECT_EQ(parentIdOf(pDiff), idOf(m_pAlpha));
    EXPECT_EQ(stateOf(pDiff), MediumState_LockedWrite);
    EXPECT_EQ(stateOf(m_pAlpha), MediumState_LockedRead);
    ComPtr<ISnapshot> pS3 = snapshot("S3");
    BOOL fOnline = FALSE;
    EXPECT_EQ(pS3->get_Online(&fOnline), S_OK);
    EXPECT_TRUE(fOnline);
    ComPtr<IMachine> pS3Machine;
    ASSERT_EQ(pS3->get_Machine(pS3Machine.asOutParam()), S_OK);
    com::Bstr bstrStateFile;
    EXPECT_EQ(pS3Machine->get_StateFilePath(bstrStateFile.asOutParam()), S_OK);
    EXPECT_EQ(str(bstrStateFile), strPath);
    ULONG cbThumbnail = 0, cx = 0, cy = 0;
    EXPECT_EQ(pS3Machine->QuerySavedThumbnailSize(0, &cbThumbnail, &cx, &cy), S_OK) << lastErrorText();
    EXPECT_EQ(cx, 64u);
    EXPECT_EQ(cy, 48u);
    EXPECT_EQ(savedSettings().llFirstSnapshot.front().strStateFile,
              ("Snapshots/" + fs::path(strPath).filename().string()).c_str());
    EXPECT_EQ(eventsUntil(1), std::vector<std::string>{taken(idOf(pS3))});

    ASSERT_NO_FATAL_FAILURE(stopVm());
    EXPECT_EQ(stateOf(pDiff), MediumState_Created);
    EXPECT_EQ(stateOf(m_pAlpha), MediumState_Created);
}

TEST_F(SnapshotTakeTest, RefusedCallsChangeNothing)
{
    ComPtr<IConsole> pConsole;
    ASSERT_EQ(m_pSession->get_Console(pConsole.asOutParam()), S_OK);
    ComObjPtr<Progress> pProgress;
    ASSERT_EQ(pProgress.createObject(), S_OK);
    ASSERT_EQ(pProgress->init(FALSE, 2, com::Bstr("Taking a snapshot").raw()), S_OK);
    com::Bstr bstrPath;
    struct Case
    {
        const char *pszWhat;
        std::function<HRESULT()> fnCall;
        HRESULT hrcExpected;
        const char *pszText;
    };
    for (const Case &c : {
             Case{"no initiator",
                  [&] {
                      return m_pControl->BeginTakingSnapshot(nullptr, com::Bstr("S").raw(), nullptr, pProgress, FALSE,
                                                             bstrPath.asOutParam());
                  },
                  E_INVALIDARG, "Argument aInitiator is NULL"},
             Case{"no name",
                  [&] {
                      return m_pControl->BeginTakingSnapshot(pConsole, nullptr, nullptr, pProgress, FALSE,
                                                             bstrPath.asOutParam());
                  },
                  E_INVALIDARG, "Argument aName is empty or NULL"},
             Case{"no progress",
                  [&] {
                      return m_pControl->BeginTakingSnapshot(pConsole, com::Bstr("S").raw(), nullptr, nullptr, FALSE,
                                                             bstrPath.asOutParam());
                  },
                  E_INVALIDARG, "Argument aConsoleProgress is NULL"},
             Case{"no output",
                  [&] {
                      return m_pControl->BeginTakingSnapshot(pConsole, com::Bstr("S").raw(), nullptr, pProgress, FALSE,
                                                             nullptr);
                  },
                  E_POINTER, nullptr},
             Case{"end without begin", [&] { return m_pControl->EndTakingSnapshot(TRUE); }, E_FAIL, ""},
             Case{"failed end without begin", [&] { return m_pControl->EndTakingSnapshot(FALSE); }, S_OK, ""},
         })
    {
        SCOPED_TRACE(c.pszWhat);
        EXPECT_EQ(c.fnCall(), c.hrcExpected);
        std::string const strError = lastErrorText();
        if (c.pszText)
        {
            EXPECT_EQ(strError, c.pszText);
        }
        EXPECT_EQ(state(), MachineState_PoweredOff);
    }

    // A second begin, and a begin while the VM starts, are refused with the reason.
    ASSERT_EQ(begin("S1", false), S_OK) << lastErrorText();
    EXPECT_EQ(begin("S2", false), QUIL_E_INVALID_VM_STATE);
    EXPECT_EQ(lastErrorText(), "Cannot take a snapshot of the machine while it is changing the state (machine state: "
                               "Saving)");
    ASSERT_EQ(m_pControl->EndTakingSnapshot(TRUE), S_OK) << lastErrorText();
    ASSERT_EQ(m_pControl->UpdateState(MachineState_Starting), S_OK);
    EXPECT_EQ(begin("S2", true), QUIL_E_INVALID_VM_STATE);
    EXPECT_EQ(lastErrorText(), "Cannot take a snapshot of the machine while it is changing the state (machine state: "
                               "Starting)");
    ULONG cSnapshots = 0;
    EXPECT_EQ(m_pSM->get_SnapshotCount(&cSnapshots), S_OK);
    EXPECT_EQ(cSnapshots, 1u);
    ASSERT_EQ(m_pControl->UpdateState(MachineState_PoweredOff), S_OK);
}

TEST_F(SnapshotTakeTest, SnapshotOfASavedMachineSharesItsSavedState)
{
    fs::path const sav = machineFolder() / "Alpha.sav";
    ASSERT_EQ(savedfix::writeSavedDisplay(sav.string(), savedfix::testCardDisplay()), VINF_SUCCESS);
    ASSERT_EQ(m_pControl->AdoptSavedState(com::Bstr(sav.c_str()).raw()), S_OK) << lastErrorText();
    // A change a Saved machine takes, not saved yet.
    ComPtr<IQRDEServer> pQrde;
    ASSERT_EQ(m_pSM->get_QRDEServer(pQrde.asOutParam()), S_OK);
    BOOL fQrde = FALSE;
    ASSERT_EQ(pQrde->get_Enabled(&fQrde), S_OK);
    ASSERT_EQ(pQrde->put_Enabled(!fQrde), S_OK) << lastErrorText();

    std::string strPath;
    ASSERT_EQ(begin("S1", false, &strPath), S_OK) << lastErrorText();
    EXPECT_EQ(strPath, "");
    EXPECT_EQ(state(), MachineState_Saving);
    // Nothing was saved first, and the file keeps naming the saved state meanwhile.
    {
        settings::MachineConfigFile const file = savedSettings();
        EXPECT_EQ(file.hardwareMachine.qrdeSettings.fEnabled, fQrde != FALSE);
        EXPECT_EQ(file.strStateFile, "Alpha.sav");
    }
    ASSERT_EQ(m_pControl->EndTakingSnapshot(TRUE), S_OK) << lastErrorText();

    EXPECT_EQ(state(), MachineState_Saved);
    ComPtr<IMachine> pS1Machine;
    ASSERT_EQ(snapshot("S1")->get_Machine(pS1Machine.asOutParam()), S_OK);
    com::Bstr bstrStateFile;
    EXPECT_EQ(pS1Machine->get_StateFilePath(bstrStateFile.asOutParam()), S_OK);
    EXPECT_EQ(str(bstrStateFile), sav.string());
    settings::MachineConfigFile const file = savedSettings();
    EXPECT_EQ(file.strStateFile, "Alpha.sav");
    EXPECT_EQ(file.llFirstSnapshot.front().strStateFile, "Alpha.sav");
    EXPECT_TRUE(fs::exists(sav));
}

// A snapshot given up at its end: its saved state and images go, the tree, the current state's
// media and the settings file are as before, and nothing is announced.
TEST_F(SnapshotTakeTest, FailedEndOfAnOnlineSnapshotUndoesItsBegin)
{
    takeOffline("S1");
    ComPtr<IMedium> pDiff1 = currentDisk();
    std::string const strFileBefore = readText(settingsFile());
    ASSERT_EQ(eventsUntil(1).size(), 1u);
    ASSERT_NO_FATAL_FAILURE(startVm());

    std::string strPath;
    ASSERT_EQ(begin("S2", true, &strPath), S_OK) << lastErrorText();
    ASSERT_EQ(savedfix::writeSavedDisplay(strPath, savedfix::testCardDisplay()), VINF_SUCCESS);
    ASSERT_EQ(snapshotFolderFiles().size(), 3u);
    ASSERT_EQ(m_pControl->EndTakingSnapshot(FALSE), S_OK) << lastErrorText();

    EXPECT_EQ(snapshotFolderFiles(), std::vector<std::string>{imageName(pDiff1)});
    EXPECT_EQ(idOf(currentDisk()), idOf(pDiff1));
    EXPECT_EQ(stateOf(pDiff1), MediumState_LockedWrite); // the running VM writes it again
    EXPECT_EQ(snapshotIdsOf(pDiff1), std::vector<std::string>{machineId()});
    ComPtr<ISnapshot> pS1 = snapshot("S1");
    ComPtr<ISnapshot> pCurrent;
    ASSERT_EQ(m_pSM->get_CurrentSnapshot(pCurrent.asOutParam()), S_OK);
    EXPECT_EQ(idOf(pCurrent), idOf(pS1));
    ULONG cChildren = 1;
    EXPECT_EQ(pS1->GetChildrenCount(&cChildren), S_OK);
    EXPECT_EQ(cChildren, 0u);
    EXPECT_EQ(state(), MachineState_LiveSnapshotting);
    ASSERT_EQ(m_pControl->UpdateState(MachineState_Running), S_OK);
    ASSERT_NO_FATAL_FAILURE(stopVm());
    // The file forgets the deleted image again.
    settings::MachineConfigFile const file = savedSettings();
    EXPECT_EQ(file.mediaRegistry.hardDisks.front().children.front().children.size(), 0u);
    EXPECT_EQ(attachedId(file.storageMachine), idOf(pDiff1));
    // Nothing was announced: the next event is a rename's.
    ASSERT_EQ(pS1->put_Name(com::Bstr("First").raw()), S_OK);
    EXPECT_EQ(eventsUntil(2), (std::vector<std::string>{taken(idOf(pS1)), changed(idOf(pS1))}));
}

// An image that cannot be made at the begin, or a settings file that cannot be written at the
// end: the snapshot is undone and the machine, its tree, its files and its media are as before.
// Until its end the settings file shows nothing of the snapshot.
TEST_F(SnapshotTakeTest, FailedBeginOrEndLeavesEverythingAsBefore)
{
    takeOffline("S1");
    ComPtr<IMedium> pDiff1 = currentDisk();
    ASSERT_NO_FATAL_FAILURE(startVm());
    std::string const strFileBefore = readText(settingsFile());

    for (bool fEnd : {false, true})
    {
        SCOPED_TRACE(fEnd ? "settings written at the end" : "image creation");
        HRESULT hrc;
        if (fEnd)
        {
            ASSERT_EQ(begin("S2", true), S_OK) << lastErrorText();
            EXPECT_EQ(readText(settingsFile()), strFileBefore);
            xml::testing::g_pfnSafeWriteFault = failEveryWrite;
            hrc = m_pControl->EndTakingSnapshot(TRUE);
            xml::testing::g_pfnSafeWriteFault = nullptr;
            // The console sets the running machine's state again.
            EXPECT_EQ(m_pControl->UpdateState(MachineState_Running), S_OK);
        }
        else
        {
            VDTestFailNthCall(VDTestCall::Write, 1, VERR_DISK_FULL);
            hrc = begin("S2", true);
            VDTestFailNthCall(VDTestCall::Write, 0, 0);
        }
        EXPECT_TRUE(FAILED(hrc));
        EXPECT_NE(lastErrorText(), "");

        EXPECT_EQ(state(), MachineState_Running);
        EXPECT_EQ(snapshotFolderFiles(), std::vector<std::string>{imageName(pDiff1)});
        EXPECT_EQ(idOf(currentDisk()), idOf(pDiff1));
        EXPECT_EQ(stateOf(pDiff1), MediumState_LockedWrite);
        EXPECT_EQ(snapshotIdsOf(pDiff1), std::vector<std::string>{machineId()});
        ULONG cSnapshots = 0;
        EXPECT_EQ(m_pSM->get_SnapshotCount(&cSnapshots), S_OK);
        EXPECT_EQ(cSnapshots, 1u);
        EXPECT_EQ(readText(settingsFile()), strFileBefore);
        // Nothing is left under way: the next snapshot goes through.
        EXPECT_EQ(m_pControl->EndTakingSnapshot(TRUE), E_FAIL);
    }
    takeOnline("S2");
    ASSERT_NO_FATAL_FAILURE(stopVm());
    EXPECT_EQ(parentIdOf(currentDisk()), idOf(pDiff1));
}

} // namespace
