// Host: the processors: counts, speed, description, the features detected at init, and CPUID.
#include <server/host/host.h>

#include <main/api-getter.h>
#include "host-data.h"
#include "host-hooks.h"

#include <server/host/cpuid-source.h>

#include <rt/err.h>
#include <rt/mp.h>

HRESULT Host::get_ProcessorCount(ULONG *aCount)
{
    return answerGetter<NoCaller>(this, aCount, "aCount", [&]() -> HRESULT {
        *aCount = RTMpGetPresentCount();
        return S_OK;
    });
}

HRESULT Host::get_ProcessorOnlineCount(ULONG *aCount)
{
    return answerGetter<NoCaller>(this, aCount, "aCount", [&]() -> HRESULT {
        *aCount = RTMpGetOnlineCount();
        return S_OK;
    });
}

HRESULT Host::get_ProcessorCoreCount(ULONG *aCount)
{
    return answerGetter<NoCaller>(this, aCount, "aCount", []() -> HRESULT { return E_NOTIMPL; });
}

HRESULT Host::GetProcessorSpeed(ULONG aCpuId, ULONG *aSpeed)
{
    return answerGetter<NoCaller>(this, aSpeed, "aSpeed", [&]() -> HRESULT {
        *aSpeed = RTMpGetMaxFrequency(aCpuId);
        return S_OK;
    });
}

HRESULT Host::GetProcessorDescription(ULONG aCpuId, BSTR *aDescription)
{
    return answerGetter<NoCaller>(this, aDescription, "aDescription", [&]() -> HRESULT {
        char szDescription[80];
        if (RT_FAILURE(RTMpGetDescription(aCpuId, szDescription, sizeof(szDescription))))
            return E_FAIL;
        com::Utf8Str(szDescription).cloneTo(aDescription);
        return S_OK;
    });
}

HRESULT Host::GetProcessorFeature(ProcessorFeature aFeature, BOOL *aSupported)
{
    return answerGetter<AutoCaller>(this, aSupported, "aSupported", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        host::ProcessorFeatures const &rFeatures = m->features;
        switch (aFeature)
        {
            case ProcessorFeature_HWVirtEx: *aSupported = rFeatures.fVtxSupported; break;
            case ProcessorFeature_PAE: *aSupported = rFeatures.fPaeSupported; break;
            case ProcessorFeature_LongMode: *aSupported = rFeatures.fLongModeSupported; break;
            case ProcessorFeature_NestedPaging: *aSupported = rFeatures.fNestedPagingSupported; break;
            default: return notImplemented("Host::GetProcessorFeature");
        }
        return S_OK;
    });
}

HRESULT Host::GetProcessorCPUIDLeaf(ULONG aCpuId, ULONG aLeaf, ULONG aSubLeaf, ULONG *aValEAX, ULONG *aValEBX,
                                    ULONG *aValECX, ULONG *aValEDX)
{
    HRESULT hrc = outPointerCheck(aValEAX, "aValEAX");
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(aValEBX, "aValEBX");
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(aValECX, "aValECX");
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(aValEDX, "aValEDX");
    if (FAILED(hrc))
        return hrc;
    if (!RTMpIsCpuOnline(aCpuId))
        return setError(E_FAIL, RTMpIsCpuPresent(aCpuId) ? "CPU no.%u is not online" : "CPU no.%u is not present", aCpuId);
    // Run on the processor asked for: another processor's answer differs (its APIC ids, for one).
    host::CpuidLeaf Leaf;
    if (RT_FAILURE(host::queryCpuidOn(host::hookedCpuidSource(), aCpuId, aLeaf, aSubLeaf, Leaf)))
        return setError(E_FAIL, "CPU no.%u cannot be used by this process", aCpuId);
    *aValEAX = Leaf.uEAX;
    *aValEBX = Leaf.uEBX;
    *aValECX = Leaf.uECX;
    *aValEDX = Leaf.uEDX;
    return S_OK;
}
