// Memory objects on the simulated kernel: the argument rules, each kind of memory and its
// fall-backs, mappings and their bookkeeping, user locks and maps in a simulated process, and
// copies to and from user memory.
#include "host-maps.h"
#include "r0-fixture.h"
#include "memobj-internal.h"

#include <rt/err.h>
#include <rt/r0/initterm.h>
#include <rt/r0/memobj.h>

#include <nt/mm.h>
#include <nt/sim.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kPage = 4096;
const char *const kTag = "test";

RTR0MEMOBJTYPE TypeOf(RTR0MEMOBJ h) { return h->enmType; }

class R0MemObj : public R0Kernel
{
protected:
    void Run(const std::function<void()> &fn)
    {
        InKernel([&] {
            ASSERT_EQ(RTR0Init(0), VINF_SUCCESS);
            fn();
            RTR0Term();
        });
    }
};

} // namespace

TEST_F(R0MemObj, ArgumentRules)
{
    Run([] {
        RTR0MEMOBJ hMem = reinterpret_cast<RTR0MEMOBJ>(uintptr_t(0x1234));
        EXPECT_EQ(RTR0MemObjAllocPageTag(&hMem, 0, false, kTag), VERR_INVALID_PARAMETER);
        EXPECT_EQ(hMem, NIL_RTR0MEMOBJ);
        EXPECT_EQ(RTR0MemObjAllocPageTag(&hMem, SIZE_MAX - 100, false, kTag), VERR_INVALID_PARAMETER);
        EXPECT_EQ(RTR0MemObjAllocPageTag(reinterpret_cast<PRTR0MEMOBJ>(uintptr_t(0x10)), 1, false, kTag),
                  VERR_INVALID_POINTER);
        EXPECT_EQ(RTR0MemObjAllocContTag(&hMem, (size_t(1) << 30) + 1, false, kTag), VERR_OUT_OF_RANGE);
        EXPECT_EQ(RTR0MemObjAllocPhysTag(&hMem, 2 * kPage, kPage, kTag), VERR_INVALID_PARAMETER);
        EXPECT_EQ(RTR0MemObjAllocPhysExTag(&hMem, kPage, NIL_RTHCPHYS, 8192, kTag), VERR_INVALID_PARAMETER);
        EXPECT_EQ(RTR0MemObjAllocPhysNCTag(&hMem, 2 * kPage, kPage, kTag), VERR_INVALID_PARAMETER);
        EXPECT_EQ(RTR0MemObjEnterPhysTag(&hMem, NIL_RTHCPHYS, kPage, 0, kTag), VERR_INVALID_PARAMETER);
        EXPECT_EQ(RTR0MemObjEnterPhysTag(&hMem, 0x100000, kPage, 2, kTag), VERR_INVALID_PARAMETER);
        EXPECT_EQ(RTR0MemObjEnterPhysTag(&hMem, 0x100000, kPage, 1, kTag), VERR_NOT_SUPPORTED);
        char ab[16];
        EXPECT_EQ(RTR0MemObjLockKernelTag(&hMem, ab, sizeof(ab), 0, kTag), VERR_INVALID_PARAMETER);
        EXPECT_EQ(RTR0MemObjLockKernelTag(&hMem, ab, sizeof(ab), 4, kTag), VERR_INVALID_PARAMETER);
        EXPECT_EQ(RTR0MemObjLockKernelTag(&hMem, reinterpret_cast<void *>(uintptr_t(0x10)), 16, 1, kTag),
                  VERR_INVALID_POINTER);
        EXPECT_EQ(RTR0MemObjReserveKernelTag(&hMem, reinterpret_cast<void *>(~uintptr_t(0)), kPage, 0, kTag),
                  VERR_NOT_SUPPORTED);
        EXPECT_EQ(RTR0MemObjReserveKernelTag(&hMem, reinterpret_cast<void *>(uintptr_t(0x1000)), kPage,
                                             2 * 1024 * 1024, kTag),
                  VERR_INVALID_PARAMETER);
        EXPECT_EQ(RTR0MemObjReserveUserTag(&hMem, ~RTR3PTR(0), kPage, 3, NIL_RTR0PROCESS, kTag),
                  VERR_INVALID_PARAMETER);
        EXPECT_EQ(hMem, NIL_RTR0MEMOBJ);

        // Queries with a bad handle give their defaults.
        RTR0MEMOBJ hBad = reinterpret_cast<RTR0MEMOBJ>(uintptr_t(0x20));
        EXPECT_FALSE(RTR0MemObjIsMapping(hBad));
        EXPECT_EQ(RTR0MemObjAddress(hBad), nullptr);
        EXPECT_EQ(RTR0MemObjAddressR3(hBad), 0u);
        EXPECT_EQ(RTR0MemObjSize(hBad), 0u);
        EXPECT_EQ(RTR0MemObjGetPagePhysAddr(hBad, 0), NIL_RTHCPHYS);
        EXPECT_EQ(RTR0MemObjFree(hBad, false), VERR_INVALID_HANDLE);
        EXPECT_EQ(RTR0MemObjFree(NIL_RTR0MEMOBJ, false), VINF_SUCCESS);
        EXPECT_EQ(RTR0MemObjProtect(hBad, 0, kPage, 1), VERR_INVALID_HANDLE);
    });
}

