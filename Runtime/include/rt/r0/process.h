// The kernel's handle of a process, as memory objects record their owner.
#pragma once

#include <rt/types.h>

struct RTR0PROCESSINT;
using RTR0PROCESS = RTR0PROCESSINT *;
/** The kernel itself (all bits set). */
inline RTR0PROCESS const NIL_RTR0PROCESS = reinterpret_cast<RTR0PROCESS>(~uintptr_t(0));

/** The process the calling thread acts for. */
RTR0PROCESS RTR0ProcHandleSelf() noexcept;
