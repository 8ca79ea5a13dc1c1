// Finishing a snapshot deletion that a server ended: on the settings record of the machine,
// before it loads. The deletion had begun, so it is finished: the snapshot leaves the tree (its
// children take its place) and the images follow what the merges did on disk. A forward merge
// (the source's data into its child, which then stands on the source's parent) is done once the
// child's header names that parent or the source's file is gone; a backward merge (the child's
// data into the base) once the source's children name the base or the source's file is gone.
// A merge not done leaves the chain as it is: the images the snapshot froze stay, unattached.
#include <server/snapshot/snapshot-delete-record.h>

#include <server/medium/image-parent.h>

#include <settings/machine-config-file.h>

#include <rt/err.h>
#include <rt/log.h>
#include <rt/path.h>

#include <algorithm>
#include <functional>
#include <sstream>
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

std::string pathIn(const com::Utf8Str &strFolder, const com::Utf8Str &strLocation)
{
    char szFull[4100];
    if (RT_FAILURE(RTPathAbsEx(strFolder.c_str(), strLocation.c_str(), szFull, sizeof(szFull))))
        return std::string();
    return szFull;
}

bool fileGone(const com::Utf8Str &strFolder, const settings::Medium &rMedium)
{
    std::string const strPath = pathIn(strFolder, rMedium.location);
    return !strPath.empty() && !RTPathExistsEx(strPath.c_str(), RTPATH_F_ON_LINK);
}

/** Whether the image's header names idParent. */
bool headerNames(const com::Utf8Str &strFolder, const settings::Medium &rMedium, const com::Guid &idParent)
{
    com::Guid idHeader;
    std::string const strPath = pathIn(strFolder, rMedium.location);
    return !strPath.empty()
        && RT_SUCCESS(readImageParentId(rMedium.format, com::Utf8Str(strPath.c_str()), idHeader))
        && idHeader == idParent;
}

/** The image's header names idParent (written when it does not yet). */
void nameParent(const com::Utf8Str &strFolder, const settings::Medium &rMedium, const com::Guid &idParent)
{
    std::string const strPath = pathIn(strFolder, rMedium.location);
    if (!strPath.empty() && !headerNames(strFolder, rMedium, idParent))
        writeImageParentId(rMedium.format, com::Utf8Str(strPath.c_str()), idParent);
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

/** Follows one merge in the registry and the drives when the images show it done. */
bool followMerge(settings::MachineConfigFile &rFile, const com::Utf8Str &strFolder, const std::string &strEntry)
{
    std::istringstream words(strEntry);
    std::string strDirection, strSource, strTarget, strNewParent;
    words >> strDirection >> strSource >> strTarget >> strNewParent;
    com::Guid const idSource(strSource.c_str()), idTarget(strTarget.c_str()), idNewParent(strNewParent.c_str());
    bool const fForward = strDirection == "forward";
    Place source;
    if (idSource.isEmpty() || idTarget.isEmpty() || !findMedium(rFile.mediaRegistry.hardDisks, idSource, source))
        return false; // followed already
    if (fForward)
    {
        // The target is the source's child and takes its place.
        auto itTarget = std::find_if(source.it->children.begin(), source.it->children.end(),
                                     [&](const settings::Medium &r) { return r.uuid == idTarget; });
        if (itTarget == source.it->children.end())
            return false;
        if (!fileGone(strFolder, *source.it) && !headerNames(strFolder, *itTarget, idNewParent))
            return false;
        nameParent(strFolder, *itTarget, idNewParent);
        settings::Medium target = std::move(*itTarget);
        *source.it = std::move(target);
        replaceAttachments(rFile, idSource, idTarget);
    }
    else
    {
        // The target is the source's parent and takes its children and its drives.
        Place target;
        if (!findMedium(rFile.mediaRegistry.hardDisks, idTarget, target))
            return false;
        bool fDone = fileGone(strFolder, *source.it);
        for (const settings::Medium &rChild : source.it->children)
            fDone |= headerNames(strFolder, rChild, idTarget);
        if (!fDone)
            return false;
        // The children of an image the VM had open for reading are pointed at the target last.
        for (const settings::Medium &rChild : source.it->children)
            nameParent(strFolder, rChild, idTarget);
        settings::MediaList llChildren = std::move(source.it->children);
        source.pList->erase(source.it);
        target.it->children.splice(target.it->children.end(), llChildren);
        replaceAttachments(rFile, idSource, idTarget);
    }
    RTLogRelPrintf("Quillstone: followed the merge of {%s} into {%s} of '%s'\n", strSource.c_str(), strTarget.c_str(),
                   strFolder.c_str());
    return true;
}

} // namespace

com::Utf8Str mergeEntry(const com::Guid &idSource, const com::Guid &idTarget, bool fForward,
                        const com::Guid &idNewParent)
{
    return com::Utf8StrFmt("%s %s %s %s", fForward ? "forward" : "backward", idSource.toString().c_str(),
                           idTarget.toString().c_str(), idNewParent.toString().c_str());
}

bool finishInSettings(settings::MachineConfigFile &rFile, const com::Utf8Str &strFolder,
                      const OperationRecord::Entries &rRecord)
{
    bool fChanged = false;
    for (const com::Utf8Str &strId : rRecord.values("snapshot"))
        fChanged |= removeSnapshot(rFile, com::Guid(strId.c_str()));
    for (const com::Utf8Str &strEntry : rRecord.values("merge"))
        fChanged |= followMerge(rFile, strFolder, strEntry.c_str());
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

} // namespace snapshotdeletion
