// Option parsing: every RTGetOpt result for a table of command lines, value fetching and the
// error messages.
#include <rt/err.h>
#include <rt/format.h>
#include <rt/getopt.h>

#include <gtest/gtest.h>

#include "capture-fd.h"

#include <sstream>
#include <string>
#include <vector>

namespace {

const RTOPTIONDEF g_aOptions[] = {
    { "--alpha", 'a', RTOPTION_REQ_NOTHING },
    { "--beta", 'b', RTOPTION_REQ_NOTHING },
    { "--cstr", 'c', RTOPTION_REQ_STRING },
    { "--u32", 'u', RTOPTION_REQ_UINT32 },
    { "--oct", 'o', RTOPTION_REQ_UINT32 | RTOPTION_FLAG_OCT },
    { "--hex", 'x', RTOPTION_REQ_UINT32 | RTOPTION_FLAG_HEX },
    { "--i8", 'i', RTOPTION_REQ_INT8 },
    { "--u64", 1003, RTOPTION_REQ_UINT64 },
    { "--bool", 'B', RTOPTION_REQ_BOOL_ONOFF },
    { "--ip", 'I', RTOPTION_REQ_IPV4ADDR },
    { "--mac", 'M', RTOPTION_REQ_MACADDR },
    { "--uuid", 'U', RTOPTION_REQ_UUID },
    { "--disk", 1000, RTOPTION_REQ_STRING | RTOPTION_FLAG_INDEX },
    { "--port", 1001, RTOPTION_REQ_NOTHING | RTOPTION_FLAG_INDEX },
    { "--Name", 1002, RTOPTION_REQ_STRING | RTOPTION_FLAG_ICASE },
    { "--undefined", 1004, 11 },
    { "--strhex", 1005, RTOPTION_REQ_STRING | RTOPTION_FLAG_HEX },
    { nullptr, 'v', RTOPTION_REQ_NOTHING },
    { nullptr, 'w', RTOPTION_REQ_NOTHING },
};

std::vector<std::string> splitArgs(const std::string &strArgs)
{
    // '|' separates arguments so that a value may hold blanks.
    std::vector<std::string> aArgs{ "prog" };
    if (strArgs.empty())
        return aArgs;
    std::string::size_type off = 0;
    for (;;)
    {
        auto const offBar = strArgs.find('|', off);
        aArgs.push_back(strArgs.substr(off, offBar - off));
        if (offBar == std::string::npos)
            return aArgs;
        off = offBar + 1;
    }
}

std::string describeValue(const RTOPTIONSTATE &State, const RTOPTIONVALUE &Value)
{
    std::ostringstream Out;
    if (State.uIndex != UINT32_MAX)
        Out << "[" << State.uIndex << "]";
    switch (State.pDef->fFlags & RTOPTION_REQ_MASK)
    {
        case RTOPTION_REQ_NOTHING: break;
        case RTOPTION_REQ_STRING: Out << "=" << Value.psz; break;
        case RTOPTION_REQ_INT8: Out << "=" << int(Value.i8); break;
        case RTOPTION_REQ_UINT32: Out << "=" << Value.u32; break;
        case RTOPTION_REQ_UINT64: Out << "=" << Value.u64; break;
        case RTOPTION_REQ_BOOL_ONOFF: Out << "=" << int(Value.f); break;
        case RTOPTION_REQ_IPV4ADDR:
        {
            char sz[32];
            RTStrPrintf(sz, sizeof(sz), "=%u.%u.%u.%u", Value.IPv4Addr[0], Value.IPv4Addr[1], Value.IPv4Addr[2], Value.IPv4Addr[3]);
            Out << sz;
            break;
        }
        case RTOPTION_REQ_MACADDR:
        {
            char sz[32];
            RTStrPrintf(sz, sizeof(sz), "=%02x:%02x:%02x:%02x:%02x:%02x", Value.MacAddr[0], Value.MacAddr[1],
                        Value.MacAddr[2], Value.MacAddr[3], Value.MacAddr[4], Value.MacAddr[5]);
            Out << sz;
            break;
        }
        case RTOPTION_REQ_UUID:
        {
            char sz[48];
            RTStrPrintf(sz, sizeof(sz), "=%RTuuid", &Value.Uuid);
            Out << sz;
            break;
        }
        default: Out << "=?"; break;
    }
    return Out.str();
}

/** Every result of RTGetOpt until 0, one word each: "c=foo", "1000[3]=x", "arg:a", "VERR_...:psz". */
std::string parseAll(std::vector<std::string> &aArgs, uint32_t fFlags, std::vector<std::string> *paArgvAfter = nullptr)
{
    std::vector<char *> apszArgs;
    for (std::string &str : aArgs)
        apszArgs.push_back(str.data());
    RTOPTIONSTATE State;
    EXPECT_EQ(RTGetOptInit(&State, static_cast<int>(apszArgs.size()), apszArgs.data(), g_aOptions,
                           sizeof(g_aOptions) / sizeof(g_aOptions[0]), 1, fFlags), VINF_SUCCESS);
    std::string strResult;
    RTOPTIONVALUE Value;
    for (int i = 0; i < 32; i++)
    {
        int const ch = RTGetOpt(&State, &Value);
        if (ch == 0)
            break;
        if (!strResult.empty())
            strResult += " ";
        if (ch == VINF_GETOPT_NOT_OPTION)
            strResult += std::string("arg:") + Value.psz;
        else if (ch < 0)
        {
            strResult += RTErrGet(ch)->pszDefine;
            if (ch == VERR_GETOPT_UNKNOWN_OPTION)
                strResult += std::string(":") + Value.psz;
        }
        else
        {
            strResult += ch < 128 ? std::string(1, static_cast<char>(ch)) : std::to_string(ch);
            if ((State.pDef->fFlags & RTOPTION_REQ_MASK) == RTOPTION_REQ_NOTHING)
            {
                EXPECT_EQ(Value.pDef, State.pDef);
            }
            strResult += describeValue(State, Value);
        }
    }
    if (paArgvAfter)
        paArgvAfter->assign(apszArgs.begin() + 1, apszArgs.end());
    return strResult;
}

TEST(RTGetOpt, ResultsForCommandLines)
{
    struct
    {
        uint32_t fFlags;
        const char *pszArgs;
        const char *pszExpected;
    } const aCases[] = {
        // values attached, separated, empty and missing
        { 0, "--cstr=", "c=" },
        { 0, "--cstr", "VERR_GETOPT_REQUIRED_ARGUMENT_MISSING" },
        { 0, "--cstr|x|--cstr:y|--cstr=z", "c=x c=y c=z" },
        { 0, "-c=x|-c:y|-cz|-c|w", "c=x c=y c=z c=w" },
        { 0, "-c", "VERR_GETOPT_REQUIRED_ARGUMENT_MISSING" },
        // clusters
        { 0, "-abc|foo", "a b c=foo" },
        { 0, "-acfoo", "a c=foo" },
        { 0, "-azb|-v", "a VERR_GETOPT_UNKNOWN_OPTION:zb v" },
        // integers: decimal first, then hexadecimal after 0x; the base flags alone; failures go on
        { 0, "-u|0x10|-u|010|-o|010|-x|ff|-x|0XfF|--u64|18446744073709551615", "u=16 u=10 o=8 x=255 x=255 1003=18446744073709551615" },
        { 0, "-u|-1|-u|5 |-u|0x|-o|9|-u|4294967296|-a", "VERR_GETOPT_INVALID_ARGUMENT_FORMAT VERR_GETOPT_INVALID_ARGUMENT_FORMAT "
                                                    "VERR_GETOPT_INVALID_ARGUMENT_FORMAT VERR_GETOPT_INVALID_ARGUMENT_FORMAT "
                                                    "VERR_GETOPT_INVALID_ARGUMENT_FORMAT a" },
        { 0, "-i|-128|-i|128", "i=-128 VERR_GETOPT_INVALID_ARGUMENT_FORMAT" },
        // booleans, addresses, UUIDs
        { 0, "--bool|ON|--bool=off|--bool|maybe", "B=1 B=0 VERR_GETOPT_UNKNOWN_OPTION:maybe" },
        { 0, "--ip| 10.0.2.15 \t|--ip|10.0.2|--ip|10.0.2.256|--ip|1.2.3.4x", "I=10.0.2.15 VERR_GETOPT_INVALID_ARGUMENT_FORMAT "
                                                                      "VERR_GETOPT_INVALID_ARGUMENT_FORMAT VERR_GETOPT_INVALID_ARGUMENT_FORMAT" },
        { 0, "--mac|01:02::a4:05:FF|--mac|1:2:3:4:5|--mac|01:02:03:04:05:", "M=01:02:00:a4:05:ff VERR_GETOPT_INVALID_ARGUMENT_FORMAT "
                                                                        "VERR_GETOPT_INVALID_ARGUMENT_FORMAT" },
        { 0, "--uuid|03020100-0504-0706-0809-0a0b0c0d0e0f|--uuid|nope", "U=03020100-0504-0706-0809-0a0b0c0d0e0f VERR_GETOPT_INVALID_ARGUMENT_FORMAT" },
        // indexed options
        { 0, "--disk3=foo|--disk12|bar|--disk7:", "1000[3]=foo 1000[12]=bar 1000[7]=" },
        { 0, "--disk|--disk3", "VERR_GETOPT_INDEX_MISSING VERR_GETOPT_REQUIRED_ARGUMENT_MISSING" },
        { 0, "--disk3x=foo|--port12|--port|--port99999999999", "VERR_GETOPT_UNKNOWN_OPTION:--disk3x=foo 1001[12] VERR_GETOPT_INDEX_MISSING "
                                                           "VERR_GETOPT_INVALID_ARGUMENT_FORMAT" },
        // case-insensitive names, undefined types and base flags on strings
        { 0, "--NAME=x|--name|y", "1002=x 1002=y" },
        { 0, "--undefined=1|--strhex|x", "VERR_INTERNAL_ERROR VERR_INTERNAL_ERROR" },
        // standard options
        { 0, "-?|--help|-help|-h|--version|-version|-V", "h h h h V V V" },
        { RTOPTIONINIT_FLAGS_NO_STD_OPTS, "--help|-?|-V", "VERR_GETOPT_UNKNOWN_OPTION:--help VERR_GETOPT_UNKNOWN_OPTION:-? "
                                                         "VERR_GETOPT_UNKNOWN_OPTION:-V" },
        // non-options and "--"
        { 0, "plain|-z|--zz|-", "arg:plain VERR_GETOPT_UNKNOWN_OPTION:-z VERR_GETOPT_UNKNOWN_OPTION:--zz VERR_GETOPT_UNKNOWN_OPTION:-" },
        { 0, "-a|--|-b|--|c", "a arg:-b arg:-- arg:c" },
        { 0, "", "" },
    };
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.pszArgs);
        std::vector<std::string> aArgs = splitArgs(Case.pszArgs);
        EXPECT_EQ(parseAll(aArgs, Case.fFlags), Case.pszExpected);
    }
}

