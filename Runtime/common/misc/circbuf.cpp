// The ring buffer: two counters that only grow, the write counter owned by the producer and
// the read counter by the consumer. Each side reads the other's counter with acquire and
// publishes its own with release, which orders the bytes in the buffer with the counters.
#include <rt/circbuf.h>
#include <rt/err.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

struct RTCIRCBUF
{
    explicit RTCIRCBUF(size_t cb) noexcept : cbBuf(cb) {}

    size_t const cbBuf;
    std::unique_ptr<uint8_t[]> pbBuf;
    /** Bytes ever committed by the producer and by the consumer; write - read is what is held. */
    alignas(64) std::atomic<uint64_t> offWrite{0};
    alignas(64) std::atomic<uint64_t> offRead{0};
};

int RTCircBufCreate(PRTCIRCBUF *ppBuf, size_t cbSize) noexcept
{
    if (!ppBuf)
        return VERR_INVALID_POINTER;
    *ppBuf = nullptr;
    if (cbSize == 0)
        return VERR_INVALID_PARAMETER;
    std::unique_ptr<RTCIRCBUF> pBuf(new (std::nothrow) RTCIRCBUF(cbSize));
    if (!pBuf)
        return VERR_NO_MEMORY;
    pBuf->pbBuf.reset(new (std::nothrow) uint8_t[cbSize]);
    if (!pBuf->pbBuf)
        return VERR_NO_MEMORY;
    *ppBuf = pBuf.release();
    return VINF_SUCCESS;
}

void RTCircBufDestroy(PRTCIRCBUF pBuf) noexcept
{
    delete pBuf;
}

void RTCircBufReset(PRTCIRCBUF pBuf) noexcept
{
    pBuf->offRead.store(0, std::memory_order_relaxed);
    pBuf->offWrite.store(0, std::memory_order_release);
}

size_t RTCircBufSize(PRTCIRCBUF pBuf) noexcept
{
    return pBuf->cbBuf;
}

size_t RTCircBufUsed(PRTCIRCBUF pBuf) noexcept
{
    // The read counter first: it can only have grown by the time the write counter is read, so
    // the difference never undercounts what the producer had committed. A consumer that moved
    // on in between could make it exceed the size, hence the bound.
    uint64_t const offRead = pBuf->offRead.load(std::memory_order_acquire);
    uint64_t const offWrite = pBuf->offWrite.load(std::memory_order_acquire);
    return static_cast<size_t>(std::min<uint64_t>(offWrite - offRead, pBuf->cbBuf));
}

size_t RTCircBufFree(PRTCIRCBUF pBuf) noexcept
{
    // The write counter first, for the producer's view: the consumer can only have freed more.
    uint64_t const offWrite = pBuf->offWrite.load(std::memory_order_acquire);
    uint64_t const offRead = pBuf->offRead.load(std::memory_order_acquire);
    return pBuf->cbBuf - static_cast<size_t>(std::min<uint64_t>(offWrite - offRead, pBuf->cbBuf));
}

namespace {

/** The contiguous block of at most cbReq of the cbAvail bytes that start at counter off. */
void circBufBlock(PRTCIRCBUF pBuf, uint64_t off, size_t cbAvail, size_t cbReq, void **ppvStart, size_t *pcbSize) noexcept
{
    size_t const offBuf = static_cast<size_t>(off % pBuf->cbBuf);
    size_t const cb = std::min({cbAvail, cbReq, pBuf->cbBuf - offBuf});
    *ppvStart = cb ? pBuf->pbBuf.get() + offBuf : nullptr;
    *pcbSize = cb;
}

} // namespace

void RTCircBufAcquireReadBlock(PRTCIRCBUF pBuf, size_t cbReqSize, void **ppvStart, size_t *pcbSize) noexcept
{
    uint64_t const offRead = pBuf->offRead.load(std::memory_order_relaxed);
    uint64_t const offWrite = pBuf->offWrite.load(std::memory_order_acquire);
    circBufBlock(pBuf, offRead, static_cast<size_t>(offWrite - offRead), cbReqSize, ppvStart, pcbSize);
}

void RTCircBufReleaseReadBlock(PRTCIRCBUF pBuf, size_t cbSize) noexcept
{
    pBuf->offRead.store(pBuf->offRead.load(std::memory_order_relaxed) + cbSize, std::memory_order_release);
}

void RTCircBufAcquireWriteBlock(PRTCIRCBUF pBuf, size_t cbReqSize, void **ppvStart, size_t *pcbSize) noexcept
{
    uint64_t const offWrite = pBuf->offWrite.load(std::memory_order_relaxed);
    uint64_t const offRead = pBuf->offRead.load(std::memory_order_acquire);
    circBufBlock(pBuf, offWrite, pBuf->cbBuf - static_cast<size_t>(offWrite - offRead), cbReqSize, ppvStart, pcbSize);
}

void RTCircBufReleaseWriteBlock(PRTCIRCBUF pBuf, size_t cbSize) noexcept
{
    pBuf->offWrite.store(pBuf->offWrite.load(std::memory_order_relaxed) + cbSize, std::memory_order_release);
}
