// An in-process fake of the API for the GUI's tests: objects built on the COM stand-in's
// object templates over the generated E_NOTIMPL bases, each serving only what the tests
// call. A probe counts every AddRef and Release and the live objects, so a test can check
// that the wrappers gave back every reference they took.
#pragma once

#include <cstdlib>

#include "QuilAPINotImpl.h"

#include <com/classfactory.h>
#include <com/object.h>

#include <glue/result-codes.h>
#include <glue/safearray.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fakeapi {

/** What the probe counted so far; equal snapshots mean nothing was kept or lost. */
struct Counts
{
    long cLiveObjects;
    long cOutstandingRefs; ///< AddRef calls minus Release calls
    bool operator==(const Counts &) const = default;
};
Counts counts() noexcept;

/** The object templates' policy that feeds the probe. */
struct Probed
{
    static void constructed() noexcept;
    static void destroyed() noexcept;
    static void countChanged(ULONG cOld, ULONG cNew) noexcept;
};

template <class T>
using Object = com::ObjectWrapper<T, Probed>;

/** A new object of class T with one reference for the caller. */
template <class T>
Object<T> *make()
{
    Object<T> *p = nullptr;
    if (FAILED(Object<T>::createInstance(&p)) || !p)
        std::abort();   // the fakes have no use for a half-made world
    p->AddRef();
    return p;
}

/** An entry of an error chain as a fake puts it on the thread. */
struct ErrorEntry
{
    LONG lResultCode;
    std::u16string strInterfaceID; ///< the text of an interface id (or anything else)
    std::u16string strComponent;
    std::u16string strText;
};

/**
 * The extended error object: every getter answers unless told to fail; chained entries
 * follow through Next.
 */
class ErrorInfo : public com::ComObjectRoot, public quilapifake::IQuillstoneErrorInfoNotImpl
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr com::InterfaceEntry s_aMap[] = {
            com::interfaceEntry<ErrorInfo, IQuillstoneErrorInfo>(),
            com::interfaceEntry<ErrorInfo, IErrorInfo, IQuillstoneErrorInfo>(),
        };
        return s_aMap;
    }
    void FinalRelease() noexcept;

    ErrorEntry entry{};
    IQuillstoneErrorInfo *pNext = nullptr; ///< owned reference
    bool fFailText = false;

    HRESULT GetGUID(GUID *aGuid) override;
    HRESULT GetSource(BSTR *aSource) override;
    HRESULT GetDescription(BSTR *aDescription) override;
    HRESULT get_ResultCode(LONG *aResultCode) override;
    HRESULT get_InterfaceID(BSTR *aInterfaceID) override;
    HRESULT get_Component(BSTR *aComponent) override;
    HRESULT get_Text(BSTR *aText) override;
    HRESULT get_Next(IQuillstoneErrorInfo **aNext) override;
};

/** An error object with only the platform's interface. */
class PlainErrorInfo : public com::ComObjectRoot, public IErrorInfo
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr com::InterfaceEntry s_aMap[] = {com::interfaceEntry<PlainErrorInfo, IErrorInfo>()};
        return s_aMap;
    }
    GUID guid{};
    std::u16string strSource, strDescription;

    HRESULT GetGUID(GUID *aGuid) override;
    HRESULT GetSource(BSTR *aSource) override;
    HRESULT GetDescription(BSTR *aDescription) override;
    HRESULT GetHelpFile(BSTR *) override { return E_NOTIMPL; }
    HRESULT GetHelpContext(DWORD *) override { return E_NOTIMPL; }
};

/** Puts a chain of extended error entries on the thread, the first entry outermost. */
void setThreadError(const std::vector<ErrorEntry> &chain, bool fFailText = false);

/** The map of an object of class T serving interface I and confirming error support. */
template <class T, class I, class... Bases>
std::span<const com::InterfaceEntry> supportingMap() noexcept
{
    static constexpr com::InterfaceEntry s_aMap[] = {
        com::interfaceEntry<T, ISupportErrorInfo>(),
        com::interfaceEntry<T, I>(),
        com::interfaceEntry<T, Bases, I>()...,
    };
    return s_aMap;
}

/**
 * What the next call of a scripted member returns, and the error chain it leaves on the
 * thread (none when empty).
 */
struct Script
{
    HRESULT hrc = S_OK;
    std::vector<ErrorEntry> errors;
    HRESULT finish() const;
};

