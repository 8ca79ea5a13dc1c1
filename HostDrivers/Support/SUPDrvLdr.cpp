// The ring-0 module loader: images shared by name between sessions, opened then loaded (by the
// kernel's loader with the prepared bits as proof, or by the driver's own loader), their
// symbols, their free with the objects whose destructors they hold; the exported function
// table; and the calls into the monitor's ring-0 module.
#include "SUPDrvExportTable.h"
#include "SUPDrvRequests.h"
#include "SUPDrvSpinGuard.h"

#include <rt/ctx/valid-ptr.h>
#include <rt/err.h>
#include <rt/mem.h>
#include <rt/string.h>

#include <cstring>

// Exported as data under its ring-0 link name.
__attribute__((visibility("default"))) void *g_pSUPGlobalInfoPage = nullptr;

void *SUPGetGIP() noexcept
{
    return g_pSUPGlobalInfoPage;
}

namespace {

SUPFUNC g_aFunctions[SUPDRV_FUNCTION_COUNT];

/** The loader mutex for one scope. */
class LdrLock
{
public:
    explicit LdrLock(PSUPDRVDEVICE pDevExt) noexcept : m_hMtx(pDevExt->mtxLdr)
    {
        RTSemMutexRequest(m_hMtx, RT_INDEFINITE_WAIT);
    }
    ~LdrLock() { RTSemMutexRelease(m_hMtx); }
    LdrLock(const LdrLock &) = delete;
    LdrLock &operator=(const LdrLock &) = delete;

private:
    RTSEMMUTEX m_hMtx;
};

/** The address of an exported symbol of a loaded image. */
bool FindImageSymbol(const SUPDRVLDRIMAGE *pImage, const char *pszSymbol, uintptr_t *puValue) noexcept
{
    size_t const cchSymbol = strlen(pszSymbol);
    for (uint32_t i = 0; i < pImage->cSymbols; i++)
    {
        const SUPLDRSYM &sym = pImage->paSymbols[i];
        if (sym.offName + cchSymbol + 1 <= pImage->cbStrTab &&
            !memcmp(pImage->pachStrTab + sym.offName, pszSymbol, cchSymbol + 1))
        {
            *puValue = reinterpret_cast<uintptr_t>(pImage->pvImage) + int64_t(static_cast<int32_t>(sym.offSymbol));
            return true;
        }
    }
    return false;
}

bool IsInImage(const SUPDRVLDRIMAGE *pImage, uintptr_t uAddr) noexcept
{
    return uAddr - reinterpret_cast<uintptr_t>(pImage->pvImage) < pImage->cbImageBits;
}

SUPDRVLDRUSAGE *FindUsage(PSUPDRVSESSION pSession, uint64_t pvImageBase) noexcept
{
    for (SUPDRVLDRUSAGE *p = pSession->pLdrUsage; p; p = p->pNext)
        if (reinterpret_cast<uintptr_t>(p->pImage->pvImage) == pvImageBase)
            return p;
    return nullptr;
}

bool HasForbiddenChar(const char *psz) noexcept
{
    return strpbrk(psz, ";:()[]{}/\\|&*%#@!~`\"'") != nullptr;
}

int LdrUsageAdd(PSUPDRVSESSION pSession, SUPDRVLDRIMAGE *pImage) noexcept
{
    for (SUPDRVLDRUSAGE *p = pSession->pLdrUsage; p; p = p->pNext)
        if (p->pImage == pImage)
        {
            p->cUsage++;
            return VINF_SUCCESS;
        }
    auto *pUsage = static_cast<SUPDRVLDRUSAGE *>(RTMemAlloc(sizeof(SUPDRVLDRUSAGE)));
    if (!pUsage)
        return VERR_INTERNAL_ERROR_5;
    pUsage->pImage = pImage;
    pUsage->cUsage = 1;
    pUsage->pNext = pSession->pLdrUsage;
    pSession->pLdrUsage = pUsage;
    return VINF_SUCCESS;
}

void UnlinkUsage(PSUPDRVSESSION pSession, SUPDRVLDRUSAGE *pUsage) noexcept
{
    for (SUPDRVLDRUSAGE **pp = const_cast<SUPDRVLDRUSAGE **>(&pSession->pLdrUsage); *pp; pp = &(*pp)->pNext)
        if (*pp == pUsage)
        {
            *pp = pUsage->pNext;
            return;
        }
}

void FreeTables(SUPDRVLDRIMAGE *pImage) noexcept
{
    RTMemFree(pImage->pachStrTab);
    pImage->pachStrTab = nullptr;
    pImage->cbStrTab = 0;
    RTMemFree(pImage->paSymbols);
    pImage->paSymbols = nullptr;
    pImage->cSymbols = 0;
}

bool IsMonitorModule(PSUPDRVDEVICE pDevExt, const SUPDRVLDRIMAGE *pImage) noexcept
{
    return pDevExt->pvVMMR0 && pDevExt->pvVMMR0 == pImage->pvImage;
}

void ClearMonitorEntries(PSUPDRVDEVICE pDevExt) noexcept
{
    pDevExt->pvVMMR0 = nullptr;
    pDevExt->pfnVMMR0EntryInt = nullptr;
    pDevExt->pfnVMMR0EntryFast = nullptr;
    pDevExt->pfnVMMR0EntryEx = nullptr;
}

/** Frees an image; the loader mutex is held. */
void LdrFree(PSUPDRVDEVICE pDevExt, SUPDRVLDRIMAGE *pImage) noexcept
{
    for (SUPDRVLDRIMAGE **pp = &pDevExt->pLdrImages; *pp; pp = &(*pp)->pNext)
        if (*pp == pImage)
        {
            *pp = pImage->pNext;
            break;
        }
    if (IsMonitorModule(pDevExt, pImage))
        ClearMonitorEntries(pDevExt);

    int cDangling = 0;
    {
        SupSpinGuard lock(pDevExt->Spinlock);
        for (SUPDRVOBJECT *pObj = pDevExt->pObjs; pObj; pObj = pObj->pNext)
            if (pObj->pfnDestructor && IsInImage(pImage, reinterpret_cast<uintptr_t>(pObj->pfnDestructor)))
            {
                pObj->pfnDestructor = nullptr;
                cDangling++;
            }
    }
    if (cDangling)
        SUPR0Printf("supdrvLdrFree: Image '%s' has %d dangling objects!\n", pImage->szName, cDangling);

    if (pImage->uState == SUPDRVLDRIMAGE_STATE_LOADED && pImage->pfnModuleTerm)
        pImage->pfnModuleTerm();
    if (pImage->fNative)
        supdrvOSImageUnload(pDevExt, pImage);
    pImage->uState = SUPDRVLDRIMAGE_STATE_FREED;
    pImage->cUsage = 0;
    if (pImage->pvImageAlloc)
        RTMemExecFree(pImage->pvImageAlloc);
    FreeTables(pImage);
    RTMemFree(pImage);
}

/** Whether an object would keep a destructor inside the image: all objects, or the session's. */
bool HasObjectsInImage(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, const SUPDRVLDRIMAGE *pImage,
                       bool fAll) noexcept
{
    auto inImage = [&](const SUPDRVOBJECT *pObj) {
        return pObj->pfnDestructor && IsInImage(pImage, reinterpret_cast<uintptr_t>(pObj->pfnDestructor));
    };
    SupSpinGuard lock(pDevExt->Spinlock);
    if (fAll)
    {
        for (SUPDRVOBJECT *pObj = pDevExt->pObjs; pObj; pObj = pObj->pNext)
            if (inImage(pObj))
                return true;
    }
    else
        for (SUPDRVOBJUSE *pUse = pSession->pUsage; pUse; pUse = pUse->pNext)
            if (inImage(pUse->pObj))
                return true;
    return false;
}

int ReadSegmentSelector(int iSeg) noexcept
{
    uint16_t u = 0;
    switch (iSeg)
    {
        case 0: __asm__ volatile("mov %%cs, %0" : "=r"(u)); break;
        case 1: __asm__ volatile("mov %%ss, %0" : "=r"(u)); break;
        case 2: __asm__ volatile("mov %%ds, %0" : "=r"(u)); break;
        case 3: __asm__ volatile("mov %%es, %0" : "=r"(u)); break;
        case 4: __asm__ volatile("mov %%fs, %0" : "=r"(u)); break;
        default: __asm__ volatile("mov %%gs, %0" : "=r"(u)); break;
    }
    return u;
}

} // namespace

