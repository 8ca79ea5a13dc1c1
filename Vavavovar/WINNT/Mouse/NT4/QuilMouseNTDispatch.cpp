// The requests of the PS/2 port driver: create, close, flush, the internal device control codes
// of the keyboard and mouse class drivers, start I/O with the keyboard command machine, and the
// DPCs that end a command.
#include "QuilMouseNT.h"

#include <nt/rtl.h>
#include <nt/status.h>

#include <cstring>

namespace {

constexpr UCHAR g_abQmntRateCodes[28] = {31, 31, 28, 26, 23, 20, 18, 17, 15, 13, 12, 11, 10, 9,
                                         9,  8,  7,  6,  5,  4,  4,  3,  3,  2,  2,  1,  1,  1};

QuilMouseNTExt *qmntExt(PDEVICE_OBJECT pDevice) noexcept
{
    return static_cast<QuilMouseNTExt *>(pDevice->DeviceExtension);
}

NTSTATUS qmntComplete(PIRP pIrp, NTSTATUS rc, ULONG_PTR cbInfo = 0) noexcept
{
    pIrp->IoStatus.Status = rc;
    pIrp->IoStatus.Information = cbInfo;
    IoCompleteRequest(pIrp, IO_NO_INCREMENT);
    return rc;
}

struct QmntConnect
{
    QuilMouseNTExt *pExt;
    bool fMouse;
    const CONNECT_DATA *pData;
};

/** Stores the connection and empties the queue, under the interrupt lock. */
BOOLEAN qmntConnectSync(PVOID pv) noexcept
{
    auto *p = static_cast<QmntConnect *>(pv);
    QuilMouseNTExt *pExt = p->pExt;
    if (p->fMouse)
    {
        pExt->MouseConnect = *p->pData;
        pExt->MouseQueue.iIn = pExt->MouseQueue.iOut = pExt->MouseQueue.cIn = 0;
        pExt->MouseQueue.fOkToLogOverflow = true;
    }
    else
    {
        pExt->KbdConnect = *p->pData;
        pExt->KbdQueue.iIn = pExt->KbdQueue.iOut = pExt->KbdQueue.cIn = 0;
        pExt->KbdQueue.fOkToLogOverflow = true;
    }
    return TRUE;
}

NTSTATUS qmntConnect(QuilMouseNTExt *pExt, PIRP pIrp, PIO_STACK_LOCATION pStack, bool fMouse) noexcept
{
    ULONG const fWhich = fMouse ? QMNT_MOUSE : QMNT_KEYBOARD;
    if (!(pExt->fPresent & fWhich))
        return STATUS_NO_SUCH_DEVICE;
    const CONNECT_DATA &cur = fMouse ? pExt->MouseConnect : pExt->KbdConnect;
    if (cur.ClassService)
        return STATUS_SHARING_VIOLATION;
    if (pStack->Parameters.DeviceIoControl.InputBufferLength < sizeof(CONNECT_DATA))
        return STATUS_INVALID_PARAMETER;
    QmntConnect c{pExt, fMouse, static_cast<const CONNECT_DATA *>(pStack->Parameters.DeviceIoControl.Type3InputBuffer)};
    quilMouseNTSync(pExt, qmntConnectSync, &c);
    (void)pIrp;
    return STATUS_SUCCESS;
}

/** Starts a two-byte keyboard command, under the interrupt lock. */
BOOLEAN qmntStartCommandSync(PVOID pv) noexcept
{
    auto *pExt = static_cast<QuilMouseNTExt *>(pv);
    pExt->uCmdState = 1;
    pExt->cResends = 0;
    quilMouseNTPutByte(pExt, false, pExt->bCmdFirst);
    pExt->cTimer = 3;
    return TRUE;
}

void qmntStartCommand(QuilMouseNTExt *pExt, UCHAR bFirst, UCHAR bSecond) noexcept
{
    pExt->bCmdFirst = bFirst;
    pExt->bCmdSecond = bSecond;
    quilMouseNTSync(pExt, qmntStartCommandSync, pExt);
    LARGE_INTEGER due;
    due.QuadPart = -10000000;   // 1 s
    KeSetTimer(&pExt->CommandTimer, due, &pExt->TimeoutDpc);
}

BOOLEAN qmntCommandClearSync(PVOID pv) noexcept
{
    auto *pExt = static_cast<QuilMouseNTExt *>(pv);
    pExt->uCmdState = 0;
    pExt->cResends = 0;
    pExt->cTimer = -1;
    return TRUE;
}

struct QmntTimerTick
{
    QuilMouseNTExt *pExt;
    LONG cLeft;
};

BOOLEAN qmntTimerTickSync(PVOID pv) noexcept
{
    auto *p = static_cast<QmntTimerTick *>(pv);
    if (p->pExt->cTimer != -1)
        p->pExt->cTimer--;
    p->cLeft = p->pExt->cTimer;
    return TRUE;
}

/** The log entry of a command that failed: sequence, major function, control code, the state and
 *  the command bytes as dump. */
void qmntLogCommand(PDEVICE_OBJECT pDevice, PIRP pIrp, NTSTATUS uCode, ULONG uUnique, bool fWithState) noexcept
{
    QuilMouseNTExt *pExt = qmntExt(pDevice);
    PIO_STACK_LOCATION pStack = IoGetCurrentIrpStackLocation(pIrp);
    ULONG aDump[3];
    ULONG c = 0;
    if (fWithState)
        aDump[c++] = pExt->uCmdState;
    aDump[c++] = pExt->bCmdFirst;
    aDump[c++] = pExt->bCmdSecond;
    quilMouseNTLog(pDevice, uCode, uUnique, STATUS_IO_TIMEOUT, aDump, c, pExt->uSequence, pStack->MajorFunction,
                   pStack->Parameters.DeviceIoControl.IoControlCode);
}

} // namespace

