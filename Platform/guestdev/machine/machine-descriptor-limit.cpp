// The machine at its descriptor limit.
//
// Linux notes:
// - A connection's program is its peer's process as the socket gives it (SO_PEERCRED): the
//   process that connected, whatever it did since.
#include "machine-descriptor-limit.h"

#include <sys/socket.h>
#include <sys/types.h>

namespace guestmachine {

std::shared_ptr<MachineConnection> MachineConnectionToGiveUp(const std::map<int, std::shared_ptr<MachineConnection>> &live)
{
    struct Holder
    {
        size_t cConnections = 0;
        std::shared_ptr<MachineConnection> pLongestResting;
    };
    std::map<pid_t, Holder> holders;
    for (auto const &[fd, pConn] : live)
    {
        MachineConnection &conn = *pConn;
        if (conn.fHost)
            continue;   // the host side's: not a guest program's
        ucred cred{};
        socklen_t cbCred = sizeof(cred);
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cbCred) != 0)
            continue;
        Holder &holder = holders[cred.pid];
        holder.cConnections++;
        bool const fResting = !conn.incoming.InFrame() && !conn.fWaitingForRoom && conn.refusals.empty()
                           && conn.requests.Running() == 0;
        if (fResting && (!holder.pLongestResting || conn.tsLastBytes < holder.pLongestResting->tsLastBytes))
            holder.pLongestResting = pConn;
    }
    Holder const *pLargest = nullptr;
    for (auto const &[pid, holder] : holders)
        if (holder.pLongestResting && holder.cConnections > 1
            && (!pLargest || holder.cConnections > pLargest->cConnections))
            pLargest = &holder;
    return pLargest ? pLargest->pLongestResting : nullptr;
}

} // namespace guestmachine
