// Processes: redirected standard handles drained through a poll set, exact arguments and
// environment, start failures, wait and terminate, reaping, bad input, and another user.
#include <rt/env.h>
#include <rt/err.h>
#include <rt/initterm.h>
#include <rt/pipe.h>
#include <rt/poll.h>
#include <rt/process.h>
#include <rt/thread.h>

#include "../r3/posix/process-logon.h"
#include "temp-dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Starts real child programs and checks what reaches them, what comes back and what is left
// behind. Output tests share one sequence: create a pipe, wrap its write end in a generic handle
// record, start the child, close the parent's copy of the write end, drain the read end, and only
// then wait for the exit status. Other tests cover failed starts, termination, reaping, the
// recorded program path and logging on as another user. Several seed the process id with a made-up
// number to show that a failed start leaves it alone.
RTHANDLE pipeHandle(RTPIPEHANDLE hPipe)
{
    RTHANDLE Handle;
    Handle.enmType = RTHANDLETYPE_PIPE;
    Handle.u.hPipe = hPipe;
    return Handle;
}

/** Runs argv with standard output (and error, when fBoth) on one pipe; returns what came. */
std::string runCapture(const char *const *papszArgs, RTPROCSTATUS *pStatus, RTENV hEnv = RTENV_DEFAULT,
                       bool fBoth = false)
{
    RTPIPEHANDLE hRead, hWrite;
    // The checks in this function are EXPECT because the fatal ASSERT forms need a function that
    // returns void.
    EXPECT_EQ(RTPipeCreate(&hRead, &hWrite, 0), VINF_SUCCESS);
    RTHANDLE Out = pipeHandle(hWrite);
    RTPROCESSID pid = NIL_RTPROCESS;
    EXPECT_EQ(RTProcCreateEx(papszArgs[0], papszArgs, hEnv, 0, nullptr, &Out, fBoth ? &Out : nullptr, nullptr,
                             nullptr, &pid), VINF_SUCCESS);
    // The parent's copy counts as a writer. While it stays open, the read loop below would never
    // see the end of the stream, even after the child has exited.
    EXPECT_EQ(RTPipeClose(hWrite), VINF_SUCCESS);
    std::string strOut;
    char ab[4096];
    size_t cb;
    // A blocking read fills the buffer or stops at the end of the stream. For 5000 bytes the loop
    // gets 4096, then 904, and the next call ends it.
    while (RT_SUCCESS(RTPipeReadBlocking(hRead, ab, sizeof(ab), &cb)) && cb > 0)
        strOut.append(ab, cb);
    EXPECT_EQ(RTPipeClose(hRead), VINF_SUCCESS);
    // Waiting comes after draining, because a child with more output than the pipe holds cannot
    // exit until somebody reads it. The id is still nil if the start failed, and then there is
    // nothing to wait for.
    if (pid != NIL_RTPROCESS)
    {
        EXPECT_EQ(RTProcWait(pid, RTPROCWAIT_FLAGS_BLOCK, pStatus), VINF_SUCCESS);
    }
    return strOut;
}

