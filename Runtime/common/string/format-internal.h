// Pieces of the format engine shared between its source files.
#pragma once

#include <rt/format.h>

namespace rt::fmt {

/**
 * A formatted number taken apart: blanks, prefix, zeros, digits (with separators), blanks.
 * The counts come first so that the text can be written straight into its place; the engine
 * writes it into its 64-character buffer when it fits and streams it when a huge width or
 * precision would not.
 */
struct NumberParts
{
    uint64_t uMagnitude;
    const char *pszDigitSet;
    unsigned uBase;
    unsigned cchDigits;         ///< digits and separators
    bool fGroup;                ///< a blank between groups of three digits
    char achPrefix[4];
    unsigned cchPrefix;
    size_t cLeadingBlanks;
    size_t cZeros;
    size_t cTrailingBlanks;

    size_t length() const noexcept { return cLeadingBlanks + cchPrefix + cZeros + cchDigits + cTrailingBlanks; }
};

void layoutNumber(NumberParts &parts, uint64_t u64Value, unsigned uiBase, int cchWidth,
                  int cchPrecision, uint32_t fFlags) noexcept;
/** Writes the digits and separators, parts.cchDigits characters, to pch. */
void writeDigits(char *pch, const NumberParts &parts) noexcept;
/** Writes the whole number and a terminator; psz has room for parts.length() + 1. */
size_t writeNumber(char *psz, const NumberParts &parts) noexcept;

/**
 * Emits a number as RTStrFormatNumber lays it out; a field too wide for the engine's number
 * buffer is streamed in pieces rather than cut.
 */
size_t outputNumber(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, uint64_t u64Value, unsigned uBase,
                    int cchWidth, int cchPrecision, uint32_t fFlags) noexcept;

/**
 * Emits cch blanks: one callback call each (the piece shape callers' callbacks are promised),
 * except that the buffer printers' own output takes the run in one step.
 */
size_t outputBlanks(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, size_t cch) noexcept;

/** The state of the buffer printers' output (RTStrPrintf and its siblings). */
struct BufferOutput
{
    char *pch;
    size_t cchRoom;     ///< room left, the terminator's byte not counted
};
/** The buffer printers' output callback: copies what fits and terminates behind it. */
size_t bufferOutput(void *pvArg, const char *pachChars, size_t cbChars) noexcept;
/** What cch one-character calls of bufferOutput with ch would do, in one step. */
size_t bufferOutputRun(BufferOutput *pState, char ch, size_t cch) noexcept;

/** The blanks that pad a text of cchText characters to cchWidth (-1: no width). */
inline size_t blanksFor(int cchWidth, size_t cchText) noexcept
{
    return cchWidth > 0 && size_t(cchWidth) > cchText ? size_t(cchWidth) - cchText : 0;
}

/** The most characters a precision lets through (-1: no limit). */
inline size_t maxCount(int cchPrecision) noexcept
{
    return cchPrecision >= 0 ? size_t(cchPrecision) : RTSTR_MAX;
}

/** What a string argument that fails the pointer test prints. */
inline constexpr char kszNull[] = "<NULL>";
inline constexpr RTUTF16 kwszNull[] = u"<NULL>";
inline constexpr RTUNICP kauszNull[] = { '<', 'N', 'U', 'L', 'L', '>', 0 };

/** %ls: UTF-16 up to the first unit that does not decode; width and precision in code points. */
size_t formatUtf16(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, PCRTUTF16 pwsz, int cchWidth,
                   int cchPrecision, uint32_t fFlags) noexcept;
/** %Ls: 32-bit code points. */
size_t formatCodePoints(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, PCRTUNICP pusz, int cchWidth,
                        int cchPrecision, uint32_t fFlags) noexcept;

/** The 's' directive; chArgSize picks UTF-8, UTF-16 ('l') or 32-bit code points ('L'). */
size_t formatString(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, va_list *pArgs, int cchWidth,
                    int cchPrecision, uint32_t fFlags, char chArgSize) noexcept;
/** The 'S' directive: the string in the current code page. */
size_t formatStringCurrentCP(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, va_list *pArgs, int cchWidth,
                             int cchPrecision, uint32_t fFlags, char chArgSize) noexcept;

} // namespace rt::fmt
