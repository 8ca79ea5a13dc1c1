// The SHA-1 callback set: every byte between the client and the lower set (plain file or tar
// member) passes a 2 MiB ring, which a "SHA1-Worker" thread per open file writes out to or
// reads ahead from the lower set, digesting what it moves.
//
// The status word is the worker's only command channel: the client asks by exchange
// (WriteOut, ReadAhead, End), the worker acknowledges by compare-exchange (Writing, Reading)
// and goes back to Idle when done, so a request made while it finishes an earlier one is
// served in its next pass instead of being lost. The ring is the runtime's lock-free ring for
// one producer and one consumer.
//
// A file written with a digest has a second thread, "SHA1-Digest": the worker hands it each
// piece before writing the piece out and takes the piece from the ring once both are done, so
// the digest and the lower write take their time side by side rather than one after the other.
//
// The worker keeps the status of its first failing lower call (a write that takes no byte
// counts as failing) and ends; the client's next operation that needs the worker, and close,
// return it, so a full disk never leaves a client waiting for ever or reports a cut file as
// written.
#include <server/appliance/appliance-io.h>

#include "appliance-io-internal.h"

#include <ddu/vd-ifs.h>
#include <rt/circbuf.h>
#include <rt/err.h>
#include <rt/file.h>
#include <rt/mem.h>
#include <rt/semevent.h>
#include <rt/sha1.h>
#include <rt/thread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr size_t kcbSha1Ring = 2 * 1024 * 1024;
constexpr size_t kcbSha1Zeros = 1024;
/**
 * The worker moves the ring in pieces of this size: a piece that the lower call just copied is
 * still in this core's cache when it is digested.
 */
constexpr size_t kcbSha1Piece = 256 * 1024;
constexpr uint32_t kcMsSha1Poll = 100;

enum Sha1Status : uint32_t
{
    Sha1Idle = 0,
    Sha1WriteOut = 1,   ///< asked: write the ring out
    Sha1Writing = 2,
    Sha1ReadAhead = 3,  ///< asked: fill the ring
    Sha1Reading = 4,
    Sha1End = 5,
};

/** The lower set of a chain: its table and user pointer. */
struct Sha1Lower
{
    const VDINTERFACEIO *pIo = nullptr;
    void *pvUser = nullptr;
};

/** The first I/O record of the Sha1Storage's list; VERR_INVALID_PARAMETER when there is none fit for use. */
int sha1FindLower(void *pvUser, Sha1Lower *pLower) noexcept
{
    if (!pvUser)
        return VERR_INVALID_PARAMETER;
    for (const VDINTERFACE *pIf = static_cast<Sha1Storage *>(pvUser)->lowerInterfaces; pIf && pIf->cbSize == sizeof(VDINTERFACE);
         pIf = pIf->pNext)
    {
        if (pIf->enmInterface != VDINTERFACETYPE_IO)
            continue;
        auto const *pIo = static_cast<const VDINTERFACEIO *>(pIf->pCallbacks);
        if (!pIo || pIo->cbSize != sizeof(VDINTERFACEIO) || pIo->enmInterface != VDINTERFACETYPE_IO)
            return VERR_INVALID_PARAMETER;
        pLower->pIo = pIo;
        pLower->pvUser = pIf->pvUser;
        return VINF_SUCCESS;
    }
    return VERR_INVALID_PARAMETER;
}

/** One file opened through the SHA-1 set. */
struct Sha1FileState
{
    ~Sha1FileState()
    {
        RTSemEventDestroy(hNewStatus);
        RTSemEventDestroy(hWorkFinished);
        RTSemEventDestroy(hPieceGiven);
        RTSemEventDestroy(hPieceDigested);
        RTCircBufDestroy(pRing);
    }

