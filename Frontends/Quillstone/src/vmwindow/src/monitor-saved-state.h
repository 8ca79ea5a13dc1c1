// The 2D overlay's saved-state calls in the VM process: the monitor's own, found by name in the
// console library that the process loaded (the window is not linked to the monitor).
#pragma once

#include <overlay/QuilVHWASavedState.h>

/** The calls, resolved on first use; without the console library every call fails with
 *  VERR_SYMBOL_NOT_FOUND, so a construct command reports it and the overlay keeps no unit. */
QuilVHWASavedStateIf *monitorSavedState();
