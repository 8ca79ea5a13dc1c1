// Server calls, net roots and virtual net roots: set up through the mini-redirector's callbacks
// when a path under a new server or share is opened, finalized with the connection.
#include "rx-internal.h"

#include <nt/ke.h>

#include <algorithm>

namespace {

using rdbss::Device;
using rdbss::SrvCall;

// The answer side of the wait in rxSrvCall. The calldown structure lies on the waiting thread's
// stack, so it may be gone as soon as the event is set; Status has to be filled in before this is
// called.
void rxSrvCallDone(PMRX_SRVCALL_CALLBACK_CONTEXT pCallbackCtx)
{
    KeSetEvent(&pCallbackCtx->SrvCalldownStructure->FinishEvent, IO_NO_INCREMENT, FALSE);
}

void rxNetRootDone(PMRX_CREATENETROOT_CONTEXT pCreateCtx)
{
    KeSetEvent(&pCreateCtx->FinishEvent, IO_NO_INCREMENT, FALSE);
}

/** The extension the library manages for the mini-redirector, when its flags say so. */
void *rxExtension(std::vector<uint8_t> &ext, PMINIRDR_DISPATCH pDispatch, ULONG fManaged, ULONG cb)
{
    // Both conditions count: a size without its flag allocates nothing.
    if (!(pDispatch->MRxFlags & fManaged) || !cb)
        return nullptr;
    ext.assign(cb, 0);
    return ext.data();
}

// The count is a plain decrement, unlike that of virtual net roots, so callers hold the device's
// connectLock.
void rxDereferenceSrvCall(SrvCall *pSrvCall)
{
    if (--pSrvCall->cRefs == 0)
        delete pSrvCall;
}

// Needs connectLock as well. The net root holds a reference on its server call, which is given
// back before the net root's own memory goes.
void rxDereferenceNetRoot(NET_ROOT *pNetRoot)
{
    if (--pNetRoot->cRefs == 0)
    {
        rxDereferenceSrvCall(pNetRoot->pSrvCall);
        delete pNetRoot;
    }
}

/** The server call of "\server": found, or made and accepted by the mini-redirector. */
NTSTATUS rxSrvCall(PRX_CONTEXT pCtx, Device *pDev, const std::u16string &name, SrvCall **ppSrvCall)
{
    // A server call found here gets no extra reference; connectLock, held by Connect, keeps it in
    // place until a net root takes one.
    for (SrvCall *p : pDev->srvCalls)
        if (rdbss::SameName(p->name, name))
        {
            *ppSrvCall = p;
            return STATUS_SUCCESS;
        }
    PRDBSS_DEVICE_OBJECT pRxDev = pCtx->RxDeviceObject;
    PMINIRDR_DISPATCH pDispatch = pRxDev->Dispatch;
    auto *pSrvCall = new SrvCall();
    pSrvCall->name = name;
    rdbss::SetCounted(&pSrvCall->us, pSrvCall->name);
    pSrvCall->mrx.NodeTypeCode = RDBSS_NTC_SRVCALL;
    pSrvCall->mrx.NodeByteSize = sizeof(MRX_SRV_CALL);
    pSrvCall->mrx.RxDeviceObject = pRxDev;
    pSrvCall->mrx.pSrvCallName = &pSrvCall->us;
    pSrvCall->mrx.Context = rxExtension(pSrvCall->ext, pDispatch, RDBSS_MANAGE_SRV_CALL_EXTENSION,
                                        pDispatch->MRxSrvCallSize);

    MRX_SRVCALLDOWN_STRUCTURE calldown{};
    // A notification event stays signalled, so an answer given inside MRxCreateSrvCall, before the
    // wait starts, is not lost.
    KeInitializeEvent(&calldown.FinishEvent, NotificationEvent, FALSE);
    calldown.RxContext = pCtx;
    calldown.SrvCall = &pSrvCall->mrx;
    calldown.CallBack = rxSrvCallDone;
    MRX_SRVCALL_CALLBACK_CONTEXT &cbCtx = calldown.CallbackContexts[0];
    cbCtx.SrvCalldownStructure = &calldown;
    cbCtx.RxDeviceObject = pRxDev;
    // Preset to a failure, so a callback that signals without setting a status counts as a
    // refusal.
    cbCtx.Status = STATUS_BAD_NETWORK_PATH;
    NTSTATUS rc = STATUS_BAD_NETWORK_PATH;
    if (pDispatch->MRxCreateSrvCall)
    {
        // The return value is ignored; only the status in the callback context decides. The wait
        // that follows must not be cut short, because the other side still uses structures on this
        // stack.
        pDispatch->MRxCreateSrvCall(&pSrvCall->mrx, &cbCtx);
        // Answered through the callback, now or from another thread.
        KeWaitForSingleObject(&calldown.FinishEvent, Executive, KernelMode, FALSE, nullptr);
        rc = cbCtx.Status;
    }
    if (!NT_SUCCESS(rc))
    {
        delete pSrvCall;
        return rc;
    }
    if (pDispatch->MRxSrvCallWinnerNotify)
        pDispatch->MRxSrvCallWinnerNotify(&pSrvCall->mrx, TRUE, cbCtx.RecommunicateContext);
    // Listed only after acceptance, so a refused server leaves no entry and the next open asks
    // again.
    pDev->srvCalls.push_back(pSrvCall);
    *ppSrvCall = pSrvCall;
    return STATUS_SUCCESS;
}

/** Takes a net root out of the device's list and has the mini-redirector finalize it, and its
 *  server call after it when that was the server's last net root. */
void rxFinalizeNetRoot(Device *pDev, NET_ROOT *pNetRoot, BOOLEAN fForce)
{
    PMINIRDR_DISPATCH pDispatch = pNetRoot->pSrvCall->mrx.RxDeviceObject->Dispatch;
    // The flag and the removal come before the callback, so the net root is no longer found by
    // name and the search below for others on the server does not count it.
    pNetRoot->fFinalized = true;
    pDev->netRoots.remove(pNetRoot);
    // The callback gets the address of the local flag and may change it; the changed value is what
    // MRxFinalizeSrvCall receives.
    if (pDispatch->MRxFinalizeNetRoot)
        pDispatch->MRxFinalizeNetRoot(&pNetRoot->mrx, &fForce);
    SrvCall *pSrvCall = pNetRoot->pSrvCall;
    bool const fLastOnServer = std::none_of(pDev->netRoots.begin(), pDev->netRoots.end(),
                                            [&](NET_ROOT *p) { return p->pSrvCall == pSrvCall; });
    if (fLastOnServer && std::find(pDev->srvCalls.begin(), pDev->srvCalls.end(), pSrvCall) != pDev->srvCalls.end())
    {
        pDev->srvCalls.remove(pSrvCall);
        if (pDispatch->MRxFinalizeSrvCall)
            pDispatch->MRxFinalizeSrvCall(&pSrvCall->mrx, fForce);
        // Drops the list's reference only. The net root still holds its own, so the server call
        // lives until the net root is freed.
        rxDereferenceSrvCall(pSrvCall);
    }
    rxDereferenceNetRoot(pNetRoot);
}

// Call with connectLock held and with a reference of one's own. The last line drops the list's
// reference, and if that were the final one, DereferenceVNetRoot would lock connectLock a second
// time and deadlock.
void rxFinalizeVNetRoot(Device *pDev, V_NET_ROOT *pVNetRoot, BOOLEAN fForce)
{
    // A connection can be finalized more than once; later calls do nothing, so the list's
    // reference is dropped once.
    if (pVNetRoot->fFinalized)
        return;
    pVNetRoot->fFinalized = true;
    pDev->vNetRoots.remove(pVNetRoot);
    PMINIRDR_DISPATCH pDispatch = pVNetRoot->pRxDev->Dispatch;
    if (pDispatch->MRxFinalizeVNetRoot)
        pDispatch->MRxFinalizeVNetRoot(&pVNetRoot->mrx, &fForce);
    NET_ROOT *pNetRoot = pVNetRoot->pNetRoot;
    // cVNetRoots counts connections not yet finalized, while cRefs keeps the memory. With the same
    // share connected under two prefixes, the first finalization takes the count from 2 to 1 and
    // the net root stays; the second reaches 0 and finalizes it.
    if (--pNetRoot->cVNetRoots == 0 && !pNetRoot->fFinalized)
        rxFinalizeNetRoot(pDev, pNetRoot, fForce);
    rdbss::DereferenceVNetRoot(pVNetRoot);
}

} // namespace

