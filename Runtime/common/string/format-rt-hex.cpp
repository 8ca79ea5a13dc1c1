// %Rhxs and %Rhxd: bytes as a row of hex pairs, or as a dump with addresses, offsets and the
// bytes as characters. The precision is the byte count and the width the bytes per line
// (16 each when not given or 0).
#include "format-rt-internal.h"

namespace rt::fmt {

namespace {

void putHexString(RtOutput &out, const uint8_t *pb, size_t cb) noexcept
{
    for (size_t i = 0; i < cb; i++)
    {
        if (i)
            out.put(' ');
        out.putHex(pb[i], 2);
    }
}

/** Lines of "address offset: bytes chars", separated (not ended) by newlines. */
void putHexDump(RtOutput &out, const uint8_t *pb, size_t cb, size_t cPerLine) noexcept
{
    for (size_t off = 0; off < cb; off += cPerLine)
    {
        if (off)
            out.put('\n');
        out.putHex(reinterpret_cast<uintptr_t>(pb + off), 16);
        out.put(' ');
        out.putNumber(off, 16, 4, -1, RTSTRFMT_ZEROPAD);
        out.put(':');
        for (size_t iCol = 0; iCol < cPerLine; iCol++)
        {
            if (off + iCol >= cb)
                out.put("   ", 3);
            else
            {
                out.put(iCol != 0 && iCol % 8 == 0 ? '-' : ' ');
                out.putHex(pb[off + iCol], 2);
            }
        }
        out.put(' ');
        for (size_t i = off; i < cb && i - off < cPerLine; i++)
            out.put(pb[i] >= 0x20 && pb[i] <= 0x7e ? char(pb[i]) : '.');
    }
}

} // namespace

void formatHexBytes(RtOutput &out, RtDirective &dir) noexcept
{
    auto const pb = va_arg(*dir.pArgs, const uint8_t *);
    size_t const cb = dir.cchPrecision > 0 ? size_t(dir.cchPrecision) : 16;
    char const chKind = takeLetter(dir.psz);
    if (chKind != 's' && chKind != 'd')
        return;
    // Deliberately stricter than a null test: every pointer that fails the plausibility test
    // prints "<null>", since reading a dump's worth of bytes at such an address would fault.
    if (!RT_VALID_PTR(pb))
    {
        out.put("<null>");
        return;
    }
    if (chKind == 's')
        putHexString(out, pb, cb);
    else
        putHexDump(out, pb, cb, dir.cchWidth > 0 ? size_t(dir.cchWidth) : 16);
}

} // namespace rt::fmt
