// Medium: its construction in four forms (to be created, an opened image, a host drive, a
// registry record), teardown, the parent and child links, helpers, path updates, the settings
// record and the plain attribute getters.
//
// Linux notes:
// - A relative location in a machine's registry is joined to the machine folder with '/'.
#include <server/medium/medium.h>

#include "medium-data.h"
#include <server/root/system-properties.h>

#include <main/api-getter.h>
#include <main/auto-init-scope.h>

#include <glue/auto-lock.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>
#include <settings/settings-records.h>

#include <rt/err.h>
#include <rt/path.h>
#include <rt/uuid.h>

#include <algorithm>
#include <cstring>

// Holds one node of a tree of storage media, with its state kept in a private data block that
// exists between FinalConstruct and FinalRelease. One of the init forms fills that block, and each
// of them returns early on an error, so that markSucceeded is reached only when every step worked.
// Parent and child links are references in both directions, which uninit has to break. Loading
// from a settings record and saveSettings mirror each other and both recurse through the children.
// The media tree lock guards the links and the object's own lock its attributes; where
// saveSettings takes both, the tree lock comes first.
Medium::Medium() = default;
Medium::~Medium() = default;

HRESULT Medium::FinalConstruct() noexcept
{
    m = std::make_unique<Data>();
    initLibraryInterfaces();
    // The semaphore starts out signalled, so a wait on it before any query has begun returns at
    // once instead of blocking.
    if (RT_FAILURE(RTSemEventMultiCreate(&m->queryInfoSem)) || RT_FAILURE(RTSemEventMultiSignal(m->queryInfoSem)))
        return E_FAIL;
    return QuillstoneBase::finalConstruct();
}

void Medium::FinalRelease() noexcept
{
    uninit();
    // After a completed uninit the handle is already NIL, which keeps it from being destroyed
    // twice.
    if (m && m->queryInfoSem != NIL_RTSEMEVENTMULTI) // a failed construction never reached uninit
        RTSemEventMultiDestroy(m->queryInfoSem);
    m.reset();
    QuillstoneBase::finalRelease();
}

HRESULT Medium::init(Quillstone *aParent, const com::Utf8Str &aFormat, const com::Utf8Str &aLocation,
                     const com::Guid &uuidMachineRegistry, Quillstone::GuidList *pllRegistriesThatNeedSaving)
{
    if (!aParent || aFormat.isEmpty())
        return E_FAIL;
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    m->pRoot = aParent;
    // An empty registry UUID means the medium belongs to no registry yet, and none is listed.
    if (uuidMachineRegistry.isNotEmpty())
        m->llRegistryIDs.push_back(uuidMachineRegistry);
    m->state = MediumState_NotCreated;
    m->hostDrive = false;
    // The format has to be resolved before its capabilities are read through formatObj further
    // down.
    HRESULT hrc = setFormat(aFormat);
    if (SUCCEEDED(hrc))
        hrc = setLocation(aLocation);
    if (FAILED(hrc))
        return hrc;
    uint64_t const fCaps = m->formatObj->getCapabilities();
    // Either of the two create bits is enough to leave the medium in the NotCreated state. Only a
    // format with neither of them takes this branch, where the medium is registered right away.
    if (!(fCaps & (MediumFormatCapabilities_CreateFixed | MediumFormatCapabilities_CreateDynamic)))
    {
        // Storage that this format cannot create is not checked yet either.
        m->state = MediumState_Inaccessible;
        // State and UUID are in place before the medium is registered, so nobody finds it in the
        // tree without them.
        m->id = newMediumId();
        util::AutoWriteLock treeLock(m->pRoot->getMediaTreeLockHandle());
        hrc = m->pRoot->registerHardDisk(this, pllRegistriesThatNeedSaving);
        if (FAILED(hrc))
            return hrc;
    }
    autoInitScope.markSucceeded();
    return S_OK;
}

