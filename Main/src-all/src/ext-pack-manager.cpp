// ExtPackManager: where packs live, the scan of the base folder, the lookups over the installed
// packs and the broadcasts to their hooks.
//
// Linux notes:
// - The install base is "ExtensionPacks" and the certificates "ExtPackCertificates" beside
//   the running program: the application's private folders are the program's own folder here.
#include "ext-pack-assert.h"

#include <main/ext-pack-manager.h>

#include <main/auto-caller.h>
#include <main/auto-init-scope.h>
#include <main/ext-pack-util.h>
#include <main/ext-pack.h>
#include <main/status-conversion.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <rt/dir.h>
#include <rt/err.h>
#include <rt/log.h>
#include <rt/path.h>

#include <cstring>
#include <memory>
#include <new>
#include <optional>

namespace {

/** pfnDir's folder joined with aName; a runtime status. */
int extPackPrivateFolder(int (*pfnDir)(char *, size_t) noexcept, const char *pszName, com::Utf8Str &aFolder)
{
    char szPath[4100];
    int vrc = pfnDir(szPath, sizeof(szPath));
    if (RT_SUCCESS(vrc))
        vrc = RTPathAppend(szPath, sizeof(szPath), pszName);
    if (RT_SUCCESS(vrc))
        aFolder = szPath;
    return vrc;
}

struct ExtPackDirCloser
{
    void operator()(RTDIRHANDLE hDir) const noexcept { RTDirClose(hDir); }
};

/**
 * The folders in pszDir (links not followed, "." and ".." left out), one by one: fnEntry gets
 * each name and answers whether to go on. False when the folder cannot be opened; a read error
 * other than the end is logged as an internal failure.
 */
template <class Fn>
bool extPackForEachFolderIn(const char *pszDir, const char *pszFunction, Fn &&fnEntry)
{
    RTDIRHANDLE hDirOpened = NIL_RTDIRHANDLE;
    if (RT_FAILURE(RTDirOpen(&hDirOpened, pszDir)))
        return false;
    std::unique_ptr<RTDIRINT, ExtPackDirCloser> const hDir(hDirOpened);
    for (;;)
    {
        RTDIRLISTENTRYEX Entry;
        size_t cbEntry = sizeof(Entry);
        int const vrc = RTDirReadEx(hDir.get(), &Entry, &cbEntry, RTFSOBJATTRADD_NOTHING, RTPATH_F_ON_LINK);
        if (RT_FAILURE(vrc))
        {
            if (vrc != VERR_NO_MORE_FILES)
                extPackLogAssertion("vrc == VERR_NO_MORE_FILES", __FILE__, __LINE__, pszFunction, vrc);
            return true;
        }
        if (!RTFS_IS_DIRECTORY(Entry.Info.Attr.fMode) || !strcmp(Entry.szName, ".") || !strcmp(Entry.szName, ".."))
            continue;
        if (!fnEntry(Entry.szName))
            return true;
    }
}

} // namespace

ExtPackManager::ExtPackManager() = default;
ExtPackManager::~ExtPackManager() = default;

HRESULT ExtPackManager::initExtPackManager(IQuillstone *aRoot, ProgressRegistry *aProgressRegistry,
                                           ExtPackContext aContext)
{
    return initCommon(aRoot, aProgressRegistry, aContext, nullptr, nullptr);
}

HRESULT ExtPackManager::initExtPackManager(IQuillstone *aRoot, ProgressRegistry *aProgressRegistry,
                                           ExtPackContext aContext, const com::Utf8Str &aBaseDir,
                                           const com::Utf8Str &aCertificateDir)
{
    return initCommon(aRoot, aProgressRegistry, aContext, &aBaseDir, &aCertificateDir);
}

