// The simple and the offset heap: layouts after init, size rounding and splitting, merging on
// free, alignment, relocation, and the dump texts.
#include <rt/err.h>
#include <rt/format.h>
#include <rt/heap.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace heap_test {

/** A zeroed buffer whose usable part starts at a chosen remainder modulo 32. */
class Block
{
public:
    Block(size_t cb, size_t offMod32) : m_ab(cb + 64, 0)
    {
        uintptr_t u = reinterpret_cast<uintptr_t>(m_ab.data());
        m_pv = reinterpret_cast<uint8_t *>((u + 31) / 32 * 32 + offMod32);
    }
    uint8_t *data() { return m_pv; }

private:
    std::vector<uint8_t> m_ab;
    uint8_t *m_pv;
};

std::string g_DumpText;
void dumpInto(const char *pszFormat, ...)
{
    char sz[512];
    va_list va;
    va_start(va, pszFormat);
    RTStrPrintfV(sz, sizeof(sz), pszFormat, va);
    va_end(va);
    g_DumpText += sz;
}

size_t countOf(const std::string &s, const char *pszWord)
{
    size_t c = 0;
    for (size_t off = s.find(pszWord); off != std::string::npos; off = s.find(pszWord, off + 1))
        c++;
    return c;
}

TEST(HeapSimple, InitRefusesSmallBlocksAndAlignsTheAnchor)
{
    Block block(8192, 16);
    RTHEAPSIMPLE hHeap = NIL_RTHEAPSIMPLE;
    EXPECT_EQ(RTHeapSimpleInit(&hHeap, block.data(), 4095), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTHeapSimpleInit(&hHeap, reinterpret_cast<void *>(~uintptr_t(0) - 100), 8192), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTHeapSimpleInit(&hHeap, reinterpret_cast<void *>(uintptr_t(0x10)), 8192), VERR_INVALID_POINTER);

    ASSERT_EQ(RTHeapSimpleInit(&hHeap, block.data(), 4096), VINF_SUCCESS);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(hHeap), block.data() + 16);
    EXPECT_EQ(RTHeapSimpleGetHeapSize(hHeap), 4064u);
    EXPECT_EQ(RTHeapSimpleGetFreeSize(hHeap), 4064u - 96);
    EXPECT_EQ(*reinterpret_cast<uint64_t *>(hHeap), 0x19590105u);
    EXPECT_EQ(RTHeapSimpleGetHeapSize(nullptr), 0u);
    EXPECT_EQ(RTHeapSimpleGetFreeSize(nullptr), 0u);
}

TEST(HeapSimple, SizesRoundTo32AndSplitOnlyWith64Spare)
{
    Block block(4096, 0);
    RTHEAPSIMPLE hHeap;
    ASSERT_EQ(RTHeapSimpleInit(&hHeap, block.data(), 4096), VINF_SUCCESS);
    size_t const cbFree0 = RTHeapSimpleGetFreeSize(hHeap);   // 4000

    struct { size_t cbAsk; size_t cbTaken; } const aCases[] = {{1, 32}, {32, 32}, {33, 64}, {0, 32}};
    for (auto const &c : aCases)
    {
        void *pv = RTHeapSimpleAlloc(hHeap, c.cbAsk, 0);
        ASSERT_NE(pv, nullptr) << c.cbAsk;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pv) % 32, 0u);
        EXPECT_EQ(RTHeapSimpleSize(hHeap, pv), c.cbTaken) << c.cbAsk;
        EXPECT_EQ(RTHeapSimpleGetFreeSize(hHeap), cbFree0 - c.cbTaken - 32) << c.cbAsk;
        RTHeapSimpleFree(hHeap, pv);
        EXPECT_EQ(RTHeapSimpleGetFreeSize(hHeap), cbFree0);
    }

    // The one free block holds 4000 bytes: 4000 - 32 is taken whole, 4000 - 64 is split.
    void *pvWhole = RTHeapSimpleAlloc(hHeap, cbFree0 - 32, 0);
    ASSERT_NE(pvWhole, nullptr);
    EXPECT_EQ(RTHeapSimpleSize(hHeap, pvWhole), cbFree0);
    EXPECT_EQ(RTHeapSimpleGetFreeSize(hHeap), 0u);
    EXPECT_EQ(RTHeapSimpleAlloc(hHeap, 1, 0), nullptr);
    RTHeapSimpleFree(hHeap, pvWhole);
    void *pvSplit = RTHeapSimpleAlloc(hHeap, cbFree0 - 64, 0);
    EXPECT_EQ(RTHeapSimpleSize(hHeap, pvSplit), cbFree0 - 64);
    EXPECT_EQ(RTHeapSimpleGetFreeSize(hHeap), 32u);
    EXPECT_EQ(RTHeapSimpleSize(hHeap, static_cast<uint8_t *>(pvSplit) + 16), 0u);   // not a block start
    EXPECT_EQ(RTHeapSimpleSize(hHeap, nullptr), 0u);
    RTHeapSimpleFree(hHeap, pvSplit);
    RTHeapSimpleFree(hHeap, nullptr);
    EXPECT_EQ(RTHeapSimpleGetFreeSize(hHeap), cbFree0);
}

