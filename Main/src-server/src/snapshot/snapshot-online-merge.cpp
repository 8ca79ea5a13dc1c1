// Merging the images a running VM holds: the server asks the session's console to merge them in
// the VM's disk driver (onlineMergeMedium), and the console, once the files are merged, has the
// server's media tree, registry, lock list and drive follow them (FinishOnlineMergeMedium). The
// deletion that asks waits without the machine lock, so the finishing call, which arrives on
// another thread meanwhile, finds the machine free. A merge that the VM process did not end (it
// was killed) is finished here on the files once that process has ended, and the tree follows.
//
// Linux notes:
// - The VM process's end is its pidfd turning readable: the kernel has closed the process's
//   files by then, so the images it wrote are free to open for writing.
#include <server/session/session-machine.h>

#include <server/medium/image-parent.h>
#include <server/medium/medium-lock.h>
#include <server/medium/medium.h>
#include <server/medium/merge-finish.h>
#include <server/root/quillstone.h>

#include "machine/machine-session.h"
#include "snapshot-disk-merge.h"

#include <main/auto-caller.h>
#include <main/state-names.h>

#include <com/hresult.h>
#include <glue/auto-lock.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <rt/err.h>
#include <rt/log.h>

#include <algorithm>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

void SessionMachine::dropMergedFromLockList(MediumLockList &rList, Medium *pSource, Medium *pTarget, bool fForward,
                                            std::vector<ComObjPtr<Medium>> &rllToUninit)
{
    // The images the merge consumed leave the registry and the VM's list, up to the last
    // image it touched; the rest of the chain stays as it is. The caller holds the tree lock.
    Medium *const pLastTouched = fForward ? pTarget : pSource;
    for (auto it = rList.GetBegin(); it != rList.GetEnd();)
    {
        ComObjPtr<Medium> const pMedium = it->GetMedium();
        MediumState enmState;
        {
            util::AutoReadLock mediumLock(pMedium);
            enmState = pMedium->getState();
        }
        if (pMedium == pTarget || enmState == MediumState_LockedRead)
            ++it;
        else
        {
            mParent->unregisterHardDisk(pMedium, nullptr);
            rList.RemoveAt(it);
            rllToUninit.push_back(pMedium);
        }
        if (pMedium == pLastTouched)
            break;
    }
    for (auto it = rList.GetBegin(); it != rList.GetEnd(); ++it)
        it->UpdateLock(std::next(it) == rList.GetEnd());
}

HRESULT SessionMachine::onlineMergeMedium(const ComObjPtr<MediumAttachment> &aMediumAttachment,
                                          const ComObjPtr<Medium> &aSource, const ComObjPtr<Medium> &aTarget,
                                          bool fMergeForward, const ComObjPtr<Medium> &aParentForTarget,
                                          const std::vector<ComObjPtr<Medium>> &aChildrenToReparent,
                                          MediumLockList *aMediumLockList, IProgress *aProgress,
                                          bool *pfNeedsMachineSaveSettings)
{
    if (aSource.isNull() || aTarget.isNull() || aSource == aTarget || !aMediumLockList)
        return E_FAIL;

    // The console addresses the images by their places in the VM's chain, base first.
    unsigned uSourceIdx = ~0U;
    unsigned uTargetIdx = ~0U;
    unsigned uIdx = 0;
    for (auto it = aMediumLockList->GetBegin(); it != aMediumLockList->GetEnd(); ++it, ++uIdx)
    {
        if (it->GetMedium() == aSource)
            uSourceIdx = uIdx;
        else if (it->GetMedium() == aTarget)
            uTargetIdx = uIdx;
    }
    if (uSourceIdx == ~0U || uTargetIdx == ~0U)
        return reportAssertion("uSourceIdx != (unsigned)-1 && uTargetIdx != (unsigned)-1", __FILE__, __LINE__,
                               "SessionMachine::onlineMergeMedium");
    com::SafeIfaceArray<IMedium> aChildren(aChildrenToReparent);

    ComPtr<IInternalSessionControl> pDirectControl;
    {
        util::AutoReadLock alock(this);
        if (mSession->mState != SessionState_Locked)
            return setError(QUIL_E_INVALID_VM_STATE, "Machine is not locked by a session (session state: %s)",
                            sessionStateToString(mSession->mState));
        pDirectControl = mSession->mDirectControl;
    }
    if (!pDirectControl)
        return E_FAIL;
    HRESULT const hrc = pDirectControl->OnlineMergeMedium(aMediumAttachment, uSourceIdx, uTargetIdx, aSource, aTarget,
                                                          fMergeForward, aParentForTarget, aChildren.array(),
                                                          aProgress);
    if (pfNeedsMachineSaveSettings)
        *pfNeedsMachineSaveSettings = true;
    return hrc;
}

