// Helper requests of the root object: the test program is its own helper (see
// svc-helper-test-main.cpp), and launchers of the tests' own stand in for the elevation prompt.
#include <server/svchlp/svchlp.h>

#include "progress-outcome.h"
#include "raw-pipe-peer.h"
#include "registry-fixture.h"
#include "wait-until.h"

#include <win/process-launcher.h>

#include <rt/err.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace {

/** Starts a shell in the helper's place that ends at once with iExit, through the prompt or not. */
class ExitingLauncher : public win::ProcessLauncher
{
public:
    ExitingLauncher(int iExit, bool fThroughPrompt) : m_iExit(iExit), m_fThroughPrompt(fThroughPrompt) {}
    // Ignores the program, the arguments and the elevation asked for. The shell knows nothing of
    // the pipe, so a request sees only a child that ended with the given exit code.
    int launch(const char *, const std::vector<std::string> &, bool, std::unique_ptr<win::ChildProcess> &pChild) override
    {
        return win::ChildProcess::start("/bin/sh", {"sh", "-c", "exit " + std::to_string(m_iExit)}, m_fThroughPrompt,
                                        pChild);
    }

private:
    int const m_iExit;
    bool const m_fThroughPrompt;
};

/** Cannot start anything. */
class FailingLauncher : public win::ProcessLauncher
{
public:
    // Leaves the child pointer untouched and fails with the status that the request's error text
    // must then name.
    int launch(const char *, const std::vector<std::string> &, bool, std::unique_ptr<win::ChildProcess> &) override
    {
        return VERR_FILE_NOT_FOUND;
    }
};

/** The real launcher, recording the arguments; optionally a forked process opens the pipe first. */
class RecordingLauncher : public win::ProcessLauncher
{
public:
    explicit RecordingLauncher(bool fIntruder = false) : m_fIntruder(fIntruder) {}
    int launch(const char *pszProgram, const std::vector<std::string> &args, bool fElevated,
               std::unique_ptr<win::ChildProcess> &pChild) override
    {
        {
            // Requests launch from threads of their own, so two of them can get here at once.
            std::lock_guard guard(m_lock);
            m_calls.push_back(args);
        }
        // The second argument is the pipe's name. The fork comes before the real launch, so the
        // other process is ahead of the helper at the pipe.
        if (m_fIntruder && args.size() == 2)
            m_pidIntruder = forkPipeIntruder(fullPipeName(args[1]));
        return win::defaultProcessLauncher().launch(pszProgram, args, fElevated, pChild);
    }
    // Returns a copy made under the lock, so the caller can go through it while launches may still
    // be added.
    std::vector<std::vector<std::string>> calls()
    {
        std::lock_guard guard(m_lock);
        return m_calls;
    }
    pid_t intruder() const { return m_pidIntruder; }

private:
    bool const m_fIntruder;
    std::mutex m_lock;
    std::vector<std::vector<std::string>> m_calls;
    // Written by the thread that launches and read by the test; -1 means that no process was
    // forked.
    std::atomic<pid_t> m_pidIntruder{-1};
};

// The three ways a callback can end: a full exchange, a failure it reports through *pVrc, and a
// failure it returns.
enum class Work
{
    CreateAdapter, ///< sends 100, expects 101 with a name and a UUID
    FailChannel,   ///< succeeds but reports a channel failure
    Refuse,        ///< fails with E_INVALIDARG
};

/** What the callback is to do, and what it saw. */
struct CallbackRecord
{
    Work enmWork = Work::CreateAdapter;
    std::atomic<int> cNormal{0};
    std::atomic<int> cCleanup{0};
    com::Utf8Str strAdapter;
    com::Guid idAdapter;
};

// Called with a client when the channel is open, and with null for client, progress and status
// when it never came to that. Failures travel two ways: the return value is the callback's own,
// while *pVrc speaks for the channel and turns an S_OK into a channel error.
HRESULT testCallback(SVCHlpClient *pClient, Progress *pProgress, void *pvUser, int *pVrc)
{
    CallbackRecord &rRecord = *static_cast<CallbackRecord *>(pvUser);
    if (!pClient)
    {
        EXPECT_TRUE(!pProgress && !pVrc);
        rRecord.cCleanup++;
        return S_OK;
    }
    EXPECT_TRUE(pProgress && pVrc && RT_SUCCESS(*pVrc));
    rRecord.cNormal++;
    switch (rRecord.enmWork)
    {
        case Work::CreateAdapter:
        {
            int32_t iCode = helperCreateHostOnly;
            *pVrc = pClient->write(&iCode, sizeof(iCode));
            if (RT_SUCCESS(*pVrc))
                *pVrc = pClient->read(&iCode, sizeof(iCode));
            // The channel works but the helper gave another answer than expected: that is the
            // callback's error and not the channel's.
            if (RT_SUCCESS(*pVrc) && iCode != helperCreatedHostOnly)
                return E_UNEXPECTED;
            if (RT_SUCCESS(*pVrc))
                *pVrc = pClient->read(rRecord.strAdapter);
            if (RT_SUCCESS(*pVrc))
                *pVrc = pClient->read(rRecord.idAdapter);
            // Reached after a channel failure as well; the caller learns of that from *pVrc.
            return S_OK;
        }
        case Work::FailChannel:
            *pVrc = VERR_INVALID_STATE;
            return S_OK;
        case Work::Refuse:
            return E_INVALIDARG;
    }
    // Reached only with a value outside the enumeration, since each case above returns.
    return E_UNEXPECTED;
}

