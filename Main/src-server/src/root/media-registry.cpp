// Quillstone: the media registry: registering media with their conflict rules, loading and
// saving one registry's records, the registries to save after a change, machine folder renames,
// closing a machine's media, and OpenMedium and CreateHardDisk.
//
// Linux notes:
// - Hard disks are also indexed by full location in the order of the runtime's (case-sensitive)
//   path comparison, so finding one by location does not walk every disk.
#include <server/root/quillstone.h>

#include "quillstone-data.h"
#include "settings-text.h"

#include <server/machine/machine.h>
#include <server/medium/medium.h>

#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>
#include <settings/main-config-file.h>

#include <rt/err.h>
#include <rt/path.h>

#include <algorithm>
#include <memory>

// Keeps the server's lists and indexes of hard disks, DVD images and floppy images in step with
// the records of each registry. Loading builds a medium from each record and registers it, and
// saving walks the live lists and picks the media that belong to one registry. The lists and maps
// share lockMedia: registerImage takes it itself, while registerHardDisk and the register and
// unregister helpers beneath expect it write-locked. Trees that machines leave behind move to
// mediaLeftByMachines, from where they can be registered again. Changes yield registry ids, which
// saveRegistries turns into writes of machine settings and, last, the global settings.
bool PathLess::operator()(const com::Utf8Str &a, const com::Utf8Str &b) const noexcept
{
    // Two paths that compare as 0 are one key, which agrees with the RTPathCompare tests for
    // equality used elsewhere in these methods.
    return RTPathCompare(a.c_str(), b.c_str()) < 0;
}

// Returns the lock itself by reference, so that other objects guard the media lists and trees with
// the same lock as the methods here.
util::RWLockHandle &Quillstone::getMediaTreeLockHandle()
{
    return m->lockMedia;
}

// A linear search that keeps the order of first appearance: adding A to {A, B} leaves {A, B},
// adding C gives {A, B, C}. A registry named by several media is therefore saved once.
void Quillstone::addGuidToListUniquely(GuidList &llRegistryIDs, const com::Guid &aId)
{
    if (std::find(llRegistryIDs.begin(), llRegistryIDs.end(), aId) == llRegistryIDs.end())
        llRegistryIDs.push_back(aId);
}

// Takes no lock: the caller must already hold lockMedia for writing, as initMedia and OpenMedium
// do.
HRESULT Quillstone::registerHardDisk(Medium *pMedium, GuidList *pllRegistriesToSave)
{
    return registerMedium(pMedium, DeviceType_HardDisk, pllRegistriesToSave);
}

// Unlike registerHardDisk this takes lockMedia itself. initMedia calls it with the lock already
// held, so the write lock has to be recursive. A type other than DVD is treated as floppy.
HRESULT Quillstone::registerImage(Medium *pMedium, DeviceType argType, GuidList *pllRegistriesToSave)
{
    util::AutoWriteLock treeLock(m->lockMedia);
    return registerMedium(pMedium, argType == DeviceType_DVD ? DeviceType_DVD : DeviceType_Floppy,
                          pllRegistriesToSave);
}

// Hard disks and images differ in their result code, text and list; lockMedia is write-locked.
HRESULT Quillstone::registerMedium(Medium *pMedium, DeviceType enmType, GuidList *pllRegistriesToSave)
{
    if (!pMedium)
        return E_INVALIDARG;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    AutoCaller mediumCaller(pMedium);
    if (FAILED(mediumCaller.rc()))
        return mediumCaller.rc();

    // Id and location are read once, so that the conflict check, the error text and both map keys
    // use the same values.
    com::Guid const id = pMedium->getId();
    com::Utf8Str const strLocationFull = pMedium->getLocationFull();
    com::Utf8Str strConflict;
    bool fIdentical = false;
    HRESULT const hrc = checkMediaForConflicts(id, strLocationFull, strConflict, fIdentical);
    if (FAILED(hrc))
        return hrc;
    // Success here does not mean that this object is in the lists: they stay as they were. A
    // caller that needs to know must compare the map's entry with its own object, as
    // settleKnownTree does.
    if (fIdentical)
        return S_OK;
    if (strConflict.isNotEmpty())
        return enmType == DeviceType_HardDisk
                   ? setError(E_INVALIDARG, "Cannot register the hard disk '%s' {%RTuuid} because a %s already exists",
                              strLocationFull.c_str(), &id.raw(), strConflict.c_str())
                   : setError(QUIL_E_INVALID_OBJECT_STATE,
                              "Cannot register the image '%s' with UUID {%RTuuid} because a %s already exists",
                              strLocationFull.c_str(), &id.raw(), strConflict.c_str());
    if (enmType == DeviceType_HardDisk)
    {
        // allHardDisks holds base disks only, and the rest of a tree is reached through
        // getChildren. The two maps take each disk, with or without a parent, so lookups by id and
        // location also find differencing disks.
        if (!pMedium->getParent())
            m->allHardDisks.emplace_back(pMedium);
        m->mapHardDisks[id] = pMedium;
        m->mapHardDiskLocations[strLocationFull] = pMedium;
    }
    else
        (enmType == DeviceType_DVD ? m->allDVDImages : m->allFloppyImages).emplace_back(pMedium);
    // Null when nothing needs saving, as in initMedia, where the records have just been read from
    // the registry.
    if (pllRegistriesToSave)
        pMedium->collectRegistryIds(*pllRegistriesToSave);
    return S_OK;
}

