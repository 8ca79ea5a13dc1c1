// The USB library over the simulated monitor: the device table, the hand-overs that filters
// decide, the change event and the filter table (the runtime's filter manager, with this
// library as the one owner of its filters).
//
// Linux notes:
// - No capture driver exists here and the host's real USB devices are not read: the device
//   table holds only what tests plug.
// - The change event is a condition with two generation counters, changes and interruptions,
//   so that every service of the process (tests run several) sees each change, and a wait
//   tells an interruption from a change.
#include <ddu/usbsim.h>

#include "usbsim-internal.h"

#include <usb/usbfilter-mgr.h>

#include <rt/err.h>
#include <rt/mem.h>
#include <rt/string.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>


namespace {

/** How a hand-over is under way: listed once more, then gone for one listing, then back. */
enum class UsbSimMove
{
    None,
    ListThenVanish,
    Vanish,
    Return,
};

struct UsbSimDevice
{
    uint32_t uHandle;
    usbsim::Device desc;
    USBDEVICESTATE enmState;  // as listed
    USBDEVICESTATE enmTarget; // where the hand-over leads
    UsbSimMove enmMove = UsbSimMove::None;
    uint32_t uGeneration = 0; // the address changes with it
    bool fHeldElsewhere = false;
};

struct UsbSimMonitor
{
    std::mutex lock;
    std::vector<UsbSimDevice> devices;
    uint32_t uNextHandle = 1;
    uint32_t cInits = 0;
    std::set<uint64_t> filterIds;
    std::string strCalls;
    int vrcFailInit = VINF_SUCCESS;
    int vrcFailRun = VINF_SUCCESS;
    bool fRefuseFilters = false;
    bool fHangWaits = false;
    size_t cHangingWaits = 0;
    std::map<uint32_t, uint32_t> timesListed; // by handle
    std::condition_variable hangDone;
    std::unique_ptr<usbsim::SocketServer> pServer;

    // The change event: every service of the process that waits sees each change and each
    // interruption once (a waiting thread remembers the generations it saw).
    std::condition_variable changed;
    uint64_t uChangeGen = 1;
    uint64_t uInterruptGen = 1;