class Machine : public com::ComObjectRoot,
                public quilapifake::IMachineNotImpl,
                public com::SupportErrorInfoImpl<Machine>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept { return supportingMap<Machine, IMachine>(); }

    void FinalRelease() noexcept;

    std::u16string strName;
    bool fNameNull = false;
    std::u16string strId;
    BOOL fAccessible = 0;
    MachineState enmState = MachineState_Null;
    std::map<std::u16string, std::u16string> extraData;
    Script script; ///< for get_Name, get_Accessible, get_State and SetExtraData
    long cCalls = 0;
    bool fLastValueNull = false; ///< whether SetExtraData's value was a null string
    std::u16string strSettingsFilePath;
    std::vector<IMediumAttachment *> mediumAttachments; ///< owned references

    /* Sessions: a lock gives the session this machine and a type, unless lockScript fails. */
    Script lockScript;
    SessionType enmTypeAfterSharedLock = SessionType_Shared; ///< Remote when no process runs the machine
    std::vector<LockType> locks;                             ///< every LockMachine, in order
    std::map<std::u16string, std::u16string> guestProperties;

    /* The machine's process: its window, and the launch of a new one. */
    BOOL fCanShowConsoleWindow = 0;
    LONG64 llConsoleWindowId = 0;
    std::u16string strSessionType = u"GUI/Qt"; ///< what launched the running machine ("" when locked directly)
    Script showScript;                 ///< for ShowConsoleWindow
    Script launchScript;               ///< a failing LaunchVMProcess hands out no progress
    IProgress *pLaunchProgress = nullptr; ///< owned reference, handed out by LaunchVMProcess
    std::vector<std::u16string> launches; ///< the session type of every LaunchVMProcess
    std::u16string strLaunchEnvironment;

    HRESULT get_Name(BSTR *aName) override;
    HRESULT get_Id(BSTR *aId) override;
    HRESULT get_SettingsFilePath(BSTR *aPath) override;
    HRESULT get_MediumAttachments(SAFEARRAY **aAttachments) override;
    HRESULT get_Accessible(BOOL *aAccessible) override;
    HRESULT get_State(MachineState *aState) override;
    HRESULT GetExtraData(BSTR aKey, BSTR *aValue) override;
    HRESULT SetExtraData(BSTR aKey, BSTR aValue) override;
    HRESULT LockMachine(ISession *aSession, LockType aLockType) override;
    HRESULT LaunchVMProcess(ISession *aSession, BSTR aType, BSTR aEnvironment, IProgress **aProgress) override;
    HRESULT CanShowConsoleWindow(BOOL *aCanShow) override;
    HRESULT get_SessionType(BSTR *aType) override;
    HRESULT ShowConsoleWindow(LONG64 *aWinId) override;
    HRESULT SetGuestPropertyValue(BSTR aName, BSTR aValue) override;

    std::vector<ISnapshot *> snapshots; ///< owned references; FindSnapshot looks up by id or name
    HRESULT FindSnapshot(BSTR aNameOrId, ISnapshot **aSnapshot) override;
};

class Snapshot : public com::ComObjectRoot, public quilapifake::ISnapshotNotImpl, public com::SupportErrorInfoImpl<Snapshot>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept { return supportingMap<Snapshot, ISnapshot>(); }
    std::u16string strId, strName;
    HRESULT get_Id(BSTR *aId) override;
    HRESULT get_Name(BSTR *aName) override;
};

/** A session made through COM by the fake session class (see SessionFactory). */
class Session : public com::ComObjectRoot,
                public quilapifake::ISessionNotImpl,
                public com::SupportErrorInfoImpl<Session>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept { return supportingMap<Session, ISession>(); }
    void FinalRelease() noexcept;

    SessionType enmType = SessionType_Null;
    IMachine *pMachine = nullptr; ///< owned reference, set by a lock
    IConsole *pConsole = nullptr; ///< owned reference, given by the factory; none: no console
    long cUnlocks = 0;

    HRESULT get_Type(SessionType *aType) override;
    HRESULT get_Machine(IMachine **aMachine) override;
    HRESULT get_Console(IConsole **aConsole) override;
    HRESULT UnlockMachine() override;
};

/**
 * The class object of the fake sessions: it keeps every session it made and hands each the
 * console set here; a failing script refuses.
 */
class SessionFactory : public com::ComObjectRoot, public IClassFactory
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr com::InterfaceEntry s_aMap[] = {com::interfaceEntry<SessionFactory, IClassFactory>()};
        return s_aMap;
    }
    void FinalRelease() noexcept;

    Script script;
    std::vector<Session *> sessions; ///< owned references
    IConsole *pConsole = nullptr;    ///< owned reference

    HRESULT CreateInstance(IUnknown *pUnkOuter, REFIID riid, void **ppvObject) override;
    HRESULT LockServer(BOOL) override { return S_OK; }
};

