// The AVL tree variants and the shell sort.
#include <rt/avl.h>
#include <rt/sort.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace {

/** What the typed tests need of a tree variant. */
struct PtrVariant
{
    using Node = RTAVLPTRNODE;
    // The number itself becomes the pointer value, so the same integer keys serve both variants.
    // Such a pointer leads to no object and must not be dereferenced.
    static void setKey(Node &node, uint32_t u) { node.Key = reinterpret_cast<void *>(uintptr_t(u)); }
    // Widened to 64 bits so that checkSubtree can do the same arithmetic on the keys of either
    // variant.
    static uint64_t key(const Node *p) { return reinterpret_cast<uintptr_t>(p->Key); }
    static bool insert(Node **ppTree, Node *p) { return RTAvlPVInsert(ppTree, p); }
    static Node *remove(Node **ppTree, uint32_t u) { return RTAvlPVRemove(ppTree, reinterpret_cast<void *>(uintptr_t(u))); }
    static Node *get(Node **ppTree, uint32_t u) { return RTAvlPVGet(ppTree, reinterpret_cast<void *>(uintptr_t(u))); }
    static Node *bestFit(Node **ppTree, uint32_t u, bool fAbove)
    {
        return RTAvlPVGetBestFit(ppTree, reinterpret_cast<void *>(uintptr_t(u)), fAbove);
    }
    static int doWithAll(Node **ppTree, bool fFromLeft, int (*pfn)(Node *, void *), void *pv)
    {
        return RTAvlPVDoWithAll(ppTree, fFromLeft, pfn, pv);
    }
    static int destroy(Node **ppTree, int (*pfn)(Node *, void *), void *pv) { return RTAvlPVDestroy(ppTree, pfn, pv); }
};

// Offers the same static names as PtrVariant, so one test body compiles for both. This tree
// accepts equal keys and chains them, while the pointer tree refuses them; the shared tests
// therefore stick to distinct keys.
struct U32Variant
{
    using Node = RTAVLLU32NODE;
    static void setKey(Node &node, uint32_t u) { node.Key = u; }
    static uint64_t key(const Node *p) { return p->Key; }
    static bool insert(Node **ppTree, Node *p) { return RTAvllU32Insert(ppTree, p); }
    static Node *remove(Node **ppTree, uint32_t u) { return RTAvllU32Remove(ppTree, u); }
    static Node *get(Node **ppTree, uint32_t u) { return RTAvllU32Get(ppTree, u); }
    static Node *bestFit(Node **ppTree, uint32_t u, bool fAbove) { return RTAvllU32GetBestFit(ppTree, u, fAbove); }
    static int doWithAll(Node **ppTree, bool fFromLeft, int (*pfn)(Node *, void *), void *pv)
    {
        return RTAvllU32DoWithAll(ppTree, fFromLeft, pfn, pv);
    }
    static int destroy(Node **ppTree, int (*pfn)(Node *, void *), void *pv) { return RTAvllU32Destroy(ppTree, pfn, pv); }
};

/** Checks order, stored heights and balance below pNode; returns the subtree's height. */
template <typename V>
unsigned checkSubtree(const typename V::Node *pNode, uint64_t uLow, uint64_t uHigh, size_t &cNodes)
{
    if (!pNode)
        return 0;
    cNodes++;
    uint64_t const uKey = V::key(pNode);
    EXPECT_GE(uKey, uLow);
    EXPECT_LE(uKey, uHigh);
    // Nothing can be smaller than key 0, and uKey - 1 would wrap to the largest value and allow
    // anything. The left side is then not visited, so a node wrongly placed there shows up as a
    // count that is too low.
    unsigned const hl = uKey > 0 ? checkSubtree<V>(pNode->pLeft, uLow, uKey - 1, cNodes) : 0;
    unsigned const hr = checkSubtree<V>(pNode->pRight, uKey + 1, uHigh, cNodes);
    EXPECT_LE(hl > hr ? hl - hr : hr - hl, 1u) << "unbalanced at key " << uKey;
    // An empty subtree has height 0, so a leaf must store 1.
    unsigned const h = std::max(hl, hr) + 1;
    EXPECT_EQ(pNode->uchHeight, h) << "stale height at key " << uKey;
    return h;
}

// Checks the whole tree, starting with the full key range. The count finds nodes that dropped out
// of the tree, which order and balance alone would not reveal.
template <typename V>
unsigned checkTree(const typename V::Node *pRoot, size_t cExpected)
{
    size_t cNodes = 0;
    unsigned const h = checkSubtree<V>(pRoot, 0, UINT64_MAX, cNodes);
    EXPECT_EQ(cNodes, cExpected);
    return h;
}

