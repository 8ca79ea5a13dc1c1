// Expanding a glCallLists array into single list numbers.
#include "cr_calllists.h"

#include <cstdint>
#include <cstring>

namespace {

// The array types glCallLists accepts, and its "invalid enumerant" error.
constexpr unsigned int kByte = 0x1400;
constexpr unsigned int kUnsignedByte = 0x1401;
constexpr unsigned int kShort = 0x1402;
constexpr unsigned int kUnsignedShort = 0x1403;
constexpr unsigned int kInt = 0x1404;
constexpr unsigned int kUnsignedInt = 0x1405;
constexpr unsigned int kFloat = 0x1406;
constexpr unsigned int k2Bytes = 0x1407;
constexpr unsigned int k3Bytes = 0x1408;
constexpr unsigned int k4Bytes = 0x1409;
constexpr int kInvalidEnum = 0x500;

template <typename T>
T element(const void *lists, unsigned int i)
{
    T v;
    memcpy(&v, static_cast<const unsigned char *>(lists) + i * sizeof(T), sizeof(T));
    return v;
}

/** Entries of 2 to 4 bytes, most significant first. */
unsigned int bigEndianEntry(const void *lists, unsigned int i, unsigned int cb)
{
    auto const *pb = static_cast<const unsigned char *>(lists) + i * cb;
    unsigned int v = 0;
    for (unsigned int j = 0; j < cb; j++)
        v = v * 256 + pb[j];
    return v;
}

/** Calls fn(list number, index) for every entry; false for a type glCallLists refuses. */
template <typename Fn>
bool expand(unsigned int n, unsigned int type, const void *lists, unsigned int base, Fn fn)
{
    for (unsigned int i = 0; i < n; i++)
    {
        unsigned int v;
        switch (type)
        {
            case kByte: v = static_cast<unsigned int>(element<int8_t>(lists, i)); break;
            case kUnsignedByte: v = element<uint8_t>(lists, i); break;
            case kShort: v = static_cast<unsigned int>(element<int16_t>(lists, i)); break;
            case kUnsignedShort: v = element<uint16_t>(lists, i); break;
            case kInt:
            case kUnsignedInt: v = element<uint32_t>(lists, i); break;
            case kFloat: v = static_cast<unsigned int>(static_cast<int64_t>(element<float>(lists, i))); break;
            case k2Bytes: v = bigEndianEntry(lists, i, 2); break;
            case k3Bytes: v = bigEndianEntry(lists, i, 3); break;
            case k4Bytes: v = bigEndianEntry(lists, i, 4); break;
            default: return false;
        }
        fn(base + v, i);
    }
    return type >= kByte && type <= k4Bytes;
}

} // namespace

extern "C" int crExpandCallLists(unsigned int n, unsigned int type, const void *lists, unsigned int base,
                                 void (*fn)(unsigned int list))
{
    return expand(n, type, lists, base, [fn](unsigned int list, unsigned int) { fn(list); }) ? 0 : kInvalidEnum;
}

extern "C" int crExpandCallListsWithData(unsigned int n, unsigned int type, const void *lists, unsigned int base,
                                         void (*fn)(unsigned int list, unsigned int index, void *data), void *data)
{
    return expand(n, type, lists, base, [fn, data](unsigned int list, unsigned int i) { fn(list, i, data); })
        ? 0 : kInvalidEnum;
}