TEST(HeapSimple, NeighboursFreedInEitherOrderMerge)
{
    for (bool fLeftFirst : {true, false})
    {
        Block block(4096, 0);
        RTHEAPSIMPLE hHeap;
        ASSERT_EQ(RTHeapSimpleInit(&hHeap, block.data(), 4096), VINF_SUCCESS);
        size_t const cbFree0 = RTHeapSimpleGetFreeSize(hHeap);
        void *pvA = RTHeapSimpleAlloc(hHeap, 100, 0);
        void *pvB = RTHeapSimpleAlloc(hHeap, 200, 0);
        void *pvC = RTHeapSimpleAlloc(hHeap, 50, 0);
        RTHeapSimpleFree(hHeap, fLeftFirst ? pvA : pvB);
        RTHeapSimpleFree(hHeap, fLeftFirst ? pvB : pvA);
        // A and B form one block of both sizes plus B's header.
        EXPECT_EQ(RTHeapSimpleSize(hHeap, pvA), 128u + 32 + 224);
        g_DumpText.clear();
        RTHeapSimpleDump(hHeap, dumpInto);
        EXPECT_EQ(countOf(g_DumpText, " FREE "), 2u) << g_DumpText;
        EXPECT_EQ(countOf(g_DumpText, " USED "), 1u) << g_DumpText;
        RTHeapSimpleFree(hHeap, pvC);
        EXPECT_EQ(RTHeapSimpleGetFreeSize(hHeap), cbFree0);
        g_DumpText.clear();
        RTHeapSimpleDump(hHeap, dumpInto);
        EXPECT_EQ(countOf(g_DumpText, " FREE "), 1u) << g_DumpText;
    }
}

TEST(HeapSimple, AlignedAllocationMovesTheBlockAndStillFreesBackToOne)
{
    Block block(16384, 0);
    RTHEAPSIMPLE hHeap;
    ASSERT_EQ(RTHeapSimpleInit(&hHeap, block.data(), 16384), VINF_SUCCESS);
    size_t const cbFree0 = RTHeapSimpleGetFreeSize(hHeap);
    void *pv = RTHeapSimpleAlloc(hHeap, 64, 4096);
    ASSERT_NE(pv, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pv) % 4096, 0u);
    EXPECT_EQ(RTHeapSimpleAlloc(hHeap, 64, 48), nullptr);   // not a power of two
    RTHeapSimpleFree(hHeap, pv);
    // The gap block made at the heap's start stays used; everything else is one free block.
    EXPECT_EQ(RTHeapSimpleGetFreeSize(hHeap) + (reinterpret_cast<uint8_t *>(pv) - 32 - (reinterpret_cast<uint8_t *>(hHeap) + 64)),
              cbFree0);
}

TEST(HeapSimple, RandomWorkKeepsTheBooksAndEndsWithOneFreeBlock)
{
    Block block(65536, 0);
    RTHEAPSIMPLE hHeap;
    ASSERT_EQ(RTHeapSimpleInit(&hHeap, block.data(), 65536), VINF_SUCCESS);
    std::mt19937 rng(7);
    std::vector<void *> live;
    for (int i = 0; i < 2000; i++)
    {
        if (live.empty() || rng() % 3)
        {
            void *pv = RTHeapSimpleAllocZ(hHeap, rng() % 700, rng() % 4 ? 0 : 64);
            if (pv)
            {
                memset(pv, 0xA5, RTHeapSimpleSize(hHeap, pv));
                live.push_back(pv);
            }
        }
        else
        {
            size_t i2 = rng() % live.size();
            RTHeapSimpleFree(hHeap, live[i2]);
            live.erase(live.begin() + long(i2));
        }
    }
    for (void *pv : live)
        RTHeapSimpleFree(hHeap, pv);
    g_DumpText.clear();
    RTHeapSimpleDump(hHeap, dumpInto);
    EXPECT_EQ(countOf(g_DumpText, " FREE "), 1u) << g_DumpText;
}

