// The console library as a driver module of the monitor: the seven driver registration
// records and the entry that registers them.
#pragma once

#include <cstddef>
#include <cstdint>

struct PDMDRVREG;
struct PDMDRVREGCB;

/** The seven records in registration order; constant data of the module. */
extern const PDMDRVREG *const g_apQuilCDriverRegs[7];

/**
 * Registers the seven drivers through pCallbacks, in order; the first failing status is
 * returned unchanged (the drivers before it stay registered). A version other than the
 * monitor interface version writes the assertion texts and gives VERR_VERSION_MISMATCH.
 */
extern "C" int QuilDriversRegister(const PDMDRVREGCB *pCallbacks, uint32_t u32Version);
