// The privileged helper's pipe: one duplex byte stream between the process that creates it
// under a name and the one process it admits, which opens it by that name. All calls return
// runtime statuses; descriptors are close-on-exec and belong to the caller.
#pragma once

#include <rt/types.h>

#include <cstddef>
#include <cstdint>

namespace win {

/** The longest full pipe name, in bytes. */
inline constexpr size_t kcchHelperPipeNameMax = 107;

/** Who the creating end admits, and for how long it waits. */
struct HelperPipePeer
{
    uint32_t pid = 0;              ///< the only process admitted
    bool fRootAllowed = false;     ///< user 0 admitted besides the creator's own (an elevated child)
    int fdEnded = -1;              ///< readable once the peer cannot come any more (its pidfd), or -1
    uint32_t cMsTimeout = RT_INDEFINITE_WAIT;  ///< milliseconds
};

/**
 * Creates the pipe pszFullName: the first and only instance. A name in use gives the converted
 * error (VERR_NET_ADDRESS_IN_USE); a name longer than kcchHelperPipeNameMax bytes
 * VERR_FILENAME_TOO_LONG. *pfdListener is the creating end, waiting for its peer.
 */
int createHelperPipe(const char *pszFullName, int *pfdListener) noexcept;

/**
 * Waits on the creating end until rPeer has opened the pipe (also when it did so before the
 * wait): *pfdPipe is the connected pipe, and the caller closes fdListener then, so that nobody
 * else can open the pipe. Any other process that opens the pipe meanwhile is disconnected at
 * once, with a line in the release log, and the wait goes on. VERR_BROKEN_PIPE once
 * rPeer.fdEnded is readable, VERR_TIMEOUT after rPeer.cMsTimeout.
 */
int connectHelperPipe(int fdListener, const char *pszFullName, const HelperPipePeer &rPeer, int *pfdPipe) noexcept;

/**
 * Opens the existing pipe pszFullName: *pfdPipe is connected to its creator, which must be the
 * process pidCreator (else VERR_ACCESS_DENIED and nothing is opened). A name nobody created
 * gives the converted error.
 */
int openHelperPipe(const char *pszFullName, uint32_t pidCreator, int *pfdPipe) noexcept;

/**
 * Reads cb bytes, fewer only when the peer closed the pipe first: *pcbRead tells how many.
 * VERR_BROKEN_PIPE when it was closed before the first byte.
 */
int readHelperPipe(int fdPipe, void *pv, size_t cb, size_t *pcbRead) noexcept;

/** Writes cb bytes; VERR_BROKEN_PIPE once the peer has closed its end. *pcbWritten: how many went. */
int writeHelperPipe(int fdPipe, const void *pv, size_t cb, size_t *pcbWritten) noexcept;

} // namespace win
