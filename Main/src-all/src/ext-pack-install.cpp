// ExtPackManager: pack files, the install and uninstall jobs on their threads, and the clean-up.
// The install helper program does the writing below the base folder; the manager checks
// before, reloads the pack after, and calls its hooks.
#include "ext-pack-jobs.h"
#include "ext-pack-text.h"

#include <main/auto-caller.h>
#include <main/ext-pack-file.h>
#include <main/ext-pack-manager.h>
#include <main/ext-pack-module.h>
#include <main/ext-pack.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/error-info.h>
#include <glue/result-codes.h>

#include <rt/err.h>
#include <rt/log.h>
#include <rt/thread.h>

#include <cstring>
#include <new>

namespace {

template <class Job>
void extPackRunJob(Job &rJob);

template <>
void extPackRunJob(ExtPackInstallJob &rJob)
{
    HRESULT const hrc = rJob.manager->performInstall(rJob.packFile, rJob.replace, rJob.displayInfo);
    rJob.progress->notifyComplete(hrc);
}

template <>
void extPackRunJob(ExtPackUninstallJob &rJob)
{
    HRESULT const hrc = rJob.manager->performUninstall(rJob.name, rJob.forced, rJob.displayInfo);
    rJob.progress->notifyComplete(hrc);
}

template <class Job>
int extPackJobThread(RTTHREAD /*hThreadSelf*/, void *pvJob)
{
    std::unique_ptr<Job> pJob(static_cast<Job *>(pvJob));
    extPackRunJob(*pJob);
    // The job (its progress, its pack file) goes while the manager waits for it. The reference
    // kept here may be the manager's last: its release comes after the end is counted.
    ComObjPtr<ExtPackManager> const pManager = pJob->manager;
    pJob.reset();
    pManager->jobEnded();
    return VINF_SUCCESS;
}

template <class Job>
HRESULT extPackStartJobThread(QuillstoneBase *pObj, std::unique_ptr<Job> pJob, const char *pszThread,
                              IProgress **aProgress)
{
    ComObjPtr<Progress> const pProgress = pJob->progress;
    ComObjPtr<ExtPackManager> const pManager = pJob->manager;
    // Counted while the manager is sure to be ready: its uninit then waits for the job.
    AutoCaller managerCaller(pManager);
    if (FAILED(managerCaller.rc()))
    {
        pProgress->notifyComplete(managerCaller.rc());
        return managerCaller.rc();
    }
    pManager->jobStarting();
    // Nobody waits for the thread: the progress tells the end, the manager counts it.
    int const vrc = RTThreadCreate(nullptr, extPackJobThread<Job>, pJob.get(), 0, RTTHREADTYPE_DEFAULT, 0, pszThread);
    if (RT_FAILURE(vrc))
    {
        pManager->jobEnded();
        HRESULT const hrc = pObj->setError(QUIL_E_RUNTIME_ERROR, "RTThreadCreate failed with %Rrc", vrc);
        // Registered with the root object already, it must not stay there unfinished.
        pProgress->notifyComplete(hrc);
        return hrc;
    }
    pJob.release(); // the thread's now
    if (aProgress)
        pProgress.queryInterfaceTo(aProgress);
    return S_OK;
}

} // namespace

HRESULT extPackNewJobProgress(ComObjPtr<Progress> &rpProgress, ProgressRegistry *aRegistry, IUnknown *aInitiator,
                              const char *pszDescription)
{
    HRESULT const hrc = rpProgress.createObject();
    if (FAILED(hrc))
        return hrc;
    com::Bstr const bstrDescription(pszDescription);
    return rpProgress->init(aRegistry, aInitiator, bstrDescription.raw(), FALSE /*aCancelable*/, 1, 1,
                            bstrDescription.raw(), 1);
}

