// Medium: the registries that list it, the machines and snapshots that use it, whether it may
// be written directly, and closing.
#include <server/medium/medium.h>

#include "medium-data.h"

#include <main/error-preserve-scope.h>

#include <glue/auto-lock.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <algorithm>

namespace {

/** Appends aId to the medium's registries and to those of its whole subtree, unchecked. */
template <class Fn>
void forEachDescendant(const std::vector<ComObjPtr<Medium>> &llChildren, Fn &&fn)
{
    // Iterative: differencing chains may be very deep.
    std::vector<Medium *> llStack;
    // Children go on the stack in reverse, so that they come off in list order: with children A
    // and B, B is pushed first, A is visited first, and A's whole subtree follows before B.
    for (auto it = llChildren.rbegin(); it != llChildren.rend(); ++it)
        llStack.push_back(*it);
    while (!llStack.empty())
    {
        // The stack holds plain pointers and relies on the children lists to keep the media alive,
        // so the tree must not change during the walk.
        Medium *pMedium = llStack.back();
        llStack.pop_back();
        fn(pMedium);
        std::vector<ComObjPtr<Medium>> const &rKids = pMedium->getChildren();
        for (auto it = rKids.rbegin(); it != rKids.rend(); ++it)
            llStack.push_back(*it);
    }
}

} // namespace

// Returns whether this medium's list changed. False means that a hard disk already has a registry,
// even a different one, or that aId is already listed; the descendants are then not touched
// either. No lock is taken here.
bool Medium::addRegistry(const com::Guid &aId, bool fRecurse)
{
    // A hard disk belongs to one registry only.
    if (m->devType == DeviceType_HardDisk && !m->llRegistryIDs.empty())
        return false;
    if (std::find(m->llRegistryIDs.begin(), m->llRegistryIDs.end(), aId) != m->llRegistryIDs.end())
        return false;
    m->llRegistryIDs.push_back(aId);
    if (fRecurse)
        forEachDescendant(m->llChildren, [&](Medium *p) { p->m->llRegistryIDs.push_back(aId); });
    return true;
}

bool Medium::joinGlobalRegistryIfNone()
{
    // A differencing disk is turned away by its parent, and a disk that already has a registry
    // keeps it.
    if (m->devType != DeviceType_HardDisk || m->pParent || !m->llRegistryIDs.empty())
        return false;
    m->llRegistryIDs.push_back(m->pRoot->getGlobalRegistryId());
    return true;
}

// Takes a base hard disk out of the global registry when that is its only one and no machine other
// than aMachineId uses it. A disk without users passes the loop as well. True means that it now
// has no registry and can be given another.
bool Medium::leaveGlobalRegistryFor(const com::Guid &aMachineId)
{
    com::Guid const &idGlobal = m->pRoot->getGlobalRegistryId();
    if (m->devType != DeviceType_HardDisk || m->pParent || aMachineId == idGlobal || m->llRegistryIDs.size() != 1
        || m->llRegistryIDs.front() != idGlobal)
        return false;
    for (const BackRef &rRef : m->backRefs)
        if (rRef.machineId != aMachineId)
            return false;
    return removeRegistry(idGlobal, true /*fRecurse*/);
}

bool Medium::removeRegistry(const com::Guid &aId, bool fRecurse)
{
    auto const it = std::find(m->llRegistryIDs.begin(), m->llRegistryIDs.end(), aId);
    if (it == m->llRegistryIDs.end())
        return false;
    m->llRegistryIDs.erase(it);
    if (fRecurse)
        forEachDescendant(m->llChildren, [&](Medium *p) {
            // A descendant that does not list the id is skipped; the return value speaks for this
            // medium alone.
            auto const itChild = std::find(p->m->llRegistryIDs.begin(), p->m->llRegistryIDs.end(), aId);
            if (itChild != p->m->llRegistryIDs.end())
                p->m->llRegistryIDs.erase(itChild);
        });
    return true;
}

