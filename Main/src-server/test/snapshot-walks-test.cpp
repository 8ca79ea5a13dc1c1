// The walks over a machine's snapshot tree, in process: unregistering takes the tree apart and
// hands its media back in order (current state, then the snapshots, children first), with the
// snapshots' saved states for Delete; an attached disk with children gets its new image on the
// image the nearest snapshot used; a saved state a snapshot still uses is not deleted; the
// snapshot folder stays while there are snapshots, and a rename moves the snapshots' saved states.
#include "write-session.h"
#include "medium-images.h"
#include "snapshot-fixture.h"

#include <server/medium/medium.h>
#include <server/session/session-machine.h>
#include <server/snapshot/snapshot.h>

#include <glue/auto-lock.h>

#include <fstream>

namespace {

using namespace snapfix;

// Joins the snapshot fixture with a write session, whose session machine the tests reach as m_pSM.
class SnapshotWalksTest : public SnapshotTest, protected WriteSession
{
protected:
    void SetUp() override
    {
        SnapshotTest::SetUp();
        useOwnRuntimeDir();
    }
    void TearDown() override
    {
        // The session ends before the machine reference and the root go. This also runs for tests
        // that never locked, or that unlocked by themselves, so unlock must cope with having
        // nothing to do.
        unlock();
        m_pMachine.setNull();
        closeRoot();
        SnapshotTest::TearDown();
    }

    /** The fixture with real images and S1's saved state on disk; S3 saved outside the folders. */
    void writeFixtureWithFiles(const com::Guid *pCurrent = nullptr)
    {
        fs::create_directories(machineFolder() / "Snapshots");
        // Each differencing image is made on the one before it, so the order is fixed: B, then D1
        // on B, then D2 on D1.
        makeBase(machineFolder() / "B.qdi", m_idB);
        makeDiff(machineFolder() / "Snapshots/D1.qdi", machineFolder() / "B.qdi", m_idD1);
        makeDiff(machineFolder() / "Snapshots/D2.qdi", machineFolder() / "Snapshots/D1.qdi", m_idD2);
        std::ofstream(stateFileS1()) << "state";
        std::ofstream(outsideState()) << "state";
        settings::MachineConfigFile file = fixtureRecord();
        // S3 is S1's last child. Its state file gets a full path beside the machine folder, for
        // the tests of what must not be deleted or moved.
        file.llFirstSnapshot.front().llChildSnapshots.back().strStateFile = outsideState().c_str();
        // Without an id the record keeps S4 as the current snapshot.
        if (pCurrent)
            file.uuidCurrentSnapshot = *pCurrent;
        writeMachine(file);
    }
    fs::path outsideState() const { return m_base / "outside.sav"; }

