// The calling process.
#pragma once

#include <rt/types.h>

using RTPROCESS = uint32_t;
inline constexpr RTPROCESS NIL_RTPROCESS = ~UINT32_C(0);

/** The process id of the caller. */
RTPROCESS RTProcSelf() noexcept;
