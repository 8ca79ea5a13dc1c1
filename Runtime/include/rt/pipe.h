// Anonymous pipes: the parent's ends of a child's standard streams, read and written without
// blocking, or blocking until done.
#pragma once

#include <rt/handle.h>

/** RTPipeCreate: the read end is inherited by children. */
inline constexpr uint32_t RTPIPE_C_INHERIT_READ = 0x1;
/** RTPipeCreate: the write end is inherited by children. */
inline constexpr uint32_t RTPIPE_C_INHERIT_WRITE = 0x2;
inline constexpr uint32_t RTPIPE_C_VALID_MASK = 0x3;

/** RTPipeFromNative: exactly one of READ and WRITE, optionally INHERIT. */
inline constexpr uint32_t RTPIPE_N_READ = 0x1;
inline constexpr uint32_t RTPIPE_N_WRITE = 0x2;
inline constexpr uint32_t RTPIPE_N_INHERIT = 0x4;

int RTPipeCreate(RTPIPEHANDLE *phPipeRead, RTPIPEHANDLE *phPipeWrite, uint32_t fFlags) noexcept;
/** Nil is success; a second close of one handle is VERR_INVALID_HANDLE. */
int RTPipeClose(RTPIPEHANDLE hPipe) noexcept;
/** Adopts a pipe descriptor; the handle owns it from then on. */
int RTPipeFromNative(RTPIPEHANDLE *phPipe, intptr_t hNativePipe, uint32_t fFlags) noexcept;
/** The descriptor, or -1 for an invalid handle. */
intptr_t RTPipeToNative(RTPIPEHANDLE hPipe) noexcept;

/** Reads what is there now; VINF_TRY_AGAIN with 0 bytes when nothing is. */
int RTPipeRead(RTPIPEHANDLE hPipe, void *pvBuf, size_t cbToRead, size_t *pcbRead) noexcept;
/**
 * Reads until cbToRead bytes arrived or a failure. With pcbRead a failure after some bytes is
 * reported as success with the count.
 */
int RTPipeReadBlocking(RTPIPEHANDLE hPipe, void *pvBuf, size_t cbToRead, size_t *pcbRead) noexcept;
/** Writes what fits now and reports the bytes written; VINF_TRY_AGAIN with 0 when nothing fits. */
int RTPipeWrite(RTPIPEHANDLE hPipe, const void *pvBuf, size_t cbToWrite, size_t *pcbWritten) noexcept;
/** Writes everything or fails; pcbWritten as in RTPipeReadBlocking. */
int RTPipeWriteBlocking(RTPIPEHANDLE hPipe, const void *pvBuf, size_t cbToWrite, size_t *pcbWritten) noexcept;
/** Write end only. */
int RTPipeFlush(RTPIPEHANDLE hPipe) noexcept;
/** Waits until the read end is readable or the write end writable (or the pipe broke). */
int RTPipeSelectOne(RTPIPEHANDLE hPipe, uint32_t cMillies) noexcept;
