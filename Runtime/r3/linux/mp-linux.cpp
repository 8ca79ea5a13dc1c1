// Processors on Linux: the possible, present and online lists of sysfs, cpufreq and
// /proc/cpuinfo.
//
// Linux notes:
// - The counts are those of the "possible", "present" and "online" lists under
//   /sys/devices/system/cpu, read afresh on every call, so processors brought online or taken
//   offline show at once. A list that cannot be read counts the processors the C library
//   reports (configured ones, or online ones for the online list), numbered from 0.
// - Frequencies come from cpufreq ("cpuinfo_max_freq", "scaling_cur_freq", in kHz); systems
//   without cpufreq (virtual machines, mostly) give the "cpu MHz" of /proc/cpuinfo for both,
//   the clock the kernel measured. A processor that is offline or unknown is 0 MHz.
// - The description is the "model name" of /proc/cpuinfo, which lists online processors only:
//   an offline processor has none (VERR_CPU_OFFLINE).
#include <rt/err.h>
#include <rt/mp.h>
#include <rt/string.h>

#include "host-files-linux.h"

#include <bit>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include <unistd.h>

namespace {

enum class MpLinuxList
{
    Possible,
    Present,
    Online,
};

bool mpLinuxAddRange(RTCPUSET &rSet, unsigned uFirst, unsigned uLast) noexcept
{
    if (uFirst > uLast)
        return false;
    for (unsigned u = uFirst; u <= uLast && u < RTCPUSET_MAX_CPUS; ++u)
        rSet.bmSet[u / 64] |= UINT64_C(1) << (u % 64);
    return true;
}

/** A sysfs CPU list: "0-3,5,7-8" with a trailing newline; an empty list is no processor. */
bool mpLinuxParseList(std::string_view str, RTCPUSET &rSet) noexcept
{
    rSet = RTCPUSET{};
    while (!str.empty() && (str.back() == '\n' || str.back() == ' '))
        str.remove_suffix(1);
    const char *psz = str.data();
    const char *const pszEnd = str.data() + str.size();
    while (psz < pszEnd)
    {
        unsigned uFirst = 0;
        auto [pNext, ec] = std::from_chars(psz, pszEnd, uFirst);
        if (ec != std::errc())
            return false;
        unsigned uLast = uFirst;
        if (pNext < pszEnd && *pNext == '-')
        {
            auto const [pAfter, ec2] = std::from_chars(pNext + 1, pszEnd, uLast);
            if (ec2 != std::errc())
                return false;
            pNext = pAfter;
        }
        if (!mpLinuxAddRange(rSet, uFirst, uLast))
            return false;
        if (pNext < pszEnd && *pNext != ',')
            return false;
        psz = pNext < pszEnd ? pNext + 1 : pNext;
    }
    return true;
}

RTCPUSET mpLinuxReadList(MpLinuxList enmList) noexcept
{
    static const char *const s_apszFiles[] = {
        "/sys/devices/system/cpu/possible",
        "/sys/devices/system/cpu/present",
        "/sys/devices/system/cpu/online",
    };
    RTCPUSET Set{};
    std::string strText;
    if (RT_SUCCESS(rtLinuxReadHostFile(s_apszFiles[static_cast<int>(enmList)], strText))
        && mpLinuxParseList(strText, Set))
        return Set;
    long const cCpus = sysconf(enmList == MpLinuxList::Online ? _SC_NPROCESSORS_ONLN : _SC_NPROCESSORS_CONF);
    if (cCpus > 0)
        mpLinuxAddRange(Set, 0, static_cast<unsigned>(cCpus) - 1);
    return Set;
}

RTCPUID mpLinuxCount(const RTCPUSET &rSet) noexcept
{
    RTCPUID c = 0;
    for (uint64_t const u : rSet.bmSet)
        c += static_cast<RTCPUID>(std::popcount(u));
    return c;
}

bool mpLinuxIsMember(const RTCPUSET &rSet, RTCPUID idCpu) noexcept
{
    return idCpu < RTCPUSET_MAX_CPUS && (rSet.bmSet[idCpu / 64] >> (idCpu % 64)) & 1;
}

/** The cpufreq value pszFile of the processor in MHz, else the "cpu MHz" of /proc/cpuinfo; 0 when unknown. */
uint32_t mpLinuxFrequency(RTCPUID idCpu, const char *pszFile) noexcept
{
    if (!RTMpIsCpuOnline(idCpu))
        return 0;
    char szPath[128];
    std::snprintf(szPath, sizeof(szPath), "/sys/devices/system/cpu/cpu%u/cpufreq/%s", idCpu, pszFile);
    std::string strText;
    if (RT_SUCCESS(rtLinuxReadHostFile(szPath, strText)))
    {
        uint64_t uKHz = 0;
        auto const [pEnd, ec] = std::from_chars(strText.data(), strText.data() + strText.size(), uKHz);
        if (ec == std::errc() && pEnd != strText.data())
            return static_cast<uint32_t>(uKHz / 1000);
    }
    std::string_view strMHz;
    if (RT_FAILURE(rtLinuxReadHostFile("/proc/cpuinfo", strText))
        || !rtLinuxCpuInfoValue(strText, idCpu, "cpu MHz", strMHz))
        return 0;
    uint32_t uMHz = 0; // the whole MHz before the decimal point
    std::from_chars(strMHz.data(), strMHz.data() + strMHz.size(), uMHz);
    return uMHz;
}

} // namespace