void supdrvInitFunctionTable() noexcept
{
    static const int s_aiSeg[10] = {-1, 0, 1, 2, 0, 1, 2, 3, 4, 5};
    for (uint32_t i = 0; i < SUPDRV_FUNCTION_COUNT; i++)
    {
        RTStrCopy(g_aFunctions[i].szName, sizeof(g_aFunctions[i].szName), g_aSupExportSources[i].pszName);
        if (i == 0)
            g_aFunctions[i].pfn = 1;   // SUPR0AbsIs64bit
        else if (i < 10)
            g_aFunctions[i].pfn = uint64_t(ReadSegmentSelector(s_aiSeg[i]));
        else
            g_aFunctions[i].pfn = reinterpret_cast<uintptr_t>(g_aSupExportSources[i].pvAddress);
    }
}

int supdrvIOCtlQueryFuncs(PSUPDRVDEVICE, PSUPDRVSESSION, SUPIOCTLHDR *pReqHdr)
{
    auto *pReq = supdrvReq<SUPQUERYFUNCS>(pReqHdr);
    pReq->cFunctions = SUPDRV_FUNCTION_COUNT;
    memcpy(pReq->aFunctions, g_aFunctions, sizeof(g_aFunctions));
    pReq->Hdr.rc = VINF_SUCCESS;
    return 0;
}

