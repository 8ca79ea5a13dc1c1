// The remote display library probe.
#include <server/root/qrde-library.h>

#include <rt/hardened-ldr.h>
#include <rt/log.h>
#include <rt/path.h>

int loadQRDELibrary(const char *pszLibraryName, RTLDRHANDLE *phLdrMod, PFNQRDESUPPORTEDPROPERTIES *ppfn) noexcept
{
    RTERRINFOSTATIC ErrInfo{};
    ErrInfo.Core.fFlags = RTERRORINFO_MAGIC | RTERRORINFO_FLAGS_STATIC;
    ErrInfo.Core.cbMsg = sizeof(ErrInfo.szMsg);
    ErrInfo.Core.pszMsg = ErrInfo.szMsg;

    RTLDRHANDLE hMod = NIL_RTLDRHANDLE;
    int rc = RTPathHavePath(pszLibraryName)
               ? SUPR3HardenedLdrLoadPlugIn(pszLibraryName, &hMod, &ErrInfo.Core)
               : SUPR3HardenedLdrLoadAppPriv(pszLibraryName, &hMod, 0, &ErrInfo.Core);
    if (RT_FAILURE(rc))
    {
        if (ErrInfo.szMsg[0])
            RTLogRelPrintf("QRDE: Error loading the library '%s': %s (%Rrc)\n", pszLibraryName, ErrInfo.szMsg, rc);
        else
            RTLogRelPrintf("QRDE: Error loading the library '%s' rc = %Rrc.\n", pszLibraryName, rc);
        return rc;
    }

    static const char s_szEntry[] = "QRDESupportedProperties";
    void *pv = nullptr;
    rc = RTLdrGetSymbol(hMod, s_szEntry, &pv);
    if (RT_FAILURE(rc))
    {
        if (rc != VERR_SYMBOL_NOT_FOUND)
            RTLogRelPrintf("QRDE: Error resolving symbol '%s', rc %Rrc.\n", s_szEntry, rc);
        RTLdrClose(hMod);
        return rc;
    }
    *ppfn = reinterpret_cast<PFNQRDESUPPORTEDPROPERTIES>(pv);
    *phLdrMod = hMod;
    return VINF_SUCCESS;
}
