// The user-mode support library: a process's session with the support driver, ring-0 modules,
// page memory, the host paging mode and the driver's event semaphores.
//
// Linux notes:
// - The driver runs on the simulated kernel, so the library talks to it through the simulated
//   client process the program acts as (SUPR3SetClientProcess) instead of a device handle of
//   its own process.
#pragma once

#include <rt/types.h>

#include <cstdint>

namespace ntsim {
class Process;
}
struct RTERRORINFO;
using PRTERRORINFO = RTERRORINFO *;

/** The driver's session, opaque to user mode. */
struct SUPDRVSESSION;
using PSUPDRVSESSION = SUPDRVSESSION *;
using SUPSEMEVENT = uintptr_t;
using PSUPSEMEVENT = SUPSEMEVENT *;
using SUPSEMEVENTMULTI = uintptr_t;
using PSUPSEMEVENTMULTI = SUPSEMEVENTMULTI *;

/** The simulated process whose client entry the library uses; set before SUPR3Init. */
void SUPR3SetClientProcess(ntsim::Process *pProcess) noexcept;
/** Ends the client process as the system ends one: its driver waits are interrupted, its
 *  handles close, and a thread that comes back from the driver afterwards never returns to
 *  the caller. */
void SUPR3EndClientProcess() noexcept;

int SUPR3Init(PSUPDRVSESSION *ppSession) noexcept;
int SUPR3Term(bool fForced) noexcept;

int SUPR3LoadModule(const char *pszFilename, const char *pszModule, void **ppvImageBase,
                    PRTERRORINFO pErrInfo) noexcept;
int SUPR3FreeModule(void *pvImageBase) noexcept;
/** Loads a service module and keeps its request handler (pszSrvReqHandler) for SUPR3CallR0Service. */
int SUPR3LoadServiceModule(const char *pszFilename, const char *pszModule, const char *pszSrvReqHandler,
                           void **ppvImageBase) noexcept;
struct SUPREQPACKETHDR;
/** Runs a service module's handler with (session, operation, argument, request); its status. */
int SUPR3CallR0Service(const char *pszService, size_t cchService, uint32_t uOperation, uint64_t u64Arg,
                       SUPREQPACKETHDR *pReqHdr) noexcept;

int SUPR3PageAlloc(size_t cPages, void **ppvPages) noexcept;
int SUPR3PageFree(void *pvPages, size_t cPages) noexcept;
/** The host paging mode (SUPPAGINGMODE); 0 when it cannot be asked. */
uint32_t SUPR3GetPagingMode() noexcept;

/** Calls the monitor module's extended entry; pReqHdr is a request packet or null. */
int SUPR3CallVMMR0Ex(uint64_t pVMR0, uint32_t idCpu, uint32_t uOperation, uint64_t u64Arg, void *pReqHdr) noexcept;
/** The fast path: operation 0 to 2 for the session's VM handle on a virtual CPU. */
int SUPR3CallVMMR0Fast(uint32_t uOperation, uint32_t idCpu) noexcept;
int SUPR3SetVMForFast(uint64_t pVMR0) noexcept;

int SUPSemEventCreate(PSUPDRVSESSION pSession, PSUPSEMEVENT phEvent) noexcept;
int SUPSemEventMultiCreate(PSUPDRVSESSION pSession, PSUPSEMEVENTMULTI phEventMulti) noexcept;
int SUPSemEventWaitNoResume(PSUPDRVSESSION pSession, SUPSEMEVENT hEvent, uint32_t cMillies) noexcept;
int SUPSemEventMultiWaitNoResume(PSUPDRVSESSION pSession, SUPSEMEVENTMULTI hEventMulti, uint32_t cMillies) noexcept;