UCHAR quilMouseNTTypematicByte(USHORT uRate, USHORT uDelay) noexcept
{
    UCHAR const bRate = uRate <= 27 ? g_abQmntRateCodes[uRate] : 0;
    return UCHAR((((uDelay / 250) - 1) & 0x3) << 5 | bRate);
}

NTSTATUS quilMouseNTCreateClose(PDEVICE_OBJECT, PIRP pIrp) noexcept
{
    return qmntComplete(pIrp, STATUS_SUCCESS);
}

NTSTATUS quilMouseNTFlush(PDEVICE_OBJECT, PIRP pIrp) noexcept
{
    return qmntComplete(pIrp, STATUS_NOT_IMPLEMENTED);
}

NTSTATUS quilMouseNTInternalIOCtl(PDEVICE_OBJECT pDevice, PIRP pIrp) noexcept
{
    QuilMouseNTExt *pExt = qmntExt(pDevice);
    PIO_STACK_LOCATION pStack = IoGetCurrentIrpStackLocation(pIrp);
    ULONG const cbIn = pStack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG const cbOut = pStack->Parameters.DeviceIoControl.OutputBufferLength;
    PVOID const pvBuf = pIrp->AssociatedIrp.SystemBuffer;
    bool fQueue = false;
    NTSTATUS rc = STATUS_SUCCESS;
    ULONG_PTR cbInfo = 0;
    /** An answer copied to the request's buffer when the output takes it. */
    auto answer = [&](const void *pv, ULONG cb) {
        if (cbOut < cb)
            rc = STATUS_BUFFER_TOO_SMALL;
        else
        {
            memcpy(pvBuf, pv, cb);
            cbInfo = cb;
        }
    };
    switch (pStack->Parameters.DeviceIoControl.IoControlCode)
    {
        case IOCTL_INTERNAL_KEYBOARD_CONNECT:
            rc = qmntConnect(pExt, pIrp, pStack, false);
            break;
        case IOCTL_INTERNAL_MOUSE_CONNECT:
            rc = qmntConnect(pExt, pIrp, pStack, true);
            break;
        case IOCTL_INTERNAL_KEYBOARD_DISCONNECT:
        case IOCTL_INTERNAL_MOUSE_DISCONNECT:
            rc = STATUS_NOT_IMPLEMENTED;
            break;
        case IOCTL_INTERNAL_KEYBOARD_ENABLE:
        case IOCTL_INTERNAL_KEYBOARD_DISABLE:
        case IOCTL_INTERNAL_MOUSE_ENABLE:
        case IOCTL_INTERNAL_MOUSE_DISABLE:
            fQueue = true;
            break;
        case IOCTL_KEYBOARD_QUERY_ATTRIBUTES:
            answer(&pExt->KbdAttr, sizeof(pExt->KbdAttr));
            break;
        case IOCTL_KEYBOARD_QUERY_TYPEMATIC:
            answer(&pExt->Typematic, sizeof(pExt->Typematic));
            break;
        case IOCTL_KEYBOARD_QUERY_INDICATORS:
            answer(&pExt->Indicators, sizeof(pExt->Indicators));
            break;
        case IOCTL_KEYBOARD_QUERY_INDICATOR_TRANSLATION:
        {
            static const INDICATOR_LIST s_aList[3] = {
                {0x3A, KEYBOARD_CAPS_LOCK_ON}, {0x45, KEYBOARD_NUM_LOCK_ON}, {0x46, KEYBOARD_SCROLL_LOCK_ON}};
            USHORT const c = pExt->KbdAttr.NumberOfIndicators < 3 ? pExt->KbdAttr.NumberOfIndicators : 3;
            ULONG const cb = 2 + 4 * c;
            if (cbOut < cb)
                rc = STATUS_BUFFER_TOO_SMALL;
            else
            {
                auto *p = static_cast<KEYBOARD_INDICATOR_TRANSLATION *>(pvBuf);
                p->NumberOfIndicatorKeys = c;
                memcpy(p->IndicatorList, s_aList, 4 * c);
                cbInfo = cb;
            }
            break;
        }
        case IOCTL_KEYBOARD_SET_TYPEMATIC:
        {
            const auto *p = static_cast<const KEYBOARD_TYPEMATIC_PARAMETERS *>(pvBuf);
            const KEYBOARD_ATTRIBUTES &a = pExt->KbdAttr;
            if (cbIn < sizeof(*p) || p->Rate < a.KeyRepeatMinimum.Rate || p->Rate > a.KeyRepeatMaximum.Rate
                || p->Delay < a.KeyRepeatMinimum.Delay || p->Delay > a.KeyRepeatMaximum.Delay)
                rc = STATUS_INVALID_PARAMETER;
            else
                fQueue = true;
            break;
        }
        case IOCTL_KEYBOARD_SET_INDICATORS:
        {
            const auto *p = static_cast<const KEYBOARD_INDICATOR_PARAMETERS *>(pvBuf);
            if (cbIn < sizeof(*p) || p->LedFlags > 7)
                rc = STATUS_INVALID_PARAMETER;
            else
                fQueue = true;
            break;
        }
        case IOCTL_MOUSE_QUERY_ATTRIBUTES:
            answer(&pExt->MouseAttr, sizeof(pExt->MouseAttr));
            break;
        default:
            rc = STATUS_INVALID_DEVICE_REQUEST;
            break;
    }
    if (fQueue)
    {
        IoMarkIrpPending(pIrp);
        IoStartPacket(pDevice, pIrp, nullptr, nullptr);
        return STATUS_PENDING;
    }
    return qmntComplete(pIrp, rc, cbInfo);
}

