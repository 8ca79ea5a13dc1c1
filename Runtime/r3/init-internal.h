// What the runtime's initialisation records about the running program, for the other services
// of the runtime (program messages, process queries).
#pragma once

#include <cstddef>
#include <cstdint>

/** The program's full path as initialisation recorded it; empty before a successful initialisation. */
const char *rtR3ProgramPath() noexcept;
/** The offset of the file name in rtR3ProgramPath(), 0 when there is no path. */
size_t rtR3ProgramNameOffset() noexcept;
/** The process id stored by initialisation; all ones before it. */
uint32_t rtR3CachedProcessId() noexcept;
