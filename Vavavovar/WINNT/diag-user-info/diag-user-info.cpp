// The user-profile folder probe: checks that the guest library reaches the guest driver, then
// shows where the user's application-data and documents folders are and what "APPDATA" holds.
//
// Linux notes:
// - The exit code -1 of a failed start reaches the caller as 255.
// - The folders are the Linux desktop's (see the shell stand-in); "APPDATA" is usually unset.
#include "diag-user-info.h"

#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <winshell/shell-folders.h>

#include <rt/err.h>
#include <rt/initterm.h>
#include <rt/stream.h>

#include <cstdlib>

namespace {

/** One folder: its line, and the platform's result. */
int32_t diagUserInfoFolder(int iFolder, const char *pszName)
{
    char16_t awszPath[264] = {};
    int32_t const hrc = SHGetFolderPathW(nullptr, iFolder, nullptr, SHGFP_TYPE_CURRENT, awszPath);
    if (hrc != QUIL_SHELL_S_OK)
        RTPrintf("SHGetFolderPathW (%s) returned error: 0x%x\n", pszName, static_cast<uint32_t>(hrc));
    else
        RTPrintf("SHGetFolderPathW (%s) = %ls\n", pszName, reinterpret_cast<PCRTUTF16>(awszPath));
    return hrc;
}

} // namespace

int diagUserInfoMain()
{
    RTR3Init();
    int rc = QuglR3Init();
    if (RT_FAILURE(rc))
    {
        RTPrintf("QuglR3Init failed with rc=%Rrc.\n", rc);
        return -1;
    }

    int32_t hrc = diagUserInfoFolder(CSIDL_APPDATA, "CSIDL_APPDATA");
    if (hrc == QUIL_SHELL_S_OK)
        hrc = diagUserInfoFolder(CSIDL_PERSONAL, "CSIDL_PERSONAL");

    RTPrintf("Environment:\n\n");
    RTPrintf("APPDATA = %s\n", std::getenv("APPDATA"));

    QuglR3Term();
    if (hrc != QUIL_SHELL_S_OK)
        return RT_FAILURE(RTErrConvertFromWin32(static_cast<uint32_t>(hrc))) ? 1 : 0;
    return 0;
}
