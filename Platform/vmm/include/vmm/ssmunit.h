// Saved-state units of a VM: who saves and loads what, the cancel call and the load-time
// configuration error. The unit's data goes through the put/get calls of <vmm/ssm.h>.
#pragma once

#include <vmm/ssm.h>
#include <vmm/vm.h>

#include <cstdarg>

// Live callbacks run on the saving thread while the VM still runs; the others on an emulation
// thread with the VM stopped. Save callbacks report failures through the handle (a failed put
// stays failed); load callbacks return a status.
using PFNSSMEXTLIVEPREP = int (*)(PSSMHANDLE pSSM, void *pvUser);
using PFNSSMEXTLIVEEXEC = int (*)(PSSMHANDLE pSSM, void *pvUser, uint32_t uPass);
/** VINF_SUCCESS (done for now), VINF_SSM_VOTE_FOR_ANOTHER_PASS, VINF_SSM_VOTE_DONE_DONT_CALL_AGAIN or a failure. */
using PFNSSMEXTLIVEVOTE = int (*)(PSSMHANDLE pSSM, void *pvUser, uint32_t uPass);
using PFNSSMEXTSAVEPREP = void (*)(PSSMHANDLE pSSM, void *pvUser);
using PFNSSMEXTSAVEEXEC = void (*)(PSSMHANDLE pSSM, void *pvUser);
using PFNSSMEXTSAVEDONE = void (*)(PSSMHANDLE pSSM, void *pvUser);
using PFNSSMEXTLOADPREP = int (*)(PSSMHANDLE pSSM, void *pvUser);
using PFNSSMEXTLOADEXEC = int (*)(PSSMHANDLE pSSM, void *pvUser, uint32_t uVersion, uint32_t uPass);
using PFNSSMEXTLOADDONE = int (*)(PSSMHANDLE pSSM, void *pvUser);

/**
 * Registers a unit by name and instance (VERR_SSM_UNIT_EXISTS when taken). Any thread, any
 * state before the VM is destroyed; a save or load already running keeps the units it started with.
 */
int SSMR3RegisterExternal(PVM pVM, const char *pszName, uint32_t iInstance, uint32_t uVersion, size_t cbGuess,
                          PFNSSMEXTLIVEPREP pfnLivePrep, PFNSSMEXTLIVEEXEC pfnLiveExec,
                          PFNSSMEXTLIVEVOTE pfnLiveVote, PFNSSMEXTSAVEPREP pfnSavePrep,
                          PFNSSMEXTSAVEEXEC pfnSaveExec, PFNSSMEXTSAVEDONE pfnSaveDone,
                          PFNSSMEXTLOADPREP pfnLoadPrep, PFNSSMEXTLOADEXEC pfnLoadExec,
                          PFNSSMEXTLOADDONE pfnLoadDone, void *pvUser);

/**
 * Makes the running save or load fail with VERR_SSM_CANCELLED. VERR_SSM_NO_PENDING_OPERATION
 * when none runs, VERR_SSM_ALREADY_CANCELLED the second time.
 */
int SSMR3Cancel(PVM pVM);

/**
 * For a load callback whose configuration differs from the saved one: reports the message as
 * a VM error and returns VERR_SSM_LOAD_CONFIG_MISMATCH for the callback to return.
 */
int SSMR3SetCfgError(PSSMHANDLE pSSM, const char *pszFile, unsigned iLine, const char *pszFunction,
                     const char *pszFormat, ...);
int SSMR3SetCfgErrorV(PSSMHANDLE pSSM, const char *pszFile, unsigned iLine, const char *pszFunction,
                      const char *pszFormat, va_list va);
