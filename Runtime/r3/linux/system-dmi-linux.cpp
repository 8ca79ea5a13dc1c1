// The machine's firmware (DMI) texts.
//
// Linux notes:
// - The texts are the kernel's copies in /sys/class/dmi/id ("product_name", "product_version",
//   "product_uuid", "product_serial", "sys_vendor"), without the line end the kernel adds. A
//   system without them (a container, a board without tables) answers VERR_NOT_SUPPORTED; the
//   UUID and serial files are readable by root only, so other users get VERR_ACCESS_DENIED.
#include <rt/err.h>
#include <rt/string.h>
#include <rt/system.h>
#include <rt/types.h>

#include "host-files-linux.h"

#include <string>

int RTSystemQueryDmiString(RTSYSDMISTR enmString, char *pszBuf, size_t cbBuf) noexcept
{
    if (!RT_VALID_PTR(pszBuf))
        return VERR_INVALID_POINTER;
    if (!cbBuf)
        return VERR_INVALID_PARAMETER;
    *pszBuf = '\0';
    const char *pszFile = nullptr;
    switch (enmString)
    {
        case RTSYSDMISTR_PRODUCT_NAME: pszFile = "/sys/class/dmi/id/product_name"; break;
        case RTSYSDMISTR_PRODUCT_VERSION: pszFile = "/sys/class/dmi/id/product_version"; break;
        case RTSYSDMISTR_PRODUCT_UUID: pszFile = "/sys/class/dmi/id/product_uuid"; break;
        case RTSYSDMISTR_PRODUCT_SERIAL: pszFile = "/sys/class/dmi/id/product_serial"; break;
        case RTSYSDMISTR_MANUFACTURER: pszFile = "/sys/class/dmi/id/sys_vendor"; break;
        default: return VERR_INVALID_PARAMETER;
    }
    std::string strText;
    int const rc = rtLinuxReadHostFile(pszFile, strText);
    if (RT_FAILURE(rc))
        return rc == VERR_ACCESS_DENIED ? VERR_ACCESS_DENIED : VERR_NOT_SUPPORTED;
    while (!strText.empty() && (strText.back() == '\n' || strText.back() == '\r' || strText.back() == ' '))
        strText.pop_back();
    return RTStrCopy(pszBuf, cbBuf, strText.c_str());
}
