// Unit registration, cancelling the running save or load, and configuration errors.
#include "ssm-vm-internal.h"
#include "vm-internal.h"

#include <vmm/vmm-testhooks.h>

#include <rt/err.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace {

/** Longest unit name the file layout holds, with its terminator. */
constexpr size_t kMaxUnitName = 52;

/** Which VM a live handle belongs to, for calls that only get the handle. */
std::mutex g_handleLock;
std::map<PSSMHANDLE, PVM> g_handleOwners;

int addUnit(PVM pVM, std::shared_ptr<SsmUnit> unit)
{
    SsmVmState *pSsm = pVM->pSsm.get();
    std::lock_guard<std::mutex> guard(pSsm->lock);
    for (const auto &other : pSsm->units)
        if (other->name == unit->name && other->iInstance == unit->iInstance)
            return VERR_SSM_UNIT_EXISTS;
    pSsm->units.push_back(std::move(unit));
    return VINF_SUCCESS;
}

/** Registration is open from creation until destruction starts. */
bool registrationOpen(PVM pVM)
{
    VMSTATE enmState = VMR3GetState(pVM);
    return enmState != VMSTATE_DESTROYING && enmState != VMSTATE_TERMINATED;
}

} // namespace

int SSMR3RegisterExternal(PVM pVM, const char *pszName, uint32_t iInstance, uint32_t uVersion, size_t,
                          PFNSSMEXTLIVEPREP pfnLivePrep, PFNSSMEXTLIVEEXEC pfnLiveExec,
                          PFNSSMEXTLIVEVOTE pfnLiveVote, PFNSSMEXTSAVEPREP pfnSavePrep,
                          PFNSSMEXTSAVEEXEC pfnSaveExec, PFNSSMEXTSAVEDONE pfnSaveDone,
                          PFNSSMEXTLOADPREP pfnLoadPrep, PFNSSMEXTLOADEXEC pfnLoadExec,
                          PFNSSMEXTLOADDONE pfnLoadDone, void *pvUser)
{
    if (!vmIsValid(pVM))
        return VERR_INVALID_VM_HANDLE;
    if (!pszName || !*pszName)
        return VERR_INVALID_PARAMETER;
    if (std::strlen(pszName) >= kMaxUnitName)
        return VERR_OUT_OF_RANGE;
    if (!registrationOpen(pVM))
        return VERR_VM_INVALID_VM_STATE;
    auto unit = std::make_shared<SsmUnit>();
    unit->name = pszName;
    unit->iInstance = iInstance;
    unit->uVersion = uVersion;
    unit->pfnLivePrep = pfnLivePrep;
    unit->pfnLiveExec = pfnLiveExec;
    unit->pfnLiveVote = pfnLiveVote;
    unit->pfnSavePrep = pfnSavePrep;
    unit->pfnSaveExec = pfnSaveExec;
    unit->pfnSaveDone = pfnSaveDone;
    unit->pfnLoadPrep = pfnLoadPrep;
    unit->pfnLoadExec = pfnLoadExec;
    unit->pfnLoadDone = pfnLoadDone;
    unit->pvUser = pvUser;
    return addUnit(pVM, std::move(unit));
}

int ssmR3RegisterDriver(PVM pVM, PPDMDRVINS pDrvIns, uint32_t uVersion, PFNSSMDRVSAVEEXEC pfnSaveExec,
                        PFNSSMDRVLOADEXEC pfnLoadExec)
{
    if (!pDrvIns || (!pfnSaveExec && !pfnLoadExec))
        return VERR_INVALID_PARAMETER;
    if (!registrationOpen(pVM))
        return VERR_VM_INVALID_VM_STATE;
    // The unit carries the driver's name and its instance number.
    auto unit = std::make_shared<SsmUnit>();
    unit->name = pDrvIns->pReg->szName;
    unit->iInstance = pDrvIns->iInstance;
    unit->uVersion = uVersion;
    unit->pDrvIns = pDrvIns;
    unit->pfnDrvSaveExec = pfnSaveExec;
    unit->pfnDrvLoadExec = pfnLoadExec;
    return addUnit(pVM, std::move(unit));
}

int VMMTestSetUnitVersion(PVM pVM, const char *pszName, uint32_t iInstance, uint32_t uVersion)
{
    if (!vmIsValid(pVM) || !pszName)
        return VERR_INVALID_PARAMETER;
    SsmVmState *pSsm = pVM->pSsm.get();
    std::lock_guard<std::mutex> guard(pSsm->lock);
    for (auto &unit : pSsm->units)
        if (unit->name == pszName && unit->iInstance == iInstance)
        {
            unit->uVersion = uVersion;
            return VINF_SUCCESS;
        }
    return VERR_SSM_UNIT_NOT_FOUND;
}

