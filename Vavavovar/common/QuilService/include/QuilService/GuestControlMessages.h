// The guest-control protocol between the guest service and the host's "QuilGuestControlSvc":
// the guest's calls, the host's messages, what the guest offers when fetching them, and the
// value sets the messages carry.
#pragma once

#include <cstdint>

namespace GuestControlMessages {

// Guest calls.
inline constexpr uint32_t CtrlGuestFn_WaitForHostMsg = 1;
inline constexpr uint32_t CtrlGuestFn_CancelWaits = 2;
inline constexpr uint32_t CtrlGuestFn_ExecOutput = 100;
inline constexpr uint32_t CtrlGuestFn_ExecStatus = 101;
inline constexpr uint32_t CtrlGuestFn_ExecInputStatus = 102;

// Host messages.
inline constexpr uint32_t CtrlHostMsg_Quit = 0;
inline constexpr uint32_t CtrlHostMsg_ExecStart = 100;
inline constexpr uint32_t CtrlHostMsg_ExecInput = 101;
inline constexpr uint32_t CtrlHostMsg_ExecOutput = 102;
inline constexpr uint32_t CtrlHostMsg_DirOpen = 200;
inline constexpr uint32_t CtrlHostMsg_DirClose = 201;
inline constexpr uint32_t CtrlHostMsg_DirRead = 202;

/** Parameters of a start message. */
inline constexpr uint32_t kcExecStartParms = 11;
/** Parameters of an input message. */
inline constexpr uint32_t kcExecInputParms = 5;

// What the guest offers when fetching.
inline constexpr uint32_t kcbCmd = 1024;
inline constexpr uint32_t kcbArgs = 1024;
inline constexpr uint32_t kcbEnv = 65536;
inline constexpr uint32_t kcbUser = 128;
inline constexpr uint32_t kcbPassword = 128;
inline constexpr uint32_t kcbMaxInput = 1048576;
/** The most output bytes one answer carries: as many as an input block (the channel's limits
 *  are sized for that), so that a stream needs few answers; the host takes any size. */
inline constexpr uint32_t kcbMaxOutput = 1048576;

// ExecuteProcessFlag (message 100).
inline constexpr uint32_t ExecuteProcessFlag_None = 0;
inline constexpr uint32_t ExecuteProcessFlag_WaitForProcessStartOnly = 1;
inline constexpr uint32_t ExecuteProcessFlag_IgnoreOrphanedProcesses = 2;
inline constexpr uint32_t ExecuteProcessFlag_Hidden = 4;
inline constexpr uint32_t ExecuteProcessFlag_NoProfile = 8;

// ProcessInputFlag (message 101).
inline constexpr uint32_t ProcessInputFlag_None = 0;
inline constexpr uint32_t ProcessInputFlag_EndOfFile = 1;

// ExecuteProcessStatus (call 101).
inline constexpr uint32_t ExecuteProcessStatus_Undefined = 0;
inline constexpr uint32_t ExecuteProcessStatus_Started = 1;
inline constexpr uint32_t ExecuteProcessStatus_TerminatedNormally = 2;
inline constexpr uint32_t ExecuteProcessStatus_TerminatedSignal = 3;
inline constexpr uint32_t ExecuteProcessStatus_TerminatedAbnormally = 4;
inline constexpr uint32_t ExecuteProcessStatus_TimedOutKilled = 5;
inline constexpr uint32_t ExecuteProcessStatus_TimedOutAbnormally = 6;
inline constexpr uint32_t ExecuteProcessStatus_Down = 7;
inline constexpr uint32_t ExecuteProcessStatus_Error = 8;

// ProcessInputStatus (call 102).
inline constexpr uint32_t ProcessInputStatus_Undefined = 0;
inline constexpr uint32_t ProcessInputStatus_Written = 1;
inline constexpr uint32_t ProcessInputStatus_Error = 20;
inline constexpr uint32_t ProcessInputStatus_Terminated = 21;
inline constexpr uint32_t ProcessInputStatus_Overflow = 30;

} // namespace GuestControlMessages
