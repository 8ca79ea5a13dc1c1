// Console: the hub of the process of one running machine. A write-lock Session creates one
// per lock; it keeps the machine state as this process sees it, owns the child objects
// through which clients reach the running VM (guest, keyboard, mouse, display, debugger,
// remote display information, event source) and the glue objects the monitor's drivers talk
// to, holds the user-mode VM handle while the VM exists and counts the VM's users.
#pragma once

#include <client/console-front-end.h>
#include <main/quillstone-base.h>

#include <glue/com-ptr.h>
#include <glue/utf8str.h>

#include <QuilAPI.h>
#include <QuilAPINotImpl.h>
#include <rt/semevent.h>

#include <map>
#include <memory>
#include <vector>

struct UVM;
struct VM;
struct PDMLED;
struct PDMDRVINS;
struct PDMDRVREG;
struct PDMIBASE;
struct PDMILEDCONNECTORS;
struct PDMIMEDIANOTIFY;
struct SSMHANDLE;
struct CFGMNODE;
struct RTSOCKETINT;
struct TeleportSourceState;
enum VMSTATE : uint32_t;
enum RTFSTYPE : int;
class AudioSniffer;
class BusAssignmentManager;
class ConsoleQRDPServer;
class Display;
class ExtPackManager;
class EventSource;
class Guest;
class Keyboard;
class MachineDebugger;
class Mouse;
class OUSBDevice;
class RemoteUSBDevice;
class QRDEServerInfo;
class Progress;
class SharedFolder;
class VMMDev;
class PciRawDev;
struct ConsoleMonitorUserMethods;
namespace util {
class AutoWriteLock;
}

/** A permanent (machine or global) shared folder as the console last fetched it. */
struct SharedFolderSpec
{
    com::Utf8Str m_strHostPath;
    bool m_fWritable = false;
    bool m_fAutoMount = false;
};

class Console : public QuillstoneBase, public quilapifake::IConsoleNotImpl, public IConsoleFrontEnd
{
public:
    QUIL_COM_UNKNOWN;
    /** IConsole's map, and the front end's interface (in-process only). */
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;
    const IID &getClassIID() const override { return comIIDOf<IConsole>(); }
    const char *getComponentName() const override { return "Console"; }

    HRESULT FinalConstruct() noexcept;
    void FinalRelease() noexcept;

    /** Keeps the session machine, reads its state and settings, makes the children. */
    HRESULT init(IMachine *aMachine, IInternalMachineControl *aControl);
    void uninit() override;

    // IConsole attributes
    HRESULT get_Machine(IMachine **aMachine) override;
    HRESULT get_State(MachineState *aMachineState) override;
    HRESULT get_Guest(IGuest **aGuest) override;
    HRESULT get_Keyboard(IKeyboard **aKeyboard) override;
    HRESULT get_Mouse(IMouse **aMouse) override;
    HRESULT get_Display(IDisplay **aDisplay) override;
    HRESULT get_Debugger(IMachineDebugger **aDebugger) override;
    HRESULT get_USBDevices(SAFEARRAY **aUSBDevices) override;
    HRESULT get_RemoteUSBDevices(SAFEARRAY **aRemoteUSBDevices) override;
    HRESULT get_SharedFolders(SAFEARRAY **aSharedFolders) override;
    HRESULT get_QRDEServerInfo(IQRDEServerInfo **aQRDEServerInfo) override;
    HRESULT get_EventSource(IEventSource **aEventSource) override;
    HRESULT get_AttachedPciDevices(SAFEARRAY **aAttachments) override;
    HRESULT get_UseHostClipboard(BOOL *aUseHostClipboard) override;
    HRESULT put_UseHostClipboard(BOOL aUseHostClipboard) override;

    // IConsole power and run control
    HRESULT PowerUp(IProgress **aProgress) override;
    HRESULT PowerUpPaused(IProgress **aProgress) override;
    HRESULT PowerDown(IProgress **aProgress) override;
    // IConsoleFrontEnd
    HRESULT PowerDownAfterOperations(IProgress **aProgress) override;
    HRESULT Reset() override;
    HRESULT Pause() override;
    HRESULT Resume() override;
    HRESULT PowerButton() override;
    HRESULT SleepButton() override;
    HRESULT GetPowerButtonHandled(BOOL *aHandled) override;
    HRESULT GetGuestEnteredACPIMode(BOOL *aEntered) override;
    /** Moves the running or paused VM to a waiting target (src/console-teleporter.cpp). */
    HRESULT Teleport(BSTR aHostname, ULONG aTcpport, BSTR aPassword, ULONG aMaxDowntime,
                     IProgress **aProgress) override;

