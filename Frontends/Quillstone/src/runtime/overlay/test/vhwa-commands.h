// Builds 2D acceleration command records the way a guest driver lays them out, one after the
// other in a video memory buffer that ends at an inaccessible page (reading past it crashes).
#pragma once

#include <overlay/QuilVHWACommand.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

/** Video memory whose last byte is followed by an inaccessible page. */
class GuardedVram
{
public:
    // Rounds up to whole pages, adds one guard page and lets the memory end right before it. With
    // 4096-byte pages and cb = 10000 the mapping is 16384 bytes and m_pb lies 2288 bytes into it.
    // Its start is aligned to 8 bytes if cb is a multiple of 8.
    explicit GuardedVram(size_t cb) : m_cb(cb)
    {
        size_t const cbPage = size_t(sysconf(_SC_PAGESIZE));
        m_cbMap = (cb + cbPage - 1) / cbPage * cbPage + cbPage;
        m_pvMap = mmap(nullptr, m_cbMap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        mprotect(static_cast<uint8_t *>(m_pvMap) + m_cbMap - cbPage, cbPage, PROT_NONE);
        m_pb = static_cast<uint8_t *>(m_pvMap) + m_cbMap - cbPage - cb;
    }
    ~GuardedVram() { munmap(m_pvMap, m_cbMap); }
    // A copy would unmap the same pages twice.
    GuardedVram(const GuardedVram &) = delete;
    GuardedVram &operator=(const GuardedVram &) = delete;

    uint8_t *data() const { return m_pb; }
    // Offsets in the video memory are 32 bits wide, so the block has to stay below 4 GiB for this
    // to be exact.
    uint32_t size() const { return uint32_t(m_cb); }

private:
    size_t m_cb;
    size_t m_cbMap;
    void *m_pvMap;
    uint8_t *m_pb;
};

/** A surface description (the body of create, can-create and get-info). */
struct VhwaSurfaceDesc
{
    // The factories below add the pixel format bit to this default; a description filled by hand
    // has to set it itself.
    uint32_t flags = QUIL_VHWA_SD_CAPS;
    uint32_t width = 0, height = 0;
    uint32_t backBuffers = 0;
    uint32_t caps = 0;
    uint32_t pfFlags = 0, fourcc = 0, rgbBits = 0, rMask = 0, gMask = 0, bMask = 0;
    uint64_t handle = 0;
    uint64_t offset = QUIL_VHWA_NO_OFFSET;
    uint32_t dstOverlayKeyLow = 0, dstOverlayKeyHigh = 0;

    static VhwaSurfaceDesc primary32(uint32_t cx, uint32_t cy)
    {
        VhwaSurfaceDesc d;
        d.flags |= QUIL_VHWA_SD_PIXELFORMAT;
        d.width = cx, d.height = cy;
        d.caps = QUIL_VHWA_SCAPS_PRIMARYSURFACE;
        d.pfFlags = QUIL_VHWA_PF_RGB, d.rgbBits = 32, d.rMask = 0xff0000, d.gMask = 0xff00, d.bMask = 0xff;
        return d;
    }
    // Describes the format by its code, leaving the RGB bit count and masks at 0.
    static VhwaSurfaceDesc overlay(uint32_t uFourcc, uint32_t cx, uint32_t cy)
    {
        VhwaSurfaceDesc d;
        d.flags |= QUIL_VHWA_SD_PIXELFORMAT;
        d.width = cx, d.height = cy;
        d.caps = QUIL_VHWA_SCAPS_OVERLAY;
        d.pfFlags = QUIL_VHWA_PF_FOURCC, d.fourcc = uFourcc;
        return d;
    }
    // The offsets are the record's layout and do not follow the order of the fields: height comes
    // before width. The gaps are not written, so the memory must already be zeroed, as record()
    // does. The last field ends at byte 120, which the body has to cover.
    void write(const QuilVHWABody &b) const
    {
        b.setU32(0, flags);
        b.setU32(4, height);
        b.setU32(8, width);
        b.setU32(24, backBuffers);
        b.setU32(32, dstOverlayKeyLow);
        b.setU32(36, dstOverlayKeyHigh);
        b.setU32(64, pfFlags);
        b.setU32(68, fourcc);
        b.setU32(72, rgbBits);
        b.setU32(76, rMask);
        b.setU32(80, gMask);
        b.setU32(84, bMask);
        b.setU32(96, caps);
        b.setU64(104, handle);
        b.setU64(112, offset);
    }
};

/** Lays records out from the start of the video memory (or from a chosen offset). */
class VhwaCommandWriter
{
public:
    // Keeps a reference to the memory and does not own it, so the memory must outlive the writer.
    explicit VhwaCommandWriter(GuardedVram &vram, uint32_t offStart = 0) : m_vram(vram), m_off(offStart) {}

