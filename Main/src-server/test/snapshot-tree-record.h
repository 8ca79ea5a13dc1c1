// The settings record of machine "Alpha" with a snapshot tree, for the snapshot tests in process
// and through the server program:
//
//   S1 (saved state "Snapshots/s1.sav", disk B at SATA 0)
//   +- S2 (disk D1)
//   |  +- S4 (disk D1; the current snapshot)
//   +- S3 (no disk)
//   current state: disk D2 at SATA 0; B -> D1 -> D2 in the machine's media registry.
#pragma once

#include <settings/machine-config-file.h>

#include <glue/bstr.h>
#include <glue/guid.h>
#include <glue/utf8str.h>

#include <rt/uuid.h>

#include <filesystem>
#include <string>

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

/** The tree's ids and the settings record of machine "Alpha" that holds it. */
struct SnapshotTree
{
    SnapshotTree()
    {
        for (com::Guid *p : {&m_idMachine, &m_idB, &m_idD1, &m_idD2, &m_idS1, &m_idS2, &m_idS3, &m_idS4})
            *p = newId();
    }

    static settings::Snapshot snapshotRecord(const com::Guid &id, const char *pszName, const com::Guid &idDisk)
    {
        settings::Snapshot snap;
        snap.uuid = id;
        snap.strName = pszName;
        snap.timestamp.i64NanoSinceEpoch = 1700000001000000000; // the file keeps whole seconds
        snap.hardware.ulMemorySizeMB = 64;
        snap.storage = storageWith(idDisk);
        return snap;
    }

    /** The fixture's settings record; tests change it before writing it. */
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

    com::Guid m_idMachine, m_idB, m_idD1, m_idD2, m_idS1, m_idS2, m_idS3, m_idS4;
};

} // namespace snapfix