// An empty fixture, needed because typed tests are built on a class template. Each typed test
// below runs once per type in Variants.
template <typename V>
class RTAvlVariant : public testing::Test
{
};
using Variants = testing::Types<PtrVariant, U32Variant>;
TYPED_TEST_SUITE(RTAvlVariant, Variants);

TYPED_TEST(RTAvlVariant, AscendingInsertStaysBalanced)
{
    using V = TypeParam;
    // The tree links these nodes themselves, so the vector must keep its size and outlive the use
    // of pRoot.
    std::vector<typename V::Node> aNodes(1000);
    typename V::Node *pRoot = nullptr;
    // Rising keys are the hard case for balance: without rotations the tree would become a chain
    // 1000 nodes deep.
    for (uint32_t i = 0; i < 1000; i++)
    {
        V::setKey(aNodes[i], i + 1);
        ASSERT_TRUE(V::insert(&pRoot, &aNodes[i]));
    }
    unsigned const h = checkTree<V>(pRoot, 1000);
    // A balanced tree of height 14 needs at least 986 nodes and one of height 15 at least 1596, so
    // 1000 nodes cannot go above 14.
    EXPECT_LE(h, 14u);
    EXPECT_EQ(pRoot->uchHeight, h);
    for (uint32_t i = 1; i <= 1000; i++)
        EXPECT_EQ(V::get(&pRoot, i), &aNodes[i - 1]);
    // 0 and 1001 lie just outside the inserted keys 1 to 1000.
    EXPECT_EQ(V::get(&pRoot, 0), nullptr);
    EXPECT_EQ(V::get(&pRoot, 1001), nullptr);
}

TYPED_TEST(RTAvlVariant, RandomInsertsAndRemovesMatchASet)
{
    using V = TypeParam;
    constexpr uint32_t kKeys = 512;
    std::vector<typename V::Node> aNodes(kKeys);
    // Keys are multiples of 3 from 0 to 1533, which leaves two absent keys between neighbours for
    // the best-fit checks.
    for (uint32_t i = 0; i < kKeys; i++)
        V::setKey(aNodes[i], i * 3);
    typename V::Node *pRoot = nullptr;
    std::set<uint32_t> setKeys;
    std::mt19937 rng(7);
    // The set decides the step: a key it holds is removed, another is inserted, so neither call
    // should fail.
    for (int iStep = 0; iStep < 6000; iStep++)
    {
        uint32_t const i = rng() % kKeys;
        if (setKeys.count(i * 3))
        {
            EXPECT_EQ(V::remove(&pRoot, i * 3), &aNodes[i]);
            setKeys.erase(i * 3);
        }
        else
        {
            EXPECT_TRUE(V::insert(&pRoot, &aNodes[i]));
            setKeys.insert(i * 3);
        }
        if (iStep % 97 == 0)
            checkTree<V>(pRoot, setKeys.size());
    }
    // The last step, 5999, is no multiple of 97, so the final state needs a check of its own.
    checkTree<V>(pRoot, setKeys.size());
    // 1 is no multiple of 3 and was never inserted.
    EXPECT_EQ(V::remove(&pRoot, 1), nullptr);

    // Best fit against the set's own neighbours.
    for (uint32_t uKey = 0; uKey < kKeys * 3 + 3; uKey++)
    {
        // lower_bound finds the first key at or above uKey, so an exact match counts. With keys 3
        // and 9 in the set, 5 gives 9 and 9 gives 9.
        auto itAbove = setKeys.lower_bound(uKey);
        typename V::Node *pAbove = V::bestFit(&pRoot, uKey, true);
        if (itAbove == setKeys.end())
            EXPECT_EQ(pAbove, nullptr);
        else
            EXPECT_EQ(pAbove, &aNodes[*itAbove / 3]);
        // upper_bound finds the first key beyond uKey, and the one before it is the largest at or
        // below. With keys 3 and 9, 5 gives 3 and 9 gives 9; 2 gives nothing, as there is no
        // earlier entry to step back to.
        auto itBelow = setKeys.upper_bound(uKey);
        typename V::Node *pBelow = V::bestFit(&pRoot, uKey, false);
        if (itBelow == setKeys.begin())
            EXPECT_EQ(pBelow, nullptr);
        else
            EXPECT_EQ(pBelow, &aNodes[*std::prev(itBelow) / 3]);
    }
}

