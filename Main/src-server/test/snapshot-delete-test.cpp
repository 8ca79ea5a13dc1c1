// Deleting snapshots of a machine that does not run, in process, the test playing the console of
// the session: an image without children deleted, a middle image merged forward, a base image
// taking its child's data (with and without later images to move), the refusals, the disks that
// stay out of the chain, a base image another machine builds on, saved states that stay while
// something uses them, the state the machine ends in, failures that undo what was planned, and
// merges that fail half way, finished from the files.
#include "file-text.h"
#include "snapshot-session-fixture.h"

#include <server/session/session-machine.h>

namespace snapshotdeletetest {

class SnapshotDeleteTest : public SnapshotSessionTest
{
protected:
    static fs::path fileOf(IMedium *p)
    {
        com::Bstr bstr;
        EXPECT_EQ(p->get_Location(bstr.asOutParam()), S_OK);
        return str(bstr);
    }
    std::string description(IProgress *p)
    {
        com::Bstr bstr;
        EXPECT_EQ(p->get_Description(bstr.asOutParam()), S_OK);
        return str(bstr);
    }
    static ULONG operationCount(IProgress *p)
    {
        ULONG c = 0;
        EXPECT_EQ(p->get_OperationCount(&c), S_OK);
        return c;
    }
    /** The null UUID as the events give it: empty text. */
    static std::string nullId() { return std::string(); }

