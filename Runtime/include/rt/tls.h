// Thread-local values in slots that the runtime hands out.
#pragma once

#include <rt/types.h>

using RTTLS = int32_t;
inline constexpr RTTLS NIL_RTTLS = -1;

/** A free slot, or NIL_RTTLS when none is left. */
RTTLS RTTlsAlloc() noexcept;
int RTTlsFree(RTTLS iTls) noexcept;
/** The calling thread's value; null when it never set one. */
void *RTTlsGet(RTTLS iTls) noexcept;
int RTTlsSet(RTTLS iTls, void *pvValue) noexcept;
