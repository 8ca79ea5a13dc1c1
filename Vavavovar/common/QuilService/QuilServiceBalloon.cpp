// The memory ballooning sub-service: follows the host's balloon target, either by recording
// the size the guest driver reached itself or, when the driver asks ring 3 to, by giving the
// driver 1 MiB chunks of the service's own memory and taking them back.
#include <QuilService/QuilService.h>
#include <QuilService/QuilServiceBalloon.h>
#include <QuilService/QuilServiceStats.h>

#include <QuilDev/DeviceMemory.h>
#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <rt/err.h>
#include <rt/mem.h>
#include <rt/semevent.h>

#include <cstring>
#include <vector>

namespace {

constexpr size_t kcbChunk = 0x100000;

/** The balloon's size in chunks; read by the statistics without a lock. */
std::atomic<uint32_t> g_cMemBalloonChunks{0};
/** The chunks of the ring-3 balloon, index 0 to count - 1. Never destroyed: chunks still in
 *  the balloon when the process ends stay with the driver until then. */
std::vector<void *> &g_apvMemBalloonChunks = *new std::vector<void *>;
RTSEMEVENTMULTI g_MemBalloonEvent = NIL_RTSEMEVENTMULTI;

int QuilServiceBalloonPreInit()
{
    return VINF_SUCCESS;
}

int QuilServiceBalloonOption(const char **, int, char **, int *)
{
    return -1;
}

int QuilServiceBalloonInit()
{
    QuilServiceVerbose(3, "QuilServiceBalloonInit\n");
    int rc = RTSemEventMultiCreate(&g_MemBalloonEvent);
    if (RT_FAILURE(rc))
        return rc;
    g_cMemBalloonChunks = 0;
    uint32_t cNewChunks = 0;
    bool fHandleInR3 = false;
    rc = QuglR3MemBalloonRefresh(&cNewChunks, &fHandleInR3);
    if (RT_SUCCESS(rc))
    {
        QuilServiceVerbose(3, "MemBalloon: New balloon size %d MB (%s memory)\n", cNewChunks, fHandleInR3 ? "R3" : "R0");
        if (fHandleInR3)
            QuilServiceBalloonSetUser(cNewChunks);
        else
            g_cMemBalloonChunks = cNewChunks;
        return VINF_SUCCESS;
    }
    if (rc == VERR_NOT_IMPLEMENTED || rc == VERR_INVALID_PARAMETER)
        QuilServiceVerbose(0, "MemBalloon: Memory ballooning support is not available\n");
    else
        QuilServiceVerbose(3, "MemBalloon: QuglR3MemBalloonRefresh failed with %Rrc\n", rc);
    RTSemEventMultiDestroy(g_MemBalloonEvent);
    g_MemBalloonEvent = NIL_RTSEMEVENTMULTI;
    return VERR_SERVICE_DISABLED;
}

int QuilServiceBalloonWorker(std::atomic<bool> *pfShutdown)
{
    int rc = QuglR3CtlFilterMask(VMMDEV_EVENT_BALLOON_SIZE, 0);
    if (RT_FAILURE(rc))
    {
        QuilServiceVerbose(3, "QuilServiceBalloonWorker: QuglR3CtlFilterMask failed with %Rrc\n", rc);
        return rc;
    }
    RTThreadUserSignal(RTThreadSelf());
    for (;;)
    {
        uint32_t fEvents = 0;
        if (RT_SUCCESS(QuglR3WaitEvent(VMMDEV_EVENT_BALLOON_SIZE, 0, &fEvents)) && (fEvents & VMMDEV_EVENT_BALLOON_SIZE))
        {
            uint32_t cNewChunks = 0;
            bool fHandleInR3 = false;
            rc = QuglR3MemBalloonRefresh(&cNewChunks, &fHandleInR3);
            if (RT_FAILURE(rc))
                QuilServiceError("QuilServiceBalloonWorker: QuglR3MemBalloonRefresh failed with %Rrc\n", rc);
            else
            {
                const char *pszWhere = fHandleInR3 ? "R3" : "R0";
                QuilServiceVerbose(3, "QuilServiceBalloonWorker: new balloon size %d MB (%s memory)\n", cNewChunks, pszWhere);
                if (!fHandleInR3)
                    g_cMemBalloonChunks = cNewChunks;
                else if (RT_SUCCESS(QuilServiceBalloonSetUser(cNewChunks)))
                    QuilServiceVerbose(3, "QuilServiceBalloonWorker: successfully set requested balloon size %d.\n",
                                       cNewChunks);
                else
                    QuilServiceVerbose(3, "QuilServiceBalloonWorker: failed to set balloon size %d MB (%s memory)\n",
                                       cNewChunks, pszWhere);
            }
        }
        if (*pfShutdown)
            break;
        int const rc2 = RTSemEventMultiWait(g_MemBalloonEvent, 5000);
        if (*pfShutdown)
            break;
        if (rc2 != VERR_TIMEOUT && RT_FAILURE(rc2))
        {
            QuilServiceError("QuilServiceBalloonWorker: RTSemEventMultiWait failed; rc2=%Rrc\n", rc2);
            break;
        }
    }
    rc = QuglR3CtlFilterMask(0, VMMDEV_EVENT_BALLOON_SIZE);
    if (RT_FAILURE(rc))
        QuilServiceVerbose(3, "QuilServiceBalloonWorker: QuglR3CtlFilterMask failed with %Rrc\n", rc);
    RTSemEventMultiDestroy(g_MemBalloonEvent);
    g_MemBalloonEvent = NIL_RTSEMEVENTMULTI;
    QuilServiceVerbose(3, "QuilServiceBalloonWorker: finished mem balloon change request thread\n");
    return VINF_SUCCESS;
}

void QuilServiceBalloonStop()
{
    if (g_MemBalloonEvent != NIL_RTSEMEVENTMULTI)
        RTSemEventMultiSignal(g_MemBalloonEvent);
}

void QuilServiceBalloonTerm()
{
    QuilServiceVerbose(3, "QuilServiceBalloonTerm\n");
    // The chunks stay in the balloon until the process ends; only their protection goes, so
    // that what runs at exit may read every block of the process.
    for (void *pv : g_apvMemBalloonChunks)
        if (pv)
            RTMemProtect(pv, kcbChunk, RTMEMPROT_READ | RTMEMPROT_WRITE);
    if (g_MemBalloonEvent != NIL_RTSEMEVENTMULTI)
    {
        RTSemEventMultiDestroy(g_MemBalloonEvent);
        g_MemBalloonEvent = NIL_RTSEMEVENTMULTI;
    }
}

} // namespace

