// Medium: the remaining attributes of IMedium, the type and auto-reset setters with the rules
// for changing a type, and the property map a client configures the format back end with.
// Every change saves the registries that list the medium once the medium's locks are gone; a
// failed save is returned and the change stays.
#include <server/medium/medium.h>

#include "medium-data.h"

#include <main/api-getter.h>
#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <ddu/vd.h>

// ---- getters ----

HRESULT Medium::get_Variant(ULONG *aVariant)
{
    return answerGetter<AutoCaller>(this, aVariant, "aVariant", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        *aVariant = m->variant;
        return S_OK;
    });
}

HRESULT Medium::get_Size(LONG64 *aSize)
{
    return answerGetter<AutoCaller>(this, aSize, "aSize", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        *aSize = LONG64(m->size);
        return S_OK;
    });
}

HRESULT Medium::get_Base(IMedium **aBase)
{
    HRESULT const hrc = outPointerCheck(aBase, "aBase");
    if (FAILED(hrc))
        return hrc;
    *aBase = nullptr;
    ComObjPtr<Medium> const pBase = getBase(); // registers its own caller
    if (pBase)
        pBase.queryInterfaceTo(aBase);
    return S_OK;
}

HRESULT Medium::get_LogicalSize(LONG64 *aLogicalSize)
{
    ComObjPtr<Medium> pParent;
    HRESULT const hrc = answerGetter<AutoCaller>(this, aLogicalSize, "aLogicalSize", [&]() -> HRESULT {
        util::AutoReadLock treeLock(m->pRoot->getMediaTreeLockHandle());
        util::AutoReadLock alock(this);
        pParent = m->pParent;
        if (pParent.isNull())
            *aLogicalSize = LONG64(m->logicalSize);
        return S_OK;
    });
    if (FAILED(hrc) || pParent.isNull())
        return hrc;
    // A differencing image is as large as its base; asked with none of this medium's locks held.
    return getBase()->get_LogicalSize(aLogicalSize);
}

HRESULT Medium::get_AllowedTypes(SAFEARRAY **)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    return notImplemented("Medium::get_AllowedTypes");
}

HRESULT Medium::put_Description(BSTR)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    return notImplemented("Medium::put_Description");
}

HRESULT Medium::put_Location(BSTR aLocation)
{
    HRESULT const hrc = argumentNotEmptyCheck(aLocation, "aLocation");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    return notImplemented("Medium::put_Location");
}

// ---- setters ----

HRESULT Medium::saveRegistriesAfterChange(util::AutoWriteLockBase &alock)
{
    Quillstone::GuidList llRegistryIDs;
    collectRegistryIds(llRegistryIDs);
    alock.release();
    return m->pRoot->saveRegistries(llRegistryIDs);
}

HRESULT Medium::put_AutoReset(BOOL aAutoReset)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (m->pParent.isNull())
        return setError(QUIL_E_NOT_SUPPORTED, "Medium '%s' is not differencing", m->strLocationFull.c_str());
    bool const fAutoReset = aAutoReset != FALSE;
    if (m->autoReset == fAutoReset)
        return S_OK;
    m->autoReset = fAutoReset;
    return saveRegistriesAfterChange(alock);
}

HRESULT Medium::checkTypeChange(MediumType aType)
{
    char const *pszLocation = m->strLocationFull.c_str();
    if (m->devType == DeviceType_DVD && aType != MediumType_Readonly)
        return setError(QUIL_E_INVALID_OBJECT_STATE, "Cannot change the type of DVD medium '%s'", pszLocation);
    if (m->devType == DeviceType_Floppy && aType != MediumType_Writethrough && aType != MediumType_Readonly)
        return setError(QUIL_E_INVALID_OBJECT_STATE, "Cannot change the type of floppy medium '%s'", pszLocation);
    if (m->pParent)
        return setError(QUIL_E_INVALID_OBJECT_STATE,
                        "Cannot change the type of medium '%s' because it is a differencing medium", pszLocation);
    size_t const cUsers = m->backRefs.size();
    if (cUsers > 1 || (cUsers >= 1 && (aType == MediumType_Immutable || aType == MediumType_MultiAttach)))
        return setError(QUIL_E_INVALID_OBJECT_STATE,
                        "Cannot change the type of medium '%s' because it is attached to %d virtual machines",
                        pszLocation, int(cUsers));
    switch (aType)
    {
        case MediumType_Normal:
        case MediumType_Immutable: return S_OK;
        case MediumType_Writethrough:
        case MediumType_Shareable:
        case MediumType_Readonly:
            if (!m->llChildren.empty())
                return setError(QUIL_E_OBJECT_IN_USE, "Cannot change type for medium '%s' since it has %d child media",
                                pszLocation, int(m->llChildren.size()));
            if (aType == MediumType_Shareable)
            {
                if (m->state == MediumState_Inaccessible)
                {
                    HRESULT const hrc = queryInfo(false, false);
                    if (FAILED(hrc))
                        return setError(hrc,
                                        "Cannot change type for medium '%s' to 'Shareable' because the medium is "
                                        "inaccessible",
                                        m->strLocationFull.c_str());
                }
                if (!(m->variant & MediumVariant_Fixed))
                    return setError(QUIL_E_INVALID_OBJECT_STATE,
                                    "Cannot change type for medium '%s' to 'Shareable' since it is a dynamic medium "
                                    "storage unit",
                                    m->strLocationFull.c_str());
            }
            else if (aType == MediumType_Readonly && m->devType == DeviceType_HardDisk)
                return setError(QUIL_E_INVALID_OBJECT_STATE,
                                "Cannot change type for medium '%s' to 'Readonly' since it is a hard disk",
                                pszLocation);
            return S_OK;
        case MediumType_MultiAttach:
            if (isInRegistry(m->pRoot->getGlobalRegistryId()))
                return setError(QUIL_E_INVALID_OBJECT_STATE,
                                "Cannot change type for medium '%s': the media type 'MultiAttach' can only be used "
                                "on media registered with a machine that was created with Quillstone 4.0 or later",
                                pszLocation);
            return S_OK;
        default: return E_FAIL;
    }
}

