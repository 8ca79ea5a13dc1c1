// The writer's data records and the threads that encode and pass them on.
//
// Linux notes:
// - The encoders are as many as the processors the saving thread may run on (its affinity
//   mask) less one, at most four: a save pinned to one processor encodes in place.
#include "ssm-records.h"

#include <rt/err.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include <pthread.h>
#include <sched.h>

namespace ssm {

namespace {

constexpr unsigned kMaxEncoders = 4;

/** Record type byte and size in the variable-length size encoding (up to 3 bytes here). */
size_t putRecHdr(uint8_t *pb, uint8_t bType, uint32_t cb) noexcept
{
    pb[0] = static_cast<uint8_t>(0x80 | kRecFlagImportant | bType);
    if (cb < 0x80)
    {
        pb[1] = static_cast<uint8_t>(cb);
        return 2;
    }
    if (cb < 0x800)
    {
        pb[1] = static_cast<uint8_t>(0xc0 | (cb >> 6));
        pb[2] = static_cast<uint8_t>(0x80 | (cb & 0x3f));
        return 3;
    }
    pb[1] = static_cast<uint8_t>(0xe0 | (cb >> 12));
    pb[2] = static_cast<uint8_t>(0x80 | ((cb >> 6) & 0x3f));
    pb[3] = static_cast<uint8_t>(0x80 | (cb & 0x3f));
    return 4;
}

bool allZero(const uint8_t *pb, size_t cb) noexcept
{
    return pb[0] == 0 && std::memcmp(pb, pb + 1, cb - 1) == 0;
}

/** One block of at most 4 KiB as a zero, LZF or raw record. */
size_t encodeBlock(LzfTable &table, const uint8_t *pb, size_t cb, uint8_t *pbOut) noexcept
{
    if (cb % 1024 == 0)
    {
        uint8_t const cKb = static_cast<uint8_t>(cb / 1024);
        if (allZero(pb, cb))
        {
            size_t cbHdr = putRecHdr(pbOut, kRecTypeZero, 1);
            pbOut[cbHdr] = cKb;
            return cbHdr + 1;
        }
        // Only a block that shrinks is worth a compressed record.
        uint8_t abCompr[kDataBuffer];
        size_t const cbCompr = lzfEncode(table, pb, cb, abCompr, cb - 1);
        if (cbCompr)
        {
            size_t cbHdr = putRecHdr(pbOut, kRecTypeLzf, static_cast<uint32_t>(cbCompr + 1));
            pbOut[cbHdr] = cKb;
            std::memcpy(pbOut + cbHdr + 1, abCompr, cbCompr);
            return cbHdr + 1 + cbCompr;
        }
    }
    size_t cbHdr = putRecHdr(pbOut, kRecTypeRaw, static_cast<uint32_t>(cb));
    std::memcpy(pbOut + cbHdr, pb, cb);
    return cbHdr + cb;
}

unsigned processorsToRunOn() noexcept
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return 1;
    return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
}

}  // namespace

size_t encodeRecords(LzfTable &table, const uint8_t *pb, size_t cb, uint8_t *pbOut) noexcept
{
    table = LzfTable{};
    size_t cbOut = 0;
    for (size_t off = 0; off < cb; off += kDataBuffer)
        cbOut += encodeBlock(table, pb + off, std::min(cb - off, kDataBuffer), pbOut + cbOut);
    return cbOut;
}

RecordWriter::RecordWriter(RecordSink sink) : m_sink(std::move(sink)), m_pCur(new (std::nothrow) Batch)
{
    m_cBatches = 1;
}

void RecordWriter::noteFailure(int rc)
{
    int rcOld = VINF_SUCCESS;
    if (RT_FAILURE(rc))
        m_rcSink.compare_exchange_strong(rcOld, rc);
}

RecordWriter::~RecordWriter()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_fStop = true;
    }
    m_cvWork.notify_all();
    m_cvWrite.notify_all();
    for (auto &thread : m_threads)
        thread.join();
}

