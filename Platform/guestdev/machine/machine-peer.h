// The checks of a peer that connects to the machine's sockets: its user, and whether it is one of
// the machine's own programs (which the host side's socket refuses).
#pragma once

#include <sys/types.h>

namespace guestmachine {

/** The peer's user is ours. */
bool MachinePeerIsUs(int fd);
/** The peer is one of the machine's own processes: a guest program it started, or what one
 *  started, or it cannot be told (which counts as one of ours: refused as the host). */
bool MachinePeerIsOurProgram(int fd);
/** The peer's process id while the process that connected still runs (its pidfd says so where
 *  the kernel gives one); -1 when it is gone or cannot be told. */
pid_t MachinePeerPid(int fd);

} // namespace guestmachine
