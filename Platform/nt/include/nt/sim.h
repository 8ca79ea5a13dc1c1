// The simulation's own controls: start and stop the kernel, the knobs, manual time, the
// captured output, simulated client processes, device models, plug and play and power.
// Tests and stand-ins above the kernel use this header; kernel-mode code never does.
#pragma once

#include <nt/firmware.h>
#include <nt/hal.h>
#include <nt/io.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ntsim {

/** Settings read at Start; the ones marked "live" may change while the kernel runs. */
struct Config
{
    unsigned cCpus = 4;                    // 1..64 fake processors
    bool fManualTime = true;               // timers fire only on AdvanceTime; else a timer thread
    ULONG uTimeIncrement = 156250;         // clock tick in 100 ns units
    ULONG uMinTimerResolution = 10000;     // live: what ExSetTimerResolution can grant
    ULONG uMaxTimerResolution = 156250;    // live
    ULONG uMajor = 6, uMinor = 1, uBuild = 7600;
    bool fChecked = false;
    ULONG msQuantum = 20;                  // at DISPATCH longer than this sets QuantumEnd
    bool fNoYield = false;                 // live: ZwYieldExecution answers STATUS_NO_YIELD_PERFORMED
    // Physical memory.
    bool fBelow4GOnly = false;             // live: no frame above 4 GiB is ever handed out
    bool fPoolAbove4G = false;             // live: pool and mappings take frames above 4 GiB
    bool fNonConsecutive = false;          // live: page allocations for MDLs are never consecutive
    long cPageAllocsBeforeFailure = -1;    // live: frame allocations that succeed before all fail,
                                           // counted from when it was last changed
    bool fExecutablePool = true;           // live: NonPagedPoolExecute may be asked for
    ULONG uFailPoolTag = 0;                // live: pool allocations with this tag fail (0: none)
    // The image-loading system-information classes.
    bool fLoadImageClass = true;           // live: off gives STATUS_INVALID_INFO_CLASS
    NTSTATUS rcLoadImage = 0;              // live: a failure status to answer instead of loading
    NTSTATUS rcUnloadImage = 0;            // live: a failure status for the unload class
};

void Start(const Config &cfg = Config());
/** Stops every thread; checks what the kernel can see left behind. */
void Stop();
Config &Knobs();

/** Everything a check found (driver bugs, bug checks), oldest first; the list is emptied. */
std::vector<std::string> TakeFailures();
/** DbgPrint output and the first serial port's bytes since the last call. */
std::string TakeDbgPrint();
std::string TakeCom1();
/** Attaches or detaches the kernel debugger (KdDebuggerEnabled, KdDebuggerNotPresent). */
void SetKernelDebugger(bool fAttached);
/** The statuses of DbgBreakPointWithStatus calls since the last call. */
std::vector<ULONG> TakeDebugBreaks();
/** The error-log entries written, each as its bytes. */
std::vector<std::vector<uint8_t>> TakeErrorLog();

// Time.
/** Advances interrupt and system time (manual mode), firing due timers and the tick. */
void AdvanceTime(uint64_t c100ns);
/** How many times the timer thread of the running clock woke since the start (it sleeps until
 *  its next timer, or a processor's quantum at DISPATCH_LEVEL, at most one quantum). */
uint64_t TimerThreadWakeCount();

// Fake processors.
struct CpuScenario
{
    std::string vendor = "GenuineIntel";
    std::map<uint32_t, std::vector<uint32_t>> cpuid;       // leaf -> eax, ebx, ecx, edx
    std::map<uint32_t, uint64_t> msrs;                     // absent: reading raises
    uint64_t cr0 = 0x80050033, cr4 = 0x000406F8, efer = 0xD01;
};
void SetCpuScenario(const CpuScenario &scenario);
/** The processor control block of one fake processor. */
uint8_t *Prcb(unsigned iCpu);
uint32_t ApicId(unsigned iCpu);
int64_t TscOffset(unsigned iCpu);
/** Live: moves one processor's time-stamp counter against the others (skewed counters). */
void SetTscOffset(unsigned iCpu, int64_t iOffset);
/** Runs fn on fake processor iCpu at DISPATCH_LEVEL and waits for it. */
void RunOnCpu(unsigned iCpu, void (*fn)(void *), void *pv);

// Routine lookup.
void RemoveSystemRoutine(const char *pszName);

// Drivers.
/** Loads a driver image and runs its DriverEntry; null on failure (status in *prc). */
PDRIVER_OBJECT LoadDriver(const char *pszImagePath, const char16_t *pwszName, NTSTATUS *prc);
/** A driver whose code lives in the calling program. */
PDRIVER_OBJECT CreateDriver(const char16_t *pwszName, PDRIVER_INITIALIZE pfnEntry, NTSTATUS *prc);
/** Runs the unload routine, checks for leftovers, releases the image. A driver that a file object
 *  still holds (open on one of its devices) is not unloaded: STATUS_DEVICE_BUSY, nothing runs. */