HRESULT Quillstone::unregisterHardDisk(Medium *pMedium, GuidList *pllRegistriesToSave)
{
    return unregisterMedium(pMedium, DeviceType_HardDisk, pllRegistriesToSave);
}

// Takes no lock, in contrast to registerImage.
HRESULT Quillstone::unregisterImage(Medium *pMedium, DeviceType argType, GuidList *pllRegistriesToSave)
{
    return unregisterMedium(pMedium, argType == DeviceType_DVD ? DeviceType_DVD : DeviceType_Floppy,
                            pllRegistriesToSave);
}

// The caller holds lockMedia's write lock.
HRESULT Quillstone::unregisterMedium(Medium *pMedium, DeviceType enmType, GuidList *pllRegistriesToSave)
{
    if (!pMedium)
        return E_INVALIDARG;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    AutoCaller mediumCaller(pMedium);
    if (FAILED(mediumCaller.rc()))
        return mediumCaller.rc();
    // A medium an unregistered machine left is no longer listed: a medium registered since
    // with its id or location keeps its entries.
    std::erase(m->mediaLeftByMachines, ComObjPtr<Medium>(pMedium));
    if (enmType == DeviceType_HardDisk)
    {
        // Whether the disk is in allHardDisks is judged by its parent at this moment, so a disk
        // must be unregistered while its parent link is still the one it was registered with.
        if (!pMedium->getParent())
            std::erase(m->allHardDisks, ComObjPtr<Medium>(pMedium));
        auto const itId = m->mapHardDisks.find(pMedium->getId());
        if (itId != m->mapHardDisks.end() && itId->second == pMedium)
            m->mapHardDisks.erase(itId);
        auto const it = m->mapHardDiskLocations.find(pMedium->getLocationFull());
        if (it != m->mapHardDiskLocations.end() && it->second == pMedium)
            m->mapHardDiskLocations.erase(it);
    }
    else
        std::erase(enmType == DeviceType_DVD ? m->allDVDImages : m->allFloppyImages, ComObjPtr<Medium>(pMedium));
    // The registry ids are collected from the medium itself, so this has to run before the medium
    // is taken out of its registries.
    if (pllRegistriesToSave)
        pMedium->collectRegistryIds(*pllRegistriesToSave);
    return S_OK;
}

// Registers hard disks first, then DVD and floppy images. An empty strMachineFolder means that
// relative locations are not resolved against a machine's folder. pfHeldElsewhere may be null; it
// is only ever set to true, so the caller has to initialise it.
HRESULT Quillstone::initMedia(const com::Guid &uuidRegistry, const settings::MediaRegistry &mediaRegistry,
                              const com::Utf8Str &strMachineFolder, bool *pfHeldElsewhere)
{
    util::AutoWriteLock treeLock(m->lockMedia);
    struct Kind
    {
        const settings::MediaList &rList;
        DeviceType enmType;
    };
    for (Kind const &rKind : {Kind{mediaRegistry.hardDisks, DeviceType_HardDisk},
                              Kind{mediaRegistry.dvdImages, DeviceType_DVD},
                              Kind{mediaRegistry.floppyImages, DeviceType_Floppy}})
        for (settings::Medium const &rData : rKind.rList)
        {
            // Must come before the record's own object is created: a tree taken back is then
            // already known when the record is registered, and settleKnownTree keeps the old
            // objects and drops the new ones.
            bool const fTakenBack =
                rKind.enmType == DeviceType_HardDisk && takeBackLeftTree(rData, uuidRegistry, strMachineFolder);
            ComObjPtr<Medium> pMedium;
            HRESULT hrc = pMedium.createObject<com::NoLock>();
            if (SUCCEEDED(hrc))
                hrc = pMedium->init(this, nullptr, rKind.enmType, uuidRegistry, rData, strMachineFolder);
            if (SUCCEEDED(hrc))
                hrc = rKind.enmType == DeviceType_HardDisk ? registerHardDisk(pMedium, nullptr)
                                                            : registerImage(pMedium, rKind.enmType, nullptr);
            // Loading stops at the first failure. Media registered by earlier rounds stay
            // registered.
            if (FAILED(hrc))
                return hrc;
            if (rKind.enmType == DeviceType_HardDisk)
                settleKnownTree(pMedium, fTakenBack);
            // A hard disk the server knows already, in another registry: the records name it twice
            // (a machine unregistered and registered again, whose disks a linked clone's
            // registry took over meanwhile).
            if (pfHeldElsewhere && rKind.enmType == DeviceType_HardDisk)
            {
                // If the record's object was not entered, the map still gives the older object
                // with that id. A tree that was just taken back has had uuidRegistry added, so it
                // does not count as held elsewhere.
                auto const it = m->mapHardDisks.find(rData.uuid);
                if (it != m->mapHardDisks.end() && it->second != pMedium && !it->second->isInRegistry(uuidRegistry))
                    *pfHeldElsewhere = true;
            }
        }
    return S_OK;
}

