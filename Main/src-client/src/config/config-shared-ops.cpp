// Shared builder operations: storage controller device names, the status driver below a
// device, the front end of the runtime-error callback, disk sizes for messages and the EFI
// firmware lookup.
#include "config-shared-ops.h"

#include "config-error.h"

#include <client/console.h>

#include <main/status-conversion.h>

#include <glue/bstr.h>

#include <rt/err.h>

const char *Console::storageControllerDeviceName(StorageControllerType enmCtrlType)
{
    switch (enmCtrlType)
    {
        case StorageControllerType_LsiLogic: return "lsilogicscsi";
        case StorageControllerType_BusLogic: return "buslogic";
        case StorageControllerType_IntelAhci: return "ahci";
        case StorageControllerType_PIIX3:
        case StorageControllerType_PIIX4:
        case StorageControllerType_ICH6: return "piix3ide";
        case StorageControllerType_I82078: return "i82078";
        case StorageControllerType_LsiLogicSas: return "lsilogicsas";
        default: return nullptr;
    }
}

void Console::insertStatusDriver(CFGMNODE *pCtlInst, PDMLED **papLeds, uint64_t iFirst, uint64_t iLast,
                                 std::map<com::Utf8Str, ComPtr<IMediumAttachment>> *pmapMediumAttachments,
                                 const char *pcszDevice, unsigned uInstance)
{
    // The status driver reads these back in this process: the LED table entries, and for
    // storage the attachment map and its console.
    CFGMNODE *pLunL0 = nullptr, *pCfg = nullptr;
    cfgInsertNode(pCtlInst, "LUN#999", &pLunL0);
    cfgInsertString(pLunL0, "Driver", "MainStatus");
    cfgInsertNode(pLunL0, "Config", &pCfg);
    cfgInsertInteger(pCfg, "papLeds", reinterpret_cast<uintptr_t>(papLeds));
    if (pmapMediumAttachments)
    {
        cfgInsertInteger(pCfg, "pmapMediumAttachments", reinterpret_cast<uintptr_t>(pmapMediumAttachments));
        cfgInsertInteger(pCfg, "pConsole", reinterpret_cast<uintptr_t>(this));
        cfgInsertString(pCfg, "DeviceInstance", com::Utf8StrFmt("%s/%u", pcszDevice, uInstance));
    }
    cfgInsertInteger(pCfg, "First", iFirst);
    cfgInsertInteger(pCfg, "Last", iLast);
}

void Console::vmRuntimeErrorCallbackF(VM *pVM, void *pvUser, uint32_t fFlags, const char *pszErrorId,
                                      const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    vmRuntimeErrorCallback(pVM, pvUser, fFlags, pszErrorId, pszFormat, va);
    va_end(va);
}

uint64_t diskSizeInUnits(uint64_t cbSize, com::Utf8Str &rStrUnit)
{
    constexpr uint64_t kcbMeg = UINT64_C(1) << 20, kcbGig = UINT64_C(1) << 30, kcbTera = UINT64_C(1) << 40;
    if (cbSize > 5000 * kcbGig)
    {
        rStrUnit = "TB";
        return cbSize / kcbTera;
    }
    if (cbSize > 5000 * kcbMeg)
    {
        rStrUnit = "GB";
        return cbSize / kcbGig;
    }
    rStrUnit = "MB";
    return cbSize / kcbMeg;
}

int findEfiFirmwareFile(IQuillstone *pRoot, FirmwareType enmFirmwareType, com::Utf8Str &rStrPath)
{
    com::Bstr bstrUrl, bstrFile;
    BOOL fPresent = FALSE;
    HRESULT const hrc =
        pRoot->CheckFirmwarePresent(enmFirmwareType, com::Bstr("").raw(), bstrUrl.asOutParam(), bstrFile.asOutParam(),
                                    &fPresent);
    if (FAILED(hrc))
        return comResultToStatus(hrc);
    if (!fPresent)
        return VERR_FILE_NOT_FOUND;
    rStrPath = com::Utf8Str(bstrFile);
    return VINF_SUCCESS;
}
