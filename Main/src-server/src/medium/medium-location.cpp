// Medium: binding the format, setting and checking the location (generated file names, format
// detection), the device type conversions, and the accessibility check that opening an image,
// RefreshState and SetIDs run.
//
// Linux notes:
// - Detecting the format opens the location without blocking and counts anything but a regular
//   file or a block device as not a file, so that a FIFO or socket cannot hang the call.
// - Generated file names are joined to the folder as given ('/' separates components).
#include <server/medium/medium.h>

#include "medium-data.h"
#include <server/root/system-properties.h>

#include <main/auto-caller.h>

#include <ddu/vd.h>
#include <glue/auto-lock.h>
#include <glue/result-codes.h>

#include <rt/err.h>
#include <rt/path.h>
#include <rt/string.h>
#include <rt/uuid.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/** Closes the container at the end of the scope. */
struct DiskGuard
{
    PVDISK pDisk = nullptr;
    ~DiskGuard() { VDDestroy(pDisk); }
};

/**
 * Whether the location is an existing file that can be read: VERR_FILE_NOT_FOUND or
 * VERR_PATH_NOT_FOUND when it is not there, VERR_NOT_A_FILE for what is neither a regular
 * file nor a block device. Never waits (a FIFO without a writer would).
 */
int probeExistingFile(const char *pszPath)
{
    int const fd = ::open(pszPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        int const iErr = errno;
        if (iErr == ENOENT)
            return VERR_FILE_NOT_FOUND;
        if (iErr == ENOTDIR)
            return VERR_PATH_NOT_FOUND;
        return RTErrConvertFromErrno(unsigned(iErr));
    }
    struct stat St;
    int vrc = VINF_SUCCESS;
    if (fstat(fd, &St) != 0 || !(S_ISREG(St.st_mode) || S_ISBLK(St.st_mode)))
        vrc = VERR_NOT_A_FILE;
    ::close(fd);
    return vrc;
}

} // namespace

unsigned Medium::convertDeviceType()
{
    switch (m->devType)
    {
        case DeviceType_Floppy: return VDTYPE_FLOPPY;
        case DeviceType_DVD: return VDTYPE_DVD;
        case DeviceType_HardDisk: return VDTYPE_HDD;
        default:
            reportAssertion(nullptr, __FILE__, __LINE__, "Medium::convertDeviceType", "Unknown device type");
            return VDTYPE_INVALID;
    }
}

DeviceType Medium::convertToDeviceType(unsigned enmType)
{
    switch (enmType)
    {
        case VDTYPE_HDD: return DeviceType_HardDisk;
        case VDTYPE_DVD: return DeviceType_DVD;
        case VDTYPE_FLOPPY: return DeviceType_Floppy;
        default:
            reportAssertion(nullptr, __FILE__, __LINE__, "Medium::convertToDeviceType", "Unknown disk type");
            return DeviceType_Null;
    }
}

HRESULT Medium::setFormat(const com::Utf8Str &aFormat)
{
    {
        SystemProperties *pProps = m->pRoot->getSystemProperties();
        util::AutoReadLock propsLock(pProps);
        ComObjPtr<MediumFormat> pFormat = pProps->mediumFormat(aFormat);
        if (m->formatObj)
            m->formatObj->releaseCaller();
        m->formatObj = pFormat;
    }
    if (!m->formatObj)
        return setError(E_INVALIDARG, "Invalid medium storage format '%s'", aFormat.c_str());
    // Held until uninit, so that the format's data stays while the medium reads it.
    HRESULT const hrc = m->formatObj->addCaller();
    if (FAILED(hrc))
    {
        m->formatObj.setNull();
        return hrc;
    }
    auto pProperties = std::make_shared<PropertyMap>(*m->properties.load());
    for (MediumFormat::Property const &rProp : m->formatObj->getProperties())
        pProperties->emplace(rProp.strName.c_str(), std::string());
    m->properties.store(std::move(pProperties));
    m->strFormat = aFormat;
    return S_OK;
}

