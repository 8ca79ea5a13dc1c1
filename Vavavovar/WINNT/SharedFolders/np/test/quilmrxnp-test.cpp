// The shared-folders network provider through the router, in the test's process acting as a
// program of a guest machine that runs the redirector with the host's shared folders behind it.
#include <guest-machine-run.h>

#include <mpr/mpr-kernel.h>
#include <mpr/winnetwk.h>

#include <winreg/winreg.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <dlfcn.h>

namespace quilmrxnp_test {

std::string narrow(const std::u16string &str)
{
    return std::string(str.begin(), str.end());
}

class QuilMrxnp : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_pMachine = new guestprog::GuestMachineProcess(QUIL_GUEST_MACHINE_PROGRAM, {"--driver", QUIL_SF_IMAGE});
        ASSERT_TRUE(s_pMachine->Up());
        char szHome[] = "/tmp/quilmrxnp-XXXXXX";
        ASSERT_TRUE(mkdtemp(szHome));
        s_home = szHome;
        for (const char *pszShare : {"docs", "pics"})
        {
            std::filesystem::create_directories(s_home / pszShare);
            ASSERT_EQ(s_pMachine->Host({"sf-add", pszShare, (s_home / pszShare).string()}).iExit, 0);
        }
        std::ofstream(s_home / "docs" / "hello.txt") << "hello from docs\n";
        setenv("QUIL_GUEST_MACHINE", s_pMachine->Socket().c_str(), 1);
        setenv(kszMprLibraryDirEnv, QUIL_MRXNP_DIR, 1);
        HKEY hKey = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kszMprOrderKey, KEY_WRITE, &hKey), 0);
        static char const szOrder[] = "NoSuchProvider,QuilMRXNP";
        ASSERT_EQ(RegSetValueExA(hKey, kszMprOrderValue, 0, REG_SZ, szOrder, sizeof(szOrder)), 0);
        RegCloseKey(hKey);
    }
    static void TearDownTestSuite()
    {
        delete s_pMachine;
        s_pMachine = nullptr;
        std::error_code ec;
        std::filesystem::remove_all(s_home, ec);
    }

    static uint32_t Map(const char16_t *pwszLocal, const char16_t *pwszRemote, uint32_t uType = RESOURCETYPE_DISK)
    {
        NETRESOURCEW res{};
        res.dwType = uType;
        res.lpLocalName = const_cast<char16_t *>(pwszLocal);
        res.lpRemoteName = const_cast<char16_t *>(pwszRemote);
        return WNetAddConnection2W(&res, nullptr, nullptr, 0);
    }
    /** The drive's link target, or "" when there is none. */
    static std::u16string Link(const char16_t *pwszDrive)
    {
        char16_t awc[300];
        return mpr::QueryDosDeviceW(pwszDrive, awc, 300) ? std::u16string(awc) : std::u16string();
    }
    /** Every entry of an enumeration, as "<local>|<remote>|<scope>/<type>/<display>/<usage>". */
    static std::vector<std::string> Enumerate(uint32_t uScope, const char16_t *pwszRemote, uint32_t *puOpen = nullptr)
    {
        NETRESOURCEW res{};
        res.lpRemoteName = const_cast<char16_t *>(pwszRemote);
        HANDLE_NET hEnum = nullptr;
        uint32_t const uOpen = WNetOpenEnumW(uScope, RESOURCETYPE_ANY, 0, pwszRemote ? &res : nullptr, &hEnum);
        if (puOpen)
            *puOpen = uOpen;
        std::vector<std::string> entries;
        if (uOpen)
            return entries;
        for (int i = 0; i < 40; i++)
        {
            alignas(8) uint8_t ab[1024];
            uint32_t cEntries = 0xFFFFFFFF, cb = sizeof(ab);
            uint32_t const uError = WNetEnumResourceW(hEnum, &cEntries, ab, &cb);
            if (uError == WN_NO_MORE_ENTRIES)
                break;
            EXPECT_EQ(uError, WN_SUCCESS);
            if (uError)
                break;
            for (uint32_t j = 0; j < cEntries; j++)
            {
                auto const &r = reinterpret_cast<const NETRESOURCEW *>(ab)[j];
                EXPECT_EQ(std::u16string(r.lpProvider), u"Quillstone Shared Folders");
                EXPECT_EQ(r.lpComment, nullptr);
                entries.push_back(narrow(r.lpLocalName ? r.lpLocalName : u"") + "|" + narrow(r.lpRemoteName) + "|"
                                  + std::to_string(r.dwScope) + "/" + std::to_string(r.dwType) + "/"
                                  + std::to_string(r.dwDisplayType) + "/" + std::to_string(r.dwUsage));
            }
        }
        EXPECT_EQ(WNetCloseEnum(hEnum), WN_SUCCESS);
        return entries;
    }

    static guestprog::GuestMachineProcess *s_pMachine;
    static std::filesystem::path s_home;
};

