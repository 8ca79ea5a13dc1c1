// Extended error information and the saved error variables.
#include <rt/err.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

// Sizes are rounded up to a multiple of 256, except that 0 selects a default of 4096 instead of an
// empty buffer.
TEST(RTErrInfoAlloc, MessageSizeRoundsToWhole256s)
{
    // 257 needs a second block and gives 512, while 256 is already whole and stays. 5000 becomes
    // 20 blocks, or 5120.
    static const struct { size_t cbAsked, cbGot; } s_aCases[] = {
        { 0, 4096 }, { 1, 256 }, { 256, 256 }, { 257, 512 }, { 5000, 5120 },
    };
    for (const auto &c : s_aCases)
    {
        PRTERRORINFO pErrInfo = RTErrInfoAlloc(c.cbAsked);
        // Fatal, because the checks below dereference the record.
        ASSERT_NE(pErrInfo, nullptr);
        EXPECT_EQ(pErrInfo->cbMsg, c.cbGot) << c.cbAsked;
        EXPECT_EQ(pErrInfo->fFlags, 0xBABE0002u);
        EXPECT_EQ(pErrInfo->rc, 0);
        // The text starts directly behind the record, at sizeof(*pErrInfo) bytes from its start.
        EXPECT_EQ(pErrInfo->pszMsg, reinterpret_cast<char *>(pErrInfo + 1));
        EXPECT_EQ(pErrInfo->pszMsg[0], '\0');
        EXPECT_EQ(pErrInfo->apvReserved[0], nullptr);
        EXPECT_EQ(pErrInfo->apvReserved[1], nullptr);
        // The whole buffer is usable.
        std::memset(pErrInfo->pszMsg, 'x', pErrInfo->cbMsg);
        RTErrInfoFree(pErrInfo);
    }
}

TEST(RTErrInfoAllocEx, ReportsThroughItsArguments)
{
    PRTERRORINFO pErrInfo = nullptr;
    // This form returns a status and hands the record back through the pointer argument.
    ASSERT_EQ(RTErrInfoAllocEx(100, &pErrInfo), VINF_SUCCESS);
    ASSERT_NE(pErrInfo, nullptr);
    RTErrInfoFree(pErrInfo);

    // There is no place to hand the record back, so nothing is allocated.
    EXPECT_EQ(RTErrInfoAllocEx(100, nullptr), VERR_INVALID_POINTER);
    // Freeing null must be accepted and do nothing.
    RTErrInfoFree(nullptr);

    // A message size that cannot be rounded up is refused, not wrapped to an empty buffer.
    pErrInfo = reinterpret_cast<PRTERRORINFO>(uintptr_t(1));
    // Adding 255 to SIZE_MAX wraps to 254, and rounding that down to a multiple of 256 would give
    // 0.
    EXPECT_EQ(RTErrInfoAllocEx(SIZE_MAX, &pErrInfo), VERR_NO_TMP_MEMORY);
    // The pointer held 1 before the call, so null here shows that a failure clears the output.
    EXPECT_EQ(pErrInfo, nullptr);
}

TEST(RTErrInfoSet, StoresStatusAndCutsLongMessages)
{
    char szBuf[8];
    // The record can also sit on the stack with a buffer of the caller's own. The size counts the
    // terminator, so 8 bytes hold at most 7 characters.
    RTERRORINFO info = { RTERRORINFO_MAGIC, 0, sizeof(szBuf), szBuf, { nullptr, nullptr } };
    szBuf[0] = '\0';

    // The status passed in is also the return value, so a caller can record an error and return it
    // in one statement.
    EXPECT_EQ(RTErrInfoSet(&info, VERR_NOT_FOUND, "short"), VERR_NOT_FOUND);
    EXPECT_STREQ(szBuf, "short");
    EXPECT_EQ(info.rc, VERR_NOT_FOUND);
    EXPECT_EQ(info.fFlags, RTERRORINFO_MAGIC | RTERRORINFO_FLAGS_SET);

    // A second call replaces both the status and the text of the first. The text is cut to 7
    // characters plus the terminator.
    EXPECT_EQ(RTErrInfoSet(&info, VERR_TIMEOUT, "a message that is far too long"), VERR_TIMEOUT);
    EXPECT_STREQ(szBuf, "a messa");
    EXPECT_EQ(info.rc, VERR_TIMEOUT);

    // The full text would be "42/abcdefgh"; the cut applies to the formatted result, not to each
    // argument.
    EXPECT_EQ(RTErrInfoSetF(&info, VERR_EOF, "%d/%s", 42, "abcdefgh"), VERR_EOF);
    EXPECT_STREQ(szBuf, "42/abcd");
    EXPECT_EQ(info.rc, VERR_EOF);
}