/** Puts a launcher in the root object's slot for the test's span. */
class ScopedLauncher
{
public:
    // The slot holds a bare pointer, so the launcher must be declared before this object: it is
    // then destroyed after the slot has been set back to null, which stands for the real launcher.
    explicit ScopedLauncher(win::ProcessLauncher *pLauncher) { Quillstone::setSVCHelperLauncher(pLauncher); }
    ~ScopedLauncher() { Quillstone::setSVCHelperLauncher(nullptr); }
};

std::string ownProgram()
{
    char szExe[4100];
    // An empty string stands for a path that could not be found out.
    return RTProcGetExecutablePath(szExe, sizeof(szExe)) ? szExe : "";
}

class SVCHelperTest : public RegistryTest
{
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        ASSERT_EQ(S_OK, openRoot()) << lastErrorText();
    }
    void TearDown() override
    {
        // Every helper ends and the root object reaps it (looked at here without reaping).
        EXPECT_TRUE(waitUntil([] {
            siginfo_t info = {};
            // WNOWAIT leaves an ended child in place, so the check does not do the reaping itself.
            // It succeeds only with ECHILD, when this process has no children left at all, running
            // or ended; a test that forks a process of its own must therefore reap it.
            return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
        }));
        RegistryTest::TearDown();
        // The requests' threads let go of the root object last.
        EXPECT_TRUE(waitUntil([] { return Quillstone::liveObjects() == 0; }));
    }

    ComObjPtr<Progress> newProgress()
    {
        ComObjPtr<Progress> pProgress;
        EXPECT_EQ(S_OK, pProgress.createObject());
        EXPECT_EQ(S_OK, pProgress->init(m_pRoot, nullptr, com::Bstr("Helper").raw(), FALSE, 1, 1,
                                        com::Bstr("Helper").raw(), 1));
        return pProgress;
    }
    /** Starts a request and waits for its outcome. */
    std::pair<HRESULT, std::string> request(bool fPrivileged, CallbackRecord &rRecord)
    {
        ComObjPtr<Progress> pProgress = newProgress();
        HRESULT const hrc = m_pRoot->startSVCHelperClient(fPrivileged, testCallback, &rRecord, pProgress);
        EXPECT_EQ(S_OK, hrc);
        // After a failed start there is no outcome to wait for, so the progress is not waited on.
        if (FAILED(hrc))
            return {hrc, ""};
        return finish(pProgress);
    }
};