/**
 * Offers pClassObject (null: nothing) as the class object of rclsid to CoCreateInstance in
 * this process: the registry of TemporaryRegistry names a module for the fake classes that
 * hands every request to the object set here.
 */
void setClassObject(REFCLSID rclsid, IUnknown *pClassObject);

class Progress : public com::ComObjectRoot, public quilapifake::IProgressNotImpl
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr com::InterfaceEntry s_aMap[] = {com::interfaceEntry<Progress, IProgress>()};
        return s_aMap;
    }
    void FinalRelease() noexcept;

    std::u16string strDescription;
    ULONG ulPercent = 0;
    BOOL fCompleted = 0;
    LONG lResultCode = 0;
    std::u16string strOperationDescription;
    ULONG ulOperation = 0;
    ULONG cOperations = 1;
    BOOL fCancelable = 0;
    BOOL fCanceled = 0;
    LONG lTimeRemaining = -1;
    long cCancelCalls = 0;

    HRESULT get_Description(BSTR *aDescription) override;
    HRESULT get_OperationDescription(BSTR *aDescription) override;
    HRESULT get_Operation(ULONG *aOperation) override;
    HRESULT get_OperationCount(ULONG *aCount) override;
    HRESULT get_Cancelable(BOOL *aCancelable) override;
    HRESULT get_Canceled(BOOL *aCanceled) override;
    HRESULT get_TimeRemaining(LONG *aSeconds) override;
    HRESULT Cancel() override;
    HRESULT get_Percent(ULONG *aPercent) override;
    HRESULT get_Completed(BOOL *aCompleted) override;
    HRESULT get_ResultCode(LONG *aResultCode) override;

    /** The object that started the operation (owned reference), or none. */
    IUnknown *pInitiator = nullptr;
    HRESULT get_Initiator(IUnknown **aInitiator) override;

    /** The error of a failed operation (owned reference); see setError. */
    IQuillstoneErrorInfo *pErrorInfo = nullptr;
    /** Completes the progress with the failure and its error entry. */
    void setError(const ErrorEntry &entry);
    HRESULT get_ErrorInfo(IQuillstoneErrorInfo **aErrorInfo) override;
};

class SystemProperties : public com::ComObjectRoot, public quilapifake::ISystemPropertiesNotImpl
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr com::InterfaceEntry s_aMap[] = {com::interfaceEntry<SystemProperties, ISystemProperties>()};
        return s_aMap;
    }
    void FinalRelease() noexcept;
    std::vector<IMediumFormat *> mediumFormats; ///< owned references
    /** Adds a format with the extensions and device types given (owned by the properties). */
    void addMediumFormat(const std::u16string &strName, std::vector<std::pair<std::u16string, DeviceType>> exts);
    HRESULT get_MediumFormats(SAFEARRAY **aMediumFormats) override;

    ULONG ulMinGuestRAM = 4;
    ULONG ulMaxGuestRAM = 65536;

    HRESULT get_MinGuestRAM(ULONG *aMinGuestRAM) override;
    HRESULT get_MaxGuestRAM(ULONG *aMaxGuestRAM) override;

    /* The limits of the machine settings' System and Display pages. */
    ULONG ulMinGuestVRAM = 1;
    ULONG ulMaxGuestVRAM = 256;
    ULONG ulMinGuestCPUCount = 1;
    ULONG ulMaxGuestCPUCount = 32;
    ULONG ulMaxGuestMonitors = 8;
    ULONG ulMaxBootPosition = 4;
    HRESULT get_MinGuestVRAM(ULONG *aMinGuestVRAM) override;
    /** The network adapter slots of a machine, whatever the chipset asked about. */
    ULONG ulMaxNetworkAdapters = 8;
    HRESULT GetMaxNetworkAdapters(ChipsetType aChipset, ULONG *aMaxNetworkAdapters) override;
    /** The serial and parallel port slots of every machine. */
    ULONG ulSerialPortCount = 2;
    ULONG ulParallelPortCount = 2;
    HRESULT get_SerialPortCount(ULONG *aSerialPortCount) override;
    HRESULT get_ParallelPortCount(ULONG *aParallelPortCount) override;
    HRESULT get_MaxGuestVRAM(ULONG *aMaxGuestVRAM) override;
    HRESULT get_MinGuestCPUCount(ULONG *aMinGuestCPUCount) override;
    HRESULT get_MaxGuestCPUCount(ULONG *aMaxGuestCPUCount) override;
    HRESULT get_MaxGuestMonitors(ULONG *aMaxGuestMonitors) override;
    HRESULT get_MaxBootPosition(ULONG *aMaxBootPosition) override;
    /** The server's bus limits: IDE 2 ports of 2 devices, SATA 30, SCSI 16, floppy 1 of 2, SAS 8. */
    HRESULT GetMaxDevicesPerPortForStorageBus(StorageBus aBus, ULONG *aMaxDevicesPerPort) override;
    HRESULT GetMaxPortCountForStorageBus(StorageBus aBus, ULONG *aMaxPortCount) override;
    /** The server's answers: one controller of each bus (ICH9: SATA, SCSI and SAS eight); IDE and SATA
        take CD/DVD drives and hard disks, SCSI and SAS hard disks, floppy floppies; host I/O cache on
        by default for the IDE and floppy sub-types. */
    HRESULT GetMaxInstancesOfStorageBus(ChipsetType aChipset, StorageBus aBus, ULONG *aMaxInstances) override;
    HRESULT GetDeviceTypesForStorageBus(StorageBus aBus, SAFEARRAY **aDeviceTypes) override;
    HRESULT GetDefaultIoCacheSettingForStorageController(StorageControllerType aControllerType,
                                                         BOOL *aEnabled) override;
};

