// The kernel heap over the simulated pool.
#include "r0-fixture.h"

#include <rt/err.h>
#include <rt/mem.h>
#include <rt/r0/mem-ex.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

/** Whether the mapping holding pv may execute, from the process's own map. */
bool IsExecutable(const void *pv)
{
    // If the map cannot be opened the answer is false, so a check that expects executable memory
    // fails rather than passing unnoticed.
    FILE *pFile = fopen("/proc/self/maps", "r");
    if (!pFile)
        return false;
    uintptr_t const u = reinterpret_cast<uintptr_t>(pv);
    bool fExec = false;
    char szLine[512];
    while (fgets(szLine, sizeof(szLine), pFile))
    {
        unsigned long uStart, uEnd;
        char szPerms[8];
        // The end address is exclusive, and %7s leaves room for the terminator in szPerms.
        if (sscanf(szLine, "%lx-%lx %7s", &uStart, &uEnd, szPerms) == 3 && u >= uStart && u < uEnd)
        {
            // Permissions read like "r-xp", so the execute flag is the third character.
            fExec = szPerms[2] == 'x';
            break;
        }
    }
    fclose(pFile);
    return fExec;
}

} // namespace

using R0Heap = R0Kernel;

TEST_F(R0Heap, ReallocInPlaceWithinTheSlackElseMoves)
{
    InKernel([] {
        auto *pb = static_cast<uint8_t *>(RTMemAlloc(100));
        ASSERT_NE(pb, nullptr);
        for (unsigned i = 0; i < 100; i++)
            pb[i] = static_cast<uint8_t>(i);
        EXPECT_EQ(RTMemRealloc(pb, 40), pb);            // 60 bytes to spare: kept
        auto *pbBig = static_cast<uint8_t *>(RTMemRealloc(pb, 300));
        ASSERT_NE(pbBig, nullptr);
        EXPECT_NE(pbBig, pb);
        // All 100 bytes must survive although the block was last resized to 40: shrinking in place
        // loses nothing, and the move copies more than those 40.
        for (unsigned i = 0; i < 100; i++)
            ASSERT_EQ(pbBig[i], i);
        auto *pbSmall = static_cast<uint8_t *>(RTMemRealloc(pbBig, 100));   // 200 to spare: moved
        EXPECT_NE(pbSmall, pbBig);
        // The last byte that still fits shows that the shrinking move copied the full new size.
        EXPECT_EQ(pbSmall[99], 99);
        EXPECT_EQ(RTMemRealloc(pbSmall, 0), nullptr);  // frees
        // A null block makes realloc a plain allocation.
        void *pv = RTMemRealloc(nullptr, 8);
        EXPECT_NE(pv, nullptr);
        RTMemFree(pv);
    });
}

TEST_F(R0Heap, DeadHeadersAreIgnored)
{
    InKernel([] {
        // A block whose header does not hold the live magic: a free and a realloc leave it be.
        alignas(16) uint32_t au[8] = {0x18090118, 0, 16, 16};
        // The header takes 16 bytes, four elements here, so the user pointer is au + 4 and the
        // magic sits in au[0]. The array is on the stack, so handing it to the pool would be an
        // error.
        void *pvFake = &au[4];
        RTMemFree(pvFake);
        EXPECT_EQ(RTMemRealloc(pvFake, 64), nullptr);
        EXPECT_EQ(au[0], 0x18090118u);
        RTMemFree(nullptr);
        void *pvZ = RTMemAllocZ(64);
        ASSERT_NE(pvZ, nullptr);
        // The last byte is checked, so zeroing that stops short of the requested size is noticed.
        EXPECT_EQ(static_cast<uint8_t *>(pvZ)[63], 0);
        RTMemFree(pvZ);
    });
}

// Each row gives an alignment, flags and the expected status. Alignment 0 is accepted as well as
// 8, while 16 is refused. Rows that succeed also check that the memory is executable exactly when
// the exec flag was given.
TEST_F(R0Heap, AllocExChecksItsArguments)
{
    InKernel([] {
        struct
        {
            size_t cbAlign;
            uint32_t fFlags;
            int rc;
        } const aCases[] = {
            {16, 0, VERR_UNSUPPORTED_ALIGNMENT},
            {8, 0x10, VERR_INVALID_PARAMETER},
            {8, RTMEMALLOCEX_FLAGS_ANY_CTX_ALLOC, VERR_NOT_SUPPORTED},
            {8, RTMEMALLOCEX_FLAGS_ANY_CTX_FREE, VERR_NOT_SUPPORTED},
            {8, RTMEMALLOCEX_FLAGS_ZEROED, VINF_SUCCESS},
            {0, RTMEMALLOCEX_FLAGS_EXEC, VINF_SUCCESS},
        };
        for (const auto &c : aCases)
        {
            void *pv = nullptr;
            EXPECT_EQ(RTMemAllocExTag(4, c.cbAlign, c.fFlags, "test", &pv), c.rc) << c.cbAlign << " " << c.fFlags;
            if (RT_SUCCESS(c.rc))
            {
                ASSERT_NE(pv, nullptr);
                EXPECT_EQ(IsExecutable(pv), (c.fFlags & RTMEMALLOCEX_FLAGS_EXEC) != 0);
                // The size passed here matches the 4 bytes requested above.
                RTMemFreeEx(pv, 4);
            }
        }
    });
}

TEST_F(R0Heap, OnlyExecBlocksAreExecutable)
{
    InKernel([] {
        void *pvExec = RTMemExecAlloc(64);
        void *pvPlain = RTMemAlloc(64);
        ASSERT_NE(pvExec, nullptr);
        ASSERT_NE(pvPlain, nullptr);
        EXPECT_TRUE(IsExecutable(pvExec));
        EXPECT_FALSE(IsExecutable(pvPlain));
        RTMemExecFree(pvExec);
        RTMemFree(pvPlain);
    });
    // With no executable pool the two calls fail differently: the extended one returns a status,
    // the plain one just a null pointer.
    ntsim::Knobs().fExecutablePool = false;
    InKernel([] {
        void *pv = nullptr;
        EXPECT_EQ(RTMemAllocExTag(64, 8, RTMEMALLOCEX_FLAGS_EXEC, "test", &pv), VERR_NO_EXEC_MEMORY);
        EXPECT_EQ(RTMemExecAlloc(64), nullptr);
    });
}
