// Media in a machine's storage, through its session machine: a hard disk attached, saved and
// back with its back reference after the root object is made anew; a read-only image given a
// differencing image of the machine's own (SettingUp meanwhile) that a discard deletes; the media
// locks of a starting VM; DVD images mounted, refused by the VM and rolled back; and the media
// an unregistering hands to Delete.
#include "machine-media-fixture.h"

#include <chrono>
#include <thread>

namespace {

// Follows one disk through attach, save, reload, detach and save again. At each stage it looks at
// the back reference, and at the settings file where a save should have changed it.
TEST_F(MachineMediaTest, HardDiskIsSavedAndBackWithItsMachine)
{
    // Has to come first: the storage calls below go through m_pSM, the session's machine, and not
    // through m_pMachine.
    lockedMachine();
    ComPtr<IMedium> pDisk = createDisk("base.qdi");
    std::string const strDiskId = idOf(pDisk);
    ASSERT_EQ(m_pSM->AttachDevice(com::Bstr("SATA").raw(), 0, 0, DeviceType_HardDisk, pDisk), S_OK) << lastErrorText();
    // The back reference is there right after the attach, before anything is saved.
    EXPECT_EQ(usersOf(pDisk), std::vector<std::string>{machineId()});

    // Attached twice, or an occupied slot.
    EXPECT_EQ(m_pSM->AttachDevice(com::Bstr("SATA").raw(), 1, 0, DeviceType_HardDisk, pDisk), QUIL_E_OBJECT_IN_USE);
    // Port 1 is free, so the refusal comes from the disk being in use already, and the text names
    // the disk by its full path.
    EXPECT_EQ(lastErrorText(), "Medium '" + (m_base / "base.qdi").string() + "' is already attached to this virtual machine");

    ASSERT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();
    EXPECT_NE(readText(settingsFile()).find(strDiskId), std::string::npos);
    // Taken while the old machine object is still there, since the pointer is emptied below and
    // the id is the key for finding the machine again.
    std::string const machineIdBefore = machineId();
    unlock();
    // The disk and machine pointers belong to the old root object. Both are emptied before the new
    // one is opened, so the checks after it can only see objects that were read from the files.
    pDisk.setNull();
    m_pMachine.setNull();

    // A new root object (as after a restart of the server) reads the disk and its user back.
    ASSERT_EQ(openRoot(), S_OK);
    std::string const strMachineId = machineIdBefore;
    ASSERT_EQ(m_pRoot->FindMachine(com::Bstr(strMachineId.c_str()).raw(), m_pMachine.asOutParam()), S_OK)
        << lastErrorText();
    BOOL fAccessible = FALSE;
    ASSERT_EQ(m_pMachine->get_Accessible(&fAccessible), S_OK);
    // A machine whose settings could not be read is still found, only marked as not accessible.
    // This branch collects the reason and the file's text for the failure message, and FAIL then
    // leaves the test.
    if (!fAccessible)
    {
        ComPtr<IQuillstoneErrorInfo> pInfo;
        m_pMachine->get_AccessError(pInfo.asOutParam());
        com::Bstr bstr;
        LONG lCode = 0;
        // The error object may be missing, and then the message shows code 0 and no text.
        if (pInfo)
        {
            pInfo->get_Text(bstr.asOutParam());
            pInfo->get_ResultCode(&lCode);
        }
        FAIL() << std::hex << lCode << " " << com::Utf8Str(bstr).c_str() << "\n" << readText(settingsFile());
    }
    ComPtr<IMedium> pBack = mediumAt(m_pMachine, "SATA", 0, 0);
    // Without this check a missing medium would go on into idOf and usersOf.
    ASSERT_TRUE(pBack);
    EXPECT_EQ(idOf(pBack), strDiskId);
    EXPECT_EQ(usersOf(pBack), std::vector<std::string>{machineId()});

    // Detached and saved: the disk has no user any more, and the file names it no more.
    lock();
    // Detaching changes only the session's view at first. The disk keeps its user until
    // SaveSettings commits the change, as the checks before and after the save show.
    ASSERT_EQ(m_pSM->DetachDevice(com::Bstr("SATA").raw(), 0, 0), S_OK) << lastErrorText();
    EXPECT_EQ(usersOf(pBack), std::vector<std::string>{machineId()}); // until the commit
    ASSERT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();
    EXPECT_TRUE(usersOf(pBack).empty());
    // The test attached a single device, so after its detach no AttachedDevice element may be left
    // in the file.
    EXPECT_EQ(readText(settingsFile()).find("AttachedDevice"), std::string::npos);
}

// Covers two ways back to a saved attachment: attaching the same disk to the same slot again, and
// discarding the detach.
TEST_F(MachineMediaTest, DiscardedDetachKeepsTheDiskAndReattachReusesTheAttachment)
{
    lockedMachine();
    ComPtr<IMedium> pDisk = createDisk("base.qdi");
    ASSERT_EQ(m_pSM->AttachDevice(com::Bstr("SATA").raw(), 0, 0, DeviceType_HardDisk, pDisk), S_OK) << lastErrorText();
    // The save makes this attachment the committed state, which the reattach and the discard below
    // return to.
    ASSERT_EQ(m_pSM->SaveSettings(), S_OK);
    ComPtr<IMediumAttachment> pBefore;
    ASSERT_EQ(m_pSM->GetMediumAttachment(com::Bstr("SATA").raw(), 0, 0, pBefore.asOutParam()), S_OK);

    ASSERT_EQ(m_pSM->DetachDevice(com::Bstr("SATA").raw(), 0, 0), S_OK);
    ASSERT_EQ(m_pSM->AttachDevice(com::Bstr("SATA").raw(), 0, 0, DeviceType_HardDisk, pDisk), S_OK) << lastErrorText();
    ComPtr<IMediumAttachment> pAfter;
    ASSERT_EQ(m_pSM->GetMediumAttachment(com::Bstr("SATA").raw(), 0, 0, pAfter.asOutParam()), S_OK);
    // Compares the object pointers and not the contents, so an equal but newly made attachment
    // would fail.
    EXPECT_EQ(pBefore, pAfter); // the very attachment came back

    ASSERT_EQ(m_pSM->DetachDevice(com::Bstr("SATA").raw(), 0, 0), S_OK);
    ASSERT_EQ(m_pSM->DiscardSettings(), S_OK);
    // After the discard the slot holds the disk again, without another attach.
    EXPECT_EQ(idOf(mediumAt(m_pSM, "SATA", 0, 0)), idOf(pDisk));
    EXPECT_EQ(usersOf(pDisk), std::vector<std::string>{machineId()});
}

// Attaching an immutable disk puts a differencing image in the slot instead of the disk itself.
// The test follows that image, its file and the state events from the attach to the discard.
TEST_F(MachineMediaTest, ImmutableImageGetsADifferencingImageThatDiscardDeletes)
{
    lockedMachine();
    ComPtr<IMedium> pBase = createDisk("base.qdi");
    // The type is set before the attach, because it decides whether a differencing image is made.
    ASSERT_EQ(pBase->put_Type(MediumType_Immutable), S_OK) << lastErrorText();

    auto pListener = TestListener::create();
    // The listener's callback fills the vector while the test's thread waits and reads it, so both
    // sides take this mutex.
    std::mutex lockStates;
    std::vector<MachineState> states;
    // The callback captures the vector and the mutex by reference, so it may run only as long as
    // this test's locals exist.
    pListener->m_fnOnEvent = [&](IEvent *pEvent) {
        ComPtr<IMachineStateChangedEvent> p;
        // An event without the state interface is ignored and adds nothing to the list.
        if (FAILED(pEvent->QueryInterface(IID_IMachineStateChangedEvent, (void **)p.asOutParam())))
            return;
        MachineState enm = MachineState_Null;
        p->get_State(&enm);
        std::lock_guard guard(lockStates);
        states.push_back(enm);
    };
    ComPtr<IEventSource> pSource;
    ASSERT_EQ(m_pRoot->get_EventSource(pSource.asOutParam()), S_OK);
    ASSERT_EQ(pSource->RegisterListener(pListener, TestArray({QuilEventType_OnMachineStateChanged}), TRUE), S_OK);
    // Waits until the listener has counted c events, at most 300 times 10 ms or about 3 seconds,
    // and then returns the states seen so far. A missing event therefore shows up as a shorter
    // list in the comparison and not as a hanging test.
    auto fnWaitStates = [&](size_t c) {
        for (int i = 0; i < 300 && pListener->types().size() < c; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The guard lives until the copy for the return value has been made, so the callback
        // cannot change the vector meanwhile.
        std::lock_guard guard(lockStates);
        return states;
    };

    ASSERT_EQ(m_pSM->AttachDevice(com::Bstr("SATA").raw(), 0, 0, DeviceType_HardDisk, pBase), S_OK) << lastErrorText();
    // Creating the image passes through SettingUp and ends in the state from before, which makes
    // two events.
    EXPECT_EQ(fnWaitStates(2), (std::vector<MachineState>{MachineState_SettingUp, MachineState_PoweredOff}));

    ComPtr<IMedium> pDiff = mediumAt(m_pSM, "SATA", 0, 0);
    ASSERT_TRUE(pDiff);
    ComPtr<IMedium> pParent;
    ASSERT_EQ(pDiff->get_Parent(pParent.asOutParam()), S_OK);
    EXPECT_EQ(idOf(pParent), idOf(pBase));
    // The image's file lies in the machine's Snapshots folder and is named after its own id in
    // braces.
    fs::path const diffFile = machineFolder() / "Snapshots" / ("{" + idOf(pDiff) + "}.qdi");
    EXPECT_TRUE(fs::exists(diffFile)) << diffFile;
    EXPECT_EQ(usersOf(pDiff), std::vector<std::string>{machineId()});
    EXPECT_TRUE(usersOf(pBase).empty()); // the machine uses only its own image

    // A second read-only attach of the same disk is refused.
    EXPECT_EQ(m_pSM->AttachDevice(com::Bstr("SATA").raw(), 1, 0, DeviceType_HardDisk, pDiff), QUIL_E_OBJECT_IN_USE);

    // The image was never saved with the machine, so the discard has to delete its file as well as
    // the attachment.
    ASSERT_EQ(m_pSM->DiscardSettings(), S_OK) << lastErrorText();
    EXPECT_FALSE(fs::exists(diffFile));
    // The list is not reset between the two waits: two states from the attach and two from the
    // discard make four.
    EXPECT_EQ(fnWaitStates(4), (std::vector<MachineState>{MachineState_SettingUp, MachineState_PoweredOff,
                                                          MachineState_SettingUp, MachineState_PoweredOff}));
    ComPtr<IMediumAttachment> pGone;
    EXPECT_EQ(m_pSM->GetMediumAttachment(com::Bstr("SATA").raw(), 0, 0, pGone.asOutParam()), QUIL_E_OBJECT_NOT_FOUND);
    // The callback refers to locals of this test, so it is taken off the source before they go out
    // of scope.
    pSource->UnregisterListener(pListener);
}

// The same unsaved image as in the test before, but here the end of the session has to remove it
// and not a discard.
TEST_F(MachineMediaTest, UnsavedDifferencingImageEndsWithTheSession)
{
    lockedMachine();
    ComPtr<IMedium> pBase = createDisk("base.qdi");
    ASSERT_EQ(pBase->put_Type(MediumType_Immutable), S_OK);
    ASSERT_EQ(m_pSM->AttachDevice(com::Bstr("SATA").raw(), 0, 0, DeviceType_HardDisk, pBase), S_OK) << lastErrorText();
    // The path is worked out while the session machine can still be asked for the image; after the
    // unlock only the path is needed.
    fs::path const diffFile = machineFolder() / "Snapshots" / ("{" + idOf(mediumAt(m_pSM, "SATA", 0, 0)) + "}.qdi");
    ASSERT_TRUE(fs::exists(diffFile));
    unlock();
    // The server ends the session when it sees the client's end.
    for (int i = 0; i < 500 && fs::exists(diffFile); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above gives up after 500 rounds of 10 ms, about 5 seconds, so this line decides the
    // result.
    EXPECT_FALSE(fs::exists(diffFile));
    com::SafeIfaceArray<IMedium> children;
    ASSERT_EQ(pBase->get_Children(children.outParam()), S_OK);
    // The base disk must have forgotten the image too, not just lost its file.
    EXPECT_EQ(children.size(), 0u);
}

// Walks through the order LockMedia depends on: refused before Starting, granted once, refused
// while the locks are held, and possible again after UnlockMedia.
TEST_F(MachineMediaTest, StartingVmLocksItsMedia)
{
    lockedMachine();
    ComPtr<IMedium> pBase = createDisk("base.qdi");
    ASSERT_EQ(pBase->put_Type(MediumType_Immutable), S_OK);
    ASSERT_EQ(m_pSM->AttachDevice(com::Bstr("SATA").raw(), 0, 0, DeviceType_HardDisk, pBase), S_OK) << lastErrorText();
    // An empty drive is attached as well, so LockMedia also has to cope with a slot that has no
    // medium.
    ASSERT_EQ(m_pSM->AttachDevice(com::Bstr("IDE").raw(), 1, 0, DeviceType_DVD, nullptr), S_OK);
    ASSERT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();
    // This is the differencing image on top of pBase, the one a running VM would write to.
    ComPtr<IMedium> pTop = mediumAt(m_pSM, "SATA", 0, 0);

    ComPtr<IInternalMachineControl> pControl = control();
    EXPECT_EQ(pControl->LockMedia(), E_FAIL); // not starting
    EXPECT_EQ(pControl->UnlockMedia(), S_OK); // nothing locked
    ASSERT_EQ(pControl->UpdateState(MachineState_Starting), S_OK);
    ASSERT_EQ(pControl->LockMedia(), S_OK) << lastErrorText();
    // The base is only read through its differencing image and gets a read lock, while the image
    // in the slot gets the write lock.
    EXPECT_EQ(stateOf(pBase), MediumState_LockedRead);
    EXPECT_EQ(stateOf(pTop), MediumState_LockedWrite);
    // The locks are not counted: a second LockMedia fails, and the single UnlockMedia below gives
    // everything back.
    EXPECT_EQ(pControl->LockMedia(), E_FAIL);
    EXPECT_EQ(pControl->UnlockMedia(), S_OK);
    EXPECT_EQ(stateOf(pBase), MediumState_Created);
    EXPECT_EQ(stateOf(pTop), MediumState_Created);
    // Unlocking with nothing locked succeeds again, as it did before the first lock.
    EXPECT_EQ(pControl->UnlockMedia(), S_OK);

    // A VM that stops gives its locks up without asking.
    ASSERT_EQ(pControl->LockMedia(), S_OK) << lastErrorText();
    ASSERT_EQ(pControl->UpdateState(MachineState_Running), S_OK);
    // No UnlockMedia is called on this path, so the change to PoweredOff has to release both
    // media.
    ASSERT_EQ(pControl->UpdateState(MachineState_PoweredOff), S_OK);
    EXPECT_EQ(stateOf(pTop), MediumState_Created);
    EXPECT_EQ(stateOf(pBase), MediumState_Created);
}

// Swaps images in one DVD drive and checks each time that the slot and both images' users agree,
// whether the mount succeeds, is refused or is discarded.
TEST_F(MachineMediaTest, MountedImageJoinsTheRegistryAndTheVmMayRefuseTheNext)
{
    lockedMachine();
    // The drive starts without a medium, so the first mount has no earlier image to replace.
    ASSERT_EQ(m_pSM->AttachDevice(com::Bstr("IDE").raw(), 1, 0, DeviceType_DVD, nullptr), S_OK);
    ASSERT_EQ(m_pSM->SaveSettings(), S_OK);
    ComPtr<IMedium> pFirst = openDvd("first.iso");
    ComPtr<IMedium> pSecond = openDvd("second.iso");

    ASSERT_EQ(m_pSM->MountMedium(com::Bstr("IDE").raw(), 1, 0, pFirst, FALSE), S_OK) << lastErrorText();
    EXPECT_EQ(usersOf(pFirst), std::vector<std::string>{machineId()});
    // The machine's own registry lists the image, written before the call returns.
    EXPECT_NE(readText(settingsFile()).find((m_base / "first.iso").string()), std::string::npos);

    // Makes the session answer this call with an error, which stands for a VM that refuses the
    // change.
    m_pSession->failCall("OnMediumChange", E_ACCESSDENIED);
    // The session's own error code comes back to the caller, and the mount has to be undone: the
    // first image keeps the slot and its user, and the second gains none.
    EXPECT_EQ(m_pSM->MountMedium(com::Bstr("IDE").raw(), 1, 0, pSecond, FALSE), E_ACCESSDENIED);
    EXPECT_EQ(idOf(mediumAt(m_pSM, "IDE", 1, 0)), idOf(pFirst));
    EXPECT_EQ(usersOf(pFirst), std::vector<std::string>{machineId()});
    EXPECT_TRUE(usersOf(pSecond).empty());

    // A hard-disk slot takes no mounted image.
    ComPtr<IMedium> pDisk = createDisk("disk.qdi");
    ASSERT_EQ(m_pSM->AttachDevice(com::Bstr("SATA").raw(), 0, 0, DeviceType_HardDisk, pDisk), S_OK);
    EXPECT_EQ(m_pSM->MountMedium(com::Bstr("SATA").raw(), 0, 0, pSecond, FALSE), QUIL_E_INVALID_OBJECT_STATE);
    EXPECT_EQ(lastErrorText(),
              "The device at port 0, device 0 of controller 'SATA' of this virtual machine is not removeable");

    // Discarding takes the image out of the drive again.
    ASSERT_EQ(m_pSM->SaveSettings(), S_OK);
    // Puts the answer back to success; otherwise the next mount would be refused as well.
    m_pSession->failCall("OnMediumChange", S_OK);
    ASSERT_EQ(m_pSM->MountMedium(com::Bstr("IDE").raw(), 1, 0, pSecond, FALSE), S_OK) << lastErrorText();
    // The state last saved has first.iso in the drive, so the discard returns to that image and
    // not to an empty drive.
    ASSERT_EQ(m_pSM->DiscardSettings(), S_OK);
    EXPECT_EQ(idOf(mediumAt(m_pSM, "IDE", 1, 0)), idOf(pFirst));
    EXPECT_EQ(usersOf(pFirst), std::vector<std::string>{machineId()});
    EXPECT_TRUE(usersOf(pSecond).empty());
}

// The refusal comes after the differencing image was made, so the failed attach has to undo three
// things: the attachment, the child of the base disk and the file.
TEST_F(MachineMediaTest, DiskTheRunningVmRefusesLeavesNoTrace)
{
    lockedMachine();
    ComPtr<IMedium> pBase = createDisk("base.qdi");
    ASSERT_EQ(pBase->put_Type(MediumType_Immutable), S_OK);
    ComPtr<IInternalMachineControl> pControl = control();
    // Running is reached by way of Starting, and it must be reached before the attach so that the
    // session is asked about the new device.
    ASSERT_EQ(pControl->UpdateState(MachineState_Starting), S_OK);
    ASSERT_EQ(pControl->UpdateState(MachineState_Running), S_OK);
    m_pSession->failCall("OnStorageDeviceChange", E_ACCESSDENIED);

    EXPECT_EQ(m_pSM->AttachDevice(com::Bstr("SATA").raw(), 0, 0, DeviceType_HardDisk, pBase), E_ACCESSDENIED);
    ComPtr<IMediumAttachment> pGone;
    EXPECT_EQ(m_pSM->GetMediumAttachment(com::Bstr("SATA").raw(), 0, 0, pGone.asOutParam()), QUIL_E_OBJECT_NOT_FOUND);
    com::SafeIfaceArray<IMedium> children;
    ASSERT_EQ(pBase->get_Children(children.outParam()), S_OK);
    EXPECT_EQ(children.size(), 0u); // its differencing image went again
    // The folder itself is expected to stay, since is_empty throws for a path that does not exist.
    EXPECT_TRUE(fs::is_empty(machineFolder() / "Snapshots"));
    // Takes the machine out of Running before the test ends.
    ASSERT_EQ(pControl->UpdateState(MachineState_PoweredOff), S_OK);
}

// Unregister lets go of the media and returns them, and Delete then removes that list together
// with the machine's files.
TEST_F(MachineMediaTest, UnregisterFullHandsTheMediaToDelete)
{
    lockedMachine();
    ComPtr<IMedium> pDisk = createDisk("disk.qdi");
    ComPtr<IMedium> pDvd = openDvd("disc.iso");
    ASSERT_EQ(m_pSM->AttachDevice(com::Bstr("SATA").raw(), 0, 0, DeviceType_HardDisk, pDisk), S_OK);
    ASSERT_EQ(m_pSM->AttachDevice(com::Bstr("IDE").raw(), 1, 0, DeviceType_DVD, pDvd), S_OK) << lastErrorText();
    ASSERT_EQ(m_pSM->SaveSettings(), S_OK);
    // The session is ended first, and Unregister is then called on the plain machine.
    unlock();

    com::SafeIfaceArray<IMedium> media;
    ASSERT_EQ(m_pMachine->Unregister(CleanupMode_Full, media.outParam()), S_OK) << lastErrorText();
    // One hard disk and one DVD image were attached, which makes two.
    ASSERT_EQ(media.size(), 2u);
    EXPECT_TRUE(usersOf(pDisk).empty());
    EXPECT_TRUE(usersOf(pDvd).empty());

    ComPtr<IProgress> pProgress;
    // The list from Unregister is passed on unchanged, so what gets deleted is exactly what was
    // handed back.
    ASSERT_EQ(m_pMachine->Delete(media.array(), pProgress.asOutParam()), S_OK) << lastErrorText();
    ASSERT_EQ(pProgress->WaitForCompletion(-1), S_OK);
    // Preset to a failure, so the check further down passes only if the getter writes S_OK.
    LONG lResult = E_FAIL;
    ASSERT_EQ(pProgress->get_ResultCode(&lResult), S_OK);
    com::Bstr bstrText;
    ComPtr<IQuillstoneErrorInfo> pInfo;
    // The error text is fetched only when the deletion failed, and serves just the failure message
    // below.
    if (FAILED(lResult) && SUCCEEDED(pProgress->get_ErrorInfo(pInfo.asOutParam())) && pInfo)
        pInfo->get_Text(bstrText.asOutParam());
    EXPECT_EQ(lResult, S_OK) << com::Utf8Str(bstrText).c_str();
    EXPECT_FALSE(fs::exists(m_base / "disk.qdi"));
    EXPECT_FALSE(fs::exists(m_base / "disc.iso"));
    // The whole machine folder has to go, not only the settings file in it.
    EXPECT_FALSE(fs::exists(machineFolder()));
}

} // namespace
