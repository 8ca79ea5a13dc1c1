// Finishing a merge that was cut short, on its files and in a media registry. The disk image
// library's merge writes the data, then (forward) the target's header names its new parent or
// (backward) a writable child's header names the target, then deletes the merged run's files;
// a server's backward merge points the source's children at the target last. Each of these
// states is recognised here and the merge goes on from it.
#include <server/medium/merge-finish.h>

#include <server/medium/image-parent.h>
#include <server/root/operation-record.h>

#include <ddu/vd.h>

#include <rt/err.h>
#include <rt/file.h>
#include <rt/log.h>
#include <rt/path.h>

#include <algorithm>
#include <memory>
#include <sstream>

namespace mergefinish {

namespace {

/** A disk container that goes with its scope. */
struct Disk
{
    PVDISK pDisk = nullptr;
    Disk() { VDCreate(nullptr, VDTYPE_HDD, &pDisk); }
    ~Disk() { VDDestroy(pDisk); }
    Disk(const Disk &) = delete;
    Disk &operator=(const Disk &) = delete;
};

bool fileThere(const com::Utf8Str &strPath)
{
    return RTPathExistsEx(strPath.c_str(), RTPATH_F_ON_LINK);
}

/** The image alone, its header only, open for writing: held, it keeps other writers out. */
int openHeader(Disk &rDisk, const Image &rImage)
{
    if (!rDisk.pDisk)
        return VERR_NO_MEMORY;
    return VDOpen(rDisk.pDisk, rImage.strFormat.c_str(), rImage.strLocation.c_str(), VD_OPEN_FLAGS_INFO, nullptr);
}

/** Names idParent in the header of the image open alone in the container, unless it does. */
int nameParentIn(Disk &rDisk, const com::Guid &idParent)
{
    RTUUIDVALUE uuid;
    int vrc = VDGetParentUuid(rDisk.pDisk, 0, &uuid);
    if (RT_SUCCESS(vrc) && com::Guid(uuid) != idParent)
        vrc = VDSetParentUuid(rDisk.pDisk, 0, &idParent.raw());
    return vrc;
}

} // namespace

com::Utf8Str entry(const com::Guid &idSource, const com::Guid &idTarget, bool fForward, const com::Guid &idNewParent)
{
    return com::Utf8StrFmt("%s %s %s %s", fForward ? "forward" : "backward", idSource.toString().c_str(),
                           idTarget.toString().c_str(), idNewParent.toString().c_str());
}

int onFiles(const std::vector<Image> &chain, size_t iSource, size_t iTarget, const std::vector<Image> &children)
{
    if (iSource >= chain.size() || iTarget >= chain.size() || iSource == iTarget)
        return VERR_INVALID_PARAMETER;
    bool const fForward = iSource < iTarget;
    // The run the merge deletes, and the parent its younger neighbour names afterwards.
    size_t const iFirstGone = fForward ? iSource : iTarget + 1;
    size_t const iLastGone = fForward ? iTarget - 1 : iSource;
    com::Guid const idNewParent = fForward ? (iSource > 0 ? chain[iSource - 1].id : com::Guid()) : chain[iTarget].id;

    // The images whose headers are written are held for writing first.
    std::vector<std::unique_ptr<Disk>> held;
    for (const Image &rChild : children)
    {
        held.push_back(std::make_unique<Disk>());
        int const vrc = openHeader(*held.back(), rChild);
        if (RT_FAILURE(vrc))
            return vrc;
    }

    bool fDataInPlace = false;
    for (size_t i = iFirstGone; i <= iLastGone; i++)
        fDataInPlace |= !fileThere(chain[i].strLocation);
    com::Guid idHeader;
    if (fForward)
        fDataInPlace |= RT_SUCCESS(readImageParentId(chain[iTarget].strFormat, chain[iTarget].strLocation, idHeader))
                     && idHeader == idNewParent;
    else
        for (const Image &rChild : children)
            fDataInPlace |= RT_SUCCESS(readImageParentId(rChild.strFormat, rChild.strLocation, idHeader))
                         && idHeader == idNewParent;

    int vrc = VINF_SUCCESS;
    if (!fDataInPlace)
    {
        // Run again over the chain up to its younger end: the target for writing, the rest read.
        Disk disk;
        if (!disk.pDisk)
            return VERR_NO_MEMORY;
        size_t const iTop = std::max(iSource, iTarget);
        for (size_t i = 0; i <= iTop && RT_SUCCESS(vrc); i++)
            vrc = VDOpen(disk.pDisk, chain[i].strFormat.c_str(), chain[i].strLocation.c_str(),
                         i == iTarget ? VD_OPEN_FLAGS_NORMAL : VD_OPEN_FLAGS_READONLY, nullptr);
        if (RT_SUCCESS(vrc))
            vrc = VDMerge(disk.pDisk, unsigned(iSource), unsigned(iTarget), nullptr);
    }
    else
    {
        // The data is in place: the header that follows it, then what is left of the run.
        if (fForward)
        {
            Disk target;
            vrc = openHeader(target, chain[iTarget]);
            if (RT_SUCCESS(vrc))
                vrc = nameParentIn(target, idNewParent);
        }
        for (size_t i = iFirstGone; i <= iLastGone && RT_SUCCESS(vrc); i++)
            if (fileThere(chain[i].strLocation))
                vrc = RTFileDelete(chain[i].strLocation.c_str());
    }
    // Backward, the children stand on the target once the run is gone.
    for (size_t i = 0; i < held.size() && RT_SUCCESS(vrc); i++)
        vrc = nameParentIn(*held[i], idNewParent);
    RTLogRelPrintf("Quillstone: finished the merge of '%s' into '%s'%s (%Rrc)\n", chain[iSource].strLocation.c_str(),
                   chain[iTarget].strLocation.c_str(), fDataInPlace ? ", whose data was in place" : "", vrc);
    return vrc;
}

namespace {

/** The records from a root of the list down to the medium, root first; empty when it is not there. */
bool pathTo(settings::MediaList &llMedia, const com::Guid &id, std::vector<settings::MediaList::iterator> &rPath,
            std::vector<settings::MediaList *> &rLists)
{
    for (auto it = llMedia.begin(); it != llMedia.end(); ++it)
    {
        rPath.push_back(it);
        rLists.push_back(&llMedia);
        if (it->uuid == id || pathTo(it->children, id, rPath, rLists))
            return true;
        rPath.pop_back();
        rLists.pop_back();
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

} // namespace

bool inRegistry(settings::MediaList &llHardDisks, const com::Utf8Str &strFolder, const std::string &strEntry,
                const std::function<void(const com::Guid &idOld, const com::Guid &idNew)> &fnMoved)
{
    std::istringstream words(strEntry);
    std::string strDirection, strSource, strTarget, strNewParent;
    words >> strDirection >> strSource >> strTarget >> strNewParent;
    com::Guid const idSource(strSource.c_str()), idTarget(strTarget.c_str());
    bool const fForward = strDirection == "forward";
    if (idSource.isEmpty() || idTarget.isEmpty())
        return false;
    // The chain from its root to the merge's younger end: the target forward, the source backward.
    std::vector<settings::MediaList::iterator> path;
    std::vector<settings::MediaList *> lists;
    if (!pathTo(llHardDisks, fForward ? idTarget : idSource, path, lists))
        return false; // followed already, or in another registry
    size_t iSource = path.size(), iTarget = path.size();
    for (size_t i = 0; i < path.size(); i++)
    {
        if (path[i]->uuid == idSource)
            iSource = i;
        if (path[i]->uuid == idTarget)
            iTarget = i;
    }
    if (iSource == path.size() || iTarget == path.size() || (iSource < iTarget) != fForward)
        return false;
    std::vector<Image> chain, children;
    for (const settings::MediaList::iterator &it : path)
        chain.push_back({it->format, com::Utf8Str(pathIn(strFolder, it->location).c_str()), it->uuid});
    if (!fForward)
        for (const settings::Medium &rChild : path[iSource]->children)
            children.push_back({rChild.format, com::Utf8Str(pathIn(strFolder, rChild.location).c_str()), rChild.uuid});
    size_t const iFirstGone = fForward ? iSource : iTarget + 1;
    size_t const iLastGone = fForward ? iTarget - 1 : iSource;
    // Only disk images are merged, written or deleted: a chain that names another file is left
    // as the registry has it.
    for (const std::vector<Image> *pImages : {&chain, &children})
        for (const Image &rImage : *pImages)
            if (!(OperationRecord::fileKindsOf(rImage.strLocation.c_str()) & OperationRecord::File_Image))
            {
                RTLogRelPrintf("Quillstone: left the merge of {%s} into {%s} of '%s' as it is: '%s' is no disk image\n",
                               strSource.c_str(), strTarget.c_str(), strFolder.c_str(), rImage.strLocation.c_str());
                return false;
            }

    // A run whose images hold other children than the next one, or a backward target with another
    // child, is not merged: that would change what the other children read.
    bool fMergeable = true;
    for (size_t i = std::min(iSource, iTarget); i < std::max(iSource, iTarget); i++)
        fMergeable &= path[i]->children.size() == 1;
    bool fRunGone = false;
    if (fMergeable)
        onFiles(chain, iSource, iTarget, children);
    for (size_t i = iFirstGone; i <= iLastGone; i++)
        fRunGone |= !fileThere(chain[i].strLocation);
    // A registry names no image that is gone: what is left of the run is followed even when a
    // header could not be written.
    if (!fRunGone)
        return false;

    if (fForward)
    {
        settings::Medium target = std::move(*path[iTarget]);
        lists[iTarget]->erase(path[iTarget]);
        for (size_t i = iFirstGone; i <= iLastGone; i++)
            fnMoved(chain[i].id, idTarget);
        *path[iSource] = std::move(target); // the run goes with the source's record
    }
    else
    {
        settings::MediaList llChildren = std::move(path[iSource]->children);
        for (size_t i = iFirstGone; i <= iLastGone; i++)
            fnMoved(chain[i].id, idTarget);
        lists[iFirstGone]->erase(path[iFirstGone]); // the run, from the target's child up
        path[iTarget]->children.splice(path[iTarget]->children.end(), llChildren);
    }
    RTLogRelPrintf("Quillstone: followed the merge of {%s} into {%s} of '%s'\n", strSource.c_str(), strTarget.c_str(),
                   strFolder.c_str());
    return true;
}

} // namespace mergefinish
