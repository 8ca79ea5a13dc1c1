// ExtPack: a pack's module files, the verified loading and registration of its main module,
// and the services table the module gets.
//
// Linux notes:
// - Module files are looked for under the runtime's target names: "linux.amd64/<name>.so"
//   natively, then "gcc.amd64/" and "amd64/" with ".rel".
// - The main module's verification is the owner and mode walk of the hardened loader; no
//   signature is asked for.
#include "ext-pack-assert.h"
#include "ext-pack-data.h"

#include <rt/buildconfig.h>
#include <rt/hardened-ldr.h>
#include <rt/path.h>
#include <rt/string.h>

#include <cstring>
#include <new>

namespace {

/** A path ends in a regular file, reached from a real folder without following a link. */
bool extPackIsPlainFile(const char *pszFolder, const char *pszFile, RTFSOBJINFO *pInfo) noexcept
{
    RTFSOBJINFO FolderInfo;
    if (RT_FAILURE(RTPathQueryInfoEx(pszFolder, &FolderInfo, RTFSOBJATTRADD_NOTHING, RTPATH_F_ON_LINK))
        || !RTFS_IS_DIRECTORY(FolderInfo.Attr.fMode))
        return false;
    return RT_SUCCESS(RTPathQueryInfoEx(pszFile, pInfo, RTFSOBJATTRADD_UNIX, RTPATH_F_ON_LINK))
           && RTFS_IS_FILE(pInfo->Attr.fMode);
}

bool extPackIsValidPointer(const void *pv) noexcept
{
    return !QuillstoneBase::isInvalidPointer(pv);
}

/** The pack a services table belongs to, when it is one of ours; else null. */
ExtPack *extPackOfHelpers(const ExtPackHelpers *pHlp) noexcept
{
    if (!extPackIsValidPointer(pHlp) || pHlp->version != kExtPackHelpersVersion)
        return nullptr;
    ExtPack *pSelf = reinterpret_cast<const ExtPackHelpersWithSelf *>(pHlp)->self;
    return extPackIsValidPointer(pSelf) ? pSelf : nullptr;
}

int extPackHlpFindModule(const ExtPackHelpers *pHlp, const char *pszName, const char *pszExt,
                         ExtPackModuleKind enmKind, char *pszFound, size_t cbFound, bool *pfNative)
{
    if (!extPackIsValidPointer(pszName) || !extPackIsValidPointer(pszFound)
        || (pszExt && !extPackIsValidPointer(pszExt)) || (pfNative && !extPackIsValidPointer(pfNative)))
        return VERR_INVALID_POINTER;
    if (enmKind != ExtPackModuleKind::GuestContext && enmKind != ExtPackModuleKind::Ring0
        && enmKind != ExtPackModuleKind::Host)
        return VERR_INVALID_PARAMETER;
    ExtPack *pPack = extPackOfHelpers(pHlp);
    if (!pPack)
        return VERR_INVALID_POINTER;
    try
    {
        com::Utf8Str strPath;
        bool fNative = false;
        if (!pPack->findModule(pszName, pszExt, enmKind, &strPath, &fNative))
            return VERR_FILE_NOT_FOUND;
        if (pfNative)
            *pfNative = fNative;
        return RTStrCopy(pszFound, cbFound, strPath.c_str());
    }
    catch (const std::bad_alloc &)
    {
        return VERR_NO_MEMORY;
    }
}

int extPackHlpGetFilePath(const ExtPackHelpers *pHlp, const char *pszFilename, char *pszPath, size_t cbPath)
{
    if (!extPackIsValidPointer(pszFilename) || !extPackIsValidPointer(pszPath))
        return VERR_INVALID_POINTER;
    if (cbPath == 0)
        return VERR_BUFFER_OVERFLOW;
    ExtPack *pPack = extPackOfHelpers(pHlp);
    if (!pPack)
        return VERR_INVALID_POINTER;
    int const vrc = RTPathJoin(pszPath, cbPath, pPack->packDir().c_str(), pszFilename);
    if (RT_FAILURE(vrc))
        memset(pszPath, 0, cbPath);
    return vrc;
}

ExtPackContext extPackHlpGetContext(const ExtPackHelpers *pHlp)
{
    ExtPack *pPack = extPackOfHelpers(pHlp);
    return pPack ? pPack->context() : ExtPackContext::Invalid;
}

int extPackHlpReserved(const ExtPackHelpers *pHlp)
{
    return extPackOfHelpers(pHlp) ? VERR_NOT_IMPLEMENTED : VERR_INVALID_POINTER;
}

constexpr ExtPackHelpers g_ExtPackHelpersTemplate = {
    kExtPackHelpersVersion,
    kExtPackSuiteFullVersion,
    0, // revision, from the build at run time
    0,
    nullptr, // version text, likewise
    extPackHlpFindModule,
    extPackHlpGetFilePath,
    extPackHlpGetContext,
    extPackHlpReserved,
    extPackHlpReserved,
    extPackHlpReserved,
    extPackHlpReserved,
    extPackHlpReserved,
    extPackHlpReserved,
    extPackHlpReserved,
    extPackHlpReserved,
    extPackHlpReserved,
    kExtPackHelpersVersion,
};

} // namespace

