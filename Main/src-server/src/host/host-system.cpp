// Host: memory, the operating system, the clock and the 3D probe's answer.
#include <server/host/host.h>

#include <main/api-getter.h>
#include "host-data.h"
#include "host-hooks.h"

#include <server/pm/collector-hal.h>

#include <rt/err.h>
#include <rt/format.h>
#include <rt/time.h>

#include <cstring>

namespace {

// Host code turns a failed platform step into an API result in one way.
HRESULT hostStepResult(int vrc) noexcept
{
    return vrc == VERR_NOT_IMPLEMENTED ? E_NOTIMPL : E_FAIL;
}

} // namespace

HRESULT Host::getMemory(ULONG *aMB, const char *pszName, bool fTotal)
{
    return answerGetter<NoCaller>(this, aMB, pszName, [&]() -> HRESULT {
        std::unique_ptr<pm::CollectorHAL> const pCollector = pm::newPlatformCollector();
        if (!pCollector)
            return E_FAIL;
        uint32_t cKbTotal = 0, cKbUsed = 0, cKbAvailable = 0;
        int const vrc = pCollector->hostMemoryUsage(cKbTotal, cKbUsed, cKbAvailable);
        if (RT_FAILURE(vrc))
            return hostStepResult(vrc);
        *aMB = (fTotal ? cKbTotal : cKbAvailable) >> 10;
        return S_OK;
    });
}

HRESULT Host::get_MemorySize(ULONG *aSize)
{
    return getMemory(aSize, "aSize", true);
}

HRESULT Host::get_MemoryAvailable(ULONG *aAvailable)
{
    return getMemory(aAvailable, "aAvailable", false);
}

HRESULT Host::get_OperatingSystem(BSTR *aOs)
{
    return answerGetter<NoCaller>(this, aOs, "aOs", [&]() -> HRESULT {
        char szOs[80];
        if (RT_FAILURE(host::hookedOSInfoQuery()(RTOSINFO_PRODUCT, szOs, sizeof(szOs))))
            return E_FAIL;
        com::Utf8Str(szOs).cloneTo(aOs);
        return S_OK;
    });
}

HRESULT Host::get_OSVersion(BSTR *aVersion)
{
    return answerGetter<NoCaller>(this, aVersion, "aVersion", [&]() -> HRESULT {
        host::PFNOSINFOQUERY const pfnQuery = host::hookedOSInfoQuery();
        char szVersion[128];
        if (RT_FAILURE(pfnQuery(RTOSINFO_RELEASE, szVersion, 96)))
            return E_FAIL;
        char szServicePack[80];
        int const vrc = pfnQuery(RTOSINFO_SERVICE_PACK, szServicePack, sizeof(szServicePack));
        if (vrc == VERR_NOT_SUPPORTED)
            szServicePack[0] = '\0'; // no service pack
        else if (RT_FAILURE(vrc))
            return E_FAIL;
        if (szServicePack[0])
        {
            size_t const cch = std::strlen(szVersion);
            RTStrPrintf(&szVersion[cch], sizeof(szVersion) - cch, "sp%s", szServicePack);
        }
        com::Utf8Str(szVersion).cloneTo(aVersion);
        return S_OK;
    });
}

HRESULT Host::get_UTCTime(LONG64 *aUTCTime)
{
    return answerGetter<NoCaller>(this, aUTCTime, "aUTCTime", [&]() -> HRESULT {
        RTTIMEVALUE Now;
        *aUTCTime = RTTimeNow(&Now)->i64NanoSinceEpoch / 1000000;
        return S_OK;
    });
}

HRESULT Host::get_Acceleration3DAvailable(BOOL *aSupported)
{
    return answerNamed(this, aSupported, "aSupported", [&]() -> BOOL { return m->fAccel3DSupported; });
}