guestprog::GuestMachineProcess *QuilMrxnp::s_pMachine = nullptr;
std::filesystem::path QuilMrxnp::s_home;

TEST_F(QuilMrxnp, MapsADriveThroughTheRedirectorReadsItsFilesAndCancelsIt)
{
    ASSERT_EQ(Map(u"x:", u"\\\\quilsvr\\docs"), WN_SUCCESS);
    EXPECT_EQ(Link(u"X:"), u"\\Device\\QuilMiniRdr\\;X:\\quilsvr\\docs");
    EXPECT_EQ(Enumerate(RESOURCE_CONNECTED, nullptr), std::vector<std::string>{"X:|\\\\quilsvr\\docs|1/1/3/1"});

    // The remote name, and the size it needs when the buffer is short.
    char16_t awc[64] = {};
    uint32_t cb = 4;
    EXPECT_EQ(WNetGetConnectionW(u"x:", awc, &cb), WN_MORE_DATA);
    EXPECT_EQ(cb, 2u * 14 + 2);
    cb = sizeof(awc);
    ASSERT_EQ(WNetGetConnectionW(u"X:", awc, &cb), WN_SUCCESS);
    EXPECT_EQ(std::u16string(awc), u"\\\\quilsvr\\docs");

    // A program of the machine reads a file of the share through the drive.
    guestprog::RunResult const read
        = guestprog::RunProgram(QUIL_GUEST_MACHINE_PROGRAM, {"guest-read", "x:\\hello.txt"}, {s_pMachine->Env()});
    EXPECT_EQ(read.iExit, 0) << read.err;
    EXPECT_EQ(read.out, "hello from docs\n");

    // Universal names of a path on the drive, both levels, and the sizes they need.
    alignas(8) uint8_t ab[512];
    cb = 8;
    EXPECT_EQ(WNetGetUniversalNameW(u"X:\\a\\b.txt", UNIVERSAL_NAME_INFO_LEVEL, ab, &cb), WN_MORE_DATA);
    EXPECT_EQ(cb, 8u + 30 + 18);
    cb = sizeof(ab);
    ASSERT_EQ(WNetGetUniversalNameW(u"X:\\a\\b.txt", UNIVERSAL_NAME_INFO_LEVEL, ab, &cb), WN_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<UNIVERSAL_NAME_INFOW *>(ab)->lpUniversalName), u"\\\\quilsvr\\docs\\a\\b.txt");
    cb = sizeof(ab);
    ASSERT_EQ(WNetGetUniversalNameW(u"X:\\a\\b.txt", REMOTE_NAME_INFO_LEVEL, ab, &cb), WN_SUCCESS);
    auto const *pRemote = reinterpret_cast<REMOTE_NAME_INFOW *>(ab);
    EXPECT_EQ(std::u16string(pRemote->lpUniversalName), u"\\\\quilsvr\\docs\\a\\b.txt");
    EXPECT_EQ(std::u16string(pRemote->lpConnectionName), u"\\\\quilsvr\\docs");
    EXPECT_EQ(std::u16string(pRemote->lpRemainingPath), u"\\a\\b.txt");
    cb = 8;
    EXPECT_EQ(WNetGetUniversalNameW(u"X:\\a", 3, ab, &cb), WN_BAD_LEVEL);
    EXPECT_EQ(WNetGetUniversalNameW(u"Q:\\a", UNIVERSAL_NAME_INFO_LEVEL, ab, &cb), WN_NOT_CONNECTED);

    // The letter is taken now: a second mapping fails before the redirector.
    EXPECT_EQ(Map(u"X:", u"\\\\quilsvr\\pics"), WN_ALREADY_ASSIGNED);

    EXPECT_EQ(WNetCancelConnection2W(u"x:", 0, 0), WN_SUCCESS);
    EXPECT_EQ(Link(u"X:"), u"");
    EXPECT_EQ(mpr::GetLastError(), mpr::ERROR_FILE_NOT_FOUND);
    cb = sizeof(awc);
    EXPECT_EQ(WNetGetConnectionW(u"X:", awc, &cb), WN_NOT_CONNECTED);
    EXPECT_TRUE(Enumerate(RESOURCE_CONNECTED, nullptr).empty());
    EXPECT_EQ(WNetCancelConnection2W(u"X:", 0, 0), WN_NOT_CONNECTED);
}

