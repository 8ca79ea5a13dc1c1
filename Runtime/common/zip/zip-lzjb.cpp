// LZJB blocks: a small, fast LZ77 coder. Items come in groups of up to eight behind a control
// byte whose bits (lowest first) say which items are matches: a literal is one byte, a match
// two, ((length - 3) << 2 | distance >> 8) and the distance's low byte (lengths 3 to 66,
// distances 1 to 1023). Matches are found through a 1024-entry table of the last place each
// three-byte hash was seen.
#include "zip-internal.h"

#include <rt/err.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t g_cchMatchMin = 3;
constexpr size_t g_cchMatchMax = g_cchMatchMin + 63;
constexpr size_t g_offMax = 1023;
constexpr size_t g_cTableEntries = 1024;

unsigned lzjbHash(const uint8_t *pb)
{
    unsigned uHash = (unsigned(pb[0]) << 16) + (unsigned(pb[1]) << 8) + pb[2];
    uHash += uHash >> 9;
    uHash += uHash >> 5;
    return uHash & (g_cTableEntries - 1);
}

} // namespace

int rtZipLzjbCompress(const void *pvSrc, size_t cbSrc, void *pvDst, size_t cbDst, size_t *pcbDstActual) noexcept
{
    auto const *pbSrc = static_cast<const uint8_t *>(pvSrc);
    auto *pbDst = static_cast<uint8_t *>(pvDst);
    /* Where each hash was seen last, plus one (0: never). */
    size_t aoffSeen[g_cTableEntries] = {};
    size_t offSrc = 0, offDst = 0, offControl = 0;
    unsigned fBit = 0x100;   // the next item's bit in the current control byte
    while (offSrc < cbSrc)
    {
        if (fBit == 0x100)
        {
            if (offDst >= cbDst)
                return VERR_BUFFER_OVERFLOW;
            offControl = offDst++;
            pbDst[offControl] = 0;
            fBit = 1;
        }
        size_t cchMatch = 0, offDist = 0;
        if (cbSrc - offSrc >= g_cchMatchMin)
        {
            size_t &offSeen = aoffSeen[lzjbHash(pbSrc + offSrc)];
            if (offSeen && offSrc - (offSeen - 1) <= g_offMax)
            {
                size_t const offCandidate = offSeen - 1;
                size_t const cchMax = std::min(g_cchMatchMax, cbSrc - offSrc);
                while (cchMatch < cchMax && pbSrc[offCandidate + cchMatch] == pbSrc[offSrc + cchMatch])
                    ++cchMatch;
                offDist = offSrc - offCandidate;
            }
            offSeen = offSrc + 1;
        }
        if (cchMatch >= g_cchMatchMin)
        {
            if (cbDst - offDst < 2)
                return VERR_BUFFER_OVERFLOW;
            pbDst[offControl] |= uint8_t(fBit);
            pbDst[offDst++] = uint8_t(((cchMatch - g_cchMatchMin) << 2) | (offDist >> 8));
            pbDst[offDst++] = uint8_t(offDist);
            offSrc += cchMatch;
        }
        else
        {
            if (offDst >= cbDst)
                return VERR_BUFFER_OVERFLOW;
            pbDst[offDst++] = pbSrc[offSrc++];
        }
        fBit <<= 1;
    }
    *pcbDstActual = offDst;
    return VINF_SUCCESS;
}

int rtZipLzjbDecompress(const void *pvSrc, size_t cbSrc, void *pvDst, size_t cbDst, size_t *pcbDstActual) noexcept
{
    auto const *pbSrc = static_cast<const uint8_t *>(pvSrc);
    auto *pbDst = static_cast<uint8_t *>(pvDst);
    size_t offSrc = 0, offDst = 0;
    while (offSrc < cbSrc)
    {
        unsigned const bControl = pbSrc[offSrc++];
        for (unsigned fBit = 1; fBit < 0x100 && offSrc < cbSrc; fBit <<= 1)
        {
            if (bControl & fBit)
            {
                if (cbSrc - offSrc < 2)
                    return VERR_ZIP_CORRUPTED;
                size_t const cchMatch = (pbSrc[offSrc] >> 2) + g_cchMatchMin;
                size_t const offDist = (size_t(pbSrc[offSrc] & 3) << 8) | pbSrc[offSrc + 1];
                offSrc += 2;
                if (offDist == 0 || offDist > offDst)
                    return VERR_ZIP_CORRUPTED;
                if (cbDst - offDst < cchMatch)
                    return VERR_BUFFER_OVERFLOW;
                /* Byte by byte: a match may overlap what it produces. */
                for (size_t i = 0; i < cchMatch; ++i, ++offDst)
                    pbDst[offDst] = pbDst[offDst - offDist];
            }
            else
            {
                if (offDst >= cbDst)
                    return VERR_BUFFER_OVERFLOW;
                pbDst[offDst++] = pbSrc[offSrc++];
            }
        }
    }
    *pcbDstActual = offDst;
    return VINF_SUCCESS;
}
