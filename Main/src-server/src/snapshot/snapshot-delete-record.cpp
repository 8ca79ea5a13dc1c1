// Finishing a snapshot deletion that a server ended: on the settings record of the machine,
// before it loads. The deletion had begun, so it is finished: the snapshot leaves the tree (its
// children take its place) and each merge is finished from its record (server/medium/
// merge-finish.h): on the files where they do not show it done, then in the media registry and
// the drives. A merge that cannot be finished (an image another process still writes) leaves
// the chain as it is: the images the snapshot froze stay, unattached.
#include <server/snapshot/snapshot-delete-record.h>

#include <server/medium/merge-finish.h>

#include <settings/machine-config-file.h>

#include <functional>
#include <string>

namespace snapshotdeletion {

namespace {

/** Where a medium's record sits: its list and its place in it. */
struct Place
{
    settings::MediaList *pList = nullptr;
    settings::MediaList::iterator it;
};

bool findMedium(settings::MediaList &llMedia, const com::Guid &id, Place &rPlace)
{
    for (auto it = llMedia.begin(); it != llMedia.end(); ++it)
    {
        if (it->uuid == id)
        {
            rPlace = Place{&llMedia, it};
            return true;
        }
        if (findMedium(it->children, id, rPlace))
            return true;
    }
    return false;
}

/** Calls fn on every drive list of the machine: its own and every snapshot's. */
void forEachStorage(settings::MachineConfigFile &rFile, const std::function<void(settings::Storage &)> &fn)
{
    fn(rFile.storageMachine);
    std::function<void(std::list<settings::Snapshot> &)> fnSnapshots = [&](std::list<settings::Snapshot> &ll) {
        for (settings::Snapshot &rSnapshot : ll)
        {
            fn(rSnapshot.storage);
            fnSnapshots(rSnapshot.llChildSnapshots);
        }
    };
    fnSnapshots(rFile.llFirstSnapshot);
}

void replaceAttachments(settings::MachineConfigFile &rFile, const com::Guid &idOld, const com::Guid &idNew)
{
    forEachStorage(rFile, [&](settings::Storage &rStorage) {
        for (settings::StorageController &rCtl : rStorage.llStorageControllers)
            for (settings::AttachedDevice &rDev : rCtl.llAttachedDevices)
                if (rDev.uuid == idOld)
                    rDev.uuid = idNew;
    });
}

bool isAttached(settings::MachineConfigFile &rFile, const com::Guid &id)
{
    bool fAttached = false;
    forEachStorage(rFile, [&](settings::Storage &rStorage) {
        for (settings::StorageController &rCtl : rStorage.llStorageControllers)
            for (settings::AttachedDevice &rDev : rCtl.llAttachedDevices)
                fAttached |= rDev.uuid == id;
    });
    return fAttached;
}

/** Takes the snapshot out of the tree, its children in its place; false when it is not there. */
bool removeSnapshot(settings::MachineConfigFile &rFile, const com::Guid &id)
{
    std::function<bool(std::list<settings::Snapshot> &, const com::Guid &)> fnWalk =
        [&](std::list<settings::Snapshot> &ll, const com::Guid &idParent) {
            for (auto it = ll.begin(); it != ll.end(); ++it)
            {
                if (it->uuid == id)
                {
                    std::list<settings::Snapshot> llChildren = std::move(it->llChildSnapshots);
                    ll.splice(ll.erase(it), llChildren);
                    if (rFile.uuidCurrentSnapshot == id)
                        rFile.uuidCurrentSnapshot = idParent;
                    return true;
                }
                if (fnWalk(it->llChildSnapshots, it->uuid))
                    return true;
            }
            return false;
        };
    return fnWalk(rFile.llFirstSnapshot, com::Guid());
}

} // namespace

bool finishInSettings(settings::MachineConfigFile &rFile, const com::Utf8Str &strFolder,
                      const OperationRecord::Entries &rRecord)
{
    bool fChanged = false;
    for (const com::Utf8Str &strId : rRecord.values("snapshot"))
        fChanged |= removeSnapshot(rFile, com::Guid(strId.c_str()));
    for (const com::Utf8Str &strEntry : rRecord.values("merge"))
        fChanged |= mergefinish::inRegistry(rFile.mediaRegistry.hardDisks, strFolder, strEntry.c_str(),
                                            [&](const com::Guid &idOld, const com::Guid &idNew) {
                                                replaceAttachments(rFile, idOld, idNew);
                                            });
    // An image the deletion deletes outright, once nothing attaches it and nothing stands on it.
    for (const com::Utf8Str &strId : rRecord.values("drop"))
    {
        com::Guid const id(strId.c_str());
        Place place;
        if (findMedium(rFile.mediaRegistry.hardDisks, id, place) && place.it->children.empty() && !isAttached(rFile, id))
        {
            place.pList->erase(place.it);
            fChanged = true;
        }
    }
    return fChanged;
}

bool finishInRegistry(settings::MachineConfigFile &rFile, settings::MachineConfigFile &rRegistry,
                      const com::Utf8Str &strRegistryFolder, const OperationRecord::Entries &rRecord)
{
    // The images of a linked clone are kept in the registry of the machine it came from: the
    // merges are finished in that chain, the clone's drives follow them, and a dropped image
    // leaves that registry once neither machine attaches it.
    bool fChanged = false;
    for (const com::Utf8Str &strEntry : rRecord.values("merge"))
        fChanged |= mergefinish::inRegistry(rRegistry.mediaRegistry.hardDisks, strRegistryFolder, strEntry.c_str(),
                                            [&](const com::Guid &idOld, const com::Guid &idNew) {
                                                replaceAttachments(rFile, idOld, idNew);
                                                replaceAttachments(rRegistry, idOld, idNew);
                                            });
    for (const com::Utf8Str &strId : rRecord.values("drop"))
    {
        com::Guid const id(strId.c_str());
        Place place;
        if (findMedium(rRegistry.mediaRegistry.hardDisks, id, place) && place.it->children.empty() && !isAttached(rFile, id)
            && !isAttached(rRegistry, id))
        {
            place.pList->erase(place.it);
            fChanged = true;
        }
    }
    return fChanged;
}

} // namespace snapshotdeletion
