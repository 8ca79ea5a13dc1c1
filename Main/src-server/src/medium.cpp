// Medium: how a medium object is made from a new location, an image file or a registry record,
// its registry ids, its record, path updates and closing.
#include <server/medium.h>

#include <server/medium-format.h>
#include <server/quillstone.h>

#include "api-getter.h"
#include <server/system-properties.h>

#include <main/auto-caller.h>
#include <main/auto-init-scope.h>

#include <ddu/vd.h>
#include <glue/auto-lock.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>
#include <settings/settings-records.h>

#include <rt/err.h>
#include <rt/file.h>
#include <rt/path.h>
#include <rt/string.h>
#include <rt/uuid.h>

#include <algorithm>

struct Medium::Data
{
    com::Guid id;
    com::Utf8Str strLocationFull;
    com::Utf8Str strFormat;
    com::Utf8Str strDescription;
    DeviceType devType = DeviceType_HardDisk;
    MediumState state = MediumState_NotCreated;
    MediumType type = MediumType_Normal;
    bool fAutoReset = false;
    bool fReadOnly = false;
    settings::StringsMap properties;
    ComObjPtr<Medium> pParent;
    std::vector<ComObjPtr<Medium>> llChildren;
    Quillstone::GuidList llRegistryIDs;
};

namespace {

com::Guid newRandomId()
{
    RTUUIDVALUE uuid;
    RTUuidCreate(&uuid);
    return com::Guid(uuid);
}

/** Closes the container at the end of the scope. */
struct DiskGuard
{
    PVDISK pDisk = nullptr;
    ~DiskGuard() { VDDestroy(pDisk); }
};

} // namespace

Medium::Medium() = default;
Medium::~Medium() = default;

HRESULT Medium::setFormat(const com::Utf8Str &aFormat)
{
    ComObjPtr<MediumFormat> pFormat = mParent->getSystemProperties()->mediumFormat(aFormat);
    if (!pFormat)
        return setError(E_INVALIDARG, "Invalid medium storage format '%s'", aFormat.c_str());
    m->strFormat = pFormat->getId();
    return S_OK;
}

HRESULT Medium::setLocation(const com::Utf8Str &aLocation, const com::Utf8Str &strBaseFolder)
{
    if (aLocation.isEmpty())
    {
        m->strLocationFull = com::Utf8Str();
        return S_OK;
    }
    char szFull[4100];
    int vrc;
    if (strBaseFolder.isNotEmpty())
        vrc = RTPathAbsEx(strBaseFolder.c_str(), aLocation.c_str(), szFull, sizeof(szFull));
    else
    {
        com::Utf8Str strFull;
        vrc = mParent->calculateFullPath(aLocation, strFull);
        if (RT_SUCCESS(vrc))
            RTStrCopy(szFull, sizeof(szFull), strFull.c_str());
    }
    if (RT_FAILURE(vrc))
        return setError(QUIL_E_FILE_ERROR, "Invalid medium storage file location '%s' (%Rrc)", aLocation.c_str(), vrc);
    m->strLocationFull = szFull;
    return S_OK;
}

HRESULT Medium::init(Quillstone *aParent, const com::Utf8Str &aFormat, const com::Utf8Str &aLocation,
                     const com::Guid &uuidMachineRegistry, Quillstone::GuidList *pllRegistriesThatNeedSaving)
{
    if (!aParent || aFormat.isEmpty())
        return E_FAIL;
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    mParent = aParent;
    m = std::make_unique<Data>();
    if (uuidMachineRegistry.isNotEmpty())
        m->llRegistryIDs.push_back(uuidMachineRegistry);
    HRESULT hrc = setFormat(aFormat);
    if (SUCCEEDED(hrc))
        hrc = setLocation(aLocation);
    if (FAILED(hrc))
        return hrc;
    uint64_t const fCaps = mParent->getSystemProperties()->mediumFormat(m->strFormat)->getCapabilities();
    if (!(fCaps & (MediumFormatCapabilities_CreateFixed | MediumFormatCapabilities_CreateDynamic)))
    {
        // Storage this format cannot create exists already: the medium is there at once.
        m->state = MediumState_Created;
        m->id = newRandomId();
        util::AutoWriteLock treeLock(mParent->getMediaTreeLockHandle());
        hrc = mParent->registerHardDisk(this, pllRegistriesThatNeedSaving);
        if (FAILED(hrc))
            return hrc;
    }
    autoInitScope.markSucceeded();
    return S_OK;
}

