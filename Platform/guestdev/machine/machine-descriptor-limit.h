// The machine at its descriptor limit: which connection gives its descriptor up, so that another
// guest program is served.
#pragma once

#include "machine-connection.h"

#include <map>
#include <memory>

namespace guestmachine {

/**
 * The connection to end when a new one cannot be taken for want of a descriptor: the one that
 * rests longest (no frame coming, no request running, nothing to send) of the guest program
 * (the peer process) that holds the most of the programs' connections, when it holds more than
 * one; none otherwise. A program that holds the machine's descriptors with connections it does
 * not use so gives them up one at a time, as other programs come.
 */
std::shared_ptr<MachineConnection> MachineConnectionToGiveUp(const std::map<int, std::shared_ptr<MachineConnection>> &live);

} // namespace guestmachine