    /** A second disk, Data, and the current state's images of both disks with S1 under them. */
    struct TwoDisks
    {
        ComPtr<IMedium> pData, pD1, pE1;
        std::string strContentD, strContentE;
    };
    /** Data attached at port 1, S1 taken offline, then 'D' and 'E' written into the current state's images. */
    void takeS1OfTwoDisks(TwoDisks &d)
    {
        d.pData = createDisk("Data.qdi", 64 << 20);
        ASSERT_NO_FATAL_FAILURE(attachAt(1, d.pData));
        ASSERT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();
        takeOffline("S1");
        d.pD1 = currentDisk();
        d.pE1 = mediumAt(m_pSM, "SATA", 1, 0);
        for (uint64_t off : {0u, 8u << 20, 16u << 20, 24u << 20})
        {
            diskchain::writePattern(d.pD1, off, 'D');
            diskchain::writePattern(d.pE1, off, 'E');
        }
        d.strContentD = diskchain::contentDigest(d.pD1);
        d.strContentE = diskchain::contentDigest(d.pE1);
    }
};

// Deletions in a row: an image without children goes; a middle image merges forward into
// the current one; the first snapshot's base image takes its child's data and the later image
// moves onto it; the last snapshot's base image takes the current state's data and is the
// current state's disk again. Content, files, stored parents, media, tree, file and events
// after each step.
TEST_F(SnapshotDeleteTest, DeletingSnapshotsOfAMachineThatDoesNotRun)
{
    diskchain::writePattern(m_pAlpha, 0, 'A');
    takeOffline("S1");
    ComPtr<IMedium> pD1 = currentDisk();
    diskchain::writePattern(pD1, 1 << 20, 'B');
    takeOffline("S2");
    diskchain::writePattern(currentDisk(), 2 << 20, 'C');
    ASSERT_EQ(restore(snapshot("S1")), S_OK) << lastErrorText();
    std::string const idS1 = idOf(snapshot("S1")), idS2 = idOf(snapshot("S2"));
    ComPtr<IMedium> pD3 = currentDisk();
    ASSERT_EQ(childIdsOf(pD1), std::vector<std::string>{});
    std::string const strD1 = imageName(pD1);

    // S2's image has nothing on top of it: it goes with S2.
    ComPtr<IProgress> pProgress;
    MachineState enmDuring = MachineState_Null;
    auto [hrc, strError] = deleteSnapshot(snapshot("S2"), &pProgress, &enmDuring);
    ASSERT_EQ(hrc, S_OK) << strError;
    EXPECT_EQ(enmDuring, MachineState_DeletingSnapshot);
    EXPECT_EQ(description(pProgress), "Deleting snapshot 'S2'");
    EXPECT_EQ(operationCount(pProgress), 2u); // setting up and one hard disk
    com::Bstr bstrOperation;
    EXPECT_EQ(pProgress->get_OperationDescription(bstrOperation.asOutParam()), S_OK);
    EXPECT_EQ(str(bstrOperation), "Merging differencing image '" + strD1 + "'");
    EXPECT_EQ(snapshotFolderFiles(), std::vector<std::string>{imageName(pD3)});
    EXPECT_EQ(childIdsOf(m_pAlpha), std::vector<std::string>{idOf(pD3)});
    EXPECT_EQ(tree(), "S1");
    EXPECT_EQ(state(), MachineState_PoweredOff);
    EXPECT_EQ(treeOf(savedSettings().llFirstSnapshot), "S1");
    EXPECT_EQ(eventsUntil(4), (std::vector<std::string>{taken(idS1), taken(idS2), deleted(nullId()), deleted(idS2)}));

    // Base <- d3 (Sa) <- e1 (Sb) <- e2 (current): Sb's image merges forward into e2.
    diskchain::writePattern(pD3, 3 << 20, 'D');
    takeOffline("Sa");
    ComPtr<IMedium> pE1 = currentDisk();
    diskchain::writePattern(pE1, 4 << 20, 'E');
    takeOffline("Sb");
    ComPtr<IMedium> pE2 = currentDisk();
    diskchain::writePattern(pE2, 5 << 20, 'F');
    std::string const strContent = diskchain::contentDigest(pE2);
    std::string const idSa = idOf(snapshot("Sa")), idSb = idOf(snapshot("Sb"));
    std::tie(hrc, strError) = deleteSnapshot(snapshot("Sb"));
    ASSERT_EQ(hrc, S_OK) << strError;
    EXPECT_FALSE(fs::exists(snapshotFolder() / imageName(pE1)));
    EXPECT_EQ(parentIdOf(pE2), idOf(pD3));
    EXPECT_EQ(storedIds(snapshotFolder() / imageName(pE2)), std::make_pair(idOf(pE2), idOf(pD3)));
    EXPECT_EQ(childIdsOf(pD3), std::vector<std::string>{idOf(pE2)});
    EXPECT_EQ(diskchain::contentDigest(pE2), strContent);
    EXPECT_EQ(idOf(diskOf("Sa")), idOf(pD3));
    EXPECT_EQ(snapshotIdsOf(pD3), std::vector<std::string>{idSa});
    EXPECT_EQ(snapshotIdsOf(pE2), std::vector<std::string>{machineId()});
    EXPECT_EQ(tree(), "S1(Sa)");
    ComPtr<ISnapshot> pCurrent;
    ASSERT_EQ(m_pSM->get_CurrentSnapshot(pCurrent.asOutParam()), S_OK);
    EXPECT_EQ(idOf(pCurrent), idSa);

    // The first snapshot: its base image takes d3's data, e2 moves onto it and Sa holds it.
    std::tie(hrc, strError) = deleteSnapshot(snapshot("S1"));
    ASSERT_EQ(hrc, S_OK) << strError;
    EXPECT_FALSE(fs::exists(snapshotFolder() / imageName(pD3)));
    EXPECT_EQ(parentIdOf(pE2), idOf(m_pAlpha));
    EXPECT_EQ(storedIds(snapshotFolder() / imageName(pE2)).second, idOf(m_pAlpha));
    EXPECT_EQ(idOf(diskOf("Sa")), idOf(m_pAlpha));
    EXPECT_EQ(snapshotIdsOf(m_pAlpha), std::vector<std::string>{idSa});
    EXPECT_EQ(diskchain::contentDigest(pE2), strContent);
    EXPECT_EQ(tree(), "Sa"); // Sa moved up in S1's place
    {
        settings::MachineConfigFile const file = savedSettings();
        EXPECT_EQ(treeOf(file.llFirstSnapshot), "Sa");
        EXPECT_EQ(attachedId(file.llFirstSnapshot.front().storage), idOf(m_pAlpha));
    }

    // The only snapshot left: Alpha.qdi takes the current state's data and is its disk again.
    std::tie(hrc, strError) = deleteSnapshot(snapshot("Sa"));
    ASSERT_EQ(hrc, S_OK) << strError;
    EXPECT_EQ(idOf(currentDisk()), idOf(m_pAlpha));
    EXPECT_EQ(snapshotFolderFiles(), std::vector<std::string>{});
    EXPECT_EQ(childIdsOf(m_pAlpha), std::vector<std::string>{});
    EXPECT_EQ(snapshotIdsOf(m_pAlpha), std::vector<std::string>{machineId()});
    EXPECT_EQ(stateOf(m_pAlpha), MediumState_Created);
    EXPECT_EQ(diskchain::contentDigest(m_pAlpha), strContent);
    EXPECT_EQ(tree(), "");
    EXPECT_EQ(state(), MachineState_PoweredOff);
    {
        settings::MachineConfigFile const file = savedSettings();
        EXPECT_TRUE(file.llFirstSnapshot.empty());
        EXPECT_EQ(attachedId(file.storageMachine), idOf(m_pAlpha));
        ASSERT_EQ(file.mediaRegistry.hardDisks.size(), 1u);
        EXPECT_EQ(file.mediaRegistry.hardDisks.front().uuid.toString(), idOf(m_pAlpha).c_str());
        EXPECT_TRUE(file.mediaRegistry.hardDisks.front().children.empty());
    }
    std::vector<std::string> const events = eventsUntil(9);
    EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
              (std::vector<std::string>{deleted(idSb), deleted(idS1), deleted(idSa)}));
}

