// The guest machine link's sender: a queue the VM's threads fill without waiting and one thread
// that writes it to the link.
#include "fakeguest-machine-sender.h"

#include <rt/log.h>

#include <utility>

namespace lk = hgsvc::link;

namespace {

/** Keyboard bytes in one frame at most: a long burst goes as several. */
constexpr size_t kcMaxKeysPerFrame = 4096;

} // namespace

// The thread starts in the body, once the members it uses (lock, condition, queue, counters) are
// initialised.
MachineLinkSender::MachineLinkSender(int fd) : m_fd(fd)
{
    m_thread = std::thread([this] { run(); });
}

// The stop flag is set under the lock so that run() cannot miss it between testing its condition
// and going to sleep. Frames still queued are not sent: they go with the queue.
MachineLinkSender::~MachineLinkSender()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_fStop = true;
    }
    m_cv.notify_all();
    m_thread.join();
}

void MachineLinkSender::send(lk::Writer &&frame, bool fWipe)
{
    Outgoing out;
    out.cb = frame.Data().size();
    out.frame = std::move(frame);
    out.fWipe = fWipe;
    queueFrame(std::move(out));
}

// The pieces count in cb although they are not copied into the frame: a 40-byte frame with pieces
// of 1000 and 24 bytes counts as 1064 against kcbMaxQueued.
void MachineLinkSender::sendHolding(lk::Writer &&frame, std::vector<lk::FramePiece> &&pieces,
                                    std::vector<lk::LinkBuffer> &&buffers, lk::Claim &&claim,
                                    std::vector<uint8_t> &&callFrame)
{
    Outgoing out;
    out.cb = frame.Data().size();
    for (const lk::FramePiece &piece : pieces)
        out.cb += piece.cb;
    out.frame = std::move(frame);
    out.pieces = std::move(pieces);
    out.buffers = std::move(buffers);
    out.callFrame = std::move(callFrame);
    out.claim = std::move(claim);
    queueFrame(std::move(out));
}

// No bound is tested here, so a frame the machine must get is not refused for size; waitForRoom()
// holds back the reader instead. After a stop or a lost link the entry is dropped.
void MachineLinkSender::queueFrame(Outgoing &&out)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_fDown || m_fStop)
            return;
        m_cbQueued += out.cb;
        m_queue.push_back(std::move(out));
    }
    m_cv.notify_all();
}

void MachineLinkSender::keys(const uint8_t *pb, size_t cb)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // Only the last entry may grow, which keeps keys in order with the mouse and pointer events
    // between them. With 4090 bytes in it, 6 more still join; 7 start a new entry.
    if (!m_queue.empty() && m_queue.back().enmKind == Kind::Keys
        && m_queue.back().keys.size() + cb <= kcMaxKeysPerFrame && m_cbInput + cb <= kcbMaxInput && !m_fDown)
    {
        // Behind the bytes still waiting: the same frame takes them.
        m_queue.back().keys.insert(m_queue.back().keys.end(), pb, pb + cb);
        m_queue.back().cb += cb;
        m_cbInput += cb;
        m_cbQueued += cb;
        return;
    }
    // queueInput() takes m_lock itself, and a std::mutex cannot be locked twice by one thread.
    lock.unlock();
    Outgoing out;
    out.enmKind = Kind::Keys;
    out.keys.assign(pb, pb + cb);
    out.cb = cb;
    queueInput(std::move(out));
}

void MachineLinkSender::pointer(uint32_t fHostFeatures, uint32_t x, uint32_t y)
{
    Outgoing out;
    out.enmKind = Kind::Pointer;
    out.frame = lk::ValuesFrame(lk::kHost, lk::kHostPointer, {fHostFeatures, x, y});
    out.cb = out.frame.Data().size();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_queue.empty() && m_queue.back().enmKind == Kind::Pointer)
        {
            // Both frames hold three values, so the byte counts booked for the old one stay as
            // they are.
            m_queue.back().frame = std::move(out.frame);   // only the last position matters
            return;
        }
    }
    queueInput(std::move(out));
}

