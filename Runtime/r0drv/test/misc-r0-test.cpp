// Error variables, UUIDs, the calendar, strings and trees in the kernel build.
#include "r0-fixture.h"

#include <rt/avl.h>
#include <rt/err.h>
#include <rt/string.h>
#include <rt/strtonum.h>
#include <rt/time.h>
#include <rt/utf16.h>
#include <rt/utf8.h>
#include <rt/uuid.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

TEST(R0Misc, ErrorVariablesKeepOnlyTheMagic)
{
    RTERRORVARS vars1, vars2;
    memset(&vars1, 0x55, sizeof(vars1));
    memset(&vars2, 0xAA, sizeof(vars2));
    errno = 3;
    RTErrVarsSave(&vars1);
    errno = 4;
    RTErrVarsSave(&vars2);
    EXPECT_EQ(vars1.ai32Vars[0], RTERRORVARS_MAGIC);
    EXPECT_TRUE(RTErrVarsAreEqual(&vars1, &vars2));
    EXPECT_FALSE(RTErrVarsHaveChanged(&vars1));
    RTErrVarsRestore(&vars1);
    EXPECT_EQ(errno, 4);
}

TEST(R0Misc, UuidAndCalendar)
{
    // The kernel form of the plausibility test is the one these sources were compiled with.
    static_assert(RT_VALID_PTR(uintptr_t(UINT64_C(0xFFFF800000000000))));
    static_assert(!RT_VALID_PTR(uintptr_t(UINT64_C(0x0000800000000000))));
    RTUUIDVALUE uuid;
    ASSERT_EQ(RTUuidFromStr(&uuid, "c0ffee00-1234-5678-9abc-def012345678"), VINF_SUCCESS);
    char sz[RTUUID_STR_LENGTH];
    ASSERT_EQ(RTUuidToStr(&uuid, sz, sizeof(sz)), VINF_SUCCESS);
    EXPECT_STREQ(sz, "c0ffee00-1234-5678-9abc-def012345678");
    EXPECT_TRUE(RT_FAILURE(RTUuidFromStr(reinterpret_cast<PRTUUIDVALUE>(uintptr_t(0x10)), sz)));

    RTTIMEVALUE spec;
    spec.i64NanoSinceEpoch = 0;
    RTEXPLODEDTIME t;
    ASSERT_NE(RTTimeExplode(&t, &spec), nullptr);
    EXPECT_EQ(t.i32Year, 1970);
}

using R0Strings = R0Kernel;

TEST_F(R0Strings, ConversionsToolkitAndTreesRunInTheKernel)
{
    InKernel([] {
        // UTF-8 to UTF-16 and back, through the kernel heap.
        PRTUTF16 pwsz = nullptr;
        ASSERT_EQ(RTStrToUtf16Tag("\xC3\x84\xE2\x82\xAC!", &pwsz, "test"), VINF_SUCCESS);
        EXPECT_EQ(pwsz[0], 0x00C4);
        EXPECT_EQ(pwsz[1], 0x20AC);
        char *psz = nullptr;
        ASSERT_EQ(RTUtf16ToUtf8Tag(pwsz, &psz, "test"), VINF_SUCCESS);
        EXPECT_STREQ(psz, "\xC3\x84\xE2\x82\xAC!");
        RTStrToLower(psz);
        EXPECT_STREQ(psz, "\xC3\xA4\xE2\x82\xAC!");
        RTStrFree(psz);
        RTUtf16Free(pwsz);

        char *pszDup = RTStrDup("  1.2.10  ");
        ASSERT_NE(pszDup, nullptr);
        EXPECT_EQ(RTStrVersionCompare(RTStrStrip(pszDup), "1.2.9"), 1);
        RTStrFree(pszDup);
        uint32_t u32 = 0;
        EXPECT_EQ(RTStrToUInt32Full("0x10", 0, &u32), VINF_SUCCESS);
        EXPECT_EQ(u32, 16u);

        RTAVLLU32NODE aNodes[3] = {};
        PRTAVLLU32NODE pTree = nullptr;
        for (uint32_t i = 0; i < 3; i++)
        {
            aNodes[i].Key = 10 - i;
            ASSERT_TRUE(RTAvllU32Insert(&pTree, &aNodes[i]));
        }
        EXPECT_EQ(RTAvllU32Get(&pTree, 9), &aNodes[1]);
        EXPECT_EQ(RTAvllU32Get(&pTree, 7), nullptr);
    });
}
