// The self-check modules loaded as service modules and called the way the diagnostic programs
// call them: the common operations, then each module's own checks.
#include "diag-fixture.h"

#include <thread>

namespace {

TEST_F(SupDiag, CommonOperationsOfEveryModule)
{
    Load(QUIL_DIAG_SEMMUTEX, "diagR0SemMutex", "DIAGR0SemMutexSrvReqHandler");
    Load(QUIL_DIAG_MEMUSERKERNEL, "diagR0MemUserKernel", "DIAGR0MemUserKernelSrvReqHandler");
    Load(QUIL_DIAG_PREEMPTION, "diagR0ThreadPreemption", "DIAGR0ThreadPreemptionSrvReqHandler");
    for (const char *pszService : {"diagR0SemMutex", "diagR0MemUserKernel", "diagR0ThreadPreemption"})
    {
        SCOPED_TRACE(pszService);
        EXPECT_EQ(Call(pszService, 1, 0), "");
        // The failure marker and blanks up to the end of the buffer.
        EXPECT_EQ(Call(pszService, 2, 0, 32), "!42failure42" + std::string(19, ' '));
        EXPECT_EQ(Call(pszService, 0, 0), "!Unknown test #0");
        EXPECT_EQ(Call(pszService, 13, 0), "!Unknown test #13");
        // A message buffer below 32 bytes is refused.
        EXPECT_EQ(Call(pszService, 1, 0, 31), "rc=" + std::to_string(VERR_INVALID_PARAMETER));
        EXPECT_EQ(Call(pszService, 1, 0, 32), "");
    }
}

TEST_F(SupDiag, MutexModule)
{
    Load(QUIL_DIAG_SEMMUTEX, "diagR0SemMutex", "DIAGR0SemMutexSrvReqHandler");
    EXPECT_EQ(Call("diagR0SemMutex", 3, 0), "");
    EXPECT_EQ(Call("diagR0SemMutex", 5, 121), "!Timeout is too large (max 120): 121");
    // Each test's set-up, its "do" in 1, 2 and 9 threads at once, and its clean-up.
    struct Triple
    {
        uint32_t uSetup, uDo, uCleanup;
    };
    for (const Triple &t : {Triple{4, 5, 6}, Triple{7, 8, 9}, Triple{10, 11, 12}})
        for (unsigned cThreads : {1u, 2u, 9u})
        {
            SCOPED_TRACE(testing::Message() << "test " << t.uDo << " with " << cThreads << " threads");
            ASSERT_EQ(Call("diagR0SemMutex", t.uSetup, 0), "");
            std::vector<std::string> aTexts(cThreads);
            std::vector<std::thread> aThreads;
            for (unsigned i = 0; i < cThreads; i++)
                aThreads.emplace_back([&, i] { aTexts[i] = Call("diagR0SemMutex", t.uDo, 0); });
            for (std::thread &thr : aThreads)
                thr.join();
            for (const std::string &s : aTexts)
                EXPECT_EQ(s, "");
            EXPECT_EQ(Call("diagR0SemMutex", t.uCleanup, 0), "");
        }
}

TEST_F(SupDiag, MemoryModule)
{
    void *pvBase = nullptr;
    ASSERT_EQ(SUPR3LoadServiceModule(QUIL_DIAG_MEMUSERKERNEL, "diagR0MemUserKernel",
                                     "DIAGR0MemUserKernelSrvReqHandler", &pvBase),
              VINF_SUCCESS);
    m_apvModules.push_back(pvBase);
    // A page of the process, and one it cannot reach just behind another.
    auto *pbPages = static_cast<uint8_t *>(m_pProc->AllocUser(2 * 4096));
    ASSERT_NE(pbPages, nullptr);
    auto *pbGuard = static_cast<uint8_t *>(m_pProc->AllocUser(4096));
    ASSERT_EQ(m_pProc->ProtectUser(pbGuard, PAGE_NOACCESS), STATUS_SUCCESS);
    auto const uGood = reinterpret_cast<uintptr_t>(pbPages), uBad = reinterpret_cast<uintptr_t>(pbGuard);
    // Every offset and size both ways; against the unreachable page only size 0 passes.
    EXPECT_EQ(Call("diagR0MemUserKernel", 4, uGood), "");
    EXPECT_EQ(Call("diagR0MemUserKernel", 5, uBad), "");
    // Both copies and the user-address test pass; the simulated kernel's pool shares the
    // process's address space below the system range, so the kernel-address test is the first
    // to refuse.
    EXPECT_EQ(Call("diagR0MemUserKernel", 3, uGood), "! #4 - RTR0MemKernelIsValidAddr -> false, expected true");
    EXPECT_EQ(m_pProc->FreeUser(pbGuard), STATUS_SUCCESS);
    EXPECT_EQ(m_pProc->FreeUser(pbPages), STATUS_SUCCESS);
}

TEST_F(SupDiag, PreemptionModule)
{
    Load(QUIL_DIAG_PREEMPTION, "diagR0ThreadPreemption", "DIAGR0ThreadPreemptionSrvReqHandler");
    EXPECT_EQ(Call("diagR0ThreadPreemption", 3, 0), "");
    EXPECT_EQ(Call("diagR0ThreadPreemption", 5, 0), "");
    EXPECT_EQ(Call("diagR0ThreadPreemption", 3, 1), "rc=" + std::to_string(VERR_INVALID_PARAMETER));
    // Holding the processor past its quantum makes the scheduler want it back.
    std::string const s = Call("diagR0ThreadPreemption", 4, 0);
    EXPECT_EQ(s.rfind("RTThreadPreemptIsPending returned true after ", 0), 0u) << s;
}

} // namespace
