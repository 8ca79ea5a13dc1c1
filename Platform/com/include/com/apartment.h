// COM start and stop for a thread.
#pragma once

#include <com/hresult.h>
#include <com/types.h>

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
/** Hints that change nothing here; accepted so that callers pass what they mean. */
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

/**
 * Starts COM on the calling thread: S_OK the first time, S_FALSE on a repeat with the same
 * model, RPC_E_CHANGED_MODE (not counted) when the thread already runs the other model.
 * Every successful call needs its CoUninitialize.
 */
HRESULT CoInitializeEx(void *pvReserved, DWORD dwCoInit) noexcept;
/** Undoes one successful CoInitializeEx of the calling thread. */
void CoUninitialize() noexcept;
