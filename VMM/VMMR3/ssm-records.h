// The writer's data records: a unit's data cut into 4 KiB blocks, each a zero, LZF or raw record.
// Large units are encoded in batches on worker threads beside the thread that puts the data,
// and a writer thread hands the batches' records to the stream in the order they were put.
#pragma once

#include "ssm-format.h"
#include "ssm-lzf.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace ssm {

inline constexpr size_t kBatchBlocks = 256;
inline constexpr size_t kBatchBytes = kBatchBlocks * kDataBuffer;
/** The most a record takes: a 4-byte header and a raw block. */
inline constexpr size_t kRecordMax = 4 + kDataBuffer;
inline constexpr size_t kBatchRecordsMax = kBatchBlocks * kRecordMax;

/**
 * Encodes cb bytes as records, one per 4 KiB block (the last block may be shorter) into pbOut,
 * which holds at least one kRecordMax per block. The table starts empty, so the same bytes give
 * the same records wherever and whenever they are encoded. Returns the bytes written.
 */
size_t encodeRecords(LzfTable &table, const uint8_t *pb, size_t cb, uint8_t *pbOut) noexcept;

/** Takes a batch's records in stream order; a failure drops every later batch. */
using RecordSink = std::function<int(const uint8_t *pb, size_t cb)>;

/**
 * Collects a unit's data and turns it into records. With more than one processor to run on,
 * full batches go to encoder threads (started with the first full batch) and a writer thread
 * passes them to the sink in order; otherwise each batch is encoded and passed on in place.
 * One thread puts and flushes; the sink runs on the writer thread while batches are in flight.
 */
class RecordWriter
{
public:
    explicit RecordWriter(RecordSink sink);
    /** Stops the threads; what was not flushed is dropped. */
    ~RecordWriter();
    RecordWriter(const RecordWriter &) = delete;
    RecordWriter &operator=(const RecordWriter &) = delete;

    /**
     * Appends data. Returns the first failure of the sink (or VERR_NO_MEMORY). Unless fMayWait
     * is false, the put waits for the threads (or the sink) when enough is on its way already;
     * a put that may not wait takes more memory instead, and the next one that may makes up.
     */
    int put(const void *pv, size_t cb, bool fMayWait = true);
    /** Passes everything put so far to the sink and waits for it; the first failure or success. */
    int flush();
    /** Drops what was put and not yet passed on, waiting for a batch being passed on. */
    void abandon();

private:
    struct Batch
    {
        std::unique_ptr<uint8_t[]> abIn{new (std::nothrow) uint8_t[kBatchBytes]};
        std::unique_ptr<uint8_t[]> abOut{new (std::nothrow) uint8_t[kBatchRecordsMax]};
        bool valid() const { return abIn && abOut; }
        size_t cbIn = 0;
        size_t cbOut = 0;
        bool fEncoded = false;
    };

    int submit(bool fMayWait);
    int encodeInPlace(Batch &batch);
    void catchUp();
    int startThreads();
    void encoderLoop();
    void writerLoop();
    void noteFailure(int rc);
    std::unique_ptr<Batch> takeFree(std::unique_lock<std::mutex> &lock, bool fMayWait);

    RecordSink m_sink;
    std::unique_ptr<Batch> m_pCur;
    LzfTable m_table;                           // the putting thread's, for batches encoded in place
    bool m_fTriedThreads = false;

    std::mutex m_lock;
    std::condition_variable m_cvWork;           // encoders: a batch to encode, or stop
    std::condition_variable m_cvWrite;          // writer: the oldest batch is encoded, or stop
    std::condition_variable m_cvDone;           // putter: a batch came free or all is written
    std::deque<Batch *> m_toEncode;
    std::deque<std::unique_ptr<Batch>> m_inOrder;   // every batch in flight, oldest first
    std::vector<std::unique_ptr<Batch>> m_free;
    std::deque<std::unique_ptr<Batch>> m_held;     // full, without threads, kept by puts that may not wait
    size_t m_cBatches = 0;                      // made so far (in flight, held, free or being filled)
    size_t m_cMaxBatches = 1;                   // in flight before a put waits (more while some may not)
    bool m_fWriting = false;
    bool m_fDiscard = false;                    // abandon() is dropping what is in flight
    bool m_fStop = false;
    std::atomic<int> m_rcSink{0};              // the sink's first failure
    std::vector<std::thread> m_threads;
};

}  // namespace ssm
