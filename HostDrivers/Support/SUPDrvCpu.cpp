// Processor queries the monitor needs before it runs: the host paging mode and the hardware
// virtualisation capabilities. All processors are taken to be alike.
#include "SUPDrvInternal.h"

#include <rt/ctx/valid-ptr.h>
#include <rt/err.h>

#include <nt/hal.h>

#include <cstring>

namespace {

struct CpuidRegs
{
    uint32_t eax, ebx, ecx, edx;
};

CpuidRegs Cpuid(uint32_t uLeaf) noexcept
{
    int a[4];
    NtSimCpuid(a, static_cast<int>(uLeaf), 0);
    return {uint32_t(a[0]), uint32_t(a[1]), uint32_t(a[2]), uint32_t(a[3])};
}

bool IsVendor(const CpuidRegs &leaf0, const char *pszVendor) noexcept
{
    char sz[12];
    memcpy(sz, &leaf0.ebx, 4);
    memcpy(sz + 4, &leaf0.edx, 4);
    memcpy(sz + 8, &leaf0.ecx, 4);
    return memcmp(sz, pszVendor, 12) == 0;
}

constexpr uint32_t kCr0Pe = 0x1, kCr0Pg = 0x80000000;
constexpr uint32_t kCr4Pae = 0x20, kCr4Pge = 0x80;

} // namespace

SUPPAGINGMODE SUPR0GetPagingMode() noexcept
{
    uint64_t const uCr0 = __readcr0();
    if ((uCr0 & (kCr0Pg | kCr0Pe)) != (kCr0Pg | kCr0Pe))
        return SUPPAGINGMODE_INVALID;
    uint64_t const uCr4 = __readcr4();
    uint32_t fNxeLma = 0;
    if (uCr4 & kCr4Pae)
    {
        uint32_t const fExtFeatures = Cpuid(0x80000001).edx;
        if (fExtFeatures & ((1u << 20) | (1u << 29)))
        {
            uint64_t const uEfer = __readmsr(MSR_IA32_EFER);
            if ((fExtFeatures & (1u << 20)) && (uEfer & (1u << 11)))
                fNxeLma |= 1;
            if ((fExtFeatures & (1u << 29)) && (uEfer & (1u << 10)))
                fNxeLma |= 2;
        }
    }
    switch ((uCr4 & (kCr4Pae | kCr4Pge)) | fNxeLma)
    {
        case 0: return SUPPAGINGMODE_32_BIT;
        case kCr4Pge: return SUPPAGINGMODE_32_BIT_GLOBAL;
        case kCr4Pae: return SUPPAGINGMODE_PAE;
        case kCr4Pae | 1: return SUPPAGINGMODE_PAE_NX;
        case kCr4Pae | kCr4Pge: return SUPPAGINGMODE_PAE_GLOBAL;
        case kCr4Pae | kCr4Pge | 1: return SUPPAGINGMODE_PAE_GLOBAL_NX;
        case kCr4Pae | 2: return SUPPAGINGMODE_AMD64;
        case kCr4Pae | 3: return SUPPAGINGMODE_AMD64_NX;
        case kCr4Pae | kCr4Pge | 2: return SUPPAGINGMODE_AMD64_GLOBAL;
        case kCr4Pae | kCr4Pge | 3: return SUPPAGINGMODE_AMD64_GLOBAL_NX;
        default: return SUPPAGINGMODE_INVALID;
    }
}

int SUPR0QueryVTCaps(PSUPDRVSESSION pSession, uint32_t *pfCaps) noexcept
{
    if (!SUP_IS_SESSION_VALID(pSession))
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(reinterpret_cast<uintptr_t>(pfCaps)))
        return VERR_INVALID_POINTER;
    *pfCaps = 0;
    CpuidRegs const leaf0 = Cpuid(0);
    constexpr uint32_t fMsr = 1u << 5, fFxsr = 1u << 24;
    if (IsVendor(leaf0, "GenuineIntel"))
    {
        CpuidRegs const leaf1 = Cpuid(1);
        if (!(leaf1.ecx & (1u << 5)) || (leaf1.edx & (fMsr | fFxsr)) != (fMsr | fFxsr))
            return VERR_VMX_NO_VMX;
        uint64_t const uFeatureCtl = __readmsr(0x3A);
        if ((uFeatureCtl & 1) && !(uFeatureCtl & 4))
            return VERR_VMX_MSR_LOCKED_OR_DISABLED;
        *pfCaps = SUPVT_CAPS_VTX;
        if ((__readmsr(0x482) >> 32) & (1u << 31))
            if ((__readmsr(0x48B) >> 32) & (1u << 1))
                *pfCaps |= SUPVT_CAPS_NESTED_PAGING;
        return VINF_SUCCESS;
    }
    if (IsVendor(leaf0, "AuthenticAMD"))
    {
        if (!(Cpuid(0x80000001).ecx & (1u << 2)) || (Cpuid(1).edx & (fMsr | fFxsr)) != (fMsr | fFxsr))
            return VERR_SVM_NO_SVM;
        if (__readmsr(0xC0010114) & (1u << 4))
            return VERR_SVM_DISABLED;
        *pfCaps = SUPVT_CAPS_AMDV;
        if (Cpuid(0x8000000A).edx & 1)
            *pfCaps |= SUPVT_CAPS_NESTED_PAGING;
        return VINF_SUCCESS;
    }
    return VERR_UNSUPPORTED_CPU;
}

int SUPR0EnableVTx(bool) noexcept
{
    return VERR_NOT_SUPPORTED;
}
