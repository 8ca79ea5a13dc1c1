// The root object through the server program: a client in a fresh home folder, global extra
// data that the next server reads back, and a settings file the server cannot read.
#include "server-process.h"

#include <com/activation.h>
#include <glue/bstr.h>
#include <glue/error-info.h>
#include <glue/safearray.h>
#include <glue/utf8str.h>
#include <QuilAPI.h>
#include <QuilAPIProxies.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <fstream>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class RootProcessTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { registerQuilAPIProxies(); }
    void SetUp() override
    {
        m_home = m_folder.path() / "home";
        setenv("QUIL_USER_HOME", m_home.c_str(), 1);
        setenv("QUIL_COM_REGISTRY", (m_folder.path() / "registry").c_str(), 1);
        ASSERT_EQ(0, runServer({"--regserver"}, {}).rcExit);
    }
    void TearDown() override
    {
        waitForServerEnd();
        unsetenv("QUIL_USER_HOME");
        unsetenv("QUIL_COM_REGISTRY");
    }

    HRESULT activate(IQuillstone **ppRoot)
    {
        *ppRoot = nullptr;
        return CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                reinterpret_cast<void **>(ppRoot));
    }
    /** Until no server holds the home folder's instance lock any more. */
    bool waitForServerEnd()
    {
        return waitFor(
            [&] {
                int fd = ::open((m_home / "QuilSVC.lock").c_str(), O_RDWR | O_CLOEXEC);
                if (fd < 0)
                    return true;
                bool const fFree = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
                ::close(fd);
                return fFree;
            },
            30s);
    }
    static std::string str(const com::Bstr &bstr) { return com::Utf8Str(bstr).c_str(); }

    TestFolder m_folder;
    fs::path m_home;
};

TEST_F(RootProcessTest, FreshHomeThenExtraDataSurvivesTheServer)
{
    IQuillstone *pRoot = nullptr;
    ASSERT_EQ(S_OK, activate(&pRoot));
    com::Bstr bstr;
    EXPECT_EQ(S_OK, pRoot->get_Version(bstr.asOutParam()));
    EXPECT_EQ("4.1.0_Nox", str(bstr));
    EXPECT_EQ(S_OK, pRoot->get_HomeFolder(bstr.asOutParam()));
    EXPECT_EQ(m_home.string(), str(bstr));
    EXPECT_EQ(S_OK, pRoot->get_SettingsFilePath(bstr.asOutParam()));
    EXPECT_EQ((m_home / "Quillstone.xml").string(), str(bstr));
    {
        com::SafeIfaceArray<IGuestOSType> aTypes;
        ASSERT_EQ(S_OK, pRoot->get_GuestOSTypes(aTypes.outParam()));
        ASSERT_EQ(68u, aTypes.size());
        EXPECT_EQ(S_OK, aTypes[0]->get_Id(bstr.asOutParam()));
        EXPECT_EQ("Other", str(bstr));
    }
    ISystemProperties *pProps = nullptr;
    ASSERT_EQ(S_OK, pRoot->get_SystemProperties(&pProps));
    EXPECT_EQ(S_OK, pProps->get_DefaultHardDiskFormat(bstr.asOutParam()));
    EXPECT_EQ("QDI", str(bstr));
    pProps->Release();
    EXPECT_FALSE(fs::exists(m_home / "Quillstone.xml"));

    EXPECT_EQ(S_OK, pRoot->SetExtraData(com::Bstr("GUI/x").raw(), com::Bstr("1").raw()));
    pRoot->Release();
    ASSERT_TRUE(waitForServerEnd());

    ASSERT_EQ(S_OK, activate(&pRoot)); // a new server reads the file
    EXPECT_EQ(S_OK, pRoot->GetExtraData(com::Bstr("GUI/x").raw(), bstr.asOutParam()));
    EXPECT_EQ("1", str(bstr));
    pRoot->Release();
}

TEST_F(RootProcessTest, MalformedSettingsFailTheActivation)
{
    fs::create_directories(m_home);
    std::ofstream(m_home / "Quillstone.xml") << "<QuillstoneSettings><Global>";
    IQuillstone *pRoot = nullptr;
    EXPECT_TRUE(FAILED(activate(&pRoot)));
    EXPECT_EQ(nullptr, pRoot);
}

} // namespace
