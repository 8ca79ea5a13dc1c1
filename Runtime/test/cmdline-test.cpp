// Command lines: splitting into argument vectors and joining them in both quoting styles.
#include <rt/cmdline.h>
#include <rt/err.h>
#include <rt/string.h>
#include <rt/utf16.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Argv = std::vector<std::string>;

// Frees the vector with the function that belongs to its allocator. Held by a unique_ptr, it runs
// on every way out of the helper.
struct ArgvFree
{
    void operator()(char **papsz) const noexcept { RTGetOptArgvFree(papsz); }
};
struct StrFree
{
    void operator()(char *psz) const noexcept { RTStrFree(psz); }
};

// Returns the status so that failing input can be tested, and checks the output contract on both
// paths: untouched on failure, null-terminated on success.
int split(const char *pszCmdLine, const char *pszSeparators, Argv &args)
{
    char **papszArgv = nullptr;
    // A count of -1 can't come from a successful split, so finding it afterwards shows that a
    // failed call wrote nothing.
    int cArgs = -1;
    int const rc = RTGetOptArgvFromString(&papszArgv, &cArgs, pszCmdLine, pszSeparators);
    if (RT_FAILURE(rc))
    {
        EXPECT_EQ(papszArgv, nullptr);
        EXPECT_EQ(cArgs, -1);
        return rc;
    }
    std::unique_ptr<char *, ArgvFree> guard(papszArgv);
    EXPECT_NE(papszArgv, nullptr);
    // The strings are copied, because the guard frees the vector when this function returns.
    args.assign(papszArgv, papszArgv + cArgs);
    EXPECT_EQ(papszArgv[cArgs], nullptr);
    return rc;
}

// For input that must split. A null separator set selects the default one, which includes blank,
// tab, carriage return and newline.
Argv split(const std::string &cmdLine, const char *pszSeparators = nullptr)
{
    Argv args;
    EXPECT_EQ(split(cmdLine.c_str(), pszSeparators, args), VINF_SUCCESS) << cmdLine;
    return args;
}

std::string join(const Argv &args, uint32_t fFlags)
{
    // These pointers borrow from args, which outlives the call.
    std::vector<const char *> papsz;
    for (auto const &arg : args)
        papsz.push_back(arg.c_str());
    // No count is passed to the join, so the null entry is what ends the vector.
    papsz.push_back(nullptr);
    char *pszCmdLine = nullptr;
    EXPECT_EQ(RTGetOptArgvToString(&pszCmdLine, papsz.data(), fFlags), VINF_SUCCESS);
    std::unique_ptr<char, StrFree> guard(pszCmdLine);
    // The result is copied into a string before the guard frees the buffer. The "<null>" text
    // turns a missing result into a readable mismatch, as a std::string can't be built from null.
    return pszCmdLine ? pszCmdLine : "<null>";
}

TEST(RTGetOptArgv, SplitsByTheQuotingRules)
{
    static const struct
    {
        const char *pszCmdLine;
        const char *pszSeparators;
        Argv args;
    } s_aCases[] = {
        { "", nullptr, {} },
        { "  \t\r\n ", nullptr, {} },
        { "word \"quoted phrase\"", nullptr, { "word", "quoted phrase" } },
        { "\"it's\" 'say \"hi\"'", nullptr, { "it's", "say \"hi\"" } },
        { "a '' b", nullptr, { "a", "", "b" } },
        { "a \"\" b", nullptr, { "a", "", "b" } },
        { "a 'rest of  the line", nullptr, { "a", "rest of  the line" } },
        { "a\\\"b c\\\" d", nullptr, { "a\\b c\\", "d" } },   // no escapes: the quote still quotes
        { "pre\"mid dle\"post x", nullptr, { "premid dlepost", "x" } },
        { "0 1 \"\"2'' '3' 4 5 '''''6' 7 8 9 10 11", nullptr,
          { "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11" } },
        { "\t\" asdf \"  '\"'xyz  \"\t\"  '\n'  '\"'  \"'\"\n\r ", nullptr,
          { " asdf ", "\"xyz", "\t", "\n", "\"", "'" } },
        { ":0::1::::2:3:4:5:", ":", { "0", "1", "2", "3", "4", "5" } },
        { "0:1;2:3;4:5", ";;;;;;;;;;;;;;;;;;;;;;:", { "0", "1", "2", "3", "4", "5" } },
        { "a\tb", " ", { "a\tb" } },
        // Separators and arguments beyond ASCII.
        { "gr\xC3\xBC\xC3\x9F" "e\xC2\xB7w\xC3\xB6rld", "\xC2\xB7", { "gr\xC3\xBC\xC3\x9F" "e", "w\xC3\xB6rld" } },
        { "x\xF0\x9F\x98\x80y \xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", { "x", "y ", } },
    };
    for (auto const &c : s_aCases)
    {
        SCOPED_TRACE(c.pszCmdLine);
        EXPECT_EQ(split(c.pszCmdLine, c.pszSeparators), c.args);
    }
}