TEST_F(R0MemObj, PageObjectsAndTheirMappings)
{
    Run([] {
        RTR0MEMOBJ hPage;
        ASSERT_EQ(RTR0MemObjAllocPageTag(&hPage, 1, false, kTag), VINF_SUCCESS);
        EXPECT_EQ(RTR0MemObjSize(hPage), kPage);
        ASSERT_EQ(RTR0MemObjFree(hPage, false), VINF_SUCCESS);

        ASSERT_EQ(RTR0MemObjAllocPageTag(&hPage, 2 * kPage, false, kTag), VINF_SUCCESS);
        auto *pb = static_cast<uint8_t *>(RTR0MemObjAddress(hPage));
        ASSERT_NE(pb, nullptr);
        EXPECT_EQ(HostPerms(pb).substr(0, 3), "rw-");
        EXPECT_EQ(RTR0MemObjGetPagePhysAddr(hPage, 1), RTHCPHYS(MmGetPhysicalAddress(pb + kPage).QuadPart));
        EXPECT_EQ(RTR0MemObjGetPagePhysAddr(hPage, 2), NIL_RTHCPHYS);
        EXPECT_EQ(RTR0MemObjProtect(hPage, 0, kPage, RTMEMPROT_READ), VERR_NOT_SUPPORTED);
        EXPECT_EQ(RTR0MemObjProtect(hPage, 100, kPage, RTMEMPROT_READ), VERR_INVALID_PARAMETER);

        struct Case
        {
            unsigned fProt;
            size_t off, cb;
            int rc;
        };
        const Case aCases[] = {
            {0, 0, 0, VERR_INVALID_PARAMETER},
            {8, 0, 0, VERR_INVALID_PARAMETER},
            {3, 100, 0, VERR_INVALID_PARAMETER},
            {3, 2 * kPage, 0, VERR_INVALID_PARAMETER},
            {3, kPage, 2 * kPage, VERR_INVALID_PARAMETER},
            {3, 0, kPage, VERR_NOT_SUPPORTED},   // a sub-range
            {3, 0, 2 * kPage, VINF_SUCCESS},     // the whole object
        };
        RTR0MEMOBJ hMap = NIL_RTR0MEMOBJ;
        for (const Case &c : aCases)
            EXPECT_EQ(RTR0MemObjMapKernelExTag(&hMap, hPage, reinterpret_cast<void *>(~uintptr_t(0)), 0, c.fProt,
                                               c.off, c.cb, kTag),
                      c.rc)
                << c.fProt << " " << c.off << " " << c.cb;
        ASSERT_TRUE(RTR0MemObjIsMapping(hMap));
        auto *pbMap = static_cast<uint8_t *>(RTR0MemObjAddress(hMap));
        ASSERT_NE(pbMap, pb);
        pb[kPage + 5] = 0x5A;
        EXPECT_EQ(pbMap[kPage + 5], 0x5A);
        EXPECT_EQ(RTR0MemObjSize(hMap), 2 * kPage);
        EXPECT_EQ(RTR0MemObjAddressR3(hMap), 0u);
        EXPECT_EQ(RTR0MemObjGetPagePhysAddr(hMap, 1), RTR0MemObjGetPagePhysAddr(hPage, 1));

        RTR0MEMOBJ hMap2;
        EXPECT_EQ(RTR0MemObjMapKernelTag(&hMap2, hPage, reinterpret_cast<void *>(~uintptr_t(0)), 0, 3, kTag),
                  VERR_NOT_SUPPORTED);
        EXPECT_EQ(RTR0MemObjMapKernelTag(&hMap2, hMap, reinterpret_cast<void *>(~uintptr_t(0)), 0, 3, kTag),
                  VERR_INVALID_PARAMETER);
        EXPECT_EQ(RTR0MemObjMapKernelTag(&hMap2, hPage, nullptr, 0, 3, kTag), VERR_NOT_SUPPORTED);

        EXPECT_EQ(RTR0MemObjFree(hPage, false), VERR_MEMORY_BUSY);
        EXPECT_TRUE(RTR0MemObjIsMapping(hMap));
        // A mapping freed alone leaves its parent's array; the parent then frees plainly and
        // can be mapped into the kernel again before that.
        EXPECT_EQ(RTR0MemObjFree(hMap, false), VINF_SUCCESS);
        ASSERT_EQ(RTR0MemObjMapKernelTag(&hMap, hPage, reinterpret_cast<void *>(~uintptr_t(0)), 0, 1, kTag),
                  VINF_SUCCESS);
        EXPECT_EQ(RTR0MemObjFree(hPage, true), VINF_SUCCESS);  // frees the mapping first
    });
}

