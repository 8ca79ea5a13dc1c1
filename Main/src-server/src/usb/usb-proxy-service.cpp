// The USB proxy service's base behaviour: the filter registration, the "USBPROXY" thread and
// the merge of the back end's device list into the service's. The decisions about free
// devices and the requests of machines are in usb-proxy-machines.cpp.
#include <server/usb/usb-proxy-service.h>
#include <server/usb/host-usb-device.h>

#include <server/host/host.h>
#include <server/root/quillstone.h>
#include <server/session/session-machine.h>

#include <ddu/usblib.h>

#include <main/auto-caller.h>

#include <glue/auto-lock.h>

#include <rt/err.h>
#include <rt/thread.h>

#include <algorithm>

USBProxyService::USBProxyService(Host *aHost) noexcept
    : mHost(aHost)
{
}

USBProxyService::~USBProxyService()
{
    stopThread();
    for (const ComObjPtr<HostUSBDevice> &pDevice : mDevices)
        pDevice->uninit();
    mDevices.clear();
}

util::LockHandle *USBProxyService::lockHandle() const
{
    return mHost->lockHandle();
}

HRESULT USBProxyService::init()
{
    return S_OK;
}

bool USBProxyService::isRunning() const
{
    return mThread != NIL_RTTHREAD;
}

int USBProxyService::lastError() const
{
    return mLastError;
}

void *USBProxyService::insertFilter(PCUSBFILTERRECORD)
{
    return reinterpret_cast<void *>(1);
}

void USBProxyService::removeFilter(void *)
{
}

const char *USBProxyService::followFilterChange(bool aActiveChanged, bool fActive, PCUSBFILTERRECORD pFilter,
                                                void *&pvId)
{
    if (aActiveChanged && fActive)
    {
        if (pvId)
            return "aFilter->getId() == 0";
        pvId = insertFilter(pFilter);
    }
    else if (aActiveChanged || fActive)
    {
        if (!pvId)
            return "aFilter->getId() != 0";
        removeFilter(pvId);
        pvId = fActive ? insertFilter(pFilter) : nullptr;
    }
    return nullptr;
}

// ---- What a back end overrides ----

int USBProxyService::startCapture(HostUSBDevice *)
{
    return VERR_NOT_IMPLEMENTED;
}

void USBProxyService::captureCompleted(HostUSBDevice *, bool)
{
}

void USBProxyService::deviceDetaching(HostUSBDevice *)
{
}

int USBProxyService::startRelease(HostUSBDevice *)
{
    return VERR_NOT_IMPLEMENTED;
}

void USBProxyService::releaseCompleted(HostUSBDevice *, bool)
{
}

void USBProxyService::threadStarting()
{
}

void USBProxyService::threadStopping()
{
}

int USBProxyService::waitForChange(uint32_t aMillies)
{
    return RTThreadSleep(std::min<uint32_t>(aMillies, 250));
}

int USBProxyService::interruptWaitForChange()
{
    return VERR_NOT_IMPLEMENTED;
}

USBDEVICERECORD *USBProxyService::fetchDevices()
{
    return nullptr;
}

void USBProxyService::onDeviceAdded(HostUSBDevice *aDevice, const SessionMachineList &aMachines, USBDEVICERECORD *)
{
    if (!lockHandle()->isWriteLockOnCurrentThread() || !aDevice->lockHandle()->isWriteLockOnCurrentThread())
        return;
    if (aDevice->isCapturableOrHeld())
        applyFiltersToDevice(aDevice, aMachines, nullptr);
}

void USBProxyService::onDeviceRemoved(HostUSBDevice *aDevice)
{
    if (!lockHandle()->isWriteLockOnCurrentThread() || !aDevice->lockHandle()->isWriteLockOnCurrentThread())
        return;
    aDevice->notifyRemoved();
}

