// ExtPackManager: where packs live, the lookups over the installed packs and the broadcasts
// to them.
//
// Linux notes:
// - The install base is "ExtensionPacks" and the certificates "ExtPackCertificates" beside
//   the running program: the application's private folders are the program's own folder here.
// - A pack's remote display module is looked for under this runtime's target names
//   ("linux.amd64", then "gcc.amd64" and "amd64" with ".rel") with the ".so" suffix.
#include <main/ext-pack-manager.h>

#include <main/auto-caller.h>
#include <main/auto-init-scope.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <rt/assert.h>
#include <rt/buildconfig.h>
#include <rt/err.h>
#include <rt/fs.h>
#include <rt/ldr.h>
#include <rt/log.h>
#include <rt/path.h>
#include <rt/string.h>
#include <rt/utf8.h>

namespace {

/** pfnDir's folder joined with aName; a runtime status. */
int privateFolder(int (*pfnDir)(char *, size_t) noexcept, const char *pszName, com::Utf8Str &aFolder)
{
    char szPath[4100];
    int vrc = pfnDir(szPath, sizeof(szPath));
    if (RT_SUCCESS(vrc))
        vrc = RTPathAppend(szPath, sizeof(szPath), pszName);
    if (RT_SUCCESS(vrc))
        aFolder = szPath;
    return vrc;
}

com::Utf8Str packText(IExtPack *pPack, HRESULT (IExtPackBase::*pfnGet)(BSTR *))
{
    com::Bstr bstr;
    if (FAILED((pPack->*pfnGet)(bstr.asOutParam())))
        return com::Utf8Str();
    return com::Utf8Str(bstr);
}

bool isRegularFile(const char *pszPath)
{
    RTFSOBJINFO info;
    return RT_SUCCESS(RTPathQueryInfo(pszPath, &info, RTFSOBJATTRADD_UNIX)) && RTFS_IS_FILE(info.Attr.fMode);
}

/**
 * A host library named pszModule in the pack folder: first the native build folder
 * ("linux.amd64/<name>.so"), then the compiler-and-architecture and the architecture folders
 * with ".rel". False when none holds a regular file or a path does not fit.
 */
bool findHostModule(const com::Utf8Str &strPackDir, const com::Utf8Str &strModule, com::Utf8Str &aPath)
{
    char szCompilerArch[32];
    RTStrPrintf(szCompilerArch, sizeof(szCompilerArch), "%s.%s", RTBldCfgCompiler(), RTBldCfgTargetArch());
    struct Attempt
    {
        const char *pszFolder;
        const char *pszSuffix;
    };
    Attempt const aAttempts[] = {
        {RTBldCfgTargetDotArch(), RTLdrGetSuff()},
        {szCompilerArch, ".rel"},
        {RTBldCfgTargetArch(), ".rel"},
    };
    for (Attempt const &attempt : aAttempts)
    {
        char szPath[4100];
        int vrc = RTPathJoin(szPath, sizeof(szPath), strPackDir.c_str(), attempt.pszFolder);
        if (RT_SUCCESS(vrc))
            vrc = RTPathAppend(szPath, sizeof(szPath), strModule.c_str());
        if (RT_SUCCESS(vrc))
            vrc = RTStrCat(szPath, sizeof(szPath), attempt.pszSuffix);
        if (RT_FAILURE(vrc))
        {
            RTAssertMsg1Weak("RT_SUCCESS(vrc)", __LINE__, __FILE__, "findHostModule");
            RTAssertMsg2Weak("%Rrc\n", vrc);
            return false;
        }
        if (isRegularFile(szPath))
        {
            aPath = szPath;
            return true;
        }
    }
    return false;
}

bool packIsUsable(IExtPack *pPack)
{
    BOOL fUsable = FALSE;
    return SUCCEEDED(pPack->get_Usable(&fUsable)) && fUsable;
}

} // namespace

ExtPackManager::ExtPackManager() = default;
ExtPackManager::~ExtPackManager() = default;