TEST(RTGetOptArgv, SplitOfNothingGivesAVectorWithOnlyTheTerminator)
{
    // Called directly instead of through the helper, to show that a line without arguments still
    // allocates a vector the caller has to free.
    char **papszArgv = nullptr;
    int cArgs = -1;
    ASSERT_EQ(RTGetOptArgvFromString(&papszArgv, &cArgs, "   ", nullptr), VINF_SUCCESS);
    EXPECT_EQ(cArgs, 0);
    ASSERT_NE(papszArgv, nullptr);
    EXPECT_EQ(papszArgv[0], nullptr);
    RTGetOptArgvFree(papszArgv);
    // Freeing null is allowed and does nothing.
    RTGetOptArgvFree(nullptr);
}

TEST(RTGetOptArgv, SplitsManyArguments)
{
    std::string cmdLine;
    Argv expected;
    // Each number is preceded by a blank, so the line also begins with a separator, which must not
    // produce an empty first argument.
    for (int i = 0; i < 100; i++)
    {
        expected.push_back(std::to_string(i));
        cmdLine += " " + expected.back();
    }
    EXPECT_EQ(split(cmdLine), expected);
}

TEST(RTGetOptArgv, SplitFailsOnBadInputWithoutOutput)
{
    // The helper checks that the outputs stay untouched in each case. An empty separator set is
    // refused rather than taken as the default, and the encoding is checked inside quotes and in
    // the separator set too. \xED\xA0\x80 encodes the surrogate U+D800, \xEF\xBF\xBE the value
    // U+FFFE.
    static const struct
    {
        const char *pszCmdLine;
        const char *pszSeparators;
        int rc;
    } s_aCases[] = {
        { "a b", "", VERR_INVALID_PARAMETER },
        { "a \xC3", nullptr, VERR_INVALID_UTF8_ENCODING },              // cut-off sequence
        { "a 'b \xC0\x80'", nullptr, VERR_INVALID_UTF8_ENCODING },      // overlong, inside quotes
        { "a \xED\xA0\x80", nullptr, VERR_CODE_POINT_SURROGATE },
        { "\xEF\xBF\xBE", nullptr, VERR_CODE_POINT_ENDIAN_INDICATOR },
        { "a\xC3\xA4", "\xFF", VERR_INVALID_UTF8_ENCODING },             // bad separator set
    };
    for (auto const &c : s_aCases)
    {
        SCOPED_TRACE(c.pszCmdLine);
        Argv args;
        EXPECT_EQ(split(c.pszCmdLine, c.pszSeparators, args), c.rc);
    }
}

// One argument vector with the text expected from each style, so both join tests and the round
// trip share the same input.
struct JoinCase
{
    Argv args;
    const char *pszMsCrt;
    const char *pszBourneSh;
};

