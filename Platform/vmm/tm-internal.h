// Periodic timers served by emulation thread 0 while the VM runs (devices' refresh, the fake
// guest's tick). Callbacks run on that thread, between requests.
#pragma once

#include <vmm/vm.h>

#include <chrono>

struct TMTIMER;
using PTMTIMER = TMTIMER *;
using PFNTMTIMER = void (*)(PVM pVM, void *pvUser);

/** A stopped timer; tmR3TimerSetPeriod starts it. */
int tmR3TimerCreate(PVM pVM, PFNTMTIMER pfnCallback, void *pvUser, PTMTIMER *ppTimer);
/** Fires every cMillies from now on; 0 stops it. */
void tmR3TimerSetPeriod(PTMTIMER pTimer, uint32_t cMillies);
uint32_t tmR3TimerGetPeriod(PTMTIMER pTimer);
void tmR3TimerDestroy(PTMTIMER pTimer);

/** For emulation thread 0: the next deadline of a started timer, false when none. */
bool tmR3NextDeadline(PVM pVM, std::chrono::steady_clock::time_point *pDeadline);
/** For emulation thread 0: calls the timers that are due (only while the VM runs). */
void tmR3RunDue(PVM pVM);
