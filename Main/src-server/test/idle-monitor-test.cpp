// The idle monitor over a recording class-object table.
#include <server/process/class-object-table.h>
#include <server/process/idle-monitor.h>

#include <com/module.h>
#include <rt/err.h>
#include <win/message-queue.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Stands in for the class-object table and counts the monitor's calls. The counters are atomic
// because the monitor works while the test thread waits or reads them.
class RecordingTable : public ClassObjectTable
{
public:
    HRESULT registerSuspended(REFCLSID, IUnknown *) override { return S_OK; }
    HRESULT resume() override
    {
        ++cResumes;
        return S_OK;
    }
    HRESULT suspend() override
    {
        // Counted before the hook runs, so the hook sees 1 during the first suspension.
        ++cSuspends;
        if (fnOnSuspend)
            fnOnSuspend();
        return S_OK;
    }
    void revokeAll() override {}

    std::atomic<int> cSuspends{0};
    std::atomic<int> cResumes{0};
    // Set it before the monitor starts, as nothing guards it against a suspension running at the
    // same time.
    std::function<void()> fnOnSuspend;
};

// In milliseconds. Checks that no quit comes wait a few of these periods, such as 3 * 200 = 600
// ms; checks that one comes allow 20 s and return as soon as it does.
constexpr uint32_t kQuiet = 200;

/** Waits up to cMillies for the calling thread's WM_QUIT. */
bool quitWithin(std::chrono::milliseconds wait)
{
    auto const tsEnd = std::chrono::steady_clock::now() + wait;
    win::MSG msg;
    while (std::chrono::steady_clock::now() < tsEnd)
    {
        // Removes the quit it finds, so a later call on this thread waits for a new one.
        if (win::PeekMessage(&msg, nullptr, win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE))
            return true;
        // Sleeps at most 20 ms at a time, so the deadline is checked even when no message arrives.
        win::MsgWaitForMultipleObjects(0, nullptr, false, 20, win::QS_ALLINPUT);
    }
    return false;
}

class IdleMonitorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        win::MSG msg;
        // Peeking makes the system create the thread's message queue, which a posted message
        // needs.
        win::PeekMessage(&msg, nullptr, 0, 0, win::PM_NOREMOVE); // this thread gets the quit
        ASSERT_EQ(0, com::module().lockCount());
        // The module is shared by all tests of the process; this uses up shutdown signals an
        // earlier test left, which could otherwise start the monitor's count early.
        while (com::module().waitShutdownEvent(0))
        {
        }
    }
};

TEST_F(IdleMonitorTest, QuietAfterTheLastUnlockEndsTheServer)
{
    RecordingTable table;
    // With false the quiet period counts only after a first client has come and gone; with true,
    // as in the next test, it counts from the start.
    IdleMonitor monitor(table, win::GetCurrentThreadId(), false, kQuiet);
    ASSERT_EQ(VINF_SUCCESS, monitor.start());
    EXPECT_FALSE(quitWithin(3 * std::chrono::milliseconds(kQuiet))); // nobody came yet: serves on

    com::module().lock();
    com::module().unlock();
    // A lock and unlock inside the quiet period start it again.
    std::this_thread::sleep_for(std::chrono::milliseconds(kQuiet / 2));
    com::module().lock();
    com::module().unlock();
    EXPECT_TRUE(quitWithin(20s));
    EXPECT_EQ(1, table.cSuspends.load());
    EXPECT_EQ(0, table.cResumes.load());
}

TEST_F(IdleMonitorTest, HeldLockKeepsServingAndAnActivationStartEndsWithoutClients)
{
    {
        RecordingTable table;
        // Taken before the monitor starts, so it never finds the lock count at zero.
        com::module().lock(); // LockServer(TRUE)
        IdleMonitor monitor(table, win::GetCurrentThreadId(), true, kQuiet);
        ASSERT_EQ(VINF_SUCCESS, monitor.start());
        EXPECT_FALSE(quitWithin(4 * std::chrono::milliseconds(kQuiet)));
        EXPECT_EQ(0, table.cSuspends.load());
        com::module().unlock(); // LockServer(FALSE)
        EXPECT_TRUE(quitWithin(20s));
    }
    {
        RecordingTable table;
        IdleMonitor monitor(table, win::GetCurrentThreadId(), true, kQuiet);
        ASSERT_EQ(VINF_SUCCESS, monitor.start());
        EXPECT_TRUE(quitWithin(20s)); // started for a client that never came
        EXPECT_EQ(1, table.cSuspends.load());
    }
}

TEST_F(IdleMonitorTest, RequestDuringSuspensionResumesServing)
{
    RecordingTable table;
    table.fnOnSuspend = [&] {
        // Only the first suspension takes a lock. The second must find no client, or the quit
        // awaited at the end would not come.
        if (table.cSuspends == 1)
            com::module().lock(); // a client got in while the class object was withdrawn
    };
    IdleMonitor monitor(table, win::GetCurrentThreadId(), true, kQuiet);
    ASSERT_EQ(VINF_SUCCESS, monitor.start());
    EXPECT_FALSE(quitWithin(4 * std::chrono::milliseconds(kQuiet)));
    // The first suspension found the new lock, so the monitor resumed and sent no quit. After the
    // unlock another quiet period leads to suspension 2, which stands.
    EXPECT_EQ(1, table.cSuspends.load());
    EXPECT_EQ(1, table.cResumes.load());
    com::module().unlock();
    EXPECT_TRUE(quitWithin(20s));
    EXPECT_EQ(2, table.cSuspends.load());
}

TEST_F(IdleMonitorTest, StopEndsTheMonitorWithoutEndingTheServer)
{
    RecordingTable table;
    IdleMonitor monitor(table, win::GetCurrentThreadId(), false, kQuiet);
    ASSERT_EQ(VINF_SUCCESS, monitor.start());
    // Stopped before any client came; 2 * 200 = 400 ms then pass with neither a suspension nor a
    // quit.
    monitor.stop();
    EXPECT_FALSE(quitWithin(std::chrono::milliseconds(2 * kQuiet)));
    EXPECT_EQ(0, table.cSuspends.load());
}

} // namespace
