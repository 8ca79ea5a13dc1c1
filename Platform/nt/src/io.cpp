// The I/O manager: drivers, devices and names, IRPs and their completion, file objects and
// the simulated client processes, remove locks, work items, interfaces and the error log.
//
// Linux notes:
// - Driver images are shared objects loaded with dlopen; DriverEntry is looked up by name.
// - Client processes are records in this process: a call made through one runs on the calling
//   thread, which acts for that process (its id, its handles, user requestor mode).
// - A device's access rule names a group and admits administrators, as a device node's group and
//   mode do; it stands for the security descriptor.
// - Device objects are counted references like other objects: one for the creation, which
//   deletion drops, one per file opened on the device, per reference a driver takes and per
//   request of a file on its way to the top of the device's stack (so that a device removed
//   while a handle is still open on it stays readable to requests already under way).
// - Unloading a driver that an open file object still holds is refused (STATUS_DEVICE_BUSY)
//   where the platform would defer the unload until the last reference goes; one whose work
//   items are queued or running waits until their routines are back.
#include "kernel.h"
#include "physmem.h"

#include <nt/ob.h>
#include <nt/rtl.h>

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <list>
#include <map>
#include <set>

namespace ntsim::detail {
namespace {

// One record per driver object, reached through DriverSection and freed by FreeDriver. The driver
// object's DriverExtension points at ext inside it, so the record must live as long as the driver
// object.
struct DriverRec
{
    // The dlopen handle; null for a driver made by CreateDriver, whose code is part of the
    // program. Null also turns off the address-range checks at unload and the dlclose.
    void *pvImage = nullptr;
    // Half open: hi is lo plus the size, so the first address past the image. Both stay 0 without
    // an image.
    uintptr_t lo = 0, hi = 0;              // the image's address range
    std::u16string registryPath;
    DRIVER_EXTENSION ext{};
    unsigned cWorkItems = 0;               // queued or running for its devices (under g_WorkLock)
};

// Guards the name, link, driver, file and error-log containers, the device lists and attachments,
// the access rules and the processes' groups. It is not recursive: Lookup, TopOf and TopRef take
// it themselves, so a caller holding it must not call them.
std::mutex g_IoLock;

// The I/O manager's own data on a device, hung on SimDevice by IoCreateDevice and deleted with the
// device in FreeDevice. It therefore outlives IoDeleteDevice while references remain.
struct DeviceRec
{
    // The key in g_Names, which IoDeleteDevice uses to take the entry out; empty for an unnamed
    // device. A device interface can only be enabled on a named device, because its link stores
    // this name.
    std::u16string name;
    bool fShutdown = false;
    bool fDeleted = false;                 // deleted while a device above was still attached
    bool fAccessRule = false;              // user-mode opens are checked against the rule
    std::u16string accessGroup;            // members may open; empty: administrators only
    // Atomic because IoOpenOnce raises it and CloseFile lowers it without g_IoLock. UnloadDriver
    // refuses while it is not zero on a device of the driver.
    std::atomic<unsigned> cOpenFiles{0};   // file objects open on the device
    // Only stored here and handed back by DeviceSecurity; MayOpen decides by fAccessRule and
    // accessGroup and does not read it.
    ntsim::DeviceDacl dacl;                // the access list a driver set last
};

DeviceRec *DevRecOf(PDEVICE_OBJECT p) { return static_cast<DeviceRec *>(p->SimDevice); }

/** The end of a device object's memory: its last reference went, or the kernel stops. */
void FreeDevice(void *pv)
{
    // The device extension lies in the same block as the device object, so this one free releases
    // both. The record goes first because its pointer is read from that block.
    auto *p = static_cast<PDEVICE_OBJECT>(pv);
    delete DevRecOf(p);
    free(p);
}

/** Whether the device's access rule lets the process open it from user mode. */
bool MayOpen(PDEVICE_OBJECT pDev, const _KPROCESS *pProcess)
{
    // SetAdministrator and JoinGroup change the process under the same lock, so an open sees the
    // groups either before or after a change, not halfway.
    std::lock_guard<std::mutex> lock(g_IoLock);
    DeviceRec const *pRec = DevRecOf(pDev);
    // A device without a rule admits everyone. With a rule the process is dereferenced, so the
    // caller must pass one; IoOpenOnce calls this for user-mode opens only.
    if (!pRec->fAccessRule || pProcess->fAdministrator)
        return true;
    // The group must match exactly. With the rule "ops", a process that joined "ops" gets in and
    // one that joined "ops2" does not; an empty group name admits nobody but administrators, even
    // a process that joined a group with an empty name.
    return !pRec->accessGroup.empty()
        && std::find(pProcess->groups.begin(), pProcess->groups.end(), pRec->accessGroup) != pProcess->groups.end();
}

/** What the I/O manager keeps per request it built. */
struct Request
{
    // Set once the walk up the stack has reached the top. IofCompleteRequest reports a second
    // completion by it, and SendAndWait uses it to detect a driver that returned without
    // completing.
    bool fCompleted = false;
    bool fBuilt = false;                   // IoBuildDeviceIoControlRequest: copy back, free at completion
    // Set to METHOD_BUFFERED only when output may have to be copied back at completion; with the
    // default, IofCompleteRequest copies nothing.
    ULONG uMethod = METHOD_NEITHER;
    void *pvOut = nullptr;                 // caller's buffer for buffered output
    ULONG cbOut = 0;
    bool fOutput = false;                  // buffered, and the caller takes data back (no write)
    UCHAR bMajor = 0;                      // of a buffered request, for the check at completion
    ULONG uCode = 0;
    // Owned by the request: completion frees it when fBuilt is set, otherwise Transfer gives it
    // back after the wait. BufferRequest keeps its buffer in a local variable and leaves this
    // null, so completion neither copies from it nor frees it.
    PVOID pvSystemBuffer = nullptr;
    ULONG cbSystemBuffer = 0;
};

/** System buffers of one page kept between buffered requests: a pool block each, handed to the
 *  next request that fits instead of a new block (a block handed out and freed again changes
 *  its pages' protection twice, which costs more than most small requests). A kept buffer is
 *  wiped first: what a request carried (a password) stays nowhere in memory. The kernel's stop
 *  frees them. */
constexpr ULONG kuSystemBufferTag = 0x20206F49;   // "Io  "
// Upper bound on idle blocks; a block given back beyond it goes to the pool.
constexpr size_t kcSystemBuffersKept = 16;
std::mutex g_SystemBufferLock;
std::vector<void *> g_SystemBuffers;

/** A system buffer of cb bytes (cb > 0); the first cbKeep bytes are the caller's to fill, the
 *  rest are zero. */
void *TakeSystemBuffer(ULONG cb, ULONG cbKeep)
{
    void *pv = nullptr;
    // Only requests of up to one page use the list. Which kept block is handed out does not
    // matter, since each is at least a page long.
    if (cb <= PAGE_SIZE)
    {
        std::lock_guard<std::mutex> lock(g_SystemBufferLock);
        if (!g_SystemBuffers.empty())
        {
            pv = g_SystemBuffers.back();
            g_SystemBuffers.pop_back();
        }
    }
    // Small requests are rounded up to a full page, which is what lets the block serve any later
    // small request. A 10-byte request thus takes a whole page, while one above a page gets its
    // exact size and is not kept.
    if (!pv && !(pv = ExAllocatePoolWithTag(NonPagedPool, std::max<size_t>(cb, PAGE_SIZE), kuSystemBufferTag)))
        return nullptr;
    // Clears only what the caller will not fill, so that old pool contents do not reach a driver
    // or the caller. With cb 100 and cbKeep 40, bytes 40 to 99 are zeroed; the minimum keeps the
    // length from wrapping below zero.
    memset(static_cast<uint8_t *>(pv) + cbKeep, 0, cb - std::min(cb, cbKeep));
    return pv;
}

// The size must be the one passed to TakeSystemBuffer: it tells a page block, which may be kept,
// from a larger one, and bounds the wipe.
void GiveBackSystemBuffer(void *pv, ULONG cb)
{
    if (cb <= PAGE_SIZE)
    {
        // A plain memset on memory about to be given up could be optimised away; explicit_bzero is
        // not. The wipe runs before the lock is taken, which keeps the time under the lock short.
        explicit_bzero(pv, cb);
        std::lock_guard<std::mutex> lock(g_SystemBufferLock);
        if (g_SystemBuffers.size() < kcSystemBuffersKept)
        {
            g_SystemBuffers.push_back(pv);
            return;
        }
    }
    // Reached by buffers above a page, and by small ones when the list is full.
    ExFreePoolWithTag(pv, kuSystemBufferTag);
}

std::map<std::u16string, PDEVICE_OBJECT> g_Names;       // "\Device\X" -> device
// Keys are in the form Canonical produces, so every insertion, search and erasure has to pass the
// name through it first.
std::map<std::u16string, std::u16string> g_Links;      // "\DosDevices\X" -> "\Device\X"
// Holds a driver only after its entry routine succeeded. Shutdown and IoReset work from this list,
// so a driver that failed to start is released by its loader instead.
std::list<PDRIVER_OBJECT> g_Drivers;
// Lets IoReset release files that nobody closed. CloseFile takes a file out before freeing it, so
// that no stale pointer is left here.
std::set<PFILE_OBJECT> g_OpenFiles;                    // until their close
std::vector<std::vector<uint8_t>> g_ErrorLog;
// One lock for the cancel routines of all requests, as on the platform.
KSPIN_LOCK g_CancelLock = 0;

// Work items.
struct WorkItem
{
    // The type has two uses: the block behind a driver's PIO_WORKITEM, where only pDev is filled,
    // and the entry in g_Work, which is a copy with routine and context added.
    PIO_WORKITEM_ROUTINE pfn;
    PDEVICE_OBJECT pDev;
    PVOID pvCtx;
};
// Guards the queue, the stop flag and each driver's cWorkItems.
std::mutex g_WorkLock;
// Serves two kinds of waiters, the worker waiting for items or a stop and UnloadDriver waiting for
// a count of zero. Signals therefore use notify_all; waking just one could wake the wrong one.
std::condition_variable g_WorkCv;
std::deque<WorkItem> g_Work;
bool g_fWorkStop = false;
// The only worker, so items run one at a time in the order queued. A routine that waits for an
// item behind it in the queue would never return.
std::thread g_Worker;

DriverRec *RecOf(PDRIVER_OBJECT p) { return static_cast<DriverRec *>(p->DriverSection); }

std::u16string Canonical(std::u16string name)
{
    // "\\server\share" is the UNC provider's ("\??\UNC\server\share").
    if (name.rfind(u"\\\\", 0) == 0 && name.rfind(u"\\\\.\\", 0) != 0 && name.rfind(u"\\\\?\\", 0) != 0)
        name = u"\\??\\UNC\\" + name.substr(2);
    // "\\.\X", "\??\X", "\DosDevices\Global\X" and "\GLOBAL??\X" all name the link "\DosDevices\X".
    for (const char16_t *pwszPrefix : {u"\\\\.\\", u"\\??\\", u"\\DosDevices\\Global\\", u"\\GLOBAL??\\"})
    {
        // The first matching prefix is replaced and ends the search. "\DosDevices\Global\X" loses
        // its middle part, while "\DosDevices\X" is already in the final form and falls through.
        std::u16string prefix(pwszPrefix);
        if (name.rfind(prefix, 0) == 0)
            return u"\\DosDevices\\" + name.substr(prefix.size());
    }
    return name;
}

/**
 * The device a name leads to and the rest of the name behind the device's own (empty, or
 * starting with a backslash): the longest leading part that is a link or a device name wins,
 * a link's target taking the link's place (a link may name a path below a device).
 */
PDEVICE_OBJECT Lookup(const std::u16string &nameIn, std::u16string *pRest = nullptr)
{
    std::u16string name = Canonical(nameIn);
    std::lock_guard<std::mutex> lock(g_IoLock);
    // Each round either ends at a device or follows one link. The limit stops links that lead to
    // each other: seven links followed by a device still resolve, and a link followed in the
    // eighth round ends in null.
    for (unsigned cLinks = 0; cLinks < 8; cLinks++)
    {
        bool fFollowed = false;
        // Tries the whole name, then cuts it at the backslashes from the right, so only full
        // components match: for "\Device\Ab\c" it tries that, "\Device\Ab" and "\Device", but not
        // "\Device\A". The leading backslash gives length 0 and ends the loop.
        for (size_t cch = name.size(); cch > 0 && cch != std::u16string::npos; cch = name.rfind(u'\\', cch - 1))
        {
            std::u16string const prefix = name.substr(0, cch);
            auto link = g_Links.find(prefix);
            if (link != g_Links.end())
            {
                // The text behind the link is kept. If "\DosDevices\D" leads to "\Device\Vol\sub",
                // then "\DosDevices\D\f" becomes "\Device\Vol\sub\f", and the next round searches
                // that name again from its full length.
                name = link->second + name.substr(cch);
                fFollowed = true;
                break;
            }
            auto it = g_Names.find(prefix);
            if (it != g_Names.end())
            {
                // With the device "\Device\Vol", the name "\Device\Vol\dir\f" leaves "\dir\f"; an
                // exact match leaves an empty rest.
                if (pRest)
                    *pRest = name.substr(cch);
                return it->second;
            }
        }
        if (!fFollowed)
            return nullptr;
    }
    return nullptr;
}

// Takes g_IoLock itself, so it must be called without it.
PDEVICE_OBJECT TopOf(PDEVICE_OBJECT p)
{
    std::lock_guard<std::mutex> lock(g_IoLock);
    while (p->AttachedDevice)
        p = p->AttachedDevice;
    return p;
}

/** The top of the stack, referenced for a request on its way there; ObfDereferenceObject after. */
PDEVICE_OBJECT TopRef(PDEVICE_OBJECT p)
{
    // The reference is taken before the lock is released. Attaching, detaching and deleting also
    // take this lock, so the device cannot be dropped between finding it and holding it.
    std::lock_guard<std::mutex> lock(g_IoLock);
    while (p->AttachedDevice)
        p = p->AttachedDevice;
    ObfReferenceObject(p);
    return p;
}

// Builds a driver object that is ready for its entry routine but not yet listed in g_Drivers. The
// caller runs RunEntry next and calls FreeDriver if that fails.
PDRIVER_OBJECT NewDriver(const char16_t *pwszName, void *pvImage)
{
    auto *pDrv = static_cast<PDRIVER_OBJECT>(calloc(1, sizeof(DRIVER_OBJECT)));
    auto *pRec = new DriverRec();
    pRec->pvImage = pvImage;
    std::u16string name = pwszName;
    // The part behind the last backslash: "\Driver\Foo" gives "Foo". Without a backslash rfind
    // returns npos, npos + 1 wraps to 0, and the whole name is used.
    std::u16string service = name.substr(name.rfind(u'\\') + 1);
    pRec->registryPath = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + service;
    pDrv->Type = IO_TYPE_DRIVER;
    pDrv->Size = sizeof(DRIVER_OBJECT);
    pDrv->DriverSection = pRec;
    pDrv->DriverExtension = &pRec->ext;
    pRec->ext.DriverObject = pDrv;
    // Bytes including the terminator, while a UNICODE_STRING's Length excludes it. "\Driver\Foo"
    // has 11 characters, so 24 bytes are allocated, Length is 22 and MaximumLength 24.
    size_t cb = (name.size() + 1) * sizeof(WCHAR);
    pDrv->DriverName.Buffer = static_cast<PWSTR>(malloc(cb));
    memcpy(pDrv->DriverName.Buffer, name.c_str(), cb);
    pDrv->DriverName.Length = static_cast<USHORT>(cb - sizeof(WCHAR));
    pDrv->DriverName.MaximumLength = static_cast<USHORT>(cb);
    if (pvImage)
    {
        size_t cb;
        uintptr_t uEntry;
        // The range lets UnloadDriver attribute pool blocks, timers and DPCs to this driver by
        // address.
        ImageSpan(pvImage, &pRec->lo, &cb, &uEntry);
        pRec->hi = pRec->lo + cb;
        pDrv->DriverStart = reinterpret_cast<PVOID>(pRec->lo);
        pDrv->DriverSize = static_cast<ULONG>(pRec->hi - pRec->lo);
    }
    // Each major function starts with a routine that completes the request as invalid, so
    // IofCallDriver never meets a null entry in a driver that left it alone. It also means that a
    // driver must set a create routine before a file can be opened on its devices.
    for (auto &pfn : pDrv->MajorFunction)
        pfn = [](PDEVICE_OBJECT, PIRP Irp) -> NTSTATUS {
            Irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
            IofCompleteRequest(Irp, IO_NO_INCREMENT);
            return STATUS_INVALID_DEVICE_REQUEST;
        };
    return pDrv;
}

// Frees neither the devices nor the image. A caller that has an image must save pvImage
// beforehand, because the record holding it is deleted here.
void FreeDriver(PDRIVER_OBJECT pDrv)
{
    delete RecOf(pDrv);
    free(pDrv->DriverName.Buffer);
    free(pDrv);
}

// The path's buffer is the string in the driver's record, so it stays valid after the entry
// routine returns; the UNICODE_STRING itself lives only for the call.
NTSTATUS RunEntry(PDRIVER_OBJECT pDrv, PDRIVER_INITIALIZE pfnEntry)
{
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, RecOf(pDrv)->registryPath.c_str());
    RegistryEnsureKey(RecOf(pDrv)->registryPath);   // a driver's service key exists when it starts
    pDrv->DriverInit = pfnEntry;
    NTSTATUS rc;
    // A status raised in the entry routine counts as its return value, so the loader handles it
    // like an ordinary failure.
    try
    {
        rc = pfnEntry(pDrv, &path);
    }
    catch (const NtRaisedStatus &e)
    {
        rc = e.Status;
    }
    // Listed only now, so that Shutdown and IoReset do not meet a driver whose start failed.
    if (NT_SUCCESS(rc))
    {
        std::lock_guard<std::mutex> lock(g_IoLock);
        g_Drivers.push_back(pDrv);
    }
    return rc;
}

// Holds g_WorkLock except while a routine runs and while the device's reference is dropped.
void WorkerLoop()
{
    std::unique_lock<std::mutex> lock(g_WorkLock);
    for (;;)
    {
        g_WorkCv.wait(lock, [] { return g_fWorkStop || !g_Work.empty(); });
        // Checked by the queue and not by the stop flag: after a stop is requested, the items
        // still queued are run first, and the loop ends when none is left.
        if (g_Work.empty())
            return;
        // Copied out before the lock is released, so the routine may queue further items or free
        // its own work item while it runs.
        WorkItem w = g_Work.front();
        g_Work.pop_front();
        lock.unlock();
        // An exception leaving a thread's function would end the whole program, so a raised status
        // is reported and the loop goes on.
        try
        {
            w.pfn(w.pDev, w.pvCtx);
        }
        catch (const NtRaisedStatus &e)
        {
            Fail(Format("unhandled status %#x raised in a work item", static_cast<unsigned>(e.Status)));
        }
        if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        {
            Fail(Format("work item returned at IRQL %u", KeGetCurrentIrql()));
            KeLowerIrql(PASSIVE_LEVEL);    // the next items must not inherit the fault
        }
        lock.lock();
        // The routine is back: its driver may go now, and its device with the last reference.
        RecOf(w.pDev->DriverObject)->cWorkItems--;
        // The driver's count is down, so UnloadDriver may go on from here and nothing of the
        // driver may be read any more. Dropping the reference can run FreeDevice, and that happens
        // outside the lock. The signal follows so that an unload checks the count again.
        lock.unlock();
        ObfDereferenceObject(w.pDev);
        g_WorkCv.notify_all();
        lock.lock();
    }
}

/** Sends a request built around a stack location and waits for it; the IRP is freed. */
NTSTATUS SendAndWait(PDEVICE_OBJECT pDev, PIRP pIrp, ULONG_PTR *puInfo)
{
    // The event is on this stack frame and the IRP points to it, so the function must not return
    // while the request is pending. The IRP is still allocated on return, and the callers free it
    // with IoFreeIrp.
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    pIrp->UserEvent = &done;
    NTSTATUS rc = IofCallDriver(pDev, pIrp);
    // STATUS_PENDING says nothing about the outcome; the real status is in the IRP once the event
    // is set. Otherwise the dispatch routine's own return value is the result.
    if (rc == STATUS_PENDING)
    {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        rc = pIrp->IoStatus.Status;
    }
    else
    {
        // Reading the record is possible only because these IRPs are not marked fBuilt; completion
        // would have freed the others by now.
        auto *pReq = static_cast<Request *>(pIrp->SimRequest);
        if (!pReq->fCompleted)
            Fail(Format("a driver returned %#x without completing the request or marking it pending",
                        static_cast<unsigned>(rc)));
    }
    if (puInfo)
        *puInfo = pIrp->IoStatus.Information;
    return rc;
}

// Prepares the next stack location, which IofCallDriver makes current for the top driver. Callers
// add their parameters to that same location before sending.
PIRP NewRequest(PDEVICE_OBJECT pTop, UCHAR bMajor, PFILE_OBJECT pFile, KPROCESSOR_MODE mode)
{
    // One stack location per device from the top down. That is why the size is taken from the top
    // of the stack and not from the device that was opened.
    PIRP pIrp = IoAllocateIrp(pTop->StackSize, FALSE);
    pIrp->RequestorMode = mode;
    pIrp->Tail.Overlay.Thread = CurThread();
    pIrp->Tail.Overlay.OriginalFileObject = pFile;
    // The answer a requester sees if a driver completes the request without setting a status.
    pIrp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION s = IoGetNextIrpStackLocation(pIrp);
    s->MajorFunction = bMajor;
    s->FileObject = pFile;
    return pIrp;
}

/** The final dereference of a file object: IRP_MJ_CLOSE to the device it was opened on. */
void CloseFile(void *pv)
{
    // Runs when the last reference to the file goes, after the handle's clean-up request. The file
    // object is still whole while the driver handles the close, and is taken apart only
    // afterwards.
    auto *pFile = static_cast<PFILE_OBJECT>(pv);
    PDEVICE_OBJECT pTop = TopRef(pFile->DeviceObject);
    PIRP pIrp = NewRequest(pTop, IRP_MJ_CLOSE, pFile, KernelMode);
    SendAndWait(pTop, pIrp, nullptr);
    IoFreeIrp(pIrp);
    ObfDereferenceObject(pTop);
    // Lowered after the driver has answered the close, so an unload is refused until then. It must
    // precede the dereference below, which may free the device together with this counter.
    DevRecOf(pFile->DeviceObject)->cOpenFiles--;
    {
        std::lock_guard<std::mutex> lock(g_IoLock);
        g_OpenFiles.erase(pFile);
    }
    ObfDereferenceObject(pFile->DeviceObject);
    free(pFile->FileName.Buffer);
    free(pFile);
}

// Sent when a handle is closed, while the file object is still referenced; IRP_MJ_CLOSE follows
// separately from CloseFile. The caller must hold a reference across the call.
NTSTATUS Cleanup(PFILE_OBJECT pFile)
{
    PDEVICE_OBJECT pTop = TopRef(pFile->DeviceObject);
    PIRP pIrp = NewRequest(pTop, IRP_MJ_CLEANUP, pFile, KernelMode);
    NTSTATUS rc = SendAndWait(pTop, pIrp, nullptr);
    IoFreeIrp(pIrp);
    ObfDereferenceObject(pTop);
    return rc;
}

/** The generic rights of a file open as the specific ones they stand for. */
ACCESS_MASK FileGenericMapping(ACCESS_MASK access)
{
    // Drops the four generic bits and keeps specific rights given beside them. Access 0x80000002
    // becomes 0x2 | 0x120089 = 0x12008B; generic read and write together give 0x12019F.
    ACCESS_MASK mapped = access & 0x0FFFFFFF;
    if (access & 0x80000000)
        mapped |= 0x120089;        // read data, attributes, extended attributes, read control, synchronize
    if (access & 0x40000000)
        mapped |= 0x120116;        // write and append data, attributes, extended attributes
    if (access & 0x20000000)
        mapped |= 0x1200A0;        // execute, read attributes
    if (access & 0x10000000)
        mapped |= 0x1F01FF;
    return mapped;
}

/** A simulated client process. */
class ProcessImpl final : public Process
{
public:
    // Process ids start at 0x1000 and go up by 4 (0x1000, 0x1004, ...). The counter is atomic, so
    // processes may be created on several threads at once.
    explicit ProcessImpl(bool f32Bit)
    {
        static std::atomic<ULONG_PTR> s_uNextPid{0x1000};
        m_Proc.Header.Type = ProcessObject;
        m_Proc.uPid = s_uNextPid.fetch_add(4);
        m_Proc.f32Bit = f32Bit;
    }
    // End comes first: closing the handles still sends requests to drivers, and the process's
    // memory must exist until they are answered.
    ~ProcessImpl() override
    {
        End();
        for (void *pv : m_User)
            PhysFreeMapped(pv);
    }