int supdrvIOCtlLdrOpen(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr)
{
    auto *pReq = supdrvReq<SUPLDROPEN>(pReqHdr);
    const char *pszPrefix = "SUP_IOCTL_LDR_OPEN";
    if (!(pReq->u.In.cbImageWithTabs > 0))
        return supdrvInvalidArg(pszPrefix, "pReq->u.In.cbImageWithTabs > 0");
    if (!(pReq->u.In.cbImageWithTabs < 16 * 1024 * 1024))
        return supdrvInvalidArg(pszPrefix, "pReq->u.In.cbImageWithTabs < 16*_1M");
    if (!(pReq->u.In.cbImageBits > 0))
        return supdrvInvalidArg(pszPrefix, "pReq->u.In.cbImageBits > 0");
    if (!(pReq->u.In.cbImageBits < pReq->u.In.cbImageWithTabs))
        return supdrvInvalidArg(pszPrefix, "pReq->u.In.cbImageBits < pReq->u.In.cbImageWithTabs");
    if (!pReq->u.In.szName[0])
        return supdrvInvalidArg(pszPrefix, "pReq->u.In.szName[0]");
    if (!RTStrEnd(pReq->u.In.szName, sizeof(pReq->u.In.szName)))
        return supdrvInvalidArg(pszPrefix, "RTStrEnd(pReq->u.In.szName, sizeof(pReq->u.In.szName))");
    if (HasForbiddenChar(pReq->u.In.szName))
        return supdrvInvalidArg(pszPrefix, "!supdrvCheckInvalidChar(pReq->u.In.szName, \";:()[]{}/\\\\|&*%#@!~`\\\"'\")");
    if (!RTStrEnd(pReq->u.In.szFilename, sizeof(pReq->u.In.szFilename)))
        return supdrvInvalidArg(pszPrefix, "RTStrEnd(pReq->u.In.szFilename, sizeof(pReq->u.In.szFilename))");

    LdrLock lock(pDevExt);
    for (SUPDRVLDRIMAGE *pImage = pDevExt->pLdrImages; pImage; pImage = pImage->pNext)
        if (!strcmp(pImage->szName, pReq->u.In.szName))
        {
            pImage->cUsage++;
            int rc = LdrUsageAdd(pSession, pImage);
            if (RT_FAILURE(rc))
            {
                // Without the session's record the use cannot be given back later: undo it.
                pImage->cUsage--;
                pReq->Hdr.rc = VERR_NO_MEMORY;
                return 0;
            }
            pReq->u.Out.pvImageBase = reinterpret_cast<uintptr_t>(pImage->pvImage);
            pReq->u.Out.fNeedsLoading = pImage->uState == SUPDRVLDRIMAGE_STATE_OPENED;
            pReq->u.Out.fNativeLoader = pImage->fNative;
            pReq->Hdr.rc = VINF_SUCCESS;
            return 0;
        }

    auto *pImage = static_cast<SUPDRVLDRIMAGE *>(RTMemAllocZ(sizeof(SUPDRVLDRIMAGE)));
    if (!pImage)
    {
        pReq->Hdr.rc = VERR_NO_MEMORY;
        return 0;
    }
    RTStrCopy(pImage->szName, sizeof(pImage->szName), pReq->u.In.szName);
    pImage->cbImageWithTabs = pReq->u.In.cbImageWithTabs;
    pImage->cbImageBits = pReq->u.In.cbImageBits;
    pImage->uState = SUPDRVLDRIMAGE_STATE_OPENED;
    pImage->cUsage = 1;
    pImage->fNative = true;
    pImage->hMemLock = NIL_RTR0MEMOBJ;
    int rc = supdrvOSImageOpen(pDevExt, pImage, pReq->u.In.szFilename);
    if (rc == VERR_NOT_SUPPORTED)
    {
        pImage->pvImageAlloc = RTMemExecAllocTag(pImage->cbImageBits + 31, "SUPDrvLdr.cpp");
        pImage->fNative = false;
        if (pImage->pvImageAlloc)
        {
            pImage->pvImage =
                reinterpret_cast<void *>((reinterpret_cast<uintptr_t>(pImage->pvImageAlloc) + 31) & ~uintptr_t(31));
            rc = VINF_SUCCESS;
        }
        else
            rc = VERR_NO_EXEC_MEMORY;
    }
    if (RT_SUCCESS(rc))
    {
        rc = LdrUsageAdd(pSession, pImage);
        if (RT_FAILURE(rc))
            rc = VERR_NO_MEMORY;   // undone below, so that nothing stays without a user
    }
    if (RT_FAILURE(rc))
    {
        if (pImage->fNative)
            supdrvOSImageUnload(pDevExt, pImage);
        if (pImage->pvImageAlloc)
            RTMemExecFree(pImage->pvImageAlloc);
        RTMemFree(pImage);
        pReq->Hdr.rc = rc;
        return 0;
    }
    pImage->pNext = pDevExt->pLdrImages;
    pDevExt->pLdrImages = pImage;
    pReq->u.Out.pvImageBase = reinterpret_cast<uintptr_t>(pImage->pvImage);
    pReq->u.Out.fNeedsLoading = true;
    pReq->u.Out.fNativeLoader = pImage->fNative;
    pReq->Hdr.rc = VINF_SUCCESS;
    return 0;
}

