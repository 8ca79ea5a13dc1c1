// MachineDebugger: the execution switches, the virtual time rate and the hardware facts; the
// queue of settings written before the VM runs; the members this build does not serve.
#include <client/machine-debugger.h>

#include <client/console.h>

#include "machine-debugger-frame.h"

#include <main/api-getter.h>

#include <vmm/vm.h>
#include <vmm/vmmctl.h>
#include <vmm/vmreq.h>

#include <rt/err.h>

namespace {

/**
 * The monitor's raw mode switch, on an emulation thread: 1 raw ring-3 execution, 2 ring-3
 * code recompiled, 3 raw ring-0 execution, 4 ring-0 code recompiled.
 */
int machineDebuggerRawMode(PUVM pUVM, uintptr_t uMode)
{
    if (uMode < 1 || uMode > 4)
        return VERR_INVALID_PARAMETER;
    return QuilVMMSetRecompile(pUVM, uMode >= 3, uMode % 2 == 0);
}

/** Sets a raw mode through a synchronous request; a failed request is E_FAIL. */
HRESULT machineDebuggerApplyRawMode(MachineDebugger *pThis, SafeVMPointer &rPtrVM, uint32_t uMode)
{
    int const vrc = VMR3ReqCallWait(rPtrVM.vm(), VMCPUID_ANY, reinterpret_cast<PFNRT>(machineDebuggerRawMode), 2,
                                    rPtrVM.uvm(), uintptr_t(uMode));
    return RT_SUCCESS(vrc) ? S_OK : pThis->setError(E_FAIL, "Setting the raw mode %u failed with %Rrc", uMode, vrc);
}

/** The answer of a monitor call that switches something: S_OK, or E_FAIL naming the call. */
HRESULT machineDebuggerSwitched(MachineDebugger *pThis, int vrc, const char *pszCall)
{
    return RT_SUCCESS(vrc) ? S_OK : pThis->setError(E_FAIL, "%s failed with %Rrc", pszCall, vrc);
}

/**
 * A flag getter: the checked output, a caller, the read lock and a quiet VM user; without a
 * VM (or when the monitor cannot tell) the flag reads false.
 */
template <class Fn>
HRESULT machineDebuggerFlag(MachineDebugger *pThis, BOOL *aEnabled, Fn fnRead)
{
    return answerGetter<AutoCaller>(pThis, aEnabled, "aEnabled", [&]() -> HRESULT {
        util::AutoReadLock alock(pThis);
        SafeVMPointerQuiet ptrVM(pThis->parent());
        bool fEnabled = false;
        *aEnabled = ptrVM.isOk() && fnRead(ptrVM.uvm(), &fEnabled) && fEnabled;
        return S_OK;
    });
}

/** The recompile flag of ring 3 or ring 0, as the monitor keeps it. */
bool machineDebuggerRecompile(PUVM pUVM, bool fSupervisor, bool *pfRecompile)
{
    return RT_SUCCESS(QuilVMMGetRecompile(pUVM, fSupervisor, pfRecompile));
}

/** One hardware virtualisation fact. */
bool machineDebuggerHwVirt(PUVM pUVM, uint32_t fFlag, bool *pfSet)
{
    uint32_t fFlags = 0;
    if (RT_FAILURE(QuilVMMGetHwVirtFlags(pUVM, &fFlags)))
        return false;
    *pfSet = (fFlags & fFlag) != 0;
    return true;
}

} // namespace

void MachineDebugger::uninit()
{
    ConsoleChild::uninit();
    mfApplyingPending = false;
}

bool MachineDebugger::mustQueueSetting(PendingSetting enmSetting, uint32_t uValue)
{
    if (mfApplyingPending)
        return false;
    MachineState enmState = MachineState_Null;
    parent()->get_State(&enmState);
    if (enmState >= MachineState_Running && enmState <= MachineState_LiveSnapshotting)
        return false;
    maPending[enmSetting] = uValue; // the last write wins
    return true;
}

template <class Fn>
HRESULT MachineDebugger::setOrQueue(PendingSetting enmSetting, uint32_t uValue, Fn fnApply)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock alock(this);
    if (mustQueueSetting(enmSetting, uValue))
        return S_OK;
    SafeVMPointer ptrVM(parent());
    if (!ptrVM.isOk())
        return ptrVM.rc();
    return fnApply(ptrVM);
}

