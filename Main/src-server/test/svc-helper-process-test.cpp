// QuilSVC in helper mode, with this test as the parent that made its pipe.
#include <server/svchlp/svchlp.h>

#include <win/helper-pipe.h>
#include <win/process-launcher.h>

#include "raw-pipe-peer.h"

#include <rt/err.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

namespace {

/** QuilSVC started on a pipe of the test's, with the pipe connected. */
struct HelperProgram
{
    std::string strName = testPipeName("svc");
    SVCHlpClient client;
    std::unique_ptr<win::ChildProcess> pChild;

    // The order matters: the pipe must exist before the program that opens it by name is started,
    // and connect() needs the pid and end handle that only a started child has. A failed ASSERT
    // returns from this method alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void start()
    {
        ASSERT_EQ(VINF_SUCCESS, client.create(strName.c_str()));
        ASSERT_EQ(VINF_SUCCESS,
                  win::ChildProcess::start(QUIL_SVC_PATH, {QUIL_SVC_PATH, "/Helper", strName}, false, pChild));
        win::HelperPipePeer peer;
        peer.pid = pChild->pid();
        peer.fdEnded = pChild->endHandle();
        peer.cMsTimeout = 30000;
        ASSERT_EQ(VINF_SUCCESS, client.connect(peer));
    }
    // Gives -1 when the wait fails or the program did not end normally, so a crash or a hang can't
    // pass for the 0 or 1 that the tests expect.
    int exitCode()
    {
        RTPROCSTATUS status = {};
        if (RT_FAILURE(pChild->wait(30000, &status)) || status.enmReason != RTPROCEXITREASON_NORMAL)
            return -1;
        return status.iStatus;
    }
};

TEST(HelperMode, AnIPv6AddressIsNotImplemented)
{
    HelperProgram helper;
    ASSERT_NO_FATAL_FAILURE(helper.start());
    int32_t iCode = helperSetStaticIpV6;
    ASSERT_EQ(VINF_SUCCESS, helper.client.write(&iCode, sizeof(iCode)));
    ASSERT_EQ(VINF_SUCCESS, helper.client.write(com::Guid("0a5e1f3c-9d44-4a55-8f0e-2b7c1d9e6a10")));
    ASSERT_EQ(VINF_SUCCESS, helper.client.write(com::Utf8Str("::1")));
    uint32_t const cPrefix = 64;
    ASSERT_EQ(VINF_SUCCESS, helper.client.write(&cPrefix, sizeof(cPrefix)));

    // The reply is a code and then, for helperError, a text. Both are read before the next
    // request, or the text's bytes would still be waiting in the channel.
    ASSERT_EQ(VINF_SUCCESS, helper.client.read(&iCode, sizeof(iCode)));
    EXPECT_EQ(helperError, iCode);
    com::Utf8Str strText;
    ASSERT_EQ(VINF_SUCCESS, helper.client.read(strText));
    EXPECT_STREQ("Unspecified error (VERR_NOT_IMPLEMENTED)", strText.c_str());

    // The refused request did not end the helper: it still takes helperEnd and exits with 0.
    iCode = helperEnd;
    ASSERT_EQ(VINF_SUCCESS, helper.client.write(&iCode, sizeof(iCode)));
    EXPECT_EQ(0, helper.exitCode());
}

TEST(HelperMode, ExitCodes)
{
    struct
    {
        const char *pszCase;
        int32_t iCode; ///< -1: the pipe is closed instead
        int rcExit;
    } const aCases[] = {
        {"end", helperEnd, 0},
        {"unknown request", 99, 1},
        {"closed without the end", -1, 1},
    };
    // Each case ends its helper, so each starts a new one on a new pipe.
    for (const auto &rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszCase);
        HelperProgram helper;
        ASSERT_NO_FATAL_FAILURE(helper.start());
        if (rCase.iCode >= 0)
            EXPECT_EQ(VINF_SUCCESS, helper.client.write(&rCase.iCode, sizeof(rCase.iCode)));
        else
            EXPECT_EQ(VINF_SUCCESS, helper.client.close());
        EXPECT_EQ(rCase.rcExit, helper.exitCode());
    }
}

TEST(HelperMode, RefusesAPipeItsParentDidNotMake)
{
    // A plain listener that would keep any peer: the helper has to refuse on its own.
    std::string const strName = testPipeName("grandchild");
    win::Fd fdListener;
    ASSERT_EQ(VINF_SUCCESS, win::createHelperPipe(fullPipeName(strName).c_str(), fdListener.asOutParam()));
    // The shell stands between the two, so the helper's parent is the shell while the pipe's maker
    // is this test. "$0" is the program and "$1" the pipe's name. The trailing exit passes the
    // helper's code on and keeps a shell from replacing itself with its last command, which would
    // make the helper this test's own child.
    std::unique_ptr<win::ChildProcess> pShell;
    ASSERT_EQ(VINF_SUCCESS, win::ChildProcess::start("/bin/sh", {"sh", "-c", "\"$0\" /Helper \"$1\"; exit $?",
                                                                QUIL_SVC_PATH, strName},
                                                     false, pShell));
    pollfd fdConn = {fdListener.get(), POLLIN, 0};
    ASSERT_EQ(1, ::poll(&fdConn, 1, 30000));
    // Held open until the shell has ended: a closed connection also gives exit code 1, as
    // ExitCodes shows, and would hide whether the helper refused.
    win::Fd fdHelper(::accept4(fdListener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(fdHelper.get(), 0);

    RTPROCSTATUS status = {};
    ASSERT_EQ(VINF_SUCCESS, pShell->wait(30000, &status));
    EXPECT_EQ(RTPROCEXITREASON_NORMAL, status.enmReason);
    EXPECT_EQ(1, status.iStatus);
}

} // namespace