    PFNVDCOMPLETED pfnCompleted = nullptr;
    void *pvLowerStorage = nullptr;
    uint32_t fOpen = 0;
    Sha1Storage *pOwner = nullptr;
    Sha1Lower Lower;
    PRTCIRCBUF pRing = nullptr;
    uint64_t cbPosition = 0;        ///< bytes the client wrote or read; the client's alone
    uint64_t offLower = 0;          ///< offset of the worker's next lower transfer; the worker's alone
    RTTHREAD hWorker = NIL_RTTHREAD;
    std::atomic<uint32_t> uStatus{Sha1Idle};
    RTSEMEVENT hNewStatus = NIL_RTSEMEVENT;
    RTSEMEVENT hWorkFinished = NIL_RTSEMEVENT; ///< also each piece written out
    RTSHA1CONTEXT Sha1;             ///< the worker's (or its digester's) until it ended
    /** The digester of a file written with a digest, and the piece it is handed. */
    RTTHREAD hDigester = NIL_RTTHREAD;
    RTSEMEVENT hPieceGiven = NIL_RTSEMEVENT;
    RTSEMEVENT hPieceDigested = NIL_RTSEMEVENT;
    const void *pvPiece = nullptr;  ///< null: the digester ends
    size_t cbPiece = 0;
    std::unique_ptr<uint8_t[]> pbZeros;
    std::atomic<bool> fEof{false};
    /** The worker's first failure, and whether it has left its loop. */
    std::atomic<int> rcWorker{VINF_SUCCESS};
    std::atomic<bool> fWorkerDone{false};

    bool isWriting() const noexcept { return (fOpen & RTFILE_O_WRITE) != 0; }
};

// ---- The digester ---------------------------------------------------------------------------

int sha1Digester(RTTHREAD, void *pvUser) noexcept
{
    auto *pState = static_cast<Sha1FileState *>(pvUser);
    for (;;)
    {
        int const rc = RTSemEventWait(pState->hPieceGiven, RT_INDEFINITE_WAIT);
        if (RT_FAILURE(rc))
            return rc;
        if (!pState->pvPiece)
            return VINF_SUCCESS;
        RTSha1Update(&pState->Sha1, pState->pvPiece, pState->cbPiece);
        RTSemEventSignal(pState->hPieceDigested);
    }
}

/** Has the digester digest cb bytes at pv, which stay put until sha1AwaitDigest. */
void sha1GiveDigester(Sha1FileState *pState, const void *pv, size_t cb) noexcept
{
    pState->pvPiece = pv;
    pState->cbPiece = cb;
    RTSemEventSignal(pState->hPieceGiven);
}

/** Waits until the digester has digested the piece given it. */
void sha1AwaitDigest(Sha1FileState *pState) noexcept
{
    RTSemEventWait(pState->hPieceDigested, RT_INDEFINITE_WAIT);
}

/** Starts the digester of a file written with a digest. */
int sha1StartDigester(Sha1FileState *pState) noexcept
{
    int rc = RTSemEventCreate(&pState->hPieceGiven);
    if (RT_SUCCESS(rc))
        rc = RTSemEventCreate(&pState->hPieceDigested);
    if (RT_SUCCESS(rc))
        rc = RTThreadCreate(&pState->hDigester, sha1Digester, pState, 0, RTTHREADTYPE_USER_BELOW_NORMAL,
                            RTTHREADFLAGS_WAITABLE, "SHA1-Digest");
    return rc;
}

/** Ends the digester (idle: no piece given it waits to be digested). */
void sha1EndDigester(Sha1FileState *pState) noexcept
{
    if (pState->hDigester == NIL_RTTHREAD)
        return;
    sha1GiveDigester(pState, nullptr, 0);
    RTThreadWait(pState->hDigester, RT_INDEFINITE_WAIT, nullptr);
    pState->hDigester = NIL_RTTHREAD;
}

// ---- The worker -----------------------------------------------------------------------------

/** Writes cb bytes at pv to the lower set at the worker's offset. */
int sha1WriteLower(Sha1FileState *pState, const uint8_t *pb, size_t cb) noexcept
{
    for (size_t off = 0; off < cb;)
    {
        size_t cbWritten = 0;
        int rc = pState->Lower.pIo->pfnWriteSync(pState->Lower.pvUser, pState->pvLowerStorage, pState->offLower,
                                                 pb + off, cb - off, &cbWritten);
        if (RT_FAILURE(rc))
            return rc;
        if (cbWritten == 0)
            return VERR_WRITE_ERROR;
        pState->offLower += cbWritten;
        off += cbWritten;
    }
    return VINF_SUCCESS;
}

