// Deleting snapshots of a running machine, in process: the fake session's console merges the
// images the VM holds (on its second thread, so that a machine lock held across the wait would
// hang the test) and the server follows it. A forward merge, a backward merge with later images
// to move and the last snapshot's; a disk the VM does not hold merged by the server; a chain that
// differs from the VM's refused; a console that fails before or after merging, which the
// snapshot does not outlive; and the edges of asking the console and of its finishing call.
#include "snapshot-session-fixture.h"

#include <server/hardware/medium-attachment.h>
#include <server/medium/medium-lock.h>
#include <server/medium/medium.h>
#include <server/session/session-machine.h>

namespace snapshotonlinedeletetest {

class SnapshotOnlineDeleteTest : public SnapshotSessionTest
{
protected:
    fs::path imageFile(IMedium *p) { return snapshotFolder() / imageName(p); }
    static std::string consoleFailure(int vrc)
    {
        return com::Utf8StrFmt("Failed to perform an online medium merge (%Rrc)", vrc).c_str();
    }
    static std::vector<MediumState> lockedChain(size_t cImages)
    {
        std::vector<MediumState> v(cImages, MediumState_LockedRead);
        v.back() = MediumState_LockedWrite;
        return v;
    }
};

// Base <- d1 (S1) <- d2 (S2) <- d3 (S3) <- d4 (the VM's): the middle image merges forward, the
// base image takes its child's data while the later images move onto it, and the last snapshot's
// base image takes the VM's own image, which the VM goes on with. The VM's locks after each: its
// chain read, the image it writes locked for writing.
TEST_F(SnapshotOnlineDeleteTest, TheVmsImagesMergeThroughItsConsole)
{
    diskchain::writePattern(m_pAlpha, 0, 'A');
    takeOffline("S1");
    ComPtr<IMedium> pD1 = currentDisk();
    diskchain::writePattern(pD1, 1 << 20, 'B');
    ASSERT_NO_FATAL_FAILURE(startVm());
    takeOnline("S2");
    ComPtr<IMedium> pD2 = currentDisk();
    diskchain::writePattern(pD2, 2 << 20, 'C');
    takeOnline("S3");
    ComPtr<IMedium> pD3 = currentDisk();
    diskchain::writePattern(pD3, 3 << 20, 'D');
    std::string const strContent = diskchain::contentDigest(pD3);
    std::string const idS2 = idOf(snapshot("S2"));
    ASSERT_EQ(chainStates(pD3), lockedChain(4));

    MachineState enmDuring = MachineState_Null;
    auto [hrc, strError] = deleteSnapshot(snapshot("S3"), nullptr, &enmDuring);
    ASSERT_EQ(hrc, S_OK) << strError;
    EXPECT_EQ(enmDuring, MachineState_DeletingSnapshotOnline);
    EXPECT_EQ(m_pSession->onlineMerges(), std::vector<std::string>{"OnlineMergeMedium(2, 3)"});
    EXPECT_FALSE(fs::exists(imageFile(pD2)));
    EXPECT_EQ(parentIdOf(pD3), idOf(pD1));
    EXPECT_EQ(storedIds(imageFile(pD3)).second, idOf(pD1));
    EXPECT_EQ(chainStates(pD3), lockedChain(3));
    EXPECT_EQ(diskchain::contentDigest(pD3), strContent);
    EXPECT_EQ(state(), MachineState_Running);
    EXPECT_EQ(tree(), "S1(S2)");

    std::tie(hrc, strError) = deleteSnapshot(snapshot("S1"));
    ASSERT_EQ(hrc, S_OK) << strError;
    EXPECT_EQ(m_pSession->onlineMerges().back(), "OnlineMergeMedium(1, 0)");
    EXPECT_FALSE(fs::exists(imageFile(pD1)));
    EXPECT_EQ(parentIdOf(pD3), idOf(m_pAlpha));
    EXPECT_EQ(storedIds(imageFile(pD3)).second, idOf(m_pAlpha));
    EXPECT_EQ(idOf(diskOf("S2")), idOf(m_pAlpha));
    EXPECT_EQ(snapshotIdsOf(m_pAlpha), std::vector<std::string>{idS2});
    EXPECT_EQ(chainStates(pD3), lockedChain(2));
    EXPECT_EQ(diskchain::contentDigest(pD3), strContent);
    EXPECT_EQ(tree(), "S2");

    std::tie(hrc, strError) = deleteSnapshot(snapshot("S2"));
    ASSERT_EQ(hrc, S_OK) << strError;
    EXPECT_EQ(m_pSession->onlineMerges().back(), "OnlineMergeMedium(1, 0)");
    EXPECT_FALSE(fs::exists(imageFile(pD3)));
    EXPECT_EQ(idOf(currentDisk()), idOf(m_pAlpha));
    EXPECT_EQ(chainStates(m_pAlpha), lockedChain(1));
    EXPECT_EQ(snapshotIdsOf(m_pAlpha), std::vector<std::string>{machineId()});
    EXPECT_EQ(diskchain::contentDigest(m_pAlpha), strContent);
    EXPECT_EQ(tree(), "");
    EXPECT_EQ(snapshotFolderFiles(), std::vector<std::string>{}); // the saved states went with them
    {
        settings::MachineConfigFile const file = savedSettings();
        EXPECT_EQ(attachedId(file.storageMachine), idOf(m_pAlpha));
        ASSERT_EQ(file.mediaRegistry.hardDisks.size(), 1u);
        EXPECT_TRUE(file.mediaRegistry.hardDisks.front().children.empty());
    }
    ASSERT_NO_FATAL_FAILURE(stopVm());
    EXPECT_EQ(stateOf(m_pAlpha), MediumState_Created);
}

// Port 1's image of the snapshot is not what the VM holds there (the drive took another disk):
// the server merges it while the console merges port 0's.
TEST_F(SnapshotOnlineDeleteTest, ADiskTheVmDoesNotHoldMergesOffline)
{
    ComPtr<IMedium> pData = createDisk("Data.qdi", 64 << 20);
    ASSERT_NO_FATAL_FAILURE(attachAt(1, pData));
    ASSERT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();
    takeOffline("S1");
    ComPtr<IMedium> pE1 = mediumAt(m_pSM, "SATA", 1, 0);
    diskchain::writePattern(pE1, 0, 'E');
    std::string const strDataContent = diskchain::contentDigest(pE1);
    ComPtr<IMedium> pOther = createDisk("Other.qdi");
    ASSERT_NO_FATAL_FAILURE(detachAt(1));
    ASSERT_NO_FATAL_FAILURE(attachAt(1, pOther));
    ASSERT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();
    ASSERT_NO_FATAL_FAILURE(startVm());

    auto const [hrc, strError] = deleteSnapshot(snapshot("S1"));
    ASSERT_EQ(hrc, S_OK) << strError;
    EXPECT_EQ(m_pSession->onlineMerges(), std::vector<std::string>{"OnlineMergeMedium(1, 0)"});
    EXPECT_FALSE(fs::exists(imageFile(pE1)));
    EXPECT_EQ(childIdsOf(pData), std::vector<std::string>{});
    EXPECT_EQ(stateOf(pData), MediumState_Created);
    EXPECT_EQ(usersOf(pData), std::vector<std::string>{});
    EXPECT_EQ(diskchain::contentDigest(pData), strDataContent);
    EXPECT_EQ(stateOf(pOther), MediumState_LockedWrite);
    EXPECT_EQ(chainStates(currentDisk()), lockedChain(1));
    ASSERT_NO_FATAL_FAILURE(stopVm());
}

// The VM holds the snapshot's base image and its child at port 1, and another disk at port 0,
// where the snapshot had the base image: the chains differ, nothing is merged, and the VM's
// locks stay as they were; no image stays marked for deletion once the VM lets go.
TEST_F(SnapshotOnlineDeleteTest, AChainThatDiffersFromTheVmsIsRefused)
{
    takeOffline("S1");
    ComPtr<IMedium> pD1 = currentDisk();
    ComPtr<IMedium> pOther = createDisk("Other.qdi");
    ASSERT_NO_FATAL_FAILURE(detachAt(0));
    ASSERT_NO_FATAL_FAILURE(attachAt(1, pD1));
    ASSERT_NO_FATAL_FAILURE(attachAt(0, pOther));
    ASSERT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();
    ASSERT_NO_FATAL_FAILURE(startVm());
    std::string const idS1 = idOf(snapshot("S1"));

    auto const [hrc, strError] = deleteSnapshot(snapshot("S1"));
    EXPECT_EQ(hrc, QUIL_E_INVALID_OBJECT_STATE);
    EXPECT_EQ(strError, "Failed to construct lock list for a live merge of hard disk '" + alphaImage().string() + "'");
    EXPECT_EQ(m_pSession->onlineMerges(), std::vector<std::string>{});
    EXPECT_EQ(stateOf(pOther), MediumState_LockedWrite);
    EXPECT_EQ(chainStates(pD1), lockedChain(2));
    EXPECT_EQ(tree(), "S1");
    EXPECT_EQ(snapshotIdsOf(m_pAlpha), std::vector<std::string>{idS1});
    EXPECT_EQ(snapshotIdsOf(pD1), std::vector<std::string>{machineId()});
    EXPECT_EQ(state(), MachineState_Running);

    ASSERT_NO_FATAL_FAILURE(stopVm());
    EXPECT_EQ(stateOf(pD1), MediumState_Created);
    EXPECT_EQ(stateOf(m_pAlpha), MediumState_Created);
    EXPECT_EQ(stateOf(pOther), MediumState_Created);
}

// A console that fails while its VM runs on: the merge may have written into the base image S1
// reads, so it is never undone and S1 goes either way. Before merging, the images stay in the
// chain (the VM goes on with them) and the deletion's record has the next start merge them;
// after merging and telling the server, the source's file is gone, and the drive, the users and
// the tree follow the merge: the deletion is done. A failure left to the next start is reported;
// the current state reads what it read either way.
class SnapshotOnlineDeleteFailureTest : public SnapshotOnlineDeleteTest,
                                        public ::testing::WithParamInterface<FakeSession::MergeFailure>
{
};

TEST_P(SnapshotOnlineDeleteFailureTest, AConsoleThatFails)
{
    bool const fAfter = GetParam() == FakeSession::MergeFailure::AfterFinish;
    diskchain::writePattern(m_pAlpha, 0, 'A');
    takeOffline("S1");
    ComPtr<IMedium> pD1 = currentDisk();
    diskchain::writePattern(pD1, 1 << 20, 'B');
    std::string const strContent = diskchain::contentDigest(pD1);
    ASSERT_NO_FATAL_FAILURE(startVm());

    m_pSession->failOnlineMerges(GetParam(), VERR_DISK_FULL);
    auto const [hrc, strError] = deleteSnapshot(snapshot("S1"));
    m_pSession->failOnlineMerges(FakeSession::MergeFailure::None, 0);
    if (fAfter)
        EXPECT_EQ(hrc, S_OK) << strError;
    else
    {
        EXPECT_EQ(hrc, E_FAIL);
        EXPECT_EQ(strError, consoleFailure(VERR_DISK_FULL));
    }
    EXPECT_EQ(tree(), "");
    EXPECT_EQ(treeOf(savedSettings().llFirstSnapshot), "");
    EXPECT_EQ(state(), MachineState_Running);
    EXPECT_EQ(snapshotIdsOf(m_pAlpha), fAfter ? std::vector<std::string>{machineId()} : std::vector<std::string>{});
    if (fAfter)
    {
        EXPECT_FALSE(fs::exists(imageFile(pD1)));
        EXPECT_EQ(idOf(currentDisk()), idOf(m_pAlpha));
        EXPECT_EQ(chainStates(m_pAlpha), lockedChain(1));
        EXPECT_EQ(diskchain::contentDigest(m_pAlpha), strContent);
    }
    else
    {
        EXPECT_TRUE(fs::exists(imageFile(pD1)));
        EXPECT_EQ(idOf(currentDisk()), idOf(pD1));
        EXPECT_EQ(snapshotIdsOf(pD1), std::vector<std::string>{machineId()});
        EXPECT_EQ(chainStates(pD1), lockedChain(2));
        EXPECT_EQ(diskchain::contentDigest(pD1), strContent);
    }
    EXPECT_EQ(m_pSession->onlineMerges().size(), 1u);
    // Left to the next start, the merge is named in the deletion's record; done, it is not.
    EXPECT_EQ(fs::exists(m_home / "Unfinished") && !fs::is_empty(m_home / "Unfinished"), !fAfter);
    ASSERT_NO_FATAL_FAILURE(stopVm());
}

INSTANTIATE_TEST_SUITE_P(BeforeAndAfter, SnapshotOnlineDeleteFailureTest,
                         ::testing::Values(FakeSession::MergeFailure::BeforeMerge,
                                           FakeSession::MergeFailure::AfterFinish),
                         [](const ::testing::TestParamInfo<FakeSession::MergeFailure> &info) {
                             return info.param == FakeSession::MergeFailure::BeforeMerge ? "BeforeMerging"
                                                                                         : "AfterFinishing";
                         });

// Asking the console: the positions come from the VM's list; a source the list does not hold, or
// a session that is ending, never reaches it.
TEST_F(SnapshotOnlineDeleteTest, AskingTheConsole)
{
    takeOffline("S1");
    takeOffline("S2");
    ComPtr<IMedium> pD1 = diskOf("S2"), pD2 = currentDisk();
    ComPtr<IMedium> pOther = createDisk("Other.qdi");
    auto const medium = [](IMedium *p) { return serverMedium(p); };
    MediumLockList list;
    ASSERT_EQ(list.Append(medium(m_pAlpha), false), S_OK);
    ASSERT_EQ(list.Append(medium(pD1), false), S_OK);
    ASSERT_EQ(list.Append(medium(pD2), true), S_OK);
    ComPtr<IMediumAttachment> pAttachment;
    ASSERT_EQ(m_pSM->GetMediumAttachment(com::Bstr("SATA").raw(), 0, 0, pAttachment.asOutParam()), S_OK);
    ComObjPtr<MediumAttachment> const pAtt(dynamic_cast<MediumAttachment *>(static_cast<IMediumAttachment *>(pAttachment)));
    ComObjPtr<SessionMachine> const pSM(dynamic_cast<SessionMachine *>(static_cast<IMachine *>(m_pSM)));
    m_pSession->failOnlineMerges(FakeSession::MergeFailure::BeforeMerge, VERR_CANCELLED); // only listen

    bool fNeedsSave = false;
    EXPECT_EQ(pSM->onlineMergeMedium(pAtt, medium(pD1), medium(pD2), true, medium(m_pAlpha), {}, &list, nullptr,
                                     &fNeedsSave),
              E_FAIL);
    EXPECT_EQ(lastErrorText(), consoleFailure(VERR_CANCELLED));
    EXPECT_EQ(m_pSession->onlineMerges(), std::vector<std::string>{"OnlineMergeMedium(1, 2)"});
    EXPECT_TRUE(fNeedsSave);

    EXPECT_EQ(pSM->onlineMergeMedium(pAtt, medium(pOther), medium(pD2), true, nullptr, {}, &list, nullptr, nullptr),
              E_FAIL);
    EXPECT_NE(lastErrorText().find("uSourceIdx != (unsigned)-1 && uTargetIdx != (unsigned)-1"), std::string::npos);
    EXPECT_EQ(pSM->onlineMergeMedium(pAtt, medium(pD2), medium(pD2), true, nullptr, {}, &list, nullptr, nullptr),
              E_FAIL);
    EXPECT_EQ(pSM->onlineMergeMedium(pAtt, medium(pD1), medium(pD2), true, nullptr, {}, nullptr, nullptr, nullptr),
              E_FAIL);
    EXPECT_EQ(m_pSession->onlineMerges().size(), 1u);

    // The session ends (its client is gone before the unlock is through).
    ComPtr<IProgress> pClosing;
    ASSERT_EQ(m_pControl->OnSessionEnd(static_cast<ISession *>(m_pSession), pClosing.asOutParam()), S_OK);
    EXPECT_EQ(pSM->onlineMergeMedium(pAtt, medium(pD1), medium(pD2), true, medium(m_pAlpha), {}, &list, nullptr,
                                     nullptr),
              QUIL_E_INVALID_VM_STATE);
    EXPECT_EQ(lastErrorText(), "Machine is not locked by a session (session state: Unlocking)");
    EXPECT_EQ(m_pSession->onlineMerges().size(), 1u);
}

// A backward merge whose base image has no child took nobody's data: the finishing call fails
// and changes nothing.
TEST_F(SnapshotOnlineDeleteTest, FinishingABackwardMergeWithoutAChildChangesNothing)
{
    takeOffline("S1");
    ComPtr<IMedium> pD1 = currentDisk();
    ComPtr<IMedium> pOther = createDisk("Other.qdi");
    ComPtr<IMediumAttachment> pAttachment;
    ASSERT_EQ(m_pSM->GetMediumAttachment(com::Bstr("SATA").raw(), 0, 0, pAttachment.asOutParam()), S_OK);
    com::SafeIfaceArray<IMedium> noChildren(size_t(0));
    EXPECT_EQ(m_pControl->FinishOnlineMergeMedium(pAttachment, pD1, pOther, FALSE, nullptr, noChildren.array()), E_FAIL);
    EXPECT_EQ(parentIdOf(pD1), idOf(m_pAlpha));
    EXPECT_EQ(childIdsOf(m_pAlpha), std::vector<std::string>{idOf(pD1)});
    EXPECT_EQ(childIdsOf(pOther), std::vector<std::string>{});
    EXPECT_EQ(idOf(currentDisk()), idOf(pD1));
    EXPECT_EQ(stateOf(pD1), MediumState_Created);
}

} // namespace snapshotonlinedeletetest
