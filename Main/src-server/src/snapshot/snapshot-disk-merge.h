// What deleting a snapshot decides for each of its hard disks (SnapshotDiskMergePlan), and the
// one way a merge moves a drive to the image that received the data.
#pragma once

#include <server/hardware/medium-attachment.h>
#include <server/medium/medium-lock.h>
#include <server/medium/medium.h>

#include <glue/auto-lock.h>
#include <glue/guid.h>

#include <memory>

/**
 * One hard disk of the snapshot being deleted: which image goes away (the source) into which
 * (the target), or, with no lock list, the disk alone is deleted (a differencing image) or kept
 * (a base image, write-locked meanwhile). Made by SessionMachine::planSnapshotDiskMerge, carried
 * out by the deletion's merge pass or undone by SessionMachine::cancelSnapshotDiskMerge.
 */
struct SnapshotDiskMergePlan
{
    /** The image the snapshot froze. */
    ComObjPtr<Medium> pHD;
    ComObjPtr<Medium> pSource;
    ComObjPtr<Medium> pTarget;
    /** The running machine's drive at the same slot (an online deletion only). */
    ComObjPtr<MediumAttachment> pOnlineMediumAttachment;
    /** True: the source's data goes into its child; false: the child's into the base image. */
    bool fMergeForward = false;
    /** The target's parent after a forward merge (none: it becomes a base image). */
    ComObjPtr<Medium> pParentForTarget;
    /** The source's children, which move under the target after a backward merge. */
    Medium::MediaList llChildrenToReparent;
    /** The running VM has the images open: its console merges them. */
    bool fNeedsOnlineMerge = false;
    /** The locks of an offline merge, owned by the plan until the merge or its undoing. */
    std::unique_ptr<MediumLockList> pLockList;
    /** The running machine's own list of the drive, borrowed by an online merge. */
    MediumLockList *pRunningLockList = nullptr;
    /** The source's first user, taken off it while planned and given back when undone; null when none. */
    com::Guid idMachine;
    com::Guid idSnapshot;

    /** The locks of the merge; null when nothing is merged. */
    MediumLockList *lockList() const noexcept { return fNeedsOnlineMerge ? pRunningLockList : pLockList.get(); }
};

/**
 * Whether a hard disk of this type leaves the chain when its snapshot is deleted; images that are
 * written through, shared or read-only were never frozen by the snapshot and stay as they are.
 */
inline bool leavesChainOnSnapshotDeletion(MediumType enmType)
{
    return enmType != MediumType_Writethrough && enmType != MediumType_Shareable && enmType != MediumType_Readonly;
}

/**
 * Points the drive at the merged image for good: the change is committed at once, since the
 * image it held is gone and a rollback must not bring it back.
 */
inline void switchMergedMedium(MediumAttachment *pAttachment, Medium *pMedium)
{
    util::AutoWriteLock alock(pAttachment);
    pAttachment->changeMedium(pMedium);
    pAttachment->commit();
}