// False can also mean that the medium no longer accepts callers, not just that the id is missing.
bool Medium::isInRegistry(const com::Guid &aId)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return false;
    util::AutoReadLock alock(this);
    return std::find(m->llRegistryIDs.begin(), m->llRegistryIDs.end(), aId) != m->llRegistryIDs.end();
}

// When the list is empty, uuid keeps its previous value, so check the result before using it.
bool Medium::getFirstRegistryMachineId(com::Guid &uuid) const
{
    if (m->llRegistryIDs.empty())
        return false;
    uuid = m->llRegistryIDs.front();
    return true;
}

void Medium::setLeftOutOfRegistry(bool fLeftOut)
{
    m->fLeftOutOfRegistry = fLeftOut;
}

bool Medium::isLeftOutOfRegistry() const noexcept
{
    return m->fLeftOutOfRegistry;
}

void Medium::setHandedBack(bool fHandedBack) noexcept
{
    // The flag is atomic because it is set and read without the medium's lock. Relaxed order makes
    // the flag itself consistent but does not order any other data around it.
    m->fHandedBack.store(fHandedBack, std::memory_order_relaxed);
}

bool Medium::isHandedBack() const noexcept
{
    return m->fHandedBack.load(std::memory_order_relaxed);
}

void Medium::setKeptForOthers() noexcept
{
    m->fKeptForOthers.store(true, std::memory_order_relaxed);
}

// Tests and clears the kept mark under one write lock, so that of two threads calling at once only
// one gets true; the other finds the mark gone.
bool Medium::takeIfNeededByNothing()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return false;
    util::AutoWriteLock alock(this);
    // Every condition must hold: a normal hard disk, marked as kept, with no children, users or
    // registry, not handed back, and neither locked nor in the middle of an operation.
    if (!(m->fKeptForOthers.load(std::memory_order_relaxed) && m->devType == DeviceType_HardDisk
          && getType() == MediumType_Normal && m->llChildren.empty() && m->backRefs.empty()
          && m->llRegistryIDs.empty() && !isHandedBack()
          && (m->state == MediumState_Created || m->state == MediumState_Inaccessible)))
        return false;
    m->fKeptForOthers.store(false, std::memory_order_relaxed);
    return true;
}

// Adds to what the list already holds, so one list can gather the registries of several media. If
// the medium refuses callers, the list stays as it was.
void Medium::collectRegistryIds(Quillstone::GuidList &llRegistryIDs)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    util::AutoReadLock alock(this);
    for (com::Guid const &id : m->llRegistryIDs)
        Quillstone::addGuidToListUniquely(llRegistryIDs, id);
}

// Keeps one record per machine. An empty snapshot id stands for the machine's current state, any
// other id for that snapshot, so several attachments of one machine share a record.
HRESULT Medium::addBackReference(const com::Guid &aMachineId, const com::Guid &aSnapshotId)
{
    if (aMachineId.isEmpty())
        return E_FAIL;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    switch (m->state)
    {
        // A locked medium may still gain users; one that is not created, being created or being
        // deleted may not.
        case MediumState_Created:
        case MediumState_LockedRead:
        case MediumState_LockedWrite:
        case MediumState_Inaccessible: break;
        default: return reportStateError();
    }
    // The state alone does not show that differencing children are on their way, so the counter is
    // checked separately before a new user is let in.
    if (m->numCreateDiffTasks > 0)
        return setError(QUIL_E_OBJECT_IN_USE,
                        "Cannot attach medium '%s' {%RTuuid}: %u differencing child media are being created",
                        m->strLocationFull.c_str(), &m->id.raw(), m->numCreateDiffTasks);
    auto const it = std::find_if(m->backRefs.begin(), m->backRefs.end(),
                                 [&](const BackRef &r) { return r.machineId == aMachineId; });
    // A medium about to gain a user is no longer a candidate for takeIfNeededByNothing, so both
    // marks are dropped.
    m->fHandedBack.store(false, std::memory_order_relaxed);
    m->fKeptForOthers.store(false, std::memory_order_relaxed);
    if (it == m->backRefs.end())
    {
        BackRef ref;
        ref.machineId = aMachineId;
        ref.fInCurState = aSnapshotId.isEmpty();
        if (aSnapshotId.isNotEmpty())
            ref.llSnapshotIds.push_back(aSnapshotId);
        m->backRefs.push_back(ref);
        return S_OK;
    }
    // A record that so far lists only snapshots gains the current state here; a second attachment
    // to the current state is an error.
    if (aSnapshotId.isEmpty())
    {
        if (it->fInCurState)
            return setError(QUIL_E_OBJECT_IN_USE,
                            "Cannot attach medium '%s' {%RTuuid}: medium is already associated with the current "
                            "state of machine uuid {%RTuuid}!",
                            m->strLocationFull.c_str(), &m->id.raw(), &aMachineId.raw());
        it->fInCurState = true;
        return S_OK;
    }
    if (std::find(it->llSnapshotIds.begin(), it->llSnapshotIds.end(), aSnapshotId) != it->llSnapshotIds.end())
        return setError(QUIL_E_OBJECT_IN_USE,
                        "Cannot attach medium '%s' {%RTuuid} from snapshot '%RTuuid': medium is already in use by "
                        "this snapshot!",
                        m->strLocationFull.c_str(), &m->id.raw(), &aSnapshotId.raw());
    it->llSnapshotIds.push_back(aSnapshotId);
    it->fInCurState = false;
    return S_OK;
}