// Records the nodes a walk or destroy hands out, in order, and can stop it at a chosen node. The
// callback is static to fit a plain function pointer, so the Walk object travels in pvUser.
template <typename Node>
struct Walk
{
    std::vector<Node *> apSeen;
    // Left null, this matches no visited node and the walk runs to its end.
    Node *pStopAt = nullptr;
    int rcStop = 0;

    static int callback(Node *pNode, void *pvUser)
    {
        auto *pThis = static_cast<Walk *>(pvUser);
        // The node is recorded before the stop test, so the one that stops the walk is in the list
        // too.
        pThis->apSeen.push_back(pNode);
        return pNode == pThis->pStopAt ? pThis->rcStop : 0;
    }
};

TYPED_TEST(RTAvlVariant, WalksInOrderAndStop)
{
    using V = TypeParam;
    using Node = typename V::Node;
    std::vector<Node> aNodes(7);
    Node *pRoot = nullptr;
    for (uint32_t i = 0; i < 7; i++)
    {
        V::setKey(aNodes[i], i + 1);
        V::insert(&pRoot, &aNodes[i]);
    }

    Walk<Node> up;
    EXPECT_EQ(V::doWithAll(&pRoot, true, Walk<Node>::callback, &up), 0);
    Walk<Node> down;
    EXPECT_EQ(V::doWithAll(&pRoot, false, Walk<Node>::callback, &down), 0);
    ASSERT_EQ(up.apSeen.size(), 7u);
    ASSERT_EQ(down.apSeen.size(), 7u);
    for (size_t i = 0; i < 7; i++)
    {
        EXPECT_EQ(up.apSeen[i], &aNodes[i]);
        // Walking from the right must give the exact reverse: entry 0 is the node with key 7.
        EXPECT_EQ(down.apSeen[i], &aNodes[6 - i]);
    }

    Walk<Node> stopped;
    stopped.pStopAt = &aNodes[2];
    stopped.rcStop = 42;
    // The callback's nonzero result ends the walk and becomes its return value; keys 1, 2 and 3
    // have been seen by then.
    EXPECT_EQ(V::doWithAll(&pRoot, true, Walk<Node>::callback, &stopped), 42);
    EXPECT_EQ(stopped.apSeen.size(), 3u);
}

TYPED_TEST(RTAvlVariant, DestroyGoesChildrenFirstAndCanStop)
{
    using V = TypeParam;
    using Node = typename V::Node;
    std::vector<Node> aNodes(7);
    Node *pRoot = nullptr;
    for (uint32_t i = 0; i < 7; i++)
    {
        V::setKey(aNodes[i], i + 1);
        V::insert(&pRoot, &aNodes[i]);
    }

    // Keys 1..7 ascending make 4 (2 (1, 3), 6 (5, 7)); post-order is 1 3 2 5 7 6 4.
    Walk<Node> stopped;
    // Stops at key 2, the third node in post-order, after its children 1 and 3.
    stopped.pStopAt = &aNodes[1];
    stopped.rcStop = 7;
    EXPECT_EQ(V::destroy(&pRoot, Walk<Node>::callback, &stopped), 7);
    std::vector<Node *> const apFirst = { &aNodes[0], &aNodes[2], &aNodes[1] };
    EXPECT_EQ(stopped.apSeen, apFirst);
    // The rest of the tree stays usable after a stop. The node whose callback stopped the call is
    // gone as well, as the lookups of 1, 2 and 3 show.
    ASSERT_NE(pRoot, nullptr);
    for (uint32_t u : { 1u, 2u, 3u })
        EXPECT_EQ(V::get(&pRoot, u), nullptr);
    for (uint32_t u : { 4u, 5u, 6u, 7u })
        EXPECT_EQ(V::get(&pRoot, u), &aNodes[u - 1]);

    // A second call carries on with what is left, keys 5, 7, 6 and 4, and leaves the root null.
    Walk<Node> rest;
    EXPECT_EQ(V::destroy(&pRoot, Walk<Node>::callback, &rest), 0);
    std::vector<Node *> const apRest = { &aNodes[4], &aNodes[6], &aNodes[5], &aNodes[3] };
    EXPECT_EQ(rest.apSeen, apRest);
    EXPECT_EQ(pRoot, nullptr);
    // Destroying an empty tree succeeds with 0.
    EXPECT_EQ(V::destroy(&pRoot, Walk<Node>::callback, &rest), 0);
}

