// The machine's release log: rotation of older logs and screenshots, the header, failures.
#include "power-fixture.h"

#include <main/package-type.h>

#include <rt/buildconfig.h>
#include <rt/mp.h>
#include <rt/process.h>

#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace {

/** The files of a folder with their contents. */
std::map<std::string, std::string> releaseLogTestFiles(const fs::path &dir)
{
    std::map<std::string, std::string> files;
    for (auto const &rEntry : fs::directory_iterator(dir))
    {
        std::ifstream file(rEntry.path(), std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        files[rEntry.path().filename().string()] = text.str();
    }
    return files;
}

} // namespace

TEST_F(PowerTest, ReleaseLogRotation)
{
    using Files = std::map<std::string, std::string>;
    struct Case
    {
        ULONG cHistory;
        Files before;
        Files after; ///< "Quil.log" stands for the new log
    } const aCases[] = {
        {3,
         {{"Quil.log", "L0"}, {"Quil.log.1", "L1"}, {"Quil.log.2", "L2"}, {"Quil.png", "P0"}, {"Quil.png.1", "P1"},
          {"Quil.png.3", "stale"}},
         {{"Quil.log", ""}, {"Quil.log.1", "L0"}, {"Quil.log.2", "L1"}, {"Quil.log.3", "L2"}, {"Quil.png.1", "P0"},
          {"Quil.png.2", "P1"}}},
        // No history: the log is written over.
        {0, {{"Quil.log", "L0"}, {"Quil.png", "P0"}}, {{"Quil.log", ""}, {"Quil.png", "P0"}}},
        // Only the base log: the screenshot's renames find no source, so no copy stays behind.
        {2, {{"Quil.log", "L0"}, {"Quil.png.2", "stale"}}, {{"Quil.log", ""}, {"Quil.log.1", "L0"}}},
    };
    lockConsole();
    fs::path const logs = m_dir / "Logs";
    for (Case const &c : aCases)
    {
        SCOPED_TRACE(c.cHistory);
        fs::remove_all(logs);
        fs::create_directories(logs);
        for (auto const &[strName, strText] : c.before)
            std::ofstream(logs / strName) << strText;
        m_record.settings.cLogHistory = c.cHistory;
        ASSERT_EQ(S_OK, ConsoleTestAccess::openReleaseLog(consoleObj()));
        RTLogFlush(RTLogRelDefaultInstance());
        Files after = releaseLogTestFiles(logs);
        ASSERT_TRUE(after.count("Quil.log"));
        EXPECT_EQ(0u, after["Quil.log"].find("Quillstone ")) << after["Quil.log"];
        after["Quil.log"].clear();
        EXPECT_EQ(c.after, after);
    }
}

TEST_F(PowerTest, ReleaseLogHeader)
{
    // A machine whose firmware tables tell only the product name.
    fs::path const root = m_dir / "root";
    fs::create_directories(root / "sys/class/dmi/id");
    std::ofstream(root / "sys/class/dmi/id/product_name") << "Example Board\n";
    RTMpTestSetRoot(root.c_str());
    lockConsole();
    HRESULT const hrc = ConsoleTestAccess::openReleaseLog(consoleObj());
    RTMpTestSetRoot(nullptr);
    ASSERT_EQ(S_OK, hrc);
    std::string const strLog = releaseLog();

    char szFirst[256];
    std::snprintf(szFirst, sizeof(szFirst), "Quillstone %s r%u %s (", RTBldCfgVersion(), RTBldCfgRevision(),
                  RTBldCfgTargetDotArch());
    EXPECT_EQ(0u, strLog.find(szFirst)) << strLog;
    EXPECT_NE(std::string::npos, strLog.find(") release log\r\n")) << strLog;
    char szExec[4100] = "";
    RTProcGetExecutablePath(szExec, sizeof(szExec));
    for (std::string const &strLine :
         {std::string("Log opened "), std::string("OS Product: "), std::string("DMI Product Name: Example Board\r\n"),
          std::string("Host RAM: 16384MB RAM, available: 8192MB\r\n"), "Executable: " + std::string(szExec) + "\r\n",
          "Process ID: " + std::to_string(RTProcSelf()) + "\r\n",
          "Package type: " + std::string(buildPackageType()) + " (Nox)\r\n"})
        EXPECT_NE(std::string::npos, strLog.find(strLine)) << strLine << "\n" << strLog;
    // A query that fails leaves its line out, and no empty line behind.
    EXPECT_EQ(std::string::npos, strLog.find("DMI Product Version")) << strLog;
    std::istringstream lines(strLog);
    for (std::string strLine; std::getline(lines, strLine);)
        EXPECT_NE(std::string::npos, strLine.find_first_not_of("0123456789:. \r")) << strLog; // not a bare time stamp
}

TEST_F(PowerTest, ReleaseLogFailures)
{
    lockConsole();
    // Without a log folder the power-up ends before its thread.
    m_record.fail("LogFolder", E_UNEXPECTED);
    ComPtr<IProgress> pProgress;
    EXPECT_EQ(E_UNEXPECTED, m_pConsole->PowerUp(pProgress.asOutParam()));
    EXPECT_EQ(std::vector<HRESULT>{E_UNEXPECTED}, m_record.endPowerUpResults);
    m_record.failures.clear();

    // A folder that cannot be made: the logger cannot open its file.
    std::ofstream(m_dir / "file") << "x";
    m_record.settings.strLogFolder = (m_dir / "file" / "Logs").string();
    EXPECT_EQ(E_FAIL, ConsoleTestAccess::openReleaseLog(consoleObj()));
    std::string const strError = lastErrorText();
    EXPECT_EQ(0u, strError.find("Failed to open release log (")) << strError;
    EXPECT_NE(std::string::npos, strError.find(", VERR_")) << strError;
}
