// The driver-install framework of the tests: installs and uninstalls nothing, records each call
// in the file QUIL_DIFX_RECORD names ("install|uninstall <flags> <INF> <application>"), logs one
// line through the callback, and answers an uninstall of a package that other applications use
// (a file "<INF>.apps" beside it) with the dependent-applications error.
#include <setupapi/difxapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#define DIFX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

DIFXAPILOGCALLBACK_W g_pfnLog = nullptr;
void *g_pvLogContext = nullptr;

std::string narrow(const char16_t *pwsz)
{
    std::string str;
    for (; pwsz && *pwsz; pwsz++)
        str.push_back(*pwsz < 0x80 ? char(*pwsz) : '?');
    return str;
}

void record(const char *pszCall, const char16_t *pwszInf, uint32_t fFlags, const INSTALLERINFO_W *pInstaller)
{
    if (const char *pszFile = std::getenv("QUIL_DIFX_RECORD"))
        if (FILE *pFile = std::fopen(pszFile, "a"))
        {
            std::fprintf(pFile, "%s %#x %s %s\n", pszCall, fFlags, narrow(pwszInf).c_str(),
                         pInstaller ? narrow(pInstaller->pDisplayName).c_str() : "-");
            std::fclose(pFile);
        }
    if (g_pfnLog)
        g_pfnLog(DIFXAPI_INFO, 0, u"driver package handled", g_pvLogContext);
}

} // namespace

DIFX_EXPORT void DIFXAPISetLogCallbackW(DIFXAPILOGCALLBACK_W pfnCallback, void *pvContext)
{
    g_pfnLog = pfnCallback;
    g_pvLogContext = pvContext;
}

DIFX_EXPORT uint32_t DriverPackageInstallW(const char16_t *pwszInf, uint32_t fFlags, const INSTALLERINFO_W *pInstaller,
                                           int32_t *pfNeedReboot)
{
    record("install", pwszInf, fFlags, pInstaller);
    if (access(narrow(pwszInf).c_str(), R_OK) != 0)
        return 2;   // ERROR_FILE_NOT_FOUND
    if (pfNeedReboot)
        *pfNeedReboot = 0;
    return 0;
}

DIFX_EXPORT uint32_t DriverPackageUninstallW(const char16_t *pwszInf, uint32_t fFlags, const INSTALLERINFO_W *pInstaller,
                                             int32_t *pfNeedReboot)
{
    record("uninstall", pwszInf, fFlags, pInstaller);
    if (pfNeedReboot)
        *pfNeedReboot = 0;
    if (access((narrow(pwszInf) + ".apps").c_str(), F_OK) == 0)
    {
        if (g_pfnLog)
            g_pfnLog(DIFXAPI_ERROR, ERROR_DEPENDENT_APPLICATIONS_EXIST, u"other applications use the package", g_pvLogContext);
        return ERROR_DEPENDENT_APPLICATIONS_EXIST;
    }
    return 0;
}
