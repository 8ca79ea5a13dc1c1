// The offset tree keyed by guest physical addresses, with unique keys.
#include <rt/avl.h>

// Binds the shared AVL algorithms to nodes with offset links. Nodes belong to the caller:
// insertion links them in place, and removal unlinks and returns them.
inline RTGCPHYS avlKey(const RTAVLOGCPHYSNODE *pNode) noexcept
{
    return pNode->Key;
}

#include "avl-core.h"

namespace {

using OGCPhysLinks = rt::avl::OffsetLinks<RTAVLOGCPHYSNODE>;

} // namespace

// False means either that the key is already present or that the node could not be linked, for
// instance because it lies out of reach of the root.
bool RTAvloGCPhysInsert(PRTAVLOGCPHYSTREE ppTree, RTAVLOGCPHYSNODE *pNode) noexcept
{
    return rt::avl::insert<OGCPhysLinks>(ppTree, pNode) == nullptr;
}

RTAVLOGCPHYSNODE *RTAvloGCPhysRemove(PRTAVLOGCPHYSTREE ppTree, RTGCPHYS Key) noexcept
{
    return rt::avl::remove<OGCPhysLinks>(ppTree, Key);
}

RTAVLOGCPHYSNODE *RTAvloGCPhysRemoveBestFit(PRTAVLOGCPHYSTREE ppTree, RTGCPHYS Key, bool fAbove) noexcept
{
    RTAVLOGCPHYSNODE *pNode = rt::avl::getBestFit<OGCPhysLinks>(ppTree, Key, fAbove);
    return pNode ? rt::avl::remove<OGCPhysLinks>(ppTree, pNode->Key) : nullptr;
}
