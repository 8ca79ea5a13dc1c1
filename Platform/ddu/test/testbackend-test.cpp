// The test hooks' back-end table and scripted back ends, through the public VD* calls: records
// as the test set them, latched opens and creates with progress and cancellation, scripted
// errors through the error interface, configuration keys and a TCP connection to a loopback
// listener.
#include "ddu-test-util.h"

#include <ddu/vd-testhooks.h>
#include <rt/file.h>
#include <rt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>

namespace {

/** Restores the built-in table and frees the scripted back ends at the end of a test. */
class ScriptedTable
{
public:
    ~ScriptedTable()
    {
        VDTestRestoreBackends();
        for (VDTESTBACKEND *p : m_ap)
            VDTestBackendDestroy(p);
    }
    VDTESTBACKEND *add(const VDTESTBACKENDSCRIPT &Script)
    {
        m_ap.push_back(VDTestBackendCreate(Script));
        return m_ap.back();
    }
    /** Installs the built-ins named, then every scripted back end. */
    int install(std::vector<const char *> apszBuiltins = {})
    {
        return VDTestSetBackends(apszBuiltins.data(), unsigned(apszBuiltins.size()), m_ap.data(), unsigned(m_ap.size()));
    }

private:
    std::vector<VDTESTBACKEND *> m_ap;
};

std::vector<VDBACKENDINFO> backendInfo()
{
    std::vector<VDBACKENDINFO> a(100);
    unsigned c = 0;
    EXPECT_EQ(VDBackendInfo(unsigned(a.size()), a.data(), &c), VINF_SUCCESS);
    a.resize(c);
    return a;
}

TEST(TestBackends, TableHoldsTheNamedBuiltinsThenTheScriptedRecordsAsGiven)
{
    // Records a caller must cope with: an unknown image type, a bad value type, flags over 32
    // bits and a capability bit above the known ones.
    static const VDFILEEXTENSION s_aExt[] = {{"tst", VDTYPE_HDD}, {"odd", VDTYPE(7)}, {nullptr, VDTYPE_INVALID}};
    static const VDCONFIGINFO s_aKeys[] = {{"Plain", "x", VDCFGVALUETYPE_STRING, 0},
                                           {"Odd", nullptr, VDCFGVALUETYPE(9), UINT64_C(0x100000000)},
                                           {nullptr, nullptr, VDCFGVALUETYPE_STRING, 0}};
    ScriptedTable Table;
    VDTESTBACKENDSCRIPT Script;
    Script.pszName = "Weird";
    Script.fCaps = 0x401;
    Script.paExtensions = s_aExt;
    Script.paKeys = s_aKeys;
    Table.add(Script);
    ASSERT_EQ(Table.install({"raw", "QDI"}), VINF_SUCCESS);

    std::vector<VDBACKENDINFO> a = backendInfo();
    ASSERT_EQ(a.size(), 3u);
    EXPECT_STREQ(a[0].pszBackend, "RAW");
    EXPECT_STREQ(a[1].pszBackend, "QDI");
    EXPECT_STREQ(a[2].pszBackend, "Weird");
    EXPECT_EQ(a[2].uBackendCaps, 0x401u);
    EXPECT_EQ(a[2].paFileExtensions, s_aExt);
    EXPECT_EQ(a[2].paConfigInfo, s_aKeys);

    // Out of the table means unknown, for opens and for format detection.
    DduTempDir Dir;
    std::string const strQdi = Dir / "a.qdi";
    {
        Disk D;
        ASSERT_EQ(VDCreateBase(D, "qdi", strQdi.c_str(), 1 << 20, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                               nullptr),
                  VINF_SUCCESS);
        Disk Other;
        EXPECT_EQ(VDCreateBase(Other, "VMDK", (Dir / "a.vmdk").c_str(), 1 << 20, 0, nullptr, nullptr, nullptr, nullptr, 0,
                               nullptr, nullptr),
                  VERR_NOT_SUPPORTED);
    }
    const char *apszOnlyRaw[] = {"RAW"};
    ASSERT_EQ(VDTestSetBackends(apszOnlyRaw, 1, nullptr, 0), VINF_SUCCESS);
    char *pszFormat = nullptr;
    VDTYPE enmType;
    EXPECT_EQ(VDGetFormat(nullptr, nullptr, strQdi.c_str(), &pszFormat, &enmType), VERR_NOT_SUPPORTED);

    // An unknown built-in leaves the table alone; an empty table is empty.
    const char *apszBad[] = {"QDI", "NoSuch"};
    EXPECT_EQ(VDTestSetBackends(apszBad, 2, nullptr, 0), VERR_NOT_FOUND);
    EXPECT_EQ(backendInfo().size(), 1u);
    ASSERT_EQ(VDTestSetBackends(nullptr, 0, nullptr, 0), VINF_SUCCESS);
    EXPECT_EQ(backendInfo().size(), 0u);
    VDTestRestoreBackends();
    EXPECT_EQ(backendInfo().size(), 5u);
}

/** Progress callback: records what it saw and fails from a chosen percentage on. */
struct ProgressLog
{
    std::vector<unsigned> aPercent;
    unsigned uFailFrom = 101;
    VDINTERFACEPROGRESS Table = {sizeof(VDINTERFACEPROGRESS), VDINTERFACETYPE_PROGRESS, callback};
    VDINTERFACE If = {};
    PVDINTERFACE pList = nullptr;

