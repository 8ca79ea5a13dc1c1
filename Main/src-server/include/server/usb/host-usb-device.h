// HostUSBDevice: one USB device of the host as clients list it, and the state machine that
// hands it between the host, the USB proxy service and a running machine. Only the proxy
// service creates, feeds and ends these objects; its lock (the host's) is taken before a
// device's, and both are left completely while a machine's session is called.
#pragma once

#include <main/quillstone-base.h>

#include <QuilAPI.h>
#include <com/dispatch-impl.h>
#include <glue/com-ptr.h>
#include <glue/guid.h>
#include <glue/utf8str.h>

struct USBDEVICERECORD;
struct USBFILTERDEVICEDESC;
struct USBFilterData;
class SessionMachine;
class USBProxyService;

enum HostUSBDeviceState : uint32_t
{
    kHostUSBDeviceState_Unsupported = 1,
    kHostUSBDeviceState_UsedByHost = 2,
    kHostUSBDeviceState_Capturable = 3,
    kHostUSBDeviceState_Unused = 4,
    kHostUSBDeviceState_HeldByProxy = 5,
    kHostUSBDeviceState_UsedByVM = 6,
    kHostUSBDeviceState_PhysDetached = 9,
    kHostUSBDeviceState_Capturing = 10,
    kHostUSBDeviceState_ReleasingToHost = 11,
    kHostUSBDeviceState_AttachingToVM = 12,
    kHostUSBDeviceState_DetachingFromVM = 13,
    kHostUSBDeviceState_PhysDetachingFromVM = 14,
    kHostUSBDeviceState_Invalid = 0x7fff,
};

enum HostUSBDeviceSubState : uint32_t
{
    kHostUSBDeviceSubState_None = 0,
    kHostUSBDeviceSubState_Detach = 1,
    kHostUSBDeviceSubState_Attach = 2,
};

class HostUSBDevice : public QuillstoneBase, public com::DispatchImpl<IHostUSBDevice>
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;
    const IID &getClassIID() const override { return comIIDOf<IHostUSBDevice>(); }
    const char *getComponentName() const override { return "HostUSBDevice"; }

    /** Takes the record (on success and failure); E_FAIL for a library state outside 1 to 5. */
    HRESULT init(USBDEVICERECORD *aUsb, USBProxyService *aUsbService);
    void uninit() override;

    // IUSBDevice
    HRESULT get_Id(BSTR *aId) override;
    HRESULT get_VendorId(USHORT *aVendorId) override;
    HRESULT get_ProductId(USHORT *aProductId) override;
    HRESULT get_Revision(USHORT *aRevision) override;
    HRESULT get_Manufacturer(BSTR *aManufacturer) override;
    HRESULT get_Product(BSTR *aProduct) override;
    HRESULT get_SerialNumber(BSTR *aSerialNumber) override;
    HRESULT get_Address(BSTR *aAddress) override;
    HRESULT get_Port(USHORT *aPort) override;
    HRESULT get_Version(USHORT *aVersion) override;
    HRESULT get_PortVersion(USHORT *aPortVersion) override;
    HRESULT get_Remote(BOOL *aRemote) override;
    // IHostUSBDevice
    HRESULT get_State(USBDeviceState *aState) override;

    // For the proxy service; every one but the first five wants this object's write lock held.
    const com::Guid &getId() const noexcept { return mId; }
    const com::Utf8Str &getName() const noexcept { return mName; }
    HostUSBDeviceState getUnistate() const noexcept { return mUniState; }
    HostUSBDeviceState getPendingUnistate() const noexcept { return mPendingUniState; }
    HostUSBDeviceSubState getUnistateSubState() const noexcept { return mUniSubState; }
    const ComObjPtr<SessionMachine> &getMachine() const noexcept { return mMachine; }
    const USBDEVICERECORD *getUsbData() const noexcept { return mUsb; }
    USBDeviceState canonicalState() const;
    bool isCapturableOrHeld() const noexcept;

    HRESULT beginCaptureForVM(SessionMachine *aMachine, bool aSetError, ULONG aMaskedIfs = 0);
    /**
     * Tells the machine's session of the device. aSessionEnded (optional) says whether the
     * session ended meanwhile: the device is then held for the next taker.
     */
    HRESULT attachToMachine(SessionMachine *aMachine, ULONG aMaskedIfs, bool *aSessionEnded = nullptr);
    HRESULT handleDetachFromVM(SessionMachine *aMachine, bool aDone, bool *aRunFilters, bool aAbnormal = false);
    HRESULT beginReleaseToHost();
    HRESULT beginHold();
    bool updateFromDeviceData(USBDEVICERECORD *aDev, bool *aRunFilters, SessionMachine **aIgnoreMachine);
    bool wasActuallyDetached();
    void notifyRemoved();
    void completePhysicalDetach();
    void detachFromMachineOnRemoval();

    /** Takes its own caller and read lock. */
    bool matchesFilter(const USBFilterData &aData);
    /**
     * The device as the filter code matches it, and whether the host uses it but lets it go;
     * false once the object has ended. Takes its own caller and read lock.
     */
    bool describeForFilters(USBFILTERDEVICEDESC &rDesc, bool *pfCapturable);
    /** -1 when this object's write lock is not held. */
    int compareWith(const USBDEVICERECORD *aDev2);
    static int compareDeviceRecords(const USBDEVICERECORD *pDev1, const USBDEVICERECORD *pDev2, bool fLoose);
    static const char *stateNameOf(HostUSBDeviceState aState, HostUSBDeviceState aPendingState,
                                   HostUSBDeviceSubState aSubState);
    const char *getStateName() const { return stateNameOf(mUniState, mPendingUniState, mUniSubState); }

    // The state machine's steps (public for the tests of its tables).
    bool setState(HostUSBDeviceState aNewState, HostUSBDeviceState aNewPendingState = kHostUSBDeviceState_Invalid,
                  HostUSBDeviceSubState aNewSubState = kHostUSBDeviceSubState_None);
    bool startTransition(HostUSBDeviceState aNewState, HostUSBDeviceState aFinalState,
                         HostUSBDeviceSubState aNewSubState = kHostUSBDeviceSubState_None);
    bool advanceTransition(bool aSkipReAttach = false);
    bool failTransition();

protected:
    HostUSBDevice();
    ~HostUSBDevice() override;

private:
    /** Whether the caller holds this object's write lock. */
    bool isWriteLocked() const;
    /** The steps after the session's answer to an attach, with both locks entered again. */
    HRESULT finishAttach(SessionMachine *aMachine, HRESULT hrcAttach);

    com::Guid mId;
    HostUSBDeviceState mUniState = kHostUSBDeviceState_Invalid;
    HostUSBDeviceSubState mUniSubState = kHostUSBDeviceSubState_None;
    HostUSBDeviceState mPendingUniState = kHostUSBDeviceState_Invalid;
    HostUSBDeviceState mPrevUniState = kHostUSBDeviceState_Invalid;
    bool mIsPhysicallyDetached = false;
    ComObjPtr<SessionMachine> mMachine;
    USBProxyService *mUSBProxyService = nullptr;
    USBDEVICERECORD *mUsb = nullptr;
    ULONG mMaskedIfs = 0;
    com::Utf8Str mName;
};