    /** Wakes the waits; the lock is held. */
    void signalLocked()
    {
        uChangeGen++;
        changed.notify_all();
    }
};

thread_local uint64_t t_uUsbSimSeenChange = 0;
thread_local uint64_t t_uUsbSimSeenInterrupt = 0;

UsbSimMonitor &usbSimMonitor()
{
    static UsbSimMonitor s_Monitor;
    return s_Monitor;
}

/** The owner of the library's filters in the filter manager. */
void *usbSimOwner()
{
    return &usbSimMonitor();
}

/** A 64-bit FNV-1a hash of the serial number; 0 without one. */
uint64_t usbSimSerialHash(const std::string &str)
{
    if (str.empty())
        return 0;
    uint64_t u = UINT64_C(0xcbf29ce484222325);
    for (unsigned char ch : str)
        u = (u ^ ch) * UINT64_C(0x100000001b3);
    return u;
}

/** The device as a filter record that describes it exactly, for the filter manager's match. */
void usbSimDeviceAsFilter(const UsbSimDevice &d, USBFILTERRECORD &rRec)
{
    USBFilterInit(&rRec, USBFILTER_TYPE_CAPTURE);
    USBFilterSetNumExact(&rRec, USBFILTER_FIELD_VENDOR_ID, d.desc.idVendor, true);
    USBFilterSetNumExact(&rRec, USBFILTER_FIELD_PRODUCT_ID, d.desc.idProduct, true);
    USBFilterSetNumExact(&rRec, USBFILTER_FIELD_DEVICE_REV, d.desc.bcdDevice, true);
    USBFilterSetNumExact(&rRec, USBFILTER_FIELD_DEVICE_CLASS, d.desc.bDeviceClass, true);
    USBFilterSetNumExact(&rRec, USBFILTER_FIELD_DEVICE_SUBCLASS, d.desc.bDeviceSubClass, true);
    USBFilterSetNumExact(&rRec, USBFILTER_FIELD_DEVICE_PROTOCOL, d.desc.bDeviceProtocol, true);
    USBFilterSetNumExact(&rRec, USBFILTER_FIELD_BUS, d.desc.bBus, true);
    USBFilterSetNumExact(&rRec, USBFILTER_FIELD_PORT, d.desc.bPort, true);
    if (!d.desc.strManufacturer.empty())
        USBFilterSetStringExact(&rRec, USBFILTER_FIELD_MANUFACTURER, d.desc.strManufacturer.c_str(), true);
    if (!d.desc.strProduct.empty())
        USBFilterSetStringExact(&rRec, USBFILTER_FIELD_PRODUCT, d.desc.strProduct.c_str(), true);
    if (!d.desc.strSerialNumber.empty())
        USBFilterSetStringExact(&rRec, USBFILTER_FIELD_SERIAL_NUMBER, d.desc.strSerialNumber.c_str(), true);
}

/**
 * Lets the filters decide about one device (monitor lock held): a capture filter hands it to
 * the capture driver, an ignore filter back to the host driver. True when a hand-over starts;
 * *pfSharing when a capture meets a device that another program holds.
 */
bool usbSimApplyFilters(UsbSimMonitor &mon, UsbSimDevice &d, bool fAtPlug, bool *pfSharing)
{
    if (!mon.cInits || d.desc.enmHostState == USBDEVICESTATE_UNSUPPORTED)
        return false;
    USBFILTERRECORD rec;
    usbSimDeviceAsFilter(d, rec);
    uint64_t uId = 0;
    bool fCapture = false;
    bool fOneShot = false;
    if (!QuilUSBFilterMatch(&rec, &uId, true /*fRemoveOneShot*/, &fCapture, &fOneShot))
        return false;
    if (fOneShot)
        mon.filterIds.erase(uId);
    if (fCapture && d.fHeldElsewhere)
    {
        *pfSharing = true;
        return false;
    }
    USBDEVICESTATE const enmWant = fCapture ? USBDEVICESTATE_HELD_BY_PROXY : d.desc.enmHostState;
    USBDEVICESTATE const enmEventual = d.enmMove != UsbSimMove::None ? d.enmTarget : d.enmState;
    if (enmWant == enmEventual)
        return false;
    d.enmTarget = enmWant;
    if (d.enmMove == UsbSimMove::None)
        d.enmMove = fAtPlug ? UsbSimMove::ListThenVanish : UsbSimMove::Vanish;
    return true;
}

/** A new record of the device; strings left out when asked. Null when out of memory. */
PUSBDEVICERECORD usbSimRecord(const UsbSimDevice &d, bool fWithStrings)
{
    auto *pRec = static_cast<PUSBDEVICERECORD>(RTMemAllocZ(sizeof(USBDEVICERECORD)));
    if (!pRec)
        return nullptr;
    auto const fnDup = [](const std::string &str) { return str.empty() ? nullptr : RTStrDup(str.c_str()); };
    if (fWithStrings)
    {
        pRec->pszManufacturer = fnDup(d.desc.strManufacturer);
        pRec->pszProduct = fnDup(d.desc.strProduct);
        pRec->pszSerialNumber = fnDup(d.desc.strSerialNumber);
    }
    char szAddress[64];
    std::snprintf(szAddress, sizeof(szAddress), "sim/%u-%u/%u", d.desc.bBus, d.desc.bPort, d.uGeneration);
    pRec->pszAddress = RTStrDup(szAddress);
    std::snprintf(szAddress, sizeof(szAddress), "%u-%u", d.desc.bBus, d.desc.bPort);
    pRec->pszAltAddress = RTStrDup(szAddress);
    pRec->pszBackendInfo = RTStrDup("simulated");
    pRec->idVendor = d.desc.idVendor;
    pRec->idProduct = d.desc.idProduct;
    pRec->bcdDevice = d.desc.bcdDevice;
    pRec->bcdUSB = d.desc.bcdUSB;
    pRec->bDeviceClass = d.desc.bDeviceClass;
    pRec->bDeviceSubClass = d.desc.bDeviceSubClass;
    pRec->bDeviceProtocol = d.desc.bDeviceProtocol;
    pRec->bNumConfigurations = 1;
    pRec->enmState = d.enmState;
    pRec->enmSpeed = d.desc.enmSpeed;
    // The hash stays with the device while its strings are not listed, so that it compares
    // equal to itself from one listing to the next.
    pRec->u64SerialHash = usbSimSerialHash(d.desc.strSerialNumber);
    pRec->bBus = d.desc.bBus;
    pRec->bPort = d.desc.bPort;
    if (!pRec->pszAddress || !pRec->pszAltAddress || !pRec->pszBackendInfo)
    {
        USBLibFreeDevice(pRec);
        return nullptr;
    }
    return pRec;
}

UsbSimDevice *usbSimFind(UsbSimMonitor &mon, uint32_t uHandle)
{
    for (UsbSimDevice &d : mon.devices)
        if (d.uHandle == uHandle)
            return &d;
    return nullptr;
}

} // namespace