int sha1WriteOut(Sha1FileState *pState) noexcept
{
    size_t cbLeft = RTCircBufUsed(pState->pRing);
    while (cbLeft > 0)
    {
        void *pv = nullptr;
        size_t cbBlock = 0;
        RTCircBufAcquireReadBlock(pState->pRing, std::min(cbLeft, kcbSha1Piece), &pv, &cbBlock);
        if (!cbBlock)
            break;
        // The digester reads the piece while it is written; it leaves the ring after both.
        bool const fDigest = pState->hDigester != NIL_RTTHREAD;
        if (fDigest)
            sha1GiveDigester(pState, pv, cbBlock);
        int const rc = sha1WriteLower(pState, static_cast<const uint8_t *>(pv), cbBlock);
        if (fDigest)
            sha1AwaitDigest(pState);
        if (RT_FAILURE(rc))
            return rc;
        RTCircBufReleaseReadBlock(pState->pRing, cbBlock);
        RTSemEventSignal(pState->hWorkFinished); // a client waiting for room goes on

        cbLeft -= cbBlock;
    }
    return VINF_SUCCESS;
}

/** Fills the ring's free space; VINF_EOF when the lower file ended. */
int sha1ReadAhead(Sha1FileState *pState) noexcept
{
    size_t cbLeft = RTCircBufFree(pState->pRing);
    while (cbLeft > 0)
    {
        void *pv = nullptr;
        size_t cbBlock = 0;
        RTCircBufAcquireWriteBlock(pState->pRing, std::min(cbLeft, kcbSha1Piece), &pv, &cbBlock);
        if (!cbBlock)
            break;
        size_t cbRead = 0;
        int rc = pState->Lower.pIo->pfnReadSync(pState->Lower.pvUser, pState->pvLowerStorage, pState->offLower, pv,
                                                cbBlock, &cbRead);
        if (RT_FAILURE(rc) && rc != VERR_EOF)
            return rc;
        if (cbRead == 0)
            return VINF_EOF;
        pState->offLower += cbRead;
        if (pState->pOwner->createDigest)
            RTSha1Update(&pState->Sha1, pv, cbRead);
        RTCircBufReleaseWriteBlock(pState->pRing, cbRead);
        cbLeft -= cbRead;
    }
    return VINF_SUCCESS;
}

/** Runs one request: moves its status to the busy one, does the work, and back to Idle. */
template <typename FnWork>
int sha1Serve(Sha1FileState *pState, uint32_t uAsked, uint32_t uBusy, FnWork fnWork) noexcept
{
    uint32_t uExpected = uAsked;
    if (!pState->uStatus.compare_exchange_strong(uExpected, uBusy))
        return VINF_SUCCESS;
    int rc = fnWork(pState);
    if (rc != VINF_SUCCESS)
        return rc;
    // A new request made meanwhile replaced the busy status: it is served next, unsignalled.
    uExpected = uBusy;
    if (pState->uStatus.compare_exchange_strong(uExpected, Sha1Idle))
        RTSemEventSignal(pState->hWorkFinished);
    return VINF_SUCCESS;
}

int sha1Worker(RTTHREAD, void *pvUser) noexcept
{
    auto *pState = static_cast<Sha1FileState *>(pvUser);
    int rc = VINF_SUCCESS;
    for (bool fRun = true; fRun;)
    {
        switch (pState->uStatus.load())
        {
            case Sha1Idle:
                rc = RTSemEventWait(pState->hNewStatus, kcMsSha1Poll);
                if (RT_FAILURE(rc) && rc != VERR_TIMEOUT)
                    fRun = false;
                rc = VINF_SUCCESS;
                break;
            case Sha1WriteOut:
                rc = sha1Serve(pState, Sha1WriteOut, Sha1Writing, sha1WriteOut);
                fRun = rc == VINF_SUCCESS;
                break;
            case Sha1ReadAhead:
                rc = sha1Serve(pState, Sha1ReadAhead, Sha1Reading, sha1ReadAhead);
                if (rc == VINF_EOF)
                {
                    pState->fEof.store(true);
                    rc = VINF_SUCCESS;
                }
                fRun = rc == VINF_SUCCESS && !pState->fEof.load();
                break;
            case Sha1End:
                fRun = false;
                break;
            default:            // Writing or Reading: this thread's own statuses, never seen here
                fRun = false;
                break;
        }
    }
    if (RT_FAILURE(rc))
        pState->rcWorker.store(rc);
    pState->uStatus.store(Sha1End);
    pState->fWorkerDone.store(true);
    RTSemEventSignal(pState->hWorkFinished);
    return rc;
}

