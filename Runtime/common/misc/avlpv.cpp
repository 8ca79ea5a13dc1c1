// The AVL tree keyed by pointer values, with unique keys.
#include <rt/avl.h>

// The key accessor, beside the node type so that the shared algorithms find it by the
// node's namespace wherever they are instantiated.
inline uintptr_t avlKey(const RTAVLPTRNODE *pNode) noexcept
{
    return reinterpret_cast<uintptr_t>(pNode->Key);
}

#include "avl-core.h"

namespace {

using PvLinks = rt::avl::PointerLinks<RTAVLPTRNODE>;

} // namespace

namespace {

uintptr_t keyValue(void *Key) noexcept
{
    return reinterpret_cast<uintptr_t>(Key);
}

} // namespace

bool RTAvlPVInsert(PRTAVLPTRNODE *ppTree, RTAVLPTRNODE *pNode) noexcept
{
    return rt::avl::insert<PvLinks>(ppTree, pNode) == nullptr;
}

RTAVLPTRNODE *RTAvlPVRemove(PRTAVLPTRNODE *ppTree, void *Key) noexcept
{
    return rt::avl::remove<PvLinks>(ppTree, keyValue(Key));
}

RTAVLPTRNODE *RTAvlPVGet(PRTAVLPTRNODE *ppTree, void *Key) noexcept
{
    return rt::avl::get<PvLinks>(ppTree, keyValue(Key));
}

RTAVLPTRNODE *RTAvlPVGetBestFit(PRTAVLPTRNODE *ppTree, void *Key, bool fAbove) noexcept
{
    return rt::avl::getBestFit<PvLinks>(ppTree, keyValue(Key), fAbove);
}

RTAVLPTRNODE *RTAvlPVRemoveBestFit(PRTAVLPTRNODE *ppTree, void *Key, bool fAbove) noexcept
{
    RTAVLPTRNODE *pNode = rt::avl::getBestFit<PvLinks>(ppTree, keyValue(Key), fAbove);
    return pNode ? rt::avl::remove<PvLinks>(ppTree, keyValue(pNode->Key)) : nullptr;
}

int RTAvlPVDoWithAll(PRTAVLPTRNODE *ppTree, bool fFromLeft, RTAVLPTRCALLBACK pfnCallBack, void *pvUser) noexcept
{
    return rt::avl::doWithAll<PvLinks>(ppTree, fFromLeft, [&](RTAVLPTRNODE *pNode) { return pfnCallBack(pNode, pvUser); });
}

int RTAvlPVDestroy(PRTAVLPTRNODE *ppTree, RTAVLPTRCALLBACK pfnCallBack, void *pvUser) noexcept
{
    return rt::avl::destroy<PvLinks>(ppTree, [&](PRTAVLPTRNODE *ppLink, RTAVLPTRNODE *pNode) {
        *ppLink = nullptr;
        return pfnCallBack(pNode, pvUser);
    });
}
