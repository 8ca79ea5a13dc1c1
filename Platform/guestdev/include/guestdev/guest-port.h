// The guest driver's device as guest programs open it ("\\.\QuilGuest"): a handle per session,
// one I/O control entry for the driver's ring-3 controls (event waits and their cancel, device
// requests, the event filter, the log, the core dump and the host-guest controls), platform error
// numbers as results. The host behind it is whatever the test plugs in as the port's back end,
// called in-process.
#pragma once

#include <cstdint>
#include <vector>

struct QUILHGCMSVCPARM;

namespace ntsim {
class Process;
}

namespace guestdev {

/** The platform errors the port answers with (0 is success). */
inline constexpr uint32_t kPortErrorFileNotFound = 2;     ///< no device
inline constexpr uint32_t kPortErrorInvalidHandle = 6;
inline constexpr uint32_t kPortErrorGenFailure = 31;      ///< a call too large to pass on
inline constexpr uint32_t kPortErrorNotSupported = 50;
inline constexpr uint32_t kPortErrorInvalidParameter = 87;
inline constexpr uint32_t kPortErrorBufferOverflow = 111;
inline constexpr uint32_t kPortErrorAccessDenied = 5;
inline constexpr uint32_t kPortErrorSemTimeout = 121;      ///< a wait that timed out
inline constexpr uint32_t kPortErrorOperationAborted = 995; ///< a wait that was interrupted
inline constexpr uint32_t kPortErrorNotReady = 21;
inline constexpr uint32_t kPortErrorInsufficientBuffer = 122;
inline constexpr uint32_t kPortErrorDirectory = 267;
inline constexpr uint32_t kPortErrorNoSystemResources = 1450;
/** The guest machine runs as many requests as it may take at once: it is busy, try again later. */
inline constexpr uint32_t kPortErrorBusy = 164;

/** The host-guest controls, 64-bit callers (the 32-bit codes are 0x200 lower). */
inline constexpr uint32_t kIoctlHgcmConnect = 0x22A240;
inline constexpr uint32_t kIoctlHgcmDisconnect = 0x22A244;
inline constexpr uint32_t kIoctlHgcmCall = 0x22A248;
inline constexpr uint32_t kIoctlHgcmConnect32 = 0x22A040;
inline constexpr uint32_t kIoctlHgcmDisconnect32 = 0x22A044;
inline constexpr uint32_t kIoctlHgcmCall32 = 0x22A048;
inline constexpr uint32_t kIoctlHgcmCallTimed = 0x22A250;
inline constexpr uint32_t kIoctlHgcmCallTimed32 = 0x22A050;

/** What the device passes on by default: 16 MiB of buffer data in one call. */
inline constexpr uint32_t kPortDefaultMaxCall = 16u * 1024 * 1024;

/** The host side: synchronous connect, disconnect and call with the host's parameter form. */
class PortBackend
{
public:
    virtual ~PortBackend() = default;
    /** The host's status; *pidClient set on success. */
    virtual int Connect(const char *pszService, uint32_t *pidClient) = 0;
    virtual int Disconnect(uint32_t idClient) = 0;
    /** The buffers are the device's copies; the host may write them and shorten their sizes. */
    virtual int Call(uint32_t idClient, uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms) = 0;
    /** An integration-device request, answered in place (header status and body); the result
     *  is the request's status. A device that serves none answers VERR_NOT_IMPLEMENTED. */
    virtual int Request(void *pvReq, uint32_t cbReq);
    /** Bytes the guest wrote to the host's log. */
    virtual void Log(const char *pch, uint32_t cb);
};

/** Guest programs of this process act as the simulated process: opens go to the simulated
 *  kernel's "\\.\QuilGuest" (the guest driver's link) and controls to its driver, ahead of any
 *  back end; null goes back to the back end. Handles opened meanwhile stay with the process. */
void SetPortProcess(ntsim::Process *pProcess);
/** Opens the device as the given simulated process, whatever SetPortProcess set: the guest
 *  machine's connections each act as a process of their own. Controls and closes of the
 *  handle go through QuilGuestPortIoControl and QuilGuestPortClose. */
intptr_t PortOpenAs(ntsim::Process *pProcess, const char *pszName, uint32_t *puError);
/** Whether guest programs of this process belong to a guest machine in another process (the
 *  environment names its socket). */
bool PortMachineActive();
/** One request of another kind to that machine (the registry's calls): its reply's payload;
 *  false when there is no machine or it did not answer. */
bool PortMachineTransact(uint32_t uOp, const std::vector<uint8_t> &payload, std::vector<uint8_t> *pReply);
/** Plugs the host in (null: the device does not exist, opens fail). */
void SetPortBackend(PortBackend *pBackend);
/** The largest amount of buffer data the device passes on in one call. */
void SetPortMaxCall(uint32_t cbMax);
/** Sessions open now. */
int PortOpenSessions();
/** Opens of the device since the process started (failed ones not counted). */
int PortOpenCount();
/** The host raises events: a pending wait whose mask takes one gets them, else they stay
 *  pending until a wait asks for them. */
void PortRaiseEvents(uint32_t fEvents);
/** Events raised and not yet taken by a wait. */
uint32_t PortPendingEvents();
/** A call the display miniport's shared-memory path hands to the same host: the parameters are
 *  the host's, their buffers passed as they are. VERR_INVALID_HANDLE for a client that no open
 *  session holds, VERR_INVALID_STATE while no host is plugged in. */
int PortHostCall(uint32_t idClient, uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms);

} // namespace guestdev

/** Opens the device by name; -1 with *puError set when it does not exist. */
intptr_t QuilGuestPortOpen(const char *pszName, uint32_t *puError);
/** One control on an in/out buffer of cbBuf bytes; 0 or a platform error. */
uint32_t QuilGuestPortIoControl(intptr_t hPort, uint32_t uCode, void *pvBuf, uint32_t cbBuf, uint32_t *pcbReturned);

/**
 * How a caller uses the buffers of a host-guest call beyond what their types say, bit i standing
 * for parameter i: a buffer of fToHostOnly carries bytes to the host and nothing the host writes
 * into it is read back, one of fFromHostOnly carries nothing to the host and only what the host
 * writes matters. What goes over the device is the same; the port may then copy such a buffer
 * only the way its bytes matter (the host sees zeros in a buffer it only writes).
 */
struct QuilGuestPortCallUse
{
    uint32_t fToHostOnly;
    uint32_t fFromHostOnly;
};

/** A host-guest call control (any of the call codes) with the caller's use of its buffers. */
uint32_t QuilGuestPortIoControlCall(intptr_t hPort, uint32_t uCode, void *pvBuf, uint32_t cbBuf, uint32_t *pcbReturned,
                                    const QuilGuestPortCallUse &use);
/** Ends the session and its host-guest clients. */
void QuilGuestPortClose(intptr_t hPort);
