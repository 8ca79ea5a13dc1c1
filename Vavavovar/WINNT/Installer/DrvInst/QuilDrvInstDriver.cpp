// Driver packages: installed and uninstalled through the driver-install framework loaded at run
// time, with its log lines on the console and in an optional log file, and an INF file's
// default section run through the setup library.
//
// Linux notes:
// - The framework is "DIFxAPI.so" of the guest's library folder.
// - The system has no message texts for other results: they print as "Unknown error!".
#include "QuilDrvInst.h"

#include <setupapi/difxapi.h>
#include <setupapi/setupapi.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <dlfcn.h>

namespace {

constexpr size_t kcchDrvInstMaxPath = 260;

INSTALLERINFO_W const g_DrvInstInstaller = {
    u"{7f1a6c3e-2b5d-4e8a-9c41-0d3b5e7a2f96}",
    u"Quillstone Duver Edorazuvi Install Helper",
    u"Quillstone Duver Edorazuvi",
    u"Tessel Corporation",
};

std::u16string wide(const std::string &str)
{
    return std::u16string(str.begin(), str.end());   // paths and names of the command line
}

std::string narrow(const char16_t *pwsz)
{
    std::string str;
    for (; pwsz && *pwsz; pwsz++)
        str.push_back(*pwsz < 0x80 ? char(*pwsz) : '?');
    return str;
}

void drvInstLogCallback(DIFXAPI_LOG uEvent, uint32_t uError, const char16_t *pwszText, void *pvContext)
{
    std::string const text = narrow(pwszText);
    if (uEvent == DIFXAPI_ERROR)
        std::printf("(%u) ERROR: %u - %s\n", unsigned(uEvent), uError, text.c_str());
    else
        std::printf("(%u) %s\n", unsigned(uEvent), text.c_str());
    if (auto *pFile = static_cast<FILE *>(pvContext))
    {
        std::fprintf(pFile, "(%u) %u - %s\n", unsigned(uEvent), uError, text.c_str());
        std::fflush(pFile);
    }
}

void drvInstReport(uint32_t uResult, const std::string &inf, bool fReboot)
{
    switch (uResult)
    {
        case 0:
            std::printf("Driver was installed successfully!\n");
            if (fReboot)
                std::printf("A reboot is needed to complete the driver (un)installation!\n");
            break;
        case 2: std::printf("ERROR: File not found! File = %s\n", inf.c_str()); break;
        case 5: std::printf("ERROR: Caller is not in Administrators group to (un)install this driver package!\n"); break;
        case 10: std::printf("ERROR: The current Microsoft Windows version does not support this operation!\n"); break;
        case 32:
            std::printf("ERROR: A component of the driver package in the DIFx driver store is locked by a thread or process\n");
            break;
        case 259:
            std::printf("ERROR: The function found a match for the HardwareId value, but the specified driver was not a "
                        "better match than the current driver and the caller did not specify the INSTALLFLAG_FORCE flag!\n");
            break;
        case 1004: std::printf("ERROR: The flags specified are invalid!\n"); break;
        case 1603:
            std::printf("ERROR: The (un)install operation failed! Consult the Setup API logs for more information.\n");
            break;
        case 1630: std::printf("ERROR: The driver package type is not supported of INF %s!\n", inf.c_str()); break;
        case 1920: std::printf("ERROR: The driver package files could not be accessed!\n"); break;
        case 0x80092003: std::printf("ERROR: The catalog file for the specified driver package was not found!\n"); break;
        case 0xE0000101: std::printf("ERROR: Section in .INF-file was not found!\n"); break;
        case 0xE0000203: std::printf("ERROR: No driver in .INF-file selected!\n"); break;
        case 0xE0000235:
            std::printf("ERROR: The calling application is a 32-bit application attempting to execute in a 64-bit "
                        "environment, which is not allowed!\n");
            break;
        case 0xE0000247: std::printf("ERROR: Adding driver to the driver store failed!!\n"); break;
        case ERROR_DEPENDENT_APPLICATIONS_EXIST:
            std::printf("ERROR: DriverPackageUninstall removed an association between the driver package and the "
                        "specified application but the function did not uninstall the driver package because other "
                        "applications are associated with the driver package!\n");
            break;
        case 0xE0000302:
            std::printf("ERROR: There is no INF file in the DIFx driver store that corresponds to the INF file %s!\n",
                        inf.c_str());
            break;
        default: std::printf("ERROR (%08x): %s", uResult, "Unknown error!\n"); break;
    }
}

} // namespace

