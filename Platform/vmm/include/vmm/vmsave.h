// Saving a VM to a file or a stream (live while it runs) and restoring it.
#pragma once

#include <vmm/ssm.h>
#include <vmm/vm.h>

/** Progress in percent; a failure cancels the operation. */
using PFNVMPROGRESS = int (*)(PVM pVM, unsigned uPercent, void *pvUser);

/**
 * Saves the VM. A running VM is saved live (states 6, then 12 and 14 for the final pass) and
 * the call returns VINF_SSM_LIVE_SUSPENDED with *pfSuspended set; a suspended VM is saved in
 * one pass (state 16). The VM ends suspended (13) either way; the caller resumes it or powers
 * it off. A failed or cancelled save deletes the file and leaves the VM running when it was
 * never suspended, else suspended with *pfSuspended set.
 */
int VMR3Save(PVM pVM, const char *pszFilename, bool fContinueAfterwards, PFNVMPROGRESS pfnProgress,
             void *pvUser, bool *pfSuspended);
/** VMR3Save over a stream, ending the live passes when the rest fits cMsMaxDowntime. */
int VMR3Teleport(PVM pVM, uint32_t cMsMaxDowntime, PCSSMSTRMOPS pStreamOps, void *pvStreamOpsUser,
                 PFNVMPROGRESS pfnProgress, void *pvProgressUser, bool *pfSuspended);
/**
 * Restores a created (1) VM: loading (2), then suspended (13). Units are matched by name and
 * instance; a unit the file lacks is not called. A failure leaves state 27, which powers off.
 */
int VMR3LoadFromFile(PVM pVM, const char *pszFilename, PFNVMPROGRESS pfnProgress, void *pvUser);
int VMR3LoadFromStream(PVM pVM, PCSSMSTRMOPS pStreamOps, void *pvStreamOpsUser, PFNVMPROGRESS pfnProgress,
                       void *pvProgressUser);
