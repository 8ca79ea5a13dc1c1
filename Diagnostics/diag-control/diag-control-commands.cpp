// This build's command table and usage lines: the guest-property commands and those that need
// no guest service.
#include "QuilControl.h"

#include <iterator>

namespace {

const QuilCtlCommand g_aDiagCtlCommands[] = {
    {"guestproperty", quilCtlGuestProperty},
    {"takesnapshot", quilCtlNotImplemented},
    {"savestate", quilCtlNotImplemented},
    {"suspend", quilCtlNotImplemented},
    {"pause", quilCtlNotImplemented},
    {"poweroff", quilCtlNotImplemented},
    {"powerdown", quilCtlNotImplemented},
    {"getversion", quilCtlVersion},
    {"version", quilCtlVersion},
    {"help", quilCtlHelp},
};

const QuilCtlUsageLine g_aDiagCtlUsage[] = {
    QUIL_CTL_GUEST_PROPERTY_USAGE,
    QUIL_CTL_STATE_AND_HELP_USAGE,
};

} // namespace

const QuilCtlTable g_QuilCtlTable = {g_aDiagCtlCommands, unsigned(std::size(g_aDiagCtlCommands)), g_aDiagCtlUsage,
                                     unsigned(std::size(g_aDiagCtlUsage))};
