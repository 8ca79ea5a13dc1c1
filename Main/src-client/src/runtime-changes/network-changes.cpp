// Network adapter changes of a running VM: the card's cable (link state), a rewiring of its
// driver chain when the attachment changed (on an emulation thread, the VM suspended), and
// NAT port-forwarding rules added to or removed from the running NAT driver.
#include "runtime-change.h"

#include "../console-log.h"

#include <client/console-events.h>

#include <glue/bstr.h>
#include <glue/utf8str.h>

#include <vmm/cfgm.h>
#include <vmm/pdm.h>
#include <vmm/pdmdrv.h>
#include <vmm/pdmifs.h>
#include <vmm/vm.h>

namespace {

/** The device name of a network card type; "unknown" for any other value. */
const char *networkAdapterTypeToName(NetworkAdapterType enmType)
{
    switch (enmType)
    {
        case NetworkAdapterType_Am79C970A:
        case NetworkAdapterType_Am79C973:
            return "pcnet";
        case NetworkAdapterType_I82540EM:
        case NetworkAdapterType_I82543GC:
        case NetworkAdapterType_I82545EM:
            return "e1000";
        case NetworkAdapterType_Virtio:
            return "virtio-net";
        default:
            return "unknown";
    }
}

} // namespace

HRESULT Console::onNetworkAdapterChange(INetworkAdapter *aNetworkAdapter, BOOL aChangeAdapter)
{
    auto fnWork = [&](SafeVMPointer &rPtrVM) -> HRESULT {
        BOOL fCableConnected = FALSE, fTraceEnabled = FALSE;
        ULONG ulInstance = 0;
        HRESULT hrc;
        if (FAILED(hrc = aNetworkAdapter->get_CableConnected(&fCableConnected))
            || FAILED(hrc = aNetworkAdapter->get_TraceEnabled(&fTraceEnabled))
            || FAILED(hrc = aNetworkAdapter->get_Slot(&ulInstance)))
            return hrc;
        NetworkAdapterType enmType = NetworkAdapterType_Null;
        aNetworkAdapter->get_AdapterType(&enmType);
        const char *pszDevice = networkAdapterTypeToName(enmType);
        auto fnAssert = [this](int vrcFailed) {
            return reportAssertion("RT_SUCCESS(vrc)", __FILE__, __LINE__, "Console::onNetworkAdapterChange",
                                   com::Utf8StrFmt("%Rra", vrcFailed).c_str());
        };

        PPDMIBASE pBase = nullptr;
        int vrc = PDMR3QueryDeviceLun(rPtrVM.uvm(), pszDevice, ulInstance, 0, &pBase);
        if (vrc == VERR_PDM_DEVICE_INSTANCE_NOT_FOUND)
            return setError(E_FAIL, "The network adapter #%u is not enabled", ulInstance);
        if (RT_FAILURE(vrc))
            return fnAssert(vrc);
        auto *pINetCfg = PDMIBASE_QUERY_INTERFACE<PDMINETWORKCONFIG>(pBase, PDMINETWORKCONFIG_IID);
        if (pINetCfg)
        {
            vrc = pINetCfg->pfnSetLinkState(pINetCfg, fCableConnected ? PDMNETWORKLINKSTATE_UP : PDMNETWORKLINKSTATE_DOWN);
            if (RT_FAILURE(vrc))
                return fnAssert(vrc);
        }
        if (!aChangeAdapter)
            return S_OK;
        VMSTATE const enmVMState = VMR3GetState(rPtrVM.vm());
        if (enmVMState != VMSTATE_RUNNING && enmVMState != VMSTATE_SUSPENDED)
            return S_OK;
        // A traced card's link goes down around the rewiring, so the capture shows the break.
        bool const fBounceLink = fTraceEnabled && fCableConnected && pINetCfg;
        if (fBounceLink && RT_FAILURE(vrc = pINetCfg->pfnSetLinkState(pINetCfg, PDMNETWORKLINKSTATE_DOWN)))
            fnAssert(vrc);
        hrc = doNetworkAdapterChange(rPtrVM.vm(), pszDevice, ulInstance, 0, aNetworkAdapter);
        if (fBounceLink && RT_FAILURE(vrc = pINetCfg->pfnSetLinkState(pINetCfg, PDMNETWORKLINKSTATE_UP)))
            hrc = fnAssert(vrc);
        return hrc;
    };
    return quilcRuntimeChange(this, true, fnWork, [&] { emitNetworkAdapterChanged(mEventSource, aNetworkAdapter); });
}