NTSTATUS UnloadDriver(PDRIVER_OBJECT pDriver);

// Simulated client processes.
/** What a program asks for when it creates or opens a file (the create parameters). */
struct CreateParams
{
    ACCESS_MASK access = 0x80000000 | 0x40000000;     // read and write
    ULONG share = 1 | 2;                             // read and write sharing
    ULONG disposition = 1;                           // open
    ULONG options = 0x20;                            // synchronous non-alertable
    ULONG attributes = 0;
    LONGLONG allocationSize = 0;
    const void *pvEa = nullptr;
    ULONG cbEa = 0;
};
/** Flags of a directory query. */
inline constexpr ULONG kfQueryRestart = 0x1, kfQuerySingle = 0x2, kfQueryIndex = 0x4;

class Process
{
public:
    virtual ~Process() = default;
    virtual PEPROCESS Object() = 0;
    virtual HANDLE Pid() = 0;
    /** Opens a device by name ("\\Device\\X", "\\DosDevices\\X", "\\??\\X", "\\\\.\\X"), passing
     *  the create options (FILE_DIRECTORY_FILE and the like) to the driver. */
    virtual NTSTATUS Open(const char16_t *pwszName, HANDLE *phFile, ULONG fCreateOptions = 0) = 0;
    virtual NTSTATUS DeviceIoControl(HANDLE hFile, ULONG uCode, const void *pvIn, ULONG cbIn, void *pvOut,
                                     ULONG cbOut, ULONG *pcbReturned) = 0;
    virtual NTSTATUS Read(HANDLE hFile, void *pv, ULONG cb, ULONG *pcbRead) = 0;
    virtual NTSTATUS Write(HANDLE hFile, const void *pv, ULONG cb, ULONG *pcbWritten) = 0;
    virtual NTSTATUS Close(HANDLE hFile) = 0;
    // Files, as a program's file calls make them: the name may lie below a device ("\\??\\X:\\a",
    // "\\\\server\\share\\a"); *pInformation gets the create action.
    virtual NTSTATUS Create(const char16_t *pwszName, HANDLE *phFile, const CreateParams &params,
                            ULONG_PTR *pInformation = nullptr) = 0;
    /** Reads and writes at an offset, the data described to the driver by an MDL. */
    virtual NTSTATUS ReadAt(HANDLE hFile, uint64_t off, void *pv, ULONG cb, ULONG *pcbRead) = 0;
    virtual NTSTATUS WriteAt(HANDLE hFile, uint64_t off, const void *pv, ULONG cb, ULONG *pcbWritten) = 0;
    /** Information requests by class; *pcbDone: the bytes answered (the bytes needed when the
     *  driver says so with STATUS_BUFFER_TOO_SMALL). Warnings still copy what was answered. */
    virtual NTSTATUS QueryInformation(HANDLE hFile, ULONG uClass, void *pv, ULONG cb, ULONG *pcbDone) = 0;
    virtual NTSTATUS SetInformation(HANDLE hFile, ULONG uClass, const void *pv, ULONG cb) = 0;
    virtual NTSTATUS QueryVolumeInformation(HANDLE hFile, ULONG uClass, void *pv, ULONG cb, ULONG *pcbDone) = 0;
    /** pwszPattern null: none; fFlags kfQuery*; uIndex with kfQueryIndex. */
    virtual NTSTATUS QueryDirectory(HANDLE hFile, ULONG uClass, void *pv, ULONG cb, const char16_t *pwszPattern,
                                    ULONG fFlags, ULONG uIndex, ULONG *pcbDone) = 0;
    virtual NTSTATUS Lock(HANDLE hFile, uint64_t off, uint64_t cb, bool fExclusive, bool fFailImmediately) = 0;
    virtual NTSTATUS Unlock(HANDLE hFile, uint64_t off, uint64_t cb) = 0;
    virtual NTSTATUS UnlockAll(HANDLE hFile) = 0;
    virtual NTSTATUS Flush(HANDLE hFile) = 0;
    /** Hands an open handle to another process; the new handle is valid there only. */
    virtual HANDLE DuplicateTo(HANDLE hFile, Process &other) = 0;
    /** A handle to a new event of this process (for drivers that take events by handle). */
    virtual HANDLE CreateEventHandle(PKEVENT *ppEvent) = 0;
    /** Memory of this process backed by simulated frames; read-only when asked; below 4 GiB in
     *  a 32-bit process. */
    virtual void *AllocUser(size_t cb, bool fReadOnly = false) = 0;
    /** Frees or protects (PAGE_NOACCESS, PAGE_READONLY, PAGE_READWRITE) all of an AllocUser
     *  block, as the process itself would; STATUS_INVALID_PAGE_PROTECTION while a secured
     *  range in it would lose the access it was secured with. */
    virtual NTSTATUS FreeUser(void *pv) = 0;
    virtual NTSTATUS ProtectUser(void *pv, ULONG uProtect) = 0;
    /** Ends the process: its user-mode waits are interrupted and its handles closed. */
    virtual void End() = 0;
    /** The process's user as device access rules see it (NtSimSetDeviceAccess): an administrator
     *  or not, and the groups it is a member of, by name. A new process is neither. */
    virtual void SetAdministrator(bool fAdministrator) = 0;
    virtual void JoinGroup(const char16_t *pwszGroup) = 0;
    /** Runs a kernel routine in this process's kernel context, as a device-control handler of
     *  one of its requests runs (the calling thread enters the kernel for the process). */
    virtual void CallKernel(void (*pfn)(void *pv), void *pv) = 0;
};
std::unique_ptr<Process> CreateProcess(bool f32Bit = false);
/** Makes the calling thread act for a process (null: the system process), as its own threads do. */
void ActFor(PEPROCESS pProcess);
/** Queues a user APC: the thread's next alertable user-mode wait ends with STATUS_USER_APC. */
void QueueUserApc(PKTHREAD pThread);

