// Unit options: defaults applied in order, and choice words looked up in CR_ENUM options.
#include "cr_spu_options.h"

#include "fresh-process.h"

#include <string>

namespace {

// Checks that defaults reach the setters in array order and that choice words are found by exact
// match. The setters append to one shared string, which a test clears before each run it compares.
// Malformed options end the process, so those lookups run inside exit assertions.
std::string g_calls;

// The unit pointer is really a C string here, so the record also shows which unit the setter
// received.
void recordEmit(void *unit, const char *value)
{
    g_calls += std::string(static_cast<const char *>(unit)) + ":emit=" + value + ";";
}

void recordSync(void *unit, const char *value)
{
    g_calls += std::string(static_cast<const char *>(unit)) + ":sync=" + value + ";";
}

const SPUOptions g_aEndOnly[] = {{nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};

SPUOptions enumOption(const char *choices)
{
    return {"mode", CR_ENUM, 1, "fast", choices, nullptr, "how to work", recordEmit};
}

TEST(SPUOptions, DefaultsReachTheSettersInArrayOrder)
{
    const SPUOptions aPack[] = {
        {"emit_GATHER_POST_SWAPBUFFERS", CR_BOOL, 1, "0", nullptr, nullptr, "Emit a parameter after SwapBuffers", recordEmit},
        {"swapbuffer_sync", CR_BOOL, 1, "1", nullptr, nullptr, "Sync on SwapBuffers", recordSync},
        {nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    char szUnit[] = "pack";
    g_calls.clear();
    crSPUSetDefaultParams(szUnit, aPack);
    EXPECT_EQ(g_calls, "pack:emit=0;pack:sync=1;");

    g_calls.clear();
    // An array holding only the end entry calls no setter, and a lookup in it gives -1.
    crSPUSetDefaultParams(szUnit, g_aEndOnly);
    EXPECT_EQ(g_calls, "");
    EXPECT_EQ(crSPUGetEnumIndex(g_aEndOnly, "mode", "fast"), -1);
}

TEST(SPUOptions, EnumIndexOfAChoice)
{
    struct Case
    {
        const char *choices;
        const char *value;
        int index;
    };
    // The closing quote decides: "fas" equals the first three letters of 'fast', but the next
    // character is t, not a quote, so it gives -1. An empty value compares zero characters and
    // matches only where two quotes stand together, as in the second choice of 'fast',''.
    const Case cases[] = {
        {"'fast','safe'", "fast", 0},
        {"'fast','safe'", "safe", 1},
        {"'fast','safe'", "fas", -1},
        {"'fast','safe'", "fastest", -1},
        {"'fast','safe'", "Fast", -1},
        {"'fast', 'safe'", "safe", 1},
        {"'fast','safe'", "", -1},
        {"'fast',''", "", 1},
        {"'fast','safe' ", "safe", 1},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(std::string(c.choices) + " / " + c.value);
        // The option before "mode" makes the lookup step over an entry of another name and type.
        const SPUOptions aOptions[] = {
            {"other", CR_BOOL, 1, "0", nullptr, nullptr, "", recordSync},
            enumOption(c.choices),
            {nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
        };
        EXPECT_EQ(crSPUGetEnumIndex(aOptions, "mode", c.value), c.index);
        EXPECT_EQ(crSPUGetEnumIndex(aOptions, "Mode", c.value), -1);
    }
}

class SPUOptionsFatal : public testing::Test
{
protected:
    void SetUp() override { crtest::useFreshProcesses(); }
};

void lookUpInBoolOption()
{
    // The name matches and the choice is well formed, so only the type check can fail.
    const SPUOptions aOptions[] = {{"mode", CR_BOOL, 1, "0", "'a'", nullptr, "", recordEmit},
                                   {nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};
    crSPUGetEnumIndex(aOptions, "mode", "a");
}

void lookUpUnquotedChoice()
{
    const SPUOptions aOptions[] = {enumOption("'fast',safe"), {nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};
    // Looking up "safe" passes 'fast' and reaches the word without quotes. A lookup of "fast"
    // would stop at index 0 and never see it.
    crSPUGetEnumIndex(aOptions, "mode", "safe");
}

TEST_F(SPUOptionsFatal, MalformedEnumOptionsAreFatalAssertions)
{
    EXPECT_EXIT({ crtest::clearReportEnvironment(); lookUpInBoolOption(); }, testing::ExitedWithCode(1),
                "Assertion failed: opt->type == CR_ENUM, file .*, line [0-9]+");
    EXPECT_EXIT({ crtest::clearReportEnvironment(); lookUpUnquotedChoice(); }, testing::ExitedWithCode(1),
                "Assertion failed: e, file ");
}

} // namespace
