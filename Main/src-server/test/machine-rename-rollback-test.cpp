// What follows a machine's rename (the media of its own registry, the global machine entry, the
// saved-state file) and what a discard through a write-locked session rolls back and tells the
// session's client; a linked clone, whose images the registry of the machine it came from holds:
// its rename and what the next start finishes there. The clients are fake sessions
// (fake-session.h).
#include "fake-session.h"
#include "medium-task-support.h"
#include "registry-fixture.h"

#include <server/machine/machine.h>
#include <server/medium/merge-finish.h>
#include <server/root/operation-record.h>

#include <glue/result-codes.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class MachineRenameTest : public RegistryTest
{
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        useOwnRuntimeDir();
        m_vms = m_base / "Quillstone VMs";
    }
    void TearDown() override
    {
        closeRoot();
        RegistryTest::TearDown();
    }
    static std::string locationOf(IMedium *p)
    {
        com::Bstr bstr;
        EXPECT_EQ(p->get_Location(bstr.asOutParam()), S_OK);
        return str(bstr);
    }
    static std::string settingsFileOf(IMachine *p)
    {
        com::Bstr bstr;
        EXPECT_EQ(p->get_SettingsFilePath(bstr.asOutParam()), S_OK);
        return str(bstr);
    }
    /** The session machine of a write-locked session. */
    static ComPtr<IMachine> lockedMachine(IMachine *pMachine, FakeSession *pSession)
    {
        ComPtr<IMachine> p;
        EXPECT_EQ(pMachine->LockMachine(static_cast<ISession *>(pSession), LockType_Write), S_OK) << lastErrorText();
        pSession->get_Machine(p.asOutParam());
        return p;
    }

    fs::path m_vms;
};

// A registered machine renamed through its session: the media of its own registry move with its
// folder (one in a folder whose name merely starts with the old one stays), the machine file
// keeps them relative, the global file names the new settings file, and a restart finds it all.
TEST_F(MachineRenameTest, RegisteredRenameMovesItsMediaAndItsRegistryEntry)
{
    com::Guid const idMachine("abababab-0000-4000-8000-000000000001");
    fs::path const oldFile = m_vms / "M/M.quil";
    fs::path const other = m_vms / "M2/other.qdi";
    settings::MediaRegistry own;
    own.hardDisks.push_back(record(com::Guid("abababab-0000-4000-8000-000000000002"), "base.qdi"));
    own.hardDisks.push_back(record(com::Guid("abababab-0000-4000-8000-000000000003"), other.string()));
    writeMachineFile(oldFile.string(), idMachine, "M", own);
    writeGlobalFile({{idMachine, oldFile.c_str()}});
    ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
    ComPtr<IMachine> pMachine;
    ASSERT_EQ(find("M", pMachine), S_OK) << lastErrorText();

    auto pSession = FakeSession::create();
    ComPtr<IMachine> pLocked = lockedMachine(pMachine, pSession);
    ASSERT_TRUE(pLocked);
    ASSERT_EQ(pLocked->put_Name(com::Bstr("N").raw()), S_OK) << lastErrorText();
    ASSERT_EQ(pLocked->SaveSettings(), S_OK) << lastErrorText();
    pLocked.setNull();
    ASSERT_EQ(pSession->UnlockMachine(), S_OK) << lastErrorText();

    fs::path const newFile = m_vms / "N/N.quil";
    EXPECT_TRUE(fs::exists(newFile));
    EXPECT_FALSE(fs::exists(m_vms / "M"));
    EXPECT_EQ(settingsFileOf(pMachine), newFile.string());
    auto const expectMoved = [&] {
        ComPtr<IMedium> p;
        ASSERT_EQ(m_pRoot->FindMedium(com::Bstr("abababab-0000-4000-8000-000000000002").raw(), DeviceType_HardDisk,
                                      p.asOutParam()),
                  S_OK);
        EXPECT_EQ(locationOf(p), (m_vms / "N/base.qdi").string());
        ASSERT_EQ(m_pRoot->FindMedium(com::Bstr("abababab-0000-4000-8000-000000000003").raw(), DeviceType_HardDisk,
                                      p.asOutParam()),
                  S_OK);
        EXPECT_EQ(locationOf(p), other.string());
    };
    expectMoved();

    com::Utf8Str const strNew(newFile.c_str());
    settings::MachineConfigFile const saved(&strNew);
    std::vector<std::string> aLocations;
    for (const settings::Medium &rec : saved.mediaRegistry.hardDisks)
        aLocations.push_back(rec.location.c_str());
    EXPECT_EQ(aLocations, (std::vector<std::string>{"base.qdi", other.string()}));
    com::Utf8Str const strGlobal(settingsFile().c_str());
    settings::MainConfigFile const global(&strGlobal);
    ASSERT_EQ(global.machineEntries.size(), 1u);
    EXPECT_EQ(std::string(global.machineEntries.front().settingsFile.c_str()), newFile.string());

    pMachine.setNull();
    ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
    ASSERT_EQ(find("N", pMachine), S_OK) << lastErrorText();
    BOOL fAccessible = FALSE;
    EXPECT_EQ(pMachine->get_Accessible(&fAccessible), S_OK);
    EXPECT_TRUE(fAccessible);
    expectMoved();
}