// Replaces all three record lists with the live state. Errors are thrown as HRESULT values, and by
// then lists may be cleared or only partly filled, so the caller must not write them out after a
// throw.
void Quillstone::saveMediaRegistry(settings::MediaRegistry &mediaRegistry, const com::Guid &uuidRegistry,
                                   const com::Utf8Str &strMachineFolder)
{
    util::AutoWriteLock treeLock(m->lockMedia);
    // Pending folder renames are applied first, otherwise the records would be written with
    // locations in the old folder.
    applyMachineRenames();

    struct Pair
    {
        const std::vector<ComObjPtr<Medium>> &rLive;
        settings::MediaList &rRecords;
    };
    for (Pair const &rPair : {Pair{m->allHardDisks, mediaRegistry.hardDisks}, Pair{m->allDVDImages, mediaRegistry.dvdImages},
                              Pair{m->allFloppyImages, mediaRegistry.floppyImages}})
    {
        rPair.rRecords.clear();
        for (ComObjPtr<Medium> const &pMedium : rPair.rLive)
        {
            AutoCaller mediumCaller(pMedium);
            if (FAILED(mediumCaller.rc()))
                throw mediumCaller.rc();
            // A medium can belong to several registries, so membership is asked for this one id.
            // Since allHardDisks lists base disks only, a differencing disk gets no top-level
            // record of its own.
            if (!pMedium->isInRegistry(uuidRegistry) || pMedium->isLeftOutOfRegistry())
                continue;
            settings::Medium data;
            HRESULT const hrc = pMedium->saveSettings(data, strMachineFolder);
            if (FAILED(hrc))
                throw hrc;
            rPair.rRecords.push_back(std::move(data));
        }
    }
}

// Saves the settings of each machine named, then the global settings at most once. For {global, A,
// B} the order is A, B, global. A failure returns at once, so the ids after it and the global
// settings are not saved by this call. With fPassOverMachinesLeaving, machines that are gone or
// unregistering are skipped instead of failing the call.
HRESULT Quillstone::saveRegistries(const GuidList &llRegistriesThatNeedSaving, bool fPassOverMachinesLeaving)
{
    bool fNeedsGlobalSettings = false;
    for (com::Guid const &id : llRegistriesThatNeedSaving)
    {
        if (id == m->globalRegistryId)
        {
            // Only noted here, because saving a machine further on may also ask for the global
            // settings through fGlobalToo.
            fNeedsGlobalSettings = true;
            continue;
        }
        ComObjPtr<Machine> pMachine;
        HRESULT hrc = findMachine(id, false /*permitInaccessible*/, false /*setError*/, &pMachine);
        if (hrc == QUIL_E_OBJECT_NOT_FOUND && fPassOverMachinesLeaving)
            continue;
        if (FAILED(hrc))
            return setError(hrc, "Could not find a registered machine with UUID {%RTuuid} to save its media registry",
                            &id.raw());
        AutoCaller machCaller(pMachine);
        if (FAILED(machCaller.rc()))
            return machCaller.rc();
        // isRegistered is asked under the machine's write lock, which is held through
        // saveSettings, so the answer still holds when the file is written.
        util::AutoWriteLock machLock(pMachine);
        // A machine that is unregistering has taken itself apart already (its snapshots, its
        // attachments): its file is never written from what is left of it.
        if (!pMachine->isRegistered() && fPassOverMachinesLeaving)
            continue;
        if (!pMachine->isRegistered())
            return setError(QUIL_E_INVALID_OBJECT_STATE,
                            "The settings of the machine '%s' cannot be saved while it is being unregistered",
                            pMachine->getSettingsFileFull().c_str());
        bool fGlobalToo = false;
        hrc = pMachine->saveSettings(&fGlobalToo, Machine::SaveS_Force | Machine::SaveS_ForRegistry);
        if (FAILED(hrc))
            return hrc;
        fNeedsGlobalSettings |= fGlobalToo;
    }
    if (fNeedsGlobalSettings)
    {
        // The loop has released its machine locks by now. uninitRegistries locks this object
        // before the machines, and taking it inside the loop would reverse that order.
        util::AutoWriteLock alock(this);
        return saveSettings();
    }
    return S_OK;
}