HRESULT Console::doNetworkAdapterChange(VM *pVM, const char *pszDevice, unsigned uInstance, unsigned uLun,
                                        INetworkAdapter *aNetworkAdapter)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this); // a nested level: the session callback holds one
    SafeVMPointer ptrVM(this);
    if (!ptrVM.isOk())
        return ptrVM.rc();

    PVMREQ pReq = nullptr;
    int vrc = VMR3ReqCall(pVM, 0, &pReq, 0, VMREQFLAGS_STATUS, reinterpret_cast<PFNRT>(changeNetworkAttachment), 6,
                          reinterpret_cast<uintptr_t>(this), reinterpret_cast<uintptr_t>(pVM),
                          reinterpret_cast<uintptr_t>(pszDevice), uintptr_t(uInstance), uintptr_t(uLun),
                          reinterpret_cast<uintptr_t>(aNetworkAdapter));
    // The configuration code takes the console lock on the emulation thread.
    alock.leave();
    vrc = quilcFinishRequest(vrc, pReq);
    alock.enter();
    if (RT_FAILURE(vrc))
        return setError(E_FAIL, "Could not change the network adaptor attachement type (%Rrc)", vrc);
    return S_OK;
}

int Console::changeNetworkAttachment(uintptr_t uConsole, uintptr_t uVM, uintptr_t pszDevice, uintptr_t uInstance,
                                     uintptr_t uLun, uintptr_t uNetworkAdapter)
{
    auto *pConsole = reinterpret_cast<Console *>(uConsole);
    if (!pConsole)
        return VERR_INVALID_PARAMETER;
    AutoCaller autoCaller(pConsole);
    if (FAILED(autoCaller.rc()))
        return VERR_ACCESS_DENIED;
    auto *pVM = reinterpret_cast<VM *>(uVM);
    auto const *pcszDevice = reinterpret_cast<const char *>(pszDevice);

    VMSTATE const enmVMState = VMR3GetState(pVM);
    bool fResume = false;
    int vrc = pConsole->suspendForChange(pVM, enmVMState, &fResume);
    if (vrc == VERR_VM_INVALID_VM_STATE)
    {
        quilcLogRel("AssertLogRel %s(%d) %s: %s\n", __FILE__, __LINE__, "Console::changeNetworkAttachment",
                    "enmVMState is running, resetting, suspended, created or off");
        quilcLogRel("enmVMState=%d\n", enmVMState);
        return VERR_ACCESS_DENIED;
    }
    if (RT_FAILURE(vrc))
        return vrc;

    // The card was found before the request was placed, so its node is there in a consistent
    // tree; a missing one is an internal error, reported after the resume owed.
    CFGMNODE *pInst = CFGMR3GetChildF(CFGMR3GetRoot(pVM), "Devices/%s/%d/", pcszDevice, int(uInstance));
    if (!pInst)
        vrc = VERR_INTERNAL_ERROR;
    else
        vrc = pConsole->configNetwork(pcszDevice, unsigned(uInstance), unsigned(uLun),
                                      reinterpret_cast<INetworkAdapter *>(uNetworkAdapter), nullptr, nullptr, pInst,
                                      true /*fAttachDetach*/, false /*fIgnoreConnectFailure*/);
    if (fResume)
    {
        int const vrcResume = pConsole->resumeAfterChange(pVM, enmVMState);
        if (RT_SUCCESS(vrc))
            vrc = vrcResume;
    }
    return vrc;
}

