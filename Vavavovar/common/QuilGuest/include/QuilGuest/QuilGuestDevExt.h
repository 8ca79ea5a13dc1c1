// The guest driver's common core, under the platform layer: the device extension with its
// waiters and sessions, initialisation and deletion, the control-code dispatcher, the interrupt
// routine with its deferred work, and the host-guest wait callbacks. Results are runtime
// status codes; the platform layer maps them.
#pragma once

#include <QuilGuest/QuilGuestIOCtl.h>

#include <rt/process.h>
#include <rt/r0/memobj.h>
#include <rt/semevent.h>
#include <rt/semmutex.h>
#include <rt/spinlock.h>

#include <cstddef>
#include <cstdint>

struct VMMDevMemory;
struct VMMDevReqHeader;
struct VMMDevReqEventsAck;
struct QUILGUESTSESSION;

/** The links of a circular list; a list is an anchor node, empty when it links to itself. */
struct QuilGuestListNode
{
    QuilGuestListNode *pNext;
    QuilGuestListNode *pPrev;
};
using QuilGuestWaitList = QuilGuestListNode;

/** One thread waiting for events or for a host-guest request. */
struct QuilGuestWaiter
{
    QuilGuestListNode ListNode;     ///< first: the node is the waiter
    uint32_t fReqEvents;            ///< what it waits for (0x2 for a host-guest waiter)
    uint32_t fResEvents;            ///< what it was given; all ones: cancelled
    bool fPendingWakeUp;            ///< being signalled outside the lock
    bool fFreeMe;                   ///< released by its owner meanwhile
    RTSEMEVENTMULTI Event;
    QUILGUESTSESSION *pSession;     ///< none for a host-guest waiter
    VMMDevReqHeader *pHGCMReq;      ///< the request a host-guest waiter waits for
};

/** QuilGuestWaiter::fResEvents of a cancelled wait. */
inline constexpr uint32_t QUILGUEST_WAITER_CANCELLED = UINT32_MAX;
/** Client slots of a session. */
inline constexpr unsigned QUILGUEST_MAX_SESSION_CLIENTS = 64;
/** The process and process id of a kernel session and of a closed one. */
inline constexpr RTPROCESS QUILGUEST_NIL_PROCESS = ~RTPROCESS(0);

struct QUILGUESTDEVEXT
{
    uint16_t IOPortBase;
    VMMDevMemory *pVMMDevMemory;        ///< none when not accepted
    VMMDevReqEventsAck *pIrqAckEvents;  ///< the preallocated acknowledge request
    uint64_t PhysIrqAckEvents;          ///< all ones without it
    void *pvHypervisorArea;
    uint32_t fFixedEvents;              ///< never removed from the filter

    RTSPINLOCK EventSpinlock;           ///< the five lists and the pending events
    RTSPINLOCK SessionSpinlock;         ///< every session's client table
    RTSEMFASTMUTEX MemBalloonMtx;

    QuilGuestWaitList WaitList;         ///< event waiters
    QuilGuestWaitList HGCMWaitList;     ///< host-guest waiters
    QuilGuestWaitList WakeUpList;       ///< assigned, not yet signalled
    QuilGuestWaitList WokenUpList;      ///< signalled, not yet released
    QuilGuestWaitList FreeList;         ///< released, for reuse
    uint32_t f32PendingEvents;          ///< events no waiter took (atomic)
    uint32_t u32MousePosChangedSeq;     ///< mouse events not yet passed on (atomic)
    uint32_t u32ClipboardClientId;
    QUILGUESTSESSION *pClipboardOwner;  ///< the session that connected the clipboard client

    // The balloon (its work comes with the platform layer).
    uint32_t cBalloonChunks;
    uint32_t cMaxBalloonChunks;
    bool fBalloonUseKernelAPI;
    QUILGUESTSESSION *pBalloonOwner;
    RTR0MEMOBJ *paBalloonMemObj;

    // The mouse callback of a kernel driver, called by the deferred routine.
    RTSPINLOCK MouseNotifySpinlock;
    PFNQUILGUESTMOUSENOTIFY pfnMouseNotify;
    void *pvMouseNotify;
};

struct QUILGUESTSESSION
{
    QUILGUESTDEVEXT *pDevExt;           ///< none once closed
    RTPROCESS Process;                  ///< QUILGUEST_NIL_PROCESS for a kernel session
    RTR0PROCESS R0Process;              ///< NIL_RTR0PROCESS for a kernel session
    uint32_t aHGCMClientIds[QUILGUEST_MAX_SESSION_CLIENTS];
};

int QuilGuestInitDevExt(QUILGUESTDEVEXT *pDevExt, uint16_t IOPortBase, void *pvMMIOBase, uint32_t cbMMIO,
                        uint32_t enmOSType, uint32_t fFixedEvents) noexcept;
void QuilGuestDeleteDevExt(QUILGUESTDEVEXT *pDevExt) noexcept;

int QuilGuestCreateUserSession(QUILGUESTDEVEXT *pDevExt, QUILGUESTSESSION **ppSession) noexcept;
int QuilGuestCreateKernelSession(QUILGUESTDEVEXT *pDevExt, QUILGUESTSESSION **ppSession) noexcept;
void QuilGuestCloseSession(QUILGUESTDEVEXT *pDevExt, QUILGUESTSESSION *pSession) noexcept;

/** The buffer is both input and output; *pcbDataReturned is 0 unless a code succeeds. */
int QuilGuestCommonIOCtl(uint32_t iFunction, QUILGUESTDEVEXT *pDevExt, QUILGUESTSESSION *pSession, void *pvData,
                         size_t cbData, size_t *pcbDataReturned) noexcept;

/** The interrupt routine's part: true when the device had events (the interrupt was ours). */
bool QuilGuestCommonISR(QUILGUESTDEVEXT *pDevExt) noexcept;
/** Whether the interrupt left work for the deferred routine. */
bool QuilGuestHasDeferredWork(QUILGUESTDEVEXT *pDevExt) noexcept;
/** The deferred routine's part (dispatch level): the mouse callback, then the wake-ups. */
void QuilGuestDeferredRoutine(QUILGUESTDEVEXT *pDevExt) noexcept;
void QuilGuestWaitDoWakeUps(QUILGUESTDEVEXT *pDevExt) noexcept;
/** Registers (or, without a callback, removes) the mouse callback. */
void QuilGuestMouseNotifySet(QUILGUESTDEVEXT *pDevExt, const QuilGuestMouseNotifyRecord *pRecord) noexcept;

/** Waits for a host-guest request; pvUser is the device extension. */
int QuilGuestHGCMAsyncWaitCallback(VMMDevReqHeader *pHdr, void *pvUser, uint32_t u32Timeout) noexcept;
int QuilGuestHGCMAsyncWaitCallbackInterruptible(VMMDevReqHeader *pHdr, void *pvUser, uint32_t u32Timeout) noexcept;
