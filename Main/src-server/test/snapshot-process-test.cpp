// A machine with snapshots through the server program: opened and registered, its tree read
// through ISnapshot proxies, a snapshot renamed (the file saved, the change announced), and
// unregistered with its media handed back in order and deleted; snapshots taken and restored
// by a client playing the console, read again by the next server; snapshots deleted by such a
// client; and a VM process that dies while taking a snapshot.
#include "disk-chain.h"
#include "event-test-support.h"
#include "front-end-fixture.h"
#include "medium-images.h"
#include "progress-outcome.h"
#include "server-fixture.h"
#include "snapshot-tree-record.h"

#include <main/progress.h>

#include <com/activation.h>
#include <glue/com-ptr.h>
#include <glue/error-info.h>
#include <glue/safearray.h>
#include <QuilAPI.h>
#include <QuilAPIProxies.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace {

using namespace snapfix;

// The check does not end the test, so after a failing get_Name the caller goes on to compare
// whatever text the string holds.
std::string nameOf(ISnapshot *p)
{
    com::Bstr bstr;
    EXPECT_EQ(S_OK, p->get_Name(bstr.asOutParam()));
    return text(bstr);
}

// Joins the two halves of a test: ServerTest runs the server program and gives m_pRoot, while
// SnapshotTree gives the ids and the record of "Alpha" that the first test writes to disk.
class SnapshotProcessTest : public ServerTest<>, public SnapshotTree
{
protected:
    void SetUp() override
    {
        // Registration comes first because connecting needs a registered server to start. The
        // wrapper matters: a fatal assertion in a called function leaves just that function, and
        // SetUp would otherwise go on to connect.
        ASSERT_NO_FATAL_FAILURE(registerServer(QUIL_SVC_COPY_PATH));
        ASSERT_NO_FATAL_FAILURE(connectRoot());
    }
    void TearDown() override
    {
        ServerTest::TearDown();
    }

};

