// The PS/2 port driver for the oldest kernel: one device for the keyboard and the mouse behind
// the i8042 controller, its extension, and what its sources share.
#pragma once

#include "QuilMouseNTIOCtl.h"

#include <nt/firmware.h>
#include <nt/hal.h>
#include <nt/io.h>
#include <nt/ke.h>

struct VMMDevReqMouseStatus;

/** Present flags. */
inline constexpr ULONG QMNT_KEYBOARD = 0x1;
inline constexpr ULONG QMNT_MOUSE = 0x2;
inline constexpr ULONG QMNT_WHEEL = 0x8;

/** Error-log codes. */
inline constexpr NTSTATUS QMNT_LOG_NO_MEMORY = NTSTATUS(0xC0050001);
inline constexpr NTSTATUS QMNT_LOG_MAP_FAILED = NTSTATUS(0xC0050003);
inline constexpr NTSTATUS QMNT_LOG_CONFLICT = NTSTATUS(0xC0050004);
inline constexpr NTSTATUS QMNT_LOG_NO_QUEUE = NTSTATUS(0xC0050002);
inline constexpr NTSTATUS QMNT_LOG_NO_INTERRUPT = NTSTATUS(0xC0050009);
inline constexpr NTSTATUS QMNT_LOG_INTERNAL = NTSTATUS(0xC005000A);
inline constexpr NTSTATUS QMNT_LOG_KBD_OVERFLOW = NTSTATUS(0x4005000B);
inline constexpr NTSTATUS QMNT_LOG_MOUSE_OVERFLOW = NTSTATUS(0x4005000C);
inline constexpr NTSTATUS QMNT_LOG_BAD_REQUEST = NTSTATUS(0xC005000D);
inline constexpr NTSTATUS QMNT_LOG_NO_DEVICEMAP = NTSTATUS(0x80050007);
inline constexpr NTSTATUS QMNT_LOG_KBD_RESET = NTSTATUS(0xC005000F);
inline constexpr NTSTATUS QMNT_LOG_MOUSE_RESET = NTSTATUS(0xC0050010);
inline constexpr NTSTATUS QMNT_LOG_KBD_SELFTEST = NTSTATUS(0x80050011);
inline constexpr NTSTATUS QMNT_LOG_MOUSE_BYTE = NTSTATUS(0x80050012);
inline constexpr NTSTATUS QMNT_LOG_TYPEMATIC = NTSTATUS(0xC0050013);
inline constexpr NTSTATUS QMNT_LOG_INDICATORS = NTSTATUS(0xC0050014);
inline constexpr NTSTATUS QMNT_LOG_SCANSET = NTSTATUS(0xC0050015);
inline constexpr NTSTATUS QMNT_LOG_SAMPLE_RATE = NTSTATUS(0xC0050016);
inline constexpr NTSTATUS QMNT_LOG_RESOLUTION = NTSTATUS(0xC0050017);
inline constexpr NTSTATUS QMNT_LOG_RETRIES = NTSTATUS(0xC005001A);
inline constexpr NTSTATUS QMNT_LOG_TIMEOUT = NTSTATUS(0xC005001B);
inline constexpr NTSTATUS QMNT_LOG_COMMAND_BYTE = NTSTATUS(0x4005001C);
inline constexpr NTSTATUS QMNT_LOG_MOUSE_ONLY = NTSTATUS(0x80050020);
inline constexpr NTSTATUS QMNT_LOG_NOTHING = NTSTATUS(0x80050021);
inline constexpr NTSTATUS QMNT_LOG_BUTTONS = NTSTATUS(0xC0050022);
inline constexpr NTSTATUS QMNT_LOG_MOUSE_WAS_RESET = NTSTATUS(0x40050023);
inline constexpr NTSTATUS QMNT_LOG_WHEEL_WAS_RESET = NTSTATUS(0x80050024);

/** A ring of input records. */
template <typename Record>
struct QuilMouseNTQueue
{
    Record *pStart = nullptr;
    ULONG cMax = 0;       ///< records
    ULONG iIn = 0;
    ULONG iOut = 0;
    ULONG cIn = 0;
    bool fOkToLogOverflow = true;
};

/** Which device a polled or interrupt-time byte is for. */
enum class QmntTarget
{
    Controller,
    Keyboard,
    Mouse,
};

struct QuilMouseNTExt
{
    PDEVICE_OBJECT pDevice;
    ULONG uUnit;                     ///< N of the device name
    ULONG fPresent;
    LONG cKbdEnable;
    LONG cMouseEnable;
    CONNECT_DATA KbdConnect;
    CONNECT_DATA MouseConnect;
    QuilMouseNTQueue<KEYBOARD_INPUT_DATA> KbdQueue;
    QuilMouseNTQueue<MOUSE_INPUT_DATA> MouseQueue;

    // The records being assembled.
    KEYBOARD_INPUT_DATA KbdRec;
    ULONG uScanState;                ///< 0 idle, 1 after 0xE0, 2 after 0xE1
    MOUSE_INPUT_DATA MouseRec;
    ULONG uPacketState;              ///< 0-3 packet bytes, 4 waiting for the enable acknowledgement
    UCHAR bPrevButtons;
    UCHAR bCurSignOvf;
    UCHAR bPrevSignOvf;
    UCHAR bLastByte;
    LARGE_INTEGER PrevByteTicks;