bool supdrvSizesLdrLoad(SUPIOCTLHDR *pReqHdr, const SUPREQDESC &desc)
{
    if (pReqHdr->cbIn < sizeof(SUPLDRLOAD))
    {
        SUPR0Printf("%s: %s\n", desc.pszName, "pReq->Hdr.cbIn >= sizeof(*pReq)");
        return false;
    }
    return supdrvCheckSizes(pReqHdr, desc, SUP_IOCTL_LDR_LOAD_SIZE_IN(supdrvReq<SUPLDRLOAD>(pReqHdr)->cbImageWithTabs),
                            sizeof(SUPIOCTLHDR));
}

int supdrvIOCtlLdrLoad(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr)
{
    auto *pReq = supdrvReq<SUPLDRLOAD>(pReqHdr);
    uint32_t const cbTabs = pReq->cbImageWithTabs;
    if (pReq->cSymbols > 16384)
        return supdrvInvalidArg("SUP_IOCTL_LDR_LOAD", "pReq->u.In.cSymbols <= 16384");
    if (pReq->cSymbols > 0 &&
        (pReq->offSymbols >= cbTabs || uint64_t(pReq->offSymbols) + 8 * uint64_t(pReq->cSymbols) > cbTabs))
    {
        SUPR0Printf("SUP_IOCTL_LDR_LOAD: offSymbols=%#lx cSymbols=%#lx cbImageWithTabs=%#lx\n", pReq->offSymbols,
                    pReq->cSymbols, cbTabs);
        return VERR_INVALID_PARAMETER;
    }
    if (pReq->cbStrTab > 0 &&
        (pReq->offStrTab >= cbTabs || uint64_t(pReq->offStrTab) + pReq->cbStrTab > cbTabs || pReq->cbStrTab > cbTabs))
    {
        SUPR0Printf("SUP_IOCTL_LDR_LOAD: offStrTab=%#lx cbStrTab=%#lx cbImageWithTabs=%#lx\n", pReq->offStrTab,
                    pReq->cbStrTab, cbTabs);
        return VERR_INVALID_PARAMETER;
    }
    const uint8_t *pbBits = pReq->abImage;
    const char *pachStrTab = reinterpret_cast<const char *>(pbBits + pReq->offStrTab);
    for (uint32_t i = 0; i < pReq->cSymbols; i++)
    {
        SUPLDRSYM sym;
        memcpy(&sym, pbBits + pReq->offSymbols + 8 * size_t(i), sizeof(sym));
        if (sym.offSymbol >= cbTabs)
        {
            SUPR0Printf("SUP_IOCTL_LDR_LOAD: sym #%ld: symb off %#lx (max=%#lx)\n", i, sym.offSymbol, cbTabs);
            return VERR_INVALID_PARAMETER;
        }
        if (sym.offName >= pReq->cbStrTab)
        {
            SUPR0Printf("SUP_IOCTL_LDR_LOAD: sym #%ld: name off %#lx (max=%#lx)\n", i, sym.offName, cbTabs);
            return VERR_INVALID_PARAMETER;
        }
        if (!memchr(pachStrTab + sym.offName, '\0', pReq->cbStrTab - sym.offName))
        {
            SUPR0Printf("SUP_IOCTL_LDR_LOAD: sym #%ld: unterminated name! (%#lx / %#lx)\n", i, sym.offName, cbTabs);
            return VERR_INVALID_PARAMETER;
        }
    }

    LdrLock lock(pDevExt);
    auto answer = [&](int rc) {
        pReq->Hdr.rc = rc;
        return 0;
    };
    SUPDRVLDRUSAGE *pUsage = FindUsage(pSession, pReq->pvImageBase);
    if (!pUsage)
        return answer(VERR_INVALID_HANDLE);
    SUPDRVLDRIMAGE *pImage = pUsage->pImage;
    if (pImage->cbImageWithTabs != cbTabs || pImage->cbImageBits != pReq->cbImageBits)
        return answer(VERR_INVALID_HANDLE);
    if (pImage->uState != SUPDRVLDRIMAGE_STATE_OPENED)
        return answer(VERR_ALREADY_LOADED);

    auto inImage = [&](uint64_t u) { return IsInImage(pImage, uintptr_t(u)); };
    switch (pReq->eEPType)
    {
        case SUPIMAGE_ENTRY_NOTHING:
            break;
        case SUPIMAGE_ENTRY_VMMR0:
            for (uint64_t u : pReq->auEntries)
                if (!inImage(u))
                    return answer(VERR_INVALID_PARAMETER);
            break;
        case SUPIMAGE_ENTRY_SERVICE:
            if (!inImage(pReq->auEntries[0]) || pReq->auEntries[1] || pReq->auEntries[2] || pReq->auEntries[3])
                return answer(VERR_INVALID_PARAMETER);
            break;
        default:
            return answer(VERR_INVALID_PARAMETER);
    }
    if ((pReq->pfnModuleInit && !inImage(pReq->pfnModuleInit)) || (pReq->pfnModuleTerm && !inImage(pReq->pfnModuleTerm)))
        return answer(VERR_INVALID_PARAMETER);

    if (pReq->cbStrTab)
    {
        pImage->pachStrTab = static_cast<char *>(RTMemDup(pachStrTab, pReq->cbStrTab));
        if (!pImage->pachStrTab)
            return answer(VERR_INTERNAL_ERROR_3);
        pImage->cbStrTab = pReq->cbStrTab;
    }
    if (pReq->cSymbols)
    {
        pImage->paSymbols = static_cast<SUPLDRSYM *>(RTMemDup(pbBits + pReq->offSymbols, 8 * size_t(pReq->cSymbols)));
        if (!pImage->paSymbols)
        {
            FreeTables(pImage);
            return answer(VERR_INTERNAL_ERROR_4);
        }
        pImage->cSymbols = pReq->cSymbols;
    }
    pImage->uState = SUPDRVLDRIMAGE_STATE_LOADED;
    pImage->pfnModuleInit = reinterpret_cast<int (*)()>(uintptr_t(pReq->pfnModuleInit));
    pImage->pfnModuleTerm = reinterpret_cast<void (*)()>(uintptr_t(pReq->pfnModuleTerm));

    int rc;
    if (pImage->fNative)
        rc = supdrvOSImageLoad(pDevExt, pImage, pbBits);
    else
    {
        memcpy(pImage->pvImage, pbBits, pImage->cbImageBits);
        rc = VINF_SUCCESS;
    }
    if (RT_SUCCESS(rc) && pReq->eEPType == SUPIMAGE_ENTRY_VMMR0)
    {
        auto ptr = [](uint64_t u) { return reinterpret_cast<void *>(uintptr_t(u)); };
        if (!pDevExt->pvVMMR0)
        {
            pDevExt->pvVMMR0 = ptr(pReq->auEntries[0]);
            pDevExt->pfnVMMR0EntryInt = ptr(pReq->auEntries[1]);
            pDevExt->pfnVMMR0EntryFast = ptr(pReq->auEntries[2]);
            pDevExt->pfnVMMR0EntryEx = ptr(pReq->auEntries[3]);
        }
        else if (pDevExt->pvVMMR0 != ptr(pReq->auEntries[0]) || pDevExt->pfnVMMR0EntryInt != ptr(pReq->auEntries[1]) ||
                 pDevExt->pfnVMMR0EntryFast != ptr(pReq->auEntries[2]) ||
                 pDevExt->pfnVMMR0EntryEx != ptr(pReq->auEntries[3]))
            rc = VERR_INVALID_PARAMETER;
    }
    else if (RT_SUCCESS(rc) && pReq->eEPType == SUPIMAGE_ENTRY_SERVICE)
        pImage->pfnServiceReqHandler = reinterpret_cast<void *>(uintptr_t(pReq->auEntries[0]));
    if (RT_SUCCESS(rc) && pImage->pfnModuleInit)
    {
        rc = pImage->pfnModuleInit();
        if (rc != VINF_SUCCESS && IsMonitorModule(pDevExt, pImage))
            ClearMonitorEntries(pDevExt);
    }
    if (RT_FAILURE(rc))
    {
        pImage->uState = SUPDRVLDRIMAGE_STATE_OPENED;
        pImage->pfnModuleInit = nullptr;
        pImage->pfnModuleTerm = nullptr;
        pImage->pfnServiceReqHandler = nullptr;
        FreeTables(pImage);
    }
    return answer(rc);
}

