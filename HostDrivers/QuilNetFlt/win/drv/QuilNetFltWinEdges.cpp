// Edge references: every call and frame that uses the adapter or the virtual miniport holds one
// on both edges, taken only while both are usable, so that teardown can wait for them to drain.
#include "QuilNetFltWinLink.h"

namespace {

/** Takes n references on both edges; the caller holds the instance lock. */
bool netFltWinRefEdgesLocked(NETFLTWINLINK *pLink, uint32_t n) noexcept
{
    if (!quilNetFltWinEdgeUsable(pLink->miniportEdge) || !quilNetFltWinEdgeUsable(pLink->protocolEdge))
        return false;
    __atomic_add_fetch(&pLink->miniportEdge.refs, int32_t(n), __ATOMIC_ACQ_REL);
    __atomic_add_fetch(&pLink->protocolEdge.refs, int32_t(n), __ATOMIC_ACQ_REL);
    return true;
}

} // namespace

bool quilNetFltWinRefEdges(PNETFLTINSTANCE pThis, uint32_t n) noexcept
{
    NetFltSpinGuard Guard(pThis);
    return netFltWinRefEdgesLocked(quilNetFltWinLink(pThis), n);
}

bool quilNetFltWinRefEdgesAndTrunk(PNETFLTINSTANCE pThis, uint32_t n, bool *pfActive) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    NetFltSpinGuard Guard(pThis);
    if (!netFltWinRefEdgesLocked(pLink, n))
        return false;
    *pfActive = quilNetFltWinRefTrunkLocked(pThis, n, &pLink->activeFrames, &pLink->passthruFrames);
    return true;
}

void quilNetFltWinUnrefEdges(PNETFLTINSTANCE pThis, uint32_t n) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    __atomic_sub_fetch(&pLink->miniportEdge.refs, int32_t(n), __ATOMIC_ACQ_REL);
    __atomic_sub_fetch(&pLink->protocolEdge.refs, int32_t(n), __ATOMIC_ACQ_REL);
}

void quilNetFltWinUnrefTrunk(PNETFLTINSTANCE pThis, uint32_t n, bool fActive) noexcept
{
    NETFLTWINLINK *pLink = quilNetFltWinLink(pThis);
    quilNetFltWinUnrefTrunkCounts(pThis, n, fActive, &pLink->activeFrames, &pLink->passthruFrames);
}