void MachineDebugger::applyPendingSettings()
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    util::AutoWriteLock alock(this);
    mfApplyingPending = true;
    mfLogEnabled = false;
    for (unsigned i = 0; i < PendingCount; i++)
    {
        uint32_t const uValue = std::exchange(maPending[i], kNoPendingValue);
        if (uValue == kNoPendingValue)
            continue;
        // A setting the VM refuses is not fatal to the power-up; its error stays on this thread.
        switch (PendingSetting(i))
        {
            case PendingSingleStep: put_Singlestep(uValue); break;
            case PendingRecompileUser: put_RecompileUser(uValue); break;
            case PendingRecompileSupervisor: put_RecompileSupervisor(uValue); break;
            case PendingPatchManager: put_PATMEnabled(uValue); break;
            case PendingCodeScanner: put_CSAMEnabled(uValue); break;
            case PendingLogEnabled: put_LogEnabled(uValue); break;
            case PendingVirtualTimeRate: put_VirtualTimeRate(uValue); break;
            case PendingCount: break;
        }
    }
    mfApplyingPending = false;
}

HRESULT MachineDebugger::get_Singlestep(BOOL *aEnabled)
{
    HRESULT const hrc = outPointerCheck(aEnabled, "aEnabled");
    return FAILED(hrc) ? hrc : notImplemented("MachineDebugger::get_Singlestep");
}

HRESULT MachineDebugger::put_Singlestep(BOOL)
{
    return notImplemented("MachineDebugger::put_Singlestep");
}

HRESULT MachineDebugger::get_RecompileUser(BOOL *aEnabled)
{
    return machineDebuggerFlag(this, aEnabled, [](PUVM pUVM, bool *pf) { return machineDebuggerRecompile(pUVM, false, pf); });
}

HRESULT MachineDebugger::put_RecompileUser(BOOL aEnabled)
{
    return setOrQueue(PendingRecompileUser, aEnabled != FALSE, [&](SafeVMPointer &rPtrVM) {
        return machineDebuggerApplyRawMode(this, rPtrVM, aEnabled ? 2 : 1);
    });
}

HRESULT MachineDebugger::get_RecompileSupervisor(BOOL *aEnabled)
{
    return machineDebuggerFlag(this, aEnabled, [](PUVM pUVM, bool *pf) { return machineDebuggerRecompile(pUVM, true, pf); });
}

HRESULT MachineDebugger::put_RecompileSupervisor(BOOL aEnabled)
{
    return setOrQueue(PendingRecompileSupervisor, aEnabled != FALSE, [&](SafeVMPointer &rPtrVM) {
        return machineDebuggerApplyRawMode(this, rPtrVM, aEnabled ? 4 : 3);
    });
}

HRESULT MachineDebugger::get_PATMEnabled(BOOL *aEnabled)
{
    return machineDebuggerFlag(this, aEnabled, [](PUVM pUVM, bool *pf) {
        return RT_SUCCESS(QuilVMMGetPatchManager(pUVM, pf));
    });
}

HRESULT MachineDebugger::put_PATMEnabled(BOOL aEnabled)
{
    return setOrQueue(PendingPatchManager, aEnabled != FALSE, [&](SafeVMPointer &rPtrVM) {
        return machineDebuggerSwitched(this, QuilVMMSetPatchManager(rPtrVM.uvm(), aEnabled != FALSE),
                                       "QuilVMMSetPatchManager");
    });
}

HRESULT MachineDebugger::get_CSAMEnabled(BOOL *aEnabled)
{
    // Code is only scanned where ring-0 code runs raw.
    return machineDebuggerFlag(this, aEnabled, [](PUVM pUVM, bool *pf) {
        bool fScanner = false, fRecompiled = true;
        if (RT_FAILURE(QuilVMMGetCodeScanner(pUVM, &fScanner)) || !machineDebuggerRecompile(pUVM, true, &fRecompiled))
            return false;
        *pf = fScanner && !fRecompiled;
        return true;
    });
}

HRESULT MachineDebugger::put_CSAMEnabled(BOOL aEnabled)
{
    return setOrQueue(PendingCodeScanner, aEnabled != FALSE, [&](SafeVMPointer &rPtrVM) {
        return machineDebuggerSwitched(this, QuilVMMSetCodeScanner(rPtrVM.uvm(), aEnabled != FALSE),
                                       "QuilVMMSetCodeScanner");
    });
}

HRESULT MachineDebugger::get_LogEnabled(BOOL *aEnabled)
{
    // This build's monitor has no debug log behind the switch: the running VM's switch reads
    // back what was last set (off at each power-up unless a queued setting turns it on).
    return machineDebuggerFlag(this, aEnabled, [this](PUVM, bool *pf) {
        *pf = mfLogEnabled;
        return true;
    });
}

HRESULT MachineDebugger::put_LogEnabled(BOOL aEnabled)
{
    return setOrQueue(PendingLogEnabled, aEnabled != FALSE, [&](SafeVMPointer &) {
        mfLogEnabled = aEnabled != FALSE;
        return S_OK;
    });
}

HRESULT MachineDebugger::get_LogFlags(BSTR *)
{
    return notImplemented("MachineDebugger::get_LogFlags");
}

