// Life cycle of the kernel-mode runtime: each driver image initialises its own copy.
#pragma once

#include <rt/types.h>

/** Counted; a call that finds the first one still working waits for it and returns its status. */
int RTR0Init(unsigned fReserved) noexcept;
/** The call that brings the count to zero tears the runtime down. */
void RTR0Term() noexcept;
void RTR0TermForced() noexcept;
