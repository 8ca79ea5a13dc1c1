// The builder's set-up of the guest property service: loaded while the VM is created, filled
// with the properties the machine keeps and with the host's own, and given the console's
// notification callback. A machine whose service cannot be loaded runs without properties.
#include <client/console.h>
#include <client/vmmdev.h>

#include "../console-log.h"

#include <hgsvc/guest-prop-svc.h>
#include <hgsvc/svc-helpers.h>

#include <glue/bstr.h>
#include <glue/safearray.h>

#include <rt/buildconfig.h>
#include <rt/err.h>
#include <rt/mem.h>
#include <rt/string.h>
#include <rt/utf16.h>
#include <rt/utf8.h>

#include <cstdint>
#include <cstdio>

namespace {

/** The flags of every property the host sets here. */
constexpr char g_szGpHostFlags[] = "TRANSIENT, RDONLYGUEST";

HGCMServiceParameter gpSetupPtrParm(void *pv, uint32_t cb)
{
    HGCMServiceParameter parm{};
    hgsvc::setPtr(parm, pv, cb);
    return parm;
}

/** Host function 3 with the three texts; skipped unless all three are there. */
int setHostGuestProperty(VMMDev *pVMMDev, const char *pszName, const char *pszValue, const char *pszFlags)
{
    if (!pszName || !pszValue || !pszFlags)
        return VERR_INVALID_POINTER;
    HGCMServiceParameter aParms[3] = {
        gpSetupPtrParm(const_cast<char *>(pszName), static_cast<uint32_t>(strlen(pszName) + 1)),
        gpSetupPtrParm(const_cast<char *>(pszValue), static_cast<uint32_t>(strlen(pszValue) + 1)),
        gpSetupPtrParm(const_cast<char *>(pszFlags), static_cast<uint32_t>(strlen(pszFlags) + 1))};
    return pVMMDev->hgcmHostCall("QuilGuestPropSvc", QUIL_GP_HOST_FN_WRITE, 3, aParms);
}

/** Host function 1 with the four zero-terminated arrays. */
int setHostGuestPropertyBlock(VMMDev *pVMMDev, char **papszNames, char **papszValues, int64_t *pai64Timestamps,
                              char **papszFlags)
{
    HGCMServiceParameter aParms[4] = {gpSetupPtrParm(papszNames, 0), gpSetupPtrParm(papszValues, 0),
                                      gpSetupPtrParm(pai64Timestamps, 0), gpSetupPtrParm(papszFlags, 0)};
    return pVMMDev->hgcmHostCall("QuilGuestPropSvc", QUIL_GP_HOST_FN_SET_BLOCK, 4, aParms);
}

/** A text of the server in UTF-8 (a null text: an empty one, made here). */
int gpSetupToUtf8(BSTR bstr, char **ppsz)
{
    return RTUtf16ToUtf8Tag(bstr ? bstr : u"", ppsz, "GuestPropSetup");
}

/** The converted texts and the four arrays, freed on every way out. */
struct GpSetupBlock
{
    size_t cProps = 0;
    char **papszNames = nullptr;
    char **papszValues = nullptr;
    int64_t *pai64Timestamps = nullptr;
    char **papszFlags = nullptr;

    ~GpSetupBlock()
    {
        for (size_t i = 0; i < cProps; i++)
        {
            if (papszNames)
                RTStrFree(papszNames[i]);
            if (papszValues)
                RTStrFree(papszValues[i]);
            if (papszFlags)
                RTStrFree(papszFlags[i]);
        }
        RTMemTmpFree(papszNames);
        RTMemTmpFree(papszValues);
        RTMemTmpFree(pai64Timestamps);
        RTMemTmpFree(papszFlags);
    }
};

} // namespace

