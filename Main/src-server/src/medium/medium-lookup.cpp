// Quillstone: finding media by id and location, and the conflict check before a registration.
//
// Linux notes:
// - Locations compare by the runtime's path comparison, which is case-sensitive here.
// - A hard disk found by location is taken from the location index; only that disk's readiness
//   is checked, not that of every disk before it.
#include <server/root/quillstone.h>

#include "root/quillstone-data.h"

#include <server/host/host.h>
#include <server/medium/medium.h>

#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/result-codes.h>

#include <rt/err.h>
#include <rt/path.h>

HRESULT Quillstone::findHardDiskById(const com::Guid &aId, bool aSetError, ComObjPtr<Medium> *aHardDisk)
{
    if (aId.isEmpty())
        return E_INVALIDARG;
    {
        util::AutoReadLock treeLock(m->lockMedia);
        auto const it = m->mapHardDisks.find(aId);
        if (it != m->mapHardDisks.end())
        {
            if (aHardDisk)
                *aHardDisk = it->second;
            return S_OK;
        }
    }
    if (aSetError)
        return setError(QUIL_E_OBJECT_NOT_FOUND, "Could not find an open hard disk with UUID {%RTuuid}", &aId.raw());
    return QUIL_E_OBJECT_NOT_FOUND;
}

HRESULT Quillstone::findHardDiskByLocation(const com::Utf8Str &strLocation, bool aSetError,
                                           ComObjPtr<Medium> *aHardDisk)
{
    if (strLocation.isEmpty())
        return E_INVALIDARG;
    {
        util::AutoReadLock treeLock(m->lockMedia);
        auto const it = m->mapHardDiskLocations.find(strLocation);
        if (it != m->mapHardDiskLocations.end())
        {
            AutoCaller mediumCaller(it->second);
            if (FAILED(mediumCaller.rc()))
                return mediumCaller.rc();
            if (aHardDisk)
                *aHardDisk = it->second;
            return S_OK;
        }
    }
    if (aSetError)
        return setError(QUIL_E_OBJECT_NOT_FOUND, "Could not find an open hard disk with location '%s'",
                        strLocation.c_str());
    return QUIL_E_OBJECT_NOT_FOUND;
}

HRESULT Quillstone::findImage(DeviceType aType, const com::Guid *aId, const com::Utf8Str &aLocation, bool aSetError,
                              ComObjPtr<Medium> *aImage)
{
    bool const fById = aId && aId->isNotEmpty();
    if (!fById && aLocation.isEmpty())
        return E_INVALIDARG;
    com::Utf8Str strFull;
    if (aLocation.isNotEmpty())
    {
        int const vrc = calculateFullPath(aLocation, strFull);
        if (RT_FAILURE(vrc))
            return setError(QUIL_E_FILE_ERROR, "Invalid image file location '%s' (%Rrc)", aLocation.c_str(), vrc);
    }
    if (aType != DeviceType_DVD && aType != DeviceType_Floppy)
        return E_INVALIDARG;
    {
        util::AutoReadLock treeLock(m->lockMedia);
        for (ComObjPtr<Medium> const &pImage : aType == DeviceType_DVD ? m->allDVDImages : m->allFloppyImages)
        {
            com::Utf8Str const strImage = pImage->getLocationFull();
            bool const fMatch = fById ? pImage->getId() == *aId
                                      : aLocation.isNotEmpty() && RTPathCompare(strFull.c_str(), strImage.c_str()) == 0;
            if (!fMatch)
                continue;
            if (pImage->getDeviceType() != aType)
                return setError(E_INVALIDARG,
                                aType == DeviceType_DVD ? "Cannot mount floppy medium '%s' as DVD"
                                                        : "Cannot mount DVD medium '%s' as floppy",
                                strImage.c_str());
            if (aImage)
                *aImage = pImage;
            return S_OK;
        }
    }
    if (!aSetError)
        return QUIL_E_OBJECT_NOT_FOUND;
    if (fById)
        return setError(QUIL_E_OBJECT_NOT_FOUND, "Could not find an image file with UUID {%RTuuid} in the media registry ('%s')",
                        &aId->raw(), m->strSettingsFilePath.c_str());
    return setError(QUIL_E_OBJECT_NOT_FOUND, "Could not find an image file with location '%s' in the media registry ('%s')",
                    aLocation.c_str(), m->strSettingsFilePath.c_str());
}

HRESULT Quillstone::findHostDriveOrImage(DeviceType aType, const com::Guid &aId, bool fRefresh, bool aSetError,
                                         ComObjPtr<Medium> &aMedium)
{
    aMedium.setNull();
    if (aId.isEmpty())
        return S_OK;
    // A host drive wins over an image with the same UUID.
    if (m->pHost)
    {
        HRESULT const hrc = m->pHost->findDriveById(aType, aId, fRefresh, aMedium);
        if (hrc != QUIL_E_OBJECT_NOT_FOUND)
            return hrc;
    }
    return findImage(aType, &aId, com::Utf8Str(), aSetError, &aMedium);
}

HRESULT Quillstone::checkMediaForConflicts(const com::Guid &aId, const com::Utf8Str &aLocation,
                                           com::Utf8Str &aConflict, bool &fIdentical)
{
    aConflict = com::Utf8Str();
    fIdentical = false;
    if (aId.isEmpty() || aLocation.isEmpty())
        return E_FAIL;
    util::AutoReadLock treeLock(m->lockMedia);
    ComObjPtr<Medium> pFound;
    const char *pszKind = nullptr;
    if (SUCCEEDED(findHardDiskById(aId, false, &pFound)) || SUCCEEDED(findHardDiskByLocation(aLocation, false, &pFound)))
        pszKind = "hard disk";
    else if (SUCCEEDED(findImage(DeviceType_DVD, &aId, aLocation, false, &pFound)))
        pszKind = "CD/DVD image";
    else if (SUCCEEDED(findImage(DeviceType_Floppy, &aId, aLocation, false, &pFound)))
        pszKind = "floppy image";
    if (!pszKind)
        return S_OK;
    com::Utf8Str const strFoundLocation = pFound->getLocationFull();
    fIdentical = strFoundLocation == aLocation && pFound->getId() == aId;
    aConflict = com::Utf8StrFmt("%s '%s' with UUID {%RTuuid}", pszKind, strFoundLocation.c_str(), &pFound->getId().raw());
    return S_OK;
}

HRESULT Quillstone::FindMedium(BSTR aLocation, DeviceType aType, IMedium **aMedium)
{
    HRESULT hrc = argumentNotEmptyCheck(aLocation, "aLocation");
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(aMedium, "aMedium");
    if (SUCCEEDED(hrc))
        hrc = argumentTextCheck(aLocation, "aLocation");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();

    com::Guid const id(aLocation);
    com::Utf8Str const strLocation(aLocation);
    ComObjPtr<Medium> pMedium;
    switch (aType)
    {
        case DeviceType_HardDisk:
            hrc = id.isNotEmpty() ? findHardDiskById(id, true, &pMedium) : findHardDiskByLocation(strLocation, true, &pMedium);
            break;
        case DeviceType_DVD:
        case DeviceType_Floppy:
            hrc = id.isNotEmpty() ? findImage(aType, &id, com::Utf8Str(), true, &pMedium)
                                  : findImage(aType, nullptr, strLocation, true, &pMedium);
            break;
        default:
            return setError(E_INVALIDARG, "Invalid device type %d", aType);
    }
    *aMedium = nullptr;
    if (pMedium)
        pMedium.queryInterfaceTo(aMedium);
    return hrc;
}