int quilDrvInstDriver(bool fInstall, const char *pszInf, const char *pszLogFile)
{
    setupapi::OsVersion const os = setupapi::GetOsVersion();
    if (os.uMajor < 5)
    {
        std::printf("ERROR: Platform not supported for driver (un)installation!\n");
        return QUILDRVINST_EXIT_FAIL;
    }
    std::string const library = setupapi::GuestLibraryPath("DIFxAPI");
    void *pvLib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!pvLib)
    {
        std::printf("ERROR: Unable to locate DIFxAPI.dll!\n");
        return QUILDRVINST_EXIT_FAIL;
    }
    const char *pszEntry = fInstall ? "DriverPackageInstallW" : "DriverPackageUninstallW";
    auto const pfnPackage = reinterpret_cast<PF_DriverPackageInstallW>(dlsym(pvLib, pszEntry));
    auto const pfnSetLog = reinterpret_cast<PF_DIFXAPISetLogCallbackW>(dlsym(pvLib, "DIFXAPISetLogCallbackW"));
    if (!pfnPackage || !pfnSetLog)
    {
        std::printf("ERROR: Unable to retrieve entry point for %s!\n", pfnPackage ? "DIFXAPISetLogCallbackW" : pszEntry);
        dlclose(pvLib);
        return QUILDRVINST_EXIT_FAIL;
    }

    FILE *pLog = nullptr;
    if (pszLogFile)
    {
        pLog = std::fopen(pszLogFile, "ae");
        if (!pLog)
            std::printf("ERROR: Unable to create log file!\n");
        pfnSetLog(drvInstLogCallback, pLog);
    }

    int iExit = QUILDRVINST_EXIT_FAIL;
    std::error_code ec;
    std::string const inf = std::filesystem::absolute(pszInf, ec).string();
    if (ec || inf.size() > kcchDrvInstMaxPath)
        std::printf("ERROR: INF-Path too long / could not be retrieved!\n");
    else
    {
        std::printf(fInstall ? "Installing driver ...\n" : "Uninstalling driver ...\n");
        std::printf("INF-File: %s\n", inf.c_str());
        uint32_t fFlags = DRIVER_PACKAGE_FORCE;
        if (!fInstall)
            fFlags |= DRIVER_PACKAGE_DELETE_FILES;
        else if (os.fNt && os.uMajor < 6)
        {
            std::printf("Using legacy mode for install ...\n");
            fFlags |= DRIVER_PACKAGE_LEGACY_MODE;
        }
        int32_t fReboot = 0;
        uint32_t const uResult = pfnPackage(wide(inf).c_str(), fFlags, &g_DrvInstInstaller, &fReboot);
        drvInstReport(uResult, inf, fReboot != 0);
        // Platform errors count as their HRESULT, negative like every failure.
        uint32_t const uHResult = uResult && uResult < 0x10000 ? 0x80070000 | uResult : uResult;
        iExit = int32_t(uHResult) < 0 ? QUILDRVINST_EXIT_FAIL : QUILDRVINST_EXIT_OK;
    }

    if (pszLogFile)
        pfnSetLog(nullptr, nullptr);
    if (pLog)
        std::fclose(pLog);
    dlclose(pvLib);
    return iExit;
}

int quilDrvInstExecuteInf(const char *pszInf)
{
    std::printf("Executing INF-File: %s (Section: %s) ...\n", pszInf, "DefaultInstall");
    std::u16string const command = u"DefaultInstall 132 " + wide(pszInf);
    InstallHinfSectionW(nullptr, nullptr, command.c_str(), 5);
    return QUILDRVINST_EXIT_OK;
}
