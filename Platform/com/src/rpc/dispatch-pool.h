// The threads that serve incoming calls.
#pragma once

#include <functional>

namespace com::rpc {

/**
 * Runs job on a pool thread. The pool grows whenever no thread is idle, so a job never waits
 * behind a thread that is itself blocked in a call to another process; idle threads end
 * after a minute.
 */
void postToPool(std::function<void()> job);

/**
 * Runs job on the calling thread. When it is still running after a millisecond or two, onSlow
 * is posted to the pool. True when job finished first (onSlow then never runs). Lets the thread
 * that read a call serve it and read on, handing reading to another thread only when the call
 * takes long, instead of waking a thread for every call.
 */
bool runWatched(const std::function<void()> &job, std::function<void()> onSlow);

} // namespace com::rpc
