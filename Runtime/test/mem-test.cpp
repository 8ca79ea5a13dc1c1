// The heap, page and executable memory, protection and wiping.
#include <rt/asm.h>
#include <rt/err.h>
#include <rt/mem.h>
#include <rt/string.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

/** The permission letters ("rwxp") of the mapping holding the address, from the kernel's view. */
std::string mappingPermissions(const void *pv)
{
    uintptr_t const uAddr = reinterpret_cast<uintptr_t>(pv);
    // Opened anew on each call, so a change of protection made just before is seen.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
    {
        // A line begins like "7f0000000000-7f0000001000 rw-p ...": splitting at white space gives
        // the range and the letters, and the rest is ignored.
        std::istringstream fields(line);
        std::string range, perms;
        fields >> range >> perms;
        size_t const offDash = range.find('-');
        // The addresses are hexadecimal without a 0x prefix, so the base has to be given.
        uintptr_t const uStart = std::stoull(range.substr(0, offDash), nullptr, 16);
        uintptr_t const uEnd = std::stoull(range.substr(offDash + 1), nullptr, 16);
        // The end address is the first byte behind the mapping and may be the start of the next,
        // hence the strict comparison.
        if (uAddr >= uStart && uAddr < uEnd)
            return perms;
    }
    // The address lies in no mapping. Callers take substr(0, 3), which is valid on an empty string
    // and gives an empty string.
    return "";
}

// Reads cb bytes from pv, so that whole range must be readable; with cb 0 the result is true.
bool allBytesAre(const void *pv, size_t cb, uint8_t b)
{
    auto const *pb = static_cast<const uint8_t *>(pv);
    return std::all_of(pb, pb + cb, [b](uint8_t x) { return x == b; });
}

TEST(RTMem, DuplicatesWithZeroedTail)
{
    // Three characters without a terminator, so the copies are compared by length and not as
    // strings.
    static const char s_abSrc[3] = { 'a', 'b', 'c' };
    // Copies 3 bytes and adds 2 zeroed ones, a block of 5.
    auto *pb = static_cast<char *>(RTMemDupExTag(s_abSrc, 3, 2, "test"));
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(std::memcmp(pb, "abc\0\0", 5), 0);
    RTMemFree(pb);

    pb = static_cast<char *>(RTMemDup(s_abSrc, 3));
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(std::memcmp(pb, "abc", 3), 0);
    RTMemFree(pb);

    auto *pv = RTMemAllocZVar(17);
    ASSERT_NE(pv, nullptr);
    EXPECT_TRUE(allBytesAre(pv, 32, 0));   // 17 rounds up to 32
    RTMemFree(pv);
    RTMemFree(nullptr);
    RTMemTmpFree(nullptr);
}

// A size whose sum or rounding does not fit in size_t must not wrap around into a small
// block that the caller (or the runtime itself) then overruns.
TEST(RTMem, SizesThatDoNotFitGiveNull)
{
    static const char s_abSrc[16] = "0123456789abcde";
    // 16 + (SIZE_MAX - 7) would wrap to 8, less than the 16 bytes to be copied; the next line's
    // sum would wrap to exactly 0.
    EXPECT_EQ(RTMemDupExTag(s_abSrc, 16, SIZE_MAX - 7, "test"), nullptr);
    EXPECT_EQ(RTMemDupExTag(s_abSrc, 16, SIZE_MAX - 15, "test"), nullptr);
    // SIZE_MAX - 14 lies just above the last multiple of 16 that size_t can hold, so rounding it
    // up to 16, 32 or a page would wrap to 0.
    for (size_t cb : { SIZE_MAX, SIZE_MAX - 3, SIZE_MAX - 14 })
    {
        SCOPED_TRACE(cb);
        EXPECT_EQ(RTMemAllocVarTag(cb, "test"), nullptr);
        EXPECT_EQ(RTMemAllocZVarTag(cb, "test"), nullptr);
        EXPECT_EQ(RTMemPageAllocTag(cb, "test"), nullptr);
        EXPECT_EQ(RTMemPageAllocZTag(cb, "test"), nullptr);
        EXPECT_EQ(RTMemExecAllocTag(cb, "test"), nullptr);
    }
}

TEST(RTMemExec, BreakpointFilledBlocksOnExecutablePages)
{
    // Sizes around the 32-byte granule and one larger than a 4096-byte page: 33 is checked as 64
    // bytes and 5000 as 5024.
    for (size_t cb : { size_t(1), size_t(32), size_t(33), size_t(5000) })
    {
        SCOPED_TRACE(cb);
        void *pv = RTMemExecAllocTag(cb, "test");
        ASSERT_NE(pv, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pv) % 32, 0u);
        // The fill reaches to the rounded size. 0xCC is the x86 breakpoint instruction, so a stray
        // jump into unused bytes traps.
        EXPECT_TRUE(allBytesAre(pv, RT_ALIGN_T<size_t>(cb, 32), 0xCC));
        EXPECT_EQ(mappingPermissions(pv).substr(0, 3), "rwx");
        RTMemExecFree(pv);
    }
    RTMemExecFree(nullptr);

    // Ordinary heap blocks are never made executable along the way.
    void *pvHeap = RTMemAlloc(64);
    // Allocated while the heap block is still live, so that its permissions are looked up after
    // executable memory has been set up.
    void *pvExec = RTMemExecAlloc(64);
    EXPECT_NE(mappingPermissions(pvHeap).substr(0, 3), "rwx");
    RTMemExecFree(pvExec);
    RTMemFree(pvHeap);
}

