// Test hooks: failing the Nth storage call of a kind, byte counters, and the back-end table.
#include "vd-backends-internal.h"
#include "vd-hooks-internal.h"

#include <rt/err.h>

#include <atomic>
#include <vector>

namespace {

struct FailHook
{
    std::atomic<unsigned> cLeft{0};
    std::atomic<int> rc{VINF_SUCCESS};
};

FailHook g_aHooks[6];
std::atomic<uint64_t> g_cbRead{0};
std::atomic<uint64_t> g_cbWritten{0};
/** The table VDTestSetBackends installed. */
std::vector<const VDBackend *> g_apTestTable;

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

int VDTestSetBackends(const char *const *papszBuiltins, unsigned cBuiltins, VDTESTBACKEND *const *papScripted,
                      unsigned cScripted) noexcept
{
    std::vector<const VDBackend *> apTable;
    apTable.reserve(1); // an empty table is still a table, not the built-in one
    for (unsigned i = 0; i < cBuiltins; i++)
    {
        const VDBackend *pBackend = vdFindBuiltinBackend(papszBuiltins[i]);
        if (!pBackend)
            return VERR_NOT_FOUND;
        apTable.push_back(pBackend);
    }
    for (unsigned i = 0; i < cScripted; i++)
        apTable.push_back(vdTestBackendRecord(papScripted[i]));
    // The old table stays in use until the new one is in place.
    vdReplaceBackends(apTable.data(), unsigned(apTable.size()));
    g_apTestTable.swap(apTable);
    return VINF_SUCCESS;
}

void VDTestRestoreBackends() noexcept
{
    vdReplaceBackends(nullptr, 0);
    g_apTestTable.clear();
}