namespace {

/** Every medium the server knows (hard disks, DVD and floppy images); lockMedia is held. */
template <class Data>
std::vector<ComObjPtr<Medium>> everyMedium(const Data &d)
{
    // Hard disks come from the id map, not from allHardDisks, so differencing disks are included.
    // The result holds its own references and stays usable if the lists change.
    std::vector<ComObjPtr<Medium>> llAll;
    for (auto const &rPair : d.mapHardDisks)
        llAll.push_back(rPair.second);
    llAll.insert(llAll.end(), d.allDVDImages.begin(), d.allDVDImages.end());
    llAll.insert(llAll.end(), d.allFloppyImages.begin(), d.allFloppyImages.end());
    return llAll;
}

} // namespace

// Brings the locations of registered media up to date with the remembered folder renames. It takes
// lockMedia although saveMediaRegistry already holds it, which relies on the write lock being
// recursive.
void Quillstone::applyMachineRenames()
{
    util::AutoWriteLock treeLock(m->lockMedia);
    if (m->pendingMachineRenames.empty())
        return;
    std::vector<ComObjPtr<Medium>> const llAll = everyMedium(*m);
    // Each medium gets the renames in the order they were remembered. If a folder went from a to b
    // and then from b to c, a disk in a reaches c only when the first pair is applied first.
    for (ComObjPtr<Medium> const &pMedium : llAll)
        for (auto const &rRename : m->pendingMachineRenames)
            pMedium->updatePath(rRename.first, rRename.second);
    m->pendingMachineRenames.clear();
    // Locations moved: the index follows them.
    m->mapHardDiskLocations.clear();
    // The keys are locations, so the index is rebuilt from the id map, which a rename does not
    // touch. With stale keys unregisterMedium would look under the new location and miss the old
    // entry.
    for (auto const &rPair : m->mapHardDisks)
        m->mapHardDiskLocations[rPair.second->getLocationFull()] = rPair.second;
}

// Finds the other machines whose registries name a medium below strFolder, paired with their
// settings files. The ids are gathered under lockMedia, which is released before
// machineRegistryFiles takes lockMachines, so this method does not hold the two together.
std::vector<std::pair<com::Guid, com::Utf8Str>> Quillstone::otherRegistriesOfMediaIn(const com::Utf8Str &strFolder,
                                                                                     const com::Guid &idOwn)
{
    GuidList llIds;
    {
        util::AutoReadLock treeLock(m->lockMedia);
        std::vector<ComObjPtr<Medium>> const llAll = everyMedium(*m);
        // RTPathStartsWith compares whole path components: a folder /vms/a covers /vms/a/disk but
        // not /vms/ab/disk.
        for (ComObjPtr<Medium> const &pMedium : llAll)
            if (RTPathStartsWith(pMedium->getLocationFull().c_str(), strFolder.c_str()))
                pMedium->collectRegistryIds(llIds);
    }
    return machineRegistryFiles(llIds, idOwn);
}

std::vector<std::pair<com::Guid, com::Utf8Str>> Quillstone::machineRegistryFiles(const GuidList &llIds,
                                                                                const com::Guid &idOwn)
{
    std::vector<std::pair<com::Guid, com::Utf8Str>> llRegistries;
    util::AutoReadLock listLock(m->lockMachines);
    for (com::Guid const &id : llIds)
    {
        // The caller's own registry and the global one are left out. An id without a registered
        // machine is passed over below without an error.
        if (id == idOwn || id == m->globalRegistryId)
            continue;
        auto const it = m->mapMachines.find(id);
        if (it == m->mapMachines.end())
            continue;
        settings::MachineRegistryEntry entry;
        if (SUCCEEDED(it->second->fillRegistryEntry(entry, nullptr)))
        {
            com::Utf8Str strFile;
            calculateFullPath(entry.settingsFile, strFile);
            llRegistries.emplace_back(id, strFile);
        }
    }
    return llRegistries;
}

// Only queues the pair. Locations and the location index stay as they are until
// applyMachineRenames runs, for example at the next saveMediaRegistry.
void Quillstone::rememberMachineRename(const com::Utf8Str &strOldFolder, const com::Utf8Str &strNewFolder)
{
    util::AutoWriteLock treeLock(m->lockMedia);
    m->pendingMachineRenames.emplace_back(strOldFolder, strNewFolder);
}

