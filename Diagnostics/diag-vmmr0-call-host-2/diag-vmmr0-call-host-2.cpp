// The call-host jump in an ordinary process: a worker on a private stack jumps out to the
// loop that armed the buffer on every seventh value and is resumed by the loop's next call,
// first with the caller's stack use growing, then shrinking.
#include "CallHostJmp.h"

#include <rt/err.h>
#include <rt/initterm.h>
#include <rt/message.h>
#include <rt/format.h>
#include <rt/test.h>

#include <alloca.h>
#include <cstdio>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define CALLHOST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CALLHOST_ASAN 1
#endif
#endif
#ifdef CALLHOST_ASAN
#include <sanitizer/asan_interface.h>
#endif

// The worker side and the loop measure their own stacks: their frames carry no sanitizer
// red zones.
#define CALLHOST_PLAIN_STACK __attribute__((no_sanitize("address"), noinline))

namespace {

CallHostJmpBuf g_Jmp;
uint8_t *g_pbStack;
int g_cJmps;
int g_cbFoo;
int g_cbFooUsed;

CALLHOST_PLAIN_STACK int foo(int i)
{
    g_cbFoo = (i % 1555) + 32;
    size_t const cb = (size_t(g_cbFoo) + 15) & ~size_t(15);
    char *pv = static_cast<char *>(alloca(cb));
#ifdef CALLHOST_ASAN
    // The runtime's formatter with the sanitizer's frames needs more than the private stack.
    std::snprintf(pv, cb, "i=%d%*s\n", i, g_cbFoo, "");
#else
    RTStrPrintf(pv, cb, "i=%d%*s\n", i, g_cbFoo, "");
#endif
    g_cbFooUsed = int(reinterpret_cast<intptr_t>(g_pbStack) + intptr_t(VMM_STACK_SIZE) - reinterpret_cast<intptr_t>(pv));
    if (g_cbFooUsed >= (intptr_t)VMM_STACK_SIZE - 128)
    {
        RTTestIFailed("line %u: %s", 65, "g_cbFooUsed < (intptr_t)VMM_STACK_SIZE - 128");
        RTTestIFailureDetails("%#x - (%p - %p) -> %#x; cb=%#x i=%d\n", unsigned(VMM_STACK_SIZE), pv, g_pbStack,
                              g_cbFooUsed, g_cbFoo, i);
        return -15;
    }
    if (i % 7 != 0)
        return i;
    g_cJmps++;
    int rc = CallHostLongJmp(&g_Jmp, 42);
    if (rc == 0)
        return i + 10000;
    return -1;
}

CALLHOST_PLAIN_STACK int checkFoo(uintptr_t uI, uintptr_t uI2)
{
    int const i = int(uI), i2 = int(uI2);
    if (!(i >= 0 && i <= 8192))
    {
        RTTestIFailed("line %u: %s", 90, "i >= 0 && i <= 8192");
        RTTestIFailureDetails("i=%d is out of range [0..8192]\n", i);
        return 1;
    }
    if (!(i2 == 0))
    {
        RTTestIFailed("line %u: %s", 91, "i2 == 0");
        RTTestIFailureDetails("i2=%d is out of range [0]\n", i2);
        return 1;
    }
    int const iExpect = (i % 7) == 0 ? i + 10000 : i;
    int const rc = foo(i);
    if (!(rc == iExpect))
    {
        RTTestIFailed("line %u: %s", 94, "rc == iExpect");
        RTTestIFailureDetails("i=%d rc=%d expected=%d\n", i, rc, iExpect);
        return 1;
    }
    return 0;
}

/** Forgets what the sanitizer knew of the private stack, which frames of earlier runs left behind. */
void forgetPrivateStack()
{
#ifdef CALLHOST_ASAN
    ASAN_UNPOISON_MEMORY_REGION(g_pbStack, VMM_STACK_SIZE);
#endif
}

CALLHOST_PLAIN_STACK void run(int iFrom, int iTo, int iInc)
{
    void *const pvSavedStack = g_Jmp.pvSavedStack;
    std::memset(&g_Jmp, 0, sizeof(g_Jmp));
    g_Jmp.pvSavedStack = pvSavedStack;
    forgetPrivateStack();
    std::memset(g_pbStack, 0, VMM_STACK_SIZE);
    g_cJmps = 0;
    g_cbFoo = 0;
    g_cbFooUsed = 0;

    // The first block's neighbour: a local of the run at the bottom of its frame, where the
    // blocks follow.
    char *pbPrev = static_cast<char *>(alloca(16));
    pbPrev[0] = 0;
    int const iAllocaFrom = (iTo - iFrom) / 2;
    int iIteration = 0;
    for (int i = iFrom; i != iTo; i += iInc, iIteration++)
    {
        int rc = CallHostSetJmp(&g_Jmp, checkFoo, uintptr_t(i), 0);
        if (rc != 0 && rc != 42)
        {
            RTTestIFailed("line %u: %s", 117, "rc == 0 || rc == 42");
            RTTestIFailureDetails("i=%d rc=%d setjmp; cbFoo=%#x cbFooUsed=%#x\n", i, rc, g_cbFoo, g_cbFooUsed);
            break;
        }
        if (iIteration >= (iAllocaFrom < 0 ? -iAllocaFrom : iAllocaFrom))
        {
            size_t const cb = ((size_t(i % 63) | 1) + 15) & ~size_t(15);
            char *pb = static_cast<char *>(alloca(cb));
            size_t const cb2 = size_t(pbPrev > pb ? pbPrev - pb : pb - pbPrev);
            if (!(cb2 >= 16 && cb2 <= 128))
            {
                RTTestIFailed("line %u: %s", 126, "cb2 >= 16 && cb2 <= 128");
                RTTestIFailureDetails("cb2=%zu pv2=%p pvPrev=%p iAlloca=%d\n", cb2, pb, pbPrev, iIteration);
            }
            std::memset(pb, 0xFF, cb);
            pbPrev[0] = char(0xEE);
            pbPrev = pb;
        }
    }
    if (!g_cJmps)
    {
        RTTestIFailed("line %u: %s", 133, "g_cJmps");
        RTTestIFailureDetails("No jumps!");
    }
    forgetPrivateStack();
}

} // namespace

int main()
{
    RTTEST hTest;
    int rc = RTR3Init();
    if (RT_SUCCESS(rc))
        rc = RTTestCreate("diag-vmmr0-call-host-1", &hTest);
    if (RT_FAILURE(rc))
    {
        RTMsgError("diag-vmmr0-call-host-1: Fatal error during init: %Rrc\n", rc);
        return 1;
    }
    RTTestBanner(hTest);

    g_pbStack = static_cast<uint8_t *>(RTTestGuardedAllocTail(hTest, VMM_STACK_SIZE));
    if (!g_pbStack)
    {
        RTTestFailed(hTest, "RTTestGuardedAllocTail failed");
        return RTTestSummaryAndDestroy(hTest);
    }
    g_Jmp.pvSavedStack = g_pbStack;

    RTTestSub(hTest, "Increasing stack usage");
    run(0, 7000, 1);
    RTTestSub(hTest, "Decreasing stack usage");
    run(7599, 0, -1);
    return RTTestSummaryAndDestroy(hTest);
}
