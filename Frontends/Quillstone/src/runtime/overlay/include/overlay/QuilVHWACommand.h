// The 2D acceleration command record: a 48-byte header and a body laid out by command type, all
// little-endian, in guest video memory or (for the overlay's own commands) in host memory. Every
// field is read through QuilVHWABody, which never reads or writes outside the bytes it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

/** Command types. */
enum QuilVHWACommandType : uint32_t
{
    QuilVHWACmd_SurfaceCanCreate = 1,
    QuilVHWACmd_SurfaceCreate = 2,
    QuilVHWACmd_SurfaceDestroy = 3,
    QuilVHWACmd_SurfaceLock = 4,
    QuilVHWACmd_SurfaceUnlock = 5,
    QuilVHWACmd_SurfaceBlit = 6,
    QuilVHWACmd_SurfaceFlip = 7,
    QuilVHWACmd_OverlayUpdate = 8,
    QuilVHWACmd_OverlaySetPosition = 9,
    QuilVHWACmd_ColorKeySet = 10,
    QuilVHWACmd_QueryInfo1 = 11,
    QuilVHWACmd_QueryInfo2 = 12,
    QuilVHWACmd_Enable = 13,
    QuilVHWACmd_Disable = 14,
    QuilVHWACmd_HostConstruct = 15,
    QuilVHWACmd_HostReset = 16,
    QuilVHWACmd_SurfaceGetInfo = 17,
    QuilVHWACmd_HostDisable = 21,
    QuilVHWACmd_HostEnable = 22,
    QuilVHWACmd_HostSave = 23,
    QuilVHWACmd_HostLoad = 24,
};

/** Header layout. */
inline constexpr size_t QUIL_VHWA_HDR_TYPE = 0;
inline constexpr size_t QUIL_VHWA_HDR_RESULT = 4;
inline constexpr size_t QUIL_VHWA_HDR_FLAGS = 12;
inline constexpr size_t QUIL_VHWA_HDR_ROUTINE = 16;
inline constexpr size_t QUIL_VHWA_HDR_ARGUMENT = 24;
inline constexpr size_t QUIL_VHWA_HDR_SIZE = 48;

/** Header flags. */
inline constexpr uint32_t QUIL_VHWA_F_ASYNC = 0x10000;
inline constexpr uint32_t QUIL_VHWA_F_HOST_BUILT = 0x10000000;

/** VRAM offset meaning "none given". */
inline constexpr uint64_t QUIL_VHWA_NO_OFFSET = ~uint64_t(0);

/** Description flags. */
inline constexpr uint32_t QUIL_VHWA_SD_CAPS = 0x1;
inline constexpr uint32_t QUIL_VHWA_SD_PIXELFORMAT = 0x1000;
inline constexpr uint32_t QUIL_VHWA_SD_CKDESTOVERLAY = 0x2000;
inline constexpr uint32_t QUIL_VHWA_SD_CKDESTBLT = 0x4000;
inline constexpr uint32_t QUIL_VHWA_SD_CKSRCOVERLAY = 0x8000;
inline constexpr uint32_t QUIL_VHWA_SD_CKSRCBLT = 0x10000;
/** Pixel-format flags. */
inline constexpr uint32_t QUIL_VHWA_PF_FOURCC = 0x4;
inline constexpr uint32_t QUIL_VHWA_PF_RGB = 0x40;
/** Surface capabilities. */
inline constexpr uint32_t QUIL_VHWA_SCAPS_COMPLEX = 0x8;
inline constexpr uint32_t QUIL_VHWA_SCAPS_OFFSCREENPLAIN = 0x40;
inline constexpr uint32_t QUIL_VHWA_SCAPS_OVERLAY = 0x80;
inline constexpr uint32_t QUIL_VHWA_SCAPS_PRIMARYSURFACE = 0x200;
inline constexpr uint32_t QUIL_VHWA_SCAPS_FLIP = 0x8000;
/** Overlay flags. */
inline constexpr uint32_t QUIL_VHWA_OVER_HIDE = 0x200;
inline constexpr uint32_t QUIL_VHWA_OVER_KEYDEST = 0x400;
inline constexpr uint32_t QUIL_VHWA_OVER_KEYDESTOVERRIDE = 0x800;
inline constexpr uint32_t QUIL_VHWA_OVER_KEYSRC = 0x1000;
inline constexpr uint32_t QUIL_VHWA_OVER_KEYSRCOVERRIDE = 0x2000;
inline constexpr uint32_t QUIL_VHWA_OVER_SHOW = 0x4000;
/** Colour-key selection of ColorKeySet. */
inline constexpr uint32_t QUIL_VHWA_CKEY_DESTBLT = 0x2;
inline constexpr uint32_t QUIL_VHWA_CKEY_DESTOVERLAY = 0x4;
inline constexpr uint32_t QUIL_VHWA_CKEY_SRCBLT = 0x8;
inline constexpr uint32_t QUIL_VHWA_CKEY_SRCOVERLAY = 0x10;

/** Size of a surface description. */
inline constexpr size_t QUIL_VHWA_SURFDESC_SIZE = 120;

/**
 * A bounded view of a command body (or any record): reads outside it give 0 and writes are
 * dropped, so a handler that checked the length it needs can read freely.
 */
class QuilVHWABody
{
public:
    QuilVHWABody() = default;
    QuilVHWABody(uint8_t *pb, size_t cb) : m_pb(pb), m_cb(cb) {}

    uint8_t *data() const noexcept { return m_pb; }
    size_t size() const noexcept { return m_cb; }
    bool fits(size_t off, size_t cb) const noexcept { return off <= m_cb && cb <= m_cb - off; }
    QuilVHWABody sub(size_t off) const noexcept
    {
        return off <= m_cb ? QuilVHWABody(m_pb + off, m_cb - off) : QuilVHWABody();
    }

    template <class T> T get(size_t off) const noexcept
    {
        T v{};
        if (fits(off, sizeof(T)))
            std::memcpy(&v, m_pb + off, sizeof(T));
        return v;
    }
    template <class T> void put(size_t off, T v) const noexcept
    {
        if (fits(off, sizeof(T)))
            std::memcpy(m_pb + off, &v, sizeof(T));
    }
    uint32_t u32(size_t off) const noexcept { return get<uint32_t>(off); }
    int32_t i32(size_t off) const noexcept { return get<int32_t>(off); }
    uint64_t u64(size_t off) const noexcept { return get<uint64_t>(off); }
    /** A handle field: u64 of which the low 32 bits count. */
    uint32_t handle(size_t off) const noexcept { return uint32_t(u64(off)); }
    void setU32(size_t off, uint32_t v) const noexcept { put(off, v); }
    void setI32(size_t off, int32_t v) const noexcept { put(off, v); }
    void setU64(size_t off, uint64_t v) const noexcept { put(off, v); }
    void clear(size_t off, size_t cb) const noexcept
    {
        if (fits(off, cb))
            std::memset(m_pb + off, 0, cb);
    }

private:
    uint8_t *m_pb = nullptr;
    size_t m_cb = 0;
};

/** The smallest body a command type needs (QueryInfo2: its fixed part). */
size_t quilVHWAMinBodySize(uint32_t uType) noexcept;
