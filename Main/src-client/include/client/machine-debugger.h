// MachineDebugger: the machine debugger of a console, made on the first request for it. It
// switches the monitor's execution modes and the virtual time rate, and reads facts, registers,
// info texts, core files and statistics of the running VM. Switches written before the VM runs
// are queued; the power-up thread applies them once the VM exists, before the guest starts.
#pragma once

#include <client/console-child.h>

#include <QuilAPINotImpl.h>

#include <cstdint>

class SafeVMPointer;

class MachineDebugger : public ConsoleChild<quilapifake::IMachineDebuggerNotImpl>
{
public:
    QUIL_API_OBJECT(MachineDebugger, IMachineDebugger)

    /** Forgets the console and any application of queued settings in progress. */
    void uninit() override;
    /**
     * Applies the settings queued before the VM existed through the setters, in a fixed order
     * (single step, recompile user, recompile supervisor, patch manager, code scanner, log,
     * time rate), and forgets them. Called by the power-up thread without the console lock.
     */
    void applyPendingSettings();

    // Execution switches (src/machine-debugger.cpp)
    HRESULT get_Singlestep(BOOL *aEnabled) override;
    HRESULT put_Singlestep(BOOL aEnabled) override;
    HRESULT get_RecompileUser(BOOL *aEnabled) override;
    HRESULT put_RecompileUser(BOOL aEnabled) override;
    HRESULT get_RecompileSupervisor(BOOL *aEnabled) override;
    HRESULT put_RecompileSupervisor(BOOL aEnabled) override;
    HRESULT get_PATMEnabled(BOOL *aEnabled) override;
    HRESULT put_PATMEnabled(BOOL aEnabled) override;
    HRESULT get_CSAMEnabled(BOOL *aEnabled) override;
    HRESULT put_CSAMEnabled(BOOL aEnabled) override;
    HRESULT get_LogEnabled(BOOL *aEnabled) override;
    HRESULT put_LogEnabled(BOOL aEnabled) override;
    HRESULT get_LogFlags(BSTR *aLogFlags) override;
    HRESULT get_LogGroups(BSTR *aLogGroups) override;
    HRESULT get_LogDestinations(BSTR *aLogDestinations) override;
    HRESULT get_HWVirtExEnabled(BOOL *aEnabled) override;
    HRESULT get_HWVirtExNestedPagingEnabled(BOOL *aEnabled) override;
    HRESULT get_HWVirtExVPIDEnabled(BOOL *aEnabled) override;
    HRESULT get_PAEEnabled(BOOL *aEnabled) override;
    HRESULT get_VirtualTimeRate(ULONG *aPct) override;
    HRESULT put_VirtualTimeRate(ULONG aPct) override;
    HRESULT DumpHostProcessCore(BSTR aFilename, BSTR aCompression) override;
    HRESULT ModifyLogGroups(BSTR aSettings) override;
    HRESULT ModifyLogFlags(BSTR aSettings) override;
    HRESULT ModifyLogDestinations(BSTR aSettings) override;
    HRESULT ReadPhysicalMemory(LONG64 aAddress, ULONG aSize, SAFEARRAY **aBytes) override;
    HRESULT WritePhysicalMemory(LONG64 aAddress, ULONG aSize, SAFEARRAY *aBytes) override;
    HRESULT ReadVirtualMemory(ULONG aCpuId, LONG64 aAddress, ULONG aSize, SAFEARRAY **aBytes) override;
    HRESULT WriteVirtualMemory(ULONG aCpuId, LONG64 aAddress, ULONG aSize, SAFEARRAY *aBytes) override;
    HRESULT SetRegister(ULONG aCpuId, BSTR aName, BSTR aValue) override;
    HRESULT SetRegisters(ULONG aCpuId, SAFEARRAY *aNames, SAFEARRAY *aValues) override;
    HRESULT DumpGuestStack(ULONG aCpuId, BSTR *aStack) override;

    // The guest and the VM (src/machine-debugger-guest.cpp)
    HRESULT get_OSName(BSTR *a_pbstrName) override;
    HRESULT get_OSVersion(BSTR *a_pbstrVersion) override;
    HRESULT get_VM(LONG64 *aVm) override;
    HRESULT DumpGuestCore(BSTR a_bstrFilename, BSTR a_bstrCompression) override;
    HRESULT Info(BSTR a_bstrName, BSTR a_bstrArgs, BSTR *a_pbstrInfo) override;
    HRESULT InjectNMI() override;
    HRESULT DetectOS(BSTR *a_pbstrName) override;
    HRESULT GetRegister(ULONG aCpuId, BSTR a_bstrName, BSTR *a_pbstrValue) override;
    HRESULT GetRegisters(ULONG aCpuId, SAFEARRAY **aNames, SAFEARRAY **aValues) override;
    HRESULT ResetStats(BSTR a_bstrPattern) override;
    HRESULT DumpStats(BSTR a_bstrPattern) override;
    HRESULT GetStats(BSTR a_bstrPattern, BOOL aWithDescriptions, BSTR *a_pbstrStats) override;

protected:
    MachineDebugger() = default;
    ~MachineDebugger() override = default;

private:
    /** The settings that can wait for the VM, in the order they are applied. */
    enum PendingSetting : unsigned
    {
        PendingSingleStep,
        PendingRecompileUser,
        PendingRecompileSupervisor,
        PendingPatchManager,
        PendingCodeScanner,
        PendingLogEnabled,
        PendingVirtualTimeRate,
        PendingCount
    };
    static constexpr uint32_t kNoPendingValue = UINT32_MAX;

    /**
     * True when the setting must wait for the VM (the console's machine state is below
     * Running or above LiveSnapshotting and no application is in progress): then the value
     * is stored as the setting's pending value. The caller holds the write lock.
     */
    bool mustQueueSetting(PendingSetting enmSetting, uint32_t uValue);
    /**
     * The frame of a queued setter: a caller, the write lock, then the value queued or
     * fnApply(VM pointers) run with the VM held.
     */
    template <class Fn>
    HRESULT setOrQueue(PendingSetting enmSetting, uint32_t uValue, Fn fnApply);
    /** The frame of a method on the running VM: a caller, the lock, the VM held for fnWork. */
    template <class Fn>
    HRESULT withVM(bool fWriteLock, Fn fnWork);

    uint32_t maPending[PendingCount] = {kNoPendingValue, kNoPendingValue, kNoPendingValue, kNoPendingValue,
                                        kNoPendingValue, kNoPendingValue, kNoPendingValue};
    bool mfApplyingPending = false;
    bool mfLogEnabled = false;       ///< the log switch; this build's monitor has no debug log behind it
};
