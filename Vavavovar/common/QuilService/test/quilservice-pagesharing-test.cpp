// The page sharing sub-service against a guest machine with page fusion: its child process
// registers the shared objects of the guest's processes once per base address, unregisters
// those that went, and registers all again after a restore; the region limit and the version
// text's length on a fake process list.
#include "quilservice-process.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

using namespace quilsvctest;

namespace {

/** A module registration or unregistration as the host received it. */
struct ModuleRequest
{
    bool fRegister;
    std::string name;
    std::string version;
    uint64_t uBase;
    uint32_t cRegions;
};

std::string HexBytes(const std::string &hex, size_t off, size_t cb)
{
    std::string bytes;
    for (size_t i = 0; i < cb && (off + i) * 2 + 2 <= hex.size(); i++)
        bytes += static_cast<char>(std::stoul(hex.substr((off + i) * 2, 2), nullptr, 16));
    return bytes;
}

uint64_t HexWord(const std::string &hex, size_t off, size_t cb)
{
    uint64_t u = 0;
    std::string const bytes = HexBytes(hex, off, cb);
    for (size_t i = bytes.size(); i-- > 0;)
        u = u << 8 | static_cast<uint8_t>(bytes[i]);
    return u;
}

std::string CString(const std::string &bytes)
{
    return bytes.substr(0, bytes.find('\0'));
}

std::vector<ModuleRequest> TakeModuleRequests(const GuestMachineProcess &machine)
{
    std::vector<ModuleRequest> requests;
    std::istringstream in(machine.Host({"requests"}).out);
    for (std::string line; std::getline(in, line);)
    {
        if (line.rfind("212 ", 0) == 0)
        {
            std::string const hex = line.substr(4);
            requests.push_back({true, CString(HexBytes(hex, 24, 128)), CString(HexBytes(hex, 152, 16)), HexWord(hex, 8, 8),
                                static_cast<uint32_t>(HexWord(hex, 4, 4))});
        }
        else if (line.rfind("213 ", 0) == 0)
        {
            std::string const hex = line.substr(4);
            requests.push_back({false, CString(HexBytes(hex, 16, 128)), CString(HexBytes(hex, 144, 16)), HexWord(hex, 8, 8), 0});
        }
    }
    return requests;
}

class QuilServicePageSharing : public ::testing::Test
{
protected:
    void TearDown() override { RemoveServiceLock(m_machine); }
    std::unique_ptr<Background> Start(std::vector<std::string> env = {})
    {
        env.push_back(m_machine.Env());
        return std::make_unique<Background>(
            QUIL_SERVICE_TESTBUILD_PROGRAM,
            std::vector<std::string>{"-fvvv", "--disable-control", "--disable-timesync", "--disable-vminfo",
                                     "--disable-memballoon", "--disable-vmstats"},
            env);
    }
    /** Collects the module requests (bounded wait) until the predicate holds for them. */
    template <typename Pred>
    bool Collect(std::vector<ModuleRequest> *pAll, Pred pred)
    {
        for (int i = 0; i < 1500; i++)
        {
            std::vector<ModuleRequest> const more = TakeModuleRequests(m_machine);
            pAll->insert(pAll->end(), more.begin(), more.end());
            if (pred(*pAll))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    GuestMachineProcess m_machine{QUIL_GUEST_MACHINE_PROGRAM};
};

/** The requests for the object of that name; with a base, only those for the object there (the
 *  service sees every process of the machine, also those of a test suite running beside). */
size_t CountRequests(const std::vector<ModuleRequest> &all, bool fRegister, const std::string &name,
                     uint64_t uBase = 0)
{
    size_t c = 0;
    for (const ModuleRequest &r : all)
        c += r.fRegister == fRegister && r.name == name && (!uBase || r.uBase == uBase);
    return c;
}

/** The base address of a process's mapping of a file whose name holds the text, or 0. */
uint64_t BaseOf(const std::string &process, const std::string &what)
{
    std::ifstream maps("/proc/" + process + "/maps");
    for (std::string line; std::getline(maps, line);)
    {
        std::istringstream in(line);
        std::string range, perms, offset, dev, inode, path;
        if (in >> range >> perms >> offset >> dev >> inode >> path && std::stoull(offset, nullptr, 16) == 0
            && path.substr(path.rfind('/') + 1).find(what) != std::string::npos)
            return std::stoull(range, nullptr, 16);
    }
    return 0;
}

constexpr const char *kszModule = "libquilservice-test-module.so";

TEST_F(QuilServicePageSharing, AChildRegistersEachLoadedObjectOnceAndUnregistersWhatWent)
{
    ASSERT_TRUE(m_machine.Up());
    m_machine.Host({"page-fusion", "on"});
    // Two processes with the test object at the same address: the second is forked from the first.
    int aiPipe[2];
    ASSERT_EQ(pipe(aiPipe), 0);
    pid_t const pidFirst = fork();
    if (pidFirst == 0)
    {
        close(aiPipe[0]);
        void *pvModule = dlopen(QUIL_SERVICE_TEST_MODULE, RTLD_NOW);
        pid_t const pidSecond = pvModule ? fork() : -1;
        if (pidSecond == 0)
            for (;;)
                pause();
        if (write(aiPipe[1], &pidSecond, sizeof(pidSecond)) != sizeof(pidSecond))
            _exit(1);
        for (;;)
            pause();
    }
    close(aiPipe[1]);
    pid_t pidSecond = -1;
    ASSERT_EQ(read(aiPipe[0], &pidSecond, sizeof(pidSecond)), static_cast<ssize_t>(sizeof(pidSecond)));
    close(aiPipe[0]);
    ASSERT_GT(pidSecond, 0);
    uint64_t const uModuleBase = BaseOf(std::to_string(pidFirst), kszModule);
    ASSERT_NE(uModuleBase, 0u);
    TakeModuleRequests(m_machine);

    auto service = Start();
    std::vector<ModuleRequest> all;
    EXPECT_TRUE(Collect(&all, [=](const std::vector<ModuleRequest> &a) {
        return CountRequests(a, true, kszModule, uModuleBase) >= 1;
    }));
    // A second pass: still registered once.
    ASSERT_TRUE(WaitForOutput(*service, "All services started.")) << service->Out();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Collect(&all, [](const std::vector<ModuleRequest> &) { return true; });
    EXPECT_EQ(CountRequests(all, true, kszModule, uModuleBase), 1u);
    for (const ModuleRequest &r : all)
        if (r.name == kszModule && r.uBase == uModuleBase)
        {
            EXPECT_EQ(r.version, "4294967295.1.2.");
            EXPECT_GE(r.cRegions, 1u);
        }
    // Never a process's main program.
    EXPECT_EQ(CountRequests(all, true, "QuilServiceTestBuild"), 0u);
    EXPECT_EQ(CountRequests(all, true, "quilservice-process-tests"), 0u);

    kill(pidSecond, SIGKILL);
    kill(pidFirst, SIGKILL);
    waitpid(pidFirst, nullptr, 0);
    EXPECT_TRUE(Collect(&all, [=](const std::vector<ModuleRequest> &a) {
        return CountRequests(a, false, kszModule, uModuleBase) >= 1;
    }));

    // A restore: everything is registered anew, nothing is unregistered for it. Watched on a
    // library of this test process, which stays where it is.
    uint64_t const uBase = BaseOf("self", "libc.so");
    ASSERT_NE(uBase, 0u);
    auto const atBase = [uBase](const std::vector<ModuleRequest> &a, bool fRegister) {
        size_t c = 0;
        for (const ModuleRequest &r : a)
            c += r.fRegister == fRegister && r.uBase == uBase;
        return c;
    };
    EXPECT_EQ(atBase(all, true), 1u);
    m_machine.Host({"session-id", "12345"});
    EXPECT_TRUE(Collect(&all, [&](const std::vector<ModuleRequest> &a) { return atBase(a, true) >= 2; }));
    EXPECT_EQ(atBase(all, false), 0u);
    EXPECT_EQ(service->Stop(SIGTERM), 0);
}

TEST_F(QuilServicePageSharing, WithoutPageFusionNoChildRuns)
{
    ASSERT_TRUE(m_machine.Up());
    m_machine.Host({"page-fusion", "off"});
    TakeModuleRequests(m_machine);
    auto service = Start();
    ASSERT_TRUE(WaitForOutput(*service, "QuilServicePageSharingWorkerProcess: enabled=0", 2)) << service->Out();
    EXPECT_EQ(service->Stop(SIGTERM), 0);
    EXPECT_EQ(TakeModuleRequests(m_machine).size(), 0u);
}

TEST_F(QuilServicePageSharing, AModuleOfFortyRegionsIsRegisteredWithItsFirstThirtyOne)
{
    char szDir[] = "/tmp/quilsvc-ps-XXXXXX";
    ASSERT_TRUE(mkdtemp(szDir));
    std::string const proc = szDir;
    ASSERT_EQ(mkdir((proc + "/77").c_str(), 0700), 0);
    {
        std::ofstream maps(proc + "/77/maps");
        maps << "555500000000-555500001000 r-xp 00000000 08:01 1 /usr/bin/fortyregions-main\n";
        for (unsigned i = 0; i < 40; i++)
        {
            char szLine[160];
            snprintf(szLine, sizeof(szLine), "7f00%08x-7f00%08x r-xp %08x 08:01 2 /usr/lib/libforty.so\n", i * 0x2000,
                     i * 0x2000 + 0x1000, i * 0x1000);
            maps << szLine;
        }
    }
    ASSERT_EQ(symlink("/usr/bin/fortyregions-main", (proc + "/77/exe").c_str()), 0);
    m_machine.Host({"page-fusion", "on"});
    TakeModuleRequests(m_machine);
    auto service = Start({"QUIL_GUEST_FAKE_PROC=" + proc});
    std::vector<ModuleRequest> all;
    EXPECT_TRUE(Collect(&all, [](const std::vector<ModuleRequest> &a) { return CountRequests(a, true, "libforty.so") >= 1; }));
    EXPECT_EQ(service->Stop(SIGTERM), 0);
    for (const ModuleRequest &r : all)
        if (r.name == "libforty.so")
        {
            EXPECT_EQ(r.cRegions, 31u);
            EXPECT_EQ(r.uBase, UINT64_C(0x7f0000000000));
            EXPECT_EQ(r.version, "");   // no such file: registered without a version
        }
    EXPECT_EQ(CountRequests(all, true, "fortyregions-main"), 0u);
    unlink((proc + "/77/maps").c_str());
    unlink((proc + "/77/exe").c_str());
    rmdir((proc + "/77").c_str());
    rmdir(szDir);
}

} // namespace
