// The access lists of the machine's devices as its programs read and write them by name, and
// as the host side lists them.
#pragma once

#include <guestdev/machine-protocol.h>

#include <string>

namespace guestmachine {

/** One read or replacement of a device's access list. */
guestdev::machine::SecurityReply MachineSecurityCall(const guestdev::machine::SecurityRequest &req);
/** The host verb's text: "<sid> <mask>" a line, or "none" when no list was set. */
std::string MachineSecurityText(const std::string &name, bool *pfFound);

} // namespace guestmachine
