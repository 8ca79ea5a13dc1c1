// Saving and restoring a VM through its saved-state units.
//
// A save of a running VM is live: the units with live callbacks write passes on the calling
// thread while the guest goes on, until every unit votes that the rest fits the allowed
// downtime (or the pass limit is reached). Then the VM is suspended and every unit writes its
// final pass on an emulation thread. A load runs wholly on an emulation thread and calls each
// unit's load callback for every pass of it in the file.
#include "ssm-vm-internal.h"
#include "vm-internal.h"

#include <vmm/vmsave.h>
#include <vmm/vmreq.h>

#include <rt/err.h>

#include <algorithm>

namespace {

constexpr uint32_t kMaxLivePasses = 16;
constexpr uint32_t kFileMaxDowntimeMs = 250;
constexpr size_t kMaxSavedUnitName = 96;

/** One save or load: the VM, its units, the handle and the caller's progress. */
struct SsmOp
{
    PVM pVM = nullptr;
    SsmUnitList units;
    PSSMHANDLE pSSM = nullptr;
    PFNVMPROGRESS pfnProgress = nullptr;
    void *pvProgressUser = nullptr;
    unsigned uLastPercent = 0;
};

/** Reports progress; a failing callback cancels the operation. */
int progress(SsmOp &op, unsigned uPercent)
{
    uPercent = std::min(uPercent, 100u);
    if (ssmR3OpCancelled(op.pVM))
        return VERR_SSM_CANCELLED;
    if (!op.pfnProgress || (uPercent == op.uLastPercent && uPercent != 0))
        return VINF_SUCCESS;
    op.uLastPercent = uPercent;
    if (RT_FAILURE(op.pfnProgress(op.pVM, uPercent, op.pvProgressUser)))
    {
        SSMR3Cancel(op.pVM);
        return VERR_SSM_CANCELLED;
    }
    return VINF_SUCCESS;
}

/** Writes one pass of one unit (a unit header, what the callback puts, a terminator). */
template <typename Fn>
int writeUnit(SsmOp &op, const SsmUnit &unit, uint32_t uPass, Fn fnExec)
{
    int rc = SSMR3BeginUnit(op.pSSM, unit.name.c_str(), unit.iInstance, unit.uVersion, uPass);
    if (RT_FAILURE(rc))
        return rc;
    int rcExec = fnExec();
    rc = SSMR3EndUnit(op.pSSM);
    return RT_FAILURE(rcExec) ? rcExec : rc;
}

int livePasses(SsmOp &op)
{
    for (auto &unit : op.units)
        if (unit->pfnLivePrep)
            if (int rc = unit->pfnLivePrep(op.pSSM, unit->pvUser); RT_FAILURE(rc))
                return rc;
    // More passes are pointless once someone else stopped the guest (or powered it off).
    for (uint32_t uPass = 0; uPass < kMaxLivePasses && VMR3GetState(op.pVM) == VMSTATE_RUNNING_LS; uPass++)
    {
        for (auto &unit : op.units)
        {
            if (!unit->pfnLiveExec || unit->fLiveDone)
                continue;
            int rc = writeUnit(op, *unit, uPass, [&] { return unit->pfnLiveExec(op.pSSM, unit->pvUser, uPass); });
            if (RT_FAILURE(rc))
                return rc;
        }
        // The live part counts for the first half; each pass halves what is left of it.
        if (int rc = progress(op, 50 - 50 / (uPass + 2)); RT_FAILURE(rc))
            return rc;
        bool fAnotherPass = false;
        for (auto &unit : op.units)
        {
            if (!unit->pfnLiveVote || unit->fLiveDone)
                continue;
            int rc = unit->pfnLiveVote(op.pSSM, unit->pvUser, uPass);
            if (rc == VINF_SSM_VOTE_FOR_ANOTHER_PASS)
                fAnotherPass = true;
            else if (rc == VINF_SSM_VOTE_DONE_DONT_CALL_AGAIN)
                unit->fLiveDone = true;
            else if (RT_FAILURE(rc))
                return rc;
        }
        if (!fAnotherPass)
            break;
    }
    return VINF_SUCCESS;
}

/** The final pass of every unit, with the VM stopped (runs on an emulation thread). */
int finalPass(SsmOp *pOp)
{
    SsmOp &op = *pOp;
    for (auto &unit : op.units)
        if (unit->pfnSavePrep)
            unit->pfnSavePrep(op.pSSM, unit->pvUser);
    int rc = VINF_SUCCESS;
    size_t iUnit = 0;
    for (auto &unit : op.units)
    {
        // A driver detached since the save started is gone, and so is its unit.
        if (unit->pDrvIns && !ssmR3UnitRegistered(op.pVM, unit.get()))
            continue;
        if (unit->pfnSaveExec)
            rc = writeUnit(op, *unit, SSM_PASS_FINAL, [&] {
                unit->pfnSaveExec(op.pSSM, unit->pvUser);
                return VINF_SUCCESS;
            });
        else if (unit->pfnDrvSaveExec)
            rc = writeUnit(op, *unit, SSM_PASS_FINAL, [&] { return unit->pfnDrvSaveExec(unit->pDrvIns, op.pSSM); });
        if (RT_SUCCESS(rc))
            rc = progress(op, static_cast<unsigned>(50 + 50 * ++iUnit / op.units.size()));
        if (RT_FAILURE(rc))
            break;
    }
    for (auto &unit : op.units)
        if (unit->pfnSaveDone)
            unit->pfnSaveDone(op.pSSM, unit->pvUser);
    return rc;
}

int suspendForSave(PVM pVM)
{
    int rc = vmR3Transition(pVM, {VMSTATE_RUNNING_LS}, VMSTATE_SUSPENDING_LS);
    if (RT_SUCCESS(rc))
        rc = vmR3Transition(pVM, {VMSTATE_SUSPENDING_LS}, VMSTATE_SUSPENDED_LS);
    return rc;
}

/** Why the live save cannot go on when someone else moved the VM. */
int liveStateFailure(PVM pVM)
{
    switch (VMR3GetState(pVM))
    {
        case VMSTATE_OFF_LS:
            vmR3Transition(pVM, {VMSTATE_OFF_LS}, VMSTATE_OFF);
            return VERR_SSM_LIVE_POWERED_OFF;
        case VMSTATE_FATAL_ERROR:
        case VMSTATE_FATAL_ERROR_LS:
            return VERR_SSM_LIVE_FATAL_ERROR;
        case VMSTATE_GURU_MEDITATION:
        case VMSTATE_GURU_MEDITATION_LS:
            return VERR_SSM_LIVE_GURU_MEDITATION;
        default:
            return VERR_VM_INVALID_VM_STATE;
    }
}

/**
 * The save behind VMR3Save and VMR3Teleport: to a file (pszFilename) or to a stream.
 */
int saveCommon(PVM pVM, const char *pszFilename, PCSSMSTRMOPS pOps, void *pvOpsUser, uint32_t cMsMaxDowntime,
               PFNVMPROGRESS pfnProgress, void *pvProgressUser, bool *pfSuspended)
{
    *pfSuspended = false;
    SsmOp op;
    op.pVM = pVM;
    op.pfnProgress = pfnProgress;
    op.pvProgressUser = pvProgressUser;

    // A running VM is saved live; a suspended one in a single pass.
    bool fLive = true;
    int rc = vmR3Transition(pVM, {VMSTATE_RUNNING}, VMSTATE_RUNNING_LS);
    if (RT_FAILURE(rc))
    {
        fLive = false;
        rc = vmR3Transition(pVM, {VMSTATE_SUSPENDED}, VMSTATE_SAVING);
        if (RT_FAILURE(rc))
            return rc;
    }
    rc = ssmR3OpBegin(pVM, &op.units);
    if (RT_FAILURE(rc))
    {
        vmR3Transition(pVM, {fLive ? VMSTATE_RUNNING_LS : VMSTATE_SAVING},
                       fLive ? VMSTATE_RUNNING : VMSTATE_SUSPENDED);
        return rc;
    }
    pVM->pSsm->fLive = fLive;
    pVM->pSsm->cMsMaxDowntime = cMsMaxDowntime;

    uint32_t fFlags = fLive ? SSM_CREATE_F_LIVE : 0;
    rc = pszFilename ? SSMR3CreateFile(pszFilename, fFlags, &op.pSSM)
                     : SSMR3CreateStream(pOps, pvOpsUser, fFlags, &op.pSSM);
    if (RT_SUCCESS(rc))
    {
        ssmR3OpSetHandle(pVM, op.pSSM);
        rc = progress(op, 0);
    }
    bool fSuspendedHere = false;
    if (RT_SUCCESS(rc) && fLive)
    {
        rc = livePasses(op);
        // Stop the guest for the final pass unless someone else already did.
        if (RT_SUCCESS(rc) && VMR3GetState(pVM) != VMSTATE_SUSPENDED_EXT_LS)
        {
            rc = VMR3ReqCallWait(pVM, VMCPUID_ANY, reinterpret_cast<PFNRT>(suspendForSave), 1, pVM);
            fSuspendedHere = RT_SUCCESS(rc);
            if (RT_FAILURE(rc))
                rc = liveStateFailure(pVM);
        }
    }
    if (RT_SUCCESS(rc))
        rc = VMR3ReqCallWait(pVM, VMCPUID_ANY, reinterpret_cast<PFNRT>(finalPass), 1, &op);
    if (RT_SUCCESS(rc) && VMR3GetState(pVM) == VMSTATE_OFF_LS)
        rc = VERR_SSM_LIVE_POWERED_OFF;   // powered off during the final pass
    if (ssmR3OpCancelled(pVM))
        rc = VERR_SSM_CANCELLED;
    if (op.pSSM)
    {
        ssmR3OpSetHandle(pVM, nullptr);
        if (RT_SUCCESS(rc))
            rc = SSMR3FinishFile(op.pSSM);   // deletes what it wrote when it fails
        else
            SSMR3AbortFile(op.pSSM);         // closes the stream as cancelled; a file is deleted
    }
    ssmR3OpEnd(pVM);

    // Where the VM ends: suspended when it was stopped for (or during) the save, else running.
    if (fLive && !fSuspendedHere && VMR3GetState(pVM) == VMSTATE_RUNNING_LS)
        vmR3Transition(pVM, {VMSTATE_RUNNING_LS}, VMSTATE_RUNNING);
    else
        vmR3Transition(pVM, {VMSTATE_SUSPENDED_LS, VMSTATE_SUSPENDED_EXT_LS, VMSTATE_SAVING}, VMSTATE_SUSPENDED);
    if (VMR3GetState(pVM) == VMSTATE_OFF_LS)
        vmR3Transition(pVM, {VMSTATE_OFF_LS}, VMSTATE_OFF);
    *pfSuspended = fSuspendedHere;
    if (RT_FAILURE(rc))
        return rc;
    progress(op, 100);
    return fSuspendedHere ? VINF_SSM_LIVE_SUSPENDED : VINF_SUCCESS;
}

const SsmUnit *findUnit(const SsmUnitList &units, const char *pszName, uint32_t iInstance)
{
    for (const auto &unit : units)
        if (unit->name == pszName && unit->iInstance == iInstance)
            return unit.get();
    return nullptr;
}

/** Reads every unit of the open handle in file order (runs on an emulation thread). */
int loadUnits(SsmOp *pOp)
{
    SsmOp &op = *pOp;
    PVM pVM = op.pVM;
    int rc = VINF_SUCCESS;
    for (auto &unit : op.units)
        if (unit->pfnLoadPrep && RT_SUCCESS(rc))
            rc = unit->pfnLoadPrep(op.pSSM, unit->pvUser);
    uint64_t cUnits = 0;
    while (RT_SUCCESS(rc))
    {
        char szName[kMaxSavedUnitName];
        uint32_t iInstance = 0, uVersion = 0, uPass = 0;
        rc = SSMR3NextUnitEx(op.pSSM, szName, sizeof(szName), &iInstance, &uVersion, &uPass);
        if (rc == VINF_EOF)
        {
            rc = VINF_SUCCESS;
            break;
        }
        if (RT_FAILURE(rc))
            break;
        const SsmUnit *pUnit = findUnit(op.units, szName, iInstance);
        if (!pUnit || (!pUnit->pfnLoadExec && !pUnit->pfnDrvLoadExec))
        {
            rc = VMSetError(pVM, VERR_SSM_UNIT_NOT_FOUND, __FILE__, __LINE__, __func__,
                            "Found no handler for unit '%s' instance #%u", szName, iInstance);
            break;
        }
        rc = pUnit->pfnLoadExec ? pUnit->pfnLoadExec(op.pSSM, pUnit->pvUser, uVersion, uPass)
                                : pUnit->pfnDrvLoadExec(pUnit->pDrvIns, op.pSSM, uVersion, uPass);
        if (RT_SUCCESS(rc))
        {
            rc = SSMR3CheckUnitFullyRead(op.pSSM);
            if (rc == VERR_SSM_LOADED_TOO_LITTLE)
                VMSetError(pVM, rc, __FILE__, __LINE__, __func__,
                           "Unit '%s' instance #%u (pass %#x) did not read all its data", szName, iInstance, uPass);
        }
        // Without a unit count up front, each unit takes a share of what is left.
        if (RT_SUCCESS(rc))
            rc = progress(op, 99 - 99 / static_cast<unsigned>(++cUnits + 1));
    }
    for (auto &unit : op.units)
        if (unit->pfnLoadDone)
        {
            int rcDone = unit->pfnLoadDone(op.pSSM, unit->pvUser);
            if (RT_SUCCESS(rc) && RT_FAILURE(rcDone))
                rc = rcDone;
        }
    return rc;
}

int loadCommon(PVM pVM, const char *pszFilename, PCSSMSTRMOPS pOps, void *pvOpsUser, PFNVMPROGRESS pfnProgress,
               void *pvProgressUser)
{
    SsmOp op;
    op.pVM = pVM;
    op.pfnProgress = pfnProgress;
    op.pvProgressUser = pvProgressUser;
    int rc = vmR3Transition(pVM, {VMSTATE_CREATED}, VMSTATE_LOADING);
    if (RT_FAILURE(rc))
        return rc;
    rc = ssmR3OpBegin(pVM, &op.units);
    if (RT_FAILURE(rc))
    {
        vmR3Transition(pVM, {VMSTATE_LOADING}, VMSTATE_CREATED);
        return rc;
    }
    rc = pszFilename ? SSMR3Open(pszFilename, 0, &op.pSSM) : SSMR3OpenStream(pOps, pvOpsUser, &op.pSSM);
    if (RT_SUCCESS(rc))
    {
        ssmR3OpSetHandle(pVM, op.pSSM);
        rc = progress(op, 0);
        if (RT_SUCCESS(rc))
            rc = VMR3ReqCallWait(pVM, VMCPUID_ANY, reinterpret_cast<PFNRT>(loadUnits), 1, &op);
        if (ssmR3OpCancelled(pVM))
            rc = VERR_SSM_CANCELLED;
        ssmR3OpSetHandle(pVM, nullptr);
        int rcClose = SSMR3Close(op.pSSM);
        if (RT_SUCCESS(rc) && RT_FAILURE(rcClose))
            rc = rcClose;
    }
    ssmR3OpEnd(pVM);
    if (RT_FAILURE(rc))
    {
        vmR3Transition(pVM, {VMSTATE_LOADING}, VMSTATE_LOAD_FAILURE);
        return rc;
    }
    vmR3Transition(pVM, {VMSTATE_LOADING}, VMSTATE_SUSPENDED);
    progress(op, 100);
    return VINF_SUCCESS;
}

bool streamOpsValid(PCSSMSTRMOPS pOps)
{
    return pOps && pOps->u32Version == SSMSTRMOPS_VERSION && pOps->u32EndVersion == SSMSTRMOPS_VERSION;
}

} // namespace

