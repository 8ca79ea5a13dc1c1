// The multiple UNC provider: the registered providers and the path queries sent to them.
#include <rdbss/mup.h>

#include <nt/ob.h>
#include <nt/rtl.h>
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
    UNICODE_STRING name{USHORT(deviceName.size() * 2), USHORT(deviceName.size() * 2), deviceName.data()};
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
