// Driver and device modules: loaded by bare name from the program's folder, then asked to
// register their drivers through QuilDriversRegister or their devices through
// QuilDevicesRegister.
//
// Linux notes:
// - A module is the shared library "<name>.so" in the program's private architecture folder;
//   names with a path separator are refused, so configuration (which extra data can write)
//   never loads a library from elsewhere.
#include "pdm-internal.h"
#include "testhooks-internal.h"
#include "vm-internal.h"

#include <rt/err.h>
#include <rt/ldr.h>
#include <rt/log.h>

#include <cstring>

namespace {

/** A registration table handed to a module, with the VM it registers into. */
template <typename Table>
struct RegisterContext
{
    Table callbacks;     ///< first: the module hands the table back
    PVM pVM;

    static PVM vmOf(const Table *pCallbacks)
    {
        return reinterpret_cast<const RegisterContext *>(pCallbacks)->pVM;
    }
};

int registerDriverCallback(const PDMDRVREGCB *pCallbacks, const PDMDRVREG *pReg)
{
    return pdmR3RegisterDriver(RegisterContext<PDMDRVREGCB>::vmOf(pCallbacks), pReg);
}

int registerDeviceCallback(const PDMDEVREGCB *pCallbacks, const PDMDEVREG *pReg)
{
    return pdmR3RegisterDevice(RegisterContext<PDMDEVREGCB>::vmOf(pCallbacks), pReg);
}

/** Loads the shared library and finds its registration export. */
int loadExport(PVM pVM, const char *pszName, const char *pszExport, void **ppv)
{
    RTLDRHANDLE hMod = NIL_RTLDRHANDLE;
    int rc = RTLdrLoadAppPriv(pszName, &hMod);
    if (RT_FAILURE(rc))
    {
        RTLogRelPrintf("PDM: Failed to load module '%s': %Rrc\n", pszName, rc);
        return rc;
    }
    pVM->pPdm->modules.push_back(hMod);
    rc = RTLdrGetSymbol(hMod, pszExport, ppv);
    if (RT_FAILURE(rc) || !*ppv)
        return VERR_PDM_NO_REGISTRATION_EXPORT;
    return VINF_SUCCESS;
}

/** Calls the module's registration export (or the in-process one a test put in its place). */
template <typename Table, typename PfnRegister>
int runRegistration(PVM pVM, const char *pszName, bool fInProcess, PfnRegister pfnRegister, const char *pszExport,
                    const Table &table)
{
    if (!fInProcess)
    {
        void *pv = nullptr;
        if (int rc = loadExport(pVM, pszName, pszExport, &pv); RT_FAILURE(rc))
            return rc;
        pfnRegister = reinterpret_cast<PfnRegister>(pv);
    }
    if (!pfnRegister)
        return VERR_PDM_NO_REGISTRATION_EXPORT;
    RegisterContext<Table> ctx{table, pVM};
    return pfnRegister(&ctx.callbacks, QUIL_VMM_INTERFACE_VERSION);
}

bool nameTerminated(const char *pach, size_t cb)
{
    return std::memchr(pach, '\0', cb) != nullptr;
}

} // namespace

int pdmR3RegisterDriver(PVM pVM, const PDMDRVREG *pReg)
{
    if (!pReg)
        return VERR_INVALID_POINTER;
    if (!PDM_VERSION_ARE_COMPATIBLE(pReg->u32Version, PDM_DRVREG_VERSION)
        || !PDM_VERSION_ARE_COMPATIBLE(pReg->u32VersionEnd, PDM_DRVREG_VERSION))
        return VERR_PDM_UNKNOWN_DRVREG_VERSION;
    if (!nameTerminated(pReg->szName, sizeof(pReg->szName)) || !pReg->szName[0]
        || !nameTerminated(pReg->szRCMod, sizeof(pReg->szRCMod))
        || !nameTerminated(pReg->szR0Mod, sizeof(pReg->szR0Mod)) || !pReg->pfnConstruct)
        return VERR_PDM_INVALID_DRIVER_REGISTRATION;
    PDM *pPdm = pVM->pPdm;
    std::lock_guard<std::recursive_mutex> guard(pPdm->lock);
    auto [it, fNew] = pPdm->drivers.try_emplace(pReg->szName);
    if (!fNew)
        return VERR_PDM_DRIVER_NAME_CLASH;
    it->second.pReg = pReg;
    return VINF_SUCCESS;
}

int pdmR3RegisterDevice(PVM pVM, const PDMDEVREG *pReg)
{
    if (!pReg)
        return VERR_INVALID_POINTER;
    if (!PDM_VERSION_ARE_COMPATIBLE(pReg->u32Version, PDM_DEVREG_VERSION)
        || !PDM_VERSION_ARE_COMPATIBLE(pReg->u32VersionEnd, PDM_DEVREG_VERSION))
        return VERR_PDM_UNKNOWN_DEVREG_VERSION;
    if (!nameTerminated(pReg->szName, sizeof(pReg->szName)) || !pReg->szName[0] || !pReg->pfnConstruct
        || !pReg->cMaxInstances)
        return VERR_PDM_INVALID_DEVICE_REGISTRATION;
    PDM *pPdm = pVM->pPdm;
    std::lock_guard<std::recursive_mutex> guard(pPdm->lock);
    auto [it, fNew] = pPdm->deviceRegs.try_emplace(pReg->szName);
    if (!fNew)
        return VERR_PDM_DEVICE_NAME_CLASH;
    it->second.pReg = pReg;
    return VINF_SUCCESS;
}

int pdmR3LoadModule(PVM pVM, const char *pszName, PdmModuleKind enmKind)
{
    if (!pszName || !*pszName || std::strpbrk(pszName, "/\\"))
        return VERR_INVALID_NAME;

    const VMMTestModule test = vmmTestFindModule(pszName);
    if (enmKind == PdmModuleKind::Drivers)
        return runRegistration(pVM, pszName, test.fFound, test.pfnDrivers, "QuilDriversRegister",
                               PDMDRVREGCB{PDM_DRVREG_CB_VERSION, registerDriverCallback});
    return runRegistration(pVM, pszName, test.fFound, test.pfnDevices, "QuilDevicesRegister",
                           PDMDEVREGCB{PDM_DEVREG_CB_VERSION, registerDeviceCallback});
}
