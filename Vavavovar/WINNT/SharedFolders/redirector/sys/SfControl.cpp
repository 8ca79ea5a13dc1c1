// The device's control requests: drive-letter connections made and removed through the library,
// the letter table and the host's shares, and starting and stopping the redirector, whose start
// sets the device's access list.
//
// Linux notes:
// - Start gives the device an access list (administrators and the system every access, everyone
//   read and execute) in place of a descriptor without one, which would give every caller every
//   access, changing the access list and owner included. The control codes need no access of
//   their own, so programs that may read keep using them.
#include "SfConnections.h"
#include "SfDriver.h"
#include "SfIoctl.h"

#include <rdbss/rx.h>

#include <nt/ob.h>
#include <nt/se.h>
#include <nt/status.h>

#include <cstring>

namespace {

constexpr ULONG kfSfFileOpenIf = 3;
constexpr ULONG kfSfConnectOptions = 0xA0;     // synchronous non-alertable, tree connection
constexpr ULONG kfSfShareAll = 7;
constexpr ACCESS_MASK kfSfFileAllAccess = 0x001F01FF;
constexpr ACCESS_MASK kfSfReadExecute = GENERIC_READ | GENERIC_EXECUTE;

/** Opens a connection name ("\Device\QuilMiniRdr\;X:\server\share"): the open alone has the
 *  library set the connection up. */
NTSTATUS sfOpenConnection(const void *pvName, ULONG cbName, HANDLE *phFile) noexcept
{
    UNICODE_STRING name{USHORT(cbName), USHORT(cbName), static_cast<PWSTR>(const_cast<void *>(pvName))};
    OBJECT_ATTRIBUTES attrs;
    // A kernel handle: the caller's process never sees it.
    InitializeObjectAttributes(&attrs, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    IO_STATUS_BLOCK ios{};
    return ZwCreateFile(phFile, SYNCHRONIZE, &attrs, &ios, nullptr, FILE_ATTRIBUTE_NORMAL, kfSfShareAll,
                        kfSfFileOpenIf, kfSfConnectOptions, nullptr, 0);
}

/**
 * What add and delete do first: they wait for the library, so without the wait flag they are
 * posted (STATUS_PENDING); an empty name is refused; the name is opened (the connection set up)
 * into *phFile. Another status ends the request.
 */
NTSTATUS sfOpenConnectionRequest(PRX_CONTEXT pCtx, const void *pvIn, ULONG cbIn, HANDLE *phFile) noexcept
{
    if (!(pCtx->Flags & RX_CONTEXT_FLAG_WAIT))
    {
        pCtx->PostRequest = TRUE;
        return STATUS_PENDING;
    }
    if (!cbIn || !pvIn || cbIn > 0xFFFE)
        return STATUS_INVALID_PARAMETER;
    if (!NT_SUCCESS(sfOpenConnection(pvIn, cbIn, phFile)))
        return STATUS_BAD_NETWORK_NAME;
    return STATUS_SUCCESS;
}

NTSTATUS sfAddConnection(PRX_CONTEXT pCtx, SfDeviceExtension *pExt, const void *pvIn, ULONG cbIn) noexcept
{
    HANDLE hFile = nullptr;
    NTSTATUS rc = sfOpenConnectionRequest(pCtx, pvIn, cbIn, &hFile);
    if (rc != STATUS_SUCCESS)
        return rc;
    ZwClose(hFile);
    return SfRecordConnection(pExt, static_cast<const char16_t *>(pvIn), cbIn);
}

NTSTATUS sfDeleteConnection(PRX_CONTEXT pCtx, SfDeviceExtension *pExt, const void *pvIn, ULONG cbIn) noexcept
{
    HANDLE hFile = nullptr;
    NTSTATUS rc = sfOpenConnectionRequest(pCtx, pvIn, cbIn, &hFile);
    if (rc != STATUS_SUCCESS)
        return rc;
    PVOID pvFile = nullptr;
    rc = ObReferenceObjectByHandle(hFile, 0, IoFileObjectType, KernelMode, &pvFile, nullptr);
    if (NT_SUCCESS(rc))
    {
        auto *pVNetRoot = static_cast<PMRX_V_NET_ROOT>(static_cast<PFILE_OBJECT>(pvFile)->FsContext2);
        if (pVNetRoot && pVNetRoot->NodeTypeCode == RDBSS_NTC_V_NETROOT)
            rc = RxFinalizeConnection(reinterpret_cast<PNET_ROOT>(pVNetRoot->pNetRoot),
                                      reinterpret_cast<PV_NET_ROOT>(pVNetRoot), TRUE);
        else
            rc = STATUS_INVALID_DEVICE_REQUEST;
        ObDereferenceObject(pvFile);
    }
    ZwClose(hFile);
    if (!NT_SUCCESS(rc))
        return rc;
    SfForgetConnection(pExt, static_cast<const char16_t *>(pvIn), cbIn);
    return rc;
}

/** The device's access list: administrators and the system all access, everyone read and
 *  execute (see the Linux notes). */
NTSTATUS sfSecureDevice() noexcept
{
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, kwszSfDeviceLink);
    OBJECT_ATTRIBUTES attrs;
    InitializeObjectAttributes(&attrs, &link, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    IO_STATUS_BLOCK ios{};
    HANDLE hDevice = nullptr;
    NTSTATUS rc = ZwCreateFile(&hDevice, WRITE_DAC, &attrs, &ios, nullptr, 0, kfSfShareAll, FILE_OPEN, 0, nullptr, 0);
    if (!NT_SUCCESS(rc))
        return rc;

    alignas(ULONG) uint8_t abAdmins[16], abSystem[16], abEveryone[16];
    RtlInitializeSid(abAdmins, &SECURITY_NT_AUTHORITY, 2);
    *RtlSubAuthoritySid(abAdmins, 0) = SECURITY_BUILTIN_DOMAIN_RID;
    *RtlSubAuthoritySid(abAdmins, 1) = DOMAIN_ALIAS_RID_ADMINS;
    RtlInitializeSid(abSystem, &SECURITY_NT_AUTHORITY, 1);
    *RtlSubAuthoritySid(abSystem, 0) = SECURITY_LOCAL_SYSTEM_RID;
    RtlInitializeSid(abEveryone, &SECURITY_WORLD_SID_AUTHORITY, 1);
    *RtlSubAuthoritySid(abEveryone, 0) = SECURITY_WORLD_RID;

    alignas(ULONG) uint8_t abAcl[sizeof(ACL) + 3 * (sizeof(ACCESS_ALLOWED_ACE) + 16)];
    auto *pAcl = reinterpret_cast<PACL>(abAcl);
    SECURITY_DESCRIPTOR sd;
    rc = RtlCreateAcl(pAcl, sizeof(abAcl), ACL_REVISION);
    if (NT_SUCCESS(rc))
        rc = RtlAddAccessAllowedAce(pAcl, ACL_REVISION, kfSfFileAllAccess, abAdmins);
    if (NT_SUCCESS(rc))
        rc = RtlAddAccessAllowedAce(pAcl, ACL_REVISION, kfSfFileAllAccess, abSystem);
    if (NT_SUCCESS(rc))
        rc = RtlAddAccessAllowedAce(pAcl, ACL_REVISION, kfSfReadExecute, abEveryone);
    if (NT_SUCCESS(rc))
        rc = RtlCreateSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    if (NT_SUCCESS(rc))
        rc = RtlSetDaclSecurityDescriptor(&sd, TRUE, pAcl, FALSE);
    if (NT_SUCCESS(rc))
        rc = ZwSetSecurityObject(hDevice, DACL_SECURITY_INFORMATION, &sd);
    NTSTATUS rcClose = ZwClose(hDevice);
    return NT_SUCCESS(rc) ? rcClose : rc;
}

NTSTATUS sfStart(PRX_CONTEXT pCtx) noexcept
{
    return SfStartRequest(g_SfState, pCtx->pFobx != nullptr, [pCtx]() -> NTSTATUS {
        NTSTATUS rc = RxStartMinirdr(pCtx, &pCtx->PostRequest);
        if (rc == STATUS_SUCCESS || rc == STATUS_REDIRECTOR_STARTED)
            return sfSecureDevice();
        if (rc == STATUS_PENDING && pCtx->PostRequest)
            return STATUS_MORE_PROCESSING_REQUIRED;
        return rc;
    });
}

NTSTATUS sfStop(PRX_CONTEXT pCtx) noexcept
{
    bool const fFilesOpen = pCtx->RxDeviceObject->NumberOfActiveFcbs > 0;
    return SfStopRequest(g_SfState, pCtx->pFobx != nullptr, fFilesOpen, [pCtx]() -> NTSTATUS {
        NTSTATUS rc = RxStopMinirdr(pCtx, &pCtx->PostRequest);
        if (rc == STATUS_PENDING && pCtx->PostRequest)
            return STATUS_MORE_PROCESSING_REQUIRED;
        return rc;
    });
}

} // namespace

NTSTATUS SfDevFcbXXXControlFile(PRX_CONTEXT pCtx) noexcept
{
    if (pCtx->MajorFunction != IRP_MJ_DEVICE_CONTROL)
        return STATUS_INVALID_DEVICE_REQUEST;
    auto const &fsctl = pCtx->LowIoContext.ParamsFor.FsCtl;
    SfDeviceExtension *pExt = SfExtensionOf(pCtx->RxDeviceObject);
    ULONG_PTR cbInfo = 0;
    NTSTATUS rc;
    switch (fsctl.FsControlCode)
    {
        case SF_IOCTL_ADD_CONNECTION:
            rc = sfAddConnection(pCtx, pExt, fsctl.pInputBuffer, fsctl.InputBufferLength);
            break;
        case SF_IOCTL_GET_CONNECTION:
            rc = SfGetConnection(pExt, fsctl.pInputBuffer, fsctl.InputBufferLength, fsctl.pOutputBuffer,
                                 fsctl.OutputBufferLength, &cbInfo);
            break;
        case SF_IOCTL_DELETE_CONNECTION:
            rc = sfDeleteConnection(pCtx, pExt, fsctl.pInputBuffer, fsctl.InputBufferLength);
            break;
        case SF_IOCTL_GET_LIST:
            rc = SfGetList(pExt, fsctl.pOutputBuffer, fsctl.OutputBufferLength, &cbInfo);
            break;
        case SF_IOCTL_GET_GLOBAL_LIST:
            rc = SfGetGlobalList(pExt, fsctl.pOutputBuffer, fsctl.OutputBufferLength, &cbInfo);
            break;
        case SF_IOCTL_GET_GLOBAL_CONNECTION:
            rc = SfGetGlobalConnection(pExt, fsctl.pInputBuffer, fsctl.InputBufferLength, fsctl.pOutputBuffer,
                                       fsctl.OutputBufferLength, &cbInfo);
            break;
        case SF_IOCTL_START:
            rc = sfStart(pCtx);
            break;
        case SF_IOCTL_STOP:
            rc = sfStop(pCtx);
            break;
        default:
            rc = STATUS_INVALID_DEVICE_REQUEST;
            break;
    }
    pCtx->InformationToReturn = cbInfo;
    return rc;
}
