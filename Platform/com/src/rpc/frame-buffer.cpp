// Frame memory. Large frames live in anonymous mappings: the system backs their pages only
// when they are written, so an announced length costs address space, not memory, and the
// mapping goes back whole once the frame is handled. A frame of a few megabytes takes a block of
// com/large-block.h, one of those the process keeps when there is one (its pages, backed by an
// earlier message, are written again without a fault each), and gives it back there.
#include "frame-buffer.h"

#include <com/large-block.h>

#include <atomic>
#include <new>
#include <sys/mman.h>

namespace com::rpc {

namespace {

std::atomic<size_t> g_cbHeldFrames{0};

} // namespace

bool FrameBuffer::begin(uint32_t cb) noexcept
{
    clear();
    if (cb <= kcbSmallFrame)
    {
        try
        {
            m_abSmall.resize(cb);
        }
        catch (const std::bad_alloc &)
        {
            return false;
        }
        m_cb = cb;
        return true;
    }
    void *pv = cb <= kcbKeptLargeBlockMax
                 ? blockAlloc(cb)
                 : ::mmap(nullptr, cb, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (!pv || pv == MAP_FAILED)
        return false;
    m_pbLarge = static_cast<uint8_t *>(pv);
    m_cb = cb;
    return true;
}

bool FrameBuffer::charge(size_t cb) noexcept
{
    if (!m_pbLarge)
        return true;
    size_t cbHeld = g_cbHeldFrames.load(std::memory_order_relaxed);
    do
        if (cb > kcbMaxHeldFrames - cbHeld)
            return false;
    while (!g_cbHeldFrames.compare_exchange_weak(cbHeld, cbHeld + cb, std::memory_order_relaxed));
    m_cbCharged += cb;
    return true;
}

void FrameBuffer::clear() noexcept
{
    if (m_pbLarge)
    {
        if (m_cb <= kcbKeptLargeBlockMax)
            blockFree(m_pbLarge, m_cb);
        else
            ::munmap(m_pbLarge, m_cb);
        m_pbLarge = nullptr;
    }
    g_cbHeldFrames.fetch_sub(m_cbCharged, std::memory_order_relaxed);
    m_cbCharged = 0;
    m_cb = 0;
}

} // namespace com::rpc
