// Thread event queues, the main COM thread and its queue, and the user home folder.
#include <glue/com-init.h>
#include <glue/thread-event-queue.h>
#include <glue/user-home.h>

#include <com/apartment.h>
#include <rt/dir.h>
#include <rt/env.h>
#include <rt/err.h>
#include <rt/initterm.h>
#include <rt/path.h>
#include <rt/thread.h>
#include <rt/types.h>
#include <win/message-queue.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

/** Records its handler's run and its deletion. */
class RecordingEvent : public com::Event
{
public:
    RecordingEvent(std::vector<std::string> &rLog, std::string strName) : m_rLog(rLog), m_strName(std::move(strName)) {}
    ~RecordingEvent() override { m_rLog.push_back("~" + m_strName); }
    void *handler() override
    {
        m_rLog.push_back(m_strName);
        return nullptr;
    }

private:
    std::vector<std::string> &m_rLog;
    std::string m_strName;
};

/** Runs fn on a thread that the runtime knows (as the server's threads are), and waits for it. */
void runOnRuntimeThread(std::function<void()> fn)
{
    ASSERT_EQ(VINF_SUCCESS, RTR3Init());
    RTTHREAD hThread = NIL_RTTHREAD;
    auto const pfn = [](RTTHREAD, void *pvUser) -> int {
        (*static_cast<std::function<void()> *>(pvUser))();
        return VINF_SUCCESS;
    };
    ASSERT_EQ(VINF_SUCCESS, RTThreadCreate(&hThread, pfn, &fn, 0, RTTHREADTYPE_DEFAULT, RTTHREADFLAGS_WAITABLE, "test"));
    ASSERT_EQ(VINF_SUCCESS, RTThreadWait(hThread, RT_INDEFINITE_WAIT, nullptr));
}

TEST(ThreadEventQueue, PendingEventsRunInOrderAndAreDeleted)
{
    com::ThreadEventQueue queue;
    std::vector<std::string> log;
    EXPECT_EQ(VERR_TIMEOUT, queue.processEvents(0)); // nothing posted: at once
    ASSERT_TRUE(queue.postEvent(new RecordingEvent(log, "a")));
    ASSERT_TRUE(queue.postEvent(new RecordingEvent(log, "b")));
    EXPECT_EQ(VINF_SUCCESS, queue.processEvents(0));
    EXPECT_EQ((std::vector<std::string>{"a", "~a", "b", "~b"}), log);
    EXPECT_EQ(VERR_TIMEOUT, queue.processEvents(0));
}

TEST(ThreadEventQueue, FiniteWaitEndsSoonAfterAPostFromAnotherThread)
{
    com::ThreadEventQueue queue;
    std::vector<std::string> log;
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        queue.postEvent(new RecordingEvent(log, "late"));
    });
    auto const tsStart = std::chrono::steady_clock::now();
    EXPECT_EQ(VINF_SUCCESS, queue.processEvents(60000));
    EXPECT_LT(std::chrono::steady_clock::now() - tsStart, std::chrono::seconds(30));
    poster.join();
    EXPECT_EQ((std::vector<std::string>{"late", "~late"}), log);
    EXPECT_EQ(VERR_TIMEOUT, queue.processEvents(10));
}

TEST(ThreadEventQueue, InterruptEndsAnEndlessRunAfterEarlierEvents)
{
    com::ThreadEventQueue queue;
    std::vector<std::string> log;
    std::thread poster([&] {
        queue.postEvent(new RecordingEvent(log, "first"));
        queue.interrupt();
        EXPECT_EQ(VERR_INVALID_CONTEXT, queue.processEvents(0)); // not the owner: runs nothing
    });
    poster.join();
    EXPECT_EQ((std::vector<std::string>{}), log);
    EXPECT_EQ(VERR_INTERRUPTED, queue.processEvents(RT_INDEFINITE_WAIT));
    EXPECT_EQ((std::vector<std::string>{"first", "~first"}), log);
}

TEST(ThreadEventQueue, QuitMessageInterruptsAPendingRun)
{
    com::ThreadEventQueue queue;
    std::vector<std::string> log;
    queue.postEvent(new RecordingEvent(log, "x"));
    std::thread([&] { EXPECT_TRUE(win::PostThreadMessage(queue.ownerThreadId(), win::WM_QUIT, 0, 0)); }).join();
    EXPECT_EQ(VERR_INTERRUPTED, queue.processEvents(0));
    EXPECT_EQ((std::vector<std::string>{"x", "~x"}), log);
}