TEST_F(SnapshotDeleteTest, RefusedDeletions)
{
    // S1 with two children.
    takeOffline("S1");
    takeOffline("S2");
    ASSERT_EQ(restore(snapshot("S1")), S_OK) << lastErrorText();
    takeOffline("S3");
    std::string const idS1 = idOf(snapshot("S1")), idS2 = idOf(snapshot("S2")), idS3 = idOf(snapshot("S3"));
    std::string const idUnknown = "3b40f5c8-4a11-4a3e-9d8b-5b6a0c9d2e71";

    ComPtr<IConsole> pConsole;
    ASSERT_EQ(m_pSession->get_Console(pConsole.asOutParam()), S_OK);
    struct Case
    {
        const char *pszWhat;
        IConsole *pInitiator;
        const char *pszStart;
        const char *pszEnd;
        BOOL fAllChildren;
        MachineState enmState; // the machine's state meanwhile
        HRESULT hrcExpected;
        std::string strText;
    };
    for (const Case &c : {
             Case{"no initiator", nullptr, idS2.c_str(), idS2.c_str(), FALSE, MachineState_PoweredOff, E_INVALIDARG,
                  "Argument aInitiator is NULL"},
             Case{"no start id", pConsole, nullptr, idS2.c_str(), FALSE, MachineState_PoweredOff, E_INVALIDARG,
                  "Argument aStartId is NULL"},
             Case{"no UUID as end id", pConsole, idS2.c_str(), "S2", FALSE, MachineState_PoweredOff, E_INVALIDARG,
                  "Argument aEndId is NULL"},
             Case{"the children too", pConsole, idS2.c_str(), idS2.c_str(), TRUE, MachineState_PoweredOff, E_NOTIMPL,
                  "Method SessionMachine::DeleteSnapshot is not implemented"},
             Case{"a range", pConsole, idS2.c_str(), idS3.c_str(), FALSE, MachineState_PoweredOff, E_NOTIMPL,
                  "Method SessionMachine::DeleteSnapshot is not implemented"},
             Case{"unknown", pConsole, idUnknown.c_str(), idUnknown.c_str(), FALSE, MachineState_PoweredOff, E_FAIL,
                  "Could not find a snapshot with UUID {" + idUnknown + "}"},
             Case{"two children", pConsole, idS1.c_str(), idS1.c_str(), FALSE, MachineState_PoweredOff,
                  QUIL_E_INVALID_OBJECT_STATE,
                  "Snapshot 'S1' of the machine 'Alpha' cannot be deleted. because it has 2 child snapshots, which is "
                  "more than the one snapshot allowed for deletion"},
             Case{"a starting machine", pConsole, idS2.c_str(), idS2.c_str(), FALSE, MachineState_Starting,
                  QUIL_E_INVALID_VM_STATE, "Invalid machine state: Starting"},
             Case{"a deletion under way", pConsole, idS2.c_str(), idS2.c_str(), FALSE,
                  MachineState_DeletingSnapshotOnline, QUIL_E_INVALID_VM_STATE,
                  "Invalid machine state: DeletingSnapshotOnline"},
         })
    {
        SCOPED_TRACE(c.pszWhat);
        if (c.enmState != MachineState_PoweredOff)
        {
            ASSERT_EQ(m_pControl->UpdateState(c.enmState), S_OK);
        }
        MachineState enmState = MachineState_Null;
        ComPtr<IProgress> pProgress;
        EXPECT_EQ(m_pControl->DeleteSnapshot(c.pInitiator, com::Bstr(c.pszStart).raw(), com::Bstr(c.pszEnd).raw(),
                                             c.fAllChildren, &enmState, pProgress.asOutParam()),
                  c.hrcExpected);
        EXPECT_EQ(lastErrorText(), c.strText);
        EXPECT_FALSE(pProgress);
        EXPECT_EQ(state(), c.enmState);
        if (c.enmState != MachineState_PoweredOff)
        {
            ASSERT_EQ(m_pControl->UpdateState(MachineState_PoweredOff), S_OK);
        }
    }
    ComPtr<IProgress> pProgress;
    EXPECT_EQ(m_pControl->DeleteSnapshot(pConsole, com::Bstr(idS2.c_str()).raw(), com::Bstr(idS2.c_str()).raw(), FALSE,
                                         nullptr, pProgress.asOutParam()),
              E_POINTER);
    EXPECT_EQ(tree(), "S1(S2,S3)");
}

