// Building blocks for generator kinds that supply only some operations.
//
// A 64-bit result composed of two 32-bit draws that lands beyond the span is drawn again, so
// results always stay within [first, last].
#include <rt/err.h>
#include <rt/mem.h>

#include "rand-internal.h"

#include <atomic>

namespace {

template <typename T>
void storeLittleEndian(uint8_t *pb, T uValue, size_t cb)
{
    for (size_t i = 0; i < cb; i++)
        pb[i] = static_cast<uint8_t>(uValue >> (8 * i));
}

template <typename T>
T loadLittleEndian(const uint8_t *pb)
{
    T uValue = 0;
    for (size_t i = 0; i < sizeof(T); i++)
        uValue |= static_cast<T>(pb[i]) << (8 * i);
    return uValue;
}

/** Fills whole words least significant byte first; the last 1 to sizeof(T) bytes come from one more word. */
template <typename T, typename TDraw>
void bytesFromWords(uint8_t *pb, size_t cb, TDraw draw)
{
    while (cb > sizeof(T))
    {
        storeLittleEndian(pb, draw(), sizeof(T));
        pb += sizeof(T);
        cb -= sizeof(T);
    }
    if (cb)
        storeLittleEndian(pb, draw(), cb);
}

/** The bytes-based composition for both widths. */
template <typename T>
T fromBytes(RTRANDINT *pThis, T uFirst, T uLast, T uThreshold)
{
    T const uSpan = uLast - uFirst;
    uint8_t ab[sizeof(T) + 1];
    if (uSpan == static_cast<T>(~T(0)))
    {
        pThis->pfnGetBytes(pThis, ab, sizeof(T));
        return uFirst + loadLittleEndian<T>(ab);
    }
    if (uSpan < uThreshold)
    {
        pThis->pfnGetBytes(pThis, ab, sizeof(T));
        return uFirst + loadLittleEndian<T>(ab) % (uSpan + 1);
    }
    pThis->pfnGetBytes(pThis, ab, sizeof(T) + 1);
    T const uValue = static_cast<T>(((loadLittleEndian<T>(ab) % (uSpan / 16 + 1)) << 4) | (ab[sizeof(T)] & 0xF));
    return uFirst + (uValue < uSpan ? uValue : uSpan);
}

} // namespace

void rtRandAdvSynthesizeBytesFromU32(RTRANDINT *pThis, uint8_t *pb, size_t cb)
{
    bytesFromWords<uint32_t>(pb, cb, [pThis] { return pThis->pfnGetU32(pThis, 0, UINT32_MAX); });
}

uint64_t rtRandAdvSynthesizeU64FromU32(RTRANDINT *pThis, uint64_t u64First, uint64_t u64Last)
{
    uint64_t const uSpan = u64Last - u64First;
    if (uSpan <= UINT32_MAX)
        return u64First + pThis->pfnGetU32(pThis, 0, static_cast<uint32_t>(uSpan));
    // Two draws compose a value up to (high half of span, all ones): draw again past the span.
    for (;;)
    {
        uint64_t const uHigh = pThis->pfnGetU32(pThis, 0, static_cast<uint32_t>(uSpan >> 32));
        uint64_t const uLow = pThis->pfnGetU32(pThis, 0, UINT32_MAX);
        uint64_t const uValue = (uHigh << 32) | uLow;
        if (uValue <= uSpan)
            return u64First + uValue;
    }
}

void rtRandAdvSynthesizeBytesFromU64(RTRANDINT *pThis, uint8_t *pb, size_t cb)
{
    bytesFromWords<uint64_t>(pb, cb, [pThis] { return pThis->pfnGetU64(pThis, 0, UINT64_MAX); });
}

uint32_t rtRandAdvSynthesizeU32FromU64(RTRANDINT *pThis, uint32_t u32First, uint32_t u32Last)
{
    return static_cast<uint32_t>(pThis->pfnGetU64(pThis, u32First, u32Last));
}

uint32_t rtRandAdvSynthesizeU32FromBytes(RTRANDINT *pThis, uint32_t u32First, uint32_t u32Last)
{
    return fromBytes<uint32_t>(pThis, u32First, u32Last, UINT32_C(0x10000000));
}

uint64_t rtRandAdvSynthesizeU64FromBytes(RTRANDINT *pThis, uint64_t u64First, uint64_t u64Last)
{
    return fromBytes<uint64_t>(pThis, u64First, u64Last, UINT64_C(0x1000000000000000));
}

int rtRandAdvStubSeed(RTRANDINT *, uint64_t)
{
    return VERR_NOT_SUPPORTED;
}

int rtRandAdvStubSaveState(RTRANDINT *, char *, size_t *)
{
    return VERR_NOT_SUPPORTED;
}

int rtRandAdvStubRestoreState(RTRANDINT *, const char *)
{
    return VERR_NOT_SUPPORTED;
}

int rtRandAdvDefaultDestroy(RTRANDINT *pThis)
{
    std::atomic_ref<uint32_t>(pThis->u32Magic).store(RTRAND_MAGIC_DEAD, std::memory_order_relaxed);
    RTMemFree(pThis);
    return VINF_SUCCESS;
}
