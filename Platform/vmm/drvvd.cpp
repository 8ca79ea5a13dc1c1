// The "VD" driver: a disk image chain opened through the disk image library. Configuration:
// "Path" and "Format" of the top image, "ReadOnly", "Shareable", and a "Parent" node for each
// image below (its own "Path", "Format" and "Parent"); "MergeSource" and "MergeTarget" mark
// the two images an online merge joins.
#include "pdm-internal.h"

#include <ddu/vd.h>

#include <rt/err.h>
#include <rt/string.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

struct DrvVD
{
    PDMIMEDIA IMedia;
    PVDISK pDisk;
    unsigned iMergeSource;
    unsigned iMergeTarget;
};

DrvVD *thisOf(PDMIMEDIA *pInterface)
{
    return reinterpret_cast<DrvVD *>(pInterface);
}

void *vdQueryInterface(PPDMIBASE pInterface, const char *pszIID)
{
    PPDMDRVINS pDrvIns = PDMIBASE_2_PDMDRV(pInterface);
    if (!std::strcmp(pszIID, PDMIBASE_IID))
        return pInterface;
    if (!std::strcmp(pszIID, PDMIMEDIA_IID))
        return &PDMINS_2_DATA<DrvVD>(pDrvIns)->IMedia;
    return nullptr;
}

int vdRead(PDMIMEDIA *pInterface, uint64_t off, void *pvBuf, size_t cb)
{
    return VDRead(thisOf(pInterface)->pDisk, off, pvBuf, cb);
}

int vdWrite(PDMIMEDIA *pInterface, uint64_t off, const void *pvBuf, size_t cb)
{
    return VDWrite(thisOf(pInterface)->pDisk, off, pvBuf, cb);
}

int vdFlush(PDMIMEDIA *pInterface)
{
    return VDFlush(thisOf(pInterface)->pDisk);
}

uint64_t vdGetSize(PDMIMEDIA *pInterface)
{
    return VDGetSize(thisOf(pInterface)->pDisk, VD_LAST_IMAGE);
}

bool vdIsReadOnly(PDMIMEDIA *pInterface)
{
    return VDIsReadOnly(thisOf(pInterface)->pDisk);
}

struct ProgressRelay
{
    PFNPDMMEDIAPROGRESS pfn;
    void *pvUser;
};

int relayProgress(void *pvUser, unsigned uPercent)
{
    auto *pRelay = static_cast<ProgressRelay *>(pvUser);
    int rc = pRelay->pfn ? pRelay->pfn(pRelay->pvUser, uPercent) : VINF_SUCCESS;
    // A failing status cancels the merge while data is still being copied. At 100 % the images
    // are already joined and the merged one deleted: reporting that as a failure would make the
    // caller keep a registry that names a file which is gone, so the completion stands.
    return uPercent >= 100 ? VINF_SUCCESS : rc;
}

int vdMerge(PDMIMEDIA *pInterface, PFNPDMMEDIAPROGRESS pfnProgress, void *pvUser)
{
    DrvVD *pThis = thisOf(pInterface);
    if (pThis->iMergeSource == UINT32_MAX || pThis->iMergeTarget == UINT32_MAX)
        return VERR_INVALID_STATE;   // the configuration marked no merge
    ProgressRelay relay{pfnProgress, pvUser};
    VDINTERFACEPROGRESS progress = {sizeof(progress), VDINTERFACETYPE_PROGRESS, relayProgress};
    VDINTERFACE ifProgress;
    PVDINTERFACE pIfs = nullptr;
    int rc = VDInterfaceAdd(&ifProgress, "DrvVD_Progress", VDINTERFACETYPE_PROGRESS, &progress, &relay, &pIfs);
    if (RT_SUCCESS(rc))
        rc = VDMerge(pThis->pDisk, pThis->iMergeSource, pThis->iMergeTarget, pIfs);
    // A cancelled or failed merge leaves the chain and its markers as they were: the disk stays
    // usable and the merge can be asked for again.
    if (RT_SUCCESS(rc))
        pThis->iMergeSource = pThis->iMergeTarget = UINT32_MAX;
    return rc;
}