// ---- The client side ------------------------------------------------------------------------

void sha1Ask(Sha1FileState *pState, uint32_t uStatus) noexcept
{
    pState->uStatus.exchange(uStatus);
    RTSemEventSignal(pState->hNewStatus);
}

/**
 * Waits while the worker is asked or busy (and alive), or with fRoomEnough only until the ring
 * has room again, which each piece the worker writes out makes; a wait's failure, else the
 * worker's.
 */
int sha1WaitForWorker(Sha1FileState *pState, bool fRoomEnough = false) noexcept
{
    for (;;)
    {
        if (fRoomEnough && RTCircBufFree(pState->pRing) > 0)
            break;
        uint32_t const uStatus = pState->uStatus.load();
        if (uStatus == Sha1Idle || uStatus == Sha1End || pState->fWorkerDone.load())
            break;
        int rc = RTSemEventWait(pState->hWorkFinished, kcMsSha1Poll);
        if (RT_FAILURE(rc) && rc != VERR_TIMEOUT)
            return rc;
    }
    return pState->rcWorker.load();
}

/** Writes out everything the ring holds (files opened for writing only). */
int sha1Drain(Sha1FileState *pState) noexcept
{
    if (!pState->isWriting())
        return VINF_SUCCESS;
    int rc = pState->rcWorker.load();
    if (RT_FAILURE(rc))
        return rc;
    sha1Ask(pState, Sha1WriteOut);
    return sha1WaitForWorker(pState);
}

/** Ends the worker and the digester and frees the state. */
void sha1Destroy(Sha1FileState *pState) noexcept
{
    if (pState->hWorker != NIL_RTTHREAD)
    {
        sha1Ask(pState, Sha1End);
        RTThreadWait(pState->hWorker, RT_INDEFINITE_WAIT, nullptr);
    }
    sha1EndDigester(pState);
    delete pState;
}

int sha1Open(void *pvUser, const char *pszLocation, uint32_t fOpen, PFNVDCOMPLETED pfnCompleted, void **ppStorage)
{
    Sha1Lower Lower;
    int rc = sha1FindLower(pvUser, &Lower);
    if (RT_FAILURE(rc))
        return rc;
    if (!pszLocation || !ppStorage)
        return VERR_INVALID_POINTER;
    if (pfnCompleted && !RT_VALID_PTR(reinterpret_cast<const void *>(pfnCompleted)))
        return VERR_INVALID_PARAMETER;
    if ((fOpen & RTFILE_O_ACCESS_MASK) == RTFILE_O_READWRITE)
        return VERR_INVALID_PARAMETER;

    auto *pState = new (std::nothrow) Sha1FileState;
    if (!pState)
        return VERR_NO_MEMORY;
    pState->pfnCompleted = pfnCompleted;
    pState->fOpen = fOpen;
    pState->pOwner = static_cast<Sha1Storage *>(pvUser);
    pState->Lower = Lower;
    rc = RTCircBufCreate(&pState->pRing, kcbSha1Ring);
    if (RT_SUCCESS(rc) && pState->isWriting())
    {
        pState->pbZeros.reset(new (std::nothrow) uint8_t[kcbSha1Zeros]());
        if (!pState->pbZeros)
            rc = VERR_NO_MEMORY;
    }
    if (RT_SUCCESS(rc))
        rc = RTSemEventCreate(&pState->hNewStatus);
    if (RT_SUCCESS(rc))
        rc = RTSemEventCreate(&pState->hWorkFinished);
    // The digester first: the worker, once started, finds it there.
    if (RT_SUCCESS(rc) && pState->pOwner->createDigest && pState->isWriting())
        rc = sha1StartDigester(pState);
    if (RT_SUCCESS(rc))
        rc = RTThreadCreate(&pState->hWorker, sha1Worker, pState, 0, RTTHREADTYPE_USER_BELOW_NORMAL,
                            RTTHREADFLAGS_WAITABLE, "SHA1-Worker");
    if (RT_SUCCESS(rc) && pState->pOwner->createDigest)
        rc = RTSha1Init(&pState->Sha1);
    if (RT_SUCCESS(rc))
        rc = Lower.pIo->pfnOpen(Lower.pvUser, pszLocation, fOpen, pfnCompleted, &pState->pvLowerStorage);
    if (RT_FAILURE(rc))
    {
        sha1Destroy(pState);
        return rc;
    }
    // Reading ahead starts at once.
    if (!pState->isWriting())
        sha1Ask(pState, Sha1ReadAhead);
    *ppStorage = pState;
    return VINF_SUCCESS;
}

