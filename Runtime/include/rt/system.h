// Questions about the running operating system.
#pragma once

#include <cstddef>

enum RTSYSOSINFO
{
    RTOSINFO_INVALID = 0,
    RTOSINFO_PRODUCT = 1,       ///< the system's name
    RTOSINFO_RELEASE = 2,       ///< its release
    RTOSINFO_VERSION = 3,       ///< its build's version text
    RTOSINFO_SERVICE_PACK = 4,
    RTOSINFO_END
};

/**
 * Writes the answer into pszInfo. An answer that does not fit is cut to cchInfo - 1 characters,
 * terminated, and reported as VERR_BUFFER_OVERFLOW.
 */
int RTSystemQueryOSInfo(RTSYSOSINFO enmInfo, char *pszInfo, size_t cchInfo) noexcept;
