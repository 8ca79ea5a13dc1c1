// Handle tables: numbering, growth, first-in first-out reuse, contexts, callbacks, limits and
// allocation from several threads at once.
#include "r0-fixture.h"
#include "r0-threads.h"

#include <rt/err.h>
#include <rt/r0/handletable.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <vector>

namespace {

constexpr uint32_t kFlags = RTHANDLETABLE_FLAG_CONTEXT | RTHANDLETABLE_FLAG_LOCKED;

void *Obj(uintptr_t u) { return reinterpret_cast<void *>(u << 4); }

struct Deleted
{
    uint32_t h;
    void *pvObj;
    void *pvCtx;
};

void RecordDelete(RTHANDLETABLE, uint32_t h, void *pvObj, void *pvCtx, void *pvUser)
{
    static_cast<std::vector<Deleted> *>(pvUser)->push_back({h, pvObj, pvCtx});
}

struct RetainCounter
{
    std::atomic<unsigned> cCalls{0};
    int rc = VINF_SUCCESS;
};

int Retain(RTHANDLETABLE, void *, void *, void *pvUser)
{
    auto *p = static_cast<RetainCounter *>(pvUser);
    p->cCalls++;
    return p->rc;
}

} // namespace

using R0HandleTable = R0Kernel;

TEST_F(R0HandleTable, CreationArguments)
{
    InKernel([] {
        RTHANDLETABLE h = reinterpret_cast<RTHANDLETABLE>(uintptr_t(0x1234));
        struct Case
        {
            uint32_t fFlags, uBase, cMax;
            int rc;
        };
        const Case aCases[] = {
            {kFlags, 1, 1, VINF_SUCCESS},
            {0, 0, 0xFFFFFFFF, VINF_SUCCESS},                 // capped at 0xFFFFF800
            {kFlags, 0xFFFFF000, 0xFFF, VINF_SUCCESS},
            {kFlags, 0xFFFFF000, 0x1000, VERR_INVALID_PARAMETER},
            {kFlags, 1, 0, VERR_INVALID_PARAMETER},
            {4, 1, 10, VERR_INVALID_PARAMETER},
        };
        for (const Case &c : aCases)
        {
            EXPECT_EQ(RTHandleTableCreateEx(&h, c.fFlags, c.uBase, c.cMax, nullptr, nullptr), c.rc) << c.cMax;
            if (RT_SUCCESS(c.rc))
                EXPECT_EQ(RTHandleTableDestroy(h, nullptr, nullptr), VINF_SUCCESS);
            else
                EXPECT_EQ(h, NIL_RTHANDLETABLE);
        }
        EXPECT_EQ(RTHandleTableCreateEx(nullptr, 0, 1, 1, nullptr, nullptr), VERR_INVALID_POINTER);
        auto pfnBad = reinterpret_cast<PFNRTHANDLERETAIN>(uintptr_t(0x10));
        EXPECT_EQ(RTHandleTableCreateEx(&h, 0, 1, 1, pfnBad, nullptr), VERR_INVALID_POINTER);

        // The plain form has no contexts, so the context operations refuse it.
        ASSERT_EQ(RTHandleTableCreate(&h), VINF_SUCCESS);
        uint32_t uHandle = 77;
        EXPECT_EQ(RTHandleTableAllocWithCtx(h, Obj(1), nullptr, &uHandle), VERR_INVALID_FUNCTION);
        EXPECT_EQ(RTHandleTableLookupWithCtx(h, 1, nullptr), nullptr);
        EXPECT_EQ(RTHandleTableFreeWithCtx(h, 1, nullptr), nullptr);
        EXPECT_EQ(RTHandleTableDestroy(h, nullptr, nullptr), VINF_SUCCESS);

        EXPECT_EQ(RTHandleTableDestroy(NIL_RTHANDLETABLE, nullptr, nullptr), VINF_SUCCESS);
        EXPECT_EQ(RTHandleTableDestroy(reinterpret_cast<RTHANDLETABLE>(uintptr_t(0x20)), nullptr, nullptr),
                  VERR_INVALID_HANDLE);
        EXPECT_EQ(RTHandleTableAllocWithCtx(nullptr, Obj(1), nullptr, &uHandle), VERR_INVALID_HANDLE);
    });
}

