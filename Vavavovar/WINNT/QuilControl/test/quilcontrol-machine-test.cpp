// The control tool in processes of its own against a guest machine in another: guest
// properties and shared folders through the machine, a killed program's clients, and frames
// the machine refuses.
#include <guest-machine-run.h>

#include <guestdev/machine-protocol.h>
#include <winreg/winreg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace quilcontrol_machine_test {

using guestprog::RunResult;

// Each test gets its own fixture object and so its own machine process: properties, folders and
// displays last from one tool run to the next within a test, but not into another test. Tool()
// acts as the guest's side and m_machine.Host() as the host's, and both reach the same machine.
class QuilControlMachine : public ::testing::Test
{
protected:
    // A fatal failure in SetUp makes gtest skip the test's body, so no test talks to a machine
    // that did not come up.
    void SetUp() override { ASSERT_TRUE(m_machine.Up()); }

    RunResult Tool(const std::vector<std::string> &args)
    {
        // The logo is suppressed on every run, so that the tests can compare the whole output or
        // its very start.
        std::vector<std::string> all{"-nologo"};
        all.insert(all.end(), args.begin(), args.end());
        return guestprog::RunProgram(QUIL_QUILCONTROL_PROGRAM, all, {m_machine.Env()});
    }
    /** The host-guest clients the machine's host side holds now. */
    std::string Clients() { return m_machine.Host({"clients"}).out; }

    guestprog::GuestMachineProcess m_machine{QUIL_GUEST_MACHINE_PROGRAM};
};

