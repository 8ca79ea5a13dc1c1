// AVL trees: the offset tree keyed by physical addresses through linear, sparse and random
// runs of growing size, the offset range tree (including a tree copied to another address),
// and the pointer tree keyed by unsigned 32-bit integers.
#include <rt/asm.h>
#include <rt/avl.h>
#include <rt/err.h>
#include <rt/mem.h>
#include <rt/rand.h>
#include <rt/test.h>

#include <cstddef>
#include <cstring>

namespace {

constexpr unsigned k1K = 1024;
constexpr unsigned k64K = 65536;

RTRAND g_hRand;

/** Which keys of [0, MaxKey) the random runs have in their tree. */
struct TRACKER
{
    uint32_t MaxKey;        ///< exclusive
    uint32_t cSetBits;
    uint32_t bm[1];         ///< one bit per key, a whole number of words
};

TRACKER *trackerCreate(uint32_t MaxKey)
{
    uint32_t const cWords = (MaxKey + 31) / 32;
    auto *pTracker = static_cast<TRACKER *>(RTMemAllocZTag(offsetof(TRACKER, bm) + cWords * sizeof(uint32_t), "diag-avl"));
    if (pTracker)
        pTracker->MaxKey = MaxKey;
    return pTracker;
}

bool trackerIsSet(const TRACKER *pTracker, uint32_t Key)
{
    return (pTracker->bm[Key / 32] >> (Key % 32)) & 1;
}

void trackerSet(TRACKER *pTracker, uint32_t Key)
{
    if (!trackerIsSet(pTracker, Key))
    {
        pTracker->bm[Key / 32] |= UINT32_C(1) << (Key % 32);
        pTracker->cSetBits++;
    }
}

void trackerClear(TRACKER *pTracker, uint32_t Key)
{
    if (trackerIsSet(pTracker, Key))
    {
        pTracker->bm[Key / 32] &= ~(UINT32_C(1) << (Key % 32));
        pTracker->cSetBits--;
    }
}

/**
 * The first key above Key that is set (fSet) or clear, below uLimit: the rest of Key's word
 * first, then the whole words that follow. -1 when there is none.
 */
int32_t trackerFindNext(const TRACKER *pTracker, uint32_t Key, uint32_t uLimit, bool fSet)
{
    uint32_t const cWords = (pTracker->MaxKey + 31) / 32;
    uint32_t const iWord = Key / 32;
    uint32_t u32 = fSet ? pTracker->bm[iWord] : ~pTracker->bm[iWord];
    u32 &= (~UINT32_C(0) << (Key % 32)) << 1;
    int64_t iBit = -1;
    if (u32)
        iBit = int64_t(iWord) * 32 + __builtin_ctz(u32);
    else if (iWord + 1 < cWords)
    {
        uint32_t const cBits = (cWords - iWord - 1) * 32;
        int32_t const i = fSet ? ASMBitFirstSet(&pTracker->bm[iWord + 1], cBits)
                               : ASMBitFirstClear(&pTracker->bm[iWord + 1], cBits);
        if (i >= 0)
            iBit = int64_t(iWord + 1) * 32 + i;
    }
    return iBit >= 0 && iBit < int64_t(uLimit) ? int32_t(iBit) : -1;
}

/** A random key that is not in use. */
bool trackerNewRandom(TRACKER *pTracker, uint32_t *pKey)
{
    uint32_t Key = RTRandAdvU32Ex(g_hRand, 0, pTracker->MaxKey - 1);
    if (trackerIsSet(pTracker, Key))
    {
        if (pTracker->cSetBits >= pTracker->MaxKey)
            return false;
        int32_t iFree = trackerFindNext(pTracker, Key, pTracker->MaxKey, false);
        if (iFree >= 0)
            Key = uint32_t(iFree);
        else
        {
            // Everything from the draw up is in use: draw again below the last draw.
            uint32_t KeyLast = Key;
            for (;;)
            {
                Key = RTRandAdvU32Ex(g_hRand, 0, KeyLast - 1);
                if (!trackerIsSet(pTracker, Key))
                    break;
                uint32_t uLimit = RT_ALIGN_T(KeyLast, UINT32_C(32));
                if (uLimit > pTracker->MaxKey)
                    uLimit = pTracker->MaxKey;
                iFree = trackerFindNext(pTracker, Key, uLimit, false);
                if (iFree >= 0)
                {
                    Key = uint32_t(iFree);
                    break;
                }
                KeyLast = Key;
            }
        }
    }
    *pKey = Key;
    return true;
}

/** A random key that is in use. */
bool trackerFindRandom(TRACKER *pTracker, uint32_t *pKey)
{
    uint32_t Key = RTRandAdvU32Ex(g_hRand, 0, pTracker->MaxKey - 1);
    if (!trackerIsSet(pTracker, Key))
    {
        if (!pTracker->cSetBits)
            return false;
        int32_t iUsed = trackerFindNext(pTracker, Key, pTracker->MaxKey, true);
        if (iUsed < 0)
        {
            // The highest used key below the draw, word by word downwards.
            uint32_t iWord = Key / 32;
            uint32_t u32 = pTracker->bm[iWord] & ((UINT32_C(1) << (Key % 32)) - 1);
            for (;;)
            {
                if (u32)
                {
                    iUsed = int32_t(iWord * 32 + 31 - uint32_t(__builtin_clz(u32)));
                    break;
                }
                if (iWord == 0)
                    break;
                u32 = pTracker->bm[--iWord];
            }
        }
        if (iUsed < 0)
        {
            iUsed = ASMBitFirstSet(pTracker->bm, RT_ALIGN_T(pTracker->MaxKey, UINT32_C(32)));
            if (iUsed < 0)
            {
                RTTestIFailed("cSetBits=%u - but ASMBitFirstSet failed to find any", pTracker->cSetBits);
                return false;
            }
        }
        Key = uint32_t(iUsed);
    }
    *pKey = Key;
    return true;
}

/** Progress of a large run: a mark every twentieth of a phase. */
struct Progress
{
    unsigned cStep;

