// Guest RAM: "RamSize" bytes of the configuration root, zero until written. Written pages are
// tracked so that a live save sends only what changed since its last pass.
#pragma once

#include <vmm/vm.h>

#include <cstddef>

using RTGCPHYS = uint64_t;

/** Reads guest RAM; VERR_PGM_INVALID_GC_PHYSICAL_ADDRESS for a range outside it. Any thread. */
int PGMPhysRead(PVM pVM, RTGCPHYS GCPhys, void *pvBuf, size_t cbRead);
/** Writes guest RAM and marks the pages dirty. Any thread. */
int PGMPhysWrite(PVM pVM, RTGCPHYS GCPhys, const void *pvBuf, size_t cbWrite);
/** The size of guest RAM in bytes (0 without "RamSize"). */
uint64_t PGMR3PhysGetRamSize(PVM pVM);
