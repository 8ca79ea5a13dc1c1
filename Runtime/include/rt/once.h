// One-time initialisation: runs a function exactly once however many threads ask at the same
// time, and hands its status to every caller.
#pragma once

#include <rt/types.h>

#include <atomic>

inline constexpr int32_t RTONCE_UNINITIALIZED = 1;
inline constexpr int32_t RTONCE_BUSY_NO_EVENT = 2;
inline constexpr int32_t RTONCE_BUSY_CREATING_EVENT = 3;
inline constexpr int32_t RTONCE_BUSY_HAVE_EVENT = 4;
inline constexpr int32_t RTONCE_BUSY_SPIN = 5;
inline constexpr int32_t RTONCE_DONE_CREATING_EVENT = 6;
inline constexpr int32_t RTONCE_DONE_HAVE_EVENT = 7;
inline constexpr int32_t RTONCE_DONE = 16;

/** Owned by the caller, normally a static object initialised with RTONCE_INITIALIZER. */
struct RTONCE
{
    uint64_t volatile hEventMulti;   ///< the waiters' manual-reset event, 0 when none
    int32_t volatile cEventRefs;
    int32_t volatile iState;
    int32_t volatile rc;
};
using PRTONCE = RTONCE *;

/** Event nil, no users, not started, status VERR_INTERNAL_ERROR. */
#define RTONCE_INITIALIZER { 0, 0, RTONCE_UNINITIALIZED, -225 }

using PFNRTONCE = int (*)(void *pvUser1, void *pvUser2);

int RTOnceSlow(PRTONCE pOnce, PFNRTONCE pfnOnce, void *pvUser1, void *pvUser2) noexcept;
/** Lets the next caller run the function again. */
void RTOnceReset(PRTONCE pOnce) noexcept;

/** The fast path: a finished record answers its status without a call. */
inline int RTOnce(PRTONCE pOnce, PFNRTONCE pfnOnce, void *pvUser1, void *pvUser2) noexcept
{
    int32_t const iState = std::atomic_ref<int32_t>(const_cast<int32_t &>(pOnce->iState)).load(std::memory_order_acquire);
    if (iState == RTONCE_DONE || iState == RTONCE_DONE_CREATING_EVENT || iState == RTONCE_DONE_HAVE_EVENT)
        return std::atomic_ref<int32_t>(const_cast<int32_t &>(pOnce->rc)).load(std::memory_order_relaxed);
    return RTOnceSlow(pOnce, pfnOnce, pvUser1, pvUser2);
}
