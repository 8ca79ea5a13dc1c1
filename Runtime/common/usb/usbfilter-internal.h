// What the filter record's sources share: the pointer test, the record's strings read without
// ever leaving the table, numeric expressions and string patterns.
#pragma once

#include <usb/usbfilter.h>

#include <string_view>

/**
 * The pointer test of the filter code, the same in both runtimes: a pointer within 4 KiB of
 * zero on either side, or a non-canonical one, is refused. (The user-mode runtime's own test
 * also refuses kernel addresses; records are checked the same way wherever they are.)
 */
inline bool usbfltIsValidPtr(const volatile void *pv) noexcept
{
    auto const uPtr = reinterpret_cast<uintptr_t>(pv);
#if UINTPTR_MAX > 0xFFFFFFFFu
    auto const uTop = static_cast<uintptr_t>(static_cast<uint64_t>(uPtr) >> 47);
    return uPtr + 0x1000U >= 0x2000U && (uTop == 0 || uTop == (UINTPTR_MAX >> 47));
#else
    return uPtr + 0x1000U >= 0x2000U;   // every 32-bit address is canonical
#endif
}

inline bool usbfltIsStringKind(unsigned uKind) noexcept
{
    return uKind >= USBFILTER_MATCH_NUM_EXPRESSION && uKind <= USBFILTER_MATCH_STR_PATTERN_OR_ABSENT;
}

/**
 * The string at an offset of the record's table, up to its NUL or the table's end. An offset
 * past the table reads as the empty string: a record that passed USBFilterCheck without any
 * stored string may still carry one.
 */
inline std::string_view usbfltStringAt(PCUSBFILTERRECORD pRec, unsigned off) noexcept
{
    if (off >= USBFILTER_STRINGS_SIZE)
        return {};
    const char *psz = &pRec->strings[off];
    size_t cch = 0;
    while (off + cch < USBFILTER_STRINGS_SIZE && psz[cch])
        cch++;
    return {psz, cch};
}

/** The string of a field, empty for a field that holds none. */
inline std::string_view usbfltFieldString(PCUSBFILTERRECORD pRec, unsigned iField) noexcept
{
    USBFILTERFIELD const &f = pRec->fields[iField];
    return usbfltIsStringKind(f.match_kind) ? usbfltStringAt(pRec, f.value) : std::string_view();
}

inline bool usbfltIsBlank(char ch) noexcept
{
    return ch == ' ' || ch == '\t';
}

/** 0 for a valid expression (the empty one too), VERR_NO_DIGITS or VERR_INVALID_PARAMETER. */
int usbfltExprCheck(std::string_view expr) noexcept;
/** True when the value lies in an item of the expression; malformed items are skipped. */
bool usbfltExprMatch(std::string_view expr, uint16_t uValue) noexcept;
bool usbfltPatternMatch(std::string_view pattern, std::string_view text) noexcept;