// The test process writes the images and the settings file itself, so the server meets "Alpha" as
// a machine that already exists. The steps build on one another: the children read first are the
// ones renamed later, and the media handed back by Unregister are the ones given to Delete.
TEST_F(SnapshotProcessTest, TreeIsReadRenamedAndUnregisteredWithItsMedia)
{
    fs::path const folder = m_folder.path() / "vms/Alpha";
    fs::path const file = folder / "Alpha.quil";
    fs::create_directories(folder / "Snapshots");
    // Parents are made before their children, as makeDiff is given the parent's file: B, then D1
    // on B, then D2 on D1. The ids are those the media are expected to have when they are handed
    // back below.
    makeBase(folder / "B.qdi", m_idB);
    makeDiff(folder / "Snapshots/D1.qdi", folder / "B.qdi", m_idD1);
    makeDiff(folder / "Snapshots/D2.qdi", folder / "Snapshots/D1.qdi", m_idD2);
    // The stream is a temporary that closes at the end of the statement, so the content is on disk
    // before the server opens the machine.
    std::ofstream(folder / "Snapshots/s1.sav") << "state";
    fixtureRecord().write(com::Utf8Str(file.c_str()));

    ComPtr<IMachine> pMachine;
    ASSERT_EQ(S_OK, m_pRoot->OpenMachine(com::Bstr(file.c_str()).raw(), pMachine.asOutParam())) << lastErrorText();
    ASSERT_EQ(S_OK, m_pRoot->RegisterMachine(pMachine)) << lastErrorText();

    // The tree through proxies.
    ULONG cSnapshots = 0;
    EXPECT_EQ(S_OK, pMachine->get_SnapshotCount(&cSnapshots));
    // The four are S1 at the root, S2 and S3 below it, and S4 below S2; the checks that follow
    // walk these links in both directions.
    EXPECT_EQ(4u, cSnapshots);
    ComPtr<ISnapshot> pRoot;
    ASSERT_EQ(S_OK, pMachine->FindSnapshot(com::Bstr("").raw(), pRoot.asOutParam())) << lastErrorText();
    EXPECT_EQ("S1", nameOf(pRoot));
    com::SafeIfaceArray<ISnapshot> children;
    ASSERT_EQ(S_OK, pRoot->get_Children(children.outParam()));
    ASSERT_EQ(2u, children.size());
    EXPECT_EQ("S2", nameOf(children[0]));
    EXPECT_EQ("S3", nameOf(children[1]));
    ComPtr<ISnapshot> pCurrent;
    ASSERT_EQ(S_OK, pMachine->get_CurrentSnapshot(pCurrent.asOutParam()));
    EXPECT_EQ("S4", nameOf(pCurrent));
    ComPtr<ISnapshot> pParent;
    ASSERT_EQ(S_OK, pCurrent->get_Parent(pParent.asOutParam()));
    EXPECT_EQ("S2", nameOf(pParent));
    ComPtr<IMachine> pSnapMachine;
    ASSERT_EQ(S_OK, pRoot->get_Machine(pSnapMachine.asOutParam()));
    // Starts at a value other than the expected 64, so a getter that succeeds without storing
    // anything is caught.
    ULONG cbMemory = 0;
    EXPECT_EQ(S_OK, pSnapMachine->get_MemorySize(&cbMemory));
    EXPECT_EQ(64u, cbMemory);

    // A rename is saved at once and announced.
    ComPtr<IEventSource> pSource;
    ASSERT_EQ(S_OK, m_pRoot->get_EventSource(pSource.asOutParam()));
    ComPtr<IEventListener> pPassive;
    ASSERT_EQ(S_OK, pSource->CreateListener(pPassive.asOutParam()));
    // The listener is registered before the rename, or the event could pass unseen. FALSE makes it
    // passive: nothing is called back, and the event waits until GetEvent fetches it.
    ASSERT_EQ(S_OK, pSource->RegisterListener(pPassive, TestArray({QuilEventType_OnSnapshotChanged}), FALSE));
    // children[1] was checked above to be S3, which is why the event has to carry S3's id.
    ASSERT_EQ(S_OK, children[1]->put_Name(com::Bstr("Renamed").raw())) << lastErrorText();
    ComPtr<IEvent> pEvent;
    ASSERT_EQ(S_OK, pSource->GetEvent(pPassive, 10000, pEvent.asOutParam()));
    // A success code alone does not show that an event came within the ten seconds, so the pointer
    // is checked before it is used.
    ASSERT_TRUE(pEvent);
    ComPtr<ISnapshotChangedEvent> pChanged;
    ASSERT_EQ(S_OK, pEvent->QueryInterface(IID_ISnapshotChangedEvent, reinterpret_cast<void **>(pChanged.asOutParam())));
    com::Bstr bstrId;
    EXPECT_EQ(S_OK, pChanged->get_SnapshotId(bstrId.asOutParam()));
    EXPECT_EQ(std::string(m_idS3.toString().c_str()), text(bstrId));
    pSource->EventProcessed(pPassive, pEvent);
    pSource->UnregisterListener(pPassive);
    std::stringstream ss;
    // No SaveSettings call lies between the rename and this read, so finding the new name in the
    // file shows that put_Name wrote it.
    ss << std::ifstream(file).rdbuf();
    EXPECT_NE(std::string::npos, ss.str().find("name=\"Renamed\"")) << ss.str();

    // Unregistering hands back the current state's disk, then the snapshots' (children first).
    com::SafeIfaceArray<IMedium> media;
    ASSERT_EQ(S_OK, pMachine->Unregister(CleanupMode_Full, media.outParam())) << lastErrorText();
    std::vector<std::string> ids;
    for (size_t i = 0; i < media.size(); ++i)
    {
        com::Bstr bstr;
        EXPECT_EQ(S_OK, media[i]->get_Id(bstr.asOutParam()));
        ids.push_back(text(bstr));
    }
    // D2 is based on D1 and D1 on B, so in this order an image comes before the one it depends on.
    // The array goes to Delete as it is.
    EXPECT_EQ((std::vector<std::string>{m_idD2.toString().c_str(), m_idD1.toString().c_str(),
                                        m_idB.toString().c_str()}),
              ids);
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, pMachine->Delete(media.array(), pProgress.asOutParam())) << lastErrorText();
    ASSERT_EQ(S_OK, pProgress->WaitForCompletion(-1));
    // Delete's own S_OK covers starting the task; the outcome is in the progress. Starting from
    // E_FAIL keeps an unset result from passing as success.
    LONG lResult = E_FAIL;
    EXPECT_EQ(S_OK, pProgress->get_ResultCode(&lResult));
    EXPECT_EQ(S_OK, lResult);
    // With the folder gone, the settings file, the saved state and the Snapshots folder are gone
    // too, not just the three images.
    EXPECT_FALSE(fs::exists(folder));
}

