// What the generic ring-0 code and the platform back end tell each other.
#pragma once

#include <rt/cpuset.h>
#include <rt/spinlock.h>

/** The active processors read at initialisation. */
extern RTCPUSET g_rtMpNtCpuSet;

// Platform part of the initialisation; never fails.
int rtR0InitNative() noexcept;
void rtR0TermNative() noexcept;

// The thread registry's lock, taken with interrupts off.
extern RTSPINLOCK volatile g_rtThreadR0Spinlock;
int rtThreadR0Init() noexcept;
void rtThreadR0Term() noexcept;

int rtR0MpNotificationInit() noexcept;
void rtR0MpNotificationTerm() noexcept;
int rtR0PowerNotificationInit() noexcept;
void rtR0PowerNotificationTerm() noexcept;

/** Gives back the memory-object records kept for reuse. */
void rtR0MemObjTerm() noexcept;

/** The pool behind the heap: nullptr when exhausted. */
void *rtR0MemAllocNative(size_t cb, bool fExec) noexcept;
void rtR0MemFreeNative(void *pv, bool fExec) noexcept;
