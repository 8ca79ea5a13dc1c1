// Extended process creation: a child's standard output and standard error redirected into a
// pipe, awkward arguments (argument 0 included) passed unchanged, and on request a child
// started as another user. The program is its own child; special first arguments select the
// child's part.
//
// "--as-user <user> <password>" adds the sub-test "As user"; a password given as "-" is read
// from standard input without echo. The password is never printed.
#include <rt/env.h>
#include <rt/err.h>
#include <rt/handle.h>
#include <rt/initterm.h>
#include <rt/message.h>
#include <rt/pipe.h>
#include <rt/process.h>
#include <rt/test.h>
#include <rt/thread.h>

#include "diag-secret.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

char g_szExecName[4100];

/** The argument test's vector, and the child's table of what it must receive. */
const char *const g_apszArgs4[] = {
    /* 0 */ "non existing non executable file",
    /* 1 */ "--testcase-child-4",
    /* 2 */ "a b",
    /* 3 */ " cdef",
    /* 4 */ "ghijkl ",
    /* 5 */ "\"",
    /* 6 */ "\\",
    /* 7 */ "\\\"",
    /* 8 */ "\\\"\\",
    /* 9 */ "\\\\\"\\",
    nullptr,
};
constexpr unsigned kcArgs4 = sizeof(g_apszArgs4) / sizeof(g_apszArgs4[0]) - 1;

int childInit()
{
    int const rc = RTR3Init();
    return RT_FAILURE(rc) ? RTMsgInitFailure(rc) : 0;
}

void childWrite(FILE *pStream, const char *psz)
{
    std::fputs(psz, pStream);
    std::fflush(pStream);
}

int child1()
{
    childWrite(stdout, "it works");
    childWrite(stderr, "ignore this output\n");
    return 0;
}

int child2()
{
    childWrite(stderr, "howdy");
    childWrite(stdout, "ignore this output\n");
    return 0;
}

int child3()
{
    childWrite(stdout, "w");
    childWrite(stderr, "o");
    childWrite(stdout, "r");
    childWrite(stderr, "k");
    childWrite(stdout, "s");
    return 0;
}

/** Counts the arguments that differ from the table; arguments beyond it count as mismatches. */
int child4(int argc, char **argv)
{
    int cErrors = 0;
    for (int i = 0; i < argc; i++)
    {
        const char *pszExpected = unsigned(i) < kcArgs4 ? g_apszArgs4[i] : "<none>";
        if (unsigned(i) >= kcArgs4 || std::strcmp(argv[i], pszExpected) != 0)
        {
            std::fprintf(stderr, "child4: argv[%2u]='%s'\nchild4: expected='%s'\n", unsigned(i), argv[i], pszExpected);
            cErrors++;
        }
    }
    if (unsigned(argc) < kcArgs4)
    {
        std::fprintf(stderr, "child4: got %d arguments, expected %u\n", argc, kcArgs4);
        cErrors++;
    }
    return cErrors;
}

/** Asks for the name of the user the child runs as. */
int child5()
{
    passwd Pwd;
    passwd *pPwd = nullptr;
    std::vector<char> achBuf(1024);
    int iErr = getpwuid_r(geteuid(), &Pwd, achBuf.data(), achBuf.size(), &pPwd);
    if (iErr == 0 && !pPwd)
        iErr = ENOENT;
    if (iErr != 0)
    {
        std::printf("GetUserName failed with last error=%ld\n", long(iErr));
        return VERR_AUTHENTICATION_FAILURE;
    }
    return 0;
}

