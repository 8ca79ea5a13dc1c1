// The shared-library loader over dlopen(3).
//
// Linux notes:
// - Libraries end in ".so"; a name without an extension gets it appended.
// - Libraries are loaded with RTLD_NOW | RTLD_LOCAL: every symbol resolves at load time and
//   nothing leaks into the global namespace.
// - dlopen reports text, not numbers: a library (or one it needs) that is not there is
//   VERR_MODULE_NOT_FOUND, any other refusal VERR_LDR_GENERAL_FAILURE; the loader's own
//   text goes into the error information.
// - RTLdrLoadAppPriv writes '/' between the directory and the name.
#include <rt/ldr.h>
#include <rt/log.h>
#include <rt/mem.h>
#include <rt/path.h>

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// Opens shared libraries through dlopen and hands out each one as a heap record that the caller
// holds as an opaque handle. Every load ends in RTLdrLoadEx, which builds the record, adds a
// suffix where needed and turns the loader's text into a status. Symbol lookup and closing first
// check the record's magic, then go through its operation table. A handle stays usable from a
// successful load until RTLdrClose, which frees the record.
inline constexpr uint32_t RTLDRMOD_MAGIC = UINT32_C(0x19531118);
inline constexpr uint32_t RTLDRSTATE_LOADED = 3;

namespace {

// Reached through a record's pOps, so the public functions need not know how a module was opened.
struct LdrNativeOps
{
    const char *pszName;
    int (*pfnClose)(RTLDRMODINTERNAL *pMod) noexcept;
    int (*pfnGetSymbol)(RTLDRMODINTERNAL *pMod, const char *pszSymbol, void **ppvValue) noexcept;
    int (*pfnDone)(RTLDRMODINTERNAL *pMod) noexcept;
    int (*pfnEnumSymbols)(RTLDRMODINTERNAL *pMod) noexcept;
    void *apvOptional[4];    ///< image size, get bits, relocate, extended get-symbol: not offered
    uint32_t u32EndMarker;   ///< 42
};

} // namespace

struct RTLDRMODINTERNAL
{
    uint32_t u32Magic;
    uint32_t eState;
    const LdrNativeOps *pOps;
    // The dlopen handle; null until dlopen succeeds.
    void *hNative;
};

namespace {

int nativeClose(RTLDRMODINTERNAL *pMod) noexcept
{
    if (pMod->hNative && dlclose(pMod->hNative) == 0)
        pMod->hNative = nullptr;
    return VINF_SUCCESS;
}

int nativeGetSymbol(RTLDRMODINTERNAL *pMod, const char *pszSymbol, void **ppvValue) noexcept
{
    // Null can be a symbol's real value, so only dlerror tells failure apart. Clearing it first
    // keeps an older error from turning such a symbol into VERR_SYMBOL_NOT_FOUND.
    dlerror();
    void *pv = dlsym(pMod->hNative, pszSymbol);
    if (!pv && dlerror())
    {
        *ppvValue = nullptr;
        return VERR_SYMBOL_NOT_FOUND;
    }
    *ppvValue = pv;
    return VINF_SUCCESS;
}

int nativeDone(RTLDRMODINTERNAL *) noexcept
{
    return VINF_SUCCESS;
}

int nativeEnumSymbols(RTLDRMODINTERNAL *) noexcept
{
    return VERR_NOT_SUPPORTED;
}

constexpr LdrNativeOps g_NativeOps = {
    "native", nativeClose, nativeGetSymbol, nativeDone, nativeEnumSymbols, { nullptr, nullptr, nullptr, nullptr }, 42,
};

RTLDRMODINTERNAL *modFromHandle(RTLDRHANDLE hLdrMod) noexcept
{
    // The pointer test comes first because the magic is read through the handle.
    if (!RT_VALID_PTR(hLdrMod) || hLdrMod->u32Magic != RTLDRMOD_MAGIC)
        return nullptr;
    return hLdrMod;
}

/** Whether dlopen's text says a file was missing (strerror(ENOENT) in the current locale). */
bool isMissingFile(const char *pszError) noexcept
{
    // Text such as "libx.so: cannot open shared object file: No such file or directory" matches.
    return pszError && std::strstr(pszError, std::strerror(ENOENT));
}

} // namespace

