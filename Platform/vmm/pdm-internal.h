// Devices, LUNs and driver chains of one VM.
#pragma once

#include <vmm/pdm.h>
#include <vmm/pdmdev.h>
#include <vmm/pdmdrv.h>
#include <vmm/pdmthread.h>

#include <rt/uuid.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct PdmLun;

/** A thread a device or driver runs; its owner's record holds it and stops it first. */
struct PdmThread
{
    PDMTHREAD pub{};                 ///< first: handed out as PPDMTHREAD
    PUVM pUVM = nullptr;
    RTTHREAD hThread = NIL_RTTHREAD;
    PFNPDMTHREAD pfnThread = nullptr;
    PFNPDMTHREADWAKEUP pfnWakeUp = nullptr;
    /** Asks the body to return, wakes it and waits for it. */
    ~PdmThread();
};
using PdmThreadList = std::vector<std::unique_ptr<PdmThread>>;

/** Starts a thread for a device or driver; the owner's MonitorUserMethods hear of it. */
int pdmR3ThreadCreate(PUVM pUVM, PdmThreadList &threads, PPDMTHREAD *ppThread, void *pvUser,
                      PFNPDMTHREAD pfnThread, PFNPDMTHREADWAKEUP pfnWakeUp, const char *pszName);

/** One constructed driver; owns the drivers below it. */
struct PdmDriver
{
    PPDMDRVINS pIns = nullptr;       ///< 64-byte aligned, instance data inline
    PCFGMNODE pNode = nullptr;       ///< the node naming it ("LUN#n" or an "AttachedDriver")
    PdmLun *pLun = nullptr;
    PdmDriver *pAbove = nullptr;
    std::unique_ptr<PdmDriver> below;
    bool fConstructed = false;
    PdmThreadList threads;           ///< stopped before the destructor runs
    ~PdmDriver();
};

/** A device LUN: the device's base interface and the chain attached to it. */
struct PdmLun
{
    PDMIBASE IBase;                  ///< first: recovered from the interface pointer
    struct PdmDevice *pDev = nullptr;
    unsigned iLun = 0;
    std::unique_ptr<PdmDriver> top;
    /** Storage devices: what the driver below says about its medium. */
    struct { PDMIMOUNTNOTIFY iface; PdmLun *pLun; } mountNotify{};
    bool fMediumPresent = false;
    uint32_t cMediumChanges = 0;     ///< mount and unmount notices, as the guest would see media changes
};

/** The LUN the status driver sits on; it hears of ejections and unit changes. */
inline constexpr unsigned PDM_STATUS_LUN = 999;

/** A device interface with the way back to its device (the interface comes first). */
template <typename If>
struct PdmDeviceIf
{
    If iface;
    struct PdmDevice *pDev;
};

struct PdmDevice
{
    std::string name;
    unsigned iInstance = 0;
    PCFGMNODE pNode = nullptr;       ///< "Devices/<name>/<instance>"
    unsigned cFixedLuns = 0;         ///< LUNs 0..n-1 exist even when unconfigured
    std::map<unsigned, std::unique_ptr<PdmLun>> luns;
    PPDMDEVINS pIns = nullptr;       ///< 64-byte aligned, instance data inline
    bool fConstructed = false;
    PdmThreadList threads;           ///< stopped before the destructor runs
    /** Destroys the LUNs' driver chains, then the device. */
    ~PdmDevice();

    // What the devices offer on their LUNs (pdmdevifs.cpp).
    std::vector<PDMLED> leds;                        ///< one per unit
    PdmDeviceIf<PDMILEDPORTS> ledPorts{};
    PdmDeviceIf<PDMIACPIPORT> acpiPort{};            ///< "acpi" only
    PdmDeviceIf<PDMINETWORKCONFIG> netConfig{};      ///< network cards only
    PDMNETWORKLINKSTATE enmLinkState = PDMNETWORKLINKSTATE_UP;
    uint32_t cPowerButtonPresses = 0;
    uint32_t cSleepButtonPresses = 0;
};

/** The device behind an instance the monitor created. */
inline PdmDevice *deviceOf(PPDMDEVINS pDevIns) noexcept
{
    return static_cast<PdmDevice *>(pDevIns->pvInternal);
}

