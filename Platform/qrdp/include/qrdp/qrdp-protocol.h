// The stand-in server's own wire protocol (see README.md): framed messages of u32 type, u32
// payload length and the payload, little-endian, over TCP on a loopback address. The helpers
// are header only so that the module and the test client share one definition.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qrdp {

/** Frames larger than this end the connection. */
inline constexpr uint32_t kcbMaxPayload = 64u * 1024 * 1024;

enum MsgType : uint32_t
{
    // Client to server.
    kLogon = 1,           ///< user, password, domain, client name: NUL-terminated strings
    kInput = 2,           ///< u32 input type, then the Input record
    kIntercept = 3,       ///< u32 what (1 audio, 2 USB, 4 clipboard, 8 audio input)
    kClipboard = 4,       ///< u32 function (0 announce, 1 data read), u32 format, data
    kUsbReply = 5,        ///< u8 code, data
    kScreenRequest = 6,   ///< u32 screen: a full update is sent back
    kAudioIn = 7,         ///< u32 event (1 begin, 2 data, 3 end), data
    kClipboardData = 8,   ///< the answer to a clipboard read request: data
    // Server to client.
    kLogonResult = 101,      ///< i32 status of the logon
    kInterceptResult = 103,  ///< u32 what, i32 status
    kScreenUpdate = 106,     ///< u32 screen, i32 x, i32 y, u32 w, u32 h, then w*h 32-bit pixels, top row first
    kPointer = 107,          ///< the 3212-byte colour pointer record
    kPointerHide = 108,      ///< empty
    kClipboardRequest = 109, ///< u32 request (0 announce, 1 read, 2 write), u32 format, data
    kUsbRequest = 110,       ///< the request record (a queue URB record: its first 20 bytes, then the data)
    kAudioInOpen = 111,      ///< u32 format word, u32 samples per block
    kDisconnect = 112,       ///< empty: the server drops the client
    kImageUpdate = 113,      ///< u64 image, i32 x, i32 y, u32 w, u32 h, then the rows as shown, top row first
};

/** The queue URB request: its code and the size of the record the console hands over. */
inline constexpr uint8_t kUsbQueueUrb = 7;
inline constexpr uint32_t kcbUsbQueueUrb = 28;

/** Appends little-endian values and strings to a payload. */
class Writer
{
public:
    Writer &u32(uint32_t u)
    {
        for (int i = 0; i < 4; ++i)
            m_bytes.push_back(uint8_t(u >> (8 * i)));
        return *this;
    }
    Writer &u64(uint64_t u)
    {
        for (int i = 0; i < 8; ++i)
            m_bytes.push_back(uint8_t(u >> (8 * i)));
        return *this;
    }
    Writer &str(const std::string &s)
    {
        m_bytes.insert(m_bytes.end(), s.begin(), s.end());
        m_bytes.push_back(0);
        return *this;
    }
    Writer &bytes(const void *pv, size_t cb)
    {
        auto const *pb = static_cast<const uint8_t *>(pv);
        m_bytes.insert(m_bytes.end(), pb, pb + cb);
        return *this;
    }
    std::vector<uint8_t> &data() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

/** Reads little-endian values and strings from a payload; reading past the end fails. */
class Reader
{
public:
    Reader(const uint8_t *pb, size_t cb) : m_pb(pb), m_cb(cb) {}
    explicit Reader(const std::vector<uint8_t> &v) : Reader(v.data(), v.size()) {}
    bool u32(uint32_t &u)
    {
        if (m_cb - m_off < 4)
            return false;
        u = 0;
        for (int i = 0; i < 4; ++i)
            u |= uint32_t(m_pb[m_off + i]) << (8 * i);
        m_off += 4;
        return true;
    }
    bool u64(uint64_t &u)
    {
        uint32_t uLo = 0, uHi = 0;
        if (!u32(uLo) || !u32(uHi))
            return false;
        u = uLo | uint64_t(uHi) << 32;
        return true;
    }
    bool str(std::string &s)
    {
        auto const *pEnd = static_cast<const uint8_t *>(std::memchr(m_pb + m_off, 0, m_cb - m_off));
        if (!pEnd)
            return false;
        s.assign(reinterpret_cast<const char *>(m_pb + m_off), size_t(pEnd - (m_pb + m_off)));
        m_off = size_t(pEnd - m_pb) + 1;
        return true;
    }
    const uint8_t *rest() const { return m_pb + m_off; }
    size_t left() const { return m_cb - m_off; }

private:
    const uint8_t *m_pb;
    size_t m_cb;
    size_t m_off = 0;
};

} // namespace qrdp
