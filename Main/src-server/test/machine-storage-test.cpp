// A machine's storage changes through its session machine: controllers (instances, the
// bootable mark, removal), empty drives attached and detached (checks, hot-plug while the
// session reports Running, the VM refusing), the per-device flags with their bandwidth group
// counts, unmounting and the guest's eject; and unregistering an inaccessible machine.
#include "file-text.h"
#include "registered-machine-fixture.h"

#include <server/machine/machine.h>

#include <glue/result-codes.h>
#include <glue/safearray.h>
#include <QuilAPINotImpl.h>

#include <rt/uuid.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The helpers act on m_pSM, the session machine behind a write lock, so lockedMachine() has to run
// before them. Edits made there reach m_pMachine only through SaveSettings(); the tests compare
// the two objects to see what an unlock drops and what a save keeps. Helpers that pass on an
// HRESULT leave it unchecked, so they serve for expected refusals too.
class MachineStorageTest : public RegisteredMachineTest
{
protected:

    /** Registers a machine read from a file with this chipset and write-locks it. */
    void lockedMachine(ChipsetType enmChipset = ChipsetType_PIIX3, const char *pszStateFile = "", bool fLock = true)
    {
        // Chipset and state file are put in the record before the machine is opened, so they
        // arrive as loaded settings and no lock is needed to set them.
        settings::MachineConfigFile config = newMachineRecord("Alpha");
        config.hardwareMachine.chipsetType = enmChipset;
        config.strStateFile = pszStateFile;
        // A fatal failure in a called function returns from that function only. The macro ends
        // this helper as well, so no lock is tried on a machine that did not open.
        ASSERT_NO_FATAL_FAILURE(openRegistered(config, m_base / "vms/Alpha/Alpha.quil", m_pMachine));
        // Without the lock m_pSM stays unset, so a test that passes false must keep to m_pMachine.
        // Unregister needs it this way, since it refuses a locked machine.
        if (!fLock)
            return;
        lockWrite(m_pMachine);
    }
    /** The session reports the machine running, as a VM process does. */
    void run()
    {
        // UpdateState is reached through the internal control interface of the session machine.
        // Starting is reported before Running; no VM is started, the server goes by what the
        // session tells it.
        ComPtr<IInternalMachineControl> pControl;
        ASSERT_EQ(m_pSM->QueryInterface(IID_IInternalMachineControl, (void **)pControl.asOutParam()), S_OK);
        ASSERT_EQ(pControl->UpdateState(MachineState_Starting), S_OK);
        ASSERT_EQ(pControl->UpdateState(MachineState_Running), S_OK);
    }
    ComPtr<IStorageController> controller(const char *pszName)
    {
        // ASSERT macros need a void function, so the helpers that return a value use EXPECT. A
        // missing controller is recorded as a failure and comes back as a null pointer.
        ComPtr<IStorageController> p;
        EXPECT_EQ(m_pSM->GetStorageControllerByName(com::Bstr(pszName).raw(), p.asOutParam()), S_OK);
        return p;
    }
    static ULONG instanceOf(IStorageController *p)
    {
        // 99 is no instance number these tests expect, so a getter that reports success without
        // writing a result still fails the comparison.
        ULONG u = 99;
        EXPECT_EQ(p->get_Instance(&u), S_OK);
        return u;
    }
    static BOOL bootableOf(IStorageController *p)
    {
        BOOL f = 99;
        EXPECT_EQ(p->get_Bootable(&f), S_OK);
        return f;
    }
    HRESULT add(const char *pszName, StorageBus enmBus)
    {
        // The null output argument leaves out the new controller; tests that need it fetch it by
        // name with controller().
        return m_pSM->AddStorageController(com::Bstr(pszName).raw(), enmBus, nullptr);
    }
    HRESULT attach(const char *pszCtl, LONG lPort, LONG lDevice, DeviceType enmType)
    {
        // The last argument is the medium. Null asks for an empty drive, which works for DVD and
        // floppy but makes a hard disk an invalid argument.
        return m_pSM->AttachDevice(com::Bstr(pszCtl).raw(), lPort, lDevice, enmType, nullptr);
    }
    ComPtr<IMediumAttachment> attachmentAt(const char *pszCtl, LONG lPort, LONG lDevice)
    {
        ComPtr<IMediumAttachment> p;
        // This expects the slot to be filled. Tests for an empty slot call GetMediumAttachment
        // themselves, as the failure recorded here would fail them.
        EXPECT_EQ(m_pSM->GetMediumAttachment(com::Bstr(pszCtl).raw(), lPort, lDevice, p.asOutParam()), S_OK)
            << lastErrorText();
        return p;
    }
    bool settingsModified()
    {
        BOOL f = FALSE;
        // The flag belongs to the session machine, where the edits are made, and SaveSettings()
        // resets it.
        EXPECT_EQ(m_pSM->get_SettingsModified(&f), S_OK);
        return f != FALSE;
    }
};