RTCPUID RTMpGetCount() noexcept
{
    return mpLinuxCount(mpLinuxReadList(MpLinuxList::Possible));
}

RTCPUID RTMpGetPresentCount() noexcept
{
    return mpLinuxCount(mpLinuxReadList(MpLinuxList::Present));
}

RTCPUID RTMpGetOnlineCount() noexcept
{
    return mpLinuxCount(mpLinuxReadList(MpLinuxList::Online));
}

bool RTMpIsCpuPresent(RTCPUID idCpu) noexcept
{
    return mpLinuxIsMember(mpLinuxReadList(MpLinuxList::Present), idCpu);
}

bool RTMpIsCpuOnline(RTCPUID idCpu) noexcept
{
    return mpLinuxIsMember(mpLinuxReadList(MpLinuxList::Online), idCpu);
}

PRTCPUSET RTMpGetOnlineSet(PRTCPUSET pSet) noexcept
{
    *pSet = mpLinuxReadList(MpLinuxList::Online);
    return pSet;
}

RTCPUID RTMpCpuIdFromSetIndex(int iCpu) noexcept
{
    return iCpu >= 0 && static_cast<unsigned>(iCpu) < RTCPUSET_MAX_CPUS ? static_cast<RTCPUID>(iCpu) : NIL_RTCPUID;
}

uint32_t RTMpGetMaxFrequency(RTCPUID idCpu) noexcept
{
    return mpLinuxFrequency(idCpu, "cpuinfo_max_freq");
}

uint32_t RTMpGetCurFrequency(RTCPUID idCpu) noexcept
{
    return mpLinuxFrequency(idCpu, "scaling_cur_freq");
}

int RTMpGetDescription(RTCPUID idCpu, char *pszBuf, size_t cbBuf) noexcept
{
    if (!RT_VALID_PTR(pszBuf) || !cbBuf)
        return VERR_INVALID_PARAMETER;
    *pszBuf = '\0';
    if (!RTMpIsCpuPresent(idCpu))
        return VERR_CPU_NOT_FOUND;
    if (!RTMpIsCpuOnline(idCpu))
        return VERR_CPU_OFFLINE;
    std::string strCpuInfo;
    int const rc = rtLinuxReadHostFile("/proc/cpuinfo", strCpuInfo);
    if (RT_FAILURE(rc))
        return rc;
    std::string_view strModel;
    if (!rtLinuxCpuInfoValue(strCpuInfo, idCpu, "model name", strModel))
        return VERR_NOT_FOUND;
    return RTStrCopyEx(pszBuf, cbBuf, strModel.data(), strModel.size());
}