// Disks written through or shared were never frozen by the snapshot: the deletion neither counts
// nor touches them, and they keep only the current state as their user. (A hard disk cannot be
// made Readonly.)
TEST_F(SnapshotDeleteTest, DisksOutsideTheChainStayAsTheyAre)
{
    ComPtr<IMedium> pThrough = createDisk("Through.qdi");
    ASSERT_EQ(pThrough->put_Type(MediumType_Writethrough), S_OK) << lastErrorText();
    ComPtr<IMedium> pShared = createDisk("Shared.qdi", 1 << 20, MediumVariant_Fixed);
    ASSERT_EQ(pShared->put_Type(MediumType_Shareable), S_OK) << lastErrorText();
    ASSERT_NO_FATAL_FAILURE(attachAt(1, pThrough));
    ASSERT_NO_FATAL_FAILURE(attachAt(2, pShared));
    ASSERT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();
    takeOffline("S1");

    ComPtr<IProgress> pProgress;
    auto const [hrc, strError] = deleteSnapshot(snapshot("S1"), &pProgress);
    ASSERT_EQ(hrc, S_OK) << strError;
    EXPECT_EQ(operationCount(pProgress), 2u);
    for (IMedium *p : {static_cast<IMedium *>(pThrough), static_cast<IMedium *>(pShared)})
    {
        EXPECT_TRUE(fs::exists(fileOf(p)));
        EXPECT_EQ(childIdsOf(p), std::vector<std::string>{});
        EXPECT_EQ(snapshotIdsOf(p), std::vector<std::string>{machineId()});
        EXPECT_EQ(stateOf(p), MediumState_Created);
    }
    EXPECT_EQ(idOf(mediumAt(m_pSM, "SATA", 1, 0)), idOf(pThrough));
    EXPECT_EQ(idOf(mediumAt(m_pSM, "SATA", 2, 0)), idOf(pShared));
    EXPECT_EQ(idOf(currentDisk()), idOf(m_pAlpha));
}

