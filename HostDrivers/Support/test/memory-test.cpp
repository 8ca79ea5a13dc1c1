// Memory services and processor queries through the device: allocation kinds with their
// limits, freeing by kind, locked user memory with kernel sub-mappings, the paging mode and
// the virtualisation capabilities.
#include "supdrv-fixture.h"

#include "host-maps.h"

#include <rt/err.h>

namespace {

class SupMem : public SupDrv
{
protected:
    void SetUp() override
    {
        SupDrv::SetUp();
        Cookie();
    }

    std::vector<uint8_t> Alloc(uint32_t uCode, uint32_t cPages, NTSTATUS *prcNt, ULONG *pcbRet)
    {
        bool const fEx = uCode == SUP_IOCTL_PAGE_ALLOC_EX;
        uint32_t const cbOut = uCode == SUP_IOCTL_CONT_ALLOC ? 48 : uint32_t(40 + 8 * uint64_t(cPages));
        std::vector<uint8_t> buf = Request(fEx ? 32 : 28, cbOut);
        memcpy(&buf[24], &cPages, 4);
        if (fEx)
            buf[29] = 1;   // user mapping
        *prcNt = Send(uCode, buf, pcbRet);
        return buf;
    }

    int32_t Free(uint32_t uCode, uint64_t uAddr)
    {
        std::vector<uint8_t> buf = Request(32, 24);
        memcpy(&buf[24], &uAddr, 8);
        EXPECT_EQ(Send(uCode, buf), STATUS_SUCCESS);
        return Hdr(buf)->rc;
    }

    template <typename T> static T At(const std::vector<uint8_t> &buf, size_t off)
    {
        T v;
        memcpy(&v, &buf[off], sizeof(v));
        return v;
    }
};

} // namespace

TEST_F(SupMem, LowAllocLimitsAndPagesBelow4G)
{
    NTSTATUS rcNt;
    ULONG cbRet;
    std::vector<uint8_t> buf = Alloc(SUP_IOCTL_LOW_ALLOC, 256, &rcNt, &cbRet);
    EXPECT_EQ(rcNt, STATUS_SUCCESS);
    EXPECT_EQ(Hdr(buf)->rc, VERR_PAGE_COUNT_OUT_OF_RANGE);
    EXPECT_EQ(cbRet, 24u);

    buf = Alloc(SUP_IOCTL_LOW_ALLOC, 255, &rcNt, &cbRet);
    ASSERT_EQ(Hdr(buf)->rc, VINF_SUCCESS);
    EXPECT_EQ(cbRet, 40u + 8 * 255);
    uint64_t const pvR3 = At<uint64_t>(buf, 24);
    EXPECT_NE(At<uint64_t>(buf, 32), 0u);
    for (unsigned i = 0; i < 255; i++)
    {
        uint64_t const uPhys = At<uint64_t>(buf, 40 + 8 * i);
        EXPECT_LT(uPhys, 0x100000000ull);
        EXPECT_EQ(uPhys & 0xFFF, 0u);
    }
    // The process can use its mapping, which is not executable.
    memset(reinterpret_cast<void *>(pvR3), 0x5A, 255 * 4096);
    EXPECT_EQ(HostPerms(reinterpret_cast<void *>(pvR3)).substr(0, 3), "rw-");
    EXPECT_EQ(Free(SUP_IOCTL_LOW_FREE, pvR3), VINF_SUCCESS);
    EXPECT_EQ(Free(SUP_IOCTL_LOW_FREE, pvR3), VERR_INVALID_PARAMETER);
}