// Plug and play and power.
void RegisterHardwareId(const char16_t *pwszHardwareId, PDRIVER_OBJECT pDriver);
/**
 * A driver whose code lives in the calling program that the plug-and-play manager loads itself
 * (as CreateDriver does) when it enumerates a device with the id and no instance is loaded, and
 * unloads when a removal (PnpSendRemoval, PnpRemove) leaves it without devices.
 */
void RegisterHardwareIdLoader(const char16_t *pwszHardwareId, const char16_t *pwszDriverName,
                              PDRIVER_INITIALIZE pfnEntry);
/** The instance of such a driver that is loaded, or null. */
PDRIVER_OBJECT LoadedDriver(const char16_t *pwszDriverName);
/** Creates a physical device for the id and calls the AddDevice of the drivers registered for it. */
PDEVICE_OBJECT PnpCreateDevice(const char16_t *pwszHardwareId, NTSTATUS *prc);
/** The same for a device the firmware configured: its raw boot configuration (one full
 *  descriptor on the ISA bus) is what DevicePropertyBootConfiguration answers. */
PDEVICE_OBJECT PnpCreateDevice(const char16_t *pwszHardwareId,
                               const std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> &bootConfig, NTSTATUS *prc);
NTSTATUS PnpStart(PDEVICE_OBJECT pPdo, const std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> &raw,
                  const std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> &translated);
/** Sends one PnP request down the stack; pvArg goes into Parameters.Others.Argument1. */
NTSTATUS PnpSend(PDEVICE_OBJECT pPdo, UCHAR bMinor, PVOID pvArg, ULONG_PTR *puInformation);
/** Removes the device (surprise removal first when asked) and deletes the physical device. */
NTSTATUS PnpRemove(PDEVICE_OBJECT pPdo, bool fSurprise);
/** The links ("\??\...") of the enabled device interfaces of a class, as a user-mode program
 *  lists them to find the devices that offer it. */
std::vector<std::u16string> EnabledDeviceInterfaces(const GUID &InterfaceClass);

/** What the plug-and-play manager learnt of a device when it enumerated it. */
struct PnpIdentity
{
    std::u16string DeviceId;
    std::vector<std::u16string> HardwareIds;
    std::vector<std::u16string> CompatibleIds;
    std::u16string InstanceId;
    std::u16string Description;
    std::u16string Location;
    /** The size of the pool block each answer came in, in the order of the fields; 0: no answer. */
    size_t acbBlocks[6] = {};
};
/**
 * Enumerates a device that a bus driver created, as the plug-and-play manager does: asks its
 * identifiers, texts and resource requirements through the top of its stack, then adds the
 * drivers registered for the first of its hardware ids (else compatible ids) that has any and
 * starts the device. A device that no driver is registered for stays as it is (success). The
 * identifiers go to *pIdentity when it is given.
 */
NTSTATUS PnpEnumerate(PDEVICE_OBJECT pPdo, PnpIdentity *pIdentity);
/** Sends surprise removal (when asked) and removal down a bus driver's device's stack, as when
 *  the bus reports the device gone; deleting the device is then the bus driver's work. */
NTSTATUS PnpSendRemoval(PDEVICE_OBJECT pPdo, bool fSurprise);
/** One power request down the stack; enmAction is the system power action it is sent for. */
NTSTATUS PowerSend(PDEVICE_OBJECT pPdo, UCHAR bMinor, POWER_STATE_TYPE enmType, POWER_STATE State,
                   POWER_ACTION enmAction = PowerActionNone);
