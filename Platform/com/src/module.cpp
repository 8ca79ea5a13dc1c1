// The process's module lock and its shutdown event.
#include <com/module.h>

#include <rt/log.h>

#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace com {

namespace {

std::atomic<int32_t> g_cLocks{0};
std::atomic<bool> g_fActivity{false};
std::atomic<bool> g_fObjectsLock{true};

/** The shutdown event: auto-reset, so one signal ends one wait. */
struct ShutdownEvent
{
    std::mutex mutex;
    std::condition_variable cond;
    bool fSignalled = false;
};

ShutdownEvent &shutdownEvent()
{
    // Never destroyed: a pool thread serving a last release may still signal it while the
    // process runs its exit handlers.
    static ShutdownEvent *s_pEvent = new ShutdownEvent;
    return *s_pEvent;
}

} // namespace

int32_t Module::lock() noexcept
{
    return g_cLocks.fetch_add(1) + 1;
}

int32_t Module::unlock() noexcept
{
    // An unlock without its lock is a caller's bug; below 0 the count would never come back
    // to 0 and the process would never end, so it stays at 0.
    int32_t cOld = g_cLocks.load();
    do
    {
        if (cOld <= 0)
        {
            assert(!"the module was unlocked more often than locked");
            RTLogRelPrintf("COM: the module was unlocked more often than locked; its count stays 0\n");
            return 0;
        }
    } while (!g_cLocks.compare_exchange_weak(cOld, cOld - 1));
    int32_t const cNew = cOld - 1;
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
    ShutdownEvent &event = shutdownEvent();
    std::lock_guard<std::mutex> guard(event.mutex);
    event.fSignalled = true;
    event.cond.notify_one();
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
    ShutdownEvent &event = shutdownEvent();
    std::unique_lock<std::mutex> lock(event.mutex);
    auto const fnSignalled = [&event] { return event.fSignalled; };
    if (cMillies < 0)
        event.cond.wait(lock, fnSignalled);
    else if (!event.cond.wait_for(lock, std::chrono::milliseconds(cMillies), fnSignalled))
        return false;
    event.fSignalled = false;
    return true;
}

Module &module() noexcept
{
    static Module s_module;
    return s_module;
}

} // namespace com