namespace rdbss {

// On success the caller owns a reference and returns it with DereferenceVNetRoot. connectLock is
// held throughout, callbacks and waits included, so two opens cannot create the same record twice.
NTSTATUS Connect(PRX_CONTEXT pCtx, const std::u16string &prefix, const std::u16string &uncPath,
                 V_NET_ROOT **ppVNetRoot, std::u16string *pRest)
{
    PRDBSS_DEVICE_OBJECT pRxDev = pCtx->RxDeviceObject;
    PMINIRDR_DISPATCH pDispatch = pRxDev->Dispatch;
    Device *pDev = DeviceOf(pRxDev);
    if (uncPath.size() < 2 || uncPath[0] != u'\\')
        return STATUS_OBJECT_NAME_INVALID;
    // For "\server\share\a.txt" the second backslash is at 7, giving "\server". Without one, find
    // returns npos and the minimum takes the whole path.
    size_t const cwcServer = std::min(uncPath.find(u'\\', 1), uncPath.size());
    std::u16string const server = uncPath.substr(0, cwcServer);

    std::lock_guard<std::mutex> connecting(pDev->connectLock);
    SrvCall *pSrvCall = nullptr;
    NTSTATUS rc = rxSrvCall(pCtx, pDev, server, &pSrvCall);
    if (!NT_SUCCESS(rc))
        return rc;

    // The mini-redirector says where the share's name ends; the net root is named from the
    // start of the path.
    std::u16string path = uncPath;
    UNICODE_STRING usPath{}, usNetRoot{}, usRest{};
    SetCounted(&usPath, path);
    if (pDispatch->MRxExtractNetRootName)
        pDispatch->MRxExtractNetRootName(&usPath, &pSrvCall->mrx, &usNetRoot, &usRest);
    size_t cwcNetRoot = cwcServer;
    // The extracted name must point into path's buffer, since its end is computed as an offset.
    // For "\server\share\a.txt" with "\share" at 7 and a Length of 12 bytes, 7 + 6 = 13: the net
    // root is "\server\share" and the rest "\a.txt". A null Buffer leaves the server name alone as
    // net root.
    if (usNetRoot.Buffer)
        cwcNetRoot = size_t(usNetRoot.Buffer - path.data()) + usNetRoot.Length / sizeof(char16_t);
    cwcNetRoot = std::min(cwcNetRoot, path.size());
    std::u16string const netRootName = path.substr(0, cwcNetRoot);
    *pRest = path.substr(cwcNetRoot);

    // The prefix is part of the virtual net root's name only, so different prefixes get separate
    // connections that share one net root.
    std::u16string const vNetRootName = prefix + netRootName;
    for (V_NET_ROOT *p : pDev->vNetRoots)
        if (SameName(p->name, vNetRootName))
        {
            ReferenceVNetRoot(p);
            *ppVNetRoot = p;
            return p->mrx.ConstructionStatus;
        }

    NET_ROOT *pNetRoot = nullptr;
    for (NET_ROOT *p : pDev->netRoots)
        if (SameName(p->name, netRootName))
            pNetRoot = p;
    bool const fNewNetRoot = !pNetRoot;
    if (fNewNetRoot)
    {
        pNetRoot = new NET_ROOT();
        pNetRoot->name = netRootName;
        SetCounted(&pNetRoot->us, pNetRoot->name);
        pNetRoot->mrx.NodeTypeCode = RDBSS_NTC_NETROOT;
        pNetRoot->mrx.NodeByteSize = sizeof(MRX_NET_ROOT);
        pNetRoot->mrx.pSrvCall = &pSrvCall->mrx;
        pNetRoot->mrx.pNetRootName = &pNetRoot->us;
        pNetRoot->mrx.Type = NET_ROOT_WILD;
        pNetRoot->mrx.Context = rxExtension(pNetRoot->ext, pDispatch, RDBSS_MANAGE_NET_ROOT_EXTENSION,
                                            pDispatch->MRxNetRootSize);
        pNetRoot->pSrvCall = pSrvCall;
        pSrvCall->cRefs++;
        pDev->netRoots.push_back(pNetRoot);
    }

    auto *pVNetRoot = new V_NET_ROOT();
    pVNetRoot->name = vNetRootName;
    pVNetRoot->pRxDev = pRxDev;
    pVNetRoot->pNetRoot = pNetRoot;
    pVNetRoot->mrx.NodeTypeCode = RDBSS_NTC_V_NETROOT;
    pVNetRoot->mrx.NodeByteSize = sizeof(MRX_V_NET_ROOT);
    pVNetRoot->mrx.pNetRoot = &pNetRoot->mrx;
    pNetRoot->cRefs++;
    pNetRoot->cVNetRoots++;

    MRX_CREATENETROOT_CONTEXT createCtx{};
    createCtx.RxContext = pCtx;
    createCtx.pVNetRoot = &pVNetRoot->mrx;
    createCtx.Callback = rxNetRootDone;
    // A missing callback, or one that sets no status, thus ends as a refusal.
    createCtx.VirtualNetRootStatus = STATUS_BAD_NETWORK_NAME;
    KeInitializeEvent(&createCtx.FinishEvent, NotificationEvent, FALSE);
    if (pDispatch->MRxCreateVNetRoot)
    {
        pDispatch->MRxCreateVNetRoot(&createCtx);
        KeWaitForSingleObject(&createCtx.FinishEvent, Executive, KernelMode, FALSE, nullptr);
    }
    rc = createCtx.VirtualNetRootStatus;
    pVNetRoot->mrx.ConstructionStatus = rc;
    if (!NT_SUCCESS(rc))
    {
        // Nothing stays of a connection the mini-redirector refused.
        pVNetRoot->fFinalized = true;
        // The decrement always happens, but only a net root made by this call is finalized, along
        // with its server if nothing else uses it. The reference taken for the virtual net root
        // keeps pNetRoot valid until the next line drops it.
        if (--pNetRoot->cVNetRoots == 0 && fNewNetRoot)
            rxFinalizeNetRoot(pDev, pNetRoot, TRUE);
        rxDereferenceNetRoot(pNetRoot);
        delete pVNetRoot;
        return rc;
    }
    pDev->vNetRoots.push_back(pVNetRoot);
    // This reference is the caller's, separate from the one the list keeps.
    ReferenceVNetRoot(pVNetRoot);
    *ppVNetRoot = pVNetRoot;
    return STATUS_SUCCESS;
}

void ReferenceVNetRoot(V_NET_ROOT *pVNetRoot)
{
    __atomic_add_fetch(&pVNetRoot->cRefs, 1, __ATOMIC_ACQ_REL);
}

// Must not be called with connectLock held if this may be the last reference. The lock is taken
// only then, to guard the plain counters of the net root and server call.
void DereferenceVNetRoot(V_NET_ROOT *pVNetRoot)
{
    if (__atomic_sub_fetch(&pVNetRoot->cRefs, 1, __ATOMIC_ACQ_REL) != 0)
        return;
    Device *pDev = DeviceOf(pVNetRoot->pRxDev);
    std::lock_guard<std::mutex> connecting(pDev->connectLock);
    rxDereferenceNetRoot(pVNetRoot->pNetRoot);
    delete pVNetRoot;
}

// Takes the front entry anew each round, because the lock is released in between and the list may
// change. The extra reference moves the final release outside the locked block.
void FinalizeAll(PRDBSS_DEVICE_OBJECT pRxDev)
{
    Device *pDev = DeviceOf(pRxDev);
    for (;;)
    {
        V_NET_ROOT *pVNetRoot;
        {
            std::lock_guard<std::mutex> connecting(pDev->connectLock);
            if (pDev->vNetRoots.empty())
                break;
            pVNetRoot = pDev->vNetRoots.front();
            ReferenceVNetRoot(pVNetRoot);
            rxFinalizeVNetRoot(pDev, pVNetRoot, TRUE);
        }
        DereferenceVNetRoot(pVNetRoot);
    }
}

} // namespace rdbss

extern "C" NTSTATUS RxFinalizeConnection(PNET_ROOT, PV_NET_ROOT VNetRoot, LOGICAL ForceFilesClosed) noexcept
{
    if (!VNetRoot || VNetRoot->mrx.NodeTypeCode != RDBSS_NTC_V_NETROOT)
        return STATUS_INVALID_PARAMETER;
    Device *pDev = rdbss::DeviceOf(VNetRoot->pRxDev);
    // Keeps the record alive through finalization, and lets the last release happen after the lock
    // is dropped.
    rdbss::ReferenceVNetRoot(VNetRoot);
    {
        std::lock_guard<std::mutex> connecting(pDev->connectLock);
        // Converted explicitly because LOGICAL is wider than BOOLEAN: 0x100 cut to one byte would
        // read as FALSE.
        rxFinalizeVNetRoot(pDev, VNetRoot, ForceFilesClosed ? TRUE : FALSE);
    }
    rdbss::DereferenceVNetRoot(VNetRoot);
    return STATUS_SUCCESS;
}
