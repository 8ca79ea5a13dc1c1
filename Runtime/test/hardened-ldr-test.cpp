// Verified loading: the folder walk's owner and mode rules, symbolic links, and the two load
// paths (a module by path, a bare name from the program's folder only).
#include <rt/hardened-ldr.h>

#include <rt/path.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class HardenedLdrTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char szTemplate[] = "/tmp/quilrt-hldr-XXXXXX"; // mode 0700, ours
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_strDir = szTemplate;
        m_strLib = m_strDir + "/plugin.so";
        fs::copy_file(QUIL_LDR_TESTLIB, m_strLib);
        chmod(m_strLib.c_str(), 0755);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_strDir, ec);
    }

    int load(const std::string &strPath, std::string *pstrMsg = nullptr)
    {
        RTERRINFOSTATIC ErrInfo{};
        ErrInfo.Core.fFlags = RTERRORINFO_MAGIC | RTERRORINFO_FLAGS_STATIC;
        ErrInfo.Core.cbMsg = sizeof(ErrInfo.szMsg);
        ErrInfo.Core.pszMsg = ErrInfo.szMsg;
        RTLDRHANDLE hMod = NIL_RTLDRHANDLE;
        int const rc = SUPR3HardenedLdrLoadPlugIn(strPath.c_str(), &hMod, &ErrInfo.Core);
        if (RT_SUCCESS(rc))
        {
            void *pv = nullptr;
            EXPECT_EQ(RTLdrGetSymbol(hMod, "quilrtLdrTestAnswer", &pv), VINF_SUCCESS);
            EXPECT_EQ(reinterpret_cast<int (*)()>(pv)(), 42);
            RTLdrClose(hMod);
        }
        else
            EXPECT_EQ(hMod, NIL_RTLDRHANDLE);
        if (pstrMsg)
            *pstrMsg = ErrInfo.szMsg;
        return rc;
    }

    std::string m_strDir, m_strLib;
};

TEST_F(HardenedLdrTest, ModeRulesOfTheFileAndItsFolders)
{
    EXPECT_EQ(load(m_strLib), VINF_SUCCESS); // below /tmp: root's sticky folder passes

    struct Case
    {
        bool fDir;
        mode_t fMode;
        int rc;
    };
    const Case aCases[] = {
        {true, 0770, VERR_SUPLIB_WRITE_NON_SYS_GROUP},
        {true, 0707, VERR_SUPLIB_WORLD_WRITABLE},
        {false, 0775, VERR_SUPLIB_WRITE_NON_SYS_GROUP},
        {false, 0757, VERR_SUPLIB_WORLD_WRITABLE},
        {true, 0755, VINF_SUCCESS},
    };
    for (Case const &c : aCases)
    {
        chmod(c.fDir ? m_strDir.c_str() : m_strLib.c_str(), c.fMode);
        std::string strMsg;
        EXPECT_EQ(load(m_strLib, &strMsg), c.rc) << std::oct << c.fMode;
        if (RT_FAILURE(c.rc))
        {
            EXPECT_NE(strMsg.find(c.fDir ? m_strDir : m_strLib), std::string::npos) << strMsg;
        }
        chmod(m_strDir.c_str(), 0700);
        chmod(m_strLib.c_str(), 0755);
    }

    // A sticky folder writable by all passes only when root owns it.
    chmod(m_strDir.c_str(), 01777);
    EXPECT_EQ(load(m_strLib), geteuid() == 0 ? VINF_SUCCESS : VERR_SUPLIB_WORLD_WRITABLE);
    chmod(m_strDir.c_str(), 0700);

    if (geteuid() == 0)
    {
        ASSERT_EQ(chown(m_strLib.c_str(), 4242, 4242), 0);
        EXPECT_EQ(load(m_strLib), VERR_SUPLIB_OWNER_NOT_ROOT);
    }
}

TEST_F(HardenedLdrTest, SymbolicLinksAndBadNames)
{
    fs::create_directory_symlink(m_strDir, m_strDir + "/via");
    EXPECT_EQ(load(m_strDir + "/via/plugin.so"), VINF_SUCCESS); // the folder's target is walked
    fs::create_symlink(m_strLib, m_strDir + "/link.so");
    EXPECT_EQ(load(m_strDir + "/link.so"), VERR_SUPLIB_SYMLINKS_ARE_NOT_PERMITTED);
    fs::create_directory(m_strDir + "/sub.so");
    EXPECT_EQ(load(m_strDir + "/sub.so"), VERR_SUPLIB_NOT_DIR_NOT_FILE);
    EXPECT_TRUE(RT_FAILURE(load(m_strDir + "/missing.so")));
    EXPECT_EQ(SUPR3HardenedVerifyPlugIn("relative.so", nullptr), VERR_SUPLIB_PATH_NOT_ABSOLUTE);
}