TEST_F(QuilMrxnp, RefusesWhatItCannotMapBeforeAnythingIsConnected)
{
    // A letter another link holds is refused before the redirector hears of it.
    ASSERT_TRUE(mpr::DefineDosDeviceW(mpr::DDD_RAW_TARGET_PATH, u"Y:", u"\\Device\\Elsewhere"));
    // Links are not stacked: a second definition is refused.
    EXPECT_FALSE(mpr::DefineDosDeviceW(mpr::DDD_RAW_TARGET_PATH, u"y:", u"\\Device\\Other"));
    EXPECT_EQ(mpr::GetLastError(), mpr::ERROR_ALREADY_EXISTS);
    EXPECT_EQ(Map(u"y:", u"\\\\quilsvr\\docs"), WN_ALREADY_ASSIGNED);
    EXPECT_EQ(Link(u"Y:"), u"\\Device\\Elsewhere");
    EXPECT_TRUE(Enumerate(RESOURCE_CONNECTED, nullptr).empty());
    ASSERT_TRUE(mpr::DefineDosDeviceW(mpr::DDD_REMOVE_DEFINITION | mpr::DDD_RAW_TARGET_PATH | mpr::DDD_EXACT_MATCH_ON_REMOVE,
                                      u"Y:", u"\\Device\\Elsewhere"));

    struct Case
    {
        const char *pszWhat;
        const char16_t *pwszLocal;
        std::u16string remote;
        uint32_t uType;
        uint32_t uError;
    };
    Case const aCases[] = {
        {"one leading backslash", u"W:", u"\\quilsvr\\docs", RESOURCETYPE_DISK, WN_BAD_NETNAME},
        {"a printer", u"W:", u"\\\\quilsvr\\docs", 2, WN_BAD_NETNAME},
        {"no colon", u"W", u"\\\\quilsvr\\docs", RESOURCETYPE_DISK, WN_BAD_LOCALNAME},
        {"a path too long", u"W:", u"\\\\quilsvr\\" + std::u16string(110, u'd'), RESOURCETYPE_DISK, WN_BAD_NETNAME},
        {"another server", u"W:", u"\\\\elsewhere\\docs", RESOURCETYPE_DISK, WN_BAD_NETNAME},
        {"no such share", u"W:", u"\\\\quilsvr\\nosuch", RESOURCETYPE_DISK, WN_BAD_NETNAME},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        EXPECT_EQ(Map(c.pwszLocal, c.remote.c_str(), c.uType), c.uError);
        EXPECT_EQ(Link(u"W:"), u"");
    }
    EXPECT_TRUE(Enumerate(RESOURCE_CONNECTED, nullptr).empty());
}

TEST_F(QuilMrxnp, BrowsesTheServerAndTheHostsShares)
{
    EXPECT_EQ(Enumerate(RESOURCE_GLOBALNET, nullptr), std::vector<std::string>{"|\\\\QUILSVR|2/0/2/2"});
    EXPECT_EQ(Enumerate(RESOURCE_GLOBALNET, u"\\\\QuilSrv"),
              (std::vector<std::string>{"|\\\\QUILSVR\\docs|2/1/3/1", "|\\\\QUILSVR\\pics|2/1/3/1"}));

    // Too small a buffer for the server: the size it needs.
    HANDLE_NET hEnum = nullptr;
    ASSERT_EQ(WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0, nullptr, &hEnum), WN_SUCCESS);
    alignas(8) uint8_t ab[200];
    uint32_t cEntries = 1, cb = 119;
    EXPECT_EQ(WNetEnumResourceW(hEnum, &cEntries, ab, &cb), WN_MORE_DATA);
    EXPECT_EQ(cb, 120u);
    EXPECT_EQ(cEntries, 0u);
    EXPECT_EQ(WNetCloseEnum(hEnum), WN_SUCCESS);

    uint32_t uOpen = 0;
    EXPECT_TRUE(Enumerate(RESOURCE_GLOBALNET, u"\\\\elsewhere", &uOpen).empty());
    EXPECT_EQ(uOpen, WN_NOT_CONTAINER);
    EXPECT_TRUE(Enumerate(RESOURCE_SHAREABLE, u"\\\\quilsvr", &uOpen).empty());
    EXPECT_EQ(uOpen, WN_SUCCESS);
    Enumerate(3, nullptr, &uOpen);
    EXPECT_EQ(uOpen, WN_NOT_SUPPORTED);
}