int sha1Close(void *pvUser, void *pvStorage)
{
    if (!pvUser)
        return VERR_INVALID_PARAMETER;
    if (!pvStorage)
        return VERR_INVALID_POINTER;
    auto *pState = static_cast<Sha1FileState *>(pvStorage);
    int rc = sha1Drain(pState);
    sha1Ask(pState, Sha1End);
    int const rcWait = RTThreadWait(pState->hWorker, RT_INDEFINITE_WAIT, nullptr);
    pState->hWorker = NIL_RTTHREAD;
    if (RT_SUCCESS(rc))
        rc = RT_SUCCESS(rcWait) ? pState->rcWorker.load() : rcWait;
    if (RT_SUCCESS(rc) && pState->pOwner->createDigest)
    {
        uint8_t abDigest[RTSHA1_HASH_SIZE];
        RTSha1Final(&pState->Sha1, abDigest);
        char szDigest[RTSHA1_DIGEST_LEN + 1];
        if (RT_SUCCESS(RTSha1ToString(abDigest, szDigest, sizeof(szDigest))))
        {
            try
            {
                pState->pOwner->digest = szDigest;
            }
            catch (const std::bad_alloc &)
            {
                // The digest keeps its earlier value.
            }
        }
    }
    int const rcClose = pState->Lower.pIo->pfnClose(pState->Lower.pvUser, pState->pvLowerStorage);
    if (RT_SUCCESS(rc))
        rc = rcClose;
    sha1Destroy(pState);
    return rc;
}

int sha1WriteSync(void *pvUser, void *pvStorage, uint64_t off, const void *pvBuf, size_t cbWrite, size_t *pcbWritten)
{
    if (!pvUser)
        return VERR_INVALID_PARAMETER;
    if (!pvStorage || (!pvBuf && cbWrite))
        return VERR_INVALID_POINTER;
    auto *pState = static_cast<Sha1FileState *>(pvStorage);
    if (pcbWritten)
        *pcbWritten = 0;
    if (!pState->isWriting())
        return VERR_ACCESS_DENIED;
    int rc = pState->rcWorker.load();
    if (RT_FAILURE(rc))
        return rc;
    if (off < pState->cbPosition)
        return VERR_INVALID_PARAMETER;

    // A gap is written as zeros, which enter the file and the digest.
    while (pState->cbPosition < off)
    {
        size_t const cbZeros = static_cast<size_t>(std::min<uint64_t>(off - pState->cbPosition, kcbSha1Zeros));
        rc = sha1WriteSync(pvUser, pvStorage, pState->cbPosition, pState->pbZeros.get(), cbZeros, nullptr);
        if (RT_FAILURE(rc))
            return rc;
    }

    size_t const cbRingHalf = RTCircBufSize(pState->pRing) / 2;
    auto const *pb = static_cast<const uint8_t *>(pvBuf);
    size_t cbLeft = cbWrite;
    while (cbLeft > 0)
    {
        size_t cbFree = RTCircBufFree(pState->pRing);
        if (cbFree < cbLeft)
            sha1Ask(pState, Sha1WriteOut);
        if (cbFree == 0)
        {
            rc = sha1WaitForWorker(pState, true);
            if (RT_FAILURE(rc))
                return rc;
            // A worker that is gone frees nothing more.
            if (pState->fWorkerDone.load() && RTCircBufFree(pState->pRing) == 0)
                return pState->fEof.load() ? VERR_EOF : VERR_INVALID_STATE;
            continue;
        }
        void *pv = nullptr;
        size_t cbBlock = 0;
        RTCircBufAcquireWriteBlock(pState->pRing, std::min(cbLeft, cbFree), &pv, &cbBlock);
        std::memcpy(pv, pb, cbBlock);
        RTCircBufReleaseWriteBlock(pState->pRing, cbBlock);
        pb += cbBlock;
        cbLeft -= cbBlock;
        pState->cbPosition += cbBlock;
    }
    if (pcbWritten)
        *pcbWritten = cbWrite;
    if (RTCircBufUsed(pState->pRing) >= cbRingHalf)
        sha1Ask(pState, Sha1WriteOut);
    return VINF_SUCCESS;
}