class GuestOSType : public com::ComObjectRoot, public quilapifake::IGuestOSTypeNotImpl
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr com::InterfaceEntry s_aMap[] = {com::interfaceEntry<GuestOSType, IGuestOSType>()};
        return s_aMap;
    }
    std::u16string strId, strDescription, strFamilyId, strFamilyDescription;
    BOOL fIs64Bit = 0;

    HRESULT get_FamilyId(BSTR *aFamilyId) override;
    HRESULT get_FamilyDescription(BSTR *aFamilyDescription) override;
    HRESULT get_Id(BSTR *aId) override;
    HRESULT get_Description(BSTR *aDescription) override;
    HRESULT get_Is64Bit(BOOL *aIs64Bit) override;
};

/** An event source that keeps its registered listeners; fire() delivers like an active source. */
class EventSource : public com::ComObjectRoot, public quilapifake::IEventSourceNotImpl
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr com::InterfaceEntry s_aMap[] = {com::interfaceEntry<EventSource, IEventSource>()};
        return s_aMap;
    }
    void FinalRelease() noexcept;

    struct Registration
    {
        IEventListener *pListener; ///< owned reference
        std::vector<QuilEventType> types;
        BOOL fActive;
    };
    std::vector<Registration> registrations;

    /** Calls HandleEvent of every listener registered for the event's type. */
    void fire(IEvent *pEvent);

    HRESULT RegisterListener(IEventListener *aListener, SAFEARRAY *aInteresting, BOOL aActive) override;
    HRESULT UnregisterListener(IEventListener *aListener) override;
};

class Host;
class Medium;

/**
 * The root object: global extra data, the host, machines (FindMachine by name, id or settings file), system properties,
 * guest OS types (GetGuestOSType by id) and progress operations.
 */
