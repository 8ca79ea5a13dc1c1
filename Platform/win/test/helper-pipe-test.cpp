// The helper's pipe: its name as an abstract socket address, the one instance, the one peer
// each end accepts, and the bounded wait for it.
#include <win/helper-pipe.h>
#include <win/process-launcher.h>

#include "raw-pipe-peer.h"

#include <rt/err.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int exitCodeOf(pid_t pid)
{
    int iStatus = 0;
    if (::waitpid(pid, &iStatus, 0) != pid || !WIFEXITED(iStatus))
        return -1;
    return WEXITSTATUS(iStatus);
}

TEST(HelperPipe, TheFullNameIsTheAbstractAddressOfOneInstance)
{
    std::string const strFull = fullPipeName(testPipeName("address"));
    win::Fd fdListener;
    ASSERT_EQ(VINF_SUCCESS, win::createHelperPipe(strFull.c_str(), fdListener.asOutParam()));
    EXPECT_TRUE(::fcntl(fdListener.get(), F_GETFD) & FD_CLOEXEC);
    win::Fd fdRaw(rawPipeConnect(strFull)); // the bytes of the name, after the abstract mark
    EXPECT_GE(fdRaw.get(), 0);

    win::Fd fdSecond;
    EXPECT_EQ(VERR_NET_ADDRESS_IN_USE, win::createHelperPipe(strFull.c_str(), fdSecond.asOutParam()));
    EXPECT_EQ(-1, fdSecond.get());

    // An address holds 107 bytes of name.
    std::string const strLongest = strFull + std::string(win::kcchHelperPipeNameMax - strFull.size(), 'x');
    win::Fd fdLongest;
    EXPECT_EQ(VINF_SUCCESS, win::createHelperPipe(strLongest.c_str(), fdLongest.asOutParam()));
    win::Fd fdTooLong;
    EXPECT_EQ(VERR_FILENAME_TOO_LONG, win::createHelperPipe((strLongest + "x").c_str(), fdTooLong.asOutParam()));
    EXPECT_EQ(VERR_FILENAME_TOO_LONG, win::openHelperPipe((strLongest + "x").c_str(), ::getpid(), fdTooLong.asOutParam()));
}

TEST(HelperPipe, TheCreatorAdmitsOnlyItsPeerAndWaitsOnAfterOthers)
{
    std::string const strFull = fullPipeName(testPipeName("admit"));
    win::Fd fdListener;
    ASSERT_EQ(VINF_SUCCESS, win::createHelperPipe(strFull.c_str(), fdListener.asOutParam()));
    pid_t const pidIntruder = forkPipeIntruder(strFull);
    ASSERT_GT(pidIntruder, 0);
    win::Fd fdPeer(rawPipeConnect(strFull)); // before the wait begins
    ASSERT_GE(fdPeer.get(), 0);

    win::HelperPipePeer peer;
    peer.pid = static_cast<uint32_t>(::getpid());
    peer.cMsTimeout = 10000;
    win::Fd fdPipe;
    ASSERT_EQ(VINF_SUCCESS, win::connectHelperPipe(fdListener.get(), strFull.c_str(), peer, fdPipe.asOutParam()));
    EXPECT_EQ(0, exitCodeOf(pidIntruder)); // disconnected without a byte
    EXPECT_TRUE(::fcntl(fdPipe.get(), F_GETFD) & FD_CLOEXEC);

    char const abOut[] = "ping";
    char abIn[sizeof(abOut)] = {};
    size_t cb = 0;
    EXPECT_EQ(VINF_SUCCESS, win::writeHelperPipe(fdPipe.get(), abOut, sizeof(abOut), &cb));
    EXPECT_EQ(sizeof(abOut), static_cast<size_t>(::read(fdPeer.get(), abIn, sizeof(abIn))));
    EXPECT_STREQ(abOut, abIn);
}

TEST(HelperPipe, TheWaitEndsWithThePeersProcessOrItsTimeLimit)
{
    std::string const strFull = fullPipeName(testPipeName("wait"));
    win::Fd fdListener;
    ASSERT_EQ(VINF_SUCCESS, win::createHelperPipe(strFull.c_str(), fdListener.asOutParam()));
    std::unique_ptr<win::ChildProcess> pChild;
    ASSERT_EQ(VINF_SUCCESS, win::ChildProcess::start("/bin/sh", {"sh", "-c", "exit 0"}, false, pChild));

    win::HelperPipePeer peer;
    peer.pid = pChild->pid();
    peer.fdEnded = pChild->endHandle();
    win::Fd fdPipe;
    EXPECT_EQ(VERR_BROKEN_PIPE, win::connectHelperPipe(fdListener.get(), strFull.c_str(), peer, fdPipe.asOutParam()));

    peer.fdEnded = -1;
    peer.cMsTimeout = 50;
    EXPECT_EQ(VERR_TIMEOUT, win::connectHelperPipe(fdListener.get(), strFull.c_str(), peer, fdPipe.asOutParam()));
    EXPECT_EQ(-1, fdPipe.get());
}

TEST(HelperPipe, TheCreatorRefusesItsPeerUnderAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start a process of another user";
    std::string const strFull = fullPipeName(testPipeName("user"));
    win::Fd fdListener;
    ASSERT_EQ(VINF_SUCCESS, win::createHelperPipe(strFull.c_str(), fdListener.asOutParam()));
    pid_t const pid = ::fork();
    if (pid == 0)
    {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        int const fd = rawPipeConnect(strFull);
        char ch;
        ::_exit(fd >= 0 && ::read(fd, &ch, 1) == 0 ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    win::Fd fdEnded(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    win::HelperPipePeer peer;
    peer.pid = static_cast<uint32_t>(pid); // the right process, the wrong user
    peer.fdEnded = fdEnded.get();
    peer.cMsTimeout = 10000;
    win::Fd fdPipe;
    EXPECT_EQ(VERR_BROKEN_PIPE, win::connectHelperPipe(fdListener.get(), strFull.c_str(), peer, fdPipe.asOutParam()));
    EXPECT_EQ(0, exitCodeOf(pid));
}

TEST(HelperPipe, TheOpenerTalksOnlyToTheCreatorItExpects)
{
    std::string const strFull = fullPipeName(testPipeName("open"));
    win::Fd fdNone;
    EXPECT_EQ(VERR_NET_CONNECTION_REFUSED, win::openHelperPipe(strFull.c_str(), ::getpid(), fdNone.asOutParam()));

    win::Fd fdListener;
    ASSERT_EQ(VINF_SUCCESS, win::createHelperPipe(strFull.c_str(), fdListener.asOutParam()));
    win::Fd fdOther;
    EXPECT_EQ(VERR_ACCESS_DENIED, win::openHelperPipe(strFull.c_str(), ::getppid(), fdOther.asOutParam()));
    EXPECT_EQ(-1, fdOther.get());
    win::Fd fdPipe;
    ASSERT_EQ(VINF_SUCCESS, win::openHelperPipe(strFull.c_str(), ::getpid(), fdPipe.asOutParam()));
    EXPECT_TRUE(::fcntl(fdPipe.get(), F_GETFD) & FD_CLOEXEC);
}

} // namespace
