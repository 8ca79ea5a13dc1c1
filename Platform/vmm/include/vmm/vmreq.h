// Requests: functions run on an emulation thread on behalf of another thread.
#pragma once

#include <vmm/vm.h>

struct VMREQ;
using PVMREQ = VMREQ *;
/** The functions a request runs; called with the cArgs pointer-sized arguments given. */
using PFNRT = void (*)();

/** Request flags. */
inline constexpr uint32_t VMREQFLAGS_STATUS = 0x0;  ///< the function returns a status
inline constexpr uint32_t VMREQFLAGS_VOID = 0x1;    ///< the function returns nothing
inline constexpr uint32_t VMREQFLAGS_NO_WAIT = 0x2; ///< fire and forget; freed when done
/** The most arguments a request carries. */
inline constexpr unsigned VMREQ_MAX_ARGS = 13;
/** Time-out: wait without limit. */
inline constexpr uint32_t VMREQ_INDEFINITE_WAIT = UINT32_MAX;

/**
 * Queues pfn(args...) for the emulation thread idDstCpu (or VMCPUID_ANY) and waits up to
 * cMillies. Returns the function's status when it finished in time, VERR_TIMEOUT when not
 * (the request stays queued: wait on *ppReq). With NO_WAIT, ppReq may be null. Arguments
 * are read as pointer-sized values: pass pointers, sizes and integers widened to uintptr_t.
 */
int VMR3ReqCall(PVM pVM, VMCPUID idDstCpu, PVMREQ *ppReq, uint32_t cMillies, uint32_t fFlags,
                PFNRT pfnFunction, unsigned cArgs, ...);
/** Waits for a queued request; the function's status, or VERR_TIMEOUT. */
int VMR3ReqWait(PVMREQ pReq, uint32_t cMillies);
/** Frees a finished request; VERR_VM_REQUEST_STATUS_STILL_PENDING while it is queued. */
int VMR3ReqFree(PVMREQ pReq);
/** Runs pfn(args...) on an emulation thread and returns its status. */
int VMR3ReqCallWait(PVM pVM, VMCPUID idDstCpu, PFNRT pfnFunction, unsigned cArgs, ...);
/** Runs a void pfn(args...) on an emulation thread; the status of the request itself. */
int VMR3ReqCallVoidWait(PVM pVM, VMCPUID idDstCpu, PFNRT pfnFunction, unsigned cArgs, ...);
/** The id of the emulation thread calling, or NIL (UINT32_MAX) on any other thread. */
VMCPUID VMR3GetVMCPUId(PVM pVM);
