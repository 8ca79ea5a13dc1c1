// What poll sets and process creation need of a pipe end.
#pragma once

#include <rt/pipe.h>
#include <rt/poll.h>

#include <poll.h>

/**
 * Checks the events for the end (READ on a write end or WRITE on a read end is
 * VERR_INVALID_PARAMETER) and gives its descriptor.
 */
int rtPipePollNativeHandle(RTPIPEHANDLE hPipe, uint32_t fEvents, int *pfd) noexcept;
/**
 * Registers the end with a poll round of the set and fills its poll entry. Returns 0 when
 * armed, events that hold already (nothing registered), or all ones when another set or
 * an operation holds the pipe.
 */
uint32_t rtPipePollArm(RTPIPEHANDLE hPipe, RTPOLLSETHANDLE hPollSet, uint32_t fEvents, pollfd *pPollFd) noexcept;
/** Ends the registration and returns the events the poll entry shows. */
uint32_t rtPipePollDisarm(RTPIPEHANDLE hPipe, uint32_t fEvents, const pollfd *pPollFd) noexcept;