    // IConsole saved state (src/state/)
    HRESULT SaveState(IProgress **aProgress) override;
    HRESULT AdoptSavedState(BSTR aSavedStateFile) override;
    HRESULT DiscardSavedState(BOOL aFRemoveFile) override;
    /** The cancel entry of a running save: makes the monitor's save of that VM fail. */
    static void cancelSaveCallback(void *pvUVM);

    // IConsole snapshots (src/snapshot/)
    HRESULT TakeSnapshot(BSTR aName, BSTR aDescription, IProgress **aProgress) override;
    HRESULT DeleteSnapshot(BSTR aId, IProgress **aProgress) override;
    HRESULT DeleteSnapshotAndAllChildren(BSTR aId, IProgress **aProgress) override;
    HRESULT DeleteSnapshotRange(BSTR aStartId, BSTR aEndId, IProgress **aProgress) override;
    HRESULT RestoreSnapshot(ISnapshot *aSnapshot, IProgress **aProgress) override;
    /** For the session: merges two images of a disk the running VM holds (a snapshot's deletion). */
    HRESULT onlineMergeMedium(IMediumAttachment *aMediumAttachment, ULONG aSourceIdx, ULONG aTargetIdx,
                              IMedium *aSource, IMedium *aTarget, BOOL aMergeForward, IMedium *aParentForTarget,
                              SAFEARRAY *aChildrenToReparent, IProgress *aProgress);

    // IConsole transient shared folders (src/shared-folders/)
    HRESULT CreateSharedFolder(BSTR aName, BSTR aHostPath, BOOL aWritable, BOOL aAutoMount) override;
    HRESULT RemoveSharedFolder(BSTR aName) override;

    // Guest properties in the running VM's property service (src/guest-props/)
    HRESULT getGuestProperty(BSTR aName, BSTR *aValue, LONG64 *aTimestamp, BSTR *aFlags);
    HRESULT setGuestProperty(BSTR aName, BSTR aValue, BSTR aFlags);
    HRESULT enumerateGuestProperties(BSTR aPatterns, SAFEARRAY **aNames, SAFEARRAY **aValues,
                                     SAFEARRAY **aTimestamps, SAFEARRAY **aFlags);
    /** The property service's extension: a change the guest made goes to the server. */
    static int guestPropertyNotification(void *pvExtension, uint32_t u32Function, void *pvParms, uint32_t cbParms);
    /** The session machine's control, for the builder's service set-ups. */
    IInternalMachineControl *machineControl() const noexcept { return mMachineControl; }

    // Remote display clients (src/remote-display/), called from the remote display glue
    int remoteClientLogon(uint32_t u32ClientId, const char *pszUser, const char *pszPassword, const char *pszDomain);
    void remoteClientConnect(uint32_t u32ClientId);
    void remoteClientDisconnect(uint32_t u32ClientId, uint32_t fu32Intercepted);
    void remoteInterceptAudio(uint32_t u32ClientId);
    void remoteInterceptUSB(uint32_t u32ClientId, void **ppvIntercept);
    void remoteInterceptClipboard(uint32_t u32ClientId);
    /**
     * What a user reads when the remote display server did not start with vrc: the ports it
     * could not bind for VERR_NET_ADDRESS_IN_USE, else the status.
     */
    com::Utf8Str remoteDisplayFailureText(int vrc);

    // IConsole device activity (src/console-status-driver.cpp)
    HRESULT GetDeviceActivity(DeviceType aType, DeviceActivity *aActivity) override;

    // IConsole USB devices (src/console-usb.cpp)
    HRESULT AttachUSBDevice(BSTR aId) override;
    HRESULT DetachUSBDevice(BSTR aId, IUSBDevice **aDevice) override;
    HRESULT FindUSBDeviceByAddress(BSTR aName, IUSBDevice **aDevice) override;
    HRESULT FindUSBDeviceById(BSTR aId, IUSBDevice **aDevice) override;
    /** A remote client's device list (the remote USB code; the list is the client's input). */
    void processRemoteUSBDevices(uint32_t u32ClientId, void *pvDevices, uint32_t cbDevices);
    /** The "MainStatus" driver: collects the lights of the device above into the console's tables. */
    static const PDMDRVREG DrvStatusReg;