/** A 64 MiB disk image made through the root object. */
ComPtr<IMedium> createDisk(IQuillstone *pRoot, const fs::path &path)
{
    ComPtr<IMedium> pDisk;
    EXPECT_EQ(S_OK, pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr(path.c_str()).raw(), pDisk.asOutParam()));
    ComPtr<IProgress> pProgress;
    EXPECT_EQ(S_OK, pDisk->CreateBaseStorage(64 << 20, MediumVariant_Standard, pProgress.asOutParam()));
    // The storage is created by a task, so the wait keeps callers from writing to or attaching an
    // image that is still being made. The pointer is tested because a failed call may leave no
    // progress to wait for.
    if (pProgress)
    {
        EXPECT_EQ(S_OK, pProgress->WaitForCompletion(30000));
    }
    return pDisk;
}

// Gives the id as text, the form in which the tests compare it with ids read from image files and
// from the settings file.
std::string idOf(IMedium *p)
{
    com::Bstr bstr;
    EXPECT_EQ(S_OK, p->get_Id(bstr.asOutParam()));
    return text(bstr);
}

/** Write-locks the machine with a new fake session: pSM its session machine. */
ComPtr<FakeSession> lockWrite(IMachine *pMachine, ComPtr<IMachine> &pSM)
{
    // The session has to hold the lock before it can give out its machine. The checks are
    // non-fatal because the function returns a value, so callers test pSM to learn whether the
    // lock succeeded.
    ComPtr<FakeSession> pSession = FakeSession::create();
    EXPECT_EQ(S_OK, pMachine->LockMachine(static_cast<ISession *>(pSession), LockType_Write));
    EXPECT_EQ(S_OK, pSession->get_Machine(pSM.asOutParam()));
    return pSession;
}

/** Write-locks the machine and attaches the disk at SATA port 0, saved; pSM its session machine. */
ComPtr<FakeSession> lockWithDisk(IMachine *pMachine, IMedium *pDisk, ComPtr<IMachine> &pSM)
{
    ComPtr<FakeSession> pSession = lockWrite(pMachine, pSM);
    if (!pSM)
        return pSession;
    // The controller has to be there before a disk can be attached to it, and both changes go into
    // the settings file with the save, where a later session finds them.
    EXPECT_EQ(S_OK, pSM->AddStorageController(com::Bstr("SATA").raw(), StorageBus_SATA, nullptr));
    EXPECT_EQ(S_OK, pSM->AttachDevice(com::Bstr("SATA").raw(), 0, 0, DeviceType_HardDisk, pDisk)) << lastErrorText();
    EXPECT_EQ(S_OK, pSM->SaveSettings()) << lastErrorText();
    return pSession;
}

/** The machine "Alpha" write-locked by a fake session of this process, and the console's part. */
struct LockedAlpha
{
    // The base image. unlock() leaves this reference alone, so tests can still ask for its id
    // afterwards.
    ComPtr<IMedium> pAlpha;
    ComPtr<IMachine> pSM;
    ComPtr<FakeSession> pSession;
    // The same session machine as pSM, seen through the interface the console uses to take,
    // restore and delete snapshots.
    ComPtr<IInternalMachineControl> pControl;
    ComPtr<IConsole> pConsole;

    /** Ends the session. */
    HRESULT unlock()
    {
        // Both references to the session machine are dropped before the session ends. Raw pointers
        // copied from them earlier keep nothing alive and must not be used after this call.
        pControl.setNull();
        pSM.setNull();
        return pSession->UnlockMachine();
    }
};