// In the Microsoft style a backslash is doubled only before a quote or the closing quote: a\"b
// becomes "a\\\"b", while the unquoted a\\\b stays as it is. The Bourne style closes its quotes
// around an apostrophe and puts that in double quotes, so de'fg becomes 'de'"'"'fg'. An empty
// argument writes nothing, leaving two blanks between its neighbours.
const JoinCase g_aJoinCases[] = {
    { { "abcd", "a ", " b", " c " }, "abcd \"a \" \" b\" \" c \"", "abcd 'a ' ' b' ' c '" },
    { { "a\\\\\\b", "de fg", "h" }, "a\\\\\\b \"de fg\" h", "'a\\\\\\b' 'de fg' h" },
    { { "a\\\"b", "c", "d", "\"" }, "\"a\\\\\\\"b\" c d \"\\\"\"", "'a\\\"b' c d '\"'" },
    { { "a\\\\b c", "d", "e", " \\" }, "\"a\\\\b c\" d e \" \\\\\"", "'a\\\\b c' d e ' \\'" },
    { { "a\n\\b", "de'fg", "h", "'" }, "\"a\n\\b\" de'fg h '", "'a\n\\b' 'de'\"'\"'fg' h ''\"'\"''" },
    { { "trailing\\ with blank\\" }, "\"trailing\\ with blank\\\\\"", "'trailing\\ with blank\\'" },
    { { "/usr/bin/tool-1.2", "-x", "a.b" }, "/usr/bin/tool-1.2 -x a.b", "/usr/bin/tool-1.2 -x a.b" },
    { { "first", "", "last" }, "first  last", "first  last" },
    { { "" }, "", "" },
    { {}, "", "" },
    // The characters of each style's set: only those force quoting.
    { { "100%", "a&b", "<in", "out>" }, "\"100%\" \"a&b\" \"<in\" \"out>\"", "100% 'a&b' '<in' 'out>'" },
    { { "!x", "$HOME", "(a)", "*", "a;b", "?" }, "!x $HOME (a) * a;b ?", "'!x' '$HOME' '(a)' '*' 'a;b' '?'" },
    { { "\x01", "\x13", "\x14", "\x1F", "\x7F" }, "\"\x01\" \"\x13\" \x14 \x1F \x7F", "'\x01' '\x13' \x14 \x1F \x7F" },
    { { "gr\xC3\xBC\xC3\x9F" "e" }, "gr\xC3\xBC\xC3\x9F" "e", "gr\xC3\xBC\xC3\x9F" "e" },
    // Characters a shell would act on are quoted in the Bourne style too.
    { { "a|b", "`id`", "x\\y", "#c", "~", "[ab]", "{a,b}" },
      "a|b `id` x\\y #c ~ [ab] {a,b}", "'a|b' '`id`' 'x\\y' '#c' '~' '[ab]' '{a,b}'" },
};

TEST(RTGetOptArgv, JoinsInTheMsCrtStyle)
{
    // The index identifies the case, since the joined text alone may not.
    for (size_t i = 0; i < std::size(g_aJoinCases); i++)
        EXPECT_EQ(join(g_aJoinCases[i].args, RTOPTIONARGV_QUOTE_MS_CRT), g_aJoinCases[i].pszMsCrt) << "case " << i;
}

TEST(RTGetOptArgv, JoinsInTheBourneShellStyle)
{
    for (size_t i = 0; i < std::size(g_aJoinCases); i++)
        EXPECT_EQ(join(g_aJoinCases[i].args, RTOPTIONARGV_QUOTE_BOURNE_SH), g_aJoinCases[i].pszBourneSh) << "case " << i;
}

TEST(RTGetOptArgv, JoinGrowsPastItsFirstBlock)
{
    // The result is 300 + 1 + 1004 = 1305 characters long, and only the second argument contains a
    // blank and needs quotes. A buffer that lost its contents while growing would show here.
    Argv const args = { std::string(300, 'x'), std::string(1000, 'y') + " z" };
    EXPECT_EQ(join(args, RTOPTIONARGV_QUOTE_BOURNE_SH), args[0] + " '" + args[1] + "'");
}

TEST(RTGetOptArgv, JoinRefusesUnknownStyles)
{
    const char *apsz[] = { "a", nullptr };
    char *psz = nullptr;
    // The value 2 is neither style; it is refused and the output stays null.
    EXPECT_EQ(RTGetOptArgvToString(&psz, apsz, 2), VERR_INVALID_PARAMETER);
    EXPECT_EQ(psz, nullptr);
}

