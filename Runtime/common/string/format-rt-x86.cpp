// %RAx86[cr0] and %RAx86[cr4]: a control register's value followed by the names of its set
// bits, e.g. 80000011{PE,ET,PG}; bits without a name are shown together as "unkn=".
#include "format-rt-internal.h"

namespace rt::fmt {

namespace {

// Reads the architecture and the bracketed register name, takes the 64-bit value from the argument
// list and prints it against that register's bit table. formatX86Register moves the caller's
// cursor past the directive before it looks at the names. putRegister then prints each table bit
// that is set and clears it, so that what remains at the end is the unnamed part.
struct BitName
{
    unsigned iBit;
    const char *pszName;
};

constexpr BitName s_aCr0Bits[] = {
    { 0, "PE" }, { 1, "MP" }, { 2, "EM" }, { 3, "TS" }, { 4, "ET" }, { 5, "NE" },
    { 16, "WP" }, { 18, "AM" }, { 29, "NW" }, { 30, "CD" }, { 31, "PG" },
};

constexpr BitName s_aCr4Bits[] = {
    { 0, "VME" }, { 1, "PVI" }, { 2, "TSD" }, { 3, "DE" }, { 4, "PSE" }, { 5, "PAE" },
    { 6, "MCE" }, { 7, "PGE" }, { 8, "PCE" }, { 9, "OSFSXR" }, { 10, "OSXMMEEXCPT" },
    { 13, "VMXE" }, { 14, "SMXE" }, { 17, "PCIDE" }, { 18, "OSXSAVE" }, { 20, "SMPE" },
};

template <size_t kcBits>
void putRegister(RtOutput &out, uint64_t uValue, const BitName (&aBits)[kcBits], uint32_t fFlags) noexcept
{
    out.putNumber(uValue, 16, 8, -1, fFlags | RTSTRFMT_64BIT | RTSTRFMT_ZEROPAD);
    // chSep also records whether a bit was listed: it stays '{' for a value of 0, which prints as
    // 00000000 without braces.
    char chSep = '{';
    for (const BitName &bit : aBits)
    {
        uint64_t const fMask = uint64_t(1) << bit.iBit;
        if (!(uValue & fMask))
            continue;
        out.put(chSep);
        out.put(bit.pszName);
        chSep = ',';
        // In cr0, 80000051 loses its named bits here and leaves 40, giving {PE,ET,PG,unkn=40}.
        uValue &= ~fMask;
    }
    if (uValue)
    {
        out.put(chSep);
        out.put("unkn=");
        out.putNumber(uValue, 16, 1, -1, fFlags | RTSTRFMT_64BIT);
        chSep = ',';
    }
    if (chSep != '{')
        out.put('}');
}

} // namespace

void formatX86Register(RtOutput &out, RtDirective &dir) noexcept
{
    const char *const pszArch = dir.psz + 1;
    const char *const pszOpen = std::strchr(pszArch, '[');
    const char *const pszClose = pszOpen ? std::strchr(pszOpen + 1, ']') : nullptr;
    if (!pszClose)
    {
        // Without a closed bracket pair only the group letter is consumed, and formatting resumes
        // right after it.
        dir.psz = pszArch;
        return;
    }
    dir.psz = pszClose + 1;

    const char *const pszReg = pszOpen + 1;
    if (pszOpen - pszArch != 3 || std::strncmp(pszArch, "x86", 3) != 0 || pszClose - pszReg != 3)
        return;
    if (std::strncmp(pszReg, "cr0", 3) == 0)
        putRegister(out, va_arg(*dir.pArgs, uint64_t), s_aCr0Bits, dir.fFlags);
    else if (std::strncmp(pszReg, "cr4", 3) == 0)
        putRegister(out, va_arg(*dir.pArgs, uint64_t), s_aCr4Bits, dir.fFlags);
}

} // namespace rt::fmt
