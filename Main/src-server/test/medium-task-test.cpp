// Storage operations of media in process: the refusals before any task, a creation that a
// scripted back end holds (the Creating state, pending children, cancelling), the synchronous
// run, auto-reset under an immutable base, and library failures during deletion and reset.
#include "medium-images.h"
#include "medium-task-support.h"
#include "registry-fixture.h"
#include "wait-until.h"

#include <server/medium/medium-lock.h>
#include <server/medium/medium.h>

#include <main/progress.h>

#include <ddu/vd-testhooks.h>
#include <glue/auto-lock.h>
#include <glue/result-codes.h>
#include <QuilAPINotImpl.h>

#include <functional>
#include <fstream>
#include <sstream>

namespace medium_task_test {

// Runs the storage operations inside the test process, where a test can call the implementation's
// own methods, look at states between steps and make the library fail on demand. A test lays down
// image files, opens the root, starts an operation and takes its outcome from the progress or
// straight from the call. The failure hooks and the list of back ends are global to the library,
// so the fixture puts them back after each test. Tests with the scripted back end release their
// media before dropSlowBackend, which closes the root before it destroys the back end.
class MediumTaskTest : public RegistryTest
{
protected:
    // The hooks are cleared after the base class has finished, so they stay as they were
    // throughout its teardown. Clearing them here also covers a test that stopped at a failed
    // assertion with a failure still armed, which would otherwise hit the next test.
    void TearDown() override
    {
        RegistryTest::TearDown();
        VDTestFailNthCall(VDTestCall::Delete, 0, 0);
        VDTestFailNthCall(VDTestCall::Open, 0, 0);
        VDTestRestoreBackends();
    }
    // The cast is unchecked, so it may be used only on media created in this process. An object
    // such as ForeignMedium is an IMedium too, but not a Medium.
    static ComObjPtr<Medium> impl(IMedium *p) { return ComObjPtr<Medium>(static_cast<Medium *>(p)); }
    // The lookup goes through the root, so comparing its result with a pointer held earlier tells
    // whether that very object is still registered.
    ComObjPtr<Medium> byId(const com::Guid &id)
    {
        ComObjPtr<Medium> p;
        EXPECT_EQ(m_pRoot->findHardDiskById(id, false, &p), S_OK);
        return p;
    }
    // This makes only the object, in state NotCreated; the file appears with CreateBaseStorage or
    // CreateDiffStorage. A location that ends in a slash leaves the file name to the server.
    ComObjPtr<Medium> newMedium(const char *pszFormat, const std::string &strLocation)
    {
        ComPtr<IMedium> p;
        EXPECT_EQ(m_pRoot->CreateHardDisk(com::Bstr(pszFormat).raw(), com::Bstr(strLocation.c_str()).raw(),
                                          p.asOutParam()),
                  S_OK)
            << lastErrorText();
        return impl(p);
    }
    // In contrast to newMedium, the image file must already exist, but no registry record has to
    // be written for it before the root is opened.
    ComObjPtr<Medium> openDisk(const fs::path &path)
    {
        ComPtr<IMedium> p;
        EXPECT_EQ(m_pRoot->OpenMedium(com::Bstr(path.c_str()).raw(), DeviceType_HardDisk, AccessMode_ReadWrite, FALSE,
                                      p.asOutParam()),
                  S_OK)
            << lastErrorText();
        return impl(p);
    }
    // The id is read through the interface as a client would see it, and a medium without storage
    // gives an empty string.
    static std::string idText(IMedium *p)
    {
        com::Bstr bstr;
        EXPECT_EQ(p->get_Id(bstr.asOutParam()), S_OK);
        return str(bstr);
    }
    /** A scripted back end "Slow" that holds creations until its latch opens. */
    VDTESTBACKEND *useSlowBackend(bool fLatchOpen)
    {
        VDTESTBACKENDSCRIPT slow;
        slow.pszName = "Slow";
        slow.fLatchOpen = fLatchOpen;
        m_pSlow = VDTestBackendCreate(slow);
        // The call sets the whole list of back ends, so the built-in ones are named again. The
        // tests need QDI beside "Slow", since their parent images are QDI files. Callers run this
        // before openRoot.
        const char *const apszBuiltins[] = {"QDI", "VMDK", "RAW"};
        EXPECT_EQ(VDTestSetBackends(apszBuiltins, 3, &m_pSlow, 1), VINF_SUCCESS);
        return m_pSlow;
    }
    // The order matters: the root goes first, so that no medium or format still uses the back end,
    // then the library's list stops naming it, and only then is it destroyed. Callers must have
    // let go of their own Medium pointers before.
    void dropSlowBackend()
    {
        closeRoot();
        VDTestRestoreBackends();
        VDTestBackendDestroy(m_pSlow);
        m_pSlow = nullptr;
    }