int RecordWriter::put(const void *pv, size_t cb, bool fMayWait)
{
    if (!m_pCur || !m_pCur->valid())
        return VERR_NO_MEMORY;
    if (fMayWait)
        catchUp();
    auto pb = static_cast<const uint8_t *>(pv);
    while (cb > 0)
    {
        size_t const cbChunk = std::min(cb, kBatchBytes - m_pCur->cbIn);
        std::memcpy(&m_pCur->abIn[m_pCur->cbIn], pb, cbChunk);
        m_pCur->cbIn += cbChunk;
        pb += cbChunk;
        cb -= cbChunk;
        if (m_pCur->cbIn == kBatchBytes)
        {
            if (!m_fTriedThreads)
            {
                m_fTriedThreads = true;
                startThreads();
            }
            if (int rc = submit(fMayWait); RT_FAILURE(rc))
                return rc;
        }
    }
    return m_rcSink.load();
}

/** What puts that could not wait left: the batches they kept, or too many on their way. */
void RecordWriter::catchUp()
{
    while (!m_held.empty())
    {
        std::unique_ptr<Batch> p = std::move(m_held.front());
        m_held.pop_front();
        encodeInPlace(*p);
        std::lock_guard<std::mutex> guard(m_lock);
        m_free.push_back(std::move(p));
    }
    if (!m_threads.empty())
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_cvDone.wait(lock, [this] { return m_inOrder.size() < m_cMaxBatches; });
    }
}

int RecordWriter::flush()
{
    if (!m_pCur || !m_pCur->valid())
        return VERR_NO_MEMORY;
    catchUp();
    if (m_pCur->cbIn)
    {
        int rc = submit(true);
        if (RT_FAILURE(rc))
            return rc;
    }
    std::unique_lock<std::mutex> lock(m_lock);
    m_cvDone.wait(lock, [this] { return m_inOrder.empty() && !m_fWriting; });
    return m_rcSink.load();
}

void RecordWriter::abandon()
{
    if (m_pCur)
        m_pCur->cbIn = 0;
    std::unique_lock<std::mutex> lock(m_lock);
    for (auto &p : m_held)
    {
        p->cbIn = 0;
        m_free.push_back(std::move(p));
    }
    m_held.clear();
    m_fDiscard = true;
    m_cvDone.wait(lock, [this] { return m_inOrder.empty() && !m_fWriting; });
    m_fDiscard = false;
}

/** Encodes the batch on this thread and passes it on (unless the sink failed before). */
int RecordWriter::encodeInPlace(Batch &batch)
{
    int rc = m_rcSink.load();
    if (RT_SUCCESS(rc))
    {
        batch.cbOut = encodeRecords(m_table, batch.abIn.get(), batch.cbIn, batch.abOut.get());
        rc = m_sink(batch.abOut.get(), batch.cbOut);
    }
    batch.cbIn = 0;
    noteFailure(rc);
    return m_rcSink.load();
}

int RecordWriter::submit(bool fMayWait)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_threads.empty() || (m_inOrder.empty() && !m_fWriting && m_pCur->cbIn < kBatchBytes))
    {
        if (!fMayWait)
        {
            // Kept for the next put that may wait (in order: every held batch is full).
            m_held.push_back(std::move(m_pCur));
            m_pCur = takeFree(lock, false);
            return m_pCur ? m_rcSink.load() : VERR_NO_MEMORY;
        }
        // Encoded in place: nothing is in flight that it would overtake (a short batch, which
        // only a flush submits, is not worth a hand-over).
        lock.unlock();
        return encodeInPlace(*m_pCur);
    }
    // Batches kept while there were no threads go first (the threads start with the first full
    // batch, so there are none such; kept for order's sake).
    bool const fMore = !m_held.empty();
    for (auto &p : m_held)
    {
        m_toEncode.push_back(p.get());
        m_inOrder.push_back(std::move(p));
    }
    m_held.clear();
    m_toEncode.push_back(m_pCur.get());
    m_inOrder.push_back(std::move(m_pCur));
    if (fMore)
        m_cvWork.notify_all();
    else
        m_cvWork.notify_one();
    m_pCur = takeFree(lock, fMayWait);
    return m_pCur ? m_rcSink.load() : VERR_NO_MEMORY;
}