void USBLibFreeDevice(PUSBDEVICERECORD pDevice) noexcept
{
    if (!pDevice)
        return;
    RTStrFree(pDevice->pszManufacturer);
    RTStrFree(pDevice->pszProduct);
    RTStrFree(pDevice->pszSerialNumber);
    RTStrFree(pDevice->pszAddress);
    RTStrFree(pDevice->pszBackendInfo);
    RTStrFree(pDevice->pszAltAddress);
    RTMemFree(pDevice);
}

int USBLibInit() noexcept
{
    UsbSimMonitor &mon = usbSimMonitor();
    std::lock_guard guard(mon.lock);
    if (RT_FAILURE(mon.vrcFailInit))
        return mon.vrcFailInit;
    if (mon.cInits == 0)
    {
        int vrc = QuilUSBFilterInit();
        if (RT_FAILURE(vrc))
            return vrc;
        const char *pszSocket = std::getenv("QUIL_USBSIM_SOCKET");
        if (pszSocket && *pszSocket)
        {
            mon.pServer = usbsim::SocketServer::start(pszSocket, &vrc);
            if (!mon.pServer)
            {
                QuilUSBFilterTerm();
                return vrc;
            }
        }
        mon.filterIds.clear();
    }
    mon.cInits++;
    return VINF_SUCCESS;
}

int USBLibTerm() noexcept
{
    UsbSimMonitor &mon = usbSimMonitor();
    std::unique_ptr<usbsim::SocketServer> pServer;
    {
        std::lock_guard guard(mon.lock);
        if (mon.cInits == 0 || --mon.cInits > 0)
            return VINF_SUCCESS;
        QuilUSBFilterRemoveOwner(usbSimOwner());
        QuilUSBFilterTerm();
        mon.filterIds.clear();
        pServer = std::move(mon.pServer);
    }
    pServer.reset(); // its thread runs commands that take the monitor's lock
    return VINF_SUCCESS;
}

void *USBLibAddFilter(PCUSBFILTERRECORD pFilter) noexcept
{
    UsbSimMonitor &mon = usbSimMonitor();
    std::lock_guard guard(mon.lock);
    mon.strCalls += "add " + std::to_string(pFilter ? static_cast<unsigned>(USBFilterGetFilterType(pFilter)) : 0u);
    for (uint32_t i = 0; pFilter && i < USBFILTER_FIELD_END; i++)
        if (USBFilterGetMatchingMethod(pFilter, static_cast<USBFILTERIDX>(i)) != USBFILTER_MATCH_IGNORE)
            mon.strCalls.append(1, ' ').append(std::to_string(i));
    mon.strCalls += "\n";
    if (!pFilter || !mon.cInits || mon.fRefuseFilters)
        return nullptr;
    uint64_t uId = 0;
    if (RT_FAILURE(QuilUSBFilterAdd(pFilter, usbSimOwner(), &uId)))
        return nullptr;
    mon.filterIds.insert(uId);
    return reinterpret_cast<void *>(static_cast<uintptr_t>(uId));
}

void USBLibRemoveFilter(void *pvId) noexcept
{
    UsbSimMonitor &mon = usbSimMonitor();
    std::lock_guard guard(mon.lock);
    mon.strCalls += "remove\n";
    if (!pvId || !mon.cInits)
        return;
    uint64_t const uId = reinterpret_cast<uintptr_t>(pvId);
    QuilUSBFilterRemove(usbSimOwner(), uId); // a consumed one-shot filter is gone already
    mon.filterIds.erase(uId);
}

