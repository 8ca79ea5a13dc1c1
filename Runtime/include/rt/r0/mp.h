// Processors of the kernel-mode runtime: ids, sets, and running a worker on one, all or all
// other processors. On this platform a CPU id is the processor number, 0 to 63.
#pragma once

#include <rt/cpuset.h>

/** A cross-processor worker: runs at DISPATCH_LEVEL with the id of the processor it runs on. */
using PFNRTMPWORKER = void (*)(RTCPUID idCpu, void *pvUser1, void *pvUser2);

RTCPUID RTMpCpuId() noexcept;
/** -1 for ids of 64 and more. */
int RTMpCpuIdToSetIndex(RTCPUID idCpu) noexcept;
/** NIL_RTCPUID for indexes of 64 and more. */
RTCPUID RTMpCpuIdFromSetIndex(int iCpu) noexcept;
RTCPUID RTMpGetMaxCpuId() noexcept;
// The online and the possible set are both the active set read at initialisation.
PRTCPUSET RTMpGetOnlineSet(PRTCPUSET pSet) noexcept;
PRTCPUSET RTMpGetSet(PRTCPUSET pSet) noexcept;
RTCPUID RTMpGetOnlineCount() noexcept;
RTCPUID RTMpGetCount() noexcept;
bool RTMpIsCpuOnline(RTCPUID idCpu) noexcept;
bool RTMpIsCpuPossible(RTCPUID idCpu) noexcept;
bool RTMpIsCpuWorkPending() noexcept;
/** Entries an array indexed by set index needs. */
uint32_t RTMpGetArraySize() noexcept;

/** Each returns when the worker has finished everywhere; VERR_NOT_SUPPORTED when the kernel
 *  cannot wait for queued DPCs. */
int RTMpOnAll(PFNRTMPWORKER pfnWorker, void *pvUser1, void *pvUser2) noexcept;
int RTMpOnOthers(PFNRTMPWORKER pfnWorker, void *pvUser1, void *pvUser2) noexcept;
int RTMpOnSpecific(RTCPUID idCpu, PFNRTMPWORKER pfnWorker, void *pvUser1, void *pvUser2) noexcept;
/** VERR_ACCESS_DENIED while an earlier poke of that processor is still queued. */
int RTMpPokeCpu(RTCPUID idCpu) noexcept;
