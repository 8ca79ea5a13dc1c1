// The offset trees (keys and ranges), the unsigned-key pointer tree, and the sort-order test.
#include <rt/assert.h>
#include <rt/avl.h>
#include <rt/sort.h>

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {

// Runs the offset trees, a pointer tree with unsigned integer keys and the sort-order check
// against expected answers, in the random test taken from a std::set updated alongside the tree.
// An offset link holds the distance in bytes from the link itself to the node, with 0 for no node,
// and this helper turns such a link into a pointer. checkOffsetSubtree follows the links down from
// the root to test shape and count. Because links are relative, a block holding root and nodes can
// be copied with memcpy and the copy queried in place.
template <typename Node>
Node *child(const int32_t *pLink)
{
    return *pLink ? reinterpret_cast<Node *>(reinterpret_cast<uintptr_t>(pLink) + uintptr_t(intptr_t(*pLink))) : nullptr;
}

/** Checks order, heights and balance below the link; returns the height and counts the nodes. */
template <typename Node>
unsigned checkOffsetSubtree(const int32_t *pLink, uint64_t uLow, uint64_t uHigh, size_t &cNodes)
{
    Node *pNode = child<Node>(pLink);
    if (!pNode)
        return 0;
    cNodes++;
    EXPECT_GE(pNode->Key, uLow);
    EXPECT_LE(pNode->Key, uHigh);
    // The bounds narrow on the way down, so a node is checked against all its ancestors and not
    // just its parent. Key - 1 needs a key above 0; the keys in this test start at 1 << 40.
    unsigned const hl = checkOffsetSubtree<Node>(&pNode->offLeft, uLow, pNode->Key - 1, cNodes);
    unsigned const hr = checkOffsetSubtree<Node>(&pNode->offRight, pNode->Key + 1, uHigh, cNodes);
    // The heights are unsigned, so the smaller is taken from the larger; a plain hl - hr would
    // wrap for a tree that leans right.
    EXPECT_LE(hl > hr ? hl - hr : hr - hl, 1u) << "unbalanced at key " << pNode->Key;
    unsigned const h = std::max(hl, hr) + 1;
    EXPECT_EQ(pNode->uchHeight, h) << "stale height at key " << pNode->Key;
    return h;
}

/** Root and nodes in one block, as offset trees are meant to be used. */
struct OBlock
{
    // The root link sits in the same block as the nodes, so the distances between them stay the
    // same when the whole block is copied elsewhere.
    RTAVLOGCPHYSTREE Tree;
    RTAVLOGCPHYSNODE aNodes[600];
};

TEST(RTAvloGCPhys, RandomInsertsAndRemovesMatchASetAndSurviveACopy)
{
    auto pBlock = std::make_unique<OBlock>();
    // Zero bytes mean an empty root and nodes without children, as a link of 0 leads nowhere.
    std::memset(pBlock.get(), 0, sizeof(OBlock));
    constexpr uint32_t kNodes = 600;
    // Keys need more than 32 bits and lie 5 apart: node 3 has (1 << 40) + 15 and node 4 has (1 <<
    // 40) + 20. The gaps leave room for the best-fit keys used further down.
    for (uint32_t i = 0; i < kNodes; i++)
        pBlock->aNodes[i].Key = uint64_t(i) * 5 + (uint64_t(1) << 40);
    // Holds the indexes of the nodes now in the tree. Index order equals key order, so neighbours
    // in the set are neighbours in the tree.
    std::set<uint32_t> setIn;
    std::mt19937 rng(11);
    // Each step flips one random node: out if the set has it, in if not. The fixed seed repeats
    // the same sequence on every run.
    for (int iStep = 0; iStep < 8000; iStep++)
    {
        uint32_t const i = rng() % kNodes;
        RTGCPHYS const Key = pBlock->aNodes[i].Key;
        if (setIn.count(i))
        {
            ASSERT_EQ(RTAvloGCPhysRemove(&pBlock->Tree, Key), &pBlock->aNodes[i]);
            // The same key a second time must find nothing, which shows that the node was really
            // unlinked.
            EXPECT_EQ(RTAvloGCPhysRemove(&pBlock->Tree, Key), nullptr);
            setIn.erase(i);
        }
        else
        {
            ASSERT_TRUE(RTAvloGCPhysInsert(&pBlock->Tree, &pBlock->aNodes[i]));
            // The twin has an equal key at another address and must be refused. It lives on the
            // stack for this step alone, so a link to it would soon dangle.
            RTAVLOGCPHYSNODE Twin = pBlock->aNodes[i];
            EXPECT_FALSE(RTAvloGCPhysInsert(&pBlock->Tree, &Twin));
            setIn.insert(i);
        }
        if (iStep % 250 == 0)
        {
            // The count starts at zero for each check, as checkOffsetSubtree only adds to it.
            // Comparing it with the set shows nodes that were lost or left behind.
            size_t cNodes = 0;
            checkOffsetSubtree<RTAVLOGCPHYSNODE>(&pBlock->Tree, 0, UINT64_MAX, cNodes);
            ASSERT_EQ(cNodes, setIn.size());
        }
    }

    // The block moves: the copy answers with its own nodes, the zeroed original is empty.
    auto pCopy = std::make_unique<OBlock>();
    std::memcpy(pCopy.get(), pBlock.get(), sizeof(OBlock));
    // Wiping the old block makes a link that still led back into it visible, since the nodes there
    // no longer have their keys.
    std::memset(pBlock.get(), 0, sizeof(OBlock));
    size_t cNodes = 0;
    checkOffsetSubtree<RTAVLOGCPHYSNODE>(&pCopy->Tree, 0, UINT64_MAX, cNodes);
    EXPECT_EQ(cNodes, setIn.size());
    EXPECT_EQ(RTAvloGCPhysRemove(&pBlock->Tree, pCopy->aNodes[*setIn.begin()].Key), nullptr);

    // Best fit above and below, against the set's neighbours, empties the copy.
    while (!setIn.empty())
    {
        uint32_t const i = rng() % kNodes;
        bool const fAbove = rng() & 1;
        // Key + 2 falls between node i and node i + 1, so no node matches it exactly and the
        // answer must be a neighbour.
        RTGCPHYS const Key = pCopy->aNodes[i].Key + 2;
        auto const it = setIn.upper_bound(i);   // the first node above Key, and after the last one at or below
        // With nodes 3 and 7 in the set and i = 3, above expects node 7 and below expects node 3.
        // Where that side has no node, null is expected, nothing is removed and the loop draws
        // again.
        RTAVLOGCPHYSNODE *pExpected = nullptr;
        if (fAbove && it != setIn.end())
            pExpected = &pCopy->aNodes[*it];
        else if (!fAbove && it != setIn.begin())
            pExpected = &pCopy->aNodes[*std::prev(it)];
        // A mismatch ends the test here, because set and tree would disagree from then on and the
        // loop might not finish.
        ASSERT_EQ(RTAvloGCPhysRemoveBestFit(&pCopy->Tree, Key, fAbove), pExpected) << "key " << Key << " above " << fAbove;
        if (pExpected)
            setIn.erase(uint32_t(pExpected - pCopy->aNodes));
    }
    EXPECT_EQ(pCopy->Tree, 0);
    EXPECT_EQ(RTAvloGCPhysRemoveBestFit(&pCopy->Tree, 0, true), nullptr);
}

TEST(RTAvloGCPhys, RefusesANodeItsLinksCannotReach)
{
    // Two pages 3 GiB apart in one reserved range: the root and a node in the first, a node
    // in the second, whose distance does not fit in a 32-bit link.
    size_t const cbRange = size_t(4) << 30;
    // 3 GiB is 3221225472 bytes, more than the 2147483647 a signed 32-bit link can hold.
    size_t const offFar = size_t(3) << 30;
    // PROT_NONE with MAP_NORESERVE claims addresses without needing 4 GiB of memory. Only the two
    // pages opened below can be touched; they start out zeroed, which gives an empty root and
    // nodes without children.
    void *pvRange = mmap(nullptr, cbRange, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(pvRange, MAP_FAILED);
    auto *pbRange = static_cast<uint8_t *>(pvRange);
    ASSERT_EQ(mprotect(pbRange, 4096, PROT_READ | PROT_WRITE), 0);
    ASSERT_EQ(mprotect(pbRange + offFar, 4096, PROT_READ | PROT_WRITE), 0);

    auto *pTree = reinterpret_cast<RTAVLOGCPHYSTREE *>(pbRange);
    // The node starts 64 bytes in, so that it does not cover the root link at the start of the
    // page.
    auto *pNear = reinterpret_cast<RTAVLOGCPHYSNODE *>(pbRange + 64);
    auto *pFar = reinterpret_cast<RTAVLOGCPHYSNODE *>(pbRange + offFar);
    pNear->Key = 1;
    pFar->Key = 2;
    ASSERT_TRUE(RTAvloGCPhysInsert(pTree, pNear));
    int32_t const offRoot = *pTree;

    bool const fOldQuiet = RTAssertSetQuiet(true);
    // Emptied first, so that a message found afterwards comes from the insert of the far node.
    g_szRTAssertMsg1[0] = '\0';
    EXPECT_FALSE(RTAvloGCPhysInsert(pTree, pFar));
    RTAssertSetQuiet(fOldQuiet);
    EXPECT_NE(std::strstr(g_szRTAssertMsg1, "offset link out of reach"), nullptr) << g_szRTAssertMsg1;
    // Key 2 would belong to the right of key 1. Neither the root nor the links of the near node
    // may have changed when the insert gives up.
    EXPECT_EQ(*pTree, offRoot);
    EXPECT_EQ(pNear->offLeft, 0);
    EXPECT_EQ(pNear->offRight, 0);
    EXPECT_EQ(RTAvloGCPhysRemove(pTree, 2), nullptr);
    EXPECT_EQ(RTAvloGCPhysRemove(pTree, 1), pNear);
    EXPECT_EQ(*pTree, 0);
    munmap(pvRange, cbRange);
}

// Root and range nodes in one block. A range runs from Key to KeyLast with both ends included.
struct RoBlock
{
    RTAVLROGCPHYSTREE Tree;
    RTAVLROGCPHYSNODE aNodes[8];
};

TEST(RTAvlroGCPhys, OverlappingRangesAreRefusedInEveryShape)
{
    // Ranges [100k, 100k + 49] for k = 1..7 with the gaps between; every shape of overlap
    // with one of them, at the root and deeper down, fails and changes nothing.
    RoBlock Block = {};
    for (unsigned k = 1; k <= 7; k++)
    {
        // Index k matches the range, so aNodes[4] covers 400 to 449. Slot 0 stays out of the tree.
        Block.aNodes[k].Key = 100 * k;
        Block.aNodes[k].KeyLast = 100 * k + 49;
        ASSERT_TRUE(RTAvlroGCPhysInsert(&Block.Tree, &Block.aNodes[k]));
    }
    struct Shape
    {
        const char *pszName;
        int64_t offFirst;   ///< relative to the range's Key
        int64_t offLast;
    };
    // For range 3, which is 300 to 349, "ends on its first key" gives 290 to 300 and shares just
    // key 300. Range 7 has no next range, but the last shape still covers 700 to 749.
    static const Shape s_aOverlaps[] = {
        {"same range", 0, 49},        {"ends on its first key", -10, 0}, {"starts on its last key", 49, 60},
        {"inside", 10, 20},           {"a single inner key", 25, 25},   {"covers it", -20, 70},
        {"straddles its start", -5, 5}, {"straddles its end", 45, 55},  {"covers it and the next", 0, 149},
    };
    for (unsigned k = 1; k <= 7; k++)
        for (const Shape &shape : s_aOverlaps)
        {
            RTAVLROGCPHYSNODE Node = {};
            // The sum is formed in signed arithmetic because offsets may be negative: for range 1,
            // "covers it" gives 80 to 170.
            Node.Key = RTGCPHYS(int64_t(100 * k) + shape.offFirst);
            Node.KeyLast = RTGCPHYS(int64_t(100 * k) + shape.offLast);
            RTAVLROGCPHYSTREE const TreeBefore = Block.Tree;
            EXPECT_FALSE(RTAvlroGCPhysInsert(&Block.Tree, &Node)) << shape.pszName << " of range " << k;
            EXPECT_EQ(Block.Tree, TreeBefore);
        }

    // The gaps take ranges that touch their neighbours without overlapping them; an inverted
    // range is refused.
    RTAVLROGCPHYSNODE Gap = {};
    // 350 to 399 fills the gap exactly: range 3 ends at 349 and range 4 starts at 400.
    Gap.Key = 350;
    Gap.KeyLast = 399;
    EXPECT_TRUE(RTAvlroGCPhysInsert(&Block.Tree, &Gap));
    EXPECT_EQ(RTAvlroGCPhysRangeGet(&Block.Tree, 399), &Gap);
    EXPECT_EQ(RTAvlroGCPhysRangeGet(&Block.Tree, 400), &Block.aNodes[4]);
    // Removal by range takes any key inside it, here 377, and not just the first.
    EXPECT_EQ(RTAvlroGCPhysRangeRemove(&Block.Tree, 377), &Gap);
    RTAVLROGCPHYSNODE Inverted = {};
    // The gap is free again, so the refusal cannot be due to an overlap; the reversed ends are the
    // reason.
    Inverted.Key = 360;
    Inverted.KeyLast = 355;
    EXPECT_FALSE(RTAvlroGCPhysInsert(&Block.Tree, &Inverted));
    EXPECT_EQ(RTAvlroGCPhysRangeGet(&Block.Tree, 357), nullptr);
}

TEST(RTAvlroGCPhys, ACopiedTreeAnswersAtItsNewAddressAndEmptiesToZero)
{
    // No two ranges adjoin, so the keys just before and after each one belong to none. The last
    // range is a single key that needs 33 bits.
    static const RTGCPHYS s_aRanges[][2] = {
        {0x30000, 0x30fff}, {0xa0000, 0xbffff}, {0xe0000000, 0xe03fffff}, {0xfffe0000, 0xfffe0ffe}, {0x100000000, 0x100000000},
    };
    auto pBlock = std::make_unique<RoBlock>();
    std::memset(pBlock.get(), 0, sizeof(RoBlock));
    for (unsigned i = 0; i < std::size(s_aRanges); i++)
    {
        pBlock->aNodes[i].Key = s_aRanges[i][0];
        pBlock->aNodes[i].KeyLast = s_aRanges[i][1];
        ASSERT_TRUE(RTAvlroGCPhysInsert(&pBlock->Tree, &pBlock->aNodes[i]));
    }
    auto pCopy = std::make_unique<RoBlock>();
    std::memcpy(pCopy.get(), pBlock.get(), sizeof(RoBlock));
    std::memset(pBlock.get(), 0, sizeof(RoBlock));

    for (unsigned i = 0; i < std::size(s_aRanges); i++)
    {
        RTAVLROGCPHYSNODE *pNode = &pCopy->aNodes[i];
        EXPECT_EQ(RTAvlroGCPhysGet(&pCopy->Tree, pNode->Key), pNode);
        // First, middle and last key must lead to the same node; for 0x30000 to 0x30fff the middle
        // is 0x307ff.
        for (RTGCPHYS Key : {pNode->Key, pNode->Key + (pNode->KeyLast - pNode->Key) / 2, pNode->KeyLast})
            EXPECT_EQ(RTAvlroGCPhysRangeGet(&pCopy->Tree, Key), pNode) << std::hex << Key;
        EXPECT_EQ(RTAvlroGCPhysRangeGet(&pCopy->Tree, pNode->Key - 1), nullptr);
        EXPECT_EQ(RTAvlroGCPhysRangeGet(&pCopy->Tree, pNode->KeyLast + 1), nullptr);
        // The plain lookup matches the first key alone. A range of one key is skipped, as its last
        // key is also its first.
        if (pNode->KeyLast != pNode->Key)
        {
            EXPECT_EQ(RTAvlroGCPhysGet(&pCopy->Tree, pNode->KeyLast), nullptr);
        }
        EXPECT_EQ(RTAvlroGCPhysRangeGet(&pBlock->Tree, pNode->Key), nullptr);
    }
    for (unsigned i = 0; i < std::size(s_aRanges); i++)
    {
        // A key inside the range is not enough for the plain removal, which wants the exact first
        // key.
        EXPECT_EQ(RTAvlroGCPhysRemove(&pCopy->Tree, s_aRanges[i][0] + 1), nullptr);
        EXPECT_EQ(RTAvlroGCPhysRemove(&pCopy->Tree, s_aRanges[i][0]), &pCopy->aNodes[i]);
    }
    EXPECT_EQ(pCopy->Tree, 0);
}

TEST(RTAvlUL, UniqueKeysAndBestFitRemoval)
{
    std::vector<RTAVLULNODE> aNodes(64);
    PRTAVLULNODE pRoot = nullptr;
    for (uint32_t i = 0; i < 64; i++)
    {
        aNodes[i].Key = i * 10;
        ASSERT_TRUE(RTAvlULInsert(&pRoot, &aNodes[i]));
        RTAVLULNODE Twin = aNodes[i];
        EXPECT_FALSE(RTAvlULInsert(&pRoot, &Twin));
    }
    // Three best fits in a row around 15: 20 is taken from above, 10 from below, and then 30,
    // because 20 is already gone.
    EXPECT_EQ(RTAvlULRemoveBestFit(&pRoot, 15, true), &aNodes[2]);
    EXPECT_EQ(RTAvlULRemoveBestFit(&pRoot, 15, false), &aNodes[1]);
    EXPECT_EQ(RTAvlULRemoveBestFit(&pRoot, 15, true), &aNodes[3]);
    EXPECT_EQ(RTAvlULRemoveBestFit(&pRoot, 631, true), nullptr);
    EXPECT_EQ(RTAvlULRemoveBestFit(&pRoot, 631, false), &aNodes[63]);
    EXPECT_EQ(RTAvlULRemove(&pRoot, 40), &aNodes[4]);
    EXPECT_EQ(RTAvlULRemove(&pRoot, 40), nullptr);
    for (uint32_t i : {0u, 5u, 62u})
        EXPECT_EQ(RTAvlULRemove(&pRoot, i * 10), &aNodes[i]);
    // Eight nodes are gone by now: 2, 1, 3, 63, 4, 0, 5 and 62. Asking for the best fit at or
    // above 0 takes the smallest key left until the tree is empty.
    unsigned cLeft = 0;
    while (RTAvlULRemoveBestFit(&pRoot, 0, true))
        cLeft++;
    EXPECT_EQ(cLeft, 64u - 8u);
    EXPECT_EQ(pRoot, nullptr);
}

int compareU32(const void *pv1, const void *pv2, void *)
{
    uint32_t const u1 = *static_cast<const uint32_t *>(pv1);
    uint32_t const u2 = *static_cast<const uint32_t *>(pv2);
    // Compares instead of subtracting: 0xffffffff - 0 turned into an int would be negative and put
    // the larger value first.
    return u1 < u2 ? -1 : u1 > u2 ? 1 : 0;
}

TEST(RTSortApvIsSorted, JudgesTheOrderByTheComparison)
{
    struct Case
    {
        std::vector<uint32_t> au32;
        bool fSorted;
    };
    // Equal neighbours count as sorted. In {0, 5, 5, 6, 4} just the last pair is wrong, and
    // {0xffffffff, 0} would pass if the values were compared as signed.
    const Case aCases[] = {
        {{}, true},           {{7}, true},           {{1, 2, 3}, true},    {{2, 2, 2}, true},
        {{1, 3, 2}, false},   {{2, 1}, false},       {{0, 5, 5, 6, 4}, false}, {{0xffffffff, 0}, false},
    };
    for (const Case &c : aCases)
    {
        // The pointers in apv refer to this copy, which must not grow or shrink while they are in
        // use.
        std::vector<uint32_t> au32 = c.au32;
        std::vector<void *> apv;
        for (uint32_t &u : au32)
            apv.push_back(&u);
        EXPECT_EQ(RTSortApvIsSorted(apv.data(), apv.size(), compareU32, nullptr), c.fSorted) << testing::PrintToString(c.au32);
        RTSortApvShell(apv.data(), apv.size(), compareU32, nullptr);
        EXPECT_TRUE(RTSortApvIsSorted(apv.data(), apv.size(), compareU32, nullptr));
    }
}

} // namespace