// Takes back one attachment. An unknown machine or snapshot gives E_FAIL without a text, whereas
// removing a current state that is not set succeeds.
HRESULT Medium::removeBackReference(const com::Guid &aMachineId, const com::Guid &aSnapshotId)
{
    if (aMachineId.isEmpty())
        return E_FAIL;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    auto const it = std::find_if(m->backRefs.begin(), m->backRefs.end(),
                                 [&](const BackRef &r) { return r.machineId == aMachineId; });
    if (it == m->backRefs.end())
        return E_FAIL;
    if (aSnapshotId.isEmpty())
        it->fInCurState = false;
    else
    {
        auto const itSnap = std::find(it->llSnapshotIds.begin(), it->llSnapshotIds.end(), aSnapshotId);
        if (itSnap == it->llSnapshotIds.end())
            return E_FAIL;
        it->llSnapshotIds.erase(itSnap);
    }
    // A record with nothing left in it must go, because takeIfNeededByNothing and close take an
    // empty list to mean that nobody uses the medium. With the current state and one snapshot, the
    // first removal keeps the record and the second erases it.
    if (!it->fInCurState && it->llSnapshotIds.empty())
        m->backRefs.erase(it);
    return S_OK;
}

size_t Medium::getUserMachineCount() const
{
    return m->backRefs.size();
}

com::Guid Medium::getFirstUserMachineId() const
{
    return m->backRefs.empty() ? com::Guid() : m->backRefs.front().machineId;
}

// Looks at this medium's users first and then at its descendants', skipping idExcept; an empty
// idExcept skips nobody. An empty result means that no such user exists. It takes no lock, so the
// caller has to keep the tree and the user lists stable.
com::Guid Medium::findAnyUserMachineId(const com::Guid &idExcept)
{
    auto const firstUser = [&idExcept](const std::list<BackRef> &backRefs) {
        for (const BackRef &rRef : backRefs)
            if (idExcept.isEmpty() || rRef.machineId != idExcept)
                return rRef.machineId;
        return com::Guid();
    };
    com::Guid idFound = firstUser(m->backRefs);
    if (idFound.isNotEmpty())
        return idFound;
    // Depth first in child order; the walk stops at the first user found.
    std::vector<Medium *> llStack;
    for (auto it = m->llChildren.rbegin(); it != m->llChildren.rend(); ++it)
        llStack.push_back(*it);
    while (!llStack.empty() && idFound.isEmpty())
    {
        Medium *pMedium = llStack.back();
        llStack.pop_back();
        idFound = firstUser(pMedium->m->backRefs);
        for (auto it = pMedium->m->llChildren.rbegin(); it != pMedium->m->llChildren.rend(); ++it)
            llStack.push_back(*it);
    }
    return idFound;
}