namespace {

/** Appends the medium's descendants and then the medium: children before parents. */
void appendDescendantsFirst(Medium *pMedium, std::vector<ComObjPtr<Medium>> &rList)
{
    // For a base A with children B and D, where B has a child C, the result is C, B, D, A. Read
    // backwards, as registerLeftTreeAgain does, the same list gives parents before children. The
    // base is the last entry.
    for (ComObjPtr<Medium> const &pChild : pMedium->getChildren())
        appendDescendantsFirst(pChild, rList);
    rList.emplace_back(pMedium);
}

} // namespace

// Works in two steps: collect whole trees under lockMedia, then close them without it. Only hard
// disks are covered, and a tree is chosen by the registry membership of its base alone.
HRESULT Quillstone::unregisterMachineMedia(const com::Guid &uuidMachine)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    std::vector<ComObjPtr<Medium>> llToClose;
    {
        util::AutoWriteLock treeLock(m->lockMedia);
        for (ComObjPtr<Medium> const &pMedium : m->allHardDisks)
        {
            AutoCaller mediumCaller(pMedium);
            if (FAILED(mediumCaller.rc()))
                return mediumCaller.rc();
            if (pMedium->isInRegistry(uuidMachine))
                appendDescendantsFirst(pMedium, llToClose);
        }
    }
    // llToClose holds references, so the objects survive even if closing removes them from the
    // lists. The result of close is not passed on: one medium that cannot be closed does not stop
    // the others.
    for (ComObjPtr<Medium> const &pMedium : llToClose)
    {
        AutoCaller mediumCaller(pMedium);
        if (mediumCaller.isOk())
            pMedium->close(nullptr, mediumCaller);
    }
    return S_OK;
}

// Each base in aLeft goes one of two ways. A tree with no handed-back medium is closed. A tree
// with at least one is only unregistered and remembered in mediaLeftByMachines, with its parent
// and child links intact.
void Quillstone::letGoOfMachineMedia(const std::vector<ComObjPtr<Medium>> &aLeft)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()) || aLeft.empty())
        return;
    std::vector<ComObjPtr<Medium>> llToClose;
    {
        util::AutoWriteLock treeLock(m->lockMedia);
        for (const ComObjPtr<Medium> &pBase : aLeft)
        {
            std::vector<ComObjPtr<Medium>> llTree;
            appendDescendantsFirst(pBase, llTree);
            // One handed-back medium is enough to keep the entire tree: with A, B and C in one
            // chain and only C handed back, A and B are not closed either.
            if (std::none_of(llTree.begin(), llTree.end(), [](const ComObjPtr<Medium> &p) { return p->isHandedBack(); }))
            {
                llToClose.insert(llToClose.end(), llTree.begin(), llTree.end());
                continue;
            }
            // Out of every list and index; the tree stays whole for the caller's Delete.
            for (const ComObjPtr<Medium> &pMedium : llTree)
            {
                AutoCaller mediumCaller(pMedium);
                if (SUCCEEDED(mediumCaller.rc()))
                    unregisterMedium(pMedium, pMedium->getDeviceType(), nullptr);
            }
            // Has to follow the loop above, because unregisterMedium removes the medium it is
            // given from this same list.
            m->mediaLeftByMachines.push_back(pBase);
        }
    }
    for (const ComObjPtr<Medium> &pMedium : llToClose)
    {
        AutoCaller mediumCaller(pMedium);
        if (mediumCaller.isOk() && FAILED(pMedium->close(nullptr, mediumCaller)))
        {
            // In use for something else (a task of its own): kept out of the registry all the same.
            util::AutoWriteLock treeLock(m->lockMedia);
            AutoCaller stillCaller(pMedium);
            // A child that fails to close is passed over here. Its base comes later in llToClose,
            // and if closing that fails too, the base takes what is left of the tree along into
            // mediaLeftByMachines.
            if (SUCCEEDED(stillCaller.rc()) && !pMedium->getParent())
            {
                std::vector<ComObjPtr<Medium>> llTree;
                appendDescendantsFirst(pMedium, llTree);
                for (const ComObjPtr<Medium> &p : llTree)
                    unregisterMedium(p, p->getDeviceType(), nullptr);
                m->mediaLeftByMachines.push_back(pMedium);
            }
        }
    }
}

// Moves a left tree back into the lists and maps. Needs lockMedia write-locked, as both callers
// ensure. Returns false when pBase is not a remembered base or a registration fails.
bool Quillstone::registerLeftTreeAgain(Medium *pBase)
{
    auto const it = std::find(m->mediaLeftByMachines.begin(), m->mediaLeftByMachines.end(), pBase);
    if (it == m->mediaLeftByMachines.end())
        return false;
    std::vector<ComObjPtr<Medium>> llTree;
    appendDescendantsFirst(pBase, llTree);
    // Parents first; a medium registered meanwhile with the same id or location keeps the tree out.
    for (auto itMedium = llTree.rbegin(); itMedium != llTree.rend(); ++itMedium)
        if (FAILED(registerMedium(*itMedium, (*itMedium)->getDeviceType(), nullptr)))
        {
            // Undoes the registrations made before the failing one. itMedium itself is excluded,
            // as it was not entered.
            for (auto itDone = llTree.rbegin(); itDone != itMedium; ++itDone)
                unregisterMedium(*itDone, (*itDone)->getDeviceType(), nullptr);
            return false;
        }
    // The iterator is still valid here, since registerMedium does not change mediaLeftByMachines.
    m->mediaLeftByMachines.erase(it);
    return true;
}

