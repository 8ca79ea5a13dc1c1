// The library's callbacks on server calls and net roots: the server-name check, the split of a
// path into share and rest, and the share mapped on the host with its first virtual net root.
#include "SfDriver.h"
#include "SfNetRootName.h"
#include "SfServerName.h"
#include "SfShares.h"

#include <nt/status.h>

namespace {

/** Answers a server call: ours when its name is one the redirector claims. */
void sfCheckSrvCall(PVOID pv)
{
    auto *pCallbackCtx = static_cast<PMRX_SRVCALL_CALLBACK_CONTEXT>(pv);
    PMRX_SRVCALLDOWN_STRUCTURE pCalldown = pCallbackCtx->SrvCalldownStructure;
    PUNICODE_STRING pName = pCalldown->SrvCall->pSrvCallName;
    // The verdict travels in Status, so it is stored before CallBack reports the result.
    pCallbackCtx->Status = SfIsOurServerName(pName->Buffer, pName->Length) ? STATUS_SUCCESS : STATUS_BAD_NETWORK_PATH;
    pCalldown->CallBack(pCallbackCtx);
}

} // namespace

NTSTATUS SfCreateSrvCall(PMRX_SRV_CALL, PMRX_SRVCALL_CALLBACK_CONTEXT pCallbackCtx) noexcept
{
    // Inside the library's own process the check runs at once; from another process a worker
    // thread does it. Either way the outcome reaches the library through the callback, hence
    // STATUS_PENDING on both paths.
    if (IoGetCurrentProcess() == RxGetRDBSSProcess())
        sfCheckSrvCall(pCallbackCtx);
    else
    {
        NTSTATUS rc = RxDispatchToWorkerThread(g_pSfRxDevice, DelayedWorkQueue, sfCheckSrvCall, pCallbackCtx);
        if (!NT_SUCCESS(rc))
        {
            // The worker will not run, so the callback has to be made here with the dispatch
            // error, or the server call would stay unanswered.
            pCallbackCtx->Status = rc;
            pCallbackCtx->SrvCalldownStructure->CallBack(pCallbackCtx);
        }
    }
    return STATUS_PENDING;
}

NTSTATUS SfSrvCallWinnerNotify(PMRX_SRV_CALL, BOOLEAN, PVOID) noexcept
{
    return STATUS_SUCCESS;
}

NTSTATUS SfFinalizeSrvCall(PMRX_SRV_CALL, BOOLEAN) noexcept
{
    return STATUS_SUCCESS;
}

void SfExtractNetRootNameCallback(PUNICODE_STRING pPath, PMRX_SRV_CALL pSrvCall, PUNICODE_STRING pNetRootName,
                                  PUNICODE_STRING pRest) noexcept
{
    SfNameSpan netRoot{}, rest{};
    SfExtractNetRootName({pPath->Buffer, pPath->Length}, pSrvCall->pSrvCallName->Length, &netRoot, &rest);
    // Both strings point into pPath's buffer without a copy. The USHORT casts lose nothing, since
    // neither part is longer than pPath, whose Length is itself a USHORT.
    pNetRootName->Buffer = const_cast<PWSTR>(netRoot.pwc);
    pNetRootName->Length = pNetRootName->MaximumLength = USHORT(netRoot.cb);
    if (pRest)
    {
        pRest->Buffer = const_cast<PWSTR>(rest.pwc);
        pRest->Length = pRest->MaximumLength = USHORT(rest.cb);
    }
}

NTSTATUS SfCreateVNetRoot(PMRX_CREATENETROOT_CONTEXT pCreateCtx) noexcept
{
    PMRX_V_NET_ROOT pVNetRoot = pCreateCtx->pVNetRoot;
    PMRX_NET_ROOT pNetRoot = pVNetRoot->pNetRoot;
    auto *pNetRootExt = static_cast<SfNetRootExtension *>(pNetRoot->Context);
    NTSTATUS rc;
    bool fTypeSet = false;
    if (pNetRoot->Type == NET_ROOT_PIPE || pNetRoot->Type == NET_ROOT_MAILSLOT)
    {
        pVNetRoot->Context = nullptr;
        rc = STATUS_NOT_SUPPORTED;
    }
    else if (pNetRootExt->pClient)
    {
        // A client in the extension means the share is already mapped, so a further virtual net
        // root reuses that root without a host call.
        rc = STATUS_SUCCESS;
        fTypeSet = true;
    }
    else
    {
        pNetRoot->MRxNetRootState = MRX_NET_ROOT_STATE_GOOD;
        PUNICODE_STRING pName = pNetRoot->pNetRootName;
        SfNameSpan share{};
        if (!SfShareNameOf({pName->Buffer, pName->Length}, pNetRoot->pSrvCall->pSrvCallName->Length, &share))
        {
            pNetRoot->MRxNetRootState = MRX_NET_ROOT_STATE_BAD;
            rc = STATUS_BAD_NETWORK_NAME;
        }
        else
        {
            rc = SfMapShare(&SfExtensionOf(g_pSfRxDevice)->client, share, pNetRootExt);
            // The types are set even when the host refuses the share; of the mapping's outcomes,
            // only a failed allocation leaves them alone.
            fTypeSet = rc != STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    if (fTypeSet)
    {
        SfNetRootTypes const types = SfDeviceTypeOf(pNetRoot->Type);
        pNetRoot->Type = NET_ROOT_TYPE(types.bNetRootType);
        pNetRoot->DeviceType = types.uDeviceType;
    }
    // Both statuses carry the same result and must be filled in before the callback; the return
    // value only says that the answer comes that way.
    pCreateCtx->VirtualNetRootStatus = rc;
    pCreateCtx->NetRootStatus = rc;
    pCreateCtx->Callback(pCreateCtx);
    return STATUS_PENDING;
}

NTSTATUS SfFinalizeVNetRoot(PMRX_V_NET_ROOT pVNetRoot, PBOOLEAN) noexcept
{
    auto *pNetRootExt = static_cast<SfNetRootExtension *>(pVNetRoot->pNetRoot->Context);
    // SfUnmapShare clears pClient, so finalizing another virtual net root of this share does
    // nothing, and a later SfCreateVNetRoot maps it again.
    if (pNetRootExt)
        SfUnmapShare(pNetRootExt);
    return STATUS_SUCCESS;
}

NTSTATUS SfFinalizeNetRoot(PMRX_NET_ROOT, PBOOLEAN) noexcept
{
    return STATUS_SUCCESS;
}