TEST_F(R0HandleTable, NumbersGrowthAndCapacity)
{
    InKernel([] {
        // The maximum of the plain form, 65534, rounds up to 32 blocks.
        RTHANDLETABLE h;
        ASSERT_EQ(RTHandleTableCreateEx(&h, kFlags, 1, 65534, nullptr, nullptr), VINF_SUCCESS);
        for (uint32_t i = 1; i <= 65536; i++)
        {
            uint32_t uHandle = 0;
            ASSERT_EQ(RTHandleTableAllocWithCtx(h, Obj(i), nullptr, &uHandle), VINF_SUCCESS) << i;
            ASSERT_EQ(uHandle, i);  // 2049 is the first of the second block
        }
        uint32_t uHandle = 5;
        EXPECT_EQ(RTHandleTableAllocWithCtx(h, Obj(1), nullptr, &uHandle), VERR_NO_MORE_HANDLES);
        EXPECT_EQ(uHandle, 0u);  // base - 1
        EXPECT_EQ(RTHandleTableLookupWithCtx(h, 0, nullptr), nullptr);
        EXPECT_EQ(RTHandleTableLookupWithCtx(h, 2049, nullptr), Obj(2049));
        EXPECT_EQ(RTHandleTableLookupWithCtx(h, 65537, nullptr), nullptr);
        EXPECT_EQ(RTHandleTableDestroy(h, nullptr, nullptr), VINF_SUCCESS);

        // A maximum of 1 still holds one block; a base near the top numbers up to 0xFFFFFFFF.
        ASSERT_EQ(RTHandleTableCreateEx(&h, RTHANDLETABLE_FLAG_CONTEXT, 0xFFFFF000, 1, nullptr, nullptr),
                  VINF_SUCCESS);
        for (uint32_t i = 0; i < 2048; i++)
            ASSERT_EQ(RTHandleTableAllocWithCtx(h, Obj(i), nullptr, &uHandle), VINF_SUCCESS);
        EXPECT_EQ(uHandle, 0xFFFFF7FFu);
        EXPECT_EQ(RTHandleTableAllocWithCtx(h, Obj(1), nullptr, &uHandle), VERR_NO_MORE_HANDLES);
        EXPECT_EQ(uHandle, 0xFFFFEFFFu);
        EXPECT_EQ(RTHandleTableDestroy(h, nullptr, nullptr), VINF_SUCCESS);

        // A large maximum grows its level-1 array separately.
        ASSERT_EQ(RTHandleTableCreateEx(&h, kFlags, 1, 1u << 20, nullptr, nullptr), VINF_SUCCESS);
        for (uint32_t i = 1; i <= 4097; i++)
            ASSERT_EQ(RTHandleTableAllocWithCtx(h, Obj(i), nullptr, &uHandle), VINF_SUCCESS);
        EXPECT_EQ(RTHandleTableLookupWithCtx(h, 4097, nullptr), Obj(4097));
        EXPECT_EQ(RTHandleTableDestroy(h, nullptr, nullptr), VINF_SUCCESS);
    });
}

TEST_F(R0HandleTable, FreedEntriesAreReusedFirstInFirstOut)
{
    InKernel([] {
        RTHANDLETABLE h;
        ASSERT_EQ(RTHandleTableCreateEx(&h, kFlags, 1, 4096, nullptr, nullptr), VINF_SUCCESS);
        uint32_t uHandle;
        for (uint32_t i = 1; i <= 3; i++)
            ASSERT_EQ(RTHandleTableAllocWithCtx(h, Obj(i), nullptr, &uHandle), VINF_SUCCESS);
        EXPECT_EQ(RTHandleTableFreeWithCtx(h, 2, nullptr), Obj(2));
        EXPECT_EQ(RTHandleTableFreeWithCtx(h, 2, nullptr), nullptr);  // already free
        EXPECT_EQ(RTHandleTableLookupWithCtx(h, 2, nullptr), nullptr);
        EXPECT_EQ(RTHandleTableFreeWithCtx(h, 1, nullptr), Obj(1));
        // The rest of the first block comes first, then 2 and 1 in the order they were freed.
        for (uint32_t i = 4; i <= 2048; i++)
        {
            ASSERT_EQ(RTHandleTableAllocWithCtx(h, Obj(i), nullptr, &uHandle), VINF_SUCCESS);
            ASSERT_EQ(uHandle, i);
        }
        for (uint32_t uExpected : {2u, 1u, 2049u})
        {
            ASSERT_EQ(RTHandleTableAllocWithCtx(h, Obj(9), nullptr, &uHandle), VINF_SUCCESS);
            EXPECT_EQ(uHandle, uExpected);
        }
        EXPECT_EQ(RTHandleTableDestroy(h, nullptr, nullptr), VINF_SUCCESS);
    });
}