    void lock() { lockWrite(m_pMachine); }
    static std::string idOf(IMedium *p)
    {
        com::Bstr bstr;
        EXPECT_EQ(p->get_Id(bstr.asOutParam()), S_OK);
        return text(bstr);
    }
    // A base image has no parent; the call then succeeds and null is returned.
    ComPtr<IMedium> parentOf(IMedium *p)
    {
        ComPtr<IMedium> pParent;
        EXPECT_EQ(p->get_Parent(pParent.asOutParam()), S_OK);
        return pParent;
    }

};

TEST_F(SnapshotWalksTest, UnregisterOnlyRefusesSnapshots)
{
    struct Case
    {
        bool fOneSnapshot;
        const char *pszText;
    };
    for (const Case &c : {Case{false, "Cannot unregister the machine 'Alpha' because it has 4 snapshots"},
                          Case{true, "Cannot unregister the machine 'Alpha' because it has 1 snapshots"}})
    {
        SCOPED_TRACE(c.pszText);
        settings::MachineConfigFile file = fixtureRecord();
        if (c.fOneSnapshot)
        {
            file.llFirstSnapshot.front().llChildSnapshots.clear();
            // S4 went with S1's children, so the current id has to move to S1, the one snapshot
            // left.
            file.uuidCurrentSnapshot = m_idS1;
        }
        writeMachine(file);
        com::SafeIfaceArray<IMedium> media;
        EXPECT_EQ(m_pMachine->Unregister(CleanupMode_UnregisterOnly, media.outParam()), QUIL_E_INVALID_OBJECT_STATE);
        // The text has no singular form: one snapshot is reported as "1 snapshots".
        EXPECT_EQ(lastErrorText(), c.pszText);
        ULONG cSnapshots = 0;
        EXPECT_EQ(m_pMachine->get_SnapshotCount(&cSnapshots), S_OK);
        EXPECT_EQ(cSnapshots, c.fOneSnapshot ? 1u : 4u);
        ComPtr<IMachine> pFound;
        EXPECT_EQ(find("Alpha", pFound), S_OK); // still registered
        m_pMachine.setNull();
        closeRoot();
    }
}

TEST_F(SnapshotWalksTest, UnregisterFullReturnsTheTreesMediaInOrderAndDeleteRemovesThem)
{
    writeFixtureWithFiles();
    // Taken before unregistering, so the test has a reference with which to see what becomes of
    // the snapshot object.
    ComPtr<ISnapshot> pS1 = findSnapshot("S1");
    com::SafeIfaceArray<IMedium> media;
    ASSERT_EQ(m_pMachine->Unregister(CleanupMode_Full, media.outParam()), S_OK) << lastErrorText();
    // The current state's disk, then S4's and S2's (one entry), then S1's.
    std::vector<std::string> ids;
    for (size_t i = 0; i < media.size(); ++i)
        ids.push_back(idOf(media[i]));
    // S4 is visited before its parent S2, and their shared D1 is listed once. The result D2, D1, B
    // puts every image before the one it is based on, so a deletion in this order never takes away
    // a parent first.
    EXPECT_EQ(ids, (std::vector<std::string>{m_idD2.toString().c_str(), m_idD1.toString().c_str(),
                                             m_idB.toString().c_str()}));
    for (size_t i = 0; i < media.size(); ++i)
    {
        com::SafeArray<BSTR> users;
        EXPECT_EQ(media[i]->get_MachineIds(users.outParam()), S_OK);
        // The media come back detached: neither the machine nor a snapshot is still listed as a
        // user.
        EXPECT_EQ(users.size(), 0u) << idOf(media[i]);
    }
    ULONG cSnapshots = 1;
    // The machine object itself still answers after it is unregistered, now without a tree, while
    // the snapshot objects below do not.
    EXPECT_EQ(m_pMachine->get_SnapshotCount(&cSnapshots), S_OK);
    EXPECT_EQ(cSnapshots, 0u);
    ComPtr<ISnapshot> pCurrent;
    EXPECT_EQ(m_pMachine->get_CurrentSnapshot(pCurrent.asOutParam()), S_OK);
    EXPECT_FALSE(pCurrent);
    MachineState enmState = MachineState_Null;
    EXPECT_EQ(m_pMachine->get_State(&enmState), S_OK);
    EXPECT_EQ(enmState, MachineState_PoweredOff);
    com::Bstr bstr;
    EXPECT_NE(pS1->get_Name(bstr.asOutParam()), S_OK); // the snapshot objects are gone
    lastErrorText();

    ComPtr<IProgress> pProgress;
    // Delete gets the list Unregister returned; images not in that array would not have been named
    // for deletion.
    ASSERT_EQ(m_pMachine->Delete(media.array(), pProgress.asOutParam()), S_OK) << lastErrorText();
    ASSERT_EQ(pProgress->WaitForCompletion(-1), S_OK);
    // A finished wait says only that the task ended, so its result is read separately; E_FAIL as
    // the start value cannot pass for success.
    LONG lResult = E_FAIL;
    ASSERT_EQ(pProgress->get_ResultCode(&lResult), S_OK);
    EXPECT_EQ(lResult, S_OK);
    // S1's saved state went with the media; S3's lies outside the machine's folders and stays.
    EXPECT_FALSE(fs::exists(stateFileS1()));
    EXPECT_FALSE(fs::exists(machineFolder() / "B.qdi"));
    EXPECT_FALSE(fs::exists(machineFolder() / "Snapshots/D1.qdi"));
    EXPECT_FALSE(fs::exists(machineFile()));
    EXPECT_TRUE(fs::exists(outsideState()));
}

TEST_F(SnapshotWalksTest, DetachAllKeepsTheMediaAndTheirFiles)
{
    writeFixtureWithFiles();
    com::SafeIfaceArray<IMedium> media;
    ASSERT_EQ(m_pMachine->Unregister(CleanupMode_DetachAllReturnNone, media.outParam()), S_OK) << lastErrorText();
    // This mode takes the tree apart just as the full one does, but hands back no media for a
    // later Delete.
    EXPECT_EQ(media.size(), 0u);
    ULONG cSnapshots = 1;
    EXPECT_EQ(m_pMachine->get_SnapshotCount(&cSnapshots), S_OK);
    EXPECT_EQ(cSnapshots, 0u);
    EXPECT_TRUE(fs::exists(machineFolder() / "B.qdi"));
}

TEST_F(SnapshotWalksTest, AttachedBaseGetsItsImageOnTheNearestSnapshotsImage)
{
    struct Case
    {
        const char *pszCurrent;
        const char *pszParent; ///< the image the new one is made on
    };
    // With S4 current, its own D1 is the nearest image of B's family. S3 is not among B's users,
    // so with S3 current the search goes up to its parent S1, which uses B itself.
    for (const Case &c : {Case{"S4", "Snapshots/D1.qdi"}, Case{"S3", "B.qdi"}})
    {
        SCOPED_TRACE(c.pszCurrent);
        com::Guid const idCurrent = std::string(c.pszCurrent) == "S4" ? m_idS4 : m_idS3;
        writeFixtureWithFiles(&idCurrent);
        lock();
        ComPtr<IMedium> pBase;
        ASSERT_EQ(m_pRoot->FindMedium(com::Bstr((machineFolder() / "B.qdi").c_str()).raw(), DeviceType_HardDisk,
                                      pBase.asOutParam()),
                  S_OK);
        // B has children and cannot be written to directly, so attaching it creates a new image.
        // The slot then holds that image, as the lookup of its parent below relies on.
        ASSERT_EQ(m_pSM->AttachDevice(com::Bstr("SATA").raw(), 1, 0, DeviceType_HardDisk, pBase), S_OK)
            << lastErrorText();
        ComPtr<IMedium> pNew;
        ASSERT_EQ(m_pSM->GetMedium(com::Bstr("SATA").raw(), 1, 0, pNew.asOutParam()), S_OK);
        ComPtr<IMedium> pParent = parentOf(pNew);
        ASSERT_TRUE(pParent);
        com::Bstr bstrLocation;
        EXPECT_EQ(pParent->get_Location(bstrLocation.asOutParam()), S_OK);
        EXPECT_EQ(text(bstrLocation), (machineFolder() / c.pszParent).string());
        // Drops the unsaved attachment while the session is still open.
        EXPECT_EQ(m_pSM->DiscardSettings(), S_OK);
        unlock();
        m_pMachine.setNull();
        closeRoot();
        // The next case makes the same images at the same paths, so the whole folder is cleared
        // first.
        fs::remove_all(machineFolder());
    }
}

TEST_F(SnapshotWalksTest, SavedStateOfASnapshotIsKept)
{
    writeFixtureWithFiles();
    ComPtr<ISnapshot> pS1 = findSnapshot("S1");
    lock();
    SessionMachine *pSessionMachine = static_cast<SessionMachine *>(static_cast<IMachine *>(m_pSM));
    {
        // The machine's write lock is held over all three calls, because they go to the
        // implementation object and not through its interface.
        util::AutoWriteLock alock(pSessionMachine);
        // With null no snapshot is left out of the search, and S1 is found to use the file.
        pSessionMachine->deleteStateFileIfNotInUse(com::Utf8Str(stateFileS1().c_str()), nullptr);
        EXPECT_TRUE(fs::exists(stateFileS1()));
        // The relative form names the same file.
        pSessionMachine->deleteStateFileIfNotInUse(com::Utf8Str("Snapshots/s1.sav"), nullptr);
        EXPECT_TRUE(fs::exists(stateFileS1()));
        // Left out of the question, S1 no longer keeps it.
        pSessionMachine->deleteStateFileIfNotInUse(com::Utf8Str(stateFileS1().c_str()),
                                                   static_cast<Snapshot *>(static_cast<ISnapshot *>(pS1)));
        EXPECT_FALSE(fs::exists(stateFileS1()));
    }
}

TEST_F(SnapshotWalksTest, SnapshotFolderIsFixedAndARenameMovesTheSavedStates)
{
    writeFixtureWithFiles();
    lock();
    EXPECT_EQ(m_pSM->put_SnapshotFolder(com::Bstr("Elsewhere").raw()), E_FAIL);
    EXPECT_EQ(lastErrorText(),
              "The snapshot folder of a machine with snapshots cannot be changed (please delete all snapshots first)");

    ASSERT_EQ(m_pSM->put_Name(com::Bstr("Beta").raw()), S_OK) << lastErrorText();
    // The rename moves the files only when the settings are saved, so all paths are checked after
    // this call.
    ASSERT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();
    fs::path const newFolder = m_base / "vms/Beta";
    ASSERT_TRUE(fs::exists(newFolder / "Beta.quil"));
    // Looks the snapshot up again and asks its machine for the path, so it shows what the objects
    // in memory say after the move.
    auto stateOf = [&](const char *pszName) {
        ComPtr<ISnapshot> p = findSnapshot(pszName);
        ComPtr<IMachine> pMachine;
        EXPECT_EQ(p->get_Machine(pMachine.asOutParam()), S_OK);
        com::Bstr bstr;
        EXPECT_EQ(pMachine->get_StateFilePath(bstr.asOutParam()), S_OK);
        return text(bstr);
    };
    EXPECT_EQ(stateOf("S1"), (newFolder / "Snapshots/s1.sav").string());
    EXPECT_TRUE(fs::exists(newFolder / "Snapshots/s1.sav"));
    // S3's state lies outside the machine folder, so the rename leaves its path as it was.
    EXPECT_EQ(stateOf("S3"), outsideState().string());
    // The file keeps S1's path relative to the new folder.
    com::Utf8Str const strFile((newFolder / "Beta.quil").c_str());
    settings::MachineConfigFile const saved(&strFile);
    EXPECT_EQ(saved.llFirstSnapshot.front().strStateFile, "Snapshots/s1.sav");
}

} // namespace