    PEPROCESS Object() override { return &m_Proc; }
    HANDLE Pid() override { return reinterpret_cast<HANDLE>(m_Proc.uPid); }

    NTSTATUS Open(const char16_t *pwszName, HANDLE *phFile, ULONG fCreateOptions) override
    {
        // Has to be in place before the open, because drivers ask the current thread for the
        // process they serve. Its destructor restores the previous process on each return path.
        Acting act(this);
        std::u16string name(pwszName);
        PFILE_OBJECT pFile;
        IoOpenParams params;
        params.Options = fCreateOptions;
        NTSTATUS rc = IoOpenByName(name.c_str(), name.size(), &m_Proc, UserMode, &pFile, params);
        // The new file carries one reference for its opener. The handle holds its own, so the
        // opener's is dropped here and the file lives exactly as long as handles or other
        // references to it do.
        if (NT_SUCCESS(rc))
        {
            *phFile = HandleCreate(pFile, &m_Proc);
            ObfDereferenceObject(pFile);
        }
        return rc;
    }

    NTSTATUS DeviceIoControl(HANDLE hFile, ULONG uCode, const void *pvIn, ULONG cbIn, void *pvOut, ULONG cbOut,
                             ULONG *pcbReturned) override
    {
        return Transfer(hFile, IRP_MJ_DEVICE_CONTROL, uCode, const_cast<void *>(pvIn), cbIn, pvOut, cbOut, pcbReturned);
    }