TEST(RTGetOpt, OptionsFirstReordersArgv)
{
    struct
    {
        const char *pszArgs;
        const char *pszExpected;
        const char *pszArgvAfter;
    } const aCases[] = {
        { "a|-v|b|-w", "v w arg:a arg:b", "-v -w a b" },
        { "x|-c|y|z", "c=y arg:x arg:z", "-c y x z" },
        { "x|-acy|z|--disk2|d", "a c=y 1000[2]=d arg:x arg:z", "-acy --disk2 d x z" },
        { "a|b|--|-v|c", "arg:a arg:b arg:-v arg:c", "-- a b -v c" },
        { "a|-z|b", "VERR_GETOPT_UNKNOWN_OPTION:-z arg:a arg:b", "-z a b" },
        { "a|b", "arg:a arg:b", "a b" },
        { "x|-c", "VERR_GETOPT_REQUIRED_ARGUMENT_MISSING arg:x", "-c x" },
    };
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.pszArgs);
        std::vector<std::string> aArgs = splitArgs(Case.pszArgs);
        std::vector<std::string> aAfter;
        EXPECT_EQ(parseAll(aArgs, RTOPTIONINIT_FLAGS_OPTS_FIRST, &aAfter), Case.pszExpected);
        std::string strAfter;
        for (const std::string &str : aAfter)
            strAfter += (strAfter.empty() ? "" : " ") + str;
        EXPECT_EQ(strAfter, Case.pszArgvAfter);
    }
}