void USBProxyService::onDeviceChanged(HostUSBDevice *aDevice, const SessionMachineList *aMachines,
                                      SessionMachine *aIgnoreMachine)
{
    if (!lockHandle()->isWriteLockOnCurrentThread() || !aDevice->lockHandle()->isWriteLockOnCurrentThread())
        return;
    if (aMachines)
        applyFiltersToDevice(aDevice, *aMachines, aIgnoreMachine);
}

bool USBProxyService::refreshDeviceState(HostUSBDevice *aDevice, USBDEVICERECORD *aUSBDevice, bool &aRunFilters,
                                         SessionMachine *&aIgnoreMachine)
{
    if (!aDevice->lockHandle()->isWriteLockOnCurrentThread())
        return false;
    return aDevice->updateFromDeviceData(aUSBDevice, &aRunFilters, &aIgnoreMachine);
}

// ---- The thread ----

int USBProxyService::startThread()
{
    if (mThread != NIL_RTTHREAD)
        return VINF_SUCCESS;
    int vrc = waitForChange(0);
    if (RT_FAILURE(vrc) && vrc != VERR_TIMEOUT && vrc != VERR_INTERRUPTED)
    {
        mLastError = vrc;
        return vrc;
    }
    pollDevices(); // the list is complete before anyone asks
    mTerminate = false;
    RTTHREAD hThread = NIL_RTTHREAD;
    vrc = RTThreadCreate(&hThread, serviceThread, this, 0, RTTHREADTYPE_LOWEST, RTTHREADFLAGS_WAITABLE, "USBPROXY");
    mThread = RT_SUCCESS(vrc) ? hThread : NIL_RTTHREAD;
    mLastError = vrc;
    return vrc;
}

int USBProxyService::stopThread()
{
    RTTHREAD const hThread = mThread;
    if (hThread == NIL_RTTHREAD)
        return VINF_SUCCESS;
    mTerminate.exchange(true);
    interruptWaitForChange();
    int const vrc = RTThreadWait(hThread, mcMsStopWait, nullptr);
    if (RT_SUCCESS(vrc) || vrc == VERR_INVALID_HANDLE)
    {
        mThread = NIL_RTTHREAD;
        mTerminate = false;
    }
    else
        mLastError = vrc; // the thread still runs: its handle stays
    return vrc;
}

int USBProxyService::serviceThread(RTTHREAD, void *pvUser)
{
    auto *pThis = static_cast<USBProxyService *>(pvUser);
    pThis->threadStarting();
    for (;;)
    {
        int const vrc = pThis->waitForChange(UINT32_MAX);
        if ((RT_FAILURE(vrc) && vrc != VERR_INTERRUPTED && vrc != VERR_TIMEOUT) || pThis->mTerminate)
            break;
        pThis->pollDevices();
    }
    pThis->threadStopping();
    return pThis->mLastError;
}

// ---- The merge ----

USBDEVICERECORD *USBProxyService::sortDeviceList(USBDEVICERECORD *pDevices)
{
    USBDEVICERECORD *pHead = nullptr;
    USBDEVICERECORD *pTail = nullptr;
    while (pDevices)
    {
        USBDEVICERECORD *pCur = pDevices;
        pDevices = pCur->pNext;
        // After the last sorted record that is less or equal: stable for equal ones.
        USBDEVICERECORD *pAfter = pTail;
        while (pAfter && HostUSBDevice::compareDeviceRecords(pAfter, pCur, false) > 0)
            pAfter = pAfter->pPrev;
        pCur->pPrev = pAfter;
        pCur->pNext = pAfter ? pAfter->pNext : pHead;
        (pAfter ? pAfter->pNext : pHead) = pCur;
        (pCur->pNext ? pCur->pNext->pPrev : pTail) = pCur;
    }
    return pHead;
}

