// The logged-in users and the component versions as Linux gives them: user-process entries of
// the login records whose process lives, one name per session; the component files in the
// installation folder with their version notes.
#include <QuilService/QuilService.h>
#include <QuilService/QuilServiceVMInfo.h>
#include <QuilService/GuestPropertyNames.h>

#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <rt/err.h>
#include <rt/string.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <utmpx.h>

namespace {

const char *const g_apszComponents[] = {
    "QuilControl.exe",       "QuilHook.dll",          "QuilDisp.dll",        "QuilMRXNP.dll",
    "QuilService.exe",       "QuilTray.exe",          "QuilGINA.dll",        "QuilCredProv.dll",
    "QuilOGLarrayspu.dll",   "QuilOGLcrutil.dll",     "QuilOGLerrorspu.dll", "QuilOGLpackspu.dll",
    "QuilOGLpassthroughspu.dll", "QuilOGLfeedbackspu.dll", "QuilOGL.dll",     "QuilGuest.sys",
    "QuilMouse.sys",         "QuilSF.sys",            "QuilVideo.sys",
};

bool processLives(pid_t pid)
{
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

} // namespace

int QuilServiceVMInfoGetUserList(char **ppszUserList, uint32_t *pcUsers)
{
    *ppszUserList = nullptr;
    *pcUsers = 0;
    if (const char *pszFake = std::getenv("QUIL_GUEST_FAKE_UTMP"); pszFake && *pszFake)
        utmpxname(pszFake);
    setutxent();
    std::string list;
    uint32_t cUsers = 0;
    while (const utmpx *pEntry = getutxent())
    {
        // A session: a user process whose process still runs (a service has no login record).
        if (pEntry->ut_type != USER_PROCESS || !processLives(pEntry->ut_pid))
            continue;
        // A login record's name has at most 32 bytes: far below a session name's limit.
        std::string const name(pEntry->ut_user, strnlen(pEntry->ut_user, sizeof(pEntry->ut_user)));
        if (cUsers)
            list += ',';
        list += name;
        cUsers++;
    }
    endutxent();
    if (cUsers)
    {
        *ppszUserList = RTStrDup(list.c_str());
        if (!*ppszUserList)
            return VERR_NO_MEMORY;
    }
    *pcUsers = cUsers;
    return VINF_SUCCESS;
}

int QuilServiceVMInfoWriteComponents(uint32_t idClient)
{
    char *pszDir = nullptr;
    if (RT_FAILURE(QuglR3GetAdditionsInstallationPath(&pszDir)))
        pszDir = nullptr;
    for (const char *pszFile : g_apszComponents)
    {
        char szVersion[128];
        if (!pszDir || RT_FAILURE(QuilServiceGetFileVersionString(pszDir, pszFile, szVersion, sizeof(szVersion))))
            std::strcpy(szVersion, "-");
        char szName[192];
        std::snprintf(szName, sizeof(szName), GuestPropertyNames::kszAddComponent, pszFile);
        QuilServiceWritePropF(idClient, szName, "%s", szVersion);
    }
    RTStrFree(pszDir);
    return VINF_SUCCESS;
}
