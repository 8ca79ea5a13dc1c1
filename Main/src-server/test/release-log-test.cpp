// The release log's phase lines, on a log that rotates by size.
#include <server/process/release-log.h>

#include <rt/err.h>
#include <rt/log.h>

#include "file-text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

TEST(ReleaseLog, RotationAndEndLines)
{
    fs::path const dir = fs::temp_directory_path() / ("quilsvc-log-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path const log = dir / "QuilSVC.log";
    ASSERT_EQ(VINF_SUCCESS, openServerReleaseLog(log.string(), 2, 4096, 86400));
    std::string const strHeader = readText(log);
    EXPECT_NE(std::string::npos, strHeader.find("Quillstone (XP)COM Server ")) << strHeader;
    for (int i = 0; i < 100; i++)
        RTLogRelPrintf("line %d of a release log that grows beyond its size limit\n", i);
    closeServerReleaseLog();

    std::string const strOld = readText(dir / "QuilSVC.log.1");
    std::string const strNew = readText(log);
    EXPECT_NE(std::string::npos, strOld.find("Log rotated - Log started ")) << strOld;
    EXPECT_LT(strNew.find("Log continuation - Log started "), strNew.find("line 99")) << strNew;
    EXPECT_NE(std::string::npos, strNew.find("End of log file - Log started ")) << strNew;
    // Every phase names the one start time.
    std::string const strStart = strHeader.substr(strHeader.find("Log opened ") + 11, 20);
    EXPECT_NE(std::string::npos, strNew.find("Log continuation - Log started " + strStart)) << strNew;
    fs::remove_all(dir);

    // A path that cannot be opened is reported, and the process goes on without a release log.
    EXPECT_TRUE(RT_FAILURE(openServerReleaseLog((dir / "missing" / "x.log").string(), 10, 104857600, 86400)));
    EXPECT_EQ(nullptr, RTLogRelDefaultInstance());
}

} // namespace
