// Starting and stopping COM on a thread of a client or the server.
#pragma once

#include <com/hresult.h>

namespace com {

/**
 * Starts COM on the calling thread: the GUI thread as a single-threaded apartment, any other
 * thread in the multithreaded apartment. The first thread that calls it becomes the main
 * thread, whose successful starts are counted. Returns CoInitializeEx's result unchanged
 * (S_FALSE for a repeat in the same model, a failure when the thread runs the other model).
 */
HRESULT initializeCom(bool fGui) noexcept;

/** Undoes one start of the calling thread; on the main thread the count goes down. S_OK. */
HRESULT shutdownCom() noexcept;

} // namespace com