TEST_F(R0HandleTable, ContextsObjectsAndRetain)
{
    InKernel([] {
        RetainCounter retain;
        RTHANDLETABLE h;
        ASSERT_EQ(RTHandleTableCreateEx(&h, kFlags, 1, 100, Retain, &retain), VINF_SUCCESS);
        void *pvCtxA = Obj(0xA), *pvCtxB = Obj(0xB);
        uint32_t uHandle = 0, uNull = 0, uOdd = 0;
        ASSERT_EQ(RTHandleTableAllocWithCtx(h, Obj(1), pvCtxA, &uHandle), VINF_SUCCESS);

        EXPECT_EQ(RTHandleTableLookupWithCtx(h, uHandle, pvCtxB), nullptr);
        EXPECT_EQ(RTHandleTableFreeWithCtx(h, uHandle, pvCtxB), nullptr);
        EXPECT_EQ(retain.cCalls, 0u);
        EXPECT_EQ(RTHandleTableLookupWithCtx(h, uHandle, pvCtxA), Obj(1));
        EXPECT_EQ(retain.cCalls, 1u);

        // A failing retain refuses both operations and keeps the handle.
        retain.rc = VERR_INVALID_STATE;
        EXPECT_EQ(RTHandleTableLookupWithCtx(h, uHandle, pvCtxA), nullptr);
        EXPECT_EQ(RTHandleTableFreeWithCtx(h, uHandle, pvCtxA), nullptr);
        retain.rc = VINF_SUCCESS;
        EXPECT_EQ(RTHandleTableLookupWithCtx(h, uHandle, pvCtxA), Obj(1));

        // Pointers with both low bits set would look like free entries; one low bit is fine.
        EXPECT_EQ(RTHandleTableAllocWithCtx(h, reinterpret_cast<void *>(uintptr_t(0x1003)), pvCtxA, &uOdd),
                  VERR_INVALID_PARAMETER);
        EXPECT_EQ(RTHandleTableAllocWithCtx(h, reinterpret_cast<void *>(uintptr_t(0x1001)), pvCtxA, &uOdd),
                  VINF_SUCCESS);
        EXPECT_EQ(RTHandleTableLookupWithCtx(h, uOdd, pvCtxA), reinterpret_cast<void *>(uintptr_t(0x1001)));
        EXPECT_EQ(RTHandleTableAllocWithCtx(h, Obj(1), pvCtxA, reinterpret_cast<uint32_t *>(uintptr_t(8))),
                  VERR_INVALID_POINTER);

        // A null object is stored but never found or released.
        ASSERT_EQ(RTHandleTableAllocWithCtx(h, nullptr, pvCtxA, &uNull), VINF_SUCCESS);
        EXPECT_EQ(RTHandleTableLookupWithCtx(h, uNull, pvCtxA), nullptr);
        EXPECT_EQ(RTHandleTableFreeWithCtx(h, uNull, pvCtxA), nullptr);

        EXPECT_EQ(RTHandleTableFreeWithCtx(h, uHandle, pvCtxA), Obj(1));
        std::vector<Deleted> aDeleted;
        EXPECT_EQ(RTHandleTableDestroy(h, reinterpret_cast<PFNRTHANDLEDELETE>(uintptr_t(0x10)), nullptr),
                  VERR_INVALID_POINTER);
        EXPECT_EQ(RTHandleTableDestroy(h, RecordDelete, &aDeleted), VINF_SUCCESS);
        ASSERT_EQ(aDeleted.size(), 2u);  // the odd pointer and the null object, in slot order
        EXPECT_EQ(aDeleted[0].h, uOdd);
        EXPECT_EQ(aDeleted[1].h, uNull);
        EXPECT_EQ(aDeleted[1].pvObj, nullptr);
        EXPECT_EQ(aDeleted[1].pvCtx, pvCtxA);
    });
}

