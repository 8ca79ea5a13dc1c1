// What the host's processor offers a virtual machine, read once when the host object starts.
#pragma once

namespace host {

class CpuidSource;

struct ProcessorFeatures
{
    bool fVtxSupported = false;           ///< hardware virtualization is usable
    bool fLongModeSupported = false;
    bool fPaeSupported = false;
    bool fNestedPagingSupported = false;  ///< only told for AMD processors
};

/**
 * The features from CPUID leaves 0, 1 and 0x80000001 (and 0x8000000A for nested paging on AMD
 * processors), run on the calling thread's processor. An Intel processor's virtualization also
 * needs the runtime's SUPR3QueryVTxSupported to succeed; other makers have none here.
 */
ProcessorFeatures detectProcessorFeatures(const CpuidSource &rCpuid);

} // namespace host
