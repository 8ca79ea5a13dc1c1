// The VM handle and its state machine.
//
// Run control (power on, suspend, resume, reset) happens on an emulation thread: called
// elsewhere it is sent to one as a request; called on one it runs inline. Power-off and
// destroy run on their caller's thread, which also receives their state callbacks. State
// callbacks run without the state lock held, so they may call back into the monitor.
#include "vm-internal.h"
#include "pdm-internal.h"
#include "pgm-internal.h"
#include "ssm-vm-internal.h"
#include "testhooks-internal.h"

#include <rt/err.h>
#include <rt/format.h>
#include <rt/string.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace {

constexpr uint32_t kMaxCpus = 64;

bool stateIn(VMSTATE enmState, std::initializer_list<VMSTATE> states)
{
    for (VMSTATE s : states)
        if (s == enmState)
            return true;
    return false;
}

void notifyState(PVM pVM, VMSTATE enmNew, VMSTATE enmOld)
{
    std::vector<VM::AtState> callbacks;
    {
        std::lock_guard<std::mutex> guard(pVM->cbLock);
        callbacks = pVM->atStates;
    }
    for (const auto &cb : callbacks)
        cb.pfn(pVM, enmNew, enmOld, cb.pvUser);
}

/** Moves to enmNew when the current state is one of `from`; the callbacks follow. */
int transition(PVM pVM, std::initializer_list<VMSTATE> from, VMSTATE enmNew)
{
    VMSTATE enmOld;
    {
        std::lock_guard<std::mutex> guard(pVM->stateLock);
        enmOld = pVM->enmState;
        if (!stateIn(enmOld, from))
            return VERR_VM_INVALID_VM_STATE;
        pVM->enmState = enmNew;
        pVM->pUVM->enmLastState = enmNew;
    }
    pVM->cStateChanges++;
    notifyState(pVM, enmNew, enmOld);
    return VINF_SUCCESS;
}

/** The second step of a two-step change: from the state the first step set. */
void advance(PVM pVM, VMSTATE enmFrom, VMSTATE enmNew)
{
    transition(pVM, {enmFrom}, enmNew);
}

constexpr std::initializer_list<VMSTATE> kRunning = {VMSTATE_RUNNING, VMSTATE_RUNNING_LS, VMSTATE_RUNNING_FT};

int powerOnOnEmt(PVM pVM)
{
    int rc = transition(pVM, {VMSTATE_CREATED}, VMSTATE_POWERING_ON);
    if (RT_SUCCESS(rc))
        advance(pVM, VMSTATE_POWERING_ON, VMSTATE_RUNNING);
    return rc;
}

int suspendOnEmt(PVM pVM)
{
    // Suspended during a live save: the save goes on to its final pass with the VM stopped.
    if (RT_SUCCESS(transition(pVM, {VMSTATE_RUNNING_LS}, VMSTATE_SUSPENDING_EXT_LS)))
    {
        pdmR3Freeze(pVM, true);
        advance(pVM, VMSTATE_SUSPENDING_EXT_LS, VMSTATE_SUSPENDED_EXT_LS);
        return VINF_SUCCESS;
    }
    int rc = transition(pVM, kRunning, VMSTATE_SUSPENDING);
    if (RT_SUCCESS(rc))
    {
        pdmR3Freeze(pVM, true);
        advance(pVM, VMSTATE_SUSPENDING, VMSTATE_SUSPENDED);
    }
    return rc;
}

int resumeOnEmt(PVM pVM)
{
    int rc = transition(pVM, {VMSTATE_SUSPENDED}, VMSTATE_RESUMING);
    if (RT_SUCCESS(rc))
    {
        pdmR3Freeze(pVM, false);
        advance(pVM, VMSTATE_RESUMING, VMSTATE_RUNNING);
    }
    return rc;
}

int resetOnEmt(PVM pVM)
{
    VMSTATE enmBack;
    {
        std::lock_guard<std::mutex> guard(pVM->stateLock);
        enmBack = pVM->enmState;
    }
    // A reset returns to where it started: running stays running, suspended stays suspended.
    if (enmBack != VMSTATE_RUNNING && enmBack != VMSTATE_SUSPENDED)
        return VERR_VM_INVALID_VM_STATE;
    int rc = transition(pVM, {enmBack}, VMSTATE_RESETTING);
    if (RT_SUCCESS(rc))
    {
        pdmR3Reset(pVM);
        advance(pVM, VMSTATE_RESETTING, enmBack);
    }
    return rc;
}