    NTSTATUS Read(HANDLE hFile, void *pv, ULONG cb, ULONG *pcbRead) override
    {
        return Transfer(hFile, IRP_MJ_READ, 0, nullptr, 0, pv, cb, pcbRead);
    }

    NTSTATUS Write(HANDLE hFile, const void *pv, ULONG cb, ULONG *pcbWritten) override
    {
        return Transfer(hFile, IRP_MJ_WRITE, 0, const_cast<void *>(pv), cb, nullptr, 0, pcbWritten);
    }

    NTSTATUS Close(HANDLE hFile) override
    {
        Acting act(this);
        // The lookup returns a referenced object, which keeps it alive through the clean-up; each
        // path that got an object must drop that reference again.
        auto *pv = HandleLookup(hFile, &m_Proc);
        if (!pv)
            return STATUS_INVALID_HANDLE;
        if (ObjTypeOf(pv) == &g_TypeFile)
            Cleanup(static_cast<PFILE_OBJECT>(pv));
        // Dropped before HandleClose, so that the handle's reference can be the last one and
        // CloseFile runs inside this call when nobody else holds the file. The order the driver
        // sees is clean-up, then close.
        ObfDereferenceObject(pv);
        return HandleClose(hFile, &m_Proc);
    }

    // Both handles name the same file object, so the close reaches the driver only after both are
    // gone. An unknown handle gives null.
    HANDLE DuplicateTo(HANDLE hFile, Process &other) override
    {
        void *pv = HandleLookup(hFile, &m_Proc);
        if (!pv)
            return nullptr;
        HANDLE h = HandleCreate(pv, static_cast<ProcessImpl &>(other).Object());
        ObfDereferenceObject(pv);
        return h;
    }

    // The pointer put into *ppEvent carries no reference of its own. It is valid while the
    // returned handle, or another reference to the event, exists.
    HANDLE CreateEventHandle(PKEVENT *ppEvent) override
    {
        auto *pEvent = new KEVENT;
        KeInitializeEvent(pEvent, NotificationEvent, FALSE);
        ObjInsert(pEvent, &g_TypeEvent, [](void *p) { delete static_cast<KEVENT *>(p); });
        HANDLE h = HandleCreate(pEvent, &m_Proc);
        ObfDereferenceObject(pEvent);
        if (ppEvent)
            *ppEvent = pEvent;
        return h;
    }

    // The block is remembered in m_User, which FreeUser and ProtectUser check and which the
    // destructor empties. A failed allocation returns null and is not remembered.
    void *AllocUser(size_t cb, bool fReadOnly) override
    {
        void *pv = PhysAllocMapped(cb, false, fReadOnly, m_Proc.f32Bit);
        if (pv)
        {
            std::lock_guard<std::mutex> lock(m_UserLock);
            m_User.push_back(pv);
        }
        return pv;
    }

    NTSTATUS FreeUser(void *pv) override
    {
        // The process's threads allocate and free at the same time, as a program's do.
        std::lock_guard<std::mutex> lock(m_UserLock);
        // Only the exact address returned by AllocUser is accepted; a pointer into the middle of a
        // block gives STATUS_INVALID_PARAMETER.
        auto it = std::find(m_User.begin(), m_User.end(), pv);
        if (it == m_User.end())
            return STATUS_INVALID_PARAMETER;
        NTSTATUS rc = PhysUserChange(&m_Proc, pv, PAGE_NOACCESS, true);
        // If the change is refused, the block stays in the list, so it can be freed later or by
        // the destructor.
        if (rc == STATUS_SUCCESS)
            m_User.erase(it);
        return rc;
    }

    NTSTATUS ProtectUser(void *pv, ULONG uProtect) override
    {
        std::lock_guard<std::mutex> lock(m_UserLock);
        // The whole block changes its protection at once; ranges within it and protections other
        // than these three are refused.
        if (std::find(m_User.begin(), m_User.end(), pv) == m_User.end()
            || (uProtect != PAGE_NOACCESS && uProtect != PAGE_READONLY && uProtect != PAGE_READWRITE))
            return STATUS_INVALID_PARAMETER;
        return PhysUserChange(&m_Proc, pv, uProtect, false);
    }

    void CallKernel(void (*pfn)(void *pv), void *pv) override
    {
        Acting act(this);
        pfn(pv);
    }

    void SetAdministrator(bool fAdministrator) override
    {
        // The same lock as in MayOpen. The change affects later opens only, as files already open
        // are not checked again.
        std::lock_guard<std::mutex> lock(g_IoLock);
        m_Proc.fAdministrator = fAdministrator;
    }

    void JoinGroup(const char16_t *pwszGroup) override
    {
        std::lock_guard<std::mutex> lock(g_IoLock);
        m_Proc.groups.emplace_back(pwszGroup);
    }

    void End() override
    {
        // The destructor calls this too, so a process ended explicitly must not be taken down a
        // second time.
        if (m_fEnded)
            return;
        m_fEnded = true;
        PhysSecureOrphan(&m_Proc);
        {
            // Marks the process object as signalled under the dispatcher lock, so that a wait on
            // it is satisfied. WakeWaiters runs after the lock is released and before the handles
            // are closed.
            std::lock_guard<std::mutex> lock(DispatcherLock());
            m_Proc.fTerminating = true;
            m_Proc.Header.SignalState = 1;
        }
        WakeWaiters();
        // Each handle goes through Close, so drivers see the same clean-up and close requests as
        // when a program closes its files itself.
        for (HANDLE h : HandlesOf(&m_Proc))
            Close(h);
    }

    NTSTATUS Create(const char16_t *pwszName, HANDLE *phFile, const CreateParams &params,
                    ULONG_PTR *pInformation) override
    {
        Acting act(this);
        std::u16string name(pwszName);
        IoOpenParams open;
        open.DesiredAccess = FileGenericMapping(params.access);
        // The disposition takes the top 8 bits and the options the lower 24. Disposition 1 with
        // options 0x40 gives 0x01000040.
        open.Options = (params.disposition << 24) | (params.options & 0xFFFFFF);
        open.ShareAccess = static_cast<USHORT>(params.share);
        open.FileAttributes = static_cast<USHORT>(params.attributes);
        open.AllocationSize = params.allocationSize;
        // The extended attributes travel in a system buffer, as the I/O manager copies them.
        void *pvEa = nullptr;
        // The copy only has to last for the open: IoOpenByName returns after the create request is
        // done, also when it went through several reparses, so the buffer is freed right behind
        // it.
        if (params.cbEa)
        {
            pvEa = ExAllocatePoolWithTag(NonPagedPool, params.cbEa, kuSystemBufferTag);
            memcpy(pvEa, params.pvEa, params.cbEa);
        }
        open.EaBuffer = pvEa;
        open.EaLength = params.cbEa;
        ULONG_PTR uInfo = 0;
        open.pInformation = &uInfo;
        PFILE_OBJECT pFile;
        NTSTATUS rc = IoOpenByName(name.c_str(), name.size(), &m_Proc, UserMode, &pFile, open);
        if (pvEa)
            ExFreePoolWithTag(pvEa, kuSystemBufferTag);
        // Handed back for failed opens too; it is 0 if no driver was reached.
        if (pInformation)
            *pInformation = uInfo;
        if (NT_SUCCESS(rc))
        {
            *phFile = HandleCreate(pFile, &m_Proc);
            ObfDereferenceObject(pFile);
        }
        return rc;
    }

    // Unlike Read, this carries a byte offset and gives the driver both a system buffer and an
    // MDL, whatever the device's I/O flags are.
    NTSTATUS ReadAt(HANDLE hFile, uint64_t off, void *pv, ULONG cb, ULONG *pcbRead) override
    {
        return DataRequest(hFile, IRP_MJ_READ, off, pv, cb, pcbRead);
    }

    NTSTATUS WriteAt(HANDLE hFile, uint64_t off, const void *pv, ULONG cb, ULONG *pcbWritten) override
    {
        return DataRequest(hFile, IRP_MJ_WRITE, off, const_cast<void *>(pv), cb, pcbWritten);
    }

    NTSTATUS QueryInformation(HANDLE hFile, ULONG uClass, void *pv, ULONG cb, ULONG *pcbDone) override
    {
        // The shared work is in BufferRequest; the callback only fills the parameters of this
        // request kind, and runs before the request is sent.
        return BufferRequest(hFile, IRP_MJ_QUERY_INFORMATION, 0, 0, pv, cb, false, pcbDone,
                             [&](PIO_STACK_LOCATION s, PIRP) {
                                 s->Parameters.QueryFile.Length = cb;
                                 s->Parameters.QueryFile.FileInformationClass = uClass;
                             });
    }

    NTSTATUS SetInformation(HANDLE hFile, ULONG uClass, const void *pv, ULONG cb) override
    {
        // The flag true sends the data in to the driver, so nothing is copied back.
        return BufferRequest(hFile, IRP_MJ_SET_INFORMATION, 0, 0, const_cast<void *>(pv), cb, true, nullptr,
                             [&](PIO_STACK_LOCATION s, PIRP) {
                                 s->Parameters.SetFile.Length = cb;
                                 s->Parameters.SetFile.FileInformationClass = uClass;
                             });
    }

    NTSTATUS QueryVolumeInformation(HANDLE hFile, ULONG uClass, void *pv, ULONG cb, ULONG *pcbDone) override
    {
        return BufferRequest(hFile, IRP_MJ_QUERY_VOLUME_INFORMATION, 0, 0, pv, cb, false, pcbDone,
                             [&](PIO_STACK_LOCATION s, PIRP) {
                                 s->Parameters.QueryVolume.Length = cb;
                                 s->Parameters.QueryVolume.FileInformationClass = uClass;
                             });
    }