TEST(Process, DrainsTwoPipesThroughOnePollSet)
{
    RTPIPEHANDLE hOutR, hOutW, hErrR, hErrW;
    ASSERT_EQ(RTPipeCreate(&hOutR, &hOutW, 0), VINF_SUCCESS);
    ASSERT_EQ(RTPipeCreate(&hErrR, &hErrW, 0), VINF_SUCCESS);
    RTHANDLE Out = pipeHandle(hOutW), Err = pipeHandle(hErrW);
    const char *apszArgs[] = { "/bin/sh", "-c", "printf out; printf err >&2; exit 3", nullptr };
    RTPROCESSID pid = NIL_RTPROCESS;
    ASSERT_EQ(RTProcCreateEx("/bin/sh", apszArgs, RTENV_DEFAULT, 0, nullptr, &Out, &Err, nullptr, nullptr, &pid),
              VINF_SUCCESS);
    // Both write ends must go before polling starts; otherwise no ERROR event would arrive and the
    // loop could not empty the set.
    EXPECT_EQ(RTPipeClose(hOutW), VINF_SUCCESS);
    EXPECT_EQ(RTPipeClose(hErrW), VINF_SUCCESS);

    RTPOLLSETHANDLE hSet;
    ASSERT_EQ(RTPollSetCreate(&hSet), VINF_SUCCESS);
    ASSERT_EQ(RTPollSetAddPipe(hSet, hOutR, RTPOLL_EVT_READ | RTPOLL_EVT_ERROR, 1), VINF_SUCCESS);
    ASSERT_EQ(RTPollSetAddPipe(hSet, hErrR, RTPOLL_EVT_READ | RTPOLL_EVT_ERROR, 2), VINF_SUCCESS);
    // Indexed directly by the poll ids 1 and 2; slot 0 stays unused.
    std::string astr[3];
    while (RTPollSetGetCount(hSet) > 0)
    {
        uint32_t fEvents = 0, id = 0;
        ASSERT_EQ(RTPoll(hSet, 10000, &fEvents, &id), VINF_SUCCESS);
        // ERROR is reported once a pipe is drained and its writers are gone, so removing the entry
        // loses no output. The loop ends when both entries have been removed this way.
        if (fEvents & RTPOLL_EVT_ERROR)
        {
            EXPECT_EQ(RTPollSetRemove(hSet, id), VINF_SUCCESS);
            continue;
        }
        char ab[256];
        size_t cb = 0;
        // The plain read returns what is there. A blocking read would try to fill all 256 bytes
        // and hold up the other pipe meanwhile.
        ASSERT_EQ(RTPipeRead(id == 1 ? hOutR : hErrR, ab, sizeof(ab), &cb), VINF_SUCCESS);
        astr[id].append(ab, cb);
    }
    EXPECT_EQ(astr[1], "out");
    EXPECT_EQ(astr[2], "err");
    RTPROCSTATUS Status = { -1, 2 };
    EXPECT_EQ(RTProcWait(pid, RTPROCWAIT_FLAGS_BLOCK, &Status), VINF_SUCCESS);
    EXPECT_EQ(Status.iStatus, 3);
    EXPECT_EQ(Status.enmReason, RTPROCEXITREASON_NORMAL);
    EXPECT_EQ(RTPollSetDestroy(hSet), VINF_SUCCESS);
    RTPipeClose(hOutR);
    RTPipeClose(hErrR);
}

TEST(Process, SlowReaderAndOnlyStandardDescriptors)
{
    // 200 KiB through a pipe the parent reads slowly: the child's end must be blocking.
    const char *apszBig[] = { "/bin/sh", "-c", "head -c 204800 /dev/zero", nullptr };
    RTPIPEHANDLE hRead, hWrite;
    ASSERT_EQ(RTPipeCreate(&hRead, &hWrite, 0), VINF_SUCCESS);
    RTHANDLE Out = pipeHandle(hWrite);
    RTPROCESSID pid;
    ASSERT_EQ(RTProcCreateEx(apszBig[0], apszBig, RTENV_DEFAULT, 0, nullptr, &Out, nullptr, nullptr, nullptr, &pid),
              VINF_SUCCESS);
    RTPipeClose(hWrite);
    size_t cbTotal = 0, cb;
    char ab[16384];
    // 204800 bytes take 13 reads: 12 full ones of 16384 and a last one of 8192. The pauses keep
    // the pipe full, so a child given a non-blocking end would have a write refused and the total
    // would fall short.
    while (RT_SUCCESS(RTPipeReadBlocking(hRead, ab, sizeof(ab), &cb)) && cb > 0)
    {
        cbTotal += cb;
        RTThreadSleep(2);
    }
    RTPipeClose(hRead);
    RTPROCSTATUS Status = { -1, 2 };
    EXPECT_EQ(RTProcWait(pid, RTPROCWAIT_FLAGS_BLOCK, &Status), VINF_SUCCESS);
    EXPECT_EQ(cbTotal, 204800u);
    EXPECT_EQ(Status.iStatus, 0);
    EXPECT_EQ(Status.enmReason, RTPROCEXITREASON_NORMAL);

    // An inheritable descriptor of ours does not reach the child; its own 0-2 are there.
    int const fdInheritable = fcntl(0, F_DUPFD, 40);
    ASSERT_GE(fdInheritable, 40);
    const char *apszFds[] = { "/bin/sh", "-c",
        "for i in 0 1 2 3 4 5 6 7 8 9 10 40 41 42 43 44 45 46 47 48 49 50; do [ -e /proc/$$/fd/$i ] && printf '%s ' $i; done",
        nullptr };
    std::string const strFds = runCapture(apszFds, &Status);
    close(fdInheritable);
    EXPECT_EQ(strFds, "0 1 2 ");
}