int supdrvIOCtlLdrFree(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr)
{
    auto *pReq = supdrvReq<SUPLDRFREE>(pReqHdr);
    LdrLock lock(pDevExt);
    SUPDRVLDRUSAGE *pUsage = FindUsage(pSession, pReq->uAddr);
    if (!pUsage)
    {
        pReq->Hdr.rc = VERR_INVALID_HANDLE;
        return 0;
    }
    SUPDRVLDRIMAGE *pImage = pUsage->pImage;
    pReq->Hdr.rc = VINF_SUCCESS;
    if (pImage->cUsage > 1 && pUsage->cUsage > 1)
    {
        pImage->cUsage--;
        pUsage->cUsage--;
        return 0;
    }
    // Objects that would keep a destructor in the image defer the free to the session's end.
    if (HasObjectsInImage(pDevExt, pSession, pImage, pImage->cUsage <= 1))
        return 0;
    UnlinkUsage(pSession, pUsage);
    RTMemFree(pUsage);
    if (pImage->cUsage <= 1)
        LdrFree(pDevExt, pImage);
    else
        pImage->cUsage--;
    return 0;
}

int supdrvIOCtlLdrGetSymbol(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr)
{
    auto *pReq = supdrvReq<SUPLDRGETSYMBOL>(pReqHdr);
    if (!RTStrEnd(pReq->u.In.szSymbol, sizeof(pReq->u.In.szSymbol)))
        return supdrvInvalidArg("SUP_IOCTL_LDR_GET_SYMBOL", "RTStrEnd(pReq->u.In.szSymbol, sizeof(pReq->u.In.szSymbol))");
    LdrLock lock(pDevExt);
    SUPDRVLDRUSAGE *pUsage = FindUsage(pSession, pReq->u.In.pvImageBase);
    if (!pUsage)
    {
        pReq->Hdr.rc = VERR_INVALID_HANDLE;
        return 0;
    }
    SUPDRVLDRIMAGE *pImage = pUsage->pImage;
    if (pImage->uState != SUPDRVLDRIMAGE_STATE_LOADED)
    {
        pReq->Hdr.rc = VERR_ALREADY_LOADED;
        return 0;
    }
    uintptr_t uValue = 0;
    pReq->Hdr.rc = FindImageSymbol(pImage, pReq->u.In.szSymbol, &uValue) ? VINF_SUCCESS : VERR_GENERAL_FAILURE;
    pReq->u.Out.pvSymbol = uValue;
    return 0;
}