/** Calls the callbacks registered on a named callback object ("\\Callback\\PowerState"). */
void NotifyCallback(const char16_t *pwszName, PVOID pvArg1, PVOID pvArg2);
/** Sends IRP_MJ_SHUTDOWN to every device registered for it. */
void Shutdown();

// Device models.
class PortModel
{
public:
    virtual ~PortModel() = default;
    virtual uint32_t Read(uint16_t uPort, unsigned cb) = 0;
    virtual void Write(uint16_t uPort, unsigned cb, uint32_t uValue) = 0;
    /** A string write (WRITE_PORT_BUFFER_*): cUnits units of cb bytes each, as one call. A model
     *  that does not take it gets one Write per unit. */
    virtual void WriteString(uint16_t uPort, unsigned cb, const void *pvUnits, uint32_t cUnits);
};
void AddPortRange(uint16_t uFirst, uint16_t cPorts, PortModel *pModel);
void RemovePortRange(uint16_t uFirst);
/** Raises an interrupt line: the connected routines run under their lock and IRQL. TRUE if claimed. */
bool RaiseInterrupt(ULONG uVector);
/** As RaiseInterrupt, the way a processor takes it: once the routines ran, the DPCs they queued
 *  on the calling thread's processor run on the calling thread at DISPATCH_LEVEL, one at a time
 *  with that processor's other DPCs (a processor already in a DPC runs them on its worker after
 *  it). A thread at DISPATCH_LEVEL or above leaves them to the worker. For device models that
 *  raise holding no lock a DPC may need. */
bool RaiseInterruptAndRunDpcs(ULONG uVector);
/** Copies between simulated physical memory and a buffer, as a device model's bus master does.
 *  False, with nothing copied, when a byte of the range lies in a frame not handed out. */
bool PhysRead(uint64_t uPhys, void *pv, size_t cb);
bool PhysWrite(uint64_t uPhys, const void *pv, size_t cb);
/** Makes device memory reachable through MmMapIoSpace at a physical address. */
void AddDeviceMemory(uint64_t uPhys, void *pv, size_t cb);
void RemoveDeviceMemory(uint64_t uPhys);
/** Live: bus addresses on this interface type no longer translate (HalTranslateBusAddress). */
void SetUntranslatableBus(INTERFACE_TYPE enmType, bool fUntranslatable);

// The firmware's configuration database.
/** One controller with one peripheral, as the firmware reports it on a bus. */
struct FirmwareDevice
{
    INTERFACE_TYPE enmBus = Isa;
    ULONG uBus = 0;
    CONFIGURATION_TYPE enmController = KeyboardController;
    std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> controllerResources;
    CONFIGURATION_TYPE enmPeripheral = KeyboardPeripheral;
    std::u16string peripheralId;
    /** Device-specific data of the peripheral (a keyboard's CM_KEYBOARD_DEVICE_DATA); empty: none. */
    std::vector<uint8_t> peripheralData;
};
/** Adds a device; controllers of one type are numbered in the order they are added, per bus. */
void AddFirmwareDevice(const FirmwareDevice &device);

// Security.
/** One entry of a device's access list: the account as "S-1-..." text and the access granted. */
struct DeviceAce
{
    std::string sid;
    ACCESS_MASK mask = 0;
};
/** The access list a driver set on a device (ZwSetSecurityObject on a handle of it). */
struct DeviceDacl
{
    bool fSet = false;          // a driver set one
    bool fPresent = false;      // the descriptor carries an access list
    bool fNull = false;         // ... that is null: every caller gets every access
    std::vector<DeviceAce> aces;
    bool fExists = false;       // the name leads to a device
};
DeviceDacl DeviceSecurity(const char16_t *pwszDeviceOrLink);
/** Replaces a device's access list (what a user-mode program's security write reaches); false
 *  when there is no such device. */
bool SetDeviceSecurity(const char16_t *pwszDeviceOrLink, const DeviceDacl &dacl);
/** The target of a symbolic link ("\??\X:" and its other spellings); false when there is
 *  no such link. */
bool SymbolicLinkTarget(const char16_t *pwszLink, std::u16string *pTarget);

// Pool.
/** Pool allocations made since the process started (frees do not count down). */
uint64_t PoolAllocationCount();
/** The bytes of the pool blocks live now. */
uint64_t PoolBytesInUse();
/** The tag and size of a live pool block; false when pv is not the start of one. */
bool PoolBlockInfo(const void *pv, ULONG *puTag, size_t *pcb);

// Physical memory.
/** True when the frame number is one the simulation handed out. */
bool IsFrameKnown(PFN_NUMBER uPfn);

} // namespace ntsim
