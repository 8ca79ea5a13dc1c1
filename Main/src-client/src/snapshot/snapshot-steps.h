// What the snapshot code of the console shares: the machine-state groups its checks use and the
// re-configuration of one hard disk's unit on an emulation thread.
#pragma once

#include <client/console.h>

#include <vmm/vm.h>
#include <vmm/vmreq.h>

/**
 * Teleporting to TeleportingIn and RestoringSnapshot to SettingUp; FaultTolerantSyncing and the
 * two online deleting states between them are not changing states here.
 */
inline bool snapshotIsChangingState(MachineState enmState)
{
    return (enmState >= MachineState_Teleporting && enmState <= MachineState_TeleportingIn)
        || (enmState >= MachineState_RestoringSnapshot && enmState <= MachineState_SettingUp);
}

/** Running to TeleportingIn. */
inline bool snapshotIsPoweredUpState(MachineState enmState)
{
    return enmState >= MachineState_Running && enmState <= MachineState_TeleportingIn;
}

/** Where a hard disk's unit lives in the VM: what the re-configuration request needs. */
struct SnapshotUnitPlace
{
    const char *pcszDevice = nullptr;
    ULONG uInstance = 0;
    StorageBus enmBus = StorageBus_Null;
    BOOL fUseHostIOCache = FALSE;
    BOOL fBuiltinIoCache = FALSE;
};

/**
 * Console::reconfigureMediumAttachment for one attachment on any emulation thread, waited for;
 * the request's status, the callback's result code in *phrc.
 */
inline int snapshotReconfigureUnit(Console *pConsole, VM *pVM, const SnapshotUnitPlace &rPlace, bool fSetupMerge,
                                   unsigned uMergeSource, unsigned uMergeTarget, IMediumAttachment *pAttachment,
                                   MachineState enmMachineState, HRESULT *phrc)
{
    return VMR3ReqCallWait(pVM, VMCPUID_ANY, reinterpret_cast<PFNRT>(Console::reconfigureMediumAttachment), 13,
                           reinterpret_cast<uintptr_t>(pConsole), reinterpret_cast<uintptr_t>(pVM),
                           reinterpret_cast<uintptr_t>(rPlace.pcszDevice), uintptr_t(rPlace.uInstance),
                           uintptr_t(rPlace.enmBus), uintptr_t(rPlace.fUseHostIOCache),
                           uintptr_t(rPlace.fBuiltinIoCache), uintptr_t(fSetupMerge), uintptr_t(uMergeSource),
                           uintptr_t(uMergeTarget), reinterpret_cast<uintptr_t>(pAttachment),
                           uintptr_t(enmMachineState), reinterpret_cast<uintptr_t>(phrc));
}
