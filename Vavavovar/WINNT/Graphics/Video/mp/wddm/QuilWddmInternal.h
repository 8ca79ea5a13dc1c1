// What the core's sources share inside the library: the three-piece log lines, port access and
// interrupt synchronisation through the services table, and the shared-command steps that take
// a heap's lock.
#pragma once

#include <quilwddm/QuilMPDevExt.h>
#include <quilwddm/QuilVdma.h>

#include <nt/ke.h>

#include <rt/err.h>
#include <rt/log.h>

#include <cstdarg>
#include <cstdio>

/** One log line on the log port: "QuilMP::<function>: ", the message, "\n", each on its own. */
inline void quilWddmLogV(const char *pszFunction, const char *pszFormat, va_list va) noexcept
{
    char szMsg[256];
    vsnprintf(szMsg, sizeof(szMsg), pszFormat, va);
    RTLogBackdoorPrintf("QuilMP::%Rfn: ", pszFunction);
    RTLogBackdoorPrintf("%s", szMsg);
    RTLogBackdoorPrintf("\n");
}

__attribute__((format(printf, 2, 3))) inline void quilWddmLog(const char *pszFunction, const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    quilWddmLogV(pszFunction, pszFormat, va);
    va_end(va);
}

inline void quilWddmOutU32(uint16_t uPort, uint32_t u32) noexcept
{
    if (const QuilVideoServices *p = QuilVideoGetServices())
        p->pfnWritePortU32(p->pvUser, uPort, u32);
}

inline uint32_t quilWddmInU32(uint16_t uPort) noexcept
{
    const QuilVideoServices *p = QuilVideoGetServices();
    return p ? p->pfnReadPortU32(p->pvUser, uPort) : 0xFFFFFFFF;
}

/** The main channel heap the core's commands come from (guarded by CtlHeapLock). */
inline HGSMIHeap *quilWddmCtlHeap(QuilMpDevExt *pDevExt) noexcept
{
    return &pDevExt->HGSMI.guestCtx.heapCtx;
}

/** Runs fn() with the interrupt routine held off (the display port's synchronisation). */
template <typename Fn>
bool quilWddmSynchronized(Fn &&fn) noexcept
{
    const QuilVideoServices *p = QuilVideoGetServices();
    if (!p)
        return fn();
    return p->pfnSynchronizeExecution(
        p->pvUser, [](void *pv) -> bool { return (*static_cast<Fn *>(pv))(); }, &fn);
}

/** A spinlock held for a scope; null holds nothing. */
class QuilWddmSpinLockGuard
{
public:
    explicit QuilWddmSpinLockGuard(PKSPIN_LOCK pLock) noexcept : m_pLock(pLock)
    {
        if (m_pLock)
            KeAcquireSpinLock(m_pLock, &m_OldIrql);
    }
    ~QuilWddmSpinLockGuard()
    {
        if (m_pLock)
            KeReleaseSpinLock(m_pLock, m_OldIrql);
    }
    QuilWddmSpinLockGuard(const QuilWddmSpinLockGuard &) = delete;
    QuilWddmSpinLockGuard &operator=(const QuilWddmSpinLockGuard &) = delete;

private:
    PKSPIN_LOCK m_pLock;
    KIRQL m_OldIrql = 0;
};

// Shared-command steps on a heap guarded by pLock (null: the caller serialises).
void *quilSHGSMIAllocLocked(HGSMIHeap *pHeap, PKSPIN_LOCK pLock, uint32_t cbData, uint8_t u8Channel,
                            uint16_t u16ChannelInfo) noexcept;
void quilSHGSMIReleaseLocked(HGSMIHeap *pHeap, PKSPIN_LOCK pLock, QuilSharedCommandHeader *pHdr) noexcept;
void quilSHGSMIDoneSubmitLocked(HGSMIHeap *pHeap, PKSPIN_LOCK pLock, QuilSharedCommandHeader *pHdr) noexcept;
/** Queues the display port's deferred call when a fence was reported or deferred work waits. */
void quilWddmQueueDpcIfNeeded(QuilMpDevExt *pDevExt) noexcept;