TEST_F(HardenedLdrTest, FolderTreesAdmitOnlyFoldersAndFilesOutOfOthersReach)
{
    fs::create_directories(m_strDir + "/sub/deeper");
    std::string const strDeepFile = m_strDir + "/sub/deeper/data";
    std::ofstream(strDeepFile) << "x";
    chmod(strDeepFile.c_str(), 0644);
    chmod((m_strDir + "/sub").c_str(), 0755);
    chmod((m_strDir + "/sub/deeper").c_str(), 0755);

    auto const verify = [](const std::string &strDir, bool fRecursive, bool fCheckFiles, std::string *pstrMsg) {
        RTERRINFOSTATIC ErrInfo{};
        ErrInfo.Core.fFlags = RTERRORINFO_MAGIC | RTERRORINFO_FLAGS_STATIC;
        ErrInfo.Core.cbMsg = sizeof(ErrInfo.szMsg);
        ErrInfo.Core.pszMsg = ErrInfo.szMsg;
        int const rc = SUPR3HardenedVerifyDir(strDir.c_str(), fRecursive, fCheckFiles, &ErrInfo.Core);
        *pstrMsg = ErrInfo.szMsg;
        return rc;
    };
    std::string strMsg;
    EXPECT_EQ(verify(m_strDir, true, true, &strMsg), VINF_SUCCESS) << strMsg;

    // A file deep down that others may write to: only when files are checked.
    chmod(strDeepFile.c_str(), 0646);
    EXPECT_EQ(verify(m_strDir, true, true, &strMsg), VERR_SUPLIB_WORLD_WRITABLE);
    EXPECT_NE(strMsg.find(strDeepFile), std::string::npos) << strMsg;
    EXPECT_EQ(verify(m_strDir, true, false, &strMsg), VINF_SUCCESS);
    EXPECT_EQ(verify(m_strDir, false, true, &strMsg), VINF_SUCCESS);
    chmod(strDeepFile.c_str(), 0644);

    // A folder below, a link anywhere below (even to a good target), and a FIFO.
    chmod((m_strDir + "/sub/deeper").c_str(), 0775);
    EXPECT_EQ(verify(m_strDir, true, false, &strMsg), VERR_SUPLIB_WRITE_NON_SYS_GROUP);
    EXPECT_NE(strMsg.find(m_strDir + "/sub/deeper"), std::string::npos) << strMsg;
    chmod((m_strDir + "/sub/deeper").c_str(), 0755);

    fs::create_symlink(m_strLib, m_strDir + "/sub/deeper/link");
    EXPECT_EQ(verify(m_strDir, true, false, &strMsg), VERR_SUPLIB_SYMLINKS_ARE_NOT_PERMITTED);
    EXPECT_NE(strMsg.find(m_strDir + "/sub/deeper/link"), std::string::npos) << strMsg;
    EXPECT_EQ(verify(m_strDir, false, false, &strMsg), VINF_SUCCESS); // not looked at without recursion
    fs::remove(m_strDir + "/sub/deeper/link");

    ASSERT_EQ(mkfifo((m_strDir + "/sub/fifo").c_str(), 0600), 0);
    EXPECT_EQ(verify(m_strDir, true, false, &strMsg), VERR_SUPLIB_NOT_DIR_NOT_FILE);
    EXPECT_NE(strMsg.find(m_strDir + "/sub/fifo"), std::string::npos) << strMsg;
    fs::remove(m_strDir + "/sub/fifo");

    // The folder itself: a link to it, a file, a relative path.
    fs::create_directory_symlink(m_strDir + "/sub", m_strDir + "/via");
    EXPECT_EQ(verify(m_strDir + "/via", true, true, &strMsg), VERR_SUPLIB_SYMLINKS_ARE_NOT_PERMITTED);
    fs::remove(m_strDir + "/via");
    EXPECT_EQ(verify(m_strLib, true, true, &strMsg), VERR_SUPLIB_IS_FILE);
    EXPECT_EQ(verify("relative", true, true, &strMsg), VERR_SUPLIB_PATH_NOT_ABSOLUTE);
    // A folder above it that others may write to.
    chmod(m_strDir.c_str(), 0777);
    EXPECT_EQ(verify(m_strDir + "/sub", false, false, &strMsg), VERR_SUPLIB_WRITE_NON_SYS_GROUP);
    chmod(m_strDir.c_str(), 0700);
}

TEST_F(HardenedLdrTest, BareNamesComeFromTheProgramFolderOnly)
{
    RTLDRHANDLE hMod = NIL_RTLDRHANDLE;
    EXPECT_EQ(SUPR3HardenedLdrLoadAppPriv(m_strLib.c_str(), &hMod, 0, nullptr), VERR_INVALID_PARAMETER);
    EXPECT_EQ(SUPR3HardenedLdrLoadAppPriv("plugin", &hMod, 1, nullptr), VERR_INVALID_PARAMETER);

    // On the library search path but not beside the program: not found.
    char const *pszOld = getenv("LD_LIBRARY_PATH");
    std::string const strOld = pszOld ? pszOld : "";
    setenv("LD_LIBRARY_PATH", m_strDir.c_str(), 1);
    EXPECT_TRUE(RT_FAILURE(SUPR3HardenedLdrLoadAppPriv("plugin", &hMod, 0, nullptr)));
    EXPECT_EQ(hMod, NIL_RTLDRHANDLE);
    if (pszOld)
        setenv("LD_LIBRARY_PATH", strOld.c_str(), 1);
    else
        unsetenv("LD_LIBRARY_PATH");

    // Beside the program it loads, with the suffix added.
    char szExecDir[RTPATH_MAX];
    ASSERT_EQ(RTPathExecDir(szExecDir, sizeof(szExecDir)), VINF_SUCCESS);
    std::string const strBeside = std::string(szExecDir) + "/quilrt-hldr-probe.so";
    fs::copy_file(m_strLib, strBeside, fs::copy_options::overwrite_existing);
    int const rc = SUPR3HardenedLdrLoadAppPriv("quilrt-hldr-probe", &hMod, 0, nullptr);
    fs::remove(strBeside);
    ASSERT_EQ(rc, VINF_SUCCESS);
    RTLdrClose(hMod);
}

} // namespace