TEST_F(SupMem, PageAllocExLimitsAndChecks)
{
    NTSTATUS rcNt;
    ULONG cbRet;
    std::vector<uint8_t> buf = Alloc(SUP_IOCTL_PAGE_ALLOC_EX, 65537, &rcNt, &cbRet);
    EXPECT_EQ(Hdr(buf)->rc, VERR_PAGE_COUNT_OUT_OF_RANGE);
    EXPECT_EQ(cbRet, 24u);
    // 65536 pages pass the count check; the simulated machine's whole physical memory is
    // 65536 frames, so the memory layer then runs out.
    buf = Alloc(SUP_IOCTL_PAGE_ALLOC_EX, 65536, &rcNt, &cbRet);
    EXPECT_EQ(Hdr(buf)->rc, VERR_NO_MEMORY);
    buf = Alloc(SUP_IOCTL_PAGE_ALLOC_EX, 300, &rcNt, &cbRet);
    ASSERT_EQ(Hdr(buf)->rc, VINF_SUCCESS);
    EXPECT_EQ(cbRet, 40u + 8 * 300);
    EXPECT_TRUE(ntsim::IsFrameKnown(At<uint64_t>(buf, 40 + 8 * 299) >> 12));
    EXPECT_EQ(At<uint64_t>(buf, 32), 0u);   // no kernel mapping asked for
    memset(reinterpret_cast<void *>(At<uint64_t>(buf, 24)), 7, 300 * 4096);
    EXPECT_EQ(Free(SUP_IOCTL_PAGE_FREE, At<uint64_t>(buf, 24)), VINF_SUCCESS);

    struct Case
    {
        uint8_t fKernel, fUser, fRes0, fRes1;
        const char *pszMsg;
    } const aCases[] = {
        {1, 0, 0, 0, "SUP_IOCTL_PAGE_ALLOC_EX: Must have user mapping!\n"},
        {0, 0, 0, 0, "SUP_IOCTL_PAGE_ALLOC_EX: No mapping requested!\n"},
        {0, 1, 0, 2, "SUP_IOCTL_PAGE_ALLOC_EX: fReserved0=0 fReserved1=2\n"},
    };
    ntsim::TakeDbgPrint();
    for (const Case &c : aCases)
    {
        buf = Request(32, 48);
        uint32_t const cPages = 1;
        memcpy(&buf[24], &cPages, 4);
        buf[28] = c.fKernel, buf[29] = c.fUser, buf[30] = c.fRes0, buf[31] = c.fRes1;
        EXPECT_EQ(Send(SUP_IOCTL_PAGE_ALLOC_EX, buf), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(ntsim::TakeDbgPrint(), c.pszMsg);
    }
    buf = Request(33, 48);
    EXPECT_EQ(Send(SUP_IOCTL_PAGE_ALLOC_EX, buf), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ntsim::TakeDbgPrint(), "SUP_IOCTL_PAGE_ALLOC_EX: pReq->Hdr.cbIn <= SUP_IOCTL_PAGE_ALLOC_EX_SIZE_IN\n");
    buf = Request(28, 48);
    uint32_t const cPages = 2;
    memcpy(&buf[24], &cPages, 4);
    EXPECT_EQ(Send(SUP_IOCTL_LOW_ALLOC, buf), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ntsim::TakeDbgPrint(),
              "SUP_IOCTL_LOW_ALLOC: Invalid input/output sizes. cbIn=28 expected 28. cbOut=48 expected 56.\n");
}

TEST_F(SupMem, FreeingWithTheWrongKindKeepsTheMemory)
{
    NTSTATUS rcNt;
    ULONG cbRet;
    std::vector<uint8_t> buf = Alloc(SUP_IOCTL_CONT_ALLOC, 4, &rcNt, &cbRet);
    ASSERT_EQ(Hdr(buf)->rc, VINF_SUCCESS);
    EXPECT_EQ(cbRet, 48u);
    uint64_t const pvR0 = At<uint64_t>(buf, 24), pvR3 = At<uint64_t>(buf, 32);
    EXPECT_NE(At<uint64_t>(buf, 40), 0u);
    EXPECT_EQ(Free(SUP_IOCTL_LOW_FREE, pvR3), VERR_INVALID_PARAMETER);
    EXPECT_EQ(Free(SUP_IOCTL_PAGE_FREE, pvR0), VERR_INVALID_PARAMETER);
    memset(reinterpret_cast<void *>(pvR3), 1, 4 * 4096);   // still there
    EXPECT_EQ(Free(SUP_IOCTL_CONT_FREE, pvR0), VINF_SUCCESS);
    EXPECT_EQ(Free(SUP_IOCTL_CONT_FREE, 0), VERR_INVALID_PARAMETER);
}

TEST_F(SupMem, LockedUserMemoryAndKernelSubMappings)
{
    void *pv = m_pProc->AllocUser(4 * 4096);
    ASSERT_NE(pv, nullptr);
    uint64_t const pvR3 = reinterpret_cast<uintptr_t>(pv);
    std::vector<uint8_t> buf = Request(40, 24 + 8 * 4);
    memcpy(&buf[24], &pvR3, 8);
    uint32_t cPages = 4;
    memcpy(&buf[32], &cPages, 4);
    ASSERT_EQ(Send(SUP_IOCTL_PAGE_LOCK, buf), STATUS_SUCCESS);
    ASSERT_EQ(Hdr(buf)->rc, VINF_SUCCESS);
    for (unsigned i = 0; i < 4; i++)
        EXPECT_TRUE(ntsim::IsFrameKnown(At<uint64_t>(buf, 24 + 8 * i) >> 12));

    auto mapKernel = [&](uint32_t offSub, uint32_t cbSub, uint32_t fFlags) {
        std::vector<uint8_t> req = Request(48, 48);
        memcpy(&req[24], &pvR3, 8);
        memcpy(&req[32], &offSub, 4);
        memcpy(&req[36], &cbSub, 4);
        memcpy(&req[40], &fFlags, 4);
        NTSTATUS rcNt = Send(SUP_IOCTL_PAGE_MAP_KERNEL, req);
        return std::make_pair(rcNt, req);
    };
    auto [rcWhole, whole] = mapKernel(0, 4 * 4096, 0);
    EXPECT_EQ(rcWhole, STATUS_SUCCESS);
    EXPECT_EQ(Hdr(whole)->rc, VINF_SUCCESS);
    static_cast<uint8_t *>(pv)[4096] = 0xA5;
    EXPECT_EQ(reinterpret_cast<uint8_t *>(At<uint64_t>(whole, 24))[4096], 0xA5);
    ntsim::TakeDbgPrint();
    auto [rcEnd, end] = mapKernel(4 * 4096, 4096, 0);
    EXPECT_EQ(rcEnd, STATUS_SUCCESS);
    EXPECT_EQ(Hdr(end)->rc, VERR_INVALID_PARAMETER);
    EXPECT_EQ(ntsim::TakeDbgPrint(), "SUPR0PageMapKernel: cbMemObj=0x4000 offSub=0x4000 cbSub=0x1000\n");
    struct Case
    {
        uint32_t offSub, cbSub, fFlags;
        const char *pszMsg;
    } const aBad[] = {
        {0, 4096, 1, "SUP_IOCTL_PAGE_MAP_KERNEL: fFlags=0x1! MBZ\n"},
        {100, 4096, 0, "SUP_IOCTL_PAGE_MAP_KERNEL: offSub=0x64\n"},
        {0, 0, 0, "SUP_IOCTL_PAGE_MAP_KERNEL: cbSub=0x0\n"},
    };
    for (const Case &c : aBad)
    {
        EXPECT_EQ(mapKernel(c.offSub, c.cbSub, c.fFlags).first, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(ntsim::TakeDbgPrint(), c.pszMsg);
    }
    EXPECT_EQ(Free(SUP_IOCTL_PAGE_UNLOCK, pvR3), VINF_SUCCESS);
}

TEST_F(SupMem, PageLockChecksSizesIn64Bits)
{
    uint64_t const pvR3 = 0x10000;
    // 8 x 0x20000000 wraps 32 bits to 0: a 24-byte output must not match.
    std::vector<uint8_t> buf = Request(40, 24);
    memcpy(&buf[24], &pvR3, 8);
    uint32_t cPages = 0x20000000;
    memcpy(&buf[32], &cPages, 4);
    EXPECT_EQ(Send(SUP_IOCTL_PAGE_LOCK, buf), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ntsim::TakeDbgPrint(), "SUP_IOCTL_PAGE_LOCK: Invalid input/output sizes. cbOut=24 expected 24.\n");

    cPages = 0;
    buf = Request(40, 24);
    memcpy(&buf[24], &pvR3, 8);
    memcpy(&buf[32], &cPages, 4);
    EXPECT_EQ(Send(SUP_IOCTL_PAGE_LOCK, buf), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ntsim::TakeDbgPrint(), "SUP_IOCTL_PAGE_LOCK: pReq->u.In.cPages > 0\n");
}

TEST_F(SupMem, PagingMode)
{
    ntsim::CpuScenario scenario;
    scenario.cpuid[0x80000001] = {0, 0, 0, (1u << 20) | (1u << 29)};
    struct Case
    {
        uint64_t cr0, cr4, efer;
        uint32_t uMode;
    } const aCases[] = {
        {0x80050033, 0x000406F8, 0xD01, SUPPAGINGMODE_AMD64_GLOBAL_NX},
        {0x80050033, 0x00000020, 0x500, SUPPAGINGMODE_AMD64},
        {0x80050033, 0x000000A0, 0x800, SUPPAGINGMODE_PAE_GLOBAL_NX},
        {0x80050033, 0x00000080, 0xD01, SUPPAGINGMODE_32_BIT_GLOBAL},
        {0x00050033, 0x000406F8, 0xD01, SUPPAGINGMODE_INVALID},
    };
    for (const Case &c : aCases)
    {
        scenario.cr0 = c.cr0, scenario.cr4 = c.cr4, scenario.efer = c.efer;
        ntsim::SetCpuScenario(scenario);
        std::vector<uint8_t> buf = Request(24, 28);
        ULONG cbRet = 0;
        ASSERT_EQ(Send(SUP_IOCTL_GET_PAGING_MODE, buf, &cbRet), STATUS_SUCCESS);
        EXPECT_EQ(cbRet, 28u);
        EXPECT_EQ(Hdr(buf)->rc, VINF_SUCCESS);
        EXPECT_EQ(At<uint32_t>(buf, 24), c.uMode) << std::hex << c.cr0 << " " << c.cr4 << " " << c.efer;
    }
}

TEST_F(SupMem, VirtualisationCapabilities)
{
    constexpr uint32_t fStd = (1u << 5) | (1u << 24);   // MSR, FXSR
    struct Case
    {
        const char *pszVendor;
        uint32_t fLeaf1Ecx, fExtEcx, fSvmEdx;
        std::map<uint32_t, uint64_t> msrs;
        int rc;
        uint32_t fCaps;
    } const aCases[] = {
        {"GenuineIntel", 1u << 5, 0, 0, {{0x3A, 0x1}}, VERR_VMX_MSR_LOCKED_OR_DISABLED, 0},
        {"GenuineIntel", 1u << 5, 0, 0, {{0x3A, 0x5}, {0x482, 0}, {0x48B, 0}}, VINF_SUCCESS, SUPVT_CAPS_VTX},
        {"GenuineIntel", 1u << 5, 0, 0, {{0x3A, 0}, {0x482, 1ull << 63}, {0x48B, 2ull << 32}}, VINF_SUCCESS,
         SUPVT_CAPS_VTX | SUPVT_CAPS_NESTED_PAGING},
        {"GenuineIntel", 0, 0, 0, {}, VERR_VMX_NO_VMX, 0},
        {"AuthenticAMD", 0, 1u << 2, 1, {{0xC0010114, 0x10}}, VERR_SVM_DISABLED, 0},
        {"AuthenticAMD", 0, 1u << 2, 1, {{0xC0010114, 0}}, VINF_SUCCESS, SUPVT_CAPS_AMDV | SUPVT_CAPS_NESTED_PAGING},
        {"AuthenticAMD", 0, 0, 0, {}, VERR_SVM_NO_SVM, 0},
        {"CentaurHauls", 0, 0, 0, {}, VERR_UNSUPPORTED_CPU, 0},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszVendor);
        ntsim::CpuScenario scenario;
        scenario.vendor = c.pszVendor;
        scenario.cpuid[1] = {0, 0, c.fLeaf1Ecx, fStd};
        scenario.cpuid[0x80000001] = {0, 0, c.fExtEcx, 0};
        scenario.cpuid[0x8000000A] = {0, 0, 0, c.fSvmEdx};
        scenario.msrs = c.msrs;
        ntsim::SetCpuScenario(scenario);
        std::vector<uint8_t> buf = Request(24, 28);
        ULONG cbRet = 0;
        ASSERT_EQ(Send(SUP_IOCTL_VT_CAPS, buf, &cbRet), STATUS_SUCCESS);
        EXPECT_EQ(Hdr(buf)->rc, c.rc);
        EXPECT_EQ(cbRet, c.rc == VINF_SUCCESS ? 28u : 24u);
        if (c.rc == VINF_SUCCESS)
        {
            EXPECT_EQ(At<uint32_t>(buf, 24), c.fCaps);
        }
    }

    std::vector<uint8_t> buf = Request(24, 24);
    EXPECT_EQ(Send(SUP_IOCTL_VT_CAPS, buf), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ntsim::TakeDbgPrint(),
              "( ((0x00000022) << 16) | ((( 0x0002 )) << 14) | (((26) | 128) << 2) | (0) ): Invalid input/output "
              "sizes. cbIn=24 expected 24. cbOut=24 expected 28.\n");
}

TEST_F(SupMem, PageProtectChecksAndRanges)
{
    NTSTATUS rcNt;
    ULONG cbRet;
    std::vector<uint8_t> alloc = Alloc(SUP_IOCTL_PAGE_ALLOC_EX, 4, &rcNt, &cbRet);
    ASSERT_EQ(Hdr(alloc)->rc, VINF_SUCCESS);
    uint64_t const pvR3 = At<uint64_t>(alloc, 24);
    auto protect = [&](uint64_t uR3, uint32_t offSub, uint32_t cbSub, uint32_t fProt) {
        std::vector<uint8_t> req = Request(56, 56);
        auto *pReq = reinterpret_cast<SUPPAGEPROTECT *>(req.data());
        pReq->In.pvR3 = uR3;
        pReq->In.offSub = offSub;
        pReq->In.cbSub = cbSub;
        pReq->In.fProt = fProt;
        rcNt = Send(SUP_IOCTL_PAGE_PROTECT, req);
        return Hdr(req)->rc;
    };
    ntsim::TakeDbgPrint();
    struct Case
    {
        uint32_t offSub, cbSub, fProt;
        const char *pszMsg;
    } const aBad[] = {
        {0, 4096, 8, "SUP_IOCTL_PAGE_PROTECT: fProt=0x8!\n"},
        {1, 4096, 1, "SUP_IOCTL_PAGE_PROTECT: offSub=0x1\n"},
        {0, 100, 1, "SUP_IOCTL_PAGE_PROTECT: cbSub=0x64\n"},
    };
    for (const Case &c : aBad)
    {
        protect(pvR3, c.offSub, c.cbSub, c.fProt);
        EXPECT_EQ(rcNt, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(ntsim::TakeDbgPrint(), c.pszMsg);
    }
    EXPECT_EQ(protect(pvR3, 4 * 4096, 4096, 3), VERR_INVALID_PARAMETER);
    EXPECT_EQ(ntsim::TakeDbgPrint(), "SUPR0PageProtect: cbMemObj=0x4000 offSub=0x4000 cbSub=0x1000\n");
    EXPECT_EQ(protect(pvR3 + 4096, 0, 4096, 3), VERR_INVALID_PARAMETER);   // not an allocation's start
    // A valid range reaches the kernel's memory layer, whose answer comes back: on this kernel
    // it changes the protection of neither a user nor a kernel mapping.
    EXPECT_EQ(protect(pvR3, 4096, 8192, 1), VERR_NOT_SUPPORTED);
    std::vector<uint8_t> both = Request(32, 40 + 8 * 2);
    uint32_t const cPages = 2;
    memcpy(&both[24], &cPages, 4);
    both[28] = 1, both[29] = 1;
    ASSERT_EQ(Send(SUP_IOCTL_PAGE_ALLOC_EX, both), STATUS_SUCCESS);
    ASSERT_EQ(Hdr(both)->rc, VINF_SUCCESS);
    uint64_t const pvR0 = At<uint64_t>(both, 32);
    ASSERT_NE(pvR0, 0u);
    std::vector<uint8_t> req = Request(56, 56);
    auto *pReq = reinterpret_cast<SUPPAGEPROTECT *>(req.data());
    pReq->In.pvR0 = pvR0;
    pReq->In.cbSub = 4096;
    pReq->In.fProt = 1;
    ASSERT_EQ(Send(SUP_IOCTL_PAGE_PROTECT, req), STATUS_SUCCESS);
    EXPECT_EQ(Hdr(req)->rc, VERR_NOT_SUPPORTED);
    EXPECT_EQ(Free(SUP_IOCTL_PAGE_FREE, pvR0), VINF_SUCCESS);
}
