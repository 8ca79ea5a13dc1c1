// A client session for the server's tests: ISession with IInternalSessionControl, assigned and
// unlocked the way a VM process's session is (it holds the session's IPC mutex while locked),
// recording the calls the server makes. Its nested calls into the server run on a second
// thread, so a machine lock held across a call to the client deadlocks (and fails) the test.
// An online merge does what a console does with the running VM's disk: the drive's chain opened
// with the disk image library, the source merged into the target, the server told.
#pragma once

#include <QuilAPI.h>
#include <QuilAPINotImpl.h>

#include <glue/com-ptr.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace win {
class NamedMutex;
}

class FakeSession : public quilapifake::ISessionNotImpl, public quilapifake::IInternalSessionControlNotImpl
{
public:
    static ComPtr<FakeSession> create() { return ComPtr<FakeSession>(new FakeSession()); }

    HRESULT QueryInterface(REFIID riid, void **ppv) override;
    ULONG AddRef() override { return ++m_cRefs; }
    ULONG Release() override;

    // ISession
    HRESULT get_State(SessionState *aState) override;
    HRESULT get_Type(SessionType *aType) override;
    HRESULT get_Machine(IMachine **aMachine) override;
    HRESULT get_Console(IConsole **aConsole) override;
    HRESULT UnlockMachine() override;

    // IInternalSessionControl
    HRESULT GetPID(ULONG *aPid) override;
    HRESULT GetRemoteConsole(IConsole **aConsole) override;
    HRESULT AssignMachine(IMachine *aMachine) override;
    HRESULT AssignRemoteMachine(IMachine *aMachine, IConsole *aConsole) override;
    HRESULT UpdateMachineState(MachineState aMachineState) override;
    HRESULT Uninitialize() override;
    HRESULT OnNetworkAdapterChange(INetworkAdapter *aNetworkAdapter, BOOL aChangeAdapter) override;
    HRESULT OnSerialPortChange(ISerialPort *aSerialPort) override;
    HRESULT OnParallelPortChange(IParallelPort *aParallelPort) override;
    HRESULT OnBandwidthGroupChange(IBandwidthGroup *aBandwidthGroup) override;
    HRESULT OnStorageControllerChange() override;
    HRESULT OnStorageDeviceChange(IMediumAttachment *aMediumAttachment, BOOL aRemove) override;
    HRESULT OnMediumChange(IMediumAttachment *aMediumAttachment, BOOL aForce) override;
    HRESULT OnCPUChange(ULONG aCpu, BOOL aAdd) override;
    HRESULT OnCPUExecutionCapChange(ULONG aExecutionCap) override;
    HRESULT OnQRDEServerChange(BOOL aRestart) override;
    HRESULT OnUSBControllerChange() override;
    HRESULT OnSharedFolderChange(BOOL aGlobal) override;
    /**
     * Recorded with the device's id and the masked interfaces; meanwhile a second thread reads
     * the host's USB devices, which a lock held by the server across the call would block.
     */
    HRESULT OnUSBDeviceAttach(IUSBDevice *aDevice, IQuillstoneErrorInfo *aError, ULONG aMaskedInterfaces) override;
    HRESULT OnUSBDeviceDetach(BSTR aId, IQuillstoneErrorInfo *aError) override;
    /** Can show, with window id kWindowId. */
    HRESULT OnShowWindow(BOOL aCheck, BOOL *aCanShow, LONG64 *aWinId) override;
    HRESULT AccessGuestProperty(BSTR aName, BSTR aValue, BSTR aFlags, BOOL aIsSetter, BSTR *aRetValue,
                                LONG64 *aRetTimestamp, BSTR *aRetFlags) override;
    HRESULT EnumerateGuestProperties(BSTR aPatterns, SAFEARRAY **aNames, SAFEARRAY **aValues,
                                     SAFEARRAY **aTimestamps, SAFEARRAY **aFlags) override;
    /**
     * Opens the drive's chain base first (the target and the top image for writing), merges the
     * image at aSourceIdx into the one at aTargetIdx advancing aProgress, closes the chain and
     * calls FinishOnlineMergeMedium with what it got; all on the second thread.
     */
    HRESULT OnlineMergeMedium(IMediumAttachment *aMediumAttachment, ULONG aSourceIdx, ULONG aTargetIdx,
                              IMedium *aSource, IMedium *aTarget, BOOL aMergeForward, IMedium *aParentForTarget,
                              SAFEARRAY *aChildrenToReparent, IProgress *aProgress) override;

