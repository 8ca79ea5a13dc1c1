// Helpers of the threading tests: a runtime thread running a function, and waiting for a
// condition another thread brings about.
#pragma once

#include <rt/err.h>
#include <rt/thread.h>
#include <rt/time.h>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

/** A waitable runtime thread running fn; always waited for. */
class TestThread
{
public:
    explicit TestThread(std::function<int()> fn, const char *pszName = "test",
                        RTTHREADTYPE enmType = RTTHREADTYPE_DEFAULT)
        : m_fn(std::move(fn))
    {
        m_rcCreate = RTThreadCreate(&m_hThread, run, this, 0, enmType, RTTHREADFLAGS_WAITABLE, pszName);
        EXPECT_EQ(m_rcCreate, VINF_SUCCESS);
    }
    ~TestThread()
    {
        if (RT_SUCCESS(m_rcCreate) && !m_fJoined)
            join();
    }
    TestThread(const TestThread &) = delete;
    TestThread &operator=(const TestThread &) = delete;

    RTTHREAD handle() const { return m_hThread; }

    /** The thread's exit code. */
    int join()
    {
        int rcThread = VERR_INTERNAL_ERROR;
        EXPECT_EQ(RTThreadWait(m_hThread, 60000, &rcThread), VINF_SUCCESS);
        m_fJoined = true;
        return rcThread;
    }

private:
    static int run(RTTHREAD, void *pvUser) { return static_cast<TestThread *>(pvUser)->m_fn(); }

    std::function<int()> m_fn;
    RTTHREAD m_hThread = NIL_RTTHREAD;
    int m_rcCreate = VERR_INTERNAL_ERROR;
    bool m_fJoined = false;
};

/** Polls until the condition holds; false after 10 s. */
inline bool waitUntil(const std::function<bool()> &fnCondition)
{
    uint64_t const uDeadline = RTTimeMilliTS() + 10000;
    while (!fnCondition())
    {
        if (RTTimeMilliTS() > uDeadline)
            return false;
        RTThreadSleep(1);
    }
    return true;
}

/** Milliseconds that fn takes. */
inline uint64_t millisOf(const std::function<void()> &fn)
{
    uint64_t const uStart = RTTimeMilliTS();
    fn();
    return RTTimeMilliTS() - uStart;
}

/** Live memory that no runtime object lives in, with the given first word. */
struct FakeHandle
{
    alignas(64) uint32_t au32[1024] = {};
    explicit FakeHandle(uint32_t u32First = 0) { au32[0] = u32First; }
    template <typename T>
    T as() { return reinterpret_cast<T>(au32); }
};
