// The VM and user-mode VM records shared by the monitor's sources.
#pragma once

#include <vmm/dbgf.h>
#include <vmm/vm.h>
#include <vmm/vmreq.h>

#include "cfgm-internal.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <initializer_list>
#include <map>
#include <string>
#include <memory>
#include <mutex>
#include <vector>

inline constexpr uint32_t UVM_MAGIC = UINT32_C(0x19700823);
inline constexpr uint32_t VM_MAGIC = UINT32_C(0x19640905);
inline constexpr uint32_t VMREQ_MAGIC = UINT32_C(0x19320611);

/** One emulation thread and its request queue. */
struct UVMCPU
{
    PUVM pUVM = nullptr;
    VMCPUID idCpu = 0;
    RTTHREAD hThread = NIL_RTTHREAD;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<PVMREQ> queue;
    bool fTerminate = false;
    bool fTimersChanged = false;    ///< CPU 0: a timer was started or changed
};

/** The user-mode VM: counted, outlives the VM until the last release. */
struct UVM
{
    uint32_t u32Magic = UVM_MAGIC;
    std::atomic<uint32_t> cRefs{1};
    PVM pVM = nullptr;
    const MonitorUserMethods *pUserMethods = nullptr;
    std::atomic<VMSTATE> enmLastState{VMSTATE_CREATING};

    struct AtError { PFNVMATERROR pfn; void *pvUser; };
    std::mutex cbLock;
    std::vector<AtError> atErrors;

    std::vector<std::unique_ptr<UVMCPU>> cpus;
};

struct PDM;
struct SsmVmState;
struct PgmRam;
struct TMTIMER;

struct VM
{
    uint32_t u32Magic = VM_MAGIC;
    PUVM pUVM = nullptr;
    uint32_t cCpus = 0;

    std::mutex stateLock;
    VMSTATE enmState = VMSTATE_CREATING;

    struct AtState { PFNVMATSTATE pfn; void *pvUser; };
    struct AtRuntimeError { PFNVMATRUNTIMEERROR pfn; void *pvUser; };
    std::mutex cbLock;
    std::vector<AtState> atStates;
    std::vector<AtRuntimeError> atRuntimeErrors;
    std::atomic<uint32_t> cErrorsSet{0};

    std::unique_ptr<CFGMNODE> cfgmRoot;
    uint32_t uCpuExecutionCap = 100;
    std::vector<bool> cpuPlugged;
    PDM *pPdm = nullptr;             ///< devices and drivers, from creation to destruction
    std::unique_ptr<SsmVmState> pSsm;   ///< saved-state units (ssm-units.cpp); vm.cpp frees the VM
    std::unique_ptr<PgmRam> pRam;       ///< guest RAM (pgmram.cpp)
    std::mutex timerLock;
    std::vector<TMTIMER *> timers;   ///< periodic timers served by emulation thread 0 (tm.cpp)

    // What the debugger and the execution switches read and set (dbgf.cpp, vmmctl.cpp).
    std::mutex dbgLock;
    std::string guestOsName, guestOsVersion;
    std::vector<uint64_t> guestCr4;
    std::vector<uint64_t> cNmis;
    bool fRecompileUser = false, fRecompileSupervisor = false, fPatchManager = true, fCodeScanner = true;
    uint32_t uTimeWarp = 100;
    std::atomic<uint64_t> cRequests{0};
    std::atomic<uint64_t> cStateChanges{0};
    std::map<std::string, uint64_t> statBaselines;   ///< counters at the last reset
    struct ExternalInfo
    {
        std::string desc;
        PFNDBGFHANDLEREXT pfnHandler;
        void *pvUser;
    };
    std::map<std::string, ExternalInfo> externalInfos;   ///< info handlers registered from outside
};

inline bool vmIsValid(PVM pVM) { return pVM && pVM->u32Magic == VM_MAGIC; }
inline bool uvmIsValid(PUVM pUVM) { return pUVM && pUVM->u32Magic == UVM_MAGIC; }

/** The emulation thread the caller runs on when it belongs to pVM, else null. */
UVMCPU *vmmCurrentEmt(PVM pVM);
/** Starts one emulation thread per CPU; stops and joins them. */
int vmmStartEmts(PVM pVM);
void vmmStopEmts(PUVM pUVM);
/** Counts the VM's guest RAM in the global memory totals from creation to destruction. */
void pgmR3Register(PVM pVM);
void pgmR3Deregister(PVM pVM);
/** Moves to enmNew when the current state is one of `from` (VERR_VM_INVALID_VM_STATE otherwise). */
int vmR3Transition(PVM pVM, std::initializer_list<VMSTATE> from, VMSTATE enmNew);

/** The shared VM structure of a user-mode handle. */
inline PVM vmOf(PUVM pUVM) noexcept
{
    return VMR3GetVM(pUVM);
}