    /** The records handed to the console's worker threads (src/console-tasks.h). */
    struct WorkerTask;
    struct PowerUpTask;
    struct PowerDownTask;
    /** PowerDown's work; with fCancelOperation false an operation under way refuses it. */
    HRESULT powerDownRequest(IProgress **aProgress, bool fCancelOperation);
    /**
     * Waits, a minute at most, while a power-up that restored the VM from its saved state has
     * still to resume it (the machine is Running already); pLock, where given, is let go meanwhile.
     */
    void waitForResumeAfterRestore(util::AutoWriteLock *pLock);
    /** Cancels a snapshot's state save where it can and waits for its worker's end (the lock left meanwhile). */
    void waitForSnapshotWorker(util::AutoWriteLock &rLock);
    struct SaveStateTask;
    struct TakeSnapshotTask;

    /**
     * Stops the VM and destroys it; every stop path ends here. aProgress, when given, gets
     * the percentages of the steps. S_OK, or QUIL_E_VM_ERROR when the monitor refused.
     */
    HRESULT powerDown(IProgress *aProgress = nullptr);
    /** The monitor's VM state moved (registered by the configuration builder). */
    static void vmStateChangeCallback(VM *pVM, VMSTATE enmState, VMSTATE enmOldState, void *pvUser);
    /** The VM raised a runtime error: the release log and the RuntimeError event. */
    static void vmRuntimeErrorCallback(VM *pVM, void *pvUser, uint32_t fFlags, const char *pszErrorId,
                                       const char *pszFormat, va_list va);
    static void vmRuntimeErrorCallbackF(VM *pVM, void *pvUser, uint32_t fFlags, const char *pszErrorId,
                                        const char *pszFormat, ...);

    // The configuration builder (src/config/)
    /** Builds the monitor's configuration tree; the monitor calls it once inside VM creation. */
    static int configConstructor(UVM *pUVM, VM *pVM, void *pvConsole);
    /** The device name of a storage controller type; null for a type without one. */
    static const char *storageControllerDeviceName(StorageControllerType enmCtrlType);
    /** The "LUN#999" status driver below a device instance node (throws ConfigError). */
    void insertStatusDriver(CFGMNODE *pCtlInst, PDMLED **papLeds, uint64_t iFirst, uint64_t iLast,
                            std::map<com::Utf8Str, ComPtr<IMediumAttachment>> *pmapMediumAttachments,
                            const char *pcszDevice, unsigned uInstance);
    /** The LUN of a unit on a storage bus: S_OK, or E_INVALIDARG for a port or device the bus lacks. */
    static HRESULT convertBusPortDeviceToLun(StorageBus enmBus, LONG lPort, LONG lDevice, unsigned &ruLun);
    /** For tests: the file-system type query of the FAT checks (null: the runtime's). */
    static void setFsTypeQueryForTests(int (*pfnQuery)(const char *pszPath, RTFSTYPE *penmType));
    /** For tests: the configuration constructor the power-up hands the monitor (null: the builder). */
    static void setConfigConstructorForTests(int (*pfnConstructor)(UVM *, VM *, void *));
    /** For tests: run by a snapshot's worker thread as it starts, before it begins (null: nothing). */
    static void setSnapshotWorkerStartForTests(void (*pfnStart)(Console *));

    // VM users (see client/vm-users.h for the scoped forms)
    /** One more user of the VM: S_OK, or E_ACCESSDENIED (with a text unless aQuiet). */
    HRESULT addVMUser(bool aQuiet = false, bool aAllowNullVM = false);
    /** One user less; a user may leave in any state, uninit's power-down waiting for it included. */
    void removeVMUser();
    /** Both handles, the user-mode one retained; E_ACCESSDENIED and nulls otherwise. */
    HRESULT retainVMPointers(VM **aVM, UVM **aUVM, bool aQuiet);
    /** Drops the retain when both handles are set; clears both. */
    void releaseVMPointers(VM *&aVM, UVM *&aUVM);
    /**
     * Power-down's side of the VM-user handshake: refuses new users from now on and waits,
     * with the console lock left, until the present ones have gone. The caller holds the
     * console write lock. endVMUsersDrain lets users in again once the VM is gone.
     */
    void drainVMUsers();
    void endVMUsersDrain();
    /** The record handed to the monitor at VM creation; owned by the console. */
    const ConsoleMonitorUserMethods *monitorUserMethods() const noexcept { return mpMonitorUserMethods; }

