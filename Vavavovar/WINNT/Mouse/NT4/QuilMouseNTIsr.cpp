// The interrupt side of the PS/2 port driver: the keyboard and mouse interrupt routines, the
// queues they fill, the DPCs that hand the queues to the class drivers, and the error-log DPC.
#include "QuilMouseNT.h"

#include <QuilDev/RequestHeader.h>
#include <QuilDev/Requests.h>
#include <qugl/QuglReq.h>

#include <rt/err.h>

#include <nt/rtl.h>
#include <nt/status.h>

#include <cstring>

namespace {

/** Adds a record; false when the ring is full. */
template <typename Record>
bool qmntIsrEnqueue(QuilMouseNTQueue<Record> &q, const Record &rec) noexcept
{
    if (q.cIn >= q.cMax)
        return false;
    q.pStart[q.iIn] = rec;
    q.iIn = (q.iIn + 1) % q.cMax;
    q.cIn++;
    return true;
}

/** Queues the record for its class driver and wakes the queue DPC (or notes more work for the
 *  one running); a full queue turns the previous record into an overrun, logged once. */
template <typename Record>
void qmntIsrQueueRecord(QuilMouseNTExt *pExt, QuilMouseNTQueue<Record> &q, const Record &rec, LONG &cInterlock,
                        PKDPC pDpc, NTSTATUS uOverflow) noexcept
{
    if (qmntIsrEnqueue(q, rec))
    {
        if (cInterlock < 0)
            KeInsertQueueDpc(pDpc, pExt->pDevice->CurrentIrp, nullptr);
        else
            cInterlock++;
        return;
    }
    if constexpr (sizeof(Record) == sizeof(KEYBOARD_INPUT_DATA))
        q.pStart[(q.iIn + q.cMax - 1) % q.cMax].MakeCode = 0xFF;
    if (q.fOkToLogOverflow)
    {
        q.fOkToLogOverflow = false;
        KeInsertQueueDpc(&pExt->ErrorLogDpc, nullptr, reinterpret_cast<PVOID>(uintptr_t(ULONG(uOverflow))));
    }
}

void qmntIsrLogLater(QuilMouseNTExt *pExt, NTSTATUS uCode) noexcept
{
    KeInsertQueueDpc(&pExt->ErrorLogDpc, nullptr, reinterpret_cast<PVOID>(uintptr_t(ULONG(uCode))));
}

/** One keyboard byte in the scan-code machine; true when a record is complete. */
bool qmntIsrScanCode(QuilMouseNTExt *pExt, UCHAR b) noexcept
{
    KEYBOARD_INPUT_DATA &r = pExt->KbdRec;
    if (b == 0xFF)
    {
        r.MakeCode = 0xFF;
        r.Flags = 0;
        pExt->uScanState = 0;
        return true;
    }
    if (pExt->uScanState == 0 && (b == 0xE0 || b == 0xE1))
    {
        r.Flags |= b == 0xE0 ? KEY_E0 : KEY_E1;
        pExt->uScanState = b == 0xE0 ? 1 : 2;
        return false;
    }
    if (pExt->uScanState > 2)
    {
        qmntIsrLogLater(pExt, QMNT_LOG_INTERNAL);
        return false;
    }
    if (b & 0x80)
    {
        r.MakeCode = b & 0x7F;
        r.Flags |= KEY_BREAK;
    }
    else
    {
        r.MakeCode = b;
        UCHAR const bType = pExt->KbdAttr.KeyboardIdentifier.Type;
        bool const fEnhanced = bType == 2 || bType == 4;
        if (KdDebuggerEnabled && !KdDebuggerNotPresent
            && ((fEnhanced && b == 0x37 && (r.Flags & KEY_E0)) || (!fEnhanced && b == 0x54)))
            DbgBreakPointWithStatus(2);
    }
    pExt->uScanState = 0;
    return true;
}

void qmntIsrMouseWasReset(QuilMouseNTExt *pExt) noexcept
{
    bool const fWheel = (pExt->fPresent & QMNT_WHEEL) != 0;
    ULONG const uCode = ULONG(fWheel ? QMNT_LOG_WHEEL_WAS_RESET : QMNT_LOG_MOUSE_WAS_RESET);
    KeInsertQueueDpc(&pExt->ErrorLogDpc, reinterpret_cast<PVOID>(uintptr_t(0xAA00)),
                     reinterpret_cast<PVOID>(uintptr_t(uCode)));
    pExt->fPresent &= ~QMNT_WHEEL;
    pExt->MouseAttr.NumberOfButtons = 2;
    quilMouseNTPutByte(pExt, true, 0xD4);
    quilMouseNTPutByte(pExt, false, 0xF4);
    pExt->uPacketState = 4;
}

/** The movement of an x or y byte with the first byte's sign and overflow bits. */
LONG qmntIsrAxis(QuilMouseNTExt *pExt, UCHAR b, UCHAR bSign, UCHAR bOverflow, bool fY) noexcept
{
    UCHAR const bFirst = pExt->bCurSignOvf;
    if (bFirst & bOverflow)
    {
        bool fNegative = (bFirst & bSign) != 0;
        UCHAR const bPrev = pExt->bPrevSignOvf;
        if ((bPrev & bOverflow) && ((bPrev ^ bFirst) & bSign))
            fNegative = !fNegative;
        if (fY)
            return fNegative ? 255 : -256;
        return fNegative ? -256 : 255;
    }
    LONG v = (bFirst & bSign) ? LONG(b) - 256 : LONG(b);
    return fY ? -v : v;
}

/** Replaces the movement with the host's absolute position when the host wants it. */
void qmntIsrAbsolute(QuilMouseNTExt *pExt) noexcept
{
    MOUSE_INPUT_DATA &r = pExt->MouseRec;
    r.Flags = MOUSE_MOVE_RELATIVE;
    VMMDevReqMouseStatus *pReq = pExt->pMouseStatusReq;
    if (pReq && RT_SUCCESS(QuglGRPerform(&pReq->header)) && (pReq->fMouseFeatures & VMMDEV_MOUSE_F_HOST_WANTS_ABSOLUTE))
    {
        r.Flags = MOUSE_MOVE_ABSOLUTE;
        r.LastX = pReq->xPointer;
        r.LastY = pReq->yPointer;
    }
}

} // namespace

