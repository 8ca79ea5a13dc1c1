// What the self-check modules import from the support driver, under the driver's ring-0 link
// names, and the request packet their handlers take.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct SUPDRVSESSION;
struct RTSEMMUTEXINTERNAL;
struct RTTIMER;

namespace r0 {
using RTSEMMUTEX = RTSEMMUTEXINTERNAL *;
int RTSemMutexCreate(RTSEMMUTEX *phMtx) noexcept __asm__("QuilR0_RTSemMutexCreate");
int RTSemMutexDestroy(RTSEMMUTEX hMtx) noexcept __asm__("QuilR0_RTSemMutexDestroy");
int RTSemMutexRequest(RTSEMMUTEX hMtx, uint32_t cMillies) noexcept __asm__("QuilR0_RTSemMutexRequest");
int RTSemMutexRequestNoResume(RTSEMMUTEX hMtx, uint32_t cMillies) noexcept
    __asm__("QuilR0_RTSemMutexRequestNoResume");
int RTSemMutexRelease(RTSEMMUTEX hMtx) noexcept __asm__("QuilR0_RTSemMutexRelease");
int RTThreadSleep(uint32_t cMillies) noexcept __asm__("QuilR0_RTThreadSleep");
uint64_t RTTimeSystemMilliTS() noexcept __asm__("QuilR0_RTTimeSystemMilliTS");
uint64_t RTTimeSystemNanoTS() noexcept __asm__("QuilR0_RTTimeSystemNanoTS");
size_t RTStrPrintfV(char *pszBuffer, size_t cchBuffer, const char *pszFormat, va_list args) noexcept
    __asm__("QuilR0_RTStrPrintfV");
size_t RTStrPrintf(char *pszBuffer, size_t cchBuffer, const char *pszFormat, ...) noexcept
    __asm__("QuilR0_RTStrPrintf");
int SUPR0Printf(const char *pszFormat, ...) noexcept __asm__("QuilR0_SUPR0Printf");
void *RTMemAllocTag(size_t cb, const char *pszTag) noexcept __asm__("QuilR0_RTMemAllocTag");
void RTMemFree(void *pv) noexcept __asm__("QuilR0_RTMemFree");
int RTR0MemUserCopyFrom(void *pvDst, uintptr_t R3PtrSrc, size_t cb) noexcept __asm__("QuilR0_RTR0MemUserCopyFrom");
int RTR0MemUserCopyTo(uintptr_t R3PtrDst, const void *pvSrc, size_t cb) noexcept __asm__("QuilR0_RTR0MemUserCopyTo");
bool RTR0MemUserIsValidAddr(uintptr_t uPtr) noexcept __asm__("QuilR0_RTR0MemUserIsValidAddr");
bool RTR0MemKernelIsValidAddr(void *pv) noexcept __asm__("QuilR0_RTR0MemKernelIsValidAddr");
bool RTR0MemAreKrnlAndUsrDifferent() noexcept __asm__("QuilR0_RTR0MemAreKrnlAndUsrDifferent");
struct RTPREEMPTSTATE
{
    uint32_t u32Reserved;
    uint8_t uchOldIrql;
};
bool RTThreadPreemptIsEnabled(void *hThread) noexcept __asm__("QuilR0_RTThreadPreemptIsEnabled");
bool RTThreadPreemptIsPending(void *hThread) noexcept __asm__("QuilR0_RTThreadPreemptIsPending");
void RTThreadPreemptDisable(RTPREEMPTSTATE *pState) noexcept __asm__("QuilR0_RTThreadPreemptDisable");
void RTThreadPreemptRestore(RTPREEMPTSTATE *pState) noexcept __asm__("QuilR0_RTThreadPreemptRestore");

using PRTTIMER = RTTIMER *;
using PFNRTTIMER = void (*)(PRTTIMER pTimer, void *pvUser, uint64_t iTick);
inline constexpr uint32_t RTTIMER_F_CPU_SPECIFIC = 0x100;
inline constexpr uint32_t RTTIMER_F_CPU_ALL = 0x1FF;
inline constexpr uint32_t RTTIMER_F_HIGH_RES = 0x200;
int RTTimerCreateEx(PRTTIMER *ppTimer, uint64_t u64NanoInterval, uint32_t fFlags, PFNRTTIMER pfnTimer,
                    void *pvUser) noexcept __asm__("QuilR0_RTTimerCreateEx");
int RTTimerStart(PRTTIMER pTimer, uint64_t u64First) noexcept __asm__("QuilR0_RTTimerStart");
int RTTimerStop(PRTTIMER pTimer) noexcept __asm__("QuilR0_RTTimerStop");
int RTTimerChangeInterval(PRTTIMER pTimer, uint64_t u64NanoInterval) noexcept __asm__("QuilR0_RTTimerChangeInterval");
int RTTimerDestroy(PRTTIMER pTimer) noexcept __asm__("QuilR0_RTTimerDestroy");
uint32_t RTTimerGetSystemGranularity() noexcept __asm__("QuilR0_RTTimerGetSystemGranularity");

using RTCPUID = uint32_t;
inline constexpr unsigned RTCPUSET_MAX_CPUS = 256;
struct RTCPUSET
{
    uint64_t bmSet[RTCPUSET_MAX_CPUS / 64];
};
inline bool RTCpuSetIsMemberByIndex(const RTCPUSET *pSet, int iCpu) noexcept
{
    return iCpu >= 0 && unsigned(iCpu) < RTCPUSET_MAX_CPUS && (pSet->bmSet[iCpu / 64] >> (iCpu % 64)) & 1;
}
RTCPUID RTMpCpuId() noexcept __asm__("QuilR0_RTMpCpuId");
int RTMpCpuIdToSetIndex(RTCPUID idCpu) noexcept __asm__("QuilR0_RTMpCpuIdToSetIndex");
RTCPUID RTMpCpuIdFromSetIndex(int iCpu) noexcept __asm__("QuilR0_RTMpCpuIdFromSetIndex");
RTCPUSET *RTMpGetOnlineSet(RTCPUSET *pSet) noexcept __asm__("QuilR0_RTMpGetOnlineSet");
} // namespace r0