    NTSTATUS QueryDirectory(HANDLE hFile, ULONG uClass, void *pv, ULONG cb, const char16_t *pwszPattern, ULONG fFlags,
                            ULONG uIndex, ULONG *pcbDone) override
    {
        // The copy and the UNICODE_STRING below live on this frame. The stack location points at
        // them, which holds because BufferRequest returns only after the request is completed.
        std::u16string pattern(pwszPattern ? pwszPattern : u"");
        // Lengths are in bytes, two per character: "*.c" has length 6.
        UNICODE_STRING usPattern{static_cast<USHORT>(pattern.size() * 2), static_cast<USHORT>(pattern.size() * 2),
                                 pattern.data()};
        UCHAR fSl = static_cast<UCHAR>(((fFlags & kfQueryRestart) ? SL_RESTART_SCAN : 0)
                                       | ((fFlags & kfQuerySingle) ? SL_RETURN_SINGLE_ENTRY : 0)
                                       | ((fFlags & kfQueryIndex) ? SL_INDEX_SPECIFIED : 0));
        return BufferRequest(hFile, IRP_MJ_DIRECTORY_CONTROL, IRP_MN_QUERY_DIRECTORY, fSl, pv, cb, false, pcbDone,
                             [&](PIO_STACK_LOCATION s, PIRP) {
                                 s->Parameters.QueryDirectory.Length = cb;
                                 // A null pattern reaches the driver as a null FileName, which it
                                 // can tell apart from an empty one.
                                 s->Parameters.QueryDirectory.FileName = pwszPattern ? &usPattern : nullptr;
                                 s->Parameters.QueryDirectory.FileInformationClass = uClass;
                                 s->Parameters.QueryDirectory.FileIndex = uIndex;
                             });
    }

    NTSTATUS Lock(HANDLE hFile, uint64_t off, uint64_t cb, bool fExclusive, bool fFailImmediately) override
    {
        return LockRequest(hFile, IRP_MN_LOCK,
                           static_cast<UCHAR>((fExclusive ? SL_EXCLUSIVE_LOCK : 0) | (fFailImmediately ? SL_FAIL_IMMEDIATELY : 0)),
                           off, cb);
    }

    NTSTATUS Unlock(HANDLE hFile, uint64_t off, uint64_t cb) override
    {
        return LockRequest(hFile, IRP_MN_UNLOCK_SINGLE, 0, off, cb);
    }

    // The range is not used for this minor function, so offset and length are passed as 0.
    NTSTATUS UnlockAll(HANDLE hFile) override { return LockRequest(hFile, IRP_MN_UNLOCK_ALL, 0, 0, 0); }

    NTSTATUS Flush(HANDLE hFile) override
    {
        return BufferRequest(hFile, IRP_MJ_FLUSH_BUFFERS, 0, 0, nullptr, 0, false, nullptr,
                             [](PIO_STACK_LOCATION, PIRP) {});
    }

private:
    /**
     * One request on a file of this process: the data in a system buffer (copied in when fIn,
     * copied back as far as answered unless the driver failed), the stack location filled by
     * setup; *pcbDone the request's information.
     */
    template <typename Setup>
    NTSTATUS BufferRequest(HANDLE hFile, UCHAR bMajor, UCHAR bMinor, UCHAR fSl, void *pv, ULONG cb, bool fIn,
                           ULONG *pcbDone, Setup &&setup)
    {
        Acting act(this);
        if (pcbDone)
            *pcbDone = 0;
        // The lookup adds a reference that keeps the file alive for the whole request, even if
        // another thread closes the handle meanwhile. It is dropped on the wrong-type path and at
        // the end.
        void *pvObj = HandleLookup(hFile, &m_Proc);
        if (!pvObj)
            return STATUS_INVALID_HANDLE;
        if (ObjTypeOf(pvObj) != &g_TypeFile)
        {
            ObfDereferenceObject(pvObj);
            return STATUS_OBJECT_TYPE_MISMATCH;
        }
        auto *pFile = static_cast<PFILE_OBJECT>(pvObj);
        // Without data there is no buffer and the driver gets a null SystemBuffer. For input the
        // buffer is overwritten in full, so nothing is cleared; for output all of it is zeroed.
        void *pvSys = cb ? TakeSystemBuffer(cb, fIn ? cb : 0) : nullptr;
        if (pvSys && fIn)
            memcpy(pvSys, pv, cb);
        PDEVICE_OBJECT pTop = TopRef(pFile->DeviceObject);
        PIRP pIrp = NewRequest(pTop, bMajor, pFile, UserMode);
        PIO_STACK_LOCATION s = IoGetNextIrpStackLocation(pIrp);
        s->MinorFunction = bMinor;
        s->Flags = fSl;
        pIrp->AssociatedIrp.SystemBuffer = pvSys;
        // Called after the system buffer is in the IRP, because the callback of DataRequest
        // describes that buffer with an MDL.
        setup(s, pIrp);
        ULONG_PTR uInfo = 0;
        NTSTATUS rc = SendAndWait(pTop, pIrp, &uInfo);
        // The top two bits are the severity. 0x80000005 >> 30 is 2, so a truncated answer is still
        // copied; 0xC0000022 >> 30 is 3 and is not. The copy stops at the caller's length even if
        // the driver reports more.
        if (pvSys && !fIn && (static_cast<ULONG>(rc) >> 30) != 3)   // not an error: warnings copy too
            memcpy(pv, pvSys, std::min<ULONG_PTR>(uInfo, cb));
        if (pcbDone)
            *pcbDone = static_cast<ULONG>(uInfo);
        // Only DataRequest attaches one. It describes non-paged pool, so there are no locked pages
        // to release first, but it must go before the IRP that points to it.
        if (pIrp->MdlAddress)
            IoFreeMdl(pIrp->MdlAddress);
        IoFreeIrp(pIrp);
        ObfDereferenceObject(pTop);
        ObfDereferenceObject(pFile);
        if (pvSys)
            GiveBackSystemBuffer(pvSys, cb);
        return rc;
    }

    NTSTATUS DataRequest(HANDLE hFile, UCHAR bMajor, uint64_t off, void *pv, ULONG cb, ULONG *pcbDone)
    {
        bool const fWrite = bMajor == IRP_MJ_WRITE;
        return BufferRequest(hFile, bMajor, 0, 0, pv, cb, fWrite, pcbDone, [&](PIO_STACK_LOCATION s, PIRP pIrp) {
            // The Read parameters are filled for writes as well; length and offset share their
            // places in the two structures.
            s->Parameters.Read.Length = cb;
            s->Parameters.Read.ByteOffset.QuadPart = static_cast<LONGLONG>(off);
            // The MDL describes the system buffer itself, so a driver sees the same bytes through
            // either pointer. Passing pIrp attaches the MDL to the IRP, where BufferRequest finds
            // and frees it. A request of length 0 has no MDL.
            if (pIrp->AssociatedIrp.SystemBuffer)
                MmBuildMdlForNonPagedPool(IoAllocateMdl(pIrp->AssociatedIrp.SystemBuffer, cb, FALSE, FALSE, pIrp));
        });
    }

    NTSTATUS LockRequest(HANDLE hFile, UCHAR bMinor, UCHAR fSl, uint64_t off, uint64_t cb)
    {
        // The stack location holds a pointer to this variable, which stays valid because the
        // request is waited for before the function returns.
        LARGE_INTEGER length;
        length.QuadPart = static_cast<LONGLONG>(cb);
        return BufferRequest(hFile, IRP_MJ_LOCK_CONTROL, bMinor, fSl, nullptr, 0, false, nullptr,
                             [&](PIO_STACK_LOCATION s, PIRP) {
                                 s->Parameters.LockControl.Length = &length;
                                 s->Parameters.LockControl.ByteOffset.QuadPart = static_cast<LONGLONG>(off);
                             });
    }

    /** Makes the calling thread act for this process in user mode while it lives. */
    struct Acting
    {
        _KTHREAD *pThread;
        _KPROCESS *pPrev;
        // pThread is declared before pPrev and so is initialised first, which the read of
        // pThread->pProcess relies on.
        explicit Acting(ProcessImpl *p) : pThread(CurThread()), pPrev(pThread->pProcess)
        {
            pThread->pProcess = &p->m_Proc;
        }
        // Puts back the process that was current before, not null, so one process's calls can be
        // nested inside another's on the same thread.
        ~Acting() { pThread->pProcess = pPrev; }
    };

    NTSTATUS Transfer(HANDLE hFile, UCHAR bMajor, ULONG uCode, void *pvIn, ULONG cbIn, void *pvOut, ULONG cbOut,
                      ULONG *pcbDone)
    {
        // The copies from and to user memory and the page locking below act on the current
        // process, so this must cover all of them.
        Acting act(this);
        if (pcbDone)
            *pcbDone = 0;
        void *pv = HandleLookup(hFile, &m_Proc);
        if (!pv)
            return STATUS_INVALID_HANDLE;
        auto *pFile = static_cast<PFILE_OBJECT>(pv);
        if (ObjTypeOf(pv) != &g_TypeFile)
        {
            ObfDereferenceObject(pv);
            return STATUS_OBJECT_TYPE_MISMATCH;
        }
        PDEVICE_OBJECT pTop = TopRef(pFile->DeviceObject);
        PIRP pIrp = NewRequest(pTop, bMajor, pFile, UserMode);
        auto *pReq = static_cast<Request *>(pIrp->SimRequest);
        PIO_STACK_LOCATION s = IoGetNextIrpStackLocation(pIrp);
        // A control request carries its method in its code. Reads and writes follow the flags of
        // the top device, which has to pass on the flags of the devices below it; buffered wins if
        // both flags are set.
        ULONG uMethod = bMajor == IRP_MJ_DEVICE_CONTROL ? METHOD_FROM_CTL_CODE(uCode)
                        : (pTop->Flags & DO_BUFFERED_IO) ? METHOD_BUFFERED
                        : (pTop->Flags & DO_DIRECT_IO)   ? METHOD_OUT_DIRECT
                                                         : METHOD_NEITHER;
        void *pvData = bMajor == IRP_MJ_WRITE ? pvIn : pvOut;
        ULONG cbData = bMajor == IRP_MJ_WRITE ? cbIn : cbOut;
        if (bMajor == IRP_MJ_DEVICE_CONTROL)
        {
            s->Parameters.DeviceIoControl.IoControlCode = uCode;
            s->Parameters.DeviceIoControl.InputBufferLength = cbIn;
            s->Parameters.DeviceIoControl.OutputBufferLength = cbOut;
        }
        else
            s->Parameters.Read.Length = cbData;
        NTSTATUS rc = STATUS_SUCCESS;
        // A direct control request needs a system buffer too, but only for its input; its output
        // goes through the MDL further down.
        if (uMethod == METHOD_BUFFERED || (bMajor == IRP_MJ_DEVICE_CONTROL && uMethod != METHOD_NEITHER))
        {
            // Buffered input and output share one buffer of the larger size. With 8 bytes in and
            // 64 out the driver gets 64 bytes, the first 8 copied from the caller and the other 56
            // zero.
            ULONG cbSys = uMethod == METHOD_BUFFERED ? std::max(cbIn, cbOut) : cbIn;
            if (bMajor != IRP_MJ_DEVICE_CONTROL)
                cbSys = cbData;
            if (cbSys)
            {
                ULONG cbCopy = bMajor == IRP_MJ_READ ? 0 : cbIn;
                pReq->pvSystemBuffer = TakeSystemBuffer(cbSys, cbCopy);
                pReq->cbSystemBuffer = cbSys;
                pIrp->AssociatedIrp.SystemBuffer = pReq->pvSystemBuffer;
                // Fails if the caller's memory is not readable. The request is then not sent, but
                // the common clean-up below still runs.
                if (cbCopy)
                    rc = NtSimCopyFromUser(pReq->pvSystemBuffer, pvIn, cbCopy);
            }
            // Recorded so that IofCompleteRequest can copy the answer to the caller and check its
            // length. A write takes nothing back, so its output stays null and 0.
            if (uMethod == METHOD_BUFFERED)
            {
                pReq->uMethod = METHOD_BUFFERED;
                pReq->pvOut = bMajor == IRP_MJ_WRITE ? nullptr : pvOut;
                pReq->cbOut = bMajor == IRP_MJ_WRITE ? 0 : cbOut;
                pReq->fOutput = bMajor != IRP_MJ_WRITE;
                pReq->bMajor = bMajor;
                pReq->uCode = uCode;
            }
        }
        if (NT_SUCCESS(rc) && uMethod != METHOD_BUFFERED && uMethod != METHOD_NEITHER && cbData &&
            !(bMajor == IRP_MJ_DEVICE_CONTROL && !cbOut))
        {
            // Direct I/O: the data buffer is locked and described by an MDL.
            void *pvBuf = bMajor == IRP_MJ_DEVICE_CONTROL ? pvOut : pvData;
            // Allocated with pIrp, so it hangs on the IRP's MdlAddress and the clean-up finds it
            // even if locking the pages fails.
            PMDL pMdl = IoAllocateMdl(pvBuf, cbData, FALSE, FALSE, pIrp);
            // MmProbeAndLockPages reports a bad buffer by raising a status; NtGuard turns that
            // into a return value.
            rc = NtGuard([&] {
                // The access is what the driver does to the buffer: for a write or
                // METHOD_IN_DIRECT it reads the caller's data, otherwise it stores into it, so the
                // pages must be writable.
                MmProbeAndLockPages(pMdl, UserMode, bMajor == IRP_MJ_WRITE || uMethod == METHOD_IN_DIRECT
                                                        ? IoReadAccess : IoWriteAccess);
            });
        }
        // The driver gets the caller's own pointers, neither copied nor checked, and has to probe
        // them itself while running in this process.
        if (uMethod == METHOD_NEITHER)
        {
            s->Parameters.DeviceIoControl.Type3InputBuffer = pvIn;
            pIrp->UserBuffer = pvData;
        }
        // If preparing the buffers failed, no driver sees the request and *pcbDone keeps the 0 set
        // at the start.
        if (NT_SUCCESS(rc))
        {
            ULONG_PTR uInfo = 0;
            rc = SendAndWait(pTop, pIrp, &uInfo);
            if (pcbDone)
                *pcbDone = static_cast<ULONG>(uInfo);
        }
        if (pIrp->MdlAddress)
        {
            // The flag tells whether the lock succeeded: after a failed probe there are no pages
            // to unlock, only the MDL to free.
            if (pIrp->MdlAddress->MdlFlags & MDL_PAGES_LOCKED)
                MmUnlockPages(pIrp->MdlAddress);
            IoFreeMdl(pIrp->MdlAddress);
            pIrp->MdlAddress = nullptr;
        }
        // Only after the wait, since completion copies the answer out of this buffer. These
        // requests are not marked fBuilt, so completion has not freed it.
        if (pReq->pvSystemBuffer)
            GiveBackSystemBuffer(pReq->pvSystemBuffer, pReq->cbSystemBuffer);
        IoFreeIrp(pIrp);
        ObfDereferenceObject(pTop);
        ObfDereferenceObject(pFile);
        return rc;
    }

