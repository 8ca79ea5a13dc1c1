// Requests served by the emulation threads.
#include "vmm-test-util.h"

#include <atomic>
#include <condition_variable>

namespace {

int sumOnEmt(PVM pVM, uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4, uintptr_t a5, uintptr_t a6,
             uintptr_t a7, uintptr_t a8, uintptr_t a9, uintptr_t a10, uintptr_t a11, uint32_t *pidCpu)
{
    *pidCpu = VMR3GetVMCPUId(pVM);
    return int(a1 + a2 + a3 + a4 + a5 + a6 + a7 + a8 + a9 + a10 + a11);
}

TEST(VmmReq, CallWaitRunsOnAnEmtWhileTheCallerHoldsALock)
{
    TestVM vm;
    ASSERT_EQ(VINF_SUCCESS, vm.create(2));
    std::mutex callerLock;   // held by the caller, never taken by the function
    std::lock_guard<std::mutex> guard(callerLock);
    uint32_t idCpu = UINT32_MAX;
    // 13 arguments: the VM, eleven numbers and an out pointer.
    int rc = VMR3ReqCallWait(vm.pVM, VMCPUID_ANY, reinterpret_cast<PFNRT>(sumOnEmt), 13, vm.pVM,
                             uintptr_t(1), uintptr_t(2), uintptr_t(3), uintptr_t(4), uintptr_t(5), uintptr_t(6),
                             uintptr_t(7), uintptr_t(8), uintptr_t(9), uintptr_t(10), uintptr_t(11), &idCpu);
    EXPECT_EQ(66, rc);
    EXPECT_LT(idCpu, 2u);

    EXPECT_EQ(VINF_SUCCESS, VMR3ReqCallWait(vm.pVM, 1, reinterpret_cast<PFNRT>(sumOnEmt), 13, vm.pVM,
                                            uintptr_t(0), uintptr_t(0), uintptr_t(0), uintptr_t(0), uintptr_t(0),
                                            uintptr_t(0), uintptr_t(0), uintptr_t(0), uintptr_t(0), uintptr_t(0),
                                            uintptr_t(0), &idCpu));
    EXPECT_EQ(1u, idCpu);

    static std::atomic<int> s_cVoid{0};
    auto voidFn = [](int *p) { s_cVoid += *p; };
    int add = 5;
    EXPECT_EQ(VINF_SUCCESS, VMR3ReqCallVoidWait(vm.pVM, 0, reinterpret_cast<PFNRT>(+voidFn), 1, &add));
    EXPECT_EQ(5, s_cVoid.load());

    struct Bad { VMCPUID idCpu; unsigned cArgs; int rc; } const bad[] = {
        {2, 0, VERR_INVALID_CPU_ID}, {VMCPUID_ANY, 14, VERR_INVALID_PARAMETER}};
    auto nop = []() { return VINF_SUCCESS; };
    for (const auto &b : bad)
        EXPECT_EQ(b.rc, VMR3ReqCallWait(vm.pVM, b.idCpu, reinterpret_cast<PFNRT>(+nop), b.cArgs));
}

struct Latch
{
    std::mutex lock;
    std::condition_variable cv;
    bool fOpen = false;
};

int waitForLatch(Latch *pLatch)
{
    std::unique_lock<std::mutex> guard(pLatch->lock);
    pLatch->cv.wait(guard, [pLatch] { return pLatch->fOpen; });
    return 42;
}

TEST(VmmReq, CallWithoutWaitingThenWaitGivesTheFunctionsStatus)
{
    TestVM vm;
    ASSERT_EQ(VINF_SUCCESS, vm.create(1));
    Latch latch;
    PVMREQ pReq = nullptr;
    EXPECT_EQ(VERR_TIMEOUT, VMR3ReqCall(vm.pVM, VMCPUID_ANY, &pReq, 0, VMREQFLAGS_STATUS,
                                        reinterpret_cast<PFNRT>(waitForLatch), 1, &latch));
    ASSERT_NE(nullptr, pReq);
    EXPECT_EQ(VERR_TIMEOUT, VMR3ReqWait(pReq, 10));
    EXPECT_EQ(VERR_VM_REQUEST_STATUS_STILL_PENDING, VMR3ReqFree(pReq));
    {
        std::lock_guard<std::mutex> guard(latch.lock);
        latch.fOpen = true;
    }
    latch.cv.notify_all();
    EXPECT_EQ(42, VMR3ReqWait(pReq, VMREQ_INDEFINITE_WAIT));
    EXPECT_EQ(42, VMR3ReqWait(pReq, 0));   // a finished request answers at once
    EXPECT_EQ(VINF_SUCCESS, VMR3ReqFree(pReq));

    // Fire and forget: no request handle, freed by the EMT.
    static std::atomic<int> s_cRuns{0};
    auto count = []() { return ++s_cRuns; };
    EXPECT_EQ(VINF_SUCCESS, VMR3ReqCall(vm.pVM, 0, nullptr, 0, VMREQFLAGS_NO_WAIT, reinterpret_cast<PFNRT>(+count), 0));
    EXPECT_EQ(VINF_SUCCESS, VMR3ReqCallWait(vm.pVM, 0, reinterpret_cast<PFNRT>(+[]() { return 0; }), 0));
    EXPECT_EQ(1, s_cRuns.load());
}

int suspendAndResume(PVM pVM)
{
    int rc = VMR3Suspend(pVM);
    if (RT_SUCCESS(rc))
        rc = VMR3Resume(pVM);
    return rc;
}

TEST(VmmReq, ARequestThatSuspendsAndResumesTheVmCompletes)
{
    TestVM vm;
    ASSERT_EQ(VINF_SUCCESS, vm.create(2));
    ASSERT_EQ(VINF_SUCCESS, VMR3PowerOn(vm.pVM));
    vm.takeChanges();
    EXPECT_EQ(VINF_SUCCESS, VMR3ReqCallWait(vm.pVM, VMCPUID_ANY, reinterpret_cast<PFNRT>(suspendAndResume), 1, vm.pVM));
    auto changes = vm.takeChanges();
    ASSERT_EQ(4u, changes.size());
    EXPECT_EQ(VMSTATE_SUSPENDED, changes[1].enmNew);
    EXPECT_EQ(VMSTATE_RUNNING, changes[3].enmNew);
    for (const auto &change : changes)
        EXPECT_TRUE(change.fOnEmt);
    // Destroy on an emulation thread would wait for itself.
    EXPECT_EQ(VERR_VM_THREAD_IS_EMT, VMR3ReqCallWait(vm.pVM, 1, reinterpret_cast<PFNRT>(VMR3Destroy), 1, vm.pVM));
}

} // namespace