static_assert(sizeof(ExtPackErrorInfo) == sizeof(RTERRORINFO));
static_assert(offsetof(ExtPackErrorInfo, pszMsg) == offsetof(RTERRORINFO, pszMsg));
static_assert(kExtPackErrorInfoMagic == RTERRORINFO_MAGIC && kExtPackErrorInfoSet == RTERRORINFO_FLAGS_SET);

void initExtPackHelpers(ExtPackHelpersWithSelf &rHelpers, ExtPack *pSelf) noexcept
{
    rHelpers.helpers = g_ExtPackHelpersTemplate;
    rHelpers.helpers.suiteVersion = RTBldCfgVersion();
    rHelpers.helpers.suiteRevision = RTBldCfgRevision();
    rHelpers.self = pSelf;
}

bool ExtPack::findModule(const char *aName, const char *aExt, ExtPackModuleKind aKind, com::Utf8Str *aPath,
                         bool *aNative, RTFSOBJINFO *aInfo) const
{
    // Names come from the descriptor or the module: nothing that could leave the pack folder.
    if (!m || !isValidExtPackModuleName(aName))
        return false;
    const char *pszNativeSuffix = "";
    const char *pszOtherSuffix = "";
    if (!aExt)
    {
        switch (aKind)
        {
            case ExtPackModuleKind::GuestContext: pszNativeSuffix = ".rc"; break;
            case ExtPackModuleKind::Ring0: pszNativeSuffix = ".r0"; break;
            case ExtPackModuleKind::Host: pszNativeSuffix = RTLdrGetSuff(); break;
            default: return false;
        }
        pszOtherSuffix = ".rel";
    }

    char szCompilerArch[32];
    RTStrPrintf(szCompilerArch, sizeof(szCompilerArch), "%s.%s", RTBldCfgCompiler(), RTBldCfgTargetArch());
    struct Attempt
    {
        const char *pszFolder;
        const char *pszSuffix;
        bool fNative;
    };
    Attempt const aAttempts[] = {
        {RTBldCfgTargetDotArch(), pszNativeSuffix, true},
        {szCompilerArch, pszOtherSuffix, false},
        {RTBldCfgTargetArch(), pszOtherSuffix, false},
    };
    RTFSOBJINFO LocalInfo;
    RTFSOBJINFO *pInfo = aInfo ? aInfo : &LocalInfo;
    for (Attempt const &rAttempt : aAttempts)
    {
        char szFolder[4100];
        char szPath[4100];
        int vrc = RTPathJoin(szFolder, sizeof(szFolder), m->packDir.c_str(), rAttempt.pszFolder);
        if (RT_SUCCESS(vrc))
            vrc = RTPathJoin(szPath, sizeof(szPath), szFolder, aName);
        if (RT_SUCCESS(vrc))
            vrc = RTStrCat(szPath, sizeof(szPath), rAttempt.pszSuffix);
        if (RT_FAILURE(vrc))
        {
            extPackLogAssertion("RT_SUCCESS(vrc)", __FILE__, __LINE__, "ExtPack::findModule", vrc);
            return false;
        }
        if (extPackIsPlainFile(szFolder, szPath, pInfo))
        {
            *aPath = szPath;
            if (aNative)
                *aNative = rAttempt.fNative;
            return true;
        }
    }
    return false;
}