TEST(RTErrInfoSet, FormatsWithTheRuntimesEngine)
{
    // 'l' is 32 bits on every host; the quote flag groups with blanks.
    char szBuf[64];
    RTERRORINFO info = { RTERRORINFO_MAGIC, 0, sizeof(szBuf), szBuf, { nullptr, nullptr } };
    // A C library with a 64-bit long would print 4294967295 for the first value. Here its low 32
    // bits are read as signed, giving -1. The pointer comes out as 16 digits, zero-padded and
    // without a 0x prefix.
    EXPECT_EQ(RTErrInfoSetF(&info, VERR_INVALID_PARAMETER, "%ld|%'u|%p", 0xFFFFFFFFUL, 1234567u,
                            reinterpret_cast<void *>(0x1234)),
              VERR_INVALID_PARAMETER);
    EXPECT_STREQ(szBuf, "-1|1 234 567|0000000000001234");
    EXPECT_EQ(info.rc, VERR_INVALID_PARAMETER);
}

// Callers without a record can use the same calls, since the status still comes back, whether it
// is an error or informational.
TEST(RTErrInfoSet, NullRecordOnlyReturnsTheStatus)
{
    EXPECT_EQ(RTErrInfoSetF(nullptr, VERR_NOT_FOUND, "%s", "ignored"), VERR_NOT_FOUND);
    EXPECT_EQ(RTErrInfoSet(nullptr, VINF_EOF, "ignored"), VINF_EOF);
}

TEST(RTErrInfoSet, StaticRecordWithEmbeddedBuffer)
{
    RTERRINFOSTATIC Static;
    // The core points into the same object, so a plain copy of the structure would still refer to
    // the buffer of the original.
    Static.Core = { RTERRORINFO_MAGIC | RTERRORINFO_FLAGS_STATIC, 0, sizeof(Static.szMsg), Static.szMsg, { nullptr, nullptr } };
    Static.szMsg[0] = '\0';
    EXPECT_EQ(sizeof(Static.szMsg), 3072u);
    RTErrInfoSetF(&Static.Core, VERR_ACCESS_DENIED, "Cannot open '%s'", "/x");
    EXPECT_STREQ(Static.szMsg, "Cannot open '/x'");
    // Setting a message adds the SET flag and keeps the STATIC flag that was there.
    EXPECT_EQ(Static.Core.fFlags, RTERRORINFO_MAGIC | RTERRORINFO_FLAGS_STATIC | RTERRORINFO_FLAGS_SET);
}

TEST(RTErrVars, SaveRestoreAndCompare)
{
    errno = EINVAL;
    RTERRORVARS saved;
    EXPECT_EQ(RTErrVarsSave(&saved), &saved);
    EXPECT_EQ(saved.ai32Vars[0], RTERRORVARS_MAGIC);
    // On this platform the saved errno is in element 3, behind the magic in element 0.
    EXPECT_EQ(saved.ai32Vars[3], EINVAL);
    EXPECT_FALSE(RTErrVarsHaveChanged(&saved));

    errno = ENOENT;
    EXPECT_TRUE(RTErrVarsHaveChanged(&saved));
    RTERRORVARS now;
    RTErrVarsSave(&now);
    EXPECT_FALSE(RTErrVarsAreEqual(&saved, &now));

    // The record still holds EINVAL, because the checks and the second save did not alter it.
    RTErrVarsRestore(&saved);
    EXPECT_EQ(errno, EINVAL);
    RTErrVarsSave(&now);
    EXPECT_TRUE(RTErrVarsAreEqual(&saved, &now));

    // A record without the magic restores nothing and always counts as changed.
    RTERRORVARS bogus = saved;
    // Only the magic and the errno element differ from the valid record. If the magic were
    // ignored, the restore would put EPERM in errno instead of leaving EIO.
    bogus.ai32Vars[0] = 0;
    bogus.ai32Vars[3] = EPERM;
    errno = EIO;
    RTErrVarsRestore(&bogus);
    EXPECT_EQ(errno, EIO);
    EXPECT_TRUE(RTErrVarsHaveChanged(&bogus));
}

} // namespace