HRESULT ExtPackManager::initExtPackManager(IQuillstone *aRoot, ExtPackContext aContext)
{
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;

    int vrc = privateFolder(RTPathAppPrivateArchTop, "ExtensionPacks", mBaseDir);
    if (RT_SUCCESS(vrc))
        vrc = privateFolder(RTPathAppPrivateNoArch, "ExtPackCertificates", mCertificateDir);
    if (RT_FAILURE(vrc))
    {
        RTAssertMsg1Weak("RT_SUCCESS(vrc)", __LINE__, __FILE__, "ExtPackManager::initExtPackManager");
        RTAssertMsg2Weak("%Rrc\n", vrc);
        return E_FAIL;
    }
    mRoot = aRoot;
    mContext = aContext;
    // The scan of the base folder comes with the pack objects; until then no pack is known.
    autoInitScope.markSucceeded();
    return S_OK;
}

void ExtPackManager::uninit()
{
    AutoUninitScope autoUninitScope(this);
    if (autoUninitScope.isUninitDone())
        return;
    mBaseDir = com::Utf8Str();
    mCertificateDir = com::Utf8Str();
    mInstalledExtPacks.clear();
    mRoot = nullptr;
}

IExtPack *ExtPackManager::findExtPack(const com::Utf8Str &aName)
{
    for (ComPtr<IExtPack> const &pPack : mInstalledExtPacks)
    {
        com::Utf8Str const strName = packText(pPack, &IExtPackBase::get_Name);
        if (strName.length() == aName.length() && RTStrICmp(strName.c_str(), aName.c_str()) == 0)
            return pPack;
    }
    return nullptr;
}

void ExtPackManager::removeExtPack(const com::Utf8Str &aName)
{
    IExtPack *pPack = findExtPack(aName);
    for (auto it = mInstalledExtPacks.begin(); pPack && it != mInstalledExtPacks.end(); ++it)
        if (*it == pPack)
        {
            mInstalledExtPacks.erase(it);
            return;
        }
}

HRESULT ExtPackManager::checkQrdeExtPack(const com::Utf8Str &aName)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    return checkQrdeLocked(findExtPack(aName), aName);
}

HRESULT ExtPackManager::checkQrdeLocked(IExtPack *aPack, const com::Utf8Str &aName)
{
    if (!aPack)
        return setError(QUIL_E_OBJECT_NOT_FOUND, "No extension pack by the name '%s' was found", aName.c_str());
    if (!packIsUsable(aPack))
        return setError(E_FAIL, "%s", packText(aPack, &IExtPackBase::get_WhyUnusable).c_str());
    if (packText(aPack, &IExtPackBase::get_QRDEModule).isEmpty())
        return setError(E_FAIL, "The extension pack '%s' does not include a QRDE module", aName.c_str());
    return S_OK;
}

HRESULT ExtPackManager::getQrdeLibraryPathForExtPack(const com::Utf8Str &aName, com::Utf8Str *aPath)
{
    if (!aPath)
        return E_POINTER;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    IExtPack *pPack = findExtPack(aName);
    HRESULT const hrc = checkQrdeLocked(pPack, aName);
    if (FAILED(hrc))
        return hrc;
    // The pack's folder below the base is its name with spaces as underscores.
    com::Utf8Str const strName = packText(pPack, &IExtPackBase::get_Name);
    com::Utf8Str strMangled;
    for (const char *psz = strName.c_str(); *psz; psz++)
        strMangled.append(*psz == ' ' ? "_" : psz, 1);
    com::Utf8Str const strModule = packText(pPack, &IExtPackBase::get_QRDEModule);
    char szPackDir[4100];
    if (RT_FAILURE(RTPathJoin(szPackDir, sizeof(szPackDir), mBaseDir.c_str(), strMangled.c_str()))
        || !findHostModule(szPackDir, strModule, *aPath))
        return setError(E_FAIL, "Failed to locate the QRDE module '%s' in extension pack '%s'", strModule.c_str(),
                        aName.c_str());
    return S_OK;
}

HRESULT ExtPackManager::findDefaultQrdeExtPack(com::Utf8Str &aName)
{
    aName = com::Utf8Str();
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    for (ComPtr<IExtPack> const &pPack : mInstalledExtPacks)
        if (packIsUsable(pPack) && packText(pPack, &IExtPackBase::get_QRDEModule).isNotEmpty())
        {
            aName = packText(pPack, &IExtPackBase::get_Name);
            break;
        }
    return S_OK;
}

bool ExtPackManager::isExtPackUsable(const com::Utf8Str &aName)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return false;
    util::AutoReadLock alock(this);
    IExtPack *pPack = findExtPack(aName);
    return pPack && packIsUsable(pPack);
}