std::unique_ptr<RecordWriter::Batch> RecordWriter::takeFree(std::unique_lock<std::mutex> &lock, bool fMayWait)
{
    if (m_free.empty() && (m_cBatches < m_cMaxBatches + 1 || !fMayWait))
    {
        m_cBatches++;
        lock.unlock();
        std::unique_ptr<Batch> pNew(new (std::nothrow) Batch);
        lock.lock();
        if (pNew && pNew->valid())
            return pNew;
        m_cBatches--;
        if (!fMayWait)
            return nullptr;
        m_cMaxBatches = std::max<size_t>(1, std::min(m_cMaxBatches, m_cBatches - 1));   // make do
    }
    m_cvDone.wait(lock, [this] { return !m_free.empty(); });
    auto p = std::move(m_free.back());
    m_free.pop_back();
    return p;
}

int RecordWriter::startThreads()
{
    unsigned const cEncoders = std::min(processorsToRunOn() - 1, kMaxEncoders);
    if (cEncoders == 0)
        return VINF_SUCCESS;
    m_cMaxBatches = 4 * cEncoders + 4;
    try
    {
        m_threads.emplace_back([this] { writerLoop(); });
        pthread_setname_np(m_threads.back().native_handle(), "SSM-write");
        for (unsigned i = 0; i < cEncoders; i++)
        {
            m_threads.emplace_back([this] { encoderLoop(); });
            pthread_setname_np(m_threads.back().native_handle(), "SSM-encode");
        }
    }
    catch (const std::system_error &)
    {
        // Without the writer nothing would leave; with it, fewer encoders still work.
        if (m_threads.empty())
            return VINF_SUCCESS;
        if (m_threads.size() == 1)
        {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_fStop = true;
            }
            m_cvWrite.notify_all();
            m_threads.back().join();
            m_threads.clear();
            m_fStop = false;
        }
    }
    return VINF_SUCCESS;
}

void RecordWriter::encoderLoop()
{
    auto pTable = std::make_unique<LzfTable>();
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;)
    {
        m_cvWork.wait(lock, [this] { return m_fStop || !m_toEncode.empty(); });
        if (m_fStop)
            return;
        Batch *p = m_toEncode.front();
        m_toEncode.pop_front();
        bool const fDrop = m_fDiscard || RT_FAILURE(m_rcSink);
        lock.unlock();
        p->cbOut = fDrop ? 0 : encodeRecords(*pTable, p->abIn.get(), p->cbIn, p->abOut.get());
        lock.lock();
        p->fEncoded = true;
        if (p == m_inOrder.front().get())
            m_cvWrite.notify_one();
    }
}

void RecordWriter::writerLoop()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;)
    {
        m_cvWrite.wait(lock, [this] { return m_fStop || (!m_inOrder.empty() && m_inOrder.front()->fEncoded); });
        if (m_fStop)
            return;
        std::unique_ptr<Batch> p = std::move(m_inOrder.front());
        m_inOrder.pop_front();
        m_fWriting = true;
        bool const fDrop = m_fDiscard;
        int rc = m_rcSink.load();
        lock.unlock();
        if (RT_SUCCESS(rc) && !fDrop)
            rc = m_sink(p->abOut.get(), p->cbOut);
        noteFailure(rc);
        lock.lock();
        m_fWriting = false;
        p->cbIn = 0;
        p->fEncoded = false;
        if (m_cBatches > m_cMaxBatches + 1)
        {
            m_cBatches--;   // one that a put which could not wait made
            lock.unlock();
            p.reset();
            lock.lock();
        }
        else
            m_free.push_back(std::move(p));
        m_cvDone.notify_all();
    }
}

}  // namespace ssm
