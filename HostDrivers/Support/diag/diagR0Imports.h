// What the self-check modules import from the support driver, under the driver's ring-0 link
// names, and the request packet their handlers take.
#pragma once

#include <cstddef>
#include <cstdint>

struct SUPDRVSESSION;
struct RTSEMMUTEXINTERNAL;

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
} // namespace r0

inline constexpr int DIAG_VINF_SUCCESS = 0;
inline constexpr int DIAG_VERR_INVALID_PARAMETER = -2;
inline constexpr int DIAG_VERR_TIMEOUT = -40;
inline constexpr int DIAG_VERR_ACCESS_DENIED = -38;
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
