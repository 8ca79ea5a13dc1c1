// The loggers of a separate process on the program frame: the default logger configured only
// through its environment, and both loggers flushed when the process exits.
#include <gtest/gtest.h>

#include "temp-dir.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

struct EnvVar
{
    const char *pszName;
    std::string strValue;
};

/** Runs the demo with the given variables set; returns its standard output and error. */
std::string runDemoWith(const std::vector<EnvVar> &aEnv, const std::string &strArgs, int iExpectedExit)
{
    for (const EnvVar &var : aEnv)
        setenv(var.pszName, var.strValue.c_str(), 1);
    std::string const strCommand = std::string(QUIL_LOG_DEMO) + " " + strArgs + " 2>&1";
    FILE *pPipe = popen(strCommand.c_str(), "r");
    std::string strOut;
    if (pPipe)
    {
        char szBuf[512];
        size_t cb;
        while ((cb = fread(szBuf, 1, sizeof(szBuf), pPipe)) > 0)
            strOut.append(szBuf, cb);
        int const iStatus = pclose(pPipe);
        EXPECT_TRUE(WIFEXITED(iStatus));
        EXPECT_EQ(WEXITSTATUS(iStatus), iExpectedExit) << strOut;
    }
    for (const EnvVar &var : aEnv)
        unsetenv(var.pszName);
    return strOut;
}

/** Runs the demo with the three settings variables; returns its standard output. */
std::string runDemo(const TempDir &dir, unsigned cLines)
{
    std::string const strDest = "file=" + (dir / "t.log") + ";history=2;histsize=4096";
    return runDemoWith({{"QUIL_LOG", "all"}, {"QUIL_LOG_FLAGS", "thread tid msprog"}, {"QUIL_LOG_DEST", strDest}},
                       std::to_string(cLines), 0);
}

std::string readFile(const std::string &strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> readLines(const std::string &strPath)
{
    std::ifstream in(strPath);
    std::vector<std::string> aLines;
    for (std::string strLine; std::getline(in, strLine);)
        aLines.push_back(strLine);
    return aLines;
}

// msprog (9 decimal digits), tid (16 hexadecimal digits), thread (the name padded to 8).
std::regex const g_rePrefixed("[0-9]{9} [0-9a-f]{16} demo     line [0-9]+ of the demo log");

TEST(RTLogProcess, DefaultLoggerFromEnvironmentRotatesItsFile)
{
    TempDir dir;
    std::string const strFile = dir / "t.log";
    EXPECT_EQ(runDemo(dir, 400), "user file=" + strFile + " history=2 histsize=4096\n");

    // 400 lines of about 60 bytes rotate a 4096-byte file more than three times.
    EXPECT_TRUE(std::ifstream(strFile).good());
    EXPECT_TRUE(std::ifstream(strFile + ".1").good());
    EXPECT_TRUE(std::ifstream(strFile + ".2").good());
    EXPECT_FALSE(std::ifstream(strFile + ".3").good());
    unsigned cLines = 0;
    for (const char *pszSuffix : {".2", ".1", ""})
    {
        std::vector<std::string> const aLines = readLines(strFile + pszSuffix);
        EXPECT_FALSE(aLines.empty());
        for (const std::string &strLine : aLines)
        {
            EXPECT_TRUE(std::regex_match(strLine, g_rePrefixed)) << strLine;
            cLines++;
        }
    }
    EXPECT_LT(cLines, 400u);  // the oldest lines went with the rotations
    EXPECT_GT(cLines, 2 * 4096 / 64);
}

TEST(RTLogProcess, FirstLineCarriesNoPrefix)
{
    TempDir dir;
    runDemo(dir, 3);
    std::vector<std::string> const aLines = readLines(dir / "t.log");
    ASSERT_EQ(aLines.size(), 3u);
    EXPECT_EQ(aLines[0], "line 0 of the demo log");
    EXPECT_TRUE(std::regex_match(aLines[1], g_rePrefixed)) << aLines[1];
    EXPECT_TRUE(std::regex_match(aLines[2], g_rePrefixed)) << aLines[2];
}

TEST(RTLogProcess, ExitFlushesBothLoggers)
{
    // Both loggers buffer; the demo flushes neither and returns from main.
    TempDir dir;
    std::string const strDefLog = dir / "def.log";
    std::string const strRelLog = dir / "rel.log";
    runDemoWith({{"QUIL_LOG_FLAGS", "buffered"}, {"QUIL_LOG_DEST", "file=" + strDefLog}, {"QUIL_DEMO_REL_LOG", strRelLog}},
                "2", 0);
    EXPECT_EQ(readFile(strDefLog), "line 0 of the demo log\nline 1 of the demo log\n");
    EXPECT_EQ(readFile(strRelLog), "release line of the demo\n");
}

TEST(RTLogProcess, FailedProgramPathIsWrittenToTheReleaseLog)
{
    TempDir dir;
    std::string const strRelLog = dir / "rel.log";
    std::string const strOut = runDemoWith(
        {{"QUIL_DEMO_REL_LOG", strRelLog}, {"QUIL_DEMO_PROGRAM_PATH", "/" + std::string(4067, 'x')}}, "", 3);
    EXPECT_EQ(strOut, "fatal error: RTR3Init: VERR_BUFFER_OVERFLOW\n");
    std::string const strLog = readFile(strRelLog);
    EXPECT_TRUE(std::regex_match(strLog, std::regex("AssertLogRel [^\n]*init\\.cpp\\([0-9]+\\) rtR3InitBody: RT_SUCCESS_NP\\(rc\\)\n"
                                                    "Failed to get executable directory path, rc=VERR_BUFFER_OVERFLOW!\n")))
        << strLog;
}

} // namespace
