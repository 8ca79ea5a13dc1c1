// Differencing images a machine puts on its normal hard disks in the long snapshot states, run in
// process on a session machine as the snapshot code will: the media data backed up, the state
// set to Saving (offline) or LiveSnapshotting (the VM running with its media locked), then a
// commit or a discard.
#include "machine-media-fixture.h"

#include <server/hardware/medium-attachment.h>
#include <server/session/session-machine.h>

#include <main/progress.h>

#include <glue/auto-lock.h>

namespace {

/** A progress that remembers every operation it is told of, in order. */
class RecordingProgress : public Progress
{
public:
    // The text is recorded before the call goes on to the base class, so an operation is in the
    // list even when the base call fails. The temporary UTF-8 string is copied into the vector
    // before it dies.
    HRESULT SetNextOperation(BSTR aDescription, ULONG aWeight) override
    {
        m_operations.push_back(com::Utf8Str(aDescription).c_str());
        return Progress::SetNextOperation(aDescription, aWeight);
    }
    // Grows in call order. The tests compare the whole vector, so an extra, missing or swapped
    // announcement makes them fail.
    std::vector<std::string> m_operations;
};

// Shared helpers for the tests that call the snapshot steps directly on the session machine
// object. Disks are tied to a made-up snapshot id, so no snapshot has to be taken to run these
// steps.
class MachineImplicitDiffsTest : public MachineMediaTest
{
protected:
    // The tests need methods of the implementation class, such as createImplicitDiffs() and
    // commitMedia(), so the interface pointer is cast back to the object behind it. The result is
    // a plain pointer that holds no reference; m_pSM has to stay set while it is used.
    SessionMachine *sessionMachine() { return dynamic_cast<SessionMachine *>(static_cast<IMachine *>(m_pSM)); }
    // Each run gets its own object, so the recorded list starts empty. The description given to
    // init() is not expected among the recorded operations: the lists compared in the tests hold
    // only what createImplicitDiffs() announces.
    ComObjPtr<RecordingProgress> newProgress()
    {
        ComObjPtr<RecordingProgress> p;
        EXPECT_EQ(p.createObject(), S_OK);
        com::Bstr const bstr("Taking a snapshot");
        EXPECT_EQ(p->init(m_pRoot, static_cast<IMachine *>(m_pSM), bstr.raw(), FALSE, 8, 8, bstr.raw(), 1), S_OK);
        return p;
    }
    // Returns the implementation object, not the interface, so that a test can read isImplicit()
    // and compare two attachments by identity. An equal pointer after a discard shows that the
    // earlier attachment itself is back, not a new one with the same medium.
    ComObjPtr<MediumAttachment> attachmentAt(const char *pszCtl, LONG lPort, LONG lDevice)
    {
        ComPtr<IMediumAttachment> p;
        EXPECT_EQ(m_pSM->GetMediumAttachment(com::Bstr(pszCtl).raw(), lPort, lDevice, p.asOutParam()), S_OK)
            << lastErrorText();
        return ComObjPtr<MediumAttachment>(dynamic_cast<MediumAttachment *>(static_cast<IMediumAttachment *>(p)));
    }
    // A medium without a parent gives an empty string, which differs from the id of any real
    // medium.
    static std::string parentIdOf(IMedium *p)
    {
        ComPtr<IMedium> pParent;
        EXPECT_EQ(p->get_Parent(pParent.asOutParam()), S_OK);
        return pParent ? idOf(pParent) : std::string();
    }
    static std::string locationOf(IMedium *p)
    {
        com::Bstr bstr;
        EXPECT_EQ(p->get_Location(bstr.asOutParam()), S_OK);
        return com::Utf8Str(bstr).c_str();
    }
    fs::path snapshotFolder() const { return machineFolder() / "Snapshots"; }
    // Counts every entry in the folder, whatever its name. A folder that does not exist yet counts
    // as 0; without the check the directory iterator would throw.
    size_t imagesInSnapshotFolder() const
    {
        std::error_code ec;
        return fs::exists(snapshotFolder(), ec)
                   ? static_cast<size_t>(std::distance(fs::directory_iterator(snapshotFolder()), fs::directory_iterator()))
                   : 0u;
    }
    // Device number is fixed at 0, so disks are told apart by port alone. An empty DVD drive is
    // attached by passing nullptr as the medium. A failed assertion leaves only this helper, not
    // the test that called it.
    void attach(const char *pszCtl, LONG lPort, DeviceType enmType, IMedium *pMedium)
    {
        ASSERT_EQ(m_pSM->AttachDevice(com::Bstr(pszCtl).raw(), lPort, 0, enmType, pMedium), S_OK) << lastErrorText();
    }
    /**
     * The disk also belongs to a snapshot being taken, as the snapshot machine makes it before the
     * images are created: only then may a disk of the current state get a differencing image. The
     * snapshot's reference takes the place of the current state's.
     */
    void associateWithSnapshot(IMedium *pMedium)
    {
        Medium *p = dynamic_cast<Medium *>(pMedium);
        ASSERT_EQ(p->addBackReference(com::Guid(machineId().c_str()), m_idSnapshot), S_OK) << lastErrorText();
    }
    // Counterpart of associateWithSnapshot(). The reference is one the test added by hand, so each
    // disk that was associated has to be released once before the test ends.
    void releaseFromSnapshot(IMedium *pMedium)
    {
        EXPECT_EQ(dynamic_cast<Medium *>(pMedium)->removeBackReference(com::Guid(machineId().c_str()), m_idSnapshot), S_OK);
    }
    // commitMedia() of the session machine is called with the machine's write lock held; the lock
    // goes when this helper returns. The tests pass the same fOnline value here as they gave to
    // the createImplicitDiffs() call being committed.
    void commitMedia(bool fOnline)
    {
        SessionMachine *pSM = sessionMachine();
        util::AutoWriteLock alock(pSM);
        pSM->commitMedia(fOnline);
    }