// Merges a record's new objects into a tree the server already has. Say the record is A, B, C in a
// chain, and the server knows A and B through other objects but not C. Then C is moved below the
// known B, and the new A and B are discarded.
void Quillstone::settleKnownTree(Medium *pRecordBase, bool fTakenBack)
{
    // The object registered under the medium's id, or null.
    auto const fnKnown = [this](Medium *pMedium) -> Medium * {
        auto const it = m->mapHardDisks.find(pMedium->getId());
        return it != m->mapHardDisks.end() ? static_cast<Medium *>(it->second) : nullptr;
    };
    if (fnKnown(pRecordBase) == pRecordBase)
        return; // a tree of its own
    // A medium of the record registered under a medium the server knew (Medium::init registered
    // it) joins the known parent, in that tree's registry, or leaves the registry with the media
    // below it.
    auto const fnSettle = [&](auto &&fnSelf, Medium *pRecordParent) -> void {
        Medium *const pKnownParent = fnKnown(pRecordParent);
        // Iterates over a copy, because detachFromParent below changes the parent's list of
        // children.
        for (ComObjPtr<Medium> const &pChild : std::vector<ComObjPtr<Medium>>(pRecordParent->getChildren()))
        {
            // The child is a duplicate as well, so it stays with the record while its own children
            // are settled against the known object of the same id. The lambda gets itself as an
            // argument, since it cannot name itself.
            if (fnKnown(pChild) != pChild)
            {
                fnSelf(fnSelf, pChild);
                continue;
            }
            util::AutoWriteLock childLock(pChild);
            // A tree taken back stays as it was, so extra media from the record are not joined to
            // it. They leave the maps but stay attached to the record's object, and go down with
            // it at the end.
            if (fTakenBack || !pKnownParent)
            {
                std::vector<ComObjPtr<Medium>> llBelow;
                appendDescendantsFirst(pChild, llBelow);
                for (ComObjPtr<Medium> const &p : llBelow)
                    unregisterMedium(p, DeviceType_HardDisk, nullptr);
                continue;
            }
            // The record's registry is removed from the child and everything below it before the
            // move. The variable is then reused for the known parent's registry, so the subtree
            // ends up in the same registry as its new parent.
            com::Guid idRegistry;
            pChild->getFirstRegistryMachineId(idRegistry);
            pChild->removeRegistry(idRegistry, true /*fRecurse*/);
            pChild->detachFromParent();
            pChild->setParent(pKnownParent);
            if (pKnownParent->getFirstRegistryMachineId(idRegistry))
                pChild->addRegistry(idRegistry, true /*fRecurse*/);
        }
    };
    fnSettle(fnSettle, pRecordBase);
    // What is left of the record holds itself (parents and children): it goes whole.
    pRecordBase->uninit();
}

// Looks for a tree left by a machine that the record describes, registers it again and adds it to
// uuidRegistry. Returns false if there is none or it cannot be registered, and the record is then
// loaded as a new medium. Needs lockMedia write-locked.
bool Quillstone::takeBackLeftTree(const settings::Medium &rData, const com::Guid &uuidRegistry,
                                  const com::Utf8Str &strMachineFolder)
{
    // Where the record's location leads, as Medium::init reads it.
    com::Utf8Str strFull;
    // A relative location is joined to the machine folder: /vms/a and disk.img give
    // /vms/a/disk.img. A location with a root ignores the folder.
    if (strMachineFolder.isEmpty() || RTPathStartsWithRoot(rData.location.c_str()))
    {
        if (RT_FAILURE(calculateFullPath(rData.location, strFull)))
            return false;
    }
    else
        strFull = com::Utf8StrFmt("%s/%s", strMachineFolder.c_str(), rData.location.c_str());
    // Id and full location must both match. A copy with the same id at another path, or another
    // disk now at the old path, is not taken for the left one. Only bases are in this list, so a
    // record matches by its base.
    auto const it = std::find_if(m->mediaLeftByMachines.begin(), m->mediaLeftByMachines.end(),
                                 [&](const ComObjPtr<Medium> &p) {
                                     return p->getDeviceType() == DeviceType_HardDisk && p->getId() == rData.uuid
                                            && RTPathCompare(p->getLocationFull().c_str(), strFull.c_str()) == 0;
                                 });
    if (it == m->mediaLeftByMachines.end())
        return false;
    // A reference of its own, since registerLeftTreeAgain erases the list entry that the iterator
    // points to.
    ComObjPtr<Medium> const pBase = *it;
    AutoCaller mediumCaller(pBase);
    if (FAILED(mediumCaller.rc()) || !registerLeftTreeAgain(pBase))
        return false;
    util::AutoWriteLock mediumLock(pBase);
    pBase->addRegistry(uuidRegistry, true /*fRecurse*/);
    return true;
}