    // Belongs to the fixture from useSlowBackend until dropSlowBackend; null in tests without the
    // scripted back end.
    VDTESTBACKEND *m_pSlow = nullptr;
};

// The ids are fixed because an image file and its registry record must carry the same one, and
// because expected texts and lookups are built from them.
com::Guid const g_idBase("55555555-0000-4000-8000-000000000001"), g_idChild("55555555-0000-4000-8000-000000000002"),
    g_idWT("55555555-0000-4000-8000-000000000003"), g_idShare("55555555-0000-4000-8000-000000000004"),
    g_idRO("55555555-0000-4000-8000-000000000005"), g_idLeaf("55555555-0000-4000-8000-000000000006"),
    g_idImm("55555555-0000-4000-8000-000000000007");

// Every row must be refused by the call itself, with its exact code and text and without a
// progress. The rows run in order on shared media, so a row that locks or attaches a medium has to
// undo that before the next one. The accepted cases follow after the table.
TEST_F(MediumTaskTest, RefusalsBeforeAnyTask)
{
    fs::path const dir = m_base / "r";
    makeBase(dir / "base.qdi", g_idBase);
    makeDiff(dir / "child.qdi", dir / "base.qdi", g_idChild);
    makeBase(dir / "wt.qdi", g_idWT);
    makeBase(dir / "share.qdi", g_idShare, 1024 * 1024, VD_IMAGE_FLAGS_FIXED);
    makeBase(dir / "ro.qdi", g_idRO);
    makeBase(dir / "leaf.qdi", g_idLeaf);
    settings::MediaRegistry media;
    media.hardDisks = {record(g_idBase, dir / "base.qdi"), record(g_idWT, dir / "wt.qdi", MediumType_Writethrough),
                       record(g_idShare, dir / "share.qdi", MediumType_Shareable),
                       record(g_idRO, dir / "ro.qdi", MediumType_Readonly), record(g_idLeaf, dir / "leaf.qdi")};
    // The child's record is nested in its parent's. front() is the base only because its record
    // stands first in the list above.
    media.hardDisks.front().children.push_back(record(g_idChild, dir / "child.qdi"));
    writeGlobalFile({}, media);
    ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
    ComObjPtr<Medium> pBase = byId(g_idBase), pChild = byId(g_idChild), pLeaf = byId(g_idLeaf);
    // All registered media are brought to Created first. Otherwise a row could be refused for the
    // state of its medium and not for the reason it is meant to test.
    for (const com::Guid &id : {g_idBase, g_idChild, g_idWT, g_idShare, g_idRO, g_idLeaf})
    {
        MediumState enm;
        ASSERT_EQ(byId(id)->RefreshState(&enm), S_OK);
        ASSERT_EQ(enm, MediumState_Created);
    }
    std::string const strNew = (m_base / "new").string() + "/";
    ComObjPtr<Medium> pNew = newMedium("QDI", strNew), pVmdk = newMedium("VMDK", strNew),
                      pRaw = newMedium("RAW", (m_base / "new" / "r.img").string()),
                      pIscsi = newMedium("iSCSI", "host|target");
    auto loc = [](Medium *p) { return std::string(p->getLocationFull().c_str()); };
    // idM1 and idM2 stand for machines and idSnap for a snapshot. A back reference without a
    // snapshot id means the machine's current state.
    com::Guid const idM1("66666666-0000-4000-8000-000000000001"), idM2("66666666-0000-4000-8000-000000000002"),
        idSnap("66666666-0000-4000-8000-0000000000ff");
    ComPtr<IProgress> pProgress;
    // It lives on the stack. Its AddRef and Release return constants and delete nothing, so a
    // smart pointer may hold it without harm.
    ForeignMedium foreign;

    // fnCall makes whatever preparation the row needs and returns the result of the tested call.
    // fnAfter runs after the checks to undo the preparation and to look at the states left behind;
    // by default it does nothing.
    struct Row
    {
        const char *pszWhat;
        std::function<HRESULT()> fnCall;
        HRESULT hrc;
        // An empty text would switch the comparison of the message off.
        std::string strText;
        std::function<void()> fnAfter = [] {};
    };
    // The expected texts are put together here, before any row runs, while the lambdas hold
    // references and work on the media as the earlier rows left them.
    std::vector<Row> const aRows = {
        {"negative size", [&] { return pNew->CreateBaseStorage(-1, 0, pProgress.asOutParam()); }, E_INVALIDARG,
         "The medium size argument (-1) is negative"},
        {"fixed on VMDK",
         [&] { return pVmdk->CreateBaseStorage(1 << 20, MediumVariant_Fixed, pProgress.asOutParam()); },
         QUIL_E_NOT_SUPPORTED, "Medium format 'VMDK' does not support fixed storage creation"},
        {"dynamic on RAW", [&] { return pRaw->CreateBaseStorage(1 << 20, 0, pProgress.asOutParam()); },
         QUIL_E_NOT_SUPPORTED, "Medium format 'RAW' does not support dynamic storage creation"},
        {"base already created", [&] { return pLeaf->CreateBaseStorage(1 << 20, 0, pProgress.asOutParam()); },
         QUIL_E_INVALID_OBJECT_STATE, "Storage for the medium '" + loc(pLeaf) + "' is already created",
         [&] { EXPECT_EQ(pLeaf->getState(), MediumState_Created); }},
        {"diff into another process's medium",
         [&] { return pLeaf->CreateDiffStorage(&foreign, 0, pProgress.asOutParam()); }, E_INVALIDARG,
         "Argument aTarget is invalid (must be a medium of this server)"},
        {"diff of Writethrough", [&] { return byId(g_idWT)->CreateDiffStorage(pNew, 0, pProgress.asOutParam()); },
         QUIL_E_INVALID_OBJECT_STATE, "Medium type of '" + (dir / "wt.qdi").string() + "' is Writethrough"},
        {"diff of Shareable", [&] { return byId(g_idShare)->CreateDiffStorage(pNew, 0, pProgress.asOutParam()); },
         QUIL_E_INVALID_OBJECT_STATE, "Medium type of '" + (dir / "share.qdi").string() + "' is Shareable"},
        {"diff of Readonly", [&] { return byId(g_idRO)->CreateDiffStorage(pNew, 0, pProgress.asOutParam()); },
         QUIL_E_INVALID_OBJECT_STATE, "Medium type of '" + (dir / "ro.qdi").string() + "' is Readonly"},
        {"diff of a parent in a machine's current state",
         [&] {
             // The attachment is to the current state, which is what rules out a diff. The read
             // lock is not the obstacle: further down, a creation beside a caller's read lock
             // succeeds.
             EXPECT_EQ(pLeaf->addBackReference(idM1), S_OK);
             EXPECT_EQ(pLeaf->LockRead(nullptr), S_OK);
             return pLeaf->CreateDiffStorage(pNew, 0, pProgress.asOutParam());
         },
         QUIL_E_INVALID_OBJECT_STATE,
         "Medium '" + loc(pLeaf) + "' is attached to a virtual machine with UUID {" + idM1.toString().c_str()
             + "}. No differencing media based on it may be created until it is detached",
         [&] {
             // The lock and the attachment are both undone, as later rows use pLeaf again. pNew
             // must still be NotCreated, because it is the target of the first accepted creation
             // below.
             EXPECT_EQ(pLeaf->UnlockRead(nullptr), S_OK);
             EXPECT_EQ(pLeaf->removeBackReference(idM1), S_OK);
             EXPECT_EQ(pNew->getState(), MediumState_NotCreated);
         }},
        {"delete of a medium used by two machines",
         [&] {
             // One machine uses the medium in its current state and the other only in a snapshot.
             // Deletion counts both, hence the 2 in the text, whereas creating a diff minds only
             // the first kind.
             EXPECT_EQ(pLeaf->addBackReference(idM1), S_OK);
             EXPECT_EQ(pLeaf->addBackReference(idM2, idSnap), S_OK);
             return pLeaf->DeleteStorage(pProgress.asOutParam());
         },
         QUIL_E_OBJECT_IN_USE,
         "Cannot delete storage: medium '" + loc(pLeaf) + "' is still attached to the following 2 virtual machine(s): "
             + idM1.toString().c_str() + ", " + idM2.toString().c_str(),
         [&] {
             EXPECT_EQ(pLeaf->removeBackReference(idM1), S_OK);
             EXPECT_EQ(pLeaf->removeBackReference(idM2, idSnap), S_OK);
             EXPECT_EQ(pLeaf->getState(), MediumState_Created);
         }},
        {"delete of a medium with a child", [&] { return pBase->DeleteStorage(pProgress.asOutParam()); },
         QUIL_E_OBJECT_IN_USE, "Cannot close medium '" + loc(pBase) + "' because it has 1 child media",
         [&] { EXPECT_EQ(pBase->getState(), MediumState_Created); }},
        {"delete with the parent write-locked by a client",
         [&] {
             // Deleting the child needs a lock on its parent as well, which the client's write
             // lock prevents.
             EXPECT_EQ(pBase->LockWrite(nullptr), S_OK);
             return pChild->DeleteStorage(pProgress.asOutParam());
         },
         QUIL_E_INVALID_OBJECT_STATE, "Failed to lock media when deleting '" + loc(pChild) + "'",
         [&] {
             EXPECT_EQ(pBase->UnlockWrite(nullptr), S_OK);
             EXPECT_EQ(pChild->getState(), MediumState_Created); // unmarked again
             // The refusal comes before the child is taken out of the registry: the lookup finds
             // the same object, still under the same parent.
             EXPECT_EQ(byId(g_idChild), pChild);
             EXPECT_EQ(pChild->getParent(), pBase);
         }},
        {"reset under a client's read lock",
         [&] {
             // Resetting rewrites the child, so even a reader's lock on it stands in the way.
             EXPECT_EQ(pChild->LockRead(nullptr), S_OK);
             return pChild->Reset(pProgress.asOutParam());
         },
         QUIL_E_INVALID_OBJECT_STATE, "Failed to lock media when resetting '" + loc(pChild) + "'",
         [&] { EXPECT_EQ(pChild->UnlockRead(nullptr), S_OK); }},
        {"delete of a format that creates nothing", [&] { return pIscsi->DeleteStorage(pProgress.asOutParam()); },
         QUIL_E_NOT_SUPPORTED, "Medium format 'iSCSI' does not support storage deletion"},
        {"reset of a base", [&] { return pLeaf->Reset(pProgress.asOutParam()); }, QUIL_E_NOT_SUPPORTED,
         "Medium type of '" + loc(pLeaf) + "' is not differencing"},
        {"compact under a client's read lock",
         [&] {
             // Compacting rewrites the image in place and is refused beside a reader in the same
             // way as a reset.
             EXPECT_EQ(pLeaf->LockRead(nullptr), S_OK);
             return pLeaf->Compact(pProgress.asOutParam());
         },
         QUIL_E_INVALID_OBJECT_STATE, "Failed to lock media when compacting '" + loc(pLeaf) + "'",
         [&] { EXPECT_EQ(pLeaf->UnlockRead(nullptr), S_OK); }},
        {"negative new size", [&] { return pLeaf->Resize(-1, pProgress.asOutParam()); }, E_INVALIDARG,
         "The medium size argument (-1) is negative"},
    };
    for (Row const &r : aRows)
    {
        SCOPED_TRACE(r.pszWhat);
        // Emptied for each row, so that the check for no progress below speaks of this call and
        // not of one left from before.
        pProgress.setNull();
        EXPECT_EQ(r.fnCall(), r.hrc);
        // The text is fetched right after the call, since the further calls made in fnAfter could
        // replace the error information.
        std::string const strText = lastErrorText();
        if (!r.strText.empty())
        {
            EXPECT_EQ(strText, r.strText);
        }
        EXPECT_FALSE(pProgress);
        r.fnAfter();
    }

    // A parent used only by a snapshot is accepted (the call read-locks it for its run, beside a
    // caller's own read lock), and the Diff bit of a base is ignored.
    ASSERT_EQ(pLeaf->addBackReference(idM2, idSnap), S_OK);
    ASSERT_EQ(pLeaf->CreateDiffStorage(pNew, 0, pProgress.asOutParam()), S_OK) << lastErrorText();
    EXPECT_EQ(finish(pProgress).first, S_OK);
    // Back to Created and not LockedRead, so the read lock the call took for its run has been
    // given up with the task.
    EXPECT_EQ(pLeaf->getState(), MediumState_Created);
    EXPECT_EQ(pNew->getParent(), pLeaf);
    ComObjPtr<Medium> pBeside = newMedium("QDI", (dir / "beside.qdi").string());
    ASSERT_EQ(pLeaf->LockRead(nullptr), S_OK);
    ASSERT_EQ(pLeaf->CreateDiffStorage(pBeside, 0, pProgress.asOutParam()), S_OK) << lastErrorText();
    EXPECT_EQ(finish(pProgress).first, S_OK);
    // The caller's lock is counted apart from the call's: one before the call, two during the run,
    // one left here. The single UnlockRead that follows brings the parent back to Created.
    EXPECT_EQ(pLeaf->getState(), MediumState_LockedRead);
    EXPECT_EQ(pLeaf->UnlockRead(nullptr), S_OK);
    EXPECT_EQ(pLeaf->getState(), MediumState_Created);
    ComObjPtr<Medium> pNew2 = newMedium("QDI", strNew);
    // If the Diff bit were honoured, the request would make no sense for a medium without a
    // parent. The description, the empty parent and the Standard variant show that it was dropped.
    ASSERT_EQ(pNew2->CreateBaseStorage(1 << 20, MediumVariant_Diff, pProgress.asOutParam()), S_OK) << lastErrorText();
    com::Bstr bstr;
    ASSERT_EQ(pProgress->get_Description(bstr.asOutParam()), S_OK);
    EXPECT_EQ(str(bstr), "Creating dynamic medium storage unit '" + loc(pNew2) + "'");
    EXPECT_EQ(finish(pProgress).first, S_OK);
    EXPECT_EQ(pNew2->getState(), MediumState_Created);
    EXPECT_EQ(pNew2->getParent(), ComObjPtr<Medium>());
    EXPECT_EQ(pNew2->getVariant(), ULONG(MediumVariant_Standard));
}

// A creation held by the scripted back end: the Creating state, the parent's pending child and
// cancelling.
TEST_F(MediumTaskTest, ACreationHeldAndCancelled)
{
    // The latch is closed, so the task will stop inside the back end and the Creating state lasts
    // long enough to be examined.
    VDTESTBACKEND *pSlow = useSlowBackend(false);
    makeBase(m_base / "p.qdi", g_idBase);
    ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
    ComObjPtr<Medium> pParent = openDisk(m_base / "p.qdi");
    ComObjPtr<Medium> pTarget = newMedium("Slow", (m_base / "held.slow").string());
    ASSERT_TRUE(pParent && pTarget);
    ASSERT_EQ(pParent->LockRead(nullptr), S_OK);
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(pParent->CreateDiffStorage(pTarget, 0, pProgress.asOutParam()), S_OK) << lastErrorText();
    // Waits until the task really stands in the back end. Without this the checks below would race
    // with the task's thread.
    ASSERT_TRUE(VDTestBackendWaitForWaiter(pSlow, 10000));
    EXPECT_EQ(pTarget->getState(), MediumState_Creating);
    // The id exists as soon as the creation has begun, before there is an image. It is taken back
    // if the creation fails, as the end of the test shows.
    std::string const strGenerated = idText(pTarget);
    EXPECT_NE(strGenerated, "");

    // What a medium being created answers.
    std::string const strLoc = pTarget->getLocationFull().c_str();
    // fn gets the address of a state for the operations that report one. A null pszText means that
    // no message is expected.
    struct Cell
    {
        const char *pszOp;
        std::function<HRESULT(MediumState *)> fn;
        HRESULT hrc;
        const char *pszText;
    };
    // Fits the marking methods, which take no argument, to the signature of a cell and holds the
    // medium's write lock around the call. pfn is captured by value because it is a parameter of
    // this lambda and would be gone by the time the cell runs. operator->() is spelled out to get
    // a plain pointer for ->*.
    auto marked = [&](HRESULT (Medium::*pfn)()) {
        return [&, pfn](MediumState *) {
            util::AutoWriteLock alock(pTarget);
            return (pTarget.operator->()->*pfn)();
        };
    };
    std::vector<Cell> const aCells = {
        {"LockRead", [&](MediumState *p) { return pTarget->LockRead(p); }, QUIL_E_INVALID_OBJECT_STATE,
         "is being created"},
        {"UnlockRead", [&](MediumState *p) { return pTarget->UnlockRead(p); }, QUIL_E_INVALID_OBJECT_STATE,
         "is not locked for reading"},
        {"LockWrite", [&](MediumState *p) { return pTarget->LockWrite(p); }, QUIL_E_INVALID_OBJECT_STATE,
         "is being created"},
        {"UnlockWrite", [&](MediumState *p) { return pTarget->UnlockWrite(p); }, QUIL_E_INVALID_OBJECT_STATE,
         "is not locked for writing"},
        {"markForDeletion", marked(&Medium::markForDeletion), QUIL_E_INVALID_OBJECT_STATE, "is being created"},
        {"unmarkForDeletion", marked(&Medium::unmarkForDeletion), QUIL_E_INVALID_OBJECT_STATE, "is being created"},
        {"markLockedForDeletion", marked(&Medium::markLockedForDeletion), QUIL_E_INVALID_OBJECT_STATE,
         "is being created"},
        {"unmarkLockedForDeletion", marked(&Medium::unmarkLockedForDeletion), QUIL_E_INVALID_OBJECT_STATE,
         "is being created"},
        {"RefreshState", [&](MediumState *p) { return pTarget->RefreshState(p); }, S_OK, nullptr},
    };
    for (Cell const &c : aCells)
    {
        SCOPED_TRACE(c.pszOp);
        // The operations that take the pointer must leave Creating in it. The marking cells ignore
        // it, so for them only the medium's own state below tells something.
        MediumState enm = MediumState_Creating;
        EXPECT_EQ(c.fn(&enm), c.hrc);
        std::string const strText = lastErrorText();
        if (c.pszText)
        {
            // The message must name the target by its quoted location and then give the reason, as
            // in "'<location>' is being created".
            EXPECT_NE(strText.find("'" + strLoc + "' " + c.pszText), std::string::npos) << strText;
        }
        EXPECT_EQ(enm, MediumState_Creating);
        EXPECT_EQ(pTarget->getState(), MediumState_Creating);
    }

    com::Guid const idMachine("66666666-0000-4000-8000-000000000001");
    // While a child is being created, the parent cannot be attached to a machine. The same call
    // succeeds near the end of the test, once the creation has been abandoned.
    EXPECT_EQ(pParent->addBackReference(idMachine), QUIL_E_OBJECT_IN_USE);
    EXPECT_EQ(lastErrorText(), "Cannot attach medium '" + std::string(pParent->getLocationFull().c_str()) + "' {"
                                   + g_idBase.toString().c_str()
                                   + "}: 1 differencing child media are being created");

    // The cancel has to come before the latch opens. In the other order the creation could be
    // finished before the request arrives.
    ASSERT_EQ(pProgress->Cancel(), S_OK);
    VDTestBackendOpenLatch(pSlow);
    auto const outcome = finish(pProgress);
    EXPECT_EQ(outcome.first, QUIL_E_FILE_ERROR);
    // rfind with position 0 matches at the very start only, so this checks how the message begins.
    // What follows carries the library's own status.
    EXPECT_EQ(outcome.second.rfind("Could not create the differencing medium storage unit '" + strLoc + "'", 0), 0u)
        << outcome.second;
    EXPECT_NE(outcome.second.find("VERR_CANCELLED"), std::string::npos) << outcome.second;
    // A cancelled creation leaves no trace: the target is NotCreated without an id, and the parent
    // has neither a child nor a pending one.
    EXPECT_EQ(pTarget->getState(), MediumState_NotCreated);
    EXPECT_EQ(idText(pTarget), "");
    EXPECT_TRUE(pParent->getChildren().empty());
    EXPECT_EQ(pParent->addBackReference(idMachine), S_OK) << lastErrorText();
    EXPECT_EQ(pParent->removeBackReference(idMachine), S_OK);
    EXPECT_EQ(pParent->UnlockRead(nullptr), S_OK);
    // The media must be released before the root is closed and the back end they use is destroyed.
    pParent.setNull();
    pTarget.setNull();
    dropSlowBackend();
}

// A client's differencing image is named in a record while it is made (a server that ends
// meanwhile leaves it to the next start); once it is made a cancel is refused and the progress
// ends done, with the image registered and the record gone.
TEST_F(MediumTaskTest, ADiffCreationIsRecordedAndACancelOnceTheImageIsMadeIsRefused)
{
    VDTESTBACKEND *pSlow = useSlowBackend(false);
    makeBase(m_base / "p.qdi", g_idBase);
    ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
    ComObjPtr<Medium> pParent = openDisk(m_base / "p.qdi");
    fs::path const target = m_base / "late.slow";
    ComObjPtr<Medium> pTarget = newMedium("Slow", target.string());
    ASSERT_TRUE(pParent && pTarget);
    ASSERT_EQ(pParent->LockRead(nullptr), S_OK);
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(pParent->CreateDiffStorage(pTarget, 0, pProgress.asOutParam()), S_OK) << lastErrorText();
    ASSERT_TRUE(VDTestBackendWaitForWaiter(pSlow, 10000));
    // Returns the contents of the record files that exist at this moment. The error code keeps a
    // folder that does not exist from throwing, so it counts as no records.
    auto const records = [&] {
        std::vector<std::string> list;
        std::error_code ec;
        for (fs::directory_iterator it(m_home / "Unfinished", ec), itEnd; !ec && it != itEnd; it.increment(ec))
            if (it->is_regular_file())
                list.push_back(readText(it->path()));
        return list;
    };
    std::vector<std::string> const held = records();
    EXPECT_EQ(held.size(), 1u);
    for (const std::string &strRecord : held)
    {
        // The newline is part of the search, so the value must end there. A longer path that
        // merely starts with the target's would not match.
        EXPECT_NE(strRecord.find("operation medium-create\n"), std::string::npos) << strRecord;
        EXPECT_NE(strRecord.find("file " + target.string() + "\n"), std::string::npos) << strRecord;
    }

    {
        // The task stops at the registration once the image is made.
        util::AutoWriteLock treeLock(m_pRoot->getMediaTreeLockHandle());
        // The latch opens only while this thread holds the media tree lock. The back end can then
        // make the image, but the task cannot register it, which holds open the moment in which a
        // cancel comes too late.
        VDTestBackendOpenLatch(pSlow);
        // Starts as TRUE, so a getter that fails or writes nothing cannot end the wait.
        BOOL fCancelable = TRUE;
        EXPECT_TRUE(waitUntil([&] { return SUCCEEDED(pProgress->get_Cancelable(&fCancelable)) && !fCancelable; }))
            << "the progress can still be cancelled once the image is made";
        EXPECT_NE(pProgress->Cancel(), S_OK);
    }
    // The block above has to end first: the task needs the tree lock for the registration, and
    // waiting here with it held would not return.
    auto const outcome = finish(pProgress);
    EXPECT_EQ(outcome.first, S_OK) << outcome.second;
    // Starts as the opposite of the expected value, so the getter has to write it for the check to
    // pass.
    BOOL fCanceled = TRUE;
    EXPECT_EQ(pProgress->get_Canceled(&fCanceled), S_OK);
    EXPECT_FALSE(fCanceled);
    EXPECT_EQ(pTarget->getState(), MediumState_Created);
    EXPECT_EQ(pTarget->getParent(), pParent);
    EXPECT_TRUE(fs::exists(target));
    // The record is gone together with the end of the task, so the next start would find nothing
    // unfinished.
    EXPECT_EQ(records(), std::vector<std::string>{});
    EXPECT_EQ(pParent->UnlockRead(nullptr), S_OK);
    pParent.setNull();
    pTarget.setNull();
    dropSlowBackend();
}

// Run on the caller's thread: the caller's progress stays open at 99 % and the registries to
// save come back to the caller.
TEST_F(MediumTaskTest, ASynchronousDiffCreation)
{
    // The latch is open from the start. The creation runs on this very thread, so with a closed
    // latch nobody would be left to open it.
    useSlowBackend(true);
    makeBase(m_base / "p.qdi", g_idBase);
    ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
    ComObjPtr<Medium> pParent = openDisk(m_base / "p.qdi");
    com::Guid const idRegistry("77777777-0000-4000-8000-000000000001");
    ComObjPtr<Medium> pTarget;
    ASSERT_EQ(pTarget.createObject(), S_OK);
    // Built by hand and not through CreateHardDisk, so that the medium belongs to a registry of
    // the test's choosing. That id is expected back in llRegistries.
    ASSERT_EQ(pTarget->init(m_pRoot, "Slow", (m_base / "sync.slow").c_str(), idRegistry, nullptr), S_OK);
    ComObjPtr<Progress> pProgress;
    ASSERT_EQ(pProgress.createObject(), S_OK);
    ASSERT_EQ(pProgress->init(m_pRoot, static_cast<IMedium *>(pParent), com::Bstr("Caller's").raw(), TRUE, 1, 1,
                              com::Bstr("Caller's").raw(), 1),
              S_OK);
    // A second pointer is handed in because the call takes its address and could exchange it. The
    // comparison afterwards shows that it still names the caller's progress.
    ComObjPtr<Progress> pHanded = pProgress;

    MediumLockList list;
    ASSERT_EQ(pTarget->createMediumLockList(true, true, pParent, list), S_OK) << lastErrorText();
    // In a synchronous run the caller brings the list already locked. The locks outlast the call
    // and end with the caller's own Unlock further down.
    ASSERT_EQ(list.Lock(), S_OK);
    EXPECT_EQ(pParent->getState(), MediumState_LockedRead);
    // Filled with an unrelated id beforehand. The expected result holds idRegistry alone, so the
    // call replaces the contents and does not add to them.
    Quillstone::GuidList llRegistries{com::Guid("77777777-0000-4000-8000-0000000000ff")};
    ASSERT_EQ(pParent->createDiffStorage(pTarget, 0, &list, &pHanded, true, &llRegistries), S_OK) << lastErrorText();
    EXPECT_EQ(pHanded, pProgress);
    EXPECT_EQ(llRegistries, Quillstone::GuidList{idRegistry});
    BOOL fCompleted = TRUE;
    ASSERT_EQ(pProgress->get_Completed(&fCompleted), S_OK);
    EXPECT_FALSE(fCompleted);
    ULONG uPercent = 0;
    ASSERT_EQ(pProgress->get_Percent(&uPercent), S_OK);
    EXPECT_EQ(uPercent, 99u); // the library's 100 %
    EXPECT_EQ(pTarget->getState(), MediumState_Created);
    EXPECT_EQ(pTarget->getParent(), pParent);
    EXPECT_TRUE(list.IsLocked()); // the list stays the caller's
    EXPECT_EQ(pParent->getState(), MediumState_LockedRead);
    ASSERT_EQ(list.Unlock(), S_OK);
    EXPECT_EQ(pParent->getState(), MediumState_Created);

    // Not waiting needs a progress pointer; the list is the call's even then.
    EXPECT_EQ(pParent->createDiffStorage(pTarget, 0, new MediumLockList, nullptr, false, nullptr), E_FAIL);
    // The call left the progress open, so completing it falls to the caller.
    pProgress->notifyComplete(S_OK);
    pParent.setNull();
    pTarget.setNull();
    // The list is still in scope when the root is closed, so its entries for the media are dropped
    // by hand first.
    list.Clear();
    dropSlowBackend();
}

// The parent's type decides alone: the steps are the same for both bases, and only the child of
// the immutable one gets AutoReset set.
TEST_F(MediumTaskTest, AChildOfAnImmutableBaseResetsItself)
{
    makeBase(m_base / "imm.qdi", g_idImm);
    makeBase(m_base / "norm.qdi", g_idBase);
    settings::MediaRegistry media;
    media.hardDisks = {record(g_idImm, m_base / "imm.qdi", MediumType_Immutable), record(g_idBase, m_base / "norm.qdi")};
    writeGlobalFile({}, media);
    ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
    for (auto const &[id, fAutoReset] : {std::pair{g_idImm, TRUE}, std::pair{g_idBase, FALSE}})
    {
        ComObjPtr<Medium> pParent = byId(id);
        ASSERT_EQ(pParent->LockRead(nullptr), S_OK);
        ComObjPtr<Medium> pChild = newMedium("QDI", (m_base / "kids").string() + "/");
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(pParent->CreateDiffStorage(pChild, 0, pProgress.asOutParam()), S_OK) << lastErrorText();
        EXPECT_EQ(finish(pProgress).first, S_OK);
        ASSERT_EQ(pParent->UnlockRead(nullptr), S_OK);
        // Starts as the opposite of what is expected, so a getter that writes nothing fails the
        // check.
        BOOL f = !fAutoReset;
        ASSERT_EQ(pChild->get_AutoReset(&f), S_OK);
        EXPECT_EQ(f, fAutoReset) << id.toString().c_str();
    }
}

// The library fails while the task runs: a deletion still leaves nothing behind in the
// server, a failed reset leaves no sizes.
TEST_F(MediumTaskTest, LibraryFailuresInsideTheTasks)
{
    makeBase(m_base / "del.qdi", g_idLeaf);
    makeBase(m_base / "base.qdi", g_idBase);
    makeDiff(m_base / "child.qdi", m_base / "base.qdi", g_idChild);
    settings::MediaRegistry media;
    media.hardDisks = {record(g_idLeaf, m_base / "del.qdi"), record(g_idBase, m_base / "base.qdi")};
    // back() is the base here, as its record is the second of the two.
    media.hardDisks.back().children.push_back(record(g_idChild, m_base / "child.qdi"));
    writeGlobalFile({}, media);
    ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
    ComObjPtr<Medium> pDel = byId(g_idLeaf), pChild = byId(g_idChild);
    MediumState enm;
    ASSERT_EQ(pDel->RefreshState(&enm), S_OK);
    // The check also reads the child's size, which must not be zero for the failed reset below to
    // have something to clear.
    ASSERT_EQ(pChild->RefreshState(&enm), S_OK);
    ASSERT_EQ(enm, MediumState_Created);

    // Armed only now, so the next Delete in the library fails, and that is the one made by the
    // deletion task.
    VDTestFailNthCall(VDTestCall::Delete, 1, VERR_ACCESS_DENIED);
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(pDel->DeleteStorage(pProgress.asOutParam()), S_OK) << lastErrorText();
    // Out of the settings file as soon as the call returns.
    EXPECT_EQ(readText(settingsFile()).find(g_idLeaf.toString().c_str()), std::string::npos);
    auto outcome = finish(pProgress);
    EXPECT_EQ(outcome.first, QUIL_E_FILE_ERROR);
    EXPECT_EQ(outcome.second.rfind("Could not delete the medium storage unit '" + (m_base / "del.qdi").string() + "'",
                                   0),
              0u)
        << outcome.second;
    // From the server's side the deletion is complete even though the file could not be removed.
    // The object is NotCreated, has no id and is no longer found by it, while the image stays on
    // disk.
    EXPECT_EQ(pDel->getState(), MediumState_NotCreated);
    EXPECT_TRUE(pDel->getId().isEmpty());
    ComObjPtr<Medium> pFound;
    EXPECT_NE(m_pRoot->findHardDiskById(g_idLeaf, false, &pFound), S_OK);
    EXPECT_TRUE(fs::exists(m_base / "del.qdi"));

    EXPECT_NE(pChild->getSize(), 0u);
    // The opens are counted from here. The fourth one falls after the old child has been removed
    // and before the new one exists, so a change in how many images the reset opens moves the
    // point of failure.
    VDTestFailNthCall(VDTestCall::Open, 4, VERR_ACCESS_DENIED); // the parent opened again, the old image gone
    ASSERT_EQ(pChild->Reset(pProgress.asOutParam()), S_OK) << lastErrorText();
    outcome = finish(pProgress);
    EXPECT_EQ(outcome.first, QUIL_E_FILE_ERROR);
    EXPECT_EQ(outcome.second.rfind("Could not open the medium storage unit '" + (m_base / "base.qdi").string() + "'",
                                   0),
              0u)
        << outcome.second;
    // The file is gone, yet the medium keeps its id and the state Created. Size and variant are
    // cleared, since the values of the old image no longer describe anything.
    EXPECT_FALSE(fs::exists(m_base / "child.qdi"));
    EXPECT_EQ(pChild->getSize(), 0u);
    EXPECT_EQ(pChild->getVariant(), ULONG(MediumVariant_Standard));
    EXPECT_EQ(pChild->getState(), MediumState_Created);
    EXPECT_EQ(pChild->getId(), g_idChild);
}

// A task whose thread cannot start: nothing is left half-done.
TEST_F(MediumTaskTest, AThreadThatCannotStart)
{
    makeBase(m_base / "p.qdi", g_idBase);
    ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
    ComObjPtr<Medium> pNew = newMedium("QDI", (m_base / "n").string() + "/");
    ComPtr<IProgress> pProgress;
    // The failure is used up by one task, which is why it is armed again before the second call.
    Medium::testFailNextTaskThread(VERR_NO_MEMORY);
    // Without a thread there is no task to report through a progress, so the error comes from the
    // call itself.
    EXPECT_EQ(pNew->CreateBaseStorage(1 << 20, 0, pProgress.asOutParam()), E_FAIL);
    EXPECT_EQ(lastErrorText(), "Could not create Medium::Task thread (VERR_NO_MEMORY)\n");
    // Taken back from Creating, which allows the same object to be the target of the next attempt.
    EXPECT_EQ(pNew->getState(), MediumState_NotCreated);

    ComObjPtr<Medium> pParent = openDisk(m_base / "p.qdi");
    ASSERT_EQ(pParent->LockRead(nullptr), S_OK);
    Medium::testFailNextTaskThread(VERR_NO_MEMORY);
    EXPECT_EQ(pParent->CreateDiffStorage(pNew, 0, pProgress.asOutParam()), E_FAIL);
    EXPECT_EQ(pNew->getState(), MediumState_NotCreated);
    com::Guid const idMachine("66666666-0000-4000-8000-000000000001");
    // With a creation still counted as pending, this would be refused with QUIL_E_OBJECT_IN_USE,
    // as it is while a creation is held.
    EXPECT_EQ(pParent->addBackReference(idMachine), S_OK) << lastErrorText(); // no creation pending
    ASSERT_EQ(pParent->UnlockRead(nullptr), S_OK);
}

} // namespace medium_task_test