TEST(RTAvlPV, DuplicateKeysAreRefused)
{
    RTAVLPTRNODE aNodes[3] = {};
    int aiTargets[2];
    aNodes[0].Key = &aiTargets[0];
    aNodes[1].Key = &aiTargets[1];
    // Same key as aNodes[0] but a different node, so the refusal must rest on the key.
    aNodes[2].Key = &aiTargets[0];
    PRTAVLPTRNODE pRoot = nullptr;
    EXPECT_TRUE(RTAvlPVInsert(&pRoot, &aNodes[0]));
    EXPECT_TRUE(RTAvlPVInsert(&pRoot, &aNodes[1]));
    PRTAVLPTRNODE const pRootBefore = pRoot;
    EXPECT_FALSE(RTAvlPVInsert(&pRoot, &aNodes[2]));
    EXPECT_EQ(pRoot, pRootBefore);
    // The lookup must still give the first node, not the refused one.
    EXPECT_EQ(RTAvlPVGet(&pRoot, &aiTargets[0]), &aNodes[0]);
    EXPECT_EQ(pRoot->uchHeight, 2);
}

TEST(RTAvlPV, BestFitAndItsRemoval)
{
    RTAVLPTRNODE aNodes[2] = {};
    aNodes[0].Key = reinterpret_cast<void *>(10);
    aNodes[1].Key = reinterpret_cast<void *>(20);
    PRTAVLPTRNODE pRoot = nullptr;
    RTAvlPVInsert(&pRoot, &aNodes[0]);
    RTAvlPVInsert(&pRoot, &aNodes[1]);
    auto key = [](uintptr_t u) { return reinterpret_cast<void *>(u); };
    EXPECT_EQ(RTAvlPVGetBestFit(&pRoot, key(15), true), &aNodes[1]);
    EXPECT_EQ(RTAvlPVGetBestFit(&pRoot, key(15), false), &aNodes[0]);
    EXPECT_EQ(RTAvlPVGetBestFit(&pRoot, key(25), true), nullptr);
    EXPECT_EQ(RTAvlPVGetBestFit(&pRoot, key(5), false), nullptr);
    // A node with exactly the wanted key is the best fit, here when searching below.
    EXPECT_EQ(RTAvlPVGetBestFit(&pRoot, key(20), false), &aNodes[1]);

    // Nothing lies at or above 25, so nothing may be removed; the next call still finds 20.
    EXPECT_EQ(RTAvlPVRemoveBestFit(&pRoot, key(25), true), nullptr);
    EXPECT_EQ(RTAvlPVRemoveBestFit(&pRoot, key(15), true), &aNodes[1]);
    EXPECT_EQ(RTAvlPVGet(&pRoot, key(20)), nullptr);
    // With 20 gone, just 10 is left, and it lies below 15.
    EXPECT_EQ(RTAvlPVRemoveBestFit(&pRoot, key(15), true), nullptr);
    EXPECT_EQ(RTAvlPVRemoveBestFit(&pRoot, key(15), false), &aNodes[0]);
    EXPECT_EQ(pRoot, nullptr);
}

