// A machine's settings in process: what a load keeps, when a save writes the file, commit and
// rollback, renames, the attributes' checks and the retry of an inaccessible machine.
#include "file-text.h"
#include "registry-fixture.h"

#include <server/hardware/bandwidth-control.h>
#include <server/machine/machine.h>

#include <glue/auto-lock.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <rt/uuid.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>
#include <sstream>

namespace machine_settings_test {

namespace fs = std::filesystem;

/** The inode: a safe write puts a new file in place, so a changed inode means "written". */
ino_t inodeOf(const fs::path &path)
{
    // A file that cannot be examined gives 0, so a settings file that vanished between two calls
    // also counts as changed when the two inodes are compared.
    struct stat st = {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Each call draws a fresh UUID, so one round of a test does not meet the machine or disk of an
// earlier one under the same id. Cases that expect an id in an error text use a fixed string
// instead.
com::Guid newId()
{
    RTUUIDVALUE uuid;
    RTUuidCreate(&uuid);
    return com::Guid(uuid);
}

// The cast is unchecked and holds only because the tests run in the same process as the machine
// object. The pointer is borrowed: no reference is taken, so the caller's ComPtr must outlive its
// use.
Machine *machineOf(IMachine *p)
{
    return static_cast<Machine *>(p);
}

/** A machine record whose every hardware object differs from its defaults. */
settings::MachineConfigFile fullRecord(const com::Guid &id)
{
    // A null path gives an empty record to fill in; with a path the same constructor reads that
    // file, as the tests do to see what a save wrote.
    settings::MachineConfigFile file(nullptr);
    file.uuid = id;
    file.userData.strName = "Full";
    file.userData.strOsType = "Linux26";
    file.userData.strDescription = "line\nand & < \" '";
    file.userData.strSnapshotFolder = "Snapshots"; // what the machine stores for the default folder
    // Starts false so that a true value found later in the file can only come from a save.
    file.fCurrentStateModified = false;
    settings::Hardware &hw = file.hardwareMachine;
    hw.strVersion = "2";
    hw.ulMemorySizeMB = 768;
    hw.cCPUs = 4;
    hw.fCpuHotPlug = true;
    // CPUs 0 and 2 of four leave a gap, so a load that merely took the first two would show up in
    // the comparison.
    hw.llCpus = {settings::Cpu{0}, settings::Cpu{2}};
    hw.llCpuIdLeafs = {settings::CpuIdLeaf{0x1, 1, 2, 3, 4}, settings::CpuIdLeaf{0x80000001, 5, 6, 7, 8}};
    // All four positions are listed, the empty ones as Null, because a saved file lists all four
    // and the maps are compared as a whole.
    hw.mapBootOrder = {{0, DeviceType_HardDisk}, {1, DeviceType_DVD}, {2, DeviceType_Null}, {3, DeviceType_Null}};
    hw.ulVRAMSizeMB = 32;
    hw.chipsetType = ChipsetType_ICH9;
    hw.fHPETEnabled = true;
    hw.biosSettings.fIOAPICEnabled = true;
    // A negative offset, so the sign has to survive the way through the file and the machine.
    hw.biosSettings.llTimeOffset = -3600000;
    hw.qrdeSettings.fEnabled = true;
    hw.qrdeSettings.authType = AuthType_External;
    hw.qrdeSettings.mapProperties["TCP/Ports"] = "5001";
    hw.usbController.fEnabled = true;
    hw.usbController.fEnabledEHCI = true;
    settings::USBDeviceFilter filter;
    filter.name = "stick";
    filter.active = true;
    filter.vendorId = "0781";
    hw.usbController.llDeviceFilters.push_back(filter);
    // Groups are referred to by name: the DVD drive below uses "Limit" and the first network
    // adapter uses "Net". Renaming a group here without its user makes the load of this record
    // fail.
    hw.ioSettings.llBandwidthGroups.push_back(settings::BandwidthGroup{"Limit", 10, BandwidthGroupType_Disk});
    hw.ioSettings.llBandwidthGroups.push_back(settings::BandwidthGroup{"Net", 20, BandwidthGroupType_Network});
    hw.ioSettings.ulIOCacheSize = 9;
    // Eight network adapters, two serial and two parallel ports are what a saved file holds. A
    // shorter list here would make the comparison with a file written by the machine fail.
    for (uint32_t slot = 0; slot < 8; ++slot)
    {
        settings::NetworkAdapter nic;
        nic.ulSlot = slot;
        nic.type = NetworkAdapterType_I82540EM;
        // Ten fixed digits and two from the slot make the twelve a MAC address needs: slot 7 gives
        // 14, hence 08002700000E. The "bad MAC address" case fails by leaving out the last two.
        nic.strMACAddress = com::Utf8StrFmt("0800270000%02X", slot * 2);
        nic.fCableConnected = true;
        // An internal network name, so that the file reads back as it was written.
        nic.strInternalNetworkName = "intnet";
        nic.nat.fDNSPassDomain = true;
        if (slot == 0)
        {
            nic.fEnabled = true;
            nic.mode = NetworkAttachmentType_NAT;
            nic.nat.llRules.push_back(settings::NATRule{"ssh", NATProtocol_TCP, 2222, "", 22, ""});
            nic.strBandwidthGroup = "Net";
        }
        else if (slot == 1)
        {
            nic.fEnabled = true;
            nic.mode = NetworkAttachmentType_Internal;
            nic.strInternalNetworkName = "lab";
        }
        hw.llNetworkAdapters.push_back(nic);
    }
    for (uint32_t slot = 0; slot < 2; ++slot)
    {
        settings::SerialPort port;
        port.ulSlot = slot;
        // The usual PC resources: slot 0 gets 0x3f8 with IRQ 4 (COM1), slot 1 gets 0x2f8 with IRQ
        // 3 (COM2).
        port.ulIOBase = slot ? 0x2f8 : 0x3f8;
        port.ulIRQ = slot ? 3 : 4;
        if (slot == 0)
        {
            port.fEnabled = true;
            port.portMode = PortMode_HostPipe;
            port.strPath = "/tmp/serial0";
            port.fServer = true;
        }
        hw.llSerialPorts.push_back(port);
        settings::ParallelPort lpt;
        lpt.ulSlot = slot;
        // Here the second slot is the enabled one, while among the serial ports it is the first,
        // so a mix-up of slots or port kinds changes the result.
        lpt.fEnabled = slot == 1;
        lpt.ulIOBase = slot ? 0x278 : 0x378;
        lpt.ulIRQ = slot ? 5 : 7;
        lpt.strPath = slot ? "/dev/parport1" : "";
        hw.llParallelPorts.push_back(lpt);
    }
    hw.audioAdapter.fEnabled = true;
    hw.audioAdapter.controllerType = AudioControllerType_SB16;
    hw.audioAdapter.driverType = AudioDriverType_DirectSound; // the one driver files keep on this host
    hw.llSharedFolders.push_back(settings::SharedFolder{"share", "/srv/share", true, true});
    hw.llGuestProperties.push_back(settings::GuestProperty{"/Test/Key", "value", 42, "RDONLYGUEST"});
    hw.strNotificationPatterns = "/Test/*";
    settings::StorageController sata;
    sata.strName = "SATA";
    sata.storageBus = StorageBus_SATA;
    sata.controllerType = StorageControllerType_IntelAhci;
    sata.ulPortCount = 4;
    sata.fUseHostIOCache = false;
    sata.fBootable = true;
    sata.lIDE0MasterEmulationPort = 0;
    sata.lIDE0SlaveEmulationPort = 1;
    sata.lIDE1MasterEmulationPort = 2;
    sata.lIDE1SlaveEmulationPort = 3;
    settings::AttachedDevice dvd;
    dvd.deviceType = DeviceType_DVD;
    // The drive has no image UUID, so it is an empty drive. It occupies port 1, which is why the
    // cases that add hard disks use other ports; the duplicate attachment case relies on this very
    // place in its error text.
    dvd.lPort = 1;
    dvd.strBwGroup = "Limit";
    sata.llAttachedDevices.push_back(dvd);
    file.storageMachine.llStorageControllers.push_back(sata);
    return file;
}

// Fixture with an open root object and one fixed settings path. A test edits a record, has
// openFile write and open it, works on the machine through its interface, and then reads the file
// at m_file again to see what reached the disk.
class MachineSettingsTest : public RegistryTest
{
protected:
    // The base class goes first, since openRoot and m_base belong to it. A fatal failure here
    // makes googletest skip the test body, so the tests can rely on an open root.
    void SetUp() override
    {
        RegistryTest::SetUp();
        ASSERT_EQ(openRoot(), S_OK);
        m_file = m_base / "vms" / "Full" / "Full.quil";
    }
    /** Writes aFile at m_file and opens it; null on failure. */
    ComPtr<IMachine> openFile(settings::MachineConfigFile aFile)
    {
        // The folder may be left from an earlier round of the same test, which create_directories
        // accepts.
        fs::create_directories(m_file.parent_path());
        aFile.write(com::Utf8Str(m_file.c_str()));
        ComPtr<IMachine> p;
        m_hrcOpen = m_pRoot->OpenMachine(com::Bstr(m_file.c_str()).raw(), p.asOutParam());
        return p;
    }
    // Goes past the interface method to saveSettings, because only that takes flags. The machine's
    // write lock is held around the call.
    static HRESULT save(IMachine *p, int fFlags = 0)
    {
        util::AutoWriteLock alock(machineOf(p));
        return machineOf(p)->saveSettings(nullptr, fFlags);
    }
    static bool settingsModified(IMachine *p)
    {
        // Only for machines that are still mutable: on a registered one the getter returns
        // QUIL_E_INVALID_VM_STATE and the expectation below fails.
        BOOL f = FALSE;
        EXPECT_EQ(p->get_SettingsModified(&f), S_OK);
        return f != FALSE;
    }

    fs::path m_file;
    // Result of the latest openFile.
    HRESULT m_hrcOpen = S_OK;
};

// Saves twice, first without and then with a change, and tells from the inode whether the file was
// replaced.
TEST_F(MachineSettingsTest, LoadedMachineSavedUnchangedIsNotRewritten)
{
    ComPtr<IMachine> p = openFile(fullRecord(newId()));
    ASSERT_TRUE(p) << lastErrorText();
    // Taken after the open, so a difference later on is the work of SaveSettings alone.
    ino_t const ino = inodeOf(m_file);
    // The text is kept besides the inode: the inode reveals a replacement by identical content,
    // the text reveals a write into the same file.
    std::string const strBefore = readText(m_file);
    EXPECT_FALSE(settingsModified(p));
    ASSERT_EQ(p->SaveSettings(), S_OK) << lastErrorText();
    EXPECT_EQ(inodeOf(m_file), ino);
    EXPECT_EQ(readText(m_file), strBefore);
    EXPECT_FALSE(settingsModified(p));

    // The loaded values are the file's.
    ULONG cMB = 0;
    EXPECT_EQ(p->get_MemorySize(&cMB), S_OK);
    EXPECT_EQ(cMB, 768u);
    com::Bstr bstr;
    EXPECT_EQ(p->get_Description(bstr.asOutParam()), S_OK);
    EXPECT_EQ(str(bstr), "line\nand & < \" '");

    // One change rewrites it, and the rewritten file holds the change and nothing else new.
    ASSERT_EQ(p->put_MemorySize(1024), S_OK);
    EXPECT_TRUE(settingsModified(p));
    ASSERT_EQ(p->SaveSettings(), S_OK) << lastErrorText();
    EXPECT_NE(inodeOf(m_file), ino);
    EXPECT_FALSE(settingsModified(p));
    settings::MachineConfigFile reread(nullptr);
    {
        com::Utf8Str strPath(m_file.c_str());
        settings::MachineConfigFile read(&strPath);
        // The expected record is built anew with the UUID from the file and the one changed value.
        // Comparing whole hardware and storage records finds a field that the machine dropped or
        // reset to its default, which works because fullRecord departs from the defaults.
        settings::MachineConfigFile expected = fullRecord(read.uuid);
        expected.hardwareMachine.ulMemorySizeMB = 1024;
        EXPECT_EQ(read.hardwareMachine, expected.hardwareMachine);
        EXPECT_EQ(read.storageMachine, expected.storageMachine);
        EXPECT_EQ(read.userData.strDescription, expected.userData.strDescription);
        // The record was written with false, so the save of a changed machine set this mark.
        EXPECT_TRUE(read.fCurrentStateModified);
    }
}

// Crosses a change or none with the save flags and checks three results: whether the file is
// replaced, which mark it then holds, and that the machine no longer counts as modified.
TEST_F(MachineSettingsTest, SaveDecisionMatrix)
{
    struct Case
    {
        const char *pszName;
        bool fChange;
        int fFlags;
        bool fWritten;
        // Matters only when the file is written; otherwise the file keeps the false it was loaded
        // with.
        bool fCurStateModifiedAfter;
    };
    // Each case starts from a file just loaded with "currentStateModified" false.
    static const Case s_aCases[] = {
        {"unchanged", false, 0, false, false},
        {"one change", true, 0, true, true},
        {"forced", false, Machine::SaveS_Force, true, false},
        {"reset", true, Machine::SaveS_ResetCurStateModified, true, false},
        {"inform only", false, Machine::SaveS_InformCallbacksAnyway, false, false},
    };
    for (const Case &c : s_aCases)
    {
        SCOPED_TRACE(c.pszName);
        ComPtr<IMachine> p = openFile(fullRecord(newId()));
        ASSERT_TRUE(p) << lastErrorText();
        ino_t const ino = inodeOf(m_file);
        if (c.fChange)
        {
            ASSERT_EQ(p->put_MemorySize(256), S_OK);
        }
        // Two rows show the flags at work: SaveS_Force writes without a change, and
        // SaveS_InformCallbacksAnyway alone leaves the file untouched.
        ASSERT_EQ(save(p, c.fFlags), S_OK) << lastErrorText();
        EXPECT_EQ(inodeOf(m_file) != ino, c.fWritten);
        EXPECT_FALSE(settingsModified(p));
        com::Utf8Str strPath(m_file.c_str());
        EXPECT_EQ(settings::MachineConfigFile(&strPath).fCurrentStateModified,
                  c.fWritten ? c.fCurStateModifiedAfter : false);
        if (c.fCurStateModifiedAfter)
        {
            // The mark stays set: the next save writes again, even without a change.
            ino_t const ino2 = inodeOf(m_file);
            ASSERT_EQ(save(p), S_OK);
            EXPECT_NE(inodeOf(m_file), ino2);
        }
        // The next case opens the same path with another UUID, so this machine is shut down before
        // its file is removed.
        machineOf(p)->uninit();
        fs::remove(m_file);
    }
}

// Makes one change of each kind, a hardware value, a user data value and a new child object, and
// expects a single discard to undo them all.
TEST_F(MachineSettingsTest, DiscardRestoresValuesAndChildrenButKeepsTheModifiedMark)
{
    ComPtr<IMachine> p = openFile(fullRecord(newId()));
    ASSERT_TRUE(p) << lastErrorText();
    ASSERT_EQ(p->put_MemorySize(2048), S_OK);
    // Only the value in memory changes; files are renamed by a save, and this test makes none.
    ASSERT_EQ(p->put_Name(com::Bstr("Renamed").raw()), S_OK);
    ASSERT_EQ(p->CreateSharedFolder(com::Bstr("more").raw(), com::Bstr("/srv/more").raw(), FALSE, FALSE), S_OK);
    // The path differs but the name is the same, and that alone is a conflict. The folder it
    // collides with is not saved yet, so uncommitted children count too.
    EXPECT_EQ(p->CreateSharedFolder(com::Bstr("more").raw(), com::Bstr("/srv/x").raw(), FALSE, FALSE),
              QUIL_E_OBJECT_IN_USE);
    EXPECT_EQ(lastErrorText(), "Shared folder named 'more' already exists");
    ASSERT_EQ(p->DiscardSettings(), S_OK);
    ULONG cMB = 0;
    EXPECT_EQ(p->get_MemorySize(&cMB), S_OK);
    EXPECT_EQ(cMB, 768u);
    com::Bstr bstr;
    EXPECT_EQ(p->get_Name(bstr.asOutParam()), S_OK);
    EXPECT_EQ(str(bstr), "Full");
    EXPECT_TRUE(settingsModified(p)); // only a save clears it
    // The folder made after the last commit went with the rollback: a new one of that name is fine.
    EXPECT_EQ(p->CreateSharedFolder(com::Bstr("more").raw(), com::Bstr("/srv/more").raw(), FALSE, FALSE), S_OK);
}

// Each case breaks one thing in a good record and loads it by two routes. Opened directly, the
// load fails and no machine is returned. Listed in the global file, the machine exists but is
// inaccessible, and must report the same code and the same start of the text.
TEST_F(MachineSettingsTest, LoadCases)
{
    struct Case
    {
        const char *pszName;
        // A plain function pointer, so the lambdas cannot capture anything. They can still name
        // the static id strings below and call newId.
        void (*pfnEdit)(settings::MachineConfigFile &);
        HRESULT hrc;
        std::string strText; ///< the start of the error text
    };
    // Fixed ids, because the expected error texts quote them. They are static so that lambdas
    // without a capture can use them.
    static const char s_szTwiceId[] = "6a3c1e2f-0b4d-4c5e-9f81-27d3a5b6c7e8";
    static const char s_szSnapshotId[] = "0d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6";
    // Disk locations in the records are relative, and the error text shows them resolved against
    // the folder of the settings file.
    std::string const strFolder = m_file.parent_path().string();
    // Built anew in the test rather than static, since one of the texts contains the path of this
    // run.
    const Case s_aCases[] = {
        {"unknown OS type", [](settings::MachineConfigFile &f) { f.userData.strOsType = "NoSuchOS"; }, E_INVALIDARG,
         "'NoSuchOS' is not a valid Guest OS type"},
        {"duplicate controller",
         [](settings::MachineConfigFile &f) {
             // The copy loses its drive and becomes instance 1, which leaves the name as the
             // conflict to be found.
             f.storageMachine.llStorageControllers.push_back(f.storageMachine.llStorageControllers.front());
             f.storageMachine.llStorageControllers.back().llAttachedDevices.clear();
             f.storageMachine.llStorageControllers.back().ulInstance = 1;
         },
         QUIL_E_OBJECT_IN_USE, "Storage controller named 'SATA' already exists"},
        {"duplicate attachment",
         [](settings::MachineConfigFile &f) {
             // The copied drive sits on port 1, device 0, just like the first, and those are the
             // numbers in the expected text.
             auto &devs = f.storageMachine.llStorageControllers.front().llAttachedDevices;
             devs.push_back(devs.front());
         },
         E_FAIL, "Duplicate attachments for storage controller 'SATA', port 1, device 0 of the virtual machine 'Full'"},
        {"unknown bandwidth group",
         [](settings::MachineConfigFile &f) {
             f.storageMachine.llStorageControllers.front().llAttachedDevices.front().strBwGroup = "Nope";
         },
         E_FAIL, "Device '"},
        {"bad MAC address",
         [](settings::MachineConfigFile &f) { f.hardwareMachine.llNetworkAdapters.back().strMACAddress = "0800270000"; },
         E_INVALIDARG, "Invalid MAC address format"},
        {"adapter of an unknown bandwidth group",
         [](settings::MachineConfigFile &f) { f.hardwareMachine.llNetworkAdapters.front().strBandwidthGroup = "Nope"; },
         QUIL_E_OBJECT_NOT_FOUND, "Could not find a bandwidth group named 'Nope'"},
        {"missing hard disk of a snapshot",
         [](settings::MachineConfigFile &f) {
             // The snapshot's first disk is found and referenced before the second is missed.
             settings::Medium disk;
             // This disk is listed in the file's own media registry, so the lookup of the first
             // attachment succeeds and the load has something to undo when the second one fails.
             disk.uuid = newId();
             disk.location = "disk.qdi";
             disk.format = "QDI";
             f.mediaRegistry.hardDisks.push_back(disk);
             settings::Snapshot snap;
             snap.uuid = com::Guid(s_szSnapshotId);
             snap.strName = "First";
             snap.hardware = f.hardwareMachine;
             // Copied before any disk is added, and the disks go into the snapshot's copy only.
             // The machine's own storage stays valid, so the error has to come from the snapshot.
             snap.storage = f.storageMachine;
             settings::AttachedDevice dev;
             dev.deviceType = DeviceType_HardDisk;
             dev.uuid = disk.uuid;
             auto &devs = snap.storage.llStorageControllers.front().llAttachedDevices;
             devs.push_back(dev);
             // The same attachment is reused on another port with an id that no registry lists,
             // which makes it the one that cannot be found.
             dev.lPort = 2;
             dev.uuid = newId();
             devs.push_back(dev);
             f.llFirstSnapshot.push_back(snap);
             f.uuidCurrentSnapshot = snap.uuid;
         },
         E_FAIL,
         std::string("A differencing image of snapshot {") + s_szSnapshotId + "} could not be found. Could not find"},
        {"immutable hard disk",
         [](settings::MachineConfigFile &f) {
             settings::Medium disk;
             disk.uuid = newId();
             disk.location = "disk.qdi";
             disk.format = "QDI";
             disk.type = MediumType_Immutable;
             f.mediaRegistry.hardDisks.push_back(disk);
             settings::AttachedDevice dev;
             dev.deviceType = DeviceType_HardDisk;
             dev.uuid = disk.uuid;
             f.storageMachine.llStorageControllers.front().llAttachedDevices.push_back(dev);
         },
         E_FAIL, "Immutable hard disk '"},
        {"hard disk attached twice",
         [](settings::MachineConfigFile &f) {
             settings::Medium disk;
             disk.uuid = com::Guid(s_szTwiceId);
             disk.location = "disk.qdi";
             disk.format = "QDI";
             f.mediaRegistry.hardDisks.push_back(disk);
             settings::AttachedDevice dev;
             dev.deviceType = DeviceType_HardDisk;
             dev.uuid = disk.uuid;
             auto &devs = f.storageMachine.llStorageControllers.front().llAttachedDevices;
             devs.push_back(dev);
             // A different port keeps the two attachments from being duplicates of one place, so
             // the load gets as far as noticing that the disk is already in use.
             dev.lPort = 2;
             devs.push_back(dev);
         },
         E_FAIL,
         "Hard disk '" + strFolder + "/disk.qdi' with UUID {" + s_szTwiceId
             + "} is already attached to the virtual machine 'Full' ('" + m_file.string() + "')"},
        {"missing hard disk",
         [](settings::MachineConfigFile &f) {
             settings::AttachedDevice disk;
             disk.deviceType = DeviceType_HardDisk;
             disk.lPort = 0;
             // The id is in no registry. Unlike a DVD drive with an unknown image, which is loaded
             // as empty, a hard disk that cannot be found makes the load fail.
             disk.uuid = newId();
             f.storageMachine.llStorageControllers.front().llAttachedDevices.push_back(disk);
         },
         QUIL_E_OBJECT_NOT_FOUND, "Could not find"},
    };
    for (const Case &c : s_aCases)
    {
        SCOPED_TRACE(c.pszName);
        settings::MachineConfigFile file = fullRecord(newId());
        c.pfnEdit(file);
        ComPtr<IMachine> p = openFile(file);
        EXPECT_EQ(m_hrcOpen, c.hrc);
        std::string const strText = lastErrorText(); // reading the error clears it
        // Searching backwards from position 0 can only match at the start, so a result of 0 means
        // "begins with". The rest of the message is left open.
        EXPECT_EQ(strText.rfind(c.strText, 0), 0u) << strText;
        EXPECT_FALSE(p);
        // Nothing of the failed machine stays registered: its disk is closed again.
        com::SafeIfaceArray<IMedium> aDisks;
        ASSERT_EQ(m_pRoot->get_HardDisks(aDisks.outParam()), S_OK);
        EXPECT_EQ(aDisks.size(), 0u);

        // The same file of a registered machine: the machine is there, inaccessible with that error.
        writeGlobalFile({{file.uuid, m_file.c_str()}});
        // The root is opened again so that it reads the global file just written. One broken
        // machine must not keep it from opening.
        ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
        ASSERT_EQ(find(file.uuid.toString().c_str(), p), S_OK) << lastErrorText();
        BOOL fAccessible = TRUE;
        // Asking an inaccessible machine this question makes it try the load again, so the error
        // checked below is the one that remains after a retry.
        ASSERT_EQ(p->get_Accessible(&fAccessible), S_OK);
        EXPECT_FALSE(fAccessible);
        ComPtr<IQuillstoneErrorInfo> pError;
        ASSERT_EQ(p->get_AccessError(pError.asOutParam()), S_OK);
        ASSERT_TRUE(pError);
        // Starts as a success code while every case expects a failure, so a getter that leaves it
        // untouched is noticed.
        LONG lCode = S_OK;
        com::Bstr bstrText;
        EXPECT_EQ(pError->get_ResultCode(&lCode), S_OK);
        EXPECT_EQ(pError->get_Text(bstrText.asOutParam()), S_OK);
        EXPECT_EQ(lCode, c.hrc);
        EXPECT_EQ(str(bstrText).rfind(c.strText, 0), 0u) << str(bstrText);
        ASSERT_EQ(m_pRoot->get_HardDisks(aDisks.outParam()), S_OK);
        EXPECT_EQ(aDisks.size(), 0u);

        // Order matters for the next case: the reference goes first, then the file, then the
        // registry entry, and the reopened root starts without machines or disks.
        p.setNull();
        fs::remove(m_file);
        writeGlobalFile({});
        ASSERT_EQ(openRoot(), S_OK);
    }
}

// Collects odd values that a load drops or corrects instead of refusing. Since the machine is not
// modified by this, a forced save is needed to see in the file what it really kept.
TEST_F(MachineSettingsTest, LoadedValuesThatAreNotErrors)
{
    settings::MachineConfigFile file = fullRecord(newId());
    file.hardwareMachine.strVersion = "1";
    file.hardwareMachine.llCpus.push_back(settings::Cpu{40}); // beyond the 32 tracked CPUs
    settings::NetworkAdapter nine;
    nine.ulSlot = 9;
    file.hardwareMachine.llNetworkAdapters.push_front(nine); // ends the adapter loop at once
    file.hardwareMachine.llNetworkAdapters.back().strMACAddress = "not a MAC"; // never read
    // The record counts nanoseconds and the getter milliseconds: 1318410303000000000 divided by
    // 1000000 gives the 1318410303000 expected below.
    RTTIMEVALUE stamp{1318410303000000000LL}; // 2011-10-12T09:05:03Z
    file.timeLastStateChange = stamp;
    // An unknown image in the DVD drive is tolerated: the drive remains and only the image is
    // lost.
    file.storageMachine.llStorageControllers.front().llAttachedDevices.front().uuid = newId();
    // Both marks of an earlier run are set at once. Aborted wins over the saved state, and the
    // state file is then missing from the saved record.
    file.fAborted = true;
    file.strStateFile = "Snapshots/x.sav";
    ComPtr<IMachine> p = openFile(file);
    ASSERT_TRUE(p) << lastErrorText();
    LONG64 llStamp = 0;
    EXPECT_EQ(p->get_LastStateChange(&llStamp), S_OK);
    EXPECT_EQ(llStamp, 1318410303000LL);
    MachineState enmState = MachineState_Null;
    EXPECT_EQ(p->get_State(&enmState), S_OK);
    EXPECT_EQ(enmState, MachineState_Aborted); // and no saved-state file

    ASSERT_EQ(save(p, Machine::SaveS_Force), S_OK) << lastErrorText();
    com::Utf8Str strPath(m_file.c_str());
    settings::MachineConfigFile read(&strPath);
    EXPECT_EQ(read.hardwareMachine.strVersion, "2");
    // CPU 40 is gone while 0 and 2 are kept, so only the entry out of range was dropped.
    EXPECT_EQ(read.hardwareMachine.llCpus, (settings::CpuList{settings::Cpu{0}, settings::Cpu{2}}));
    // The adapters took their defaults: none of the file's records was loaded.
    EXPECT_EQ(read.hardwareMachine.llNetworkAdapters.size(), 8u);
    // The record had the first adapter enabled on NAT; finding it disabled shows that the stray
    // slot 9 at the front kept the others from being loaded.
    EXPECT_FALSE(read.hardwareMachine.llNetworkAdapters.front().fEnabled);
    // The image is gone: the drive stays, empty.
    auto const &devs = read.storageMachine.llStorageControllers.front().llAttachedDevices;
    ASSERT_EQ(devs.size(), 1u);
    EXPECT_TRUE(devs.front().uuid.isEmpty());
    EXPECT_TRUE(read.strStateFile.isEmpty());
    EXPECT_TRUE(read.fAborted);

    // The same file without "aborted" is Saved.
    machineOf(p)->uninit();
    file.fAborted = false;
    p = openFile(file);
    ASSERT_TRUE(p) << lastErrorText();
    EXPECT_EQ(p->get_State(&enmState), S_OK);
    EXPECT_EQ(enmState, MachineState_Saved);
}

// Works on a new machine that is not registered, because setters are allowed only in that state
// here. The registration comes last, and the checks after it expect refusals.
TEST_F(MachineSettingsTest, AttributeChecks)
{
    ComPtr<IMachine> p = createMachine("Alpha");
    ASSERT_TRUE(p);
    com::Bstr bstr;
    EXPECT_EQ(p->get_SnapshotFolder(bstr.asOutParam()), S_OK);
    EXPECT_EQ(str(bstr), (m_base / "Quillstone VMs/Alpha/Snapshots").string());
    EXPECT_TRUE(settingsModified(p)); // no file yet
    // Inside the machine folder the file keeps a relative folder, outside it an absolute one.
    for (auto const &[strGiven, strFull] :
         {std::pair<std::string, std::string>{"sub/dir", (m_base / "Quillstone VMs/Alpha/sub/dir").string()},
          {(m_base / "elsewhere").string(), (m_base / "elsewhere").string()},
          {"", (m_base / "Quillstone VMs/Alpha/Snapshots").string()}})
    {
        ASSERT_EQ(p->put_SnapshotFolder(com::Bstr(strGiven.c_str()).raw()), S_OK);
        EXPECT_EQ(p->get_SnapshotFolder(bstr.asOutParam()), S_OK);
        EXPECT_EQ(str(bstr), strFull);
    }
    // The loop ended with another folder, so the relative one is set again before the save that is
    // meant to write it.
    ASSERT_EQ(p->put_SnapshotFolder(com::Bstr("sub/dir").raw()), S_OK);
    ASSERT_EQ(p->SaveSettings(), S_OK);
    com::Utf8Str strFile((m_base / "Quillstone VMs/Alpha/Alpha.quil").c_str());
    EXPECT_EQ(settings::MachineConfigFile(&strFile).userData.strSnapshotFolder, "sub/dir");

    // 3 is one below the lower limit of 4 named in the message.
    EXPECT_EQ(p->put_MemorySize(3), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Invalid RAM size: 3 MB (must be in range [4, 2097152] MB)");
    EXPECT_EQ(p->put_Name(com::Bstr("").raw()), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aName is empty or NULL");
    EXPECT_EQ(p->put_Name(com::Bstr("0a1b2c3d-0000-4000-8000-000000000001").raw()), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "A machine cannot have a UUID as its name");
    EXPECT_EQ(p->put_OSTypeId(com::Bstr("NoSuchOS").raw()), E_INVALIDARG);
    // The type is found although the case differs, and the getter then returns the registered
    // spelling rather than the given one.
    ASSERT_EQ(p->put_OSTypeId(com::Bstr("windowsxp").raw()), S_OK);
    EXPECT_EQ(p->get_OSTypeId(bstr.asOutParam()), S_OK);
    EXPECT_EQ(str(bstr), "WindowsXP"); // the registered type's id

    // Text a settings file cannot carry.
    OLECHAR const awszLone[] = {'a', 0xD800, 'b', 0};
    // A control character below the space. The array above instead holds 0xD800, the first half of
    // a surrogate pair, followed by an ordinary letter.
    OLECHAR const awszControl[] = {'a', 0x01, 0};
    // The counterpart that must be accepted: 0xD83D and 0xDE00 form a complete pair for U+1F600,
    // and the tab is a permitted control character.
    OLECHAR const awszPair[] = {'a', 0xD83D, 0xDE00, '\t', 0};
    for (const OLECHAR *pwsz : {awszLone, awszControl})
    {
        EXPECT_EQ(p->put_Name(const_cast<BSTR>(pwsz)), E_INVALIDARG);
        EXPECT_EQ(lastErrorText(), "Argument aName is invalid (must be text a settings file can hold)");
        EXPECT_EQ(p->put_Description(const_cast<BSTR>(pwsz)), E_INVALIDARG);
        EXPECT_EQ(lastErrorText(), "Argument aDescription is invalid (must be text a settings file can hold)");
    }
    EXPECT_EQ(p->put_Description(const_cast<BSTR>(awszPair)), S_OK);
    EXPECT_EQ(p->CreateSharedFolder(com::Bstr("rel").raw(), com::Bstr("relative/path").raw(), FALSE, FALSE),
              E_INVALIDARG);

    // Registered: the plain object is not mutable.
    ASSERT_EQ(m_pRoot->RegisterMachine(p), S_OK) << lastErrorText();
    // 512 MB is within the range, so the refusal is due to the state and not to the value.
    EXPECT_EQ(p->put_MemorySize(512), QUIL_E_INVALID_VM_STATE);
    EXPECT_EQ(lastErrorText(), "The machine is not mutable (state is PoweredOff)");
    BOOL f;
    EXPECT_EQ(p->get_SettingsModified(&f), QUIL_E_INVALID_VM_STATE);
    EXPECT_EQ(p->SaveSettings(), QUIL_E_INVALID_VM_STATE);
    EXPECT_EQ(p->DiscardSettings(), QUIL_E_INVALID_VM_STATE);
}

// A save after a name change may have to move the machine's folder, its settings file and the
// backup beside it. Each case prepares one starting layout, renames "Old", saves, and checks which
// paths exist and which path the machine then reports.
TEST_F(MachineSettingsTest, Renames)
{
    fs::path const vms = m_base / "Quillstone VMs";
    struct Case
    {
        const char *pszName;
        /** Makes the machine named "Old"; fSaved says whether its file is written first. */
        std::function<ComPtr<IMachine>()> fnMake;
        const char *pszNewName;
        HRESULT hrc;
        std::vector<fs::path> aExist;   ///< afterwards
        std::vector<fs::path> aMissing; ///< afterwards
    };
    // Adds a backup file next to the saved settings, so that the cases can see it renamed along
    // with them.
    auto const makeSaved = [&]() -> ComPtr<IMachine> {
        ComPtr<IMachine> p = createMachine("Old");
        EXPECT_EQ(p->SaveSettings(), S_OK);
        std::ofstream(vms / "Old/Old.quil-prev") << "backup";
        return p;
    };
    std::vector<Case> aCases = {
        {"name sync, own folder", makeSaved, "New", S_OK, {vms / "New/New.quil", vms / "New/New.quil-prev"}, {vms / "Old"}},
        {"name sync, folder of another name",
         [&]() -> ComPtr<IMachine> {
             // The folder "Shared" does not bear the machine's name, so only the file in it is
             // renamed and no folder "New" appears.
             settings::MachineConfigFile file = fullRecord(newId());
             file.userData.strName = "Old";
             fs::create_directories(vms / "Shared");
             file.write(com::Utf8Str((vms / "Shared/Old.quil").c_str()));
             ComPtr<IMachine> p;
             EXPECT_EQ(m_pRoot->OpenMachine(com::Bstr((vms / "Shared/Old.quil").c_str()).raw(), p.asOutParam()), S_OK);
             return p;
         },
         "New", S_OK, {vms / "Shared/New.quil"}, {vms / "Shared/Old.quil", vms / "New"}},
        {"name sync off",
         [&]() -> ComPtr<IMachine> {
             // The settings file lies directly in "VMs" and not in a folder named after the
             // machine. The new name is then stored inside the file, while the path stays as it
             // was.
             ComPtr<IMachine> p = createMachine("Old", (m_base / "VMs/Old.quil").c_str()); // not in its own folder
             EXPECT_EQ(p->SaveSettings(), S_OK);
             return p;
         },
         "New", S_OK, {m_base / "VMs/Old.quil"}, {m_base / "VMs/New.quil"}},
        {"never saved", [&]() { return createMachine("Old"); }, "New", S_OK, {vms / "New/New.quil"}, {vms / "Old"}},
        {"a name that is no file name", makeSaved, "../a/b", S_OK, {vms / ".._a_b/.._a_b.quil"}, {vms / "Old"}},
        {"onto an existing folder",
         [&]() -> ComPtr<IMachine> {
             ComPtr<IMachine> p = makeSaved();
             // The target folder already exists with a foreign file in it. The save has to fail
             // and leave both folders as they are.
             fs::create_directories(vms / "New");
             std::ofstream(vms / "New/keep") << "mine";
             return p;
         },
         "New", E_FAIL, {vms / "Old/Old.quil", vms / "New/keep"}, {vms / "New/New.quil"}},
        {"file rename fails",
         [&]() -> ComPtr<IMachine> {
             ComPtr<IMachine> p = makeSaved();
             // The obstacle is inside the machine's own folder. The folder is renamed to "New"
             // first, then Old.quil cannot become New.quil, and the folder has to be moved back,
             // which is why the files are expected under "Old" again.
             std::ofstream(vms / "Old/New.quil") << "mine";
             return p;
         },
         "New", E_FAIL, {vms / "Old/Old.quil", vms / "Old/New.quil"}, {vms / "New"}},
    };
    for (Case &c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        ComPtr<IMachine> p = c.fnMake();
        ASSERT_TRUE(p);
        com::Bstr bstrBefore;
        ASSERT_EQ(p->get_SettingsFilePath(bstrBefore.asOutParam()), S_OK);
        // Setting the name succeeds in the failing cases too, since nothing on disk is touched
        // until the save.
        ASSERT_EQ(p->put_Name(com::Bstr(c.pszNewName).raw()), S_OK);
        EXPECT_EQ(p->SaveSettings(), c.hrc) << lastErrorText();
        // Reading the error clears it, so it is fetched once and kept. The message streamed above
        // is evaluated only when that expectation fails.
        std::string const strError = lastErrorText();
        for (const fs::path &path : c.aExist)
            EXPECT_TRUE(fs::exists(path)) << path;
        for (const fs::path &path : c.aMissing)
            EXPECT_FALSE(fs::exists(path)) << path;
        com::Bstr bstrAfter;
        ASSERT_EQ(p->get_SettingsFilePath(bstrAfter.asOutParam()), S_OK);
        if (FAILED(c.hrc))
        {
            EXPECT_EQ(str(bstrAfter), str(bstrBefore)); // nothing moved
        }
        else
        {
            com::Utf8Str strPath(str(bstrAfter).c_str());
            // The file keeps the name as given, even where the path had to differ: "../a/b" is
            // stored unchanged in .._a_b.quil.
            EXPECT_EQ(settings::MachineConfigFile(&strPath).userData.strName, c.pszNewName);
        }
        if (std::string(c.pszName) == "file rename fails")
        {
            // The paths in the message are under "New", which shows that the folder had already
            // been renamed when the file failed.
            EXPECT_EQ(strError, "Could not rename the settings file '" + (vms / "New/Old.quil").string() + "' to '"
                                    + (vms / "New/New.quil").string() + "' (VERR_ALREADY_EXISTS)");
        }
        // All cases start from a machine named "Old", most of them at the same place, so the
        // machine and both folder trees are removed before the next one.
        machineOf(p)->uninit();
        fs::remove_all(vms);
        fs::remove_all(m_base / "VMs");
    }
}

// The registry names a file that does not exist at first. Two later files, one with a wrong and
// one with the right UUID, show that get_Accessible repeats the load and that events follow only
// from the one that succeeds.
TEST_F(MachineSettingsTest, InaccessibleMachineComesBackWithTwoEvents)
{
    com::Guid const id = newId();
    std::string const strFile = (m_base / "vms/Back/Back.quil").string();
    writeGlobalFile({{id, strFile.c_str()}});
    ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
    ComPtr<IMachine> p;
    ASSERT_EQ(find(id.toString().c_str(), p), S_OK);
    BOOL fAccessible = TRUE;
    ASSERT_EQ(p->get_Accessible(&fAccessible), S_OK);
    EXPECT_FALSE(fAccessible);

    auto pListener = TestListener::create();
    ComPtr<IEventSource> pSource;
    ASSERT_EQ(m_pRoot->get_EventSource(pSource.asOutParam()), S_OK);
    // Registered after the first failed check, so the list collects only what the two retries
    // cause.
    ASSERT_EQ(pSource->RegisterListener(pListener, TestArray({QuilEventType_OnMachineStateChanged, QuilEventType_OnMachineDataChanged}), TRUE),
              S_OK);

    // A file of another machine: still inaccessible, with the new error.
    writeMachineFile(strFile, newId(), "Back");
    ASSERT_EQ(p->get_Accessible(&fAccessible), S_OK);
    EXPECT_FALSE(fAccessible);
    ComPtr<IQuillstoneErrorInfo> pError;
    ASSERT_EQ(p->get_AccessError(pError.asOutParam()), S_OK);
    ASSERT_TRUE(pError);
    com::Bstr bstrText;
    ASSERT_EQ(pError->get_Text(bstrText.asOutParam()), S_OK);
    EXPECT_EQ(str(bstrText).rfind("Machine UUID {", 0), 0u) << str(bstrText);
    // The message also names the global settings file, where the expected UUID is recorded.
    EXPECT_NE(str(bstrText).find(settingsFile()), std::string::npos);

    writeMachineFile(strFile, id, "Back");
    ASSERT_EQ(p->get_Accessible(&fAccessible), S_OK);
    EXPECT_TRUE(fAccessible);
    com::Bstr bstrName;
    EXPECT_EQ(p->get_Name(bstrName.asOutParam()), S_OK);
    EXPECT_EQ(str(bstrName), "Back");
    // The events may arrive after the call has returned, so the test polls for up to 500 times 10
    // ms, about 5 seconds, and stops once there are two.
    for (int i = 0; i < 500 && pListener->types().size() < 2; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Compares the whole list including its order, so an event sent by the failed retry would show
    // as an extra entry.
    EXPECT_EQ(pListener->types(),
              (std::vector<int>{QuilEventType_OnMachineStateChanged, QuilEventType_OnMachineDataChanged}));
}

// A second thread changes the state while this one holds a dependency. The test shows that the
// change waits, that the waiting thread gives up its lock meanwhile, and that releasing the
// dependency lets it finish.
TEST_F(MachineSettingsTest, StateChangeWaitsForDependenciesWithTheLockLeft)
{
    ComPtr<IMachine> p = createMachine("Deps");
    ASSERT_TRUE(p);
    Machine *pMachine = machineOf(p);
    // This one dependency is what the state change has to wait for; it is released near the end of
    // the test.
    ASSERT_EQ(pMachine->addStateDependency(Machine::AnyStateDep), S_OK);

    // Written by the other thread and read here without a common lock, hence atomic. It is set
    // after setMachineState has returned, so false means that the change is still waiting.
    std::atomic<bool> fChanged{false};
    std::thread changer([&] {
        util::AutoWriteLock alock(pMachine);
        util::AutoWriteLock again(pMachine); // a nested level is left too
        EXPECT_EQ(pMachine->setMachineState(MachineState_Saved), S_OK);
        fChanged = true;
    });
    // The changer waits without the lock: readers get through, new dependencies are refused.
    HRESULT hrc = S_OK;
    // The other thread may not have reached its wait yet, in which case a new dependency is still
    // granted. It is released at once, since a count left behind would keep the change waiting for
    // good. Polling ends with the first refusal, or after about 2.5 seconds.
    for (int i = 0; i < 500 && hrc == S_OK; i++)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        hrc = pMachine->addStateDependency(Machine::AnyStateDep);
        if (hrc == S_OK)
            pMachine->releaseStateDependency();
    }
    EXPECT_EQ(hrc, E_ACCESSDENIED);
    EXPECT_EQ(lastErrorText(), "Machine state change is in progress. Please retry the operation later.");
    MachineState enmState = MachineState_Null;
    // The getter has to return while the change is pending, and it still reports the old state
    // because the new one is set after the wait.
    EXPECT_EQ(p->get_State(&enmState), S_OK);
    EXPECT_EQ(enmState, MachineState_PoweredOff);
    EXPECT_FALSE(fChanged);

    // Must come before the join: the other thread waits for this release, so joining first would
    // block both.
    pMachine->releaseStateDependency();
    changer.join();
    EXPECT_TRUE(fChanged);
    EXPECT_EQ(p->get_State(&enmState), S_OK);
    EXPECT_EQ(enmState, MachineState_Saved);
    // Once the change is done, dependencies are granted again.
    EXPECT_EQ(pMachine->addStateDependency(Machine::AnyStateDep), S_OK);
    pMachine->releaseStateDependency();
}

TEST_F(MachineSettingsTest, StateSettingsWriteOnlyTheStateAttributes)
{
    ComPtr<IMachine> p = openFile(fullRecord(newId()));
    ASSERT_TRUE(p) << lastErrorText();
    Machine *pMachine = machineOf(p);
    // Without flags there is nothing to save, and that counts as success.
    EXPECT_EQ(pMachine->saveStateSettings(0), S_OK);
    // Stays in memory only. The 768 found in the file at the end shows that saving the state did
    // not carry this change along.
    ASSERT_EQ(p->put_MemorySize(1024), S_OK); // not saved
    ASSERT_EQ(pMachine->setMachineState(MachineState_Aborted), S_OK);
    LONG64 llStamp = 0;
    EXPECT_EQ(p->get_LastStateChange(&llStamp), S_OK);
    ASSERT_EQ(pMachine->saveStateSettings(Machine::StateSettings_StateTimeStamp | Machine::StateSettings_CurStateModified),
              S_OK);
    com::Utf8Str strPath(m_file.c_str());
    settings::MachineConfigFile read(&strPath);
    EXPECT_TRUE(read.fAborted);
    EXPECT_TRUE(read.fCurrentStateModified);
    // Both sides are brought to seconds, the file's value from nanoseconds and the getter's from
    // milliseconds, because the fractions do not survive the file.
    EXPECT_EQ(read.timeLastStateChange.i64NanoSinceEpoch / 1000000000, llStamp / 1000); // whole seconds in the file
    EXPECT_EQ(read.hardwareMachine.ulMemorySizeMB, 768u);
}

// Creates one machine with an OS type and one without, saves both, and reads the defaults from the
// files instead of asking the machines.
TEST_F(MachineSettingsTest, NewMachineTakesTheDefaultsOfItsOsType)
{
    for (const char *pszType : {"WindowsXP", ""})
    {
        SCOPED_TRACE(pszType);
        ComPtr<IMachine> p;
        // Without a type the machine is called "Plain", since the name is otherwise taken from the
        // type and must not be empty.
        ASSERT_EQ(m_pRoot->CreateMachine(nullptr, com::Bstr(*pszType ? pszType : "Plain").raw(),
                                         com::Bstr(pszType).raw(), nullptr, FALSE, p.asOutParam()),
                  S_OK);
        ASSERT_EQ(p->SaveSettings(), S_OK) << lastErrorText();
        com::Bstr bstrPath;
        ASSERT_EQ(p->get_SettingsFilePath(bstrPath.asOutParam()), S_OK);
        com::Utf8Str strPath(str(bstrPath).c_str());
        settings::MachineConfigFile read(&strPath);
        const settings::Hardware &hw = read.hardwareMachine;
        EXPECT_EQ(hw.ulMemorySizeMB, 128u);
        EXPECT_EQ(hw.ulVRAMSizeMB, 8u);
        EXPECT_EQ(hw.cCPUs, 1u);
        EXPECT_EQ(hw.mapBootOrder, (settings::BootOrderMap{{0, DeviceType_Floppy},
                                                            {1, DeviceType_DVD},
                                                            {2, DeviceType_HardDisk},
                                                            {3, DeviceType_Null}}));
        ASSERT_EQ(hw.llNetworkAdapters.size(), 8u);
        ASSERT_EQ(hw.llSerialPorts.size(), 2u);
        ASSERT_EQ(hw.llParallelPorts.size(), 2u);
        // With a type the first adapter is on, attached to NAT; without one nothing is.
        bool const fTyped = *pszType != '\0';
        EXPECT_EQ(hw.llNetworkAdapters.front().fEnabled, fTyped);
        EXPECT_EQ(hw.llNetworkAdapters.front().mode, fTyped ? NetworkAttachmentType_NAT : NetworkAttachmentType_Null);
        // Disabled adapters are included: all eight have a MAC address of twelve digits.
        for (const settings::NetworkAdapter &nic : hw.llNetworkAdapters)
            EXPECT_EQ(nic.strMACAddress.length(), 12u);
        // The type also places the second serial port.
        EXPECT_EQ(hw.llSerialPorts.back().ulIOBase, fTyped ? 0x2f8u : 0x3f8u);
    }
}

// Changes a child object directly instead of using a setter of the machine, and checks that the
// machine still learns of it, rolls it back and saves it.
TEST_F(MachineSettingsTest, HardwareChangesReachTheMachineAndItsRollback)
{
    ComPtr<IMachine> p = openFile(fullRecord(newId()));
    ASSERT_TRUE(p) << lastErrorText();
    // The pointer is borrowed from the machine and used again after the discard and the save, so p
    // must stay alive until the end.
    BandwidthControl *pControl = machineOf(p)->getBandwidthControl();
    ASSERT_TRUE(pControl);
    EXPECT_FALSE(settingsModified(p));
    ASSERT_EQ(pControl->createGroup("Extra", BandwidthGroupType_Disk, 5), S_OK);
    EXPECT_TRUE(settingsModified(p)); // the object told its machine
    ASSERT_EQ(p->DiscardSettings(), S_OK);
    ComObjPtr<BandwidthGroup> pGroup;
    // The group made since the load is gone, while "Limit", which came from the file, is still
    // there.
    EXPECT_EQ(pControl->getBandwidthGroupByName("Extra", pGroup, false), QUIL_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(pControl->getBandwidthGroupByName("Limit", pGroup, false), S_OK);

    // Kept by a save: the file then lists the group.
    ASSERT_EQ(pControl->createGroup("Extra", BandwidthGroupType_Disk, 5), S_OK);
    ASSERT_EQ(p->SaveSettings(), S_OK);
    com::Utf8Str strPath(m_file.c_str());
    // "Limit" and "Net" from the record plus the new "Extra" make three.
    EXPECT_EQ(settings::MachineConfigFile(&strPath).hardwareMachine.ioSettings.llBandwidthGroups.size(), 3u);
}

} // namespace machine_settings_test