void MachineLinkSender::mouse(std::initializer_list<uint32_t> values)
{
    Outgoing out;
    out.enmKind = Kind::Mouse;
    out.frame = lk::ValuesFrame(lk::kHost, lk::kHostMouse, values);
    out.cb = out.frame.Data().size();
    queueInput(std::move(out));
}

void MachineLinkSender::queueInput(Outgoing &&out)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_fDown || m_fStop)
            return;
        // Reaching the bound exactly is allowed: with 262140 bytes waiting, 4 more are taken and 5
        // are dropped.
        if (m_cbInput + out.cb > kcbMaxInput)
        {
            // Only the first drop is logged; run() resets the count when the input has drained.
            if (!m_cDropped++)
                RTLogRelPrintf("FakeGuest: the guest machine does not take its input: keys and mouse events are "
                               "dropped until it does\n");
            return;
        }
        m_cbInput += out.cb;
        m_cbQueued += out.cb;
        m_queue.push_back(std::move(out));
    }
    m_cv.notify_all();
}

bool MachineLinkSender::waitForRoom()
{
    std::unique_lock<std::mutex> lock(m_lock);
    // run() notifies after each send, and linkDown() and the destructor notify too, so the wait
    // also ends when no room will come.
    m_cv.wait(lock, [&] { return m_fStop || m_fDown || m_cbQueued <= kcbMaxQueued; });
    return !m_fStop && !m_fDown;
}

void MachineLinkSender::linkDown()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_fDown = true;
        m_queue.clear();
        m_cbQueued = m_cbInput = 0;
    }
    m_cv.notify_all();
}

// Built only at sending time, since keys() may add bytes while the entry is queued.
lk::Writer MachineLinkSender::keysFrame(const std::vector<uint8_t> &keys)
{
    lk::Writer w;
    w.U32(lk::kHost);
    w.U64(0);
    w.U32(lk::kHostKeyboard);
    w.Bytes(keys.data(), uint32_t(keys.size()));
    return w;
}

void MachineLinkSender::run()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;)
    {
        // A lost link does not end the thread: it sleeps here until the destructor sets m_fStop.
        m_cv.wait(lock, [&] { return m_fStop || (!m_fDown && !m_queue.empty()); });
        if (m_fStop)
            return;
        Outgoing out = std::move(m_queue.front());
        // Taken off the queue before unlocking, so keys() and pointer() cannot change an entry
        // being sent. Its bytes stay counted until the send is over.
        m_queue.pop_front();
        lock.unlock();
        bool const fSent = out.enmKind == Kind::Keys ? lk::SendFrame(m_fd, keysFrame(out.keys))
                                                     : lk::SendFrame(m_fd, out.frame, out.pieces);
        // The buffers an answer kept go as soon as it went, and so does their share.
        std::vector<lk::LinkBuffer>().swap(out.buffers);
        out.claim.Release();
        lock.lock();
        if (!fSent)
        {
            // The machine's end is gone: nothing queued will reach it.
            m_fDown = true;
            // Done here rather than through linkDown(), which would lock m_lock again.
            m_queue.clear();
            m_cbQueued = m_cbInput = 0;
            m_cv.notify_all();
            continue;
        }
        m_cbQueued -= out.cb;
        // Input is counted in both totals, other frames only in m_cbQueued.
        if (out.enmKind != Kind::Frame)
            m_cbInput -= out.cb;
        // Waits for all input to drain, not just for some room, so a machine hovering at the bound
        // does not fill the log with alternating messages.
        if (m_cDropped && !m_cbInput)
        {
            RTLogRelPrintf("FakeGuest: the guest machine takes its input again (%llu keys and mouse events were "
                           "dropped)\n", static_cast<unsigned long long>(m_cDropped));
            m_cDropped = 0;
        }
        m_cv.notify_all();   // room for the reader
    }
}
