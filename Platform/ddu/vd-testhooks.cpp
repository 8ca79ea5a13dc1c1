// Test hooks: failing the Nth storage call of a kind, and byte counters.
#include "vd-hooks-internal.h"

#include <rt/err.h>

#include <atomic>

namespace {

struct FailHook
{
    std::atomic<unsigned> cLeft{0};
    std::atomic<int> rc{VINF_SUCCESS};
};

FailHook g_aHooks[6];
std::atomic<uint64_t> g_cbRead{0};
std::atomic<uint64_t> g_cbWritten{0};

} // namespace

void VDTestFailNthCall(VDTestCall enmCall, unsigned n, int rc) noexcept
{
    FailHook &Hook = g_aHooks[unsigned(enmCall)];
    Hook.rc = rc;
    Hook.cLeft = n;
}

int vdHookCheck(VDTestCall enmCall) noexcept
{
    FailHook &Hook = g_aHooks[unsigned(enmCall)];
    unsigned cLeft = Hook.cLeft.load();
    while (cLeft > 0)
        if (Hook.cLeft.compare_exchange_weak(cLeft, cLeft - 1))
            return cLeft == 1 ? Hook.rc.load() : VINF_SUCCESS;
    return VINF_SUCCESS;
}

void vdHookCountRead(uint64_t cb) noexcept
{
    g_cbRead += cb;
}

void vdHookCountWrite(uint64_t cb) noexcept
{
    g_cbWritten += cb;
}

uint64_t VDTestBytesRead() noexcept
{
    return g_cbRead;
}

uint64_t VDTestBytesWritten() noexcept
{
    return g_cbWritten;
}

void VDTestResetCounters() noexcept
{
    g_cbRead = 0;
    g_cbWritten = 0;
}