void *(*g_pfnQuilServiceBalloonAllocChunk)() = quilServiceBalloonAllocChunk;

void *quilServiceBalloonAllocChunk()
{
    return RTMemPageAllocZ(kcbChunk);
}

void quilServiceBalloonFreeChunk(void *pv)
{
    RTMemPageFree(pv, kcbChunk);
}

int QuilServiceBalloonSetUser(uint32_t cNewChunks)
{
    uint32_t cChunks = g_cMemBalloonChunks;
    if (cNewChunks == cChunks)
        return VINF_SUCCESS;
    QuilServiceVerbose(3, "QuilServiceBalloonSetUser: cNewChunks=%u g_cMemBalloonChunks=%u\n", cNewChunks, cChunks);
    int rc = VINF_SUCCESS;
    if (cNewChunks > cChunks)
    {
        try
        {
            g_apvMemBalloonChunks.resize(cNewChunks, nullptr);
        }
        catch (const std::bad_alloc &)
        {
            return VINF_SUCCESS;   // the balloon stays as it is
        }
        uint32_t i = cChunks;
        for (; i < cNewChunks; i++)
        {
            void *pv = g_pfnQuilServiceBalloonAllocChunk();
            if (!pv)
                break;
            std::memset(pv, 0, kcbChunk);
            rc = QuglR3MemBalloonChange(pv, true);
            if (RT_FAILURE(rc))
            {
                quilServiceBalloonFreeChunk(pv);
                break;
            }
            g_apvMemBalloonChunks[i] = pv;
            RTMemProtect(pv, kcbChunk, RTMEMPROT_NONE);
            g_cMemBalloonChunks = i + 1;
        }
        QuilServiceVerbose(3, "QuilServiceBalloonSetUser: inflation complete. chunks=%u rc=%d\n", i, rc);
    }
    else
    {
        for (uint32_t i = cChunks; i-- > cNewChunks;)
        {
            void *pv = g_apvMemBalloonChunks[i];
            rc = QuglR3MemBalloonChange(pv, false);
            if (RT_FAILURE(rc))
                break;
            RTMemProtect(pv, kcbChunk, RTMEMPROT_READ | RTMEMPROT_WRITE);
            quilServiceBalloonFreeChunk(pv);
            g_cMemBalloonChunks = i;
            g_apvMemBalloonChunks[i] = nullptr;
            QuilServiceVerbose(3, "QuilServiceBalloonSetUser: deflation complete. chunks=%u rc=%d\n", i, rc);
        }
    }
    // A balloon that stopped short (no memory, or the driver refused a chunk) is reported, not
    // only logged: the host asked for a size it does not get.
    if (g_cMemBalloonChunks != cNewChunks)
        QuilServiceError("QuilServiceBalloonSetUser: the balloon holds %u of the %u chunks asked for, rc=%Rrc\n",
                         g_cMemBalloonChunks.load(), cNewChunks, RT_FAILURE(rc) ? rc : VERR_NO_MEMORY);
    return VINF_SUCCESS;
}

uint32_t QuilServiceBalloonQueryPages(uint32_t cbPage)
{
    return static_cast<uint32_t>(kcbChunk / cbPage) * g_cMemBalloonChunks.load(std::memory_order_relaxed);
}

const QuilServiceDescriptor g_QuilServiceMemBalloon = {
    "memballoon",
    "Memory Ballooning",
    nullptr,
    nullptr,
    QuilServiceBalloonPreInit,
    QuilServiceBalloonOption,
    QuilServiceBalloonInit,
    QuilServiceBalloonWorker,
    QuilServiceBalloonStop,
    QuilServiceBalloonTerm,
};