    ProgressLog() { EXPECT_EQ(VDInterfaceAdd(&If, "progress", VDINTERFACETYPE_PROGRESS, &Table, this, &pList), VINF_SUCCESS); }
    static int callback(void *pvUser, unsigned uPercent)
    {
        auto *pThis = static_cast<ProgressLog *>(pvUser);
        pThis->aPercent.push_back(uPercent);
        return uPercent >= pThis->uFailFrom ? VERR_CANCELLED : VINF_SUCCESS;
    }
};

TEST(TestBackends, LatchedCreateReportsProgressUntilReleasedOrCancelled)
{
    ScriptedTable Table;
    VDTESTBACKENDSCRIPT Script;
    Script.fLatchOpen = false;
    VDTESTBACKEND *pBackend = Table.add(Script);
    ASSERT_EQ(Table.install({"QDI"}), VINF_SUCCESS);
    DduTempDir Dir;
    std::string const strFile = Dir / "latched.tst";

    {
        Disk D;
        ProgressLog Progress;
        int rc = VERR_INTERNAL_ERROR;
        std::thread Worker([&] {
            rc = VDCreateBase(D, "test", strFile.c_str(), 4 << 20, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                              Progress.pList);
        });
        bool const fWaiting = VDTestBackendWaitForWaiter(pBackend, 10000);
        // Let it report some progress while it waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        VDTestBackendOpenLatch(pBackend);
        Worker.join();
        ASSERT_TRUE(fWaiting);
        ASSERT_EQ(rc, VINF_SUCCESS);
        EXPECT_EQ(Progress.aPercent.front(), 0u);
        EXPECT_EQ(Progress.aPercent.back(), 100u);
        EXPECT_GT(Progress.aPercent.size(), 3u);
        EXPECT_TRUE(std::is_sorted(Progress.aPercent.begin(), Progress.aPercent.end()));
        EXPECT_TRUE(RTFileExists(strFile.c_str()));

        // The image works as a disk; closing with delete removes its file.
        std::vector<uint8_t> const abData = pattern(70000, 9);
        std::vector<uint8_t> abRead(abData.size());
        ASSERT_EQ(VDWrite(D, 1000, abData.data(), abData.size()), VINF_SUCCESS);
        ASSERT_EQ(VDRead(D, 1000, abRead.data(), abRead.size()), VINF_SUCCESS);
        EXPECT_EQ(abRead, abData);
        EXPECT_EQ(VDClose(D, true), VINF_SUCCESS);
        EXPECT_FALSE(RTFileExists(strFile.c_str()));
    }

    // Cancelled while it waits: the failing status comes back and nothing is left.
    VDTestBackendCloseLatch(pBackend);
    Disk D;
    ProgressLog Progress;
    Progress.uFailFrom = 3;
    EXPECT_EQ(VDCreateBase(D, "Test", strFile.c_str(), 4 << 20, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                           Progress.pList),
              VERR_CANCELLED);
    EXPECT_EQ(Progress.aPercent.back(), 3u);
    EXPECT_EQ(VDGetCount(D), 0u);
    EXPECT_FALSE(RTFileExists(strFile.c_str()));
}

/** Error interface: every status and text it was given. */
struct ErrorLog
{
    std::vector<std::pair<int, std::string>> aErrors;
    VDINTERFACEERROR Table = {sizeof(VDINTERFACEERROR), VDINTERFACETYPE_ERROR, callback, nullptr};
    VDINTERFACE If = {};
    PVDINTERFACE pList = nullptr;

