// Bringing the controller, the keyboard and the mouse of the PS/2 port driver into a known state
// with polled port I/O, before any interrupt is connected.
#include "QuilMouseNTPoll.h"

#include <nt/status.h>

#include <initializer_list>

namespace {

constexpr ULONG g_cQmntResetReads = 11200;

/** Logs a keyboard or mouse step that failed, with its dump words. */
void qmntHwLog(QuilMouseNTExt *pExt, NTSTATUS uCode, ULONG uUnique, NTSTATUS rc,
               std::initializer_list<ULONG> dump) noexcept
{
    quilMouseNTLog(pExt->pDevice, uCode, uUnique, rc, dump.begin(), ULONG(dump.size()));
}

/** Waits for the keyboard's self-test byte after a reset: at most 11,200 reads and 10 s. */
NTSTATUS qmntHwWaitKbdSelfTest(QuilMouseNTExt *pExt, UCHAR *pb) noexcept
{
    LARGE_INTEGER start, now;
    KeQueryTickCount(&start);
    ULONG const uIncrement = KeQueryTimeIncrement();
    for (ULONG i = 0; i < g_cQmntResetReads; i++)
    {
        NTSTATUS rc = quilMouseNTGetBytePolled(pExt, QmntTarget::Keyboard, pb, 1);
        if (rc != STATUS_IO_TIMEOUT)
            return rc;
        KeQueryTickCount(&now);
        if (ULONGLONG(now.QuadPart - start.QuadPart) * uIncrement > 99999999)
            break;
    }
    return STATUS_IO_TIMEOUT;
}

NTSTATUS qmntHwInitKeyboard(QuilMouseNTExt *pExt) noexcept
{
    NTSTATUS rcReset = quilMouseNTPutBytePolled(pExt, false, QmntTarget::Keyboard, 0xFF, true);
    NTSTATUS rc = STATUS_SUCCESS;
    UCHAR b = 0;
    for (unsigned iAttempt = 0;; iAttempt++)
    {
        rc = qmntHwWaitKbdSelfTest(pExt, &b);
        if (rc != STATUS_IO_TIMEOUT)
            break;
        if (iAttempt == 1)
        {
            qmntHwLog(pExt, QMNT_LOG_KBD_SELFTEST, 1520, rc, {4, 1, 0xAA, b});
            goto done;
        }
        // once more, without waiting for the acknowledgement
        quilMouseNTPutBytePolled(pExt, false, QmntTarget::Keyboard, 0xFF, false);
    }
    if (!NT_SUCCESS(rc))
        goto done;
    if (b != 0xAA)
        qmntHwLog(pExt, QMNT_LOG_KBD_SELFTEST, 1515, STATUS_SUCCESS, {4, 1, 0xAA, b});

    rc = quilMouseNTChangeCommandByte(pExt, pExt->pDevice, false, 0xBF);
    if (!NT_SUCCESS(rc))
        rc = quilMouseNTChangeCommandByte(pExt, pExt->pDevice, false, 0xBF);
    if (!NT_SUCCESS(rc))
        goto done;

    {
        UCHAR const bTypematic = quilMouseNTTypematicByte(pExt->Typematic.Rate, pExt->Typematic.Delay);
        NTSTATUS rc2 = quilMouseNTPutBytePolled(pExt, false, QmntTarget::Keyboard, 0xF3, true);
        if (!NT_SUCCESS(rc2))
            qmntHwLog(pExt, QMNT_LOG_TYPEMATIC, 1535, rc2, {0, 0, 0xF3});
        else if (!NT_SUCCESS(rc2 = quilMouseNTPutBytePolled(pExt, false, QmntTarget::Keyboard, bTypematic, true)))
            qmntHwLog(pExt, QMNT_LOG_TYPEMATIC, 1540, rc2, {1, 0, 0xF3, bTypematic});
        UCHAR const bLeds = UCHAR(pExt->Indicators.LedFlags);
        rc2 = quilMouseNTPutBytePolled(pExt, false, QmntTarget::Keyboard, 0xED, true);
        if (!NT_SUCCESS(rc2))
            qmntHwLog(pExt, QMNT_LOG_INDICATORS, 1545, rc2, {0, 0, 0xED});
        else if (!NT_SUCCESS(rc2 = quilMouseNTPutBytePolled(pExt, false, QmntTarget::Keyboard, bLeds, true)))
            qmntHwLog(pExt, QMNT_LOG_INDICATORS, 1550, rc2, {1, 0, 0xED, bLeds});
    }

    if (pExt->KbdAttr.KeyboardMode == 1)
    {
        rc = quilMouseNTChangeCommandByte(pExt, pExt->pDevice, true, 0x40);
        UCHAR const bType = pExt->KbdAttr.KeyboardIdentifier.Type;
        if (rc == STATUS_DEVICE_DATA_ERROR && (bType == 2 || bType == 4))
        {
            // translation refused: have the keyboard itself send set 1
            rc = quilMouseNTPutBytePolled(pExt, false, QmntTarget::Keyboard, 0xF0, true);
            if (!NT_SUCCESS(rc))
                qmntHwLog(pExt, QMNT_LOG_SCANSET, 1555, rc, {0, 0, 0xF0});
            else if (!NT_SUCCESS(rc = quilMouseNTPutBytePolled(pExt, false, QmntTarget::Keyboard, 0x01, true)))
                qmntHwLog(pExt, QMNT_LOG_SCANSET, 1560, rc, {1, 0, 0xF0, 1});
            if (!NT_SUCCESS(rc))
                pExt->KbdAttr.KeyboardMode = 2;
        }
        else if (rc == STATUS_DEVICE_DATA_ERROR)
            rc = STATUS_SUCCESS;   // older keyboards stay in mode 1
    }

done:
    pExt->uCmdState = 0;
    pExt->bCmdFirst = pExt->bCmdSecond = 0;
    if (!NT_SUCCESS(rcReset))
        qmntHwLog(pExt, QMNT_LOG_KBD_RESET, 1510, rc, {0, 0, 0xFF});
    return rc;
}

/** The wheel sequence and the identifier it gives; nothing of it fails the initialisation. */
void qmntHwDetectWheel(QuilMouseNTExt *pExt) noexcept
{
    if (!pExt->fWheelDetection)
        return;
    static const UCHAR s_abSequence[] = {0xF3, 0xC8, 0xF3, 0x64, 0xF3, 0x50, 0xF2};
    KeStallExecutionProcessor(50);
    for (unsigned k = 0; k < sizeof(s_abSequence); k++)
    {
        NTSTATUS rc = quilMouseNTPutBytePolled(pExt, false, QmntTarget::Mouse, s_abSequence[k], true);
        if (!NT_SUCCESS(rc))
        {
            qmntHwLog(pExt, QMNT_LOG_SAMPLE_RATE, 1480 + 5 * k, rc, {1, 0, 0xD4, s_abSequence[k]});
            return;
        }
        KeStallExecutionProcessor(50);
    }
    UCHAR bId = 0;
    NTSTATUS rc = STATUS_IO_TIMEOUT;
    for (unsigned i = 0; i < 5 && rc == STATUS_IO_TIMEOUT; i++)
    {
        rc = quilMouseNTGetBytePolled(pExt, QmntTarget::Mouse, &bId, 1);
        if (rc == STATUS_IO_TIMEOUT)
            KeStallExecutionProcessor(50);
    }
    if (!NT_SUCCESS(rc))
    {
        qmntHwLog(pExt, QMNT_LOG_MOUSE_BYTE, 1515, rc, {4, 0, 0, bId});
        return;
    }
    if (bId == 3)
    {
        pExt->fPresent |= QMNT_WHEEL | QMNT_MOUSE;
        pExt->MouseAttr.MouseIdentifier = WHEELMOUSE_I8042_HARDWARE;
    }
}

NTSTATUS qmntHwInitMouse(QuilMouseNTExt *pExt) noexcept
{
    NTSTATUS rc = quilMouseNTPutBytePolled(pExt, false, QmntTarget::Mouse, 0xFF, true);
    UCHAR b = 0;
    if (!NT_SUCCESS(rc))
    {
        qmntHwLog(pExt, QMNT_LOG_MOUSE_RESET, 1415, rc, {1, 0, 0xD4, 0xFF});
        goto done;
    }
    rc = STATUS_IO_TIMEOUT;
    for (ULONG i = 0; i < g_cQmntResetReads && rc == STATUS_IO_TIMEOUT; i++)
        rc = quilMouseNTGetBytePolled(pExt, QmntTarget::Mouse, &b, 1);
    if (!NT_SUCCESS(rc))
    {
        qmntHwLog(pExt, QMNT_LOG_MOUSE_BYTE, 1420, rc, {4, 0, 0xAA, b});
        goto done;
    }
    rc = quilMouseNTGetBytePolled(pExt, QmntTarget::Mouse, &b);
    if (!NT_SUCCESS(rc))
    {
        qmntHwLog(pExt, QMNT_LOG_MOUSE_BYTE, 1425, rc, {4, 0, 0, b});
        goto done;
    }
    if (b != 0)
        goto done;   // not the mouse we know: it keeps its defaults

    qmntHwDetectWheel(pExt);

    {
        static const UCHAR s_abButtons[] = {0xE8, 0x00, 0xE6, 0xE6, 0xE6, 0xE9};
        for (UCHAR bCmd : s_abButtons)
            if (!NT_SUCCESS(rc = quilMouseNTPutBytePolled(pExt, false, QmntTarget::Mouse, bCmd, true)))
                break;
        UCHAR abStatus[3] = {};
        for (unsigned i = 0; i < 3 && NT_SUCCESS(rc); i++)
            rc = quilMouseNTGetBytePolled(pExt, QmntTarget::Mouse, &abStatus[i]);
        if (!NT_SUCCESS(rc))
        {
            qmntHwLog(pExt, QMNT_LOG_BUTTONS, 1426, rc, {1, 0, 0xD4});
            goto done;
        }
        if (abStatus[1] == 2 || abStatus[1] == 3)
            pExt->MouseAttr.NumberOfButtons = abStatus[1];
    }

    if (!NT_SUCCESS(rc = quilMouseNTPutBytePolled(pExt, false, QmntTarget::Mouse, 0xF3, true)))
        qmntHwLog(pExt, QMNT_LOG_SAMPLE_RATE, 1435, rc, {1, 0, 0xD4, 0xF3});
    else if (!NT_SUCCESS(rc = quilMouseNTPutBytePolled(pExt, false, QmntTarget::Mouse, 0x3C, true)))
        qmntHwLog(pExt, QMNT_LOG_SAMPLE_RATE, 1445, rc, {1, 0, 0xD4, 0x3C});
    else if (!NT_SUCCESS(rc = quilMouseNTPutBytePolled(pExt, false, QmntTarget::Mouse, 0xE8, true)))
        qmntHwLog(pExt, QMNT_LOG_RESOLUTION, 1455, rc, {1, 0, 0xD4, 0xE8});
    else if (!NT_SUCCESS(rc = quilMouseNTPutBytePolled(pExt, false, QmntTarget::Mouse, UCHAR(pExt->uResolution),
                                                       true)))
        qmntHwLog(pExt, QMNT_LOG_RESOLUTION, 1465, rc, {1, 0, 0xD4, UCHAR(pExt->uResolution)});

done:
    pExt->uPacketState = 4;
    pExt->bPrevSignOvf = 0;
    pExt->bLastByte = 0;
    return rc;
}

} // namespace