TEST(Process, ArgumentsAndEnvironmentArriveExactly)
{
    // After the script, sh takes the next argument as $0 and the rest as $@. printf reuses its
    // format for each argument, so a bar follows each one and the empty last argument shows up as
    // two bars in a row.
    const char *apszArgs[] = { "/bin/sh", "-c", "printf '%s|' \"$0\" \"$@\"; printf %s \"$QUIL_T\"", "my name",
                               "a b", " cdef", "ghijkl ", "\"", "\\", "\\\"", "\\\\\"\\", "", nullptr };
    RTENV hEnv;
    ASSERT_EQ(RTEnvCreate(&hEnv), VINF_SUCCESS);
    // The value itself contains an equals sign and a space, so splitting the variable anywhere but
    // at the first equals sign would change it.
    ASSERT_EQ(RTEnvSetEx(hEnv, "QUIL_T", "x=y z"), VINF_SUCCESS);
    RTPROCSTATUS Status;
    EXPECT_EQ(runCapture(apszArgs, &Status, hEnv), "my name|a b| cdef|ghijkl |\"|\\|\\\"|\\\\\"\\||x=y z");
    EXPECT_EQ(RTEnvDestroy(hEnv), VINF_SUCCESS);

    // Both streams into one pipe, interleaved in the order written.
    const char *apszMixed[] = { "/bin/sh", "-c", "printf w; printf o >&2; printf r; printf k >&2; printf s", nullptr };
    // The letters alternate between the two streams, so the word comes out whole only if both lead
    // to the same pipe.
    EXPECT_EQ(runCapture(apszMixed, &Status, RTENV_DEFAULT, true), "works");
}

TEST(Process, ChildStartsWithDefaultSignals)
{
    // The program frame ignores SIGPIPE here; block a signal too. The child must see neither.
    struct sigaction Action;
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &Action), 0);
    // A precondition: ignored signals survive exec, so the child's clear SIGPIPE bit proves
    // something only if the parent ignores the signal.
    ASSERT_EQ(Action.sa_handler, SIG_IGN);
    sigset_t Block, Old;
    sigemptyset(&Block);
    sigaddset(&Block, SIGUSR1);
    // The mask belongs to this thread and a new process inherits it from the thread that starts
    // it, so the child has to be started from here.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &Block, &Old), 0);
    // sed reads its own status directly (a shell would clear the mask itself).
    const char *apszArgs[] = { "/bin/sed", "-n", "s/^Sig\\(Ign\\|Blk\\):\\s*//p", "/proc/self/status", nullptr };
    RTPROCSTATUS Status = { -1, 2 };
    std::string const strSig = runCapture(apszArgs, &Status);
    // Restored before the checks below, because a failing ASSERT returns from the test at once.
    pthread_sigmask(SIG_SETMASK, &Old, nullptr);
    EXPECT_EQ(Status.iStatus, 0);
    // Two hexadecimal masks in the order the kernel lists them, blocked then ignored; signal n
    // is bit n - 1.
    unsigned long long fIgnored = ~0ULL, fBlocked = ~0ULL;
    ASSERT_EQ(std::sscanf(strSig.c_str(), "%llx %llx", &fBlocked, &fIgnored), 2) << strSig;
    // SIGPIPE is 13 on Linux, so its bit is 12 and the mask 0x1000. Other ignored signals are
    // tolerated, whereas the blocked mask must be entirely zero.
    EXPECT_EQ(fIgnored & (1ULL << (SIGPIPE - 1)), 0u) << strSig;
    EXPECT_EQ(fBlocked, 0u) << strSig;
}