int RTLdrLoadEx(const char *pszFilename, RTLDRHANDLE *phLdrMod, uint32_t fFlags, PRTERRORINFO pErrInfo) noexcept
{
    // Reset ahead of the argument checks, so an early return leaves no message from a previous
    // call.
    if (pErrInfo)
    {
        pErrInfo->fFlags &= ~RTERRORINFO_FLAGS_SET;
        pErrInfo->rc = VINF_SUCCESS;
        if (pErrInfo->pszMsg && pErrInfo->cbMsg)
            pErrInfo->pszMsg[0] = '\0';
    }
    if (!RT_VALID_PTR(pszFilename) || !RT_VALID_PTR(phLdrMod))
        return VERR_INVALID_POINTER;
    *phLdrMod = NIL_RTLDRHANDLE;
    if (fFlags != 0)
        return VERR_INVALID_PARAMETER;

    // Allocated before dlopen, so running out of memory cannot leave a library open with no record
    // to close it.
    auto *pMod = static_cast<RTLDRMODINTERNAL *>(RTMemAlloc(sizeof(RTLDRMODINTERNAL)));
    if (!pMod)
    {
        RTErrInfoSetF(pErrInfo, VERR_NO_MEMORY, "Failed to allocate %zu bytes for the module handle",
                      sizeof(RTLDRMODINTERNAL));
        return VERR_NO_MEMORY;
    }
    pMod->u32Magic = RTLDRMOD_MAGIC;
    pMod->eState = RTLDRSTATE_LOADED;
    pMod->pOps = &g_NativeOps;
    pMod->hNative = nullptr;

    char *pszWithSuffix = nullptr;
    if (!RTPathHaveExt(pszFilename))
    {
        size_t const cchName = std::strlen(pszFilename);
        size_t const cchSuff = std::strlen(RTLdrGetSuff());
        // For "plugin" this is 6 + 3 + 1 = 10 bytes; the second copy brings the terminator along.
        pszWithSuffix = static_cast<char *>(RTMemAlloc(cchName + cchSuff + 1));
        if (!pszWithSuffix)
        {
            RTMemFree(pMod);
            return VERR_NO_STR_MEMORY;
        }
        std::memcpy(pszWithSuffix, pszFilename, cchName);
        std::memcpy(pszWithSuffix + cchName, RTLdrGetSuff(), cchSuff + 1);
    }
    // Never RTLD_DEEPBIND: it breaks the sanitizers and symbol interposition.
    pMod->hNative = dlopen(pszWithSuffix ? pszWithSuffix : pszFilename, RTLD_NOW | RTLD_LOCAL);
    RTMemFree(pszWithSuffix);
    if (!pMod->hNative)
    {
        // Reading dlerror also clears it, so the text is fetched once and serves both the status
        // and the message.
        const char *pszError = dlerror();
        int const rc = isMissingFile(pszError) ? VERR_MODULE_NOT_FOUND : VERR_LDR_GENERAL_FAILURE;
        RTErrInfoSet(pErrInfo, rc, pszError ? pszError : "dlopen failed");
        RTMemFree(pMod);
        return rc;
    }
    *phLdrMod = pMod;
    return VINF_SUCCESS;
}

int RTLdrLoad(const char *pszFilename, RTLDRHANDLE *phLdrMod) noexcept
{
    // Without error information the caller gets the status but not the loader's text.
    return RTLdrLoadEx(pszFilename, phLdrMod, 0, nullptr);
}

int RTLdrLoadAppPriv(const char *pszFilename, RTLDRHANDLE *phLdrMod) noexcept
{
    if (!RT_VALID_PTR(phLdrMod))
        return VERR_INVALID_PARAMETER;
    *phLdrMod = NIL_RTLDRHANDLE;
    if (!RT_VALID_PTR(pszFilename) || RTPathHavePath(pszFilename) || std::strlen(pszFilename) >= 3075)
        return VERR_INVALID_PARAMETER;

    char szPath[4100];
    size_t const cchName = std::strlen(pszFilename);
    size_t const cchSuff = RTPathHaveExt(pszFilename) ? 0 : std::strlen(RTLdrGetSuff());
    // Holds back room for the slash, name and suffix. For "foo" the folder gets 4100 - 1 - 3 - 3 =
    // 4093 bytes with its terminator, so the joined path just fits. The name limit above keeps
    // this subtraction from wrapping: at 3074 characters plus ".so", 1022 bytes remain.
    int rc = RTPathAppPrivateArch(szPath, sizeof(szPath) - 1 - cchName - cchSuff);
    if (RT_FAILURE(rc))
        return rc;
    size_t const cchDir = std::strlen(szPath);
    std::snprintf(szPath + cchDir, sizeof(szPath) - cchDir, "/%s%s", pszFilename, cchSuff ? RTLdrGetSuff() : "");
    // Tested ahead of loading so that an absent module gives VERR_FILE_NOT_FOUND, while a missing
    // library it depends on gives VERR_MODULE_NOT_FOUND.
    if (!RTPathExists(szPath))
    {
        RTLogRelPrintf("RTLdrLoadAppPriv: \"%s\" not found\n", szPath);
        return VERR_FILE_NOT_FOUND;
    }
    return RTLdrLoadEx(szPath, phLdrMod, 0, nullptr);
}

int RTLdrGetSymbol(RTLDRHANDLE hLdrMod, const char *pszSymbol, void **ppvValue) noexcept
{
    RTLDRMODINTERNAL *pMod = modFromHandle(hLdrMod);
    if (!pMod)
        return VERR_INVALID_HANDLE;
    if (!RT_VALID_PTR(pszSymbol) || !RT_VALID_PTR(ppvValue))
        return VERR_INVALID_PARAMETER;
    return pMod->pOps->pfnGetSymbol(pMod, pszSymbol, ppvValue);
}

int RTLdrClose(RTLDRHANDLE hLdrMod) noexcept
{
    RTLDRMODINTERNAL *pMod = modFromHandle(hLdrMod);
    if (!pMod)
        return VERR_INVALID_HANDLE;
    // The library goes first, while the record still holds its handle and table.
    pMod->pOps->pfnClose(pMod);
    // Changes the magic to 0x19531119, which modFromHandle does not accept.
    pMod->u32Magic++;
    pMod->eState = 0;
    RTMemFree(pMod);
    return VINF_SUCCESS;
}

// Really loads the library and closes it again, so its initialisers can run in this process.
bool RTLdrIsLoadable(const char *pszFilename) noexcept
{
    RTLDRHANDLE hLdrMod;
    if (RT_FAILURE(RTLdrLoad(pszFilename, &hLdrMod)))
        return false;
    RTLdrClose(hLdrMod);
    return true;
}

const char *RTLdrGetSuff() noexcept
{
    return ".so";
}
