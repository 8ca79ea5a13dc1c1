// The ring-0 guest library's integration device requests, as the guest driver links it: the
// library started on the device's request port and memory, and requests allocated from its
// physical-memory heap, submitted and freed. All results are runtime status codes.
#pragma once

#include <cstdint>

struct VMMDevMemory;
struct VMMDevReqHeader;

/** Success at once when already started; the host's version is asked once (a failing answer
 *  leaves the host feature bits 0 and is no failure). */
int QuglInit(uint16_t uPort, VMMDevMemory *pMemory) noexcept;
/** Returns every heap chunk and forgets the device: later calls fail as before QuglInit. */
void QuglTerminate() noexcept;

/** A request of cbReq bytes (at least the header) filled with 0xAA, its header written with the
 *  type and the preset status VERR_GENERAL_FAILURE. Any type is accepted. */
int QuglGRAlloc(VMMDevReqHeader **ppReq, uint32_t cbReq, uint32_t uType) noexcept;
/** Writes the request's physical address to the request port; the device's status. */
int QuglGRPerform(VMMDevReqHeader *pReq) noexcept;
void QuglGRFree(VMMDevReqHeader *pReq) noexcept;
/** Checks a request that arrived in a buffer of cbBuffer bytes against the size table. */
int QuglGRCheck(const VMMDevReqHeader *pReq, uint32_t cbBuffer) noexcept;
