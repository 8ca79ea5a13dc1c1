// What the running operating system is.
//
// Linux notes:
// - The product is uname's system name, the release its release and the version its version
//   text (which Linux has, so RTOSINFO_VERSION answers instead of being unsupported).
// - Linux has no service packs: RTOSINFO_SERVICE_PACK answers an empty string with success, as
//   for a system without one.
// - An answer cut to fit the buffer is VERR_BUFFER_OVERFLOW, not success: callers rely on seeing
//   that the text is incomplete.
#include <rt/err.h>
#include <rt/string.h>
#include <rt/system.h>
#include <rt/types.h>

#include <sys/utsname.h>

#include <cerrno>
#include <cstring>

int RTSystemQueryOSInfo(RTSYSOSINFO enmInfo, char *pszInfo, size_t cchInfo) noexcept
{
    if (enmInfo <= RTOSINFO_INVALID || enmInfo >= RTOSINFO_END)
        return VERR_INVALID_PARAMETER;
    if (!RT_VALID_PTR(pszInfo))
        return VERR_INVALID_POINTER;
    if (!cchInfo)
        return VERR_BUFFER_OVERFLOW;
    *pszInfo = '\0';

    struct utsname Uts;
    if (uname(&Uts) != 0)
        return RTErrConvertFromErrno(static_cast<unsigned>(errno));
    const char *pszAnswer = "";
    switch (enmInfo)
    {
        case RTOSINFO_PRODUCT: pszAnswer = Uts.sysname; break;
        case RTOSINFO_RELEASE: pszAnswer = Uts.release; break;
        case RTOSINFO_VERSION: pszAnswer = Uts.version; break;
        default: break;
    }
    return RTStrCopy(pszInfo, cchInfo, pszAnswer);
}