class Quillstone : public com::ComObjectRoot,
                   public quilapifake::IQuillstoneNotImpl,
                   public com::SupportErrorInfoImpl<Quillstone>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        return supportingMap<Quillstone, IQuillstone>();
    }
    void FinalRelease() noexcept;

    std::vector<IMachine *> machines; ///< owned references
    std::map<std::u16string, std::u16string> extraData;
    ISystemProperties *pSystemProperties = nullptr; ///< owned reference, made on first use
    std::vector<IGuestOSType *> guestOSTypes;       ///< owned references
    std::vector<IProgress *> progressOperations;    ///< owned references
    std::u16string strVersion = u"4.1.0";
    ULONG ulRevision = 0;
    std::u16string strHomeFolder;
    bool fLastValueNull = false; ///< whether SetExtraData's value was a null string
    std::u16string strSettingsFilePath;
    Script setExtraDataScript; ///< what SetExtraData answers (nothing is stored on failure)
    EventSource *pEventSource = nullptr; ///< owned reference, made on first use
    HRESULT get_SettingsFilePath(BSTR *aPath) override;
    HRESULT get_EventSource(IEventSource **aEventSource) override;
    EventSource *eventSource();
    /* The names the network settings offer besides those typed by the user. */
    std::vector<std::u16string> internalNetworks, genericNetworkDrivers;
    HRESULT get_InternalNetworks(SAFEARRAY **aInternalNetworks) override;
    HRESULT get_GenericNetworkDrivers(SAFEARRAY **aGenericNetworkDrivers) override;
    IHost *pHost = nullptr; ///< owned reference, made on first use
    Host *host();
    HRESULT get_Host(IHost **aHost) override;

    /* The registered media (owned references), in the order the API returns them. */
    std::vector<IMedium *> hardDisks, dvdImages, floppyImages;
    /** Registers a medium of the kind (hard disk, DVD or floppy) and returns it (owned by the root). */
    Medium *addMedium(DeviceType enmKind, const std::u16string &strMediumName, const std::u16string &strMediumId);
    /** Unregisters every medium and forgets the host's drives. */
    void clearMedia();
    /** Unregisters the medium (a hard disk's children are its own); false when it is not registered. */
    bool removeMedium(IMedium *pMedium);
    HRESULT get_HardDisks(SAFEARRAY **aHardDisks) override;
    /** A registered medium of that location, or a new one registered when the location is in openable. */
    HRESULT OpenMedium(BSTR aLocation, DeviceType aDeviceType, AccessMode aAccessMode, BOOL aForceNewUuid,
                       IMedium **aMedium) override;
    std::vector<std::u16string> openable;
    long cOpenCalls = 0;
    HRESULT get_DVDImages(SAFEARRAY **aDVDImages) override;
    HRESULT get_FloppyImages(SAFEARRAY **aFloppyImages) override;

    /** Adds a machine named strName and returns it (owned by the root). */
    Machine *addMachine(const std::u16string &strName);
    GuestOSType *addGuestOSType(const std::u16string &strId, const std::u16string &strDescription);
    Progress *addProgress(const std::u16string &strDescription);

    HRESULT get_Machines(SAFEARRAY **aMachines) override;
    HRESULT get_Version(BSTR *aVersion) override;
    HRESULT get_Revision(ULONG *aRevision) override;
    HRESULT get_HomeFolder(BSTR *aHomeFolder) override;
    HRESULT get_SystemProperties(ISystemProperties **aSystemProperties) override;
    HRESULT get_GuestOSTypes(SAFEARRAY **aGuestOSTypes) override;
    HRESULT GetGuestOSType(BSTR aId, IGuestOSType **aType) override;
    HRESULT get_ProgressOperations(SAFEARRAY **aOperations) override;
    HRESULT FindMachine(BSTR aNameOrId, IMachine **aMachine) override;
    /** "/machines/<name>/<name>.quil" for any name: the server's rule for names is the server's. */
    HRESULT ComposeMachineFilename(BSTR aName, BSTR aBaseFolder, BSTR *aFile) override;
    HRESULT GetExtraData(BSTR aKey, BSTR *aValue) override;
    HRESULT SetExtraData(BSTR aKey, BSTR aValue) override;
};

/** An object without ISupportErrorInfo whose one member fails. */
class SilentMachine : public com::ComObjectRoot, public quilapifake::IMachineNotImpl
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr com::InterfaceEntry s_aMap[] = {com::interfaceEntry<SilentMachine, IMachine>()};
        return s_aMap;
    }
};

/** Members inherited from base interfaces, each failing with an error on the thread. */
class MachineStateChangedEvent : public com::ComObjectRoot,
                                 public quilapifake::IMachineStateChangedEventNotImpl,
                                 public com::SupportErrorInfoImpl<MachineStateChangedEvent>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        return supportingMap<MachineStateChangedEvent, IMachineStateChangedEvent, IMachineEvent, IEvent>();
    }
    HRESULT get_Source(IEventSource **aSource) override;
};

class FramebufferOverlay : public com::ComObjectRoot,
                           public quilapifake::IFramebufferOverlayNotImpl,
                           public com::SupportErrorInfoImpl<FramebufferOverlay>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        return supportingMap<FramebufferOverlay, IFramebufferOverlay, IFramebuffer>();
    }
    HRESULT get_Overlay(IFramebufferOverlay **aOverlay) override;
};

class ExtraDataCanChangeEvent : public com::ComObjectRoot,
                                public quilapifake::IExtraDataCanChangeEventNotImpl,
                                public com::SupportErrorInfoImpl<ExtraDataCanChangeEvent>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        return supportingMap<ExtraDataCanChangeEvent, IExtraDataCanChangeEvent, IVetoEvent, IEvent>();
    }
    HRESULT GetVetos(SAFEARRAY **aResult) override;
};

