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

} // namespace com::rpc
