// The process's module lock and its shutdown event.
#include <com/module.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace com {

namespace {

std::atomic<int32_t> g_cLocks{0};
std::atomic<bool> g_fActivity{false};
std::atomic<bool> g_fObjectsLock{true};

// The shutdown event: auto-reset, so one signal ends one wait.
std::mutex g_eventMutex;
std::condition_variable g_eventCond;
bool g_fSignalled = false;

} // namespace

int32_t Module::lock() noexcept
{
    return g_cLocks.fetch_add(1) + 1;
}

int32_t Module::unlock() noexcept
{
    int32_t const cNew = g_cLocks.fetch_sub(1) - 1;
    if (cNew == 0)
    {
        g_fActivity.store(true);
        module().signalShutdownEvent();
    }
    return cNew;
}

void Module::setObjectsLockModule(bool fLock) noexcept
{
    g_fObjectsLock.store(fLock);
}

bool Module::objectsLockModule() const noexcept
{
    return g_fObjectsLock.load();
}

void Module::signalShutdownEvent() noexcept
{
    std::lock_guard<std::mutex> guard(g_eventMutex);
    g_fSignalled = true;
    g_eventCond.notify_one();
}

int32_t Module::lockCount() const noexcept
{
    return g_cLocks.load();
}

bool Module::activity() const noexcept
{
    return g_fActivity.load();
}

void Module::clearActivity() noexcept
{
    g_fActivity.store(false);
}

bool Module::waitShutdownEvent(int64_t cMillies) noexcept
{
    std::unique_lock<std::mutex> lock(g_eventMutex);
    if (cMillies < 0)
        g_eventCond.wait(lock, [] { return g_fSignalled; });
    else if (!g_eventCond.wait_for(lock, std::chrono::milliseconds(cMillies), [] { return g_fSignalled; }))
        return false;
    g_fSignalled = false;
    return true;
}

Module &module() noexcept
{
    static Module s_module;
    return s_module;
}

} // namespace com
