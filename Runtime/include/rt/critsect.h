// Critical sections: the recursive mutex of user mode, an atomic lock count and one auto-reset
// event. The threads that sleep waiting for a section get it in the order in which they began to
// wait; a running thread that comes first may take it before them (the throughput of a contended
// section), except from a waiter that has waited a millisecond, to which the next leave hands it.
#pragma once

#include <rt/lockval.h>
#include <rt/semevent.h>
#include <rt/types.h>

inline constexpr uint32_t RTCRITSECT_MAGIC = UINT32_C(0x19790326);

/** An owner's enter fails with VERR_SEM_NESTED instead of nesting. */
inline constexpr uint32_t RTCRITSECTION_F_NO_NESTING = 0x1;
inline constexpr uint32_t RTCRITSECTION_F_NO_VALIDATION = 0x2;
/** The section's event comes from the untagged base allocator. */
inline constexpr uint32_t RTCRITSECTION_F_BOOTSTRAP = 0x4;
/** Every enter, try-enter and leave succeeds at once without locking. */
inline constexpr uint32_t RTCRITSECTION_F_NOP = 0x8;

/**
 * Placed by the caller. Other threads read u32Magic, cLockers and NativeThreadOwner while the
 * section is in use; the runtime touches them only atomically.
 */
struct RTCRITSECTION
{
    volatile uint32_t u32Magic;
    volatile int32_t cLockers;             ///< -1 when free
    volatile RTNATIVETHREAD NativeThreadOwner;
    int32_t cNestings;                     ///< the owner's recursion depth; only the owner touches it
    uint32_t fFlags;
    RTSEMEVENT EventSem;
    RTLOCKVALRECEXCL *pValidatorRec;
};
using PRTCRITSECTION = RTCRITSECTION *;

int RTCritSectInit(PRTCRITSECTION pCritSect) noexcept;
/** The class, sub-class and name are accepted and not used. */
int RTCritSectInitEx(PRTCRITSECTION pCritSect, uint32_t fFlags, RTLOCKVALCLASS hClass, uint32_t uSubClass,
                     const char *pszNameFmt, ...) noexcept;
uint32_t RTCritSectSetSubClass(PRTCRITSECTION pCritSect, uint32_t uSubClass) noexcept;
int RTCritSectEnter(PRTCRITSECTION pCritSect) noexcept;
int RTCritSectEnterDebug(PRTCRITSECTION pCritSect, RTHCUINTPTR uId, const char *pszFile, unsigned iLine,
                         const char *pszFunction) noexcept;
int RTCritSectTryEnter(PRTCRITSECTION pCritSect) noexcept;
int RTCritSectTryEnterDebug(PRTCRITSECTION pCritSect, RTHCUINTPTR uId, const char *pszFile, unsigned iLine,
                            const char *pszFunction) noexcept;
/** VERR_NOT_OWNER, with nothing changed, when the caller does not own the section. */
int RTCritSectLeave(PRTCRITSECTION pCritSect) noexcept;
/** Enters all, never blocking while it holds any of them. */
int RTCritSectEnterMultiple(size_t cCritSects, PRTCRITSECTION *papCritSects) noexcept;
int RTCritSectEnterMultipleDebug(size_t cCritSects, PRTCRITSECTION *papCritSects, RTHCUINTPTR uId,
                                 const char *pszFile, unsigned iLine, const char *pszFunction) noexcept;
int RTCritSectLeaveMultiple(size_t cCritSects, PRTCRITSECTION *papCritSects) noexcept;
/** Wakes every waiter with VERR_SEM_DESTROYED; returns the status of destroying the event. */
int RTCritSectDelete(PRTCRITSECTION pCritSect) noexcept;
