// Host-guest calls made inside the guest driver: connect, disconnect and calls turned into
// integration device requests, with buffers locked and described to the host, and pending
// requests waited for through the driver's callback and cancelled when the wait ends early.
// Passive level only. The status is the transport's; the service's own is in the record.
#pragma once

#include <cstdint>

struct VMMDevReqHeader;
struct QuilGuestHGCMConnectInfo;
struct QuilGuestHGCMDisconnectInfo;
struct QuilGuestHGCMCallInfo;

/**
 * Waits for a request the host left pending: success once its completed flag is set, a failure
 * status when the time-out passed (VERR_TIMEOUT) or the wait was interrupted (VERR_INTERRUPTED).
 */
using QuilGuestAsyncWaitCallback = int (*)(VMMDevReqHeader *pHdr, void *pvUser, uint32_t u32Timeout);

/** QuglR0HGCMInternalCall flags: the caller is kernel code and the buffers kernel addresses. */
inline constexpr uint32_t QUGLR0_HGCMCALL_F_KERNEL = 0x1;

int QuglR0HGCMInternalConnect(QuilGuestHGCMConnectInfo *pConnectInfo, QuilGuestAsyncWaitCallback pfnAsyncCallback,
                              void *pvAsyncData, uint32_t u32AsyncTimeout) noexcept;
int QuglR0HGCMInternalDisconnect(QuilGuestHGCMDisconnectInfo *pDisconnectInfo,
                                 QuilGuestAsyncWaitCallback pfnAsyncCallback, void *pvAsyncData,
                                 uint32_t u32AsyncTimeout) noexcept;
/** The record with cbCallInfo bytes of 16-byte parameters. */
int QuglR0HGCMInternalCall(QuilGuestHGCMCallInfo *pCallInfo, uint32_t cbCallInfo, uint32_t fFlags,
                           QuilGuestAsyncWaitCallback pfnAsyncCallback, void *pvAsyncData,
                           uint32_t u32AsyncTimeout) noexcept;
/** The same with the 12-byte parameters of 32-bit callers. */
int QuglR0HGCMInternalCall32(QuilGuestHGCMCallInfo *pCallInfo, uint32_t cbCallInfo, uint32_t fFlags,
                             QuilGuestAsyncWaitCallback pfnAsyncCallback, void *pvAsyncData,
                             uint32_t u32AsyncTimeout) noexcept;
