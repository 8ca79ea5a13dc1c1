// Asynchronous file I/O: requests to read or write a block of a file at an offset, handed to a
// context in batches and collected from it as they complete.
//
// A request is created once and prepared again for every use; it belongs to the context it
// was submitted to until a wait hands it back. A context takes files opened with
// RTFILE_O_ASYNC_IO.
#pragma once

#include <rt/file.h>

struct RTFILEAIOCTXINT;
struct RTFILEAIOREQINT;
using RTFILEAIOCTX = RTFILEAIOCTXINT *;
using PRTFILEAIOCTX = RTFILEAIOCTX *;
using RTFILEAIOREQ = RTFILEAIOREQINT *;
using PRTFILEAIOREQ = RTFILEAIOREQ *;
inline constexpr RTFILEAIOCTX NIL_RTFILEAIOCTX = nullptr;
inline constexpr RTFILEAIOREQ NIL_RTFILEAIOREQ = nullptr;

/** A context with no limit on the requests in flight. */
inline constexpr uint32_t RTFILEAIO_UNLIMITED_REQS = UINT32_MAX;

struct RTFILEAIOLIMITS
{
    /** The most requests in flight: RTFILEAIO_UNLIMITED_REQS. */
    uint32_t cReqsOutstandingMax;
    /** The alignment buffers need: 0 for none. */
    uint32_t cbBufferAlignment;
};
using PRTFILEAIOLIMITS = RTFILEAIOLIMITS *;

int RTFileAioGetLimits(PRTFILEAIOLIMITS pAioLimits) noexcept;

/** A context for at most cAioReqsMax requests in flight (RTFILEAIO_UNLIMITED_REQS for no limit). */
int RTFileAioCtxCreate(PRTFILEAIOCTX phAioCtx, uint32_t cAioReqsMax) noexcept;
/** VERR_FILE_AIO_BUSY while requests are in flight or not yet collected. Nil is accepted. */
int RTFileAioCtxDestroy(RTFILEAIOCTX hAioCtx) noexcept;
int RTFileAioCtxAssociateWithFile(RTFILEAIOCTX hAioCtx, RTFILEHANDLE hFile) noexcept;
/**
 * Starts the prepared requests. VERR_FILE_AIO_NOT_PREPARED or VERR_FILE_AIO_BUSY for a
 * request that is not ready (nothing is started then), VERR_FILE_AIO_LIMIT_EXCEEDED beyond
 * the context's limit (of the requests it holds: in flight, or done and not yet handed back).
 */
int RTFileAioCtxSubmit(RTFILEAIOCTX hAioCtx, PRTFILEAIOREQ pahReqs, size_t cReqs) noexcept;
/**
 * Waits until at least cMinReqs requests have completed (RT_INDEFINITE_WAIT for no time-out)
 * and hands back up to cReqs of them in the order they completed, with their number in
 * *pcReqs. VERR_TIMEOUT when fewer completed in time (those that did are handed back),
 * VERR_FILE_AIO_NO_REQUEST when fewer than cMinReqs are in flight or waiting.
 */
int RTFileAioCtxWait(RTFILEAIOCTX hAioCtx, size_t cMinReqs, uint32_t cMillies, PRTFILEAIOREQ pahReqs, size_t cReqs,
                     uint32_t *pcReqs) noexcept;

int RTFileAioReqCreate(PRTFILEAIOREQ phReq) noexcept;
/**
 * VERR_FILE_AIO_BUSY while its context holds the request (in flight, or done and not yet handed
 * back by RTFileAioCtxWait; preparing and submitting it are refused alike). Nil is accepted.
 */
int RTFileAioReqDestroy(RTFILEAIOREQ hReq) noexcept;
int RTFileAioReqPrepareRead(RTFILEAIOREQ hReq, RTFILEHANDLE hFile, int64_t off, void *pvBuf, size_t cbRead,
                            void *pvUser) noexcept;
int RTFileAioReqPrepareWrite(RTFILEAIOREQ hReq, RTFILEHANDLE hFile, int64_t off, const void *pvBuf, size_t cbWrite,
                             void *pvUser) noexcept;
/** The user argument of the last preparation. */
void *RTFileAioReqGetUser(RTFILEAIOREQ hReq) noexcept;
/**
 * The status of a completed request and, with pcbTransfered, its byte count (a read that
 * reaches the end of the file transfers fewer bytes and succeeds).
 * VERR_FILE_AIO_IN_PROGRESS while it runs, VERR_FILE_AIO_NOT_SUBMITTED before.
 */
int RTFileAioReqGetRC(RTFILEAIOREQ hReq, size_t *pcbTransfered) noexcept;