void quilMouseNTInitHardware(QuilMouseNTExt *pExt) noexcept
{
    quilMouseNTDrain(pExt);
    if (!NT_SUCCESS(quilMouseNTChangeCommandByte(pExt, pExt->pDevice, false, 0xFC)))
        return;
    quilMouseNTDrain(pExt);
    if ((pExt->fPresent & QMNT_MOUSE) && !NT_SUCCESS(qmntHwInitMouse(pExt)))
        pExt->fPresent &= ~(QMNT_MOUSE | QMNT_WHEEL);
    if (pExt->fPresent & QMNT_KEYBOARD)
    {
        if (!NT_SUCCESS(qmntHwInitKeyboard(pExt))
            || !NT_SUCCESS(quilMouseNTPutBytePolled(pExt, true, QmntTarget::Controller, 0xAE, false)))
            pExt->fPresent &= ~QMNT_KEYBOARD;
        else
            quilMouseNTDrain(pExt);
    }
    if (pExt->fPresent & QMNT_MOUSE)
    {
        if (!NT_SUCCESS(quilMouseNTPutBytePolled(pExt, true, QmntTarget::Controller, 0xA8, false)))
            pExt->fPresent &= ~(QMNT_MOUSE | QMNT_WHEEL);
        else
            quilMouseNTDrain(pExt);
    }
    if (pExt->fPresent & (QMNT_KEYBOARD | QMNT_MOUSE))
        quilMouseNTChangeCommandByte(pExt, pExt->pDevice, true, UCHAR(pExt->fPresent & 0x3));
}