BOOLEAN quilMouseNTKbdIsr(PKINTERRUPT, PVOID pvContext) noexcept
{
    auto *pDevice = static_cast<PDEVICE_OBJECT>(pvContext);
    auto *pExt = static_cast<QuilMouseNTExt *>(pDevice->DeviceExtension);
    if ((quilMouseNTStatus(pExt) & 0x21) != 0x01)
    {
        bool fOurs = false;
        for (ULONG i = 0; i < pExt->cPollStatusIterations && !fOurs; i++)
        {
            KeStallExecutionProcessor(1);
            fOurs = (quilMouseNTStatus(pExt) & 0x21) == 0x01;
        }
        if (!fOurs)
        {
            if (pExt->cKbdEnable == 0)
                READ_PORT_UCHAR(pExt->apPort[0]);
            return FALSE;
        }
    }
    UCHAR const b = READ_PORT_UCHAR(pExt->apPort[0]);

    if (b == 0xFA)
    {
        if (pExt->cTimer == 0)
            return TRUE;
        pExt->cTimer = -1;
        pExt->cResends = 0;
        if (pExt->uCmdState == 1)
        {
            pExt->uCmdState = 2;
            quilMouseNTPutByte(pExt, false, pExt->bCmdSecond);
            pExt->cTimer = 3;
        }
        else if (pExt->uCmdState == 2)
        {
            pExt->uCmdState = 0;
            IoRequestDpc(pDevice, pDevice->CurrentIrp, nullptr);
        }
        else
            qmntIsrLogLater(pExt, QMNT_LOG_INTERNAL);
        return TRUE;
    }
    if (b == 0xFE)
    {
        if (pExt->cTimer == 0)
            return TRUE;
        pExt->cTimer = -1;
        if (pExt->uCmdState != 0 && pDevice->CurrentIrp)
        {
            if (pExt->cResends < pExt->cResendIterations)
            {
                pExt->cResends++;
                quilMouseNTPutByte(pExt, false, pExt->uCmdState == 1 ? pExt->bCmdFirst : pExt->bCmdSecond);
                pExt->cTimer = 3;
            }
            else
            {
                pExt->uCmdState = 0;
                KeInsertQueueDpc(&pExt->RetriesExceededDpc, pDevice->CurrentIrp, nullptr);
            }
            return TRUE;
        }
        // not an answer to us: a scan code
    }

    if (qmntIsrScanCode(pExt, b) && pExt->uScanState == 0)
    {
        if (pExt->cKbdEnable > 0)
        {
            pExt->KbdRec.UnitId = USHORT(pExt->uUnit);
            qmntIsrQueueRecord(pExt, pExt->KbdQueue, pExt->KbdRec, pExt->cKbdDpcInterlock, &pExt->KbdIsrDpc,
                               QMNT_LOG_KBD_OVERFLOW);
        }
        pExt->KbdRec.Flags = 0;
    }
    return TRUE;
}

