// The host object's test hooks and their defaults.
#include "host-hooks.h"
#include "probe-3d.h"

#include <server/host/cpuid-source.h>

#include <atomic>
#include <mutex>

namespace host {

namespace {

std::atomic<const CpuidSource *> g_pHookCpuid{ nullptr };
std::atomic<PFNOSINFOQUERY> g_pfnHookOSInfo{ nullptr };
std::atomic<uint64_t> g_cMsHookProbeLimit{ 0 };
std::atomic<PFNUSBPROXYFACTORY> g_pfnHookUSBProxy{ nullptr };
std::mutex g_HookTextMtx; // guards the two texts below
std::string g_strHookProbeDir;
std::string g_strHookBlockRoot;

} // namespace

void testSetCpuidSource(const CpuidSource *pSource) noexcept
{
    g_pHookCpuid = pSource;
}

void testSetOSInfoQuery(PFNOSINFOQUERY pfnQuery) noexcept
{
    g_pfnHookOSInfo = pfnQuery;
}

void testSetProbe3D(const char *pszDir, uint64_t cMsLimit) noexcept
{
    std::lock_guard<std::mutex> lock(g_HookTextMtx);
    g_strHookProbeDir = pszDir ? pszDir : "";
    g_cMsHookProbeLimit = cMsLimit;
}

void testSetBlockDeviceRoot(const char *pszSysBlock) noexcept
{
    std::lock_guard<std::mutex> lock(g_HookTextMtx);
    g_strHookBlockRoot = pszSysBlock ? pszSysBlock : "";
}

void testSetUSBProxyFactory(PFNUSBPROXYFACTORY pfnFactory) noexcept
{
    g_pfnHookUSBProxy = pfnFactory;
}

PFNUSBPROXYFACTORY hookedUSBProxyFactory() noexcept
{
    return g_pfnHookUSBProxy;
}

const CpuidSource &hookedCpuidSource() noexcept
{
    const CpuidSource *pSource = g_pHookCpuid;
    return pSource ? *pSource : nativeCpuidSource();
}

PFNOSINFOQUERY hookedOSInfoQuery() noexcept
{
    PFNOSINFOQUERY const pfn = g_pfnHookOSInfo;
    return pfn ? pfn : &RTSystemQueryOSInfo;
}

std::string hookedProbe3DDir()
{
    std::lock_guard<std::mutex> lock(g_HookTextMtx);
    return g_strHookProbeDir;
}

uint64_t hookedProbe3DLimit() noexcept
{
    uint64_t const cMs = g_cMsHookProbeLimit;
    return cMs ? cMs : kcMsProbe3DLimit;
}

std::string hookedBlockDeviceRoot()
{
    std::lock_guard<std::mutex> lock(g_HookTextMtx);
    return g_strHookBlockRoot.empty() ? std::string("/sys/block") : g_strHookBlockRoot;
}

} // namespace host