// Brings a left tree back and, for hard disks, puts it into the global registry. Any medium of the
// tree may be passed, as the base is looked up. Does nothing if the tree is not among those left
// or cannot be registered.
void Quillstone::keepLeftMediumRegistered(Medium *pMedium)
{
    AutoCaller autoCaller(this);
    AutoCaller mediumCaller(pMedium);
    if (FAILED(autoCaller.rc()) || FAILED(mediumCaller.rc()))
        return;
    bool fJoined = false;
    {
        util::AutoWriteLock treeLock(m->lockMedia);
        ComObjPtr<Medium> const pBase = pMedium->getBase();
        if (!registerLeftTreeAgain(pBase))
            return;
        util::AutoWriteLock mediumLock(pBase);
        fJoined = pBase->getDeviceType() == DeviceType_HardDisk && pBase->addRegistry(m->globalRegistryId, true);
    }
    // The global settings are written only after lockMedia and the medium's lock are released, and
    // only if addRegistry reported true.
    if (fJoined)
    {
        util::AutoWriteLock alock(this);
        saveSettings();
    }
}

// Takes down machines first and media second, under separate locks. Within the first block the
// order is this object, the host, then the machine list.
void Quillstone::uninitRegistries()
{
    {
        // The host's USB proxy looks at the machines under the host's lock.
        util::AutoWriteLock rootLock(this);
        std::unique_ptr<util::AutoWriteLock> pHostLock;
        // The host may not exist, hence the optional lock. Being declared before listLock, it is
        // released after it.
        if (m->pHost)
            pHostLock = std::make_unique<util::AutoWriteLock>(m->pHost);
        util::AutoWriteLock listLock(m->lockMachines);
        for (ComObjPtr<Machine> &pMachine : m->allMachines)
        {
            {
                // Metrics are unregistered while the machine is still intact. Its lock is dropped
                // before uninit, which runs under the list lock only.
                util::AutoWriteLock machineLock(pMachine);
                pMachine->unregisterPerformanceMetrics(m->pPerformanceCollector, pMachine);
            }
            pMachine->uninit();
        }
        m->machineFiles.clear();
        m->allMachines.clear();
        m->mapMachines.clear();
    }
    util::AutoWriteLock treeLock(m->lockMedia);
    // mediaLeftByMachines is included because its trees are in no other list or map and would
    // otherwise be passed over.
    for (std::vector<ComObjPtr<Medium>> *pList :
         {&m->allFloppyImages, &m->allDVDImages, &m->allHardDisks, &m->mediaLeftByMachines})
    {
        for (ComObjPtr<Medium> &pMedium : *pList)
            pMedium->uninit();
        pList->clear();
    }
    // The maps also refer to differencing disks, which are in none of the four lists, so clearing
    // them drops those references too.
    m->mapHardDisks.clear();
    m->mapHardDiskLocations.clear();
}

// ---- API ----

namespace {

// Shared body of the three list getters. The list comes by reference and is copied into the array
// under the read lock. The output is written only on success.
HRESULT mediaArray(QuillstoneBase *pThis, util::RWLockHandle &rLock, const std::vector<ComObjPtr<Medium>> &rList,
                   SAFEARRAY **ppsa)
{
    if (!ppsa)
        return E_POINTER;
    AutoCaller autoCaller(pThis);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock treeLock(rLock);
    com::SafeIfaceArray<IMedium> aList(rList);
    aList.detachTo(ppsa);
    return S_OK;
}

} // namespace

// Gives base disks only: a disk with a parent is not in the array.
HRESULT Quillstone::get_HardDisks(SAFEARRAY **aHardDisks)
{
    return mediaArray(this, m->lockMedia, m->allHardDisks, aHardDisks);
}

HRESULT Quillstone::get_DVDImages(SAFEARRAY **aDVDImages)
{
    return mediaArray(this, m->lockMedia, m->allDVDImages, aDVDImages);
}

HRESULT Quillstone::get_FloppyImages(SAFEARRAY **aFloppyImages)
{
    return mediaArray(this, m->lockMedia, m->allFloppyImages, aFloppyImages);
}

