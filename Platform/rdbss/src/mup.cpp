// The multiple UNC provider: the registered providers and the path queries sent to them.
#include <rdbss/mup.h>

#include <nt/ob.h>
#include <nt/rtl.h>
#include <nt/sim.h>
#include <nt/status.h>

#include <cstring>
#include <list>
#include <mutex>
#include <vector>

namespace {

struct MupProvider
{
    std::u16string deviceName;
    bool fMailslots;
};

std::mutex g_MupLock;
std::list<MupProvider> g_MupProviders;

void mupComplete(PIRP pIrp, NTSTATUS rc)
{
    pIrp->IoStatus.Status = rc;
    pIrp->IoStatus.Information = 0;
    IoCompleteRequest(pIrp, IO_NO_INCREMENT);
}

/** An open of "\\server\share\...": the provider claiming the path gets it, by a reparse to its
 *  device with the same path. */
NTSTATUS mupCreate(PDEVICE_OBJECT, PIRP pIrp)
{
    PFILE_OBJECT pFile = IoGetCurrentIrpStackLocation(pIrp)->FileObject;
    std::u16string path(pFile->FileName.Buffer ? pFile->FileName.Buffer : u"", pFile->FileName.Length / 2);
    if (path.empty())
    {
        mupComplete(pIrp, STATUS_SUCCESS);      // the provider's own device
        return STATUS_SUCCESS;
    }
    std::vector<std::u16string> providers;
    {
        std::lock_guard<std::mutex> lock(g_MupLock);
        for (const MupProvider &p : g_MupProviders)
            providers.push_back(p.deviceName);
    }
    for (const std::u16string &device : providers)
    {
        mupsim::PathClaim claim = mupsim::QueryProvider(device, path, true, KernelMode, true);
        if (claim.rc != STATUS_SUCCESS)
            continue;
        std::u16string const target = device + path;
        size_t const cb = target.size() * sizeof(char16_t);
        auto *pwsz = static_cast<PWSTR>(malloc(cb + sizeof(char16_t)));
        memcpy(pwsz, target.c_str(), cb + sizeof(char16_t));
        free(pFile->FileName.Buffer);
        pFile->FileName.Buffer = pwsz;
        pFile->FileName.Length = USHORT(cb);
        pFile->FileName.MaximumLength = USHORT(cb + sizeof(char16_t));
        mupComplete(pIrp, STATUS_REPARSE);
        return STATUS_REPARSE;
    }
    mupComplete(pIrp, STATUS_BAD_NETWORK_PATH);
    return STATUS_BAD_NETWORK_PATH;
}

NTSTATUS mupSucceed(PDEVICE_OBJECT, PIRP pIrp)
{
    mupComplete(pIrp, STATUS_SUCCESS);
    return STATUS_SUCCESS;
}

NTSTATUS mupDriverEntry(PDRIVER_OBJECT pDriver, PUNICODE_STRING)
{
    UNICODE_STRING name, link;
    RtlInitUnicodeString(&name, u"\\Device\\Mup");
    RtlInitUnicodeString(&link, u"\\??\\UNC");
    PDEVICE_OBJECT pDev = nullptr;
    NTSTATUS rc = IoCreateDevice(pDriver, 0, &name, 0x10 /* multiple UNC provider */, 0, FALSE, &pDev);
    if (!NT_SUCCESS(rc))
        return rc;
    pDriver->MajorFunction[IRP_MJ_CREATE] = mupCreate;
    pDriver->MajorFunction[IRP_MJ_CLEANUP] = mupSucceed;
    pDriver->MajorFunction[IRP_MJ_CLOSE] = mupSucceed;
    pDev->Flags &= ~DO_DEVICE_INITIALIZING;
    return IoCreateSymbolicLink(&link, &name);
}

} // namespace