// Only the first machine's record is looked at: if that one has no snapshots, the result is empty
// even when a later machine has some.
com::Guid Medium::getFirstUserSnapshotId() const
{
    if (m->backRefs.empty() || m->backRefs.front().llSnapshotIds.empty())
        return com::Guid();
    return m->backRefs.front().llSnapshotIds.front();
}

bool Medium::isReadOnly()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return false;
    // The tree lock comes before the medium's own, the order in which close names them too; taking
    // them the other way round could deadlock. It covers the children list read below.
    util::AutoReadLock treeLock(m->pRoot->getMediaTreeLockHandle());
    util::AutoReadLock alock(this);
    switch (m->type)
    {
        // Writing to a normal medium would change data that others build on, so one child or one
        // snapshot in any record is enough to make it read-only. Otherwise only the
        // stream-optimized variant does.
        case MediumType_Normal:
            if (!m->llChildren.empty())
                return true;
            for (BackRef const &rRef : m->backRefs)
                if (!rRef.llSnapshotIds.empty())
                    return true;
            return (m->variant & MediumVariant_VmdkStreamOptimized) != 0;
        case MediumType_Immutable:
        case MediumType_MultiAttach: return true;
        default: return false;
    }
}

HRESULT Medium::get_MachineIds(SAFEARRAY **aMachineIds)
{
    if (!aMachineIds)
        return outPointerCheck(aMachineIds, "aMachineIds");
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    *aMachineIds = nullptr;
    // Without users the output stays a null array, and the call still succeeds.
    if (m->backRefs.empty())
        return S_OK;
    com::SafeArray<BSTR> aIds(m->backRefs.size());
    size_t i = 0;
    for (BackRef const &rRef : m->backRefs)
        com::Utf8Str(rRef.machineId.toString()).cloneTo(&aIds[i++]);
    // Hands the array and its strings over to the caller, who has to free them.
    aIds.detachTo(aMachineIds);
    return S_OK;
}

HRESULT Medium::GetSnapshotIds(BSTR aMachineId, SAFEARRAY **aSnapshotIds)
{
    com::Guid const idMachine{com::Bstr(aMachineId)};
    // Both arguments are checked before anything is written, so after an argument error the output
    // is untouched.
    HRESULT hrc = argumentConditionCheck(idMachine.isNotEmpty(), "aMachineId", "Guid(aMachineId).isEmpty() == false");
    if (SUCCEEDED(hrc) && !aSnapshotIds)
        hrc = outPointerCheck(aSnapshotIds, "aSnapshotIds");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    *aSnapshotIds = nullptr;
    auto const it = std::find_if(m->backRefs.begin(), m->backRefs.end(),
                                 [&](const BackRef &r) { return r.machineId == idMachine; });
    // A machine that does not use the medium is no error: the caller gets S_OK and a null array.
    if (it == m->backRefs.end())
        return S_OK;
    // One extra element is reserved for the current state: a machine with two snapshots that also
    // uses the medium now gets three ids, its own first.
    com::SafeArray<BSTR> aIds(it->llSnapshotIds.size() + (it->fInCurState ? 1 : 0));
    size_t i = 0;
    // The machine's own id stands for its current state.
    if (it->fInCurState)
        com::Utf8Str(idMachine.toString()).cloneTo(&aIds[i++]);
    for (com::Guid const &id : it->llSnapshotIds)
        com::Utf8Str(id.toString()).cloneTo(&aIds[i++]);
    aIds.detachTo(aSnapshotIds);
    return S_OK;
}

HRESULT Medium::checkCanClose()
{
    if (!m->llChildren.empty())
        return setError(QUIL_E_OBJECT_IN_USE, "Cannot close medium '%s' because it has %d child media",
                        m->strLocationFull.c_str(), static_cast<int>(m->llChildren.size()));
    return S_OK;
}