    // One fixed id for every association, so the result of snapshotIdsOf() can be compared with a
    // known value.
    com::Guid const m_idSnapshot{"6d6f6f6e-0000-4000-8000-000000000001"};
};

// Offline: a normal disk gets an implicit image at the same place, a writethrough disk is skipped,
// a DVD drive is not announced; a discard deletes the image, a commit keeps it.
TEST_F(MachineImplicitDiffsTest, OfflineDiffsReplaceNormalDisksUntilDiscardOrCommit)
{
    lockedMachine();
    ComPtr<IMedium> pNormal = createDisk("normal.qdi");
    ComPtr<IMedium> pThrough = createDisk("through.qdi");
    ASSERT_EQ(pThrough->put_Type(MediumType_Writethrough), S_OK);
    attach("SATA", 0, DeviceType_HardDisk, pNormal);
    attach("SATA", 1, DeviceType_HardDisk, pThrough);
    attach("IDE", 1, DeviceType_DVD, nullptr);
    ComPtr<IBandwidthControl> pBandwidth;
    ASSERT_EQ(m_pSM->get_BandwidthControl(pBandwidth.asOutParam()), S_OK);
    ASSERT_EQ(pBandwidth->CreateBandwidthGroup(com::Bstr("Disks").raw(), BandwidthGroupType_Disk, 10), S_OK);
    ComPtr<IBandwidthGroup> pGroup;
    ASSERT_EQ(pBandwidth->GetBandwidthGroup(com::Bstr("Disks").raw(), pGroup.asOutParam()), S_OK);
    // Only port 0 gets the group. It is there to show later that the attachment made for the new
    // image takes the group over from the one it replaces.
    ASSERT_EQ(m_pSM->SetBandwidthGroupForDevice(com::Bstr("SATA").raw(), 0, 0, pGroup), S_OK) << lastErrorText();
    ASSERT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();
    SessionMachine *pSM = sessionMachine();
    std::list<com::Guid> llRegistries;
    // Only the normal disk needs this. The writethrough disk gets no image, so it runs through the
    // test without a snapshot reference.
    associateWithSnapshot(pNormal);
    std::string const strSnapshot = m_idSnapshot.toString().c_str();

    // The discard has to come first: it puts 'normal.qdi' back on port 0, so the second pass
    // starts from the same place. After a commit the port holds the new image, and the parent and
    // name checks would no longer fit.
    for (bool fCommit : {false, true})
    {
        SCOPED_TRACE(fCommit ? "commit" : "discard");
        // The flag change backs the media data up, as the snapshot code does first.
        ASSERT_EQ(m_pSM->NonRotationalDevice(com::Bstr("SATA").raw(), 0, 0, TRUE), S_OK) << lastErrorText();
        // Holding a reference keeps the old attachment alive, so a new one cannot be created at
        // the same address and pass for it in the comparisons below.
        ComObjPtr<MediumAttachment> const pOld = attachmentAt("SATA", 0, 0);

        // The result is dropped on purpose: text left by earlier calls must not be mistaken for a
        // message from the refused call that follows.
        lastErrorText();
        // Wrong machine state is refused with a bare E_FAIL: no message is set and the attachment
        // stays the same object.
        EXPECT_EQ(pSM->createImplicitDiffs(newProgress(), 1, false, &llRegistries), E_FAIL); // PoweredOff
        EXPECT_EQ(lastErrorText(), "");
        EXPECT_TRUE(attachmentAt("SATA", 0, 0) == pOld);

        ASSERT_EQ(pSM->setMachineState(MachineState_Saving), S_OK);
        ComObjPtr<RecordingProgress> pProgress = newProgress();
        ASSERT_EQ(pSM->createImplicitDiffs(pProgress, 1, false, &llRegistries), S_OK) << lastErrorText();
        // The writethrough disk is announced as an operation although no image is made for it,
        // while the DVD drive adds no entry. With two disks and one drive the list therefore has
        // two entries.
        EXPECT_EQ(pProgress->m_operations,
                  (std::vector<std::string>{"Creating differencing hard disk for 'normal.qdi'",
                                            "Skipping medium 'through.qdi'"}));

        ComObjPtr<MediumAttachment> const pNew = attachmentAt("SATA", 0, 0);
        ASSERT_FALSE(pNew == pOld);
        EXPECT_TRUE(pNew->isImplicit());
        // The flag was set to TRUE on the old attachment just before, yet the new one starts
        // without it. The bandwidth group, in contrast, is carried over.
        EXPECT_FALSE(pNew->getNonRotational());
        EXPECT_EQ(pNew->getBandwidthGroup(), "Disks");
        EXPECT_EQ(pNew->getType(), DeviceType_HardDisk);
        ComPtr<IMedium> pDiff = mediumAt(m_pSM, "SATA", 0, 0);
        EXPECT_EQ(parentIdOf(pDiff), idOf(pNormal));
        // The file is named after the id of the new medium in braces, so a medium with id X lies
        // at Snapshots/{X}.qdi.
        fs::path const diffFile = snapshotFolder() / ("{" + idOf(pDiff) + "}.qdi");
        EXPECT_EQ(locationOf(pDiff), diffFile.string());
        EXPECT_TRUE(fs::exists(diffFile));
        EXPECT_EQ(usersOf(pDiff), std::vector<std::string>{machineId()});
        // Skipped means that port 1 still has the very same medium, not an image on top of it.
        EXPECT_EQ(idOf(mediumAt(m_pSM, "SATA", 1, 0)), idOf(pThrough));
        EXPECT_EQ(attachmentAt("IDE", 1, 0)->getType(), DeviceType_DVD);
        // Nothing stays locked after an offline run.
        EXPECT_EQ(stateOf(pNormal), MediumState_Created);
        EXPECT_EQ(stateOf(pThrough), MediumState_Created);
        EXPECT_EQ(stateOf(pDiff), MediumState_Created);

        if (!fCommit)
        {
            // Called while the machine is still in the Saving state. Besides the file, the discard
            // has to undo the attachment: the object seen before the run must be back on port 0.
            EXPECT_EQ(pSM->deleteImplicitDiffs(&llRegistries), S_OK) << lastErrorText();
            EXPECT_TRUE(attachmentAt("SATA", 0, 0) == pOld);
            EXPECT_FALSE(fs::exists(diffFile));
            // The discard takes away the image but not the snapshot's reference to the disk, which
            // the second pass relies on.
            EXPECT_EQ(snapshotIdsOf(pNormal), std::vector<std::string>{strSnapshot});
            MachineState enmState = MachineState_Null;
            ASSERT_EQ(m_pSM->get_State(&enmState), S_OK);
            EXPECT_EQ(enmState, MachineState_Saving); // a long state is kept
            // The next pass begins with a call that must be refused for a powered-off machine, so
            // the state is put back here.
            ASSERT_EQ(pSM->setMachineState(MachineState_PoweredOff), S_OK);
        }
        else
        {
            // The commit runs while the state is still Saving; the change to PoweredOff comes
            // after it. From then on the attachment is an ordinary one and no longer counts as
            // implicit.
            commitMedia(false);
            ASSERT_EQ(pSM->setMachineState(MachineState_PoweredOff), S_OK);
            EXPECT_FALSE(attachmentAt("SATA", 0, 0)->isImplicit());
            EXPECT_TRUE(fs::exists(diffFile));
            // The old disk is now held by the snapshot alone, while the machine itself uses the
            // new image.
            EXPECT_EQ(snapshotIdsOf(pNormal), std::vector<std::string>{strSnapshot});
            EXPECT_EQ(usersOf(pDiff), std::vector<std::string>{machineId()});
            EXPECT_EQ(usersOf(pThrough), std::vector<std::string>{machineId()});
            ASSERT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();
            // The id of the new image must reach the settings file, which shows that the commit
            // made it part of the saved configuration.
            EXPECT_NE(readText(settingsFile()).find(idOf(pDiff)), std::string::npos);
        }
    }
    releaseFromSnapshot(pNormal);
}

// A disk that another machine's starting VM holds write-locked is found before any image exists.
TEST_F(MachineImplicitDiffsTest, DiskLockedByAnotherRunningMachineStopsBeforeAnyImage)
{
    lockedMachine();
    ComPtr<IMedium> pDisk = createDisk("shared.qdi");
    attach("SATA", 0, DeviceType_HardDisk, pDisk);
    ASSERT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();

    ComPtr<FakeSession> pBetaSession;
    ComPtr<IMachine> pBetaSM;
    // Beta shares the disk with the machine under test. Its lock is taken in the Starting state,
    // and the check that follows makes sure the conflict really exists before the run is tried.
    ASSERT_NO_FATAL_FAILURE(lockBetaWithDisk(pDisk, pBetaSession, pBetaSM));
    ComPtr<IInternalMachineControl> pBetaControl;
    ASSERT_EQ(pBetaSM->QueryInterface(IID_IInternalMachineControl, (void **)pBetaControl.asOutParam()), S_OK);
    ASSERT_EQ(pBetaControl->UpdateState(MachineState_Starting), S_OK);
    ASSERT_EQ(pBetaControl->LockMedia(), S_OK) << lastErrorText();
    ASSERT_EQ(stateOf(pDisk), MediumState_LockedWrite);

    ASSERT_EQ(m_pSM->NonRotationalDevice(com::Bstr("SATA").raw(), 0, 0, TRUE), S_OK) << lastErrorText();
    SessionMachine *pSM = sessionMachine();
    ComObjPtr<MediumAttachment> const pOld = attachmentAt("SATA", 0, 0);
    ASSERT_EQ(pSM->setMachineState(MachineState_Saving), S_OK);
    ComObjPtr<RecordingProgress> pProgress = newProgress();
    // The disk was not associated with the snapshot here, yet the error expected below is about
    // locking: the locks are tried before the creation of an image could fail for that reason.
    EXPECT_TRUE(FAILED(pSM->createImplicitDiffs(pProgress, 1, false, nullptr)));
    EXPECT_EQ(lastErrorText(), "Locking of attached media failed: the machine 'Alpha' cannot use them. Medium '"
                                   + (m_base / "shared.qdi").string() + "' is locked for writing by another task");
    // The failure comes before the first operation is announced, so a caller sees no progress step
    // for work that never began.
    EXPECT_TRUE(pProgress->m_operations.empty());
    EXPECT_TRUE(attachmentAt("SATA", 0, 0) == pOld);
    EXPECT_EQ(imagesInSnapshotFolder(), 0u);
    EXPECT_EQ(stateOf(pDisk), MediumState_LockedWrite); // Beta's lock is untouched
    ASSERT_EQ(pSM->setMachineState(MachineState_PoweredOff), S_OK);

    EXPECT_EQ(pBetaControl->UnlockMedia(), S_OK);
    EXPECT_EQ(stateOf(pDisk), MediumState_Created);
    ASSERT_EQ(pBetaControl->UpdateState(MachineState_Running), S_OK);
    ASSERT_EQ(pBetaControl->UpdateState(MachineState_PoweredOff), S_OK);
    // Both references to Beta's session machine are dropped before its session is unlocked, so
    // neither outlives the session.
    pBetaSM.setNull();
    pBetaControl.setNull();
    pBetaSession->UnlockMachine();
}

// Online: the running VM's lock lists follow the new images; the commit keeps them right and a
// hard disk unplugged before it leaves the map (and its locks).
TEST_F(MachineImplicitDiffsTest, OnlineDiffsKeepTheRunningVmsLocksThroughTheCommit)
{
    lockedMachine();
    ComPtr<IMedium> pBase = createDisk("base.qdi");
    ComPtr<IMedium> pGone = createDisk("gone.qdi");
    attach("SATA", 0, DeviceType_HardDisk, pBase);
    attach("SATA", 1, DeviceType_HardDisk, pGone);
    ASSERT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();
    // A second level, so that the chain has a read-locked parent from the start.
    ASSERT_EQ(m_pSM->NonRotationalDevice(com::Bstr("SATA").raw(), 0, 0, TRUE), S_OK) << lastErrorText();
    SessionMachine *pSM = sessionMachine();
    associateWithSnapshot(pBase);
    associateWithSnapshot(pGone);
    ASSERT_EQ(pSM->setMachineState(MachineState_Saving), S_OK);
    // Gives both disks one image: 'base.qdi' becomes the parent of pMid and 'gone.qdi' the parent
    // of pGoneMid. The commit below makes these the disks the VM starts with.
    ASSERT_EQ(pSM->createImplicitDiffs(newProgress(), 1, false, nullptr), S_OK) << lastErrorText();
    commitMedia(false);
    ASSERT_EQ(pSM->setMachineState(MachineState_PoweredOff), S_OK);
    ASSERT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();
    ComPtr<IMedium> pMid = mediumAt(m_pSM, "SATA", 0, 0);
    ComPtr<IMedium> pGoneMid = mediumAt(m_pSM, "SATA", 1, 0);

    ComPtr<IInternalMachineControl> pControl = control();
    ASSERT_EQ(pControl->UpdateState(MachineState_Starting), S_OK);
    ASSERT_EQ(pControl->LockMedia(), S_OK) << lastErrorText();
    ASSERT_EQ(pControl->UpdateState(MachineState_Running), S_OK);
    EXPECT_EQ(stateOf(pMid), MediumState_LockedWrite);
    EXPECT_EQ(stateOf(pGoneMid), MediumState_LockedWrite);
    // The hot-unplug backs the media data up; the disk's lock list stays until the commit.
    ASSERT_EQ(m_pSM->DetachDevice(com::Bstr("SATA").raw(), 1, 0), S_OK) << lastErrorText();
    EXPECT_EQ(stateOf(pGoneMid), MediumState_LockedWrite);

    // pMid is now the disk of the current state, so it needs its own snapshot reference before an
    // image can go on top of it. pGoneMid needs none, because it was detached and gets no image.
    associateWithSnapshot(pMid);
    ASSERT_EQ(pSM->setMachineState(MachineState_LiveSnapshotting), S_OK);
    ComObjPtr<RecordingProgress> pProgress = newProgress();
    ASSERT_EQ(pSM->createImplicitDiffs(pProgress, 1, true, nullptr), S_OK) << lastErrorText();
    // The new image is based on pMid, but the announcement names 'base.qdi', the root of the
    // chain. The unplugged disk adds no entry.
    EXPECT_EQ(pProgress->m_operations, std::vector<std::string>{"Creating differencing hard disk for 'base.qdi'"});
    ComPtr<IMedium> pTop = mediumAt(m_pSM, "SATA", 0, 0);
    // The chain on port 0 is now base, mid, top, from the root to the image in use.
    ASSERT_EQ(parentIdOf(pTop), idOf(pMid));
    // The map is locked again: the new image written, everything below read.
    EXPECT_EQ(stateOf(pTop), MediumState_LockedWrite);
    EXPECT_EQ(stateOf(pMid), MediumState_LockedRead);
    EXPECT_EQ(stateOf(pBase), MediumState_LockedRead);

    commitMedia(true);
    EXPECT_FALSE(attachmentAt("SATA", 0, 0)->isImplicit());
    EXPECT_EQ(stateOf(pTop), MediumState_LockedWrite);
    EXPECT_EQ(stateOf(pMid), MediumState_LockedRead);
    EXPECT_EQ(stateOf(pBase), MediumState_LockedRead);
    // The commit gives up the locks of the unplugged disk for its whole chain, the parent
    // 'gone.qdi' included, while the VM goes on running with the other chain locked.
    EXPECT_EQ(stateOf(pGoneMid), MediumState_Created);
    EXPECT_EQ(stateOf(pGone), MediumState_Created);
    EXPECT_EQ(usersOf(pGoneMid), std::vector<std::string>{});
    EXPECT_EQ(snapshotIdsOf(pMid), std::vector<std::string>{m_idSnapshot.toString().c_str()});
    EXPECT_EQ(usersOf(pTop), std::vector<std::string>{machineId()});

    ASSERT_EQ(pSM->setMachineState(MachineState_Running), S_OK);
    EXPECT_EQ(pControl->UnlockMedia(), S_OK);
    // One UnlockMedia() call must free every level. A chain member missing from the lock lists
    // after the commit would stay locked and show up here.
    for (IMedium *p : {static_cast<IMedium *>(pTop), static_cast<IMedium *>(pMid), static_cast<IMedium *>(pBase)})
        EXPECT_EQ(stateOf(p), MediumState_Created);
    ASSERT_EQ(pControl->UpdateState(MachineState_PoweredOff), S_OK);
    // Exactly the three disks associated in this test; pGoneMid was never among them.
    for (IMedium *p : {static_cast<IMedium *>(pBase), static_cast<IMedium *>(pGone), static_cast<IMedium *>(pMid)})
        releaseFromSnapshot(p);
}

// The second of two images cannot be made (its disk is not the snapshot's): the first image is
// deleted again and the attachments are those before the call; a running VM keeps its locks.
// A successful online run that is discarded (the snapshot failed later): the images go and the
// running VM writes its disks again.
TEST_F(MachineImplicitDiffsTest, DiscardedOnlineRunGivesTheRunningVmItsDisksBack)
{
    lockedMachine();
    ComPtr<IMedium> pDisk = createDisk("disk.qdi");
    attach("SATA", 0, DeviceType_HardDisk, pDisk);
    attach("IDE", 1, DeviceType_DVD, nullptr);
    ASSERT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();
    ComPtr<IInternalMachineControl> pControl = control();
    ASSERT_EQ(pControl->UpdateState(MachineState_Starting), S_OK);
    ASSERT_EQ(pControl->LockMedia(), S_OK) << lastErrorText();
    ASSERT_EQ(pControl->UpdateState(MachineState_Running), S_OK);
    // Changing the drive's eject flag backs the media data up while the VM runs, the part that the
    // non-rotational flag plays in the offline tests.
    ASSERT_EQ(m_pSM->TemporaryEjectDevice(com::Bstr("IDE").raw(), 1, 0, TRUE), S_OK) << lastErrorText();
    associateWithSnapshot(pDisk);
    SessionMachine *pSM = sessionMachine();
    ASSERT_EQ(pSM->setMachineState(MachineState_LiveSnapshotting), S_OK);
    ASSERT_EQ(pSM->createImplicitDiffs(newProgress(), 1, true, nullptr), S_OK) << lastErrorText();
    ASSERT_EQ(imagesInSnapshotFolder(), 1u);
    // The disk went from written to read-only use, since the running VM now writes to the image on
    // top of it.
    EXPECT_EQ(stateOf(pDisk), MediumState_LockedRead);

    EXPECT_EQ(pSM->deleteImplicitDiffs(nullptr), S_OK) << lastErrorText();
    EXPECT_EQ(imagesInSnapshotFolder(), 0u);
    EXPECT_EQ(idOf(mediumAt(m_pSM, "SATA", 0, 0)), idOf(pDisk));
    // With the image gone the disk is the top of its chain again, so its read lock has to turn
    // back into a write lock, without the VM ever having unlocked its media.
    EXPECT_EQ(stateOf(pDisk), MediumState_LockedWrite);

    ASSERT_EQ(pSM->setMachineState(MachineState_Running), S_OK);
    EXPECT_EQ(pControl->UnlockMedia(), S_OK);
    EXPECT_EQ(stateOf(pDisk), MediumState_Created);
    ASSERT_EQ(pControl->UpdateState(MachineState_PoweredOff), S_OK);
    releaseFromSnapshot(pDisk);
}

// The parameter is the fOnline value. The interface is mixed in separately because the base
// fixture already is a test class.
class MachineImplicitDiffsFailureTest : public MachineImplicitDiffsTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(MachineImplicitDiffsFailureTest, FailedSecondImageUndoesTheFirst)
{
    bool const fOnline = GetParam();
    {
        lockedMachine();
        ComPtr<IMedium> pFirst = createDisk("first.qdi");
        ComPtr<IMedium> pSecond = createDisk("second.qdi");
        attach("SATA", 0, DeviceType_HardDisk, pFirst);
        attach("SATA", 1, DeviceType_HardDisk, pSecond);
        attach("IDE", 1, DeviceType_DVD, nullptr);
        ASSERT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();
        ComPtr<IInternalMachineControl> pControl = control();
        if (fOnline)
        {
            ASSERT_EQ(pControl->UpdateState(MachineState_Starting), S_OK);
            ASSERT_EQ(pControl->LockMedia(), S_OK) << lastErrorText();
            ASSERT_EQ(pControl->UpdateState(MachineState_Running), S_OK);
            ASSERT_EQ(m_pSM->TemporaryEjectDevice(com::Bstr("IDE").raw(), 1, 0, TRUE), S_OK) << lastErrorText();
        }
        else
            ASSERT_EQ(m_pSM->NonRotationalDevice(com::Bstr("SATA").raw(), 0, 0, TRUE), S_OK) << lastErrorText();
        // Only the first disk is associated, which sets up the failure: its image can be created,
        // then the one for 'second.qdi' is refused.
        associateWithSnapshot(pFirst);
        // Both attachments are remembered after the change that backs the media data up, so they
        // are the ones the failed run has to restore.
        ComObjPtr<MediumAttachment> const pOldFirst = attachmentAt("SATA", 0, 0);
        ComObjPtr<MediumAttachment> const pOldSecond = attachmentAt("SATA", 1, 0);
        SessionMachine *pSM = sessionMachine();
        ASSERT_EQ(pSM->setMachineState(fOnline ? MachineState_LiveSnapshotting : MachineState_Saving), S_OK);

        EXPECT_EQ(pSM->createImplicitDiffs(newProgress(), 1, fOnline, nullptr), QUIL_E_INVALID_OBJECT_STATE);
        std::string const strError = lastErrorText();
        // Checking the text as well ties the failure to the missing snapshot reference, so another
        // cause with the same code would not pass.
        EXPECT_NE(strError.find("No differencing media based on it may be created"), std::string::npos) << strError;
        EXPECT_TRUE(attachmentAt("SATA", 0, 0) == pOldFirst);
        EXPECT_TRUE(attachmentAt("SATA", 1, 0) == pOldSecond);
        EXPECT_EQ(imagesInSnapshotFolder(), 0u);
        // Undoing means more than deleting the file: the first disk must not list the removed
        // image as a child either.
        com::SafeIfaceArray<IMedium> children;
        ASSERT_EQ(pFirst->get_Children(children.outParam()), S_OK);
        EXPECT_EQ(children.size(), 0u);
        // The disks must end up as they were before the call: online they are still write-locked
        // for the running VM, offline they were never locked by it and read Created.
        MediumState const enmLocked = fOnline ? MediumState_LockedWrite : MediumState_Created;
        EXPECT_EQ(stateOf(pFirst), enmLocked);
        EXPECT_EQ(stateOf(pSecond), enmLocked);

        ASSERT_EQ(pSM->setMachineState(fOnline ? MachineState_Running : MachineState_PoweredOff), S_OK);
        // Offline no media were locked and no VM state was entered, so only the online case has
        // something to unwind.
        if (fOnline)
        {
            EXPECT_EQ(pControl->UnlockMedia(), S_OK);
            EXPECT_EQ(stateOf(pFirst), MediumState_Created);
            ASSERT_EQ(pControl->UpdateState(MachineState_PoweredOff), S_OK);
        }
        releaseFromSnapshot(pFirst);
    }
}

// Bool() supplies false and true, so the test runs once offline and once online.
INSTANTIATE_TEST_SUITE_P(OfflineAndOnline, MachineImplicitDiffsFailureTest, ::testing::Bool());

} // namespace
