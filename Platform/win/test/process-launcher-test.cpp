// Children started plainly or elevated: the command line of an elevated start, what the exit
// codes of the prompt mean, and waiting for, ending and reaping children.
#include <win/process-launcher.h>

#include <rt/err.h>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/wait.h>

namespace {

TEST(ElevatingLauncher, CommandLines)
{
    std::vector<std::string> const args{"/Helper", "Quillstone\\SVCHelper\\{0a5e1f3c-9d44-4a55-8f0e-2b7c1d9e6a10}"};
    struct
    {
        bool fElevated;
        bool fRoot;
        const char *pszExec;
        std::vector<std::string> argv;
    } const aCases[] = {
        {true, false, "/usr/bin/pkexec", {"pkexec", "/opt/quil/QuilSVC", args[0], args[1]}},
        {true, true, "/opt/quil/QuilSVC", {"/opt/quil/QuilSVC", args[0], args[1]}},
        {false, false, "/opt/quil/QuilSVC", {"/opt/quil/QuilSVC", args[0], args[1]}},
    };
    for (const auto &rCase : aCases)
    {
        std::string strExec;
        EXPECT_EQ(rCase.argv, win::ElevatingLauncher::commandLine("/opt/quil/QuilSVC", args, rCase.fElevated,
                                                                  rCase.fRoot, strExec));
        EXPECT_EQ(rCase.pszExec, strExec);
    }

    std::unique_ptr<win::ChildProcess> pChild;
    EXPECT_EQ(VERR_PATH_IS_RELATIVE, win::defaultProcessLauncher().launch("QuilSVC", args, true, pChild));
    EXPECT_FALSE(pChild);
}

TEST(ElevatingLauncher, PlainChildGetsTheProgramAsArgumentZero)
{
    std::unique_ptr<win::ChildProcess> pChild;
    ASSERT_EQ(VINF_SUCCESS,
              win::defaultProcessLauncher().launch("/bin/sh", {"-c", "test \"$0\" = /bin/sh && exit 3"}, false, pChild));
    RTPROCSTATUS status = {};
    ASSERT_EQ(VINF_SUCCESS, pChild->wait(10000, &status));
    EXPECT_EQ(RTPROCEXITREASON_NORMAL, status.enmReason);
    EXPECT_EQ(3, status.iStatus);
}

TEST(ChildProcess, ExitCodesOfThePrompt)
{
    struct
    {
        bool fThroughPrompt;
        int iExit;
        int rcLaunch;
    } const aCases[] = {
        {true, 126, VERR_CANCELLED},
        {true, 127, VERR_PERMISSION_DENIED},
        {true, 1, VINF_SUCCESS},
        {false, 126, VINF_SUCCESS},
    };
    for (const auto &rCase : aCases)
    {
        std::unique_ptr<win::ChildProcess> pChild;
        ASSERT_EQ(VINF_SUCCESS, win::ChildProcess::start("/bin/sh", {"sh", "-c", "exit " + std::to_string(rCase.iExit)},
                                                         rCase.fThroughPrompt, pChild));
        RTPROCSTATUS status = {};
        ASSERT_EQ(VINF_SUCCESS, pChild->wait(10000, &status));
        EXPECT_EQ(rCase.iExit, status.iStatus);
        EXPECT_EQ(rCase.rcLaunch, pChild->launchStatus(status)) << rCase.iExit;
    }
}

TEST(ChildProcess, WaitTerminateDetachAndReap)
{
    std::unique_ptr<win::ChildProcess> pChild;
    EXPECT_EQ(VERR_FILE_NOT_FOUND, win::ChildProcess::start("/nonexistent/quil", {"quil"}, false, pChild));
    EXPECT_FALSE(pChild);

    ASSERT_EQ(VINF_SUCCESS, win::ChildProcess::start("/bin/sleep", {"sleep", "30"}, false, pChild));
    EXPECT_EQ(VERR_TIMEOUT, pChild->wait(20, nullptr));
    EXPECT_EQ(VINF_SUCCESS, pChild->terminate());
    RTPROCSTATUS status = {};
    ASSERT_EQ(VINF_SUCCESS, pChild->wait(RT_INDEFINITE_WAIT, &status));
    EXPECT_EQ(RTPROCEXITREASON_SIGNAL, status.enmReason);
    EXPECT_EQ(SIGKILL, status.iStatus);
    EXPECT_EQ(-1, pChild->endHandle());
    EXPECT_EQ(VERR_WRONG_ORDER, pChild->wait(0, nullptr));
    EXPECT_EQ(NIL_RTPROCESS, pChild->detach());

    // Handed on, the child is the taker's to reap; dropped while running, it is ended and reaped.
    ASSERT_EQ(VINF_SUCCESS, win::ChildProcess::start("/bin/sleep", {"sleep", "30"}, false, pChild));
    pid_t const pidHanded = static_cast<pid_t>(pChild->pid());
    EXPECT_EQ(static_cast<RTPROCESS>(pidHanded), pChild->detach());
    pChild.reset();
    EXPECT_EQ(0, ::waitpid(pidHanded, nullptr, WNOHANG));
    ::kill(pidHanded, SIGKILL);
    EXPECT_EQ(pidHanded, ::waitpid(pidHanded, nullptr, 0));

    ASSERT_EQ(VINF_SUCCESS, win::ChildProcess::start("/bin/sleep", {"sleep", "30"}, false, pChild));
    pid_t const pidDropped = static_cast<pid_t>(pChild->pid());
    pChild.reset();
    EXPECT_EQ(-1, ::waitpid(pidDropped, nullptr, WNOHANG));
    EXPECT_EQ(ECHILD, errno);
}

} // namespace
