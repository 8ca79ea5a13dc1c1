// The AVL tree keyed by 32-bit unsigned integers, with a list of the nodes of equal key
// behind each tree node.
#include <rt/avl.h>

// The key accessor, beside the node type so that the shared algorithms find it by the
// node's namespace wherever they are instantiated.
inline uint32_t avlKey(const RTAVLLU32NODE *pNode) noexcept
{
    return pNode->Key;
}

#include "avl-core.h"

namespace {

using LU32Links = rt::avl::PointerLinks<RTAVLLU32NODE>;

} // namespace

// Only the first node of a key sits in the tree; later ones hang on its pList. False means the
// tree refused the node, which insert signals by returning pNode itself.
bool RTAvllU32Insert(PRTAVLLU32NODE *ppTree, RTAVLLU32NODE *pNode) noexcept
{
    pNode->pList = nullptr;
    RTAVLLU32NODE *pExisting = rt::avl::insert<LU32Links>(ppTree, pNode);
    if (!pExisting)
        return true;
    if (pExisting == pNode)
        return false;
    // A listed node takes no part in the tree, so its links and height are cleared. It goes
    // directly behind the tree node: with A holding B, adding C gives A, C, B.
    pNode->pLeft = nullptr;
    pNode->pRight = nullptr;
    pNode->uchHeight = 0;
    pNode->pList = pExisting->pList;
    pExisting->pList = pNode;
    return true;
}

// The node leaves with its pList intact, so the other nodes of that key go with it and are reached
// through the returned node.
RTAVLLU32NODE *RTAvllU32Remove(PRTAVLLU32NODE *ppTree, uint32_t Key) noexcept
{
    return rt::avl::remove<LU32Links>(ppTree, Key);
}

RTAVLLU32NODE *RTAvllU32Get(PRTAVLLU32NODE *ppTree, uint32_t Key) noexcept
{
    return rt::avl::get<LU32Links>(ppTree, Key);
}

// An exact key wins. Otherwise, with keys 10, 20 and 30, asking for 25 gives 30 when fAbove is set
// and 20 when not.
RTAVLLU32NODE *RTAvllU32GetBestFit(PRTAVLLU32NODE *ppTree, uint32_t Key, bool fAbove) noexcept
{
    return rt::avl::getBestFit<LU32Links>(ppTree, Key, fAbove);
}

RTAVLLU32NODE *RTAvllU32RemoveBestFit(PRTAVLLU32NODE *ppTree, uint32_t Key, bool fAbove) noexcept
{
    RTAVLLU32NODE *pNode = rt::avl::getBestFit<LU32Links>(ppTree, Key, fAbove);
    if (!pNode)
        return nullptr;
    // A listed node is taken before the tree node, which needs no rebalancing. The tree node goes
    // last, once its list is empty.
    if (RTAVLLU32NODE *pListed = pNode->pList)
    {
        pNode->pList = pListed->pList;
        pListed->pList = nullptr;
        return pListed;
    }
    return rt::avl::remove<LU32Links>(ppTree, pNode->Key);
}

int RTAvllU32DoWithAll(PRTAVLLU32NODE *ppTree, bool fFromLeft, RTAVLLU32CALLBACK pfnCallBack,
                       void *pvUser) noexcept
{
    return rt::avl::doWithAll<LU32Links>(ppTree, fFromLeft, [&](RTAVLLU32NODE *pNode) {
        RTAVLLU32NODE *pListed = pNode->pList;
        if (int const rc = pfnCallBack(pNode, pvUser))
            return rc;
        while (pListed)
        {
            // The next link is read before the callback, which may therefore change the listed
            // node. The tree node must stay intact, since the walk reads its child link
            // afterwards.
            RTAVLLU32NODE *pNext = pListed->pList;
            if (int const rc = pfnCallBack(pListed, pvUser))
                return rc;
            pListed = pNext;
        }
        return 0;
    });
}

int RTAvllU32Destroy(PRTAVLLU32NODE *ppTree, RTAVLLU32CALLBACK pfnCallBack, void *pvUser) noexcept
{
    return rt::avl::destroy<LU32Links>(ppTree, [&](PRTAVLLU32NODE *ppLink, RTAVLLU32NODE *pNode) {
        // Listed nodes are handed over first, each already detached. If the callback stops here,
        // the tree node and the rest of its list remain linked.
        while (RTAVLLU32NODE *pListed = pNode->pList)
        {
            pNode->pList = pListed->pList;
            pListed->pList = nullptr;
            if (int const rc = pfnCallBack(pListed, pvUser))
                return rc;
        }
        *ppLink = nullptr;
        return pfnCallBack(pNode, pvUser);
    });
}