int configGuestPropertyService(Console *pConsole)
{
    if (!pConsole || !pConsole->getVMMDev())
        return VERR_GENERAL_FAILURE;
    ComPtr<IConsole> const pHold(pConsole); // the console stays for the duration
    VMMDev *pVMMDev = pConsole->getVMMDev();

    int vrc = pVMMDev->hgcmHostLoad("QuilGuestPropSvc", "QuilGuestPropSvc");
    if (RT_FAILURE(vrc))
    {
        quilcLogRel("QuilGuestPropSvc is not available. rc = %Rrc\n", vrc);
        return VINF_SUCCESS;
    }

    setHostGuestProperty(pVMMDev, "/Quillstone/HostGuest/SysprepExec", "", g_szGpHostFlags);
    setHostGuestProperty(pVMMDev, "/Quillstone/HostGuest/SysprepArgs", "", g_szGpHostFlags);

    // The properties the machine keeps.
    com::SafeArray<BSTR> names, values, flags;
    com::SafeArray<LONG64> timestamps;
    IInternalMachineControl *pControl = pConsole->machineControl();
    if (!pControl
        || FAILED(pControl->PullGuestProperties(names.outParam(), values.outParam(), timestamps.outParam(),
                                                flags.outParam())))
        return VERR_GENERAL_FAILURE;
    size_t const cProps = names.size();
    if (values.size() != cProps || timestamps.size() != cProps || flags.size() != cProps)
        return VERR_INVALID_PARAMETER;

    {
        GpSetupBlock block;
        block.papszNames = static_cast<char **>(RTMemTmpAllocZ(sizeof(char *) * (cProps + 1)));
        block.papszValues = static_cast<char **>(RTMemTmpAllocZ(sizeof(char *) * (cProps + 1)));
        block.pai64Timestamps = static_cast<int64_t *>(RTMemTmpAllocZ(sizeof(int64_t) * (cProps + 1)));
        block.papszFlags = static_cast<char **>(RTMemTmpAllocZ(sizeof(char *) * (cProps + 1)));
        if (!block.papszNames || !block.papszValues || !block.pai64Timestamps || !block.papszFlags)
            vrc = VERR_NO_MEMORY;
        else
            block.cProps = cProps;
        for (size_t i = 0; i < block.cProps && RT_SUCCESS(vrc); i++)
        {
            if (!names[i])
            {
                vrc = VERR_INVALID_PARAMETER;
                break;
            }
            vrc = gpSetupToUtf8(names[i], &block.papszNames[i]);
            if (RT_SUCCESS(vrc))
                vrc = gpSetupToUtf8(values[i], &block.papszValues[i]);
            if (RT_SUCCESS(vrc))
            {
                block.pai64Timestamps[i] = timestamps[i];
                vrc = gpSetupToUtf8(flags[i], &block.papszFlags[i]);
            }
        }
        if (RT_SUCCESS(vrc))
            setHostGuestPropertyBlock(pVMMDev, block.papszNames, block.papszValues, block.pai64Timestamps,
                                      block.papszFlags);
    }
    if (RT_FAILURE(vrc))
        return vrc;

    // The host's own, after the stored ones so that they replace stored values of their names.
    // The version alone, then with its edition suffix as the build configuration has it.
    char szVersion[48];
    std::snprintf(szVersion, sizeof(szVersion), "%u.%u.%u", RTBldCfgVersionMajor(), RTBldCfgVersionMinor(),
                  RTBldCfgVersionBuild());
    setHostGuestProperty(pVMMDev, "/Quillstone/HostInfo/QuilVer", szVersion, g_szGpHostFlags);
    setHostGuestProperty(pVMMDev, "/Quillstone/HostInfo/QuilVerExt", RTBldCfgVersion(), g_szGpHostFlags);
    setHostGuestProperty(pVMMDev, "/Quillstone/HostInfo/QuilRev", RTBldCfgRevisionStr(), g_szGpHostFlags);

    // The integration device's glue keeps the handle only to give it back before the manager
    // shuts down: the manager would not free it otherwise.
    HGCMEXTENSIONHANDLE hExtension = nullptr;
    if (RT_SUCCESS(HGCMHostRegisterServiceExtension(&hExtension, "QuilGuestPropSvc",
                                                    Console::guestPropertyNotification, pConsole)))
        pVMMDev->keepExtension(hExtension);
    return VINF_SUCCESS;
}
