// The system-information answers of the other host platform the runtime knows, as a pure
// function of that platform's version record, so that they can be tested anywhere.
#pragma once

#include <rt/system.h>

#include <cstddef>
#include <cstdint>

/** What the platform's version queries report. */
struct RTSYSWINVERSIONINFO
{
    uint32_t dwPlatformId;         ///< 1: 9x, 2: NT
    uint32_t dwMajorVersion;
    uint32_t dwMinorVersion;
    uint32_t dwBuildNumber;
    uint8_t wProductType;          ///< 1: workstation
    uint16_t wSuiteMask;           ///< 0x200: personal edition
    uint16_t wServicePackMajor;
    uint16_t wServicePackMinor;
    char szCSDVersion[128];        ///< the service pack text
    uint32_t uProductInfoType;     ///< the product-information query's answer; 0 when it is missing
};

/**
 * The answer for RTOSINFO_PRODUCT, RTOSINFO_RELEASE or RTOSINFO_SERVICE_PACK, built into pszBuf
 * (512 bytes are always enough).
 */
void rtSystemWinOSInfo(const RTSYSWINVERSIONINFO &Info, RTSYSOSINFO enmInfo, char *pszBuf, size_t cbBuf) noexcept;
