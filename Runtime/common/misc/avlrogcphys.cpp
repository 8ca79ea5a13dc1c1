// The offset tree of disjoint guest physical address ranges, ordered by their first address.
#include <rt/avl.h>

inline RTGCPHYS avlKey(const RTAVLROGCPHYSNODE *pNode) noexcept
{
    return pNode->Key;
}

#include "avl-core.h"

namespace {

using ROGCPhysLinks = rt::avl::OffsetLinks<RTAVLROGCPHYSNODE>;

/** Where Key lies against the node's range: left of it, inside (0) or right of it. */
int rangeProbe(const RTAVLROGCPHYSNODE *pNode, RTGCPHYS Key) noexcept
{
    return Key < pNode->Key ? -1 : Key > pNode->KeyLast ? 1 : 0;
}

} // namespace

bool RTAvlroGCPhysInsert(PRTAVLROGCPHYSTREE ppTree, RTAVLROGCPHYSNODE *pNode) noexcept
{
    if (pNode->KeyLast < pNode->Key)
        return false;
    // The ranges in the tree are disjoint and ordered, so a range that misses a node lies
    // wholly on one side of it, and whatever it overlaps sits in that subtree.
    return rt::avl::insert<ROGCPhysLinks>(ppTree, pNode, [](const RTAVLROGCPHYSNODE *pNew, const RTAVLROGCPHYSNODE *pCur) {
               return pNew->KeyLast < pCur->Key ? -1 : pNew->Key > pCur->KeyLast ? 1 : 0;
           }) == nullptr;
}

RTAVLROGCPHYSNODE *RTAvlroGCPhysGet(PRTAVLROGCPHYSTREE ppTree, RTGCPHYS Key) noexcept
{
    return rt::avl::get<ROGCPhysLinks>(ppTree, Key);
}

RTAVLROGCPHYSNODE *RTAvlroGCPhysRangeGet(PRTAVLROGCPHYSTREE ppTree, RTGCPHYS Key) noexcept
{
    return rt::avl::find<ROGCPhysLinks>(ppTree, [Key](const RTAVLROGCPHYSNODE *pNode) { return rangeProbe(pNode, Key); });
}

RTAVLROGCPHYSNODE *RTAvlroGCPhysRemove(PRTAVLROGCPHYSTREE ppTree, RTGCPHYS Key) noexcept
{
    return rt::avl::remove<ROGCPhysLinks>(ppTree, Key);
}

RTAVLROGCPHYSNODE *RTAvlroGCPhysRangeRemove(PRTAVLROGCPHYSTREE ppTree, RTGCPHYS Key) noexcept
{
    RTAVLROGCPHYSNODE *pNode = RTAvlroGCPhysRangeGet(ppTree, Key);
    return pNode ? rt::avl::remove<ROGCPhysLinks>(ppTree, pNode->Key) : nullptr;
}
