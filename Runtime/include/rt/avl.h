// Intrusive AVL trees. The caller embeds the node at the start of its own record and owns all
// memory; the trees never allocate. A tree is addressed by a pointer to its root pointer
// (null for an empty tree). The caller serialises all access to a tree.
//
// RTAvlPV: keyed by pointer values (compared as unsigned addresses), keys unique.
// RTAvllU32: keyed by 32-bit unsigned integers; nodes with an equal key hang on a list
// behind the one node of that key that sits in the tree.
// RTAvlUL: keyed by 32-bit unsigned integers, keys unique.
// RTAvloGCPhys and RTAvlroGCPhys: offset trees keyed by guest physical addresses, the second
// by inclusive address ranges. Their links, the root included, are signed 32-bit offsets from
// the link field to the node (0 for none), so a tree keeps working when the block that holds
// its root and nodes is copied or mapped at another address. All nodes of one offset tree lie
// within 1 GiB of its root field: an insert farther away is refused with an assertion report
// (a link that did not fit would silently point elsewhere).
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

struct RTAVLULNODE
{
    uint32_t Key;
    RTAVLULNODE *pLeft;
    RTAVLULNODE *pRight;
    uint8_t uchHeight;
};
using PRTAVLULNODE = RTAVLULNODE *;

/** Inserts pNode; false (and no change) when its key is already in the tree. */
bool RTAvlULInsert(PRTAVLULNODE *ppTree, RTAVLULNODE *pNode) noexcept;
RTAVLULNODE *RTAvlULRemove(PRTAVLULNODE *ppTree, uint32_t Key) noexcept;
/** Removes and returns the node with Key, else the nearest above it (fAbove) or below it. */
RTAVLULNODE *RTAvlULRemoveBestFit(PRTAVLULNODE *ppTree, uint32_t Key, bool fAbove) noexcept;

/** A guest physical address. */
using RTGCPHYS = uint64_t;

/** The root of an offset tree: the offset from this field to the root node, 0 when empty. */
using RTAVLOGCPHYSTREE = int32_t;
using PRTAVLOGCPHYSTREE = RTAVLOGCPHYSTREE *;

struct RTAVLOGCPHYSNODE
{
    RTGCPHYS Key;
    int32_t offLeft;            ///< offset from this field to the left child, 0 for none
    int32_t offRight;
    uint8_t uchHeight;
};

/** Inserts pNode; false (and no change) when its key is already in the tree or it lies out of reach. */
bool RTAvloGCPhysInsert(PRTAVLOGCPHYSTREE ppTree, RTAVLOGCPHYSNODE *pNode) noexcept;
RTAVLOGCPHYSNODE *RTAvloGCPhysRemove(PRTAVLOGCPHYSTREE ppTree, RTGCPHYS Key) noexcept;
/** Removes and returns the node with Key, else the nearest above it (fAbove) or below it. */
RTAVLOGCPHYSNODE *RTAvloGCPhysRemoveBestFit(PRTAVLOGCPHYSTREE ppTree, RTGCPHYS Key, bool fAbove) noexcept;

using RTAVLROGCPHYSTREE = int32_t;
using PRTAVLROGCPHYSTREE = RTAVLROGCPHYSTREE *;

struct RTAVLROGCPHYSNODE
{
    RTGCPHYS Key;               ///< first address of the range
    RTGCPHYS KeyLast;           ///< last address of the range (inclusive)
    int32_t offLeft;
    int32_t offRight;
    uint8_t uchHeight;
};

/**
 * Inserts the range of pNode; false (and no change) when it overlaps a range in the tree,
 * when KeyLast is below Key, or when the node lies out of reach.
 */
bool RTAvlroGCPhysInsert(PRTAVLROGCPHYSTREE ppTree, RTAVLROGCPHYSNODE *pNode) noexcept;
/** The node whose range starts at Key. */
RTAVLROGCPHYSNODE *RTAvlroGCPhysGet(PRTAVLROGCPHYSTREE ppTree, RTGCPHYS Key) noexcept;
/** The node whose range holds Key. */
RTAVLROGCPHYSNODE *RTAvlroGCPhysRangeGet(PRTAVLROGCPHYSTREE ppTree, RTGCPHYS Key) noexcept;
/** Removes the node whose range starts at Key. */
RTAVLROGCPHYSNODE *RTAvlroGCPhysRemove(PRTAVLROGCPHYSTREE ppTree, RTGCPHYS Key) noexcept;
/** Removes the node whose range holds Key. */
RTAVLROGCPHYSNODE *RTAvlroGCPhysRangeRemove(PRTAVLROGCPHYSTREE ppTree, RTGCPHYS Key) noexcept;