inline constexpr int DIAG_VINF_SUCCESS = 0;
inline constexpr int DIAG_VERR_INVALID_PARAMETER = -2;
inline constexpr int DIAG_VERR_TIMEOUT = -40;
inline constexpr int DIAG_VERR_ACCESS_DENIED = -38;
inline constexpr int DIAG_VERR_NO_MEMORY = -8;
inline constexpr int DIAG_VERR_BUFFER_OVERFLOW = -41;
inline constexpr int DIAG_VERR_NOT_SUPPORTED = -37;
inline constexpr int DIAG_VERR_TIMER_ACTIVE = -68;
inline constexpr int DIAG_VERR_TIMER_SUSPENDED = -69;
inline constexpr int DIAG_VERR_IPE_UNINITIALIZED_STATUS = -233;
inline constexpr uint32_t DIAG_INDEFINITE_WAIT = UINT32_MAX;

/** The request packet: the header, then the message buffer. */
struct DIAGR0REQ
{
    uint32_t u32Magic;
    uint32_t cbReq;
    char szMsg[1];
};

/** The message buffer of an acceptable packet (32 to 65535 bytes), cleared; else null. */
inline char *diagR0Msg(DIAGR0REQ *pReq, size_t *pcbMsg) noexcept
{
    if (!pReq || reinterpret_cast<uintptr_t>(pReq) < 0x1000 || pReq->cbReq < 8 + 32 || pReq->cbReq - 8 > 65535)
        return nullptr;
    *pcbMsg = pReq->cbReq - 8;
    pReq->szMsg[0] = '\0';
    return pReq->szMsg;
}

#define DIAG_EXPORT extern "C" __attribute__((visibility("default")))