// Opens an existing image. No format is passed in: queryInfo has to find the format and the UUID,
// and the checks after it refuse a medium that still lacks either one.
HRESULT Medium::init(Quillstone *aParent, const com::Utf8Str &aLocation, HDDOpenMode enOpenMode, bool fForceNewUuid,
                     DeviceType aDeviceType)
{
    if (!aParent || aLocation.isEmpty())
        return E_INVALIDARG;
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    m->pRoot = aParent;
    // Created is only the assumption to start from. queryInfo can replace it with Inaccessible,
    // which is tested below.
    m->state = MediumState_Created;
    m->devType = aDeviceType;
    m->hostDrive = false;
    m->hddOpenMode = enOpenMode;
    // The device decides the type for DVD and floppy images; for a hard disk the type keeps the
    // value it already had.
    if (aDeviceType == DeviceType_DVD)
        m->type = MediumType_Readonly;
    else if (aDeviceType == DeviceType_Floppy)
        m->type = MediumType_Writethrough;
    HRESULT hrc = setLocation(aLocation);
    if (FAILED(hrc))
        return hrc;
    // The new UUID must be stored before queryInfo runs, as that call gets the same flag and no
    // UUID of its own.
    if (fForceNewUuid)
        m->uuidImage = newMediumId();
    hrc = queryInfo(fForceNewUuid, false);
    if (FAILED(hrc))
        return hrc;
    // queryInfo may return success and still find the image unusable. It then reports that through
    // the state and the stored text, which is turned into this call's error here.
    if (m->state == MediumState_Inaccessible)
        return setError(E_FAIL, "%s", m->strLastAccessError.c_str());
    if (m->id.isEmpty() || m->strFormat.isEmpty())
        return E_FAIL;
    autoInitScope.markSucceeded();
    return S_OK;
}

// Describes a drive of the host. No image is queried, so the medium counts as Created at once,
// with a UUID worked out from the device type and the location.
HRESULT Medium::init(Quillstone *aParent, DeviceType aDeviceType, const com::Utf8Str &aLocation,
                     const com::Utf8Str &aDescription)
{
    if (aDeviceType != DeviceType_DVD && aDeviceType != DeviceType_Floppy)
    {
        reportAssertion("aDeviceType == DeviceType_DVD || aDeviceType == DeviceType_Floppy", __FILE__, __LINE__,
                        "Medium::init");
        return E_INVALIDARG;
    }
    if (aLocation.isEmpty())
        return E_INVALIDARG;
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    m->pRoot = aParent;

    // The same drive always gets the same UUID: a marker, zeros, the location's last bytes.
    uint8_t abUuid[16] = {};
    std::memcpy(abUuid, aDeviceType == DeviceType_DVD ? "DVD" : "FD", aDeviceType == DeviceType_DVD ? 3 : 2);
    // At most 12 bytes are taken and they are aligned to the end, so they start at index 4 or
    // later and cannot overwrite the marker of two or three bytes. For a DVD drive at "/dev/sr0"
    // the 8 characters fill bytes 8 to 15, "DVD" fills bytes 0 to 2, and bytes 3 to 7 stay zero.
    size_t const cbTail = std::min<size_t>(aLocation.length(), 12);
    std::memcpy(&abUuid[16 - cbTail], aLocation.c_str() + aLocation.length() - cbTail, cbTail);
    RTUUIDVALUE uuid;
    static_assert(sizeof(uuid) == sizeof(abUuid));
    std::memcpy(&uuid, abUuid, sizeof(uuid));
    m->id = com::Guid(uuid);

    m->type = aDeviceType == DeviceType_DVD ? MediumType_Readonly : MediumType_Writethrough;
    m->devType = aDeviceType;
    m->state = MediumState_Created;
    m->hostDrive = true;
    HRESULT hrc = setFormat("RAW");
    if (SUCCEEDED(hrc))
        hrc = setLocation(aLocation);
    if (FAILED(hrc))
        return hrc;
    m->strDescription = aDescription;
    autoInitScope.markSucceeded();
    return S_OK;
}

