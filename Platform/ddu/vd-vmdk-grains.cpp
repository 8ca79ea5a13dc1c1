// Compressing a stream-optimized image's grains side by side (see vd-vmdk-grains.h).
//
// Linux notes: the number of workers follows the processors this process may run on
// (sched_getaffinity), so a process pinned to two of them starts two.
#include "vd-vmdk-grains.h"

#include <rt/err.h>

#include <libdeflate.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <sched.h>

namespace {

constexpr unsigned VMDK_MAX_COMPRESSORS = 4;
/**
 * A grain whose first VMDK_PROBE_BYTES shrink by less than this many bytes in 64 is not worth
 * compressing: it is stored (deflate's stored blocks in its zlib stream, which every reader
 * takes). Random or already compressed data costs deflate more time than any other and gains
 * nothing. Bytes whose frequencies alone (their entropy in bits a byte) save at least twice
 * that much are compressed without trying: counting them costs a tenth of deflating them.
 */
constexpr size_t VMDK_PROBE_BYTES = 8192;
constexpr size_t VMDK_PROBE_MIN_GAIN_IN_64 = 2;
constexpr double VMDK_SURE_GAIN_BITS = 8.0 - 8.0 * 2 * VMDK_PROBE_MIN_GAIN_IN_64 / 64;
/** The largest stored block deflate has, and what each costs beside its bytes. */
constexpr size_t VMDK_STORED_BLOCK_MAX = 65535;
constexpr size_t VMDK_STORED_BLOCK_HEADER = 5;
/** A zlib stream's header (deflate, 32 KiB window, fastest level, no dictionary) and trailer. */
constexpr uint8_t VMDK_ZLIB_HEADER[2] = {0x78, 0x01};
constexpr size_t VMDK_ZLIB_TRAILER = 4;

unsigned compressorCount()
{
    cpu_set_t Set;
    CPU_ZERO(&Set);
    int const cCpus = sched_getaffinity(0, sizeof(Set), &Set) == 0 ? CPU_COUNT(&Set) : 1;
    return cCpus <= 1 ? 0 : std::min<unsigned>(unsigned(cCpus), VMDK_MAX_COMPRESSORS);
}

/** The size of cbIn bytes as one zlib stream of stored blocks. */
size_t storedSize(size_t cbIn)
{
    size_t const cBlocks = std::max<size_t>(1, (cbIn + VMDK_STORED_BLOCK_MAX - 1) / VMDK_STORED_BLOCK_MAX);
    return sizeof(VMDK_ZLIB_HEADER) + cBlocks * VMDK_STORED_BLOCK_HEADER + cbIn + VMDK_ZLIB_TRAILER;
}

/** The entropy of cb bytes (cb > 0) in bits a byte: what coding each byte alone needs at least. */
double byteEntropy(const uint8_t *pb, size_t cb)
{
    // Four tables, so that a run of one byte value does not wait on its own counts.
    uint32_t acCounts[4][256] = {};
    size_t i = 0;
    for (; i + 4 <= cb; i += 4)
    {
        acCounts[0][pb[i]]++;
        acCounts[1][pb[i + 1]]++;
        acCounts[2][pb[i + 2]]++;
        acCounts[3][pb[i + 3]]++;
    }
    for (; i < cb; i++)
        acCounts[0][pb[i]]++;
    double dSum = 0; // sum of c * log2(c); the entropy is log2(cb) - dSum / cb
    for (unsigned b = 0; b < 256; b++)
    {
        uint32_t const c = acCounts[0][b] + acCounts[1][b] + acCounts[2][b] + acCounts[3][b];
        if (c)
            dSum += c * std::log2(double(c));
    }
    return std::log2(double(cb)) - dSum / double(cb);
}

/** One compressor at deflate's fastest level, used grain after grain. */
class Deflater
{
public:
    Deflater() : m_pCompressor(libdeflate_alloc_compressor(1)) {}
    ~Deflater() { libdeflate_free_compressor(m_pCompressor); }
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    /** Room compress() needs for cbIn bytes, or 0 when there is no compressor. */
    size_t bound(size_t cbIn) const
    {
        return m_pCompressor ? std::max(libdeflate_zlib_compress_bound(m_pCompressor, cbIn), storedSize(cbIn)) : 0;
    }

