// The host's network interfaces through the server program in a private network namespace of
// the test's own: the test runs itself again under unshare (a new user and network namespace,
// or only a network namespace as root), and there the server lists real links and its helper
// makes, addresses and deletes a real TAP adapter. Skipped with the reason where the system
// allows no such namespace or no TUN device.
#include "server-fixture.h"

#include <glue/safearray.h>

#include <rt/process.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char kszNetIfNsMarker[] = "QUIL_TEST_NETIF_NAMESPACE";

/** Runs a shell command; its exit code and what it printed. */
std::pair<int, std::string> netIfNsShell(const std::string &strCommand)
{
    std::string strOut;
    FILE *pPipe = popen((strCommand + " 2>&1").c_str(), "r");
    if (!pPipe)
        return {-1, ""};
    char szBuf[512];
    while (fgets(szBuf, sizeof(szBuf), pPipe))
        strOut += szBuf;
    int const iStatus = pclose(pPipe);
    return {WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1, strOut};
}

std::string netIfNsText(IHostNetworkInterface *pIf, HRESULT (IHostNetworkInterface::*pfnGet)(BSTR *))
{
    com::Bstr bstr;
    EXPECT_EQ(S_OK, (pIf->*pfnGet)(bstr.asOutParam()));
    return com::Utf8Str(bstr).c_str();
}

TEST(NetIfNamespaceProcessTest, RealLinksInAPrivateNetworkNamespace)
{
    char szExe[4100];
    ASSERT_TRUE(RTProcGetExecutablePath(szExe, sizeof(szExe)));
    std::vector<std::string> args;
    if (geteuid() != 0)
        args.push_back("--user");
    args.insert(args.end(), {"--map-root-user", "--net", szExe, "--gtest_also_run_disabled_tests",
                             "--gtest_filter=NetIfNamespaceChildTest.*"});
    if (geteuid() == 0)
        args.erase(args.begin()); // as root a network namespace alone will do
    ProgramResult const result = runProgram("/usr/bin/unshare", args, {std::string(kszNetIfNsMarker) + "=1"});
    if (result.rcExit != 0 && result.strStdout.find("[==========]") == std::string::npos)
        GTEST_SKIP() << "no private network namespace here: " << result.strStderr;
    size_t const offSkip = result.strStdout.find("Skipped: ");
    if (offSkip != std::string::npos)
        GTEST_SKIP() << result.strStdout.substr(offSkip, result.strStdout.find('\n', offSkip) - offSkip);
    EXPECT_EQ(0, result.rcExit) << result.strStdout << result.strStderr;
    EXPECT_NE(std::string::npos, result.strStdout.find("[  PASSED  ] 1 test")) << result.strStdout;
}

using NetIfNamespaceChildTest = ServerTest<>;

// Runs only inside the namespace the test above makes.
TEST_F(NetIfNamespaceChildTest, DISABLED_ThroughTheServer)
{
    if (!std::getenv(kszNetIfNsMarker))
        GTEST_SKIP() << "Skipped: runs only in the namespace of RealLinksInAPrivateNetworkNamespace";
    int const fdTun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fdTun < 0)
        GTEST_SKIP() << "Skipped: /dev/net/tun cannot be opened (" << std::strerror(errno) << ")";
    ::close(fdTun);
    auto const [rcIp, strIp] = netIfNsShell("ip tuntap add dev qtest1 mode tap && ip tuntap add dev qtest0 mode tap"
                                            " && ip link set qtest0 up && ip addr add 10.9.8.1/24 dev qtest0"
                                            " && ip route add default dev qtest0");
    if (rcIp != 0)
        GTEST_SKIP() << "Skipped: no TAP links here: " << strIp;

    connectRoot();
    ComPtr<IHost> pHost;
    ASSERT_EQ(S_OK, m_pRoot->get_Host(pHost.asOutParam()));
    auto const fnNames = [&] {
        com::SafeIfaceArray<IHostNetworkInterface> all;
        EXPECT_EQ(S_OK, pHost->get_NetworkInterfaces(all.outParam()));
        std::vector<std::string> names;
        for (size_t i = 0; i < all.size(); ++i)
            names.push_back(netIfNsText(all[i], &IHostNetworkInterface::get_Name));
        return names;
    };
    // The default route's link first, the loopback not at all.
    EXPECT_EQ((std::vector<std::string>{"qtest0", "qtest1"}), fnNames());

    ComPtr<IHostNetworkInterface> pIf;
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, pHost->CreateHostOnlyNetworkInterface(pIf.asOutParam(), pProgress.asOutParam()));
    ASSERT_EQ(S_OK, pProgress->WaitForCompletion(-1));
    LONG lResult = E_FAIL;
    ASSERT_EQ(S_OK, pProgress->get_ResultCode(&lResult));
    ASSERT_EQ(S_OK, lResult);
    EXPECT_EQ("quilnet0", netIfNsText(pIf, &IHostNetworkInterface::get_Name));
    EXPECT_EQ((std::vector<std::string>{"qtest0", "qtest1", "quilnet0"}), fnNames());
    std::string const strAddress = netIfNsText(pIf, &IHostNetworkInterface::get_IPAddress);
    EXPECT_EQ(0u, strAddress.rfind("192.168.", 0)) << strAddress;

    std::string const strLink = netIfNsShell("ip -d link show quilnet0").second;
    EXPECT_NE(std::string::npos, strLink.find("tun type tap")) << strLink;
    EXPECT_NE(std::string::npos, strLink.find("persist on")) << strLink;
    EXPECT_NE(std::string::npos, strLink.find("alias Quillstone Host-Only Network")) << strLink;
    EXPECT_NE(std::string::npos, netIfNsShell("ip -4 addr show dev quilnet0").second.find("inet " + strAddress + "/24"));

    ASSERT_EQ(S_OK, pIf->EnableStaticIpConfig(com::Bstr("10.1.2.3").raw(), com::Bstr("255.255.0.0").raw()));
    std::string const strAddr = netIfNsShell("ip -4 addr show dev quilnet0").second;
    EXPECT_NE(std::string::npos, strAddr.find("inet 10.1.2.3/16")) << strAddr;
    EXPECT_EQ(std::string::npos, strAddr.find(strAddress)) << strAddr;

    com::Bstr bstrId;
    ASSERT_EQ(S_OK, pIf->get_Id(bstrId.asOutParam()));
    ComPtr<IProgress> pRemoval;
    ASSERT_EQ(S_OK, pHost->RemoveHostOnlyNetworkInterface(bstrId.raw(), pRemoval.asOutParam()));
    ASSERT_EQ(S_OK, pRemoval->WaitForCompletion(-1));
    ASSERT_EQ(S_OK, pRemoval->get_ResultCode(&lResult));
    EXPECT_EQ(S_OK, lResult);
    EXPECT_NE(0, netIfNsShell("ip link show quilnet0").first);
    EXPECT_EQ((std::vector<std::string>{"qtest0", "qtest1"}), fnNames());
}

} // namespace
