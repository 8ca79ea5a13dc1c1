// CRC-32: folded with the processor's carry-less multiply where it has one, else sixteen bytes
// per step through tables built at compile time.
//
// Folding: the message is a polynomial over GF(2), and multiplying the state by x^n mod P moves it
// n bits further. Four 128-bit lanes take 64 bytes a step, each lane multiplied by x^512 mod P
// (in two 64-bit halves) and the next 64 bytes added; at the end the lanes fold into one, and a
// Barrett reduction gives the 32-bit remainder. The constants are those powers of x (reflected,
// as the CRC is) and P's quotient for the reduction. Slicing by sixteen, for what is too short to
// fold and where there is no carry-less multiply: table k holds the CRC of a byte followed by k
// zero bytes, so the state after sixteen bytes is the XOR of sixteen independent lookups, one per
// byte, instead of a chain of sixteen dependent ones. Both give the byte-at-a-time CRC exactly;
// the head and tail that do not fill a whole step go one byte at a time.
#include <rt/crc.h>

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
# include <emmintrin.h>
# include <wmmintrin.h>
# define QUIL_CRC32_CLMUL 1
#endif

namespace {

using Crc32Tables = std::array<std::array<uint32_t, 256>, 16>;

constexpr Crc32Tables makeCrc32Tables() noexcept
{
    Crc32Tables aau32{};
    for (uint32_t i = 0; i < 256; i++)
    {
        uint32_t u = i;
        for (int iBit = 0; iBit < 8; iBit++)
            u = (u & 1) ? (u >> 1) ^ UINT32_C(0xEDB88320) : u >> 1;
        aau32[0][i] = u;
    }
    for (size_t k = 1; k < aau32.size(); k++)
        for (uint32_t i = 0; i < 256; i++)
            aau32[k][i] = (aau32[k - 1][i] >> 8) ^ aau32[0][aau32[k - 1][i] & 0xFF];
    return aau32;
}

constexpr Crc32Tables g_aau32Crc32 = makeCrc32Tables();
static_assert(g_aau32Crc32[0][1] == UINT32_C(0x77073096) && g_aau32Crc32[0][255] == UINT32_C(0x2D02EF8D));

inline uint32_t crc32Byte(uint32_t uCrc, uint8_t b) noexcept
{
    return (uCrc >> 8) ^ g_aau32Crc32[0][(uCrc ^ b) & 0xFF];
}

inline uint32_t crc32LoadLE(const uint8_t *pb) noexcept
{
    uint32_t u;
    std::memcpy(&u, pb, sizeof(u));
    return u;
}

#ifdef QUIL_CRC32_CLMUL

/** The least a fold takes: four lanes. */
constexpr size_t kcbCrc32FoldMin = 64;

/** A lane moved on by the power of x in k (its two halves by k's two halves), plus the next bytes. */
__attribute__((target("pclmul,sse2"))) inline __m128i crc32FoldLane(__m128i x, __m128i k, __m128i xNext) noexcept
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), xNext);
}

__attribute__((target("sse2"))) inline __m128i crc32Load(const uint8_t *pb) noexcept
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(pb));
}