HRESULT Medium::init(Quillstone *aParent, const com::Utf8Str &aLocation, HDDOpenMode enOpenMode, bool fForceNewUuid,
                     DeviceType aDeviceType)
{
    if (!aParent || aLocation.isEmpty())
        return E_INVALIDARG;
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    mParent = aParent;
    m = std::make_unique<Data>();
    m->devType = aDeviceType;
    m->fReadOnly = enOpenMode == OpenReadOnly;
    HRESULT hrc = setLocation(aLocation);
    if (FAILED(hrc))
        return hrc;
    char const *pszFull = m->strLocationFull.c_str();
    if (!RTFileExists(pszFull))
        return setError(QUIL_E_FILE_ERROR, "Could not find file for the medium '%s' (%Rrc)", pszFull,
                        VERR_FILE_NOT_FOUND);

    if (aDeviceType != DeviceType_HardDisk)
    {
        // Images carry no id: each open gives one.
        m->strFormat = "RAW";
        m->id = newRandomId();
    }
    else
    {
        char *pszFormat = nullptr;
        VDTYPE enmType = VDTYPE_INVALID;
        int vrc = VDGetFormat(nullptr, nullptr, pszFull, &pszFormat, &enmType);
        if (RT_FAILURE(vrc))
            return setError(QUIL_E_FILE_ERROR, "Could not get the storage format of the medium '%s' (%Rrc)", pszFull,
                            vrc);
        com::Utf8Str const strFormat(pszFormat);
        RTStrFree(pszFormat);
        if (enmType != VDTYPE_HDD)
            return setError(E_FAIL, "The medium '%s' can't be used as the requested device type", pszFull);
        hrc = setFormat(strFormat);
        if (FAILED(hrc))
            return hrc;

        DiskGuard disk;
        vrc = VDCreate(nullptr, VDTYPE_HDD, &disk.pDisk);
        unsigned const fOpen = fForceNewUuid ? VD_OPEN_FLAGS_NORMAL : VD_OPEN_FLAGS_READONLY | VD_OPEN_FLAGS_INFO;
        if (RT_SUCCESS(vrc))
            vrc = VDOpen(disk.pDisk, m->strFormat.c_str(), pszFull, fOpen, nullptr);
        RTUUIDVALUE uuid{}, uuidParent{};
        if (RT_SUCCESS(vrc) && fForceNewUuid)
            vrc = VDSetUuid(disk.pDisk, 0, nullptr);
        if (RT_SUCCESS(vrc))
            vrc = VDGetUuid(disk.pDisk, 0, &uuid);
        if (RT_SUCCESS(vrc))
            vrc = VDGetParentUuid(disk.pDisk, 0, &uuidParent);
        if (RT_FAILURE(vrc))
            return setError(QUIL_E_FILE_ERROR, "Could not open the medium '%s' (%Rrc)", pszFull, vrc);
        m->id = com::Guid(uuid);
        com::Guid const idParent(uuidParent);
        if (idParent.isNotEmpty())
        {
            ComObjPtr<Medium> pParentMedium;
            if (FAILED(mParent->findHardDiskById(idParent, false, &pParentMedium)))
                return setError(QUIL_E_OBJECT_NOT_FOUND,
                                "Parent medium with UUID {%RTuuid} of the medium '%s' is not found in the media registry ('%s')",
                                &idParent.raw(), pszFull, mParent->settingsFilePath().c_str());
            util::AutoWriteLock treeLock(mParent->getMediaTreeLockHandle());
            m->pParent = pParentMedium;
            pParentMedium->m->llChildren.emplace_back(this);
        }
    }
    m->state = MediumState_Created;
    autoInitScope.markSucceeded();
    return S_OK;
}

HRESULT Medium::init(Quillstone *aParent, Medium *aParentMedium, DeviceType aDeviceType,
                     const com::Guid &uuidMachineRegistry, const settings::Medium &rData,
                     const com::Utf8Str &strMachineFolder)
{
    if (!aParent)
        return E_INVALIDARG;
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;
    mParent = aParent;
    m = std::make_unique<Data>();
    m->devType = aDeviceType;
    if (uuidMachineRegistry.isNotEmpty())
        m->llRegistryIDs.push_back(uuidMachineRegistry);
    m->id = rData.uuid;
    m->strDescription = rData.description;
    m->fAutoReset = rData.autoReset;
    m->properties = rData.properties;
    m->type = rData.type;
    m->state = MediumState_Created;
    m->fReadOnly = aDeviceType == DeviceType_DVD;
    HRESULT hrc = aDeviceType == DeviceType_HardDisk ? setFormat(rData.format) : (m->strFormat = "RAW", S_OK);
    if (SUCCEEDED(hrc))
        hrc = setLocation(rData.location, strMachineFolder);
    if (FAILED(hrc))
        return hrc;
    m->pParent = aParentMedium;

    for (settings::Medium const &rChildData : rData.children)
    {
        ComObjPtr<Medium> pChild;
        hrc = pChild.createObject<com::NoLock>();
        if (SUCCEEDED(hrc))
            hrc = pChild->init(aParent, this, aDeviceType, uuidMachineRegistry, rChildData, strMachineFolder);
        if (SUCCEEDED(hrc))
            hrc = mParent->registerHardDisk(pChild, nullptr);
        if (FAILED(hrc))
            return hrc;
        m->llChildren.push_back(pChild);
    }
    autoInitScope.markSucceeded();
    return S_OK;
}

