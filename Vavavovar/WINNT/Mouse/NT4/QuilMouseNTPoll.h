// The polled port forms used while loading the PS/2 port driver (no interrupts connected yet).
#pragma once

#include "QuilMouseNT.h"

/** Waits for the input buffer to empty, then drops whatever waits in the output buffer. */
void quilMouseNTDrain(QuilMouseNTExt *pExt) noexcept;
/** A byte from the source (the mouse's only with status bits 0x21), within cPolls status reads
 *  (0: the polling iterations); STATUS_IO_TIMEOUT when none came. */
NTSTATUS quilMouseNTGetBytePolled(QuilMouseNTExt *pExt, QmntTarget enmFrom, UCHAR *pb, ULONG cPolls = 0) noexcept;
/** Writes a byte (the mouse's after 0xD4), with resends when fAck asks for the acknowledgement. */
NTSTATUS quilMouseNTPutBytePolled(QuilMouseNTExt *pExt, bool fCommandPort, QmntTarget enmTo, UCHAR b,
                                  bool fAck) noexcept;
/** Reads the controller command byte with the interfaces in fDisable (present flags) off meanwhile. */
NTSTATUS quilMouseNTReadCommandByte(QuilMouseNTExt *pExt, ULONG fDisable, UCHAR *pb) noexcept;
NTSTATUS quilMouseNTWriteCommandByte(QuilMouseNTExt *pExt, UCHAR b) noexcept;
/** ANDs or ORs the command byte and checks it took (STATUS_DEVICE_DATA_ERROR, logged, if not). */
NTSTATUS quilMouseNTChangeCommandByte(QuilMouseNTExt *pExt, PVOID pvLogObject, bool fOr, UCHAR bMask) noexcept;
/** Controller, mouse and keyboard brought up by polling; what fails is no longer present. */
void quilMouseNTInitHardware(QuilMouseNTExt *pExt) noexcept;
