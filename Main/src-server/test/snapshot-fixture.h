// What the in-process snapshot tests share: a registered machine "Alpha" whose settings file has
// a snapshot tree, written as a fixture, and readers of the tree through ISnapshot.
//
//   S1 (saved state, disk B at SATA 0)
//   +- S2 (disk D1)
//   |  +- S4 (disk D1; the current snapshot)
//   +- S3 (no disk)
//   current state: disk D2 at SATA 0; B -> D1 -> D2 in the machine's media registry.
#pragma once

#include "registry-fixture.h"

#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <rt/uuid.h>

#include <vector>

namespace snapfix {

namespace fs = std::filesystem;

inline com::Guid newId()
{
    RTUUIDVALUE uuid;
    RTUuidCreate(&uuid);
    return com::Guid(uuid);
}

inline std::string text(const com::Bstr &bstr)
{
    return com::Utf8Str(bstr).c_str();
}

inline settings::Storage storageWith(const com::Guid &idDisk)
{
    settings::StorageController ctl;
    ctl.strName = "SATA";
    ctl.storageBus = StorageBus_SATA;
    ctl.controllerType = StorageControllerType_IntelAhci;
    ctl.ulPortCount = 4;
    if (idDisk.isNotEmpty())
    {
        settings::AttachedDevice dev;
        dev.deviceType = DeviceType_HardDisk;
        dev.uuid = idDisk;
        ctl.llAttachedDevices.push_back(dev);
    }
    settings::Storage storage;
    storage.llStorageControllers.push_back(ctl);
    return storage;
}

class SnapshotTest : public RegistryTest
{
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        for (com::Guid *p : {&m_idMachine, &m_idB, &m_idD1, &m_idD2, &m_idS1, &m_idS2, &m_idS3, &m_idS4})
            *p = newId();
    }

    fs::path machineFolder() const { return m_base / "vms/Alpha"; }
    fs::path machineFile() const { return machineFolder() / "Alpha.quil"; }
    /** The saved state of S1 as the machine resolves it. */
    fs::path stateFileS1() const { return machineFolder() / "Snapshots/s1.sav"; }

    settings::Snapshot snapshotRecord(const com::Guid &id, const char *pszName, const com::Guid &idDisk)
    {
        settings::Snapshot snap;
        snap.uuid = id;
        snap.strName = pszName;
        snap.timestamp.i64NanoSinceEpoch = 1700000001000000000; // the file keeps whole seconds
        snap.hardware.ulMemorySizeMB = 64;
        snap.storage = storageWith(idDisk);
        return snap;
    }

    /** The fixture's settings record; tests change it before writeMachine. */
    settings::MachineConfigFile fixtureRecord()
    {
        settings::MachineConfigFile file(nullptr);
        file.uuid = m_idMachine;
        file.userData.strName = "Alpha";
        file.userData.strOsType = "Other";
        file.hardwareMachine.ulMemorySizeMB = 128;
        settings::Medium b, d1, d2;
        b.uuid = m_idB, b.location = "B.qdi", b.format = "QDI";
        d1.uuid = m_idD1, d1.location = "Snapshots/D1.qdi", d1.format = "QDI";
        d2.uuid = m_idD2, d2.location = "Snapshots/D2.qdi", d2.format = "QDI";
        d1.children.push_back(d2);
        b.children.push_back(d1);
        file.mediaRegistry.hardDisks.push_back(b);
        file.storageMachine = storageWith(m_idD2);

        settings::Snapshot s1 = snapshotRecord(m_idS1, "S1", m_idB);
        s1.strStateFile = "Snapshots/s1.sav";
        s1.strDescription = "first";
        settings::Snapshot s2 = snapshotRecord(m_idS2, "S2", m_idD1);
        s2.llChildSnapshots.push_back(snapshotRecord(m_idS4, "S4", m_idD1));
        s1.llChildSnapshots.push_back(s2);
        s1.llChildSnapshots.push_back(snapshotRecord(m_idS3, "S3", com::Guid()));
        file.llFirstSnapshot.push_back(s1);
        file.uuidCurrentSnapshot = m_idS4;
        file.fCurrentStateModified = true;
        return file;
    }

    /** Writes the record as Alpha's file and the global file that registers it; opens the root. */
    void writeMachine(settings::MachineConfigFile &file)
    {
        fs::create_directories(machineFolder() / "Snapshots");
        file.write(com::Utf8Str(machineFile().c_str()));
        writeGlobalFile({{m_idMachine, machineFile().c_str()}});
        ASSERT_EQ(openRoot(), S_OK) << lastErrorText();
        ASSERT_EQ(find(m_idMachine.toString().c_str(), m_pMachine), S_OK) << lastErrorText();
        BOOL fAccessible = FALSE;
        ASSERT_EQ(m_pMachine->get_Accessible(&fAccessible), S_OK);
        ASSERT_TRUE(fAccessible) << accessError();
    }
    void writeFixture()
    {
        settings::MachineConfigFile file = fixtureRecord();
        writeMachine(file);
    }
    std::string accessError()
    {
        ComPtr<IQuillstoneErrorInfo> pError;
        com::Bstr bstr;
        if (SUCCEEDED(m_pMachine->get_AccessError(pError.asOutParam())) && pError)
            pError->get_Text(bstr.asOutParam());
        return text(bstr);
    }

    ComPtr<ISnapshot> findSnapshot(const char *pszNameOrId)
    {
        ComPtr<ISnapshot> p;
        EXPECT_EQ(m_pMachine->FindSnapshot(com::Bstr(pszNameOrId).raw(), p.asOutParam()), S_OK) << lastErrorText();
        return p;
    }
    static std::string nameOf(ISnapshot *p)
    {
        com::Bstr bstr;
        EXPECT_EQ(p->get_Name(bstr.asOutParam()), S_OK);
        return text(bstr);
    }
    static std::vector<std::string> childNames(ISnapshot *p)
    {
        com::SafeIfaceArray<ISnapshot> children;
        EXPECT_EQ(p->get_Children(children.outParam()), S_OK);
        std::vector<std::string> v;
        for (size_t i = 0; i < children.size(); ++i)
            v.push_back(nameOf(children[i]));
        return v;
    }
    /** The snapshot ids the medium names for the machine. */
    std::vector<std::string> snapshotIdsOf(const char *pszLocation)
    {
        ComPtr<IMedium> pMedium;
        EXPECT_EQ(m_pRoot->FindMedium(com::Bstr((machineFolder() / pszLocation).c_str()).raw(), DeviceType_HardDisk,
                                      pMedium.asOutParam()),
                  S_OK)
            << lastErrorText();
        std::vector<std::string> v;
        if (!pMedium)
            return v;
        com::SafeArray<BSTR> ids;
        EXPECT_EQ(pMedium->GetSnapshotIds(com::Bstr(m_idMachine.toString().c_str()).raw(), ids.outParam()), S_OK);
        for (size_t i = 0; i < ids.size(); ++i)
            v.push_back(com::Utf8Str(ids[i]).c_str());
        return v;
    }

    com::Guid m_idMachine, m_idB, m_idD1, m_idD2, m_idS1, m_idS2, m_idS3, m_idS4;
    ComPtr<IMachine> m_pMachine;
};

} // namespace snapfix
