// Assertion reports: the exported buffers, standard error, the loggers, quiet mode and the panic
// decision.
#include <rt/assert.h>
#include <rt/env.h>
#include <rt/err.h>
#include <rt/log.h>

#include <gtest/gtest.h>

#include "capture-fd.h"
#include "temp-dir.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Raises assertion reports by calling the reporting functions directly and compares the exported
// buffers, the captured standard error and the log files with the exact text expected. The two
// variadic helpers here exist to reach the entry points that take a va_list. Quiet mode, the
// may-panic switch, QUIL_ASSERT and the installed loggers are process-wide, so each test that
// changes one of them puts it back or clears it before it ends.
void msg2(const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    RTAssertMsg2V(pszFormat, va);
    va_end(va);
}

void msg2Add(const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    RTAssertMsg2AddV(pszFormat, va);
    va_end(va);
}

TEST(RTAssert, FirstPartTextGlobalsAndStandardError)
{
    CaptureFd Err(2);
    // An arbitrary value that the report must leave in place, although it writes to standard
    // error.
    errno = EDOM;
    RTAssertMsg1Weak("x != 0", 42, "file.cpp", "foo");
    EXPECT_EQ(errno, EDOM);
    RTAssertMsg1("y", 7, nullptr, nullptr);
    std::string const strErr = Err.text();
    EXPECT_EQ(strErr, "\n!!Assertion Failed!!\nExpression: x != 0\nLocation  : file.cpp(42) foo\n"
                      "\n!!Assertion Failed!!\nExpression: y\nLocation  : <none>(7) \n");
    EXPECT_EQ(g_u32RTAssertLine, 7u);
    EXPECT_EQ(g_pszRTAssertFile, nullptr);
    EXPECT_STREQ(g_pszRTAssertExpr, "y");
}

TEST(RTAssert, QuietFillsTheBuffersButWritesNothing)
{
    bool const fOld = RTAssertSetQuiet(true);
    EXPECT_TRUE(RTAssertAreQuiet());
    CaptureFd Err(2);
    RTAssertMsg1Weak("a == b", 3, "q.cpp", "quiet");
    RTAssertMsg2Weak("value %d\n", 5);
    EXPECT_EQ(Err.text(), "");
    EXPECT_STREQ(g_szRTAssertMsg1, "\n!!Assertion Failed!!\nExpression: a == b\nLocation  : q.cpp(3) quiet\n");
    EXPECT_STREQ(g_szRTAssertMsg2, "value 5\n");
    EXPECT_STREQ(g_pszRTAssertFunction, "quiet");
    EXPECT_EQ(g_u32RTAssertLine, 3u);
    // The setter returns the previous value, so restoring the old mode also proves that quiet was
    // still on.
    EXPECT_TRUE(RTAssertSetQuiet(fOld));
}

TEST(RTAssert, SecondPartAppendsUntilTheBufferIsNearlyFull)
{
    CaptureFd Err(2);
    msg2("%s=%d;", "first", 1);
    RTAssertMsg2AddWeak(" more %s", "text");
    EXPECT_STREQ(g_szRTAssertMsg2, "first=1; more text");

    // At 4,092 characters appending stops, though the text is still written out.
    std::string const strLong(4092, 'x');
    msg2("%s", strLong.c_str());
    msg2Add("tail");
    EXPECT_EQ(std::string(g_szRTAssertMsg2), strLong);
    // One character below the limit the piece is still appended whole: 4,091 + 4 gives 4,095
    // characters.
    msg2("%s", std::string(4091, 'y').c_str());
    msg2Add("tail");
    EXPECT_EQ(std::string(g_szRTAssertMsg2), std::string(4091, 'y') + "tail");
    std::string const strErr = Err.text();
    // 18 is the length of "first=1; more text", the first output captured.
    EXPECT_EQ(strErr.substr(0, 18), "first=1; more text");
    // A dropped piece is still written out.
    EXPECT_NE(strErr.find(strLong + "tail"), std::string::npos);
    EXPECT_EQ(strErr.substr(strErr.size() - 8), "yyyytail");
}

