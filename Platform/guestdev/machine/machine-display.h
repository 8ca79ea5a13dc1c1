// The guest programs' display-engine calls on the machine's displays, and the host verbs that
// set them and read what was staged and applied. Its source stays out of the unity batch: the
// display engine's names and the simulated kernel's are the platform's both.
#pragma once

#include <guestdev/machine-protocol.h>

#include <string>
#include <vector>

namespace guestmachine {

/** One call: the reply's payload (result, record). */
std::vector<uint8_t> MachineDisplayCall(const guestdev::machine::DisplayRequest &req);
/** The verbs "displays", "display-list", "display-staged" and "display-applies"; empty text
 *  with *piExit 2 for another verb. */
std::string MachineDisplayVerb(const std::vector<std::string> &args, int *piExit);

} // namespace guestmachine