void Medium::uninit()
{
    AutoUninitScope autoUninitScope(this);
    if (autoUninitScope.isUninitDone() || !m)
        return;
    std::vector<ComObjPtr<Medium>> llChildren;
    {
        util::AutoWriteLock alock(this);
        llChildren.swap(m->llChildren);
    }
    for (ComObjPtr<Medium> &pChild : llChildren)
        pChild->uninit();
    util::AutoWriteLock alock(this);
    m->pParent.setNull();
}

const com::Guid &Medium::getId() const noexcept
{
    return m->id;
}

DeviceType Medium::getDeviceType() const noexcept
{
    return m->devType;
}

Medium *Medium::getParent() const noexcept
{
    return m->pParent;
}

com::Utf8Str Medium::getLocationFull()
{
    util::AutoReadLock alock(this);
    return m->strLocationFull;
}

std::vector<ComObjPtr<Medium>> Medium::getChildren()
{
    util::AutoReadLock alock(this);
    return m->llChildren;
}

bool Medium::addRegistry(const com::Guid &aId, bool fRecurse)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return false;
    std::vector<ComObjPtr<Medium>> llChildren;
    {
        util::AutoWriteLock alock(this);
        // A hard disk belongs to one registry only.
        if (m->devType == DeviceType_HardDisk && !m->llRegistryIDs.empty())
            return false;
        if (std::find(m->llRegistryIDs.begin(), m->llRegistryIDs.end(), aId) != m->llRegistryIDs.end())
            return false;
        m->llRegistryIDs.push_back(aId);
        if (fRecurse)
            llChildren = m->llChildren;
    }
    for (ComObjPtr<Medium> const &pChild : llChildren)
        pChild->addRegistry(aId, true);
    return true;
}

bool Medium::removeRegistry(const com::Guid &aId, bool fRecurse)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return false;
    std::vector<ComObjPtr<Medium>> llChildren;
    {
        util::AutoWriteLock alock(this);
        auto const it = std::find(m->llRegistryIDs.begin(), m->llRegistryIDs.end(), aId);
        if (it == m->llRegistryIDs.end())
            return false;
        m->llRegistryIDs.erase(it);
        if (fRecurse)
            llChildren = m->llChildren;
    }
    for (ComObjPtr<Medium> const &pChild : llChildren)
        pChild->removeRegistry(aId, true);
    return true;
}

bool Medium::isInRegistry(const com::Guid &aId)
{
    util::AutoReadLock alock(this);
    return std::find(m->llRegistryIDs.begin(), m->llRegistryIDs.end(), aId) != m->llRegistryIDs.end();
}

void Medium::collectRegistryIds(Quillstone::GuidList &llRegistryIDs)
{
    util::AutoReadLock alock(this);
    for (com::Guid const &id : m->llRegistryIDs)
        Quillstone::addGuidToListUniquely(llRegistryIDs, id);
}

com::Guid Medium::firstUsingMachine()
{
    return com::Guid(); // no machine attaches media yet
}

