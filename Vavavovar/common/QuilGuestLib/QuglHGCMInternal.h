// What the library's host-guest call sources share.
#pragma once

#include <qugl/QuglHGCM.h>

#include <cstdint>

struct VMMDevReqHGCMCall;

/** Parameters of one kernel call, and buffers locked in it. */
inline constexpr uint32_t QUGL_HGCM_MAX_PARMS = 32;
inline constexpr uint32_t QUGL_HGCM_MAX_LOCKED_BUFFERS = 10;

/**
 * Submits a call request, waits through the callback when the host left it pending, and
 * cancels it when the wait ended first. *pfLeakIt: the host may still write into the request,
 * which must then never be freed.
 */
int quglR0HGCMInternalDoCall(VMMDevReqHGCMCall *pReq, QuilGuestAsyncWaitCallback pfnAsyncCallback,
                             void *pvAsyncData, uint32_t u32AsyncTimeout, bool *pfLeakIt) noexcept;