// Rebuilds a medium and, by recursion, everything below it from a settings record, without
// checking the storage. The children are registered here, but the medium itself is not: that is
// left to the caller, just as this method does it for its own children.
HRESULT Medium::init(Quillstone *aParent, Medium *aParentMedium, DeviceType aDeviceType,
                     const com::Guid &uuidMachineRegistry, const settings::Medium &rData,
                     const com::Utf8Str &strMachineFolder)
{
    if (!aParent)
        return E_INVALIDARG;
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    m->pRoot = aParent;
    if (uuidMachineRegistry.isNotEmpty())
        m->llRegistryIDs.push_back(uuidMachineRegistry);
    if (aParentMedium)
    {
        // The lock covers only the linking and is released at the end of the block. The two
        // references form a cycle that keeps both media alive until uninitSubtree or
        // detachFromParent breaks it.
        util::AutoWriteLock treeLock(m->pRoot->getMediaTreeLockHandle());
        m->pParent = aParentMedium;
        aParentMedium->m->llChildren.emplace_back(this);
    }
    m->state = MediumState_Inaccessible;
    m->strLastAccessError = "Accessibility check was not yet performed";
    m->id = rData.uuid;
    m->hostDrive = false;
    m->strDescription = rData.description;

    HRESULT hrc = S_OK;
    // A hard disk record without a format is an error, while a DVD or floppy record falls back to
    // "RAW".
    if (aDeviceType == DeviceType_HardDisk)
        hrc = rData.format.isEmpty() ? E_FAIL : setFormat(rData.format);
    else
        hrc = setFormat(rData.format.isNotEmpty() ? rData.format : com::Utf8Str("RAW"));
    if (FAILED(hrc))
        return hrc;

    // The flag has a meaning only for a medium with a parent, so a base medium ignores what the
    // record says.
    m->autoReset = aParentMedium ? rData.autoReset : false;
    // The current map is copied, changed and then stored as a whole, so the map that others may be
    // reading is not modified. Record values replace entries with the same name, and other entries
    // stay.
    auto pProperties = std::make_shared<PropertyMap>(*m->properties.load());
    for (auto const &rProp : rData.properties)
        (*pProperties)[rProp.first.c_str()] = rProp.second.c_str();
    m->properties.store(std::move(pProperties));

    com::Utf8Str strFull;
    // This test reads the format's capabilities, so setFormat must have run. A location that is no
    // file is taken as it stands. For files, "Snapshots/x.vdi" with the machine folder "/vms/a"
    // becomes "/vms/a/Snapshots/x.vdi", while an absolute path, or any path without a machine
    // folder, goes through calculateFullPath.
    if (!isFileBased())
        strFull = rData.location;
    else if (strMachineFolder.isEmpty() || RTPathStartsWithRoot(rData.location.c_str()))
    {
        int const vrc = m->pRoot->calculateFullPath(rData.location, strFull);
        if (RT_FAILURE(vrc))
            return setError(QUIL_E_FILE_ERROR, "Invalid medium storage file location '%s' (%Rrc)",
                            rData.location.c_str(), vrc);
    }
    else
        strFull = com::Utf8StrFmt("%s/%s", strMachineFolder.c_str(), rData.location.c_str());
    hrc = setLocation(strFull);
    if (FAILED(hrc))
        return hrc;

    if (aDeviceType == DeviceType_HardDisk)
    {
        // The type is read only for a base disk, matching saveSettings, which writes it only
        // there.
        if (!aParentMedium)
            m->type = rData.type;
    }
    else
        m->type = aDeviceType == DeviceType_DVD ? MediumType_Readonly : MediumType_Writethrough;
    m->devType = aDeviceType;

    // The lock stays held over the whole loop, and each child's init takes it again for writing on
    // the same thread. It must therefore allow nested write locking.
    util::AutoWriteLock treeLock(m->pRoot->getMediaTreeLockHandle());
    for (settings::Medium const &rChildData : rData.children)
    {
        ComObjPtr<Medium> pChild;
        hrc = pChild.createObject<com::NoLock>();
        // This medium is passed as the parent, so the child links itself into llChildren during
        // its init; nothing is added to the list here.
        if (SUCCEEDED(hrc))
            hrc = pChild->init(aParent, this, aDeviceType, uuidMachineRegistry, rChildData, strMachineFolder);
        if (SUCCEEDED(hrc))
            hrc = m->pRoot->registerHardDisk(pChild, nullptr);
        if (FAILED(hrc))
            return hrc;
    }
    autoInitScope.markSucceeded();
    return S_OK;
}