// The whole life of a machine runs once per chipset. Both passes use the same name and folder, so
// each has to end with the machine unregistered and its files removed, or the second would meet
// the leavings of the first.
TEST_F(MachineStorageTest, ControllerInstancesFollowTheChipset)
{
    for (ChipsetType enmChipset : {ChipsetType_PIIX3, ChipsetType_ICH9})
    {
        SCOPED_TRACE(enmChipset);
        lockedMachine(enmChipset);
        ASSERT_EQ(add("SATA1", StorageBus_SATA), S_OK) << lastErrorText();
        // The result is kept and judged by chipset: PIIX3 takes one SATA controller and refuses
        // this second one, ICH9 takes both.
        HRESULT const hrc = add("SATA2", StorageBus_SATA);
        if (enmChipset == ChipsetType_PIIX3)
        {
            EXPECT_EQ(hrc, E_INVALIDARG);
            EXPECT_EQ(lastErrorText(), "Too many storage controllers of this type");
        }
        else
        {
            ASSERT_EQ(hrc, S_OK) << lastErrorText();
            // Instances count up within a bus, and the first controller of a bus gets the bootable
            // mark: SATA1 is 0 and bootable, SATA2 is 1 and not.
            EXPECT_EQ(instanceOf(controller("SATA1")), 0u);
            EXPECT_EQ(instanceOf(controller("SATA2")), 1u);
            EXPECT_TRUE(bootableOf(controller("SATA1")));
            EXPECT_FALSE(bootableOf(controller("SATA2")));
        }
        ASSERT_EQ(add("IDE", StorageBus_IDE), S_OK);
        // The count starts again for another bus: IDE is instance 0 with its own mark, whether one
        // or two SATA controllers were added before it.
        EXPECT_EQ(instanceOf(controller("IDE")), 0u);
        EXPECT_TRUE(bootableOf(controller("IDE")));
        EXPECT_EQ(m_pSession->calls().back(), "OnStorageControllerChange");

        // Names are unique across buses, so a SCSI controller cannot take the name of the IDE one.
        EXPECT_EQ(add("IDE", StorageBus_SCSI), QUIL_E_OBJECT_IN_USE);
        EXPECT_EQ(lastErrorText(), "Storage controller named 'IDE' already exists");
        EXPECT_EQ(add("X", static_cast<StorageBus>(6)), E_INVALIDARG);
        EXPECT_EQ(lastErrorText(), "Invalid connection type: 6");
        // The refused add above left nothing behind, so 'X' is unknown here.
        EXPECT_EQ(m_pSM->RemoveStorageController(com::Bstr("X").raw()), QUIL_E_OBJECT_NOT_FOUND);
        EXPECT_EQ(lastErrorText(), "Could not find a storage controller named 'X'");

        // The session machine is released before the unlock and the session after it. Both members
        // are then free for the lock of the next pass.
        m_pSM.setNull();
        EXPECT_EQ(m_pSession->UnlockMachine(), S_OK); // unsaved: nothing stays
        m_pSession.setNull();
        com::SafeIfaceArray<IStorageController> aList;
        // This asks the registered machine, which got no SaveSettings(); the controllers existed
        // in the session's copy alone.
        ASSERT_EQ(m_pMachine->get_StorageControllers(aList.outParam()), S_OK);
        EXPECT_EQ(aList.size(), 0u);
        com::SafeIfaceArray<IMedium> aMedia;
        // UnregisterOnly is enough because no device was attached; with attachments this mode is
        // refused.
        ASSERT_EQ(m_pMachine->Unregister(CleanupMode_UnregisterOnly, aMedia.outParam()), S_OK) << lastErrorText();
        m_pMachine.setNull();
        // UnregisterOnly leaves the files, and the next pass writes Alpha.quil to the same path.
        fs::remove_all(m_base / "vms");
    }
}

