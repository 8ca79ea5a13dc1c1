// The user home folder: from QUIL_USER_HOME made absolute, else ".Quillstone" in the home
// directory; created when missing.
#include <com/user-home.h>

#include <rt/err.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

// Runs the folder lookup through both sources and then through its argument errors, inside a
// temporary directory. Environment and working directory belong to the whole process, so the old
// values are saved first and put back at the end.
TEST(UserHomeFolder, FromTheVariableOrTheHomeDirectoryAndCreated)
{
    char szTemplate[] = "/tmp/quilcom-home-XXXXXX";
    ASSERT_NE(::mkdtemp(szTemplate), nullptr);
    fs::path const dir = szTemplate;
    fs::path const cwd = fs::current_path();
    const char *pszOldUserHome = std::getenv("QUIL_USER_HOME");
    // Copied because setenv may invalidate what getenv returned; the pointer itself serves later
    // just as a flag.
    std::string const strOldUserHome = pszOldUserHome ? pszOldUserHome : "";
    std::string const strOldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    // The relative value below is resolved against this directory.
    fs::current_path(dir);

    char szHome[PATH_MAX];
    ::setenv("QUIL_USER_HOME", "rel/home", 1);
    EXPECT_EQ(com::userHomeFolder(szHome, sizeof(szHome)), VINF_SUCCESS);
    EXPECT_EQ(std::string(szHome), (dir / "rel/home").string()) << "made absolute";
    EXPECT_TRUE(fs::is_directory(dir / "rel/home")) << "created with its parents";

    ::unsetenv("QUIL_USER_HOME");
    ::setenv("HOME", dir.c_str(), 1);
    EXPECT_EQ(com::userHomeFolder(szHome, sizeof(szHome)), VINF_SUCCESS);
    EXPECT_EQ(std::string(szHome), (dir / ".Quillstone").string());
    EXPECT_TRUE(fs::is_directory(dir / ".Quillstone"));

    EXPECT_EQ(com::userHomeFolder(nullptr, sizeof(szHome)), VERR_INVALID_POINTER);
    EXPECT_EQ(com::userHomeFolder(szHome, 0), VERR_BUFFER_OVERFLOW);
    // Four bytes cannot hold the absolute path.
    EXPECT_EQ(com::userHomeFolder(szHome, 4), VERR_BUFFER_OVERFLOW);

    // Leaves the temporary directory before it is removed.
    fs::current_path(cwd);
    ::setenv("HOME", strOldHome.c_str(), 1);
    if (pszOldUserHome)
        ::setenv("QUIL_USER_HOME", strOldUserHome.c_str(), 1);
    fs::remove_all(dir);
}
