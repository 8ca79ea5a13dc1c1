// Pieces of the %R handlers shared between their source files.
#pragma once

#include "format-internal.h"

#include <cstring>

namespace rt::fmt {

/**
 * The output of one %R directive. Small pieces (digits, separators, escapes) collect in a
 * buffer that goes to the caller's callback when it fills and when the directive ends, so a
 * hex dump costs a few callback calls rather than several per byte.
 */
class RtOutput
{
public:
    RtOutput(RTSTROUTPUTFN pfnOutput, void *pvArgOutput) noexcept
        : m_pfnOutput(pfnOutput), m_pvArgOutput(pvArgOutput)
    {
    }
    RtOutput(const RtOutput &) = delete;
    RtOutput &operator=(const RtOutput &) = delete;

    void put(char ch) noexcept
    {
        if (m_cchBuf == sizeof(m_achBuf))
            flush();
        m_achBuf[m_cchBuf++] = ch;
    }
    void put(const char *pch, size_t cch) noexcept;
    /** A null text puts nothing. */
    void put(const char *psz) noexcept
    {
        if (psz)
            put(psz, std::strlen(psz));
    }
    /** Exactly cDigits lower-case hex digits of the low bits of uValue (cDigits <= 16). */
    void putHex(uint64_t uValue, unsigned cDigits) noexcept;
    /** A number as RTStrFormatNumber lays it out; any width or precision. */
    void putNumber(uint64_t u64Value, unsigned uBase, int cchWidth, int cchPrecision, uint32_t fFlags) noexcept;
    void putDecimal(uint64_t u64Value) noexcept { putNumber(u64Value, 10, -1, -1, 0); }
    void putBlanks(size_t cBlanks) noexcept
    {
        while (cBlanks-- > 0)
            put(' ');
    }

    /** Hands over what is buffered and returns the total of the callback's returns. */
    size_t finish() noexcept
    {
        flush();
        return m_cchTotal;
    }

private:
    void flush() noexcept;

    RTSTROUTPUTFN m_pfnOutput;
    void *m_pvArgOutput;
    size_t m_cchTotal = 0;
    size_t m_cchBuf = 0;
    char m_achBuf[128];
};

/**
 * One %R directive being formatted. psz is the cursor: on entry to a group's formatter it
 * points at the group letter, on return just past the directive.
 */
struct RtDirective
{
    const char *psz;
    va_list *pArgs;
    int cchWidth;
    int cchPrecision;
    uint32_t fFlags;
};

/** The letter under the cursor, stepping past it; the terminator is returned but never passed. */
inline char takeLetter(const char *&psz) noexcept
{
    char const ch = *psz;
    if (ch != '\0')
        psz++;
    return ch;
}

/** What the runtime type table records for each %R type name. */
enum class RtTypeForm : uint8_t
{
    Number,           ///< RTStrFormatNumber in the entry's base
    HexDefaultWidth,  ///< hex, zero-padded to the argument's size unless a width is given
    Bool,
    Far16,
    Far32,
    Far64,
    IPv4,
    IPv6,
    Mac,
    NetAddr,
    Uuid,
};

struct RtTypeEntry
{
    uint8_t cchName;
    char szName[10];
    uint8_t cbArg;        ///< 1, 2, 4, 6, 8 or 10
    uint8_t uBase;        ///< 10 or 16
    RtTypeForm enmForm;
    uint16_t fFlags;      ///< RTSTRFMT_* added to the directive's flags
};

/** The runtime type table, sorted by name in byte order. */
extern const RtTypeEntry g_aRtTypes[];
extern const size_t g_cRtTypes;

// The groups of %R. Each takes the cursor on its group letter.
void formatTableType(RtOutput &out, RtDirective &dir) noexcept;       // C G H I R T U X
void formatHexBytes(RtOutput &out, RtDirective &dir) noexcept;        // hx (cursor on 'x')
void formatFileName(RtOutput &out, RtDirective &dir) noexcept;        // b
void formatFunctionName(RtOutput &out, RtDirective &dir) noexcept;    // f
void formatXml(RtOutput &out, RtDirective &dir) noexcept;             // M
void formatX86Register(RtOutput &out, RtDirective &dir) noexcept;     // A
void formatTimeSpec(RtOutput &out, RtDirective &dir) noexcept;        // D

} // namespace rt::fmt
