// The guest library as kernel drivers other than the guest driver link it: it learns the request
// port and the device memory from the guest driver (through "\Device\QuilGuest"), and sends
// host-guest calls to the guest driver's control codes. The request functions of QuglReq.h work
// once the guest driver answered. Passive level only; results are runtime status codes.
#pragma once

#include <cstdint>

struct QuilGuestHGCMConnectInfo;
struct QuilGuestHGCMDisconnectInfo;
struct QuilGuestHGCMCallInfo;
struct QuilGuestHGCMCallInfoTimed;
struct QuglHGCMHandleData;
struct VMMDevMemory;

/** A connection to a host service through the guest driver. */
using QuglHGCMHandle = QuglHGCMHandleData *;

/** Success even while the guest driver is not there yet: the request functions answer
 *  VERR_QUGL_NOT_INITIALIZED until it is, and ask it again each time. */
int QuglInit() noexcept;
void QuglTerminate() noexcept;
/** The integration device's shared memory as the guest driver mapped it, for drivers that place
 *  data there (the video miniport's ring); VERR_QUGL_NOT_INITIALIZED while the guest driver is
 *  not there, VERR_NOT_SUPPORTED when it has no memory mapped. */
int QuglQueryVMMDevMemory(VMMDevMemory **ppMemory) noexcept;

/** The handle stays allocated whenever the transport succeeded, even when the host refused the
 *  connection (the refusal is the record's result). */
int QuglHGCMConnect(QuglHGCMHandle *pHandle, QuilGuestHGCMConnectInfo *pData) noexcept;
/** Frees the handle whatever the guest driver answers. */
int QuglHGCMDisconnect(QuglHGCMHandle handle, QuilGuestHGCMDisconnectInfo *pData) noexcept;
/** cbData covers the record and its parameters in the build's form (16 or, 32-bit, 12 bytes). */
int QuglHGCMCall(QuglHGCMHandle handle, QuilGuestHGCMCallInfo *pData, uint32_t cbData) noexcept;
int QuglHGCMCallTimed(QuglHGCMHandle handle, QuilGuestHGCMCallInfoTimed *pData, uint32_t cbData) noexcept;
