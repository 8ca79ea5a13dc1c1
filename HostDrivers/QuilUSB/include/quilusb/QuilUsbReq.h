// The USB request routines both USB drivers use to talk to a device's stack: request blocks
// (URBs) sent down as internal device-control requests, forwarded requests waited for, and
// descriptor and string reads. Each driver image links its own copy; the routines keep no
// state. Routines that wait must be called at PASSIVE_LEVEL. Time-outs are in milliseconds,
// QUILUSBREQ_NO_TIMEOUT waits without limit.
#pragma once

#include <nt/io.h>

union _URB;
using PURB = _URB *;

inline constexpr ULONG QUILUSBREQ_NO_TIMEOUT = 0xFFFFFFFF;

/** A zeroed block of cbUrb bytes from non-paged pool with its header's length and function; null on failure. */
PURB QuilUsbReqAllocUrbZ(USHORT uFunction, USHORT cbUrb) noexcept;
void QuilUsbReqFreeUrb(PURB pUrb) noexcept;

/** Builds an internal device-control request, sends it and waits for it without limit. */
NTSTATUS QuilUsbReqInternalIoctl(PDEVICE_OBJECT pDevObj, ULONG uCtl, PVOID pvArg1, PVOID pvArg2) noexcept;
/** The same with a request of its own sent through QuilUsbReqSendTimed. */
NTSTATUS QuilUsbReqInternalIoctlTimed(PDEVICE_OBJECT pDevObj, ULONG uCtl, PVOID pvArg1, PVOID pvArg2,
                                      ULONG cMsTimeout) noexcept;
NTSTATUS QuilUsbReqSubmitUrb(PDEVICE_OBJECT pDevObj, PURB pUrb, ULONG cMsTimeout) noexcept;

/** Presets the buffer's first two bytes to its length and the type, then reads the descriptor into it. */
NTSTATUS QuilUsbReqGetDescriptor(PDEVICE_OBJECT pDevObj, void *pvBuffer, ULONG cbBuffer, UCHAR bType, UCHAR iIndex,
                                 USHORT idLang, ULONG cMsTimeout) noexcept;
/** The first language id of string descriptor 0; 0 on any failure. */
NTSTATUS QuilUsbReqGetLangId(PDEVICE_OBJECT pDevObj, USHORT *pidLang, ULONG cMsTimeout) noexcept;
/**
 * A string descriptor as host text in pszText (at most cbText - 1 bytes and a NUL, never a
 * partial character); empty on any failure. STATUS_INVALID_PARAMETER when the descriptor is
 * shorter than 4 bytes.
 */
NTSTATUS QuilUsbReqGetString(PDEVICE_OBJECT pDevObj, char *pszText, ULONG cbText, UCHAR iIndex, USHORT idLang,
                             ULONG cMsTimeout) noexcept;

/** Resets the pipe and clears its stall (fReset) or aborts it; no pipe: success without a request. */
NTSTATUS QuilUsbReqPipeClear(PDEVICE_OBJECT pDevObj, PVOID hPipe, bool fReset) noexcept;
/** Sends the frame-number block with pIrp; *puFrame is 0xFFFFFFFF unless the request succeeds. */
NTSTATUS QuilUsbReqGetFrameNumber(PDEVICE_OBJECT pDevObj, PIRP pIrp, ULONG *puFrame) noexcept;
NTSTATUS QuilUsbReqUnconfigure(PDEVICE_OBJECT pDevObj) noexcept;
/** Asks the bus interface whether the device runs at high speed; false when it cannot be asked. */
NTSTATUS QuilUsbReqIsHighSpeed(PDEVICE_OBJECT pDevObj, bool *pfHighSpeed) noexcept;

/** Sends a request the caller owns and waits for it; the caller owns it again afterwards. */
NTSTATUS QuilUsbReqForwardSync(PDEVICE_OBJECT pDevObj, PIRP pIrp) noexcept;
/** The same, but a request still pending after the time-out is cancelled (and then waited for). */
NTSTATUS QuilUsbReqSendTimed(PDEVICE_OBJECT pDevObj, PIRP pIrp, ULONG cMsTimeout) noexcept;

/** A NUL-terminated copy of a counted string, released with QuilUsbReqFreeString. */
NTSTATUS QuilUsbReqCopyString(PUNICODE_STRING pDst, PCUNICODE_STRING pSrc) noexcept;
void QuilUsbReqFreeString(PUNICODE_STRING pStr) noexcept;