/** A medium with the attributes as set; its format (made anew for each request) has the capabilities given. */
class Medium : public com::ComObjectRoot, public quilapifake::IMediumNotImpl, public com::SupportErrorInfoImpl<Medium>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept { return supportingMap<Medium, IMedium>(); }

    std::u16string strId, strName, strDescription, strLocation, strLastAccessError;
    BOOL fHostDrive = 0;
    MediumState enmState = MediumState_Created;
    ULONG fFormatCapabilities = 0;
    Script refreshScript; ///< what RefreshState answers; on success it reports enmState
    std::vector<std::u16string> machineIds;
    /** Called at the start of every RefreshState, on the caller's thread: may block or change the medium. */
    std::function<void(Medium &)> onRefresh;
    std::atomic<long> cRefreshCalls{0};

    /* The attributes the media list reads. */
    LONG64 cbSize = 0, cbLogicalSize = 0;
    std::u16string strFormat;
    MediumType enmMediumType = MediumType_Normal;
    ULONG ulVariant = 0;
    BOOL fReadOnly = 0;
    Medium *pParent = nullptr;           ///< not owned: the parent owns its children
    std::vector<IMedium *> children;     ///< owned references
    /** Per machine id: the ids under which it uses the medium (its own id for the current state). */
    std::map<std::u16string, std::vector<std::u16string>> snapshotIds;

    /** Adds a differencing child with the name and id given; owned by this medium. */
    Medium *addChild(const std::u16string &strChildName, const std::u16string &strChildId);
    void FinalRelease() noexcept;

    HRESULT get_Size(LONG64 *aSize) override;
    HRESULT get_LogicalSize(LONG64 *aLogicalSize) override;
    HRESULT get_Format(BSTR *aFormat) override;
    HRESULT get_Type(MediumType *aType) override;
    HRESULT get_Variant(ULONG *aVariant) override;
    HRESULT get_ReadOnly(BOOL *aReadOnly) override;
    HRESULT get_Parent(IMedium **aParent) override;
    HRESULT get_Children(SAFEARRAY **aChildren) override;
    HRESULT GetSnapshotIds(BSTR aMachineId, SAFEARRAY **aSnapshotIds) override;

    HRESULT GetProperties(BSTR aNames, SAFEARRAY **aReturnNames, SAFEARRAY **aReturnValues) override;
    HRESULT get_Id(BSTR *aId) override;
    HRESULT get_Name(BSTR *aName) override;
    HRESULT get_Description(BSTR *aDescription) override;
    HRESULT get_Location(BSTR *aLocation) override;
    HRESULT get_HostDrive(BOOL *aHostDrive) override;
    HRESULT get_State(MediumState *aState) override;
    HRESULT get_LastAccessError(BSTR *aLastAccessError) override;
    HRESULT get_MediumFormat(IMediumFormat **aMediumFormat) override;
    HRESULT RefreshState(MediumState *aState) override;
    HRESULT get_MachineIds(SAFEARRAY **aMachineIds) override;
};

/** A device slot of a machine; a failing script hands out no medium. */
class MediumAttachment : public com::ComObjectRoot,
                         public quilapifake::IMediumAttachmentNotImpl,
                         public com::SupportErrorInfoImpl<MediumAttachment>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        return supportingMap<MediumAttachment, IMediumAttachment>();
    }
    void FinalRelease() noexcept;

    DeviceType enmType = DeviceType_HardDisk;
    IMedium *pMedium = nullptr; ///< owned reference
    Script mediumScript;

    HRESULT get_Type(DeviceType *aType) override;
    HRESULT get_Medium(IMedium **aMedium) override;
};

class MediumFormat : public com::ComObjectRoot, public quilapifake::IMediumFormatNotImpl
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr com::InterfaceEntry s_aMap[] = {com::interfaceEntry<MediumFormat, IMediumFormat>()};
        return s_aMap;
    }
    ULONG fCapabilities = 0;
    HRESULT get_Capabilities(ULONG *aCapabilities) override;

    /* What the medium file dialogs read: the name and the extensions with their device types. */
    std::u16string strName;
    std::vector<std::pair<std::u16string, DeviceType>> extensions;
    HRESULT get_Name(BSTR *aName) override;
    HRESULT DescribeFileExtensions(SAFEARRAY **aExtensions, SAFEARRAY **aType) override;
};

/**
 * A console that names its machine and reports its state; pausing and powering down are noted
 * in the journal (powering down hands out a new progress) and leave the state as it is.
 */