/** Runs a run-control step on an emulation thread (inline when already on one). */
int onEmt(PVM pVM, int (*pfn)(PVM), const char *pszFunction)
{
    if (!vmIsValid(pVM))
        return VERR_INVALID_VM_HANDLE;
    if (int rc = vmmTestTakeFailure(pszFunction); RT_FAILURE(rc))
        return rc;
    if (vmmCurrentEmt(pVM))
        return pfn(pVM);
    return VMR3ReqCallWait(pVM, VMCPUID_ANY, reinterpret_cast<PFNRT>(pfn), 1, pVM);
}

void reportError(PUVM pUVM, int rc, const char *pszFile, unsigned iLine, const char *pszFunction,
                 const char *pszFormat, va_list va)
{
    std::vector<UVM::AtError> callbacks;
    {
        std::lock_guard<std::mutex> guard(pUVM->cbLock);
        callbacks = pUVM->atErrors;
    }
    for (const auto &cb : callbacks)
    {
        va_list vaCopy;
        va_copy(vaCopy, va);
        cb.pfn(pUVM, cb.pvUser, rc, pszFile, iLine, pszFunction, pszFormat, vaCopy);
        va_end(vaCopy);
    }
}

void reportErrorF(PUVM pUVM, int rc, const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    reportError(pUVM, rc, __FILE__, __LINE__, __func__, pszFormat, va);
    va_end(va);
}

/** Writes the built tree to the file QUIL_VMM_CFGM_DUMP names (for inspecting a configuration). */
void dumpTreeForInspection(PVM pVM)
{
    const char *pszFile = std::getenv("QUIL_VMM_CFGM_DUMP");
    if (!pszFile || !*pszFile)
        return;
    std::string text = cfgmDumpToString(pVM->cfgmRoot.get());
    if (FILE *pFile = std::fopen(pszFile, "w"))
    {
        std::fwrite(text.data(), 1, text.size(), pFile);
        std::fclose(pFile);
    }
}

struct CreateArgs
{
    PFNCFGMCONSTRUCTOR pfnConstructor;
    void *pvUser;
};

int createOnEmt(PVM pVM, CreateArgs *pArgs)
{
    if (pArgs->pfnConstructor)
    {
        int rc = pArgs->pfnConstructor(pVM->pUVM, pVM, pArgs->pvUser);
        if (RT_FAILURE(rc))
            return rc;
    }
    dumpTreeForInspection(pVM);
    int rc = pgmR3Init(pVM);
    if (RT_SUCCESS(rc))
        rc = pdmR3Init(pVM);
    if (RT_FAILURE(rc))
        return rc;
    pgmR3Register(pVM);
    return transition(pVM, {VMSTATE_CREATING}, VMSTATE_CREATED);
}

/** Frees the VM after its threads have stopped; the user-mode VM drops the VM's reference. */
void freeVM(PVM pVM)
{
    PUVM pUVM = pVM->pUVM;
    vmmStopEmts(pUVM);
    pgmR3Deregister(pVM);
    pdmR3Term(pVM);
    pUVM->pVM = nullptr;
    pVM->u32Magic = 0;
    delete pVM;
    VMR3ReleaseUVM(pUVM);
}

} // namespace

int vmR3Transition(PVM pVM, std::initializer_list<VMSTATE> from, VMSTATE enmNew)
{
    return transition(pVM, from, enmNew);
}