HRESULT ExtPackManager::initCommon(IQuillstone *aRoot, ProgressRegistry *aProgressRegistry, ExtPackContext aContext,
                                   const com::Utf8Str *aBaseDir, const com::Utf8Str *aCertificateDir)
{
    AutoInitScope autoInitScope(this);
    if (!autoInitScope.isOk())
        return E_FAIL;

    HRESULT hrc = S_OK;
    try
    {
        if (aBaseDir && aCertificateDir)
        {
            mBaseDir = *aBaseDir;
            mCertificateDir = *aCertificateDir;
        }
        else
        {
            int vrc = extPackPrivateFolder(RTPathAppPrivateArchTop, "ExtensionPacks", mBaseDir);
            if (RT_SUCCESS(vrc))
                vrc = extPackPrivateFolder(RTPathAppPrivateNoArch, "ExtPackCertificates", mCertificateDir);
            if (RT_FAILURE(vrc))
            {
                extPackLogAssertion("RT_SUCCESS(vrc)", __FILE__, __LINE__, "ExtPackManager::initExtPackManager", vrc);
                return E_FAIL;
            }
        }
        mRoot = aRoot;
        mProgressRegistry = aProgressRegistry;
        mContext = aContext;

        // No base folder: no packs. Packs that fail their checks are kept as unusable; only
        // internal failures fail the manager.
        extPackForEachFolderIn(mBaseDir.c_str(), "ExtPackManager::initExtPackManager", [&](const char *pszEntry) {
            if (!isValidMangledExtPackName(pszEntry))
                return true;
            char szDir[4100];
            int const vrc = RTPathJoin(szDir, sizeof(szDir), mBaseDir.c_str(), pszEntry);
            if (RT_FAILURE(vrc))
            {
                extPackLogAssertion("RT_SUCCESS(vrc)", __FILE__, __LINE__, "ExtPackManager::initExtPackManager", vrc);
                hrc = E_UNEXPECTED;
                return true;
            }
            std::optional<RTCString> const strName = unmangleExtPackName(pszEntry);
            if (!strName)
            {
                extPackLogAssertion("pstrName", __FILE__, __LINE__, "ExtPackManager::initExtPackManager");
                hrc = E_UNEXPECTED;
                return true;
            }
            HRESULT const hrcPack = addExtPack(strName->c_str(), szDir);
            if (FAILED(hrcPack))
                hrc = hrcPack;
            return true;
        });
    }
    catch (const std::bad_alloc &)
    {
        hrc = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hrc))
        autoInitScope.markSucceeded();
    return hrc;
}

void ExtPackManager::uninit()
{
    AutoUninitScope autoUninitScope(this);
    if (autoUninitScope.isUninitDone())
        return;
    // A job that is still running (its thread may not have begun yet) ends before the root
    // object goes. No caller is left by now, so no new job can start.
    for (uint32_t cJobs = mcRunningJobs.load(); cJobs != 0; cJobs = mcRunningJobs.load())
        mcRunningJobs.wait(cJobs);
    mBaseDir = com::Utf8Str();
    mCertificateDir = com::Utf8Str();
    // Each pack ends (its unload hook, its module unloaded) with its last reference, which a
    // client may still hold.
    mInstalledExtPacks.clear();
    mRoot = nullptr;
    mProgressRegistry = nullptr;
}

void ExtPackManager::jobStarting() noexcept
{
    mcRunningJobs.fetch_add(1);
}

void ExtPackManager::jobEnded() noexcept
{
    if (mcRunningJobs.fetch_sub(1) == 1)
        mcRunningJobs.notify_all();
}

HRESULT ExtPackManager::addExtPack(const char *aName, const char *aDir, ExtPack **aExtPack)
{
    ComObjPtr<ExtPack> pPack;
    HRESULT hrc = pPack.createObject();
    if (SUCCEEDED(hrc))
        hrc = pPack->initFromDirectory(mContext, aName, aDir);
    if (FAILED(hrc))
        return hrc;
    mInstalledExtPacks.push_back(pPack);
    if (aExtPack)
        *aExtPack = pPack;
    return S_OK;
}

ExtPack *ExtPackManager::findExtPack(const com::Utf8Str &aName)
{
    for (ComObjPtr<ExtPack> const &pPack : mInstalledExtPacks)
    {
        RTCString const &strName = pPack->desc().name;
        if (strName.length() == aName.length() && strName.equalsIgnoreCase(aName))
            return pPack;
    }
    return nullptr;
}

void ExtPackManager::removeExtPack(const com::Utf8Str &aName)
{
    ExtPack *pPack = findExtPack(aName);
    for (auto it = mInstalledExtPacks.begin(); pPack && it != mInstalledExtPacks.end(); ++it)
        if (*it == pPack)
        {
            mInstalledExtPacks.erase(it);
            return;
        }
}