/**
 * Creates and registers "Alpha" in folder as rpMachine, with the 64 MiB "Alpha.qdi" holding 'A'
 * at 0, and write-locks it with the disk at SATA port 0.
 */
void lockNewAlpha(IQuillstone *pRoot, const fs::path &folder, ComPtr<IMachine> &rpMachine, LockedAlpha &r)
{
    // The function is void so that it can use fatal assertions. A failure leaves r partly filled,
    // hence callers wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(S_OK, pRoot->CreateMachine(com::Bstr((folder / "Alpha.quil").c_str()).raw(), com::Bstr("Alpha").raw(),
                                         nullptr, nullptr, FALSE, rpMachine.asOutParam()))
        << lastErrorText();
    ASSERT_EQ(S_OK, pRoot->RegisterMachine(rpMachine)) << lastErrorText();
    r.pAlpha = createDisk(pRoot, folder / "Alpha.qdi");
    ASSERT_TRUE(r.pAlpha);
    // Written before any snapshot exists, so 'A' lies in the base image and later differencing
    // images read it through their chain.
    diskchain::writePattern(r.pAlpha, 0, 'A');
    r.pSession = lockWithDisk(rpMachine, r.pAlpha, r.pSM);
    ASSERT_TRUE(r.pSM);
    ASSERT_EQ(S_OK, r.pSM->QueryInterface(IID_IInternalMachineControl, reinterpret_cast<void **>(r.pControl.asOutParam())));
    ASSERT_EQ(S_OK, r.pSession->get_Console(r.pConsole.asOutParam()));
}

/** Takes an offline snapshot as the console does: a progress of its own, begin and end. */
void takeOfflineSnapshot(IInternalMachineControl *pControl, IConsole *pConsole, const char *pszName)
{
    ComObjPtr<Progress> pProgress;
    ASSERT_EQ(S_OK, pProgress.createObject());
    ASSERT_EQ(S_OK, pProgress->init(FALSE, 2, com::Bstr("Taking a snapshot").raw()));
    // The call needs somewhere to store a path; nothing here reads it.
    com::Bstr bstrPath;
    ASSERT_EQ(S_OK, pControl->BeginTakingSnapshot(pConsole, com::Bstr(pszName).raw(), nullptr, pProgress, FALSE,
                                                  bstrPath.asOutParam()))
        << lastErrorText();
    // Closes what BeginTakingSnapshot opened, with TRUE for success. The crash test below covers a
    // process that dies between the two calls.
    ASSERT_EQ(S_OK, pControl->EndTakingSnapshot(TRUE)) << lastErrorText();
}