int USBLibRunFilters() noexcept
{
    UsbSimMonitor &mon = usbSimMonitor();
    std::lock_guard guard(mon.lock);
    mon.strCalls += "run\n";
    if (RT_FAILURE(mon.vrcFailRun))
        return mon.vrcFailRun;
    bool fSharing = false;
    bool fChanged = false;
    for (UsbSimDevice &d : mon.devices)
        fChanged |= usbSimApplyFilters(mon, d, false, &fSharing);
    if (fChanged)
        mon.signalLocked();
    return fSharing ? VERR_SHARING_VIOLATION : VINF_SUCCESS;
}

int USBLibWaitChange(uint32_t cMillies) noexcept
{
    UsbSimMonitor &mon = usbSimMonitor();
    std::unique_lock guard(mon.lock);
    auto const fnDone = [&] {
        return mon.fHangWaits || mon.uChangeGen != t_uUsbSimSeenChange
            || mon.uInterruptGen != t_uUsbSimSeenInterrupt;
    };
    if (cMillies == UINT32_MAX)
        mon.changed.wait(guard, fnDone);
    else if (!mon.changed.wait_for(guard, std::chrono::milliseconds(cMillies), fnDone))
        return VERR_TIMEOUT;
    if (mon.fHangWaits)
    {
        mon.cHangingWaits++;
        mon.hangDone.wait(guard, [&] { return !mon.fHangWaits; });
        mon.cHangingWaits--;
        return VINF_SUCCESS;
    }
    if (mon.uInterruptGen != t_uUsbSimSeenInterrupt)
    {
        t_uUsbSimSeenInterrupt = mon.uInterruptGen;
        return VERR_INTERRUPTED;
    }
    t_uUsbSimSeenChange = mon.uChangeGen;
    return VINF_SUCCESS;
}

int USBLibInterruptWaitChange() noexcept
{
    UsbSimMonitor &mon = usbSimMonitor();
    std::lock_guard guard(mon.lock);
    mon.uInterruptGen++;
    mon.changed.notify_all();
    return VINF_SUCCESS;
}

int USBLibGetDevices(PUSBDEVICERECORD *ppDevices, uint32_t *pcDevices) noexcept
{
    if (!ppDevices)
        return VERR_INVALID_POINTER;
    *ppDevices = nullptr;
    if (pcDevices)
        *pcDevices = 0;
    UsbSimMonitor &mon = usbSimMonitor();
    std::lock_guard guard(mon.lock);
    PUSBDEVICERECORD pHead = nullptr;
    PUSBDEVICERECORD pTail = nullptr;
    uint32_t cDevices = 0;
    bool fMore = false; // something moves on with the next listing
    for (UsbSimDevice &d : mon.devices)
    {
        bool fWithStrings = true;
        switch (d.enmMove)
        {
            case UsbSimMove::ListThenVanish:
                d.enmMove = UsbSimMove::Vanish;
                fMore = true;
                break;
            case UsbSimMove::Vanish:
                d.enmMove = UsbSimMove::Return;
                fMore = true;
                continue;
            case UsbSimMove::Return:
                d.enmMove = UsbSimMove::None;
                d.enmState = d.enmTarget;
                if (!d.desc.fKeepAddress)
                    d.uGeneration++;
                fWithStrings = !d.desc.fNoStringsFirst;
                fMore |= !fWithStrings;
                break;
            case UsbSimMove::None:
                break;
        }
        PUSBDEVICERECORD pRec = usbSimRecord(d, fWithStrings);
        if (!pRec)
            continue;
        mon.timesListed[d.uHandle]++;
        pRec->pPrev = pTail;
        (pTail ? pTail->pNext : pHead) = pRec;
        pTail = pRec;
        cDevices++;
    }
    if (fMore)
        mon.signalLocked();
    *ppDevices = pHead;
    if (pcDevices)
        *pcDevices = cDevices;
    return VINF_SUCCESS;
}