void Medium::uninit()
{
    AutoUninitScope autoUninitScope(this);
    if (autoUninitScope.isUninitDone() || !m)
        return;
    if (m->formatObj)
    {
        // The caller count has to be given back through the pointer, so this comes before the
        // pointer is cleared.
        m->formatObj->releaseCaller();
        m->formatObj.setNull();
    }
    // A medium that is being deleted keeps its links here, so neither its children nor its parent
    // are touched by this call.
    if (m->state != MediumState_Deleting)
        uninitSubtree();
    // Signalling first releases threads that wait for a query to end, before the semaphore goes
    // away.
    RTSemEventMultiSignal(m->queryInfoSem);
    RTSemEventMultiDestroy(m->queryInfoSem);
    m->queryInfoSem = NIL_RTSEMEVENTMULTI;
    m->pRoot = nullptr;
}

// The children go first, each without the link back to this medium, then the link up.
void Medium::uninitSubtree()
{
    std::vector<ComObjPtr<Medium>> llChildren;
    // The list is moved into a local one, so the loop does not run over a member that could change
    // meanwhile, and the local references keep each child alive until its uninit has returned.
    // With its parent link cleared, a child skips detachFromParent.
    llChildren.swap(m->llChildren);
    for (ComObjPtr<Medium> &pChild : llChildren)
    {
        pChild->m->pParent.setNull();
        pChild->uninit();
    }
    if (m->pParent)
        detachFromParent();
}

const ComObjPtr<Medium> &Medium::getParent() const noexcept
{
    return m->pParent;
}

// Returns the live list without taking a lock. The caller should hold the media tree lock while
// using it, since setParent and detachFromParent on a child change the list and invalidate
// iterators.
const std::vector<ComObjPtr<Medium>> &Medium::getChildren() const noexcept
{
    return m->llChildren;
}

const com::Guid &Medium::getId() const noexcept
{
    return m->id;
}

MediumState Medium::getState() const noexcept
{
    return m->state;
}

ULONG Medium::getVariant() const noexcept
{
    return m->variant;
}

bool Medium::isHostDrive() const noexcept
{
    return m->hostDrive;
}

const com::Utf8Str &Medium::getLocationFull() const noexcept
{
    return m->strLocationFull;
}

const com::Utf8Str &Medium::getFormat() const noexcept
{
    return m->strFormat;
}

const ComObjPtr<MediumFormat> &Medium::getMediumFormat() const noexcept
{
    return m->formatObj;
}

uint64_t Medium::getSize() const noexcept
{
    return m->size;
}

DeviceType Medium::getDeviceType() const noexcept
{
    return m->devType;
}

MediumType Medium::getType() const noexcept
{
    return m->type;
}

// Adds this medium to the new parent's list but does not remove it from a former one, so a medium
// that has a parent goes through detachFromParent first. It takes no lock itself.
void Medium::setParent(const ComObjPtr<Medium> &pParent)
{
    m->pParent = pParent;
    if (pParent)
        pParent->m->llChildren.emplace_back(this);
}

// Requires a parent, since the link is followed unchecked. The link is cleared last because the
// sibling list lives inside the parent, which this reference may be keeping alive.
void Medium::detachFromParent()
{
    std::vector<ComObjPtr<Medium>> &rSiblings = m->pParent->m->llChildren;
    auto const it = std::find(rSiblings.begin(), rSiblings.end(), ComObjPtr<Medium>(this));
    if (it != rSiblings.end())
        rSiblings.erase(it);
    m->pParent.setNull();
}

// Climbs the parent links to the root of the chain and counts the steps: a base medium gives level
// 0, its grandchild level 2.
ComObjPtr<Medium> Medium::getBase(uint32_t *aLevel)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return ComObjPtr<Medium>();
    util::AutoReadLock treeLock(m->pRoot->getMediaTreeLockHandle());
    ComObjPtr<Medium> pBase(this);
    uint32_t uLevel = 0;
    while (pBase->m->pParent)
    {
        AutoCaller baseCaller(pBase);
        // When an ancestor cannot be used, the climb ends with the medium reached so far, and
        // aLevel is not written.
        if (FAILED(baseCaller.rc()))
            return pBase;
        pBase = pBase->m->pParent;
        uLevel++;
    }
    if (aLevel)
        *aLevel = uLevel;
    return pBase;
}

com::Utf8Str Medium::getName()
{
    // "/vms/a/disk.vdi" gives "disk.vdi", and a location without a slash is returned whole.
    const char *psz = std::strrchr(m->strLocationFull.c_str(), '/');
    return com::Utf8Str(psz ? psz + 1 : m->strLocationFull.c_str());
}