HRESULT Console::onNATRedirectRuleChange(ULONG aSlot, BOOL aRemove, NATProtocol aProto, BSTR aHostIp, LONG aHostPort,
                                         BSTR aGuestIp, LONG aGuestPort)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    SafeVMPointerQuiet ptrVM(this);
    if (!ptrVM.isOk())
        return S_OK; // nothing runs: the rules are read at the next power-up

    ComPtr<INetworkAdapter> pAdapter;
    HRESULT hrc = mSessionMachine->GetNetworkAdapter(aSlot, pAdapter.asOutParam());
    if (FAILED(hrc))
        return hrc;
    if (!pAdapter)
        return S_OK;
    NetworkAdapterType enmType = NetworkAdapterType_Null;
    if (FAILED(pAdapter->get_AdapterType(&enmType)))
        return E_FAIL;
    PPDMIBASE pBase = nullptr;
    int vrc = PDMR3QueryLun(ptrVM.uvm(), networkAdapterTypeToName(enmType), aSlot, 0, &pBase);
    if (RT_FAILURE(vrc))
        return reportAssertion("RT_SUCCESS(vrc)", __FILE__, __LINE__, "Console::onNATRedirectRuleChange",
                               com::Utf8StrFmt("%Rra", vrc).c_str());
    NetworkAttachmentType enmAttachment = NetworkAttachmentType_Null;
    if (FAILED(pAdapter->get_AttachmentType(&enmAttachment)) || enmAttachment != NetworkAttachmentType_NAT)
        return E_FAIL;

    // The NAT driver may sit below others (the trace driver): walk down the chain.
    PDMINATCONFIG *pNatCfg = nullptr;
    for (PPDMIBASE pDrv = pBase; pDrv && !pNatCfg; pDrv = PDMIBASE_2_PDMDRV(pDrv)->pDownBase)
        pNatCfg = PDMIBASE_QUERY_INTERFACE<PDMINATCONFIG>(pDrv, PDMINATCONFIG_IID);
    if (!pNatCfg)
        return S_OK;
    com::Utf8Str const strHostIp(aHostIp), strGuestIp(aGuestIp);
    vrc = pNatCfg->pfnRedirectRuleCommand(pNatCfg, aRemove != FALSE, aProto == NATProtocol_UDP, strHostIp.c_str(),
                                          static_cast<uint16_t>(aHostPort), strGuestIp.c_str(),
                                          static_cast<uint16_t>(aGuestPort));
    return RT_FAILURE(vrc) ? E_FAIL : S_OK;
}

void Console::handleMachineEvent(QuilEventType aType, IEvent *aEvent)
{
    // Host PCI plug events are not the console's; only NAT rules of this machine are applied.
    if (aType != QuilEventType_OnNATRedirect || !aEvent)
        return;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    ComPtr<INATRedirectEvent> pNat;
    if (FAILED(aEvent->QueryInterface(comIIDOf<INATRedirectEvent>(), reinterpret_cast<void **>(pNat.asOutParam())))
        || !pNat)
        return;
    com::Bstr bstrId, bstrEventId;
    mSessionMachine->get_Id(bstrId.asOutParam());
    pNat->get_MachineId(bstrEventId.asOutParam());
    if (bstrId != bstrEventId)
        return;

    NATProtocol enmProto = NATProtocol_UDP;
    BOOL fRemove = FALSE;
    com::Bstr bstrHostIp, bstrGuestIp;
    LONG lHostPort = 0, lGuestPort = 0;
    ULONG ulSlot = 0;
    pNat->get_Proto(&enmProto);
    pNat->get_Remove(&fRemove);
    pNat->get_HostIP(bstrHostIp.asOutParam());
    pNat->get_HostPort(&lHostPort);
    pNat->get_GuestIp(bstrGuestIp.asOutParam());
    pNat->get_GuestPort(&lGuestPort);
    if (FAILED(pNat->get_Slot(&ulSlot)))
        return;
    onNATRedirectRuleChange(ulSlot, fRemove, enmProto, bstrHostIp.raw(), lHostPort, bstrGuestIp.raw(), lGuestPort);
}