TEST(HeapSimple, RelocateChecksTheDeltaAndTheMagic)
{
    Block from(8192, 0), to(8192, 0);
    RTHEAPSIMPLE hHeap;
    ASSERT_EQ(RTHeapSimpleInit(&hHeap, from.data(), 8192), VINF_SUCCESS);
    void *pvA = RTHeapSimpleAlloc(hHeap, 100, 0);
    void *pvB = RTHeapSimpleAlloc(hHeap, 100, 0);
    RTHeapSimpleFree(hHeap, pvA);
    memcpy(to.data(), from.data(), 8192);
    uintptr_t offDelta = reinterpret_cast<uintptr_t>(to.data()) - reinterpret_cast<uintptr_t>(from.data());
    auto hMoved = reinterpret_cast<RTHEAPSIMPLE>(to.data());
    EXPECT_EQ(RTHeapSimpleRelocate(hMoved, offDelta + 32), VERR_INVALID_PARAMETER);
    ASSERT_EQ(RTHeapSimpleRelocate(hMoved, offDelta), VINF_SUCCESS);
    memset(from.data(), 0, 8192);   // nothing may point back
    RTHeapSimpleFree(hMoved, static_cast<uint8_t *>(pvB) + offDelta);
    EXPECT_EQ(RTHeapSimpleGetFreeSize(hMoved), 8192u - 96);
    EXPECT_NE(RTHeapSimpleAlloc(hMoved, 5000, 0), nullptr);

    *reinterpret_cast<uint64_t *>(to.data()) = 0;
    EXPECT_EQ(RTHeapSimpleRelocate(hMoved, 0), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTHeapSimpleAlloc(hMoved, 32, 0), nullptr);
}

TEST(HeapSimple, DumpWritesTheHeaderEachBlockAndTheClosingLine)
{
    Block block(4096, 0);
    RTHEAPSIMPLE hHeap;
    ASSERT_EQ(RTHeapSimpleInit(&hHeap, block.data(), 4096), VINF_SUCCESS);
    void *pv = RTHeapSimpleAlloc(hHeap, 40, 0);
    g_DumpText.clear();
    RTHeapSimpleDump(hHeap, dumpInto);
    char szExpect[256];
    RTStrPrintf(szExpect, sizeof(szExpect), "**** Dumping Heap %p - cbHeap=1000 cbFree=f40 ****\n", hHeap);
    EXPECT_EQ(g_DumpText.rfind(szExpect, 0), 0u) << g_DumpText;
    EXPECT_NE(g_DumpText.find(" 000000 USED pNext="), std::string::npos) << g_DumpText;
    EXPECT_NE(g_DumpText.find(" fFlags=0xabcdef00 cb=0x0060\n"), std::string::npos) << g_DumpText;
    EXPECT_NE(g_DumpText.find(" 000060 FREE pNext="), std::string::npos) << g_DumpText;
    RTStrPrintf(szExpect, sizeof(szExpect), "**** Done dumping Heap %p ****\n", hHeap);
    EXPECT_NE(g_DumpText.find(szExpect), std::string::npos);
    RTHeapSimpleFree(hHeap, pv);
}

