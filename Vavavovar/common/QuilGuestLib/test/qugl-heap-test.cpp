// The physical-memory heap in a driver image, walked through its lists: the first chunk, the
// split, the chunk sizes, merging forward only, the one empty chunk kept, and termination.
// C and H are the chunk and block headers as this build lays them out.
#include "qugl-fixture.h"

#include <rt/err.h>

#include <nt/sim.h>

#include <vector>

namespace qugl_heap_test {

constexpr uint32_t C = sizeof(QuglPhysHeapChunk);
constexpr uint32_t H = sizeof(QuglPhysHeapBlock);
constexpr uint32_t k64K = 0x10000;

/** A block's size as the heap keeps it: rounded up to the block header's alignment. */
constexpr uint32_t Rounded(uint32_t cb)
{
    return (cb + QUGL_PH_BLOCK_ALIGNMENT - 1) & ~(QUGL_PH_BLOCK_ALIGNMENT - 1);
}

QuglPhysHeapBlock *BlockOf(void *pv)
{
    return reinterpret_cast<QuglPhysHeapBlock *>(static_cast<uint8_t *>(pv) - H);
}

std::vector<QuglPhysHeapBlock *> Walk(QuglPhysHeapBlock *pHead)
{
    std::vector<QuglPhysHeapBlock *> v;
    for (QuglPhysHeapBlock *p = pHead; p; p = p->pNext)
    {
        EXPECT_EQ(p->pNext ? p->pNext->pPrev : p, p);
        v.push_back(p);
    }
    return v;
}

std::vector<QuglPhysHeapChunk *> Chunks(const QuglData &data)
{
    std::vector<QuglPhysHeapChunk *> v;
    for (QuglPhysHeapChunk *p = data.pChunkHead; p; p = p->pNext)
    {
        EXPECT_EQ(p->u32Signature, QUGL_PH_CHUNK_SIGNATURE);
        v.push_back(p);
    }
    return v;
}

/** Whether the simulated kernel still has the chunk's first and last frames handed out. */
bool FramesHeld(uint64_t uPhys, uint32_t cb)
{
    bool const fFirst = ntsim::IsFrameKnown(PFN_NUMBER(uPhys >> PAGE_SHIFT));
    EXPECT_EQ(ntsim::IsFrameKnown(PFN_NUMBER((uPhys + cb - 1) >> PAGE_SHIFT)), fFirst);
    return fFirst;
}

TEST_F(QuglLib, FirstChunkIsOneFreeBlockAndASmallRequestSplitsIt)
{
    InKernel([this] {
        ASSERT_EQ(Init(), VINF_SUCCESS);
        std::vector<QuglPhysHeapChunk *> chunks = Chunks(Data());
        ASSERT_EQ(chunks.size(), 1u);
        QuglPhysHeapChunk *pChunk = chunks[0];
        EXPECT_EQ(pChunk->cbSize, k64K);
        EXPECT_EQ(pChunk->cAllocatedBlocks, 0u);
        EXPECT_LT(pChunk->physAddr, UINT64_C(0x100000000));
        std::vector<QuglPhysHeapBlock *> free = Walk(Data().pFreeBlocksHead);
        ASSERT_EQ(free.size(), 1u);
        EXPECT_EQ(reinterpret_cast<uint8_t *>(free[0]), reinterpret_cast<uint8_t *>(pChunk) + C);
        EXPECT_EQ(free[0]->u32Signature, QUGL_PH_BLOCK_SIGNATURE);
        EXPECT_EQ(free[0]->cbDataSize, k64K - C - H);
        EXPECT_EQ(free[0]->pChunk, pChunk);

        void *pv = m_R.pfnPhysHeapAlloc(100);
        ASSERT_NE(pv, nullptr);
        QuglPhysHeapBlock *pBlock = BlockOf(pv);
        EXPECT_EQ(pBlock, free[0]);
        EXPECT_EQ(pBlock->cbDataSize, Rounded(100));
        EXPECT_EQ(pBlock->fu32Flags, QUGL_PH_BLOCK_F_ALLOCATED);
        EXPECT_EQ(Walk(Data().pAllocBlocksHead), std::vector<QuglPhysHeapBlock *>{pBlock});
        EXPECT_EQ(pChunk->cAllocatedBlocks, 1u);
        free = Walk(Data().pFreeBlocksHead);
        ASSERT_EQ(free.size(), 1u);
        EXPECT_EQ(reinterpret_cast<uint8_t *>(free[0]), static_cast<uint8_t *>(pv) + Rounded(100));
        EXPECT_EQ(free[0]->cbDataSize, k64K - C - 2 * H - Rounded(100));
        // Every block and every request lies aligned.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(free[0]) % alignof(QuglPhysHeapBlock), 0u);

        // Freed, it merges with the remainder behind it again.
        m_R.pfnPhysHeapFree(pv);
        free = Walk(Data().pFreeBlocksHead);
        ASSERT_EQ(free.size(), 1u);
        EXPECT_EQ(free[0]->cbDataSize, k64K - C - H);
        EXPECT_EQ(Data().pAllocBlocksHead, nullptr);
        m_R.pfnPhysHeapFree(nullptr);
    });
}

TEST_F(QuglLib, NewChunksAreSizedForTheRequest)
{
    InKernel([this] {
        ASSERT_EQ(Init(), VINF_SUCCESS);
        // Exactly 64 KiB does not fit the first chunk's block: a chunk of 128 KiB, its block taken
        // whole (too small to split).
        void *pvBig = m_R.pfnPhysHeapAlloc(k64K);
        ASSERT_NE(pvBig, nullptr);
        std::vector<QuglPhysHeapChunk *> chunks = Chunks(Data());
        ASSERT_EQ(chunks.size(), 2u);
        EXPECT_EQ(chunks[0]->cbSize, 2 * k64K);
        EXPECT_EQ(BlockOf(pvBig)->pChunk, chunks[0]);
        EXPECT_EQ(BlockOf(pvBig)->cbDataSize, 2 * k64K - C - H);

        // With the first chunk's block in use, a request of 64 KiB - C - H gets a chunk of 64 KiB.
        void *pvSmall = m_R.pfnPhysHeapAlloc(16);
        void *pvExact = m_R.pfnPhysHeapAlloc(k64K - C - H);
        ASSERT_NE(pvExact, nullptr);
        chunks = Chunks(Data());
        ASSERT_EQ(chunks.size(), 3u);
        EXPECT_EQ(chunks[0]->cbSize, k64K);
        EXPECT_EQ(BlockOf(pvExact)->cbDataSize, k64K - C - H);

        // Sizes whose chunk could not be described are refused, not wrapped round.
        EXPECT_EQ(m_R.pfnPhysHeapAlloc(0xFFFFFFFF), nullptr);
        EXPECT_EQ(m_R.pfnPhysHeapAlloc(0xFFFF0000), nullptr);
        EXPECT_EQ(Chunks(Data()).size(), 3u);
        m_R.pfnPhysHeapFree(pvSmall);
        m_R.pfnPhysHeapFree(pvExact);
        m_R.pfnPhysHeapFree(pvBig);
    });
}

TEST_F(QuglLib, AFreedBlockMergesOnlyWithTheBlockAfterIt)
{
    InKernel([this] {
        ASSERT_EQ(Init(), VINF_SUCCESS);
        uint32_t const cbAll = k64K - C - H;
        for (bool fHigherFirst : {false, true})
        {
            SCOPED_TRACE(fHigherFirst ? "higher freed first" : "lower freed first");
            void *pvLow = m_R.pfnPhysHeapAlloc(64);
            void *pvHigh = m_R.pfnPhysHeapAlloc(64);
            ASSERT_EQ(static_cast<uint8_t *>(pvHigh), static_cast<uint8_t *>(pvLow) + 64 + H);
            m_R.pfnPhysHeapFree(fHigherFirst ? pvHigh : pvLow);
            m_R.pfnPhysHeapFree(fHigherFirst ? pvLow : pvHigh);
            std::vector<QuglPhysHeapBlock *> free = Walk(Data().pFreeBlocksHead);
            if (fHigherFirst)
            {
                ASSERT_EQ(free.size(), 1u);
                EXPECT_EQ(free[0]->cbDataSize, cbAll);
            }
            else
            {
                // The lower block stays on its own; the higher one took the remainder.
                ASSERT_EQ(free.size(), 2u);
                EXPECT_EQ(free[0], BlockOf(pvHigh));
                EXPECT_EQ(free[0]->cbDataSize, cbAll - 64 - H);
                EXPECT_EQ(free[1], BlockOf(pvLow));
                EXPECT_EQ(free[1]->cbDataSize, 64u);
                // The exact size is taken at once, the lower block again.
                void *pv = m_R.pfnPhysHeapAlloc(64);
                EXPECT_EQ(pv, pvLow);
                m_R.pfnPhysHeapFree(pv);
            }
        }
    });
}

TEST_F(QuglLib, OneEmptyChunkIsKeptAndTerminationReturnsEveryChunk)
{
    InKernel([this] {
        ASSERT_EQ(Init(), VINF_SUCCESS);
        // Three chunks, each held by one block: the first chunk's, then two of 64 KiB.
        void *apv[3] = {m_R.pfnPhysHeapAlloc(32), m_R.pfnPhysHeapAlloc(k64K), m_R.pfnPhysHeapAlloc(k64K)};
        std::vector<QuglPhysHeapChunk *> chunks = Chunks(Data());
        ASSERT_EQ(chunks.size(), 3u);
        QuglPhysHeapChunk *apChunk[3];
        uint64_t auPhys[3];
        uint32_t acb[3];
        for (int i = 0; i < 3; i++)
        {
            ASSERT_NE(apv[i], nullptr);
            apChunk[i] = BlockOf(apv[i])->pChunk;
            auPhys[i] = apChunk[i]->physAddr;
            acb[i] = apChunk[i]->cbSize;
        }

        // The middle chunk empties: the only empty one, kept.
        m_R.pfnPhysHeapFree(apv[1]);
        EXPECT_EQ(Chunks(Data()).size(), 3u);
        EXPECT_TRUE(FramesHeld(auPhys[1], acb[1]));
        // The first empties too: a second empty chunk goes back to the kernel.
        m_R.pfnPhysHeapFree(apv[0]);
        EXPECT_EQ(Chunks(Data()), (std::vector<QuglPhysHeapChunk *>{apChunk[2], apChunk[1]}));
        EXPECT_FALSE(FramesHeld(auPhys[0], acb[0]));
        for (QuglPhysHeapBlock *p : Walk(Data().pFreeBlocksHead))
            EXPECT_NE(p->pChunk, apChunk[0]);

        // Termination returns the rest, with a block still allocated in one of them.
        void *pvLeft = m_R.pfnPhysHeapAlloc(100);
        ASSERT_NE(pvLeft, nullptr);
        m_R.pfnTerminate();
        EXPECT_FALSE(FramesHeld(auPhys[1], acb[1]));
        EXPECT_FALSE(FramesHeld(auPhys[2], acb[2]));
        EXPECT_EQ(Data().pChunkHead, nullptr);
        EXPECT_EQ(Data().pFreeBlocksHead, nullptr);
        EXPECT_EQ(Data().pAllocBlocksHead, nullptr);
        EXPECT_EQ(Data().mutexHeap, NIL_RTSEMFASTMUTEX);
    });
    // Unloading the image (the fixture's end) finds no pool left behind either.
}

} // namespace qugl_heap_test