int VMR3Create(uint32_t cCpus, const MonitorUserMethods *pVmm2UserMethods, PFNVMATERROR pfnVMAtError,
               void *pvUserVM, PFNCFGMCONSTRUCTOR pfnCFGMConstructor, void *pvUserCFGM, PVM *ppVM)
{
    if (!ppVM)
        return VERR_INVALID_POINTER;
    *ppVM = nullptr;
    if (cCpus == 0 || cCpus > kMaxCpus)
        return VERR_TOO_MANY_CPUS;
    if (pVmm2UserMethods
        && (pVmm2UserMethods->u32Magic != MONITORUSERMETHODS_MAGIC
            || pVmm2UserMethods->u32EndMagic != MONITORUSERMETHODS_MAGIC
            || pVmm2UserMethods->u32Version != MONITORUSERMETHODS_VERSION))
        return VERR_INVALID_PARAMETER;

    auto *pUVM = new UVM;
    pUVM->pUserMethods = pVmm2UserMethods;
    if (pfnVMAtError)
        pUVM->atErrors.push_back({pfnVMAtError, pvUserVM});
    auto *pVM = new VM;
    pVM->pUVM = pUVM;
    pVM->cCpus = cCpus;
    pVM->cpuPlugged.assign(cCpus, true);
    pVM->guestCr4.assign(cCpus, 0);
    pVM->cNmis.assign(cCpus, 0);
    pVM->cfgmRoot = cfgmCreateRoot(pVM);
    pVM->pSsm = std::make_unique<SsmVmState>();
    pUVM->pVM = pVM;

    int rc = vmmStartEmts(pVM);
    if (RT_SUCCESS(rc))
    {
        CreateArgs args{pfnCFGMConstructor, pvUserCFGM};
        rc = VMR3ReqCallWait(pVM, 0, reinterpret_cast<PFNRT>(createOnEmt), 2, pVM, &args);
    }
    if (RT_FAILURE(rc))
    {
        // The creator learns why even when nothing on the way reported an error itself.
        if (pVM->cErrorsSet == 0)
            reportErrorF(pUVM, rc, "VM creation failed");
        pUVM->enmLastState = VMSTATE_TERMINATED;
        freeVM(pVM);   // handles the constructor retained stay valid until released
        return rc;
    }
    *ppVM = pVM;
    return VINF_SUCCESS;
}

int VMR3PowerOn(PVM pVM) { return onEmt(pVM, powerOnOnEmt, __func__); }
int VMR3Suspend(PVM pVM) { return onEmt(pVM, suspendOnEmt, __func__); }
int VMR3Resume(PVM pVM) { return onEmt(pVM, resumeOnEmt, __func__); }
int VMR3Reset(PVM pVM) { return onEmt(pVM, resetOnEmt, __func__); }

int VMR3PowerOff(PVM pVM)
{
    if (!vmIsValid(pVM))
        return VERR_INVALID_VM_HANDLE;
    if (int rc = vmmTestTakeFailure(__func__); RT_FAILURE(rc))
        return rc;
    // Powered off during a live save: the save fails and moves the VM on to off (so the VM
    // cannot be destroyed under the saving thread).
    if (RT_SUCCESS(transition(pVM, {VMSTATE_RUNNING_LS, VMSTATE_SUSPENDED_LS, VMSTATE_SUSPENDED_EXT_LS},
                              VMSTATE_POWERING_OFF_LS)))
    {
        pdmR3PowerOff(pVM);
        advance(pVM, VMSTATE_POWERING_OFF_LS, VMSTATE_OFF_LS);
        return VINF_SUCCESS;
    }
    int rc = transition(pVM,
                        {VMSTATE_CREATED, VMSTATE_RUNNING, VMSTATE_RUNNING_FT, VMSTATE_SUSPENDED,
                         VMSTATE_DEBUGGING, VMSTATE_DEBUGGING_LS, VMSTATE_FATAL_ERROR,
                         VMSTATE_FATAL_ERROR_LS, VMSTATE_GURU_MEDITATION, VMSTATE_GURU_MEDITATION_LS,
                         VMSTATE_LOAD_FAILURE},
                        VMSTATE_POWERING_OFF);
    if (RT_SUCCESS(rc))
    {
        pdmR3PowerOff(pVM);
        advance(pVM, VMSTATE_POWERING_OFF, VMSTATE_OFF);
    }
    return rc;
}

int VMR3Destroy(PVM pVM)
{
    if (!vmIsValid(pVM))
        return VERR_INVALID_VM_HANDLE;
    if (vmmCurrentEmt(pVM))
        return VERR_VM_THREAD_IS_EMT;   // it would have to wait for itself to stop
    if (int rc = vmmTestTakeFailure(__func__); RT_FAILURE(rc))
        return rc;
    int rc = transition(pVM, {VMSTATE_CREATED, VMSTATE_OFF}, VMSTATE_DESTROYING);
    if (RT_FAILURE(rc))
        return rc;
    vmmStopEmts(pVM->pUVM);
    pdmR3Term(pVM);
    advance(pVM, VMSTATE_DESTROYING, VMSTATE_TERMINATED);
    freeVM(pVM);
    return VINF_SUCCESS;
}