HRESULT extPackStartJob(QuillstoneBase *pObj, std::unique_ptr<ExtPackInstallJob> pJob, IProgress **aProgress)
{
    return extPackStartJobThread(pObj, std::move(pJob), "ExtPackInst", aProgress);
}

HRESULT extPackStartJob(QuillstoneBase *pObj, std::unique_ptr<ExtPackUninstallJob> pJob, IProgress **aProgress)
{
    return extPackStartJobThread(pObj, std::move(pJob), "ExtPackUninst", aProgress);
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
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();

    ComObjPtr<ExtPackFile> pFile;
    hrc = pFile.createObject();
    if (SUCCEEDED(hrc))
        hrc = pFile->initFromTarball(com::Utf8Str(a_bstrTarball), this, mProgressRegistry);
    if (SUCCEEDED(hrc))
        hrc = pFile.queryInterfaceTo(a_ppExtPackFile);
    return hrc;
}

HRESULT ExtPackManager::Uninstall(BSTR a_bstrName, BOOL a_fForcedRemoval, BSTR a_bstrDisplayInfo,
                                  IProgress **a_ppProgress)
{
    HRESULT hrc = argumentNotNullCheck(a_bstrName, "a_bstrName");
    if (FAILED(hrc))
        return hrc;
    if (a_ppProgress)
        *a_ppProgress = nullptr;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    try
    {
        auto pJob = std::make_unique<ExtPackUninstallJob>();
        pJob->manager = this;
        pJob->name = com::Utf8Str(a_bstrName);
        pJob->forced = a_fForcedRemoval != FALSE;
        pJob->displayInfo = com::Utf8Str(a_bstrDisplayInfo);
        hrc = extPackNewJobProgress(pJob->progress, mProgressRegistry, static_cast<IExtPackManager *>(this),
                                    "Uninstalling extension pack");
        if (FAILED(hrc))
            return hrc;
        return extPackStartJob(this, std::move(pJob), a_ppProgress);
    }
    catch (const std::bad_alloc &)
    {
        return E_OUTOFMEMORY;
    }
}

HRESULT ExtPackManager::Cleanup()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    return runSetUidToRootHelper(nullptr, "cleanup", {"--base-dir", mBaseDir.c_str()});
}