    // The keyboard command in progress.
    ULONG uCmdState;                 ///< 0 none, 1 first byte sent, 2 second byte sent
    UCHAR bCmdFirst;
    UCHAR bCmdSecond;
    ULONG cResends;
    LONG cTimer;                     ///< 3 just sent, -1 nothing awaited

    // Configuration.
    INTERFACE_TYPE enmBus;
    ULONG uBusNumber;
    ULONG cPorts;
    CM_PARTIAL_RESOURCE_DESCRIPTOR aPorts[2];
    CM_PARTIAL_RESOURCE_DESCRIPTOR KbdInt;
    CM_PARTIAL_RESOURCE_DESCRIPTOR MouseInt;
    KEYBOARD_ATTRIBUTES KbdAttr;
    KEYBOARD_TYPEMATIC_PARAMETERS Typematic;
    KEYBOARD_INDICATOR_PARAMETERS Indicators;
    MOUSE_ATTRIBUTES MouseAttr;
    USHORT uResolution;
    ULONG cResendIterations;
    ULONG cPollingIterations;
    ULONG cPollingIterationsMaximum;
    ULONG cPollStatusIterations;
    ULONG usStall;
    ULONG cMouseSynchTicks;
    bool fWheelDetection;
    ULONG cbKbdQueueRecords;         ///< from the registry, in records
    ULONG cMouseQueueRecords;

    // Interrupt side.
    LONG cKbdDpcInterlock;
    LONG cMouseDpcInterlock;
    KDPC KbdIsrDpc, MouseIsrDpc, KbdRetryDpc, MouseRetryDpc;
    KDPC RetriesExceededDpc, ErrorLogDpc, TimeoutDpc;
    KTIMER CommandTimer, KbdRetryTimer, MouseRetryTimer;
    KSPIN_LOCK InterruptLock;
    PKINTERRUPT pKbdInterrupt;
    PKINTERRUPT pMouseInterrupt;
    PUCHAR apPort[2];                ///< data, command/status
    bool afPortMapped[2];
    VMMDevReqMouseStatus *pMouseStatusReq;
    ULONG uSequence;
};

// Port access (interrupt time and polled).
UCHAR quilMouseNTStatus(QuilMouseNTExt *pExt) noexcept;
/** Interrupt-time get byte: false when nothing of the source came in time. */
bool quilMouseNTGetByte(QuilMouseNTExt *pExt, QmntTarget enmFrom, UCHAR *pb) noexcept;
/** Interrupt-time put byte: writes nothing when the input buffer stays full. */
void quilMouseNTPutByte(QuilMouseNTExt *pExt, bool fCommandPort, UCHAR b) noexcept;

// The running driver.
BOOLEAN quilMouseNTKbdIsr(PKINTERRUPT pInterrupt, PVOID pvContext) noexcept;
BOOLEAN quilMouseNTMouseIsr(PKINTERRUPT pInterrupt, PVOID pvContext) noexcept;
void quilMouseNTKbdQueueDpc(PKDPC, PVOID pvContext, PVOID, PVOID) noexcept;
void quilMouseNTMouseQueueDpc(PKDPC, PVOID pvContext, PVOID, PVOID) noexcept;
void quilMouseNTCompletionDpc(PKDPC, PVOID pvDevice, PVOID pvIrp, PVOID) noexcept;
void quilMouseNTRetriesExceededDpc(PKDPC, PVOID pvDevice, PVOID pvIrp, PVOID) noexcept;
void quilMouseNTErrorLogDpc(PKDPC, PVOID pvDevice, PVOID pvIrp, PVOID pvCode) noexcept;
void quilMouseNTTimeoutDpc(PKDPC, PVOID pvDevice, PVOID, PVOID) noexcept;
NTSTATUS quilMouseNTCreateClose(PDEVICE_OBJECT, PIRP pIrp) noexcept;
NTSTATUS quilMouseNTFlush(PDEVICE_OBJECT, PIRP pIrp) noexcept;
NTSTATUS quilMouseNTInternalIOCtl(PDEVICE_OBJECT pDevice, PIRP pIrp) noexcept;
void quilMouseNTStartIo(PDEVICE_OBJECT pDevice, PIRP pIrp) noexcept;
/** Runs fn under the interrupt lock at the synchronisation IRQL (either interrupt serves). */
BOOLEAN quilMouseNTSync(QuilMouseNTExt *pExt, PKSYNCHRONIZE_ROUTINE pfn, PVOID pv) noexcept;
/** The typematic byte of a rate and delay: ((delay / 250 - 1) << 5) | rate code. */
UCHAR quilMouseNTTypematicByte(USHORT uRate, USHORT uDelay) noexcept;

/** Writes an error-log entry for the device or driver object with the dump words given. */
void quilMouseNTLog(PVOID pvObject, NTSTATUS uCode, ULONG uUnique, NTSTATUS rcFinal, const ULONG *pauDump,
                    ULONG cDump, ULONG uSequence = 0, UCHAR bMajor = 0, ULONG uIoctl = 0) noexcept;