// The image written after the snapshot went to another machine: the base image stays as it is,
// locked while the deletion runs and free after it, and the snapshot leaves it.
TEST_F(SnapshotDeleteTest, ABaseImageAnotherMachineBuildsOnIsKept)
{
    takeOffline("S1");
    ComPtr<IMedium> pD1 = currentDisk();
    diskchain::writePattern(pD1, 0, 'B');
    ASSERT_EQ(m_pSM->DetachDevice(com::Bstr("SATA").raw(), 0, 0), S_OK) << lastErrorText();
    ASSERT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();
    ComPtr<FakeSession> pBetaSession;
    ComPtr<IMachine> pBetaSM;
    ASSERT_NO_FATAL_FAILURE(lockBetaWithDisk(pD1, pBetaSession, pBetaSM));
    std::string const strContent = diskchain::contentDigest(pD1);

    auto const [hrc, strError] = deleteSnapshot(snapshot("S1"));
    ASSERT_EQ(hrc, S_OK) << strError;
    EXPECT_EQ(tree(), "");
    EXPECT_EQ(stateOf(m_pAlpha), MediumState_Created);
    EXPECT_EQ(usersOf(m_pAlpha), std::vector<std::string>{});
    EXPECT_EQ(childIdsOf(m_pAlpha), std::vector<std::string>{idOf(pD1)});
    EXPECT_TRUE(fs::exists(alphaImage()));
    com::Bstr bstrBeta;
    ASSERT_EQ(pBetaSM->get_Id(bstrBeta.asOutParam()), S_OK);
    EXPECT_EQ(usersOf(pD1), std::vector<std::string>{str(bstrBeta)});
    EXPECT_EQ(diskchain::contentDigest(pD1), strContent);

    pBetaSM.setNull();
    pBetaSession->UnlockMachine();
}

TEST_F(SnapshotDeleteTest, AnImageWithTwoChildrenIsRefused)
{
    takeOffline("S1");
    ComPtr<IMedium> pD1 = currentDisk();
    // A second image on Alpha.qdi, made by a client directly.
    ComPtr<IMedium> pOther;
    ASSERT_EQ(m_pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr((machineFolder() / "Other.qdi").c_str()).raw(),
                                      pOther.asOutParam()),
              S_OK);
    ASSERT_EQ(m_pAlpha->LockRead(nullptr), S_OK);
    ComPtr<IProgress> pCreate;
    ASSERT_EQ(m_pAlpha->CreateDiffStorage(pOther, MediumVariant_Standard, pCreate.asOutParam()), S_OK)
        << lastErrorText();
    ASSERT_EQ(finish(pCreate).first, S_OK);
    ASSERT_EQ(m_pAlpha->UnlockRead(nullptr), S_OK);

    auto const [hrc, strError] = deleteSnapshot(snapshot("S1"));
    EXPECT_EQ(hrc, E_FAIL);
    EXPECT_EQ(strError, "Hard disk '" + alphaImage().string() + "' has more than one child hard disk (2)");
    EXPECT_EQ(tree(), "S1");
    EXPECT_EQ(stateOf(m_pAlpha), MediumState_Created);
    EXPECT_EQ(stateOf(pD1), MediumState_Created);
    EXPECT_EQ(snapshotIdsOf(m_pAlpha), std::vector<std::string>{idOf(snapshot("S1"))});
    EXPECT_EQ(state(), MachineState_PoweredOff);
}