PUVM VMR3GetUVM(PVM pVM)
{
    return vmIsValid(pVM) ? pVM->pUVM : nullptr;
}

PVM VMR3GetVM(PUVM pUVM)
{
    return uvmIsValid(pUVM) ? pUVM->pVM : nullptr;
}

uint32_t VMR3RetainUVM(PUVM pUVM)
{
    if (!uvmIsValid(pUVM))
        return UINT32_MAX;
    return ++pUVM->cRefs;
}

uint32_t VMR3ReleaseUVM(PUVM pUVM)
{
    if (!uvmIsValid(pUVM))
        return UINT32_MAX;
    uint32_t cRefs = --pUVM->cRefs;
    if (cRefs == 0)
    {
        pUVM->u32Magic = 0;
        delete pUVM;
    }
    return cRefs;
}

VMSTATE VMR3GetState(PVM pVM)
{
    if (!vmIsValid(pVM))
        return VMSTATE_TERMINATED;
    std::lock_guard<std::mutex> guard(pVM->stateLock);
    return pVM->enmState;
}

VMSTATE VMR3GetStateU(PUVM pUVM)
{
    return uvmIsValid(pUVM) ? pUVM->enmLastState.load() : VMSTATE_TERMINATED;
}

const char *VMR3GetStateName(VMSTATE enmState)
{
    static const char *const s_apsz[] = {
        "CREATING", "CREATED", "LOADING", "POWERING_ON", "RESUMING", "RUNNING", "RUNNING_LS",
        "RUNNING_FT", "RESETTING", "RESETTING_LS", "SUSPENDING", "SUSPENDING_EXT_LS",
        "SUSPENDING_LS", "SUSPENDED", "SUSPENDED_LS", "SUSPENDED_EXT_LS", "SAVING", "DEBUGGING",
        "DEBUGGING_LS", "POWERING_OFF", "POWERING_OFF_LS", "OFF", "OFF_LS", "FATAL_ERROR",
        "FATAL_ERROR_LS", "GURU_MEDITATION", "GURU_MEDITATION_LS", "LOAD_FAILURE", "DESTROYING",
        "TERMINATED"};
    return enmState < sizeof(s_apsz) / sizeof(s_apsz[0]) ? s_apsz[enmState] : "Unknown";
}

int VMR3AtStateRegister(PVM pVM, PFNVMATSTATE pfnAtState, void *pvUser)
{
    if (!vmIsValid(pVM))
        return VERR_INVALID_VM_HANDLE;
    if (!pfnAtState)
        return VERR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(pVM->cbLock);
    pVM->atStates.push_back({pfnAtState, pvUser});
    return VINF_SUCCESS;
}

int VMR3AtErrorRegister(PUVM pUVM, PFNVMATERROR pfnAtError, void *pvUser)
{
    if (!uvmIsValid(pUVM))
        return VERR_INVALID_VM_HANDLE;
    if (!pfnAtError)
        return VERR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(pUVM->cbLock);
    pUVM->atErrors.push_back({pfnAtError, pvUser});
    return VINF_SUCCESS;
}

int VMR3AtErrorDeregister(PUVM pUVM, PFNVMATERROR pfnAtError, void *pvUser)
{
    if (!uvmIsValid(pUVM))
        return VERR_INVALID_VM_HANDLE;
    std::lock_guard<std::mutex> guard(pUVM->cbLock);
    for (auto it = pUVM->atErrors.begin(); it != pUVM->atErrors.end(); ++it)
        if (it->pfn == pfnAtError && it->pvUser == pvUser)
        {
            pUVM->atErrors.erase(it);
            return VINF_SUCCESS;
        }
    return VERR_NOT_FOUND;
}

int VMR3AtRuntimeErrorRegister(PVM pVM, PFNVMATRUNTIMEERROR pfnAtRuntimeError, void *pvUser)
{
    if (!vmIsValid(pVM))
        return VERR_INVALID_VM_HANDLE;
    if (!pfnAtRuntimeError)
        return VERR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(pVM->cbLock);
    pVM->atRuntimeErrors.push_back({pfnAtRuntimeError, pvUser});
    return VINF_SUCCESS;
}