// The images go like this: S1 leaves the machine on a first image over Alpha.qdi, S2 on a second
// over the first, and restoring S1 replaces the second with a third over Alpha.qdi. So the first,
// which S2 holds, and the third remain.
TEST_F(SnapshotProcessTest, SnapshotsTakenAndRestoredByAClientAreReadAgainByTheNextServer)
{
    fs::path const folder = m_folder.path() / "vms/Alpha";
    fs::path const file = folder / "Alpha.quil";
    LockedAlpha alpha;
    ASSERT_NO_FATAL_FAILURE(lockNewAlpha(m_pRoot, folder, m_pMachine, alpha));
    // Kept as text because the references to the machine are released before the next server
    // starts, and the id is what finds the machine again there.
    com::Bstr bstrMachineId;
    ASSERT_EQ(S_OK, m_pMachine->get_Id(bstrMachineId.asOutParam()));
    ComPtr<IMedium> pAlpha = alpha.pAlpha;
    std::string const strContentA = diskchain::contentDigest(pAlpha);

    std::string idDiff1, idDiff3;
    {
        // These pointers borrow from alpha without owning anything. The block ends before
        // alpha.unlock() releases the objects, and it also lets go of the snapshot, progress and
        // medium references taken inside.
        IMachine *const pSM = alpha.pSM;
        IInternalMachineControl *const pControl = alpha.pControl;
        IConsole *const pConsole = alpha.pConsole;
        for (const char *pszName : {"S1", "S2"})
        {
            ASSERT_NO_FATAL_FAILURE(takeOfflineSnapshot(pControl, pConsole, pszName));
            ComPtr<IMedium> pCurrent;
            ASSERT_EQ(S_OK, pSM->GetMedium(com::Bstr("SATA").raw(), 0, 0, pCurrent.asOutParam()));
            // Just the first round's image is remembered. The second round's has to vanish with
            // the restore, which the exact folder listing below checks without needing its id.
            if (idDiff1.empty())
                idDiff1 = idOf(pCurrent);
            // Both rounds write 'B' at 1 MiB, into the image made by the snapshot just taken. Had
            // the restore kept either image in the chain, the digest would differ from the one
            // taken when the disk held just 'A'.
            diskchain::writePattern(pCurrent, 1 << 20, 'B');
        }

        ComPtr<ISnapshot> pS1;
        ASSERT_EQ(S_OK, pSM->FindSnapshot(com::Bstr("S1").raw(), pS1.asOutParam()));
        MachineState enmState = MachineState_Null;
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(S_OK, pControl->RestoreSnapshot(pConsole, pS1, &enmState, pProgress.asOutParam())) << lastErrorText();
        EXPECT_EQ(MachineState_RestoringSnapshot, enmState);
        ASSERT_EQ(S_OK, pProgress->WaitForCompletion(30000));
        LONG lResult = E_FAIL;
        EXPECT_EQ(S_OK, pProgress->get_ResultCode(&lResult));
        EXPECT_EQ(S_OK, lResult);
        ComPtr<IMedium> pCurrent;
        ASSERT_EQ(S_OK, pSM->GetMedium(com::Bstr("SATA").raw(), 0, 0, pCurrent.asOutParam()));
        idDiff3 = idOf(pCurrent);
        EXPECT_EQ(strContentA, diskchain::contentDigest(pCurrent));
    }
    EXPECT_EQ(S_OK, alpha.unlock());

    // On disk: S2's image and the restored state's, each on its parent; the tree in the file.
    std::vector<std::string> llImages;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder / "Snapshots"))
        llImages.push_back(entry.path().filename().string());
    // Directory iteration has no set order, and which id sorts first differs between runs, so both
    // lists are sorted before they are compared.
    std::sort(llImages.begin(), llImages.end());
    std::vector<std::string> llExpected{"{" + idDiff1 + "}.qdi", "{" + idDiff3 + "}.qdi"};
    std::sort(llExpected.begin(), llExpected.end());
    EXPECT_EQ(llExpected, llImages);
    // The second id of the pair is the parent's, as stored in the image file itself. The third
    // image hangs on Alpha.qdi and not on the first, since S1 was taken when the disk was
    // Alpha.qdi.
    EXPECT_EQ(idOf(pAlpha), std::string(idsInFile(folder / ("Snapshots/{" + idDiff1 + "}.qdi")).second.toString().c_str()));
    EXPECT_EQ(idOf(pAlpha), std::string(idsInFile(folder / ("Snapshots/{" + idDiff3 + "}.qdi")).second.toString().c_str()));
    std::string strS1Id;
    {
        com::Utf8Str const strFile(file.c_str());
        settings::MachineConfigFile const saved(&strFile);
        ASSERT_EQ(1u, saved.llFirstSnapshot.size());
        const settings::Snapshot &s1 = saved.llFirstSnapshot.front();
        EXPECT_EQ("S1", std::string(s1.strName.c_str()));
        ASSERT_EQ(1u, s1.llChildSnapshots.size());
        EXPECT_EQ("S2", std::string(s1.llChildSnapshots.front().strName.c_str()));
        strS1Id = s1.uuid.toString().c_str();
        // The current snapshot is S1 although S2 was taken last: restoring moves it back, and a
        // snapshot taken next would become S2's sibling.
        EXPECT_EQ(strS1Id, std::string(saved.uuidCurrentSnapshot.toString().c_str()));
        EXPECT_EQ(idDiff3, std::string(saved.storageMachine.llStorageControllers.front()
                                           .llAttachedDevices.front().uuid.toString().c_str()));
    }
    // The references to the server's objects are let go of here, so that the server can end;
    // unlock() already dropped those to the session machine. One kept by mistake could make the
    // wait below fail.
    pAlpha.setNull();
    alpha.pAlpha.setNull();
    m_pMachine.setNull();
    m_pRoot.setNull();

    // The next server reads the same tree.
    ASSERT_TRUE(waitForServerEnd(m_home));
    // This connection starts a new server process, which knows the machine just from the files the
    // first one left.
    connectRoot();
    ASSERT_EQ(S_OK, m_pRoot->FindMachine(bstrMachineId.raw(), m_pMachine.asOutParam())) << lastErrorText();
    BOOL fAccessible = FALSE;
    ASSERT_EQ(S_OK, m_pMachine->get_Accessible(&fAccessible));
    ASSERT_TRUE(fAccessible);
    ComPtr<ISnapshot> pFirst;
    ASSERT_EQ(S_OK, m_pMachine->FindSnapshot(com::Bstr("").raw(), pFirst.asOutParam())) << lastErrorText();
    EXPECT_EQ("S1", nameOf(pFirst));
    com::SafeIfaceArray<ISnapshot> children;
    ASSERT_EQ(S_OK, pFirst->get_Children(children.outParam()));
    ASSERT_EQ(1u, children.size());
    EXPECT_EQ("S2", nameOf(children[0]));
    ComPtr<ISnapshot> pCurrentSnapshot;
    ASSERT_EQ(S_OK, m_pMachine->get_CurrentSnapshot(pCurrentSnapshot.asOutParam()));
    EXPECT_EQ("S1", nameOf(pCurrentSnapshot));
    ComPtr<IMedium> pCurrent;
    ASSERT_EQ(S_OK, m_pMachine->GetMedium(com::Bstr("SATA").raw(), 0, 0, pCurrent.asOutParam())) << lastErrorText();
    EXPECT_EQ(idDiff3, idOf(pCurrent));
    EXPECT_EQ(strContentA, diskchain::contentDigest(pCurrent));
}