void quilMouseNTStartIo(PDEVICE_OBJECT pDevice, PIRP pIrp) noexcept
{
    QuilMouseNTExt *pExt = qmntExt(pDevice);
    pExt->uSequence++;
    PIO_STACK_LOCATION pStack = IoGetCurrentIrpStackLocation(pIrp);
    PVOID const pvBuf = pIrp->AssociatedIrp.SystemBuffer;
    auto enableChange = [&](LONG &c, bool fEnable) {
        NTSTATUS rc = STATUS_SUCCESS;
        if (fEnable)
            __atomic_add_fetch(&c, 1, __ATOMIC_SEQ_CST);
        else if (c > 0)
            __atomic_sub_fetch(&c, 1, __ATOMIC_SEQ_CST);
        else
            rc = STATUS_DEVICE_DATA_ERROR;
        IoStartNextPacket(pDevice, FALSE);
        qmntComplete(pIrp, rc);
    };
    switch (pStack->Parameters.DeviceIoControl.IoControlCode)
    {
        case IOCTL_KEYBOARD_SET_TYPEMATIC:
        {
            const auto *p = static_cast<const KEYBOARD_TYPEMATIC_PARAMETERS *>(pvBuf);
            qmntStartCommand(pExt, 0xF3, quilMouseNTTypematicByte(p->Rate, p->Delay));
            break;
        }
        case IOCTL_KEYBOARD_SET_INDICATORS:
            qmntStartCommand(pExt, 0xED, UCHAR(static_cast<const KEYBOARD_INDICATOR_PARAMETERS *>(pvBuf)->LedFlags));
            break;
        case IOCTL_INTERNAL_KEYBOARD_ENABLE:
            enableChange(pExt->cKbdEnable, true);
            break;
        case IOCTL_INTERNAL_KEYBOARD_DISABLE:
            enableChange(pExt->cKbdEnable, false);
            break;
        case IOCTL_INTERNAL_MOUSE_ENABLE:
            enableChange(pExt->cMouseEnable, true);
            break;
        case IOCTL_INTERNAL_MOUSE_DISABLE:
            enableChange(pExt->cMouseEnable, false);
            break;
        default:
        {
            // not reachable through the dispatch routine; the request stays where it is
            ULONG const aDump[2] = {0, 0};
            quilMouseNTLog(pDevice, QMNT_LOG_BAD_REQUEST, 1330, STATUS_SUCCESS, aDump, 2);
            break;
        }
    }
}