HRESULT SessionMachine::FinishOnlineMergeMedium(IMediumAttachment *aMediumAttachment, IMedium *aSource,
                                                IMedium *aTarget, BOOL aMergeForward, IMedium *aParentForTarget,
                                                SAFEARRAY *aChildrenToReparent)
{
    HRESULT hrc = argumentNotNullCheck(aMediumAttachment, "aMediumAttachment");
    if (SUCCEEDED(hrc))
        hrc = argumentNotNullCheck(aSource, "aSource");
    if (SUCCEEDED(hrc))
        hrc = argumentNotNullCheck(aTarget, "aTarget");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    // Only this server's own objects: the console hands back what the deletion gave it.
    ComObjPtr<MediumAttachment> const pAttachment(dynamic_cast<MediumAttachment *>(aMediumAttachment));
    ComObjPtr<Medium> const pSource = serverMedium(aSource);
    ComObjPtr<Medium> const pTarget = serverMedium(aTarget);
    ComObjPtr<Medium> const pParentForTarget = serverMedium(aParentForTarget);
    if (!pAttachment || !pSource || !pTarget || (aParentForTarget && !pParentForTarget))
        return argumentConditionCheck(false, "aMediumAttachment", "a drive and media of this server");
    Medium::MediaList llChildrenToReparent;
    {
        com::SafeIfaceArray<IMedium> children(aChildrenToReparent);
        for (size_t i = 0; i < children.size(); ++i)
        {
            ComObjPtr<Medium> const pChild = serverMedium(children[i]);
            if (!pChild)
                return argumentConditionCheck(false, "aChildrenToReparent", "media of this server");
            llChildrenToReparent.push_back(pChild);
        }
    }

    // The drive's lock list belongs to the session: looked up under the machine's read lock,
    // taken before the media tree's as always. The deletion that waits holds no machine lock.
    MediumLockList *pList = nullptr;
    {
        util::AutoReadLock alock(this);
        if (mSession)
            mSession->mLockedMedia.Get(pAttachment, pList);
    }

    Medium::MediaList llToUninit;
    {
        util::AutoWriteLock treeLock(mParent->getMediaTreeLockHandle());
        if (aMergeForward)
        {
            // The target takes the source's place in the tree; a base image is registered as one.
            mParent->unregisterHardDisk(pTarget, nullptr);
            if (pTarget->getParent())
                pTarget->detachFromParent();
            pTarget->setParent(pParentForTarget);
            if (pParentForTarget && pSource->getParent())
                pSource->detachFromParent();
            mParent->registerHardDisk(pTarget, nullptr);
        }
        else
        {
            // A base image without a child has not taken anyone's data.
            if (pTarget->getChildren().empty())
                return E_FAIL;
            ComObjPtr<Medium> const pMerged = pTarget->getChildren().front();
            pMerged->detachFromParent();
            if (!llChildrenToReparent.empty())
            {
                // The VM has the children open for reading only: their files are rewritten here.
                // The drive's own image above the merge is the VM's, which wrote it and holds it
                // open: only the others (a linked clone's images on the merged one) are rewritten.
                Medium::MediaList llOthers;
                for (const ComObjPtr<Medium> &pChild : llChildrenToReparent)
                    if (!pList
                        || std::none_of(pList->GetBegin(), pList->GetEnd(),
                                        [&](const MediumLock &rLock) { return rLock.GetMedium() == pChild; }))
                        llOthers.push_back(pChild);
                if (!llOthers.empty())
                    pTarget->fixParentUuidOfChildren(llOthers);
                util::AutoWriteLock sourceLock(pSource);
                for (const ComObjPtr<Medium> &pChild : llChildrenToReparent)
                {
                    util::AutoWriteLock childLock(pChild);
                    if (pChild->getParent())
                        pChild->detachFromParent();
                    pChild->setParent(pTarget);
                }
            }
        }
        if (!pList)
            return E_FAIL;
        dropMergedFromLockList(*pList, pSource, pTarget, aMergeForward != FALSE, llToUninit);

        // With no child left above it, the VM goes on writing the merged base image.
        if (!aMergeForward && llChildrenToReparent.empty())
            switchMergedMedium(pAttachment, pTarget);
    }
    for (const ComObjPtr<Medium> &pMedium : llToUninit)
        pMedium->uninit();
    return S_OK;
}