    // Notifications to listeners (fired on the console's event source)
    void onMouseCapabilityChange(BOOL aSupportsAbsolute, BOOL aSupportsRelative, BOOL aNeedsHostCursor);
    void onKeyboardLedsChange(bool aNumLock, bool aCapsLock, bool aScrollLock);
    void onStateChange(MachineState aMachineState);
    void onAdditionsStateChange();
    void onUSBDeviceStateChange(IUSBDevice *aDevice, bool aAttached, IQuillstoneErrorInfo *aError);
    void onRuntimeError(BOOL aFatal, const char *pszErrorId, const char *pszMessage);
    HRESULT onShowWindow(BOOL aCheck, BOOL *aCanShow, LONG64 *aWinId);
    void onQRDEServerInfoChange();
    void onAdditionsOutdated();
    /** Fires the pointer shape as the guest drew it (an empty array: no shape). */
    void onMousePointerShapeChange(bool fVisible, bool fAlpha, uint32_t xHot, uint32_t yHot, uint32_t uWidth,
                                   uint32_t uHeight, SAFEARRAY *pShape);

    // Change notifications the session forwards (no VM: the event only; src/runtime-changes/)
    HRESULT onNetworkAdapterChange(INetworkAdapter *aNetworkAdapter, BOOL aChangeAdapter);
    HRESULT onSerialPortChange(ISerialPort *aSerialPort);
    HRESULT onParallelPortChange(IParallelPort *aParallelPort);
    HRESULT onStorageControllerChange();
    HRESULT onMediumChange(IMediumAttachment *aMediumAttachment, BOOL aForce);
    HRESULT onStorageDeviceChange(IMediumAttachment *aMediumAttachment, BOOL aRemove);
    HRESULT onCPUChange(ULONG aCpu, BOOL aRemove);
    HRESULT onCPUExecutionCapChange(ULONG aExecutionCap);
    HRESULT onQRDEServerChange(BOOL aRestart);
    HRESULT onUSBControllerChange();
    HRESULT onSharedFolderChange(BOOL aGlobal);
    HRESULT onBandwidthGroupChange(IBandwidthGroup *aBandwidthGroup);
    HRESULT onUSBDeviceAttach(IUSBDevice *aDevice, IQuillstoneErrorInfo *aError, ULONG aMaskedInterfaces);
    HRESULT onUSBDeviceDetach(BSTR aId, IQuillstoneErrorInfo *aError);
    /**
     * On an emulation thread: the unit of a hard disk rebuilt for a snapshot's differencing
     * image or an online merge (other attachments are left alone). The arguments come
     * pointer-sized: console, VM, device name, instance, bus, host I/O cache flag, built-in
     * I/O cache flag, merge set-up flag, merge source, merge target, attachment, machine
     * state and the result code's place (src/runtime-changes/).
     */
    static int reconfigureMediumAttachment(uintptr_t uConsole, uintptr_t uVM, uintptr_t pcszDevice, uintptr_t uInstance,
                                           uintptr_t enmBus, uintptr_t fUseHostIOCache, uintptr_t fBuiltinIoCache,
                                           uintptr_t fSetupMerge, uintptr_t uMergeSource, uintptr_t uMergeTarget,
                                           uintptr_t uMediumAtt, uintptr_t enmMachineState, uintptr_t phrc);
    /** Sets the machine state; a change fires StateChanged and, when asked, tells the server. */
    HRESULT setMachineState(MachineState aMachineState, bool aUpdateServer = true);
    /** The session machine's new state during snapshot work; E_FAIL in other states. */
    HRESULT updateMachineState(MachineState aMachineState);
    /** An event of the API server's source, through the console's listener. */
    void handleMachineEvent(QuilEventType aType, IEvent *aEvent);

