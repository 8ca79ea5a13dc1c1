// The process's module lock: the number of reasons the process has to stay alive (objects,
// class-factory locks, a creation in progress). When it drops to 0 the module notes the
// activity and signals its shutdown event, on which a server's idle monitor waits.
#pragma once

#include <cstdint>

namespace com {

class Module
{
public:
    /** Interlocked increment; returns the new count. */
    int32_t lock() noexcept;
    /**
     * Interlocked decrement; at 0 sets the activity flag and signals the event. An unlock at 0
     * is a caller's bug: it asserts in debug builds and otherwise leaves the count at 0 with a
     * release-log line.
     */
    int32_t unlock() noexcept;
    int32_t lockCount() const noexcept;

    /** The activity flag: set by every unlock that reaches 0; cleared by the idle monitor. */
    bool activity() const noexcept;
    void clearActivity() noexcept;

    /**
     * Waits for the shutdown event (auto-reset: one signal wakes one wait). cMillies < 0 waits
     * without a time-out. True when the event came.
     */
    bool waitShutdownEvent(int64_t cMillies) noexcept;
    /**
     * Whether objects made as CComObject (ComObjPtr::createObject's default) count as a
     * reason to stay alive; true unless the process turns it off before its first object. A
     * server whose only reasons are its clients turns it off.
     */
    void setObjectsLockModule(bool fLock) noexcept;
    bool objectsLockModule() const noexcept;

    /** Signals the shutdown event without a change of the count (wakes a monitor to stop it). */
    void signalShutdownEvent() noexcept;
};

/**
 * The one module of the process. Every library and program of a process shares it: classes
 * are never unloaded, so one count of reasons to stay alive is all a process needs.
 */
Module &module() noexcept;

} // namespace com
