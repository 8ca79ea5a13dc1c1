// "QuilGuestControlSvc", the guest-control service: the host's requests, the messages the guest
// fetches, the guest's answers and the records the service hands to its extension (the guest
// object in the console). The host side, the service and the guest side all include this.
#pragma once

#include <cstddef>
#include <cstdint>

// Host functions (the console's guest object).
/** 11: context, command, flags, argument count, arguments, environment count, environment
 *  size, environment block, user, password, time-out in ms. */
inline constexpr uint32_t QUIL_GC_HOST_FN_EXEC_CMD = 100;
/** 5: context, PID, input flags, input bytes, byte count. */
inline constexpr uint32_t QUIL_GC_HOST_FN_EXEC_SET_INPUT = 101;
/** 4: context, PID, handle (1 standard output, 2 standard error), 0. */
inline constexpr uint32_t QUIL_GC_HOST_FN_EXEC_GET_OUTPUT = 102;
/**
 * 1: context. An input block of that context that the guest has not fetched yet is emptied (its
 * bytes and flags go; the guest then takes nothing of it and answers as for an empty block), so
 * that a block the host reports as not written never reaches the process. VERR_NOT_FOUND when no
 * such block is queued: the guest took it, and may still write it.
 */
inline constexpr uint32_t QUIL_GC_HOST_FN_EXEC_WITHDRAW_INPUT = 103;
/**
 * Tests: a buffer receives a text line describing the last host request queued (its message
 * number and values, arguments and user; never the password); 32-bit out: the needed size.
 */
inline constexpr uint32_t QUIL_GC_HOST_FN_TEST_LAST_REQUEST = 0x7001;
/**
 * Tests: queues any message for the guest: the first 32-bit value is the message number, the
 * other parameters (any count, values or buffers) are the message's.
 */
inline constexpr uint32_t QUIL_GC_HOST_FN_TEST_QUEUE_RAW = 0x7002;

// Guest functions.
/** Peek form (2 x 32-bit: message number, parameter count back; VERR_TOO_MUCH_DATA when the
 *  message has more than two parameters) or fetch form (the message's parameters). */
inline constexpr uint32_t QUIL_GC_GUEST_FN_WAIT_FOR_HOST_MSG = 1;
/** Makes this client's parked wait return. */
inline constexpr uint32_t QUIL_GC_GUEST_FN_CANCEL_WAITS = 2;
/** Context, PID, handle, flags, output bytes. */
inline constexpr uint32_t QUIL_GC_GUEST_FN_EXEC_OUTPUT = 100;
/** Context, PID, status, flags, data (empty). */
inline constexpr uint32_t QUIL_GC_GUEST_FN_EXEC_STATUS = 101;
/** Context, PID, input status, flags, bytes processed. */
inline constexpr uint32_t QUIL_GC_GUEST_FN_EXEC_IN_STATUS = 102;
/** The function number of the disconnect record handed to the extension. */
inline constexpr uint32_t QUIL_GC_GUEST_FN_DISCONNECTED = 3;

// Messages the guest fetches.
inline constexpr uint32_t QUIL_GC_MSG_QUIT = 0;
inline constexpr uint32_t QUIL_GC_MSG_EXEC_START = 100;
inline constexpr uint32_t QUIL_GC_MSG_EXEC_INPUT = 101;
inline constexpr uint32_t QUIL_GC_MSG_EXEC_OUTPUT = 102;

// What the guest offers when fetching a start message, and the largest input block.
inline constexpr uint32_t QUIL_GC_MAX_CMD = 1024;
inline constexpr uint32_t QUIL_GC_MAX_ARGS = 1024;
inline constexpr uint32_t QUIL_GC_MAX_ENV = 65536;
inline constexpr uint32_t QUIL_GC_MAX_USER = 128;
inline constexpr uint32_t QUIL_GC_MAX_INPUT = 1048576;
/** The most output bytes one answer of the guest service carries: an answer this large means
 *  the guest held at least as much for the process, and likely more. */