class Console : public com::ComObjectRoot, public quilapifake::IConsoleNotImpl, public com::SupportErrorInfoImpl<Console>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept { return supportingMap<Console, IConsole>(); }
    void FinalRelease() noexcept;

    IMachine *pMachine = nullptr; ///< owned reference
    MachineState enmState = MachineState_Running;
    std::vector<std::string> journal; ///< "Pause" and "PowerDown", in call order; tests may add their own
    HRESULT get_Machine(IMachine **aMachine) override;
    HRESULT get_State(MachineState *aState) override;
    HRESULT Pause() override;
    HRESULT PowerDown(IProgress **aProgress) override;
};

class Appliance : public com::ComObjectRoot,
                  public quilapifake::IApplianceNotImpl,
                  public com::SupportErrorInfoImpl<Appliance>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        return supportingMap<Appliance, IAppliance>();
    }
    std::u16string strPath;
    std::vector<std::u16string> warnings;
    HRESULT get_Path(BSTR *aPath) override;
    HRESULT GetWarnings(SAFEARRAY **aWarnings) override;
};

class ExtPackFile : public com::ComObjectRoot,
                    public quilapifake::IExtPackFileNotImpl,
                    public com::SupportErrorInfoImpl<ExtPackFile>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        return supportingMap<ExtPackFile, IExtPackFile, IExtPackBase>();
    }
    std::u16string strWhyUnusable;
    HRESULT get_WhyUnusable(BSTR *aWhyUnusable) override;
};

/** An extension pack manager that serves nothing: the object is all its users need. */
class ExtPackManager : public com::ComObjectRoot,
                       public quilapifake::IExtPackManagerNotImpl,
                       public com::SupportErrorInfoImpl<ExtPackManager>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        return supportingMap<ExtPackManager, IExtPackManager>();
    }
};

/** Records what the array arguments looked like and answers with eight arrays. */
class PerformanceCollector : public com::ComObjectRoot,
                             public quilapifake::IPerformanceCollectorNotImpl,
                             public com::SupportErrorInfoImpl<PerformanceCollector>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        return supportingMap<PerformanceCollector, IPerformanceCollector>();
    }

    struct Seen
    {
        bool fNull = true;
        VARTYPE vt = VT_EMPTY;
        GUID iid{};
        ULONG cElements = 0;
        std::vector<IUnknown *> objects;  ///< the elements of an interface array
        std::vector<long> objectRefs;     ///< their counts during the call
        std::vector<bool> nullStrings;    ///< per string element: null BSTR
        std::vector<std::u16string> strings;
    };
    Seen names, objects;

    HRESULT QueryMetricsData(SAFEARRAY *aMetricNames, SAFEARRAY *aObjects, SAFEARRAY **aReturnMetricNames,
                             SAFEARRAY **aReturnObjects, SAFEARRAY **aReturnUnits, SAFEARRAY **aReturnScales,
                             SAFEARRAY **aReturnSequenceNumbers, SAFEARRAY **aReturnDataIndices,
                             SAFEARRAY **aReturnDataLengths, SAFEARRAY **aReturnData) override;
};

/** Records the element type of the byte array it is given. */
class MachineDebugger : public com::ComObjectRoot,
                        public quilapifake::IMachineDebuggerNotImpl,
                        public com::SupportErrorInfoImpl<MachineDebugger>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        return supportingMap<MachineDebugger, IMachineDebugger>();
    }
    VARTYPE vtSeen = VT_EMPTY;
    std::vector<BYTE> bytesSeen;
    HRESULT WritePhysicalMemory(LONG64 aAddress, ULONG aSize, SAFEARRAY *aBytes) override;
};

class HostNetworkInterface : public com::ComObjectRoot, public quilapifake::IHostNetworkInterfaceNotImpl
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr com::InterfaceEntry s_aMap[] = {
            com::interfaceEntry<HostNetworkInterface, IHostNetworkInterface>()};
        return s_aMap;
    }
    std::u16string strName;
    HostNetworkInterfaceType enmType = HostNetworkInterfaceType_HostOnly;
    HRESULT get_Name(BSTR *aName) override;
    HRESULT get_InterfaceType(HostNetworkInterfaceType *aType) override;
};

