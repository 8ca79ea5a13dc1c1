// The Win32 registry calls over a registry store of the test's own.
#include <win/registry.h>

#include <com/registry.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class WinRegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char szDir[] = "/tmp/quilwin-registry-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(szDir));
        m_strDir = szDir;
        ::setenv("QUIL_COM_REGISTRY", (m_strDir + "/store").c_str(), 1);
        ASSERT_EQ(S_OK, com::RegSetValue("HKEY_LOCAL_MACHINE\\SYSTEM\\Test", "Name", "ab\xc3\xa9"));
    }
    void TearDown() override
    {
        ::unsetenv("QUIL_COM_REGISTRY");
        EXPECT_EQ(0, std::system(("rm -rf '" + m_strDir + "'").c_str()));
    }

    std::string m_strDir;
};

TEST_F(WinRegistryTest, OpensKeysAndReadsStringValues)
{
    win::HKEY hKey = nullptr;
    ASSERT_EQ(win::ERROR_SUCCESS, win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, u"system\\TEST", 0, win::KEY_READ, &hKey));

    // The size alone, then too small a buffer, then the whole value with its terminator.
    uint32_t cb = 0, uType = 0;
    EXPECT_EQ(win::ERROR_SUCCESS, win::RegQueryValueExW(hKey, u"name", nullptr, &uType, nullptr, &cb));
    EXPECT_EQ(8u, cb);
    EXPECT_EQ(win::REG_SZ, uType);
    char16_t awc[8] = {u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x'};
    cb = 6;
    EXPECT_EQ(win::ERROR_MORE_DATA, win::RegQueryValueExW(hKey, u"Name", nullptr, nullptr, reinterpret_cast<uint8_t *>(awc), &cb));
    EXPECT_EQ(8u, cb);
    EXPECT_EQ(u'x', awc[0]);
    cb = sizeof(awc);
    EXPECT_EQ(win::ERROR_SUCCESS, win::RegQueryValueExW(hKey, u"Name", nullptr, nullptr, reinterpret_cast<uint8_t *>(awc), &cb));
    EXPECT_EQ(8u, cb);
    EXPECT_EQ(std::u16string(u"ab\u00e9"), std::u16string(awc));

    EXPECT_EQ(win::ERROR_FILE_NOT_FOUND, win::RegQueryValueExW(hKey, u"Other", nullptr, nullptr, nullptr, &cb));
    win::HKEY hMissing = reinterpret_cast<win::HKEY>(1);
    EXPECT_EQ(win::ERROR_FILE_NOT_FOUND, win::RegOpenKeyExW(hKey, u"Sub", 0, win::KEY_READ, &hMissing));
    EXPECT_EQ(nullptr, hMissing);
    EXPECT_EQ(win::ERROR_ACCESS_DENIED, win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, u"SYSTEM", 0, 0x20006, &hMissing));
    EXPECT_EQ(win::ERROR_INVALID_HANDLE, win::RegOpenKeyExW(reinterpret_cast<win::HKEY>(uintptr_t(0x80000001)), u"SYSTEM", 0,
                                                           win::KEY_READ, &hMissing));

    // An open key is its path: once removed from the store, its values are gone too.
    ASSERT_EQ(S_OK, com::RegDeleteKey("HKEY_LOCAL_MACHINE\\SYSTEM\\Test"));
    EXPECT_EQ(win::ERROR_FILE_NOT_FOUND, win::RegQueryValueExW(hKey, u"Name", nullptr, nullptr, nullptr, &cb));
    EXPECT_EQ(win::ERROR_SUCCESS, win::RegCloseKey(hKey));
}

TEST(WinRegistryErrors, BecomeWin32FacilityResults)
{
    EXPECT_EQ(S_OK, win::HRESULT_FROM_WIN32(win::ERROR_SUCCESS));
    EXPECT_EQ(static_cast<HRESULT>(0x80070002), win::HRESULT_FROM_WIN32(win::ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(static_cast<HRESULT>(0x800700EA), win::HRESULT_FROM_WIN32(win::ERROR_MORE_DATA));
    EXPECT_EQ(static_cast<HRESULT>(0x80072345), win::HRESULT_FROM_WIN32(0x12345));
}

} // namespace