TEST_F(R0MemObj, KindsAndFallBacks)
{
    Run([] {
        // A kernel lock of 100 bytes 4000 bytes into a page covers two pages.
        RTR0MEMOBJ hPage, hLock;
        ASSERT_EQ(RTR0MemObjAllocPageTag(&hPage, 3 * kPage, false, kTag), VINF_SUCCESS);
        auto *pb = static_cast<uint8_t *>(RTR0MemObjAddress(hPage));
        ASSERT_EQ(RTR0MemObjLockKernelTag(&hLock, pb + 4000, 100, RTMEMPROT_READ | RTMEMPROT_WRITE, kTag),
                  VINF_SUCCESS);
        EXPECT_EQ(RTR0MemObjAddress(hLock), pb);
        EXPECT_EQ(RTR0MemObjSize(hLock), 2 * kPage);
        EXPECT_EQ(RTR0MemObjAddressR3(hLock), 0u);
        EXPECT_EQ(RTR0MemObjGetPagePhysAddr(hLock, 1), RTR0MemObjGetPagePhysAddr(hPage, 1));
        EXPECT_EQ(RTR0MemObjFree(hLock, false), VINF_SUCCESS);
        EXPECT_EQ(RTR0MemObjFree(hPage, false), VINF_SUCCESS);

        // Low and contiguous memory lie below 4 GiB; contiguous pages follow each other.
        for (bool fCont : {false, true})
        {
            RTR0MEMOBJ hMem;
            ASSERT_EQ(fCont ? RTR0MemObjAllocContTag(&hMem, 5 * kPage, false, kTag)
                            : RTR0MemObjAllocLowTag(&hMem, 5 * kPage, false, kTag),
                      VINF_SUCCESS);
            EXPECT_NE(RTR0MemObjAddress(hMem), nullptr);
            for (size_t i = 0; i < 5; i++)
            {
                EXPECT_LT(RTR0MemObjGetPagePhysAddr(hMem, i), RTHCPHYS(1) << 32);
                if (fCont && i)
                {
                    EXPECT_EQ(RTR0MemObjGetPagePhysAddr(hMem, i), RTR0MemObjGetPagePhysAddr(hMem, 0) + i * kPage);
                }
            }
            EXPECT_EQ(TypeOf(hMem), fCont ? RTR0MEMOBJTYPE_CONT : RTR0MEMOBJTYPE_PAGE);
            EXPECT_EQ(RTR0MemObjFree(hMem, false), VINF_SUCCESS);
        }

        // Pool above 4 GiB: a low allocation takes pages for an MDL instead.
        ntsim::Knobs().fPoolAbove4G = true;
        RTR0MEMOBJ hLow;
        ASSERT_EQ(RTR0MemObjAllocLowTag(&hLow, 3 * kPage, false, kTag), VINF_SUCCESS);
        EXPECT_EQ(TypeOf(hLow), RTR0MEMOBJTYPE_LOW);
        for (size_t i = 0; i < 3; i++)
            EXPECT_LT(RTR0MemObjGetPagePhysAddr(hLow, i), RTHCPHYS(1) << 32);
        static_cast<uint8_t *>(RTR0MemObjAddress(hLow))[3 * kPage - 1] = 1;
        EXPECT_EQ(RTR0MemObjFree(hLow, false), VINF_SUCCESS);
        ntsim::Knobs().fPoolAbove4G = false;

        // 64 KiB of physical memory: consecutive pages give a physical object without an
        // address, scattered pages a contiguous object with one.
        for (bool fScattered : {false, true})
        {
            ntsim::Knobs().fNonConsecutive = fScattered;
            RTR0MEMOBJ hPhys;
            ASSERT_EQ(RTR0MemObjAllocPhysTag(&hPhys, 64 * 1024, NIL_RTHCPHYS, kTag), VINF_SUCCESS);
            EXPECT_EQ(TypeOf(hPhys), fScattered ? RTR0MEMOBJTYPE_CONT : RTR0MEMOBJTYPE_PHYS);
            EXPECT_EQ(RTR0MemObjAddress(hPhys) != nullptr, fScattered);
            EXPECT_EQ(RTR0MemObjGetPagePhysAddr(hPhys, 15), RTR0MemObjGetPagePhysAddr(hPhys, 0) + 15 * kPage);
            EXPECT_TRUE(ntsim::IsFrameKnown(RTR0MemObjGetPagePhysAddr(hPhys, 15) >> 12));
            EXPECT_EQ(RTR0MemObjFree(hPhys, false), VINF_SUCCESS);
        }
        ntsim::Knobs().fNonConsecutive = true;
        RTR0MEMOBJ hNc;
        ASSERT_EQ(RTR0MemObjAllocPhysNCTag(&hNc, 4 * kPage, NIL_RTHCPHYS, kTag), VINF_SUCCESS);
        EXPECT_EQ(RTR0MemObjAddress(hNc), nullptr);
        EXPECT_NE(RTR0MemObjGetPagePhysAddr(hNc, 1), RTR0MemObjGetPagePhysAddr(hNc, 0) + kPage);
        EXPECT_EQ(RTR0MemObjFree(hNc, false), VINF_SUCCESS);
        ntsim::Knobs().fNonConsecutive = false;

        // An entered range maps into the kernel through device space, never to user mode.
        RTHCPHYS Phys = 0;
        void *pvCont = RTMemContAlloc(&Phys, 100);
        ASSERT_NE(pvCont, nullptr);
        EXPECT_LT(Phys, RTHCPHYS(1) << 32);
        memset(pvCont, 0x77, kPage);
        RTR0MEMOBJ hEnter, hMap;
        ASSERT_EQ(RTR0MemObjEnterPhysTag(&hEnter, Phys + 10, 100, 0, kTag), VINF_SUCCESS);
        EXPECT_EQ(RTR0MemObjSize(hEnter), kPage);
        EXPECT_EQ(RTR0MemObjGetPagePhysAddr(hEnter, 0), Phys);
        EXPECT_EQ(RTR0MemObjMapUserTag(&hMap, hEnter, ~RTR3PTR(0), 0, 1, NIL_RTR0PROCESS, kTag), VERR_NOT_SUPPORTED);
        ASSERT_EQ(RTR0MemObjMapKernelTag(&hMap, hEnter, reinterpret_cast<void *>(~uintptr_t(0)), 0, 1, kTag),
                  VINF_SUCCESS);
        EXPECT_EQ(static_cast<uint8_t *>(RTR0MemObjAddress(hMap))[99], 0x77);
        EXPECT_EQ(RTR0MemObjGetPagePhysAddr(hMap, 0), Phys);
        EXPECT_EQ(RTR0MemObjFree(hEnter, true), VINF_SUCCESS);
        RTMemContFree(pvCont, 100);

        // A failing back-end step leaves nil and no pool behind (the kernel checks for leaks).
        ntsim::Knobs().cPageAllocsBeforeFailure = 0;
        RTR0MEMOBJ hFail = reinterpret_cast<RTR0MEMOBJ>(uintptr_t(0x1234));
        EXPECT_EQ(RTR0MemObjAllocPageTag(&hFail, kPage, false, kTag), VERR_NO_PAGE_MEMORY);
        EXPECT_EQ(hFail, NIL_RTR0MEMOBJ);
        EXPECT_EQ(RTR0MemObjAllocContTag(&hFail, kPage, false, kTag), VERR_NO_MEMORY);
        EXPECT_EQ(RTR0MemObjAllocLowTag(&hFail, kPage, false, kTag), VERR_NO_MEMORY);
        EXPECT_EQ(hFail, NIL_RTR0MEMOBJ);
        EXPECT_EQ(RTMemContAlloc(&Phys, kPage), nullptr);
        ntsim::Knobs().cPageAllocsBeforeFailure = -1;
    });
}