/** Sets up the interfaces a device of that class offers. */
void pdmDevIfsInit(PdmDevice *pDev);
/** Sets up the interfaces a device offers on one LUN. */
void pdmDevIfsInitLun(PdmLun *pLun);
/** Tells the status driver on a device's status LUN that a unit changed. */
void pdmDevIfsUnitChanged(PdmDevice *pDev, unsigned iLun);
/** The interface a device's LUN base answers for an id, or null. */
void *pdmDevIfsQuery(PdmDevice *pDev, unsigned iLun, const char *pszIID);

struct PdmRegisteredDriver
{
    const PDMDRVREG *pReg = nullptr;
    uint32_t cInstances = 0;
};

struct PdmRegisteredDevice
{
    const PDMDEVREG *pReg = nullptr;
    uint32_t cInstances = 0;
};

struct PDM
{
    std::recursive_mutex lock;
    std::map<std::string, PdmRegisteredDriver> drivers;
    std::map<std::string, PdmRegisteredDevice> deviceRegs;
    std::vector<void *> modules;     ///< RTLDRHANDLEs, closed at the end
    std::vector<std::unique_ptr<PdmDevice>> devices;

    struct UsbProxy
    {
        RTUUIDVALUE uuid; bool fRemote; std::string address; uint32_t iUsbVersion; uint32_t fMaskedIfs;
        const PdmDevice *pHub;       ///< the controller whose root hub it is plugged into
        uint32_t iPort;              ///< 1-based port of that hub
        const struct RemoteUSBBackendInterface *pRemote = nullptr; ///< a remote device's backend table
        struct REMOTEUSBDEVICE *pRemoteDevice = nullptr;           ///< opened through it
    };
    std::vector<UsbProxy> usbProxies;             ///< plugged into the hub, in plug order
    std::map<std::string, uint32_t> bwGroups;     ///< disk bandwidth groups: bytes per second
    class FakeGuest *pGuest = nullptr;             ///< behind the devices, from creation to destruction
};

/** Loads the driver modules and builds the devices from the configuration tree. */
int pdmR3Init(PVM pVM);
/** Calls the reset slot of every driver. */
void pdmR3Reset(PVM pVM);
/** The VM stops (fFrozen) or runs again: what runs beside it follows. */
void pdmR3Freeze(PVM pVM, bool fFrozen);
/** The VM powers off (between powering off and off): what runs beside it ends its work. */
void pdmR3PowerOff(PVM pVM);
/** Destroys every driver (bottom up) and closes the modules. */
void pdmR3Term(PVM pVM);
/** What a module registers: drivers (QuilDriversRegister) or devices (QuilDevicesRegister). */
enum class PdmModuleKind { Drivers, Devices };
/** Loads one module by bare name and lets it register its drivers or devices. */
int pdmR3LoadModule(PVM pVM, const char *pszName, PdmModuleKind enmKind);
/** The built-in drivers with behaviour of their own. */
extern const PDMDRVREG g_DrvVD;
extern const PDMDRVREG g_DrvBlock;
extern const PDMDRVREG g_DrvNAT;
extern const PDMDRVREG g_DrvPciRaw;
extern const PDMDRVREG g_DrvHostDVD;
extern const PDMDRVREG g_DrvHostFloppy;
/** The monitor's devices with behaviour of their own. */
extern const PDMDEVREG g_DeviceAudioSniffer;
extern const PDMDEVREG g_DevicePciRaw;
extern const PDMDEVREG g_DeviceVga;
extern const PDMDEVREG g_DevicePcKbd;
extern const PDMDEVREG g_DeviceVMMDev;
extern const PDMDEVREG g_DeviceUsbHidKeyboard;
extern const PDMDEVREG g_DeviceUsbHidMouse;
/** Whether a USB controller, and with it a root hub, was built (pdmusb.cpp). */
bool pdmR3HasUsbHub(PDM *pPdm);
/** A built device instance, or null. */
PdmDevice *pdmR3FindDevice(PVM pVM, const char *pszName, unsigned iInstance);
/** Registers the built-in drivers ("VD", "Block" and the null drivers). */
int pdmR3RegisterNullDrivers(PVM pVM);
/** Registers one driver record after checking it. */
int pdmR3RegisterDriver(PVM pVM, const PDMDRVREG *pReg);
/** Registers one device record after checking it. */
int pdmR3RegisterDevice(PVM pVM, const PDMDEVREG *pReg);
/** Registers the monitor's own devices (storage controllers, network cards, ...). */
int pdmR3RegisterBuiltinDevices(PVM pVM);
