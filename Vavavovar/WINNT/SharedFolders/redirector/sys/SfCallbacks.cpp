// The callback table the redirector registers with the library, and the callbacks whose answer
// is fixed.
#include "SfDriver.h"
#include "SfShares.h"

#include <nt/status.h>

#include <cstring>

namespace {

NTSTATUS sfStart(PRX_CONTEXT, PRDBSS_DEVICE_OBJECT) noexcept
{
    return SfStateStarted(g_SfState);
}

NTSTATUS sfSucceed(PRX_CONTEXT) noexcept { return STATUS_SUCCESS; }
NTSTATUS sfNotImplemented(PRX_CONTEXT) noexcept { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS sfInvalidDeviceRequest(PRX_CONTEXT) noexcept { return STATUS_INVALID_DEVICE_REQUEST; }
NTSTATUS sfStop(PRX_CONTEXT, PRDBSS_DEVICE_OBJECT) noexcept { return STATUS_SUCCESS; }
NTSTATUS sfDeallocateForFcb(PMRX_FCB) noexcept { return STATUS_SUCCESS; }
NTSTATUS sfForceClosed(PMRX_SRV_OPEN) noexcept { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS sfComputeNewBufferingState(PMRX_SRV_OPEN, PVOID, PULONG) noexcept { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS sfCompleteBufferingStateChange(PRX_CONTEXT, PMRX_SRV_OPEN, PVOID) noexcept
{
    return STATUS_NOT_IMPLEMENTED;
}
NTSTATUS sfUpdateNetRootState(PRX_CONTEXT) noexcept { return STATUS_NOT_IMPLEMENTED; }

} // namespace

void SfFillDispatch(MINIRDR_DISPATCH *p) noexcept
{
    std::memset(p, 0, sizeof(*p));
    p->NodeTypeCode = RDBSS_NTC_MINIRDR_DISPATCH;
    p->NodeByteSize = sizeof(MINIRDR_DISPATCH);
    p->MRxFlags = RDBSS_MANAGE_NET_ROOT_EXTENSION | RDBSS_MANAGE_FOBX_EXTENSION;
    p->MRxNetRootSize = sizeof(SfNetRootExtension);
    p->MRxFobxSize = kcbSfFobxExtension;

    p->MRxStart = sfStart;
    p->MRxStop = sfStop;
    p->MRxCreate = SfCreate;
    p->MRxCollapseOpen = sfNotImplemented;
    p->MRxShouldTryToCollapseThisOpen = sfNotImplemented;
    p->MRxFlush = SfFlush;
    p->MRxZeroExtend = sfNotImplemented;
    p->MRxTruncate = SfTruncate;
    p->MRxCleanupFobx = SfCleanupFobx;
    p->MRxCloseSrvOpen = sfSucceed;
    p->MRxDeallocateForFcb = sfDeallocateForFcb;
    p->MRxDeallocateForFobx = SfDeallocateForFobx;
    p->MRxForceClosed = sfForceClosed;
    p->MRxQueryDirectory = SfQueryDirectory;
    p->MRxQueryFileInfo = SfQueryFileInfo;
    p->MRxSetFileInfo = SfSetFileInfo;
    p->MRxSetFileInfoAtCleanup = sfNotImplemented;
    p->MRxQueryEaInfo = sfSucceed;
    p->MRxSetEaInfo = sfNotImplemented;
    p->MRxQuerySdInfo = sfNotImplemented;
    p->MRxSetSdInfo = sfNotImplemented;
    p->MRxQueryVolumeInfo = SfQueryVolumeInfo;
    p->MRxComputeNewBufferingState = sfComputeNewBufferingState;
    p->MRxLowIOSubmit[LOWIO_OP_READ] = SfRead;
    p->MRxLowIOSubmit[LOWIO_OP_WRITE] = SfWrite;
    p->MRxLowIOSubmit[LOWIO_OP_SHAREDLOCK] = SfLocks;
    p->MRxLowIOSubmit[LOWIO_OP_EXCLUSIVELOCK] = SfLocks;
    p->MRxLowIOSubmit[LOWIO_OP_UNLOCK] = SfLocks;
    p->MRxLowIOSubmit[LOWIO_OP_UNLOCK_MULTIPLE] = SfLocks;
    p->MRxLowIOSubmit[LOWIO_OP_FSCTL] = sfInvalidDeviceRequest;
    p->MRxLowIOSubmit[LOWIO_OP_IOCTL] = sfInvalidDeviceRequest;
    p->MRxLowIOSubmit[LOWIO_OP_NOTIFY_CHANGE_DIRECTORY] = sfNotImplemented;
    p->MRxExtendForCache = SfExtendFile;
    p->MRxExtendForNonCache = SfExtendFile;
    p->MRxCompleteBufferingStateChangeRequest = sfCompleteBufferingStateChange;
    p->MRxCreateVNetRoot = SfCreateVNetRoot;
    p->MRxFinalizeVNetRoot = SfFinalizeVNetRoot;
    p->MRxFinalizeNetRoot = SfFinalizeNetRoot;
    p->MRxUpdateNetRootState = sfUpdateNetRootState;
    p->MRxExtractNetRootName = SfExtractNetRootNameCallback;
    p->MRxCreateSrvCall = SfCreateSrvCall;
    p->MRxSrvCallWinnerNotify = SfSrvCallWinnerNotify;
    p->MRxFinalizeSrvCall = SfFinalizeSrvCall;
    p->MRxDevFcbXXXControlFile = SfDevFcbXXXControlFile;
}
