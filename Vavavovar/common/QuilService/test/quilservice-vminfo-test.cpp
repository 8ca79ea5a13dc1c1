// The guest-information sub-service against a guest machine: the users from fake login
// records, what the cache sends again and what it does not, the interfaces of this machine,
// and what termination leaves behind.
#include "quilservice-process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include <utmpx.h>

using namespace quilsvctest;

namespace {

std::map<std::string, std::string> Props(const GuestMachineProcess &machine)
{
    std::map<std::string, std::string> props;
    std::istringstream in(machine.Host({"prop-enum"}).out);
    for (std::string line; std::getline(in, line);)
        props[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    return props;
}

/** A fake login-records file with the given entries (type, user, process). */
struct FakeLogins
{
    explicit FakeLogins(const std::vector<std::tuple<short, std::string, pid_t>> &entries)
    {
        char szName[] = "/tmp/quilsvc-utmp-XXXXXX";
        int const fd = mkstemp(szName);
        close(fd);
        path = szName;
        utmpxname(path.c_str());
        setutxent();
        int i = 0;
        for (const auto &[type, user, pid] : entries)
        {
            utmpx entry{};
            entry.ut_type = type;
            entry.ut_pid = pid;
            std::snprintf(entry.ut_id, sizeof(entry.ut_id), "q%u", static_cast<unsigned>(i % 100));
            std::snprintf(entry.ut_line, sizeof(entry.ut_line), "pts/%d", i++);
            std::strncpy(entry.ut_user, user.c_str(), sizeof(entry.ut_user));
            pututxline(&entry);
        }
        endutxent();
        utmpxname("/var/run/utmp");
    }
    ~FakeLogins() { unlink(path.c_str()); }
    std::string path;
};

class QuilServiceVMInfo : public ::testing::Test
{
protected:
    void TearDown() override { RemoveServiceLock(m_machine); }
    std::unique_ptr<Background> Start(const std::string &utmp, const std::string &ifaddrs = {})
    {
        std::vector<std::string> env{m_machine.Env(), "QUIL_GUEST_FAKE_UTMP=" + utmp};
        if (!ifaddrs.empty())
            env.push_back("QUIL_GUEST_FAKE_IFADDRS=" + ifaddrs);
        return std::make_unique<Background>(
            QUIL_SERVICE_PROGRAM,
            std::vector<std::string>{"-fvvv", "--disable-control", "--disable-timesync", "--disable-memballoon",
                                     "--disable-vmstats", "--disable-pagesharing", "--vminfo-interval", "100"},
            env);
    }
    /** Waits (bounded) until the property has the value (any value when null). */
    bool WaitForProp(const std::string &name, const char *pszValue)
    {
        for (int i = 0; i < 1500; i++)
        {
            auto const props = Props(m_machine);
            auto const it = props.find(name);
            if (it != props.end() && (!pszValue || it->second == pszValue))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    GuestMachineProcess m_machine{QUIL_GUEST_MACHINE_PROGRAM};
};

TEST_F(QuilServiceVMInfo, UsersFromTheLoginRecordsAndWhatTerminationLeaves)
{
    // A process that ended: its session is gone.
    pid_t const pidDead = fork();
    if (pidDead == 0)
        _exit(0);
    waitpid(pidDead, nullptr, 0);
    FakeLogins const logins({{USER_PROCESS, "alice", getpid()},
                             {LOGIN_PROCESS, "LOGIN", getpid()},
                             {USER_PROCESS, "ghost", pidDead},
                             {USER_PROCESS, "alice", getpid()},
                             {DEAD_PROCESS, "bob", getpid()}});
    ASSERT_TRUE(m_machine.Up());
    auto service = Start(logins.path);
    ASSERT_TRUE(WaitForProp("/Quillstone/GuestInfo/OS/LoggedInUsersList", "alice,alice")) << service->Out();
    // The interfaces follow the users within the cycle.
    ASSERT_TRUE(WaitForProp("/Quillstone/GuestInfo/Net/Count", nullptr)) << service->Out();
    auto props = Props(m_machine);
    EXPECT_EQ(props["/Quillstone/GuestInfo/OS/LoggedInUsers"], "2");
    EXPECT_EQ(props["/Quillstone/GuestInfo/OS/NoLoggedInUsers"], "false");
    EXPECT_EQ(props["/Quillstone/GuestAdd/Components/QuilVideo.sys"], "-");
    EXPECT_EQ(props["/Quillstone/GuestInfo/OS/Product"], "Linux");

    // The cache sends unchanged users once, the interface count every cycle.
    ASSERT_TRUE(props.count("/Quillstone/GuestInfo/Net/Count"));
    m_machine.Host({"prop-delete", "/Quillstone/GuestInfo/OS/LoggedInUsers"});
    m_machine.Host({"prop-delete", "/Quillstone/GuestInfo/Net/Count"});
    EXPECT_TRUE(WaitForProp("/Quillstone/GuestInfo/Net/Count", props["/Quillstone/GuestInfo/Net/Count"].c_str()));
    EXPECT_EQ(Props(m_machine).count("/Quillstone/GuestInfo/OS/LoggedInUsers"), 0u);

    // A restore rewrites every cached property.
    m_machine.Host({"session-id", "99"});
    EXPECT_TRUE(WaitForProp("/Quillstone/GuestInfo/OS/LoggedInUsers", "2")) << service->Out();
    EXPECT_NE(service->Out().find("VMInfo: The VM session ID changed, flushing all properties.\n"), std::string::npos);

    EXPECT_EQ(service->Stop(SIGTERM), 0);
    props = Props(m_machine);
    EXPECT_EQ(props["/Quillstone/GuestInfo/OS/LoggedInUsers"], "0");
    EXPECT_EQ(props["/Quillstone/GuestInfo/OS/NoLoggedInUsers"], "true");
    EXPECT_EQ(props.count("/Quillstone/GuestInfo/OS/LoggedInUsersList"), 0u);
    for (const auto &[name, value] : props)
        EXPECT_NE(name.rfind("/Quillstone/GuestInfo/Net/", 0), 0u) << name;
}

TEST_F(QuilServiceVMInfo, NoUsersOnTheFirstCycleAndTheInterfacesOfThisMachine)
{
    FakeLogins const logins({});
    ASSERT_TRUE(m_machine.Up());
    auto service = Start(logins.path);
    ASSERT_TRUE(WaitForProp("/Quillstone/GuestInfo/OS/NoLoggedInUsers", "true")) << service->Out();
    ASSERT_TRUE(WaitForProp("/Quillstone/GuestInfo/Net/Count", nullptr)) << service->Out();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto const props = Props(m_machine);
    EXPECT_EQ(props.count("/Quillstone/GuestInfo/OS/LoggedInUsersList"), 0u);
    EXPECT_EQ(props.at("/Quillstone/GuestInfo/OS/LoggedInUsers"), "0");

    // The IPv4 addresses of "ip -4 addr" without the loopback, in its order.
    guestprog::RunResult const ip = guestprog::RunProgram("/bin/sh", {"-c", "ip -4 -o addr show | grep -v ' lo ' | awk '{print $4}'"});
    std::vector<std::string> addresses;
    std::istringstream in(ip.out);
    for (std::string line; std::getline(in, line);)
        addresses.push_back(line.substr(0, line.find('/')));
    ASSERT_EQ(props.at("/Quillstone/GuestInfo/Net/Count"), std::to_string(addresses.size()));
    for (size_t i = 0; i < addresses.size(); i++)
    {
        std::string const prefix = "/Quillstone/GuestInfo/Net/" + std::to_string(i) + "/";
        EXPECT_EQ(props.at(prefix + "V4/IP"), addresses[i]);
        EXPECT_EQ(props.at(prefix + "Status"), "Up");
        EXPECT_TRUE(props.count(prefix + "V4/Netmask"));
    }
    EXPECT_EQ(service->Stop(SIGTERM), 0);
}

TEST_F(QuilServiceVMInfo, FakeInterfaceLists)
{
    FakeLogins const logins({});
    char szList[] = "/tmp/quilsvc-ifaddrs-XXXXXX";
    int const fd = mkstemp(szList);
    ASSERT_GE(fd, 0);
    close(fd);
    struct Case
    {
        const char *pszWhat;
        std::string list;
        std::map<std::string, std::string> expected;   ///< below "/Quillstone/GuestInfo/Net/"
    } const aCases[] = {
        {"loopback only", "lo up,loopback 127.0.0.1 255.0.0.0 - -\n", {{"Count", "0"}}},
        {"two and a loopback",
         "eth0 up,broadcast 10.0.2.15 255.255.255.0 10.0.2.255 0800270A0B0C\n"
         "lo up,loopback 127.0.0.1 255.0.0.0 - -\n"
         "tun0 - 192.168.7.2 255.255.255.252 - -\n",
         {{"Count", "2"},
          {"0/V4/IP", "10.0.2.15"},
          {"0/V4/Broadcast", "10.0.2.255"},
          {"0/V4/Netmask", "255.255.255.0"},
          {"0/Status", "Up"},
          {"0/MAC", "0800270A0B0C"},
          {"1/V4/IP", "192.168.7.2"},
          {"1/V4/Broadcast", "0.0.0.0"},
          {"1/V4/Netmask", "255.255.255.252"},
          {"1/Status", "Down"}}},
    };
    ASSERT_TRUE(m_machine.Up());
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        std::ofstream(szList) << c.list;
        auto service = Start(logins.path, szList);
        ASSERT_TRUE(WaitForProp("/Quillstone/GuestInfo/Net/Count", c.expected.at("Count").c_str())) << service->Out();
        std::map<std::string, std::string> seen;
        for (const auto &[name, value] : Props(m_machine))
            if (name.rfind("/Quillstone/GuestInfo/Net/", 0) == 0)
                seen[name.substr(std::strlen("/Quillstone/GuestInfo/Net/"))] = value;
        EXPECT_EQ(seen, c.expected);
        EXPECT_EQ(service->Stop(SIGTERM), 0);
    }
    unlink(szList);
}

} // namespace
