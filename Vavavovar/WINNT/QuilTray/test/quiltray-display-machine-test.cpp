// The tray program on a guest machine in another process: the host's display-change request
// applied to the machine's displays, and the seamless component started only above NT 4, as
// the machine's simulated kernel version says.
#include <guest-machine-run.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quiltray_display_machine_test {

bool waitForHost(guestprog::GuestMachineProcess &machine, const std::vector<std::string> &verb,
                 const std::string &text, std::string *pSeen = nullptr)
{
    std::string seen;
    for (int i = 0; i < 3000; i++)
    {
        seen += machine.Host(verb).out;
        if (seen.find(text) != std::string::npos)
        {
            if (pSeen)
                *pSeen = seen;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pSeen)
        *pSeen = seen;
    return false;
}

TEST(QuilTrayDisplayProcess, TheKernelVersionChoosesTheComponentsAndTheHostResizesTheDisplay)
{
    struct Case
    {
        const char *pszVersion;
        const char *pszDisplay;   // name:flags:x:y:width:height:bits
        const char *pszWant;      // the display after the change
        bool fSeamless;
    } const aCases[] = {
        { "6.1", "\\\\.\\DISPLAY1:5:0:0:1024:768:32", "\\\\.\\DISPLAY1 5 0 0 1280 1024 32", true },
        { "4.0", "QuilDisp:5:0:0:640:480:32", "QuilDisp 5 0 0 1280 1024 32", false },
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszVersion);
        guestprog::GuestMachineProcess machine{ QUIL_GUEST_MACHINE_PROGRAM, { "--kernel-version", c.pszVersion } };
        ASSERT_TRUE(machine.Up());
        ASSERT_EQ(machine.Host({ "displays", c.pszDisplay }).iExit, 0);
        char szDir[] = "/tmp/quiltray-dsession-XXXXXX";
        ASSERT_TRUE(mkdtemp(szDir));
        chmod(szDir, 0700);
        pid_t const pid = fork();
        if (pid == 0)
        {
            setenv("QUIL_GUEST_MACHINE", machine.Socket().c_str(), 1);
            setenv("XDG_RUNTIME_DIR", szDir, 1);
            execl(QUIL_QUILTRAY_PROGRAM, QUIL_QUILTRAY_PROGRAM, static_cast<char *>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        // The display worker reports the graphics capability once it waits for requests.
        std::string requests;
        EXPECT_TRUE(waitForHost(machine, { "requests" }, "\n56 0400000000000000", &requests));
        EXPECT_EQ(machine.Host({ "display-change", "1280", "1024", "32", "0" }).iExit, 0);
        EXPECT_TRUE(waitForHost(machine, { "display-list" }, c.pszWant));
        requests += machine.Host({ "requests" }).out;
        EXPECT_EQ(requests.find("\n56 0100000000000000") != std::string::npos, c.fSeamless)
            << "the seamless capability";
        kill(pid, SIGTERM);
        int iStatus = 0;
        waitpid(pid, &iStatus, 0);
        EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0);
        std::string const cmd = std::string("rm -rf '") + szDir + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
}

} // namespace quiltray_display_machine_test