// The global file's entries after each kind of change, each saved after the save before it (a
// save reads again only the machines that changed since): registrations, an unregistration
// from the middle, a registration after it and a rename of a machine saved before.
TEST_F(MachineRenameTest, GlobalEntriesFollowEachChangeBetweenSaves)
{
    ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
    auto const entries = [&] {
        com::Utf8Str const strGlobal(settingsFile().c_str());
        std::vector<std::string> aEntries;
        for (const settings::MachineRegistryEntry &rEntry : settings::MainConfigFile(&strGlobal).machineEntries)
            aEntries.push_back(std::string(rEntry.uuid.toString().c_str()) + " " + rEntry.settingsFile.c_str());
        return aEntries;
    };
    auto const entryOf = [&](IMachine *p) { return idOf(p) + " " + settingsFileOf(p); };
    std::vector<ComPtr<IMachine>> apMachines;
    for (const char *pszName : {"A", "B", "C", "D"})
        apMachines.push_back(createMachine(pszName));
    for (size_t i = 0; i < 3; i++)
        ASSERT_EQ(m_pRoot->RegisterMachine(apMachines[i]), S_OK) << lastErrorText();
    EXPECT_EQ(entries(), (std::vector<std::string>{entryOf(apMachines[0]), entryOf(apMachines[1]), entryOf(apMachines[2])}));

    com::SafeIfaceArray<IMedium> media;
    ASSERT_EQ(apMachines[1]->Unregister(CleanupMode_UnregisterOnly, media.outParam()), S_OK) << lastErrorText();
    EXPECT_EQ(entries(), (std::vector<std::string>{entryOf(apMachines[0]), entryOf(apMachines[2])}));
    ASSERT_EQ(m_pRoot->RegisterMachine(apMachines[3]), S_OK) << lastErrorText();
    EXPECT_EQ(entries(), (std::vector<std::string>{entryOf(apMachines[0]), entryOf(apMachines[2]), entryOf(apMachines[3])}));

    auto pSession = FakeSession::create();
    ComPtr<IMachine> pLocked = lockedMachine(apMachines[2], pSession);
    ASSERT_TRUE(pLocked);
    ASSERT_EQ(pLocked->put_Name(com::Bstr("E").raw()), S_OK) << lastErrorText();
    ASSERT_EQ(pLocked->SaveSettings(), S_OK) << lastErrorText();
    pLocked.setNull();
    ASSERT_EQ(pSession->UnlockMachine(), S_OK) << lastErrorText();
    EXPECT_EQ(settingsFileOf(apMachines[2]), (m_vms / "E/E.quil").string());
    EXPECT_EQ(entries(), (std::vector<std::string>{entryOf(apMachines[0]), entryOf(apMachines[2]), entryOf(apMachines[3])}));

    // A forced create refuses the files of the registered machines as they are now, and takes
    // the renamed one's old file and the unregistered one's.
    struct Case
    {
        fs::path file;
        HRESULT hrc;
    };
    for (const Case &c : {Case{m_vms / "A/A.quil", QUIL_E_FILE_ERROR}, Case{m_vms / "E/E.quil", QUIL_E_FILE_ERROR},
                          Case{m_vms / "D/D.quil", QUIL_E_FILE_ERROR}, Case{m_vms / "C/C.quil", S_OK},
                          Case{m_vms / "B/B.quil", S_OK}})
    {
        ComPtr<IMachine> pNew;
        EXPECT_EQ(m_pRoot->CreateMachine(com::Bstr(c.file.c_str()).raw(), com::Bstr("New").raw(), nullptr, nullptr,
                                         TRUE, pNew.asOutParam()),
                  c.hrc)
            << c.file << ": " << lastErrorText();
    }
}