TEST_F(QuilMrxnp, ResourceInformationAndParents)
{
    alignas(8) uint8_t ab[512];
    auto const *pRecord = reinterpret_cast<const NETRESOURCEW *>(ab);
    NETRESOURCEW res{};
    std::u16string remote = u"\\\\quilsvr\\docs\\a\\b.txt";
    res.lpRemoteName = remote.data();
    char16_t *pwszSystem = nullptr;
    uint32_t cb = 100;
    EXPECT_EQ(WNetGetResourceInformationW(&res, ab, &cb, &pwszSystem), WN_MORE_DATA);
    EXPECT_EQ(cb, 8u * 2 + 10 + 122);
    cb = sizeof(ab);
    ASSERT_EQ(WNetGetResourceInformationW(&res, ab, &cb, &pwszSystem), WN_SUCCESS);
    EXPECT_EQ(std::u16string(pRecord->lpRemoteName), u"\\\\QUILSVR\\docs");
    EXPECT_EQ(pRecord->dwDisplayType, RESOURCEDISPLAYTYPE_SHARE);
    ASSERT_NE(pwszSystem, nullptr);
    EXPECT_EQ(std::u16string(pwszSystem), u"\\a\\b.txt");

    // The share's parent is the server; the server's is the provider's network.
    remote = u"\\\\QUILSVR\\docs";
    res.lpRemoteName = remote.data();
    cb = sizeof(ab);
    ASSERT_EQ(WNetGetResourceParentW(&res, ab, &cb), WN_SUCCESS);
    EXPECT_EQ(std::u16string(pRecord->lpRemoteName), u"\\\\QUILSVR");
    EXPECT_EQ(pRecord->dwDisplayType, RESOURCEDISPLAYTYPE_SERVER);
    remote = u"\\\\quilsvr\\";
    res.lpRemoteName = remote.data();
    cb = 151;
    EXPECT_EQ(WNetGetResourceParentW(&res, ab, &cb), WN_MORE_DATA);
    EXPECT_EQ(cb, 152u);
    ASSERT_EQ(WNetGetResourceParentW(&res, ab, &cb), WN_SUCCESS);
    EXPECT_EQ(std::u16string(pRecord->lpRemoteName), u"Quillstone Shared Folders");
    EXPECT_EQ(pRecord->dwDisplayType, RESOURCEDISPLAYTYPE_NETWORK);

    struct Case
    {
        const char16_t *pwszRemote;
        uint32_t uType;
        uint32_t uError;
    };
    for (Case const &c : {Case{u"\\\\elsewhere\\docs", 0, WN_BAD_NETNAME}, Case{u"\\\\quilsvrx", 0, WN_BAD_NETNAME},
                          Case{u"\\\\\\quilsvr", 0, WN_BAD_NETNAME}, Case{u"\\\\quilsvr\\docs", 2, WN_BAD_DEV_TYPE}})
    {
        SCOPED_TRACE(narrow(c.pwszRemote));
        std::u16string name = c.pwszRemote;
        res.lpRemoteName = name.data();
        res.dwType = c.uType;
        cb = sizeof(ab);
        EXPECT_EQ(WNetGetResourceInformationW(&res, ab, &cb, &pwszSystem), c.uError);
    }
}

TEST_F(QuilMrxnp, AnswersItsCapabilitiesAndKeepsItsOrdinals)
{
    void *pvLib = dlopen(QUIL_MRXNP_DIR "/QuilMRXNP.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(pvLib, nullptr) << dlerror();
    auto const pfnCaps = reinterpret_cast<PF_NPGetCaps>(dlsym(pvLib, "NPGetCaps"));
    ASSERT_NE(pfnCaps, nullptr);
    std::vector<std::pair<uint32_t, uint32_t>> const aCaps = {
        {1, 0x50001}, {2, 0x250000}, {3, 0x10000}, {6, 15}, {8, 0xA00}, {11, 11}, {12, 1}, {4, 0}, {99, 0}};
    for (auto const &[uIndex, uAnswer] : aCaps)
        EXPECT_EQ(pfnCaps(uIndex), uAnswer) << uIndex;
    auto const *paOrdinals = static_cast<const NPORDINAL *>(dlsym(pvLib, "NPOrdinals"));
    ASSERT_NE(paOrdinals, nullptr);
    std::string table;
    for (const NPORDINAL *p = paOrdinals; p->pszName; p++)
    {
        EXPECT_NE(dlsym(pvLib, p->pszName), nullptr) << p->pszName;
        table += std::to_string(p->uOrdinal) + " ";
    }
    EXPECT_EQ(table, "12 13 17 18 33 34 35 38 40 41 52 500 501 ");
    dlclose(pvLib);
}

} // namespace quilmrxnp_test