// A snapshot's saved state goes with it unless something still uses it: the machine's current
// state, or a snapshot below it that was taken while the machine was Saved from that state.
TEST_F(SnapshotDeleteTest, SavedStatesStayWhileSomethingUsesThem)
{
    takeOffline("Root");
    ASSERT_NO_FATAL_FAILURE(startVm());
    std::string const strSav = takeOnline("On");
    ASSERT_NO_FATAL_FAILURE(stopVm());
    ASSERT_EQ(restore(snapshot("On")), S_OK) << lastErrorText();
    ASSERT_EQ(state(), MachineState_Saved);
    takeOffline("Child"); // shares the machine's saved state
    // The machine leaves Saved; the file stays for the snapshot.
    ASSERT_EQ(m_pControl->SetRemoveSavedStateFile(FALSE), S_OK);
    ASSERT_EQ(m_pControl->UpdateState(MachineState_PoweredOff), S_OK);
    ASSERT_TRUE(fs::exists(strSav));

    ComPtr<IProgress> pProgress;
    auto [hrc, strError] = deleteSnapshot(snapshot("On"), &pProgress);
    ASSERT_EQ(hrc, S_OK) << strError;
    EXPECT_EQ(operationCount(pProgress), 3u); // setting up, the saved state, one hard disk
    EXPECT_TRUE(fs::exists(strSav));

    ASSERT_EQ(restore(snapshot("Child")), S_OK) << lastErrorText();
    ASSERT_EQ(state(), MachineState_Saved);
    std::tie(hrc, strError) = deleteSnapshot(snapshot("Child"));
    ASSERT_EQ(hrc, S_OK) << strError;
    EXPECT_TRUE(fs::exists(strSav));
    EXPECT_EQ(state(), MachineState_Saved);

    // A saved state nothing else uses goes.
    ASSERT_EQ(m_pControl->UpdateState(MachineState_PoweredOff), S_OK);
    ASSERT_NO_FATAL_FAILURE(startVm());
    std::string const strOwnSav = takeOnline("Own");
    ASSERT_NO_FATAL_FAILURE(stopVm());
    std::tie(hrc, strError) = deleteSnapshot(snapshot("Own"));
    ASSERT_EQ(hrc, S_OK) << strError;
    EXPECT_FALSE(fs::exists(strOwnSav));
    EXPECT_EQ(tree(), "Root");
}

// The machine is in a deleting state while the worker runs and in the one it had afterwards;
// its console hears of both.
TEST_F(SnapshotDeleteTest, TheMachineEndsInTheStateItHad)
{
    diskchain::writePattern(m_pAlpha, 0, 'A');
    struct Case
    {
        MachineState enmBefore;
        MachineState enmDuring;
    };
    for (const Case &c : {Case{MachineState_PoweredOff, MachineState_DeletingSnapshot},
                          Case{MachineState_Running, MachineState_DeletingSnapshotOnline},
                          Case{MachineState_Paused, MachineState_DeletingSnapshotPaused}})
    {
        SCOPED_TRACE(c.enmBefore);
        takeOffline("S");
        diskchain::writePattern(currentDisk(), 1 << 20, 'B');
        std::string const strContent = diskchain::contentDigest(currentDisk());
        if (c.enmBefore != MachineState_PoweredOff)
        {
            ASSERT_NO_FATAL_FAILURE(startVm());
        }
        if (c.enmBefore == MachineState_Paused)
        {
            ASSERT_EQ(m_pControl->UpdateState(MachineState_Paused), S_OK);
        }
        size_t const cToldBefore = m_pSession->calls().size();

        MachineState enmDuring = MachineState_Null;
        auto const [hrc, strError] = deleteSnapshot(snapshot("S"), nullptr, &enmDuring);
        ASSERT_EQ(hrc, S_OK) << strError;
        EXPECT_EQ(enmDuring, c.enmDuring);
        EXPECT_EQ(state(), c.enmBefore);
        std::vector<std::string> const calls = m_pSession->calls();
        EXPECT_EQ(std::count(calls.begin() + cToldBefore, calls.end(), "UpdateMachineState"), 1);
        EXPECT_EQ(idOf(currentDisk()), idOf(m_pAlpha));
        EXPECT_EQ(diskchain::contentDigest(m_pAlpha), strContent);
        if (c.enmBefore != MachineState_PoweredOff)
        {
            ASSERT_NO_FATAL_FAILURE(stopVm());
        }
    }
    EXPECT_EQ(m_pSession->onlineMerges().size(), 2u); // the running and the paused machine's
}