    _KPROCESS m_Proc;
    bool m_fEnded = false;
    // Guards m_User; it is separate from g_IoLock, so memory calls do not hold up opens.
    std::mutex m_UserLock;
    std::vector<void *> m_User;
};

} // namespace

NTSTATUS IoOpenOnce(const std::u16string &name, _KPROCESS *pProcess, KPROCESSOR_MODE mode, PFILE_OBJECT *ppFile,
                    const IoOpenParams &params);

NTSTATUS IoOpenByName(const char16_t *pwszName, size_t cwc, _KPROCESS *pProcess, KPROCESSOR_MODE mode,
                      PFILE_OBJECT *ppFile, const IoOpenParams &params)
{
    std::u16string name(pwszName, cwc);
    // Opens again as long as a driver answers STATUS_REPARSE. Eight such answers are followed; the
    // ninth, with cReparses at 8, ends in STATUS_OBJECT_PATH_NOT_FOUND, so drivers that point at
    // each other cannot loop forever.
    for (unsigned cReparses = 0;; cReparses++)
    {
        NTSTATUS rc = IoOpenOnce(name, pProcess, mode, ppFile, params);
        if (rc != STATUS_REPARSE)
            return rc;
        // The driver named where the open goes instead, in the file object's name.
        name.assign((*ppFile)->FileName.Buffer, (*ppFile)->FileName.Length / sizeof(char16_t));
        free((*ppFile)->FileName.Buffer);
        free(*ppFile);
        *ppFile = nullptr;
        if (cReparses == 8)
            return STATUS_OBJECT_PATH_NOT_FOUND;
    }
}

NTSTATUS IoOpenOnce(const std::u16string &name, _KPROCESS *pProcess, KPROCESSOR_MODE mode, PFILE_OBJECT *ppFile,
                    const IoOpenParams &params)
{
    std::u16string rest;
    PDEVICE_OBJECT pDev = Lookup(name, &rest);
    if (!pDev)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    // Kernel-mode opens skip the rule, and pProcess may be null for them, as in
    // IoGetDeviceObjectPointer.
    if (mode == UserMode && !MayOpen(pDev, pProcess))
        return STATUS_ACCESS_DENIED;
    // The file records the device that was named, but the request starts at the top of its stack
    // so that filters above see the open.
    PDEVICE_OBJECT pTop = TopOf(pDev);
    auto *pFile = static_cast<PFILE_OBJECT>(calloc(1, sizeof(FILE_OBJECT)));
    pFile->Type = IO_TYPE_FILE;
    pFile->Size = sizeof(FILE_OBJECT);
    pFile->DeviceObject = pDev;
    pFile->SimFile = pProcess;
    if (!rest.empty())
    {
        // The part of the name below the device is the file system's to interpret.
        size_t const cb = rest.size() * sizeof(char16_t);
        pFile->FileName.Buffer = static_cast<PWSTR>(malloc(cb + sizeof(char16_t)));
        memcpy(pFile->FileName.Buffer, rest.c_str(), cb + sizeof(char16_t));
        pFile->FileName.Length = static_cast<USHORT>(cb);
        pFile->FileName.MaximumLength = static_cast<USHORT>(cb + sizeof(char16_t));
    }
    PIRP pIrp = NewRequest(pTop, IRP_MJ_CREATE, pFile, mode);
    // Lives on this frame, which is enough because the create request is waited for.
    IO_SECURITY_CONTEXT security{};
    security.DesiredAccess = params.DesiredAccess;
    security.FullCreateOptions = params.Options;
    PIO_STACK_LOCATION s = IoGetNextIrpStackLocation(pIrp);
    s->Parameters.Create.SecurityContext = &security;
    s->Parameters.Create.Options = params.Options;
    s->Parameters.Create.ShareAccess = params.ShareAccess;
    s->Parameters.Create.FileAttributes = params.FileAttributes;
    // The length is 0 when there is no buffer, so a driver cannot be told of attributes that are
    // not there.
    s->Parameters.Create.EaLength = params.EaBuffer ? params.EaLength : 0;
    pIrp->AssociatedIrp.SystemBuffer = params.EaBuffer;
    pIrp->Overlay.AllocationSize.QuadPart = params.AllocationSize;
    NTSTATUS rc = SendAndWait(pTop, pIrp, nullptr);
    // Read before the IRP is freed, and stored for failed opens as well.
    if (params.pInformation)
        *params.pInformation = pIrp->IoStatus.Information;
    IoFreeIrp(pIrp);
    // Tested before NT_SUCCESS because STATUS_REPARSE is a success code; without this the file
    // would count as open. The caller takes the file object over and frees it.
    if (rc == STATUS_REPARSE)
    {
        *ppFile = pFile;
        return rc;
    }
    // A file whose create failed gets neither clean-up nor close. It is not yet a counted object,
    // so it is freed directly.
    if (!NT_SUCCESS(rc))
    {
        free(pFile->FileName.Buffer);
        free(pFile);
        return rc;
    }
    DevRecOf(pDev)->cOpenFiles++;
    // Dropped at the end of CloseFile.
    ObfReferenceObject(pDev);              // a file keeps its device object alive
    {
        std::lock_guard<std::mutex> lock(g_IoLock);
        g_OpenFiles.insert(pFile);
    }
    // From here on the file is a counted object with one reference, which belongs to the caller;
    // when the last one goes, CloseFile sends the close.
    ObjInsert(pFile, &g_TypeFile, CloseFile);
    *ppFile = pFile;
    return STATUS_SUCCESS;
}

void IoReset()
{
    // Drivers still loaded at a stop go with their devices; their unload routines do not run.
    // Files still open on them (a driver holding its own device) go too, without a close.
    std::list<PDRIVER_OBJECT> drivers;
    // The containers are emptied under the lock and their contents released after it, which keeps
    // the lock out of the releasing code.
    std::set<PFILE_OBJECT> files;
    {
        std::lock_guard<std::mutex> lock(g_IoLock);
        drivers.swap(g_Drivers);
        files.swap(g_OpenFiles);
        g_Names.clear();
        g_Links.clear();
        g_ErrorLog.clear();
    }
    {
        std::lock_guard<std::mutex> lock(g_SystemBufferLock);
        for (void *pv : g_SystemBuffers)
            ExFreePoolWithTag(pv, kuSystemBufferTag);
        g_SystemBuffers.clear();
    }
    // Files go before the drivers because each still holds a reference to its device, and the loop
    // below frees devices whatever their counts. ObjForget takes the file out of the object
    // bookkeeping without running CloseFile, so no driver code is called.
    for (PFILE_OBJECT pFile : files)
    {
        ObjForget(pFile);
        ObfDereferenceObject(pFile->DeviceObject);  // frees a deleted device only it still held
        free(pFile->FileName.Buffer);
        free(pFile);
    }
    for (PDRIVER_OBJECT pDrv : drivers)
    {
        // The head is unlinked before it is freed, as its NextDevice lies in the memory that goes.
        while (PDEVICE_OBJECT pDev = pDrv->DeviceObject)
        {
            pDrv->DeviceObject = pDev->NextDevice;
            ObjForget(pDev);
            FreeDevice(pDev);
        }
        // Saved because FreeDriver deletes the record. The image is closed last, after everything
        // that may point into it.
        void *pvImage = RecOf(pDrv)->pvImage;
        FreeDriver(pDrv);
        if (pvImage)
            dlclose(pvImage);
    }
}

void WorkersStart()
{
    // Cleared before the thread starts; otherwise a worker started after an earlier stop would end
    // at once.
    g_fWorkStop = false;
    g_Worker = std::thread(WorkerLoop);
}

void WorkersStop()
{
    {
        // Set under the lock: otherwise the worker could check the flag, miss the change and the
        // signal, and sleep for good. The join returns after the items still queued have run.
        std::lock_guard<std::mutex> lock(g_WorkLock);
        g_fWorkStop = true;
    }
    g_WorkCv.notify_all();
    // A stop without a running worker, or a second stop, does nothing here.
    if (g_Worker.joinable())
        g_Worker.join();
}

} // namespace ntsim::detail

using namespace ntsim::detail;

