// The "HostDVD" and "HostFloppy" drivers: a host drive as a guest drive. The medium is the
// host drive's device ("Path"); a floppy is writable when the host allows, a DVD only with
// "Passthrough" (the guest then writes to the host's disc, as when it burns one; the guest's
// own drive commands are not passed on here). Ejecting closes the device; mounting opens it.
//
// Linux notes:
// - A host drive is its device file (e.g. /dev/sr0), opened by path; a drive that cannot be
//   opened (no disc in it) starts empty instead of failing the VM, as an empty drive would.
#include "pdm-internal.h"

#include <rt/err.h>
#include <rt/file.h>
#include <rt/log.h>
#include <rt/string.h>

#include <cstring>
#include <mutex>
#include <new>

namespace {

// Presents a host drive's device file to the guest as a removable medium. An open hFile is what
// "mounted" means throughout: construction and mounting open it, ejecting and destruction close
// it, and the media calls test it before use. The mutex covers the handle and the flags that
// change with it, so an eject cannot close the file in the middle of a read. Notices to the device
// above are sent after the mutex is released.
struct DrvHostDrive
{
    PDMIMEDIA IMedia;
    PDMIMOUNT IMount;
    PPDMDRVINS pDrvIns = nullptr;
    std::mutex lock;                     ///< the guest's I/O against the console's eject and mount
    char *pszPath = nullptr;
    bool fDvd = false;
    bool fPassthrough = false;
    bool fLocked = false;
    bool fReadOnly = true;
    RTFILEHANDLE hFile = NIL_RTFILEHANDLE;
};

DrvHostDrive *mediaOwner(PDMIMEDIA *pInterface)
{
    // IMedia and IMount are two members of one object, so each needs its own offset taken off to
    // get back to the driver; a plain cast could suit one of them at most.
    return reinterpret_cast<DrvHostDrive *>(reinterpret_cast<char *>(pInterface) - offsetof(DrvHostDrive, IMedia));
}

DrvHostDrive *mountOwner(PDMIMOUNT *pInterface)
{
    return reinterpret_cast<DrvHostDrive *>(reinterpret_cast<char *>(pInterface) - offsetof(DrvHostDrive, IMount));
}

void *hostQueryInterface(PPDMIBASE pInterface, const char *pszIID)
{
    auto *pThis = PDMINS_2_DATA<DrvHostDrive>(PDMIBASE_2_PDMDRV(pInterface));
    if (!std::strcmp(pszIID, PDMIBASE_IID))
        return pInterface;
    if (!std::strcmp(pszIID, PDMIMOUNT_IID))
        return &pThis->IMount;
    if (!std::strcmp(pszIID, PDMIMEDIA_IID))
    {
        std::lock_guard<std::mutex> guard(pThis->lock);
        // The media interface is offered while the drive is open, so a device that asked when it
        // was empty must ask again after the mount notice. A pointer it already holds leads to the
        // same object after an eject, and calls through it then report that no medium is mounted.
        return pThis->hFile != NIL_RTFILEHANDLE ? &pThis->IMedia : nullptr;
    }
    return nullptr;
}

/** Opens the host device (the lock held); a floppy falls back to read-only. */
int openDrive(DrvHostDrive *pThis)
{
    const uint64_t fShare = RTFILE_O_OPEN | RTFILE_O_DENY_NONE;
    // Stands in for the result of a writable open that is not tried. For a DVD without passthrough
    // the first open is skipped, this failure makes fReadOnly true, and the drive is opened for
    // reading.
    int rc = VERR_WRITE_PROTECT;
    if (!pThis->fDvd || pThis->fPassthrough)
        rc = RTFileOpen(&pThis->hFile, pThis->pszPath, RTFILE_O_READWRITE | fShare);
    // Must be set before the second open overwrites rc, or a successful read-only open would look
    // writable. A passthrough DVD that refuses writing falls back to reading just as a floppy
    // does.
    pThis->fReadOnly = RT_FAILURE(rc);
    if (RT_FAILURE(rc))
        rc = RTFileOpen(&pThis->hFile, pThis->pszPath, RTFILE_O_READ | fShare);
    // The other methods take any value but NIL for an open drive, so a failed open must leave
    // exactly that.
    if (RT_FAILURE(rc))
        pThis->hFile = NIL_RTFILEHANDLE;
    return rc;
}

void closeDrive(DrvHostDrive *pThis)
{
    if (pThis->hFile != NIL_RTFILEHANDLE)
        RTFileClose(pThis->hFile);
    // Resetting the handle makes a second close harmless, as when the destructor follows an eject.
    pThis->hFile = NIL_RTFILEHANDLE;
}

int hostRead(PDMIMEDIA *pInterface, uint64_t off, void *pvBuf, size_t cb)
{
    DrvHostDrive *pThis = mediaOwner(pInterface);
    std::lock_guard<std::mutex> guard(pThis->lock);
    if (pThis->hFile == NIL_RTFILEHANDLE)
        return VERR_PDM_MEDIA_NOT_MOUNTED;
    return RTFileReadAt(pThis->hFile, int64_t(off), pvBuf, cb, nullptr);
}

int hostWrite(PDMIMEDIA *pInterface, uint64_t off, const void *pvBuf, size_t cb)
{
    DrvHostDrive *pThis = mediaOwner(pInterface);
    std::lock_guard<std::mutex> guard(pThis->lock);
    if (pThis->hFile == NIL_RTFILEHANDLE)
        return VERR_PDM_MEDIA_NOT_MOUNTED;
    // Refused here, before the host file is touched, since the handle was opened for reading.
    if (pThis->fReadOnly)
        return VERR_WRITE_PROTECT;
    return RTFileWriteAt(pThis->hFile, int64_t(off), pvBuf, cb, nullptr);
}

int hostFlush(PDMIMEDIA *pInterface)
{
    DrvHostDrive *pThis = mediaOwner(pInterface);
    std::lock_guard<std::mutex> guard(pThis->lock);
    if (pThis->hFile == NIL_RTFILEHANDLE)
        return VERR_PDM_MEDIA_NOT_MOUNTED;
    // Nothing can have been written through a read-only handle, so there is nothing to flush and
    // the guest's flush succeeds.
    return pThis->fReadOnly ? VINF_SUCCESS : RTFileFlush(pThis->hFile);
}

uint64_t hostGetSize(PDMIMEDIA *pInterface)
{
    DrvHostDrive *pThis = mediaOwner(pInterface);
    std::lock_guard<std::mutex> guard(pThis->lock);
    // An empty drive reports a size of 0 rather than an error, as the interface has no status to
    // return.
    uint64_t cb = 0;
    if (pThis->hFile != NIL_RTFILEHANDLE)
        RTFileGetSize(pThis->hFile, &cb);
    return cb;
}

bool hostIsReadOnly(PDMIMEDIA *pInterface)
{
    DrvHostDrive *pThis = mediaOwner(pInterface);
    std::lock_guard<std::mutex> guard(pThis->lock);
    // On an empty drive this is the result of the last attempt to open it, or true if there was
    // none.
    return pThis->fReadOnly;
}

int hostMerge(PDMIMEDIA *, PFNPDMMEDIAPROGRESS, void *)
{
    return VERR_NOT_SUPPORTED;   // a host drive is no image chain
}

PDMIMOUNTNOTIFY *notifyAbove(DrvHostDrive *pThis)
{
    return PDMIBASE_QUERY_INTERFACE<PDMIMOUNTNOTIFY>(pThis->pDrvIns->pUpBase, PDMIMOUNTNOTIFY_IID);
}

int hostMount(PDMIMOUNT *pInterface)
{
    DrvHostDrive *pThis = mountOwner(pInterface);
    {
        std::lock_guard<std::mutex> guard(pThis->lock);
        // Opening again would overwrite the handle in use and leak it.
        if (pThis->hFile != NIL_RTFILEHANDLE)
            return VERR_PDM_MEDIA_MOUNTED;
        if (int rc = openDrive(pThis); RT_FAILURE(rc))
            return rc;
    }
    // The guard's scope has ended here on purpose: a device that answers the notice by asking for
    // the medium or its size takes the same mutex, which is not recursive, and would deadlock.
    if (PDMIMOUNTNOTIFY *pNotify = notifyAbove(pThis))
        pNotify->pfnMountNotify(pNotify);
    return VINF_SUCCESS;
}

int hostUnmount(PDMIMOUNT *pInterface, bool fForce, bool)
{
    DrvHostDrive *pThis = mountOwner(pInterface);
    {
        std::lock_guard<std::mutex> guard(pThis->lock);
        if (pThis->hFile == NIL_RTFILEHANDLE)
            return VERR_PDM_MEDIA_NOT_MOUNTED;
        // The test and the close share one hold of the mutex, so the guest cannot lock the drive
        // between them.
        if (pThis->fLocked && !fForce)
            return VERR_PDM_MEDIA_LOCKED;
        closeDrive(pThis);
        pThis->fLocked = false;
    }
    if (PDMIMOUNTNOTIFY *pNotify = notifyAbove(pThis))
        pNotify->pfnUnmountNotify(pNotify);
    return VINF_SUCCESS;
}

bool hostIsMounted(PDMIMOUNT *pInterface)
{
    DrvHostDrive *pThis = mountOwner(pInterface);
    std::lock_guard<std::mutex> guard(pThis->lock);
    return pThis->hFile != NIL_RTFILEHANDLE;
}

int hostSetLocked(PDMIMOUNT *pInterface, bool fLocked)
{
    DrvHostDrive *pThis = mountOwner(pInterface);
    std::lock_guard<std::mutex> guard(pThis->lock);
    // Works on an empty drive too; mounting does not clear the flag, so a lock set beforehand
    // applies to the medium that comes in.
    pThis->fLocked = fLocked;
    return VINF_SUCCESS;
}

bool hostIsLocked(PDMIMOUNT *pInterface)
{
    DrvHostDrive *pThis = mountOwner(pInterface);
    std::lock_guard<std::mutex> guard(pThis->lock);
    return pThis->fLocked;
}

int hostConstruct(PPDMDRVINS pDrvIns, PCFGMNODE pCfg, uint32_t fFlags)
{
    // The mutex and the default member values need a real constructor, so the object is built in
    // place in the instance memory.
    auto *pThis = new (pDrvIns->pvInstanceDataR3) DrvHostDrive;
    pDrvIns->IBase.pfnQueryInterface = hostQueryInterface;
    pThis->IMedia = {hostRead, hostWrite, hostFlush, hostGetSize, hostIsReadOnly, hostMerge};
    pThis->IMount = {hostMount, hostUnmount, hostIsMounted, [](PDMIMOUNT *p) { return hostSetLocked(p, true); },
                     [](PDMIMOUNT *p) { return hostSetLocked(p, false); }, hostIsLocked};
    // Set ahead of the first early return, since hostDestruct does its cleanup only when this is
    // non-null; otherwise a later failure would leak the path.
    pThis->pDrvIns = pDrvIns;
    // Both drivers share this constructor, and the registered name alone tells them apart.
    pThis->fDvd = !std::strcmp(pDrvIns->pReg->szName, "HostDVD");
    if (!CFGMR3AreValuesValid(pCfg, pThis->fDvd ? "Path\0Passthrough\0" : "Path\0"))
        return VERR_PDM_DRVINS_UNKNOWN_CFG_VALUES;
    int rc = CFGMR3QueryStringAlloc(pCfg, "Path", &pThis->pszPath);
    if (RT_FAILURE(rc))
        return PDMDrvHlpVMSetError(pDrvIns, rc, __FILE__, __LINE__, __func__,
                                   "The host drive configuration has no \"Path\"");
    CFGMR3QueryBool(pCfg, "Passthrough", &pThis->fPassthrough);
    PPDMIBASE pBelow = nullptr;
    // Finding no driver below is the expected outcome; a successful attach is turned into an
    // error.
    rc = pDrvIns->pHlpR3->pfnAttach(pDrvIns, fFlags, &pBelow);
    if (rc != VERR_PDM_NO_ATTACHED_DRIVER)
        return RT_SUCCESS(rc) ? VERR_PDM_DRVINS_NO_ATTACH : rc;   // the bottom of its chain

    {
        std::lock_guard<std::mutex> guard(pThis->lock);
        rc = openDrive(pThis);
    }
    if (RT_FAILURE(rc))
    {
        RTLogRelPrintf("%s: '%s' cannot be opened (%Rrc); the drive starts empty\n", pDrvIns->pReg->szName,
                       pThis->pszPath, rc);
        return VINF_SUCCESS;
    }
    if (PDMIMOUNTNOTIFY *pNotify = notifyAbove(pThis))
        pNotify->pfnMountNotify(pNotify);
    return VINF_SUCCESS;
}

void hostDestruct(PPDMDRVINS pDrvIns)
{
    auto *pThis = PDMINS_2_DATA<DrvHostDrive>(pDrvIns);
    if (!pThis->pDrvIns)
        return;   // the constructor never ran
    closeDrive(pThis);
    RTStrFree(pThis->pszPath);
    // Ends the object built by placement new without freeing its memory, which belongs to the
    // driver instance.
    pThis->~DrvHostDrive();
}

PDMDRVREG makeReg(const char *pszName, const char *pszDescription)
{
    PDMDRVREG reg{};
    reg.u32Version = PDM_DRVREG_VERSION;
    std::strcpy(reg.szName, pszName);
    reg.pszDescription = pszDescription;
    reg.cMaxInstances = UINT32_MAX;
    // Must cover the whole object, as hostConstruct builds it in this space.
    reg.cbInstance = sizeof(DrvHostDrive);
    reg.pfnConstruct = hostConstruct;
    reg.pfnDestruct = hostDestruct;
    reg.u32VersionEnd = PDM_DRVREG_VERSION;
    return reg;
}

} // namespace

const PDMDRVREG g_DrvHostDVD = makeReg("HostDVD", "Host DVD drive.");
const PDMDRVREG g_DrvHostFloppy = makeReg("HostFloppy", "Host floppy drive.");