    /**
     * Compresses cbIn bytes into pbOut (room for bound(cbIn)) as one zlib stream: its size, or 0
     * on failure. Unless the first bytes' frequencies show that the grain shrinks, they are
     * tried on their own first, which tells whether it is worth compressing; if not, it is stored.
     */
    size_t compress(const uint8_t *pbIn, size_t cbIn, uint8_t *pbOut, size_t cbOutMax)
    {
        if (!m_pCompressor || cbOutMax < bound(cbIn))
            return 0;
        if (cbIn > VMDK_PROBE_BYTES && byteEntropy(pbIn, VMDK_PROBE_BYTES) > VMDK_SURE_GAIN_BITS)
        {
            if (m_abProbe.empty())
                m_abProbe.resize(libdeflate_zlib_compress_bound(m_pCompressor, VMDK_PROBE_BYTES));
            size_t const cbProbe =
                libdeflate_zlib_compress(m_pCompressor, pbIn, VMDK_PROBE_BYTES, m_abProbe.data(), m_abProbe.size());
            if (cbProbe == 0 || cbProbe + VMDK_PROBE_BYTES * VMDK_PROBE_MIN_GAIN_IN_64 / 64 > VMDK_PROBE_BYTES)
                return store(pbIn, cbIn, pbOut);
        }
        return libdeflate_zlib_compress(m_pCompressor, pbIn, cbIn, pbOut, cbOutMax);
    }

private:
    /** cbIn bytes as a zlib stream of stored blocks: storedSize(cbIn) bytes at pbOut. */
    static size_t store(const uint8_t *pbIn, size_t cbIn, uint8_t *pbOut)
    {
        uint8_t *pb = pbOut;
        memcpy(pb, VMDK_ZLIB_HEADER, sizeof(VMDK_ZLIB_HEADER));
        pb += sizeof(VMDK_ZLIB_HEADER);
        size_t off = 0;
        do
        {
            size_t const cbBlock = std::min(cbIn - off, VMDK_STORED_BLOCK_MAX);
            bool const fLast = off + cbBlock == cbIn;
            // The block's header bits (last block, type 0) and its padding to a byte, then the
            // length and its complement, little-endian.
            pb[0] = fLast ? 1 : 0;
            pb[1] = uint8_t(cbBlock), pb[2] = uint8_t(cbBlock >> 8);
            pb[3] = uint8_t(~cbBlock), pb[4] = uint8_t(~cbBlock >> 8);
            memcpy(pb + VMDK_STORED_BLOCK_HEADER, pbIn + off, cbBlock);
            pb += VMDK_STORED_BLOCK_HEADER + cbBlock;
            off += cbBlock;
        } while (off < cbIn);
        uint32_t const uAdler = libdeflate_adler32(1, pbIn, cbIn);
        pb[0] = uint8_t(uAdler >> 24), pb[1] = uint8_t(uAdler >> 16), pb[2] = uint8_t(uAdler >> 8), pb[3] = uint8_t(uAdler);
        return size_t(pb + VMDK_ZLIB_TRAILER - pbOut);
    }

    libdeflate_compressor *const m_pCompressor;
    std::vector<uint8_t> m_abProbe;
};

/** Turns a grain's raw bytes into its marker, zlib stream and sector padding. */
void compressGrain(VmdkGrain &Grain, uint64_t cGrainSectors, Deflater &Z)
{
    std::vector<uint8_t> const &abRaw = Grain.abRaw;
    Grain.fZero = std::all_of(abRaw.begin(), abRaw.end(), [](uint8_t b) { return b == 0; });
    Grain.cbOut = 0;
    Grain.rc = VINF_SUCCESS;
    if (Grain.fZero)
        return;
    size_t const cbBound = Z.bound(abRaw.size());
    Grain.abOut.resize(VMDK_GRAIN_MARKER_BYTES + cbBound + 511);
    uint8_t *const pbData = &Grain.abOut[VMDK_GRAIN_MARKER_BYTES];
    size_t const cbData = cbBound ? Z.compress(abRaw.data(), abRaw.size(), pbData, cbBound) : 0;
    if (cbData == 0)
    {
        Grain.rc = VERR_NO_MEMORY;
        return;
    }
    uint64_t const uLba = Grain.iGrain * cGrainSectors;
    uint32_t const cbSize = uint32_t(cbData);
    memcpy(&Grain.abOut[0], &uLba, 8);
    memcpy(&Grain.abOut[8], &cbSize, 4);
    size_t const cbUsed = VMDK_GRAIN_MARKER_BYTES + cbData;
    Grain.cbOut = (cbUsed + 511) / 512 * 512;
    memset(&Grain.abOut[cbUsed], 0, Grain.cbOut - cbUsed); // only the last sector's tail
}

} // namespace

