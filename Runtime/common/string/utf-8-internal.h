// What the UTF-8 sources share: the sequence decoder of the dialect and the measuring passes.
#pragma once

#include <rt/utf8.h>

#include <cstring>
#if defined(__SSE2__)
# include <emmintrin.h>
#endif

namespace rt::utf {

inline bool isContinuation(unsigned char b) noexcept
{
    return (b & 0xC0) == 0x80;
}

/** The first byte in [p, pEnd) that is 0x80 or above, or pEnd. */
inline const unsigned char *asciiEnd(const unsigned char *p, const unsigned char *pEnd) noexcept
{
#if defined(__SSE2__)
    while (pEnd - p >= 16)
    {
        int const fHigh = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
        if (fHigh)
            return p + __builtin_ctz(static_cast<unsigned>(fHigh));
        p += 16;
    }
#endif
    while (pEnd - p >= 8)
    {
        uint64_t u;
        std::memcpy(&u, p, sizeof(u));
        if (u & UINT64_C(0x8080808080808080))
            break;
        p += 8;
    }
    while (p < pEnd && *p < 0x80)
        p++;
    return p;
}

/**
 * Decodes the multi-byte sequence at p (p[0] is 0x80 or above) with every check of the dialect,
 * in the order lead byte, length against cbAvail, continuation bytes, range. Continuation bytes
 * are tested one after the other, so nothing after a terminator inside the sequence is read.
 */
inline int decodeSeq(const unsigned char *p, size_t cbAvail, RTUNICP *pCp, size_t *pcb) noexcept
{
    unsigned const b0 = p[0];
    RTUNICP cp;
    if (b0 < 0xE0)
    {
        if (b0 < 0xC0 || cbAvail < 2 || !isContinuation(p[1]))
            return VERR_INVALID_UTF8_ENCODING;
        cp = (RTUNICP(b0 & 0x1F) << 6) | (p[1] & 0x3F);
        if (cp < 0x80)
            return VERR_INVALID_UTF8_ENCODING;
        *pcb = 2;
    }
    else if (b0 < 0xF0)
    {
        if (cbAvail < 3 || !isContinuation(p[1]) || !isContinuation(p[2]))
            return VERR_INVALID_UTF8_ENCODING;
        cp = (RTUNICP(b0 & 0x0F) << 12) | (RTUNICP(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        if (cp < 0x800)
            return VERR_INVALID_UTF8_ENCODING;
        if (cp - 0xD800 < 0x800)
            return VERR_CODE_POINT_SURROGATE;
        if (cp >= 0xFFFE)
            return VERR_CODE_POINT_ENDIAN_INDICATOR;
        *pcb = 3;
    }
    else
    {
        size_t cb;
        if (b0 < 0xF8)
            cb = 4;
        else if (b0 < 0xFC)
            cb = 5;
        else if (b0 < 0xFE)
            cb = 6;
        else
            return VERR_INVALID_UTF8_ENCODING;
        if (cb > cbAvail)
            return VERR_INVALID_UTF8_ENCODING;
        cp = b0 & (0x7FU >> cb);
        for (size_t i = 1; i < cb; i++)
        {
            if (!isContinuation(p[i]))
                return VERR_INVALID_UTF8_ENCODING;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        static constexpr RTUNICP s_acpMin[7] = { 0, 0, 0, 0, 0x10000, 0x200000, 0x4000000 };
        if (cp < s_acpMin[cb])
            return VERR_INVALID_UTF8_ENCODING;
        *pcb = cb;
    }
    *pCp = cp;
    return VINF_SUCCESS;
}

/**
 * Decodes a sequence the first pass already accepted (p[0] is 0x80 or above): only the length
 * is checked against cbAvail, and 0 is returned when it does not fit.
 */
inline size_t decodeAccepted(const unsigned char *p, size_t cbAvail, RTUNICP *pCp) noexcept
{
    unsigned const b0 = p[0];
    if (b0 < 0xE0)
    {
        if (cbAvail < 2)
            return 0;
        *pCp = (RTUNICP(b0 & 0x1F) << 6) | (p[1] & 0x3F);
        return 2;
    }
    if (b0 < 0xF0)
    {
        if (cbAvail < 3)
            return 0;
        *pCp = (RTUNICP(b0 & 0x0F) << 12) | (RTUNICP(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        return 3;
    }
    if (b0 < 0xF8)
    {
        if (cbAvail < 4)
            return 0;
        *pCp = (RTUNICP(b0 & 0x07) << 18) | (RTUNICP(p[1] & 0x3F) << 12) | (RTUNICP(p[2] & 0x3F) << 6)
             | (p[3] & 0x3F);
        return 4;
    }
    size_t const cb = b0 < 0xFC ? 5 : 6;
    if (cb > cbAvail)
        return 0;
    RTUNICP cp = b0 & (0x7FU >> cb);
    for (size_t i = 1; i < cb; i++)
        cp = (cp << 6) | (p[i] & 0x3F);
    *pCp = cp;
    return cb;
}

/** Bytes before the terminator, at most cch. */
inline size_t boundedLength(const char *psz, size_t cch) noexcept
{
    return cch == RTSTR_MAX ? std::strlen(psz) : strnlen(psz, cch);
}

/**
 * The validating length pass over at most cch bytes: the number of code points and the number
 * of bytes examined (the offset of the terminator or the limit).
 */
int measureCps(const char *psz, size_t cch, size_t *pcCps, size_t *pcb) noexcept;
/** The same with the UTF-16 rules, counting UTF-16 units. */
int measureUtf16(const char *psz, size_t cch, size_t *pcwc, size_t *pcb) noexcept;

} // namespace rt::utf