/** Moves up to cbWant bytes out of the ring into pvBuf, or drops them when pvBuf is null. */
int sha1ReadOut(Sha1FileState *pState, uint8_t *pbBuf, size_t cbWant, size_t *pcbDone) noexcept
{
    size_t cbDone = 0;
    while (cbDone < cbWant)
    {
        // The end flag first: the worker sets it after its last bytes entered the ring, so an
        // empty ring seen after it is empty for good.
        bool const fEof = pState->fEof.load();
        size_t const cbUsed = RTCircBufUsed(pState->pRing);
        if (cbUsed == 0 && fEof)
            break;
        if (cbUsed < cbWant - cbDone && !fEof)
            sha1Ask(pState, Sha1ReadAhead);
        if (cbUsed == 0)
        {
            int rc = sha1WaitForWorker(pState);
            if (RT_FAILURE(rc))
                return rc;
            if (pState->fWorkerDone.load() && !pState->fEof.load() && RTCircBufUsed(pState->pRing) == 0)
                return VERR_INVALID_STATE;
            continue;
        }
        void *pv = nullptr;
        size_t cbBlock = 0;
        RTCircBufAcquireReadBlock(pState->pRing, std::min(cbWant - cbDone, cbUsed), &pv, &cbBlock);
        if (pbBuf)
            std::memcpy(pbBuf + cbDone, pv, cbBlock);
        RTCircBufReleaseReadBlock(pState->pRing, cbBlock);
        cbDone += cbBlock;
        pState->cbPosition += cbBlock;
    }
    *pcbDone = cbDone;
    return VINF_SUCCESS;
}

int sha1ReadSync(void *pvUser, void *pvStorage, uint64_t off, void *pvBuf, size_t cbRead, size_t *pcbRead)
{
    if (!pvUser)
        return VERR_INVALID_PARAMETER;
    if (!pvStorage || (!pvBuf && cbRead))
        return VERR_INVALID_POINTER;
    auto *pState = static_cast<Sha1FileState *>(pvStorage);
    if (pcbRead)
        *pcbRead = 0;
    if (pState->isWriting())
        return VERR_ACCESS_DENIED;
    if (off < pState->cbPosition)
        return VERR_INVALID_PARAMETER;

    // A gap is read and dropped.
    size_t cbDone = 0;
    int rc = VINF_SUCCESS;
    while (RT_SUCCESS(rc) && pState->cbPosition < off)
    {
        uint64_t const cbGap = off - pState->cbPosition;
        rc = sha1ReadOut(pState, nullptr, static_cast<size_t>(std::min<uint64_t>(cbGap, SIZE_MAX)), &cbDone);
        if (RT_SUCCESS(rc) && cbDone == 0)
            break;                  // the file ends before off
    }
    cbDone = 0;
    if (RT_SUCCESS(rc) && pState->cbPosition == off)
        rc = sha1ReadOut(pState, static_cast<uint8_t *>(pvBuf), cbRead, &cbDone);
    if (RT_FAILURE(rc))
        return rc;
    if (pcbRead)
        *pcbRead = cbDone;
    if (!pState->fEof.load() && RTCircBufFree(pState->pRing) >= RTCircBufSize(pState->pRing) / 2)
        sha1Ask(pState, Sha1ReadAhead);
    return pcbRead || cbDone == cbRead ? VINF_SUCCESS : VERR_EOF;
}

