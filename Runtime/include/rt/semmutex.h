// Fast mutexes and spin mutexes: non-recursive mutexes built on critical sections.
#pragma once

#include <rt/types.h>

struct RTSEMFASTMUTEXINT;
using RTSEMFASTMUTEX = RTSEMFASTMUTEXINT *;
inline RTSEMFASTMUTEX const NIL_RTSEMFASTMUTEX = nullptr;

struct RTSEMSPINMUTEXINT;
using RTSEMSPINMUTEX = RTSEMSPINMUTEXINT *;
inline RTSEMSPINMUTEX const NIL_RTSEMSPINMUTEX = nullptr;

/** Asks that interrupts be off while held; user mode accepts and ignores it. */
inline constexpr uint32_t RTSEMSPINMUTEX_F_IRQ_SAFE = 0x1;

int RTSemFastMutexCreate(RTSEMFASTMUTEX *phFastMtx) noexcept;
int RTSemFastMutexDestroy(RTSEMFASTMUTEX hFastMtx) noexcept;
/** VERR_SEM_NESTED when the caller already owns it. */
int RTSemFastMutexRequest(RTSEMFASTMUTEX hFastMtx) noexcept;
int RTSemFastMutexRelease(RTSEMFASTMUTEX hFastMtx) noexcept;

int RTSemSpinMutexCreate(RTSEMSPINMUTEX *phSpinMtx, uint32_t fFlags) noexcept;
int RTSemSpinMutexDestroy(RTSEMSPINMUTEX hSpinMtx) noexcept;
int RTSemSpinMutexTryRequest(RTSEMSPINMUTEX hSpinMtx) noexcept;
int RTSemSpinMutexRequest(RTSEMSPINMUTEX hSpinMtx) noexcept;
int RTSemSpinMutexRelease(RTSEMSPINMUTEX hSpinMtx) noexcept;
