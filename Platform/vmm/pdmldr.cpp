// Driver modules: loaded by bare name from the program's folder, then asked to register
// their drivers through QuilDriversRegister.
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

struct RegisterContext
{
    PDMDRVREGCB callbacks;
    PVM pVM;
};

int registerCallback(const PDMDRVREGCB *pCallbacks, const PDMDRVREG *pReg)
{
    // The table is the first member of the context.
    auto *pCtx = reinterpret_cast<const RegisterContext *>(pCallbacks);
    return pdmR3RegisterDriver(pCtx->pVM, pReg);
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

int pdmR3LoadModule(PVM pVM, const char *pszName)
{
    if (!pszName || !*pszName || std::strpbrk(pszName, "/\\"))
        return VERR_INVALID_NAME;

    PFNPDMVBOXDRIVERSREGISTER pfnRegister = vmmTestFindModule(pszName);
    if (!pfnRegister)
    {
        RTLDRHANDLE hMod = NIL_RTLDRHANDLE;
        int rc = RTLdrLoadAppPriv(pszName, &hMod);
        if (RT_FAILURE(rc))
        {
            RTLogRelPrintf("PDM: Failed to load driver module '%s': %Rrc\n", pszName, rc);
            return rc;
        }
        pVM->pPdm->modules.push_back(hMod);
        void *pv = nullptr;
        rc = RTLdrGetSymbol(hMod, "QuilDriversRegister", &pv);
        if (RT_FAILURE(rc) || !pv)
            return VERR_PDM_NO_REGISTRATION_EXPORT;
        pfnRegister = reinterpret_cast<PFNPDMVBOXDRIVERSREGISTER>(pv);
    }
    RegisterContext ctx{{PDM_DRVREG_CB_VERSION, registerCallback}, pVM};
    return pfnRegister(&ctx.callbacks, QUIL_VMM_INTERFACE_VERSION);
}