extern "C" {

NTSTATUS FsRtlRegisterUncProvider(PHANDLE MupHandle, PUNICODE_STRING RedirectorDeviceName,
                                  BOOLEAN MailslotsSupported) noexcept
{
    if (!MupHandle || !RedirectorDeviceName || !RedirectorDeviceName->Length)
        return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(g_MupLock);
    g_MupProviders.push_back({std::u16string(RedirectorDeviceName->Buffer, RedirectorDeviceName->Length / 2),
                              MailslotsSupported != FALSE});
    *MupHandle = &g_MupProviders.back();
    return STATUS_SUCCESS;
}

void FsRtlDeregisterUncProvider(HANDLE MupHandle) noexcept
{
    std::lock_guard<std::mutex> lock(g_MupLock);
    g_MupProviders.remove_if([&](const MupProvider &p) { return &p == MupHandle; });
}

} // extern "C"

namespace mupsim {

void Start()
{
    NTSTATUS rc;
    ntsim::CreateDriver(u"\\Driver\\Mup", mupDriverEntry, &rc);
}

size_t ProviderCount()
{
    std::lock_guard<std::mutex> lock(g_MupLock);
    return g_MupProviders.size();
}

PathClaim QueryPath(const std::u16string &path, bool fEx, KPROCESSOR_MODE mode, bool fOutput)
{
    std::u16string deviceName;
    {
        std::lock_guard<std::mutex> lock(g_MupLock);
        if (g_MupProviders.empty())
            return {STATUS_BAD_NETWORK_PATH, 0};
        deviceName = g_MupProviders.front().deviceName;
    }
    return QueryProvider(deviceName, path, fEx, mode, fOutput);
}

PathClaim QueryProvider(const std::u16string &deviceName, const std::u16string &path, bool fEx, KPROCESSOR_MODE mode,
                        bool fOutput)
{
    std::u16string nameCopy = deviceName;
    UNICODE_STRING name{USHORT(nameCopy.size() * 2), USHORT(nameCopy.size() * 2), nameCopy.data()};
    PFILE_OBJECT pFile = nullptr;
    PDEVICE_OBJECT pDev = nullptr;
    NTSTATUS rc = IoGetDeviceObjectPointer(&name, 0, &pFile, &pDev);
    if (!NT_SUCCESS(rc))
        return {rc, 0};

    // The older form: the path's length, four bytes of the opener's, then the path itself.
    std::vector<uint8_t> abIn;
    std::u16string pathCopy = path;
    QUERY_PATH_REQUEST_EX reqEx{};
    if (fEx)
    {
        reqEx.PathName = {USHORT(pathCopy.size() * 2), USHORT(pathCopy.size() * 2), pathCopy.data()};
        abIn.resize(sizeof(reqEx) < 40 ? 40 : sizeof(reqEx));
        memcpy(abIn.data(), &reqEx, sizeof(reqEx));
    }
    else
    {
        ULONG const cbPath = ULONG(path.size() * 2);
        abIn.resize(8 + cbPath < 12 ? 12 : 8 + cbPath);
        memcpy(abIn.data(), &cbPath, sizeof(cbPath));
        memcpy(abIn.data() + 8, path.data(), cbPath);
    }
    QUERY_PATH_RESPONSE response{};
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK ios{};
    PIRP pIrp = IoBuildDeviceIoControlRequest(fEx ? IOCTL_REDIR_QUERY_PATH_EX : IOCTL_REDIR_QUERY_PATH, pDev,
                                              abIn.data(), ULONG(abIn.size()), fOutput ? &response : nullptr,
                                              fOutput ? ULONG(sizeof(response)) : 0, FALSE, &done, &ios);
    pIrp->RequestorMode = mode;
    IoGetNextIrpStackLocation(pIrp)->FileObject = pFile;
    rc = IoCallDriver(pDev, pIrp);
    if (rc == STATUS_PENDING)
    {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        rc = ios.Status;
    }
    ObDereferenceObject(pFile);
    return {rc, response.LengthAccepted};
}

} // namespace mupsim
