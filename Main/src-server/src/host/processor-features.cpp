// The processor features the host object reports, from CPUID.
#include "processor-features.h"

#include <server/host/cpuid-source.h>

#include <rt/err.h>
#include <rt/hwvirt.h>

#include <cstring>

namespace host {

namespace {

// Asks CPUID for three leaves and turns single register bits into feature flags; the vendor text
// then decides which maker's virtualization bits count. A bit number must stay below 32: bit 5
// gives 0x20.
constexpr uint32_t kfFeatureBit(unsigned iBit) noexcept
{
    return UINT32_C(1) << iBit;
}

} // namespace

ProcessorFeatures detectProcessorFeatures(const CpuidSource &rCpuid)
{
    CpuidLeaf const Vendor = rCpuid.query(0, 0);
    CpuidLeaf const Std = rCpuid.query(1, 0);
    CpuidLeaf const Ext = rCpuid.query(0x80000001, 0);

    ProcessorFeatures Features;
    Features.fLongModeSupported = Ext.uEDX & kfFeatureBit(29);
    Features.fPaeSupported = Std.uEDX & kfFeatureBit(6);

    char szVendor[13];
    // The vendor text is spread over EBX, EDX, ECX in that order: "Genu", "ineI", "ntel".
    std::memcpy(&szVendor[0], &Vendor.uEBX, 4);
    std::memcpy(&szVendor[4], &Vendor.uEDX, 4);
    std::memcpy(&szVendor[8], &Vendor.uECX, 4);
    szVendor[12] = '\0';
    bool const fMsrAndFxsr = (Std.uEDX & kfFeatureBit(5)) && (Std.uEDX & kfFeatureBit(24));
    if (!std::strcmp(szVendor, "GenuineIntel"))
        Features.fVtxSupported = (Std.uECX & kfFeatureBit(5)) && fMsrAndFxsr && RT_SUCCESS(SUPR3QueryVTxSupported());
    else if (!std::strcmp(szVendor, "AuthenticAMD") && (Ext.uECX & kfFeatureBit(2)) && fMsrAndFxsr)
    {
        Features.fVtxSupported = true;
        // Asked only once the SVM bit is known to be set, since this leaf describes SVM.
        Features.fNestedPagingSupported = rCpuid.query(0x8000000A, 0).uEDX & kfFeatureBit(0);
    }
    return Features;
}

} // namespace host
