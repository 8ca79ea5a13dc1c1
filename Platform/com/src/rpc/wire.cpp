// The value encoding. The hosts are little-endian, so numbers are copied as they lie.
#include <com/rpc/wire.h>

#include <algorithm>
#include <cstring>
#include <new>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the wire format is the host's little-endian layout");

namespace com::rpc {

void Writer::putBytes(const void *pv, size_t cb)
{
    auto const *pb = static_cast<const uint8_t *>(pv);
    // A large value grows the buffer to its size and a little more, so that the few bytes a
    // message puts after it do not copy the whole message once again.
    if (m_ab.capacity() - m_ab.size() < cb)
        m_ab.reserve(std::max(m_ab.size() * 2, m_ab.size() + cb + 256));
    m_ab.insert(m_ab.end(), pb, pb + cb);
}

void Writer::putBstr(CBSTR bstr)
{
    if (!bstr)
    {
        putU8(0);
        return;
    }
    putU8(1);
    UINT const cwc = SysStringLen(const_cast<BSTR>(bstr));
    putU32(cwc);
    putBytes(bstr, cwc * sizeof(OLECHAR));
}

void Reader::getBytes(void *pv, size_t cb)
{
    if (cb > m_cbLeft)
        throw ProtocolError("message too short");
    if (!cb)
        return; // an empty array has no data to copy into
    std::memcpy(pv, m_pb, cb);
    m_pb += cb;
    m_cbLeft -= cb;
}

uint8_t Reader::getU8()
{
    uint8_t u;
    getBytes(&u, 1);
    return u;
}

uint16_t Reader::getU16()
{
    uint16_t u;
    getBytes(&u, 2);
    return u;
}

uint32_t Reader::getU32()
{
    uint32_t u;
    getBytes(&u, 4);
    return u;
}

uint64_t Reader::getU64()
{
    uint64_t u;
    getBytes(&u, 8);
    return u;
}

GUID Reader::getGuid()
{
    GUID guid;
    getBytes(&guid, sizeof(guid));
    return guid;
}

BSTR Reader::getBstr()
{
    if (!getU8())
        return nullptr;
    uint32_t const cwc = getU32();
    if (cwc > m_cbLeft / sizeof(OLECHAR))
        throw ProtocolError("string longer than its message");
    // The units may sit at any byte offset: copied as bytes into a zero-filled string.
    BSTR bstr = SysAllocStringLen(nullptr, cwc);
    if (!bstr)
        throw std::bad_alloc();
    getBytes(bstr, cwc * sizeof(OLECHAR));
    return bstr;
}

} // namespace com::rpc