/** Starts the child with the given mode and the pipe as the chosen streams; checks what came. */
void testRedirection(unsigned uLine, const char *pszChildMode, bool fStdOut, bool fStdErr, const char *pszExpected)
{
    RTPIPEHANDLE hPipeR = NIL_RTPIPEHANDLE;
    RTPIPEHANDLE hPipeW = NIL_RTPIPEHANDLE;
    if (!RTTestCheckRc(NIL_RTTEST, uLine, "RTPipeCreate(&hPipeR, &hPipeW, RTPIPE_C_INHERIT_WRITE)",
                       RTPipeCreate(&hPipeR, &hPipeW, RTPIPE_C_INHERIT_WRITE), VINF_SUCCESS))
        return;

    const char *apszArgs[] = { "non-existing-non-executable-file", pszChildMode, nullptr };
    RTHANDLE Handle;
    Handle.enmType = RTHANDLETYPE_PIPE;
    Handle.u.hPipe = hPipeW;
    RTPROCESS hProc = NIL_RTPROCESS;
    if (!RTTestCheckRc(NIL_RTTEST, uLine,
                       fStdOut && fStdErr ? "RTProcCreateEx(g_szExecName, apszArgs, RTENV_DEFAULT, 0 , NULL, &Handle, &Handle, NULL, NULL, &hProc)"
                       : fStdOut          ? "RTProcCreateEx(g_szExecName, apszArgs, RTENV_DEFAULT, 0 , NULL, &Handle, NULL, NULL, NULL, &hProc)"
                                          : "RTProcCreateEx(g_szExecName, apszArgs, RTENV_DEFAULT, 0 , NULL, NULL, &Handle, NULL, NULL, &hProc)",
                       RTProcCreateEx(g_szExecName, apszArgs, RTENV_DEFAULT, 0, nullptr, fStdOut ? &Handle : nullptr,
                                      fStdErr ? &Handle : nullptr, nullptr, nullptr, &hProc),
                       VINF_SUCCESS))
    {
        RTPipeClose(hPipeW);
        RTPipeClose(hPipeR);
        return;
    }
    RTTESTI_CHECK_RC(RTPipeClose(hPipeW), VINF_SUCCESS);

    // Read until the pipe breaks: the child, the only writer left, has exited.
    char szOutput[4096];
    size_t cbLeft = sizeof(szOutput) - 1;
    size_t offOutput = 0;
    int rc;
    for (;;)
    {
        size_t cbRead = 0;
        rc = RTPipeReadBlocking(hPipeR, &szOutput[offOutput], cbLeft, &cbRead);
        if (RT_FAILURE(rc))
            break;
        offOutput += cbRead;
        cbLeft -= cbRead;
        if (!cbLeft)
            break;
    }
    if (!cbLeft)
        RTTestIFailed("cbLeft > 0");
    else if (rc != VERR_BROKEN_PIPE)
        RTTestCheckRc(NIL_RTTEST, uLine, "rc", rc, VERR_BROKEN_PIPE);
    szOutput[offOutput] = '\0';
    RTTESTI_CHECK_RC(RTPipeClose(hPipeR), VINF_SUCCESS);

    RTPROCSTATUS ProcStatus = { -1, RTPROCEXITREASON_ABEND };
    RTTESTI_CHECK_RC(RTProcWait(hProc, RTPROCWAIT_FLAGS_BLOCK, &ProcStatus), VINF_SUCCESS);
    if (fStdErr)
        RTThreadSleep(10);

    size_t const cchExpected = std::strlen(pszExpected);
    if (ProcStatus.enmReason != RTPROCEXITREASON_NORMAL || ProcStatus.iStatus != 0)
        RTTestIFailed("enmReason=%d iStatus=%d", int(ProcStatus.enmReason), ProcStatus.iStatus);
    else if (offOutput != cchExpected || std::memcmp(szOutput, pszExpected, cchExpected) != 0)
        RTTestIFailed("wrong output: \"%s\" (len=%u)", szOutput, unsigned(offOutput));
    else
        RTTestIPassed(nullptr);
}

void testArguments()
{
    RTTestISub("Argument with spaces and stuff");
    RTPROCESS hProc = NIL_RTPROCESS;
    if (!RTTESTI_CHECK_RC(RTProcCreateEx(g_szExecName, g_apszArgs4, RTENV_DEFAULT, 0, NULL, NULL, NULL, NULL, NULL, &hProc),
                          VINF_SUCCESS))
        return;
    RTPROCSTATUS ProcStatus = { -1, RTPROCEXITREASON_ABEND };
    RTTESTI_CHECK_RC(RTProcWait(hProc, RTPROCWAIT_FLAGS_BLOCK, &ProcStatus), VINF_SUCCESS);
    if (ProcStatus.enmReason != RTPROCEXITREASON_NORMAL || ProcStatus.iStatus != 0)
        RTTestIFailed("enmReason=%d iStatus=%d", int(ProcStatus.enmReason), ProcStatus.iStatus);
    else
        RTTestIPassed(nullptr);
}

