// The teleporter's per-teleport records and the stream it hands the monitor: the state both
// ends share, what each end adds, and the block framing of the VM state on the connection.
#pragma once

#include <glue/com-ptr.h>
#include <glue/utf8str.h>

#include <QuilAPI.h>
#include <rt/err.h>
#include <rt/socket.h>
#include <rt/timer.h>

#include <atomic>

class Console;
class Progress;
struct RTTCPSERVER;
struct SSMSTRMOPS;
struct UVM;

/** The header in front of every block of the VM state on the connection. */
struct TeleporterBlockHeader
{
    uint32_t u32Magic;
    uint32_t cb;
};
static_assert(sizeof(TeleporterBlockHeader) == 8);
inline constexpr uint32_t TELEPORTER_MAGIC = UINT32_C(0x19471205);
/** The largest block; cb 0 ends the stream, cb 0xFFFFFFFF ends it as cancelled. */
inline constexpr uint32_t TELEPORTER_MAX_BLOCK = UINT32_C(0x00fffff8);
inline constexpr uint32_t TELEPORTER_CANCELLED_BLOCK = UINT32_MAX;

/** What both ends of one teleport share; owned by the thread that runs it. */
struct TeleportState
{
    TeleportState(Console *pConsole, UVM *pUVM, Progress *pProgress, bool fIsSource);
    virtual ~TeleportState();
    TeleportState(const TeleportState &) = delete;
    TeleportState &operator=(const TeleportState &) = delete;

    ComObjPtr<Console> mptrConsole;
    UVM *mpUVM;                       ///< retained while the state exists (may be null in tests)
    ComObjPtr<Progress> mptrProgress;
    com::Utf8Str mstrPassword;        ///< wiped when the state goes
    bool const mfIsSource;
    RTSOCKETHANDLE mhSocket = NIL_RTSOCKETHANDLE;
    uint64_t moffStream = UINT64_C(0x7fffffffffffffff);
    uint32_t mcbReadBlock = 0;        ///< data bytes of the current incoming block not read yet
    std::atomic<bool> mfStopReading{false};
    std::atomic<bool> mfEndOfStream{false};
    std::atomic<bool> mfIOError{false};
};

struct TeleportSourceState : TeleportState
{
    using TeleportState::TeleportState;
    com::Utf8Str mstrHostname;
    uint32_t muPort = 0;
    uint32_t mcMsMaxDowntime = 0;
    MachineState menmOldMachineState = MachineState_Null;
    bool mfSuspendedByUs = false;
    bool mfUnlockedMedia = false;
};

struct TeleportTargetState : TeleportState
{
    using TeleportState::TeleportState;
    ComPtr<IMachine> mpMachine;
    ComPtr<IInternalMachineControl> mpControl;
    RTTCPSERVER *mpServer = nullptr;
    RTTIMERLR *mphTimerLR = nullptr;  ///< the time-out timer's handle; cleared when it is destroyed
    std::atomic<bool> mfTimedOut{false}; ///< set by the time-out timer
    bool mfLockedMedia = false;
    int mRc = VINF_SUCCESS;           ///< the result of the connection
    com::Utf8Str mErrorText;          ///< the monitor's errors while loading
};

/** The saved-state stream over the teleport connection; the user argument is the state. */
extern const SSMSTRMOPS teleportStreamOps;

/**
 * Reads one line into pszBuf (a newline or NUL ends it, neither is kept); VERR_BUFFER_OVERFLOW
 * when cbBuf - 1 characters came without an end. On the target each byte is waited for in
 * one-second slices, and a canceled progress ends the wait with VERR_SSM_CANCELLED.
 */
int teleporterReadLine(TeleportState *pState, char *pszBuf, size_t cbBuf);