BOOLEAN quilMouseNTMouseIsr(PKINTERRUPT, PVOID pvContext) noexcept
{
    auto *pDevice = static_cast<PDEVICE_OBJECT>(pvContext);
    auto *pExt = static_cast<QuilMouseNTExt *>(pDevice->DeviceExtension);
    if ((quilMouseNTStatus(pExt) & 0x21) != 0x21)
    {
        KeStallExecutionProcessor(10);
        if ((quilMouseNTStatus(pExt) & 0x21) != 0x21)
            return FALSE;
    }
    UCHAR const b = READ_PORT_UCHAR(pExt->apPort[0]);
    if (pExt->bLastByte == 0xAA && b == 0x00)
    {
        pExt->bLastByte = b;
        qmntIsrMouseWasReset(pExt);
        return TRUE;
    }
    pExt->bLastByte = b;

    LARGE_INTEGER now;
    KeQueryTickCount(&now);
    if (pExt->uPacketState != 0 && pExt->uPacketState != 4
        && ULONGLONG(now.QuadPart - pExt->PrevByteTicks.QuadPart) >= pExt->cMouseSynchTicks)
        pExt->uPacketState = 0;
    pExt->PrevByteTicks = now;

    MOUSE_INPUT_DATA &r = pExt->MouseRec;
    bool fComplete = false;
    switch (pExt->uPacketState)
    {
        case 0:
        {
            r.ButtonFlags = 0;
            r.ButtonData = 0;
            static const USHORT s_aDownUp[3][2] = {{0x01, 0x02}, {0x04, 0x08}, {0x10, 0x20}};
            UCHAR const bChanged = (b ^ pExt->bPrevButtons) & 0x7;
            for (unsigned i = 0; i < 3; i++)
                if (bChanged & (1u << i))
                    r.ButtonFlags |= s_aDownUp[i][(b & (1u << i)) ? 0 : 1];
            pExt->bPrevButtons = b & 0x7;
            r.RawButtons = b & 0x7;
            pExt->bCurSignOvf = b & 0xF0;
            pExt->uPacketState = 1;
            break;
        }
        case 1:
            r.LastX = qmntIsrAxis(pExt, b, 0x10, 0x40, false);
            pExt->uPacketState = 2;
            break;
        case 2:
            r.LastY = qmntIsrAxis(pExt, b, 0x20, 0x80, true);
            pExt->bPrevSignOvf = pExt->bCurSignOvf;
            if (pExt->fPresent & QMNT_WHEEL)
                pExt->uPacketState = 3;
            else
                fComplete = true;
            break;
        case 3:
            if (b)
            {
                r.ButtonFlags |= MOUSE_WHEEL;
                r.ButtonData = (b & 0x80) ? 120 : 0xFF88;
            }
            fComplete = true;
            break;
        case 4:
            if (b == 0xFA)
                pExt->uPacketState = 0;
            else if (b == 0xFE)
            {
                quilMouseNTPutByte(pExt, true, 0xD4);
                quilMouseNTPutByte(pExt, false, 0xF4);
            }
            break;
        default:
            qmntIsrLogLater(pExt, QMNT_LOG_INTERNAL);
            break;
    }
    if (fComplete)
    {
        qmntIsrAbsolute(pExt);
        if (pExt->cMouseEnable > 0)
        {
            r.UnitId = USHORT(pExt->uUnit);
            qmntIsrQueueRecord(pExt, pExt->MouseQueue, r, pExt->cMouseDpcInterlock, &pExt->MouseIsrDpc,
                               QMNT_LOG_MOUSE_OVERFLOW);
        }
        pExt->uPacketState = 0;
    }
    return TRUE;
}