// The number passed matters, not just whether it is zero. After the adds S0 and IDE are marked.
// Passing 2 for S2 gives S0, S2 and IDE. Passing 1 for S1 clears S0, the first other marked SATA
// controller, and stops there, which gives S1, S2 and IDE.
TEST_F(MachineStorageTest, BootableTakesTheMarkFromTheFirstControllerOfTheSameKindOnly)
{
    // ICH9 is needed here, as PIIX3 refuses a second SATA controller.
    lockedMachine(ChipsetType_ICH9);
    // Three SATA controllers, the first bootable; the third made bootable as well by a value
    // other than 1, which leaves the others alone.
    for (const char *pszName : {"S0", "S1", "S2"})
        ASSERT_EQ(add(pszName, StorageBus_SATA), S_OK) << lastErrorText();
    ASSERT_EQ(add("IDE", StorageBus_IDE), S_OK);
    EXPECT_EQ(m_pSM->SetStorageControllerBootable(com::Bstr("S2").raw(), 2), S_OK);
    EXPECT_TRUE(bootableOf(controller("S0")));
    EXPECT_TRUE(bootableOf(controller("S2")));
    // 1 clears only the first other bootable SATA controller; IDE keeps its mark.
    EXPECT_EQ(m_pSM->SetStorageControllerBootable(com::Bstr("S1").raw(), 1), S_OK);
    EXPECT_FALSE(bootableOf(controller("S0")));
    EXPECT_TRUE(bootableOf(controller("S1")));
    EXPECT_TRUE(bootableOf(controller("S2")));
    EXPECT_TRUE(bootableOf(controller("IDE")));
    // An empty name is an invalid argument, while a well-formed name without a controller is
    // reported as not found.
    EXPECT_EQ(m_pSM->SetStorageControllerBootable(com::Bstr("").raw(), 1), E_INVALIDARG);
    EXPECT_EQ(m_pSM->SetStorageControllerBootable(com::Bstr("Q").raw(), 1), QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(lastErrorText(), "Could not find a storage controller named 'Q'");
}

TEST_F(MachineStorageTest, ARemovedControllerComesBackWithItsDataOnDiscard)
{
    lockedMachine();
    ASSERT_EQ(add("SATA", StorageBus_SATA), S_OK);
    // The port count serves as a marker. It is saved before the removal, so finding 7 again after
    // the discard shows that the old data came back and not just a new controller of the same
    // name.
    ASSERT_EQ(controller("SATA")->put_PortCount(7), S_OK) << lastErrorText();
    ASSERT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();

    ASSERT_EQ(m_pSM->RemoveStorageController(com::Bstr("SATA").raw()), S_OK) << lastErrorText();
    ComPtr<IStorageController> pGone;
    // The removal shows in the session machine at once, before it is saved.
    EXPECT_EQ(m_pSM->GetStorageControllerByName(com::Bstr("SATA").raw(), pGone.asOutParam()),
              QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(m_pSession->calls().back(), "OnStorageControllerChange");
    ASSERT_EQ(m_pSM->DiscardSettings(), S_OK);
    ULONG cPorts = 0;
    EXPECT_EQ(controller("SATA")->get_PortCount(&cPorts), S_OK);
    EXPECT_EQ(cPorts, 7u);

    // The same removal again, this time saved, so the registered machine has to lose the
    // controller as well.
    ASSERT_EQ(m_pSM->RemoveStorageController(com::Bstr("SATA").raw()), S_OK);
    ASSERT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();
    EXPECT_EQ(m_pMachine->GetStorageControllerByName(com::Bstr("SATA").raw(), pGone.asOutParam()),
              QUIL_E_OBJECT_NOT_FOUND);
}

TEST_F(MachineStorageTest, AttachingAndDetachingEmptyDrives)
{
    // Unregistered, and registered outside a session.
    ComPtr<IMachine> pNew = createMachine("Loose");
    // An unregistered machine takes a controller without a lock, but not a device.
    ASSERT_EQ(pNew->AddStorageController(com::Bstr("IDE").raw(), StorageBus_IDE, nullptr), S_OK) << lastErrorText();
    EXPECT_EQ(pNew->AttachDevice(com::Bstr("IDE").raw(), 0, 0, DeviceType_DVD, nullptr), QUIL_E_INVALID_OBJECT_STATE);
    EXPECT_EQ(lastErrorText(), "Cannot attach storage devices to an unregistered machine");
    lockedMachine();
    // The write lock makes m_pSM mutable and not m_pMachine. The state is checked before the
    // controller is looked up: no 'IDE' exists on this machine yet, and the answer is still about
    // mutability.
    EXPECT_EQ(m_pMachine->AttachDevice(com::Bstr("IDE").raw(), 0, 0, DeviceType_DVD, nullptr), QUIL_E_INVALID_VM_STATE);
    EXPECT_EQ(lastErrorText(), "The machine is not mutable (state is PoweredOff)");

    ASSERT_EQ(add("IDE", StorageBus_IDE), S_OK);
    // The rows run in order on one controller and build on each other: the third finds port 0,
    // device 0 taken by the first, whatever type it asks for. IDE has ports 0 and 1 with devices 0
    // and 1, so 2:0 fails on the port and 1:-1 on the device, and the text gives both ranges
    // either way.
    struct Case
    {
        LONG lPort, lDevice;
        DeviceType enmType;
        HRESULT hrc;
        const char *pszText;
    } const aCases[] = {
        {0, 0, DeviceType_DVD, S_OK, ""},
        {0, 1, DeviceType_DVD, S_OK, ""}, // a second empty DVD drive
        {0, 0, DeviceType_Floppy, QUIL_E_OBJECT_IN_USE,
         "Device is already attached to port 0, device 0 of controller 'IDE' of this virtual machine"},
        {2, 0, DeviceType_DVD, E_INVALIDARG,
         "The port and/or device parameter are out of range: port=2 (must be in range [0, 1]), device=0 (must be in range [0, 1])"},
        {1, -1, DeviceType_DVD, E_INVALIDARG,
         "The port and/or device parameter are out of range: port=1 (must be in range [0, 1]), device=-1 (must be in range [0, 1])"},
        {1, 0, DeviceType_HardDisk, E_INVALIDARG, ""}, // a hard disk needs a medium; no text
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(testing::Message() << c.lPort << ":" << c.lDevice << " " << c.enmType);
        // The text is read and dropped so that one left by an earlier call is not taken for this
        // row's. The rows that expect an empty text depend on it.
        lastErrorText();
        EXPECT_EQ(attach("IDE", c.lPort, c.lDevice, c.enmType), c.hrc);
        EXPECT_EQ(lastErrorText(), c.pszText);
    }
    EXPECT_EQ(attach("Q", 0, 0, DeviceType_DVD), QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(lastErrorText(), "Could not find a storage controller named 'Q'");
    // The drives from the first two rows are still on the controller. It has to be emptied before
    // it can be removed.
    EXPECT_EQ(m_pSM->RemoveStorageController(com::Bstr("IDE").raw()), QUIL_E_OBJECT_IN_USE);
    EXPECT_EQ(lastErrorText(), "Storage controller named 'IDE' has still devices attached");

    // Unmounting an empty drive tells the session and leaves the drive.
    EXPECT_EQ(m_pSM->MountMedium(com::Bstr("IDE").raw(), 0, 1, nullptr, FALSE), S_OK) << lastErrorText();
    EXPECT_EQ(m_pSession->calls().back(), "OnMediumChange");
    // No row above filled port 1, device 1. The slot is within range, so the answer is about a
    // missing drive and not about the range.
    EXPECT_EQ(m_pSM->MountMedium(com::Bstr("IDE").raw(), 1, 1, nullptr, FALSE), QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(lastErrorText(), "No drive attached to device slot 1 on port 1 of controller 'IDE'");
    // From here the session answers OnMediumChange with this code, and MountMedium has to pass the
    // same code on to its caller.
    m_pSession->failCall("OnMediumChange", E_ACCESSDENIED);
    EXPECT_EQ(m_pSM->MountMedium(com::Bstr("IDE").raw(), 0, 1, nullptr, TRUE), E_ACCESSDENIED);
    EXPECT_TRUE(attachmentAt("IDE", 0, 1)); // the drive is as it was

    EXPECT_EQ(m_pSM->DetachDevice(com::Bstr("IDE").raw(), 0, 1), S_OK) << lastErrorText();
    // The second call proves the first: the slot is empty now, and detaching from an empty slot is
    // an error, not a silent success.
    EXPECT_EQ(m_pSM->DetachDevice(com::Bstr("IDE").raw(), 0, 1), QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(lastErrorText(), "No storage device attached to device slot 1 on port 0 of controller 'IDE'");
    ASSERT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();
    // Session machine and session are both released before the list is read, so what answers below
    // belongs to the registered machine.
    m_pSM.setNull();
    ASSERT_EQ(m_pSession->UnlockMachine(), S_OK);
    m_pSession.setNull();

    // The drive made through the session is the machine's now: it answers after the session
    // machine has gone.
    com::SafeIfaceArray<IMediumAttachment> aList;
    ASSERT_EQ(m_pMachine->get_MediumAttachments(aList.outParam()), S_OK);
    // Two drives were attached and 0:1 was detached, which leaves the one at 0:0.
    ASSERT_EQ(aList.size(), 1u);
    // Starting at -1 matters because the expected device is 0; a getter that wrote nothing would
    // otherwise pass.
    LONG lDevice = -1;
    EXPECT_EQ(aList[0]->get_Device(&lDevice), S_OK);
    EXPECT_EQ(lDevice, 0);
    ComPtr<IBandwidthGroup> pGroup;
    // Having no group is not an error: the getter succeeds and gives a null pointer.
    EXPECT_EQ(aList[0]->get_BandwidthGroup(pGroup.asOutParam()), S_OK);
    EXPECT_FALSE(pGroup);
}

// The session plays the VM: its answer to OnStorageDeviceChange decides whether a hot-plug or
// hot-unplug stands. The controller and the DVD drive go in before run(), because a DVD drive
// cannot be attached to a running machine, and SATA is used because IDE does not support
// hot-plugging.
TEST_F(MachineStorageTest, HotPlugWhileRunningAndTheVMRefusing)
{
    lockedMachine();
    ASSERT_EQ(add("SATA", StorageBus_SATA), S_OK);
    ASSERT_EQ(attach("SATA", 0, 0, DeviceType_DVD), S_OK);
    run();
    // A floppy drive on the AHCI controller is hot-plugged: the session is told.
    ASSERT_EQ(attach("SATA", 1, 0, DeviceType_Floppy), S_OK) << lastErrorText();
    EXPECT_EQ(m_pSession->calls().back(), "OnStorageDeviceChange");
    // Refused by the VM: the attachment goes again and the VM's failure is the answer.
    m_pSession->failCall("OnStorageDeviceChange", E_FAIL);
    EXPECT_EQ(attach("SATA", 2, 0, DeviceType_Floppy), E_FAIL);
    // Port 2 is empty by now, yet the answer is E_POINTER: the null output pointer is refused
    // before the slot is looked up.
    EXPECT_EQ(m_pSM->GetMediumAttachment(com::Bstr("SATA").raw(), 2, 0, nullptr), E_POINTER);
    ComPtr<IMediumAttachment> pNone;
    EXPECT_EQ(m_pSM->GetMediumAttachment(com::Bstr("SATA").raw(), 2, 0, pNone.asOutParam()),
              QUIL_E_OBJECT_NOT_FOUND);
    // A refused hot-unplug keeps the drive.
    EXPECT_EQ(m_pSM->DetachDevice(com::Bstr("SATA").raw(), 1, 0), E_FAIL);
    EXPECT_TRUE(attachmentAt("SATA", 1, 0));
    // Flags that need a stopped machine; the temporary eject flag does not.
    EXPECT_EQ(m_pSM->NonRotationalDevice(com::Bstr("SATA").raw(), 1, 0, TRUE), QUIL_E_INVALID_VM_STATE);
    EXPECT_EQ(lastErrorText(), "Invalid machine state: Running");
    // Only the DVD drive at port 0 gets the flag; the floppy drive at port 1 stays without it for
    // the loop below.
    EXPECT_EQ(m_pSM->TemporaryEjectDevice(com::Bstr("SATA").raw(), 0, 0, TRUE), S_OK) << lastErrorText();

    // The guest ejects: with the temporary eject flag the drive is only marked.
    ComPtr<IInternalMachineControl> pControl;
    ASSERT_EQ(m_pSM->QueryInterface(IID_IInternalMachineControl, (void **)pControl.asOutParam()), S_OK);
    for (LONG lPort : {0, 1})
    {
        ComPtr<IMediumAttachment> pNew;
        ASSERT_EQ(pControl->EjectMedium(attachmentAt("SATA", lPort, 0), pNew.asOutParam()), S_OK) << lastErrorText();
        BOOL fEjected = FALSE;
        // The mark is read from the attachment that EjectMedium returns, not from the one passed
        // in.
        EXPECT_EQ(pNew->get_IsEjected(&fEjected), S_OK);
        EXPECT_TRUE(fEjected);
    }
    ComPtr<IMediumAttachment> pOut;
    EXPECT_EQ(pControl->EjectMedium(nullptr, pOut.asOutParam()), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aAttachment is NULL");
}

// Port 0 holds a DVD drive and port 1 a floppy drive, both as device 0 of a stopped machine. Each
// flag is first tried on a drive whose type it refuses and then, where one fits, on the drive that
// takes it. The second half moves the DVD drive between bandwidth groups and follows their
// reference counts.
TEST_F(MachineStorageTest, DeviceFlagsAndBandwidthGroups)
{
    lockedMachine();
    ASSERT_EQ(add("IDE", StorageBus_IDE), S_OK);
    ASSERT_EQ(attach("IDE", 0, 0, DeviceType_DVD), S_OK);
    ASSERT_EQ(attach("IDE", 1, 0, DeviceType_Floppy), S_OK);
    ASSERT_EQ(m_pSM->SaveSettings(), S_OK);
    com::Bstr const bstrIde("IDE");

    // fnSet takes only the port, so one loop can drive three different setters. fDvdRefused
    // selects the refused port: 1 when false, 0 when true. Non-rotational needs a hard disk, which
    // neither drive is, so that row has no accepted call.
    struct Case
    {
        const char *pszWhat;
        std::function<HRESULT(LONG)> fnSet;
        const char *pszRefusal; // for the floppy drive; the DVD drive takes it, or the reverse
        bool fDvdRefused;
    } const aCases[] = {
        {"passthrough", [&](LONG lPort) { return m_pSM->PassthroughDevice(bstrIde.raw(), lPort, 0, TRUE); },
         "Setting passthrough rejected as the device attached to device slot 0 on port 1 of controller 'IDE' is not a DVD", false},
        {"temporary eject", [&](LONG lPort) { return m_pSM->TemporaryEjectDevice(bstrIde.raw(), lPort, 0, 5); },
         "Setting temporary eject flag rejected as the device attached to device slot 0 on port 1 of controller 'IDE' is not a DVD", false},
        {"non-rotational", [&](LONG lPort) { return m_pSM->NonRotationalDevice(bstrIde.raw(), lPort, 0, TRUE); },
         "Setting the non-rotational medium flag rejected as the device attached to device slot 0 on port 0 of controller 'IDE' is not a hard disk", true},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        // The round before left the machine modified. Saving resets the flag, so that the check
        // after the refusal shows the effect of this round alone.
        ASSERT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();
        EXPECT_FALSE(settingsModified());
        // A refused device still leaves the machine flagged as changed.
        EXPECT_EQ(c.fnSet(c.fDvdRefused ? 0 : 1), E_INVALIDARG);
        EXPECT_EQ(lastErrorText(), c.pszRefusal);
        EXPECT_TRUE(settingsModified());
        if (!c.fDvdRefused)
        {
            EXPECT_EQ(c.fnSet(0), S_OK) << lastErrorText();
        }
    }
    // This attachment is fetched once and read again after the group changes below, so it has to
    // follow later changes and not be a snapshot.
    ComPtr<IMediumAttachment> pDvd = attachmentAt("IDE", 0, 0);
    BOOL f = FALSE;
    EXPECT_EQ(pDvd->get_TemporaryEject(&f), S_OK);
    // The table passed 5. Comparing with TRUE shows that the value was normalised; EXPECT_TRUE
    // would accept a stored 5 as well.
    EXPECT_EQ(f, TRUE); // any non-zero value is true
    // Port 3 is beyond the IDE range, but this call looks for an attachment and reports none,
    // where AttachDevice would name the range.
    EXPECT_EQ(m_pSM->PassthroughDevice(bstrIde.raw(), 3, 0, TRUE), QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(lastErrorText(), "No storage device attached to device slot 0 on port 3 of controller 'IDE'");

    // Groups F and G of this machine; one of another machine is refused.
    ComPtr<IBandwidthControl> pControl;
    // The control comes from the session machine, so F and G belong to the machine whose device is
    // assigned to them.
    ASSERT_EQ(m_pSM->get_BandwidthControl(pControl.asOutParam()), S_OK);
    for (const char *pszName : {"F", "G"})
        ASSERT_EQ(pControl->CreateBandwidthGroup(com::Bstr(pszName).raw(), BandwidthGroupType_Disk, 10), S_OK);
    auto group = [&](const char *pszName) {
        ComPtr<IBandwidthGroup> p;
        EXPECT_EQ(pControl->GetBandwidthGroup(com::Bstr(pszName).raw(), p.asOutParam()), S_OK);
        return p;
    };
    auto refs = [](IBandwidthGroup *p) {
        // 0 is one of the expected counts, so the start value has to be something else for an
        // unwritten result to show.
        ULONG c = 99;
        EXPECT_EQ(p->get_Reference(&c), S_OK);
        return c;
    };
    ComPtr<IBandwidthGroup> pF = group("F"), pG = group("G");
    EXPECT_EQ(m_pSM->SetBandwidthGroupForDevice(bstrIde.raw(), 0, 0, pF), S_OK) << lastErrorText();
    EXPECT_EQ(refs(pF), 1u);
    // Assigning a new group gives up the old one in the same call: the counts of F and G go from 1
    // and 0 to 0 and 1.
    EXPECT_EQ(m_pSM->SetBandwidthGroupForDevice(bstrIde.raw(), 0, 0, pG), S_OK);
    EXPECT_EQ(refs(pF), 0u);
    EXPECT_EQ(refs(pG), 1u);
    ComPtr<IBandwidthGroup> pOfDevice;
    EXPECT_EQ(pDvd->get_BandwidthGroup(pOfDevice.asOutParam()), S_OK);
    // The comparison is by interface pointer: the device has to return the very object that the
    // control handed out, not an equal one.
    EXPECT_EQ(static_cast<IBandwidthGroup *>(pOfDevice), static_cast<IBandwidthGroup *>(pG));

    ComPtr<IMachine> pOther = createMachine("Other");
    ComPtr<IBandwidthControl> pOtherControl;
    ASSERT_EQ(pOther->get_BandwidthControl(pOtherControl.asOutParam()), S_OK);
    // H has the same type and limit as F and G, so only its owner can be the reason for the
    // refusal.
    ASSERT_EQ(pOtherControl->CreateBandwidthGroup(com::Bstr("H").raw(), BandwidthGroupType_Disk, 10), S_OK);
    ComPtr<IBandwidthGroup> pForeign;
    ASSERT_EQ(pOtherControl->GetBandwidthGroup(com::Bstr("H").raw(), pForeign.asOutParam()), S_OK);
    EXPECT_EQ(m_pSM->SetBandwidthGroupForDevice(bstrIde.raw(), 0, 0, pForeign), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "The given bandwidth group pointer is invalid");
    // The refused group did not cost the device its old one: G is still counted once.
    EXPECT_EQ(refs(pG), 1u);

    EXPECT_EQ(m_pSM->SetBandwidthGroupForDevice(bstrIde.raw(), 0, 0, nullptr), S_OK);
    EXPECT_EQ(refs(pG), 0u);
    // The pointer still holds G from the check above. It is emptied so that the null below can
    // only come from the getter.
    pOfDevice.setNull();
    EXPECT_EQ(pDvd->get_BandwidthGroup(pOfDevice.asOutParam()), S_OK);
    EXPECT_FALSE(pOfDevice);
}

TEST_F(MachineStorageTest, AnInaccessibleMachineIsUnregisteredWithItsFilesUntouched)
{
    fs::path const file = m_base / "vms/Broken/Broken.quil";
    fs::create_directories(file.parent_path());
    // The file exists and can be opened, but it holds no settings, so loading it has to fail on
    // its content.
    std::ofstream(file) << "not a settings file";
    settings::MachineRegistryEntry entry;
    RTUUIDVALUE uuid;
    RTUuidCreate(&uuid);
    entry.uuid = com::Guid(uuid);
    entry.settingsFile = file.c_str();
    // The root is closed before the global file is rewritten and opened after, so the entry is
    // read at start-up without going through RegisterMachine.
    closeRoot();
    writeGlobalFile({entry});
    ASSERT_EQ(openRoot(), S_OK);
    // One bad machine must not keep the root from opening, nor stay out of the lookup. It is
    // searched by the UUID of its registry entry, as its own file yields none.
    ASSERT_EQ(find(entry.uuid.toString().c_str(), m_pMachine), S_OK) << lastErrorText();
    BOOL fAccessible = TRUE;
    ASSERT_EQ(m_pMachine->get_Accessible(&fAccessible), S_OK);
    ASSERT_FALSE(fAccessible);

    com::SafeIfaceArray<IMedium> aMedia;
    EXPECT_EQ(m_pMachine->Unregister(CleanupMode_UnregisterOnly, aMedia.outParam()), S_OK) << lastErrorText();
    EXPECT_EQ(aMedia.size(), 0u);
    EXPECT_EQ(readText(file), "not a settings file");
    ComPtr<IMachine> pGone;
    EXPECT_EQ(find(entry.uuid.toString().c_str(), pGone), QUIL_E_OBJECT_NOT_FOUND);
    // This was the only entry written, so no MachineEntry may be left on disk; the lookup above
    // covers just the server's memory.
    EXPECT_EQ(readText(settingsFile()).find("MachineEntry"), std::string::npos);
}

/** A medium of the client whose deletion fails; no machine uses it. */
class FailingMedium final : public quilapifake::IMediumNotImpl
{
public:
    HRESULT QueryInterface(REFIID iid, void **ppv) override
    {
        // One IMedium pointer serves for all three identifiers. Any other gets a null pointer and
        // E_NOINTERFACE, as COM requires.
        if (iid != IID_IUnknown && iid != IID_IDispatch && iid != IID_IMedium)
        {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        // The pointer handed out carries a reference that the caller has to release.
        AddRef();
        *ppv = static_cast<IMedium *>(this);
        return S_OK;
    }
    ULONG AddRef() override { return ++m_cRefs; }
    ULONG Release() override
    {
        // The new count is kept in a local because the member is gone after the delete. The atomic
        // decrement lets just one caller see 0, so the object is deleted once even if threads
        // release it together.
        ULONG const c = --m_cRefs;
        if (c == 0)
            delete this;
        return c;
    }
    HRESULT get_Location(BSTR *aLocation) override
    {
        com::Utf8Str("/nowhere/disk.qdi").cloneTo(aLocation);
        return S_OK;
    }
    HRESULT get_MachineIds(SAFEARRAY **aIds) override
    {
        // An empty list says that no machine uses the medium, so the deletion is not held back on
        // that account and gets as far as DeleteStorage.
        com::SafeArray<BSTR>(size_t(0)).detachTo(aIds);
        return S_OK;
    }
    // The failure comes straight from the call, with no progress written. The code is the one the
    // test expects to find in the progress of the machine's deletion.
    HRESULT DeleteStorage(IProgress **) override { return E_ACCESSDENIED; }

private:
    // The count starts at 0: the first ComPtr raises it to 1, and the release that takes it back
    // to 0 deletes the object. It must therefore be put in a ComPtr straight after new.
    std::atomic<ULONG> m_cRefs{0};
};

/** The result code of a completed progress. */
LONG resultOf(IProgress *pProgress)
{
    // The result code counts only once the progress is complete, so the wait comes first, limited
    // to 30 seconds. The -1 below cannot be mistaken for S_OK, which is 0.
    EXPECT_EQ(pProgress->WaitForCompletion(30000), S_OK);
    LONG lResult = -1;
    EXPECT_EQ(pProgress->get_ResultCode(&lResult), S_OK);
    return lResult;
}

TEST_F(MachineStorageTest, DeleteGivesTheStateBackAndKeepsTheFilesWhenAMediumCannotGo)
{
    ComPtr<IMachine> pMachine = createMachine("Loose");
    // Saving creates the settings file, whose survival is checked after the failed deletion.
    ASSERT_EQ(pMachine->SaveSettings(), S_OK) << lastErrorText();
    com::Bstr bstrPath;
    ASSERT_EQ(pMachine->get_SettingsFilePath(bstrPath.asOutParam()), S_OK);

    ComPtr<IMedium> pMedium(static_cast<IMedium *>(new FailingMedium()));
    std::vector<ComPtr<IMedium>> llMedia{pMedium};
    com::SafeIfaceArray<IMedium> aMedia(llMedia);
    ComPtr<IProgress> pProgress;
    // The call itself succeeds even though the medium cannot be deleted; that failure arrives
    // later as the result of the progress.
    ASSERT_EQ(pMachine->Delete(aMedia.array(), pProgress.asOutParam()), S_OK) << lastErrorText();
    EXPECT_EQ(resultOf(pProgress), E_ACCESSDENIED);
    MachineState enmState = MachineState_Null;
    EXPECT_EQ(pMachine->get_State(&enmState), S_OK);
    EXPECT_EQ(enmState, MachineState_PoweredOff); // not left at SettingUp
    // The failure at the medium ends the deletion before the settings file is touched.
    EXPECT_TRUE(fs::exists(str(bstrPath)));

    // A null element refuses the whole call.
    std::vector<ComPtr<IMedium>> llNull{pMedium, ComPtr<IMedium>()};
    com::SafeIfaceArray<IMedium> aWithNull(llNull);
    ComPtr<IProgress> pNone;
    // The index in the text counts from 0: the good medium is 0 and the null one 1. The call fails
    // at once and makes no progress object.
    EXPECT_EQ(pMachine->Delete(aWithNull.array(), pNone.asOutParam()), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "The given medium pointer with index 1 is invalid");
    EXPECT_FALSE(pNone);

    // A machine never saved has nothing to delete: one operation, named for the clean-up.
    ComPtr<IMachine> pNever = createMachine("Never");
    com::SafeIfaceArray<IMedium> aEmpty(std::vector<ComPtr<IMedium>>{});
    ASSERT_EQ(pNever->Delete(aEmpty.array(), pProgress.asOutParam()), S_OK) << lastErrorText();
    ULONG cOperations = 0;
    EXPECT_EQ(pProgress->get_OperationCount(&cOperations), S_OK);
    EXPECT_EQ(cOperations, 1u);
    EXPECT_EQ(resultOf(pProgress), S_OK);
    com::Bstr bstrOperation;
    // This is read after completion, when the progress still shows the description of its last
    // operation.
    EXPECT_EQ(pProgress->get_OperationDescription(bstrOperation.asOutParam()), S_OK);
    EXPECT_EQ(str(bstrOperation), "Cleaning up machine directory");
}

TEST_F(MachineStorageTest, ASavedStateOutsideTheMachineFoldersIsForgottenNotDeleted)
{
    // The state file lies beside vms and not below vms/Alpha, so it is in no folder of the
    // machine.
    fs::path const outside = m_base / "elsewhere/user.sav";
    fs::create_directories(outside.parent_path());
    std::ofstream(outside) << "the user's";
    // Naming a state file in the settings makes the machine come up as Saved without a VM having
    // run. It stays unlocked because Unregister refuses a locked machine.
    lockedMachine(ChipsetType_PIIX3, outside.c_str(), false /*fLock*/);
    MachineState enmState = MachineState_Null;
    ASSERT_EQ(m_pMachine->get_State(&enmState), S_OK);
    ASSERT_EQ(enmState, MachineState_Saved);

    com::SafeIfaceArray<IMedium> aMedia;
    ASSERT_EQ(m_pMachine->Unregister(CleanupMode_Full, aMedia.outParam()), S_OK) << lastErrorText();
    EXPECT_EQ(m_pMachine->get_State(&enmState), S_OK);
    // Unregister is what gives up the saved state; Delete then meets a machine that is powered
    // off.
    EXPECT_EQ(enmState, MachineState_PoweredOff);
    com::SafeIfaceArray<IMedium> aNone(std::vector<ComPtr<IMedium>>{});
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(m_pMachine->Delete(aNone.array(), pProgress.asOutParam()), S_OK) << lastErrorText();
    ULONG cOperations = 0;
    EXPECT_EQ(pProgress->get_OperationCount(&cOperations), S_OK);
    // A state file inside the machine's folder would add a third operation. This one is left out
    // of the list altogether.
    EXPECT_EQ(cOperations, 2u); // the settings file and the clean-up only
    EXPECT_EQ(resultOf(pProgress), S_OK);
    // The content is compared, so a file that was emptied or rewritten would fail here too.
    EXPECT_EQ(readText(outside), "the user's");
    EXPECT_FALSE(fs::exists(m_base / "vms/Alpha"));
}

} // namespace
