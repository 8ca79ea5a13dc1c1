// USBProxyService: the host's USB devices as the API server keeps them. A thread "USBPROXY"
// waits for the back end to report a change and merges its new device list into the service's
// list of HostUSBDevice objects; every device that becomes free is offered to the host's global
// filters, then to the running machines' filters, else held or given back to the host. Machines'
// sessions capture and detach devices through it. The service has no lock of its own: it
// uses the host's. This class is the platform-neutral base; a back end overrides the operations
// that reach the host's USB library (the base installs nothing and finds no devices).
#pragma once

#include <main/quillstone-base.h>

#include <glue/com-ptr.h>

#include <usb/usbfilter.h>

#include <atomic>
#include <list>
#include <vector>

struct SAFEARRAY;
class Host;
class HostUSBDevice;
class SessionMachine;
struct USBDEVICERECORD;
namespace com {
class Guid;
}

class USBProxyService : public QuillstoneTranslatable
{
public:
    explicit USBProxyService(Host *aHost) noexcept;
    /** Stops the thread if it runs and drops the device list. */
    virtual ~USBProxyService();
    USBProxyService(const USBProxyService &) = delete;
    USBProxyService &operator=(const USBProxyService &) = delete;

    using SessionMachineList = std::vector<ComObjPtr<SessionMachine>>;

    /** The host object's lock: the service and the host share one. */
    util::LockHandle *lockHandle() const override;
    /** A failure fails the host's init. */
    virtual HRESULT init();

    /** Whether the "USBPROXY" thread was started and not yet stopped. */
    virtual bool isRunning() const;
    /** The status that keeps the service from running; success when nothing failed. */
    virtual int lastError() const;

    /**
     * Installs a filter with the back end; the id that removes it again (null: none installed).
     * Called with the caller's own object lock held, never the service's.
     */
    virtual void *insertFilter(PCUSBFILTERRECORD aFilter);
    virtual void removeFilter(void *aId);

    /**
     * Keeps a changed filter's registration (its id in pvId) in step: a filter that became
     * active is registered, one that became inactive unregistered, and an active one whose
     * criteria changed registered again. Null, or the condition its id broke
     * ("aFilter->getId() == 0" or "aFilter->getId() != 0").
     */
    const char *followFilterChange(bool aActiveChanged, bool fActive, PCUSBFILTERRECORD pFilter, void *&pvId);

    /** Every listed device, in list order; the caller holds the host's write lock (else E_FAIL). */
    HRESULT getDeviceArray(SAFEARRAY **aUSBDevices);

    // The requests of a machine's session.
    HRESULT captureDeviceForVM(SessionMachine *aMachine, const com::Guid &aId);
    HRESULT detachDeviceFromVM(SessionMachine *aMachine, const com::Guid &aId, bool aDone);
    HRESULT captureMatchingDevicesForVM(SessionMachine *aMachine);
    HRESULT detachAllDevicesFromVM(SessionMachine *aMachine, bool aDone, bool aAbnormal);

    // The back-end work a device asks for (service and device locks held).
    virtual int startCapture(HostUSBDevice *aDevice);
    virtual void captureCompleted(HostUSBDevice *aDevice, bool aSuccess);
    virtual void deviceDetaching(HostUSBDevice *aDevice);
    virtual int startRelease(HostUSBDevice *aDevice);
    virtual void releaseCompleted(HostUSBDevice *aDevice, bool aSuccess);

    Host *host() const noexcept { return mHost; }

protected:
    virtual void threadStarting();
    virtual void threadStopping();
    /** Blocks until the back end's devices may have changed: success, VERR_TIMEOUT or VERR_INTERRUPTED. */
    virtual int waitForChange(uint32_t aMillies);
    virtual int interruptWaitForChange();
    /** A new chain of device records, owned by the caller from then on; null for none. */
    virtual USBDEVICERECORD *fetchDevices();
    virtual void onDeviceAdded(HostUSBDevice *aDevice, const SessionMachineList &aMachines, USBDEVICERECORD *aUSBDevice);
    virtual void onDeviceRemoved(HostUSBDevice *aDevice);
    virtual void onDeviceChanged(HostUSBDevice *aDevice, const SessionMachineList *aMachines,
                                 SessionMachine *aIgnoreMachine);
    virtual bool refreshDeviceState(HostUSBDevice *aDevice, USBDEVICERECORD *aUSBDevice, bool &aRunFilters,
                                    SessionMachine *&aIgnoreMachine);

    /** Polls once, merges, then starts "USBPROXY"; its status is also the last status. */
    int startThread();
    /** Asks the thread to end and waits for it (up to mcMsStopWait); a failed wait keeps the handle. */
    int stopThread();
    /** One merge of the back end's view into the device list. */
    void pollDevices();
    /** The chain in the order of compareDeviceRecords (strict), stable. */
    static USBDEVICERECORD *sortDeviceList(USBDEVICERECORD *pDevices);
    void setLastError(int vrc) noexcept { mLastError = vrc; }

    /** How long stopThread waits for the thread. */
    uint32_t mcMsStopWait = 60000;

private:
    using HostUSBDeviceList = std::list<ComObjPtr<HostUSBDevice>>;

    static int serviceThread(RTTHREAD hThread, void *pvUser);
    ComObjPtr<HostUSBDevice> lookupDevice(const com::Guid &aId);
    HRESULT applyFiltersToDevice(HostUSBDevice *aDevice, const SessionMachineList &aMachines,
                                 SessionMachine *aIgnoreMachine);
    bool offerDeviceToMachine(SessionMachine *aMachine, HostUSBDevice *aDevice);
    /** The open session machines, fetched with no lock of the service held. */
    void openMachines(SessionMachineList &aMachines);
    /** After a detach: the filters again; a failure only reported. */
    void rerunFiltersAfterDetach(HostUSBDevice *aDevice, const SessionMachineList &aMachines,
                                 SessionMachine *aMachine);

    Host *const mHost; // not counted: the host owns the service
    std::atomic<RTTHREAD> mThread{NIL_RTTHREAD};
    std::atomic<bool> mTerminate{false};
    std::atomic<int> mLastError{0};
    HostUSBDeviceList mDevices;
};
