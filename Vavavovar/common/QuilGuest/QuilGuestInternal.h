// What the core's sources share: the waiter lists, the release log with its limits, and the
// calls into the rest of the driver (the balloon and the reports).
#pragma once

#include <QuilGuest/QuilGuestDevExt.h>

#include <cstdint>

// Waiter lists (event spinlock held); a waiter on no list links to itself.
inline void quilGuestListInit(QuilGuestWaitList *pList) noexcept
{
    __atomic_store_n(&pList->pNext, pList, __ATOMIC_RELAXED);
    pList->pPrev = pList;
}
inline QuilGuestWaiter *quilGuestListFirst(const QuilGuestWaitList *pList) noexcept
{
    return pList->pNext == pList ? nullptr : reinterpret_cast<QuilGuestWaiter *>(pList->pNext);
}
/** The waiter after pWait on pList, or none. */
inline QuilGuestWaiter *quilGuestListNext(const QuilGuestWaitList *pList, const QuilGuestWaiter *pWait) noexcept
{
    return pWait->ListNode.pNext == pList ? nullptr : reinterpret_cast<QuilGuestWaiter *>(pWait->ListNode.pNext);
}
/** The forward links are stored atomically: a few places peek at a list's head without the
 *  lock to skip taking it when the list is empty. */
inline void quilGuestListSetNext(QuilGuestListNode *pNode, QuilGuestListNode *pNext) noexcept
{
    __atomic_store_n(&pNode->pNext, pNext, __ATOMIC_RELAXED);
}
inline void quilGuestListUnlink(QuilGuestWaiter *pWait) noexcept
{
    quilGuestListSetNext(pWait->ListNode.pPrev, pWait->ListNode.pNext);
    pWait->ListNode.pNext->pPrev = pWait->ListNode.pPrev;
    quilGuestListSetNext(&pWait->ListNode, &pWait->ListNode);
    pWait->ListNode.pPrev = &pWait->ListNode;
}
/** Unlinks the waiter from wherever it is and appends it to pList. */
inline void quilGuestListMoveToEnd(QuilGuestWaitList *pList, QuilGuestWaiter *pWait) noexcept
{
    quilGuestListUnlink(pWait);
    quilGuestListSetNext(&pWait->ListNode, pList);
    pWait->ListNode.pPrev = pList->pPrev;
    quilGuestListSetNext(pList->pPrev, &pWait->ListNode);
    pList->pPrev = &pWait->ListNode;
}

QuilGuestWaiter *QuilGuestWaitAlloc(QUILGUESTDEVEXT *pDevExt, QUILGUESTSESSION *pSession) noexcept;
/** Releases a waiter; the first form with the event spinlock held. */
void quilGuestWaitFreeLocked(QUILGUESTDEVEXT *pDevExt, QuilGuestWaiter *pWait) noexcept;
void quilGuestWaitFreeUnlocked(QUILGUESTDEVEXT *pDevExt, QuilGuestWaiter *pWait) noexcept;

/** The event codes of the dispatcher that live beside the waits. */
int quilGuestIOCtlWaitEvent(QUILGUESTDEVEXT *pDevExt, QUILGUESTSESSION *pSession, QuilGuestWaitEventInfo *pInfo,
                            size_t *pcbDataReturned) noexcept;
int quilGuestIOCtlCancelAllWaits(QUILGUESTDEVEXT *pDevExt, QUILGUESTSESSION *pSession) noexcept;

/** The host-guest codes. */
int quilGuestIOCtlHGCMConnect(QUILGUESTDEVEXT *pDevExt, QUILGUESTSESSION *pSession, void *pvInfo,
                              size_t *pcbDataReturned) noexcept;
int quilGuestIOCtlHGCMDisconnect(QUILGUESTDEVEXT *pDevExt, QUILGUESTSESSION *pSession, void *pvInfo,
                                 size_t *pcbDataReturned) noexcept;
int quilGuestIOCtlHGCMCall(QUILGUESTDEVEXT *pDevExt, QUILGUESTSESSION *pSession, void *pvData, size_t cbData,
                           bool fTimed, bool f32, size_t *pcbDataReturned) noexcept;
int quilGuestIOCtlClipboardConnect(QUILGUESTDEVEXT *pDevExt, QUILGUESTSESSION *pSession, uint32_t *pu32ClientId,
                                   size_t *pcbDataReturned) noexcept;
/** Disconnects every client of a closing session. */
void quilGuestSessionDisconnectAll(QUILGUESTDEVEXT *pDevExt, QUILGUESTSESSION *pSession) noexcept;

inline bool quilGuestIsUserSession(const QUILGUESTSESSION *pSession) noexcept
{
    return pSession->R0Process != NIL_RTR0PROCESS;
}

/** Release messages of the driver. */
void quilGuestLogRel(const char *pszFormat, ...) noexcept;
/** Counts every occurrence in *pcCount; writes only while the count is within [uFirst, uLast]. */
void quilGuestLogRelCounted(uint32_t *pcCount, uint32_t uFirst, uint32_t uLast, const char *pszFormat, ...) noexcept;
inline constexpr uint32_t QUILGUEST_LOG_MAX = 32;

// The rest of the driver: the reports, the filter, the capabilities, the hypervisor area and
// the balloon.
int QuilReportGuestInfo(uint32_t enmOSType) noexcept;
int QuilReportGuestDriverStatus(bool fActive) noexcept;
int quilGuestSetFilterMask(uint32_t fMask) noexcept;
int QuilGuestSetGuestCapabilities(uint32_t fOr, uint32_t fNot) noexcept;
void quilGuestInitFixateGuestMappings(QUILGUESTDEVEXT *pDevExt) noexcept;
void quilGuestTermUnfixGuestMappings(QUILGUESTDEVEXT *pDevExt) noexcept;
void quilGuestCloseMemBalloon(QUILGUESTDEVEXT *pDevExt, QUILGUESTSESSION *pSession) noexcept;
int quilGuestIOCtlCheckMemoryBalloon(QUILGUESTDEVEXT *pDevExt, QUILGUESTSESSION *pSession, void *pvData,
                                     size_t *pcbDataReturned) noexcept;
int quilGuestIOCtlChangeMemoryBalloon(QUILGUESTDEVEXT *pDevExt, QUILGUESTSESSION *pSession, void *pvData,
                                      size_t *pcbDataReturned) noexcept;
