// The runtime type table (%RX32, %RTuuid, %RTbool ...) and the formatting of its types.
//
// The type name is found by a binary search that compares the format text with each name over
// the name's own length, so the characters after the name are ordinary format text again.
// That search is only sound when no name is a prefix of another; the table is checked for
// that, and for its order, at compile time.
#include "format-rt-internal.h"

#include <rt/netaddr.h>
#include <rt/uuid.h>

namespace rt::fmt {

namespace {

using Form = RtTypeForm;

constexpr uint16_t kSigned = RTSTRFMT_VALSIGNED;
constexpr uint16_t kZeroPad = RTSTRFMT_ZEROPAD;
// The X types print upper-case digits: callers rely on it ("ALIEN-%RX32", "PM:%08RX32", "%04RX16").
constexpr uint16_t kCapital = RTSTRFMT_CAPITAL;
constexpr uint8_t kPtr = sizeof(void *);

constexpr RtTypeEntry type(const char *pszName, uint8_t cbArg, uint8_t uBase, Form enmForm, uint16_t fFlags = 0)
{
    RtTypeEntry entry{};
    while (pszName[entry.cchName] != '\0')
    {
        entry.szName[entry.cchName] = pszName[entry.cchName];
        entry.cchName++;
    }
    entry.cbArg = cbArg;
    entry.uBase = uBase;
    entry.enmForm = enmForm;
    entry.fFlags = fFlags;
    return entry;
}

} // namespace

constexpr RtTypeEntry g_aRtTypes[] = {
    type("Ci",      4, 10, Form::Number, kSigned),
    type("Cp",      8, 16, Form::HexDefaultWidth),
    type("Cr",      8, 16, Form::HexDefaultWidth),
    type("Cu",      4, 10, Form::Number),
    type("Cv",      8, 16, Form::HexDefaultWidth),
    type("Cx",      4, 16, Form::Number),
    type("Gi",      8, 10, Form::Number, kSigned),
    type("Gp",      8, 16, Form::HexDefaultWidth),
    type("Gr",      8, 16, Form::HexDefaultWidth),
    type("Gu",      8, 10, Form::Number),
    type("Gv",      8, 16, Form::HexDefaultWidth),
    type("Gx",      8, 16, Form::Number),
    type("Hi",      4, 10, Form::Number, kSigned),
    type("Hp",      8, 16, Form::HexDefaultWidth),
    type("Hr",      8, 16, Form::HexDefaultWidth),
    type("Hu",      4, 10, Form::Number),
    type("Hv",      8, 16, Form::HexDefaultWidth),
    type("Hx",      4, 16, Form::Number),
    type("I16",     2, 10, Form::Number, kSigned),
    type("I32",     4, 10, Form::Number, kSigned),
    type("I64",     8, 10, Form::Number, kSigned),
    type("I8",      1, 10, Form::Number, kSigned),
    type("Rv",      4, 16, Form::HexDefaultWidth),
    type("Tbool",   1, 10, Form::Bool),
    type("Tfile",   8, 10, Form::Number),
    type("Tfmode",  4, 16, Form::HexDefaultWidth),
    type("Tfoff",   8, 10, Form::Number, kSigned),
    type("Tfp16",   4, 16, Form::Far16, kZeroPad),
    type("Tfp32",   6, 16, Form::Far32, kZeroPad),
    type("Tfp64",  10, 16, Form::Far64, kZeroPad),
    type("Tgid",    4, 10, Form::Number, kSigned),
    type("Tino",    8, 16, Form::HexDefaultWidth),
    type("Tint",    4, 10, Form::Number, kSigned),
    type("Tiop",    2, 16, Form::HexDefaultWidth),
    type("Tldrm",   8, 16, Form::HexDefaultWidth),
    type("Tmac",    kPtr, 16, Form::Mac),
    type("Tnaddr",  kPtr, 10, Form::NetAddr),
    type("Tnaipv4", 4, 10, Form::IPv4),
    type("Tnaipv6", kPtr, 16, Form::IPv6),
    type("Tnthrd",  8, 16, Form::HexDefaultWidth),
    type("Tproc",   4, 16, Form::HexDefaultWidth),
    type("Tptr",    8, 16, Form::HexDefaultWidth),
    type("Treg",    8, 16, Form::HexDefaultWidth),
    type("Tsel",    2, 16, Form::HexDefaultWidth),
    type("Tsem",    8, 16, Form::HexDefaultWidth),
    type("Tsock",   8, 10, Form::Number),
    type("Tthrd",   8, 16, Form::HexDefaultWidth),
    type("Tuid",    4, 10, Form::Number, kSigned),
    type("Tuint",   4, 10, Form::Number),
    type("Tunicp",  4, 16, Form::HexDefaultWidth, kZeroPad),
    type("Tutf16",  2, 16, Form::HexDefaultWidth, kZeroPad),
    type("Tuuid",   kPtr, 16, Form::Uuid),
    type("Txint",   4, 16, Form::Number),
    type("U16",     2, 10, Form::Number),
    type("U32",     4, 10, Form::Number),
    type("U64",     8, 10, Form::Number),
    type("U8",      1, 10, Form::Number),
    type("X16",     2, 16, Form::Number, kCapital),
    type("X32",     4, 16, Form::Number, kCapital),
    type("X64",     8, 16, Form::Number, kCapital),
    type("X8",      1, 16, Form::Number, kCapital),
};
constexpr size_t kcTypes = sizeof(g_aRtTypes) / sizeof(g_aRtTypes[0]);
static_assert(kcTypes == 61);
const size_t g_cRtTypes = kcTypes;

namespace {

/** strcmp for compile-time checks of the table. */
constexpr int compareNames(const RtTypeEntry &a, const RtTypeEntry &b)
{
    for (unsigned i = 0;; i++)
    {
        auto const ch1 = static_cast<unsigned char>(a.szName[i]);
        auto const ch2 = static_cast<unsigned char>(b.szName[i]);
        if (ch1 != ch2 || ch1 == 0)
            return int(ch1) - int(ch2);
    }
}

constexpr bool isPrefixOf(const RtTypeEntry &a, const RtTypeEntry &b)
{
    for (unsigned i = 0; i < a.cchName; i++)
        if (a.szName[i] != b.szName[i])
            return false;
    return true;
}

constexpr bool isSortedAndPrefixFree()
{
    for (size_t i = 0; i + 1 < kcTypes; i++)
    {
        if (compareNames(g_aRtTypes[i], g_aRtTypes[i + 1]) >= 0)
            return false;
        for (size_t j = i + 1; j < kcTypes; j++)
            if (isPrefixOf(g_aRtTypes[i], g_aRtTypes[j]) || isPrefixOf(g_aRtTypes[j], g_aRtTypes[i]))
                return false;
    }
    return true;
}
static_assert(isSortedAndPrefixFree(), "the type lookup needs sorted names none of which starts another");

/** The entry whose name starts the format text at psz, or null. */
const RtTypeEntry *findType(const char *psz) noexcept
{
    int iLow = 0;
    int iHigh = int(kcTypes) - 1;
    while (iLow <= iHigh)
    {
        int const iMid = iLow + (iHigh - iLow) / 2;
        const RtTypeEntry &entry = g_aRtTypes[iMid];
        int const iDiff = std::strncmp(psz, entry.szName, entry.cchName);
        if (iDiff == 0)
            return &entry;
        if (iDiff < 0)
            iHigh = iMid - 1;
        else
            iLow = iMid + 1;
    }
    return nullptr;
}

/**
 * The argument of a number-like type. Signed types of up to 32 bits take an int and keep its
 * whole value; unsigned ones keep only the bits of their size.
 */
uint64_t takeInteger(const RtTypeEntry &type, va_list *pArgs, uint32_t &fFlags) noexcept
{
    bool const fSigned = type.fFlags & RTSTRFMT_VALSIGNED;
    switch (type.cbArg)
    {
        case 1:
            fFlags |= RTSTRFMT_8BIT;
            return fSigned ? uint64_t(int64_t(va_arg(*pArgs, int))) : uint8_t(va_arg(*pArgs, uint32_t));
        case 2:
            fFlags |= RTSTRFMT_16BIT;
            return fSigned ? uint64_t(int64_t(va_arg(*pArgs, int))) : uint16_t(va_arg(*pArgs, uint32_t));
        case 4:
            fFlags |= RTSTRFMT_32BIT;
            return fSigned ? uint64_t(int64_t(va_arg(*pArgs, int))) : va_arg(*pArgs, uint32_t);
        default:
            fFlags |= RTSTRFMT_64BIT;
            return va_arg(*pArgs, uint64_t);
    }
}

/**
 * selector:offset with 4 and cchOffset digits. A '#' puts "0x" in front of each part's
 * digits instead of eating into their fixed width, so the layout keeps all its digits.
 */
void putFarPointer(RtOutput &out, uint16_t uSel, uint64_t uOff, int cchOffset, uint32_t fFlags) noexcept
{
    fFlags &= RTSTRFMT_CAPITAL | RTSTRFMT_LEFT | RTSTRFMT_ZEROPAD | RTSTRFMT_SPECIAL | RTSTRFMT_PLUS
            | RTSTRFMT_BLANK;
    int const cchPrefix = fFlags & RTSTRFMT_SPECIAL ? 2 : 0;
    out.putNumber(uSel, 16, 4 + cchPrefix, -1, fFlags);
    out.put(':');
    out.putNumber(uOff, 16, cchOffset + cchPrefix, -1, fFlags);
}

void putIPv4(RtOutput &out, const uint8_t *pb) noexcept
{
    for (unsigned i = 0; i < 4; i++)
    {
        if (i)
            out.put('.');
        out.putDecimal(pb[i]);
    }
}

void putIPv6(RtOutput &out, const uint8_t *pb) noexcept
{
    for (unsigned i = 0; i < 16; i += 2)
    {
        if (i)
            out.put(':');
        out.putHex(pb[i], 2);
        out.putHex(pb[i + 1], 2);
    }
}

void putMac(RtOutput &out, const uint8_t *pb) noexcept
{
    for (unsigned i = 0; i < 6; i++)
    {
        if (i)
            out.put(':');
        out.putHex(pb[i], 2);
    }
}

void putNetAddr(RtOutput &out, const void *pv) noexcept
{
    RTNETADDRVALUE addr;
    std::memcpy(&addr, pv, sizeof(addr));
    switch (addr.enmType)
    {
        case RTNETADDRTYPE_IPV4:
            putIPv4(out, addr.au8Addr);
            if (addr.uPort != RTNETADDR_PORT_NA)
            {
                out.put(':');
                out.putDecimal(addr.uPort);
            }
            break;
        case RTNETADDRTYPE_IPV6:
            putIPv6(out, addr.au8Addr);
            if (addr.uPort != RTNETADDR_PORT_NA)
            {
                out.put(' ');
                out.putDecimal(addr.uPort);
            }
            break;
        case RTNETADDRTYPE_MAC:
            putMac(out, addr.au8Addr);
            break;
        default:
            out.put("unsupported-netaddr-type=");
            out.putDecimal(addr.enmType);
            break;
    }
}

void putUuid(RtOutput &out, const void *pv) noexcept
{
    RTUUIDVALUE uuid;
    std::memcpy(&uuid, pv, sizeof(uuid));
    out.putHex(uuid.u32TimeLow, 8);
    out.put('-');
    out.putHex(uuid.u16TimeMid, 4);
    out.put('-');
    out.putHex(uuid.u16TimeHiAndVersion, 4);
    out.put('-');
    out.putHex(uuid.u8ClockSeqHiAndReserved, 2);
    out.putHex(uuid.u8ClockSeqLow, 2);
    out.put('-');
    for (uint8_t b : uuid.au8Node)
        out.putHex(b, 2);
}

/** The types that take a pointer to their value. */
void formatPointedTo(RtOutput &out, const RtTypeEntry &type, const void *pv, uint32_t fFlags) noexcept
{
    if (!RT_VALID_PTR(pv))
    {
        out.put(kszNull);
        return;
    }
    auto const pb = static_cast<const uint8_t *>(pv);
    switch (type.enmForm)
    {
        case Form::Far32:
        {
            RTFAR32 far;
            std::memcpy(&far, pv, sizeof(far));
            putFarPointer(out, far.sel, far.off, 8, fFlags);
            break;
        }
        case Form::Far64:
        {
            RTFAR64 far;
            std::memcpy(&far, pv, sizeof(far));
            putFarPointer(out, far.sel, far.off, 16, fFlags);
            break;
        }
        case Form::IPv6: putIPv6(out, pb); break;
        case Form::Mac: putMac(out, pb); break;
        case Form::NetAddr: putNetAddr(out, pv); break;
        default: putUuid(out, pv); break;
    }
}

} // namespace

void formatTableType(RtOutput &out, RtDirective &dir) noexcept
{
    const RtTypeEntry *pType = findType(dir.psz);
    if (!pType)
    {
        dir.psz++;
        return;
    }
    dir.psz += pType->cchName;
    uint32_t fFlags = dir.fFlags | pType->fFlags;

    switch (pType->enmForm)
    {
        case Form::Far32: case Form::Far64: case Form::IPv6: case Form::Mac: case Form::NetAddr: case Form::Uuid:
            formatPointedTo(out, *pType, va_arg(*dir.pArgs, const void *), fFlags);
            return;
        default:
            break;
    }

    uint64_t const u64 = takeInteger(*pType, dir.pArgs, fFlags);
    switch (pType->enmForm)
    {
        case Form::Number:
            out.putNumber(u64, pType->uBase, dir.cchWidth, dir.cchPrecision, fFlags);
            break;
        case Form::HexDefaultWidth:
        {
            int cchWidth = dir.cchWidth;
            if (cchWidth < 0)
            {
                cchWidth = pType->cbArg * 2 + (fFlags & RTSTRFMT_SPECIAL ? 2 : 0);
                fFlags |= RTSTRFMT_ZEROPAD;
            }
            out.putNumber(u64, 16, cchWidth, dir.cchPrecision, fFlags);
            break;
        }
        case Form::Bool:
            if (u64 == 1)
                out.put("true ");
            else if (u64 == 0)
                out.put("false");
            else
            {
                out.put('!');
                out.putDecimal(u64);
                out.put('!');
            }
            break;
        case Form::Far16:
            putFarPointer(out, uint16_t(u64 >> 16), u64 & 0xffff, 4, fFlags);
            break;
        default: // Form::IPv4: the bytes as they lie in memory
        {
            uint32_t const u32 = uint32_t(u64);
            uint8_t ab[4];
            std::memcpy(ab, &u32, sizeof(ab));
            putIPv4(out, ab);
            break;
        }
    }
}

} // namespace rt::fmt