int supdrvIdcLdrGetSymbol(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, const char *pszModule,
                          const char *pszSymbol, uintptr_t *puValue) noexcept
{
    *puValue = 0;
    if (!pszModule || !strcmp(pszModule, "SupDrv"))
    {
        for (const SUPFUNC &func : g_aFunctions)
            if (!strcmp(func.szName, pszSymbol))
            {
                *puValue = uintptr_t(func.pfn);
                return VINF_SUCCESS;
            }
        return VERR_GENERAL_FAILURE;
    }
    LdrLock lock(pDevExt);
    SUPDRVLDRIMAGE *pImage = pDevExt->pLdrImages;
    while (pImage && strcmp(pImage->szName, pszModule))
        pImage = pImage->pNext;
    if (!pImage)
        return VERR_MODULE_NOT_FOUND;
    if (pImage->uState != SUPDRVLDRIMAGE_STATE_LOADED)
        return VERR_WRONG_ORDER;
    if (!FindImageSymbol(pImage, pszSymbol, puValue))
        return VERR_GENERAL_FAILURE;
    return LdrUsageAdd(pSession, pImage);
}

int supdrvIOCtlSetVmForFast(PSUPDRVDEVICE, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr)
{
    auto *pReq = supdrvReq<SUPSETVMFORFAST>(pReqHdr);
    uint64_t const pVM = pReq->uAddr;
    if (pVM && (!RT_VALID_PTR(uintptr_t(pVM)) || (pVM & 0xFFF)))
    {
        SUPR0Printf("SUP_IOCTL_SET_VM_FOR_FAST: pVMR0=%p!\n", reinterpret_cast<void *>(uintptr_t(pVM)));
        return VERR_INVALID_PARAMETER;
    }
    pSession->pVM = reinterpret_cast<void *>(uintptr_t(pVM));
    pReq->Hdr.rc = VINF_SUCCESS;
    return 0;
}

