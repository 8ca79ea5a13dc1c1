// LZF blocks for the records. The library's encoder walks a 256 KiB hash table for every
// 4 KiB block and its decoder copies repeats byte by byte; together they took about half of
// saving and restoring guest RAM. Here the encoder keeps a small table in the handle that
// stays in the cache from block to block, and the decoder copies repeats in growing chunks.
// The data stays plain LZF: literal runs of 1-32 bytes (control 000LLLLL) and back
// references of 3-264 bytes up to 8 KiB back (control LLLooooo, a length byte when LLL is 7,
// the low offset byte).
#include "ssm-lzf.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace ssm {

namespace {

constexpr size_t kMaxLiteralRun = 32;
constexpr size_t kMinMatch = 3;
constexpr size_t kMaxMatch = 264;
constexpr size_t kMaxDistance = 8192;

uint32_t hash3(const uint8_t *pb) noexcept
{
    uint32_t const v = pb[0] | uint32_t(pb[1]) << 8 | uint32_t(pb[2]) << 16;
    return (v * 2654435761u) >> (32 - LzfTable::kBits);
}

/** Length of the match of pbA and pbB, at most cMax bytes (pbA before pbB, overlap allowed). */
size_t matchLength(const uint8_t *pbA, const uint8_t *pbB, size_t cMax) noexcept
{
    size_t c = 0;
    while (c + 8 <= cMax)
    {
        uint64_t uA, uB;
        std::memcpy(&uA, pbA + c, 8);
        std::memcpy(&uB, pbB + c, 8);
        if (uint64_t const uDiff = uA ^ uB)
            return c + static_cast<size_t>(std::countr_zero(uDiff)) / 8; // little-endian host
        c += 8;
    }
    while (c < cMax && pbA[c] == pbB[c])
        c++;
    return c;
}

/** Repeats the cb bytes that end cbDistance before pbDst (the copy may overlap what it writes). */
void copyRepeat(uint8_t *pbDst, size_t cbDistance, size_t cb) noexcept
{
    const uint8_t *pbSrc = pbDst - cbDistance;
    if (cbDistance >= cb)
        std::memcpy(pbDst, pbSrc, cb);
    else if (cbDistance == 1)
        std::memset(pbDst, *pbSrc, cb);
    else
    {
        // The pattern is the cbDistance bytes at pbSrc; what is written repeats it, so every
        // copy can take all bytes from pbSrc up to where it writes, doubling each time.
        size_t cbDone = 0;
        while (cbDone < cb)
        {
            size_t const cbChunk = std::min(cbDistance + cbDone, cb - cbDone);
            std::memcpy(pbDst + cbDone, pbSrc, cbChunk);
            cbDone += cbChunk;
        }
    }
}

} // namespace

size_t lzfDecode(const uint8_t *pbIn, size_t cbIn, uint8_t *pbOut, size_t cbOut) noexcept
{
    size_t iIn = 0, iOut = 0;
    while (iIn < cbIn)
    {
        unsigned const bCtrl = pbIn[iIn++];
        if (bCtrl < 32)
        {
            size_t const cb = bCtrl + 1;
            if (cb > cbIn - iIn || cb > cbOut - iOut)
                return SIZE_MAX;
            std::memcpy(pbOut + iOut, pbIn + iIn, cb);
            iIn += cb;
            iOut += cb;
            continue;
        }
        size_t cb = bCtrl >> 5;
        if (cb == 7)
        {
            if (iIn >= cbIn)
                return SIZE_MAX;
            cb += pbIn[iIn++];
        }
        if (iIn >= cbIn)
            return SIZE_MAX;
        size_t const cbDistance = ((bCtrl & 0x1fu) << 8 | pbIn[iIn++]) + 1;
        cb += 2;
        if (cbDistance > iOut || cb > cbOut - iOut)
            return SIZE_MAX;
        copyRepeat(pbOut + iOut, cbDistance, cb);
        iOut += cb;
    }
    return iOut;
}

size_t lzfEncode(LzfTable &table, const uint8_t *pbIn, size_t cbIn, uint8_t *pbOut, size_t cbOut) noexcept
{
    if (cbIn == 0 || cbIn > 0x10000 || cbOut == 0)
        return 0;
    size_t iIn = 0, iOut = 0;
    // The bytes from iLit up to the current position go out as literal runs when a match (or
    // the end) is reached, copied in one piece each.
    size_t iLit = 0;
    auto putLiterals = [&](size_t iEnd) {
        size_t cLit = iEnd - iLit;
        if (cLit + (cLit + kMaxLiteralRun - 1) / kMaxLiteralRun > cbOut - iOut)
            return false;
        while (cLit)
        {
            size_t const cRun = std::min(cLit, kMaxLiteralRun);
            pbOut[iOut++] = static_cast<uint8_t>(cRun - 1);
            std::memcpy(pbOut + iOut, pbIn + iLit, cRun);
            iOut += cRun;
            iLit += cRun;
            cLit -= cRun;
        }
        return true;
    };
    while (iIn + kMinMatch <= cbIn)
    {
        uint16_t &iSlot = table.aiPos[hash3(pbIn + iIn)];
        size_t const iRef = iSlot;
        iSlot = static_cast<uint16_t>(iIn);
        if (iRef < iIn && iIn - iRef <= kMaxDistance && std::memcmp(pbIn + iRef, pbIn + iIn, kMinMatch) == 0)
        {
            size_t const cMatch = kMinMatch + matchLength(pbIn + iRef + kMinMatch, pbIn + iIn + kMinMatch,
                                                          std::min(cbIn - iIn, kMaxMatch) - kMinMatch);
            if (!putLiterals(iIn))
                return 0;
            size_t const off = iIn - iRef - 1;
            size_t const cLen = cMatch - 2;
            if ((cLen < 7 ? 2 : 3) > cbOut - iOut)
                return 0;
            if (cLen < 7)
                pbOut[iOut++] = static_cast<uint8_t>(cLen << 5 | off >> 8);
            else
            {
                pbOut[iOut++] = static_cast<uint8_t>(7 << 5 | off >> 8);
                pbOut[iOut++] = static_cast<uint8_t>(cLen - 7);
            }
            pbOut[iOut++] = static_cast<uint8_t>(off);
            iIn += cMatch;
            iLit = iIn;
            // The last position of the match starts the next search well for runs.
            if (iIn - 1 + kMinMatch <= cbIn)
                table.aiPos[hash3(pbIn + iIn - 1)] = static_cast<uint16_t>(iIn - 1);
            continue;
        }
        // The longer nothing matched, the further apart the next looks: noise goes out as
        // literals almost as fast as it is copied; a match found ends the skipping.
        size_t const cbMissed = iIn - iLit;
        iIn += cbMissed < 64 ? 1 : cbMissed < 128 ? 2 : 4;
    }
    if (!putLiterals(cbIn))
        return 0;
    return iOut;
}

} // namespace ssm