    /** The session machine and its control, for the session and the console's parts. */
    IMachine *machine() const noexcept { return mSessionMachine; }
    ExtPackManager *getExtPackManager() const noexcept { return mExtPackManager; }
    bool useHostClipboard() const noexcept { return mfHostClipboardOn; }
    /** The remote display glue (null only after uninit). */
    ConsoleQRDPServer *consoleQRDPServer() const noexcept { return mConsoleQRDPServer.get(); }
    /** The audio sniffer driver's glue (null only after uninit). */
    AudioSniffer *getAudioSniffer() const noexcept { return mpAudioSniffer.get(); }
    /** The integration device's glue while the VM exists, else null. */
    VMMDev *getVMMDev() const noexcept { return mpVMMDev.get(); }
    /** The child objects (null only after uninit). */
    Guest *getGuest() const noexcept { return mGuest; }
    Keyboard *getKeyboard() const noexcept { return mKeyboard; }
    Mouse *getMouse() const noexcept { return mMouse; }
    Display *getDisplay() const noexcept { return mDisplay; }

    /** Error information for IConsole from "Console" without an object (worker threads). */
    static HRESULT setErrorStatic(HRESULT aResultCode, const char *pszFormat, ...);

    /** For the test hooks: installs or takes away the user-mode VM handle (console lock taken). */
    void setUserVM(UVM *pUVM);
    uint32_t vmUserCount();

protected:
    Console();
    ~Console() override;

private:
    friend class ConfigBuilder;
    friend class ConsoleTestAccess; // the tests' view of the console's inner state

