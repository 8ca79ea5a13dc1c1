// The virtual machine handle, its state machine and the callbacks its owner registers.
#pragma once

#include <rt/types.h>

#include <cstdarg>

struct VM;
struct UVM;
struct UVMCPU;
using PVM = VM *;
using PUVM = UVM *;
using PUVMCPU = UVMCPU *;
using VMCPUID = uint32_t;

struct CFGMNODE;
using PCFGMNODE = CFGMNODE *;

/** Any emulation thread may serve the request. */
inline constexpr VMCPUID VMCPUID_ANY = UINT32_C(0xfffffff4);

/** VM states; the numbers are what state callbacks receive. */
enum VMSTATE : uint32_t
{
    VMSTATE_CREATING = 0,
    VMSTATE_CREATED = 1,
    VMSTATE_LOADING = 2,
    VMSTATE_POWERING_ON = 3,
    VMSTATE_RESUMING = 4,
    VMSTATE_RUNNING = 5,
    VMSTATE_RUNNING_LS = 6,
    VMSTATE_RUNNING_FT = 7,
    VMSTATE_RESETTING = 8,
    VMSTATE_RESETTING_LS = 9,
    VMSTATE_SUSPENDING = 10,
    VMSTATE_SUSPENDING_EXT_LS = 11,
    VMSTATE_SUSPENDING_LS = 12,
    VMSTATE_SUSPENDED = 13,
    VMSTATE_SUSPENDED_LS = 14,
    VMSTATE_SUSPENDED_EXT_LS = 15,
    VMSTATE_SAVING = 16,
    VMSTATE_DEBUGGING = 17,
    VMSTATE_DEBUGGING_LS = 18,
    VMSTATE_POWERING_OFF = 19,
    VMSTATE_POWERING_OFF_LS = 20,
    VMSTATE_OFF = 21,
    VMSTATE_OFF_LS = 22,
    VMSTATE_FATAL_ERROR = 23,
    VMSTATE_FATAL_ERROR_LS = 24,
    VMSTATE_GURU_MEDITATION = 25,
    VMSTATE_GURU_MEDITATION_LS = 26,
    VMSTATE_LOAD_FAILURE = 27,
    VMSTATE_DESTROYING = 28,
    VMSTATE_TERMINATED = 29,
};

/** Runtime-error flag: the error is fatal and the VM stops in VMSTATE_FATAL_ERROR. */
inline constexpr uint32_t VMSETRTERR_FLAGS_FATAL = 0x1;

using PFNVMATSTATE = void (*)(PVM pVM, VMSTATE enmState, VMSTATE enmOldState, void *pvUser);
using PFNVMATERROR = void (*)(PUVM pUVM, void *pvUser, int rc, const char *pszFile, unsigned iLine,
                              const char *pszFunction, const char *pszFormat, va_list va);
using PFNVMATRUNTIMEERROR = void (*)(PVM pVM, void *pvUser, uint32_t fFlags, const char *pszErrorId,
                                     const char *pszFormat, va_list va);
using PFNCFGMCONSTRUCTOR = int (*)(PUVM pUVM, PVM pVM, void *pvUser);

/**
 * The owner's thread and save callbacks, handed to VMR3Create. Owners may append fields of
 * their own after u32EndMagic (the record is read, never copied).
 */
