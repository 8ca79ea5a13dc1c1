// The adapter's worker thread and the hidden windows it owns (windows as untyped handles, so that
// callers need not see the window system).
#pragma once

#include <rt/critsect.h>
#include <rt/semevent.h>

#include <cstdint>

struct UmdWorker
{
    RTCRITSECTION Lock;
    RTSEMEVENT hEvent;
    void *pThread;                  ///< the platform thread
    uint32_t idThread;
};

/** Starts the thread and waits until it takes work; 0 or E_FAIL. */
int32_t QuilDispWorkerCreate(UmdWorker *pWorker) noexcept;
/** Ends the thread and frees what it used; 0 or E_FAIL. */
int32_t quilDispWorkerStop(UmdWorker *pWorker) noexcept;
/** A hidden window of the size, made on the worker; E_FAIL when it could not be made. */
int32_t quilDispWindowCreate(UmdWorker *pWorker, uint32_t cx, uint32_t cy, void **phWnd) noexcept;
int32_t quilDispWindowDestroy(UmdWorker *pWorker, void *hWnd) noexcept;