    HRESULT powerUp(IProgress **aProgress, bool aPaused);
    static int powerUpThread(RTTHREAD hThread, void *pvUser);
    static int powerDownThread(RTTHREAD hThread, void *pvUser);
    /** The teardown of a VM the guest or the monitor turned off: a "VMPowerDown" thread. */
    void powerDownTurnedOffVM();
    static void vmErrorCallback(UVM *pUVM, void *pvUser, int rc, const char *pszFile, unsigned iLine,
                                const char *pszFunction, const char *pszFormat, va_list va);
    static int saveLoadProgressCallback(VM *pVM, unsigned uPercent, void *pvUser);
    static void cancelStandbyCallback(void *pvUVM);
    // The teleporter (src/console-teleporter.cpp)
    /** Receives an incoming teleport into the created VM. */
    HRESULT teleportTarget(UVM *pUVM, IMachine *pMachine, com::Utf8Str *pErrorMsg, bool fStartPaused,
                           Progress *pProgress, bool *pfPowerOffOnFailure);
    static int teleportTargetServeConnection(RTSOCKETINT *hSocket, void *pvUser);
    static int teleporterSrcThreadWrapper(RTTHREAD hThread, void *pvUser);
    HRESULT teleportSource(TeleportSourceState *pState);
    HRESULT readTeleportAck(TeleportSourceState *pState, const char *pszWhich, const char *pszNAckMsg = nullptr);
    HRESULT sendTeleportCommand(TeleportSourceState *pState, const char *pszCommand, bool fWaitForAck);
    /** A new release log in the machine's log folder, the older ones rotated. */
    HRESULT openReleaseLog(IMachine *aMachine);
    /** QUIL_E_INVALID_VM_STATE "Invalid machine state: %s". */
    HRESULT setInvalidMachineStateError();
    // Run-time changes of the running VM (src/runtime-changes/). The workers queue a step for
    // an emulation thread and give up the console lock entirely before they wait for it.
    HRESULT doMediumChange(IMediumAttachment *aMediumAttachment, bool fForce, VM *pVM);
    HRESULT doStorageDeviceAttach(IMediumAttachment *aMediumAttachment, VM *pVM);
    HRESULT doStorageDeviceDetach(IMediumAttachment *aMediumAttachment, VM *pVM);
    /** The three storage workers: which step, then the same frame. */
    HRESULT doStorageChange(unsigned uStep, IMediumAttachment *aMediumAttachment, bool fForce, VM *pVM);
    // The storage steps on an emulation thread (arguments pointer-sized, in the order named).
    /** Console, VM, device, instance, bus, host I/O cache, attachment, force. */
    static int changeRemovableMedium(uintptr_t uConsole, uintptr_t uVM, uintptr_t pcszDevice, uintptr_t uInstance,
                                     uintptr_t enmBus, uintptr_t fUseHostIOCache, uintptr_t uMediumAtt,
                                     uintptr_t fForce);
    /** Console, VM, device, instance, bus, host I/O cache, attachment. */
    static int attachStorageDevice(uintptr_t uConsole, uintptr_t uVM, uintptr_t pcszDevice, uintptr_t uInstance,
                                   uintptr_t enmBus, uintptr_t fUseHostIOCache, uintptr_t uMediumAtt);
    /** Console, VM, device, instance, bus, attachment. */
    static int detachStorageDevice(uintptr_t uConsole, uintptr_t uVM, uintptr_t pcszDevice, uintptr_t uInstance,
                                   uintptr_t enmBus, uintptr_t uMediumAtt);
    /** The storage steps' own part once the VM is where it may be changed. */
    int storageStepOnEmt(unsigned uStep, VM *pVM, const char *pcszDevice, unsigned uInstance, StorageBus enmBus,
                         bool fUseHostIOCache, IMediumAttachment *aMediumAtt, bool fForce);
    /**
     * Before a change on an emulation thread: suspends a running or resetting VM with the
     * state callback muted (*pfResume set). VINF_SUCCESS for a VM that may be changed as it
     * is, the failed suspend's status, or VERR_VM_INVALID_VM_STATE for any other state.
     */
    int suspendForChange(VM *pVM, VMSTATE enmVMState, bool *pfResume);
    /** After it: resumes with the callback muted; a failed resume brings the console to Paused. */
    int resumeAfterChange(VM *pVM, VMSTATE enmOldState);
    HRESULT doNetworkAdapterChange(VM *pVM, const char *pszDevice, unsigned uInstance, unsigned uLun,
                                   INetworkAdapter *aNetworkAdapter);
    /** On an emulation thread: console, VM, device, instance, LUN, adapter. */
    static int changeNetworkAttachment(uintptr_t uConsole, uintptr_t uVM, uintptr_t pszDevice, uintptr_t uInstance,
                                       uintptr_t uLun, uintptr_t uNetworkAdapter);
public:
    /** A NAT port-forwarding rule added to or removed from the running card of aSlot. */
    HRESULT onNATRedirectRuleChange(ULONG aSlot, BOOL aRemove, NATProtocol aProto, BSTR aHostIp, LONG aHostPort,
                                    BSTR aGuestIp, LONG aGuestPort);
private:
    HRESULT doCPURemove(ULONG aCpu, VM *pVM);
    HRESULT doCPUAdd(ULONG aCpu, VM *pVM);
    /** On an emulation thread: console, VM, CPU. */
    static int unplugCpu(uintptr_t uConsole, uintptr_t uVM, uintptr_t idCpu);
    static int plugCpu(uintptr_t uConsole, uintptr_t uVM, uintptr_t idCpu);
    int configConstructorInner(VM *pVM, util::AutoWriteLock *pAlock);
    /**
     * The unit of one medium attachment below its controller's instance node; at run time
     * (fAttachDetach) the old unit is unmounted and detached first and the new one attached.
     */
    int configMediumAttachment(CFGMNODE *pCtlInst, const char *pcszDevice, unsigned uInstance, StorageBus enmBus,
                               bool fUseHostIOCache, bool fBuiltinIoCache, bool fSetupMerge, unsigned uMergeSource,
                               unsigned uMergeTarget, IMediumAttachment *pMediumAtt, MachineState aMachineState,
                               HRESULT *phrc, bool fAttachDetach, bool fForceUnmount, bool fHotplug, VM *pVM,
                               DeviceType *paLedDevType);
    /** The block driver and the medium's chain (or the host drive's driver) below a LUN node. */
    int configMediumChain(CFGMNODE *pLunL0, bool fPassthrough, DeviceType enmType, bool fUseHostIOCache,
                          bool fBuiltinIoCache, bool fSetupMerge, unsigned uMergeSource, unsigned uMergeTarget,
                          const char *pcszBwGroup, IMedium *pMedium, MachineState aMachineState, HRESULT *phrc);
    /** The "QuilInternal/" extra data, global then the machine's, written into the tree. */
    int configCfgmOverlay(VM *pVM, IQuillstone *pRoot, IMachine *pMachine);
    /**
     * The driver chain below a network card from its adapter's settings (pCfg and pLunL0 are
     * working variables). At run time (fAttachDetach) the old chain is detached and removed
     * first and the new one attached; a failed attach is the result.
     */
    int configNetwork(const char *pszDevice, unsigned uInstance, unsigned uLun, INetworkAdapter *aNetworkAdapter,
                      CFGMNODE *pCfg, CFGMNODE *pLunL0, CFGMNODE *pInst, bool fAttachDetach, bool fIgnoreConnectFailure);
    int configNetworkInner(const char *pszDevice, unsigned uInstance, unsigned uLun, INetworkAdapter *aNetworkAdapter,
                           CFGMNODE *pCfg, CFGMNODE *pLunL0, CFGMNODE *pInst, bool fAttachDetach,
                           bool fIgnoreConnectFailure);
    /** The trunk ("\DEVICE\" and the bind name) of a bridged or host-only host interface. */
    int configNetworkHostTrunk(IHost *pHost, const com::Bstr &rBstrIfName, bool fBridged, com::Utf8Str &rStrTrunk,
                               bool *pfWireless);
    /** The host PCI functions passed through to the guest. */
    int attachRawPciDevices(VM *pVM, BusAssignmentManager *pBusMgr, CFGMNODE *pDevices);