// A merge that fails half way has written part of the current state's data into the base
// image S1 reads: it is finished from the files at once (the failure was passing), never undone
// by putting headers back, which would leave S1 listed on changed bytes. Both disks merge, S1
// goes, and each base image reads what the current state read.
TEST_F(SnapshotDeleteTest, AMergeFailingHalfWayIsFinishedFromTheFiles)
{
    TwoDisks d;
    ASSERT_NO_FATAL_FAILURE(takeS1OfTwoDisks(d));
    auto const &[pData, pD1, pE1, strContentD, strContentE] = d;

    VDTestFailNthCall(VDTestCall::Write, 2, VERR_DISK_FULL);
    auto const [hrc, strError] = deleteSnapshot(snapshot("S1"));
    VDTestFailNthCall(VDTestCall::Write, 0, 0);
    ASSERT_EQ(hrc, S_OK) << strError;
    EXPECT_EQ(tree(), "");
    EXPECT_EQ(state(), MachineState_PoweredOff);
    EXPECT_EQ(idOf(currentDisk()), idOf(m_pAlpha));
    EXPECT_EQ(idOf(mediumAt(m_pSM, "SATA", 1, 0)), idOf(pData));
    EXPECT_EQ(diskchain::contentDigest(m_pAlpha), strContentD);
    EXPECT_EQ(diskchain::contentDigest(pData), strContentE);
    EXPECT_EQ(treeOf(savedSettings().llFirstSnapshot), "");
    EXPECT_EQ(snapshotFolderFiles(), std::vector<std::string>{});
    // Nothing of the merge stays locked: the next snapshot takes both disks.
    EXPECT_EQ(stateOf(m_pAlpha), MediumState_Created);
    EXPECT_EQ(stateOf(pData), MediumState_Created);
    takeOffline("S2");
    EXPECT_EQ(tree(), "S2");
}

// A merge that cannot be finished now either (here its image cannot be deleted) is left to the
// next start: S1 still goes (its base image holds part of the current state's data), the images
// stay in the chain without it, each disk of the current state reads what it read, and the
// deletion's record names the merges the next start finishes. The caller hears of the failure.
TEST_F(SnapshotDeleteTest, AMergeThatCannotBeFinishedIsLeftToTheNextStart)
{
    TwoDisks d;
    ASSERT_NO_FATAL_FAILURE(takeS1OfTwoDisks(d));
    auto const &[pData, pD1, pE1, strContentD, strContentE] = d;

    VDTestFailNthCall(VDTestCall::Write, 2, VERR_DISK_FULL);
    VDTestFailNthCall(VDTestCall::Delete, 1, VERR_ACCESS_DENIED);
    auto const [hrc, strError] = deleteSnapshot(snapshot("S1"));
    VDTestFailNthCall(VDTestCall::Write, 0, 0);
    VDTestFailNthCall(VDTestCall::Delete, 0, 0);
    EXPECT_EQ(hrc, QUIL_E_FILE_ERROR);
    std::string const strExpected =
        "Could not merge the medium '" + fileOf(pD1).string() + "' to '" + alphaImage().string() + "'";
    EXPECT_EQ(strError.substr(0, strExpected.size()), strExpected);
    EXPECT_EQ(tree(), "");
    EXPECT_EQ(treeOf(savedSettings().llFirstSnapshot), "");
    EXPECT_EQ(state(), MachineState_PoweredOff);
    EXPECT_EQ(idOf(currentDisk()), idOf(pD1));
    EXPECT_EQ(idOf(mediumAt(m_pSM, "SATA", 1, 0)), idOf(pE1));
    for (IMedium *p : {static_cast<IMedium *>(m_pAlpha), static_cast<IMedium *>(pD1), static_cast<IMedium *>(pData),
                       static_cast<IMedium *>(pE1)})
    {
        EXPECT_EQ(stateOf(p), MediumState_Created);
        EXPECT_TRUE(fs::exists(fileOf(p)));
    }
    EXPECT_EQ(snapshotIdsOf(m_pAlpha), std::vector<std::string>{});
    EXPECT_EQ(snapshotIdsOf(pD1), std::vector<std::string>{machineId()});
    EXPECT_EQ(diskchain::contentDigest(pD1), strContentD);
    EXPECT_EQ(diskchain::contentDigest(pE1), strContentE);

    std::vector<std::string> merges;
    for (const fs::directory_entry &entry : fs::directory_iterator(m_home / "Unfinished"))
    {
        std::istringstream record(readText(entry.path()));
        for (std::string strLine; std::getline(record, strLine);)
            if (strLine.starts_with("merge backward " + idOf(pD1) + " " + idOf(m_pAlpha))
                || strLine.starts_with("merge backward " + idOf(pE1) + " " + idOf(pData)))
                merges.push_back(strLine);
    }
    EXPECT_EQ(merges.size(), 2u);
}