    /** A zeroed record of the type with cbBody bytes of body; the result starts as -1. */
    uint8_t *record(uint32_t uType, size_t cbBody)
    {
        size_t const cb = QUIL_VHWA_HDR_SIZE + cbBody;
        // Checked before anything is written, so a throw leaves memory and offset as they were.
        // The sum is formed in size_t.
        if (m_off + cb > m_vram.size())
            throw std::length_error("video memory full");
        uint8_t *pb = m_vram.data() + m_off;
        // After rewind() older records may still lie here; clearing them is what lets the builders
        // below write just the fields they need.
        std::memset(pb, 0, cb);
        QuilVHWABody(pb, cb).setU32(QUIL_VHWA_HDR_TYPE, uType);
        // Tells a record whose result was never written from one that was completed with 0.
        QuilVHWABody(pb, cb).setI32(QUIL_VHWA_HDR_RESULT, -1);
        // Starts the next record at a multiple of 8: a record of 61 bytes advances the offset by
        // 64. The offset may thus pass the end of the memory, in which case the next call throws.
        m_off += uint32_t((cb + 7) / 8 * 8);
        return pb;
    }
    /** A record placed so that its end is the end of the video memory. */
    uint8_t *recordAtEnd(uint32_t uType, size_t cbRecord)
    {
        // Here cbRecord includes the header, unlike cbBody in record(), and must not exceed the
        // memory. The offset does not move, so later records can overlap this one, and the result
        // field starts as 0.
        uint8_t *pb = m_vram.data() + m_vram.size() - cbRecord;
        std::memset(pb, 0, cbRecord);
        QuilVHWABody(pb, cbRecord).setU32(QUIL_VHWA_HDR_TYPE, uType);
        return pb;
    }
    // pb is the start of the record, as the builders return it; the header is skipped here.
    static QuilVHWABody body(uint8_t *pb, size_t cbBody) { return QuilVHWABody(pb + QUIL_VHWA_HDR_SIZE, cbBody); }

