// The lists of descriptors in flight, and the loopback match: a frame the adapter indicates is
// one the driver sent when it is the same descriptor, or when it has the same length and the
// same first bytes (up to 16: destination, source, EtherType and two payload bytes).
#include "QuilNetFltWinFrames.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t g_cbNetFltWinLoopbackKey = 16;

PNDIS_PACKET &netFltWinLink(const NETFLTWINPKTLIST *pList, PNDIS_PACKET pPkt) noexcept
{
    return *reinterpret_cast<PNDIS_PACKET *>(pPkt->ProtocolReserved + pList->offLink);
}

/** What a frame is compared by: its length and its first bytes. */
struct NetFltWinLoopbackKey
{
    uint32_t cbFrame = 0;
    uint32_t cbKey = 0;
    uint8_t ab[g_cbNetFltWinLoopbackKey];
};

/** Gathers the key from a buffer chain; false when a buffer cannot be mapped. */
bool netFltWinKeyFromBuffers(PNDIS_BUFFER pBuf, NetFltWinLoopbackKey *pKey) noexcept
{
    for (; pBuf; pBuf = pBuf->Next)
    {
        PVOID pv = nullptr;
        UINT cb = 0;
        NdisQueryBufferSafe(pBuf, &pv, &cb, NormalPagePriority);
        if (pKey->cbKey < g_cbNetFltWinLoopbackKey && cb)
        {
            if (!pv)
                return false;
            uint32_t const cbTake = std::min<uint32_t>(cb, g_cbNetFltWinLoopbackKey - pKey->cbKey);
            std::memcpy(&pKey->ab[pKey->cbKey], pv, cbTake);
            pKey->cbKey += cbTake;
        }
        pKey->cbFrame += cb;
    }
    return true;
}

bool netFltWinKeyFromSG(const NETSGBUF *pSG, NetFltWinLoopbackKey *pKey) noexcept
{
    for (uint32_t i = 0; i < pSG->segmentsUsed; i++)
    {
        const NETSGSEG &Seg = pSG->segments[i];
        if (pKey->cbKey < g_cbNetFltWinLoopbackKey && Seg.cb)
        {
            uint32_t const cbTake = std::min<uint32_t>(Seg.cb, g_cbNetFltWinLoopbackKey - pKey->cbKey);
            std::memcpy(&pKey->ab[pKey->cbKey], Seg.pv, cbTake);
            pKey->cbKey += cbTake;
        }
        pKey->cbFrame += Seg.cb;
    }
    return true;
}

/** Looks the frame up under the queue's lock; pPkt (may be null) matches by identity. */
NETFLTWINLOOPBACK netFltWinSentQueueMatch(NETFLTWINPKTLIST *pQueue, PNDIS_PACKET pPkt,
                                          const NetFltWinLoopbackKey *pKey) noexcept
{
    NETFLTWINLOOPBACK enmRet = NETFLTWIN_LOOPBACK_NONE;
    KIRQL OldIrql;
    KeAcquireSpinLock(&pQueue->Lock, &OldIrql);
    for (PNDIS_PACKET pCur = pQueue->pHead; pCur; pCur = netFltWinLink(pQueue, pCur))
    {
        bool fMatch = pCur == pPkt;
        if (!fMatch && pKey)
        {
            NetFltWinLoopbackKey Queued;
            fMatch = netFltWinKeyFromBuffers(pCur->Head, &Queued) && Queued.cbFrame == pKey->cbFrame
                  && Queued.cbKey == pKey->cbKey && std::memcmp(Queued.ab, pKey->ab, pKey->cbKey) == 0;
        }
        if (fMatch)
        {
            enmRet = static_cast<NETFLTWINLOOPBACK>(quilNetFltWinTxRsvd(pCur)->bOrigin);
            break;
        }
    }
    KeReleaseSpinLock(&pQueue->Lock, OldIrql);
    return enmRet;
}

} // namespace

void quilNetFltWinListInit(NETFLTWINPKTLIST *pList, size_t offLink) noexcept
{
    pList->pHead = pList->pTail = nullptr;
    pList->offLink = offLink;
    pList->cEntries = 0;
    KeInitializeSpinLock(&pList->Lock);
}

void quilNetFltWinListPushHead(NETFLTWINPKTLIST *pList, PNDIS_PACKET pPkt) noexcept
{
    KIRQL OldIrql;
    KeAcquireSpinLock(&pList->Lock, &OldIrql);
    netFltWinLink(pList, pPkt) = pList->pHead;
    pList->pHead = pPkt;
    if (!pList->pTail)
        pList->pTail = pPkt;
    pList->cEntries++;
    KeReleaseSpinLock(&pList->Lock, OldIrql);
}

void quilNetFltWinListPushTail(NETFLTWINPKTLIST *pList, PNDIS_PACKET pPkt) noexcept
{
    KIRQL OldIrql;
    KeAcquireSpinLock(&pList->Lock, &OldIrql);
    netFltWinLink(pList, pPkt) = nullptr;
    if (pList->pTail)
        netFltWinLink(pList, pList->pTail) = pPkt;
    else
        pList->pHead = pPkt;
    pList->pTail = pPkt;
    pList->cEntries++;
    KeReleaseSpinLock(&pList->Lock, OldIrql);
}

bool quilNetFltWinListRemove(NETFLTWINPKTLIST *pList, PNDIS_PACKET pPkt) noexcept
{
    bool fFound = false;
    KIRQL OldIrql;
    KeAcquireSpinLock(&pList->Lock, &OldIrql);
    PNDIS_PACKET pPrev = nullptr;
    for (PNDIS_PACKET pCur = pList->pHead; pCur; pPrev = pCur, pCur = netFltWinLink(pList, pCur))
    {
        if (pCur != pPkt)
            continue;
        PNDIS_PACKET pNext = netFltWinLink(pList, pCur);
        if (pPrev)
            netFltWinLink(pList, pPrev) = pNext;
        else
            pList->pHead = pNext;
        if (pList->pTail == pCur)
            pList->pTail = pPrev;
        netFltWinLink(pList, pCur) = nullptr;
        pList->cEntries--;
        fFound = true;
        break;
    }
    KeReleaseSpinLock(&pList->Lock, OldIrql);
    return fFound;
}

uint32_t quilNetFltWinListCount(NETFLTWINPKTLIST *pList) noexcept
{
    KIRQL OldIrql;
    KeAcquireSpinLock(&pList->Lock, &OldIrql);
    uint32_t const c = pList->cEntries;
    KeReleaseSpinLock(&pList->Lock, OldIrql);
    return c;
}

NETFLTWINLOOPBACK quilNetFltWinSentQueueMatchPacket(NETFLTWINPKTLIST *pQueue, PNDIS_PACKET pPkt) noexcept
{
    NetFltWinLoopbackKey Key;
    // An unmappable frame still matches by identity, never by content.
    bool const fKey = netFltWinKeyFromBuffers(pPkt->Head, &Key);
    return netFltWinSentQueueMatch(pQueue, pPkt, fKey ? &Key : nullptr);
}

NETFLTWINLOOPBACK quilNetFltWinSentQueueMatchSG(NETFLTWINPKTLIST *pQueue, const NETSGBUF *pSG) noexcept
{
    NetFltWinLoopbackKey Key;
    netFltWinKeyFromSG(pSG, &Key);
    return netFltWinSentQueueMatch(pQueue, nullptr, &Key);
}
