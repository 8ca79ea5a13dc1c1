// Test hooks of the disk image library: make the Nth storage call of a kind fail, and count the
// bytes the storage layer moves. Not for products.
#pragma once

#include <cstdint>

/** Storage calls that a hook can make fail. */
enum class VDTestCall
{
    Open,
    Read,
    Write,
    Flush,
    SetSize,
    Delete,
};

/**
 * The Nth call (1 = the next one) of this kind, counted from now, fails with rc. n = 0
 * removes the hook.
 */
void VDTestFailNthCall(VDTestCall enmCall, unsigned n, int rc) noexcept;
/** Bytes read and written through the storage layer since the last reset. */
uint64_t VDTestBytesRead() noexcept;
uint64_t VDTestBytesWritten() noexcept;
void VDTestResetCounters() noexcept;