    uint8_t *create(const VhwaSurfaceDesc &desc)
    {
        uint8_t *pb = record(QuilVHWACmd_SurfaceCreate, QUIL_VHWA_SURFDESC_SIZE);
        desc.write(body(pb, QUIL_VHWA_SURFDESC_SIZE));
        return pb;
    }
    uint8_t *getInfo(const VhwaSurfaceDesc &desc)
    {
        uint8_t *pb = record(QuilVHWACmd_SurfaceGetInfo, QUIL_VHWA_SURFDESC_SIZE);
        desc.write(body(pb, QUIL_VHWA_SURFDESC_SIZE));
        return pb;
    }
    uint8_t *destroy(uint64_t uHandle)
    {
        uint8_t *pb = record(QuilVHWACmd_SurfaceDestroy, 8);
        body(pb, 8).setU64(0, uHandle);
        return pb;
    }
    /** Rectangles: left, top, right, bottom with right and bottom exclusive. */
    uint8_t *lock(uint64_t uHandle, uint64_t off, const int32_t *paRect = nullptr)
    {
        // The rectangle occupies bytes 24 to 39 and counts only through the flag at 20. Without a
        // rectangle both stay zero from record().
        uint8_t *pb = record(QuilVHWACmd_SurfaceLock, 40);
        QuilVHWABody const b = body(pb, 40);
        b.setU64(0, uHandle);
        b.setU64(8, off);
        if (paRect)
        {
            b.setU32(20, 1);
            for (int i = 0; i < 4; ++i)
                b.setI32(24 + 4 * size_t(i), paRect[i]);
        }
        return pb;
    }
    uint8_t *unlock(uint64_t uHandle, const int32_t *paRect = nullptr)
    {
        // Laid out differently from lock: there is no offset, the flag is at 8 and the rectangle
        // at 16 to 31.
        uint8_t *pb = record(QuilVHWACmd_SurfaceUnlock, 32);
        QuilVHWABody const b = body(pb, 32);
        b.setU64(0, uHandle);
        if (paRect)
        {
            b.setU32(8, 1);
            for (int i = 0; i < 4; ++i)
                b.setI32(16 + 4 * size_t(i), paRect[i]);
        }
        return pb;
    }
    uint8_t *flip(uint64_t uShow, uint64_t uOther)
    {
        // Two surface references of the same shape, at 16 and 32: a handle followed by an offset,
        // which is marked as not given.
        uint8_t *pb = record(QuilVHWACmd_SurfaceFlip, 72);
        QuilVHWABody const b = body(pb, 72);
        b.setU64(16, uShow);
        b.setU64(24, QUIL_VHWA_NO_OFFSET);
        b.setU64(32, uOther);
        b.setU64(40, QUIL_VHWA_NO_OFFSET);
        return pb;
    }
    uint8_t *overlayUpdate(uint64_t uDst, uint64_t uOverlay, uint32_t fFlags, const int32_t *paDst,
                           const int32_t *paSrc)
    {
        // The target takes bytes 0 to 31 and the overlay 32 to 63, each as handle, offset and
        // rectangle; the flags follow at 64. A null rectangle is written as four zeros.
        uint8_t *pb = record(QuilVHWACmd_OverlayUpdate, 136);
        QuilVHWABody const b = body(pb, 136);
        b.setU64(0, uDst);
        b.setU64(8, QUIL_VHWA_NO_OFFSET);
        b.setU64(32, uOverlay);
        b.setU64(40, QUIL_VHWA_NO_OFFSET);
        for (int i = 0; i < 4; ++i)
        {
            b.setI32(16 + 4 * size_t(i), paDst ? paDst[i] : 0);
            b.setI32(48 + 4 * size_t(i), paSrc ? paSrc[i] : 0);
        }
        b.setU32(64, fFlags);
        return pb;
    }
    uint8_t *queryInfo1(uint32_t uMajor, uint32_t uMinor, uint32_t uBuild)
    {
        uint8_t *pb = record(QuilVHWACmd_QueryInfo1, 40);
        QuilVHWABody const b = body(pb, 40);
        b.setU32(0, uMajor);
        b.setU32(4, uMinor);
        b.setU32(8, uBuild);
        return pb;
    }
    uint8_t *queryInfo2(uint32_t cRoom, size_t cbBody)
    {
        // The room claimed and the real body size are separate, so a test can make them disagree.
        // The body needs at least the 4 bytes of the count.
        uint8_t *pb = record(QuilVHWACmd_QueryInfo2, cbBody);
        body(pb, cbBody).setU32(0, cRoom);
        return pb;
    }
    uint8_t *simple(uint32_t uType) { return record(uType, 0); }

    uint32_t offset() const noexcept { return m_off; }
    // Moves the offset without clearing anything. Records written afterwards can overwrite those
    // that earlier pointers refer to.
    void rewind(uint32_t off = 0) noexcept { m_off = off; }

private:
    GuardedVram &m_vram;
    uint32_t m_off;
};

inline int32_t vhwaResult(const uint8_t *pb)
{
    int32_t rc;
    // Copied bytewise because a record from recordAtEnd() may start at an address that is not
    // aligned for an int32_t.
    std::memcpy(&rc, pb + QUIL_VHWA_HDR_RESULT, sizeof(rc));
    return rc;
}

inline uint32_t vhwaFlags(const uint8_t *pb)
{
    uint32_t f;
    std::memcpy(&f, pb + QUIL_VHWA_HDR_FLAGS, sizeof(f));
    return f;
}
