// The user-profile probe: the folders of a temporary home through the join, a home whose
// folders are missing, and the program without a guest driver.
#include "diag-user-info.h"

#include <guest-machine-run.h>
#include <hgcm-join.h>

#include <rt/err.h>

#include <cstdlib>
#include <string>

#include <sys/stat.h>

namespace diag_user_info_test {

/** A home folder of the test's own, with the environment pointing at it while the test runs. */
class DiagUserInfo : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char szDir[] = "/tmp/diag-user-info-XXXXXX";
        ASSERT_NE(mkdtemp(szDir), nullptr);
        m_home = szDir;
        for (const char *pszName : {"HOME", "XDG_CONFIG_HOME", "APPDATA"})
        {
            const char *pszOld = std::getenv(pszName);
            m_saved.emplace_back(pszName, pszOld ? std::optional<std::string>(pszOld) : std::nullopt);
        }
        setenv("HOME", m_home.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        setenv("APPDATA", "C:\\Users\\quil\\AppData\\Roaming", 1);
    }
    void TearDown() override
    {
        for (auto const &[name, value] : m_saved)
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        std::string const cmd = "rm -rf '" + m_home + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }

    guestprog::RunResult Run()
    {
        return guestprog::RunEntry([](int, char **) { return diagUserInfoMain(); }, "diag-user-info", {});
    }

    std::string m_home;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(DiagUserInfo, BothFoldersAndTheEnvironment)
{
    hgcmjoin::GuestJoin join;
    ASSERT_EQ(join.InitStatus(), VINF_SUCCESS);
    ASSERT_EQ(mkdir((m_home + "/.config").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((m_home + "/Documents").c_str(), 0700), 0);
    guestprog::RunResult r = Run();
    EXPECT_EQ(r.iExit, 0);
    EXPECT_EQ(r.out, "SHGetFolderPathW (CSIDL_APPDATA) = " + m_home + "/.config\n"
                     "SHGetFolderPathW (CSIDL_PERSONAL) = " + m_home + "/Documents\n"
                     "Environment:\n\nAPPDATA = C:\\Users\\quil\\AppData\\Roaming\n");

    // Linux note: the documents entry of the user's folder list wins over "~/Documents".
    ASSERT_EQ(mkdir((m_home + "/Docs").c_str(), 0700), 0);
    FILE *pFile = std::fopen((m_home + "/.config/user-dirs.dirs").c_str(), "w");
    ASSERT_NE(pFile, nullptr);
    std::fputs("# written by a test\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", pFile);
    std::fclose(pFile);
    unsetenv("APPDATA");
    r = Run();
    EXPECT_NE(r.out.find("SHGetFolderPathW (CSIDL_PERSONAL) = " + m_home + "/Docs\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("APPDATA = <NULL>\n"), std::string::npos) << r.out;
}

TEST_F(DiagUserInfo, MissingApplicationDataSkipsDocuments)
{
    hgcmjoin::GuestJoin join;
    ASSERT_EQ(join.InitStatus(), VINF_SUCCESS);
    setenv("HOME", (m_home + "/missing").c_str(), 1);
    guestprog::RunResult r = Run();
    EXPECT_EQ(r.iExit, 1);
    EXPECT_EQ(r.out, "SHGetFolderPathW (CSIDL_APPDATA) returned error: 0x80004005\n"
                     "Environment:\n\nAPPDATA = C:\\Users\\quil\\AppData\\Roaming\n");
}

TEST_F(DiagUserInfo, AProgramOfAGuestMachine)
{
    guestprog::GuestMachineProcess machine(QUIL_GUEST_MACHINE_PROGRAM);
    ASSERT_TRUE(machine.Up());
    ASSERT_EQ(mkdir((m_home + "/.config").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((m_home + "/Documents").c_str(), 0700), 0);
    guestprog::RunResult r = guestprog::RunProgram(QUIL_DIAG_USER_INFO_PROGRAM, {}, {machine.Env()});
    EXPECT_EQ(r.iExit, 0) << r.out;
    EXPECT_EQ(r.out.rfind("SHGetFolderPathW (CSIDL_APPDATA) = " + m_home + "/.config\n", 0), 0u) << r.out;
}

TEST(DiagUserInfoProgram, WithoutAGuestDriver)
{
    // Linux note: the exit code -1 arrives as 255.
    guestprog::RunResult r = guestprog::RunProgram(QUIL_DIAG_USER_INFO_PROGRAM, {});
    EXPECT_EQ(r.iExit, 255);
    EXPECT_EQ(r.out, "QuglR3Init failed with rc=VERR_OPEN_FAILED.\n");
}

} // namespace diag_user_info_test