TEST(RTMemPage, AlignedWholePages)
{
    auto *pb = static_cast<uint8_t *>(RTMemPageAllocZTag(1, "test"));
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pb) % 4096, 0u);
    EXPECT_TRUE(allBytesAre(pb, 4096, 0));
    // One byte was asked for, yet the last byte of the page must be writable. The free then gets
    // the requested size, 1, not the rounded one.
    pb[4095] = 1;
    RTMemPageFree(pb, 1);
}

TEST(RTMemProtect, ValidatesAndAppliesTheTable)
{
    EXPECT_EQ(RTMemProtect(nullptr, 0, RTMEMPROT_READ), VERR_INVALID_PARAMETER);

    auto *pb = static_cast<uint8_t *>(RTMemPageAlloc(2 * 4096));
    ASSERT_NE(pb, nullptr);
    // Address and size are good here, so the refusal can only be due to the protection value; the
    // next line does the same for the size.
    EXPECT_EQ(RTMemProtect(pb, 4096, 8), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTMemProtect(pb, 0, RTMEMPROT_READ), VERR_INVALID_PARAMETER);

    // Some requests are widened: writing brings reading with it, and execution brings both, so
    // RTMEMPROT_EXEC alone shows up as "rwx".
    static const struct { unsigned fProt; const char *pszPerms; } s_aCases[] = {
        { RTMEMPROT_NONE, "---" },
        { RTMEMPROT_READ, "r--" },
        { RTMEMPROT_WRITE, "rw-" },
        { RTMEMPROT_READ | RTMEMPROT_WRITE, "rw-" },
        { RTMEMPROT_READ | RTMEMPROT_EXEC, "rwx" },
        { RTMEMPROT_EXEC, "rwx" },
    };
    for (const auto &c : s_aCases)
    {
        SCOPED_TRACE(c.fProt);
        // An unaligned start covers the page it lies in.
        ASSERT_EQ(RTMemProtect(pb + 100, 10, c.fProt), VINF_SUCCESS);
        // Looks up pb itself, 100 bytes before the address passed, to show that the page was
        // changed from its start. It reads the kernel's table and not the memory, so it works
        // under RTMEMPROT_NONE too.
        EXPECT_EQ(mappingPermissions(pb).substr(0, 3), c.pszPerms);
    }
    // Makes both pages readable and writable again, whatever the table's last case left, before
    // the reads below and the free.
    ASSERT_EQ(RTMemProtect(pb, 2 * 4096, RTMEMPROT_READ | RTMEMPROT_WRITE), VINF_SUCCESS);
    // The pages were not asked for zeroed, so the probe is compared with a direct read and not
    // with a fixed value.
    EXPECT_EQ(ASMProbeReadByte(pb + 4096), pb[4096]);
    RTMemPageFree(pb, 2 * 4096);
}

TEST(RTMemWipeThoroughly, LeavesNoneOfTheSecret)
{
    char szSecret[64];
    std::memset(szSecret, 'S', sizeof(szSecret));
    for (size_t cPasses : { size_t(0), size_t(3), size_t(100) })
    {
        RTMemWipeThoroughly(szSecret, sizeof(szSecret), cPasses);
        // Ends with random bytes: a run of 64 equal bytes would be a failure to wipe.
        EXPECT_FALSE(allBytesAre(szSecret, sizeof(szSecret), 'S'));
        // Zeros or 0xFF throughout would mean that the wipe ended on a fixed pattern. 64 random
        // bytes come out that way with a chance of 1 in 2^512.
        EXPECT_FALSE(allBytesAre(szSecret, sizeof(szSecret), 0));
        EXPECT_FALSE(allBytesAre(szSecret, sizeof(szSecret), 0xFF));
    }
    RTMemWipeThoroughly(nullptr, 0, 1);
}

TEST(RTStr, AllocAndCopy)
{
    // Size 0 gives an empty string and not null, and it still has to be freed.
    char *psz = RTStrAlloc(0);
    ASSERT_NE(psz, nullptr);
    EXPECT_STREQ(psz, "");
    RTStrFree(psz);
    RTStrFree(nullptr);

    char szBuf[4];
    EXPECT_EQ(RTStrCopy(szBuf, sizeof(szBuf), "abc"), VINF_SUCCESS);
    EXPECT_STREQ(szBuf, "abc");
    // "abcd" needs 5 bytes. What fits is kept with its terminator, and the status reports the cut.
    EXPECT_EQ(RTStrCopy(szBuf, sizeof(szBuf), "abcd"), VERR_BUFFER_OVERFLOW);
    EXPECT_STREQ(szBuf, "abc");
    // A marker: with size 0 not even a terminator may be written, so it has to survive the call.
    szBuf[0] = 'z';
    EXPECT_EQ(RTStrCopy(szBuf, 0, "abcd"), VERR_BUFFER_OVERFLOW);
    EXPECT_EQ(szBuf[0], 'z');
}

} // namespace