bool Medium::isFileBased()
{
    return m->formatObj && (m->formatObj->getCapabilities() & MediumFormatCapabilities_File);
}

com::Utf8Str Medium::getPreferredDiffFormat()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return com::Utf8Str();
    // A new differencing image keeps this medium's format if that format supports differencing;
    // otherwise the system's default hard disk format is used. An empty string means the medium
    // was not usable.
    if (m->formatObj && (m->formatObj->getCapabilities() & MediumFormatCapabilities_Differencing))
        return m->strFormat;
    com::Utf8Str strFormat;
    m->pRoot->getDefaultHardDiskFormat(strFormat);
    return strFormat;
}

// Rewrites the stored location after a folder was moved or renamed; no file is touched, and
// children are not visited. A location outside the old path is left alone and still counts as
// success.
HRESULT Medium::updatePath(const com::Utf8Str &strOldPath, const com::Utf8Str &strNewPath)
{
    if (strOldPath.isEmpty() || strNewPath.isEmpty())
        return E_FAIL;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    char const *pszLocation = m->strLocationFull.c_str();
    if (RTPathStartsWith(pszLocation, strOldPath.c_str()))
    {
        // Whole components only: the rest starts at a separator or is empty.
        size_t cchOld = strOldPath.length();
        // Trailing slashes are not counted, so the separator stays with the rest. Moving "/vms/a/"
        // to "/vms/b" cuts 6 characters from "/vms/a/d.vdi" and gives "/vms/b/d.vdi"; cutting 7
        // would give "/vms/bd.vdi".
        while (cchOld > 1 && strOldPath.c_str()[cchOld - 1] == '/')
            cchOld--;
        // pszLocation points into the string being replaced, which works because the new string is
        // complete before it is assigned.
        m->strLocationFull = com::Utf8StrFmt("%s%s", strNewPath.c_str(), pszLocation + cchOld);
    }
    return S_OK;
}

void Medium::setId(const com::Guid &id)
{
    m->id = id;
}

// Fills the record for this medium and its subtree. Every level takes the tree lock again for
// reading while the level above still holds it. The first child that fails ends the call, leaving
// the record partly filled.
HRESULT Medium::saveSettings(settings::Medium &rData, const com::Utf8Str &strHardDiskFolder)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock treeLock(m->pRoot->getMediaTreeLockHandle());
    util::AutoReadLock alock(this);
    rData.uuid = m->id;
    // Inside the folder of its registry a location is kept relative to that folder.
    if (strHardDiskFolder.isNotEmpty() && RTPathStartsWith(m->strLocationFull.c_str(), strHardDiskFolder.c_str()))
    {
        // With the folder "/vms/a", "/vms/a/x.vdi" is stored as "x.vdi". The slash is skipped only
        // if present, because a folder given with a trailing slash has already consumed it.
        char const *psz = m->strLocationFull.c_str() + strHardDiskFolder.length();
        if (*psz == '/')
            psz++;
        rData.location = psz;
    }
    else
        rData.location = m->strLocationFull;
    rData.format = m->strFormat;
    rData.description = m->strDescription;
    rData.autoReset = m->pParent ? m->autoReset : false;
    rData.properties.clear();
    for (auto const &rProp : *m->properties.load())
        if (!rProp.second.empty())
            rData.properties[rProp.first.c_str()] = rProp.second.c_str();
    if (!m->pParent)
        rData.type = m->type;
    for (ComObjPtr<Medium> const &pChild : m->llChildren)
    {
        // Leaving out a child leaves out everything below it too, as the recursion does not enter
        // it.
        if (pChild->m->fLeftOutOfRegistry)
            continue; // an operation's image the settings do not attach yet
        settings::Medium childData;
        HRESULT const hrc = pChild->saveSettings(childData, strHardDiskFolder);
        if (FAILED(hrc))
            return hrc;
        rData.children.push_back(std::move(childData));
    }
    return S_OK;
}

// ---- IMedium: plain attributes ----

HRESULT Medium::get_Id(BSTR *aId)
{
    return answerGetter<AutoCaller>(this, aId, "aId", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        m->id.toUtf16().cloneTo(aId); // none for a medium without UUID
        return S_OK;
    });
}