void USBProxyService::pollDevices()
{
    USBDEVICERECORD *pDevices = sortDeviceList(fetchDevices());
    SessionMachineList llOpenedMachines;
    openMachines(llOpenedMachines);

    // Devices this pass ran the filters for and left held: see the end.
    std::vector<ComObjPtr<HostUSBDevice>> llFiltered;

    util::AutoWriteLock alock(this);
    // Takes the chain's head off the chain.
    auto const fnTakeHead = [&pDevices]() {
        USBDEVICERECORD *pRec = pDevices;
        pDevices = pRec->pNext;
        if (pDevices)
            pDevices->pPrev = nullptr;
        pRec->pNext = nullptr;
        return pRec;
    };
    auto it = mDevices.begin();
    while (it != mDevices.end() || pDevices)
    {
        ComObjPtr<HostUSBDevice> const pCur = it != mDevices.end() ? *it : ComObjPtr<HostUSBDevice>();
        AutoCaller devCaller(pCur);
        util::AutoWriteLock devLock(pCur ? pCur->lockHandle() : nullptr);
        int const iDiff = pCur && pDevices ? pCur->compareWith(pDevices) : 0;
        if (pCur && pDevices && iDiff == 0)
        {
            // The same device: its state follows the new record.
            bool fRunFilters = false;
            SessionMachine *pIgnoreMachine = nullptr;
            if (refreshDeviceState(pCur, fnTakeHead(), fRunFilters, pIgnoreMachine))
                onDeviceChanged(pCur, fRunFilters ? &llOpenedMachines : nullptr, pIgnoreMachine);
            if (fRunFilters && pCur->getUnistate() == kHostUSBDeviceState_HeldByProxy)
                llFiltered.push_back(pCur);
            ++it;
        }
        else if (!pCur || (pDevices && iDiff > 0))
        {
            // A new device, listed before the current one. A record that init refuses is freed
            // with the object and never listed. The current device's lock goes first: the
            // filters may hand the new device to a machine, which leaves this service's lock
            // for the session's call, and a thread that takes this lock and then the current
            // device's (a machine's capture of its matching devices) would wait for this one
            // while the session's own calls into the server wait for it.
            devLock.release();
            ComObjPtr<HostUSBDevice> pNew;
            pNew.createObject();
            USBDEVICERECORD *pRec = fnTakeHead();
            if (FAILED(pNew->init(pRec, this)))
                continue;
            mDevices.insert(it, pNew);
            util::AutoWriteLock newLock(pNew);
            onDeviceAdded(pNew, llOpenedMachines, pRec);
        }
        else
        {
            // Missing from the new view: gone, unless a hand-over made it vanish for a while.
            if (pCur && SUCCEEDED(devCaller.rc()) && pCur->wasActuallyDetached())
            {
                it = mDevices.erase(it);
                onDeviceRemoved(pCur);
                // uninit waits for the device's callers to leave, and a caller may be waiting
                // for the device's lock: give the lock back first.
                devLock.release();
                devCaller.release();
                pCur->uninit();
            }
            else
                ++it;
        }
    }

    // The machines were listed before this service's lock was taken. A machine that started in
    // between took its matching devices while this pass waited for the lock, but not a device
    // whose hold was still under way, and the filters above ran without it: such a device would
    // stay held. Offer the devices this pass left held to the machines listed now.
    if (llFiltered.empty())
        return;
    alock.release();
    SessionMachineList llNow;
    openMachines(llNow);
    if (llNow == llOpenedMachines)
        return;
    alock.acquire();
    for (const ComObjPtr<HostUSBDevice> &pDevice : llFiltered)
    {
        AutoCaller devCaller(pDevice);
        if (FAILED(devCaller.rc()))
            continue;
        util::AutoWriteLock devLock(pDevice);
        if (pDevice->getUnistate() == kHostUSBDeviceState_HeldByProxy)
            applyFiltersToDevice(pDevice, llNow, nullptr);
    }
}

void USBProxyService::openMachines(SessionMachineList &aMachines)
{
    if (Quillstone *pRoot = mHost->parent())
        pRoot->getOpenedMachines(aMachines);
}