int vdConstruct(PPDMDRVINS pDrvIns, PCFGMNODE pCfg, uint32_t)
{
    DrvVD *pThis = PDMINS_2_DATA<DrvVD>(pDrvIns);
    pDrvIns->IBase.pfnQueryInterface = vdQueryInterface;
    pThis->IMedia = {vdRead, vdWrite, vdFlush, vdGetSize, vdIsReadOnly, vdMerge};
    pThis->iMergeSource = pThis->iMergeTarget = UINT32_MAX;

    bool fReadOnly = false, fShareable = false;
    CFGMR3QueryBool(pCfg, "ReadOnly", &fReadOnly);
    CFGMR3QueryBool(pCfg, "Shareable", &fShareable);
    unsigned fOpen = (fReadOnly ? VD_OPEN_FLAGS_READONLY : 0) | (fShareable ? VD_OPEN_FLAGS_SHAREABLE : 0);

    // The top image's node first; the base is the deepest "Parent".
    std::vector<PCFGMNODE> chain;
    for (PCFGMNODE pNode = pCfg; pNode; pNode = CFGMR3GetChild(pNode, "Parent"))
        chain.push_back(pNode);

    // Parents are only read, so other chains standing on them (a linked clone, another
    // snapshot's disk) may run at the same time. The images an online merge writes or
    // re-points (from the lower marked one up) open as the top does.
    size_t cBelowMerge = chain.size() - 1; // images below the lowest one a merge touches
    for (size_t i = 0; i < chain.size(); i++)
    {
        bool fMark = false;
        if ((RT_SUCCESS(CFGMR3QueryBool(chain[i], "MergeSource", &fMark)) && fMark)
            || (RT_SUCCESS(CFGMR3QueryBool(chain[i], "MergeTarget", &fMark)) && fMark))
            cBelowMerge = std::min(cBelowMerge, chain.size() - 1 - i);
    }

    int rc = VDCreate(nullptr, VDTYPE_HDD, &pThis->pDisk);
    if (RT_FAILURE(rc))
        return rc;
    for (size_t i = chain.size(); i-- > 0;)
    {
        bool const fParentOnly = chain.size() - 1 - i < cBelowMerge;
        unsigned const fImageOpen = fParentOnly ? (fOpen & ~VD_OPEN_FLAGS_SHAREABLE) | VD_OPEN_FLAGS_READONLY : fOpen;
        char *pszPath = nullptr, *pszFormat = nullptr;
        rc = CFGMR3QueryStringAlloc(chain[i], "Path", &pszPath);
        if (RT_SUCCESS(rc))
            rc = CFGMR3QueryStringAlloc(chain[i], "Format", &pszFormat);
        if (RT_SUCCESS(rc))
        {
            rc = VDOpen(pThis->pDisk, pszFormat, pszPath, fImageOpen, nullptr);
            if (RT_FAILURE(rc))
                rc = PDMDrvHlpVMSetError(pDrvIns, rc, __FILE__, __LINE__, __func__,
                                         "Failed to open image '%s' in %s mode", pszPath,
                                         (fImageOpen & VD_OPEN_FLAGS_READONLY) ? "read-only" : "read-write");
        }
        RTStrFree(pszPath);
        RTStrFree(pszFormat);
        if (RT_FAILURE(rc))
            return rc;   // the destructor closes what was opened
        unsigned iImage = unsigned(chain.size() - 1 - i);
        bool fMark = false;
        if (RT_SUCCESS(CFGMR3QueryBool(chain[i], "MergeSource", &fMark)) && fMark)
            pThis->iMergeSource = iImage;
        if (RT_SUCCESS(CFGMR3QueryBool(chain[i], "MergeTarget", &fMark)) && fMark)
            pThis->iMergeTarget = iImage;
    }
    return VINF_SUCCESS;
}

void vdDestruct(PPDMDRVINS pDrvIns)
{
    DrvVD *pThis = PDMINS_2_DATA<DrvVD>(pDrvIns);
    if (pThis->pDisk)
        VDDestroy(pThis->pDisk);
    pThis->pDisk = nullptr;
}

PDMDRVREG makeVdReg()
{
    PDMDRVREG reg{};
    reg.u32Version = PDM_DRVREG_VERSION;
    std::strcpy(reg.szName, "VD");
    reg.pszDescription = "Disk image chain through the disk image library.";
    reg.cMaxInstances = UINT32_MAX;
    reg.cbInstance = sizeof(DrvVD);
    reg.pfnConstruct = vdConstruct;
    reg.pfnDestruct = vdDestruct;
    reg.u32VersionEnd = PDM_DRVREG_VERSION;
    return reg;
}

} // namespace

const PDMDRVREG g_DrvVD = makeVdReg();