TEST(RTAvllU32, EqualKeysChainBehindTheTreeNode)
{
    RTAVLLU32NODE aNodes[4] = {};
    // Three nodes share key 5 and the last gets 9, so the tree itself has two nodes and the others
    // hang on a chain.
    for (auto &node : aNodes)
        node.Key = 5;
    aNodes[3].Key = 9;
    PRTAVLLU32NODE pRoot = nullptr;
    for (auto &node : aNodes)
        EXPECT_TRUE(RTAvllU32Insert(&pRoot, &node));

    EXPECT_EQ(RTAvllU32Get(&pRoot, 5), &aNodes[0]);
    // The first node with a key stays in the tree, and later ones are linked directly behind it.
    // Inserting 0, 1, 2 therefore gives the chain 0, 2, 1.
    EXPECT_EQ(aNodes[0].pList, &aNodes[2]);
    EXPECT_EQ(aNodes[2].pList, &aNodes[1]);
    EXPECT_EQ(aNodes[1].pList, nullptr);
    // A chained node is not part of the tree's shape and has height 0, whereas a tree node has at
    // least 1.
    EXPECT_EQ(aNodes[2].uchHeight, 0);

    Walk<RTAVLLU32NODE> walk;
    EXPECT_EQ(RTAvllU32DoWithAll(&pRoot, true, Walk<RTAVLLU32NODE>::callback, &walk), 0);
    // The walk visits the tree node, then its chain, and then the next key.
    std::vector<RTAVLLU32NODE *> const apOrder = { &aNodes[0], &aNodes[2], &aNodes[1], &aNodes[3] };
    EXPECT_EQ(walk.apSeen, apOrder);

    // Best-fit removal takes from the chain first and the tree node last, so the tree keeps its
    // shape while duplicates remain. Once the key is used up, the search at or above 5 moves on to
    // 9.
    EXPECT_EQ(RTAvllU32RemoveBestFit(&pRoot, 5, true), &aNodes[2]);
    EXPECT_EQ(RTAvllU32RemoveBestFit(&pRoot, 5, true), &aNodes[1]);
    EXPECT_EQ(RTAvllU32Get(&pRoot, 5), &aNodes[0]);
    EXPECT_EQ(RTAvllU32RemoveBestFit(&pRoot, 5, true), &aNodes[0]);
    EXPECT_EQ(RTAvllU32Get(&pRoot, 5), nullptr);
    EXPECT_EQ(RTAvllU32RemoveBestFit(&pRoot, 5, true), &aNodes[3]);
    EXPECT_EQ(pRoot, nullptr);

    // Removing a key takes its chain along; destroying hands out the chain first.
    for (auto &node : aNodes)
        RTAvllU32Insert(&pRoot, &node);
    EXPECT_EQ(RTAvllU32Remove(&pRoot, 5), &aNodes[0]);
    EXPECT_EQ(aNodes[0].pList, &aNodes[2]);
    // Node 1 is now the first with key 5 and becomes the tree node, with node 2 chained behind it.
    // Node 0 is out of the tree, so destroy must not hand it out.
    RTAvllU32Insert(&pRoot, &aNodes[1]);
    RTAvllU32Insert(&pRoot, &aNodes[2]);
    Walk<RTAVLLU32NODE> destroyed;
    EXPECT_EQ(RTAvllU32Destroy(&pRoot, Walk<RTAVLLU32NODE>::callback, &destroyed), 0);
    std::vector<RTAVLLU32NODE *> const apDestroyed = { &aNodes[2], &aNodes[1], &aNodes[3] };
    EXPECT_EQ(destroyed.apSeen, apDestroyed);
    EXPECT_EQ(aNodes[2].pList, nullptr);
    EXPECT_EQ(pRoot, nullptr);
}

int compareInts(const void *pv1, const void *pv2, void *pvUser)
{
    // Counts the calls, so pvUser must point to an unsigned counter.
    ++*static_cast<unsigned *>(pvUser);
    int const i1 = *static_cast<const int *>(pv1);
    int const i2 = *static_cast<const int *>(pv2);
    return i1 > i2 ? 1 : i1 < i2 ? -1 : 0;
}

TEST(RTSortApvShell, SortsPointersByTheComparison)
{
    unsigned cCalls = 0;
    // No elements, or just one, leave nothing to compare. The array may even be null when the
    // count is 0.
    RTSortApvShell(nullptr, 0, compareInts, &cCalls);
    int iOnly = 1;
    void *pvOnly = &iOnly;
    RTSortApvShell(&pvOnly, 1, compareInts, &cCalls);
    EXPECT_EQ(cCalls, 0u);

    std::mt19937 rng(3);
    for (size_t cElements : { 2u, 3u, 10u, 257u, 1000u })
    {
        std::vector<int> aiValues(cElements);
        // Values stay within 0 to 99, so the arrays of 257 and 1000 elements are certain to hold
        // duplicates.
        for (int &i : aiValues)
            i = int(rng() % 100);
        // The sort rearranges pointers and leaves the values in place, so aiValues must keep its
        // storage until the checks are done.
        std::vector<void *> apv;
        for (int &i : aiValues)
            apv.push_back(&i);
        RTSortApvShell(apv.data(), apv.size(), compareInts, &cCalls);
        for (size_t i = 1; i < cElements; i++)
            EXPECT_LE(*static_cast<int *>(apv[i - 1]), *static_cast<int *>(apv[i]));
        // Order alone would also hold if one pointer had been repeated over another. Comparing
        // with sorted values shows that none was lost.
        std::vector<int> aiSorted = aiValues;
        std::sort(aiSorted.begin(), aiSorted.end());
        for (size_t i = 0; i < cElements; i++)
            EXPECT_EQ(*static_cast<int *>(apv[i]), aiSorted[i]);
    }
}

} // namespace
