// What the VM sends a guest machine over its link, sent by a thread of its own: no VM thread
// waits for a machine that does not read. Internal to the monitor stand-in.
#pragma once

#include <hgsvc/hgcm-link.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

class MachineLinkSender
{
public:
    /** Sends on fd (not owned) until stop(). */
    explicit MachineLinkSender(int fd);
    /** Stops the thread: the caller has shut the link down, so a send under way ends. */
    ~MachineLinkSender();
    MachineLinkSender(const MachineLinkSender &) = delete;
    MachineLinkSender &operator=(const MachineLinkSender &) = delete;

    /** A frame the machine must get (completions, what the host set): queued whole. A frame
     *  that carries a secret (fWipe) is wiped once sent or dropped. */
    void send(hgsvc::link::Writer &&frame, bool fWipe = false);
    /** A call's answer: the frame's words, and its buffers' bytes sent from the buffers, which it
     *  keeps (with their share of what the machine may hold, and the call's frame where some of
     *  them lie) until it is sent or dropped. */
    void sendHolding(hgsvc::link::Writer &&frame, std::vector<hgsvc::link::FramePiece> &&pieces,
                     std::vector<hgsvc::link::LinkBuffer> &&buffers, hgsvc::link::Claim &&claim,
                     std::vector<uint8_t> &&callFrame = {});
    /** The user's input: keyboard bytes join those still queued in one frame, a pointer
     *  position replaces one still queued behind everything else, and past a bound of input
     *  waiting (a machine that does not read, or not as fast as input comes) input is dropped. */
    void keys(const uint8_t *pb, size_t cb);
    void pointer(uint32_t fHostFeatures, uint32_t x, uint32_t y);
    void mouse(std::initializer_list<uint32_t> values);
    /** Waits until the frames waiting are below the bound the VM keeps for a machine (the reader
     *  handles the machine's next request only then, so a machine that takes no answers makes
     *  no more); false once the link is down or the sender stops. */
    bool waitForRoom();
    /** The link is gone: nothing more is queued or sent. */
    void linkDown();

    /** Input bytes that may wait for a machine, and frames of all kinds. */
    static constexpr size_t kcbMaxInput = 256 * 1024;
    static constexpr size_t kcbMaxQueued = hgsvc::link::kcbMaxHeld;

private:
    enum class Kind { Frame, Keys, Pointer, Mouse };
    struct Outgoing
    {
        Kind enmKind = Kind::Frame;
        hgsvc::link::Writer frame;
        std::vector<hgsvc::link::FramePiece> pieces;    ///< bytes of the frame sent from buffers...
        std::vector<hgsvc::link::LinkBuffer> buffers;   ///< ... these, kept until it goes
        std::vector<uint8_t> callFrame;                 ///< ... or this (the call's frame)
        hgsvc::link::Claim claim;                       ///< their share of what the machine may hold
        std::vector<uint8_t> keys;   ///< Kind::Keys: the bytes, framed when sent
        size_t cb = 0;               ///< what it counts against the bounds
        bool fWipe = false;          ///< the frame carries a secret: zeroed when it goes

        Outgoing() = default;
        Outgoing(Outgoing &&) = default;
        Outgoing &operator=(Outgoing &&) = default;
        ~Outgoing()
        {
            if (fWipe)
                frame.Wipe();
        }
    };
    void queueFrame(Outgoing &&out);
    void queueInput(Outgoing &&out);
    void run();
    static hgsvc::link::Writer keysFrame(const std::vector<uint8_t> &keys);

    int const m_fd;
    std::mutex m_lock;
    std::condition_variable m_cv;   ///< work for the thread, or room for the reader
    std::deque<Outgoing> m_queue;
    size_t m_cbQueued = 0, m_cbInput = 0;
    uint64_t m_cDropped = 0;        ///< input dropped since the machine last took all
    bool m_fStop = false, m_fDown = false;
    std::thread m_thread;
};