TEST_F(QuilControlMachine, PropertiesBetweenTheToolAndTheHost)
{
    RunResult r = Tool({"guestproperty", "set", "/Test/A", "hello"});
    EXPECT_EQ(r.iExit, 0) << r.err;
    r = m_machine.Host({"prop-get", "/Test/A"});
    EXPECT_EQ(r.iExit, 0);
    EXPECT_EQ(r.out, "hello\n");

    EXPECT_EQ(m_machine.Host({"prop-set", "/Test/B", "from host", "RDONLYGUEST"}).iExit, 0);
    r = Tool({"guestproperty", "get", "/Test/B", "--verbose"});
    EXPECT_EQ(r.iExit, 0) << r.err;
    // rfind with position 0 tests for a prefix. The timestamp differs from run to run, so only the
    // text before and after it is compared.
    EXPECT_EQ(r.out.rfind("Value: from host\nTimestamp: ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" ns\nFlags: RDONLYGUEST\n"), std::string::npos) << r.out;

    r = Tool({"guestproperty", "enumerate", "--patterns", "/Test/*"});
    EXPECT_NE(r.out.find("Name: /Test/A, value: hello, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Name: /Test/B, value: from host, "), std::string::npos) << r.out;

    // A set without a value deletes the property. The deletion is checked from both sides: the
    // tool's get and the host's prop-get each end with 1.
    EXPECT_EQ(Tool({"guestproperty", "set", "/Test/A"}).iExit, 0);
    r = Tool({"guestproperty", "get", "/Test/A"});
    EXPECT_EQ(r.iExit, 1);
    EXPECT_EQ(r.out, "No value set!\n");
    EXPECT_EQ(m_machine.Host({"prop-get", "/Test/A"}).iExit, 1);
}

TEST_F(QuilControlMachine, AWaitStartedFirstEndsWithTheHostsChange)
{
    // fDone is what the two threads share while both run. r is a plain object that the waiter
    // writes, so it may be read only after the join.
    std::atomic<bool> fDone{false};
    RunResult r;
    std::thread waiter([&] {
        r = Tool({"guestproperty", "wait", "/Wait/*", "--timeout", "20000"});
        fDone = true;
    });
    // The test cannot see when the wait is in place, so one change might come too early. It is
    // repeated up to 400 times, 50 ms apart, about the 20 seconds that the tool waits.
    for (int i = 0; !fDone && i < 400; i++)
    {
        m_machine.Host({"prop-set", "/Wait/X", "changed"});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    waiter.join();
    EXPECT_EQ(r.iExit, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Name: /Wait/X\nValue: changed\n", 0), 0u) << r.out;
}

TEST_F(QuilControlMachine, AWaitFetchesAChangeTooLongForItsFirstBuffer)
{
    // The value is 4000 bytes, so the first answer to the wait cannot carry it and the tool has to
    // fetch it again with more room.
    std::string const strLong(4000, 'L');
    std::atomic<bool> fDone{false};
    RunResult r;
    std::thread waiter([&] {
        r = Tool({"guestproperty", "wait", "/Wait/*", "--timeout", "30000"});
        fDone = true;
    });
    // Up to 5 seconds (500 times 10 ms) for the waiter's tool to show up as the one client. A
    // client is connected before its wait is placed, hence the further pause.
    for (int i = 0; i < 500 && Clients() != "1\n"; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));   // the wait reaches the host
    // Unlike in the test before, the change is made just once: a repeated one would hide a tool
    // that lost the first.
    m_machine.Host({"prop-set", "/Wait/Long", strLong});
    // A later, short change must not stand in for the long one.
    for (int i = 0; !fDone && i < 100; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // After at most 2 seconds the short change ends a wait that is still open. A tool that had
    // dropped the long value would then report /Wait/Short, and the name check below would fail.
    m_machine.Host({"prop-set", "/Wait/Short", "later"});
    waiter.join();
    EXPECT_EQ(r.iExit, 0) << r.err;
    // On a failure only the first 80 characters are printed, not the 4000 of the value.
    EXPECT_EQ(r.out.rfind("Name: /Wait/Long\nValue: " + strLong + "\n", 0), 0u) << r.out.substr(0, 80);
}

TEST_F(QuilControlMachine, AFailedWaitSaysSo)
{
    // Nothing in this test sets a property under /Never, so the 100 ms run out.
    RunResult const r = Tool({"guestproperty", "wait", "/Never/*", "--timeout", "100"});
    EXPECT_EQ(r.iExit, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("QuilControl: error: ", 0), 0u) << r.err;
    // One newline means one line of error text, with no second message after it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST_F(QuilControlMachine, AnArgumentNotInTheCodePageEndsTheTool)
{
    // Linux note: the locale's code page; bytes that are no text in it cannot become UTF-8.
    RunResult r = guestprog::RunProgram(QUIL_QUILCONTROL_PROGRAM, {"-nologo", "guestproperty", "get", "\xff\xfe"},
                                        {m_machine.Env(), "LC_ALL=C.UTF-8"});
    EXPECT_EQ(r.iExit, 1);
    EXPECT_EQ(r.out, "");
    // Neither 0xff nor 0xfe can occur in UTF-8, and LC_ALL fixes that code page whatever the
    // test's own locale is. The message repeats the refused bytes unchanged.
    EXPECT_EQ(r.err, "QuilControl: error: Invalid argument: \xff\xfe\n");
}

TEST_F(QuilControlMachine, SharedFoldersAndTheCoreDump)
{
    RunResult r = Tool({"sharedfolder", "list"});
    EXPECT_EQ(r.out, "Shared Folder mappings (0):\n\nNo Shared Folders available.\n");
    EXPECT_EQ(m_machine.Host({"sf-add", "a", "/srv/a"}).iExit, 0);
    EXPECT_EQ(m_machine.Host({"sf-add", "b", "/srv/b"}).iExit, 0);
    r = Tool({"sharedfolder", "list"});
    EXPECT_EQ(r.iExit, 0) << r.err;
    EXPECT_EQ(r.out, "Shared Folder mappings (2):\n\n01 - a\n02 - b\n");
    // A name longer than the guest's first name buffer lists too, wherever it stands.
    std::string const strLong(300, 'n');
    // The 300-character name goes in before "c", so it stands in the middle of the list. A listing
    // that stopped at it, or skipped it, would lose "c" or give it the wrong number.
    EXPECT_EQ(m_machine.Host({"sf-add", strLong, "/srv/long"}).iExit, 0);
    EXPECT_EQ(m_machine.Host({"sf-add", "c", "/srv/c"}).iExit, 0);
    r = Tool({"sharedfolder", "list"});
    EXPECT_EQ(r.iExit, 0) << r.err;
    EXPECT_EQ(r.out, "Shared Folder mappings (4):\n\n01 - a\n02 - b\n03 - " + strLong + "\n04 - c\n");
    EXPECT_EQ(m_machine.Host({"sf-remove", strLong}).iExit, 0);
    EXPECT_EQ(m_machine.Host({"sf-remove", "c"}).iExit, 0);

    // The output of this first call is dropped. The core dump's request is looked for in the
    // second call's output, after the tool has run.
    m_machine.Host({"requests"});
    r = Tool({"writecoredump"});
    EXPECT_EQ(r.out, "Guest core dump successful.\n");
    EXPECT_NE(m_machine.Host({"requests"}).out.find("218 00000000\n"), std::string::npos);
}

TEST_F(QuilControlMachine, VideoSettingsInTheMachinesOneRegistry)
{
    // The test writes the device map as the video driver would, as a program of the machine.
    setenv("QUIL_GUEST_MACHINE", m_machine.Socket().c_str(), 1);
    HKEY hKey = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\VIDEO", KEY_WRITE, &hKey), 0);
    // The device map holds the kernel's form of the path, in which \REGISTRY\MACHINE stands for
    // HKEY_LOCAL_MACHINE. It must name the same key that is created below, because the tool
    // follows it there. sizeof counts the ending zero, which belongs to REG_SZ data.
    static const char s_szPath[] = "\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\QuilVideo\\Device0";
    ASSERT_EQ(RegSetValueExA(hKey, "\\Device\\Video0", 0, REG_SZ, s_szPath, sizeof(s_szPath)), 0);
    RegCloseKey(hKey);
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\QuilVideo\\Device0", KEY_WRITE,
                              &hKey), 0);
    RegCloseKey(hKey);
    // The variable was needed for the test's own registry calls only. Tool() hands the machine to
    // its program through Env(), and later tests in this process must not be led to this machine.
    unsetenv("QUIL_GUEST_MACHINE");

    EXPECT_EQ(Tool({"getvideoacceleration"}).out, "Video acceleration: default\n");
    EXPECT_EQ(Tool({"setvideoacceleration", "ON"}).iExit, 0);
    EXPECT_EQ(Tool({"getvideoacceleration"}).out, "Video acceleration: on\n");
    // 70000 x 70000 is 4,900,000,000, more than 32 bits hold. 70000 x 600 is accepted below, so
    // the width alone is not what gets refused.
    RunResult r = Tool({"addcustommode", "70000", "70000", "32"});
    EXPECT_EQ(r.iExit, 1);
    EXPECT_EQ(r.err, "QuilControl: error: invalid mode specified!\n");
    EXPECT_EQ(Tool({"addcustommode", "70000", "600", "32"}).iExit, 0);
    EXPECT_EQ(Tool({"listcustommodes"}).out, "Mode: 70000 x 600 x 32\n");
    EXPECT_EQ(Tool({"addcustommode", "70000", "600", "32"}).out, "");
}

TEST_F(QuilControlMachine, DisplayModesOfTheMachinesDisplays)
{
    // Two displays side by side, 800 x 600 each, the first primary (flags 5: attached, primary).
    ASSERT_EQ(m_machine.Host({"displays", "\\\\.\\DISPLAY1:5:0:0:800:600:32", "\\\\.\\DISPLAY2:1:800:0:800:600:32"}).iExit, 0);
    // The width of 1027 comes out as 1024, and the message names the mode that is set, not the one
    // asked for. Display 2 keeps its left edge at 800.
    RunResult r = Tool({"setvideomode", "1027", "768", "32", "2"});
    EXPECT_EQ(r.out, "Setting resolution of display 2 to 1024x768x32 ...done.\n");
    EXPECT_EQ(m_machine.Host({"display-list"}).out,
              "\\\\.\\DISPLAY1 5 0 0 800 600 32\n\\\\.\\DISPLAY2 1 800 0 1024 768 32\n");
    // Widening the primary moves its neighbour so that they still touch.
    EXPECT_EQ(Tool({"setvideomode", "1024", "600", "0", "1"}).iExit, 0);
    // A depth of 0 keeps the 32 bits the display had. The neighbour's left edge goes from 800 to
    // 1024 and its size stays.
    EXPECT_EQ(m_machine.Host({"display-list"}).out,
              "\\\\.\\DISPLAY1 5 0 0 1024 600 32\n\\\\.\\DISPLAY2 1 1024 0 1024 768 32\n");
    // The current mode again stages nothing.
    EXPECT_EQ(Tool({"setvideomode", "1024", "600", "32"}).iExit, 0);
    // One apply for each of the two changes above, and none for the third run.
    EXPECT_EQ(m_machine.Host({"display-applies"}).out, "2\n");
}

TEST_F(QuilControlMachine, AKilledWaitLeavesNoClientBehind)
{
    EXPECT_EQ(Clients(), "0\n");
    // Tool() returns only when its program has ended and gives no process id, so the program to be
    // killed is started by hand.
    pid_t pid = fork();
    if (pid == 0)
    {
        setenv("QUIL_GUEST_MACHINE", m_machine.Socket().c_str(), 1);
        execl(QUIL_QUILCONTROL_PROGRAM, QUIL_QUILCONTROL_PROGRAM, "-nologo", "guestproperty", "wait", "/Never/*",
              static_cast<char *>(nullptr));
        // Reached only if execl fails. _exit leaves the child without running the exit handlers it
        // copied from the test process.
        _exit(127);
    }
    for (int i = 0; i < 500 && Clients() != "1\n"; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Clients(), "1\n");
    // SIGKILL cannot be caught, so the tool has no chance to disconnect its client itself; the
    // machine has to drop it.
    kill(pid, SIGKILL);
    int iStatus = 0;
    // Reaps the child. The machine may notice the end a little later, so the count is polled again
    // for up to 5 seconds.
    waitpid(pid, &iStatus, 0);
    for (int i = 0; i < 500 && Clients() != "0\n"; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Clients(), "0\n");
    // The machine serves the next program.
    EXPECT_EQ(Tool({"guestproperty", "set", "/After/Kill", "1"}).iExit, 0);
}

TEST_F(QuilControlMachine, AFrameBeyondTheLimitClosesThatConnectionOnly)
{
    namespace gm = guestdev::machine;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, m_machine.Socket().c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    // The header claims one byte more than the limit and no payload follows, so the machine must
    // refuse on the header alone. If it waited for the payload, the read below would hang.
    gm::FrameHeader const hdr{gm::kMaxPayload + 1, gm::kOpOpen, 1};
    ASSERT_TRUE(gm::SendAll(fd, &hdr, sizeof(hdr)));
    char ch;
    // read gives 0 only at the end of the stream; an answer would give 1 and an error -1.
    EXPECT_EQ(read(fd, &ch, 1), 0) << "the machine ends the connection";
    close(fd);

    // A frame of no operation the machine knows ends its connection; a program on another
    // connection goes on.
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    std::vector<uint8_t> const bogus = gm::BuildFrame(99, 7, {1, 2, 3});
    ASSERT_TRUE(gm::SendAll(fd, bogus.data(), bogus.size()));
    EXPECT_EQ(read(fd, &ch, 1), 0);
    close(fd);
    EXPECT_EQ(Tool({"guestproperty", "set", "/After/Frames", "1"}).iExit, 0);
}

// Under an address-space limit a little above what the machine maps, the host-guest calls of
// several programs at once (waits that hold their threads, and sets) find no thread for some of
// them: those are refused, never the machine's end; with the limit lifted, it serves them all
// again.
TEST_F(QuilControlMachine, CallsThatFindNoThreadAreRefusedAndTheMachineRunsOn)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature) && __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer's shadow takes more address space than such a limit leaves";
#else
    pid_t const pid = m_machine.Pid();
    ASSERT_GT(pid, 0);
    // One call before the measurement, so that what the machine maps to serve a call is already in
    // its VmSize.
    EXPECT_EQ(Tool({"guestproperty", "set", "/Limit/Before", "1"}).iExit, 0);
    std::string const status = guestprog::ReadWhole("/proc/" + std::to_string(pid) + "/status");
    size_t const off = status.find("VmSize:");
    ASSERT_NE(off, std::string::npos);
    // VmSize is in kB and 7 is the length of "VmSize:". 100000 kB would give (100000 + 16384) *
    // 1024 = 119177216 bytes, 16 MB of headroom. The hard limit is unlimited, so that raising the
    // soft one again needs no privilege.
    rlimit const limit{(std::strtoull(status.c_str() + off + 7, nullptr, 10) + 16 * 1024) * 1024, RLIM_INFINITY};
    rlimit old{};
    ASSERT_EQ(prlimit(pid, RLIMIT_AS, &limit, &old), 0) << std::strerror(errno);
    // Runs six sets at once, with six waits beside them if asked, and returns how many sets ended
    // with 0. The waits' results are not looked at; they are there to hold threads for up to 3
    // seconds.
    auto const setAtOnce = [&](const char *pszPrefix, bool fWaits) {
        std::vector<std::thread> threads;
        std::atomic<int> cSet{0};
        for (int i = 0; i < 6; i++)
        {
            if (fWaits)
                threads.emplace_back([&] { Tool({"guestproperty", "wait", "/Limit/None*", "--timeout", "3000"}); });
            // i is captured by value because the loop goes on while the threads run. The other
            // captures outlive them, as all are joined before the return.
            threads.emplace_back([&, i] {
                cSet += Tool({"guestproperty", "set", pszPrefix + std::to_string(i), "v"}).iExit == 0;
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        return cSet.load();
    };
    // How many sets get through depends on timing, so the number is printed and not checked.
    int const cLimited = setAtOnce("/Limit/Under", true);
    std::cout << cLimited << " of 6 set under the limit\n";
    // Only the limit ends the machine: it ran on (a process that ended is a zombie, or gone).
    std::string const state = guestprog::ReadWhole("/proc/" + std::to_string(pid) + "/stat");
    // In stat the state letter follows the program's name in parentheses, so ") Z" marks a zombie.
    EXPECT_EQ(state.find(") Z"), std::string::npos) << state;
    ASSERT_FALSE(state.empty()) << "the machine ended";
    ASSERT_EQ(prlimit(pid, RLIMIT_AS, &old, nullptr), 0);
    EXPECT_EQ(setAtOnce("/Limit/After", false), 6);
    // /Limit/After5 is the last of the names 0 to 5; the host reads it to show that the value
    // really arrived.
    RunResult const r = m_machine.Host({"prop-get", "/Limit/After5"});
    EXPECT_EQ(r.iExit, 0);
    EXPECT_EQ(r.out, "v\n");
#endif
}

} // namespace quilcontrol_machine_test