// A client playing the console deletes the middle one of three snapshots (its image merges
// forward into the next) and then the first (the base image takes the next image's data and the
// last snapshot holds it); the files and the settings file on disk follow.
TEST_F(SnapshotProcessTest, SnapshotsDeletedByAClientFoldTheirImages)
{
    fs::path const folder = m_folder.path() / "vms/Alpha";
    fs::path const file = folder / "Alpha.quil";
    LockedAlpha alpha;
    ASSERT_NO_FATAL_FAILURE(lockNewAlpha(m_pRoot, folder, m_pMachine, alpha));
    // Stays usable after alpha.unlock(), which releases pSM and pControl but not the base image.
    IMedium *const pAlpha = alpha.pAlpha;
    IMachine *const pSM = alpha.pSM;
    IInternalMachineControl *const pControl = alpha.pControl;
    IConsole *const pConsole = alpha.pConsole;
    std::vector<std::string> llImages; // the image each snapshot left to the current state
    char chFill = 'B';
    for (const char *pszName : {"S1", "S2", "S3"})
    {
        ASSERT_NO_FATAL_FAILURE(takeOfflineSnapshot(pControl, pConsole, pszName));
        ComPtr<IMedium> pCurrent;
        ASSERT_EQ(S_OK, pSM->GetMedium(com::Bstr("SATA").raw(), 0, 0, pCurrent.asOutParam()));
        llImages.push_back(idOf(pCurrent));
        // The id is added before the offset is worked out, so the rounds write 'B' at 1 MiB, 'C'
        // at 2 MiB and 'D' at 3 MiB. Each image gets a region of its own, clear of the 'A' at 0,
        // so data lost in a merge changes the digest.
        diskchain::writePattern(pCurrent, uint64_t(llImages.size()) << 20, chFill++);
    }
    ComPtr<IMedium> pCurrent;
    ASSERT_EQ(S_OK, pSM->GetMedium(com::Bstr("SATA").raw(), 0, 0, pCurrent.asOutParam()));
    std::string const strContent = diskchain::contentDigest(pCurrent);

    // Before the loop the chain is Alpha.qdi, llImages[0], [1], [2], held by S1, S2, S3 and the
    // current state in turn. Deleting S2 merges [0] into [1]; deleting S1 then merges [1] into
    // Alpha.qdi, leaving [2] directly on it.
    for (const char *pszName : {"S2", "S1"})
    {
        ComPtr<ISnapshot> pSnapshot;
        ASSERT_EQ(S_OK, pSM->FindSnapshot(com::Bstr(pszName).raw(), pSnapshot.asOutParam())) << lastErrorText();
        com::Bstr bstrId;
        ASSERT_EQ(S_OK, pSnapshot->get_Id(bstrId.asOutParam()));
        MachineState enmState = MachineState_Null;
        ComPtr<IProgress> pProgress;
        // Passing the same id twice names this one snapshot, and FALSE leaves its children in the
        // tree.
        ASSERT_EQ(S_OK, pControl->DeleteSnapshot(pConsole, bstrId.raw(), bstrId.raw(), FALSE, &enmState,
                                                 pProgress.asOutParam()))
            << lastErrorText();
        EXPECT_EQ(MachineState_DeletingSnapshot, enmState);
        auto const [hrc, strError] = finish(pProgress);
        ASSERT_EQ(S_OK, hrc) << pszName << ": " << strError;
    }
    // pCurrent was fetched before the deletions and still names the current image, because neither
    // merge replaces llImages[2]. Reading it now goes through the shortened chain.
    EXPECT_EQ(strContent, diskchain::contentDigest(pCurrent));
    pCurrent.setNull();
    EXPECT_EQ(S_OK, alpha.unlock());

    // Left on disk: Alpha.qdi, under the current state's image; S3 holds Alpha.qdi.
    std::vector<std::string> llFiles;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder / "Snapshots"))
        llFiles.push_back(entry.path().filename().string());
    EXPECT_EQ(std::vector<std::string>{"{" + llImages[2] + "}.qdi"}, llFiles);
    EXPECT_EQ(idOf(pAlpha),
              std::string(idsInFile(folder / ("Snapshots/{" + llImages[2] + "}.qdi")).second.toString().c_str()));
    com::Utf8Str const strFile(file.c_str());
    settings::MachineConfigFile const saved(&strFile);
    ASSERT_EQ(1u, saved.llFirstSnapshot.size());
    const settings::Snapshot &s3 = saved.llFirstSnapshot.front();
    EXPECT_EQ("S3", std::string(s3.strName.c_str()));
    EXPECT_TRUE(s3.llChildSnapshots.empty());
    // S3 was taken on llImages[1]; its attachment has to follow that image's data into Alpha.qdi,
    // or the saved snapshot would name an image that no longer exists.
    EXPECT_EQ(idOf(pAlpha),
              std::string(s3.storage.llStorageControllers.front().llAttachedDevices.front().uuid.toString().c_str()));
    EXPECT_EQ(llImages[2], std::string(saved.storageMachine.llStorageControllers.front()
                                           .llAttachedDevices.front().uuid.toString().c_str()));
    // The registry nests children under their parents, so one root with one childless child shows
    // that neither merged image is still listed.
    ASSERT_EQ(1u, saved.mediaRegistry.hardDisks.size());
    const settings::Medium &rAlpha = saved.mediaRegistry.hardDisks.front();
    EXPECT_EQ(idOf(pAlpha), std::string(rAlpha.uuid.toString().c_str()));
    ASSERT_EQ(1u, rAlpha.children.size());
    EXPECT_EQ(llImages[2], std::string(rAlpha.children.front().uuid.toString().c_str()));
    EXPECT_TRUE(rAlpha.children.front().children.empty());
}

