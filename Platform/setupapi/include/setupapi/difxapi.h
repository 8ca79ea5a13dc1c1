// The driver-install framework as installers load it at run time ("DIFxAPI" from the guest's
// library folder): the installer's identity, the flags, the log callback and the entry points.
#pragma once

#include <cstdint>

struct INSTALLERINFO_W
{
    const char16_t *pApplicationId;
    const char16_t *pDisplayName;
    const char16_t *pProductName;
    const char16_t *pMfgName;
};

enum DIFXAPI_LOG : int32_t
{
    DIFXAPI_SUCCESS = 0,
    DIFXAPI_INFO = 1,
    DIFXAPI_WARNING = 2,
    DIFXAPI_ERROR = 3,
};

using DIFXAPILOGCALLBACK_W = void (*)(DIFXAPI_LOG uEvent, uint32_t uError, const char16_t *pwszText, void *pvContext);

inline constexpr uint32_t DRIVER_PACKAGE_REPAIR = 0x1;
inline constexpr uint32_t DRIVER_PACKAGE_SILENT = 0x2;
inline constexpr uint32_t DRIVER_PACKAGE_FORCE = 0x4;
inline constexpr uint32_t DRIVER_PACKAGE_LEGACY_MODE = 0x10;
inline constexpr uint32_t DRIVER_PACKAGE_DELETE_FILES = 0x20;

using PF_DriverPackageInstallW = uint32_t (*)(const char16_t *pwszInfPath, uint32_t fFlags,
                                              const INSTALLERINFO_W *pInstaller, int32_t *pfNeedReboot);
using PF_DriverPackageUninstallW = uint32_t (*)(const char16_t *pwszInfPath, uint32_t fFlags,
                                                const INSTALLERINFO_W *pInstaller, int32_t *pfNeedReboot);
using PF_DIFXAPISetLogCallbackW = void (*)(DIFXAPILOGCALLBACK_W pfnCallback, void *pvContext);

/** The framework's answer when other applications still use a package it was asked to remove. */
inline constexpr uint32_t ERROR_DEPENDENT_APPLICATIONS_EXIST = 0xE0000300;