// The images are merged and the snapshot is gone, but its settings cannot be written: that is
// the deletion's failure, not a success.
TEST_F(SnapshotDeleteTest, SettingsThatCannotBeSavedFailTheDeletion)
{
    takeOffline("S1");
    std::string const idS1 = idOf(snapshot("S1"));
    xml::testing::g_pfnSafeWriteFault = failEveryWrite;
    auto const [hrc, strError] = deleteSnapshot(snapshot("S1"));
    xml::testing::g_pfnSafeWriteFault = nullptr;
    EXPECT_TRUE(FAILED(hrc));
    EXPECT_FALSE(strError.empty());
    EXPECT_EQ(tree(), "");
    EXPECT_EQ(state(), MachineState_PoweredOff);
    EXPECT_EQ(eventsUntil(2).back(), deleted(idS1));
}

// The settings file on disk still names the snapshot its deletion took out of the tree (a full
// disk): its saved state stays, and so does the record, so that the next start finishes the
// deletion in that file and only then removes the state.
TEST_F(SnapshotDeleteTest, SettingsThatCannotBeSavedKeepTheRecordAndTheSavedState)
{
    takeOffline("Root");
    ASSERT_NO_FATAL_FAILURE(startVm());
    std::string const strSav = takeOnline("Own");
    ASSERT_NO_FATAL_FAILURE(stopVm());
    std::string const idOwn = idOf(snapshot("Own"));
    ASSERT_TRUE(fs::exists(strSav));
    xml::testing::g_pfnSafeWriteFault = failEveryWrite;
    auto const [hrc, strError] = deleteSnapshot(snapshot("Own"));
    xml::testing::g_pfnSafeWriteFault = nullptr;
    EXPECT_TRUE(FAILED(hrc));
    EXPECT_EQ(tree(), "Root");
    EXPECT_EQ(treeOf(savedSettings().llFirstSnapshot), "Root(Own)");
    EXPECT_TRUE(fs::exists(strSav));
    std::vector<std::string> records;
    std::error_code ec;
    for (fs::directory_iterator it(m_home / "Unfinished", ec), itEnd; !ec && it != itEnd; it.increment(ec))
        if (it->is_regular_file())
            records.push_back(readText(it->path()));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records.front().find("operation snapshot-delete\n"), std::string::npos) << records.front();
    EXPECT_NE(records.front().find("snapshot " + idOwn + "\n"), std::string::npos) << records.front();
    EXPECT_NE(records.front().find("file " + strSav + "\n"), std::string::npos) << records.front();
}

} // namespace snapshotdeletetest