namespace ntsim {

PDRIVER_OBJECT LoadDriver(const char *pszImagePath, const char16_t *pwszName, NTSTATUS *prc)
{
    // RTLD_NOW makes an unresolved symbol fail here and not at its first use. RTLD_LOCAL keeps the
    // images' symbols apart, so that each driver can export its own DriverEntry.
    void *pvImage = dlopen(pszImagePath, RTLD_NOW | RTLD_LOCAL);
    if (!pvImage)
    {
        *prc = STATUS_OBJECT_NAME_NOT_FOUND;
        return nullptr;
    }
    auto pfnEntry = reinterpret_cast<PDRIVER_INITIALIZE>(dlsym(pvImage, "DriverEntry"));
    if (!pfnEntry)
    {
        dlclose(pvImage);
        *prc = STATUS_DRIVER_ENTRYPOINT_NOT_FOUND;
        return nullptr;
    }
    // From here two things must be undone on failure, the driver object and then the image. On
    // success both belong to the driver until UnloadDriver or IoReset.
    PDRIVER_OBJECT pDrv = NewDriver(pwszName, pvImage);
    *prc = RunEntry(pDrv, pfnEntry);
    if (!NT_SUCCESS(*prc))
    {
        FreeDriver(pDrv);
        dlclose(pvImage);
        return nullptr;
    }
    return pDrv;
}

// For a driver whose entry routine is part of the program. It has no image range, so the leak,
// timer and DPC checks at unload do not apply to it.
PDRIVER_OBJECT CreateDriver(const char16_t *pwszName, PDRIVER_INITIALIZE pfnEntry, NTSTATUS *prc)
{
    PDRIVER_OBJECT pDrv = NewDriver(pwszName, nullptr);
    *prc = RunEntry(pDrv, pfnEntry);
    if (!NT_SUCCESS(*prc))
    {
        FreeDriver(pDrv);
        return nullptr;
    }
    return pDrv;
}

NTSTATUS UnloadDriver(PDRIVER_OBJECT pDrv)
{
    // A driver without an unload routine cannot be unloaded; it stays until IoReset.
    if (!pDrv->DriverUnload)
        return STATUS_INVALID_DEVICE_REQUEST;
    {
        // The platform defers such an unload until the last reference goes; here it is refused.
        std::lock_guard<std::mutex> lock(g_IoLock);
        for (PDEVICE_OBJECT p = pDrv->DeviceObject; p; p = p->NextDevice)
            if (DevRecOf(p)->cOpenFiles)
                return STATUS_DEVICE_BUSY;
    }
    {
        // A work item holds its device, and so the driver, until its routine is back.
        std::unique_lock<std::mutex> lock(g_WorkLock);
        // Waits without a time limit, so it must not be called from one of the driver's own work
        // items, whose count falls only after the routine returns.
        g_WorkCv.wait(lock, [pDrv] { return RecOf(pDrv)->cWorkItems == 0; });
    }
    // Called with no lock held, because the routine deletes devices and links, and those functions
    // take g_IoLock.
    pDrv->DriverUnload(pDrv);
    DriverRec *pRec = RecOf(pDrv);
    if (pDrv->DeviceObject)
        Fail("driver unloaded with devices left");
    // These checks compare addresses with the image's range, so they must run before dlclose,
    // while the range still belongs to this driver and the record still exists.
    if (pRec->pvImage)
    {
        for (const std::string &leak : PoolLeaksIn(pRec->lo, pRec->hi))
            Fail("driver unloaded with " + leak);
        if (TimerSetIn(pRec->lo, pRec->hi))
            Fail("driver unloaded with a timer still set");
        if (DpcQueuedIn(pRec->lo, pRec->hi))
            Fail("driver unloaded with a DPC still queued");
    }
    {
        std::lock_guard<std::mutex> lock(g_IoLock);
        g_Drivers.remove(pDrv);
    }
    void *pvImage = pRec->pvImage;
    FreeDriver(pDrv);
    if (pvImage)
        dlclose(pvImage);
    return STATUS_SUCCESS;
}

std::unique_ptr<Process> CreateProcess(bool f32Bit) { return std::make_unique<ProcessImpl>(f32Bit); }

DeviceDacl DeviceSecurity(const char16_t *pwszName)
{
    // Lookup takes g_IoLock itself, hence the lock only after it. An unknown name gives a default
    // DeviceDacl; a found one has fExists set, whether or not a list was ever stored.
    PDEVICE_OBJECT pDev = detail::Lookup(pwszName);
    if (!pDev)
        return DeviceDacl();
    std::lock_guard<std::mutex> lock(detail::g_IoLock);
    DeviceDacl dacl = detail::DevRecOf(pDev)->dacl;
    dacl.fExists = true;
    return dacl;
}

bool SetDeviceSecurity(const char16_t *pwszName, const DeviceDacl &dacl)
{
    PDEVICE_OBJECT pDev = detail::Lookup(pwszName);
    if (!pDev)
        return false;
    std::lock_guard<std::mutex> lock(detail::g_IoLock);
    detail::DevRecOf(pDev)->dacl = dacl;
    // Marks the list as set whatever the passed value says, since the line above copied the
    // caller's flag too.
    detail::DevRecOf(pDev)->dacl.fSet = true;
    return true;
}

bool SymbolicLinkTarget(const char16_t *pwszLink, std::u16string *pTarget)
{
    // Any spelling of the link is accepted, but the whole name must be a link: nothing behind it
    // is split off, and a target that is itself a link is not followed.
    std::u16string const link = detail::Canonical(pwszLink);
    std::lock_guard<std::mutex> lock(detail::g_IoLock);
    auto it = detail::g_Links.find(link);
    if (it == detail::g_Links.end())
        return false;
    *pTarget = it->second;
    return true;
}

std::vector<std::vector<uint8_t>> TakeErrorLog()
{
    // Hands over the entries and leaves the log empty, so the next call returns only what was
    // written since.
    std::lock_guard<std::mutex> lock(g_IoLock);
    std::vector<std::vector<uint8_t>> v;
    v.swap(g_ErrorLog);
    return v;
}

void Shutdown()
{
    // Collected first and sent without the lock, because a driver handling the request may call
    // functions that take g_IoLock.
    std::vector<PDEVICE_OBJECT> devs;
    {
        std::lock_guard<std::mutex> lock(g_IoLock);
        for (PDRIVER_OBJECT pDrv : g_Drivers)
            for (PDEVICE_OBJECT p = pDrv->DeviceObject; p; p = p->NextDevice)
                if (static_cast<DeviceRec *>(p->SimDevice)->fShutdown)
                    devs.push_back(p);
    }
    for (PDEVICE_OBJECT p : devs)
    {
        // Goes to the registered device itself and not to the top of its stack, so a device gets
        // the request only if it was registered.
        PIRP pIrp = NewRequest(p, IRP_MJ_SHUTDOWN, nullptr, KernelMode);
        SendAndWait(p, pIrp, nullptr);
        IoFreeIrp(pIrp);
    }
}

std::vector<std::u16string> EnabledDeviceInterfaces(const GUID &InterfaceClass)
{
    char szClass[40];
    // Must give the same text as IoRegisterDeviceInterface, as the class is recognised by the end
    // of the link's name.
    snprintf(szClass, sizeof(szClass), "#{%08x-%04x-%04x}", InterfaceClass.Data1, InterfaceClass.Data2,
             InterfaceClass.Data3);
    std::u16string const suffix(szClass, szClass + strlen(szClass));
    // Interface links are kept in their canonical form, "\DosDevices\SIM#...".
    std::u16string const dos = u"\\DosDevices\\";
    std::vector<std::u16string> links;
    std::lock_guard<std::mutex> lock(g_IoLock);
    for (auto const &[link, device] : g_Links)
        if (link.rfind(dos + u"SIM#", 0) == 0 && link.size() > suffix.size()
            && link.compare(link.size() - suffix.size(), suffix.size(), suffix) == 0)
            links.push_back(u"\\??\\" + link.substr(dos.size()));
    return links;
}

} // namespace ntsim

extern "C" {

NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING DeviceName,
                        DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics, BOOLEAN, PDEVICE_OBJECT *DeviceObject) noexcept
{
    std::u16string name = ToU16(DeviceName);
    // Device object and extension share one zeroed block, so a driver finds its extension cleared
    // and both are freed together.
    auto *p = static_cast<PDEVICE_OBJECT>(calloc(1, sizeof(DEVICE_OBJECT) + DeviceExtensionSize + 16));
    if (!p)
        return STATUS_INSUFFICIENT_RESOURCES;
    p->Type = IO_TYPE_DEVICE;
    p->Size = static_cast<USHORT>(sizeof(DEVICE_OBJECT) + DeviceExtensionSize);
    p->ReferenceCount = 0;
    p->DriverObject = DriverObject;
    p->DeviceType = DeviceType;
    p->Characteristics = DeviceCharacteristics;
    // A device alone needs one stack location; IoAttachDeviceToDeviceStack raises this when the
    // device is put on top of another.
    p->StackSize = 1;
    p->Flags = DO_DEVICE_INITIALIZING;
    p->DeviceExtension = DeviceExtensionSize ? reinterpret_cast<uint8_t *>(p + 1) : nullptr;
    auto *pRec = new DeviceRec();
    pRec->name = name;
    p->SimDevice = pRec;
    ObjInsert(p, &g_TypeDevice, FreeDevice);   // deletion drops this reference
    std::lock_guard<std::mutex> lock(g_IoLock);
    if (!name.empty())
    {
        // The object was already inserted, so a collision first takes it out of the bookkeeping
        // and then frees it. It is not yet in the driver's list, and *DeviceObject is left
        // untouched.
        if (g_Names.count(name))
        {
            ObjForget(p);
            FreeDevice(p);
            return STATUS_OBJECT_NAME_COLLISION;
        }
        g_Names[name] = p;
    }
    // New devices go to the head, so the driver's list runs from the newest to the oldest.
    p->NextDevice = DriverObject->DeviceObject;
    DriverObject->DeviceObject = p;
    *DeviceObject = p;
    return STATUS_SUCCESS;
}

NTSTATUS NtSimSetDeviceAccess(PDEVICE_OBJECT DeviceObject, PCWSTR GroupName) noexcept
{
    std::lock_guard<std::mutex> lock(g_IoLock);
    DeviceRec *pRec = DevRecOf(DeviceObject);
    // Replaces any earlier rule and applies to opens from now on. A null group is stored as an
    // empty one, which leaves administrators only.
    pRec->fAccessRule = true;
    pRec->accessGroup = GroupName ? GroupName : u"";
    return STATUS_SUCCESS;
}

void IoDeleteDevice(PDEVICE_OBJECT DeviceObject) noexcept
{
    auto *pRec = static_cast<DeviceRec *>(DeviceObject->SimDevice);
    {
        std::lock_guard<std::mutex> lock(g_IoLock);
        // The name goes at once, even if the object lives on: new opens by name fail and the name
        // can be used again.
        if (!pRec->name.empty())
            g_Names.erase(pRec->name);
        // Follows the link fields and not the devices, so the head of the list and a later entry
        // are unlinked by the same assignment.
        for (PDEVICE_OBJECT *pp = &DeviceObject->DriverObject->DeviceObject; *pp; pp = &(*pp)->NextDevice)
            if (*pp == DeviceObject)
            {
                *pp = DeviceObject->NextDevice;
                break;
            }
        if (DeviceObject->AttachedDevice)
        {
            // A lower device removed first goes when the device above detaches from it.
            pRec->fDeleted = true;
            return;
        }
    }
    if (DeviceObject->Dpc.DpcData)
        Fail("device deleted with its DPC queued");
    ObfDereferenceObject(DeviceObject);     // the memory goes with the last reference
}

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING SymbolicLinkName, PUNICODE_STRING DeviceName) noexcept
{
    // The target is not looked up here; a link may be created before its device, and Lookup
    // resolves it at each open.
    std::u16string link = Canonical(ToU16(SymbolicLinkName));
    std::lock_guard<std::mutex> lock(g_IoLock);
    if (g_Links.count(link))
        return STATUS_OBJECT_NAME_COLLISION;
    g_Links[link] = ToU16(DeviceName);
    return STATUS_SUCCESS;
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING SymbolicLinkName) noexcept
{
    std::lock_guard<std::mutex> lock(g_IoLock);
    return g_Links.erase(Canonical(ToU16(SymbolicLinkName))) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice) noexcept
{
    // Before the lock, because TopOf takes it too. The result is the device directly below the
    // source, to which its driver passes requests and which it later hands to IoDetachDevice.
    PDEVICE_OBJECT pTop = TopOf(TargetDevice);
    std::lock_guard<std::mutex> lock(g_IoLock);
    pTop->AttachedDevice = SourceDevice;
    // One more than the device below, so that a request built for the new top has a location for
    // every driver: on a single device of size 1 this gives 2.
    SourceDevice->StackSize = static_cast<CCHAR>(pTop->StackSize + 1);
    return pTop;
}

void IoDetachDevice(PDEVICE_OBJECT TargetDevice) noexcept
{
    auto *pRec = static_cast<DeviceRec *>(TargetDevice->SimDevice);
    {
        std::lock_guard<std::mutex> lock(g_IoLock);
        // The argument is the lower device, the one the attach returned, not the one being removed
        // from above it.
        TargetDevice->AttachedDevice = nullptr;
        if (!pRec->fDeleted)
            return;
    }
    // Completes the deletion that IoDeleteDevice put off; the memory may go here, so the device
    // must not be used afterwards unless it is referenced elsewhere.
    ObfDereferenceObject(TargetDevice);
}

PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject) noexcept { return TopOf(DeviceObject); }