HRESULT Medium::get_Description(BSTR *aDescription)
{
    return answerGetter<AutoCaller>(this, aDescription, "aDescription", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        m->strDescription.cloneTo(aDescription);
        return S_OK;
    });
}

HRESULT Medium::get_State(MediumState *aState)
{
    return answerGetter<AutoCaller>(this, aState, "aState", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        *aState = m->state;
        return S_OK;
    });
}

HRESULT Medium::get_Location(BSTR *aLocation)
{
    return answerGetter<AutoCaller>(this, aLocation, "aLocation", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        m->strLocationFull.cloneTo(aLocation);
        return S_OK;
    });
}

HRESULT Medium::get_Name(BSTR *aName)
{
    return answerGetter<AutoCaller>(this, aName, "aName", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        // getName reads the location without locking, so the lock is taken around it here.
        getName().cloneTo(aName);
        return S_OK;
    });
}

HRESULT Medium::get_DeviceType(DeviceType *aDeviceType)
{
    return answerGetter<AutoCaller>(this, aDeviceType, "aDeviceType", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        *aDeviceType = m->devType;
        return S_OK;
    });
}

HRESULT Medium::get_HostDrive(BOOL *aHostDrive)
{
    return answerGetter<AutoCaller>(this, aHostDrive, "aHostDrive", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        *aHostDrive = m->hostDrive ? TRUE : FALSE;
        return S_OK;
    });
}

HRESULT Medium::get_Format(BSTR *aFormat)
{
    return answerGetter<AutoCaller>(this, aFormat, "aFormat", [&]() -> HRESULT {
        m->strFormat.cloneTo(aFormat);
        return S_OK;
    });
}

HRESULT Medium::get_MediumFormat(IMediumFormat **aMediumFormat)
{
    return answerGetter<AutoCaller>(this, aMediumFormat, "aMediumFormat", [&]() -> HRESULT {
        *aMediumFormat = nullptr;
        // A medium without a format answers with a null pointer and success.
        if (m->formatObj)
            m->formatObj.queryInterfaceTo(aMediumFormat);
        return S_OK;
    });
}

HRESULT Medium::get_Type(MediumType *aType)
{
    return answerGetter<AutoCaller>(this, aType, "aType", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        *aType = m->type;
        return S_OK;
    });
}

HRESULT Medium::get_Parent(IMedium **aParent)
{
    return answerGetter<AutoCaller>(this, aParent, "aParent", [&]() -> HRESULT {
        // The link is read under the tree lock, the one that init holds while it connects parent
        // and child.
        util::AutoReadLock treeLock(m->pRoot->getMediaTreeLockHandle());
        *aParent = nullptr;
        if (m->pParent)
            m->pParent.queryInterfaceTo(aParent);
        return S_OK;
    });
}

HRESULT Medium::get_Children(SAFEARRAY **aChildren)
{
    return answerGetter<AutoCaller>(this, aChildren, "aChildren", [&]() -> HRESULT {
        util::AutoReadLock treeLock(m->pRoot->getMediaTreeLockHandle());
        // The caller gets an array built under the lock, so later changes to the tree do not alter
        // it.
        com::SafeIfaceArray<IMedium> aList(m->llChildren);
        aList.detachTo(aChildren);
        return S_OK;
    });
}

HRESULT Medium::get_ReadOnly(BOOL *aReadOnly)
{
    return answerGetter<AutoCaller>(this, aReadOnly, "aReadOnly", [&]() -> HRESULT {
        *aReadOnly = isReadOnly() ? TRUE : FALSE;
        return S_OK;
    });
}

HRESULT Medium::get_AutoReset(BOOL *aAutoReset)
{
    return answerGetter<AutoCaller>(this, aAutoReset, "aAutoReset", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        *aAutoReset = m->pParent && m->autoReset ? TRUE : FALSE;
        return S_OK;
    });
}

HRESULT Medium::get_LastAccessError(BSTR *aLastAccessError)
{
    return answerGetter<AutoCaller>(this, aLastAccessError, "aLastAccessError", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        m->strLastAccessError.cloneTo(aLastAccessError);
        return S_OK;
    });
}