HRESULT ExtPackManager::performInstall(ExtPackFile *aFile, bool aReplace, const com::Utf8Str &aDisplayInfo)
{
    if (mContext != ExtPackContext::ServerProcess)
        return E_UNEXPECTED;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    AutoCaller fileCaller(aFile);
    if (FAILED(fileCaller.rc()))
        return fileCaller.rc();

    HRESULT hrc = S_OK;
    {
        util::AutoWriteLock alock(this);
        try
        {
            com::Utf8Str const strName(aFile->name());
            const char *const pszName = strName.c_str();
            ExtPack *pPack = nullptr;
            hrc = refreshExtPack(strName, false, &pPack);
            bool const fReplacing = SUCCEEDED(hrc) && pPack && aReplace;
            if (fReplacing)
                hrc = pPack->callUninstallHookAndUnload(mRoot, false /*aForced*/);
            else if (SUCCEEDED(hrc) && pPack)
                hrc = setError(E_FAIL,
                               "Extension pack '%s' is already installed. In case of a reinstallation, please uninstall it first",
                               pszName);
            if (SUCCEEDED(hrc))
            {
                std::vector<const char *> aOptions = {"--base-dir", mBaseDir.c_str(),  "--cert-dir", mCertificateDir.c_str(),
                                                      "--name",     pszName,           "--tarball",  aFile->tarballPath().c_str()};
                if (fReplacing)
                    aOptions.push_back("--replace");
                hrc = runSetUidToRootHelper(&aDisplayInfo, "install", aOptions);
                if (FAILED(hrc))
                {
                    // Take in what the helper left on disk; the failure stays the helper's.
                    com::ErrorInfoKeeper eik;
                    refreshExtPack(strName, false, nullptr);
                }
                else
                {
                    hrc = refreshExtPack(strName, true, &pPack);
                    if (SUCCEEDED(hrc) && !pPack)
                        hrc = setError(E_FAIL, "Installing extension pack '%s' failed under mysterious circumstances",
                                       pszName);
                    else if (SUCCEEDED(hrc))
                    {
                        char szMsg[3072];
                        szMsg[0] = '\0';
                        ExtPackErrorInfo ErrInfo = {kExtPackErrorInfoMagic | kExtPackErrorInfoStatic, 0, sizeof(szMsg),
                                                    szMsg, {}};
                        pPack->callInstalledHook(mRoot, &alock, &ErrInfo);
                        szMsg[sizeof(szMsg) - 1] = '\0';
                        // The module's message may be any bytes.
                        com::Utf8Str const strMsg = extPackSafeText(szMsg, std::strlen(szMsg));
                        if (RT_FAILURE(ErrInfo.rc))
                        {
                            RTLogRelPrintf("ExtPackManager: Installated hook for '%s' failed: %Rrc - %s\n", pszName,
                                           ErrInfo.rc, strMsg.c_str());
                            // The pack's object stays listed until the next refresh.
                            if (ErrInfo.rc == VERR_EXTPACK_UNSUPPORTED_HOST_UNINSTALL)
                                runSetUidToRootHelper(&aDisplayInfo, "uninstall",
                                                      {"--base-dir", mBaseDir.c_str(), "--name", pszName, "--forced"});
                            hrc = setError(E_FAIL, "The installation hook failed: %Rrc - %s", ErrInfo.rc,
                                           strMsg.c_str());
                        }
                        else
                            RTLogRelPrintf("ExtPackManager: Successfully installed extension pack '%s'.\n", pszName);
                    }
                }
            }
        }
        catch (const std::bad_alloc &)
        {
            hrc = E_OUTOFMEMORY;
        }
    }
    // A newly loaded pack learns that the server is ready.
    callAllServerReadyHooks();
    return hrc;
}

HRESULT ExtPackManager::performUninstall(const com::Utf8Str &aName, bool aForced, const com::Utf8Str &aDisplayInfo)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();

    HRESULT hrc = S_OK;
    {
        util::AutoWriteLock alock(this);
        try
        {
            const char *const pszName = aName.c_str();
            ExtPack *pPack = nullptr;
            hrc = refreshExtPack(aName, false, &pPack);
            if (SUCCEEDED(hrc) && !pPack)
                RTLogRelPrintf("ExtPackManager: Extension pack '%s' is not installed, so nothing to uninstall.\n",
                               pszName);
            else if (SUCCEEDED(hrc))
            {
                hrc = pPack->callUninstallHookAndUnload(mRoot, aForced);
                if (SUCCEEDED(hrc))
                {
                    std::vector<const char *> aOptions = {"--base-dir", mBaseDir.c_str(), "--name", pszName};
                    if (aForced)
                        aOptions.push_back("--forced");
                    hrc = runSetUidToRootHelper(&aDisplayInfo, "uninstall", aOptions);
                    if (FAILED(hrc))
                    {
                        com::ErrorInfoKeeper eik;
                        refreshExtPack(aName, false, nullptr);
                    }
                    else
                    {
                        hrc = refreshExtPack(aName, false, &pPack);
                        if (SUCCEEDED(hrc) && pPack)
                            hrc = setError(E_FAIL, "Uninstall extension pack '%s' failed under mysterious circumstances",
                                           pszName);
                        else if (SUCCEEDED(hrc))
                            RTLogRelPrintf("ExtPackManager: Successfully uninstalled extension pack '%s'.\n", pszName);
                    }
                }
            }
        }
        catch (const std::bad_alloc &)
        {
            hrc = E_OUTOFMEMORY;
        }
    }
    if (mContext == ExtPackContext::ServerProcess)
        callAllServerReadyHooks();
    return hrc;
}