int VMSetErrorV(PVM pVM, int rc, const char *pszFile, unsigned iLine, const char *pszFunction,
                const char *pszFormat, va_list va)
{
    if (!vmIsValid(pVM))
        return rc;
    pVM->cErrorsSet++;
    reportError(pVM->pUVM, rc, pszFile, iLine, pszFunction, pszFormat, va);
    return rc;
}

int VMSetError(PVM pVM, int rc, const char *pszFile, unsigned iLine, const char *pszFunction,
               const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    VMSetErrorV(pVM, rc, pszFile, iLine, pszFunction, pszFormat, va);
    va_end(va);
    return rc;
}

int VMSetRuntimeError(PVM pVM, uint32_t fFlags, const char *pszErrorId, const char *pszFormat, ...)
{
    if (!vmIsValid(pVM))
        return VERR_INVALID_VM_HANDLE;
    // A fatal error stops the VM first, so the callbacks see it halted.
    if (fFlags & VMSETRTERR_FLAGS_FATAL)
        transition(pVM, {VMSTATE_RUNNING, VMSTATE_RUNNING_FT, VMSTATE_SUSPENDED, VMSTATE_RESETTING},
                   VMSTATE_FATAL_ERROR);
    std::vector<VM::AtRuntimeError> callbacks;
    {
        std::lock_guard<std::mutex> guard(pVM->cbLock);
        callbacks = pVM->atRuntimeErrors;
    }
    va_list va;
    va_start(va, pszFormat);
    for (const auto &cb : callbacks)
    {
        va_list vaCopy;
        va_copy(vaCopy, va);
        cb.pfn(pVM, cb.pvUser, fFlags, pszErrorId, pszFormat, vaCopy);
        va_end(vaCopy);
    }
    va_end(va);
    return VINF_SUCCESS;
}

uint32_t VMR3GetCpuCount(PVM pVM)
{
    return vmIsValid(pVM) ? pVM->cCpus : 0;
}

int VMR3SetCpuExecutionCap(PVM pVM, uint32_t uCpuExecutionCap)
{
    if (!vmIsValid(pVM))
        return VERR_INVALID_VM_HANDLE;
    if (uCpuExecutionCap == 0 || uCpuExecutionCap > 100)
        return VERR_INVALID_PARAMETER;
    pVM->uCpuExecutionCap = uCpuExecutionCap;
    return VINF_SUCCESS;
}

int VMR3HotPlugCpu(PVM pVM, VMCPUID idCpu)
{
    if (!vmIsValid(pVM))
        return VERR_INVALID_VM_HANDLE;
    if (idCpu >= pVM->cCpus)
        return VERR_INVALID_CPU_ID;
    pVM->cpuPlugged[idCpu] = true;
    return VINF_SUCCESS;
}

int VMR3HotUnplugCpu(PVM pVM, VMCPUID idCpu)
{
    if (!vmIsValid(pVM))
        return VERR_INVALID_VM_HANDLE;
    if (idCpu >= pVM->cCpus)
        return VERR_INVALID_CPU_ID;
    pVM->cpuPlugged[idCpu] = false;
    return VINF_SUCCESS;
}

int VMR3GetCpuCoreAndPackageIdFromCpuId(PVM pVM, VMCPUID idCpu, uint32_t *pidCpuCore, uint32_t *pidCpuPackage)
{
    if (!vmIsValid(pVM))
        return VERR_INVALID_VM_HANDLE;
    if (!pidCpuCore || !pidCpuPackage)
        return VERR_INVALID_POINTER;
    if (idCpu >= pVM->cCpus)
        return VERR_INVALID_CPU_ID;
    // Every virtual CPU is its own package with one core.
    *pidCpuCore = 0;
    *pidCpuPackage = idCpu;
    return VINF_SUCCESS;
}

int FTMR3PowerOn(PVM pVM, bool, unsigned, const char *, unsigned, const char *)
{
    if (!vmIsValid(pVM))
        return VERR_INVALID_VM_HANDLE;
    return VMSetError(pVM, VERR_NOT_SUPPORTED, __FILE__, __LINE__, __func__,
                      "Fault tolerance is not available in this monitor");
}

int FTMR3CancelStandby(PVM pVM)
{
    return vmIsValid(pVM) ? VERR_NOT_SUPPORTED : VERR_INVALID_VM_HANDLE;
}

PCFGMNODE CFGMR3GetRoot(PVM pVM)
{
    return vmIsValid(pVM) ? pVM->cfgmRoot.get() : nullptr;
}
