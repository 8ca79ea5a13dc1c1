// The ring-0 process handle: which process a kernel caller acts for.
#pragma once

#include <cstdint>

/** The kernel's process object of a process; nil is all ones. */
using RTR0PROCESS = struct RTR0PROCESSINT *;
inline const RTR0PROCESS NIL_RTR0PROCESS = reinterpret_cast<RTR0PROCESS>(~uintptr_t(0));

/** The process the calling thread acts for (the system process for system threads). */
RTR0PROCESS RTR0ProcHandleSelf() noexcept;
