// Error variables, UUIDs and the calendar in the kernel build.
#include <rt/err.h>
#include <rt/time.h>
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