TEST(Process, StartFailuresAreTheCreationStatus)
{
    const char *apszArgs[] = { "x", nullptr };
    RTPROCESSID pid = 12345;
    // A bare name that cannot be found gives VERR_PATH_NOT_FOUND, while a missing file named with
    // its directory gives VERR_FILE_NOT_FOUND. Callers can tell the two apart.
    EXPECT_EQ(RTProcCreate("no-such-program-quil", apszArgs, RTENV_DEFAULT, 0, &pid), VERR_PATH_NOT_FOUND);
    EXPECT_EQ(RTProcCreate("/nonexistent/no-such-program", apszArgs, RTENV_DEFAULT, 0, &pid), VERR_FILE_NOT_FOUND);
    TempDir Dir;
    // The temporary stream closes at the end of the statement, so the script is complete before
    // the start is tried. A file created this way has no execute bit, which stops even root.
    std::ofstream(Dir / "not-executable") << "#!/bin/sh\n";
    EXPECT_EQ(RTProcCreate((Dir / "not-executable").c_str(), apszArgs, RTENV_DEFAULT, 0, &pid), VERR_ACCESS_DENIED);
    EXPECT_EQ(pid, 12345u);
    EXPECT_EQ(RTProcCreate("/nonexistent/no-such-program", apszArgs, RTENV_DEFAULT, 0, nullptr), VERR_FILE_NOT_FOUND);
    int iStatus;
    // The result -1 means that this process has no children at all. A running child would give 0
    // and an unreaped one its id, so a failed start must collect any process it made.
    EXPECT_EQ(waitpid(-1, &iStatus, WNOHANG), -1);   // nothing left to reap
}

TEST(Process, WaitTerminateAndReaping)
{
    const char *apszSleep[] = { "/bin/sleep", "30", nullptr };
    RTPROCESSID pid;
    ASSERT_EQ(RTProcCreate(apszSleep[0], apszSleep, RTENV_DEFAULT, 0, &pid), VINF_SUCCESS);
    RTPROCSTATUS Status = { -1, 2 };
    EXPECT_EQ(RTProcWait(pid, RTPROCWAIT_FLAGS_NOBLOCK, &Status), VERR_PROCESS_RUNNING);
    // The unknown flag is refused without touching the child, which the following calls still find
    // and stop.
    EXPECT_EQ(RTProcWait(pid, 2, &Status), VERR_INVALID_PARAMETER);
    EXPECT_EQ(RTProcTerminate(pid), VINF_SUCCESS);
    EXPECT_EQ(RTProcWait(pid, RTPROCWAIT_FLAGS_BLOCK, &Status), VINF_SUCCESS);
    EXPECT_EQ(Status.enmReason, RTPROCEXITREASON_SIGNAL);
    EXPECT_EQ(Status.iStatus, SIGKILL);
    // The exit status can be collected once. The blocking wait above reaped the child, so its id
    // no longer names a child of this process.
    EXPECT_EQ(RTProcWait(pid, RTPROCWAIT_FLAGS_NOBLOCK, &Status), VERR_PROCESS_NOT_FOUND);

    // An id no process has; 0 and nil never reach the system (they would name groups).
    unsigned uPidMax = 4194304;
    std::ifstream("/proc/sys/kernel/pid_max") >> uPidMax;
    // Terminating a process that does not exist counts as success, so a caller need not care
    // whether it has already gone. Waiting for one does report the absence.
    EXPECT_EQ(RTProcTerminate(uPidMax + 1), VINF_SUCCESS);
    EXPECT_EQ(RTProcWait(uPidMax + 1, RTPROCWAIT_FLAGS_BLOCK, &Status), VERR_PROCESS_NOT_FOUND);
    EXPECT_EQ(RTProcTerminate(NIL_RTPROCESS), VINF_SUCCESS);
    EXPECT_EQ(RTProcWait(NIL_RTPROCESS, RTPROCWAIT_FLAGS_BLOCK, &Status), VERR_PROCESS_NOT_FOUND);

    // Untracked and detached children leave nothing to reap.
    const char *apszTrue[] = { "/bin/sh", "-c", "exit 0", nullptr };
    EXPECT_EQ(RTProcCreate(apszTrue[0], apszTrue, RTENV_DEFAULT, 0, nullptr), VINF_SUCCESS);
    // A detached start takes no place for an id; asking for one is refused, as the table in
    // BadInputChangesNothing shows.
    EXPECT_EQ(RTProcCreate(apszTrue[0], apszTrue, RTENV_DEFAULT, RTPROCCREATE_F_DETACHED, nullptr), VINF_SUCCESS);
    int iStatus;
    EXPECT_EQ(waitpid(-1, &iStatus, WNOHANG), -1);
    EXPECT_EQ(RTProcSelf(), static_cast<RTPROCESSID>(getpid()));
}

