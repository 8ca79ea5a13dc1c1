// Environment blocks and the process environment.
#include <rt/env.h>
#include <rt/err.h>
#include <rt/path.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Checks environment blocks first and then the environment of the process, largely through the
// same calls, which take either a block handle or RTENV_DEFAULT. Blocks are held in a smart
// pointer that destroys them when a test ends, also after a failed assertion. Small helpers turn a
// lookup into text and count the entries of the null-terminated array. The process environment is
// shared by all tests in the program, so the process tests remove the variables they set or put
// the old values back.
struct EnvDestroy
{
    // A deleter cannot return the status, so it is dropped here; unique_ptr does not call it for a
    // null pointer.
    void operator()(RTENVBLOCK *pEnv) const noexcept { RTEnvDestroy(pEnv); }
};
using EnvPtr = std::unique_ptr<RTENVBLOCK, EnvDestroy>;

EnvPtr createEnv()
{
    RTENV Env = NIL_RTENV;
    // Not a fatal assertion, because those cannot be used in a function that returns a value.
    EXPECT_EQ(RTEnvCreate(&Env), VINF_SUCCESS);
    return EnvPtr(Env);
}

std::string getVar(RTENV Env, const char *pszVar)
{
    char szValue[64];
    int rc = RTEnvGetEx(Env, pszVar, szValue, sizeof(szValue), nullptr);
    // A failure becomes text such as "<-5>", so a failed comparison shows the status. A value of
    // 64 characters or more would end up here as well.
    return RT_SUCCESS(rc) ? szValue : "<" + std::to_string(rc) + ">";
}

size_t countVars(RTENV Env)
{
    size_t c = 0;
    // A null array counts as no variables.
    for (char const *const *papsz = RTEnvGetExecEnvP(Env); papsz && *papsz; papsz++)
        c++;
    return c;
}

TEST(EnvBlock, SetReplaceUnsetAndCase)
{
    EnvPtr Env = createEnv();
    ASSERT_EQ(RTEnvSetEx(Env.get(), "A", "1"), VINF_SUCCESS);
    ASSERT_EQ(RTEnvSetEx(Env.get(), "B", "2"), VINF_SUCCESS);
    ASSERT_EQ(RTEnvSetEx(Env.get(), "A", "3"), VINF_SUCCESS);
    // Setting "A" twice replaced its value and added no second entry.
    EXPECT_EQ(countVars(Env.get()), 2U);
    EXPECT_EQ(getVar(Env.get(), "A"), "3");

    ASSERT_EQ(RTEnvSetEx(Env.get(), "path", "lower"), VINF_SUCCESS);
    ASSERT_EQ(RTEnvSetEx(Env.get(), "PATH", "upper"), VINF_SUCCESS);
    EXPECT_EQ(getVar(Env.get(), "path"), "lower");
    EXPECT_EQ(getVar(Env.get(), "PATH"), "upper");
    // "PAT" is a prefix of a stored name; names must match in full.
    EXPECT_EQ(getVar(Env.get(), "PAT"), "<" + std::to_string(VERR_ENV_VAR_NOT_FOUND) + ">");

    // Text without '=' asks for removal, and having nothing to remove is still a success status.
    EXPECT_EQ(RTEnvPutEx(Env.get(), "NAME"), VINF_ENV_VAR_NOT_FOUND);
    EXPECT_EQ(RTEnvPutEx(Env.get(), "=x"), VERR_INVALID_PARAMETER);
    // The first '=' ends the name; later ones belong to the value.
    EXPECT_EQ(RTEnvPutEx(Env.get(), "C=a=b"), VINF_SUCCESS);
    EXPECT_EQ(getVar(Env.get(), "C"), "a=b");
    EXPECT_EQ(RTEnvPutEx(Env.get(), "A"), VINF_SUCCESS);
    EXPECT_FALSE(RTEnvExistEx(Env.get(), "A"));
    // "B", "path", "PATH" and "C" remain.
    EXPECT_EQ(countVars(Env.get()), 4U);

    EXPECT_EQ(RTEnvSetEx(Env.get(), "", "x"), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTEnvSetEx(Env.get(), nullptr, "x"), VERR_INVALID_POINTER);
    EXPECT_EQ(RTEnvSetEx(Env.get(), "X", nullptr), VERR_INVALID_POINTER);
}