TEST(RTGetOpt, FetchValueAndInitFlags)
{
    std::vector<std::string> aArgs = splitArgs("x|--u32|1|2|0x3|-a");
    std::vector<char *> apszArgs;
    for (std::string &str : aArgs)
        apszArgs.push_back(str.data());
    RTOPTIONSTATE State;
    int const cArgs = static_cast<int>(apszArgs.size());
    EXPECT_EQ(RTGetOptInit(&State, cArgs, apszArgs.data(), g_aOptions, 3, 1, 4), VERR_INVALID_PARAMETER);
    ASSERT_EQ(RTGetOptInit(&State, cArgs, apszArgs.data(), g_aOptions, sizeof(g_aOptions) / sizeof(g_aOptions[0]), 1,
                           RTOPTIONINIT_FLAGS_OPTS_FIRST), VINF_SUCCESS);
    RTOPTIONVALUE Value;
    EXPECT_EQ(RTGetOptFetchValue(&State, &Value, RTOPTION_REQ_UINT32), VERR_GETOPT_UNKNOWN_OPTION);
    ASSERT_EQ(RTGetOpt(&State, &Value), 'u');
    EXPECT_EQ(Value.u32, 1u);
    EXPECT_EQ(RTGetOptFetchValue(&State, &Value, RTOPTION_REQ_NOTHING), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTGetOptFetchValue(&State, &Value, RTOPTION_REQ_UINT32 | 0x100), VERR_INVALID_PARAMETER);
    ASSERT_EQ(RTGetOptFetchValue(&State, &Value, RTOPTION_REQ_UINT32), VINF_SUCCESS);
    EXPECT_EQ(Value.u32, 2u);
    ASSERT_EQ(RTGetOptFetchValue(&State, &Value, RTOPTION_REQ_UINT8 | RTOPTION_FLAG_HEX), VINF_SUCCESS);
    EXPECT_EQ(Value.u8, 3u);
    ASSERT_EQ(RTGetOptFetchValue(&State, &Value, RTOPTION_REQ_STRING), VINF_SUCCESS);
    EXPECT_STREQ(Value.psz, "-a");
    EXPECT_EQ(RTGetOptFetchValue(&State, &Value, RTOPTION_REQ_STRING), VERR_GETOPT_REQUIRED_ARGUMENT_MISSING);
    // The fetched values moved in front of the set-aside non-option.
    EXPECT_STREQ(apszArgs[6], "x");
    EXPECT_EQ(RTGetOpt(&State, &Value), VINF_GETOPT_NOT_OPTION);
    EXPECT_STREQ(Value.psz, "x");
    EXPECT_EQ(RTGetOpt(&State, &Value), 0);
}