TEST_F(R0MemObj, LowFallsBackToContiguousMemory)
{
    Run([] {
        // Low memory is used up but for one run of four frames; pool lies above 4 GiB and pages
        // for an MDL are never consecutive, so they cannot cover four pages from that run.
        PHYSICAL_ADDRESS highest;
        highest.QuadPart = 0xFFFFFFFF;
        void *pvHole = MmAllocateContiguousMemory(4 * kPage, highest);
        ASSERT_NE(pvHole, nullptr);
        std::vector<void *> apvFill;
        for (size_t cb = size_t(64) << 20; cb >= kPage; cb /= 2)
            while (void *pv = MmAllocateContiguousMemory(cb, highest))
                apvFill.push_back(pv);
        MmFreeContiguousMemory(pvHole);
        ntsim::Knobs().fPoolAbove4G = true;
        ntsim::Knobs().fNonConsecutive = true;

        RTR0MEMOBJ hLow;
        ASSERT_EQ(RTR0MemObjAllocLowTag(&hLow, 4 * kPage, false, kTag), VINF_SUCCESS);
        EXPECT_EQ(TypeOf(hLow), RTR0MEMOBJTYPE_CONT);
        EXPECT_LT(RTR0MemObjGetPagePhysAddr(hLow, 3), RTHCPHYS(1) << 32);
        EXPECT_EQ(RTR0MemObjFree(hLow, false), VINF_SUCCESS);

        ntsim::Knobs().fPoolAbove4G = false;
        ntsim::Knobs().fNonConsecutive = false;
        for (void *pv : apvFill)
            MmFreeContiguousMemory(pv);
    });
}

