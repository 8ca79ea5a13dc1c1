// Waiting for descriptors with poll(2): the common wait of pipes, sockets, poll sets and
// process waits, with a deadline and, when asked, the runtime's alert.
#pragma once

#include <rt/types.h>

#include <poll.h>

/**
 * Polls until one of the descriptors has an event (VINF_SUCCESS, see revents), cMillies pass
 * (VERR_TIMEOUT; 0 looks once, RT_INDEFINITE_WAIT has no limit) or, with fAlertable, the
 * calling thread is alerted (VERR_INTERRUPTED, the alert consumed). Signals that interrupt the
 * system call restart it for the time left. With fAlertable, paFds must have room for one
 * more entry after cFds.
 */
int rtFdWait(pollfd *paFds, unsigned cFds, uint32_t cMillies, bool fAlertable) noexcept;

/** The status of the current errno. */
int rtFdErrnoStatus() noexcept;
