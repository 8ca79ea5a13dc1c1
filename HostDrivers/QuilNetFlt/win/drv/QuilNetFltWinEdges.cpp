// Edge references: every call and frame that uses the adapter or the virtual miniport holds one
// on both edges, taken only while both are usable, so that teardown can wait for them to drain.
#include "QuilNetFltWinLink.h"

namespace {

bool netFltWinEdgeUsable(const NETFLTEDGE &Edge) noexcept
{
    return __atomic_load_n(&Edge.opState, __ATOMIC_ACQUIRE) == NETFLTWIN_OP_INITIALIZED
        && __atomic_load_n(&Edge.powerState, __ATOMIC_ACQUIRE) == NETFLTWIN_POWER_D0;
}

/** Takes n references on both edges; the caller holds the instance lock. */
bool netFltWinRefEdgesLocked(NETFLTWINLINK *pLink, uint32_t n) noexcept
{
    if (!netFltWinEdgeUsable(pLink->miniportEdge) || !netFltWinEdgeUsable(pLink->protocolEdge))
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
    *pfActive = quilNetFltTrunkState(pThis) == NETTRUNKSTATE_ACTIVE;
    if (*pfActive)
    {
        for (uint32_t i = 0; i < n; i++)
            quilNetFltAddRef(pThis, true);
        __atomic_add_fetch(&pLink->activeFrames, n, __ATOMIC_ACQ_REL);
    }
    else
        __atomic_add_fetch(&pLink->passthruFrames, n, __ATOMIC_ACQ_REL);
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
    if (!fActive)
    {
        __atomic_sub_fetch(&pLink->passthruFrames, n, __ATOMIC_ACQ_REL);
        return;
    }
    __atomic_sub_fetch(&pLink->activeFrames, n, __ATOMIC_ACQ_REL);
    for (uint32_t i = 0; i < n; i++)
        quilNetFltDropRef(pThis, true);
}