    ErrorLog() { EXPECT_EQ(VDInterfaceAdd(&If, "error", VDINTERFACETYPE_ERROR, &Table, this, &pList), VINF_SUCCESS); }
    static void callback(void *pvUser, int rc, const char *, unsigned, const char *, const char *pszFormat, va_list va)
    {
        char szText[512];
        RTStrPrintfV(szText, sizeof(szText), pszFormat, va);
        static_cast<ErrorLog *>(pvUser)->aErrors.emplace_back(rc, szText);
    }
};

TEST(TestBackends, ScriptedStatusesReachTheCallerAndTheErrorInterface)
{
    struct Case
    {
        const char *pszWhat;
        bool fCreate;
        int rcOpen;
        int rcCreate;
        int rcExpected;
    };
    const Case aCases[] = {
        {"open fails", false, VERR_ACCESS_DENIED, VINF_SUCCESS, VERR_ACCESS_DENIED},
        {"create fails", true, VINF_SUCCESS, VERR_DISK_FULL, VERR_DISK_FULL},
        {"open of a missing file", false, VINF_SUCCESS, VINF_SUCCESS, VERR_FILE_NOT_FOUND},
    };
    for (const Case &C : aCases)
    {
        SCOPED_TRACE(C.pszWhat);
        ScriptedTable Table;
        VDTESTBACKENDSCRIPT Script;
        Script.rcOpen = C.rcOpen;
        Script.rcCreate = C.rcCreate;
        Script.pszError = "the script says no";
        Table.add(Script);
        ASSERT_EQ(Table.install(), VINF_SUCCESS);
        DduTempDir Dir;
        std::string const strFile = Dir / "e.tst";
        ErrorLog Errors;
        Disk D(Errors.pList);
        int const rc = C.fCreate ? VDCreateBase(D, "Test", strFile.c_str(), 1 << 20, 0, nullptr, nullptr, nullptr,
                                                nullptr, 0, nullptr, nullptr)
                                 : VDOpen(D, "Test", strFile.c_str(), 0, nullptr);
        EXPECT_EQ(rc, C.rcExpected);
        EXPECT_EQ(VDGetCount(D), 0u);
        EXPECT_FALSE(RTFileExists(strFile.c_str()));
        ASSERT_FALSE(Errors.aErrors.empty());
        EXPECT_EQ(Errors.aErrors.back().first, C.rcExpected);
        bool const fScripted = C.rcExpected == C.rcOpen || C.rcExpected == C.rcCreate;
        EXPECT_EQ(Errors.aErrors.front().second == "the script says no", fScripted);
    }
}

/** Configuration interface over a map. */
struct Config
{
    std::map<std::string, std::string> Values;
    VDINTERFACECONFIG Table = {sizeof(VDINTERFACECONFIG), VDINTERFACETYPE_CONFIG, areKeysValid, querySize, query};

