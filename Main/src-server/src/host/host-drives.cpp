// Host: the DVD and floppy drive lists, their rescans that keep each drive's medium object,
// and the lookups by UUID and by location.
#include <server/host/host.h>

#include "host-data.h"
#include "host-drive-scan.h"
#include "host-hooks.h"

#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/guid.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <algorithm>
#include <new>

namespace {

bool hostDrivesHoldLocation(const Host::MediaList &rList, const ComObjPtr<Medium> &pDrive)
{
    return std::any_of(rList.begin(), rList.end(), [&](const ComObjPtr<Medium> &p) {
        return p->getLocationFull() == pDrive->getLocationFull();
    });
}

} // namespace

util::LockHandle &Host::driveListsLock() const noexcept
{
    return m->lockDriveLists;
}

HRESULT Host::scanDrives(DeviceType aType, MediaList &aList)
{
    try
    {
        std::vector<std::string> const paths = host::scanHostDrives(
            host::hookedBlockDeviceRoot().c_str(),
            aType == DeviceType_DVD ? host::HostDriveKind::DVD : host::HostDriveKind::Floppy);
        for (std::string const &rPath : paths)
        {
            ComObjPtr<Medium> pDrive;
            HRESULT const hrc = pDrive.createObject();
            if (FAILED(hrc))
                return hrc;
            pDrive->init(m->pParent, aType, com::Utf8Str(rPath.c_str()), com::Utf8Str());
            aList.push_back(pDrive);
        }
    }
    catch (const std::bad_alloc &)
    {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT Host::driveList(DeviceType aType, bool aRefresh, MediaList *&aList)
{
    MediaList *pCached = nullptr;
    bool *pfBuilt = nullptr;
    switch (aType)
    {
        case DeviceType_DVD:
            pCached = &m->llDVDDrives;
            pfBuilt = &m->fDVDListBuilt;
            break;
        case DeviceType_Floppy:
            pCached = &m->llFloppyDrives;
            pfBuilt = &m->fFloppyListBuilt;
            break;
        default:
            return E_INVALIDARG;
    }
    if (*pfBuilt && !aRefresh)
    {
        aList = pCached;
        return S_OK;
    }
    MediaList llFresh;
    HRESULT const hrc = scanDrives(aType, llFresh);
    if (FAILED(hrc))
        return hrc;
    if (!*pfBuilt)
    {
        *pCached = std::move(llFresh);
        *pfBuilt = true;
    }
    else
    {
        // Drives still there keep their objects (and so their UUIDs); new ones join at the end.
        std::erase_if(*pCached, [&](const ComObjPtr<Medium> &p) { return !hostDrivesHoldLocation(llFresh, p); });
        for (ComObjPtr<Medium> const &pFresh : llFresh)
            if (!hostDrivesHoldLocation(*pCached, pFresh))
                pCached->push_back(pFresh);
    }
    aList = pCached;
    return S_OK;
}

HRESULT Host::findDriveWith(DeviceType aType, bool aRefresh, const com::Guid *aId, const com::Utf8Str *aLocation,
                            ComObjPtr<Medium> &aDrive)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock listLock(m->lockDriveLists);
    MediaList *pList = nullptr;
    if (FAILED(driveList(aType, aRefresh, pList)))
        return QUIL_E_OBJECT_NOT_FOUND;
    for (ComObjPtr<Medium> const &pDrive : *pList)
    {
        AutoCaller driveCaller(pDrive);
        if (FAILED(driveCaller.rc()))
            continue;
        util::AutoReadLock driveLock(pDrive);
        if (aId ? pDrive->getId() == *aId : pDrive->getLocationFull() == *aLocation)
        {
            aDrive = pDrive;
            return S_OK;
        }
    }
    return QUIL_E_OBJECT_NOT_FOUND;
}

HRESULT Host::findDriveById(DeviceType aType, const com::Guid &aId, bool aRefresh, ComObjPtr<Medium> &aDrive)
{
    return findDriveWith(aType, aRefresh, &aId, nullptr, aDrive);
}

HRESULT Host::findDriveByLocation(DeviceType aType, const com::Utf8Str &aLocation, bool aRefresh,
                                  ComObjPtr<Medium> &aDrive)
{
    return findDriveWith(aType, aRefresh, nullptr, &aLocation, aDrive);
}

HRESULT Host::findDriveByNameOrId(DeviceType aType, const com::Utf8Str &aNameOrId, ComObjPtr<Medium> &aDrive)
{
    com::Guid const id(aNameOrId.c_str());
    return id.isEmpty() ? findDriveByLocation(aType, aNameOrId, true, aDrive) : findDriveById(aType, id, true, aDrive);
}

HRESULT Host::getDrives(DeviceType aType, SAFEARRAY **aDrives)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    HRESULT hrc = outPointerCheck(aDrives, "aDrives");
    if (FAILED(hrc))
        return hrc;
    util::AutoWriteLock listLock(m->lockDriveLists);
    MediaList *pList = nullptr;
    hrc = driveList(aType, true, pList);
    if (FAILED(hrc))
        return hrc;
    com::SafeIfaceArray<IMedium> drives(*pList);
    drives.detachTo(aDrives);
    return S_OK;
}

HRESULT Host::get_DVDDrives(SAFEARRAY **aDrives)
{
    return getDrives(DeviceType_DVD, aDrives);
}

HRESULT Host::get_FloppyDrives(SAFEARRAY **aDrives)
{
    return getDrives(DeviceType_Floppy, aDrives);
}

// The finds enter as callers, unlike the lists' other users: they read the host's data, which
// uninit frees.
HRESULT Host::findDrive(DeviceType aType, BSTR aName, IMedium **aDrive)
{
    HRESULT hrc = argumentNotEmptyCheck(aName, "aName");
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(aDrive, "aDrive");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    ComObjPtr<Medium> pDrive;
    hrc = findDriveByNameOrId(aType, com::Utf8Str(aName), pDrive);
    if (FAILED(hrc))
        return setError(hrc,
                        aType == DeviceType_DVD ? "The host DVD drive named '%ls' could not be found"
                                                : "The host floppy drive named '%ls' could not be found",
                        aName);
    pDrive.queryInterfaceTo(aDrive);
    return S_OK;
}

HRESULT Host::FindHostDVDDrive(BSTR aName, IMedium **aDrive)
{
    return findDrive(DeviceType_DVD, aName, aDrive);
}

HRESULT Host::FindHostFloppyDrive(BSTR aName, IMedium **aDrive)
{
    return findDrive(DeviceType_Floppy, aName, aDrive);
}
