// A machine's snapshot tree in process: loaded from the settings file with its back references,
// read through ISnapshot and the machine's lookups, renamed and described (saved and announced),
// saved back in order, and the snapshot machine: read-only, and made from a session machine.
#include "fake-session.h"
#include "snapshot-fixture.h"
#include "wait-until.h"

#include <server/medium/medium.h>
#include <server/session/session-machine.h>
#include <server/snapshot/snapshot-machine.h>

#include <glue/auto-lock.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>

namespace snapshot_tree_test {

using namespace snapfix;

// Passes the predicate on as an lvalue, so waitUntil can call it again and again; what it reports
// is the result.
template <class Fn>
bool waitFor(Fn &&fnDone)
{
    return waitUntil(fnDone);
}

// Tells one file from another at the same path: a file written anew and moved into place gets a
// different inode, an untouched one keeps it. Gives 0 when stat fails.
ino_t inodeOf(const fs::path &path)
{
    struct stat st = {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Adds to the base fixture a runtime directory of its own, the root's event source, and a teardown
// that lets go of the machine and the root in a fixed order.
class SnapshotTreeTest : public SnapshotTest
{
protected:
    void SetUp() override
    {
        SnapshotTest::SetUp();
        useOwnRuntimeDir();
    }
    // Asks the root anew on each call, so registering and unregistering a listener both rely on
    // the root handing out the same source. A failed call marks the test as failed and the pointer
    // is returned as it is.
    ComPtr<IEventSource> source()
    {
        ComPtr<IEventSource> p;
        EXPECT_EQ(m_pRoot->get_EventSource(p.asOutParam()), S_OK);
        return p;
    }
    void TearDown() override
    {
        // The test's own reference goes first, so that it does not outlive the root that closeRoot
        // takes down; the base fixture is torn down only after that.
        m_pMachine.setNull();
        closeRoot();
        SnapshotTest::TearDown();
    }
};

TEST_F(SnapshotTreeTest, LoadedTreeReadsThroughTheMachineAndISnapshot)
{
    writeFixture();
    ULONG cSnapshots = 0;
    ASSERT_EQ(m_pMachine->get_SnapshotCount(&cSnapshots), S_OK);
    // The count takes in the whole tree, not one level: S1, its children S2 and S3, and S4 below
    // S2 make 4.
    EXPECT_EQ(cSnapshots, 4u);
    BOOL fModified = FALSE;
    EXPECT_EQ(m_pMachine->get_CurrentStateModified(&fModified), S_OK);
    EXPECT_TRUE(fModified);
    ComPtr<ISnapshot> pCurrent;
    ASSERT_EQ(m_pMachine->get_CurrentSnapshot(pCurrent.asOutParam()), S_OK);
    ASSERT_TRUE(pCurrent);
    // S4 is a grandchild of the root, so the current snapshot's UUID has been matched below the
    // first two levels.
    EXPECT_EQ(nameOf(pCurrent), "S4");

    // Lookups: an empty text is the root, a UUID by id, the all-zero UUID text is a name.
    ComPtr<ISnapshot> pRoot = findSnapshot("");
    ASSERT_TRUE(pRoot);
    EXPECT_EQ(nameOf(pRoot), "S1");
    EXPECT_EQ(nameOf(findSnapshot(m_idS3.toString().c_str())), "S3");
    EXPECT_EQ(nameOf(findSnapshot("S4")), "S4");
    ComPtr<ISnapshot> pNone;
    EXPECT_EQ(m_pMachine->FindSnapshot(com::Bstr("00000000-0000-0000-0000-000000000000").raw(), pNone.asOutParam()),
              QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(lastErrorText(), "Could not find a snapshot named '00000000-0000-0000-0000-000000000000'");
    com::Guid const idUnknown = newId();
    // A well-formed UUID that matches nothing fails with E_FAIL and is shown in braces, whereas an
    // unknown name gives QUIL_E_OBJECT_NOT_FOUND and is shown in quotes.
    EXPECT_EQ(m_pMachine->FindSnapshot(com::Bstr(idUnknown.toString().c_str()).raw(), pNone.asOutParam()), E_FAIL);
    EXPECT_EQ(lastErrorText(), "Could not find a snapshot with UUID {" + std::string(idUnknown.toString().c_str()) + "}");
    // Neither failed lookup leaves an object in the output pointer.
    EXPECT_FALSE(pNone);

    // The tree: children in file order, direct children counted, parents.
    EXPECT_EQ(childNames(pRoot), (std::vector<std::string>{"S2", "S3"}));
    ULONG cChildren = 0;
    EXPECT_EQ(pRoot->GetChildrenCount(&cChildren), S_OK);
    // Only direct children count here: S4 hangs below S2, so the root has 2 and not 3.
    EXPECT_EQ(cChildren, 2u);
    ComPtr<ISnapshot> pParent;
    ASSERT_EQ(pCurrent->get_Parent(pParent.asOutParam()), S_OK);
    EXPECT_EQ(nameOf(pParent), "S2");
    // For the root this is no error: the call succeeds and the parent comes back as null.
    ASSERT_EQ(pRoot->get_Parent(pParent.asOutParam()), S_OK);
    EXPECT_FALSE(pParent);

    // Attributes: ids, times truncated to milliseconds, online only with a saved state.
    com::Bstr bstr;
    EXPECT_EQ(pRoot->get_Id(bstr.asOutParam()), S_OK);
    EXPECT_EQ(text(bstr), m_idS1.toString().c_str());
    EXPECT_EQ(pRoot->get_Description(bstr.asOutParam()), S_OK);
    EXPECT_EQ(text(bstr), "first");
    LONG64 llTime = 0;
    EXPECT_EQ(pRoot->get_TimeStamp(&llTime), S_OK);
    // The settings hold nanoseconds and the attribute gives milliseconds: 1700000001000000000 /
    // 1000000 = 1700000001000.
    EXPECT_EQ(llTime, 1700000001000);
    BOOL fOnline = FALSE;
    EXPECT_EQ(pRoot->get_Online(&fOnline), S_OK);
    EXPECT_TRUE(fOnline);
    // S4 has no saved state of its own, so the flag set by S1 just before must go back to FALSE.
    EXPECT_EQ(pCurrent->get_Online(&fOnline), S_OK);
    EXPECT_FALSE(fOnline);
    EXPECT_EQ(pRoot->get_Name(nullptr), E_POINTER);

    // The snapshot machine: the machine's name, its own hardware and saved state, never mutable.
    ComPtr<IMachine> pSnapMachine;
    ASSERT_EQ(pRoot->get_Machine(pSnapMachine.asOutParam()), S_OK);
    EXPECT_EQ(pSnapMachine->get_Name(bstr.asOutParam()), S_OK);
    EXPECT_EQ(text(bstr), "Alpha");
    ULONG cbMemory = 0;
    EXPECT_EQ(pSnapMachine->get_MemorySize(&cbMemory), S_OK);
    // This is S1's own memory size. The machine's current state has 128 in the same fixture, so a
    // snapshot machine that passed the question on to the real machine would be caught here.
    EXPECT_EQ(cbMemory, 64u);
    EXPECT_EQ(pSnapMachine->get_StateFilePath(bstr.asOutParam()), S_OK);
    // The settings file holds this path relative to the machine folder, as Snapshots/s1.sav; the
    // attribute gives it in full.
    EXPECT_EQ(text(bstr), stateFileS1().string());
    ComPtr<IMedium> pDisk;
    EXPECT_EQ(pSnapMachine->GetMedium(com::Bstr("SATA").raw(), 0, 0, pDisk.asOutParam()), S_OK);
    EXPECT_TRUE(pDisk);
    // The refusal comes from the object being a snapshot's machine: its state reads PoweredOff, a
    // state in which an ordinary machine can be changed through a session.
    EXPECT_EQ(pSnapMachine->put_MemorySize(256), QUIL_E_INVALID_VM_STATE);
    EXPECT_EQ(lastErrorText(), "The machine is not mutable (state is PoweredOff)");
    EXPECT_EQ(pSnapMachine->AddStorageController(com::Bstr("IDE").raw(), StorageBus_IDE, nullptr),
              QUIL_E_INVALID_VM_STATE);
    // The text is not compared; the call only picks up the error the refused AddStorageController
    // left behind.
    lastErrorText();

    // Back references name the snapshots; a base with children may serve a snapshot.
    EXPECT_EQ(snapshotIdsOf("B.qdi"), (std::vector<std::string>{m_idS1.toString().c_str()}));
    // One image can serve several snapshots. S2 and its child S4 both attach D1, and the parent is
    // listed before the child.
    EXPECT_EQ(snapshotIdsOf("Snapshots/D1.qdi"),
              (std::vector<std::string>{m_idS2.toString().c_str(), m_idS4.toString().c_str()}));
    // An attachment of the current state is listed under the machine's own id, so the list of a
    // disk no snapshot uses still has one entry.
    EXPECT_EQ(snapshotIdsOf("Snapshots/D2.qdi"), (std::vector<std::string>{m_idMachine.toString().c_str()}));
}

TEST_F(SnapshotTreeTest, MachineWithoutSnapshots)
{
    settings::MachineConfigFile file = fixtureRecord();
    // The tree and the current snapshot's id are cleared together, since an id without a tree
    // would point at nothing.
    file.llFirstSnapshot.clear();
    file.uuidCurrentSnapshot = com::Guid();
    writeMachine(file);
    // The start values here are the opposite of the expected ones, so a getter that succeeds
    // without writing its output fails the test.
    ULONG cSnapshots = 1;
    EXPECT_EQ(m_pMachine->get_SnapshotCount(&cSnapshots), S_OK);
    EXPECT_EQ(cSnapshots, 0u);
    BOOL fModified = TRUE;
    EXPECT_EQ(m_pMachine->get_CurrentStateModified(&fModified), S_OK);
    EXPECT_FALSE(fModified); // never reported without snapshots
    ComPtr<ISnapshot> p;
    // An empty text asks for the root, and there is none: this gives E_FAIL. A name gives
    // QUIL_E_OBJECT_NOT_FOUND, though the text is the same for both.
    EXPECT_EQ(m_pMachine->FindSnapshot(com::Bstr("").raw(), p.asOutParam()), E_FAIL);
    EXPECT_EQ(lastErrorText(), "This machine does not have any snapshots");
    EXPECT_EQ(m_pMachine->FindSnapshot(com::Bstr("S1").raw(), p.asOutParam()), QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(lastErrorText(), "This machine does not have any snapshots");
}

TEST_F(SnapshotTreeTest, UnknownCurrentSnapshotLeavesNoneCurrent)
{
    settings::MachineConfigFile file = fixtureRecord();
    // A fresh id matches none of the four snapshots in the file.
    file.uuidCurrentSnapshot = newId();
    writeMachine(file);
    ComPtr<ISnapshot> pCurrent;
    EXPECT_EQ(m_pMachine->get_CurrentSnapshot(pCurrent.asOutParam()), S_OK);
    // The unmatched id does not make the load fail: the getter succeeds with null, and the count
    // below shows that the tree was still read whole.
    EXPECT_FALSE(pCurrent);
    ULONG cSnapshots = 0;
    EXPECT_EQ(m_pMachine->get_SnapshotCount(&cSnapshots), S_OK);
    EXPECT_EQ(cSnapshots, 4u);
}

TEST_F(SnapshotTreeTest, SnapshotLoadErrors)
{
    // A way to spoil the good fixture record, and the access error it must lead to.
    struct Case
    {
        const char *pszName;
        // A plain function pointer takes only lambdas without captures, so the disk's id comes in
        // as an argument rather than through the fixture.
        void (*pfnEdit)(settings::MachineConfigFile &, const com::Guid &idD1);
        std::string strStart; ///< the start of the access error
    };
    const Case s_aCases[] = {
        {"immutable disk of a snapshot",
         [](settings::MachineConfigFile &f, const com::Guid &) {
             f.mediaRegistry.hardDisks.front().type = MediumType_Immutable;
         },
         "Immutable hard disk '"},
        {"base with children in the current state",
         [](settings::MachineConfigFile &f, const com::Guid &idD1) { f.storageMachine = storageWith(idD1); },
         "Hard disk '"},
    };
    for (const Case &c : s_aCases)
    {
        SCOPED_TRACE(c.pszName);
        settings::MachineConfigFile file = fixtureRecord();
        c.pfnEdit(file, m_idD1);
        fs::create_directories(machineFolder() / "Snapshots");
        file.write(com::Utf8Str(machineFile().c_str()));
        writeGlobalFile({{m_idMachine, machineFile().c_str()}});
        ASSERT_EQ(openRoot(), S_OK);
        // A machine whose settings fail to load stays registered and can be found by its id. The
        // failure shows only in get_Accessible, which itself returns S_OK, and in the access
        // error.
        ASSERT_EQ(find(m_idMachine.toString().c_str(), m_pMachine), S_OK);
        BOOL fAccessible = TRUE;
        ASSERT_EQ(m_pMachine->get_Accessible(&fAccessible), S_OK);
        EXPECT_FALSE(fAccessible);
        std::string const strError = accessError();
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test; the rest of the text, printed on failure, is left open.
        EXPECT_EQ(strError.rfind(c.strStart, 0), 0u) << strError;
        // Nothing of the half-loaded tree keeps a disk open.
        com::SafeIfaceArray<IMedium> aDisks;
        ASSERT_EQ(m_pRoot->get_HardDisks(aDisks.outParam()), S_OK);
        EXPECT_EQ(aDisks.size(), 0u);
        // Each case opens a root of its own on newly written files, so the machine and the root of
        // this one must be gone before the next round.
        m_pMachine.setNull();
        closeRoot();
    }
    // The snapshot form names the snapshot.
    settings::MachineConfigFile file = fixtureRecord();
    file.mediaRegistry.hardDisks.front().type = MediumType_Immutable;
    fs::create_directories(machineFolder());
    file.write(com::Utf8Str(machineFile().c_str()));
    writeGlobalFile({{m_idMachine, machineFile().c_str()}});
    ASSERT_EQ(openRoot(), S_OK);
    ASSERT_EQ(find(m_idMachine.toString().c_str(), m_pMachine), S_OK);
    // The first registered disk is the one S1 attaches, so S1's UUID must appear. The expected
    // words stand in the middle of the message, hence a search and not a prefix test.
    EXPECT_NE(accessError().find("cannot be directly attached to snapshot with UUID {"
                                 + std::string(m_idS1.toString().c_str()) + "} of the virtual machine 'Alpha'"),
              std::string::npos)
        << accessError();
}

TEST_F(SnapshotTreeTest, NameAndDescriptionAreSavedAndAnnounced)
{
    writeFixture();
    ComPtr<TestListener> pListener = TestListener::create();
    // Registered before the first change, so that refused calls and the unchanged name would be
    // counted too if they announced anything.
    ASSERT_EQ(source()->RegisterListener(pListener, TestArray({QuilEventType_OnSnapshotChanged}), TRUE), S_OK);
    ComPtr<ISnapshot> pS3 = findSnapshot("S3");
    ASSERT_TRUE(pS3);

    // Refusals change nothing.
    EXPECT_EQ(pS3->put_Name(nullptr), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aName is empty or NULL");
    // FindSnapshot takes a UUID text as an id, so a snapshot with such a name could not be found
    // by it.
    EXPECT_EQ(pS3->put_Name(com::Bstr(newId().toString().c_str()).raw()), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "A machine cannot have a UUID as its name");
    // The same name saves nothing and says nothing.
    ino_t const inodeBefore = inodeOf(machineFile());
    EXPECT_EQ(pS3->put_Name(com::Bstr("S3").raw()), S_OK);
    // An equal inode is the sign that no new settings file was put in the old one's place.
    EXPECT_EQ(inodeOf(machineFile()), inodeBefore);

    // The all-zero UUID is allowed as a name, which fits the lookup: it reads that text as a name
    // and not as an id.
    EXPECT_EQ(pS3->put_Name(com::Bstr("00000000-0000-0000-0000-000000000000").raw()), S_OK);
    // Events reach the listener some time after the call returns, so each count is waited for
    // before the next change. A count of 1 here also means that the refusals and the unchanged
    // name sent nothing.
    EXPECT_TRUE(waitFor([&] { return pListener->count(QuilEventType_OnSnapshotChanged) == 1; }));
    EXPECT_EQ(pS3->put_Description(com::Bstr("third").raw()), S_OK);
    EXPECT_TRUE(waitFor([&] { return pListener->count(QuilEventType_OnSnapshotChanged) == 2; }));
    // Unlike the name, a null description is accepted; it clears the text, and the file below then
    // holds an empty string.
    EXPECT_EQ(pS3->put_Description(nullptr), S_OK);
    EXPECT_TRUE(waitFor([&] { return pListener->count(QuilEventType_OnSnapshotChanged) == 3; }));
    // Waiting for a count of 3 cannot notice a fourth event that is still on its way, so a short
    // pause comes before the exact comparison.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pListener->count(QuilEventType_OnSnapshotChanged), 3);

    // The file has the new texts and the whole tree in order.
    com::Utf8Str const strFile(machineFile().c_str());
    // Reads the file from disk again, independent of the objects in memory, so what is checked
    // below is what was really saved.
    settings::MachineConfigFile const saved(&strFile);
    ASSERT_EQ(saved.llFirstSnapshot.size(), 1u);
    const settings::Snapshot &s1 = saved.llFirstSnapshot.front();
    EXPECT_EQ(s1.uuid, m_idS1);
    // The state file is written back relative to the machine folder, although the object gives out
    // the full path.
    EXPECT_EQ(s1.strStateFile, "Snapshots/s1.sav");
    ASSERT_EQ(s1.llChildSnapshots.size(), 2u);
    EXPECT_EQ(s1.llChildSnapshots.front().strName, "S2");
    EXPECT_EQ(s1.llChildSnapshots.front().llChildSnapshots.front().strName, "S4");
    EXPECT_EQ(s1.llChildSnapshots.back().strName, "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(s1.llChildSnapshots.back().strDescription, "");
    EXPECT_EQ(saved.uuidCurrentSnapshot, m_idS4);
    EXPECT_EQ(s1.llChildSnapshots.front().storage.llStorageControllers.front().llAttachedDevices.front().uuid, m_idD1);
    EXPECT_EQ(s1.timestamp.i64NanoSinceEpoch, 1700000001000000000);
    source()->UnregisterListener(pListener);
}

TEST_F(SnapshotTreeTest, SnapshotMachineFromASessionMachine)
{
    writeFixture();
    ComPtr<FakeSession> pSession = FakeSession::create();
    // The write lock makes the session machine, which the test then gets through the fake session.
    ASSERT_EQ(m_pMachine->LockMachine(static_cast<ISession *>(pSession), LockType_Write), S_OK) << lastErrorText();
    ComPtr<IMachine> pSM;
    ASSERT_EQ(pSession->get_Machine(pSM.asOutParam()), S_OK);
    // The downcast works because everything runs in one process: the interface pointer leads to
    // the session machine itself and not to a proxy.
    SessionMachine *pSessionMachine = static_cast<SessionMachine *>(static_cast<IMachine *>(pSM));
    com::Guid const idSnap = newId();

    ComObjPtr<SnapshotMachine> pSnap;
    ASSERT_EQ(pSnap.createObject(), S_OK);
    EXPECT_EQ(pSnap->init(pSessionMachine, idSnap, com::Utf8Str("/somewhere/x.sav")), E_FAIL); // no lock held
    ComObjPtr<SnapshotMachine> pNull;
    ASSERT_EQ(pNull.createObject(), S_OK);
    // No lock is held here either, yet the result is E_INVALIDARG and not E_FAIL, so the empty id
    // is noticed before the missing lock.
    EXPECT_EQ(pNull->init(pSessionMachine, com::Guid(), com::Utf8Str()), E_INVALIDARG);
    // An object whose init failed is not initialised a second time; a new one takes its place.
    ASSERT_EQ(pSnap.createObject(), S_OK);
    {
        // Held just for init, which needs the session machine's write lock; the calls below take
        // place without it.
        util::AutoWriteLock alock(pSessionMachine);
        ASSERT_EQ(pSnap->init(pSessionMachine, idSnap, com::Utf8Str("/somewhere/x.sav")), S_OK);
    }
    // The current state's disk now belongs to the snapshot (the taking of a snapshot gives the
    // current state a new image); the copy has the same storage.
    EXPECT_EQ(snapshotIdsOf("Snapshots/D2.qdi"), (std::vector<std::string>{idSnap.toString().c_str()}));
    ComPtr<IMedium> pDisk;
    EXPECT_EQ(pSnap->GetMedium(com::Bstr("SATA").raw(), 0, 0, pDisk.asOutParam()), S_OK);
    EXPECT_TRUE(pDisk);
    com::Bstr bstr;
    EXPECT_EQ(pSnap->get_StateFilePath(bstr.asOutParam()), S_OK);
    EXPECT_EQ(text(bstr), "/somewhere/x.sav");

    // A later change of the session machine stays out of the copy.
    ComPtr<INetworkAdapter> pAdapter;
    ASSERT_EQ(pSM->GetNetworkAdapter(0, pAdapter.asOutParam()), S_OK);
    ASSERT_EQ(pAdapter->put_Enabled(TRUE), S_OK) << lastErrorText();
    ComPtr<INetworkAdapter> pCopy;
    ASSERT_EQ(pSnap->GetNetworkAdapter(0, pCopy.asOutParam()), S_OK);
    // Starts as TRUE, the value just set on the session machine, so only a real answer from the
    // copy can turn it to FALSE.
    BOOL fEnabled = TRUE;
    EXPECT_EQ(pCopy->get_Enabled(&fEnabled), S_OK);
    EXPECT_FALSE(fEnabled);
    ULONG cbMemory = 0;
    ASSERT_EQ(pSM->put_MemorySize(512), S_OK);
    EXPECT_EQ(pSnap->get_MemorySize(&cbMemory), S_OK);
    // The session machine now has 512; the copy still answers with the 128 it had at init.
    EXPECT_EQ(cbMemory, 128u);

    // Its end takes the snapshot off the disk and leaves the session machine's attachment alone.
    pSnap->uninit();
    EXPECT_EQ(snapshotIdsOf("Snapshots/D2.qdi"), (std::vector<std::string>{}));
    EXPECT_EQ(pSM->GetMedium(com::Bstr("SATA").raw(), 0, 0, pDisk.asOutParam()), S_OK);
    EXPECT_TRUE(pDisk);
    // The session machine's reference is dropped before the lock that made it ends.
    pSM.setNull();
    pSession->UnlockMachine();
}

TEST_F(SnapshotTreeTest, SnapshotMachineRefusesWhatWouldChangeItOrItsMachine)
{
    // A session, a VM process, a medium or the registry reached through a snapshot's machine
    // would change the frozen copy or the real machine from it.
    writeFixture();
    ComPtr<IMachine> pSnap;
    // The empty text finds the root snapshot S1.
    ASSERT_EQ(findSnapshot("")->get_Machine(pSnap.asOutParam()), S_OK);
    ComPtr<FakeSession> pSession = FakeSession::create();
    ComPtr<IProgress> pProgress;
    com::SafeIfaceArray<IMedium> media;
    struct Case
    {
        const char *pszWhat;
        // The calls capture local variables, which a plain function pointer could not hold; they
        // capture by reference and so must run within this test.
        std::function<HRESULT()> fnCall;
    };
    for (Case const &c : {
             Case{"LockMachine", [&] { return pSnap->LockMachine(static_cast<ISession *>(pSession), LockType_Write); }},
             Case{"LaunchVMProcess",
                  [&] {
                      return pSnap->LaunchVMProcess(static_cast<ISession *>(pSession), com::Bstr("headless").raw(),
                                                    nullptr, pProgress.asOutParam());
                  }},
             Case{"MountMedium", [&] { return pSnap->MountMedium(com::Bstr("SATA").raw(), 0, 0, nullptr, TRUE); }},
             Case{"Unregister", [&] { return pSnap->Unregister(CleanupMode_Full, media.outParam()); }},
         })
    {
        SCOPED_TRACE(c.pszWhat);
        EXPECT_EQ(c.fnCall(), QUIL_E_INVALID_VM_STATE);
        EXPECT_EQ(lastErrorText(), "The machine is not mutable (state is PoweredOff)");
    }
    SessionState enmSession = SessionState_Null;
    EXPECT_EQ(m_pMachine->get_SessionState(&enmSession), S_OK);
    // Neither LockMachine nor LaunchVMProcess got through to the real machine: it has no session.
    EXPECT_EQ(enmSession, SessionState_Unlocked);
    ComPtr<IMedium> pDisk;
    EXPECT_EQ(pSnap->GetMedium(com::Bstr("SATA").raw(), 0, 0, pDisk.asOutParam()), S_OK);
    // The refused MountMedium, called with no medium, has not emptied the slot of S1's disk.
    EXPECT_TRUE(pDisk);
    ULONG cSnapshots = 0;
    EXPECT_EQ(m_pMachine->get_SnapshotCount(&cSnapshots), S_OK);
    // A full Unregister that reached the real machine would have taken its tree apart; all 4
    // snapshots are still there.
    EXPECT_EQ(cSnapshots, 4u);
}

} // namespace snapshot_tree_test
