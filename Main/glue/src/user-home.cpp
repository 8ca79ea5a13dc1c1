// The user home folder.
#include <glue/user-home.h>

#include <rt/dir.h>
#include <rt/env.h>
#include <rt/err.h>
#include <rt/path.h>

namespace com {

int getUserHomeFolder(char *pszBuf, size_t cbBuf) noexcept
{
    if (!pszBuf)
        return VERR_INVALID_POINTER;
    if (!cbBuf)
        return VERR_BUFFER_OVERFLOW;

    char szValue[4100];
    int rc = RTEnvGetEx(RTENV_DEFAULT, "QUIL_USER_HOME", szValue, sizeof(szValue), nullptr);
    if (RT_SUCCESS(rc))
        rc = RTPathAbs(szValue, pszBuf, cbBuf);
    else if (rc == VERR_ENV_VAR_NOT_FOUND)
    {
        rc = RTPathUserHome(pszBuf, cbBuf);
        if (RT_SUCCESS(rc))
            rc = RTPathAppend(pszBuf, cbBuf, ".Quillstone");
    }
    if (RT_SUCCESS(rc) && !RTDirExists(pszBuf))
        rc = RTDirCreateFullPath(pszBuf, 0777);
    return rc;
}

} // namespace com