namespace usbsim {

uint32_t plug(const Device &aDevice)
{
    UsbSimMonitor &mon = usbSimMonitor();
    std::lock_guard guard(mon.lock);
    UsbSimDevice d{mon.uNextHandle++, aDevice, aDevice.enmHostState, aDevice.enmHostState};
    bool fSharing = false;
    usbSimApplyFilters(mon, d, true, &fSharing);
    mon.devices.push_back(std::move(d));
    mon.signalLocked();
    return mon.devices.back().uHandle;
}

int unplug(uint32_t uHandle)
{
    UsbSimMonitor &mon = usbSimMonitor();
    std::lock_guard guard(mon.lock);
    for (auto it = mon.devices.begin(); it != mon.devices.end(); ++it)
        if (it->uHandle == uHandle)
        {
            mon.devices.erase(it);
            mon.signalLocked();
            return VINF_SUCCESS;
        }
    return VERR_NOT_FOUND;
}

int setHostState(uint32_t uHandle, USBDEVICESTATE enmState)
{
    if (enmState < USBDEVICESTATE_UNSUPPORTED || enmState > USBDEVICESTATE_UNUSED)
        return VERR_INVALID_PARAMETER;
    UsbSimMonitor &mon = usbSimMonitor();
    std::lock_guard guard(mon.lock);
    UsbSimDevice *pDev = usbSimFind(mon, uHandle);
    if (!pDev)
        return VERR_NOT_FOUND;
    pDev->desc.enmHostState = enmState;
    if (pDev->enmMove != UsbSimMove::None)
    {
        if (pDev->enmTarget != USBDEVICESTATE_HELD_BY_PROXY)
            pDev->enmTarget = enmState;
    }
    else if (pDev->enmState != USBDEVICESTATE_HELD_BY_PROXY)
        pDev->enmState = enmState; // a host driver's change keeps the device where it is
    mon.signalLocked();
    return VINF_SUCCESS;
}

int setHeldElsewhere(uint32_t uHandle, bool fHeld)
{
    UsbSimMonitor &mon = usbSimMonitor();
    std::lock_guard guard(mon.lock);
    UsbSimDevice *pDev = usbSimFind(mon, uHandle);
    if (!pDev)
        return VERR_NOT_FOUND;
    pDev->fHeldElsewhere = fHeld;
    return VINF_SUCCESS;
}

void reset()
{
    UsbSimMonitor &mon = usbSimMonitor();
    {
        std::lock_guard guard(mon.lock);
        mon.devices.clear();
        mon.strCalls.clear();
        mon.vrcFailInit = VINF_SUCCESS;
        mon.vrcFailRun = VINF_SUCCESS;
        mon.fRefuseFilters = false;
        mon.signalLocked();
    }
    hangWaits(false);
}

void failInit(int vrc)
{
    UsbSimMonitor &mon = usbSimMonitor();
    std::lock_guard guard(mon.lock);
    mon.vrcFailInit = vrc;
}

void refuseFilters(bool fRefuse)
{
    UsbSimMonitor &mon = usbSimMonitor();
    std::lock_guard guard(mon.lock);
    mon.fRefuseFilters = fRefuse;
}

void failRunFilters(int vrc)
{
    UsbSimMonitor &mon = usbSimMonitor();
    std::lock_guard guard(mon.lock);
    mon.vrcFailRun = vrc;
}

void hangWaits(bool fHang)
{
    UsbSimMonitor &mon = usbSimMonitor();
    {
        std::lock_guard guard(mon.lock);
        mon.fHangWaits = fHang;
    }
    mon.hangDone.notify_all();
    mon.changed.notify_all(); // a wait under way hangs from now on
}

std::string takeCalls()
{
    UsbSimMonitor &mon = usbSimMonitor();
    std::lock_guard guard(mon.lock);
    return std::exchange(mon.strCalls, std::string());
}

size_t hangingWaits()
{
    UsbSimMonitor &mon = usbSimMonitor();
    std::lock_guard guard(mon.lock);
    return mon.cHangingWaits;
}

uint32_t timesListed(uint32_t uHandle)
{
    UsbSimMonitor &mon = usbSimMonitor();
    std::lock_guard guard(mon.lock);
    auto const it = mon.timesListed.find(uHandle);
    return it == mon.timesListed.end() ? 0 : it->second;
}

size_t filterCount()
{
    UsbSimMonitor &mon = usbSimMonitor();
    std::lock_guard guard(mon.lock);
    return mon.filterIds.size();
}

} // namespace usbsim