// Returns the registered medium at the location if there is one, otherwise opens and registers a
// new one. For a medium found, aAccessMode and aForceNewUuid have no effect, as they are used only
// when a new object is initialised.
HRESULT Quillstone::OpenMedium(BSTR aLocation, DeviceType aDeviceType, AccessMode aAccessMode, BOOL aForceNewUuid,
                               IMedium **aMedium)
{
    // The checks are chained on success, so the first failure is the one reported.
    HRESULT hrc = argumentNotEmptyCheck(aLocation, "aLocation");
    if (SUCCEEDED(hrc) && !aMedium)
        hrc = setError(E_POINTER, "Output argument %s points to invalid memory location (%p)", "aMedium",
                       static_cast<void *>(aMedium));
    // The registry names the medium by its location: a text its file cannot hold is refused here.
    if (SUCCEEDED(hrc))
        hrc = argumentTextCheck(aLocation, "aLocation");
    if (SUCCEEDED(hrc))
        hrc = argumentConditionCheck(isSettingsText(aLocation), "aLocation", kSettingsText);
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    if (aDeviceType != DeviceType_HardDisk && aDeviceType != DeviceType_DVD && aDeviceType != DeviceType_Floppy)
        return setError(E_INVALIDARG, "Device type must be HardDisk, DVD or Floppy");

    com::Utf8Str const strLocation(aLocation);
    ComObjPtr<Medium> pMedium;
    if (aDeviceType == DeviceType_HardDisk)
        findHardDiskByLocation(strLocation, false, &pMedium);
    else
    {
        com::Utf8Str strFull;
        int const vrc = calculateFullPath(strLocation, strFull);
        if (RT_FAILURE(vrc))
            setError(QUIL_E_FILE_ERROR, "Invalid image file location '%s' (%Rrc)", strLocation.c_str(), vrc);
        else
        {
            util::AutoReadLock treeLock(m->lockMedia);
            for (ComObjPtr<Medium> const &pImage : aDeviceType == DeviceType_DVD ? m->allDVDImages : m->allFloppyImages)
                if (RTPathCompare(pImage->getLocationFull().c_str(), strFull.c_str()) == 0
                    && pImage->getDeviceType() == aDeviceType)
                {
                    pMedium = pImage;
                    break;
                }
        }
        if (aDeviceType == DeviceType_DVD)
            aAccessMode = AccessMode_ReadOnly; // optical images are never written
    }
    if (pMedium)
        return pMedium.queryInterfaceTo(aMedium);

    hrc = pMedium.createObject<com::NoLock>();
    if (SUCCEEDED(hrc))
        hrc = pMedium->init(this, strLocation,
                            aAccessMode == AccessMode_ReadWrite ? Medium::OpenReadWrite : Medium::OpenReadOnly,
                            aForceNewUuid != FALSE, aDeviceType);
    if (FAILED(hrc))
        return hrc;
    if (aDeviceType == DeviceType_HardDisk)
    {
        // Taken here because registerHardDisk does not lock. The lock used for the lookup was
        // released before init, so the medium may have been registered by another call meanwhile;
        // the conflict check runs under this lock.
        util::AutoWriteLock treeLock(m->lockMedia);
        hrc = registerHardDisk(pMedium, nullptr);
    }
    else
        hrc = registerImage(pMedium, aDeviceType, nullptr);
    if (FAILED(hrc))
    {
        // The medium was opened by init but is not in the lists, so nothing else would shut it
        // down.
        pMedium->uninit();
        return hrc;
    }
    return pMedium.queryInterfaceTo(aMedium);
}

// Creates only the medium object: it is not registered here, and neither the media lists nor
// lockMedia are touched.
HRESULT Quillstone::CreateHardDisk(BSTR aFormat, BSTR aLocation, IMedium **aMedium)
{
    HRESULT hrc = outPointerCheck(aMedium, "aHardDisk");
    if (SUCCEEDED(hrc))
        hrc = argumentTextCheck(aFormat, "aFormat");
    if (SUCCEEDED(hrc))
        hrc = argumentTextCheck(aLocation, "aLocation");
    if (SUCCEEDED(hrc))
        hrc = argumentConditionCheck(isSettingsText(aLocation), "aLocation", kSettingsText);
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    com::Utf8Str strFormat(aFormat);
    // An empty format is allowed and stands for the server's default hard disk format.
    if (strFormat.isEmpty())
        getDefaultHardDiskFormat(strFormat);
    ComObjPtr<Medium> pMedium;
    hrc = pMedium.createObject<com::NoLock>();
    if (SUCCEEDED(hrc))
        hrc = pMedium->init(this, strFormat, com::Utf8Str(aLocation), com::Guid(), nullptr);
    if (SUCCEEDED(hrc))
        hrc = pMedium.queryInterfaceTo(aMedium);
    return hrc;
}
