// Serving: the home folder and release log, ending on SIGTERM and when idle.
#include "server-process.h"

#include <rt/buildconfig.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool contains(const std::string &strText, const std::string &strPart)
{
    return strText.find(strPart) != std::string::npos;
}

// Neither "not" nor "yet" exists beforehand, so the log can appear only if the server creates the
// whole path.
TEST(ServerServing, HomeFolderReleaseLogAndTermination)
{
    TestFolder folder;
    fs::path const home = folder.path() / "not" / "yet";
    fs::path const log = home / "QuilSVC.log";
    ServerProcess server({"--helper"}, {"QUIL_USER_HOME=" + home.string(), "QUIL_COM_REGISTRY=" +
                                                                                (folder.path() / "reg").string()});
    ASSERT_TRUE(waitFor([&] { return contains(readFile(log), "Package type:"); })) << readFile(log);
    // "--helper" without its value is ignored: the server serves on.
    EXPECT_EQ(-1, server.waitExit(300ms));

    // The poll stops as soon as the words appear, perhaps in mid-line, so the log is read again
    // for the complete header.
    std::string const strHeader = readFile(log);
    for (const std::string &strLine :
         {std::string("Quillstone (XP)COM Server ") + RTBldCfgVersion() + " r" + RTBldCfgRevisionStr() + " " +
              RTBldCfgTargetDotArch() + " (",
          std::string(") release log\r\n"), std::string("Log opened "), std::string("OS Product: "),
          std::string("OS Release: "), std::string("OS Version: "), std::string("OS Service Pack: \r\n"),
          std::string("Executable: ") + fs::canonical(QUIL_SVC_PATH).string() + "\r\n",
          std::string("Process ID: ") + std::to_string(server.pid()) + "\r\n",
          std::string("Package type: ") + "LINUX_64BITS_GENERIC (Nox)\r\n"})
        EXPECT_TRUE(contains(strHeader, strLine)) << strLine << "\n" << strHeader;

    server.terminate();
    // Exit status 0 shows that the server handled SIGTERM; the signal's default action would give
    // 143.
    EXPECT_EQ(0, server.waitExit());
    EXPECT_TRUE(contains(readFile(log), "End of log file - Log started ")) << readFile(log);
}

// Sets no QUIL_TEST_SVC_QUIET_MS, because the time check below counts on the normal quiet period.
// A short one inherited from the environment would make it fail.
TEST(ServerServing, ActivationStartWithoutAClientEndsAfterTheQuietPeriod)
{
    TestFolder folder;
    auto const tsStart = std::chrono::steady_clock::now();
    fs::create_directories(folder.path() / "profile");
    ServerProcess server({"-Embedding"}, {"QUIL_USER_HOME=" + folder.path().string(),
                                          "HOME=" + (folder.path() / "profile").string()});
    // Started for an activation, it works in the user's profile folder.
    fs::path const cwd = "/proc/" + std::to_string(server.pid()) + "/cwd";
    // The server changes folder some time after its start, hence the poll. An unreadable link
    // gives an empty path, which counts as not yet.
    EXPECT_TRUE(waitFor([&] {
        std::error_code ec;
        return fs::read_symlink(cwd, ec) == folder.path() / "profile";
    }));
    EXPECT_EQ(0, server.waitExit());
    auto const elapsed = std::chrono::steady_clock::now() - tsStart;
    // The clock started before the server did, so startup only adds to the time. The bound lies
    // half a second below the six-second sum.
    EXPECT_GE(elapsed, 5500ms); // five quiet seconds and the one-second pause
    EXPECT_TRUE(contains(readFile(folder.path() / "QuilSVC.log"), "End of log file"));
}

// The folder "missing" is never created, so the log file cannot be opened. The -1 after one second
// means that the server is still running; had it given up, its exit status would come back
// instead.
TEST(ServerServing, ReleaseLogThatCannotOpenIsReportedAndServingGoesOn)
{
    TestFolder folder;
    ServerProcess server({"--logfile", (folder.path() / "missing" / "x.log").string()},
                         {"QUIL_USER_HOME=" + folder.path().string()});
    EXPECT_EQ(-1, server.waitExit(1s));
    server.terminate();
    EXPECT_EQ(0, server.waitExit());
}

} // namespace
