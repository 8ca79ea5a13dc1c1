// Port access of the PS/2 port driver: the short forms the interrupt routines use, and the
// polled forms of loading (bounded waits, resends, the controller command byte).
#include "QuilMouseNTPoll.h"

#include <nt/status.h>

namespace {

constexpr ULONG g_cQmntDrainPolls = 2000;   // input-buffer waits, 500 µs apart
constexpr ULONG g_usQmntDrainStall = 500;

bool qmntPortIsMouseByte(UCHAR bStatus) noexcept
{
    return (bStatus & 0x21) == 0x21;
}

} // namespace

UCHAR quilMouseNTStatus(QuilMouseNTExt *pExt) noexcept
{
    return READ_PORT_UCHAR(pExt->apPort[1]);
}

bool quilMouseNTGetByte(QuilMouseNTExt *pExt, QmntTarget enmFrom, UCHAR *pb) noexcept
{
    UCHAR const fWant = enmFrom == QmntTarget::Mouse ? 0x21 : 0x01;
    ULONG i = 0;
    while (i < pExt->cPollingIterations)
    {
        UCHAR const bStatus = quilMouseNTStatus(pExt);
        if ((bStatus & fWant) == fWant)
        {
            *pb = READ_PORT_UCHAR(pExt->apPort[0]);
            return true;
        }
        if (bStatus & 0x01)
            READ_PORT_UCHAR(pExt->apPort[0]);   // another source's byte: dropped, not counted
        else
            i++;
    }
    return false;
}

void quilMouseNTPutByte(QuilMouseNTExt *pExt, bool fCommandPort, UCHAR b) noexcept
{
    for (ULONG i = 0; i < pExt->cPollingIterations; i++)
        if (!(quilMouseNTStatus(pExt) & 0x02))
        {
            WRITE_PORT_UCHAR(pExt->apPort[fCommandPort ? 1 : 0], b);
            return;
        }
}

void quilMouseNTDrain(QuilMouseNTExt *pExt) noexcept
{
    for (ULONG i = 0; i < g_cQmntDrainPolls && (quilMouseNTStatus(pExt) & 0x02); i++)
        KeStallExecutionProcessor(g_usQmntDrainStall);
    for (ULONG i = 0; i < g_cQmntDrainPolls && (quilMouseNTStatus(pExt) & 0x01); i++)
        READ_PORT_UCHAR(pExt->apPort[0]);
}

NTSTATUS quilMouseNTGetBytePolled(QuilMouseNTExt *pExt, QmntTarget enmFrom, UCHAR *pb, ULONG cPolls) noexcept
{
    if (cPolls == 0)
        cPolls = pExt->cPollingIterations;
    ULONG i = 0;
    while (i < cPolls)
    {
        UCHAR const bStatus = quilMouseNTStatus(pExt);
        if (bStatus & 0x01)
        {
            bool const fMouseByte = qmntPortIsMouseByte(bStatus);
            if (enmFrom != QmntTarget::Mouse || fMouseByte)
            {
                *pb = READ_PORT_UCHAR(pExt->apPort[0]);
                return STATUS_SUCCESS;
            }
            READ_PORT_UCHAR(pExt->apPort[0]);   // the keyboard's: dropped without counting
            continue;
        }
        KeStallExecutionProcessor(pExt->usStall);
        i++;
    }
    return STATUS_IO_TIMEOUT;
}

NTSTATUS quilMouseNTPutBytePolled(QuilMouseNTExt *pExt, bool fCommandPort, QmntTarget enmTo, UCHAR b,
                                  bool fAck) noexcept
{
    if (enmTo == QmntTarget::Mouse)
    {
        NTSTATUS rc = quilMouseNTPutBytePolled(pExt, true, QmntTarget::Controller, 0xD4, false);
        if (!NT_SUCCESS(rc))
            return rc;
    }
    for (ULONG iTry = 0; iTry < pExt->cResendIterations; iTry++)
    {
        ULONG i = 0;
        while (i < pExt->cPollingIterations && (quilMouseNTStatus(pExt) & 0x02))
        {
            KeStallExecutionProcessor(pExt->usStall);
            i++;
        }
        if (i >= pExt->cPollingIterations)
            return STATUS_IO_TIMEOUT;
        quilMouseNTDrain(pExt);
        WRITE_PORT_UCHAR(pExt->apPort[fCommandPort ? 1 : 0], b);
        if (!fAck)
            return STATUS_SUCCESS;
        for (;;)
        {
            UCHAR bAnswer = 0;
            NTSTATUS rc = quilMouseNTGetBytePolled(pExt, enmTo, &bAnswer);
            if (!NT_SUCCESS(rc))
                return rc;
            if (bAnswer == 0xFA)
                return STATUS_SUCCESS;
            if (bAnswer == 0xFE)
                break;
        }
        if (enmTo == QmntTarget::Mouse && iTry + 1 < pExt->cResendIterations)
        {
            NTSTATUS rc = quilMouseNTPutBytePolled(pExt, true, QmntTarget::Controller, 0xD4, false);
            if (!NT_SUCCESS(rc))
                return rc;
        }
    }
    return STATUS_IO_TIMEOUT;
}

