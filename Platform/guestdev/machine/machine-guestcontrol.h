// The guest machine's guest control as the console's guest object drives it: host requests
// queued at "QuilGuestControlSvc" and the records the service hands to its extension, kept as
// text lines until a host verb takes them.
#pragma once

#include <string>
#include <vector>

namespace hgsvc {
class ServiceHost;
}

namespace guestmachine {

/** Collects the guest-control service's records, when the machine loaded that service. */
void MachineGuestControlAttach(hgsvc::ServiceHost &host);
/** The "gc-" verbs; *piExit is 2 when the verb is none of them. */
std::string MachineGuestControlVerb(hgsvc::ServiceHost &host, const std::vector<std::string> &args, int *piExit);

} // namespace guestmachine
