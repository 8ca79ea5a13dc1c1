// The grains of a stream-optimized VMDK image being written, compressed on a few threads.
// Each grain is an independent zlib stream, so they compress side by side; the image takes
// them back strictly in the order it handed them over, which is the order of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

/** A compressed grain's marker: its first sector (LBA) and its compressed size, then the data. */
constexpr size_t VMDK_GRAIN_MARKER_BYTES = 12;

/** A grain on its way through the compressor. */
struct VmdkGrain
{
    uint64_t iGrain = 0;
    /** In: the grain's bytes (a whole grain). */
    std::vector<uint8_t> abRaw;
    /** Out: the grain's marker (LBA, size), its zlib stream and zeros up to a whole sector. */
    std::vector<uint8_t> abOut;
    size_t cbOut = 0;
    /** Out: every byte of the grain is zero (nothing to write). */
    bool fZero = false;
    int rc = 0;
};

/**
 * Compresses grains into their on-disk form ("marker + zlib stream, padded to a sector"), on
 * up to four threads, or in the caller's thread on a machine with one processor. The caller
 * submits grains and takes finished ones back in submission order; a bounded number are in
 * flight, so memory stays flat whatever the disk's size. Buffers are recycled.
 */
class VmdkGrainCompressor
{
public:
    VmdkGrainCompressor(size_t cbGrain, uint64_t cGrainSectors);
    ~VmdkGrainCompressor();
    VmdkGrainCompressor(const VmdkGrainCompressor &) = delete;
    VmdkGrainCompressor &operator=(const VmdkGrainCompressor &) = delete;

    /** An empty grain whose raw buffer holds cbGrain bytes of no defined value. */
    std::unique_ptr<VmdkGrain> newGrain();
    /** Hands a filled grain over; it comes back from next() after those submitted before it. */
    void submit(std::unique_ptr<VmdkGrain> pGrain);
    /**
     * The oldest submitted grain once it is done: waits for it when fWait or when more grains
     * are in flight than the compressor keeps; else nullptr if it is not done yet (or none is
     * in flight).
     */
    std::unique_ptr<VmdkGrain> next(bool fWait);
    /** Gives a grain taken from next() back for reuse. */
    void recycle(std::unique_ptr<VmdkGrain> pGrain);
    /** Grains submitted and not yet taken back. */
    size_t inFlight() const;

private:
    struct State;
    std::unique_ptr<State> m_pState;
};