TEST(Process, ProgramPathAndShortName)
{
    // This replaces the path recorded for the whole process, so the test must record the real one
    // again before it ends.
    ASSERT_EQ(RTR3InitWithProgramPath("/opt/quil/bin/prog"), VINF_SUCCESS);
    EXPECT_STREQ(RTProcShortName(), "prog");
    char szPath[64];
    // The path has 18 characters and sizeof counts the terminator too, so 19 bytes just fit while
    // 18 must fail and leave the buffer as it was.
    size_t const cbPath = sizeof("/opt/quil/bin/prog");
    EXPECT_EQ(RTProcGetExecutablePath(szPath, cbPath), szPath);
    EXPECT_STREQ(szPath, "/opt/quil/bin/prog");
    // Exactly as long as the path leaves no room for the terminator.
    std::memset(szPath, 'z', sizeof(szPath));
    EXPECT_EQ(RTProcGetExecutablePath(szPath, cbPath - 1), nullptr);
    EXPECT_EQ(szPath[0], 'z');
    EXPECT_EQ(RTProcGetExecutablePath(nullptr, cbPath), nullptr);

    // Back to the real program, as the test main recorded it.
    char szExe[4096];
    // readlink writes no terminator, so one byte is held back for the zero stored below.
    ssize_t const cch = readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
    ASSERT_GT(cch, 0);
    szExe[cch] = '\0';
    ASSERT_EQ(RTR3InitWithProgramPath(szExe), VINF_SUCCESS);
    EXPECT_STREQ(RTProcShortName(), "quilrt-tests");
    char szGot[4096];
    EXPECT_EQ(RTProcGetExecutablePath(szGot, sizeof(szGot)), szGot);
    EXPECT_STREQ(szGot, szExe);
}

