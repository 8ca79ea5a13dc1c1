// The install and uninstall jobs: what a job carries to its thread, and their start.
#pragma once

#include <main/ext-pack-file.h>
#include <main/ext-pack-manager.h>
#include <main/progress.h>

#include <glue/com-ptr.h>
#include <glue/utf8str.h>

#include <memory>

/** Made by ExtPackFile::Install, owned and freed by its thread "ExtPackInst". */
struct ExtPackInstallJob
{
    ComObjPtr<ExtPackFile> packFile;
    bool replace = false;
    com::Utf8Str displayInfo;
    ComObjPtr<ExtPackManager> manager;
    ComObjPtr<Progress> progress;
};

/** Made by ExtPackManager::Uninstall, owned and freed by its thread "ExtPackUninst". */
struct ExtPackUninstallJob
{
    ComObjPtr<ExtPackManager> manager;
    com::Utf8Str name;
    bool forced = false;
    com::Utf8Str displayInfo;
    ComObjPtr<Progress> progress;
};

/** The progress of a job: not cancelable, one operation of weight 1 named as the whole. */
HRESULT extPackNewJobProgress(ComObjPtr<Progress> &rpProgress, ProgressRegistry *aRegistry, IUnknown *aInitiator,
                              const char *pszDescription);

/**
 * Starts the job on its thread, which owns it from then on, and hands out its progress in
 * *aProgress (optional); the job's manager counts it until its thread is done with it. A
 * manager no longer ready is its E_ACCESSDENIED, and a thread that cannot be made is
 * QUIL_E_RUNTIME_ERROR "RTThreadCreate failed with %Rrc" set on pObj; the progress then
 * completes with that failure and the job is freed.
 */
HRESULT extPackStartJob(QuillstoneBase *pObj, std::unique_ptr<ExtPackInstallJob> pJob, IProgress **aProgress);
HRESULT extPackStartJob(QuillstoneBase *pObj, std::unique_ptr<ExtPackUninstallJob> pJob, IProgress **aProgress);