// A saved machine (changeable while it is not registered) renamed: a state file inside the
// folder moves with it and the file keeps it relative; one in a folder beside it stays.
TEST_F(MachineRenameTest, SavedStatePathFollowsTheRenamedFolder)
{
    struct Case
    {
        const char *pszStored;   // "stateFile" before
        fs::path pathAfter;      // StateFilePath afterwards
        std::string strStored;   // "stateFile" afterwards
    };
    ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
    fs::path const beside = m_vms / "Old2/s.sav";
    for (const Case &c : {Case{"Snapshots/s.sav", m_vms / "New/Snapshots/s.sav", "Snapshots/s.sav"},
                          Case{"../Old2/s.sav", beside, beside.string()}})
    {
        SCOPED_TRACE(c.pszStored);
        fs::path const file = m_vms / "Old/Old.quil";
        fs::create_directories(m_vms / "Old/Snapshots");
        fs::create_directories(beside.parent_path());
        std::ofstream(m_vms / "Old/Snapshots/s.sav") << "state";
        std::ofstream(beside) << "state";
        settings::MachineConfigFile config(nullptr);
        config.uuid = com::Guid("cdcdcdcd-0000-4000-8000-000000000001");
        config.userData.strName = "Old";
        config.userData.strOsType = "Other";
        config.hardwareMachine.ulMemorySizeMB = 128;
        config.strStateFile = c.pszStored;
        config.write(com::Utf8Str(file.c_str()));
        ComPtr<IMachine> p;
        ASSERT_EQ(m_pRoot->OpenMachine(com::Bstr(file.c_str()).raw(), p.asOutParam()), S_OK) << lastErrorText();
        MachineState enmState = MachineState_Null;
        ASSERT_EQ(p->get_State(&enmState), S_OK);
        ASSERT_EQ(enmState, MachineState_Saved);

        ASSERT_EQ(p->put_Name(com::Bstr("New").raw()), S_OK) << lastErrorText();
        ASSERT_EQ(p->SaveSettings(), S_OK) << lastErrorText();
        com::Bstr bstr;
        ASSERT_EQ(p->get_StateFilePath(bstr.asOutParam()), S_OK);
        EXPECT_EQ(str(bstr), c.pathAfter.string());
        EXPECT_TRUE(fs::exists(c.pathAfter));
        com::Utf8Str const strNew((m_vms / "New/New.quil").c_str());
        EXPECT_EQ(std::string(settings::MachineConfigFile(&strNew).strStateFile.c_str()), c.strStored);

        static_cast<Machine *>(static_cast<IMachine *>(p))->uninit();
        fs::remove_all(m_vms);
    }
}