NTSTATUS quilMouseNTReadCommandByte(QuilMouseNTExt *pExt, ULONG fDisable, UCHAR *pb) noexcept
{
    NTSTATUS rc = STATUS_SUCCESS;
    ULONG fDisabled = 0;
    if (fDisable & QMNT_KEYBOARD)
    {
        rc = quilMouseNTPutBytePolled(pExt, true, QmntTarget::Controller, 0xAD, false);
        if (NT_SUCCESS(rc))
            fDisabled |= QMNT_KEYBOARD;
    }
    if (NT_SUCCESS(rc) && (fDisable & QMNT_MOUSE))
    {
        rc = quilMouseNTPutBytePolled(pExt, true, QmntTarget::Controller, 0xA7, false);
        if (NT_SUCCESS(rc))
            fDisabled |= QMNT_MOUSE;
    }
    if (NT_SUCCESS(rc))
        rc = quilMouseNTPutBytePolled(pExt, true, QmntTarget::Controller, 0x20, false);
    if (NT_SUCCESS(rc))
    {
        rc = STATUS_IO_TIMEOUT;
        for (unsigned i = 0; i < 5 && !NT_SUCCESS(rc); i++)
        {
            rc = quilMouseNTGetBytePolled(pExt, QmntTarget::Controller, pb, 1);
            if (!NT_SUCCESS(rc))
                KeStallExecutionProcessor(pExt->usStall);
        }
    }
    NTSTATUS rcEnable = STATUS_SUCCESS;
    if (fDisabled & QMNT_KEYBOARD)
    {
        rcEnable = quilMouseNTPutBytePolled(pExt, true, QmntTarget::Controller, 0xAE, false);
        if (NT_SUCCESS(rc))
            *pb &= UCHAR(~0x10);
    }
    if (fDisabled & QMNT_MOUSE)
    {
        NTSTATUS const rc2 = quilMouseNTPutBytePolled(pExt, true, QmntTarget::Controller, 0xA8, false);
        if (NT_SUCCESS(rcEnable))
            rcEnable = rc2;
        if (NT_SUCCESS(rc))
            *pb &= UCHAR(~0x20);
    }
    if (NT_SUCCESS(rc) && !NT_SUCCESS(rcEnable))
        rc = rcEnable;
    return rc;
}

NTSTATUS quilMouseNTWriteCommandByte(QuilMouseNTExt *pExt, UCHAR b) noexcept
{
    NTSTATUS rc = quilMouseNTPutBytePolled(pExt, true, QmntTarget::Controller, 0x60, false);
    if (NT_SUCCESS(rc))
        rc = quilMouseNTPutBytePolled(pExt, false, QmntTarget::Controller, b, false);
    return rc;
}

NTSTATUS quilMouseNTChangeCommandByte(QuilMouseNTExt *pExt, PVOID pvLogObject, bool fOr, UCHAR bMask) noexcept
{
    ULONG const fDisable = pExt->fPresent & (QMNT_KEYBOARD | QMNT_MOUSE);
    UCHAR b = 0;
    NTSTATUS rc = quilMouseNTReadCommandByte(pExt, fDisable, &b);
    if (!NT_SUCCESS(rc))
        return rc;
    UCHAR const bNew = fOr ? UCHAR(b | bMask) : UCHAR(b & bMask);
    rc = quilMouseNTWriteCommandByte(pExt, bNew);
    if (!NT_SUCCESS(rc))
        return rc;
    UCHAR bBack = 0;
    rc = quilMouseNTReadCommandByte(pExt, fDisable, &bBack);
    if (!NT_SUCCESS(rc))
        return rc;
    if (bBack != bNew)
    {
        ULONG const aDump[4] = {1, 0, 0x60, bNew};
        quilMouseNTLog(pvLogObject, QMNT_LOG_COMMAND_BYTE, 80, STATUS_DEVICE_DATA_ERROR, aDump, 4);
        return STATUS_DEVICE_DATA_ERROR;
    }
    return STATUS_SUCCESS;
}