struct MonitorUserMethods
{
    uint32_t u32Magic;      ///< MONITORUSERMETHODS_MAGIC
    uint32_t u32Version;    ///< MONITORUSERMETHODS_VERSION
    /** The VM asks its owner to save it (e.g. the guest asked for it). */
    int (*pfnSaveState)(const MonitorUserMethods *pThis, PUVM pUVM);
    /** Called on each emulation thread as it starts and as it ends. */
    void (*pfnNotifyEmtInit)(const MonitorUserMethods *pThis, PUVM pUVM, PUVMCPU pUVCpu);
    void (*pfnNotifyEmtTerm)(const MonitorUserMethods *pThis, PUVM pUVM, PUVMCPU pUVCpu);
    /** Called on the threads devices and drivers start (pfnThreadCreate) as they start and end. */
    void (*pfnNotifyPdmtInit)(const MonitorUserMethods *pThis, PUVM pUVM);
    void (*pfnNotifyPdmtTerm)(const MonitorUserMethods *pThis, PUVM pUVM);
    uint32_t u32EndMagic;   ///< MONITORUSERMETHODS_MAGIC
};
inline constexpr uint32_t MONITORUSERMETHODS_MAGIC = UINT32_C(0x18830703);
inline constexpr uint32_t MONITORUSERMETHODS_VERSION = UINT32_C(0x00020000);

// Life.
int VMR3Create(uint32_t cCpus, const MonitorUserMethods *pVmm2UserMethods, PFNVMATERROR pfnVMAtError,
               void *pvUserVM, PFNCFGMCONSTRUCTOR pfnCFGMConstructor, void *pvUserCFGM, PVM *ppVM);
int VMR3PowerOn(PVM pVM);
int VMR3Suspend(PVM pVM);
int VMR3Resume(PVM pVM);
int VMR3Reset(PVM pVM);
int VMR3PowerOff(PVM pVM);
int VMR3Destroy(PVM pVM);

// Handles.
PUVM VMR3GetUVM(PVM pVM);
PVM VMR3GetVM(PUVM pUVM);
/** Returns the new reference count, UINT32_MAX for an invalid handle. */
uint32_t VMR3RetainUVM(PUVM pUVM);
/** Returns the remaining reference count; the handle is freed at 0. */
uint32_t VMR3ReleaseUVM(PUVM pUVM);

// State.
VMSTATE VMR3GetState(PVM pVM);
VMSTATE VMR3GetStateU(PUVM pUVM);
const char *VMR3GetStateName(VMSTATE enmState);

// Callbacks.
int VMR3AtStateRegister(PVM pVM, PFNVMATSTATE pfnAtState, void *pvUser);
int VMR3AtErrorRegister(PUVM pUVM, PFNVMATERROR pfnAtError, void *pvUser);
int VMR3AtErrorDeregister(PUVM pUVM, PFNVMATERROR pfnAtError, void *pvUser);
int VMR3AtRuntimeErrorRegister(PVM pVM, PFNVMATRUNTIMEERROR pfnAtRuntimeError, void *pvUser);

/** Reports an error to the error callbacks; returns rc. */
int VMSetError(PVM pVM, int rc, const char *pszFile, unsigned iLine, const char *pszFunction,
               const char *pszFormat, ...);
int VMSetErrorV(PVM pVM, int rc, const char *pszFile, unsigned iLine, const char *pszFunction,
                const char *pszFormat, va_list va);
/** A device's runtime error; fFlags bit 0 (fatal) stops the VM in VMSTATE_FATAL_ERROR. */
int VMSetRuntimeError(PVM pVM, uint32_t fFlags, const char *pszErrorId, const char *pszFormat, ...);

// Virtual CPUs.
uint32_t VMR3GetCpuCount(PVM pVM);
int VMR3SetCpuExecutionCap(PVM pVM, uint32_t uCpuExecutionCap);
int VMR3HotPlugCpu(PVM pVM, VMCPUID idCpu);
int VMR3HotUnplugCpu(PVM pVM, VMCPUID idCpu);
int VMR3GetCpuCoreAndPackageIdFromCpuId(PVM pVM, VMCPUID idCpu, uint32_t *pidCpuCore, uint32_t *pidCpuPackage);

// Fault tolerance is not simulated: both answer VERR_NOT_SUPPORTED (power-on also as a VM error).
int FTMR3PowerOn(PVM pVM, bool fMaster, unsigned uInterval, const char *pszAddress, unsigned uPort,
                 const char *pszPassword);
int FTMR3CancelStandby(PVM pVM);
