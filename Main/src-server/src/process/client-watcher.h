// What the root object shares with its client watcher thread.
#pragma once

#include <server/session/session-watch.h>

#include <mutex>
#include <vector>

struct ClientWatcherShared
{
    /** The eventfd that wakes the watcher to look at the sessions again; -1 when none. */
    int watcherUpdateEvent = -1;
    std::mutex lock;
    /** Pidfds of ended session processes that the watcher is to reap (under lock). */
    std::vector<int> pendingReaps;
    /** The machines to watch (under lock); the machine registry's list replaces it. */
    std::vector<ComPtr<WatchedMachine>> watchedMachines;
};
