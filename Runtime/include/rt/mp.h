// Processors of the user-mode runtime: how many the system can have, has and runs, which ones
// are online, their frequencies and their description. A CPU id is the system's processor
// number; the set index of a processor is its id.
#pragma once

#include <rt/cpuset.h>

#include <cstddef>

/** Processors the system can ever have (possible ones). */
RTCPUID RTMpGetCount() noexcept;
/** Processors present in the system, online or not. */
RTCPUID RTMpGetPresentCount() noexcept;
/** Processors running now. */
RTCPUID RTMpGetOnlineCount() noexcept;
bool RTMpIsCpuPresent(RTCPUID idCpu) noexcept;
bool RTMpIsCpuOnline(RTCPUID idCpu) noexcept;
/** Fills pSet with the online processors; returns pSet. */
PRTCPUSET RTMpGetOnlineSet(PRTCPUSET pSet) noexcept;
/** NIL_RTCPUID for an index outside the set. */
RTCPUID RTMpCpuIdFromSetIndex(int iCpu) noexcept;
/** The highest frequency the processor can run at, in MHz; 0 when unknown. */
uint32_t RTMpGetMaxFrequency(RTCPUID idCpu) noexcept;
/** The frequency the processor runs at now, in MHz; 0 when unknown. */
uint32_t RTMpGetCurFrequency(RTCPUID idCpu) noexcept;
/**
 * The processor's model text. VERR_CPU_NOT_FOUND for a processor that is not present,
 * VERR_CPU_OFFLINE for one that is not online, VERR_BUFFER_OVERFLOW (text cut and terminated)
 * when it does not fit.
 */
int RTMpGetDescription(RTCPUID idCpu, char *pszBuf, size_t cbBuf) noexcept;

/**
 * Test hook: the processor queries above, SUPR3QueryVTxSupported (rt/hwvirt.h) and
 * RTSystemQueryDmiString (rt/system.h) read the system's files below pszRoot
 * (pszRoot + "/sys/devices/system/cpu/...", pszRoot + "/proc/cpuinfo", pszRoot +
 * "/sys/class/dmi/id/...") instead of the real ones; null restores the real ones. Not for
 * products.
 */
void RTMpTestSetRoot(const char *pszRoot) noexcept;
