// Open, close and the control codes of a captured device: the claim, which one handle holds at
// a time, the requests that need it, and those any handle may send.
#include "QuilUSBCapInternal.h"

#include <quilusb/QuilUsbReq.h>

#include <usb/urb.h>

#include <cstring>

namespace {

/** Changes the owner from pExpected to pNew atomically; whether it was pExpected. */
bool usbCapOwnerSwap(PUSBCAP_DEVICE pDev, PFILE_OBJECT pExpected, PFILE_OBJECT pNew) noexcept
{
    return __atomic_compare_exchange_n(&pDev->pOwner, &pExpected, pNew, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

NTSTATUS usbCapClaim(PUSBCAP_DEVICE pDev, PFILE_OBJECT pFileObj, void *pvBuf, ULONG cbIn, ULONG cbOut,
                     ULONG_PTR *puInfo) noexcept
{
    if (!pFileObj || !pvBuf || cbIn != sizeof(USBCAP_CLAIMDEV) || cbOut != sizeof(USBCAP_CLAIMDEV))
        return STATUS_INVALID_PARAMETER;
    auto *pClaim = static_cast<USBCAP_CLAIMDEV *>(pvBuf);
    if (!usbCapOwnerSwap(pDev, nullptr, pFileObj))
    {
        pClaim->fClaimed = 0;
        *puInfo = sizeof(*pClaim);
        return STATUS_SUCCESS;
    }
    // A failed read leaves the claim with the caller, who releases it or closes the handle.
    NTSTATUS rc;
    {
        UsbCapConfigLock lock(pDev);
        rc = usbCapDescriptorsRead(pDev);
    }
    if (!NT_SUCCESS(rc))
        return rc;
    pClaim->fClaimed = 1;
    *puInfo = sizeof(*pClaim);
    return STATUS_SUCCESS;
}

void usbCapRelease(PUSBCAP_DEVICE pDev, PFILE_OBJECT pFileObj) noexcept
{
    if (!pFileObj || __atomic_load_n(&pDev->pOwner, __ATOMIC_SEQ_CST) != pFileObj)
        return;
    {
        UsbCapConfigLock lock(pDev);
        usbCapDescriptorsFree(pDev);
    }
    usbCapOwnerSwap(pDev, pFileObj, nullptr);
}

NTSTATUS usbCapGetDeviceInfo(PUSBCAP_DEVICE pDev, void *pvBuf, ULONG cbIn, ULONG cbOut, ULONG_PTR *puInfo) noexcept
{
    if (!pvBuf || cbIn != sizeof(USBCAP_GETDEV) || cbOut != sizeof(USBCAP_GETDEV))
        return STATUS_INVALID_PARAMETER;
    bool fHighSpeed = false;
    NTSTATUS const rc = QuilUsbReqIsHighSpeed(pDev->pLowerDo, &fHighSpeed);
    pDev->fHighSpeed = fHighSpeed;
    if (!NT_SUCCESS(rc))
        return rc;
    // The last two bytes are left as they came.
    auto *pOut = static_cast<uint8_t *>(pvBuf);
    memcpy(pOut + offsetof(USBCAP_GETDEV, hDevice), &pDev->uMonDevId, sizeof(pDev->uMonDevId));
    pOut[offsetof(USBCAP_GETDEV, fAttached)] = 1;
    pOut[offsetof(USBCAP_GETDEV, fHiSpeed)] = fHighSpeed ? 1 : 0;
    *puInfo = sizeof(USBCAP_GETDEV);
    return STATUS_SUCCESS;
}

/** The size each code that needs the claim takes in and gives out; false for other codes. */
bool usbCapOwnerCodeSizes(ULONG uCode, ULONG *pcbIn, ULONG *pcbOut) noexcept
{
    switch (uCode)
    {
        case USBCAP_IOCTL_SEND_URB:
            *pcbIn = *pcbOut = sizeof(USBCAP_URB);
            return true;
        case USBCAP_IOCTL_RESET_DEVICE:
            *pcbIn = *pcbOut = 0;
            return true;
        case USBCAP_IOCTL_SELECT_INTERFACE:
            *pcbIn = sizeof(USBCAP_SELECT_INTERFACE);
            *pcbOut = 0;
            return true;
        case USBCAP_IOCTL_SET_CONFIG:
        case USBCAP_IOCTL_CLEAR_ENDPOINT:
        case USBCAP_IOCTL_ABORT_ENDPOINT:
            *pcbIn = 1;
            *pcbOut = 0;
            return true;
        default:
            return false;
    }
}

/** A code other than a transfer that needs the claim, from its owner with the sizes checked. */
NTSTATUS usbCapOwnerRequest(PUSBCAP_DEVICE pDev, ULONG uCode, const uint8_t *pbIn) noexcept
{
    switch (uCode)
    {
        case USBCAP_IOCTL_RESET_DEVICE:
            return QuilUsbReqInternalIoctl(pDev->pLowerDo, IOCTL_INTERNAL_USB_RESET_PORT, nullptr, nullptr);
        case USBCAP_IOCTL_SELECT_INTERFACE:
            return usbCapSelectInterface(pDev, pbIn[0], pbIn[1]);
        case USBCAP_IOCTL_SET_CONFIG:
            return usbCapSetConfig(pDev, pbIn[0]);
        case USBCAP_IOCTL_CLEAR_ENDPOINT:
            return usbCapClearEndpoint(pDev, pbIn[0], true);
        default:
            return usbCapClearEndpoint(pDev, pbIn[0], false);
    }
}

} // namespace

NTSTATUS QuilUsbCapDispatchCreate(PDEVICE_OBJECT pDevObj, PIRP pIrp) noexcept
{
    PUSBCAP_DEVICE pDev = usbCapDevOf(pDevObj);
    if (usbCapPnpState(pDev) != USBCAP_PNP_STARTED)
        return usbCapComplete(pIrp, STATUS_INVALID_DEVICE_STATE, 0);
    PFILE_OBJECT pFileObj = IoGetCurrentIrpStackLocation(pIrp)->FileObject;
    if (!pFileObj || pFileObj->FileName.Length)
        return usbCapComplete(pIrp, STATUS_INVALID_PARAMETER, 0);
    pFileObj->FsContext = nullptr;
    __atomic_add_fetch(&pDev->cOpens, 1, __ATOMIC_SEQ_CST);
    return usbCapComplete(pIrp, STATUS_SUCCESS, 0);
}

NTSTATUS QuilUsbCapDispatchClose(PDEVICE_OBJECT pDevObj, PIRP pIrp) noexcept
{
    PUSBCAP_DEVICE pDev = usbCapDevOf(pDevObj);
    // The cached descriptors stay until the next claim or release.
    if (PFILE_OBJECT pFileObj = IoGetCurrentIrpStackLocation(pIrp)->FileObject)
        usbCapOwnerSwap(pDev, pFileObj, nullptr);
    __atomic_sub_fetch(&pDev->cOpens, 1, __ATOMIC_SEQ_CST);
    return usbCapComplete(pIrp, STATUS_SUCCESS, 0);
}

NTSTATUS QuilUsbCapDispatchDeviceControl(PDEVICE_OBJECT pDevObj, PIRP pIrp) noexcept
{
    PUSBCAP_DEVICE pDev = usbCapDevOf(pDevObj);
    if (!usbCapRefAdd(pDev, true))
        return usbCapComplete(pIrp, STATUS_INVALID_DEVICE_STATE, 0);
    PIO_STACK_LOCATION pSl = IoGetCurrentIrpStackLocation(pIrp);
    ULONG const uCode = pSl->Parameters.DeviceIoControl.IoControlCode;
    ULONG const cbIn = pSl->Parameters.DeviceIoControl.InputBufferLength;
    ULONG const cbOut = pSl->Parameters.DeviceIoControl.OutputBufferLength;
    void *pvBuf = pIrp->AssociatedIrp.SystemBuffer;
    PFILE_OBJECT pFileObj = pSl->FileObject;
    ULONG_PTR uInfo = 0;
    NTSTATUS rc;
    ULONG cbWantIn, cbWantOut;
    if (usbCapOwnerCodeSizes(uCode, &cbWantIn, &cbWantOut))
    {
        if (!pFileObj)
            rc = STATUS_INVALID_PARAMETER;
        else if (__atomic_load_n(&pDev->pOwner, __ATOMIC_SEQ_CST) != pFileObj)
            rc = STATUS_ACCESS_DENIED;
        else if (cbIn != cbWantIn || cbOut != cbWantOut || (cbWantIn && !pvBuf))
            rc = STATUS_INVALID_PARAMETER;
        else if (uCode == USBCAP_IOCTL_SEND_URB)
            return usbCapSendUrb(pDev, pIrp, static_cast<USBCAP_URB *>(pvBuf));   // completes and drops itself
        else
            rc = usbCapOwnerRequest(pDev, uCode, static_cast<const uint8_t *>(pvBuf));
    }
    else
        switch (uCode)
        {
            case USBCAP_IOCTL_GET_VERSION:
                // Information 8 even when the output is wrong.
                uInfo = sizeof(USBCAP_VERSION);
                rc = STATUS_INVALID_PARAMETER;
                if (pvBuf && cbOut == sizeof(USBCAP_VERSION))
                {
                    *static_cast<USBCAP_VERSION *>(pvBuf) = USBCAP_VERSION{USBCAP_MAJOR_VERSION, USBCAP_MINOR_VERSION};
                    rc = STATUS_SUCCESS;
                }
                break;
            case USBCAP_IOCTL_GET_DEVICE_INFO:
                rc = usbCapGetDeviceInfo(pDev, pvBuf, cbIn, cbOut, &uInfo);
                break;
            case USBCAP_IOCTL_CLAIM_DEVICE:
                rc = usbCapClaim(pDev, pFileObj, pvBuf, cbIn, cbOut, &uInfo);
                break;
            case USBCAP_IOCTL_RELEASE_DEVICE:
                usbCapRelease(pDev, pFileObj);
                rc = STATUS_SUCCESS;
                break;
            case USBCAP_IOCTL_IS_OPERATIONAL:
                rc = STATUS_SUCCESS;
                break;
            default:
                rc = STATUS_INVALID_DEVICE_REQUEST;
                break;
        }
    usbCapComplete(pIrp, rc, uInfo);
    usbCapRefDrop(pDev);
    return rc;
}
