// What guest programs ask of the machine's object names and files beyond a device's controls:
// drive links ("\??\X:") as the network-provider router defines them, and a file read or written whole.
#pragma once

#include <guestdev/machine-protocol.h>

#include <vector>

namespace ntsim {
class Process;
}

namespace guestmachine {

/** A DOS device request (kOpDosDevice); false when it cannot be read. */
bool MachineDosDeviceCall(guestdev::machine::Reader &r, guestdev::machine::Writer &w);
/** A file read (kOpReadFile) by the connection's process; false when it cannot be read. */
bool MachineReadFileCall(ntsim::Process &proc, guestdev::machine::Reader &r, guestdev::machine::Writer &w);
/** A file write (kOpWriteFile) by the connection's process; false when it cannot be read. */
bool MachineWriteFileCall(ntsim::Process &proc, guestdev::machine::Reader &r, guestdev::machine::Writer &w);

} // namespace guestmachine