TEST(Process, BadInputChangesNothing)
{
    const char *apszArgs[] = { "/bin/true", nullptr };
    RTPIPEHANDLE hRead, hWrite;
    ASSERT_EQ(RTPipeCreate(&hRead, &hWrite, 0), VINF_SUCCESS);
    RTHANDLE Good = pipeHandle(hWrite);
    // Still carries the live pipe handle in its union. Only the type differs, so code that ignored
    // the type would act on hWrite.
    RTHANDLE Type4 = Good;
    Type4.enmType = RTHANDLETYPE_THREAD;
    uint32_t au32Dead[16] = { ~UINT32_C(0x19570528) };
    RTHANDLE DeadPipe = pipeHandle(reinterpret_cast<RTPIPEHANDLE>(au32Dead));
    RTPROCESSID pid = 777;

    struct Case { const char *pszExec; const char *const *papszArgs; RTENV hEnv; uint32_t fFlags; PCRTHANDLE phOut;
                  const char *pszUser; const char *pszPassword; RTPROCESSID *phProcess; int rc; };
    // The rows are meant to fail before any process starts. The password row has no user to go
    // with it, and the DETACHED row fails because it also asks for the process id.
    const Case aCases[] = {
        { "", apszArgs, RTENV_DEFAULT, 0, nullptr, nullptr, nullptr, &pid, VERR_INVALID_PARAMETER },
        { "/bin/true", apszArgs, RTENV_DEFAULT, 0x20, nullptr, nullptr, nullptr, &pid, VERR_INVALID_PARAMETER },
        { "/bin/true", apszArgs, RTENV_DEFAULT, RTPROCCREATE_F_DETACHED, nullptr, nullptr, nullptr, &pid, VERR_INVALID_PARAMETER },
        { "/bin/true", apszArgs, NIL_RTENV, 0, nullptr, nullptr, nullptr, &pid, VERR_INVALID_PARAMETER },
        { "/bin/true", nullptr, RTENV_DEFAULT, 0, nullptr, nullptr, nullptr, &pid, VERR_INVALID_PARAMETER },
        { "/bin/true", apszArgs, RTENV_DEFAULT, 0, nullptr, nullptr, "secret", &pid, VERR_INVALID_PARAMETER },
        { "/bin/true", apszArgs, RTENV_DEFAULT, 0, nullptr, "", nullptr, &pid, VERR_INVALID_PARAMETER },
        { "/bin/true", apszArgs, RTENV_DEFAULT, RTPROCCREATE_F_SERVICE, nullptr, nullptr, nullptr, &pid, VERR_INVALID_PARAMETER },
        { "/bin/true", apszArgs, RTENV_DEFAULT, 0, &Type4, nullptr, nullptr, &pid, VERR_INVALID_PARAMETER },
        { "/bin/true", apszArgs, RTENV_DEFAULT, 0, &DeadPipe, nullptr, nullptr, &pid, VERR_INVALID_HANDLE },
        { nullptr, apszArgs, RTENV_DEFAULT, 0, nullptr, nullptr, nullptr, &pid, VERR_INVALID_POINTER },
    };
    int const fdWrite = static_cast<int>(RTPipeToNative(hWrite));
    // Passing a pipe to a child involves its inheritance flag, so the flags are recorded here and
    // compared after each refused call.
    int const fFdFlags = fcntl(fdWrite, F_GETFD);
    for (const Case &c : aCases)
    {
        EXPECT_EQ(RTProcCreateEx(c.pszExec, c.papszArgs, c.hEnv, c.fFlags, nullptr, c.phOut, nullptr, c.pszUser,
                                 c.pszPassword, c.phProcess), c.rc) << c.fFlags;
        EXPECT_EQ(pid, 777u);
        EXPECT_EQ(fcntl(fdWrite, F_GETFD), fFdFlags);
    }
    EXPECT_EQ(au32Dead[0], ~UINT32_C(0x19570528));

    // Closing through the generic record leaves it nil; sockets are not closed this way.
    EXPECT_EQ(RTHandleClose(&Good), VINF_SUCCESS);
    EXPECT_EQ(Good.u.hPipe, NIL_RTPIPEHANDLE);
    RTHANDLE Socket;
    Socket.enmType = RTHANDLETYPE_SOCKET;
    Socket.u.hSocket = NIL_RTSOCKETHANDLE;
    EXPECT_EQ(RTHandleClose(&Socket), VERR_NOT_SUPPORTED);
    // The type decides before the union is looked at; the pipe handle left in this record is
    // already closed and must not be used.
    EXPECT_EQ(RTHandleClose(&Type4), VERR_NOT_SUPPORTED);
    EXPECT_EQ(RTHandleClose(nullptr), VINF_SUCCESS);
    RTPipeClose(hRead);
}