bool SessionMachine::vmProcessHasEnded(HRESULT hrcCall)
{
    int fd = -1;
    {
        util::AutoReadLock alock(this);
        if (mSession && mSession->mPidFd >= 0)
            fd = ::fcntl(mSession->mPidFd, F_DUPFD_CLOEXEC, 0);
    }
    if (fd < 0)
        return false; // a process the server does not know: its end cannot be told
    // A call that the peer's end cut short: the process is on its way out.
    bool const fPeerGone = hrcCall == HRESULT_RPC_S_SERVER_UNAVAILABLE || hrcCall == HRESULT_RPC_S_CALL_FAILED
                        || hrcCall == HRESULT_RPC_S_CALL_FAILED_DNE;
    pollfd pfd{fd, POLLIN, 0};
    int rc;
    do
        rc = ::poll(&pfd, 1, fPeerGone ? 30000 : 0);
    while (rc < 0 && errno == EINTR);
    ::close(fd);
    return rc > 0;
}

int SessionMachine::finishSnapshotDiskMergeOnFiles(const SnapshotDiskMergePlan &aPlan)
{
    // The chain from its base up to the younger end of the merge, as the plan's locks hold it.
    MediumLockList *const pList = aPlan.lockList();
    if (!pList)
        return VERR_INVALID_STATE;
    std::vector<mergefinish::Image> chain, children;
    size_t iSource = SIZE_MAX, iTarget = SIZE_MAX;
    auto const fnImage = [](Medium *pMedium) {
        util::AutoReadLock mediumLock(pMedium);
        return mergefinish::Image{pMedium->getFormat(), pMedium->getLocationFull(), pMedium->getId()};
    };
    for (auto it = pList->GetBegin(); it != pList->GetEnd() && (iSource == SIZE_MAX || iTarget == SIZE_MAX); ++it)
    {
        Medium *const pMedium = it->GetMedium();
        if (pMedium == aPlan.pSource)
            iSource = chain.size();
        else if (pMedium == aPlan.pTarget)
            iTarget = chain.size();
        chain.push_back(fnImage(pMedium));
    }
    if (iSource == SIZE_MAX || iTarget == SIZE_MAX)
        return VERR_NOT_FOUND;
    for (const ComObjPtr<Medium> &pChild : aPlan.llChildrenToReparent)
        children.push_back(fnImage(pChild));
    return mergefinish::onFiles(chain, iSource, iTarget, children);
}

void SessionMachine::followOnlineMergeWithoutVm(SnapshotDiskMergePlan &aPlan)
{
    {
        AutoCaller sourceCaller(aPlan.pSource);
        if (FAILED(sourceCaller.rc()))
            return; // the finishing call took it away
    }
    Medium::MediaList llToUninit;
    {
        util::AutoWriteLock treeLock(mParent->getMediaTreeLockHandle());
        if (aPlan.fMergeForward)
        {
            mParent->unregisterHardDisk(aPlan.pTarget, nullptr);
            if (aPlan.pTarget->getParent())
                aPlan.pTarget->detachFromParent();
            aPlan.pTarget->setParent(aPlan.pParentForTarget);
            mParent->registerHardDisk(aPlan.pTarget, nullptr);
        }
        else
        {
            com::Guid const idTarget = aPlan.pTarget->getId();
            for (const ComObjPtr<Medium> &pChild : aPlan.llChildrenToReparent)
            {
                util::AutoWriteLock childLock(pChild);
                writeImageParentId(pChild->getFormat(), pChild->getLocationFull(), idTarget);
                if (pChild->getParent())
                    pChild->detachFromParent();
                pChild->setParent(aPlan.pTarget);
                // A child the merge locked of its own (not through the running VM's list) is free again.
                bool const fInRunningList =
                    aPlan.pRunningLockList
                    && std::any_of(aPlan.pRunningLockList->GetBegin(), aPlan.pRunningLockList->GetEnd(),
                                   [&](const MediumLock &rLock) { return rLock.GetMedium() == pChild; });
                if (!fInRunningList && pChild->getState() == MediumState_LockedWrite)
                    pChild->UnlockWrite(nullptr);
            }
            if (aPlan.llChildrenToReparent.empty() && aPlan.pOnlineMediumAttachment)
                switchMergedMedium(aPlan.pOnlineMediumAttachment, aPlan.pTarget);
        }
        if (aPlan.pSource->getParent())
            aPlan.pSource->detachFromParent();
        // The session's list still holds the source, and with it a caller that its uninit
        // would wait for.
        if (aPlan.pRunningLockList)
            dropMergedFromLockList(*aPlan.pRunningLockList, aPlan.pSource, aPlan.pTarget, aPlan.fMergeForward,
                                   llToUninit);
        mParent->unregisterHardDisk(aPlan.pSource, nullptr);
    }
    // The source goes with the caller's own uninit.
    for (const ComObjPtr<Medium> &pMedium : llToUninit)
        if (pMedium != aPlan.pSource)
            pMedium->uninit();
}
