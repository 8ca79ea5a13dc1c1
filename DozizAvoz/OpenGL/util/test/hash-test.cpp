// CRHashTable: entries newest first, walk order, callbacks, and the free-key pool.
#include "cr_hash.h"

#include "fresh-process.h"

#include <memory>
#include <utility>
#include <vector>

namespace {

struct TableFree
{
    void operator()(CRHashTable *h) const { crFreeHashtable(h, nullptr); }
};
using Table = std::unique_ptr<CRHashTable, TableFree>;

std::vector<void *> g_deleted;
void recordDelete(void *pv)
{
    g_deleted.push_back(pv);
}

int g_data[16];

TEST(CrHashtable, NewPoolHandsOutKeysFromOne)
{
    Table h(crAllocHashtable());
    EXPECT_EQ(crHashtableIsKeyUsed(h.get(), 0), 1);
    EXPECT_EQ(crHashtableIsKeyUsed(h.get(), 1), 0);
    EXPECT_EQ(crHashtableIsKeyUsed(h.get(), 0xFFFFFFFFu), 0);
    EXPECT_EQ(crHashtableAllocKeys(h.get(), 3), 1u);
    EXPECT_EQ(crHashtableAllocKeys(h.get(), 2), 4u);
    EXPECT_EQ(crHashtableIsKeyUsed(h.get(), 5), 1);
    EXPECT_EQ(crHashtableSearch(h.get(), 5), nullptr) << "reserved keys hold no entry";
    EXPECT_EQ(crHashtableAllocKeys(h.get(), 0xFFFFFFFFu), 0u) << "no run that long is free";
}

TEST(CrHashtable, SameKeyTwiceStacksNewestFirst)
{
    Table h(crAllocHashtable());
    crHashtableAdd(h.get(), 5, &g_data[0]);
    crHashtableAdd(h.get(), 5, &g_data[1]);
    EXPECT_EQ(crHashtableNumElements(h.get()), 2u);
    EXPECT_EQ(crHashtableSearch(h.get(), 5), &g_data[1]);
    crHashtableDelete(h.get(), 5, nullptr);
    EXPECT_EQ(crHashtableSearch(h.get(), 5), &g_data[0]);
    EXPECT_EQ(crHashtableIsKeyUsed(h.get(), 5), 0) << "the pool already has 5 back";

    crHashtableDelete(h.get(), 77, nullptr); // absent: nothing changes
    EXPECT_EQ(crHashtableNumElements(h.get()), 1u);
    EXPECT_EQ(crHashtableIsKeyUsed(h.get(), 77), 0);
    EXPECT_EQ(crHashtableNumElements(nullptr), 0u);
}

TEST(CrHashtable, ReturnedKeysMergeOrStandInFront)
{
    // Keys 1 to 10 in use; 4 then 5 come back as one range [4, 5].
    Table h(crAllocHashtable());
    for (unsigned int k = 1; k <= 10; k++)
        crHashtableAdd(h.get(), k, &g_data[0]);
    crHashtableDelete(h.get(), 4, nullptr);
    crHashtableDelete(h.get(), 5, nullptr);
    EXPECT_EQ(crHashtableAllocKeys(h.get(), 2), 4u);

    // Pool [11, max] alone: 10 extends it downwards.
    Table h2(crAllocHashtable());
    EXPECT_EQ(crHashtableAllocKeys(h2.get(), 9), 1u);
    crHashtableAdd(h2.get(), 10, &g_data[0]);
    crHashtableDelete(h2.get(), 10, nullptr);
    EXPECT_EQ(crHashtableAllocKeys(h2.get(), 1), 10u);
    EXPECT_EQ(crHashtableAllocKeys(h2.get(), 1), 11u);

    // Pool [20, max] alone: 10 becomes a range [10, 10] in front of it.
    Table h3(crAllocHashtable());
    EXPECT_EQ(crHashtableAllocKeys(h3.get(), 19), 1u);
    crHashtableAdd(h3.get(), 10, &g_data[0]);
    crHashtableDelete(h3.get(), 10, nullptr);
    EXPECT_EQ(crHashtableIsKeyUsed(h3.get(), 10), 0);
    EXPECT_EQ(crHashtableIsKeyUsed(h3.get(), 11), 1);
    EXPECT_EQ(crHashtableAllocKeys(h3.get(), 2), 20u) << "first fit skips the single key";
    EXPECT_EQ(crHashtableAllocKeys(h3.get(), 1), 10u);
}

TEST(CrHashtable, KeyZeroNeverBecomesFree)
{
    // An entry may live under key 0; deleting it must not return 0 to the pool, where it
    // would wrap the range that ends at 0xFFFFFFFF and leave no free key at all.
    Table h(crAllocHashtable());
    crHashtableAdd(h.get(), 0, &g_data[0]);
    EXPECT_EQ(crHashtableSearch(h.get(), 0), &g_data[0]);
    crHashtableDelete(h.get(), 0, nullptr);
    EXPECT_EQ(crHashtableIsKeyUsed(h.get(), 0), 1);
    EXPECT_EQ(crHashtableIsKeyUsed(h.get(), 0xFFFFFFFFu), 0);
    EXPECT_EQ(crHashtableAllocKeys(h.get(), 1), 1u);
}

TEST(CrHashtable, BlockDeleteReplaceAndFreeCallBackForNonNullData)
{
    Table h(crAllocHashtable());
    g_deleted.clear();
    crHashtableAdd(h.get(), 7, &g_data[7]);
    crHashtableAdd(h.get(), 8, nullptr);
    crHashtableAdd(h.get(), 9, &g_data[9]);
    crHashtableAdd(h.get(), 10, &g_data[10]);
    crHashtableDeleteBlock(h.get(), 7, 3, recordDelete);
    EXPECT_EQ(g_deleted, (std::vector<void *>{ &g_data[7], &g_data[9] }));
    EXPECT_EQ(crHashtableNumElements(h.get()), 1u);

    g_deleted.clear();
    crHashtableReplace(h.get(), 10, &g_data[11], recordDelete);
    crHashtableReplace(h.get(), 12, &g_data[12], recordDelete); // absent: added
    EXPECT_EQ(g_deleted, (std::vector<void *>{ &g_data[10] }));
    EXPECT_EQ(crHashtableSearch(h.get(), 10), &g_data[11]);
    EXPECT_EQ(crHashtableIsKeyUsed(h.get(), 12), 1);

    g_deleted.clear();
    crFreeHashtable(h.release(), recordDelete);
    EXPECT_EQ(g_deleted.size(), 2u);
    crFreeHashtable(nullptr, recordDelete);
}

struct WalkState
{
    CRHashTable *h;
    std::vector<unsigned int> keys;
};

void walkAndDelete(unsigned int key, void *, void *pvUser)
{
    auto *pState = static_cast<WalkState *>(pvUser);
    pState->keys.push_back(key);
    crHashtableDelete(pState->h, key, nullptr); // the lock is recursive
}

TEST(CrHashtable, WalkGoesByBucketNewestFirstAndSurvivesDeletion)
{
    Table h(crAllocHashtable());
    crHashtableAdd(h.get(), 1048, &g_data[0]); // bucket 1
    crHashtableAdd(h.get(), 1, &g_data[1]);    // bucket 1, newer
    crHashtableAdd(h.get(), 3, &g_data[2]);
    crHashtableAdd(h.get(), 2, nullptr);       // skipped: no data
    WalkState state{ h.get(), {} };
    crHashtableWalk(h.get(), walkAndDelete, &state);
    EXPECT_EQ(state.keys, (std::vector<unsigned int>{ 1, 1048, 3 }));
    EXPECT_EQ(crHashtableNumElements(h.get()), 1u);
}

TEST(CrHashtable, DataKeyIsFoundInBucketOrder)
{
    Table h(crAllocHashtable());
    crHashtableAdd(h.get(), 1049, &g_data[0]); // bucket 2
    crHashtableAdd(h.get(), 1048, &g_data[0]); // bucket 1
    unsigned int key = 0;
    EXPECT_EQ(crHashtableGetDataKey(h.get(), &g_data[0], &key), 1);
    EXPECT_EQ(key, 1048u);
    crHashtableAdd(h.get(), 1, &g_data[0]);    // bucket 1, newer
    EXPECT_EQ(crHashtableGetDataKey(h.get(), &g_data[0], &key), 1);
    EXPECT_EQ(key, 1u);
    EXPECT_EQ(crHashtableGetDataKey(h.get(), &g_data[5], nullptr), 0);
    EXPECT_EQ(crHashtableGetDataKey(nullptr, &g_data[0], &key), 0);
}

TEST(CrHashtable, ZeroKeyBlockIsFatal)
{
    crtest::useFreshProcesses();
    EXPECT_EXIT({
        CRHashTable *h = crAllocHashtable();
        crHashtableAllocKeys(h, 0);
    }, testing::ExitedWithCode(1), "Assertion failed: count > 0");
}

} // namespace
