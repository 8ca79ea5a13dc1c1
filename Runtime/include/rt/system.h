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

enum RTSYSDMISTR
{
    RTSYSDMISTR_INVALID = 0,
    RTSYSDMISTR_PRODUCT_NAME = 1,       ///< the machine's product name
    RTSYSDMISTR_PRODUCT_VERSION = 2,    ///< its product version
    RTSYSDMISTR_PRODUCT_UUID = 3,       ///< its product UUID
    RTSYSDMISTR_PRODUCT_SERIAL = 4,     ///< its serial number
    RTSYSDMISTR_MANUFACTURER = 5,       ///< its maker
    RTSYSDMISTR_END
};

/**
 * A text of the machine's firmware tables, as RTSystemQueryOSInfo: cut to fit and reported as
 * VERR_BUFFER_OVERFLOW when it does not. A size of 0 is VERR_INVALID_PARAMETER; an item the
 * system does not tell is VERR_NOT_SUPPORTED, and one this user may not read (the UUID and the
 * serial number are often kept from other users) VERR_ACCESS_DENIED, both with an empty text. The files are read below the
 * root that RTMpTestSetRoot (rt/mp.h) sets.
 */
int RTSystemQueryDmiString(RTSYSDMISTR enmString, char *pszBuf, size_t cbBuf) noexcept;