NTSTATUS IoGetDeviceObjectPointer(PUNICODE_STRING ObjectName, ACCESS_MASK, PFILE_OBJECT *FileObject,
                                  PDEVICE_OBJECT *DeviceObject) noexcept
{
    PFILE_OBJECT pFile;
    NTSTATUS rc = IoOpenByName(ObjectName->Buffer, ObjectName->Length / sizeof(WCHAR), nullptr, KernelMode, &pFile,
                               IoOpenParams());
    if (!NT_SUCCESS(rc))
        return rc;
    // The platform opens a handle and closes it at once: the device sees the clean-up now and
    // the close when the caller drops the file object.
    Cleanup(pFile);
    *FileObject = pFile;
    *DeviceObject = TopOf(pFile->DeviceObject);
    return STATUS_SUCCESS;
}

NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                      PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER AllocationSize, ULONG FileAttributes,
                      ULONG ShareAccess, ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer,
                      ULONG EaLength) noexcept
{
    PUNICODE_STRING pName = ObjectAttributes->ObjectName;
    PFILE_OBJECT pFile;
    // A kernel handle is created for no process (null), so it does not belong to the caller's
    // process and is not closed when that one ends.
    bool fKernel = ObjectAttributes->Attributes & OBJ_KERNEL_HANDLE;
    _KPROCESS *pProcess = CurThread()->pProcess;
    IoOpenParams params;
    params.DesiredAccess = DesiredAccess;
    params.Options = (CreateDisposition << 24) | (CreateOptions & 0xFFFFFF);
    params.ShareAccess = static_cast<USHORT>(ShareAccess);
    params.FileAttributes = static_cast<USHORT>(FileAttributes);
    params.EaBuffer = EaBuffer;
    params.EaLength = EaLength;
    params.AllocationSize = AllocationSize ? AllocationSize->QuadPart : 0;
    ULONG_PTR uInfo = 0;
    params.pInformation = &uInfo;
    // The mode is KernelMode whoever the current process is, so the device's access rule is not
    // applied to opens made by drivers.
    NTSTATUS rc = IoOpenByName(pName->Buffer, pName->Length / sizeof(WCHAR), pProcess, KernelMode, &pFile, params);
    // Filled for failures as well, so a caller can rely on the block and not only on the return
    // value.
    if (IoStatusBlock)
    {
        IoStatusBlock->Status = rc;
        IoStatusBlock->Information = uInfo;
    }
    if (!NT_SUCCESS(rc))
        return rc;
    *FileHandle = HandleCreate(pFile, fKernel ? nullptr : pProcess);
    ObfDereferenceObject(pFile);
    return STATUS_SUCCESS;
}

NTSTATUS ZwSetSecurityObject(HANDLE Handle, SECURITY_INFORMATION SecurityInformation,
                             PSECURITY_DESCRIPTOR SecurityDescriptor) noexcept
{
    void *pv = HandleLookup(Handle, CurThread()->pProcess);
    if (!pv)
        return STATUS_INVALID_HANDLE;
    NTSTATUS rc = STATUS_SUCCESS;
    // Only a file handle leads to a device. A request that sets other parts of the descriptor than
    // the access list succeeds and changes nothing.
    if (ObjTypeOf(pv) != &g_TypeFile)
        rc = STATUS_OBJECT_TYPE_MISMATCH;
    else if (SecurityInformation & DACL_SECURITY_INFORMATION)
    {
        ntsim::DeviceDacl dacl;
        // Converted into a local value first, so a descriptor that is refused leaves the device's
        // earlier list as it was.
        rc = SecurityDaclOf(static_cast<const SECURITY_DESCRIPTOR *>(SecurityDescriptor), &dacl);
        if (NT_SUCCESS(rc))
        {
            std::lock_guard<std::mutex> lock(g_IoLock);
            DevRecOf(static_cast<PFILE_OBJECT>(pv)->DeviceObject)->dacl = std::move(dacl);
        }
    }
    ObfDereferenceObject(pv);
    return rc;
}

PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN) noexcept
{
    // The stack locations follow the IRP in the same block, so one free releases them all.
    size_t cb = sizeof(IRP) + size_t(StackSize) * sizeof(IO_STACK_LOCATION);
    auto *p = static_cast<PIRP>(calloc(1, cb));
    p->Type = IO_TYPE_IRP;
    p->Size = static_cast<USHORT>(cb);
    p->StackCount = StackSize;
    // Starts one above the top location, since no driver has the request yet. With StackSize 2 it
    // is 3; the first IofCallDriver makes it 2, the next 1, and a third is refused.
    p->CurrentLocation = static_cast<CHAR>(StackSize + 1);
    p->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(p + 1) + StackSize;
    InitializeListHead(&p->ThreadListEntry);
    p->SimRequest = new Request();
    return p;
}

void IoFreeIrp(PIRP Irp) noexcept
{
    delete static_cast<Request *>(Irp->SimRequest);
    free(Irp);
}

void IoReuseIrp(PIRP Irp, NTSTATUS Status) noexcept
{
    // Saved with the record pointer because the memset wipes them. The record itself is reset and
    // kept, so the IRP can be sent again as if new.
    CHAR c = Irp->StackCount;
    auto *pReq = static_cast<Request *>(Irp->SimRequest);
    *pReq = Request();
    memset(Irp, 0, Irp->Size);
    Irp->Type = IO_TYPE_IRP;
    Irp->Size = static_cast<USHORT>(sizeof(IRP) + size_t(c) * sizeof(IO_STACK_LOCATION));
    Irp->StackCount = c;
    Irp->CurrentLocation = static_cast<CHAR>(c + 1);
    Irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(Irp + 1) + c;
    Irp->IoStatus.Status = Status;
    Irp->SimRequest = pReq;
}

PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject, PVOID InputBuffer,
                                   ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                                   BOOLEAN InternalDeviceIoControl, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock) noexcept
{
    PIRP p = IoAllocateIrp(DeviceObject->StackSize, FALSE);
    auto *pReq = static_cast<Request *>(p->SimRequest);
    // Completion will free the IRP, its system buffer and its MDL. The caller must not touch the
    // IRP after that and learns the result from Event and IoStatusBlock.
    pReq->fBuilt = true;
    p->RequestorMode = KernelMode;
    p->UserEvent = Event;
    p->UserIosb = IoStatusBlock;
    p->Tail.Overlay.Thread = CurThread();
    PIO_STACK_LOCATION s = IoGetNextIrpStackLocation(p);
    s->MajorFunction = InternalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    s->Parameters.DeviceIoControl.IoControlCode = IoControlCode;
    s->Parameters.DeviceIoControl.InputBufferLength = InputBufferLength;
    s->Parameters.DeviceIoControl.OutputBufferLength = OutputBufferLength;
    ULONG uMethod = METHOD_FROM_CTL_CODE(IoControlCode);
    if (uMethod == METHOD_BUFFERED)
    {
        ULONG cb = std::max(InputBufferLength, OutputBufferLength);
        if (cb)
        {
            // Taken straight from the pool and not from the kept buffers, because completion
            // returns it with ExFreePoolWithTag.
            pReq->pvSystemBuffer = ExAllocatePoolWithTag(NonPagedPool, cb, kuSystemBufferTag);
            if (InputBufferLength)
                memcpy(pReq->pvSystemBuffer, InputBuffer, InputBufferLength);
        }
        p->AssociatedIrp.SystemBuffer = pReq->pvSystemBuffer;
        pReq->uMethod = METHOD_BUFFERED;
        pReq->pvOut = OutputBuffer;
        pReq->cbOut = OutputBufferLength;
        pReq->fOutput = true;
        pReq->bMajor = s->MajorFunction;
        pReq->uCode = IoControlCode;
    }
    else if (uMethod == METHOD_NEITHER)
    {
        s->Parameters.DeviceIoControl.Type3InputBuffer = InputBuffer;
        p->UserBuffer = OutputBuffer;
    }
    else
    {
        // The caller's input is passed on without a copy. pvSystemBuffer in the record stays null,
        // so completion does not free memory that belongs to the caller.
        p->AssociatedIrp.SystemBuffer = InputBuffer;
        if (OutputBufferLength)
        {
            PMDL pMdl = IoAllocateMdl(OutputBuffer, OutputBufferLength, FALSE, FALSE, p);
            // The output buffer is kernel memory that must be non-paged: it is described as it
            // stands, without probing or locking pages.
            MmBuildMdlForNonPagedPool(pMdl);
        }
    }
    return p;
}

NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) noexcept
{
    // At 1 the current driver owns the last location. Going further would step into the IRP
    // structure in front of the array, so the call is refused; the request is not completed by
    // this.
    if (Irp->CurrentLocation <= 1)
    {
        Fail("IRP passed down past its last stack location");
        return STATUS_INVALID_PARAMETER;
    }
    IoSetNextIrpStackLocation(Irp);
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(Irp);
    // Remembered in the location because IofCompleteRequest passes it to the completion routine
    // and IoCancelIrp to the cancel routine.
    s->DeviceObject = DeviceObject;
    // Read once and atomically: other drivers may exchange a driver's entries while requests run.
    PDRIVER_DISPATCH pfn = __atomic_load_n(&DeviceObject->DriverObject->MajorFunction[s->MajorFunction],
                                           __ATOMIC_ACQUIRE);
    // The function is noexcept, so a status raised by a dispatch routine would end the program if
    // it got out. It is reported and returned as the result.
    try
    {
        return pfn(DeviceObject, Irp);
    }
    catch (const NtRaisedStatus &e)
    {
        Fail(Format("unhandled status %#x raised by a dispatch routine", static_cast<unsigned>(e.Status)));
        return e.Status;
    }
}

void IofCompleteRequest(PIRP Irp, CCHAR) noexcept
{
    // Valid only while the IRP exists: for a request marked fBuilt, the IRP and this record are
    // freed further down.
    auto *pReq = static_cast<Request *>(Irp->SimRequest);
    if (pReq->fCompleted)
    {
        Fail("IRP completed twice");
        return;
    }
    if (Irp->IoStatus.Status == STATUS_PENDING)
        Fail("IRP completed with STATUS_PENDING");
    if (Irp->CancelRoutine)
        Fail("IRP completed with its cancel routine still set");
    // Walk back up the stack, calling completion routines.
    while (Irp->CurrentLocation <= Irp->StackCount)
    {
        // The routine stored in a location was set by the driver above it. With two locations the
        // walk starts at 1: that routine gets the device of location 2. The next round reads
        // location 2, moves past the end and passes a null device, for the creator of the IRP.
        PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(Irp);
        Irp->PendingReturned = (s->Control & SL_PENDING_RETURNED) != 0;
        // Moves up before the routine is called, so that the routine finds its own driver's
        // location as the current one.
        IoSkipCurrentIrpStackLocation(Irp);
        bool fUpperExists = Irp->CurrentLocation <= Irp->StackCount;
        PDEVICE_OBJECT pUpper = fUpperExists ? IoGetCurrentIrpStackLocation(Irp)->DeviceObject : nullptr;
        NTSTATUS rc = Irp->IoStatus.Status;
        // Any one matching condition is enough: a cancelled request calls a routine registered for
        // cancel only, whatever the status is.
        bool fCall = s->CompletionRoutine &&
                     ((NT_SUCCESS(rc) && (s->Control & SL_INVOKE_ON_SUCCESS)) ||
                      (!NT_SUCCESS(rc) && (s->Control & SL_INVOKE_ON_ERROR)) ||
                      (Irp->Cancel && (s->Control & SL_INVOKE_ON_CANCEL)));
        // A routine that is called has to pass the pending mark on itself; only when none is
        // called does the loop mark the next location up.
        if (fCall)
        {
            // Nothing of the IRP may be touched after this answer, as the routine may have freed
            // or reused it. fCompleted is still false, so the owner can complete it again and the
            // walk goes on from the current location.
            if (s->CompletionRoutine(pUpper, Irp, s->Context) == STATUS_MORE_PROCESSING_REQUIRED)
                return;                    // the routine owns the request again
        }
        else if (Irp->PendingReturned && fUpperExists)
            IoMarkIrpPending(Irp);
    }
    pReq->fCompleted = true;
    // The platform copies the information's count of bytes into the caller's buffer, whatever
    // its length: more than that length would overwrite what follows it.
    bool const fError = (ULONG(Irp->IoStatus.Status) >> 30) == 3;
    if (pReq->fOutput && !fError && Irp->IoStatus.Information > pReq->cbOut)
        Fail(Format("bug check: a buffered request (major function %u, code %#x) completed with status %#x and "
                    "information %zu, above its output length %u",
                    unsigned(pReq->bMajor), unsigned(pReq->uCode),
                    unsigned(Irp->IoStatus.Status), size_t(Irp->IoStatus.Information), unsigned(pReq->cbOut)));
    // Copies only on success and never more than the caller's length: information 100 with an
    // output length of 64 copies 64 bytes. Requests from BufferRequest do not come here, as they
    // copy for themselves after the wait.
    if (pReq->uMethod == METHOD_BUFFERED && pReq->pvOut && NT_SUCCESS(Irp->IoStatus.Status))
    {
        size_t cb = std::min<size_t>(Irp->IoStatus.Information, pReq->cbOut);
        if (Irp->RequestorMode == UserMode)
            NtSimCopyToUser(pReq->pvOut, pReq->pvSystemBuffer, cb);
        else
            memcpy(pReq->pvOut, pReq->pvSystemBuffer, cb);
    }
    // Written before the event is set, so whoever waits on the event finds the result in place.
    if (Irp->UserIosb)
        *Irp->UserIosb = Irp->IoStatus;
    // Taken out now because the IRP may be freed just below.
    PKEVENT pEvent = Irp->UserEvent;
    if (pReq->fBuilt)
    {
        if (pReq->pvSystemBuffer)
            ExFreePoolWithTag(pReq->pvSystemBuffer, kuSystemBufferTag);
        if (Irp->MdlAddress)
            IoFreeMdl(Irp->MdlAddress);
        IoFreeIrp(Irp);
    }
    // The last step: as soon as the event is set, the waiter may free the IRP and leave the stack
    // frame that holds the event.
    if (pEvent)
        KeSetEvent(pEvent, 0, FALSE);
}