namespace {

bool CallVmmR0Sizes(SUPIOCTLHDR *pReqHdr, const SUPREQDESC &desc, bool fShortForm)
{
    if (fShortForm && pReqHdr->cbIn == sizeof(SUPCALLVMMR0))
        return supdrvCheckSizes(pReqHdr, desc, sizeof(SUPCALLVMMR0), sizeof(SUPCALLVMMR0));
    if (pReqHdr->cbIn < sizeof(SUPCALLVMMR0) + sizeof(SUPREQPACKETHDR))
    {
        SUPR0Printf("%s: cbIn=%#x < %#lx\n", desc.pszName, pReqHdr->cbIn,
                    uint32_t(sizeof(SUPCALLVMMR0) + sizeof(SUPREQPACKETHDR)));
        return false;
    }
    auto *pPacket = reinterpret_cast<SUPREQPACKETHDR *>(supdrvReq<SUPCALLVMMR0>(pReqHdr) + 1);
    if (pPacket->u32Magic != SUPVMMR0REQHDR_MAGIC)
    {
        SUPR0Printf("%s: %s\n", desc.pszName, "pVMMReq->u32Magic == SUPVMMR0REQHDR_MAGIC");
        return false;
    }
    uint64_t const cb = sizeof(SUPCALLVMMR0) + uint64_t(pPacket->cbReq);
    return supdrvCheckSizes(pReqHdr, desc, cb, cb);
}

} // namespace