/** Folds cb bytes (at least kcbCrc32FoldMin, a multiple of 16) into the state. */
__attribute__((target("pclmul,sse2"))) uint32_t crc32Fold(uint32_t uCrc, const uint8_t *pb, size_t cb) noexcept
{
    // x^(4*128+32) and x^(4*128-32) mod P: four lanes on; x^(128+32) and x^(128-32): one lane on;
    // x^64: the last 64 bits; P and its Barrett quotient.
    __m128i const kFold4 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    __m128i const kFold1 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    __m128i const kFold64 = _mm_set_epi64x(0, 0x163cd6124);
    __m128i const kPolyQuotient = _mm_set_epi64x(0x1f7011641, 0x1db710641);
    __m128i const kLow32 = _mm_set_epi32(0, 0, 0, -1);
    __m128i x0 = _mm_xor_si128(crc32Load(pb), _mm_cvtsi32_si128(static_cast<int>(uCrc)));
    __m128i x1 = crc32Load(pb + 16);
    __m128i x2 = crc32Load(pb + 32);
    __m128i x3 = crc32Load(pb + 48);
    for (pb += 64, cb -= 64; cb >= 64; pb += 64, cb -= 64)
    {
        x0 = crc32FoldLane(x0, kFold4, crc32Load(pb));
        x1 = crc32FoldLane(x1, kFold4, crc32Load(pb + 16));
        x2 = crc32FoldLane(x2, kFold4, crc32Load(pb + 32));
        x3 = crc32FoldLane(x3, kFold4, crc32Load(pb + 48));
    }
    x0 = crc32FoldLane(x0, kFold1, x1);
    x0 = crc32FoldLane(x0, kFold1, x2);
    x0 = crc32FoldLane(x0, kFold1, x3);
    for (; cb >= 16; pb += 16, cb -= 16)
        x0 = crc32FoldLane(x0, kFold1, crc32Load(pb));

    // 128 bits to 64 (with the 32 zero bits a CRC appends), then to 32 bits, then the reduction.
    x0 = _mm_xor_si128(_mm_srli_si128(x0, 8), _mm_clmulepi64_si128(x0, kFold1, 0x10));
    x0 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x0, kLow32), kFold64, 0x00), _mm_srli_si128(x0, 4));
    __m128i x = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x0, kLow32), kPolyQuotient, 0x10), kLow32);
    x = _mm_xor_si128(_mm_clmulepi64_si128(x, kPolyQuotient, 0x00), x0);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x, 4)));
}

bool crc32CanFold() noexcept
{
    static bool const s_fCan = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    }();
    return s_fCan;
}

#endif // QUIL_CRC32_CLMUL

} // namespace

uint32_t RTCrc32Start() noexcept
{
    return UINT32_MAX;
}

uint32_t RTCrc32Process(uint32_t uCrc, const void *pv, size_t cb) noexcept
{
    const auto *pb = static_cast<const uint8_t *>(pv);
#ifdef QUIL_CRC32_CLMUL
    if (cb >= kcbCrc32FoldMin && crc32CanFold())
    {
        size_t const cbFold = cb & ~size_t(15);
        uCrc = crc32Fold(uCrc, pb, cbFold);
        pb += cbFold;
        cb -= cbFold;
    }
#endif
    if constexpr (std::endian::native == std::endian::little)
    {
        // Aligned loads for the sixteen-byte steps.
        while (cb > 0 && (reinterpret_cast<uintptr_t>(pb) & 7))
        {
            uCrc = crc32Byte(uCrc, *pb++);
            cb--;
        }
        Crc32Tables const &T = g_aau32Crc32;
        for (; cb >= 16; pb += 16, cb -= 16)
        {
            uint32_t const u0 = crc32LoadLE(pb) ^ uCrc;
            uint32_t const u1 = crc32LoadLE(pb + 4);
            uint32_t const u2 = crc32LoadLE(pb + 8);
            uint32_t const u3 = crc32LoadLE(pb + 12);
            uCrc = T[15][u0 & 0xFF] ^ T[14][(u0 >> 8) & 0xFF] ^ T[13][(u0 >> 16) & 0xFF] ^ T[12][u0 >> 24]
                 ^ T[11][u1 & 0xFF] ^ T[10][(u1 >> 8) & 0xFF] ^ T[9][(u1 >> 16) & 0xFF] ^ T[8][u1 >> 24]
                 ^ T[7][u2 & 0xFF] ^ T[6][(u2 >> 8) & 0xFF] ^ T[5][(u2 >> 16) & 0xFF] ^ T[4][u2 >> 24]
                 ^ T[3][u3 & 0xFF] ^ T[2][(u3 >> 8) & 0xFF] ^ T[1][(u3 >> 16) & 0xFF] ^ T[0][u3 >> 24];
        }
    }
    while (cb-- > 0)
        uCrc = crc32Byte(uCrc, *pb++);
    return uCrc;
}

uint32_t RTCrc32Finish(uint32_t uCrc) noexcept
{
    return ~uCrc;
}

uint32_t RTCrc32(const void *pv, size_t cb) noexcept
{
    return RTCrc32Finish(RTCrc32Process(RTCrc32Start(), pv, cb));
}