struct VmdkGrainCompressor::State
{
    struct Job
    {
        std::unique_ptr<VmdkGrain> pGrain;
        bool fDone = false;
    };

    size_t cbGrain;
    uint64_t cGrainSectors;
    size_t cMaxInFlight;
    mutable std::mutex Mutex;
    std::condition_variable WorkCond, DoneCond;
    /** In submission order; references stay valid while other jobs are added and taken. */
    std::deque<Job> Jobs;
    size_t iNextUnstarted = 0;
    bool fStop = false;
    std::vector<std::unique_ptr<VmdkGrain>> Spare;
    std::vector<std::thread> Workers;
    /** The caller's own deflater when there are no workers. */
    std::unique_ptr<Deflater> pInline;

    void work()
    {
        Deflater Z;
        std::unique_lock<std::mutex> Lock(Mutex);
        for (;;)
        {
            WorkCond.wait(Lock, [this] { return fStop || iNextUnstarted < Jobs.size(); });
            if (fStop)
                return;
            Job &J = Jobs[iNextUnstarted++];
            Lock.unlock();
            compressGrain(*J.pGrain, cGrainSectors, Z);
            Lock.lock();
            J.fDone = true;
            if (&J == &Jobs.front())
                DoneCond.notify_all();
        }
    }
};

VmdkGrainCompressor::VmdkGrainCompressor(size_t cbGrain, uint64_t cGrainSectors) : m_pState(new State)
{
    State &S = *m_pState;
    S.cbGrain = cbGrain;
    S.cGrainSectors = cGrainSectors;
    unsigned const cWorkers = compressorCount();
    S.cMaxInFlight = cWorkers * 2;
    if (cWorkers == 0)
        S.pInline.reset(new Deflater);
    for (unsigned i = 0; i < cWorkers; i++)
        S.Workers.emplace_back([&S] { S.work(); });
}

VmdkGrainCompressor::~VmdkGrainCompressor()
{
    State &S = *m_pState;
    {
        std::lock_guard<std::mutex> Lock(S.Mutex);
        S.fStop = true;
    }
    S.WorkCond.notify_all();
    for (std::thread &T : S.Workers)
        T.join();
}

std::unique_ptr<VmdkGrain> VmdkGrainCompressor::newGrain()
{
    State &S = *m_pState;
    std::unique_ptr<VmdkGrain> pGrain;
    {
        std::lock_guard<std::mutex> Lock(S.Mutex);
        if (!S.Spare.empty())
        {
            pGrain = std::move(S.Spare.back());
            S.Spare.pop_back();
        }
    }
    if (!pGrain)
    {
        pGrain.reset(new VmdkGrain);
        pGrain->abRaw.resize(S.cbGrain);
    }
    return pGrain;
}

void VmdkGrainCompressor::submit(std::unique_ptr<VmdkGrain> pGrain)
{
    State &S = *m_pState;
    if (S.pInline)
    {
        compressGrain(*pGrain, S.cGrainSectors, *S.pInline);
        std::lock_guard<std::mutex> Lock(S.Mutex);
        S.Jobs.push_back({std::move(pGrain), true});
        S.iNextUnstarted = S.Jobs.size();
        return;
    }
    {
        std::lock_guard<std::mutex> Lock(S.Mutex);
        S.Jobs.push_back({std::move(pGrain), false});
    }
    S.WorkCond.notify_one();
}

std::unique_ptr<VmdkGrain> VmdkGrainCompressor::next(bool fWait)
{
    State &S = *m_pState;
    std::unique_lock<std::mutex> Lock(S.Mutex);
    if (S.Jobs.empty())
        return nullptr;
    if (fWait || S.Jobs.size() > S.cMaxInFlight)
        S.DoneCond.wait(Lock, [&S] { return S.Jobs.front().fDone; });
    if (!S.Jobs.front().fDone)
        return nullptr;
    std::unique_ptr<VmdkGrain> pGrain = std::move(S.Jobs.front().pGrain);
    S.Jobs.pop_front();
    S.iNextUnstarted--;
    return pGrain;
}

void VmdkGrainCompressor::recycle(std::unique_ptr<VmdkGrain> pGrain)
{
    State &S = *m_pState;
    std::lock_guard<std::mutex> Lock(S.Mutex);
    if (S.Spare.size() <= S.cMaxInFlight + 1)
        S.Spare.push_back(std::move(pGrain));
}

size_t VmdkGrainCompressor::inFlight() const
{
    State &S = *m_pState;
    std::lock_guard<std::mutex> Lock(S.Mutex);
    return S.Jobs.size();
}