void testAsUser(const char *pszUser, const char *pszPassword)
{
    RTTestISubF("As user \"%s\"", pszUser);
    const char *apszArgs[] = { "test", "--testcase-child-5", nullptr };
    RTPROCESS hProc = NIL_RTPROCESS;
    int rc = RTProcCreateEx(g_szExecName, apszArgs, RTENV_DEFAULT, 0, NULL, NULL, NULL, "non-existing-user",
                            "wrong-password", &hProc);
    if (rc != VERR_AUTHENTICATION_FAILURE)
    {
        RTTestIFailed("Got %Rrc, expected %Rrc for a user that does not exist", rc, VERR_AUTHENTICATION_FAILURE);
        return;
    }
    rc = RTProcCreateEx("non-existing-app", apszArgs, RTENV_DEFAULT, 0, NULL, NULL, NULL, NULL, NULL, &hProc);
    if (rc != VERR_PATH_NOT_FOUND)
    {
        RTTestIFailed("Got %Rrc, expected %Rrc for a program that does not exist", rc, VERR_PATH_NOT_FOUND);
        return;
    }
    rc = RTProcCreateEx(g_szExecName, apszArgs, RTENV_DEFAULT, 0, NULL, NULL, NULL, pszUser, pszPassword, &hProc);
    if (!RTTestCheckRc(NIL_RTTEST, __LINE__,
                       "RTProcCreateEx(g_szExecName, apszArgs, RTENV_DEFAULT, 0, NULL, NULL, NULL, pszUser, pszPassword, &hProc)",
                       rc, VINF_SUCCESS))
        return;
    RTPROCSTATUS ProcStatus = { -1, RTPROCEXITREASON_ABEND };
    RTTESTI_CHECK_RC(RTProcWait(hProc, RTPROCWAIT_FLAGS_BLOCK, &ProcStatus), VINF_SUCCESS);
    if (ProcStatus.enmReason != RTPROCEXITREASON_NORMAL || ProcStatus.iStatus != 0)
        RTTestIFailed("enmReason=%d iStatus=%d", int(ProcStatus.enmReason), ProcStatus.iStatus);
    else
        RTTestIPassed(nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    // The child modes, and the command lines that are neither a child nor the parent.
    bool fAsUser = false;
    if (argc == 2)
    {
        static const struct { const char *pszArg; int (*pfnChild)(); } s_aChildren[] = {
            { "--testcase-child-1", child1 },
            { "--testcase-child-2", child2 },
            { "--testcase-child-3", child3 },
            { "--testcase-child-5", child5 },
        };
        for (auto const &Child : s_aChildren)
            if (!std::strcmp(argv[1], Child.pszArg))
            {
                if (int const rcExit = childInit())
                    return rcExit;
                return Child.pfnChild();
            }
        return 99;
    }
    if (argc >= 5 && !std::strcmp(argv[1], "--testcase-child-4"))
    {
        if (int const rcExit = childInit())
            return rcExit;
        return child4(argc, argv);
    }
    if (argc == 4 && !std::strcmp(argv[1], "--as-user"))
        fAsUser = true;
    else if (argc != 1)
        return 99;

    RTTEST hTest;
    if (int const rcExit = RTTestInitAndCreate("diag-proc-create-ex", &hTest))
        return rcExit;
    RTTestBanner(hTest);

    if (!RTProcGetExecutablePath(g_szExecName, sizeof(g_szExecName)))
    {
        std::strncpy(g_szExecName, argv[0], sizeof(g_szExecName) - 1);
        g_szExecName[sizeof(g_szExecName) - 1] = '\0';
    }

    std::string strPassword;
    if (fAsUser && !diagSecretFromArg(argv[3], "Password: ", strPassword))
    {
        RTTestFailed(hTest, "No password on standard input");
        fAsUser = false;
    }

    RTTestSub(hTest, "Standard Out");
    testRedirection(__LINE__, "--testcase-child-1", true, false, "it works");
    RTTestSub(hTest, "Standard Err");
    testRedirection(__LINE__, "--testcase-child-2", false, true, "howdy");
    RTTestSub(hTest, "Standard Out+Err");
    testRedirection(__LINE__, "--testcase-child-3", true, true, "works");
    testArguments();
    if (fAsUser)
        testAsUser(argv[2], strPassword.c_str());
    diagSecretWipe(strPassword);

    return RTTestSummaryAndDestroy(hTest);
}