HRESULT Medium::setLocation(const com::Utf8Str &aLocation, const com::Utf8Str &aFormat)
{
    if (aLocation.isEmpty())
        return E_FAIL;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();

    bool const fFormatKnown = m->strFormat.isNotEmpty() && m->formatObj;
    bool const fOpening = autoCaller.state() == InInit && m->state != MediumState_NotCreated && m->id.isEmpty()
                          && m->strFormat.isEmpty() && !m->formatObj;
    if (!fFormatKnown && !fOpening)
        return E_FAIL;
    bool const fImporting = !fFormatKnown;

    if (!(fImporting || (isFileBased() && !m->hostDrive)))
    {
        m->strLocationFull = aLocation;
        return S_OK;
    }

    com::Utf8Str strPath = aLocation;
    com::Guid idNew;
    if (m->state == MediumState_NotCreated && aLocation.endsWith("/"))
    {
        std::vector<com::Utf8Str> const &llExt = m->formatObj->getFileExtensions();
        if (llExt.empty())
            return reportAssertion(nullptr, __FILE__, __LINE__, "Medium::setLocation",
                                   "Must be at least one extension if it is MediumFormatCapabilities_File\n");
        if (llExt.front().isEmpty())
            return reportAssertion(nullptr, __FILE__, __LINE__, "Medium::setLocation",
                                   "Default extension must not be empty\n");
        idNew = newMediumId();
        strPath = com::Utf8StrFmt("%s{%RTuuid}.%s", aLocation.c_str(), &idNew.raw(), llExt.front().c_str());
    }
    if ((!m->formatObj || isFileBased()) && !RTPathStartsWithRoot(strPath.c_str()))
        return setError(QUIL_E_FILE_ERROR, "The given path '%s' is not fully qualified", strPath.c_str());

    if (fImporting)
    {
        char *pszFormat = nullptr;
        VDTYPE enmType = VDTYPE_INVALID;
        int vrc = probeExistingFile(strPath.c_str());
        if (RT_SUCCESS(vrc))
            vrc = VDGetFormat(nullptr, nullptr, strPath.c_str(), &pszFormat, &enmType);
        else if (vrc != VERR_FILE_NOT_FOUND && vrc != VERR_PATH_NOT_FOUND)
        {
            // Not a file: the library may still know the location as it was given.
            strPath = aLocation;
            vrc = VDGetFormat(nullptr, nullptr, strPath.c_str(), &pszFormat, &enmType);
        }
        if (RT_FAILURE(vrc))
        {
            if (vrc == VERR_FILE_NOT_FOUND || vrc == VERR_PATH_NOT_FOUND)
                return setError(QUIL_E_FILE_ERROR, "Could not find file for the medium '%s' (%Rrc)", strPath.c_str(),
                                vrc);
            if (aFormat.isNotEmpty())
            {
                HRESULT const hrc = setFormat(aFormat);
                if (FAILED(hrc))
                    return hrc;
            }
            else
                return setError(QUIL_E_RUNTIME_ERROR, "Could not get the storage format of the medium '%s' (%Rrc)",
                                strPath.c_str(), vrc);
        }
        else
        {
            com::Utf8Str const strDetected(pszFormat ? pszFormat : "");
            RTStrFree(pszFormat);
            if (enmType == VDTYPE_INVALID || convertToDeviceType(enmType) != m->devType)
                return setError(E_FAIL, "The medium '%s' can't be used as the requested device type",
                                strPath.c_str());
            if (strDetected.isEmpty())
                return reportAssertion("!strDetected.isEmpty()", __FILE__, __LINE__, "Medium::setLocation");
            HRESULT const hrc = setFormat(strDetected);
            if (FAILED(hrc))
                return hrc;
        }
    }
    m->strLocationFull = strPath;
    if (isFileBased() && m->state == MediumState_NotCreated)
        m->id = idNew;
    return S_OK;
}

/** What the library part of the check found, gathered with no medium lock held. */
struct Medium::CheckFindings
{
    bool fSuccess = false;
    bool fRepairParent = false; ///< a base image that carries a parent UUID
    com::Utf8Str strError;
    HRESULT hrcInternal = S_OK;
    uint64_t cbSize = 0;
    uint64_t cbLogical = 0;
};

