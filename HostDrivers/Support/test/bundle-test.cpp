// The session's memory records: 64 to a bundle, a new bundle for the 65th, freed slots reused.
#include "supdrv-core-fixture.h"

#include <vector>

TEST_F(SupCore, SixtyFifthAllocationOpensASecondBundleAndFreedSlotsAreReused)
{
    WithSessions([&](PSUPDRVDEVICE, PSUPDRVSESSION &pA, PSUPDRVSESSION &pB) {
        std::vector<void *> apv;
        for (int i = 0; i < 65; i++)
        {
            void *pvR0 = nullptr;
            ASSERT_EQ(SUPR0PageAllocEx(pA, 1, 0, nullptr, &pvR0, nullptr), VINF_SUCCESS);
            apv.push_back(pvR0);
        }
        EXPECT_EQ(pA->Bundle.cUsed, 64u);
        ASSERT_NE(pA->Bundle.pNext, nullptr);
        EXPECT_EQ(pA->Bundle.pNext->cUsed, 1u);

        // Another session cannot free it; its owner can, once.
        EXPECT_EQ(SUPR0PageFree(pB, reinterpret_cast<uintptr_t>(apv[10])), VERR_INVALID_PARAMETER);
        EXPECT_EQ(SUPR0PageFree(pA, reinterpret_cast<uintptr_t>(apv[10])), VINF_SUCCESS);
        EXPECT_EQ(SUPR0PageFree(pA, reinterpret_cast<uintptr_t>(apv[10])), VERR_INVALID_PARAMETER);
        EXPECT_EQ(pA->Bundle.cUsed, 63u);
        EXPECT_EQ(pA->Bundle.aMem[10].MemObj, NIL_RTR0MEMOBJ);

        void *pvR0 = nullptr;
        uint64_t uPhys = 0;
        ASSERT_EQ(SUPR0PageAllocEx(pA, 1, 0, nullptr, &pvR0, &uPhys), VINF_SUCCESS);
        EXPECT_EQ(pA->Bundle.cUsed, 64u);
        EXPECT_EQ(RTR0MemObjAddress(pA->Bundle.aMem[10].MemObj), pvR0);
        EXPECT_TRUE(ntsim::IsFrameKnown(uPhys >> 12));
        EXPECT_EQ(pA->Bundle.pNext->cUsed, 1u);
        // The rest goes with the session.
    });
}

TEST_F(SupCore, PageAllocExArguments)
{
    WithSessions([&](PSUPDRVDEVICE, PSUPDRVSESSION &pA, PSUPDRVSESSION &) {
        void *pvR0 = nullptr;
        EXPECT_EQ(SUPR0PageAllocEx(pA, 1, 0, nullptr, nullptr, nullptr), VERR_INVALID_PARAMETER);
        EXPECT_EQ(SUPR0PageAllocEx(pA, 1, 1, nullptr, &pvR0, nullptr), VERR_INVALID_PARAMETER);
        EXPECT_EQ(SUPR0PageAllocEx(pA, 0, 0, nullptr, &pvR0, nullptr), VERR_PAGE_COUNT_OUT_OF_RANGE);
        EXPECT_EQ(SUPR0PageAllocEx(pA, 65537, 0, nullptr, &pvR0, nullptr), VERR_PAGE_COUNT_OUT_OF_RANGE);
        EXPECT_EQ(SUPR0PageAllocEx(pA, 1, 0, nullptr, reinterpret_cast<void **>(uintptr_t(8)), nullptr),
                  VERR_INVALID_POINTER);
        EXPECT_EQ(SUPR0EnableVTx(true), VERR_NOT_SUPPORTED);
    });
}
