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

uintptr_t keyValue(void *Key) noexcept
{
    return reinterpret_cast<uintptr_t>(Key);
}

} // namespace

bool RTAvlPVInsert(PRTAVLPTRNODE *ppTree, RTAVLPTRNODE *pNode) noexcept
{
    return rt::avl::insert(ppTree, pNode) == nullptr;
}

RTAVLPTRNODE *RTAvlPVRemove(PRTAVLPTRNODE *ppTree, void *Key) noexcept
{
    return rt::avl::remove(ppTree, keyValue(Key));
}

RTAVLPTRNODE *RTAvlPVGet(PRTAVLPTRNODE *ppTree, void *Key) noexcept
{
    return rt::avl::get(*ppTree, keyValue(Key));
}

RTAVLPTRNODE *RTAvlPVGetBestFit(PRTAVLPTRNODE *ppTree, void *Key, bool fAbove) noexcept
{
    return rt::avl::getBestFit(*ppTree, keyValue(Key), fAbove);
}

RTAVLPTRNODE *RTAvlPVRemoveBestFit(PRTAVLPTRNODE *ppTree, void *Key, bool fAbove) noexcept
{
    RTAVLPTRNODE *pNode = rt::avl::getBestFit(*ppTree, keyValue(Key), fAbove);
    return pNode ? rt::avl::remove(ppTree, keyValue(pNode->Key)) : nullptr;
}

int RTAvlPVDoWithAll(PRTAVLPTRNODE *ppTree, bool fFromLeft, RTAVLPTRCALLBACK pfnCallBack, void *pvUser) noexcept
{
    return rt::avl::doWithAll(*ppTree, fFromLeft, [&](RTAVLPTRNODE *pNode) { return pfnCallBack(pNode, pvUser); });
}

int RTAvlPVDestroy(PRTAVLPTRNODE *ppTree, RTAVLPTRCALLBACK pfnCallBack, void *pvUser) noexcept
{
    return rt::avl::destroy(ppTree, [&](PRTAVLPTRNODE *ppLink, RTAVLPTRNODE *pNode) {
        *ppLink = nullptr;
        return pfnCallBack(pNode, pvUser);
    });
}
