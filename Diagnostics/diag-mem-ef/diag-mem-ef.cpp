// The fenced allocator: a write one byte past a block's end must be caught by the fence. The
// first caught access ends the process (SIGSEGV); the lines after it run only when the fence
// failed to catch anything.
#include <rt/initterm.h>
#include <rt/memef.h>
#include <rt/stream.h>

namespace {

int g_cErrors;

void tstMemAllocEfAccess()
{
    auto *p = static_cast<volatile int32_t *>(RTMemEfAllocNP(sizeof(int32_t), __FILE__));
    RTPrintf("diag-mem-alloc-ef-access: allocated int32_t at %#p\n", p);
    if (!p)
    {
        RTPrintf("diag-mem-ef(%d): %s!\n", __LINE__, "RTMemEfAllocNP");
        g_cErrors++;
        return;
    }
    RTPrintf("diag-mem-alloc-ef-access: triggering buffer overrun...\n");
    RTStrmFlush(g_pStdOut);   // the fault ends the process without flushing
    reinterpret_cast<volatile uint8_t *>(p)[sizeof(int32_t)] = 1;
    RTPrintf("diag-mem-alloc-ef-access: triggering buffer underrun...\n");
    RTStrmFlush(g_pStdOut);
    reinterpret_cast<volatile uint8_t *>(p)[-1] = 1;
    RTPrintf("diag-mem-ef(%d): %s!\n", __LINE__, "tstMemAllocEfAccess()");
    g_cErrors++;
    RTMemEfFree(const_cast<int32_t *>(p), __FILE__);
}

} // namespace

int main()
{
    RTR3Init();
    RTPrintf("diag-mem-ef: TESTING...\n");
    tstMemAllocEfAccess();
    RTPrintf("diag-mem-ef: FAILURE - %d errors\n", g_cErrors);
    return 1;
}