// Adds nothing to its base. It exists because the tests of one suite must share one fixture class,
// and this test needs the front end's.
class SnapshotCrashProcessTest : public FrontEndProcessTest
{
};

// The VM process dies between the begin and the end of an online snapshot: its image and saved
// state go, the snapshot is not there, and the machine can be locked again.
TEST_F(SnapshotCrashProcessTest, AVmProcessDyingWhileTakingASnapshotLeavesNothingBehind)
{
    fs::path const folder = m_settings.parent_path();
    ComPtr<IMedium> pAlpha = createDisk(m_pRoot, folder / "Alpha.qdi");
    ASSERT_TRUE(pAlpha);
    {
        // This process attaches the disk in a session of its own and ends it before the launch,
        // since the VM process needs the machine's lock for itself.
        ComPtr<IMachine> pSM;
        ComPtr<FakeSession> pSession = lockWithDisk(m_pMachine, pAlpha, pSM);
        ASSERT_TRUE(pSM);
        pSM.setNull();
        ASSERT_EQ(S_OK, pSession->UnlockMachine());
    }

    ComPtr<FakeSession> pSession;
    launch("snapcrash", pSession);
    // The snapshot's line is looked up in the log just after this wait, so it has to be written
    // before "crashing" is.
    ASSERT_TRUE(waitFor([&] { return log().find("crashing") != std::string::npos; })) << log();
    std::string const strLog = log();
    // The zeros are S_OK, so a begin that failed does not match. The searched text is 20
    // characters long, which makes the path start at pos + 20 and run to the line's end: a newline
    // at pos + 50 gives a path of 30 characters.
    size_t const pos = strLog.find("snapshot 0x00000000 ");
    ASSERT_NE(std::string::npos, pos) << strLog;
    fs::path const sav = strLog.substr(pos + 20, strLog.find('\n', pos) - pos - 20);
    // Also shows that the path was cut out correctly; a wrong one would let the check that the
    // file is gone pass for no reason.
    EXPECT_EQ(folder / "Snapshots", sav.parent_path());
    // The server learns of the death some time after it happens. The checks on files and settings
    // come after this wait because the clean-up has to be done by then.
    EXPECT_TRUE(waitFor([&] { return sessionState() == SessionState_Unlocked; }));
    EXPECT_EQ(MachineState_Aborted, machineState());

    EXPECT_FALSE(fs::exists(sav));
    std::error_code ec;
    // With an error code this returns false instead of throwing, so a missing Snapshots folder
    // fails the check and the message says why.
    EXPECT_TRUE(fs::is_empty(folder / "Snapshots", ec)) << ec.message();
    ULONG cSnapshots = 1;
    EXPECT_EQ(S_OK, m_pMachine->get_SnapshotCount(&cSnapshots));
    EXPECT_EQ(0u, cSnapshots);
    ComPtr<IMedium> pCurrent;
    ASSERT_EQ(S_OK, m_pMachine->GetMedium(com::Bstr("SATA").raw(), 0, 0, pCurrent.asOutParam()));
    // The drive has to be back on the base image itself, not on the image that was made for the
    // snapshot.
    EXPECT_EQ(idOf(pAlpha), idOf(pCurrent));
    com::SafeIfaceArray<IMedium> children;
    EXPECT_EQ(S_OK, pAlpha->get_Children(children.outParam()));
    // The lost image must leave the server's own tree of media as well as the disk; the settings
    // file is checked for the same below.
    EXPECT_EQ(0u, children.size());
    {
        com::Utf8Str const strFile(m_settings.c_str());
        settings::MachineConfigFile const saved(&strFile);
        EXPECT_TRUE(saved.llFirstSnapshot.empty());
        ASSERT_EQ(1u, saved.mediaRegistry.hardDisks.size());
        EXPECT_TRUE(saved.mediaRegistry.hardDisks.front().children.empty());
    }

    ComPtr<IMachine> pSM;
    // A lock left behind by the dead process would make this fail and leave pSM null.
    ComPtr<FakeSession> pAgain = lockWrite(m_pMachine, pSM);
    EXPECT_TRUE(pSM);
    pSM.setNull();
    EXPECT_EQ(S_OK, pAgain->UnlockMachine());
}

} // namespace