    // The "MainStatus" driver
    static int drvStatus_Construct(PDMDRVINS *pDrvIns, CFGMNODE *pCfg, uint32_t fFlags);
    static void drvStatus_Destruct(PDMDRVINS *pDrvIns);
    static void *drvStatus_QueryInterface(PDMIBASE *pInterface, const char *pszIID);
    static void drvStatus_UnitChanged(PDMILEDCONNECTORS *pInterface, unsigned iLUN);
    static int drvStatus_MediumEjected(PDMIMEDIANOTIFY *pInterface, unsigned iLUN);
    void resetTransientGuestProperties();
    /** The machine's USB filters capture host devices for the new VM (the write lock is held). */
    HRESULT captureUSBDevices(UVM *pUVM);
    void detachAllUSBDevices(bool aDone);
    /** Plugs a proxy for the device and lists a copy (the write lock is held). */
    HRESULT attachUSBDevice(IUSBDevice *aHostDevice, ULONG aMaskedIfs);
    /** Unplugs the device at iDevice of mUSBDevices (the write lock is held). */
    HRESULT detachUSBDevice(size_t iDevice);
    // On the emulation thread; the arguments come pointer-sized (console, UVM, device, UUID,
    // remote flag, address, masked interfaces; console, UVM, position, UUID).
    static int usbAttachCallback(uintptr_t uThat, uintptr_t uUVM, uintptr_t uHostDevice, uintptr_t uUuid,
                                 uintptr_t fRemote, uintptr_t uAddress, uintptr_t fMaskedIfs);
    static int usbDetachCallback(uintptr_t uThat, uintptr_t uUVM, uintptr_t iDevice, uintptr_t uUuid);

    // Saving the VM (src/state/): the API's and the monitor's request share the procedure
    friend struct ConsoleMonitorUserMethods;
    HRESULT saveState(IProgress **aProgress);
    static int saveStateThread(RTTHREAD hThread, void *pvUser);

    // Snapshots (src/snapshot/)
    static int fntTakeSnapshotWorker(RTTHREAD hThread, void *pvUser);
    HRESULT deleteSnapshots(BSTR aStartId, BSTR aEndId, BOOL aDeleteAllChildren, IProgress **aProgress);
    static int onlineMergeMediumProgress(void *pvUser, unsigned uPercent);
    /** Suspends or resumes the VM around a merge's re-configuration, the state callback muted. */
    int onlineMergeSuspend(VM *pVM);
    void onlineMergeResume(VM *pVM, VMSTATE enmVMStateBefore, bool fLogFailure);

    // Shared folders in the running VM (src/shared-folders/)
    HRESULT createSharedFolder(const com::Utf8Str &strName, const SharedFolderSpec &aData);
    HRESULT removeSharedFolder(const com::Utf8Str &strName);
    HRESULT findSharedFolder(const com::Utf8Str &strName, ComObjPtr<SharedFolder> &aSharedFolder, bool aSetError);
    bool findOtherSharedFolder(const com::Utf8Str &strName, SharedFolderSpec &aData);
    /** Online for shared folders: the VM is there with the shared-folders service. */
    bool sharedFoldersOnline(bool fVMReferenced);

    // Guest properties (src/guest-props/)
    HRESULT getGuestPropertyInner(BSTR aName, BSTR *aValue, LONG64 *aTimestamp, BSTR *aFlags);
    HRESULT setGuestPropertyInner(BSTR aName, BSTR aValue, BSTR aFlags);
    HRESULT fetchGuestPropertyList(const com::Utf8Str &strPatterns, SAFEARRAY **aNames, SAFEARRAY **aValues,
                                   SAFEARRAY **aTimestamps, SAFEARRAY **aFlags);

