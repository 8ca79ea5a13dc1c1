// The "Block" driver: the block device a storage controller talks to. It passes the media
// interface of the "VD" driver below through, and for removable drives ("Mountable" set)
// offers mounting: unmount destroys the medium's driver chain, mount builds it again; the
// device above hears of both.
#include "pdm-internal.h"

#include <rt/err.h>

#include <cstring>

namespace {

// Sits between a storage controller's device and the medium's driver chain, passing media queries
// down and mount notices up. Whether a medium is present is not stored here: a non-null pDownBase
// of the driver instance means mounted. Mounting attaches the chain and unmounting detaches it,
// and the device above is told after the step has succeeded. The lock flag is this driver's own
// state and holds back an unforced unmount.
struct DrvBlock
{
    PDMIMOUNT IMount;
    PPDMDRVINS pDrvIns;
    bool fRemovable;
    bool fLocked;
};

DrvBlock *thisOf(PDMIMOUNT *pInterface)
{
    // The plain cast holds only while IMount is the first member of DrvBlock.
    return reinterpret_cast<DrvBlock *>(pInterface);
}

void *blockQueryInterface(PPDMIBASE pInterface, const char *pszIID)
{
    PPDMDRVINS pDrvIns = PDMIBASE_2_PDMDRV(pInterface);
    DrvBlock *pThis = PDMINS_2_DATA<DrvBlock>(pDrvIns);
    if (!std::strcmp(pszIID, PDMIBASE_IID))
        return pInterface;
    if (!std::strcmp(pszIID, PDMIMOUNT_IID))
        return pThis->fRemovable ? &pThis->IMount : nullptr;
    // The answer comes from the driver below, so it changes with the medium: null while the drive
    // is empty, and a pointer got before an unmount belongs to the chain that was detached.
    if (!std::strcmp(pszIID, PDMIMEDIA_IID))
        return PDMIBASE_QUERY_INTERFACE<void>(pDrvIns->pDownBase, PDMIMEDIA_IID);
    return nullptr;
}

PDMIMOUNTNOTIFY *notifyAbove(DrvBlock *pThis)
{
    return PDMIBASE_QUERY_INTERFACE<PDMIMOUNTNOTIFY>(pThis->pDrvIns->pUpBase, PDMIMOUNTNOTIFY_IID);
}

int blockMount(PDMIMOUNT *pInterface)
{
    DrvBlock *pThis = thisOf(pInterface);
    if (pThis->pDrvIns->pDownBase)
        return VERR_PDM_MEDIA_MOUNTED;
    PPDMIBASE pBelow = nullptr;
    int rc = pThis->pDrvIns->pHlpR3->pfnAttach(pThis->pDrvIns, 0, &pBelow);
    if (RT_SUCCESS(rc))
        if (PDMIMOUNTNOTIFY *pNotify = notifyAbove(pThis))
            pNotify->pfnMountNotify(pNotify);
    return rc;
}

int blockUnmount(PDMIMOUNT *pInterface, bool fForce, bool)
{
    DrvBlock *pThis = thisOf(pInterface);
    if (!pThis->pDrvIns->pDownBase)
        return VERR_PDM_MEDIA_NOT_MOUNTED;
    // Force overrides the lock, for example when the guest holds the drive locked but the host
    // insists.
    if (pThis->fLocked && !fForce)
        return VERR_PDM_MEDIA_LOCKED;
    int rc = pThis->pDrvIns->pHlpR3->pfnDetach(pThis->pDrvIns, 0);
    if (RT_FAILURE(rc))
        return rc;
    // Cleared after the detach has succeeded, so a failed detach keeps the lock and the next
    // medium starts unlocked.
    pThis->fLocked = false;
    if (PDMIMOUNTNOTIFY *pNotify = notifyAbove(pThis))
        pNotify->pfnUnmountNotify(pNotify);
    return rc;
}

bool blockIsMounted(PDMIMOUNT *pInterface)
{
    return thisOf(pInterface)->pDrvIns->pDownBase != nullptr;
}

int blockLock(PDMIMOUNT *pInterface)
{
    thisOf(pInterface)->fLocked = true;
    return VINF_SUCCESS;
}

int blockUnlock(PDMIMOUNT *pInterface)
{
    thisOf(pInterface)->fLocked = false;
    return VINF_SUCCESS;
}

bool blockIsLocked(PDMIMOUNT *pInterface)
{
    return thisOf(pInterface)->fLocked;
}

int blockConstruct(PPDMDRVINS pDrvIns, PCFGMNODE pCfg, uint32_t fFlags)
{
    DrvBlock *pThis = PDMINS_2_DATA<DrvBlock>(pDrvIns);
    pDrvIns->IBase.pfnQueryInterface = blockQueryInterface;
    pThis->IMount = {blockMount, blockUnmount, blockIsMounted, blockLock, blockUnlock, blockIsLocked};
    pThis->pDrvIns = pDrvIns;
    pThis->fRemovable = false;
    // The status is ignored: the false set above stands if the query writes nothing, and the drive
    // then counts as fixed.
    CFGMR3QueryBool(pCfg, "Mountable", &pThis->fRemovable);
    PPDMIBASE pBelow = nullptr;
    // With nothing to attach, a removable drive still constructs, while a fixed one returns
    // VERR_PDM_NO_ATTACHED_DRIVER. Other errors fail both kinds.
    int rc = pDrvIns->pHlpR3->pfnAttach(pDrvIns, fFlags, &pBelow);
    // A removable drive may start empty; a hard disk needs its medium.
    if (rc == VERR_PDM_NO_ATTACHED_DRIVER && pThis->fRemovable)
        return VINF_SUCCESS;
    if (RT_SUCCESS(rc))
        if (PDMIMOUNTNOTIFY *pNotify = notifyAbove(pThis))
            pNotify->pfnMountNotify(pNotify);   // the device starts with its medium in
    return rc;
}

PDMDRVREG makeBlockReg()
{
    PDMDRVREG reg{};
    reg.u32Version = PDM_DRVREG_VERSION;
    std::strcpy(reg.szName, "Block");
    reg.pszDescription = "Block device of a storage controller's port.";
    reg.cMaxInstances = UINT32_MAX;
    reg.cbInstance = sizeof(DrvBlock);
    reg.pfnConstruct = blockConstruct;
    reg.u32VersionEnd = PDM_DRVREG_VERSION;
    return reg;
}

} // namespace

const PDMDRVREG g_DrvBlock = makeBlockReg();
