// Runtime-internal queries of the event semaphores, and the waiting line of the critical sections.
#pragma once

#include <rt/semevent.h>

#include <atomic>

/** The number of threads waiting on the event right now; 0 for a bad handle. */
uint32_t rtSemEventWaiterCount(RTSEMEVENT hEventSem) noexcept;
uint32_t rtSemEventMultiWaiterCount(RTSEMEVENTMULTI hEventMultiSem) noexcept;

/**
 * RTSemEventWait without a time limit for a waiter that expects the signal very soon: queued in
 * order like any waiter, it busy-waits up to cNsSpin before it sleeps. Interruptions resume.
 */
int rtSemEventWaitSpinning(RTSEMEVENT hEventSem, uint64_t cNsSpin) noexcept;

/*
 * The line of a critical section's waiters on its auto-reset event (critsect-generic.cpp). The
 * waiters sleep in the order in which they joined; the event lets one at a time out of the line,
 * the heir, which looks for the section and either takes it or goes back to the head of the line.
 * The heir state tells a leave whether one is out already, so that a leave wakes nobody while an
 * heir looks. RTSemEventSignal still lets the first waiter out (a hand-over, and the delete).
 */

/** The heir state: none out, so that a leave lets the first in line out. */
inline constexpr uint32_t RTSEMEVENTHEIR_NONE = 0;
/** An heir is out (or the next waiter to join is let out at once): it looks before it sleeps again. */
inline constexpr uint32_t RTSEMEVENTHEIR_OUT = 1;
/** None out; the first in line has looked long enough and asks to be handed the section. */
inline constexpr uint32_t RTSEMEVENTHEIR_WANTS = 2;

/** The event's heir state; nullptr for a bad handle. */
std::atomic<uint32_t> *rtSemEventHeir(RTSEMEVENT hEventSem) noexcept;
/** Lets the first in line out as the heir unless one is out already; with nobody in line, the next to join. */
int rtSemEventReleaseHeir(RTSEMEVENT hEventSem) noexcept;
/**
 * Hands what the line waits for to the first in line when it joined the line before
 * uJoinedBeforeNs (RTTimeNanoTS) and no heir is out: it is let out as the heir, pfnHand(pvUser)
 * running before it wakes. False, changing nothing, otherwise (and for a bad handle).
 */
bool rtSemEventHandToPatientHeir(RTSEMEVENT hEventSem, uint64_t uJoinedBeforeNs, void (*pfnHand)(void *),
                                 void *pvUser) noexcept;
/**
 * Joins the line and sleeps until let out (VINF_SUCCESS); an alert does not end the wait and stays
 * pending for a later one. A new waiter joins at the end. The heir going back (fBack) joins at the
 * head and sets the heir state to RTSEMEVENTHEIR_NONE, or RTSEMEVENTHEIR_WANTS with fWants; then
 * pfnOpen(pvUser) says whether what it waits for came free while it went back, and if so it is let
 * out again at once (a leave meanwhile saw the heir out and woke nobody).
 */
int rtSemEventWaitInLine(RTSEMEVENT hEventSem, bool fBack, bool fWants, bool (*pfnOpen)(void *), void *pvUser) noexcept;