/** A device plugged into the host, seen as a USB device and as a host USB device. */
class HostUSBDevice : public com::ComObjectRoot,
                      public quilapifake::IHostUSBDeviceNotImpl,
                      public com::SupportErrorInfoImpl<HostUSBDevice>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        return supportingMap<HostUSBDevice, IHostUSBDevice, IUSBDevice>();
    }
    USHORT usVendorId = 0, usProductId = 0, usRevision = 0;
    std::u16string strManufacturer, strProduct, strSerialNumber;
    USBDeviceState enmState = USBDeviceState_Available;
    HRESULT get_VendorId(USHORT *aVendorId) override;
    HRESULT get_ProductId(USHORT *aProductId) override;
    HRESULT get_Revision(USHORT *aRevision) override;
    HRESULT get_Manufacturer(BSTR *aManufacturer) override;
    HRESULT get_Product(BSTR *aProduct) override;
    HRESULT get_SerialNumber(BSTR *aSerialNumber) override;
    HRESULT get_State(USBDeviceState *aState) override;
};

/** A device attached to a machine: the USB device interface only. */
class USBDevice : public com::ComObjectRoot, public quilapifake::IUSBDeviceNotImpl, public com::SupportErrorInfoImpl<USBDevice>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept { return supportingMap<USBDevice, IUSBDevice>(); }
    USHORT usVendorId = 0, usProductId = 0, usRevision = 0;
    std::u16string strSerialNumber;
    HRESULT get_VendorId(USHORT *aVendorId) override;
    HRESULT get_ProductId(USHORT *aProductId) override;
    HRESULT get_Revision(USHORT *aRevision) override;
    HRESULT get_SerialNumber(BSTR *aSerialNumber) override;
};

/**
 * Hands out a new host-only interface and its progress through out parameters; tells the memory
 * size and the processor features it was given.
 */
class Host : public com::ComObjectRoot, public quilapifake::IHostNotImpl, public com::SupportErrorInfoImpl<Host>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept { return supportingMap<Host, IHost>(); }
    HRESULT CreateHostOnlyNetworkInterface(IHostNetworkInterface **aHostInterface, IProgress **aProgress) override;

    std::vector<IMedium *> dvdDrives, floppyDrives; ///< owned references
    std::vector<IHostUSBDevice *> usbDevices;        ///< owned references
    HostUSBDevice *addUSBDevice(USHORT usVendorId, USHORT usProductId, const std::u16string &strManufacturer,
                                const std::u16string &strProduct);
    HRESULT get_USBDevices(SAFEARRAY **aUSBDevices) override;
    /** Adds a host drive of the kind (DVD or floppy) and returns it (owned by the host). */
    Medium *addDrive(DeviceType enmKind, const std::u16string &strDriveName, const std::u16string &strDriveDescription,
                     const std::u16string &strDriveId);
    HRESULT get_DVDDrives(SAFEARRAY **aDrives) override;
    HRESULT get_FloppyDrives(SAFEARRAY **aDrives) override;
    void FinalRelease() noexcept;

    ULONG ulMemorySize = 0;            ///< megabytes
    std::vector<ProcessorFeature> features;
    ULONG ulProcessorCount = 0;
    ULONG ulProcessorOnlineCount = 0;
    BOOL fAcceleration3DAvailable = 0;
    HRESULT get_MemorySize(ULONG *aMemorySize) override;
    HRESULT get_ProcessorCount(ULONG *aCount) override;
    HRESULT get_ProcessorOnlineCount(ULONG *aCount) override;
    HRESULT get_Acceleration3DAvailable(BOOL *aSupported) override;
    HRESULT GetProcessorFeature(ProcessorFeature aFeature, BOOL *aSupported) override;

    std::vector<IHostNetworkInterface *> networkInterfaces; ///< owned references
    /** Adds a host network interface (owned by the host) and returns it. */
    HostNetworkInterface *addNetworkInterface(const std::u16string &strInterfaceName, HostNetworkInterfaceType enmType);
    HRESULT get_NetworkInterfaces(SAFEARRAY **aNetworkInterfaces) override;
    std::u16string strGeneratedMAC = u"080027000001"; ///< what GenerateMACAddress answers
    HRESULT GenerateMACAddress(BSTR *aAddress) override;
};

/**
 * A registry file of its own for the process (QUIL_COM_REGISTRY) that names every interface
 * of the API and the module of the fake classes (the session class), removed again at the end.
 */
class TemporaryRegistry
{
public:
    TemporaryRegistry();
    TemporaryRegistry(const TemporaryRegistry &) = delete;
    TemporaryRegistry &operator=(const TemporaryRegistry &) = delete;
    ~TemporaryRegistry();
    bool ok() const noexcept { return m_fOk; }

private:
    std::string m_strPath;
    bool m_fOk = false;
};

/** The reference count an object has now (read with an AddRef and a Release, which cancel out). */
long refCount(IUnknown *p);

} // namespace fakeapi