HRESULT Medium::saveSettings(settings::Medium &rData, const com::Utf8Str &strHardDiskFolder)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    std::vector<ComObjPtr<Medium>> llChildren;
    {
        util::AutoReadLock alock(this);
        rData.uuid = m->id;
        // Inside the folder of its registry a location is kept relative to that folder.
        if (strHardDiskFolder.isNotEmpty() && RTPathStartsWith(m->strLocationFull.c_str(), strHardDiskFolder.c_str())
            && RTPathCompare(m->strLocationFull.c_str(), strHardDiskFolder.c_str()) != 0)
        {
            char const *psz = m->strLocationFull.c_str() + strHardDiskFolder.length();
            while (*psz == '/')
                psz++;
            rData.location = psz;
        }
        else
            rData.location = m->strLocationFull;
        rData.description = m->strDescription;
        rData.format = m->strFormat;
        rData.autoReset = m->fAutoReset;
        rData.properties = m->properties;
        rData.type = m->type;
        llChildren = m->llChildren;
    }
    rData.children.clear();
    for (ComObjPtr<Medium> const &pChild : llChildren)
    {
        settings::Medium childData;
        HRESULT const hrc = pChild->saveSettings(childData, strHardDiskFolder);
        if (FAILED(hrc))
            return hrc;
        rData.children.push_back(std::move(childData));
    }
    return S_OK;
}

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
        while (cchOld > 1 && strOldPath.c_str()[cchOld - 1] == '/')
            cchOld--;
        m->strLocationFull = com::Utf8StrFmt("%s%s", strNewPath.c_str(), pszLocation + cchOld);
    }
    return S_OK;
}

HRESULT Medium::close(Quillstone::GuidList *pllRegistriesThatNeedSaving)
{
    ComObjPtr<Medium> pKeep(this); // the registry's references go before uninit
    {
        // The caller ends before uninit, which waits for every caller to leave.
        AutoCaller autoCaller(this);
        if (FAILED(autoCaller.rc()))
            return autoCaller.rc();
        util::AutoWriteLock treeLock(mParent->getMediaTreeLockHandle());
        {
            util::AutoReadLock alock(this);
            if (!m->llChildren.empty())
                return setError(QUIL_E_OBJECT_IN_USE, "Cannot close medium '%s' because it has %zu child media",
                                m->strLocationFull.c_str(), m->llChildren.size());
        }
        HRESULT const hrc = m->devType == DeviceType_HardDisk
                                ? mParent->unregisterHardDisk(this, pllRegistriesThatNeedSaving)
                                : mParent->unregisterImage(this, m->devType, pllRegistriesThatNeedSaving);
        if (FAILED(hrc))
            return hrc;
        if (m->pParent)
        {
            util::AutoWriteLock parentLock(m->pParent);
            std::erase(m->pParent->m->llChildren, ComObjPtr<Medium>(this));
        }
    }
    uninit();
    return S_OK;
}

// ---- IMedium ----

HRESULT Medium::get_Id(BSTR *aId)
{
    return answerGetter<AutoCaller>(this, aId, "aId", [&]() -> HRESULT {
        com::Utf8Str(m->id.toString()).cloneTo(aId);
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
        getLocationFull().cloneTo(aLocation);
        return S_OK;
    });
}

HRESULT Medium::get_Name(BSTR *aName)
{
    return answerGetter<AutoCaller>(this, aName, "aName", [&]() -> HRESULT {
        getLocationFull().stripPath().cloneTo(aName);
        return S_OK;
    });
}

HRESULT Medium::get_DeviceType(DeviceType *aDeviceType)
{
    return answerGetter<AutoCaller>(this, aDeviceType, "aDeviceType", [&]() -> HRESULT {
        *aDeviceType = m->devType;
        return S_OK;
    });
}

HRESULT Medium::get_Format(BSTR *aFormat)
{
    return answerGetter<AutoCaller>(this, aFormat, "aFormat", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        m->strFormat.cloneTo(aFormat);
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
        util::AutoReadLock treeLock(mParent->getMediaTreeLockHandle());
        *aParent = nullptr;
        if (m->pParent)
            m->pParent.queryInterfaceTo(aParent);
        return S_OK;
    });
}

HRESULT Medium::get_Children(SAFEARRAY **aChildren)
{
    return answerGetter<AutoCaller>(this, aChildren, "aChildren", [&]() -> HRESULT {
        com::SafeIfaceArray<IMedium> aList(getChildren());
        aList.detachTo(aChildren);
        return S_OK;
    });
}

HRESULT Medium::get_ReadOnly(BOOL *aReadOnly)
{
    return answerGetter<AutoCaller>(this, aReadOnly, "aReadOnly", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        *aReadOnly = m->fReadOnly ? TRUE : FALSE;
        return S_OK;
    });
}

HRESULT Medium::Close()
{
    Quillstone::GuidList llRegistries;
    {
        AutoCaller autoCaller(this);
        if (FAILED(autoCaller.rc()))
            return autoCaller.rc();
        util::AutoReadLock alock(this);
        llRegistries = m->llRegistryIDs;
    }
    HRESULT const hrc = close(nullptr);
    if (FAILED(hrc))
        return hrc;
    return mParent->saveRegistries(llRegistries);
}