    /**
     * The calls the server made, by member name, in order; the console's (Pause, Resume,
     * SaveState, then "Saved" when its progress completes) and its guest's
     * ("StatisticsUpdateInterval(n)", InternalGetStatistics) too.
     */
    std::vector<std::string> calls();
    /** Where in the calls of all fake sessions of this process the first named call came; -1 when never. */
    int callOrder(const std::string &strName);
    /** Every recorded call is also handed to fn (a front end logs them). */
    void onCall(std::function<void(const std::string &)> fn);
    /** What the console's guest reports from InternalGetStatistics; without it the call fails. */
    void scriptGuestStats(const std::array<ULONG, 13> &aStats);
    /** The arguments of the CPU changes, each as "OnCPUChange(cpu, remove)". */
    std::vector<std::string> cpuChanges();
    static constexpr LONG64 kWindowId = 0x5150;
    /** The named call fails with hrc from now on. */
    void failCall(const std::string &strName, HRESULT hrc);
    /** What GetPID answers (this process's id unless set). */
    void claimPid(ULONG pid) { m_uClaimedPid = pid; }
    /** The console handed to a shared session (the direct session's placeholder). */
    ComPtr<IConsole> console();
    /** The result of waiting for the "Closing session" progress in the last unlock. */
    HRESULT closingResult() const { return m_hrcClosing; }
    /** Ends the session holder without a word to the server, as a dying client does. */
    void dropIpcHolder();
    /** When online merges fail, with "Failed to perform an online medium merge (%Rrc)" and vrc. */
    enum class MergeFailure
    {
        None,
        /** Nothing merged, the server not told. */
        BeforeMerge,
        /** Merged and the server told, then failed (as a VM that cannot go on with the merged chain). */
        AfterFinish,
    };
    void failOnlineMerges(MergeFailure enmWhen, int vrc);
    /** The online merges asked for, each as "OnlineMergeMedium(<source position>, <target position>)". */
    std::vector<std::string> onlineMerges();
    /** The USB notices, as "attach <device id> <masked interfaces>" and "detach <device id>". */
    std::vector<std::string> usbCalls();
    /** Runs fn inside each OnUSBDeviceAttach, on the calling thread, before it answers. */
    void duringUsbAttach(std::function<void()> fn);

private:
    FakeSession();
    virtual ~FakeSession();

public:
    /**
     * What the session, its console and guest record; shared with the console and guest, which
     * may outlive the session (a client that dies keeps them referenced).
     */
    struct Recorder;

private:
    /** Records the call; its configured failure or S_OK. */
    HRESULT record(const char *pszName);
    /** Runs fn on a second thread and waits; aborts when it cannot finish (a lock held). */
    static HRESULT onOtherThread(const std::function<HRESULT()> &fn);

    std::atomic<ULONG> m_cRefs{0};
    std::mutex m_lock;
    SessionState m_enmState = SessionState_Unlocked;
    SessionType m_enmType = SessionType_Null;
    ComPtr<IMachine> m_pMachine;
    ComPtr<IInternalMachineControl> m_pControl;
    ComPtr<IConsole> m_pConsole;
    std::unique_ptr<win::NamedMutex> m_pIpcHolder;
    std::shared_ptr<Recorder> m_pRecorder;
    std::vector<std::string> m_cpuChanges;
    std::vector<std::string> m_onlineMerges;
    std::vector<std::string> m_usbCalls;
    std::function<void()> m_fnDuringUsbAttach;
    MergeFailure m_enmMergeFailure = MergeFailure::None;
    int m_vrcMergeFailure = 0;
    ULONG m_uClaimedPid;
    HRESULT m_hrcClosing = S_OK;
};
