// The byte encoding of values between processes: little-endian numbers, strings as a null
// flag plus UTF-16 code units (kept verbatim, even when ill-formed), GUIDs as their 16 bytes.
// Error-info codecs write and read their payload with these.
#pragma once

#include <com/bstr.h>
#include <com/guid.h>
#include <com/large-block.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace com::rpc {

/** Raised by Reader when a message ends early or holds a value that cannot be. */
class ProtocolError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class Writer
{
public:
    /** A message's bytes: a large one goes back to the system once the message is done. */
    using Buffer = std::vector<uint8_t, BlockAllocator<uint8_t>>;

    void putBytes(const void *pv, size_t cb);
    void putU8(uint8_t u) { putBytes(&u, 1); }
    void putU16(uint16_t u) { putBytes(&u, 2); }
    void putU32(uint32_t u) { putBytes(&u, 4); }
    void putU64(uint64_t u) { putBytes(&u, 8); }
    void putGuid(const GUID &guid) { putBytes(&guid, sizeof(guid)); }
    /** Null and empty stay apart. */
    void putBstr(CBSTR bstr);

    Buffer &buffer() noexcept { return m_ab; }

    /**
     * Notes a reference to one of our objects that this message hands to the peer: a message
     * that is never sent must give those references back.
     */
    void noteExport(uint64_t idObject) { m_exportIds.push_back(idObject); }
    const std::vector<uint64_t> &exports() const noexcept { return m_exportIds; }

private:
    Buffer m_ab;
    std::vector<uint64_t> m_exportIds;
};

class Reader
{
public:
    Reader(const uint8_t *pb, size_t cb) noexcept : m_pb(pb), m_cbLeft(cb) {}

    void getBytes(void *pv, size_t cb);
    uint8_t getU8();
    uint16_t getU16();
    uint32_t getU32();
    uint64_t getU64();
    GUID getGuid();
    /** A new BSTR (null when null was sent); std::bad_alloc when memory runs out. */
    BSTR getBstr();

    size_t left() const noexcept { return m_cbLeft; }

private:
    const uint8_t *m_pb;
    size_t m_cbLeft;
};

} // namespace com::rpc