// A discard through the session rolls back only the adapters and ports that changed, and tells
// the client of each of them once.
TEST_F(MachineRenameTest, DiscardRollsBackAndAnnouncesOnlyTheChangedAdaptersAndPorts)
{
    ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
    ComPtr<IMachine> pMachine = createMachine("Alpha");
    ASSERT_EQ(m_pRoot->RegisterMachine(pMachine), S_OK) << lastErrorText();
    auto pSession = FakeSession::create();
    ComPtr<IMachine> pLocked = lockedMachine(pMachine, pSession);
    ASSERT_TRUE(pLocked);

    ComPtr<INetworkAdapter> pNic0, pNic1;
    ComPtr<ISerialPort> pSerial0, pSerial1;
    ComPtr<IParallelPort> pParallel1;
    ASSERT_EQ(pLocked->GetNetworkAdapter(0, pNic0.asOutParam()), S_OK);
    ASSERT_EQ(pLocked->GetNetworkAdapter(1, pNic1.asOutParam()), S_OK);
    ASSERT_EQ(pLocked->GetSerialPort(0, pSerial0.asOutParam()), S_OK);
    ASSERT_EQ(pLocked->GetSerialPort(1, pSerial1.asOutParam()), S_OK);
    ASSERT_EQ(pLocked->GetParallelPort(1, pParallel1.asOutParam()), S_OK);
    BOOL fCable = FALSE;
    ASSERT_EQ(pNic1->get_CableConnected(&fCable), S_OK);
    ULONG uIRQ = 0, uIRQ1 = 0;
    ASSERT_EQ(pSerial0->get_IRQ(&uIRQ), S_OK);
    ASSERT_EQ(pSerial1->get_IRQ(&uIRQ1), S_OK);
    ULONG uParallelIRQ = 0;
    ASSERT_EQ(pParallel1->get_IRQ(&uParallelIRQ), S_OK);

    ASSERT_EQ(pNic1->put_CableConnected(!fCable), S_OK) << lastErrorText();
    ASSERT_EQ(pSerial0->put_IRQ(uIRQ + 1), S_OK) << lastErrorText();
    ASSERT_EQ(pParallel1->put_IRQ(uParallelIRQ + 1), S_OK) << lastErrorText();
    size_t const cBefore = pSession->calls().size();
    ASSERT_EQ(pLocked->DiscardSettings(), S_OK) << lastErrorText();
    std::vector<std::string> const calls = pSession->calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + cBefore, calls.end()),
              (std::vector<std::string>{"OnNetworkAdapterChange", "OnSerialPortChange", "OnParallelPortChange"}));
    BOOL fCableAfter = !fCable;
    ASSERT_EQ(pNic1->get_CableConnected(&fCableAfter), S_OK);
    EXPECT_EQ(fCableAfter, fCable);
    ULONG uIRQAfter = 0;
    ASSERT_EQ(pSerial0->get_IRQ(&uIRQAfter), S_OK);
    EXPECT_EQ(uIRQAfter, uIRQ);
    ASSERT_EQ(pSerial1->get_IRQ(&uIRQAfter), S_OK);
    EXPECT_EQ(uIRQAfter, uIRQ1);
    ASSERT_EQ(pParallel1->get_IRQ(&uIRQAfter), S_OK);
    EXPECT_EQ(uIRQAfter, uParallelIRQ);
    BOOL fModified = FALSE;
    ASSERT_EQ(pLocked->get_SettingsModified(&fModified), S_OK);
    EXPECT_TRUE(fModified); // only a save clears the marks

    // The objects' change marks live until a save: a second discard tells the same three again
    // (what the client re-reads is unchanged); after a save there is nothing to tell.
    ASSERT_EQ(pLocked->DiscardSettings(), S_OK);
    EXPECT_EQ(pSession->calls().size(), calls.size() + 3);
    ASSERT_EQ(pLocked->SaveSettings(), S_OK) << lastErrorText();
    size_t const cSaved = pSession->calls().size();
    ASSERT_EQ(pLocked->DiscardSettings(), S_OK);
    EXPECT_EQ(pSession->calls().size(), cSaved);

    pNic0.setNull(), pNic1.setNull(), pSerial0.setNull(), pSerial1.setNull(), pParallel1.setNull();
    pLocked.setNull();
    ASSERT_EQ(pSession->UnlockMachine(), S_OK) << lastErrorText();
}

} // namespace

// Two names can share a folder and file name ('/' and a lone "." or ".." become '_'): a rename
// between them keeps folder and file where they are and changes only the recorded name.
TEST_F(MachineRenameTest, ANameWithTheSameFileFormMovesNothing)
{
    ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
    for (auto const &[pszOld, pszNew] : {std::pair{"a_b", "a/b"}, std::pair{"_", "."}})
    {
        SCOPED_TRACE(pszNew);
        ComPtr<IMachine> p = createMachine(pszOld);
        ASSERT_EQ(p->SaveSettings(), S_OK) << lastErrorText();
        std::string const strFile = settingsFileOf(p);
        ASSERT_EQ(p->put_Name(com::Bstr(pszNew).raw()), S_OK) << lastErrorText();
        EXPECT_EQ(p->SaveSettings(), S_OK) << lastErrorText();
        EXPECT_EQ(settingsFileOf(p), strFile);
        com::Utf8Str const strPath(strFile.c_str());
        EXPECT_EQ(std::string(settings::MachineConfigFile(&strPath).userData.strName.c_str()), pszNew);
        static_cast<Machine *>(static_cast<IMachine *>(p))->uninit();
        fs::remove_all(m_vms);
    }
}