TEST_F(R0MemObj, UserLocksMapsAndCopies)
{
    auto proc = ntsim::CreateProcess();
    ntsim::Process *pProc = proc.get();
    InKernel([pProc] {
        ntsim::ActFor(pProc->Object());
        ASSERT_EQ(RTR0Init(0), VINF_SUCCESS);
        EXPECT_EQ(RTR0ProcHandleSelf(), reinterpret_cast<RTR0PROCESS>(pProc->Object()));

        // A user lock reports the kernel's frames of the buffer.
        auto *pbUser = static_cast<uint8_t *>(pProc->AllocUser(3 * kPage));
        RTR0MEMOBJ hLock;
        ASSERT_EQ(RTR0MemObjLockUserTag(&hLock, reinterpret_cast<RTR3PTR>(pbUser + 10), 2 * kPage,
                                        RTMEMPROT_READ | RTMEMPROT_WRITE, NIL_RTR0PROCESS, kTag),
                  VINF_SUCCESS);
        EXPECT_EQ(RTR0MemObjAddressR3(hLock), reinterpret_cast<RTR3PTR>(pbUser));
        EXPECT_EQ(RTR0MemObjSize(hLock), 3 * kPage);
        for (size_t i = 0; i < 3; i++)
            EXPECT_EQ(RTR0MemObjGetPagePhysAddr(hLock, i),
                      RTHCPHYS(MmGetPhysicalAddress(pbUser + i * kPage).QuadPart));
        RTR0MEMOBJ hOther;
        EXPECT_EQ(RTR0MemObjLockUserTag(&hOther, reinterpret_cast<RTR3PTR>(pbUser), kPage, RTMEMPROT_READ,
                                        reinterpret_cast<RTR0PROCESS>(uintptr_t(0x5000)), kTag),
                  VERR_NOT_SUPPORTED);
        EXPECT_EQ(RTR0MemObjFree(hLock, false), VINF_SUCCESS);

        // A page object mapped into the process: its writes show at the kernel address; a map
        // without write access is read-only for it.
        RTR0MEMOBJ hPage, hMapRw, hMapRo;
        ASSERT_EQ(RTR0MemObjAllocPageTag(&hPage, 2 * kPage, false, kTag), VINF_SUCCESS);
        ASSERT_EQ(RTR0MemObjMapUserTag(&hMapRw, hPage, ~RTR3PTR(0), 0, RTMEMPROT_READ | RTMEMPROT_WRITE,
                                       NIL_RTR0PROCESS, kTag),
                  VINF_SUCCESS);
        ASSERT_EQ(RTR0MemObjMapUserTag(&hMapRo, hPage, ~RTR3PTR(0), 0, RTMEMPROT_READ | RTMEMPROT_EXEC,
                                       NIL_RTR0PROCESS, kTag),
                  VINF_SUCCESS);
        auto *pbRw = reinterpret_cast<uint8_t *>(RTR0MemObjAddressR3(hMapRw));
        auto *pbRo = reinterpret_cast<uint8_t *>(RTR0MemObjAddressR3(hMapRo));
        pbRw[kPage + 1] = 0xA5;
        EXPECT_EQ(static_cast<uint8_t *>(RTR0MemObjAddress(hPage))[kPage + 1], 0xA5);
        EXPECT_EQ(pbRo[kPage + 1], 0xA5);
        EXPECT_EQ(HostPerms(pbRw).substr(0, 3), "rw-");
        EXPECT_EQ(HostPerms(pbRo).substr(0, 3), "r--");
        EXPECT_EQ(RTR0MemObjMapUserTag(&hOther, hPage, ~RTR3PTR(0), 0, 1,
                                       reinterpret_cast<RTR0PROCESS>(uintptr_t(0x5000)), kTag),
                  VERR_NOT_SUPPORTED);
        EXPECT_EQ(RTR0MemObjFree(hPage, true), VINF_SUCCESS);

        // The mapping array grows past its first 32 slots; a mapping freed from the middle
        // leaves the others working, and the parent takes the rest with it.
        ASSERT_EQ(RTR0MemObjAllocPageTag(&hPage, kPage, false, kTag), VINF_SUCCESS);
        RTR0MEMOBJ ahMaps[40];
        for (RTR0MEMOBJ &hMap : ahMaps)
            ASSERT_EQ(RTR0MemObjMapUserTag(&hMap, hPage, ~RTR3PTR(0), 0, RTMEMPROT_READ, NIL_RTR0PROCESS, kTag),
                      VINF_SUCCESS);
        EXPECT_EQ(RTR0MemObjFree(ahMaps[5], false), VINF_SUCCESS);
        static_cast<uint8_t *>(RTR0MemObjAddress(hPage))[7] = 0x3C;
        for (size_t i = 0; i < 40; i++)
        {
            if (i == 5)
                continue;
            ASSERT_EQ(reinterpret_cast<uint8_t *>(RTR0MemObjAddressR3(ahMaps[i]))[7], 0x3C) << i;
        }
        EXPECT_EQ(RTR0MemObjFree(hPage, false), VERR_MEMORY_BUSY);
        EXPECT_EQ(RTR0MemObjFree(hPage, true), VINF_SUCCESS);

        // Copies: a guard page faults, nothing to copy succeeds.
        uint8_t abKrnl[64] = {1, 2, 3};
        EXPECT_EQ(RTR0MemUserCopyTo(reinterpret_cast<RTR3PTR>(pbUser), abKrnl, sizeof(abKrnl)), VINF_SUCCESS);
        uint8_t abBack[64] = {};
        EXPECT_EQ(RTR0MemUserCopyFrom(abBack, reinterpret_cast<RTR3PTR>(pbUser), sizeof(abBack)), VINF_SUCCESS);
        EXPECT_EQ(memcmp(abKrnl, abBack, sizeof(abBack)), 0);
        auto *pbGuard = static_cast<uint8_t *>(pProc->AllocUser(kPage));
        ASSERT_EQ(pProc->ProtectUser(pbGuard, PAGE_NOACCESS), STATUS_SUCCESS);
        EXPECT_EQ(RTR0MemUserCopyFrom(abBack, reinterpret_cast<RTR3PTR>(pbGuard), 1), VERR_ACCESS_DENIED);
        EXPECT_EQ(RTR0MemUserCopyTo(reinterpret_cast<RTR3PTR>(pbGuard), abKrnl, 1), VERR_ACCESS_DENIED);
        EXPECT_EQ(RTR0MemUserCopyFrom(abBack, reinterpret_cast<RTR3PTR>(pbGuard), 0), VINF_SUCCESS);
        EXPECT_EQ(RTR0MemObjLockUserTag(&hLock, reinterpret_cast<RTR3PTR>(pbGuard), 1, RTMEMPROT_READ,
                                        NIL_RTR0PROCESS, kTag),
                  VERR_LOCK_FAILED);

        // The address tests follow the kernel's split of the address space.
        auto const uHighestUser = reinterpret_cast<uintptr_t>(MmHighestUserAddress);
        EXPECT_TRUE(RTR0MemUserIsValidAddr(reinterpret_cast<RTR3PTR>(pbUser)));
        EXPECT_TRUE(RTR0MemUserIsValidAddr(uHighestUser));
        EXPECT_FALSE(RTR0MemUserIsValidAddr(uHighestUser + 1));
        EXPECT_FALSE(RTR0MemKernelIsValidAddr(pbUser));
        EXPECT_TRUE(RTR0MemKernelIsValidAddr(MmSystemRangeStart));
        EXPECT_TRUE(RTR0MemAreKrnlAndUsrDifferent());
        RTR0Term();
        ntsim::ActFor(nullptr);
    });
}