int sha1GetSize(void *pvUser, void *pvStorage, uint64_t *pcbSize)
{
    if (!pvUser)
        return VERR_INVALID_PARAMETER;
    if (!pvStorage || !pcbSize)
        return VERR_INVALID_POINTER;
    auto *pState = static_cast<Sha1FileState *>(pvStorage);
    uint64_t cbLower = 0;
    int rc = pState->Lower.pIo->pfnGetSize(pState->Lower.pvUser, pState->pvLowerStorage, &cbLower);
    if (RT_SUCCESS(rc))
        *pcbSize = std::max(cbLower, pState->cbPosition);
    return rc;
}

int sha1SetSize(void *pvUser, void *pvStorage, uint64_t cbSize)
{
    if (!pvUser)
        return VERR_INVALID_PARAMETER;
    if (!pvStorage)
        return VERR_INVALID_POINTER;
    auto *pState = static_cast<Sha1FileState *>(pvStorage);
    return pState->Lower.pIo->pfnSetSize(pState->Lower.pvUser, pState->pvLowerStorage, cbSize);
}

int sha1FlushSync(void *pvUser, void *pvStorage)
{
    if (!pvUser)
        return VERR_INVALID_PARAMETER;
    if (!pvStorage)
        return VERR_INVALID_POINTER;
    auto *pState = static_cast<Sha1FileState *>(pvStorage);
    int rc = sha1Drain(pState);
    if (RT_FAILURE(rc))
        return rc;
    return pState->Lower.pIo->pfnFlushSync(pState->Lower.pvUser, pState->pvLowerStorage);
}

// The calls on locations go straight to the lower set.
int sha1Delete(void *pvUser, const char *pszLocation)
{
    Sha1Lower Lower;
    int rc = sha1FindLower(pvUser, &Lower);
    return RT_SUCCESS(rc) ? Lower.pIo->pfnDelete(Lower.pvUser, pszLocation) : rc;
}

int sha1Move(void *pvUser, const char *pszSrc, const char *pszDst, unsigned fMove)
{
    Sha1Lower Lower;
    int rc = sha1FindLower(pvUser, &Lower);
    return RT_SUCCESS(rc) ? Lower.pIo->pfnMove(Lower.pvUser, pszSrc, pszDst, fMove) : rc;
}

int sha1GetFreeSpace(void *pvUser, const char *pszLocation, int64_t *pcbFree)
{
    Sha1Lower Lower;
    int rc = sha1FindLower(pvUser, &Lower);
    return RT_SUCCESS(rc) ? Lower.pIo->pfnGetFreeSpace(Lower.pvUser, pszLocation, pcbFree) : rc;
}

int sha1GetModificationTime(void *pvUser, const char *pszLocation, void *pModificationTime)
{
    Sha1Lower Lower;
    int rc = sha1FindLower(pvUser, &Lower);
    return RT_SUCCESS(rc) ? Lower.pIo->pfnGetModificationTime(Lower.pvUser, pszLocation, pModificationTime) : rc;
}

} // namespace

VDINTERFACEIO *createSha1IoCallbacks() noexcept
{
    VDINTERFACEIO *pIo = applianceNewIoTable();
    if (pIo)
    {
        pIo->pfnOpen = sha1Open;
        pIo->pfnClose = sha1Close;
        pIo->pfnDelete = sha1Delete;
        pIo->pfnMove = sha1Move;
        pIo->pfnGetFreeSpace = sha1GetFreeSpace;
        pIo->pfnGetModificationTime = sha1GetModificationTime;
        pIo->pfnGetSize = sha1GetSize;
        pIo->pfnSetSize = sha1SetSize;
        pIo->pfnWriteSync = sha1WriteSync;
        pIo->pfnReadSync = sha1ReadSync;
        pIo->pfnFlushSync = sha1FlushSync;
    }
    return pIo;
}
