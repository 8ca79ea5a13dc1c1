// Compressing a stream-optimized image's grains side by side (see vd-vmdk-grains.h).
//
// Linux notes: the number of workers follows the processors this process may run on
// (sched_getaffinity), so a process pinned to two of them starts two.
#include "vd-vmdk-grains.h"

#include <rt/err.h>

#include <zlib.h>

#include <algorithm>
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
 * compressing: the rest of it is stored (deflate's stored blocks, in the same zlib stream, which
 * every reader takes). Random or already compressed data costs deflate more time than any other
 * and gains nothing.
 */
constexpr size_t VMDK_PROBE_BYTES = 8192;
constexpr size_t VMDK_PROBE_MIN_GAIN_IN_64 = 2;

unsigned compressorCount()
{
    cpu_set_t Set;
    CPU_ZERO(&Set);
    int const cCpus = sched_getaffinity(0, sizeof(Set), &Set) == 0 ? CPU_COUNT(&Set) : 1;
    return cCpus <= 1 ? 0 : std::min<unsigned>(unsigned(cCpus), VMDK_MAX_COMPRESSORS);
}

/** One deflate state, reset between grains rather than made anew for each. */
class Deflater
{
public:
    Deflater() { m_fOk = deflateInit(&m_Stream, Z_BEST_SPEED) == Z_OK; }
    ~Deflater()
    {
        if (m_fOk)
            deflateEnd(&m_Stream);
    }
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    /**
     * Compresses cbIn bytes into pbOut (room for a little more than compressBound(cbIn)): the zlib stream's size,
     * or 0 on failure. The first bytes go first, flushed, which tells whether the grain is worth
     * compressing; if not, the rest is stored.
     */
    size_t compress(const uint8_t *pbIn, size_t cbIn, uint8_t *pbOut, size_t cbOutMax)
    {
        if (!m_fOk || deflateReset(&m_Stream) != Z_OK || deflateParams(&m_Stream, Z_BEST_SPEED, Z_DEFAULT_STRATEGY) != Z_OK)
            return 0;
        size_t const cbProbe = std::min(cbIn, VMDK_PROBE_BYTES);
        m_Stream.next_in = const_cast<uint8_t *>(pbIn);
        m_Stream.avail_in = uInt(cbProbe);
        m_Stream.next_out = pbOut;
        m_Stream.avail_out = uInt(cbOutMax);
        if (cbProbe < cbIn)
        {
            if (deflate(&m_Stream, Z_SYNC_FLUSH) != Z_OK || m_Stream.avail_in != 0)
                return 0;
            if (m_Stream.total_out + cbProbe * VMDK_PROBE_MIN_GAIN_IN_64 / 64 > cbProbe
                && deflateParams(&m_Stream, Z_NO_COMPRESSION, Z_DEFAULT_STRATEGY) != Z_OK)
                return 0;
            m_Stream.avail_in = uInt(cbIn - cbProbe);
        }
        return deflate(&m_Stream, Z_FINISH) == Z_STREAM_END ? cbOutMax - m_Stream.avail_out : 0;
    }

private:
    z_stream m_Stream = {};
    bool m_fOk = false;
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
    // The flush after the first part and the stored blocks cost a few bytes beyond what one
    // plain deflate of the grain might need.
    size_t const cbBound = compressBound(uLong(abRaw.size())) + 256;
    Grain.abOut.resize(VMDK_GRAIN_MARKER_BYTES + cbBound + 511);
    uint8_t *const pbData = &Grain.abOut[VMDK_GRAIN_MARKER_BYTES];
    size_t const cbData = Z.compress(abRaw.data(), abRaw.size(), pbData, cbBound);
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