TEST_F(R0MemObj, LargeLocksUseOneMdlPer24MiB)
{
    auto proc = ntsim::CreateProcess();
    ntsim::Process *pProc = proc.get();
    InKernel([pProc] {
        ntsim::ActFor(pProc->Object());
        ASSERT_EQ(RTR0Init(0), VINF_SUCCESS);
        size_t const cb = 50 * 1024 * 1024;
        auto *pbUser = static_cast<uint8_t *>(pProc->AllocUser(cb));
        ASSERT_NE(pbUser, nullptr);
        RTR0MEMOBJ hLock;
        ASSERT_EQ(RTR0MemObjLockUserTag(&hLock, reinterpret_cast<RTR3PTR>(pbUser), cb, RTMEMPROT_READ,
                                        NIL_RTR0PROCESS, kTag),
                  VINF_SUCCESS);
        for (size_t iPage : {size_t(0), size_t(6143), size_t(6144), size_t(12288), cb / kPage - 1})
            EXPECT_EQ(RTR0MemObjGetPagePhysAddr(hLock, iPage),
                      RTHCPHYS(MmGetPhysicalAddress(pbUser + iPage * kPage).QuadPart))
                << iPage;
        EXPECT_EQ(RTR0MemObjGetPagePhysAddr(hLock, cb / kPage), NIL_RTHCPHYS);
        // One mapping per object: a locked range of several descriptors cannot be mapped.
        RTR0MEMOBJ hMap;
        EXPECT_EQ(RTR0MemObjMapKernelTag(&hMap, hLock, reinterpret_cast<void *>(~uintptr_t(0)), 0, 1, kTag),
                  VERR_NOT_SUPPORTED);
        EXPECT_EQ(RTR0MemObjFree(hLock, false), VINF_SUCCESS);
        RTR0Term();
        ntsim::ActFor(nullptr);
    });
}