    static Config *self(void *pvUser) { return static_cast<Config *>(pvUser); }
    static bool areKeysValid(void *pvUser, const char *pszzValid)
    {
        for (const auto &Pair : self(pvUser)->Values)
        {
            bool fFound = false;
            for (const char *psz = pszzValid; *psz && !fFound; psz += strlen(psz) + 1)
                fFound = Pair.first == psz;
            if (!fFound)
                return false;
        }
        return true;
    }
    static int querySize(void *pvUser, const char *pszName, size_t *pcb)
    {
        auto const It = self(pvUser)->Values.find(pszName);
        if (It == self(pvUser)->Values.end() || It->second.empty())
            return VERR_CFGM_VALUE_NOT_FOUND;
        *pcb = It->second.size() + 1;
        return VINF_SUCCESS;
    }
    static int query(void *pvUser, const char *pszName, char *pszValue, size_t cchValue)
    {
        auto const It = self(pvUser)->Values.find(pszName);
        if (It == self(pvUser)->Values.end() || It->second.empty())
            return VERR_CFGM_VALUE_NOT_FOUND;
        if (It->second.size() >= cchValue)
            return VERR_CFGM_NOT_ENOUGH_SPACE;
        memcpy(pszValue, It->second.c_str(), It->second.size() + 1);
        return VINF_SUCCESS;
    }
};

/** TCP interface over plain sockets (a socket handle is the descriptor plus one). */
int fdOf(VDSOCKET Sock)
{
    return int(reinterpret_cast<intptr_t>(Sock)) - 1;
}
const VDINTERFACETCPNET g_Tcp = [] {
    VDINTERFACETCPNET T = {};
    T.cbSize = sizeof(T);
    T.enmInterface = VDINTERFACETYPE_TCPNET;
    T.pfnSocketCreate = [](uint32_t, VDSOCKET *pSock) {
        int const fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        *pSock = reinterpret_cast<VDSOCKET>(intptr_t(fd + 1));
        return fd >= 0 ? VINF_SUCCESS : VERR_NO_MEMORY;
    };
    T.pfnSocketDestroy = [](VDSOCKET Sock) {
        close(fdOf(Sock));
        return VINF_SUCCESS;
    };
    T.pfnClientConnect = [](VDSOCKET Sock, const char *pszAddress, uint32_t uPort) {
        sockaddr_in Addr = {};
        Addr.sin_family = AF_INET;
        Addr.sin_port = htons(uint16_t(uPort));
        if (inet_pton(AF_INET, pszAddress, &Addr.sin_addr) != 1)
            return VERR_INVALID_PARAMETER;
        return connect(fdOf(Sock), reinterpret_cast<sockaddr *>(&Addr), sizeof(Addr)) == 0
                 ? VINF_SUCCESS
                 : VERR_NET_CONNECTION_REFUSED;
    };
    T.pfnClientClose = [](VDSOCKET Sock) { return shutdown(fdOf(Sock), SHUT_RDWR) == 0 ? VINF_SUCCESS : VERR_INVALID_HANDLE; };
    T.pfnWrite = [](VDSOCKET Sock, const void *pv, size_t cb) {
        return send(fdOf(Sock), pv, cb, MSG_NOSIGNAL) == ssize_t(cb) ? VINF_SUCCESS : VERR_NET_CONNECTION_REFUSED;
    };
    return T;
}();

/** A loopback listener on a free port that takes one connection and keeps what it was sent. */
class Listener
{
public:
    Listener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in Addr = {};
        Addr.sin_family = AF_INET;
        Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t cbAddr = sizeof(Addr);
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr *>(&Addr), sizeof(Addr)), 0);
        EXPECT_EQ(listen(m_fd, 1), 0);
        EXPECT_EQ(getsockname(m_fd, reinterpret_cast<sockaddr *>(&Addr), &cbAddr), 0);
        m_uPort = ntohs(Addr.sin_port);
        m_Thread = std::thread([this] {
            int const fdConn = accept(m_fd, nullptr, nullptr);
            if (fdConn < 0)
                return;
            char ach[256];
            ssize_t cb;
            while ((cb = read(fdConn, ach, sizeof(ach))) > 0)
                m_strReceived.append(ach, size_t(cb));
            close(fdConn);
        });
    }
    ~Listener()
    {
        if (m_Thread.joinable())
        {
            shutdown(m_fd, SHUT_RDWR); // ends an accept that got no connection
            m_Thread.join();
            close(m_fd);
        }
    }
    uint16_t port() const { return m_uPort; }
    /** What the one connection sent, once it ended; the listener is closed afterwards. */
    const std::string &received()
    {
        if (m_Thread.joinable())
        {
            m_Thread.join();
            close(m_fd);
        }
        return m_strReceived;
    }