HRESULT MachineDebugger::get_LogGroups(BSTR *)
{
    return notImplemented("MachineDebugger::get_LogGroups");
}

HRESULT MachineDebugger::get_LogDestinations(BSTR *)
{
    return notImplemented("MachineDebugger::get_LogDestinations");
}

HRESULT MachineDebugger::get_HWVirtExEnabled(BOOL *aEnabled)
{
    return machineDebuggerFlag(this, aEnabled, [](PUVM pUVM, bool *pf) {
        return machineDebuggerHwVirt(pUVM, QUILVMM_HWVIRT_ENABLED, pf);
    });
}

HRESULT MachineDebugger::get_HWVirtExNestedPagingEnabled(BOOL *aEnabled)
{
    return machineDebuggerFlag(this, aEnabled, [](PUVM pUVM, bool *pf) {
        return machineDebuggerHwVirt(pUVM, QUILVMM_HWVIRT_NESTED_PAGING, pf);
    });
}

HRESULT MachineDebugger::get_HWVirtExVPIDEnabled(BOOL *aEnabled)
{
    return machineDebuggerFlag(this, aEnabled, [](PUVM pUVM, bool *pf) {
        return machineDebuggerHwVirt(pUVM, QUILVMM_HWVIRT_VPID, pf);
    });
}

HRESULT MachineDebugger::get_PAEEnabled(BOOL *aEnabled)
{
    return machineDebuggerFlag(this, aEnabled, [](PUVM pUVM, bool *pf) {
        uint64_t uCr4 = 0;
        if (RT_FAILURE(QuilVMMGetGuestCR4(pUVM, 0, &uCr4)))
            return false;
        *pf = (uCr4 & 0x20) != 0; // CR4.PAE
        return true;
    });
}

HRESULT MachineDebugger::get_VirtualTimeRate(ULONG *aPct)
{
    return answerGetter<AutoCaller>(this, aPct, "aPct", [&]() -> HRESULT {
        util::AutoReadLock alock(this);
        SafeVMPointerQuiet ptrVM(parent());
        *aPct = ptrVM.isOk() ? QuilVMMGetTimeWarp(ptrVM.uvm()) : 100;
        return S_OK;
    });
}

HRESULT MachineDebugger::put_VirtualTimeRate(ULONG aPct)
{
    if (HRESULT const hrc = argumentConditionCheck(aPct >= 2 && aPct <= 20000, "aPct", "between 2 and 20000");
        FAILED(hrc))
        return hrc;
    return setOrQueue(PendingVirtualTimeRate, aPct, [&](SafeVMPointer &rPtrVM) {
        return machineDebuggerSwitched(this, QuilVMMSetTimeWarp(rPtrVM.uvm(), aPct), "QuilVMMSetTimeWarp");
    });
}

// What this build does not serve.

HRESULT MachineDebugger::DumpHostProcessCore(BSTR, BSTR)
{
    return notImplemented("MachineDebugger::DumpHostProcessCore");
}

HRESULT MachineDebugger::ModifyLogGroups(BSTR)
{
    return notImplemented("MachineDebugger::ModifyLogGroups");
}

HRESULT MachineDebugger::ModifyLogFlags(BSTR)
{
    return notImplemented("MachineDebugger::ModifyLogFlags");
}

HRESULT MachineDebugger::ModifyLogDestinations(BSTR)
{
    return notImplemented("MachineDebugger::ModifyLogDestinations");
}

HRESULT MachineDebugger::ReadPhysicalMemory(LONG64, ULONG, SAFEARRAY **)
{
    return notImplemented("MachineDebugger::ReadPhysicalMemory");
}

HRESULT MachineDebugger::WritePhysicalMemory(LONG64, ULONG, SAFEARRAY *)
{
    return notImplemented("MachineDebugger::WritePhysicalMemory");
}

HRESULT MachineDebugger::ReadVirtualMemory(ULONG, LONG64, ULONG, SAFEARRAY **)
{
    return notImplemented("MachineDebugger::ReadVirtualMemory");
}

HRESULT MachineDebugger::WriteVirtualMemory(ULONG, LONG64, ULONG, SAFEARRAY *)
{
    return notImplemented("MachineDebugger::WriteVirtualMemory");
}

HRESULT MachineDebugger::SetRegister(ULONG, BSTR, BSTR)
{
    return notImplemented("MachineDebugger::SetRegister");
}

HRESULT MachineDebugger::SetRegisters(ULONG, SAFEARRAY *, SAFEARRAY *)
{
    return notImplemented("MachineDebugger::SetRegisters");
}

HRESULT MachineDebugger::DumpGuestStack(ULONG, BSTR *)
{
    return notImplemented("MachineDebugger::DumpGuestStack");
}