inline constexpr uint32_t QUIL_GC_MAX_OUTPUT = 1048576;

// Process status (guest function 101; the API's ExecuteProcessStatus values).
inline constexpr uint32_t QUIL_GC_PROC_STATUS_UNDEFINED = 0;
inline constexpr uint32_t QUIL_GC_PROC_STATUS_STARTED = 1;
inline constexpr uint32_t QUIL_GC_PROC_STATUS_TERMINATED_NORMALLY = 2;
inline constexpr uint32_t QUIL_GC_PROC_STATUS_ERROR = 8;

/** Input message flag: this block is the last (the API's ProcessInputFlag_EndOfFile). */
inline constexpr uint32_t QUIL_GC_INPUT_FLAG_END_OF_FILE = 1;

// Process input answer (guest function 102).
inline constexpr uint32_t QUIL_GC_INPUT_STATUS_WRITTEN = 1;
inline constexpr uint32_t QUIL_GC_INPUT_STATUS_ERROR = 20;
inline constexpr uint32_t QUIL_GC_INPUT_STATUS_TERMINATED = 21;

/** Every record begins with this: magic and the context id of the host's request. */
struct GuestCtrlCbHeader
{
    uint32_t u32Magic;
    uint32_t u32ContextID;
};

struct GuestCtrlCbDisconnected
{
    GuestCtrlCbHeader hdr;
};
inline constexpr uint32_t GUESTCTRLCB_DISCONNECTED_MAGIC = UINT32_C(0x08041984);

struct GuestCtrlCbExecOutput
{
    GuestCtrlCbHeader hdr;
    uint32_t u32PID;
    uint32_t u32HandleId;           ///< 1 standard output, 2 standard error
    uint32_t u32Flags;
    uint32_t u32Padding0;
    void *pvData;
    uint32_t cbData;
    uint32_t u32Padding1;
};
inline constexpr uint32_t GUESTCTRLCB_EXEC_OUTPUT_MAGIC = UINT32_C(0x11061949);

struct GuestCtrlCbExecStatus
{
    GuestCtrlCbHeader hdr;
    uint32_t u32PID;
    uint32_t u32Status;             ///< ExecuteProcessStatus
    uint32_t u32Flags;              ///< exit code, signal, start flags or start status
    uint32_t u32Padding0;
    void *pvData;
    uint32_t cbData;
    uint32_t u32Padding1;
};
inline constexpr uint32_t GUESTCTRLCB_EXEC_STATUS_MAGIC = UINT32_C(0x26011982);

struct GuestCtrlCbExecInStatus
{
    GuestCtrlCbHeader hdr;
    uint32_t u32PID;
    uint32_t u32Status;             ///< QUIL_GC_INPUT_STATUS_*
    uint32_t u32Flags;
    uint32_t cbProcessed;
};
inline constexpr uint32_t GUESTCTRLCB_EXEC_IN_STATUS_MAGIC = UINT32_C(0x19091951);

static_assert(sizeof(GuestCtrlCbDisconnected) == 8);
static_assert(sizeof(void *) != 8 || sizeof(GuestCtrlCbExecOutput) == 40);
static_assert(sizeof(void *) != 8 || offsetof(GuestCtrlCbExecOutput, pvData) == 24);
static_assert(sizeof(void *) != 8 || offsetof(GuestCtrlCbExecOutput, cbData) == 32);
static_assert(sizeof(void *) != 8 || sizeof(GuestCtrlCbExecStatus) == 40);
static_assert(sizeof(void *) != 8 || offsetof(GuestCtrlCbExecStatus, pvData) == 24);
static_assert(sizeof(GuestCtrlCbExecInStatus) == 24);
static_assert(offsetof(GuestCtrlCbExecInStatus, cbProcessed) == 20);