HRESULT ExtPackManager::refreshExtPack(const com::Utf8Str &aName, bool aUnusableIsError, ExtPack **aExtPack)
{
    if (aExtPack)
        *aExtPack = nullptr;
    ExtPack *pPack = findExtPack(aName);
    if (pPack)
    {
        bool fCanDelete = false;
        HRESULT const hrc = pPack->refresh(&fCanDelete);
        if (FAILED(hrc))
        {
            if (aExtPack)
                *aExtPack = pPack;
            return hrc;
        }
        if (fCanDelete)
        {
            removeExtPack(aName);
            pPack = nullptr;
        }
    }

    if (!pPack)
    {
        if (!isValidExtPackName(aName.c_str()))
            return setError(E_FAIL, "Invalid extension pack name specified");
        char szDir[4100];
        int vrc = calcExtPackDir(szDir, sizeof(szDir), mBaseDir.c_str(), aName.c_str());
        if (RT_FAILURE(vrc))
        {
            extPackLogAssertion("RT_SUCCESS(vrc)", __FILE__, __LINE__, "ExtPackManager::refreshExtPack", vrc);
            return E_FAIL;
        }
        com::Utf8Str strName(aName);
        RTFSOBJINFO Info;
        vrc = RTPathQueryInfoEx(szDir, &Info, RTFSOBJATTRADD_UNIX, RTPATH_F_ON_LINK);
        if (RT_FAILURE(vrc) || !RTFS_IS_DIRECTORY(Info.Attr.fMode))
        {
            // The folder may be there in other letter case.
            com::Utf8Str const strWanted(RTPathFilename(szDir));
            bool fFound = false;
            HRESULT hrc = S_OK;
            extPackForEachFolderIn(mBaseDir.c_str(), "ExtPackManager::refreshExtPack", [&](const char *pszEntry) {
                if (!strWanted.equalsIgnoreCase(pszEntry))
                    return true;
                int const vrcJoin = RTPathJoin(szDir, sizeof(szDir), mBaseDir.c_str(), pszEntry);
                if (RT_FAILURE(vrcJoin))
                {
                    extPackLogAssertion("RT_SUCCESS(vrc)", __FILE__, __LINE__, "ExtPackManager::refreshExtPack",
                                        vrcJoin);
                    hrc = E_UNEXPECTED;
                }
                else if (std::optional<RTCString> strUnmangled = unmangleExtPackName(pszEntry))
                {
                    strName = *strUnmangled;
                    fFound = true;
                }
                return false;
            });
            if (!fFound)
                return hrc;
        }

        HRESULT const hrc = addExtPack(strName.c_str(), szDir, &pPack);
        if (FAILED(hrc))
            return hrc;
        if (pPack->isUsable())
            RTLogRelPrintf("ExtPackManager: Found extension pack '%s'.\n", pPack->desc().name.c_str());
        else
            RTLogRelPrintf("ExtPackManager: Found bad extension pack '%s': %s\n", pPack->desc().name.c_str(),
                           pPack->whyUnusable().c_str());
    }

    if (aExtPack)
        *aExtPack = pPack;
    if (aUnusableIsError && !pPack->isUsable())
        return setError(E_FAIL, "%s", pPack->whyUnusable().c_str());
    return S_OK;
}

HRESULT ExtPackManager::checkQrdeExtPack(const com::Utf8Str &aName)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    ExtPack *pPack = findExtPack(aName);
    if (!pPack)
        return setError(QUIL_E_OBJECT_NOT_FOUND, "No extension pack by the name '%s' was found", aName.c_str());
    return pPack->checkQrde();
}

HRESULT ExtPackManager::getQrdeLibraryPathForExtPack(const com::Utf8Str &aName, com::Utf8Str *aPath)
{
    if (!aPath)
        return E_POINTER;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    ExtPack *pPack = findExtPack(aName);
    if (!pPack)
        return setError(QUIL_E_OBJECT_NOT_FOUND, "No extension pack by the name '%s' was found", aName.c_str());
    return pPack->getQrdeModulePath(aPath);
}