namespace {

/** What the queue DPC reads and changes under the interrupt lock. */
template <typename Record>
struct QmntDrain
{
    QuilMouseNTExt *pExt;
    QuilMouseNTQueue<Record> *pQueue;
    LONG *pcInterlock;
    ULONG iIn, iOut, cIn;   // snapshot
    ULONG cTaken;           // to take away
    LONG lResult;
};

template <typename Record>
BOOLEAN qmntDrainIncrement(PVOID pv) noexcept
{
    auto *p = static_cast<QmntDrain<Record> *>(pv);
    p->lResult = ++*p->pcInterlock;
    return TRUE;
}

template <typename Record>
BOOLEAN qmntDrainSnapshot(PVOID pv) noexcept
{
    auto *p = static_cast<QmntDrain<Record> *>(pv);
    p->iIn = p->pQueue->iIn;
    p->iOut = p->pQueue->iOut;
    p->cIn = p->pQueue->cIn;
    return TRUE;
}

template <typename Record>
BOOLEAN qmntDrainTake(PVOID pv) noexcept
{
    auto *p = static_cast<QmntDrain<Record> *>(pv);
    QuilMouseNTQueue<Record> &q = *p->pQueue;
    q.iOut = (q.iOut + p->cTaken) % q.cMax;
    q.cIn -= p->cTaken;
    if (q.cIn == 0)
        q.fOkToLogOverflow = true;
    return TRUE;
}

template <typename Record>
BOOLEAN qmntDrainSetIdle(PVOID pv) noexcept
{
    *static_cast<QmntDrain<Record> *>(pv)->pcInterlock = -1;
    return TRUE;
}

template <typename Record>
BOOLEAN qmntDrainDecrement(PVOID pv) noexcept
{
    auto *p = static_cast<QmntDrain<Record> *>(pv);
    p->lResult = --*p->pcInterlock;
    if (p->lResult != -1)
        *p->pcInterlock = 0;
    return TRUE;
}

/** Offers waiting records to the class service until it takes fewer than offered (then the retry
 *  timer tries again in a second) or no interrupt added more meanwhile. */
template <typename Record, typename Service>
void qmntDrainQueue(QuilMouseNTExt *pExt, QuilMouseNTQueue<Record> &q, LONG &cInterlock, const CONNECT_DATA &conn,
                    PKTIMER pRetryTimer, PKDPC pRetryDpc) noexcept
{
    QmntDrain<Record> d{pExt, &q, &cInterlock, 0, 0, 0, 0, 0};
    quilMouseNTSync(pExt, qmntDrainIncrement<Record>, &d);
    if (d.lResult != 0)
        return;
    for (;;)
    {
        quilMouseNTSync(pExt, qmntDrainSnapshot<Record>, &d);
        if (d.cIn > 0 && conn.ClassService)
        {
            auto pfnService = reinterpret_cast<Service>(conn.ClassService);
            ULONG const cFirst = d.iOut < d.iIn ? d.iIn - d.iOut : q.cMax - d.iOut;
            ULONG cConsumed = 0;
            pfnService(conn.ClassDeviceObject, q.pStart + d.iOut, q.pStart + d.iOut + cFirst, &cConsumed);
            ULONG cOffered = cFirst;
            if (cConsumed == cFirst && d.cIn > cFirst)
            {
                ULONG cMore = 0;
                pfnService(conn.ClassDeviceObject, q.pStart, q.pStart + d.iIn, &cMore);
                cOffered += d.iIn;
                cConsumed += cMore;
            }
            d.cTaken = cConsumed;
            quilMouseNTSync(pExt, qmntDrainTake<Record>, &d);
            if (cConsumed < cOffered)
            {
                quilMouseNTSync(pExt, qmntDrainSetIdle<Record>, &d);
                LARGE_INTEGER due;
                due.QuadPart = -10000000;   // 1 s
                KeSetTimer(pRetryTimer, due, pRetryDpc);
                return;
            }
        }
        quilMouseNTSync(pExt, qmntDrainDecrement<Record>, &d);
        if (d.lResult == -1)
            return;
    }
}

} // namespace