void ExtPackManager::logInstalledPacks()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    util::AutoReadLock alock(this);
    RTLogRelPrintf("Installed Extension Packs:\n");
    for (ComPtr<IExtPack> const &pPack : mInstalledExtPacks)
    {
        ULONG uRevision = 0;
        pPack->get_Revision(&uRevision);
        com::Utf8Str const strName = packText(pPack, &IExtPackBase::get_Name);
        com::Utf8Str const strVersion = packText(pPack, &IExtPackBase::get_Version);
        com::Utf8Str const strQrde = packText(pPack, &IExtPackBase::get_QRDEModule);
        if (packIsUsable(pPack))
            RTLogRelPrintf("  %s (Version: %s r%u; QRDE Module: %s)\n", strName.c_str(), strVersion.c_str(),
                           uRevision, strQrde.c_str());
        else
            RTLogRelPrintf("  %s (Version: %s r%u; QRDE Module: %s unusable because of '%s')\n", strName.c_str(),
                           strVersion.c_str(), uRevision, strQrde.c_str(),
                           packText(pPack, &IExtPackBase::get_WhyUnusable).c_str());
    }
    if (mInstalledExtPacks.empty())
        RTLogRelPrintf("  None installed!\n");
}

// The packs' hooks live in their main modules, which the pack objects load; with no pack
// loaded the broadcasts reach nobody.
void ExtPackManager::callAllServerReadyHooks()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    util::AutoWriteLock alock(this);
}

void ExtPackManager::callAllVmCreatedHooks(IMachine *)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    util::AutoWriteLock alock(this);
}

// ---- IExtPackManager ----

HRESULT ExtPackManager::get_InstalledExtPacks(SAFEARRAY **a_paExtPacks)
{
    if (!a_paExtPacks)
        return outPointerCheck(a_paExtPacks, "a_paExtPacks");
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    com::SafeIfaceArray<IExtPack> aPacks(mInstalledExtPacks);
    aPacks.detachTo(a_paExtPacks);
    return S_OK;
}

HRESULT ExtPackManager::Find(BSTR a_bstrName, IExtPack **a_pExtPack)
{
    HRESULT hrc = argumentNotNullCheck(a_bstrName, "a_bstrName");
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(a_pExtPack, "a_pExtPack");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    IExtPack *pPack = findExtPack(com::Utf8Str(a_bstrName));
    if (!pPack)
        return QUIL_E_OBJECT_NOT_FOUND;
    return pPack->QueryInterface(comIIDOf<IExtPack>(), reinterpret_cast<void **>(a_pExtPack));
}

HRESULT ExtPackManager::OpenExtPackFile(BSTR a_bstrTarball, IExtPackFile **a_ppExtPackFile)
{
    HRESULT hrc = argumentNotNullCheck(a_bstrTarball, "a_bstrTarball");
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(a_ppExtPackFile, "a_ppExtPackFile");
    if (FAILED(hrc))
        return hrc;
    if (mContext != ExtPackContext::ServerProcess)
        return E_UNEXPECTED;
    return notImplemented("ExtPackManager::OpenExtPackFile");
}

HRESULT ExtPackManager::Uninstall(BSTR, BOOL, BSTR, IProgress **)
{
    return notImplemented("ExtPackManager::Uninstall");
}

HRESULT ExtPackManager::Cleanup()
{
    return notImplemented("ExtPackManager::Cleanup");
}

HRESULT ExtPackManager::QueryAllPlugInsForFrontend(BSTR a_bstrFrontend, SAFEARRAY **a_pabstrPlugInModules)
{
    HRESULT const hrc = argumentNotNullCheck(a_bstrFrontend, "a_bstrFrontend");
    if (FAILED(hrc))
        return hrc;
    if (!a_pabstrPlugInModules)
        return outPointerCheck(a_pabstrPlugInModules, "a_pabstrPlugInModules");
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    com::SafeArray<BSTR> aModules;
    aModules.detachTo(a_pabstrPlugInModules);
    return S_OK;
}

HRESULT ExtPackManager::IsExtPackUsable(BSTR a_bstrExtPack, BOOL *aUsable)
{
    HRESULT const hrc = argumentNotNullCheck(a_bstrExtPack, "a_bstrExtPack");
    if (FAILED(hrc))
        return hrc;
    if (!aUsable)
        return E_POINTER;
    *aUsable = isExtPackUsable(com::Utf8Str(a_bstrExtPack)) ? TRUE : FALSE;
    return S_OK;
}