void quilMouseNTCompletionDpc(PKDPC, PVOID pvDevice, PVOID pvIrp, PVOID) noexcept
{
    auto *pDevice = static_cast<PDEVICE_OBJECT>(pvDevice);
    auto *pIrp = static_cast<PIRP>(pvIrp);
    QuilMouseNTExt *pExt = qmntExt(pDevice);
    KeCancelTimer(&pExt->CommandTimer);
    if (!pIrp)
        return;
    PIO_STACK_LOCATION pStack = IoGetCurrentIrpStackLocation(pIrp);
    PVOID const pvBuf = pIrp->AssociatedIrp.SystemBuffer;
    if (pStack->Parameters.DeviceIoControl.IoControlCode == IOCTL_KEYBOARD_SET_TYPEMATIC)
        pExt->Typematic = *static_cast<const KEYBOARD_TYPEMATIC_PARAMETERS *>(pvBuf);
    else if (pStack->Parameters.DeviceIoControl.IoControlCode == IOCTL_KEYBOARD_SET_INDICATORS)
        pExt->Indicators = *static_cast<const KEYBOARD_INDICATOR_PARAMETERS *>(pvBuf);
    pIrp->IoStatus.Status = STATUS_SUCCESS;
    pIrp->IoStatus.Information = 0;
    IoStartNextPacket(pDevice, FALSE);
    IoCompleteRequest(pIrp, 6);
}

void quilMouseNTRetriesExceededDpc(PKDPC, PVOID pvDevice, PVOID pvIrp, PVOID) noexcept
{
    auto *pDevice = static_cast<PDEVICE_OBJECT>(pvDevice);
    auto *pIrp = static_cast<PIRP>(pvIrp);
    KeCancelTimer(&qmntExt(pDevice)->CommandTimer);
    qmntLogCommand(pDevice, pIrp, QMNT_LOG_RETRIES, 1210, false);
    IoStartNextPacket(pDevice, FALSE);
    qmntComplete(pIrp, STATUS_IO_TIMEOUT);
}

void quilMouseNTTimeoutDpc(PKDPC, PVOID pvDevice, PVOID, PVOID) noexcept
{
    auto *pDevice = static_cast<PDEVICE_OBJECT>(pvDevice);
    QuilMouseNTExt *pExt = qmntExt(pDevice);
    PIRP pIrp = pDevice->CurrentIrp;
    if (!pIrp)
        return;
    IoSetCancelRoutine(pIrp, nullptr);
    QmntTimerTick t{pExt, 0};
    quilMouseNTSync(pExt, qmntTimerTickSync, &t);
    if (t.cLeft != 0)
    {
        LARGE_INTEGER due;
        due.QuadPart = -10000000;
        KeSetTimer(&pExt->CommandTimer, due, &pExt->TimeoutDpc);
        return;
    }
    qmntLogCommand(pDevice, pIrp, QMNT_LOG_TIMEOUT, 90, true);
    quilMouseNTSync(pExt, qmntCommandClearSync, pExt);
    IoStartNextPacket(pDevice, FALSE);
    qmntComplete(pIrp, STATUS_IO_TIMEOUT);
}