TEST(RTGetOpt, PrintErrorMessages)
{
    RTOPTIONVALUE Value;
    Value.psz = "word";
    RTOPTIONVALUE ValueDef;
    ValueDef.pDef = &g_aOptions[2];
    RTOPTIONVALUE ValueNone;
    ValueNone.pDef = nullptr;
    CaptureFd Err(2);
    EXPECT_EQ(RTGetOptPrintError(VINF_GETOPT_NOT_OPTION, &Value), 2);
    EXPECT_EQ(RTGetOptPrintError('z', &Value), 2);
    EXPECT_EQ(RTGetOptPrintError(1000, &Value), 2);
    EXPECT_EQ(RTGetOptPrintError(VERR_GETOPT_UNKNOWN_OPTION, &Value), 2);
    EXPECT_EQ(RTGetOptPrintError(VERR_GETOPT_REQUIRED_ARGUMENT_MISSING, &ValueDef), 2);
    EXPECT_EQ(RTGetOptPrintError(VERR_GETOPT_INDEX_MISSING, &ValueNone), 2);
    EXPECT_EQ(Err.text(), "quilrt-tests: error: Invalid parameter: word\n"
                          "quilrt-tests: error: Unhandled option: -z\n"
                          "quilrt-tests: error: Unhandled option: 1000 (0x3e8)\n"
                          "quilrt-tests: error: Unknown option: 'word'\n"
                          "quilrt-tests: error: --cstr: The option requires a value, but none was given.\n"
                          "quilrt-tests: error: The option requires an index, but none was given.\n");
}

} // namespace