void quilMouseNTKbdQueueDpc(PKDPC, PVOID pvContext, PVOID, PVOID) noexcept
{
    auto *pExt = static_cast<QuilMouseNTExt *>(static_cast<PDEVICE_OBJECT>(pvContext)->DeviceExtension);
    qmntDrainQueue<KEYBOARD_INPUT_DATA, PKEYBOARD_CLASS_SERVICE>(pExt, pExt->KbdQueue, pExt->cKbdDpcInterlock,
                                                                 pExt->KbdConnect, &pExt->KbdRetryTimer,
                                                                 &pExt->KbdRetryDpc);
}

void quilMouseNTMouseQueueDpc(PKDPC, PVOID pvContext, PVOID, PVOID) noexcept
{
    auto *pExt = static_cast<QuilMouseNTExt *>(static_cast<PDEVICE_OBJECT>(pvContext)->DeviceExtension);
    qmntDrainQueue<MOUSE_INPUT_DATA, PMOUSE_CLASS_SERVICE>(pExt, pExt->MouseQueue, pExt->cMouseDpcInterlock,
                                                           pExt->MouseConnect, &pExt->MouseRetryTimer,
                                                           &pExt->MouseRetryDpc);
}

void quilMouseNTErrorLogDpc(PKDPC, PVOID pvDevice, PVOID pvArg1, PVOID pvCode) noexcept
{
    auto *pDevice = static_cast<PDEVICE_OBJECT>(pvDevice);
    auto *pExt = static_cast<QuilMouseNTExt *>(pDevice->DeviceExtension);
    auto const uCode = NTSTATUS(ULONG(uintptr_t(pvCode)));
    ULONG aDump[2] = {0, 0};
    ULONG uUnique = 1330;
    if (uCode == QMNT_LOG_KBD_OVERFLOW)
    {
        uUnique = 1310;
        aDump[0] = sizeof(KEYBOARD_INPUT_DATA);
        aDump[1] = pExt->KbdAttr.InputDataQueueLength;
    }
    else if (uCode == QMNT_LOG_MOUSE_OVERFLOW)
    {
        uUnique = 1320;
        aDump[0] = sizeof(MOUSE_INPUT_DATA);
        aDump[1] = pExt->MouseAttr.InputDataQueueLength;
    }
    else if (uCode == QMNT_LOG_MOUSE_WAS_RESET || uCode == QMNT_LOG_WHEEL_WAS_RESET)
    {
        // the reset the mouse interrupt saw: the unique value it passed, no dump
        quilMouseNTLog(pDevice, uCode, ULONG(uintptr_t(pvArg1)), STATUS_SUCCESS, nullptr, 0);
        return;
    }
    quilMouseNTLog(pDevice, uCode, uUnique, STATUS_SUCCESS, aDump, 2);
}