TEST(RTAssert, ShouldPanicFollowsTheSwitchAndQuilAssert)
{
    // The test main turned may-panic off.
    EXPECT_FALSE(RTAssertMayPanic());
    // Even a value that asks for a panic has no effect while the switch is off.
    RTEnvSet("QUIL_ASSERT", "panic");
    EXPECT_FALSE(RTAssertShouldPanic());

    // Returns the previous setting, hence false here and true at the end of the test.
    EXPECT_FALSE(RTAssertSetMayPanic(true));
    struct
    {
        const char *pszValue;
        bool fPanic;
    } const aCases[] = {
        { nullptr, true }, { "breakpoint", true }, { "panic", true }, { "Panic", false }, { "", false }, { "no", false },
    };
    // With the switch on, the variable decides. An unset variable means panic, and the comparison
    // is case-sensitive: "panic" does, "Panic" does not.
    for (const auto &Case : aCases)
    {
        SCOPED_TRACE(Case.pszValue ? Case.pszValue : "(unset)");
        if (Case.pszValue)
            setenv("QUIL_ASSERT", Case.pszValue, 1);
        else
            RTEnvUnset("QUIL_ASSERT");
        EXPECT_EQ(RTAssertShouldPanic(), Case.fPanic);
    }
    EXPECT_TRUE(RTAssertSetMayPanic(false));
    RTEnvUnset("QUIL_ASSERT");
}

/** A buffered instance writing to a file, installed as the default or the release logger. */
class InstalledLogger
{
public:
    InstalledLogger(const TempDir &dir, const char *pszName, PRTLOGGER (*pfnSet)(PRTLOGGER))
        : m_strFile(dir / pszName), m_pfnSet(pfnSet)
    {
        // The path is passed as an argument to "%s" because this parameter is a format string.
        EXPECT_EQ(RTLogCreate(&m_pLogger, RTLOGFLAGS_BUFFERED, nullptr, nullptr, 0, nullptr, 0, "%s", m_strFile.c_str()),
                  VINF_SUCCESS);
        m_pOld = m_pfnSet(m_pLogger);
    }
    ~InstalledLogger()
    {
        // The old logger goes back first, so the one being destroyed is no longer installed.
        uninstall();
        RTLogDestroy(m_pLogger);
    }
    InstalledLogger(const InstalledLogger &) = delete;
    InstalledLogger &operator=(const InstalledLogger &) = delete;

    void uninstall()
    {
        if (m_pfnSet)
            m_pfnSet(m_pOld);
        // Marks the work as done: the destructor calls this again after an explicit uninstall, and
        // a second restore could displace a logger set since.
        m_pfnSet = nullptr;
    }
    /** What reached the file; nothing is flushed here. */
    std::string text() const
    {
        std::ifstream in(m_strFile, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string m_strFile;
    PRTLOGGER (*m_pfnSet)(PRTLOGGER);
    PRTLOGGER m_pLogger = nullptr;
    PRTLOGGER m_pOld = nullptr;
};

TEST(RTAssert, ReportsReachTheLoggers)
{
    // Declared first and so destroyed last, after the loggers whose files lie in it.
    TempDir dir;
    InstalledLogger Def(dir, "def.log", RTLogSetDefaultInstance);
    InstalledLogger Rel(dir, "rel.log", RTLogRelSetDefaultInstance);
    CaptureFd Err(2);

    // The first part goes to the release logger when there is one, else to the default logger;
    // the second part goes to both. Each write is flushed, and errno stays as it was.
    std::string const strRel = "\n!!Assertion Failed!!\nExpression: rel\nLocation  : a.cpp(1) f\n";
    errno = EDOM;
    RTAssertMsg1Weak("rel", 1, "a.cpp", "f");
    EXPECT_EQ(errno, EDOM);
    // The logger is buffered, so finding the text in the file already shows that the report
    // flushed it.
    EXPECT_EQ(Rel.text(), strRel);
    EXPECT_EQ(Def.text(), "");
    RTAssertMsg2Weak("two %d\n", 2);
    EXPECT_EQ(Rel.text(), strRel + "two 2\n");
    EXPECT_EQ(Def.text(), "two 2\n");

    Rel.uninstall();
    RTAssertMsg1Weak("def", 3, "b.cpp", "g");
    EXPECT_EQ(Def.text(), "two 2\n\n!!Assertion Failed!!\nExpression: def\nLocation  : b.cpp(3) g\n");
    RTAssertMsg2AddWeak("%s\n", "added");

    // Quiet reports reach no logger.
    bool const fOld = RTAssertSetQuiet(true);
    RTAssertMsg1Weak("quiet", 4, "c.cpp", "h");
    RTAssertMsg2Weak("quiet\n");
    RTAssertSetQuiet(fOld);

    // Nothing was added to this file after its logger was uninstalled.
    EXPECT_EQ(Rel.text(), strRel + "two 2\n");
    EXPECT_EQ(Def.text(), "two 2\n\n!!Assertion Failed!!\nExpression: def\nLocation  : b.cpp(3) g\nadded\n");
    EXPECT_NE(Err.text().find("two 2\n"), std::string::npos);
}

} // namespace
