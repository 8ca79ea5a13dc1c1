// "QuilSharedCrOpenGL", the 3D service as the console, the display and the guest's 3D driver
// call it. The stand-in keeps what the host hands it, answers the fast calls, and serves the
// guest's command stream: version and process id, writes replayed into Mesa's off-screen
// renderer, one queued reply per read, buffers uploaded in pieces. Tests script its replies and
// read what it saw and drew.
#pragma once

#include <cstdint>

// Host functions.
/** [0] pointer to the console's interface pointer (8 bytes). */
inline constexpr uint32_t QUIL_CRGL_HOST_FN_SET_CONSOLE = 1;
/** [0] pointer to the VM handle (8 bytes). */
inline constexpr uint32_t QUIL_CRGL_HOST_FN_SET_VM = 7;
/** [0] u32 index of the screen that changed. */
inline constexpr uint32_t QUIL_CRGL_HOST_FN_SCREEN_CHANGED = 8;
/** Fast asynchronous calls through a service handle: one parameter each. */
inline constexpr uint32_t QUIL_CRGL_HOST_FN_CRCMD = 10;
inline constexpr uint32_t QUIL_CRGL_HOST_FN_CRCTL = 11;
/** [0] pointer to the output redirection table (56 bytes), copied. */
inline constexpr uint32_t QUIL_CRGL_HOST_FN_SET_OUTPUT_REDIRECT = 20;
inline constexpr uint32_t QUIL_CRGL_OUTPUT_REDIRECT_SIZE = 56;

/** A rectangle of a redirected window: left, top, right, bottom (right and bottom exclusive). */
struct QUILCRGLRECT
{
    int32_t xLeft;
    int32_t yTop;
    int32_t xRight;
    int32_t yBottom;
};

/** The output redirection table: where the service sends each guest 3D window's frames. */
struct QUILCRGLOUTPUTREDIRECT
{
    const void *pvContext;
    /** A new window of the format; *ppvInstance none when the format is not taken. */
    int (*H3DORBegin)(const void *pvContext, void **ppvInstance, const char *pszFormat);
    void (*H3DORGeometry)(void *pvInstance, int32_t x, int32_t y, uint32_t w, uint32_t h);
    void (*H3DORVisibleRegion)(void *pvInstance, uint32_t cRects, const QUILCRGLRECT *paRects);
    /** A frame of the window's size in the chosen format. */
    void (*H3DORFrame)(void *pvInstance, void *pvData, uint32_t cbData);
    void (*H3DOREnd)(void *pvInstance);
    /** Property 0: the formats taken, a NUL-terminated string. */
    int (*H3DORContextProperty)(const void *pvContext, uint32_t index, void *pvBuffer, uint32_t cbBuffer,
                                uint32_t *pcbOut);
};
// The host side is 64-bit; the 32-bit guest builds that include this header never pass the table.
static_assert(sizeof(void *) != 8 || sizeof(QUILCRGLOUTPUTREDIRECT) == QUIL_CRGL_OUTPUT_REDIRECT_SIZE);
/** For tests: [0] u32 client id, [1] pointer to a message queued as that client's reply. */
inline constexpr uint32_t QUIL_CRGL_HOST_FN_TEST_QUEUE_REPLY = 0x7F01;
/** For tests: [0] u32 QUIL_CRGL_TEST_MODE_* bits. */
inline constexpr uint32_t QUIL_CRGL_HOST_FN_TEST_MODE = 0x7F02;
/** For tests: [0] pointer to room for QUILCRGLTESTCALL records; [1] u32 count out. Takes the
 *  guest calls seen since the last time. */
inline constexpr uint32_t QUIL_CRGL_HOST_FN_TEST_TAKE_CALLS = 0x7F03;

/** For tests: [0] u32 client id, [1] u32 window id, [2] pointer to room for the window's last
 *  frame (RGBA, bottom row first), [3] u32 out: width << 16 | height. */
inline constexpr uint32_t QUIL_CRGL_HOST_FN_TEST_FRAME = 0x7F04;

/** For tests: [0] pointer to a frame (RGBA, top row first), [1] u32 width << 16 | height. The
 *  service plays one window through the last output redirection table it was given: the
 *  format of property 0, begin, the geometry at (0, 0), the whole window visible, the frame,
 *  end. VERR_INVALID_STATE without a table, VERR_NOT_SUPPORTED when the format is not taken. */
inline constexpr uint32_t QUIL_CRGL_HOST_FN_TEST_PLAY_REDIRECT = 0x7F06;

/** For tests: [0] pointer to room for text, [1] u32 out: its length. Takes the window and view
 *  calls replayed since the last time, one line each ("WindowSize 3 300 200"); the buffer too
 *  small gives VERR_BUFFER_OVERFLOW with the length and keeps them. */
inline constexpr uint32_t QUIL_CRGL_HOST_FN_TEST_TAKE_OPS = 0x7F05;

/** Refuse every version the guest offers. */
inline constexpr uint32_t QUIL_CRGL_TEST_MODE_REFUSE_VERSION = 0x1;
/** Drop written data unread and queue nothing (measurements). */
inline constexpr uint32_t QUIL_CRGL_TEST_MODE_DISCARD = 0x2;
/** Answer every CreateContext with -1, as a host that cannot make the context. */
inline constexpr uint32_t QUIL_CRGL_TEST_MODE_REFUSE_CONTEXT = 0x4;

/** Guest functions. */
inline constexpr uint32_t SHCRGL_GUEST_FN_WRITE = 2;
inline constexpr uint32_t SHCRGL_GUEST_FN_READ = 3;
inline constexpr uint32_t SHCRGL_GUEST_FN_WRITE_READ = 4;
inline constexpr uint32_t SHCRGL_GUEST_FN_SET_VERSION = 6;
inline constexpr uint32_t SHCRGL_GUEST_FN_INJECT = 9;
inline constexpr uint32_t SHCRGL_GUEST_FN_SET_PID = 12;
inline constexpr uint32_t SHCRGL_GUEST_FN_WRITE_BUFFER = 13;
inline constexpr uint32_t SHCRGL_GUEST_FN_WRITE_READ_BUFFERED = 14;

/** The only protocol version the service speaks. */
inline constexpr uint32_t SHCRGL_PROTOCOL_VERSION_MAJOR = 9;
inline constexpr uint32_t SHCRGL_PROTOCOL_VERSION_MINOR = 1;

/** One guest call as the stand-in saw it. */
struct QUILCRGLTESTCALL
{
    uint32_t idClient;
    uint32_t uFunction;
    int32_t rc;               ///< what the service answered
    uint32_t au32[3];         ///< the call's u32 values in order (version, ids, sizes, offsets)
    uint64_t u64;             ///< SET_PID's process id
    uint32_t cbData;          ///< bytes of the buffer to the host
    uint32_t cbReply;         ///< bytes delivered or needed
};

/** For tests: [0] pointer to a QUILCRGLTESTSTATE that receives the counts. */
inline constexpr uint32_t QUIL_CRGL_HOST_FN_TEST_STATE = 0x7F00;

/** What the stand-in has seen. */
struct QUILCRGLTESTSTATE
{
    uint32_t cSetConsole;
    uint32_t cSetVM;
    uint32_t cScreenChanged;
    uint32_t iLastScreen;
    uint32_t cOutputRedirect;
    uint32_t cCrCmd;
    uint32_t cCrCtl;
    uint64_t u64Console;              ///< the last console pointer handed over
    uint64_t u64VM;                   ///< the last VM handle handed over
    uint8_t abOutputRedirect[56];     ///< the last redirection table
};
