// The two-way link between a console-side object and its monitor driver.
#include <client/driver-link.h>

#include "console-log.h"

#include <vmm/cfgm.h>
#include <vmm/pdmdrv.h>

#include <rt/err.h>

PDMDRVINS *DriverLinkTarget::linkedDriver()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pDrvIns;
}

bool DriverLinkTarget::linkDriver(PDMDRVINS *pDrvIns, DriverLinkTarget **ppSlot)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_pDrvIns)
        return false;
    m_pDrvIns = pDrvIns;
    m_ppDrvSlot = ppSlot;
    return true;
}

void DriverLinkTarget::unlinkDriver(PDMDRVINS *pDrvIns)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_pDrvIns != pDrvIns)
        return;
    m_pDrvIns = nullptr;
    m_ppDrvSlot = nullptr;
}

DriverLinkTarget::~DriverLinkTarget()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_ppDrvSlot)
        *m_ppDrvSlot = nullptr;
}

int quilcDrvCheckFrame(PDMDRVINS *pDrvIns, CFGMNODE *pCfg, uint32_t fFlags, const char *pszConstructor)
{
    if (!PDM_VERSION_ARE_COMPATIBLE(pDrvIns->u32Version, PDM_DRVINS_VERSION))
    {
        quilcLogRel("AssertLogRel %s(%d) %s: %s\n", __FILE__, __LINE__, pszConstructor,
                    "PDM_VERSION_ARE_COMPATIBLE((pDrvIns)->u32Version, PDM_DRVINS_VERSION)");
        quilcLogRel("DrvIns=%#x  mine=%#x\n", pDrvIns->u32Version, PDM_DRVINS_VERSION);
        return VERR_PDM_DRVINS_VERSION_MISMATCH;
    }
    if (!PDM_VERSION_ARE_COMPATIBLE(pDrvIns->pHlpR3->u32Version, PDM_DRVHLPR3_VERSION))
    {
        quilcLogRel("AssertLogRel %s(%d) %s: %s\n", __FILE__, __LINE__, pszConstructor,
                    "PDM_VERSION_ARE_COMPATIBLE((pDrvIns)->pHlpR3->u32Version, PDM_DRVHLPR3_VERSION)");
        quilcLogRel("DrvHlp=%#x  mine=%#x\n", pDrvIns->pHlpR3->u32Version, PDM_DRVHLPR3_VERSION);
        return VERR_PDM_DRVHLPR3_VERSION_MISMATCH;
    }
    if (!CFGMR3AreValuesValid(pCfg, "Object\0"))
        return VERR_PDM_DRVINS_UNKNOWN_CFG_VALUES;
    PDMIBASE *pBaseBelow = nullptr;
    if (pDrvIns->pHlpR3->pfnAttach(pDrvIns, fFlags, &pBaseBelow) != VERR_PDM_NO_ATTACHED_DRIVER)
        return VERR_PDM_DRVINS_NO_ATTACH;
    return VINF_SUCCESS;
}

int quilcDrvLinkObject(PDMDRVINS *pDrvIns, CFGMNODE *pCfg, DriverLinkTarget **ppSlot)
{
    void *pvObject = nullptr;
    if (int const vrc = CFGMR3QueryPtr(pCfg, "Object", &pvObject); RT_FAILURE(vrc))
        return vrc;
    auto *pTarget = static_cast<DriverLinkTarget *>(pvObject);
    if (!pTarget || !pTarget->linkDriver(pDrvIns, ppSlot))
        return VERR_INVALID_PARAMETER;
    *ppSlot = pTarget;
    return VINF_SUCCESS;
}

bool quilcDrvVersionsOk(const PDMDRVINS *pDrvIns)
{
    return PDM_VERSION_ARE_COMPATIBLE(pDrvIns->u32Version, PDM_DRVINS_VERSION)
        && PDM_VERSION_ARE_COMPATIBLE(pDrvIns->pHlpR3->u32Version, PDM_DRVHLPR3_VERSION);
}