// The accessibility check. The medium lock taken here keeps other tasks off the storage while the
// object lock is left (at every level) for the library's work; a second check, LockRead and
// LockWrite wait for it on the event.
HRESULT Medium::queryInfo(bool fSetImageId, bool fSetParentId)
{
    util::AutoWriteLock alock(this);
    if (m->state != MediumState_Created && m->state != MediumState_Inaccessible
        && m->state != MediumState_LockedRead)
        return E_FAIL;
    if (m->queryInfoRunning)
    {
        waitForCheck(alock); // the running check's outcome stands
        return S_OK;
    }

    bool const fIsNew = m->id.isEmpty();
    unsigned fOpen = VD_OPEN_FLAGS_INFO;
    if (m->hddOpenMode == OpenReadOnly || m->type == MediumType_Readonly || (!fIsNew && !fSetImageId && !fSetParentId))
        fOpen |= VD_OPEN_FLAGS_READONLY;
    if (m->type == MediumType_Shareable)
        fOpen |= VD_OPEN_FLAGS_SHAREABLE;
    bool const fReadLock = fOpen & (VD_OPEN_FLAGS_READONLY | VD_OPEN_FLAGS_SHAREABLE);
    HRESULT hrc = fReadLock ? LockRead(nullptr) : LockWrite(nullptr);
    if (FAILED(hrc))
        return hrc;

    com::Utf8Str const strFormat = m->strFormat;
    com::Utf8Str const strLocation = m->strLocationFull;
    ComObjPtr<MediumFormat> const pFormat = m->formatObj;
    com::Guid idMedium = m->id;
    if (RT_FAILURE(RTSemEventMultiReset(m->queryInfoSem)))
    {
        fReadLock ? UnlockRead(nullptr) : UnlockWrite(nullptr);
        return E_FAIL;
    }
    m->queryInfoRunning = true;
    alock.leave();

    CheckFindings found;
    if (m->hostDrive)
        found.fSuccess = true;
    else
        checkStorage(found, strFormat, strLocation, pFormat, fOpen, fIsNew, fSetImageId, fSetParentId, idMedium);

    alock.enter();
    if (fIsNew || fSetImageId)
        m->id = idMedium;
    if (found.fSuccess)
    {
        m->size = found.cbSize;
        m->logicalSize = found.cbLogical;
        m->strLastAccessError = com::Utf8Str();
    }
    else
        m->strLastAccessError = found.strError;
    RTSemEventMultiSignal(m->queryInfoSem);
    m->queryInfoRunning = false;
    m->preLockState = found.fSuccess ? MediumState_Created : MediumState_Inaccessible;
    hrc = fReadLock ? UnlockRead(nullptr) : UnlockWrite(nullptr);
    if (FAILED(found.hrcInternal))
        return found.hrcInternal;
    if (FAILED(hrc) || !found.fRepairParent)
        return hrc;
    return repairParentUuid(alock, strFormat, strLocation, fOpen & ~VD_OPEN_FLAGS_READONLY);
}

