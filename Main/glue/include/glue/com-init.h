// Starting and stopping COM on a thread of a client or the server.
#pragma once

#include <com/hresult.h>

namespace com {

/**
 * Starts COM on the calling thread: the GUI thread as a single-threaded apartment, any other
 * thread in the multithreaded apartment. The first thread known to the runtime that starts COM
 * becomes the main thread: its successful starts are counted and it gets the main event queue
 * (com::ThreadEventQueue::mainQueue). Returns CoInitializeEx's result unchanged (S_FALSE for a
 * repeat in the same model, a failure when the thread runs the other model); a failed start
 * counts nothing and creates no queue.
 */
HRESULT initializeCom(bool fGui) noexcept;

/**
 * Undoes one start of the calling thread. On the main thread the count goes down; the last
 * stop runs the main queue's waiting events, destroys it and frees the main thread's place. S_OK.
 */
HRESULT shutdownCom() noexcept;

} // namespace com
