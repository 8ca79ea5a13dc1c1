// The default logger of a separate process, configured only through its environment.
#include <gtest/gtest.h>

#include "temp-dir.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

/** Runs the demo with the three settings variables; returns its standard output. */
std::string runDemo(const TempDir &dir, unsigned cLines)
{
    std::string const strDest = "file=" + (dir / "t.log") + ";history=2;histsize=4096";
    setenv("QUIL_LOG", "all", 1);
    setenv("QUIL_LOG_FLAGS", "thread tid msprog", 1);
    setenv("QUIL_LOG_DEST", strDest.c_str(), 1);
    std::string const strCommand = std::string(QUIL_LOG_DEMO) + " " + std::to_string(cLines);
    FILE *pPipe = popen(strCommand.c_str(), "r");
    std::string strOut;
    if (pPipe)
    {
        char szBuf[512];
        size_t cb;
        while ((cb = fread(szBuf, 1, sizeof(szBuf), pPipe)) > 0)
            strOut.append(szBuf, cb);
        EXPECT_EQ(pclose(pPipe), 0);
    }
    unsetenv("QUIL_LOG");
    unsetenv("QUIL_LOG_FLAGS");
    unsetenv("QUIL_LOG_DEST");
    return strOut;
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

} // namespace