TEST(RTGetOptArgv, JoinsIntoUtf16)
{
    const char *apsz[] = { "gr\xC3\xBC\xC3\x9F" "e", "a b", "\xF0\x9F\x98\x80", nullptr };
    PRTUTF16 pwsz = nullptr;
    ASSERT_EQ(RTGetOptArgvToUtf16String(&pwsz, apsz, RTOPTIONARGV_QUOTE_MS_CRT), VINF_SUCCESS);
    // The last character lies beyond U+FFFF and has to arrive as a surrogate pair.
    EXPECT_EQ(std::u16string(pwsz), u"gr\u00FC\u00DFe \"a b\" \U0001F600");
    RTUtf16Free(pwsz);

    // The joined text must be convertible: 0x110000 has no UTF-16 form.
    const char *apszBad[] = { "ok", "\xF4\x90\x80\x80", nullptr };
    EXPECT_EQ(RTGetOptArgvToUtf16String(&pwsz, apszBad, RTOPTIONARGV_QUOTE_BOURNE_SH), VERR_CANT_RECODE_AS_UTF16);
    EXPECT_EQ(RTGetOptArgvToUtf16String(&pwsz, apsz, 2), VERR_INVALID_PARAMETER);
}

TEST(RTGetOptArgv, BourneJoinSplitsBackToTheSameArguments)
{
    for (auto const &c : g_aJoinCases)
    {
        bool fHasEmpty = false;
        // Vectors with an empty argument are left out: the join writes nothing for it, so the
        // split can't bring it back.
        for (auto const &arg : c.args)
            fHasEmpty |= arg.empty();
        if (!fHasEmpty)
        {
            EXPECT_EQ(split(join(c.args, RTOPTIONARGV_QUOTE_BOURNE_SH)), c.args);
        }
    }

    // Random vectors over the awkward characters.
    static const char *const s_apszPieces[] = { "a", "Z", "0", " ", "\t", "\n", "\r", "'", "\"", "\\", "$", "|",
                                                "`", "%", "\x14", "\x7F", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80" };
    // The fixed seed produces the same 2000 vectors in every run.
    std::mt19937 rng(12345);
    for (int iRound = 0; iRound < 2000; iRound++)
    {
        Argv args(1 + rng() % 5);
        // Every argument gets at least one piece and so is never empty, which would break the
        // round trip.
        for (auto &arg : args)
            for (size_t cPieces = 1 + rng() % 8; cPieces > 0; cPieces--)
                arg += s_apszPieces[rng() % std::size(s_apszPieces)];
        std::string const cmdLine = join(args, RTOPTIONARGV_QUOTE_BOURNE_SH);
        // Stops at the first mismatch and prints the joined line, instead of reporting many
        // similar failures.
        ASSERT_EQ(split(cmdLine), args) << cmdLine;
    }
}

TEST(RTGetOptArgv, KnownNonRoundTrips)
{
    // The splitter knows no escapes, so the Microsoft style's \" does not come back...
    EXPECT_EQ(join({ "a\"b" }, RTOPTIONARGV_QUOTE_MS_CRT), "\"a\\\"b\"");
    EXPECT_EQ(split(join({ "a\"b" }, RTOPTIONARGV_QUOTE_MS_CRT)), (Argv{ "a\\b" }));
    // ...and an empty argument leaves only its blank behind, in either style.
    for (uint32_t fFlags : { RTOPTIONARGV_QUOTE_MS_CRT, RTOPTIONARGV_QUOTE_BOURNE_SH })
        EXPECT_EQ(split(join({ "first", "", "last" }, fFlags)), (Argv{ "first", "last" }));
}

TEST(RTGetOptArgv, PhraseRoundTripsInBothStyles)
{
    // The phrase contains neither quotes nor backslashes, so this splitter can undo the Microsoft
    // style as well.
    Argv const args = split("prog \"Argument with spaces and stuff\"");
    ASSERT_EQ(args, (Argv{ "prog", "Argument with spaces and stuff" }));
    EXPECT_EQ(join(args, RTOPTIONARGV_QUOTE_MS_CRT), "prog \"Argument with spaces and stuff\"");
    EXPECT_EQ(join(args, RTOPTIONARGV_QUOTE_BOURNE_SH), "prog 'Argument with spaces and stuff'");
    EXPECT_EQ(split(join(args, RTOPTIONARGV_QUOTE_MS_CRT)), args);
    EXPECT_EQ(split(join(args, RTOPTIONARGV_QUOTE_BOURNE_SH)), args);
}

} // namespace
