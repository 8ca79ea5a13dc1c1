// Machine: its snapshot tree in the settings file: loading the snapshot records into snapshot
// machines and snapshots, writing the tree back, and tearing it down at the machine's end.
#include "machine-data.h"

#include <server/root/quillstone.h>
#include <server/snapshot/snapshot-machine.h>

#include <main/auto-caller.h>

#include <glue/auto-lock.h>

#include <rt/err.h>

#include <vector>

HRESULT Machine::loadSnapshot(const settings::Snapshot &rData, const com::Guid &aCurrentId, Snapshot *aParent)
{
    if (isSnapshotMachine() || isSessionMachine())
        return E_FAIL;
    // Parents before children, children in file order; a stack instead of recursion, since
    // trees can be deep.
    std::vector<std::pair<const settings::Snapshot *, ComObjPtr<Snapshot>>> stack{{&rData, aParent}};
    while (!stack.empty())
    {
        auto const [pRecord, pParent] = stack.back();
        stack.pop_back();
        com::Utf8Str strStateFile;
        if (pRecord->strStateFile.isNotEmpty())
        {
            int const vrc = calculateFullPath(pRecord->strStateFile, strStateFile);
            if (RT_FAILURE(vrc))
                return setError(E_FAIL, "Invalid saved state file path '%s' (%Rrc)", pRecord->strStateFile.c_str(), vrc);
        }
        ComObjPtr<SnapshotMachine> pMachine;
        pMachine.createObject();
        HRESULT hrc = pMachine->init(this, pRecord->hardware, pRecord->storage, pRecord->uuid, strStateFile);
        if (FAILED(hrc))
        {
            pMachine->uninit(); // back references of the records loaded so far go
            return hrc;
        }
        ComObjPtr<Snapshot> pSnapshot;
        pSnapshot.createObject();
        hrc = pSnapshot->init(mParent, pRecord->uuid, pRecord->strName, pRecord->strDescription, pRecord->timestamp,
                              pMachine, pParent);
        if (FAILED(hrc))
        {
            pMachine->uninit(); // a machine without its snapshot keeps no back references
            return hrc;
        }
        if (!mData->mFirstSnapshot)
            mData->mFirstSnapshot = pSnapshot;
        if (!mData->mCurrentSnapshot && pRecord->uuid == aCurrentId)
            mData->mCurrentSnapshot = pSnapshot;
        for (auto it = pRecord->llChildSnapshots.rbegin(); it != pRecord->llChildSnapshots.rend(); ++it)
            stack.emplace_back(&*it, pSnapshot);
    }
    return S_OK;
}

HRESULT Machine::saveAllSnapshots(settings::MachineConfigFile &rConfig)
{
    if (!lockHandle()->isWriteLockOnCurrentThread())
        return E_FAIL;
    try
    {
        // Snapshots being taken or deleted are written as the operation's end will have them.
        return Snapshot::saveTree(mData->mFirstSnapshot, mData->mCurrentSnapshot, rConfig.llFirstSnapshot,
                                  rConfig.uuidCurrentSnapshot);
    }
    catch (HRESULT hrcThrown)
    {
        return hrcThrown;
    }
    catch (...)
    {
        return Quillstone::handleUnexpectedExceptions(__FILE__, __LINE__, "Machine::saveAllSnapshots");
    }
}

void Machine::uninitSnapshotTree()
{
    if (isSnapshotMachine() || isSessionMachine() || mData.isNull() || !mData->mFirstSnapshot)
        return;
    util::AutoWriteLock alock(this);
    ComObjPtr<Snapshot> const pFirst = mData->mFirstSnapshot;
    pFirst->uninit();
    mData->mFirstSnapshot.setNull();
    mData->mCurrentSnapshot.setNull();
}
