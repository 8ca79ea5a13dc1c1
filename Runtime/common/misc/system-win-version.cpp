// Product names, releases and service packs from the other host platform's version record.
#include <rt/format.h>
#include <rt/string.h>

#include "system-win-version.h"

#include <cstring>

namespace {

const char *vistaEditionSuffix(uint32_t uProductInfoType) noexcept
{
    switch (uProductInfoType)
    {
        case 1: case 28: return " Ultimate Edition";
        case 2: case 5: return " Home Basic Edition";
        case 3: case 26: return " Home Premium Edition";
        case 4: case 27: return " Enterprise Edition";
        case 6: case 16: return " Business Edition";
        case 7: return " Server Standard Edition (full installation)";
        case 8: return " Server Datacenter Edition (full installation)";
        case 9: return " Small Business Server";
        case 10: return " Server Enterprise Edition (full installation)";
        case 11: return " Starter Edition";
        case 12: return " Server Datacenter Edition (core installation)";
        case 13: return " Server Standard Edition (core installation)";
        case 14: return " Server Enterprise Edition (core installation)";
        case 15: return " Server Enterprise Edition for Itanium-based Systems";
        case 17: return " Web Server Edition (full installation)";
        case 18: return " Cluster Server Edition";
        case 19: return " Home Server Edition";
        case 20: return " Storage Server Express Edition";
        case 21: return " Storage Server Standard Edition";
        case 22: return " Storage Server Workgroup Edition";
        case 23: return " Storage Server Enterprise Edition";
        case 24: return " Server for Small Business Edition";
        case 25: return " Small Business Server Premium Edition";
        case 29: return " Web Server Edition (core installation)";
        default: return "";
    }
}

/** A 9x product, or null for a version the table does not list. */
const char *product9x(const RTSYSWINVERSIONINFO &Info) noexcept
{
    uint32_t const uBuild = Info.dwBuildNumber & 0xffff;
    if (Info.dwMajorVersion != 4)
        return nullptr;
    if (Info.dwMinorVersion < 10)
    {
        if (uBuild == 950)
            return "Windows 95";
        if (uBuild >= 951 && uBuild <= 1080)
            return "Windows 95 (Service Pack 1)";
        if (uBuild > 1080)
            return "Windows 95 (OSR 2)";
    }
    else if (Info.dwMinorVersion == 10)
    {
        if (uBuild == 1998)
            return "Windows 98";
        if (uBuild >= 1999 && uBuild <= 2182)
            return "Windows 98 (Service Pack 1)";
        if (uBuild > 2182)
            return "Windows 98 (Second Edition)";
    }
    else if (Info.dwMinorVersion == 90)
        return "Windows Me";
    return nullptr;
}

void productNT(const RTSYSWINVERSIONINFO &Info, char *pszBuf, size_t cbBuf) noexcept
{
    uint32_t const uMajor = Info.dwMajorVersion;
    uint32_t const uMinor = Info.dwMinorVersion;
    if (uMajor == 3 && uMinor == 51)
        RTStrCopy(pszBuf, cbBuf, "Windows NT 3.51");
    else if (uMajor == 4 && uMinor == 0)
        RTStrCopy(pszBuf, cbBuf, "Windows NT 4.0");
    else if (uMajor == 5 && uMinor == 0)
        RTStrCopy(pszBuf, cbBuf, "Windows 2000");
    else if (uMajor == 5 && uMinor == 1)
    {
        const char *pszEdition = "";
        if (Info.wSuiteMask & 0x200)
            pszEdition = " Home";
        else if (Info.wProductType == 1)
            pszEdition = " Professional";
        RTStrPrintf(pszBuf, cbBuf, "Windows XP%s", pszEdition);
    }
    else if (uMajor == 5 && uMinor == 2)
        RTStrCopy(pszBuf, cbBuf, "Windows 2003");
    else if (uMajor == 6 && uMinor == 0)
    {
        if (Info.wProductType == 1)
            RTStrPrintf(pszBuf, cbBuf, "Windows Vista%s", vistaEditionSuffix(Info.uProductInfoType));
        else
            RTStrCopy(pszBuf, cbBuf, "Windows 2008");
    }
    else if (uMajor == 6 && uMinor == 1)
        RTStrCopy(pszBuf, cbBuf, "Windows 7");
    else
        RTStrPrintf(pszBuf, cbBuf, "Unknown NT v%u.%u", uMajor, uMinor);
}

void product(const RTSYSWINVERSIONINFO &Info, char *pszBuf, size_t cbBuf) noexcept
{
    if (Info.dwPlatformId == 2)
        return productNT(Info, pszBuf, cbBuf);
    const char *psz9x = Info.dwPlatformId == 1 ? product9x(Info) : nullptr;
    if (psz9x)
        RTStrCopy(pszBuf, cbBuf, psz9x);
    else
        RTStrPrintf(pszBuf, cbBuf, "Unknown %d v%u.%u", static_cast<int>(Info.dwPlatformId), Info.dwMajorVersion,
                    Info.dwMinorVersion);
}

} // namespace

void rtSystemWinOSInfo(const RTSYSWINVERSIONINFO &Info, RTSYSOSINFO enmInfo, char *pszBuf, size_t cbBuf) noexcept
{
    if (!cbBuf)
        return;
    *pszBuf = '\0';
    switch (enmInfo)
    {
        case RTOSINFO_PRODUCT:
            product(Info, pszBuf, cbBuf);
            break;
        case RTOSINFO_RELEASE:
            RTStrPrintf(pszBuf, cbBuf, "%u.%u.%u", Info.dwMajorVersion, Info.dwMinorVersion, Info.dwBuildNumber);
            break;
        case RTOSINFO_SERVICE_PACK:
            if (Info.wServicePackMajor)
            {
                if (Info.wServicePackMinor)
                    RTStrPrintf(pszBuf, cbBuf, "%u.%u", unsigned(Info.wServicePackMajor), unsigned(Info.wServicePackMinor));
                else
                    RTStrPrintf(pszBuf, cbBuf, "%u", unsigned(Info.wServicePackMajor));
            }
            else if (Info.szCSDVersion[0])
                RTStrCopy(pszBuf, cbBuf, Info.szCSDVersion);
            else
            {
                char szProduct[512];
                product(Info, szProduct, sizeof(szProduct));
                if (   !std::strcmp(szProduct, "Windows 95 (Service Pack 1)")
                    || !std::strcmp(szProduct, "Windows 98 (Service Pack 1)"))
                    RTStrCopy(pszBuf, cbBuf, "1");
            }
            break;
        default:
            break;
    }
}