void ssmR3DeregisterDriver(PVM pVM, PPDMDRVINS pDrvIns)
{
    if (!pVM->pSsm)
        return;
    SsmVmState *pSsm = pVM->pSsm.get();
    std::lock_guard<std::mutex> guard(pSsm->lock);
    std::erase_if(pSsm->units, [pDrvIns](const auto &unit) { return unit->pDrvIns == pDrvIns; });
}

bool ssmR3UnitRegistered(PVM pVM, const SsmUnit *pUnit)
{
    SsmVmState *pSsm = pVM->pSsm.get();
    std::lock_guard<std::mutex> guard(pSsm->lock);
    return std::any_of(pSsm->units.begin(), pSsm->units.end(),
                       [pUnit](const auto &unit) { return unit.get() == pUnit; });
}

int ssmR3OpBegin(PVM pVM, SsmUnitList *pUnits)
{
    SsmVmState *pSsm = pVM->pSsm.get();
    std::lock_guard<std::mutex> guard(pSsm->lock);
    if (pSsm->fOpActive)
        return VERR_SSM_INVALID_STATE;
    pSsm->fOpActive = true;
    pSsm->fCancelled = false;
    pSsm->pActive = nullptr;
    pSsm->fLive = false;
    for (auto &unit : pSsm->units)
        unit->fLiveDone = false;
    *pUnits = pSsm->units;
    return VINF_SUCCESS;
}

void ssmR3OpSetHandle(PVM pVM, PSSMHANDLE pSSM)
{
    SsmVmState *pSsm = pVM->pSsm.get();
    std::lock_guard<std::mutex> guard(pSsm->lock);
    {
        std::lock_guard<std::mutex> owners(g_handleLock);
        if (pSsm->pActive)
            g_handleOwners.erase(pSsm->pActive);
        if (pSSM)
            g_handleOwners[pSSM] = pVM;
    }
    pSsm->pActive = pSSM;
    if (pSSM && pSsm->fCancelled)
        SSMR3CancelHandle(pSSM);
}

bool ssmR3OpCancelled(PVM pVM)
{
    SsmVmState *pSsm = pVM->pSsm.get();
    std::lock_guard<std::mutex> guard(pSsm->lock);
    return pSsm->fCancelled;
}

void ssmR3OpEnd(PVM pVM)
{
    ssmR3OpSetHandle(pVM, nullptr);
    SsmVmState *pSsm = pVM->pSsm.get();
    std::lock_guard<std::mutex> guard(pSsm->lock);
    pSsm->fOpActive = false;
    pSsm->fLive = false;
}

int SSMR3Cancel(PVM pVM)
{
    if (!vmIsValid(pVM))
        return VERR_INVALID_VM_HANDLE;
    SsmVmState *pSsm = pVM->pSsm.get();
    std::lock_guard<std::mutex> guard(pSsm->lock);
    if (!pSsm->fOpActive)
        return VERR_SSM_NO_PENDING_OPERATION;
    if (pSsm->fCancelled)
        return VERR_SSM_ALREADY_CANCELLED;
    pSsm->fCancelled = true;
    // The handle is only freed after ssmR3OpSetHandle(null), which needs this lock.
    if (pSsm->pActive)
        SSMR3CancelHandle(pSsm->pActive);
    return VINF_SUCCESS;
}

int SSMR3SetCfgErrorV(PSSMHANDLE pSSM, const char *pszFile, unsigned iLine, const char *pszFunction,
                      const char *pszFormat, va_list va)
{
    PVM pVM = nullptr;
    {
        std::lock_guard<std::mutex> owners(g_handleLock);
        auto it = g_handleOwners.find(pSSM);
        if (it != g_handleOwners.end())
            pVM = it->second;
    }
    if (pVM)
        VMSetErrorV(pVM, VERR_SSM_LOAD_CONFIG_MISMATCH, pszFile, iLine, pszFunction, pszFormat, va);
    return VERR_SSM_LOAD_CONFIG_MISMATCH;
}

int SSMR3SetCfgError(PSSMHANDLE pSSM, const char *pszFile, unsigned iLine, const char *pszFunction,
                     const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    int rc = SSMR3SetCfgErrorV(pSSM, pszFile, iLine, pszFunction, pszFormat, va);
    va_end(va);
    return rc;
}