TEST(EnvBlock, GetBufferRules)
{
    EnvPtr Env = createEnv();
    ASSERT_EQ(RTEnvSetEx(Env.get(), "V", "value"), VINF_SUCCESS);
    for (size_t cb : {size_t(5), size_t(6)})
    {
        // Exact-size heap blocks: a write past the end shows under AddressSanitizer.
        auto pszBuf = std::make_unique<char[]>(cb);
        size_t cch = 0;
        // Five bytes hold "value" but not its terminator. The length comes back in both cases and
        // leaves the terminator out.
        EXPECT_EQ(RTEnvGetEx(Env.get(), "V", pszBuf.get(), cb, &cch), cb == 5 ? VERR_BUFFER_OVERFLOW : VINF_SUCCESS);
        EXPECT_EQ(cch, 5U);
        if (cb == 6)
        {
            EXPECT_STREQ(pszBuf.get(), "value");
        }
    }
    size_t cch = 0;
    // With neither a buffer nor a place for the length the call has nothing to deliver; the length
    // alone is a valid query.
    EXPECT_EQ(RTEnvGetEx(Env.get(), "V", nullptr, 0, nullptr), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTEnvGetEx(Env.get(), "V", nullptr, 0, &cch), VINF_SUCCESS);
    EXPECT_EQ(cch, 5U);
}

TEST(EnvBlock, GrowsBySixteenSlots)
{
    EnvPtr Env = createEnv();
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(RTEnvSetEx(Env.get(), ("V" + std::to_string(i)).c_str(), "x"), VINF_SUCCESS);
    EXPECT_EQ(countVars(Env.get()), 40U);
    EXPECT_EQ(getVar(Env.get(), "V39"), "x");

    // Removing moves the last variable into the hole and keeps the array nil-terminated.
    EXPECT_EQ(RTEnvUnsetEx(Env.get(), "V0"), VINF_SUCCESS);
    EXPECT_EQ(RTEnvUnsetEx(Env.get(), "V0"), VINF_ENV_VAR_NOT_FOUND);
    EXPECT_EQ(countVars(Env.get()), 39U);
    // Slot 0 held "V0", so the last variable, "V39", now sits there.
    EXPECT_STREQ(RTEnvGetExecEnvP(Env.get())[0], "V39=x");
}

TEST(EnvBlock, Utf16BlockIsSortedAndDoublyTerminated)
{
    EnvPtr Env = createEnv();
    PRTUTF16 pwszzBlock = nullptr;
    ASSERT_EQ(RTEnvQueryUtf16Block(Env.get(), &pwszzBlock), VINF_SUCCESS);
    // Even an empty block ends in two zero units, so a reader looking for the double terminator
    // stops in time.
    EXPECT_EQ(pwszzBlock[0], 0);
    EXPECT_EQ(pwszzBlock[1], 0);
    RTEnvFreeUtf16Block(pwszzBlock);

    ASSERT_EQ(RTEnvSetEx(Env.get(), "b", "2"), VINF_SUCCESS);
    ASSERT_EQ(RTEnvSetEx(Env.get(), "a", "1"), VINF_SUCCESS);
    ASSERT_EQ(RTEnvQueryUtf16Block(Env.get(), &pwszzBlock), VINF_SUCCESS);
    // Each variable brings its own terminator, and two more zeros close the block.
    static const RTUTF16 s_awcExpected[] = {u'a', u'=', u'1', 0, u'b', u'=', u'2', 0, 0, 0};
    EXPECT_EQ(std::memcmp(pwszzBlock, s_awcExpected, sizeof(s_awcExpected)), 0);
    RTEnvFreeUtf16Block(pwszzBlock);
    // The query sorts the block itself and not a copy: "a" was set after "b" but now comes first.
    // Pointers or positions taken before a query may therefore be out of date.
    EXPECT_STREQ(RTEnvGetExecEnvP(Env.get())[0], "a=1");
}

TEST(EnvBlock, CloneHandlesAndDestroy)
{
    EnvPtr Env = createEnv();
    ASSERT_EQ(RTEnvSetEx(Env.get(), "K", "v"), VINF_SUCCESS);
    RTENV Clone = NIL_RTENV;
    ASSERT_EQ(RTEnvClone(&Clone, Env.get()), VINF_SUCCESS);
    // The clone is a block of its own and needs its own owner.
    EnvPtr CloneGuard(Clone);
    EXPECT_EQ(getVar(Clone, "K"), "v");

    ASSERT_EQ(setenv("QUILRT_TEST_CLONE", "from process", 1), 0);
    RTENV FromProcess = NIL_RTENV;
    ASSERT_EQ(RTEnvClone(&FromProcess, RTENV_DEFAULT), VINF_SUCCESS);
    EnvPtr ProcessGuard(FromProcess);
    EXPECT_EQ(getVar(FromProcess, "QUILRT_TEST_CLONE"), "from process");
    unsetenv("QUILRT_TEST_CLONE");

    // Neither handle stands for a block to free, so destroying them succeeds and changes nothing
    // the later tests need.
    EXPECT_EQ(RTEnvDestroy(RTENV_DEFAULT), VINF_SUCCESS);
    EXPECT_EQ(RTEnvDestroy(NIL_RTENV), VINF_SUCCESS);
    // Readable memory that is no block, so the handle check can look at it and refuse it.
    uint32_t au32NotABlock[16] = {};
    auto *pFake = reinterpret_cast<RTENV>(au32NotABlock);
    EXPECT_EQ(RTEnvDestroy(pFake), VERR_INVALID_HANDLE);
    EXPECT_EQ(RTEnvSetEx(pFake, "A", "1"), VERR_INVALID_HANDLE);
    // This call and the next have no status to return, so a bad handle reads as "not there" and as
    // null.
    EXPECT_FALSE(RTEnvExistEx(pFake, "A"));
    EXPECT_EQ(RTEnvGetExecEnvP(pFake), nullptr);
}