BOOLEAN IoCancelIrp(PIRP Irp) noexcept
{
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    Irp->Cancel = TRUE;
    // The exchange gives the routine to one side only. If the driver has already cleared it, this
    // returns null, the driver finishes the request, and the Cancel flag set before is all it
    // sees.
    PDRIVER_CANCEL pfn = IoSetCancelRoutine(Irp, nullptr);
    if (!pfn)
    {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    // The cancel routine is entered with the lock held and needs this level to release it.
    Irp->CancelIrql = irql;
    pfn(IoGetCurrentIrpStackLocation(Irp)->DeviceObject, Irp);   // releases the cancel lock
    return TRUE;
}

void IoAcquireCancelSpinLock(PKIRQL Irql) noexcept { KeAcquireSpinLock(&g_CancelLock, Irql); }
void IoReleaseCancelSpinLock(KIRQL Irql) noexcept { KeReleaseSpinLock(&g_CancelLock, Irql); }

BOOLEAN IoIs32bitProcess(PIRP Irp) noexcept
{
    // Asks the thread the request was made for, which may differ from the one running now; without
    // an IRP the calling thread counts.
    PKTHREAD t = Irp ? Irp->Tail.Overlay.Thread : CurThread();
    return t && t->pProcess->f32Bit;
}

void IoInitializeDpcRequest(PDEVICE_OBJECT DeviceObject, PKDEFERRED_ROUTINE DpcRoutine) noexcept
{
    // The device becomes the deferred context, so the routine learns which device it runs for.
    KeInitializeDpc(&DeviceObject->Dpc, DpcRoutine, DeviceObject);
}

void IoRequestDpc(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) noexcept
{
    KeInsertQueueDpc(&DeviceObject->Dpc, Irp, Context);
}

NTSTATUS IoRegisterShutdownNotification(PDEVICE_OBJECT DeviceObject) noexcept
{
    // Only sets a mark; Shutdown gathers the marked devices when it runs.
    static_cast<DeviceRec *>(DeviceObject->SimDevice)->fShutdown = true;
    return STATUS_SUCCESS;
}

void IoUnregisterShutdownNotification(PDEVICE_OBJECT DeviceObject) noexcept
{
    static_cast<DeviceRec *>(DeviceObject->SimDevice)->fShutdown = false;
}

void IoInitializeRemoveLockEx(PIO_REMOVE_LOCK Lock, ULONG, ULONG, ULONG, ULONG) noexcept
{
    Lock->Removed = FALSE;
    // The 1 is the lock's own share. Ordinary acquires and releases balance above it, so the count
    // can reach 0 only after IoReleaseRemoveLockAndWaitEx has given that share up.
    Lock->IoCount = 1;
    KeInitializeEvent(&Lock->RemoveEvent, NotificationEvent, FALSE);
}

NTSTATUS IoAcquireRemoveLockEx(PIO_REMOVE_LOCK RemoveLock, PVOID, PCSTR, ULONG, ULONG) noexcept
{
    // Counting comes before the test. Tested first, a removal could finish between the two steps
    // and the device be gone when this caller believes it holds the lock.
    __atomic_add_fetch(&RemoveLock->IoCount, 1, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&RemoveLock->Removed, __ATOMIC_SEQ_CST))
    {
        // Backing out can be what brings the count to 0, so it has to wake the remover like a
        // normal release.
        if (__atomic_sub_fetch(&RemoveLock->IoCount, 1, __ATOMIC_SEQ_CST) == 0)
            KeSetEvent(&RemoveLock->RemoveEvent, 0, FALSE);
        return STATUS_DELETE_PENDING;
    }
    return STATUS_SUCCESS;
}

void IoReleaseRemoveLockEx(PIO_REMOVE_LOCK RemoveLock, PVOID, ULONG) noexcept
{
    LONG c = __atomic_sub_fetch(&RemoveLock->IoCount, 1, __ATOMIC_SEQ_CST);
    if (c < 0)
        Fail("remove lock released more often than acquired");
    if (c == 0)
        KeSetEvent(&RemoveLock->RemoveEvent, 0, FALSE);
}

void IoReleaseRemoveLockAndWaitEx(PIO_REMOVE_LOCK RemoveLock, PVOID Tag, ULONG cb) noexcept
{
    // First of all, so that no new acquire succeeds while the count runs down. With one other
    // holder the count is 3 (initial, remove request, other); the two releases leave 1, and the
    // other's release makes it 0 and sets the event.
    __atomic_store_n(&RemoveLock->Removed, TRUE, __ATOMIC_SEQ_CST);
    IoReleaseRemoveLockEx(RemoveLock, Tag, cb);     // the acquire of the remove request
    IoReleaseRemoveLockEx(RemoveLock, Tag, cb);     // the initial count
    KeWaitForSingleObject(&RemoveLock->RemoveEvent, Executive, KernelMode, FALSE, nullptr);
}

NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject, const GUID *InterfaceClassGuid,
                                   PUNICODE_STRING, PUNICODE_STRING SymbolicLinkName) noexcept
{
    char sz[96];
    // The device's address is part of the name: IoSetDeviceInterfaceState reads it back from
    // there, so the two formats must change together.
    snprintf(sz, sizeof(sz), "\\??\\SIM#%p#{%08x-%04x-%04x}", static_cast<void *>(PhysicalDeviceObject),
             InterfaceClassGuid->Data1, InterfaceClassGuid->Data2, InterfaceClassGuid->Data3);
    size_t cch = strlen(sz);
    // The buffer comes from the paged pool and belongs to the caller, who has to free it.
    auto *pwsz = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, (cch + 1) * 2, 0x67727453));
    if (!pwsz)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Runs up to and including cch, which copies the terminator as well; the text is plain ASCII,
    // so widening each byte is enough.
    for (size_t i = 0; i <= cch; i++)
        pwsz[i] = static_cast<UCHAR>(sz[i]);
    SymbolicLinkName->Buffer = pwsz;
    SymbolicLinkName->Length = static_cast<USHORT>(cch * 2);
    SymbolicLinkName->MaximumLength = static_cast<USHORT>((cch + 1) * 2);
    return STATUS_SUCCESS;
}

NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable) noexcept
{
    // The link name carries the physical device; enabling links it to that device's top.
    std::u16string link = ToU16(SymbolicLinkName);
    if (link.rfind(u"\\??\\SIM#", 0) != 0)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    std::lock_guard<std::mutex> lock(g_IoLock);
    if (!Enable)
        return g_Links.erase(Canonical(link)) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
    unsigned long long u = 0;
    sscanf(ToUtf8(link).c_str() + 8, "%llx", &u);
    auto *pPdo = reinterpret_cast<PDEVICE_OBJECT>(uintptr_t(u));
    auto *pRec = static_cast<DeviceRec *>(pPdo->SimDevice);
    // A link holds a name, not a pointer, so an unnamed device cannot be its target.
    if (pRec->name.empty())
        return STATUS_INVALID_DEVICE_REQUEST;
    // Assignment and not insertion, so enabling an interface twice succeeds and leaves one link.
    g_Links[Canonical(link)] = pRec->name;
    return STATUS_SUCCESS;
}

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT DeviceObject) noexcept
{
    // Only the device is noted and no reference is taken yet; IoQueueWorkItem takes one for the
    // time the item is queued or running.
    return reinterpret_cast<PIO_WORKITEM>(new WorkItem{nullptr, DeviceObject, nullptr});
}

void IoQueueWorkItem(PIO_WORKITEM IoWorkItem, PIO_WORKITEM_ROUTINE WorkerRoutine, WORK_QUEUE_TYPE, PVOID Context) noexcept
{
    auto *p = reinterpret_cast<WorkItem *>(IoWorkItem);
    // Taken before the item becomes visible to the worker, which drops it after the routine has
    // returned.
    ObfReferenceObject(p->pDev);
    {
        std::lock_guard<std::mutex> lock(g_WorkLock);
        // Raised under the same lock as the insertion, so UnloadDriver cannot see a count of zero
        // while an item is in the queue.
        RecOf(p->pDev->DriverObject)->cWorkItems++;
        // A copy goes into the queue, so the driver's work item is free again at once and may even
        // be freed by the routine it started.
        g_Work.push_back(WorkItem{WorkerRoutine, p->pDev, Context});
    }
    g_WorkCv.notify_all();
}

void IoFreeWorkItem(PIO_WORKITEM IoWorkItem) noexcept { delete reinterpret_cast<WorkItem *>(IoWorkItem); }

/** The bytes before an error-log packet: its size, and padding to the platform's alignment. */
constexpr size_t kcbErrorLogHeader = alignof(std::max_align_t);

PVOID IoAllocateErrorLogEntry(PVOID, UCHAR EntrySize) noexcept
{
    // Sizes too small for the fixed part of a packet or above the platform's limit give null,
    // which the driver must check for.
    if (EntrySize < sizeof(IO_ERROR_LOG_PACKET) || EntrySize > ERROR_LOG_MAXIMUM_SIZE)
        return nullptr;
    // The size sits before the packet, which keeps the 8-byte alignment its offset field needs
    // in 32-bit builds too.
    auto *p = static_cast<uint8_t *>(calloc(1, EntrySize + kcbErrorLogHeader));
    memcpy(p, &EntrySize, 1);
    // The driver gets the packet and not the start of the block, so it must not free it itself;
    // IoWriteErrorLogEntry finds the start again and frees it.
    return p + kcbErrorLogHeader;
}

void IoWriteErrorLogEntry(PVOID ElEntry) noexcept
{
    // Accepts only a pointer from IoAllocateErrorLogEntry, because the size byte is read from the
    // header in front of it.
    uint8_t *p = static_cast<uint8_t *>(ElEntry) - kcbErrorLogHeader;
    // Takes the allocated size and not the part the driver filled in; unused bytes are zero from
    // the allocation. The packet is freed next, so the driver must not use it after this call.
    std::vector<uint8_t> v(static_cast<uint8_t *>(ElEntry), static_cast<uint8_t *>(ElEntry) + p[0]);
    free(p);
    std::lock_guard<std::mutex> lock(g_IoLock);
    g_ErrorLog.push_back(std::move(v));
}

} // extern "C"