    // The console's own saved-state unit "ConsoleData"
    HRESULT loadSavedStateData();
    int readConsoleDataUnit(SSMHANDLE *pSSM, uint32_t uVersion);
    static void saveStateExec(SSMHANDLE *pSSM, void *pvUser);
    static int loadStateExec(SSMHANDLE *pSSM, void *pvUser, uint32_t uVersion, uint32_t uPass);

    /** A refused VM user: the bare E_ACCESSDENIED when quiet, else with pszText. */
    HRESULT vmAccessDenied(bool aQuiet, const char *pszText);
    /** Refreshes the global (nothing) or the machine's shared folder set; no VM: no mappings. */
    HRESULT fetchSharedFolders(bool aGlobal);
    /** The event source of the API server (the session machine's parent). */
    HRESULT serverEventSource(ComPtr<IEventSource> &rSource);

    uint32_t mAudioUserCount = 0;
    std::atomic<uint32_t> mRemoteClientCount{0};
    uint32_t mSingleRemoteClientId = 0;
    std::atomic<bool> mfRemoteLogonCredentialsSent{false};
    bool mfSavedStateDataLoaded = false;
    ComPtr<IMachine> mSessionMachine;
    ComPtr<IInternalMachineControl> mMachineControl;
    ComPtr<IQRDEServer> mQRDEServer;
    std::unique_ptr<ConsoleQRDPServer> mConsoleQRDPServer;
    ComObjPtr<Guest> mGuest;
    ComObjPtr<Keyboard> mKeyboard;
    ComObjPtr<Mouse> mMouse;
    ComObjPtr<Display> mDisplay;
    ComObjPtr<MachineDebugger> mDebugger;
    ComObjPtr<QRDEServerInfo> mQRDEServerInfo;
    ComObjPtr<EventSource> mEventSource;
    ComObjPtr<ExtPackManager> mExtPackManager;
    std::vector<ComObjPtr<OUSBDevice>> mUSBDevices;
    std::vector<ComObjPtr<RemoteUSBDevice>> mRemoteUSBDevices;
    std::map<com::Utf8Str, SharedFolderSpec> mGlobalFolderData;
    std::map<com::Utf8Str, SharedFolderSpec> mMachineFolderData;
    std::map<com::Utf8Str, ComObjPtr<SharedFolder>> mConsoleFolders;
    UVM *mpUserVM = nullptr;
    uint32_t mVMUserCount = 0;
    RTSEMEVENT mVMUsersDoneEvent = NIL_RTSEMEVENT;
    bool mfVMUsersDraining = false;
    bool mfVMPoweredOff = false;
    /** This console powered a VM up (a VM process's): once that VM is gone it takes no snapshot of the machine at rest. */
    bool mfVMPowerUpBegun = false;
    bool mfTeleportPoweringOff = false;
    bool mfSnapshotFolderFatWarned = false;
    bool mfSnapshotFolderFsLogged = false;
    /** TakeSnapshot started its worker, which has not yet taken the console's lock. */
    bool mfSnapshotStarting = false;
    /** A TakeSnapshot worker runs: from the call until the console's state is put right at its end. */
    bool mfSnapshotWorking = false;
    ConsoleMonitorUserMethods *mpMonitorUserMethods = nullptr;
    uint32_t mNetworkAttachmentTypes[8] = {};
    std::unique_ptr<AudioSniffer> mpAudioSniffer;
    std::unique_ptr<VMMDev> mpVMMDev;
    std::vector<std::unique_ptr<PciRawDev>> mPciRawDevs; ///< one per passed-through host function
    BusAssignmentManager *mBusAssignments = nullptr; ///< one reference, from the configuration builder
    DeviceType mStorageDeviceTypes[60] = {};
    PDMLED *mStorageLeds[60] = {};
    PDMLED *mNetworkLeds[8] = {};
    PDMLED *mSharedFolderLed = nullptr;
    PDMLED *mUSBLeds[2] = {};
    std::map<com::Utf8Str, ComPtr<IMediumAttachment>> mAttachmentsByLun;
    bool mfStateCallbackMuted = false;
    bool mfHostClipboardOn = true;
    MachineState mMachineState = MachineState_PoweredOff;
    /** A VM restored from its saved state is Running already and its power-up resumes it now. */
    std::atomic<bool> mfResumeAfterRestorePending{false};
    ComPtr<IProgress> mCancelableProgress;
    ComPtr<IEventListener> mMachineEventListener;
};