int VMR3Save(PVM pVM, const char *pszFilename, bool, PFNVMPROGRESS pfnProgress, void *pvUser, bool *pfSuspended)
{
    // The VM ends suspended whether the caller continues or powers off: both go on from there.
    if (!vmIsValid(pVM))
        return VERR_INVALID_VM_HANDLE;
    if (!pszFilename || !*pszFilename || !pfSuspended)
        return VERR_INVALID_PARAMETER;
    return saveCommon(pVM, pszFilename, nullptr, nullptr, kFileMaxDowntimeMs, pfnProgress, pvUser, pfSuspended);
}

int VMR3Teleport(PVM pVM, uint32_t cMsMaxDowntime, PCSSMSTRMOPS pStreamOps, void *pvStreamOpsUser,
                 PFNVMPROGRESS pfnProgress, void *pvProgressUser, bool *pfSuspended)
{
    if (!vmIsValid(pVM))
        return VERR_INVALID_VM_HANDLE;
    if (!streamOpsValid(pStreamOps) || !pfSuspended)
        return VERR_INVALID_PARAMETER;
    return saveCommon(pVM, nullptr, pStreamOps, pvStreamOpsUser, cMsMaxDowntime, pfnProgress, pvProgressUser,
                      pfSuspended);
}

int VMR3LoadFromFile(PVM pVM, const char *pszFilename, PFNVMPROGRESS pfnProgress, void *pvUser)
{
    if (!vmIsValid(pVM))
        return VERR_INVALID_VM_HANDLE;
    if (!pszFilename || !*pszFilename)
        return VERR_INVALID_PARAMETER;
    return loadCommon(pVM, pszFilename, nullptr, nullptr, pfnProgress, pvUser);
}

int VMR3LoadFromStream(PVM pVM, PCSSMSTRMOPS pStreamOps, void *pvStreamOpsUser, PFNVMPROGRESS pfnProgress,
                       void *pvProgressUser)
{
    if (!vmIsValid(pVM))
        return VERR_INVALID_VM_HANDLE;
    if (!streamOpsValid(pStreamOps))
        return VERR_INVALID_PARAMETER;
    return loadCommon(pVM, nullptr, pStreamOps, pvStreamOpsUser, pfnProgress, pvProgressUser);
}