namespace {

/** A source machine whose registry holds a linked clone's image, which lies in the clone's folder. */
class LinkedCloneFamilyTest : public MachineRenameTest
{
protected:
    void writeFamily()
    {
        settings::Medium base = record(m_idBase, "Src-disk1.qdi");
        base.children.push_back(record(m_idLinked, (m_vms / "Clone/Snapshots" / linkedName()).string()));
        settings::MediaRegistry media;
        media.hardDisks.push_back(base);
        writeMachineFile(srcFile().string(), m_idSrc, "Src", media);
        writeMachineFile((m_vms / "Clone/Clone.quil").string(), m_idClone, "Clone");
        attachToClone(m_idLinked);
        fs::create_directories(m_vms / "Clone/Snapshots");
    }
    /** The clone's drive holds that image. */
    void attachToClone(const com::Guid &idImage)
    {
        com::Utf8Str const strFile((m_vms / "Clone/Clone.quil").c_str());
        settings::MachineConfigFile file(&strFile);
        settings::StorageController ctl;
        ctl.strName = "IDE";
        settings::AttachedDevice dev;
        dev.deviceType = DeviceType_HardDisk;
        dev.uuid = idImage;
        ctl.llAttachedDevices.push_back(dev);
        file.storageMachine.llStorageControllers = {ctl};
        file.write(strFile);
    }
    /** The ids of the hard disks a settings file's registry names, depth first. */
    static std::vector<std::string> registryIdsOf(const fs::path &path)
    {
        com::Utf8Str const strFile(path.c_str());
        settings::MachineConfigFile const file(&strFile);
        std::vector<std::string> v;
        std::function<void(const settings::MediaList &)> fnWalk = [&](const settings::MediaList &ll) {
            for (const settings::Medium &r : ll)
            {
                v.push_back(r.uuid.toString().c_str());
                fnWalk(r.children);
            }
        };
        fnWalk(file.mediaRegistry.hardDisks);
        return v;
    }
    fs::path srcFile() const { return m_vms / "Src/Src.quil"; }
    std::string linkedName() const { return std::string("{") + m_idLinked.toString().c_str() + "}.qdi"; }
    /** Where the source's settings file on disk puts the linked image. */
    std::string linkedLocationOnDisk() const
    {
        com::Utf8Str const strFile(srcFile().c_str());
        settings::MachineConfigFile const file(&strFile);
        if (file.mediaRegistry.hardDisks.size() != 1 || file.mediaRegistry.hardDisks.front().children.size() != 1)
            return "(no linked image)";
        return file.mediaRegistry.hardDisks.front().children.front().location.c_str();
    }
    bool noRecords() const
    {
        std::error_code ec;
        return !fs::exists(m_home / "Unfinished") || fs::is_empty(m_home / "Unfinished", ec);
    }
    std::string linkedLocationLoaded()
    {
        ComPtr<IMedium> p;
        EXPECT_EQ(m_pRoot->FindMedium(com::Bstr(m_idLinked.toString()).raw(), DeviceType_HardDisk, p.asOutParam()), S_OK)
            << lastErrorText();
        return p ? locationOf(p) : std::string();
    }