TEST(ComInit, NestedStartsKeepTheMainQueueUntilTheLastStop)
{
    runOnRuntimeThread([] {
        EXPECT_EQ(nullptr, com::ThreadEventQueue::mainQueue());
        ASSERT_EQ(S_OK, com::initializeCom(false));
        com::ThreadEventQueue *pQueue = com::ThreadEventQueue::mainQueue();
        ASSERT_NE(nullptr, pQueue);
        ASSERT_EQ(S_FALSE, com::initializeCom(false));
        // Another thread's start and stop count nothing.
        std::thread([] {
            EXPECT_EQ(S_OK, com::initializeCom(false));
            com::shutdownCom();
        }).join();
        com::shutdownCom();
        EXPECT_EQ(pQueue, com::ThreadEventQueue::mainQueue());
        std::vector<std::string> log;
        pQueue->postEvent(new RecordingEvent(log, "pending"));
        com::shutdownCom();
        EXPECT_EQ(nullptr, com::ThreadEventQueue::mainQueue());
        EXPECT_EQ((std::vector<std::string>{"pending", "~pending"}), log); // run before the queue went
    });
}

TEST(ComInit, FailedStartCreatesNoQueueAndLeavesTheThreadFree)
{
    runOnRuntimeThread([] {
        ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        EXPECT_EQ(RPC_E_CHANGED_MODE, com::initializeCom(false));
        EXPECT_EQ(nullptr, com::ThreadEventQueue::mainQueue());
        CoUninitialize();
        ASSERT_EQ(S_OK, com::initializeCom(false));
        EXPECT_NE(nullptr, com::ThreadEventQueue::mainQueue());
        com::shutdownCom();
        EXPECT_EQ(nullptr, com::ThreadEventQueue::mainQueue());
    });
}

/** Sets or clears an environment variable for one test. */
class ScopedEnv
{
public:
    ScopedEnv(const char *pszName, const char *pszValue) : m_strName(pszName)
    {
        if (const char *pszOld = getenv(pszName))
            m_strOld = pszOld, m_fHadOld = true;
        if (pszValue)
            setenv(pszName, pszValue, 1);
        else
            unsetenv(pszName);
    }
    ~ScopedEnv()
    {
        if (m_fHadOld)
            setenv(m_strName.c_str(), m_strOld.c_str(), 1);
        else
            unsetenv(m_strName.c_str());
    }

private:
    std::string m_strName, m_strOld;
    bool m_fHadOld = false;
};

TEST(UserHomeFolder, ArgumentsAndTheVariableMadeAbsoluteAndCreated)
{
    char szBuf[4200];
    EXPECT_EQ(VERR_INVALID_POINTER, com::getUserHomeFolder(nullptr, sizeof(szBuf)));
    EXPECT_EQ(VERR_BUFFER_OVERFLOW, com::getUserHomeFolder(szBuf, 0));

    namespace fs = std::filesystem;
    fs::path const base = fs::temp_directory_path() / ("quil-home-" + std::to_string(getpid()));
    fs::create_directories(base);
    fs::path const oldCwd = fs::current_path();
    fs::current_path(base);
    {
        ScopedEnv env("QUIL_USER_HOME", "rel/deeper");
        ASSERT_EQ(VINF_SUCCESS, com::getUserHomeFolder(szBuf, sizeof(szBuf)));
        EXPECT_EQ((base / "rel/deeper").string(), std::string(szBuf));
        EXPECT_TRUE(fs::is_directory(base / "rel/deeper"));
        EXPECT_EQ(VERR_BUFFER_OVERFLOW, com::getUserHomeFolder(szBuf, 4));
    }
    {
        ScopedEnv env("QUIL_USER_HOME", nullptr);
        fs::create_directories(base / "user"); // the home directory must exist to count
        ScopedEnv home("HOME", (base / "user").c_str());
        ASSERT_EQ(VINF_SUCCESS, com::getUserHomeFolder(szBuf, sizeof(szBuf)));
        EXPECT_EQ((base / "user/.Quillstone").string(), std::string(szBuf));
        EXPECT_TRUE(fs::is_directory(base / "user/.Quillstone"));
    }
    fs::current_path(oldCwd);
    fs::remove_all(base);
}

} // namespace