TEST(HeapOffset, InitSplitsAt32SpareAndLinksByOffset)
{
    Block block(8192, 16);
    RTHEAPOFFSET hHeap;
    EXPECT_EQ(RTHeapOffsetInit(&hHeap, block.data(), 4095), VERR_INVALID_PARAMETER);
    ASSERT_EQ(RTHeapOffsetInit(&hHeap, block.data(), 4104), VINF_SUCCESS);
    EXPECT_EQ(RTHeapOffsetGetHeapSize(hHeap), 4080u);   // 4104 - 16, down to 16
    size_t const cbFree0 = RTHeapOffsetGetFreeSize(hHeap);
    EXPECT_EQ(cbFree0, 4080u - 48);
    EXPECT_EQ(*reinterpret_cast<uint32_t *>(hHeap), 0x19591031u);

    struct { size_t cbAsk; size_t cbTaken; } const aCases[] = {{1, 16}, {17, 32}, {0, 16}};
    for (auto const &c : aCases)
    {
        void *pv = RTHeapOffsetAlloc(hHeap, c.cbAsk, 0);
        ASSERT_NE(pv, nullptr);
        EXPECT_EQ(RTHeapOffsetSize(hHeap, pv), c.cbTaken);
        RTHeapOffsetFree(hHeap, pv);
    }
    void *pvWhole = RTHeapOffsetAlloc(hHeap, cbFree0 - 16, 0);
    EXPECT_EQ(RTHeapOffsetSize(hHeap, pvWhole), cbFree0);
    RTHeapOffsetFree(hHeap, pvWhole);
    void *pvSplit = RTHeapOffsetAlloc(hHeap, cbFree0 - 32, 0);
    EXPECT_EQ(RTHeapOffsetSize(hHeap, pvSplit), cbFree0 - 32);
    EXPECT_EQ(RTHeapOffsetGetFreeSize(hHeap), 16u);
    RTHeapOffsetFree(hHeap, pvSplit);
    EXPECT_EQ(RTHeapOffsetGetFreeSize(hHeap), cbFree0);
}

TEST(HeapOffset, WorksOnACopyAtAnotherAddressAndRefusesAWrongMagic)
{
    Block from(8192, 0), to(8192, 0);
    RTHEAPOFFSET hHeap;
    ASSERT_EQ(RTHeapOffsetInit(&hHeap, from.data(), 8192), VINF_SUCCESS);
    size_t const cbFree0 = RTHeapOffsetGetFreeSize(hHeap);
    void *pvA = RTHeapOffsetAlloc(hHeap, 100, 0);
    void *pvB = RTHeapOffsetAlloc(hHeap, 300, 64);
    ASSERT_NE(pvB, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pvB) % 64, 0u);
    memcpy(to.data(), from.data(), 8192);
    memset(from.data(), 0, 8192);
    auto hMoved = reinterpret_cast<RTHEAPOFFSET>(to.data());
    ptrdiff_t off = to.data() - from.data();
    RTHeapOffsetFree(hMoved, static_cast<uint8_t *>(pvA) + off);
    RTHeapOffsetFree(hMoved, static_cast<uint8_t *>(pvB) + off);
    EXPECT_EQ(RTHeapOffsetGetFreeSize(hMoved), cbFree0);
    g_DumpText.clear();
    RTHeapOffsetDump(hMoved, dumpInto);
    EXPECT_EQ(countOf(g_DumpText, " FREE offNext="), 1u) << g_DumpText;
    EXPECT_NE(g_DumpText.find("**** Dumping Heap "), std::string::npos);

    *reinterpret_cast<uint32_t *>(to.data()) = 0;
    EXPECT_EQ(RTHeapOffsetAlloc(hMoved, 16, 0), nullptr);
}

TEST(HeapOffset, RandomWorkWithAlignmentsEndsWithOneFreeBlock)
{
    Block block(65536, 0);
    RTHEAPOFFSET hHeap;
    ASSERT_EQ(RTHeapOffsetInit(&hHeap, block.data(), 65536), VINF_SUCCESS);
    size_t const cbFree0 = RTHeapOffsetGetFreeSize(hHeap);
    std::mt19937 rng(11);
    std::vector<void *> live;
    for (int i = 0; i < 2000; i++)
    {
        if (live.empty() || rng() % 3)
        {
            size_t cbAlign = rng() % 4 ? 0 : size_t(16) << (rng() % 4);
            void *pv = RTHeapOffsetAlloc(hHeap, rng() % 500, cbAlign);
            if (pv)
            {
                EXPECT_EQ(reinterpret_cast<uintptr_t>(pv) % (cbAlign ? cbAlign : 16), 0u);
                memset(pv, 0x5A, RTHeapOffsetSize(hHeap, pv));
                live.push_back(pv);
            }
        }
        else
        {
            size_t i2 = rng() % live.size();
            RTHeapOffsetFree(hHeap, live[i2]);
            live.erase(live.begin() + long(i2));
        }
    }
    for (void *pv : live)
        RTHeapOffsetFree(hHeap, pv);
    EXPECT_EQ(RTHeapOffsetGetFreeSize(hHeap), cbFree0);
}

} // namespace heap_test
