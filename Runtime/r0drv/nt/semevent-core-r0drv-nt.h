// What the auto-reset and the manual-reset event share: a platform event with a reference
// count, so that a destroy while others signal or wait frees the record only when the last
// of them has left.
#pragma once

#include <rt/types.h>

#include <nt/ke.h>

struct RTR0NTEVENTCORE
{
    uint32_t u32Magic;
    uint32_t cRefs;
    KEVENT Event;
};

int rtR0NtEventCreate(RTR0NTEVENTCORE **ppCore, uint32_t u32Magic, EVENT_TYPE enmType) noexcept;
/** True and a reference taken when the record is live. */
bool rtR0NtEventRetain(RTR0NTEVENTCORE *pCore, uint32_t u32Magic) noexcept;
void rtR0NtEventRelease(RTR0NTEVENTCORE *pCore) noexcept;
/** Kills the record, wakes every waiter and drops the creation reference. */
void rtR0NtEventDestroy(RTR0NTEVENTCORE *pCore) noexcept;
/** The general wait; the handle test is the caller's. */
int rtR0NtEventWait(RTR0NTEVENTCORE *pCore, uint32_t u32Magic, uint32_t fFlags, uint64_t uTimeout) noexcept;