    explicit Progress(unsigned cMax)
        : cStep(cMax >= 10000 ? cMax / 20 : 0)
    {
    }
    void step(unsigned i) const
    {
        if (cStep && i % cStep == 0)
            RTTestIPrintf(RTTESTLVL_INFO, ".");
    }
    void mark(const char *psz) const
    {
        if (cStep)
            RTTestIPrintf(RTTESTLVL_INFO, "%s", psz);
    }
};

RTAVLOGCPHYSNODE *rootNode(const RTAVLOGCPHYSTREE *pTree)
{
    return *pTree ? reinterpret_cast<RTAVLOGCPHYSNODE *>(reinterpret_cast<uintptr_t>(pTree) + uintptr_t(intptr_t(*pTree)))
                  : nullptr;
}

/** A tree root in a zeroed block of a node's size, so that it sits among the nodes. */
template <typename Node>
int32_t *allocRoot()
{
    return static_cast<int32_t *>(RTMemAllocZTag(sizeof(Node), "diag-avl"));
}

template <typename Node>
Node *allocNode()
{
    return static_cast<Node *>(RTMemAllocTag(sizeof(Node), "diag-avl"));
}

template <typename Node>
void freeNode(Node *pNode, int iFill)
{
    std::memset(pNode, iFill, sizeof(*pNode));
    RTMemFree(pNode);
}

/** Inserts keys 0 to cMax-1, each followed by an insert of a copy that must fail. */
int insertLinear(PRTAVLOGCPHYSTREE pTree, unsigned cMax, const char *pszWhat, const Progress &progress)
{
    for (unsigned i = 0; i < cMax; i++)
    {
        progress.step(i);
        RTAVLOGCPHYSNODE *pNode = allocNode<RTAVLOGCPHYSNODE>();
        if (!pNode)
            return RTTestIFailedRc(1, "failed to allocate node no. %d\n", i);
        pNode->Key = i;
        if (!RTAvloGCPhysInsert(pTree, pNode))
            return RTTestIFailedRc(1, "linear %s insert i=%d\n", pszWhat, i);
        RTAVLOGCPHYSNODE Node = *pNode;
        if (RTAvloGCPhysInsert(pTree, &Node))
            return RTTestIFailedRc(1, "linear %s negative insert i=%d\n", pszWhat, i);
    }
    progress.mark("~");
    return 0;
}

int removeLinear(PRTAVLOGCPHYSTREE pTree, unsigned i, const char *pszWhat)
{
    RTAVLOGCPHYSNODE *pNode = RTAvloGCPhysRemove(pTree, i);
    if (!pNode)
        return RTTestIFailedRc(1, "linear %s remove i=%d\n", pszWhat, i);
    freeNode(pNode, 0xcc);
    if (RTAvloGCPhysRemove(pTree, i))
        return RTTestIFailedRc(1, "linear %s negative remove i=%d\n", pszWhat, i);
    return 0;
}

/** The linear, root and sparse phases on a tree of cMax nodes; 1 after the first failure. */
int avlogcphys(unsigned cMax)
{
    PRTAVLOGCPHYSTREE pTree = allocRoot<RTAVLOGCPHYSNODE>();
    if (!pTree)
        return RTTestIFailedRc(1, "failed to allocate node no. %d\n", 0);
    Progress const progress(cMax);

    // Linear, removing from the left.
    if (progress.cStep)
        RTTestISubF("oGCPhys(%d): linear left", cMax);
    if (insertLinear(pTree, cMax, "left", progress))
        return 1;
    for (unsigned i = 0; i < cMax; i++)
    {
        progress.step(i);
        if (removeLinear(pTree, i, "left"))
            return 1;
    }

    // Linear, removing from the right.
    if (progress.cStep)
        RTTestISubF("oGCPhys(%d): linear right", cMax);
    if (insertLinear(pTree, cMax, "right", progress))
        return 1;
    for (unsigned i = cMax; i-- > 0;)
    {
        progress.step(i);
        if (removeLinear(pTree, i, "right"))
            return 1;
    }

    // Linear, always removing the root.
    if (progress.cStep)
        RTTestISubF("oGCPhys(%d): linear root", cMax);
    if (insertLinear(pTree, cMax, "root", progress))
        return 1;
    for (unsigned i = cMax; i-- > 0;)
    {
        progress.step(i);
        RTAVLOGCPHYSNODE const *pRoot = rootNode(pTree);
        int const Key = pRoot ? int(pRoot->Key) : -1;
        RTAVLOGCPHYSNODE *pNode = pRoot ? RTAvloGCPhysRemove(pTree, pRoot->Key) : nullptr;
        if (!pNode)
            return RTTestIFailedRc(1, "linear root remove i=%d Key=%d\n", i, Key);
        freeNode(pNode, 0xcc);
        if (RTAvloGCPhysRemove(pTree, RTGCPHYS(Key)))
            return RTTestIFailedRc(1, "linear root negative remove i=%d Key=%d\n", i, Key);
    }
    if (*pTree)
        return RTTestIFailedRc(1, "sparse remove didn't remove it all!\n");

    // Sparse: four keys in every window of 32, taken out by best fit window by window.
    if (progress.cStep)
        RTTestISubF("oGCPhys(%d): sparse", cMax);
    unsigned const cMaxSparse = RT_ALIGN_T(cMax, 32u);
    for (unsigned i = 0; i < cMaxSparse; i += 8)
    {
        progress.step(i);
        RTAVLOGCPHYSNODE *pNode = allocNode<RTAVLOGCPHYSNODE>();
        if (!pNode)
            return RTTestIFailedRc(1, "failed to allocate node no. %d\n", i);
        pNode->Key = i;
        if (!RTAvloGCPhysInsert(pTree, pNode))
            return RTTestIFailedRc(1, "sparse insert i=%d\n", i);
        RTAVLOGCPHYSNODE Node = *pNode;
        if (RTAvloGCPhysInsert(pTree, &Node))
            return RTTestIFailedRc(1, "sparse negative insert i=%d\n", i);
    }
    progress.mark("~");
    for (unsigned j = 0; j < 4; j++)
        for (unsigned i = 0; i < cMaxSparse; i += 32)
        {
            progress.step(i);
            RTAVLOGCPHYSNODE *pNode = RTAvloGCPhysRemoveBestFit(pTree, i, true);
            if (!pNode)
                return RTTestIFailedRc(1, "sparse remove i=%d j=%d\n", i, j);
            if (pNode->Key - i >= 32)
                return RTTestIFailedRc(1, "sparse remove i=%d j=%d Key=%d\n", i, j, int(pNode->Key));
            freeNode(pNode, 0xdd);
        }
    if (*pTree)
        return RTTestIFailedRc(1, "sparse remove didn't remove it all!\n");
    RTMemFree(pTree);
    progress.mark("\n");
    return 0;
}

/** cMax nodes with random keys below MaxKey, removed in random order; 1 after the first failure. */
int avlogcphysRand(unsigned cMax, unsigned MaxKey)
{
    PRTAVLOGCPHYSTREE pTree = allocRoot<RTAVLOGCPHYSNODE>();
    TRACKER *pTracker = trackerCreate(MaxKey);
    if (!pTree || !pTracker)
        return RTTestIFailedRc(1, "failed to create %d tracker!\n", MaxKey);
    Progress const progress(cMax);
    if (progress.cStep)
        RTTestISubF("oGCPhys(%d, %d): random", cMax, MaxKey);

    for (unsigned i = 0; i < cMax; i++)
    {
        progress.step(i);
        uint32_t Key;
        RTAVLOGCPHYSNODE *pNode = trackerNewRandom(pTracker, &Key) ? allocNode<RTAVLOGCPHYSNODE>() : nullptr;
        if (!pNode)
            return RTTestIFailedRc(1, "failed to allocate node no. %d\n", i);
        pNode->Key = Key;
        if (!RTAvloGCPhysInsert(pTree, pNode))
            return RTTestIFailedRc(1, "random insert i=%d Key=%#x\n", i, Key);
        RTAVLOGCPHYSNODE Node = *pNode;
        if (RTAvloGCPhysInsert(pTree, &Node))
            return RTTestIFailedRc(1, "linear negative insert i=%d Key=%#x\n", i, Key);
        trackerSet(pTracker, Key);
    }
    progress.mark("~");

    for (unsigned i = cMax; i-- > 0;)
    {
        progress.step(i);
        uint32_t Key;
        if (!trackerFindRandom(pTracker, &Key))
            return RTTestIFailedRc(1, "failed to find free node no. %d\n", i);
        RTAVLOGCPHYSNODE *pNode = RTAvloGCPhysRemove(pTree, Key);
        if (!pNode)
            return RTTestIFailedRc(1, "random remove i=%d Key=%#x\n", i, Key);
        if (pNode->Key != Key)
            return RTTestIFailedRc(1, "random remove i=%d Key=%#x pNode->Key=%#x\n", i, Key, unsigned(pNode->Key));
        trackerClear(pTracker, Key);
        freeNode(pNode, 0xdd);
    }
    if (*pTree)
        return RTTestIFailedRc(1, "random remove didn't remove it all!\n");
    RTMemFree(pTracker);
    RTMemFree(pTree);
    progress.mark("\n");
    return 0;
}

bool rangeHolds(const RTAVLROGCPHYSNODE *pNode, RTGCPHYS Key)
{
    return pNode->Key <= Key && Key <= pNode->KeyLast;
}

/** Inserts [Key, KeyLast] from a stack node; true when the tree took it (which it must not). */
bool rangeInsertTaken(PRTAVLROGCPHYSTREE pTree, unsigned j, unsigned k)
{
    RTAVLROGCPHYSNODE Node = {};
    Node.Key = j < k ? j : k;
    Node.KeyLast = j < k ? k : j;
    return RTAvlroGCPhysInsert(pTree, &Node);
}

/** The range tree: linear and sparse ranges, then real ranges in a block that is copied away. */
int avlrogcphys()
{
    RTTestISub("RTAvlroGCPhys");
    PRTAVLROGCPHYSTREE pTree = allocRoot<RTAVLROGCPHYSNODE>();
    if (!pTree)
        return RTTestIFailedRc(1, "linear insert i=%d\n", 0);

    // Linear: [i, i+3] side by side, each new one against 35 * 32 ranges overlapping it.
    for (unsigned i = 0; i < k64K; i += 4)
    {
        auto *pNode = allocNode<RTAVLROGCPHYSNODE>();
        if (!pNode)
            return RTTestIFailedRc(1, "linear insert i=%d\n", i);
        pNode->Key = i;
        pNode->KeyLast = i + 3;
        if (!RTAvlroGCPhysInsert(pTree, pNode))
            return RTTestIFailedRc(1, "linear insert i=%d\n", i);
        if (i >= 32)
            for (unsigned j = i + 3; j > i - 32; j--)
                for (unsigned k = i; k < i + 32; k++)
                    if (rangeInsertTaken(pTree, j, k))
                        return RTTestIFailedRc(1, "linear negative insert i=%d j=%d k=%d\n", i, j, k);
    }
    for (unsigned i = 0; i < k64K; i += 4)
    {
        RTAVLROGCPHYSNODE *pNode = RTAvlroGCPhysGet(pTree, i);
        if (!pNode)
            return RTTestIFailedRc(1, "linear get i=%d\n", i);
        if (!rangeHolds(pNode, i))
            return RTTestIFailedRc(1, "linear get i=%d Key=%d KeyLast=%d\n", i, int(pNode->Key), int(pNode->KeyLast));
        for (unsigned j = 0; j < 4; j++)
            if (RTAvlroGCPhysRangeGet(pTree, i + j) != pNode)
                return RTTestIFailedRc(1, "linear range get i=%d j=%d\n", i, j);
        if (RTAvlroGCPhysGet(pTree, i + 1) || RTAvlroGCPhysGet(pTree, i + 2) || RTAvlroGCPhysGet(pTree, i + 3))
            return RTTestIFailedRc(1, "linear negative get i=%d + n\n", i);
    }
    for (unsigned i = 0; i < k64K; i += 4)
    {
        RTAVLROGCPHYSNODE *pNode = RTAvlroGCPhysRemove(pTree, i);
        if (!pNode)
            return RTTestIFailedRc(1, "linear remove i=%d\n", i);
        freeNode(pNode, 0xcc);
        if (RTAvlroGCPhysRemove(pTree, i) || RTAvlroGCPhysRemove(pTree, i + 1) || RTAvlroGCPhysRemove(pTree, i + 2)
            || RTAvlroGCPhysRemove(pTree, i + 3))
            return RTTestIFailedRc(1, "linear negative remove i=%d + n\n", i);
    }

    // Sparse: [i, i+3] every 8 keys.
    for (unsigned i = 0; i < k64K; i += 8)
    {
        auto *pNode = allocNode<RTAVLROGCPHYSNODE>();
        if (!pNode)
            return RTTestIFailedRc(1, "sparse insert i=%d\n", i);
        pNode->Key = i;
        pNode->KeyLast = i + 3;
        if (!RTAvlroGCPhysInsert(pTree, pNode))
            return RTTestIFailedRc(1, "sparse insert i=%d\n", i);
        unsigned const jLow = i > 32 ? i - 32 : 1;
        for (unsigned j = i + 3; j >= jLow; j--)
            for (unsigned k = i; k < i + 32; k++)
                if (rangeInsertTaken(pTree, j, k))
                    return RTTestIFailedRc(1, "sparse negative insert i=%d j=%d k=%d\n", i, j, k);
    }
    for (unsigned j = 0; j < 4; j++)
        for (unsigned i = 0; i < k64K; i += 32)
        {
            unsigned const KeyBase = i + 8 * j;
            RTAVLROGCPHYSNODE *pNode = RTAvlroGCPhysGet(pTree, KeyBase);
            if (!pNode)
                return RTTestIFailedRc(1, "sparse get i=%d j=%d KeyBase=%d\n", i, j, KeyBase);
            if (!rangeHolds(pNode, KeyBase))
                return RTTestIFailedRc(1, "sparse get i=%d j=%d KeyBase=%d pNode->Key=%d\n", i, j, KeyBase, int(pNode->Key));
            for (unsigned k = KeyBase; k < KeyBase + 4; k++)
                if (RTAvlroGCPhysRangeGet(pTree, k) != pNode)
                    return RTTestIFailedRc(1, "sparse range get i=%d j=%d k=%d\n", i, j, k);
            for (unsigned k = i + j; k < KeyBase + 8; k++)
                if (k != KeyBase && RTAvlroGCPhysGet(pTree, k))
                    return RTTestIFailedRc(1, "sparse negative get i=%d j=%d k=%d\n", i, j, k);
            for (unsigned k = i + j; k < KeyBase; k++)
                if (RTAvlroGCPhysRangeGet(pTree, k))
                    return RTTestIFailedRc(1, "sparse negative range get i=%d j=%d k=%d\n", i, j, k);
            for (unsigned k = KeyBase + 4; k < KeyBase + 8; k++)
                if (RTAvlroGCPhysRangeGet(pTree, k))
                    return RTTestIFailedRc(1, "sparse negative range get i=%d j=%d k=%d\n", i, j, k);
            unsigned const Key = KeyBase + (i / 19) % 4;
            if (RTAvlroGCPhysRangeRemove(pTree, Key) != pNode)
                return RTTestIFailedRc(1, "sparse remove i=%d j=%d Key=%d\n", i, j, Key);
            freeNode(pNode, 0xdd);
        }
    if (*pTree)
        return RTTestIFailedRc(1, "sparse remove didn't remove it all!\n");
    RTMemFree(pTree);

    // Real ranges: the root and its nodes in one block, which then moves.
    struct REALBLOCK
    {
        RTAVLROGCPHYSTREE Tree;
        RTAVLROGCPHYSNODE aNode[4];
    };
    static const RTGCPHYS s_aRanges[4][2] = {
        {0x00030000, 0x00030fff},
        {0x000a0000, 0x000bffff},
        {0xe0000000, 0xe03fffff},
        {0xfffe0000, 0xfffe0ffe},
    };
    auto *pBlock = static_cast<REALBLOCK *>(RTMemAllocZTag(sizeof(REALBLOCK), "diag-avl"));
    auto *pCopy = static_cast<REALBLOCK *>(RTMemAllocZTag(sizeof(REALBLOCK), "diag-avl"));
    if (!pBlock || !pCopy)
        return RTTestIFailedRc(1, "real insert i=%d\n", 0);
    for (unsigned i = 0; i < 4; i++)
    {
        RTAVLROGCPHYSNODE *pNode = &pBlock->aNode[i];
        pNode->Key = s_aRanges[i][0];
        pNode->KeyLast = s_aRanges[i][1];
        if (!RTAvlroGCPhysInsert(&pBlock->Tree, pNode))
            return RTTestIFailedRc(1, "real insert i=%d\n", i);
        if (RTAvlroGCPhysInsert(&pBlock->Tree, pNode))
            return RTTestIFailedRc(1, "real negative insert i=%d\n", i);
        if (RTAvlroGCPhysGet(&pBlock->Tree, pNode->Key) != pNode)
            return RTTestIFailedRc(1, "real get (1) i=%d\n", i);
        if (RTAvlroGCPhysGet(&pBlock->Tree, pNode->KeyLast))
            return RTTestIFailedRc(1, "real negative get (2) i=%d\n", i);
        if (RTAvlroGCPhysRangeGet(&pBlock->Tree, pNode->Key) != pNode)
            return RTTestIFailedRc(1, "real range get (1) i=%d\n", i);
        if (RTAvlroGCPhysRangeGet(&pBlock->Tree, pNode->Key + 1) != pNode)
            return RTTestIFailedRc(1, "real range get (2) i=%d\n", i);
        if (RTAvlroGCPhysRangeGet(&pBlock->Tree, pNode->KeyLast) != pNode)
            return RTTestIFailedRc(1, "real range get (3) i=%d\n", i);
    }
    std::memcpy(pCopy, pBlock, sizeof(*pCopy));
    std::memset(pBlock, 0, sizeof(*pBlock));
    for (unsigned i = 0; i < 4; i++)
    {
        RTAVLROGCPHYSNODE *pNode = &pCopy->aNode[i];
        if (RTAvlroGCPhysGet(&pCopy->Tree, pNode->Key) != pNode)
            return RTTestIFailedRc(1, "real get (10) i=%d\n", i);
        if (RTAvlroGCPhysRangeGet(&pCopy->Tree, pNode->Key) != pNode)
            return RTTestIFailedRc(1, "real range get (10) i=%d\n", i);
        for (RTGCPHYS j = pNode->Key + 1; j <= pNode->KeyLast; j++)
        {
            if (RTAvlroGCPhysGet(&pCopy->Tree, j))
                return RTTestIFailedRc(1, "real negative get (11) i=%d j=%#x\n", i, unsigned(j));
            if (RTAvlroGCPhysRangeGet(&pCopy->Tree, j) != pNode)
                return RTTestIFailedRc(1, "real range get (11) i=%d j=%#x\n", i, unsigned(j));
        }
    }
    RTMemFree(pCopy);
    RTMemFree(pBlock);
    return 0;
}

int insertUL(PRTAVLULNODE *ppTree, unsigned i)
{
    auto *pNode = allocNode<RTAVLULNODE>();
    if (!pNode)
        return RTTestIFailedRc(1, "failed to allocate node no. %d\n", i);
    pNode->Key = i;
    if (!RTAvlULInsert(ppTree, pNode))
        return RTTestIFailedRc(1, "linear insert i=%d\n", i);
    RTAVLULNODE Node = *pNode;
    if (RTAvlULInsert(ppTree, &Node))
        return RTTestIFailedRc(1, "linear negative insert i=%d\n", i);
    return 0;
}

void freeUL(RTAVLULNODE *pNode, uintptr_t uLeft, uintptr_t uRight, char chHeight)
{
    pNode->pLeft = reinterpret_cast<RTAVLULNODE *>(uLeft);
    pNode->pRight = reinterpret_cast<RTAVLULNODE *>(uRight);
    pNode->uchHeight = uint8_t(chHeight);
    RTMemFree(pNode);
}

/** The unsigned-key pointer tree: linear inserts and removes, then sparse best-fit removal. */
int avlul()
{
    RTTestISub("RTAvlUL");
    PRTAVLULNODE pTree = nullptr;
    for (unsigned i = 0; i < k64K; i++)
        if (insertUL(&pTree, i))
            return 1;
    for (unsigned i = 0; i < k64K; i++)
    {
        RTAVLULNODE *pNode = RTAvlULRemove(&pTree, i);
        if (!pNode)
            return RTTestIFailedRc(1, "linear remove i=%d\n", i);
        freeUL(pNode, 0xaaaaaaaa, 0xbbbbbbbb, 'e');
        if (RTAvlULRemove(&pTree, i))
            return RTTestIFailedRc(1, "linear negative remove i=%d\n", i);
    }
    for (unsigned i = 0; i < k64K; i += 8)
        if (insertUL(&pTree, i))
            return 1;
    for (unsigned j = 0; j < 4; j++)
        for (unsigned i = 0; i < k64K; i += 32)
        {
            RTAVLULNODE *pNode = RTAvlULRemoveBestFit(&pTree, i, true);
            if (!pNode)
                return RTTestIFailedRc(1, "sparse remove i=%d j=%d\n", i, j);
            freeUL(pNode, 0xdddddddd, 0xcccccccc, 'E');
        }
    return 0;
}

} // namespace

int main()
{
    RTTEST hTest;
    if (int const rcExit = RTTestInitAndCreate("diag-avl", &hTest))
        return rcExit;
    RTTestBanner(hTest);

    int rc = RTRandAdvCreateParkMiller(&g_hRand);
    if (RT_FAILURE(rc))
    {
        RTTestIFailed("RTRandAdvCreateParkMiller -> %Rrc", rc);
        return RTTestSummaryAndDestroy(hTest);
    }

    RTTestSub(hTest, "oGCPhys(32..2048)");
    for (unsigned i = 32; i < 2048; i++)
        if (avlogcphys(i))
            break;
    avlogcphys(k64K);
    avlogcphys(8 * k64K);
    avlogcphys(64 * k64K);

    RTTestSub(hTest, "oGCPhys(32..2048, *1K)");
    unsigned i = 32;
    for (; i < 4096; i++)
        if (avlogcphysRand(i, i + k1K))
            break;
    for (; i <= 64 * k64K; i *= 2)
        if (avlogcphysRand(i, i * 8))
            break;

    avlrogcphys();
    avlul();

    RTRandAdvDestroy(g_hRand);
    return RTTestSummaryAndDestroy(hTest);
}