TEST_F(R0HandleTable, DestroyCallsDeleteInBlockAndSlotOrder)
{
    InKernel([] {
        RTHANDLETABLE h;
        ASSERT_EQ(RTHandleTableCreateEx(&h, kFlags, 100, 8192, nullptr, nullptr), VINF_SUCCESS);
        uint32_t uHandle;
        for (uint32_t i = 0; i < 2050; i++)
            ASSERT_EQ(RTHandleTableAllocWithCtx(h, Obj(i + 1), Obj(7), &uHandle), VINF_SUCCESS);
        // Free all but handles 100, 101 and the two of the second block; the next allocation
        // takes the second block's free entries before the freed ones.
        for (uint32_t u = 102; u < 2148; u++)
            ASSERT_EQ(RTHandleTableFreeWithCtx(h, u, Obj(7)), Obj(u - 99));
        ASSERT_EQ(RTHandleTableAllocWithCtx(h, Obj(0x999), Obj(7), &uHandle), VINF_SUCCESS);
        EXPECT_EQ(uHandle, 2150u);

        std::vector<Deleted> aDeleted;
        EXPECT_EQ(RTHandleTableDestroy(h, RecordDelete, &aDeleted), VINF_SUCCESS);
        std::vector<uint32_t> ah;
        for (const Deleted &d : aDeleted)
            ah.push_back(d.h);
        EXPECT_EQ(ah, (std::vector<uint32_t>{100, 101, 2148, 2149, 2150}));
        EXPECT_EQ(aDeleted[3].pvObj, Obj(2050));
        EXPECT_EQ(aDeleted[4].pvObj, Obj(0x999));
    });
}

TEST_F(R0HandleTable, ConcurrentAllocationsKeepHandlesUnique)
{
    InKernel([] {
        constexpr unsigned kThreads = 4, kPerThread = 3000;
        RTHANDLETABLE h;
        ASSERT_EQ(RTHandleTableCreateEx(&h, kFlags, 1, 32768, nullptr, nullptr), VINF_SUCCESS);
        std::vector<std::vector<uint32_t>> aHandles(kThreads);
        std::atomic<bool> fBad{false};
        RunSystemThreads(kThreads, [&](unsigned iThread) {
            void *pvCtx = Obj(iThread + 1);
            for (unsigned i = 0; i < kPerThread; i++)
            {
                uint32_t uHandle;
                void *pvObj = Obj(iThread * kPerThread + i + 1);
                if (RTHandleTableAllocWithCtx(h, pvObj, pvCtx, &uHandle) != VINF_SUCCESS
                    || RTHandleTableLookupWithCtx(h, uHandle, pvCtx) != pvObj)
                    fBad = true;
                aHandles[iThread].push_back(uHandle);
                // Every third handle goes back, so frees and reuse interleave with growth.
                if (i % 3 == 2 && RTHandleTableFreeWithCtx(h, uHandle, pvCtx) == pvObj)
                    aHandles[iThread].pop_back();
            }
        });
        EXPECT_FALSE(fBad);
        std::set<uint32_t> all;
        for (const auto &v : aHandles)
            all.insert(v.begin(), v.end());
        EXPECT_EQ(all.size(), size_t(kThreads * kPerThread * 2 / 3));
        for (unsigned iThread = 0; iThread < kThreads; iThread++)
            for (uint32_t uHandle : aHandles[iThread])
                ASSERT_NE(RTHandleTableLookupWithCtx(h, uHandle, Obj(iThread + 1)), nullptr);
        EXPECT_EQ(RTHandleTableDestroy(h, nullptr, nullptr), VINF_SUCCESS);
    });
}