/** Knows one user, "quiltest", password "right", as nobody (65534). */
class FakeLogonProvider final : public RTProcLogonProvider
{
public:
    // An unknown user and a wrong password give the same status, and pUser is filled in only on
    // success.
    int logOn(const char *pszUser, const char *pszPassword, RTPROCLOGONUSER *pUser) noexcept override
    {
        if (std::strcmp(pszUser, "quiltest") != 0 || std::strcmp(pszPassword, "right") != 0)
            return VERR_AUTHENTICATION_FAILURE;
        pUser->uid = 65534;
        pUser->gid = 65534;
        // Differs on purpose from the name used to log on, so the child's LOGNAME shows which of
        // the two was passed along.
        std::strcpy(pUser->szName, "nobody");
        std::strcpy(pUser->szHome, "/nonexistent");
        std::strcpy(pUser->szShell, "/bin/sh");
        return VINF_SUCCESS;
    }
};

TEST(Process, AnotherUserThroughTheLogonProvider)
{
    FakeLogonProvider Fake;
    // The provider is shared by the whole process and Fake lives on this stack, so the old one
    // must be back in place before the test returns.
    RTProcLogonProvider *pOld = rtProcSetLogonProvider(&Fake);
    const char *apszArgs[] = { "/bin/sh", "-c", "id -u; printf %s \"$LOGNAME\"", nullptr };
    RTPROCESSID pid = 777;
    // Refused logons need no privileges, so these checks run for any user; the successful start
    // below needs root to change identity.
    EXPECT_EQ(RTProcCreateEx(apszArgs[0], apszArgs, RTENV_DEFAULT, 0, nullptr, nullptr, nullptr, "quiltest", "wrong",
                             &pid), VERR_AUTHENTICATION_FAILURE);
    EXPECT_EQ(RTProcCreateEx(apszArgs[0], apszArgs, RTENV_DEFAULT, 0, nullptr, nullptr, nullptr, "nosuchuser", "right",
                             &pid), VERR_AUTHENTICATION_FAILURE);
    EXPECT_EQ(pid, 777u);
    if (geteuid() == 0)
    {
        RTENV hEnv;
        // The test never puts LOGNAME into this environment, so the value the child prints has to
        // come from the logon data.
        ASSERT_EQ(RTEnvCreate(&hEnv), VINF_SUCCESS);
        RTPIPEHANDLE hRead, hWrite;
        ASSERT_EQ(RTPipeCreate(&hRead, &hWrite, 0), VINF_SUCCESS);
        RTHANDLE Out = pipeHandle(hWrite);
        ASSERT_EQ(RTProcCreateEx(apszArgs[0], apszArgs, hEnv, 0, nullptr, &Out, nullptr, "quiltest", "right", &pid),
                  VINF_SUCCESS);
        RTPipeClose(hWrite);
        char ab[256];
        size_t cb = 0;
        // One read is enough: it asks for 256 bytes and goes on until the writers leave, so it
        // gathers the 6 bytes from id and the 6 from printf.
        EXPECT_EQ(RTPipeReadBlocking(hRead, ab, sizeof(ab), &cb), VINF_SUCCESS);
        EXPECT_EQ(std::string(ab, cb), "65534\nnobody");
        RTPipeClose(hRead);
        RTPROCSTATUS Status = { -1, 2 };
        EXPECT_EQ(RTProcWait(pid, RTPROCWAIT_FLAGS_BLOCK, &Status), VINF_SUCCESS);
        EXPECT_EQ(Status.iStatus, 0);
        RTEnvDestroy(hEnv);
    }
    // If the PAM provider was in place before, null is passed to return to it; any other provider
    // is put back by its pointer.
    rtProcSetLogonProvider(pOld == rtProcLogonProviderPam() ? nullptr : pOld);
    // Skipping returns from the test, so it comes last, after the provider has been restored and
    // the refusals have been checked.
    if (geteuid() != 0)
        GTEST_SKIP() << "starting a process as another user needs root";
}

} // namespace
