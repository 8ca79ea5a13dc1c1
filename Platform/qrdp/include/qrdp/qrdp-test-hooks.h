// What "QuilQRDP.so" exports for tests besides its entry: the callback table and context the
// console handed to the last server it created, and a log of the entry calls it received.
#pragma once

#include <qrdp/qrde-interface.h>

#include <cstddef>

extern "C" {
/** The last server's callbacks and context; false when no server exists. */
using PFNQRDPTESTCALLBACKS = bool (*)(const QRDECALLBACKS **ppCallbacks, void **ppvContext);
/**
 * Takes the entry-call log, one line per call, into pszBuf (NUL-terminated, cut to cbBuf):
 * "SetColorPointer <hotx> <hoty>", "HidePointer", "ClipboardRequest <request> <format> <size>",
 * "AudioInOpen <client> <format hex> <samples>", "ImageCreate <x> <y> <w> <h>", ...
 */
using PFNQRDPTESTTAKELOG = size_t (*)(char *pszBuf, size_t cbBuf);
/** The last colour pointer record the module was given; false when none. */
using PFNQRDPTESTLASTPOINTER = bool (*)(QRDECOLORPOINTER *pPointer);
}
inline constexpr char QRDP_TEST_CALLBACKS_NAME[] = "QRDPTestCallbacks";
inline constexpr char QRDP_TEST_TAKE_LOG_NAME[] = "QRDPTestTakeLog";
inline constexpr char QRDP_TEST_LAST_POINTER_NAME[] = "QRDPTestLastPointer";