private:
    int m_fd = -1;
    uint16_t m_uPort = 0;
    std::thread m_Thread;
    std::string m_strReceived;
};

TEST(TestBackends, KeysAreReadThroughTheConfigurationAndTheTargetIsReachedOverTcp)
{
    static const VDCONFIGINFO s_aKeys[] = {{"TargetAddress", nullptr, VDCFGVALUETYPE_STRING, 0},
                                           {"TargetName", nullptr, VDCFGVALUETYPE_STRING, 0},
                                           {"LUN", nullptr, VDCFGVALUETYPE_STRING, 0},
                                           {nullptr, nullptr, VDCFGVALUETYPE_STRING, 0}};
    ScriptedTable Table;
    VDTESTBACKENDSCRIPT Script;
    Script.pszName = "Net";
    Script.fCaps = VD_CAP_CONFIG | VD_CAP_TCPNET;
    Script.paKeys = s_aKeys;
    Script.pszConnectKey = "TargetAddress";
    RTUuidCreate(&Script.OpenUuid);
    VDTESTBACKEND *pBackend = Table.add(Script);
    ASSERT_EQ(Table.install({"RAW"}), VINF_SUCCESS);

    Listener Listen;
    Config Cfg;
    Cfg.Values = {{"TargetAddress", "127.0.0.1:" + std::to_string(Listen.port())}, {"TargetName", "disk-7"}, {"LUN", ""}};
    VDINTERFACE IfCfg = {}, IfTcp = {};
    PVDINTERFACE pImageIfs = nullptr;
    ASSERT_EQ(VDInterfaceAdd(&IfTcp, "tcp", VDINTERFACETYPE_TCPNET, const_cast<VDINTERFACETCPNET *>(&g_Tcp), nullptr,
                             &pImageIfs),
              VINF_SUCCESS);
    ASSERT_EQ(VDInterfaceAdd(&IfCfg, "config", VDINTERFACETYPE_CONFIG, &Cfg.Table, &Cfg, &pImageIfs), VINF_SUCCESS);
    {
        Disk D;
        ASSERT_EQ(VDOpen(D, "net", "target-one", 0, pImageIfs), VINF_SUCCESS);
        EXPECT_EQ(Listen.received(), "target-one\n");
        ASSERT_TRUE(VDTestBackendValue(pBackend, "TargetName"));
        EXPECT_STREQ(VDTestBackendValue(pBackend, "TargetName"), "disk-7");
        EXPECT_EQ(VDTestBackendValue(pBackend, "LUN"), nullptr); // empty counts as missing
        RTUUIDVALUE Uuid;
        ASSERT_EQ(VDGetUuid(D, 0, &Uuid), VINF_SUCCESS);
        EXPECT_EQ(RTUuidCompare(&Uuid, &Script.OpenUuid), 0);
        // No storage: closing with delete touches nothing.
        EXPECT_EQ(VDClose(D, true), VINF_SUCCESS);
    }

    // An unknown key, and a target nobody listens on (the closed listener's port).
    struct Case
    {
        const char *pszWhat;
        std::map<std::string, std::string> Values;
        int rcExpected;
    };
    const Case aCases[] = {
        {"unknown key", {{"TargetAddress", "127.0.0.1:1"}, {"Secret", "x"}}, VERR_INVALID_PARAMETER},
        {"nobody listens", {{"TargetAddress", "127.0.0.1:" + std::to_string(Listen.port())}}, VERR_NET_CONNECTION_REFUSED},
        {"not host:port", {{"TargetAddress", "127.0.0.1"}}, VERR_INVALID_PARAMETER},
    };
    for (const Case &C : aCases)
    {
        SCOPED_TRACE(C.pszWhat);
        Cfg.Values = C.Values;
        Disk D;
        EXPECT_EQ(VDOpen(D, "Net", "target-two", 0, pImageIfs), C.rcExpected);
    }
}

} // namespace