    com::Guid const m_idSrc{"efefefef-0000-4000-8000-000000000001"};
    com::Guid const m_idClone{"efefefef-0000-4000-8000-000000000002"};
    com::Guid const m_idBase{"efefefef-0000-4000-8000-000000000003"};
    com::Guid const m_idLinked{"efefefef-0000-4000-8000-000000000004"};
};

// The clone renamed: its image moved with its folder, and the source's registry, which names
// it, says so on disk, also after a restart.
TEST_F(LinkedCloneFamilyTest, TheRegistryHoldingTheClonesImageFollowsItsRename)
{
    writeFamily();
    writeGlobalFile({{m_idSrc, srcFile().c_str()}, {m_idClone, (m_vms / "Clone/Clone.quil").c_str()}});
    ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
    ComPtr<IMachine> pClone;
    ASSERT_EQ(find("Clone", pClone), S_OK) << lastErrorText();
    auto pSession = FakeSession::create();
    ComPtr<IMachine> pLocked = lockedMachine(pClone, pSession);
    ASSERT_TRUE(pLocked);
    ASSERT_EQ(pLocked->put_Name(com::Bstr("Renamed").raw()), S_OK) << lastErrorText();
    ASSERT_EQ(pLocked->SaveSettings(), S_OK) << lastErrorText();
    pLocked.setNull();
    ASSERT_EQ(pSession->UnlockMachine(), S_OK) << lastErrorText();

    std::string const strMoved = (m_vms / "Renamed/Snapshots" / linkedName()).string();
    EXPECT_EQ(settingsFileOf(pClone), (m_vms / "Renamed/Renamed.quil").string());
    EXPECT_EQ(linkedLocationLoaded(), strMoved);
    EXPECT_EQ(linkedLocationOnDisk(), strMoved);
    EXPECT_TRUE(noRecords()) << "the rename's record is left";
    pClone.setNull();
    ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
    EXPECT_EQ(linkedLocationLoaded(), strMoved);
}

// A server that ended during the clone's rename, after its folder moved, left the source's
// registry naming the old place: the next start moves it with the rest, whether the global
// file had taken the new path or not.
TEST_F(LinkedCloneFamilyTest, TheNextStartMovesTheClonesImageInTheRegistryThatHoldsIt)
{
    for (bool const fGlobalHasNewPath : {false, true})
    {
        SCOPED_TRACE(fGlobalHasNewPath ? "global file with the new path" : "global file with the old path");
        closeRoot();
        fs::remove_all(m_vms);
        fs::remove_all(m_home / "Unfinished");
        writeFamily();
        fs::path const from = m_vms / "Clone/Clone.quil", to = m_vms / "Renamed/Renamed.quil";
        {
            OperationRecord rec(com::Utf8Str(m_home.c_str()), "rename");
            rec.add("uuid", m_idClone.toStringCurly());
            rec.add("from", from.c_str());
            rec.add("to", to.c_str());
            rec.add("from-folder", (m_vms / "Clone").c_str());
            rec.add("to-folder", (m_vms / "Renamed").c_str());
            rec.add("name", "Renamed");
            rec.add("registry", srcFile().c_str());
            ASSERT_EQ(rec.write(), VINF_SUCCESS);
            rec.keep();
        }
        fs::rename(m_vms / "Clone", m_vms / "Renamed");
        fs::rename(m_vms / "Renamed/Clone.quil", to);
        if (fGlobalHasNewPath)
            writeMachineFile(to.string(), m_idClone, "Renamed"); // the clone's own save was done
        writeGlobalFile({{m_idSrc, srcFile().c_str()}, {m_idClone, (fGlobalHasNewPath ? to : from).c_str()}});

        ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
        std::string const strMoved = (m_vms / "Renamed/Snapshots" / linkedName()).string();
        EXPECT_EQ(linkedLocationOnDisk(), strMoved);
        EXPECT_EQ(linkedLocationLoaded(), strMoved);
        ComPtr<IMachine> pClone;
        EXPECT_EQ(find("Renamed", pClone), S_OK) << lastErrorText();
        EXPECT_TRUE(noRecords());
    }
}

// A server that ended while it deleted a snapshot of the clone, after the merge had deleted the
// snapshot's image and the clone's file was saved, before the source's registry was: the next
// start follows the merge in that registry too, so that it names no image that is gone.
TEST_F(LinkedCloneFamilyTest, TheNextStartFinishesTheClonesSnapshotDeletionInTheRegistryThatHoldsIt)
{
    writeFamily();
    com::Guid const idCurrent("efefefef-0000-4000-8000-000000000005");
    fs::path const snapshots = m_vms / "Clone/Snapshots";
    fs::path const current = snapshots / (std::string("{") + idCurrent.toString().c_str() + "}.qdi");
    {
        com::Utf8Str const strFile(srcFile().c_str());
        settings::MachineConfigFile file(&strFile);
        file.mediaRegistry.hardDisks.front().children.front().children.push_back(record(idCurrent, current.string()));
        file.write(strFile);
    }
    std::ofstream(current) << "current";
    fs::path const clone = m_vms / "Clone/Clone.quil";
    {
        OperationRecord rec(com::Utf8Str(m_home.c_str()), "snapshot-delete");
        rec.add("machine", clone.c_str());
        rec.add("snapshot", com::Guid("efefefef-0000-4000-8000-000000000006").toString());
        rec.add("registry", srcFile().c_str());
        rec.addFileAndPlace((snapshots / linkedName()).c_str());
        rec.add("merge", mergefinish::entry(m_idLinked, idCurrent, true /*fForward*/, m_idBase));
        ASSERT_EQ(rec.write(), VINF_SUCCESS);
        rec.keep();
    }
    writeGlobalFile({{m_idSrc, srcFile().c_str()}, {m_idClone, clone.c_str()}});

    ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
    com::Utf8Str const strFile(srcFile().c_str());
    settings::MachineConfigFile const file(&strFile);
    ASSERT_EQ(file.mediaRegistry.hardDisks.size(), 1u);
    const settings::MediaList &llChildren = file.mediaRegistry.hardDisks.front().children;
    ASSERT_EQ(llChildren.size(), 1u);
    EXPECT_EQ(llChildren.front().uuid, idCurrent);
    EXPECT_EQ(std::string(llChildren.front().location.c_str()), current.string());
    EXPECT_TRUE(llChildren.front().children.empty());
    ComPtr<IMedium> p;
    EXPECT_NE(m_pRoot->FindMedium(com::Bstr(m_idLinked.toString()).raw(), DeviceType_HardDisk, p.asOutParam()), S_OK);
    EXPECT_TRUE(noRecords());
}

// The source unregistered: the clone, which uses its disks, takes them into its registry. The
// source registered again writes its file anew, which then names none of them (a hard disk is
// in one registry): no file is left naming what a later change to the clone's images takes away.
TEST_F(LinkedCloneFamilyTest, TheSourceRegisteredAgainNamesNoDiskTheClonesRegistryTookOver)
{
    writeFamily();
    writeGlobalFile({{m_idSrc, srcFile().c_str()}, {m_idClone, (m_vms / "Clone/Clone.quil").c_str()}});
    ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
    ComPtr<IMachine> pSrc;
    ASSERT_EQ(find("Src", pSrc), S_OK) << lastErrorText();
    com::SafeIfaceArray<IMedium> media;
    ASSERT_EQ(pSrc->Unregister(CleanupMode_UnregisterOnly, media.outParam()), S_OK) << lastErrorText();
    std::vector<std::string> const family{m_idBase.toString().c_str(), m_idLinked.toString().c_str()};
    EXPECT_EQ(registryIdsOf(m_vms / "Clone/Clone.quil"), family);
    ASSERT_EQ(m_pRoot->OpenMachine(com::Bstr(srcFile().c_str()).raw(), pSrc.asOutParam()), S_OK) << lastErrorText();
    ASSERT_EQ(m_pRoot->RegisterMachine(pSrc), S_OK) << lastErrorText();

    EXPECT_EQ(registryIdsOf(srcFile()), std::vector<std::string>{});
    EXPECT_EQ(registryIdsOf(m_vms / "Clone/Clone.quil"), family);
    pSrc.setNull();
    ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
    EXPECT_EQ(linkedLocationLoaded(), (m_vms / "Clone/Snapshots" / linkedName()).string());
}

// A server that ended while it took a snapshot of the clone (or restored one), after the source's
// registry named the new image and before the clone's file showed it: the next start takes the
// image out of that registry again and deletes it, and the clone is as it was.
TEST_F(LinkedCloneFamilyTest, TheNextStartTakesAnUnfinishedSnapshotsImageOutOfTheRegistryThatHoldsIt)
{
    for (const char *pszOperation : {"snapshot", "restore"})
    {
        SCOPED_TRACE(pszOperation);
        closeRoot();
        fs::remove_all(m_vms);
        writeFamily();
        com::Guid const idNew("efefefef-0000-4000-8000-000000000007");
        fs::path const made = m_vms / "Clone/Snapshots" / (std::string("{") + idNew.toString().c_str() + "}.qdi");
        {
            com::Utf8Str const strFile(srcFile().c_str());
            settings::MachineConfigFile file(&strFile);
            file.mediaRegistry.hardDisks.front().children.front().children.push_back(record(idNew, made.string()));
            file.write(strFile);
        }
        std::ofstream(made) << "new";
        fs::path const clone = m_vms / "Clone/Clone.quil";
        {
            OperationRecord rec(com::Utf8Str(m_home.c_str()), pszOperation);
            rec.add("machine", clone.c_str());
            rec.addFileAndPlace(made.c_str());
            rec.add("registry", srcFile().c_str());
            ASSERT_EQ(rec.write(), VINF_SUCCESS);
            rec.keep();
        }
        writeGlobalFile({{m_idSrc, srcFile().c_str()}, {m_idClone, clone.c_str()}});

        ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
        EXPECT_EQ(registryIdsOf(srcFile()),
                  (std::vector<std::string>{m_idBase.toString().c_str(), m_idLinked.toString().c_str()}));
        EXPECT_FALSE(fs::exists(made));
        EXPECT_EQ(linkedLocationLoaded(), (m_vms / "Clone/Snapshots" / linkedName()).string());
        EXPECT_TRUE(noRecords());
    }
}

} // namespace