bool supdrvSizesCallVmmR0(SUPIOCTLHDR *pReqHdr, const SUPREQDESC &desc)
{
    return CallVmmR0Sizes(pReqHdr, desc, true);
}

bool supdrvSizesCallVmmR0Big(SUPIOCTLHDR *pReqHdr, const SUPREQDESC &desc)
{
    return CallVmmR0Sizes(pReqHdr, desc, false);
}

int supdrvIOCtlCallVmmR0(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession, SUPIOCTLHDR *pReqHdr)
{
    using PFNEX = int (*)(void *pVM, uint32_t idCpu, uint32_t uOperation, void *pReq, uint64_t u64Arg,
                          PSUPDRVSESSION pSession);
    auto *pReq = supdrvReq<SUPCALLVMMR0>(pReqHdr);
    auto pfnEx = reinterpret_cast<PFNEX>(pDevExt->pfnVMMR0EntryEx);
    if (!pfnEx)
    {
        pReq->Hdr.rc = VERR_WRONG_ORDER;
        return 0;
    }
    void *pvPacket = pReq->Hdr.cbIn > sizeof(SUPCALLVMMR0) ? static_cast<void *>(pReq + 1) : nullptr;
    pReq->Hdr.rc = pfnEx(reinterpret_cast<void *>(uintptr_t(pReq->pVMR0)), pReq->idCpu, pReq->uOperation, pvPacket,
                         pReq->u64Arg, pSession);
    return 0;
}

void supdrvSessionCleanupImages(PSUPDRVDEVICE pDevExt, PSUPDRVSESSION pSession) noexcept
{
    LdrLock lock(pDevExt);
    while (SUPDRVLDRUSAGE *pUsage = pSession->pLdrUsage)
    {
        pSession->pLdrUsage = pUsage->pNext;
        SUPDRVLDRIMAGE *pImage = pUsage->pImage;
        if (pImage->cUsage > pUsage->cUsage)
            pImage->cUsage -= pUsage->cUsage;
        else
            LdrFree(pDevExt, pImage);
        RTMemFree(pUsage);
    }
}