TEST_F(SVCHelperTest, OutcomesOfARequest)
{
    std::string const strExe = ownProgram();
    // The exit codes count as answers of the prompt only with the flag set: 126 becomes a
    // cancellation and 127 a missing permission. The third shell ends with 0 and without a prompt,
    // and shows up as a broken pipe.
    ExitingLauncher dismissed(126, true), unauthorised(127, true), endsAtOnce(0, false);
    FailingLauncher failing;
    // In each row the two counts add up to 1: the callback runs exactly once, either with an open
    // channel or, when none came about, for cleanup.
    struct
    {
        const char *pszCase;
        win::ProcessLauncher *pLauncher; ///< null: the real one
        bool fPrivileged;
        Work enmWork;
        HRESULT hrc;
        std::string strText;
        int cNormal;
        int cCleanup;
    } const aCases[] = {
        {"the helper answers", nullptr, false, Work::CreateAdapter, S_OK, "", 1, 0},
        {"prompt dismissed", &dismissed, true, Work::CreateAdapter, E_FAIL, "Operation canceled by the user", 0, 1},
        {"prompt not authorised", &unauthorised, true, Work::CreateAdapter, E_FAIL,
         "Could not launch a privileged process '" + strExe + "' (VERR_PERMISSION_DENIED)", 0, 1},
        {"no elevation", &failing, true, Work::CreateAdapter, E_FAIL,
         "Could not launch a privileged process '" + strExe + "' (VERR_FILE_NOT_FOUND)", 0, 1},
        {"no plain launch", &failing, false, Work::CreateAdapter, E_FAIL,
         "Could not launch a process '" + strExe + "' (VERR_FILE_NOT_FOUND)", 0, 1},
        {"helper ends at once", &endsAtOnce, false, Work::CreateAdapter, E_FAIL,
         "Could not operate the communication channel (VERR_BROKEN_PIPE)", 0, 1},
        {"channel failure", nullptr, false, Work::FailChannel, E_FAIL,
         "Could not operate the communication channel (VERR_INVALID_STATE)", 1, 0},
        {"callback fails", nullptr, false, Work::Refuse, E_INVALIDARG, "", 1, 0},
    };
    for (const auto &rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszCase);
        ScopedLauncher launcher(rCase.pLauncher);
        CallbackRecord record;
        record.enmWork = rCase.enmWork;
        auto const tsStart = std::chrono::steady_clock::now();
        auto const [hrc, strText] = request(rCase.fPrivileged, record);
        // Well within the 30 s wait for a helper: an ended helper ends the wait.
        EXPECT_LT(std::chrono::steady_clock::now() - tsStart, std::chrono::seconds(10));
        EXPECT_EQ(rCase.hrc, hrc);
        // An empty text in the table means that the message is not compared.
        if (!rCase.strText.empty())
        {
            EXPECT_EQ(rCase.strText, strText);
        }
        EXPECT_EQ(rCase.cNormal, record.cNormal.load());
        EXPECT_EQ(rCase.cCleanup, record.cCleanup.load());
        // Only a complete exchange fills in the adapter's name and id. They are read after the
        // request has finished, when the callback no longer writes to the record.
        if (rCase.enmWork == Work::CreateAdapter && SUCCEEDED(rCase.hrc))
        {
            EXPECT_STREQ("quilhostonly0", record.strAdapter.c_str());
            EXPECT_EQ("5c2b7e10-3f4a-4d8e-9a61-0b2c3d4e5f60", std::string(record.idAdapter.toString().c_str()));
        }
    }
}

TEST_F(SVCHelperTest, MissingCallbackOrProgress)
{
    CallbackRecord record;
    ComObjPtr<Progress> pProgress = newProgress();
    EXPECT_EQ(E_POINTER, m_pRoot->startSVCHelperClient(false, nullptr, &record, pProgress));
    EXPECT_EQ(E_POINTER, m_pRoot->startSVCHelperClient(false, testCallback, &record, nullptr));
    // Both calls are refused before anything starts, so the callback is not even run for cleanup.
    EXPECT_EQ(0, record.cNormal + record.cCleanup);
}

TEST_F(SVCHelperTest, ConcurrentRequestsUseTheirOwnPipes)
{
    RecordingLauncher recording;
    ScopedLauncher launcher(&recording);
    CallbackRecord aRecords[2];
    ComObjPtr<Progress> apProgress[2] = {newProgress(), newProgress()};
    // Both requests are started before either is waited for, so they can overlap.
    for (int i = 0; i < 2; i++)
        ASSERT_EQ(S_OK, m_pRoot->startSVCHelperClient(false, testCallback, &aRecords[i], apProgress[i]));
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(S_OK, finish(apProgress[i]).first);

    auto const calls = recording.calls();
    ASSERT_EQ(2u, calls.size());
    for (auto const &rArgs : calls)
    {
        ASSERT_EQ(2u, rArgs.size());
        EXPECT_EQ("/Helper", rArgs[0]);
        EXPECT_EQ(0u, rArgs[1].rfind("Quillstone\\SVCHelper\\{", 0)) << rArgs[1];
        // The fixed part has 23 characters with its braces, and a UUID text adds 36, so the name
        // is 59 long.
        EXPECT_EQ(rArgs[1].size(), std::string("Quillstone\\SVCHelper\\{}").size() + 36);
    }
    // The UUID makes each name different, so a helper cannot end up at the other request's pipe.
    EXPECT_NE(calls[0][1], calls[1][1]);
}

TEST_F(SVCHelperTest, AnotherProcessThatOpensThePipeFirstIsRefused)
{
    RecordingLauncher intruding(true);
    ScopedLauncher launcher(&intruding);
    CallbackRecord record;
    // The request still succeeds: the first process to connect is turned away, and the pipe goes
    // on waiting for the helper that was launched.
    auto const [hrc, strText] = request(false, record);
    EXPECT_EQ(S_OK, hrc) << strText;
    EXPECT_EQ(1, record.cNormal.load());
    pid_t const pidIntruder = intruding.intruder();
    ASSERT_GT(pidIntruder, 0);
    int iStatus = 0;
    // This child was forked by the test's launcher, so the test reaps it; left alone, it would
    // keep the teardown's check for remaining children from succeeding.
    ASSERT_EQ(pidIntruder, ::waitpid(pidIntruder, &iStatus, 0));
    EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0); // disconnected without a byte
}

} // namespace