HRESULT Medium::put_Type(MediumType aType)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoMultiWriteLock2 alock(&m->pRoot->getMediaTreeLockHandle(), lockHandle());
    if (m->state != MediumState_Created && m->state != MediumState_Inaccessible)
        return reportStateError();
    if (m->type == aType)
        return S_OK;
    HRESULT const hrc = checkTypeChange(aType);
    if (FAILED(hrc))
        return hrc;
    m->type = aType;
    return saveRegistriesAfterChange(alock);
}

// ---- properties ----

HRESULT Medium::GetProperty(BSTR aName, BSTR *aValue)
{
    HRESULT hrc = argumentNotEmptyCheck(aName, "aName");
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(aValue, "aValue");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    std::shared_ptr<const PropertyMap> const pMap = m->properties.load();
    auto const it = pMap->find(com::Utf8Str(aName).c_str());
    if (it == pMap->end())
        return setError(QUIL_E_OBJECT_NOT_FOUND, "Property '%ls' does not exist", aName);
    com::Utf8Str(it->second.c_str()).cloneTo(aValue);
    return S_OK;
}

HRESULT Medium::SetProperty(BSTR aName, BSTR aValue)
{
    HRESULT const hrc = argumentNotEmptyCheck(aName, "aName");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (m->state != MediumState_Created && m->state != MediumState_Inaccessible)
        return reportStateError();
    auto pMap = std::make_shared<PropertyMap>(*m->properties.load());
    auto const it = pMap->find(com::Utf8Str(aName).c_str());
    if (it == pMap->end())
        return setError(QUIL_E_OBJECT_NOT_FOUND, "Property '%ls' does not exist", aName);
    it->second = com::Utf8Str(aValue).c_str(); // null: the empty string
    m->properties.store(std::move(pMap));
    return saveRegistriesAfterChange(alock);
}

HRESULT Medium::GetProperties(BSTR, SAFEARRAY **aReturnNames, SAFEARRAY **aReturnValues)
{
    HRESULT hrc = outPointerCheck(aReturnNames, "aReturnNames");
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(aReturnValues, "aReturnValues");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    std::shared_ptr<const PropertyMap> const pMap = m->properties.load();
    com::SafeArray<BSTR> names(pMap->size()), values(pMap->size());
    size_t i = 0;
    for (auto const &[strName, strValue] : *pMap) // every property, whatever the names asked for
    {
        com::Utf8Str(strName.c_str()).cloneTo(&names[i]);
        com::Utf8Str(strValue.c_str()).cloneTo(&values[i]);
        i++;
    }
    names.detachTo(aReturnNames);
    values.detachTo(aReturnValues);
    return S_OK;
}

HRESULT Medium::SetProperties(SAFEARRAY *aNames, SAFEARRAY *aValues)
{
    HRESULT hrc = argumentNotNullCheck(aNames, "aNames");
    if (SUCCEEDED(hrc))
        hrc = argumentNotNullCheck(aValues, "aValues");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    com::SafeArray<BSTR> const names(aNames), values(aValues);
    // Every name needs a value; refused before anything changes.
    hrc = argumentConditionCheck(values.size() >= names.size(), "aValues", "aValues.size() >= aNames.size()");
    if (FAILED(hrc))
        return hrc;
    auto pMap = std::make_shared<PropertyMap>(*m->properties.load());
    for (size_t i = 0; i < names.size(); i++)
        if (pMap->find(com::Utf8Str(names[i]).c_str()) == pMap->end())
            return setError(QUIL_E_OBJECT_NOT_FOUND, "Property '%ls' does not exist", names[i]);
    for (size_t i = 0; i < names.size(); i++)
        (*pMap)[com::Utf8Str(names[i]).c_str()] = com::Utf8Str(values[i]).c_str();
    m->properties.store(std::move(pMap));
    return saveRegistriesAfterChange(alock);
}
