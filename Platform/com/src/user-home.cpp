// The user home folder.
#include <com/user-home.h>

#include <rt/dir.h>
#include <rt/env.h>
#include <rt/err.h>
#include <rt/path.h>

namespace com {

int userHomeFolder(char *pszHomeDir, size_t cbHomeDir) noexcept
{
    if (!pszHomeDir)
        return VERR_INVALID_POINTER;
    if (!cbHomeDir)
        return VERR_BUFFER_OVERFLOW;
    char szValue[4100];
    // Only a missing variable leads to the default below the user's home. Other failures, such as
    // a value too long for the buffer, are returned.
    int vrc = RTEnvGetEx(RTENV_DEFAULT, "QUIL_USER_HOME", szValue, sizeof(szValue), nullptr);
    if (RT_SUCCESS(vrc))
        vrc = RTPathAbs(szValue, pszHomeDir, cbHomeDir);
    else if (vrc == VERR_ENV_VAR_NOT_FOUND)
    {
        vrc = RTPathUserHome(pszHomeDir, cbHomeDir);
        if (RT_SUCCESS(vrc))
            vrc = RTPathAppend(pszHomeDir, cbHomeDir, ".Quillstone");
    }
    // Missing parent folders are created as well. If creation fails, the caller gets the error
    // although the buffer already holds the path.
    if (RT_SUCCESS(vrc) && !RTDirExists(pszHomeDir))
        vrc = RTDirCreateFullPath(pszHomeDir, 0777);
    return vrc;
}

} // namespace com
