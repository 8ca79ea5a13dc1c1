// Intrusive AVL trees. The caller embeds the node at the start of its own record and owns all
// memory; the trees never allocate. A tree is addressed by a pointer to its root pointer
// (null for an empty tree). The caller serialises all access to a tree.
//
// RTAvlPV: keyed by pointer values (compared as unsigned addresses), keys unique.
// RTAvllU32: keyed by 32-bit unsigned integers; nodes with an equal key hang on a list
// behind the one node of that key that sits in the tree.
#pragma once

#include <rt/types.h>

struct RTAVLPTRNODE
{
    void *Key;
    RTAVLPTRNODE *pLeft;
    RTAVLPTRNODE *pRight;
    uint8_t uchHeight;          ///< height of the subtree rooted here; a leaf has 1
};
using PRTAVLPTRNODE = RTAVLPTRNODE *;
/** Callback of the walks; a non-zero result stops the walk and is returned. */
using RTAVLPTRCALLBACK = int (*)(RTAVLPTRNODE *pNode, void *pvUser);

/** Inserts pNode; false (and no change) when its key is already in the tree. */
bool RTAvlPVInsert(PRTAVLPTRNODE *ppTree, RTAVLPTRNODE *pNode) noexcept;
RTAVLPTRNODE *RTAvlPVRemove(PRTAVLPTRNODE *ppTree, void *Key) noexcept;
RTAVLPTRNODE *RTAvlPVGet(PRTAVLPTRNODE *ppTree, void *Key) noexcept;
/** The node with Key, else the nearest above it (fAbove) or below it; null when none. */
RTAVLPTRNODE *RTAvlPVGetBestFit(PRTAVLPTRNODE *ppTree, void *Key, bool fAbove) noexcept;
/** Removes and returns what RTAvlPVGetBestFit finds. */
RTAVLPTRNODE *RTAvlPVRemoveBestFit(PRTAVLPTRNODE *ppTree, void *Key, bool fAbove) noexcept;
/** Calls pfnCallBack for every node in ascending (fFromLeft) or descending key order. */
int RTAvlPVDoWithAll(PRTAVLPTRNODE *ppTree, bool fFromLeft, RTAVLPTRCALLBACK pfnCallBack, void *pvUser) noexcept;
/**
 * Takes the tree apart children first, left before right, unlinking each node before handing
 * it to pfnCallBack (which may free it). A non-zero result stops and is returned; the nodes not
 * yet handed out stay in the tree.
 */
int RTAvlPVDestroy(PRTAVLPTRNODE *ppTree, RTAVLPTRCALLBACK pfnCallBack, void *pvUser) noexcept;

struct RTAVLLU32NODE
{
    uint32_t Key;
    uint8_t uchHeight;          ///< 0 for nodes that only sit in a list
    RTAVLLU32NODE *pLeft;
    RTAVLLU32NODE *pRight;
    RTAVLLU32NODE *pList;       ///< next node with the same key
};
using PRTAVLLU32NODE = RTAVLLU32NODE *;
using RTAVLLU32CALLBACK = int (*)(RTAVLLU32NODE *pNode, void *pvUser);

/** Always true: a new key enters the tree, an existing one gets pNode right behind its node. */
bool RTAvllU32Insert(PRTAVLLU32NODE *ppTree, RTAVLLU32NODE *pNode) noexcept;
/** Removes the key's tree node, its list still hanging on it. */
RTAVLLU32NODE *RTAvllU32Remove(PRTAVLLU32NODE *ppTree, uint32_t Key) noexcept;
RTAVLLU32NODE *RTAvllU32Get(PRTAVLLU32NODE *ppTree, uint32_t Key) noexcept;
RTAVLLU32NODE *RTAvllU32GetBestFit(PRTAVLLU32NODE *ppTree, uint32_t Key, bool fAbove) noexcept;
/** For the best-fitting key: the first listed node if there is one, else the tree node. */
RTAVLLU32NODE *RTAvllU32RemoveBestFit(PRTAVLLU32NODE *ppTree, uint32_t Key, bool fAbove) noexcept;
/** For each key in order: the tree node, then its list. */
int RTAvllU32DoWithAll(PRTAVLLU32NODE *ppTree, bool fFromLeft, RTAVLLU32CALLBACK pfnCallBack,
                       void *pvUser) noexcept;
/** As RTAvlPVDestroy; each key's listed nodes are handed out before its tree node. */
int RTAvllU32Destroy(PRTAVLLU32NODE *ppTree, RTAVLLU32CALLBACK pfnCallBack, void *pvUser) noexcept;
