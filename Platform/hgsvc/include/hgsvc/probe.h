// "QuilProbe", the test service: what its calls do, so that tests of the communication
// manager (and of the console above it) can drive every path a real service takes.
//
// With QUIL_PROBE_RECORD=<file> in the environment at load, each instance appends one line per
// entry to that file, so that a test in another process sees what the service saw:
//   "load <thread name>", "unload", "connect <id>" (+ " nodata" without client data),
//   "disconnect <id>", "call <id> <function>", "hostcall <function>", "save <id>",
//   "restore <id>", "drop <id>" (the service dropped the client itself), "extension set",
//   "extension cleared", "extension refused" (the variant QuilProbeRefusingExtension).
// Parameter contents never reach the record.
#pragma once

#include <cstdint>

// Guest functions.
/** Completes at once: with the first parameter (32-bit) as the status, else VINF_SUCCESS. */
inline constexpr uint32_t QUIL_PROBE_FN_ECHO = 1;
/** Completed later from the probe's own thread: [0] u32 delay in ms, [1] optional u32 status. */
inline constexpr uint32_t QUIL_PROBE_FN_DEFER = 2;
/**
 * Kept until the host releases it (host function 2), the client's state is saved (completed
 * with VINF_SUCCESS inside the save) or the client goes (VERR_INTERRUPTED).
 */
inline constexpr uint32_t QUIL_PROBE_FN_HOLD = 3;
/** Completes at once, then the probe's own thread drops the calling client. */
inline constexpr uint32_t QUIL_PROBE_FN_DROP_ME = 4;
/** [0] u32 stored in the client's data (saved and restored with the client). */
inline constexpr uint32_t QUIL_PROBE_FN_SET_VALUE = 5;
/** [0] receives the client's stored u32. */
inline constexpr uint32_t QUIL_PROBE_FN_GET_VALUE = 6;

// Host functions.
/** Calls the registered extension with [0] u32 function and [1] pointer block; its status. */
inline constexpr uint32_t QUIL_PROBE_HOST_FN_EXTENSION = 1;
/** Completes every held call with [0] u32 (a status); [1] receives how many there were. */
inline constexpr uint32_t QUIL_PROBE_HOST_FN_RELEASE = 2;
/** Answers with [0] u32 as its status. */
inline constexpr uint32_t QUIL_PROBE_HOST_FN_STATUS = 3;
/** [0] receives the number of connected clients. */
inline constexpr uint32_t QUIL_PROBE_HOST_FN_CLIENTS = 4;

/** The probe's per-client data; its value is what a client's saved state holds. */
struct QUILPROBECLIENT
{
    uint32_t u32Magic;
    uint32_t u32Value;
};
inline constexpr uint32_t QUILPROBECLIENT_MAGIC = UINT32_C(0x51500be1);