// Opens the image and compares what it says with the registry; runs with no medium lock held,
// on the copies the check took.
void Medium::checkStorage(CheckFindings &found, const com::Utf8Str &strFormat, const com::Utf8Str &strLocation,
                          const ComObjPtr<MediumFormat> &pFormat, unsigned fOpen, bool fIsNew, bool fSetImageId,
                          bool fSetParentId, com::Guid &idMedium)
{
    static const char s_szFunction[] = "Medium::queryInfo";
    DiskGuard disk;
    int vrc = VDCreate(m->vdDiskIfaces, VDTYPE(convertDeviceType()), &disk.pDisk);
    if (RT_FAILURE(vrc))
    {
        found.hrcInternal = reportAssertion(nullptr, __FILE__, __LINE__, s_szFunction, com::Utf8StrFmt("%Rrc", vrc).c_str());
        return;
    }
    vrc = VDOpen(disk.pDisk, strFormat.c_str(), strLocation.c_str(), fOpen, m->vdImageIfaces);
    if (RT_FAILURE(vrc))
    {
        found.strError = com::Utf8StrFmt("Could not open the medium '%s'%s", strLocation.c_str(),
                                         formatLibraryError(vrc).c_str());
        return;
    }

    if (pFormat->getCapabilities() & MediumFormatCapabilities_Uuid)
    {
        if (fSetImageId)
        {
            vrc = VDSetUuid(disk.pDisk, 0, &m->uuidImage.raw());
            idMedium = m->uuidImage;
        }
        if (RT_SUCCESS(vrc) && fSetParentId)
            vrc = VDSetParentUuid(disk.pDisk, 0, &m->uuidParentImage.raw());
        m->uuidImage = com::Guid();
        m->uuidParentImage = com::Guid();
        RTUUIDVALUE uuid{};
        if (RT_SUCCESS(vrc))
            vrc = VDGetUuid(disk.pDisk, 0, &uuid);
        if (RT_FAILURE(vrc))
        {
            found.hrcInternal = reportAssertion(nullptr, __FILE__, __LINE__, s_szFunction, com::Utf8StrFmt("%Rrc", vrc).c_str());
            return;
        }
        if (fIsNew)
        {
            idMedium = com::Guid(uuid);
            if (idMedium.isEmpty() && m->hddOpenMode == OpenReadOnly)
                idMedium = newMediumId(); // kept in memory only: the image is not changed
        }
        else if (idMedium != com::Guid(uuid))
        {
            found.strError = com::Utf8StrFmt("UUID {%RTuuid} of the medium '%s' does not match the value {%RTuuid} "
                                             "stored in the media registry ('%s')",
                                             &uuid, strLocation.c_str(), &idMedium.raw(),
                                             m->pRoot->settingsFilePath().c_str());
            return;
        }
    }
    else if (fSetImageId)
        idMedium = m->uuidImage;
    else if (fIsNew)
        idMedium = newMediumId();

    unsigned fImage = 0;
    vrc = VDGetImageFlags(disk.pDisk, 0, &fImage);
    if (RT_FAILURE(vrc))
    {
        found.hrcInternal = reportAssertion(nullptr, __FILE__, __LINE__, s_szFunction, com::Utf8StrFmt("%Rrc", vrc).c_str());
        return;
    }
    m->variant = fImage;

    if (fImage & VD_IMAGE_FLAGS_DIFF)
    {
        RTUUIDVALUE uuidParent{};
        vrc = VDGetParentUuid(disk.pDisk, 0, &uuidParent);
        if (RT_FAILURE(vrc))
        {
            found.hrcInternal = reportAssertion(nullptr, __FILE__, __LINE__, s_szFunction, com::Utf8StrFmt("%Rrc", vrc).c_str());
            return;
        }
        com::Guid const idParent(uuidParent);
        if (fIsNew && !(fImage & VD_VMDK_IMAGE_FLAGS_STREAM_OPTIMIZED))
        {
            ComObjPtr<Medium> pParent;
            if (FAILED(m->pRoot->findHardDiskById(idParent, false, &pParent)))
            {
                found.strError = com::Utf8StrFmt("Parent medium with UUID {%RTuuid} of the medium '%s' is not found "
                                                 "in the media registry ('%s')",
                                                 &uuidParent, strLocation.c_str(),
                                                 m->pRoot->settingsFilePath().c_str());
                return;
            }
            util::AutoWriteLock treeLock(m->pRoot->getMediaTreeLockHandle());
            setParent(pParent);
        }
        else
        {
            util::AutoReadLock treeLock(m->pRoot->getMediaTreeLockHandle());
            if (m->pParent.isNull())
                found.fRepairParent = true;
            else
            {
                util::AutoReadLock parentLock(m->pParent);
                if (m->pParent->m->state != MediumState_Inaccessible && m->pParent->m->id != idParent)
                {
                    found.strError = com::Utf8StrFmt(
                        "Parent UUID {%RTuuid} of the medium '%s' does not match UUID {%RTuuid} of its parent "
                        "medium stored in the media registry ('%s')",
                        &uuidParent, strLocation.c_str(), &m->pParent->m->id.raw(),
                        m->pRoot->settingsFilePath().c_str());
                    return;
                }
            }
        }
    }

    found.cbSize = VDGetFileSize(disk.pDisk, 0);
    found.cbLogical = VDGetSize(disk.pDisk, 0);
    found.fSuccess = true;
}

// A base image that carries a parent UUID gets a null one, under a write lock of the medium;
// failures here are reported but leave the check's result alone.
HRESULT Medium::repairParentUuid(util::AutoWriteLock &alock, const com::Utf8Str &strFormat,
                                 const com::Utf8Str &strLocation, unsigned fOpen)
{
    HRESULT hrc = LockWrite(nullptr);
    if (FAILED(hrc))
        return hrc;
    alock.leave();
    {
        static const char s_szFunction[] = "Medium::queryInfo";
        DiskGuard disk;
        int vrc = VDCreate(m->vdDiskIfaces, VDTYPE(convertDeviceType()), &disk.pDisk);
        if (RT_FAILURE(vrc))
            reportAssertion(nullptr, __FILE__, __LINE__, s_szFunction, com::Utf8StrFmt("%Rrc", vrc).c_str());
        else if (RT_SUCCESS(VDOpen(disk.pDisk, strFormat.c_str(), strLocation.c_str(), fOpen, m->vdImageIfaces)))
        {
            RTUUIDVALUE const uuidNull{};
            vrc = VDSetParentUuid(disk.pDisk, 0, &uuidNull);
            if (RT_FAILURE(vrc))
                reportAssertion(nullptr, __FILE__, __LINE__, s_szFunction, com::Utf8StrFmt("%Rrc", vrc).c_str());
        }
    }
    alock.enter();
    return UnlockWrite(nullptr);
}
