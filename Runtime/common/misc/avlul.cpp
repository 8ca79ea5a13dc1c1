// The AVL tree keyed by 32-bit unsigned integers, with unique keys.
#include <rt/avl.h>

// Binds the shared AVL algorithms to pointer-linked nodes that the caller provides; insertion
// fails on a duplicate key, and removal returns the unlinked node.
inline uint32_t avlKey(const RTAVLULNODE *pNode) noexcept
{
    return pNode->Key;
}

#include "avl-core.h"

namespace {

using ULLinks = rt::avl::PointerLinks<RTAVLULNODE>;

} // namespace

bool RTAvlULInsert(PRTAVLULNODE *ppTree, RTAVLULNODE *pNode) noexcept
{
    return rt::avl::insert<ULLinks>(ppTree, pNode) == nullptr;
}

RTAVLULNODE *RTAvlULRemove(PRTAVLULNODE *ppTree, uint32_t Key) noexcept
{
    return rt::avl::remove<ULLinks>(ppTree, Key);
}

// The best fit is found first and then removed by its own key, which may differ from Key.
RTAVLULNODE *RTAvlULRemoveBestFit(PRTAVLULNODE *ppTree, uint32_t Key, bool fAbove) noexcept
{
    RTAVLULNODE *pNode = rt::avl::getBestFit<ULLinks>(ppTree, Key, fAbove);
    return pNode ? rt::avl::remove<ULLinks>(ppTree, pNode->Key) : nullptr;
}