void ExtPack::loadMainModule()
{
    Data &d = *m;
    bool fNative = false;
    if (!findModule(d.desc.mainModule.c_str(), nullptr, ExtPackModuleKind::Host, &d.mainModulePath, &fNative,
                    &d.mainModuleInfo))
    {
        d.whyUnusable = com::Utf8StrFmt("Failed to locate the main module ('%s')", d.desc.mainModule.c_str());
        return;
    }
    const char *const pszPath = d.mainModulePath.c_str();

    ExtPackStaticErrInfo ErrInfo;
    int vrc = SUPR3HardenedVerifyPlugIn(pszPath, &ErrInfo.Core);
    if (RT_FAILURE(vrc))
    {
        d.whyUnusable = com::Utf8StrFmt("%s", ErrInfo.szMsg);
        return;
    }
    if (!fNative)
    {
        d.whyUnusable = "Only native main modules are currently supported";
        return;
    }

    RTLDRHANDLE hLoaded = NIL_RTLDRHANDLE;
    vrc = SUPR3HardenedLdrLoadPlugIn(pszPath, &hLoaded, &ErrInfo.Core);
    if (RT_FAILURE(vrc))
    {
        d.whyUnusable = com::Utf8StrFmt("Failed to load the main module ('%s'): %Rrc - %s", pszPath, vrc,
                                        ErrInfo.szMsg);
        return;
    }
    // From here on a failure unloads the module again with the handle.
    ExtPackModuleHandle hModule(hLoaded);

    void *pvEntry = nullptr;
    vrc = RTLdrGetSymbol(hModule.get(), kszExtPackRegisterEntry, &pvEntry);
    if (RT_FAILURE(vrc))
    {
        d.whyUnusable = com::Utf8StrFmt("Failed to resolve exported symbol '%s' in the main module: %Rrc",
                                        kszExtPackRegisterEntry, vrc);
        return;
    }

    char szMsg[3072] = "";
    ExtPackErrorInfo EntryErrInfo = {kExtPackErrorInfoMagic | kExtPackErrorInfoStatic, 0, sizeof(szMsg), szMsg, {}};
    const ExtPackRegistration *pReg = nullptr;
    vrc = reinterpret_cast<PFNEXTPACKREGISTER>(pvEntry)(&d.helpers.helpers, &pReg, &EntryErrInfo);
    szMsg[sizeof(szMsg) - 1] = '\0';
    bool const fMessageLeft = (EntryErrInfo.fFlags & UINT32_C(0xFFFF0000)) == kExtPackErrorInfoMagic
                              && (EntryErrInfo.fFlags & kExtPackErrorInfoSet);
    if (RT_FAILURE(vrc) || fMessageLeft || !extPackIsValidPointer(pReg))
    {
        d.whyUnusable = com::Utf8StrFmt("%s returned %Rrc, pReg=%p ErrInfo='%s'", kszExtPackRegisterEntry, vrc, pReg,
                                        szMsg);
        return;
    }
    if ((pReg->version >> 16) != (kExtPackRegistrationVersion >> 16) || pReg->version != pReg->endMarker)
    {
        d.whyUnusable = com::Utf8StrFmt("Unsupported registration structure version %u.%u", pReg->version >> 16,
                                        pReg->version & 0xffff);
        return;
    }
    void *const apvHooks[] = {
        reinterpret_cast<void *>(pReg->pfnInstalled),      reinterpret_cast<void *>(pReg->pfnUninstall),
        reinterpret_cast<void *>(pReg->pfnServerReady),    reinterpret_cast<void *>(pReg->pfnConsoleReady),
        reinterpret_cast<void *>(pReg->pfnUnload),         reinterpret_cast<void *>(pReg->pfnVMCreated),
        reinterpret_cast<void *>(pReg->pfnVMConfigureVMM), reinterpret_cast<void *>(pReg->pfnVMPowerOn),
        reinterpret_cast<void *>(pReg->pfnVMPowerOff),     reinterpret_cast<void *>(pReg->pfnQueryObject),
    };
    for (void *pvHook : apvHooks)
        if (pvHook && !extPackIsValidPointer(pvHook))
        {
            d.whyUnusable = "The registration structure contains on or more invalid function pointers";
            return;
        }

    d.mainModule = std::move(hModule);
    d.registration = pReg;
    d.usable = true;
    d.whyUnusable = com::Utf8Str();
}

void ExtPack::unloadMainModule() noexcept
{
    m->registration = nullptr;
    m->mainModule.reset();
}
