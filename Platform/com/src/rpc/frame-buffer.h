// The memory of one incoming frame. A length is only a peer's word: a large frame takes memory
// as its bytes arrive, never because it was announced, and all large frames of the process
// together hold no more than one budget, so that peers sending huge frames slowly cannot
// exhaust the server's memory between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace com::rpc {

/** Frames up to this size are read into a block the connection keeps for the next frame. */
inline constexpr size_t kcbSmallFrame = 64 * 1024;
/** The largest frame a peer may send. */
inline constexpr uint32_t kcbMaxFrame = 256u << 20;
/** What larger frames may hold in the process at once while they arrive and are handled. */
inline constexpr size_t kcbMaxHeldFrames = kcbMaxFrame;
/** A large frame is charged and read in steps of this size. */
inline constexpr size_t kcbFrameStep = 1u << 20;

class FrameBuffer
{
public:
    FrameBuffer() = default;
    FrameBuffer(const FrameBuffer &) = delete;
    FrameBuffer &operator=(const FrameBuffer &) = delete;
    ~FrameBuffer() { clear(); }

    /**
     * Makes room for a frame of cb bytes (clearing the previous one). A large frame gets an
     * address range that the system backs page by page as it is written. False when that fails.
     */
    bool begin(uint32_t cb) noexcept;
    /**
     * Charges the next cb bytes of a large frame to the process's budget before they are read;
     * false when the budget cannot take them. Small frames are not charged.
     */
    bool charge(size_t cb) noexcept;
    /** Gives a large frame's memory and charge back; the small block stays for the next frame. */
    void clear() noexcept;

    uint8_t *data() noexcept { return m_pbLarge ? m_pbLarge : m_abSmall.data(); }
    size_t size() const noexcept { return m_cb; }

private:
    std::vector<uint8_t> m_abSmall;
    uint8_t *m_pbLarge = nullptr;
    size_t m_cb = 0;
    size_t m_cbCharged = 0;
};

} // namespace com::rpc