HRESULT ExtPackManager::findDefaultQrdeExtPack(com::Utf8Str &aName)
{
    aName = com::Utf8Str();
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock alock(this);
    for (ComObjPtr<ExtPack> const &pPack : mInstalledExtPacks)
        if (pPack->offersDefaultQrde())
        {
            aName = pPack->desc().name;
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
    ExtPack *pPack = findExtPack(aName);
    return pPack && pPack->isUsable();
}

void ExtPackManager::logInstalledPacks()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    util::AutoReadLock alock(this);
    RTLogRelPrintf("Installed Extension Packs:\n");
    for (ComObjPtr<ExtPack> const &pPack : mInstalledExtPacks)
    {
        if (!pPack->hasData())
        {
            RTLogRelPrintf("  pExtPackData is NULL\n");
            continue;
        }
        ExtPackDesc const &rDesc = pPack->desc();
        if (pPack->isUsable())
            RTLogRelPrintf("  %s (Version: %s r%u; QRDE Module: %s)\n", rDesc.name.c_str(), rDesc.version.c_str(),
                           rDesc.revision, rDesc.qrdeModule.c_str());
        else
            RTLogRelPrintf("  %s (Version: %s r%u; QRDE Module: %s unusable because of '%s')\n", rDesc.name.c_str(),
                           rDesc.version.c_str(), rDesc.revision, rDesc.qrdeModule.c_str(),
                           pPack->whyUnusable().c_str());
    }
    if (mInstalledExtPacks.empty())
        RTLogRelPrintf("  None installed!\n");
}

// ---- Broadcasts ----

template <class Fn>
void ExtPackManager::walkReadyHooks(Fn &&fnCall)
{
    ComObjPtr<ExtPackManager> const pHold(this);
    util::AutoWriteLock alock(this);
    for (size_t i = 0; i < mInstalledExtPacks.size();)
        i = fnCall(static_cast<ExtPack *>(mInstalledExtPacks[i]), alock) ? 0 : i + 1;
}

template <class Fn>
void ExtPackManager::walkCopyOfPacks(Fn &&fnCall)
{
    ComObjPtr<ExtPackManager> const pHold(this);
    // Declared before the lock, so that the packs held here are let go without it.
    std::vector<ComObjPtr<ExtPack>> aPacks;
    util::AutoWriteLock alock(this);
    aPacks = mInstalledExtPacks;
    for (ComObjPtr<ExtPack> const &pPack : aPacks)
        if (!fnCall(static_cast<ExtPack *>(pPack), alock))
            break;
}

void ExtPackManager::callAllServerReadyHooks()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    walkReadyHooks(
        [&](ExtPack *pPack, util::AutoWriteLock &rLock) { return pPack->callServerReadyHook(mRoot, &rLock); });
}

void ExtPackManager::callAllConsoleReadyHooks(IConsole *aConsole)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    walkReadyHooks(
        [&](ExtPack *pPack, util::AutoWriteLock &rLock) { return pPack->callConsoleReadyHook(aConsole, &rLock); });
}

void ExtPackManager::callAllVmCreatedHooks(IMachine *aMachine)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    walkCopyOfPacks([&](ExtPack *pPack, util::AutoWriteLock &rLock) {
        pPack->callVmCreatedHook(mRoot, aMachine, &rLock);
        return true;
    });
}

int ExtPackManager::callAllVmConfigureVmmHooks(IConsole *aConsole, UVM *aVM)
{
    return callAllVmStatusHooks(&ExtPack::callVmConfigureVmmHook, aConsole, aVM);
}

int ExtPackManager::callAllVmPowerOnHooks(IConsole *aConsole, UVM *aVM)
{
    return callAllVmStatusHooks(&ExtPack::callVmPowerOnHook, aConsole, aVM);
}

int ExtPackManager::callAllVmStatusHooks(bool (ExtPack::*aCall)(IConsole *, UVM *, util::AutoLockBase *, int *),
                                         IConsole *aConsole, UVM *aVM)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return comResultToStatus(autoCaller.rc());
    int vrc = VINF_SUCCESS;
    walkCopyOfPacks([&](ExtPack *pPack, util::AutoWriteLock &rLock) {
        (pPack->*aCall)(aConsole, aVM, &rLock, &vrc);
        return RT_SUCCESS(vrc);
    });
    return RT_FAILURE(vrc) ? vrc : VINF_SUCCESS;
}

void ExtPackManager::callAllVmPowerOffHooks(IConsole *aConsole, UVM *aVM)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    walkCopyOfPacks([&](ExtPack *pPack, util::AutoWriteLock &rLock) {
        pPack->callVmPowerOffHook(aConsole, aVM, &rLock);
        return true;
    });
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
    ExtPack *pPack = findExtPack(com::Utf8Str(a_bstrName));
    if (!pPack)
        return QUIL_E_OBJECT_NOT_FOUND;
    return pPack->QueryInterface(comIIDOf<IExtPack>(), reinterpret_cast<void **>(a_pExtPack));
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