HRESULT Medium::unregisterFromRegistry(Quillstone::GuidList *pllRegistriesThatNeedSaving)
{
    if (!m->llChildren.empty())
        return E_FAIL;
    // The reference keeps the parent at hand after detachFromParent, so that a failed removal can
    // hang the medium back where it was.
    ComObjPtr<Medium> const pParentBackup = m->pParent;
    if (pParentBackup)
        detachFromParent();
    // Stays E_FAIL for a device type without a case, which then also restores the parent.
    HRESULT hrc = E_FAIL;
    switch (m->devType)
    {
        case DeviceType_DVD:
        case DeviceType_Floppy:
            hrc = m->pRoot->unregisterImage(this, m->devType, pllRegistriesThatNeedSaving);
            break;
        case DeviceType_HardDisk: hrc = m->pRoot->unregisterHardDisk(this, pllRegistriesThatNeedSaving); break;
        default: break;
    }
    if (FAILED(hrc) && pParentBackup)
        setParent(pParentBackup);
    return hrc;
}

// Undoes unregisterFromRegistry. The parent is set first, and only if the medium has none now. The
// null list means that no registry is collected for saving, so that is left to the caller.
HRESULT Medium::registerAgain(const ComObjPtr<Medium> &pParent)
{
    if (pParent && !m->pParent)
        setParent(pParent);
    switch (m->devType)
    {
        case DeviceType_DVD:
        case DeviceType_Floppy: return m->pRoot->registerImage(this, m->devType, nullptr);
        case DeviceType_HardDisk: return m->pRoot->registerHardDisk(this, nullptr);
        default: return E_FAIL;
    }
}

// Checks state, users and children before changing anything, then unregisters the medium and
// uninitializes it. autoCaller must be the caller's own hold on this medium; once the checks and
// the unregistration succeed, it is released here and gives no protection afterwards.
HRESULT Medium::close(Quillstone::GuidList *pllRegistriesThatNeedSaving, AutoCaller &autoCaller)
{
    // This reference must outlive the block below, whose lock object still uses the medium's lock
    // handle when it is destroyed after uninit.
    ComObjPtr<Medium> const pKeep(this); // the registry's references go before uninit
    {
        util::AutoMultiWriteLock2 multiLock(&m->pRoot->getMediaTreeLockHandle(), lockHandle());
        // A medium whose storage was never created skips the unregistration and goes straight to
        // uninit.
        bool fWasCreated = true;
        switch (m->state)
        {
            case MediumState_NotCreated: fWasCreated = false; break;
            case MediumState_Created:
            case MediumState_Inaccessible: break;
            default: return reportStateError();
        }
        if (!m->backRefs.empty())
            return setError(QUIL_E_OBJECT_IN_USE,
                            "Medium '%s' cannot be closed because it is still attached to %d virtual machines",
                            m->strLocationFull.c_str(), static_cast<int>(m->backRefs.size()));
        HRESULT hrc = checkCanClose();
        if (FAILED(hrc))
            return hrc;
        if (fWasCreated)
        {
            hrc = unregisterFromRegistry(pllRegistriesThatNeedSaving);
            if (FAILED(hrc))
                return hrc;
        }
        // uninit waits for every caller to leave: this one goes first.
        autoCaller.release();
        // Both locks stay held until uninit is done, so another thread that takes the tree lock
        // does not find the medium half closed.
        uninit();
    }
    return S_OK;
}

HRESULT Medium::Close()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    Quillstone *const pRoot = m->pRoot; // uninit forgets it
    Quillstone::GuidList llRegistriesThatNeedSaving;
    HRESULT const hrcClose = close(&llRegistriesThatNeedSaving, autoCaller);
    ErrorPreserveScope errorScope;
    // Runs after close has let go of its locks, and also after a failed close, for whatever
    // registries were collected by then. If both fail, the error of close is the one returned.
    HRESULT const hrcSave = pRoot->saveRegistries(llRegistriesThatNeedSaving);
    if (FAILED(hrcClose))
        return hrcClose;
    if (FAILED(hrcSave))
        return hrcSave;
    return hrcClose != S_OK ? hrcClose : hrcSave;
}