TEST(EnvProcess, EmptyValuesUnsetAndPut)
{
    // An empty value stays empty on Linux (no stand-in blank).
    ASSERT_EQ(RTEnvSet("QUILRT_TEST_X", ""), VINF_SUCCESS);
    // Null would mean that the variable is not set, which must stay distinct from an empty value.
    ASSERT_NE(RTEnvGet("QUILRT_TEST_X"), nullptr);
    EXPECT_STREQ(RTEnvGet("QUILRT_TEST_X"), "");
    EXPECT_TRUE(RTEnvExistEx(RTENV_DEFAULT, "QUILRT_TEST_X"));

    EXPECT_EQ(RTEnvUnset("A=B"), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTEnvUnset("QUILRT_TEST_X"), VINF_SUCCESS);
    EXPECT_EQ(RTEnvUnset("QUILRT_TEST_X"), VINF_ENV_VAR_NOT_FOUND);
    EXPECT_FALSE(RTEnvExist("QUILRT_TEST_X"));

    // The put text is copied: changing the caller's buffer afterwards changes nothing.
    char szAssignment[] = "QUILRT_TEST_Y=first";
    ASSERT_EQ(RTEnvPut(szAssignment), VINF_SUCCESS);
    // The new text is as long as the old one, so it fits the array. Plain putenv would keep the
    // caller's pointer and show "other".
    std::strcpy(szAssignment, "QUILRT_TEST_Y=other");
    EXPECT_STREQ(RTEnvGet("QUILRT_TEST_Y"), "first");
    EXPECT_EQ(RTEnvPutEx(RTENV_DEFAULT, "QUILRT_TEST_Y"), VINF_SUCCESS);
    EXPECT_FALSE(RTEnvExist("QUILRT_TEST_Y"));

    // Names are case-sensitive.
    ASSERT_EQ(RTEnvSetEx(RTENV_DEFAULT, "QUILRT_TEST_Z", "1"), VINF_SUCCESS);
    EXPECT_FALSE(RTEnvExist("quilrt_test_z"));
    char szValue[4];
    size_t cch = 0;
    EXPECT_EQ(RTEnvGetEx(RTENV_DEFAULT, "QUILRT_TEST_Z", szValue, sizeof(szValue), &cch), VINF_SUCCESS);
    EXPECT_STREQ(szValue, "1");
    EXPECT_EQ(RTEnvUnsetEx(RTENV_DEFAULT, "QUILRT_TEST_Z"), VINF_SUCCESS);
}

TEST(EnvProcess, TempDirectoryOrder)
{
    static const char *const s_apszVars[] = {"ZRT_TMPDIR", "TMP", "TEMP", "USERPROFILE"};
    // The values are copied because pointers from getenv may not outlive the unsetenv calls below.
    std::vector<std::pair<std::string, std::string>> aSaved;
    for (const char *pszVar : s_apszVars)
        if (const char *pszValue = std::getenv(pszVar))
            aSaved.emplace_back(pszVar, pszValue);
    for (const char *pszVar : s_apszVars)
        unsetenv(pszVar);

    char szPath[32];
    EXPECT_EQ(RTPathTemp(szPath, 4), VERR_BUFFER_OVERFLOW);
    // "/tmp" and its terminator need exactly five bytes.
    EXPECT_EQ(RTPathTemp(szPath, 5), VINF_SUCCESS);
    EXPECT_STREQ(szPath, "/tmp");
    setenv("TEMP", "/from/temp", 1);
    // These 36 characters cannot fit in the 32-byte buffer, while the value of TEMP would.
    setenv("TMP", "/a/very/long/tmp/directory/name/here", 1);
    // The first variable that is set decides, even when its value does not fit.
    EXPECT_EQ(RTPathTemp(szPath, sizeof(szPath)), VERR_BUFFER_OVERFLOW);
    unsetenv("TMP");
    EXPECT_EQ(RTPathTemp(szPath, sizeof(szPath)), VINF_SUCCESS);
    EXPECT_STREQ(szPath, "/from/temp");
    // Only variables that were set at the start are restored, so the test's own value has to go
    // first.
    unsetenv("TEMP");

    for (auto const &Saved : aSaved)
        setenv(Saved.first.c_str(), Saved.second.c_str(), 1);
}

} // namespace
