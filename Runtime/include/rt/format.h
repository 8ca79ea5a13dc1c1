// The format engine: printf-style formatting over an output callback, and the printing
// functions built on it.
//
// Differences from the C library that callers must know:
//   - the size letter 'l' means 32 bits on every host; 64-bit values take 'll', 'L', 'j',
//     'z' or 't' (or the %R types);
//   - the flag '\'' groups decimal digits by three with a blank ("1 234 567");
//   - %p is 16 zero-padded hex digits without a prefix unless '#' is given;
//   - %M switches to another format string, %N formats a nested format with its own
//     argument list (a pointer to a va_list), %R reaches the runtime's own types;
//   - unknown directive letters are dropped, or handed to the caller's directive callback;
//   - there is no floating point.
// The functions are deliberately not marked with the compiler's printf format attribute:
// the compiler would flag every 'l' and every %R.
//
// The %R directives (each takes one argument):
//   - sized integers %RI8..%RI64, %RU8..%RU64, %RX8..%RX64 (upper-case hex), and the named
//     types %RTbool, %RTproc, %RTptr, %RGp, %RHv ... (lower-case hex; handles and addresses
//     are zero-padded to their size unless a width is given);
//   - %RTuuid, %RTmac, %RTnaipv6, %RTnaddr (rt/netaddr.h), %RTfp32, %RTfp64 take a pointer
//     to the value and print "<NULL>" for a bad one; %RTnaipv4 and %RTfp16 take the value;
//   - %Rrc %Rrs %Rrf %Rra: a status code's name, short message, full message, or all three;
//     %Rwc %Rwf %Rwa and %Rhrc %Rhrf %Rhra the same for Windows errors and COM results;
//   - %Rhxs / %Rhxd: bytes in hex or as a dump (precision = byte count, width = bytes per line);
//   - %Rbn / %Rfn: the file name of a path / the function name of a signature;
//   - %RMas / %RMes: a string escaped for an XML attribute (quoted) / element;
//   - %RDtimespec: a pointer to an RTTIMEVALUE, as "1 234 ns";
//   - %RAx86[cr0], %RAx86[cr4]: a 64-bit register value with the names of its set bits;
//   - %R[name]: a custom type registered with RTStrFormatTypeRegister (rt/format-type.h).
// Unknown %R names print nothing and take no argument, and what follows them is text again;
// a bad letter after %Rr, %Rw, %Rhr or %Rhx prints nothing but still takes the argument.
#pragma once

#include <rt/mem.h>
#include <rt/types.h>

#include <cstdarg>

/** Formatting flags, shared by the engine, RTStrFormatNumber and the %R type handlers. */
inline constexpr uint32_t RTSTRFMT_CAPITAL = 0x0001;       ///< upper-case hex digits and 0X
inline constexpr uint32_t RTSTRFMT_LEFT = 0x0002;          ///< pad on the right
inline constexpr uint32_t RTSTRFMT_ZEROPAD = 0x0004;       ///< pad with zeros after sign and prefix
inline constexpr uint32_t RTSTRFMT_SPECIAL = 0x0008;       ///< prefix 0 (base 8) or 0x (base 16)
inline constexpr uint32_t RTSTRFMT_VALSIGNED = 0x0010;     ///< the value is signed
inline constexpr uint32_t RTSTRFMT_PLUS = 0x0020;          ///< '+' before non-negative signed values
inline constexpr uint32_t RTSTRFMT_BLANK = 0x0040;         ///< ' ' before non-negative signed values
inline constexpr uint32_t RTSTRFMT_WIDTH = 0x0080;         ///< a width was given
inline constexpr uint32_t RTSTRFMT_PRECISION = 0x0100;     ///< a precision was given
inline constexpr uint32_t RTSTRFMT_THOUSAND_SEP = 0x0200;  ///< group decimal digits by three
inline constexpr uint32_t RTSTRFMT_8BIT = 0x0800;          ///< the argument was 8 bits
inline constexpr uint32_t RTSTRFMT_16BIT = 0x1000;         ///< the argument was 16 bits
inline constexpr uint32_t RTSTRFMT_32BIT = 0x2000;         ///< the argument was 32 bits
inline constexpr uint32_t RTSTRFMT_64BIT = 0x4000;         ///< the argument was 64 bits

/**
 * Output callback: receives consecutive pieces of the output (not terminated, any size) and
 * returns how many characters it accepted. After the last piece it is called once more with
 * null and 0, the end-of-output call, whose return value is ignored.
 */
using RTSTROUTPUTFN = size_t (*)(void *pvArgOutput, const char *pachChars, size_t cbChars);

/**
 * Directive callback for letters the engine does not know. *ppszFormat points at the
 * letter; the callback consumes its arguments from *pArgs, advances *ppszFormat past the
 * letters it handles and returns the number of characters it emitted. Leaving the cursor
 * on the letter prints the letter as text. cchWidth and cchPrecision are -1 when not given;
 * chArgSize is 0, 'l', 'L', 'h', 'H', 'j', 'z' or 't'.
 */
using RTSTRFORMATFN = size_t (*)(void *pvArgFormat, RTSTROUTPUTFN pfnOutput, void *pvArgOutput,
                                 const char **ppszFormat, va_list *pArgs, int cchWidth,
                                 int cchPrecision, unsigned fFlags, char chArgSize);

/** Formats through pfnOutput; returns the total of the callback's returns. */
size_t RTStrFormatV(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, RTSTRFORMATFN pfnFormat,
                    void *pvArgFormat, const char *pszFormat, va_list args) noexcept;
size_t RTStrFormat(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, RTSTRFORMATFN pfnFormat,
                   void *pvArgFormat, const char *pszFormat, ...) noexcept;

/**
 * Writes u64Value in uiBase (2 to 16) with width, precision (-1: none) and RTSTRFMT_* flags,
 * and a terminator, into psz, which must be large enough. Returns the length.
 */
int RTStrFormatNumber(char *psz, uint64_t u64Value, unsigned uiBase, int cchWidth,
                      int cchPrecision, unsigned fFlags) noexcept;

/**
 * Formats into a buffer of cchBuffer bytes: a longer result is cut at cchBuffer - 1
 * characters; the result is terminated unless cchBuffer is 0, in which case nothing is
 * written. Returns the number of characters stored.
 */
size_t RTStrPrintf(char *pszBuffer, size_t cchBuffer, const char *pszFormat, ...) noexcept;
size_t RTStrPrintfV(char *pszBuffer, size_t cchBuffer, const char *pszFormat, va_list args) noexcept;
size_t RTStrPrintfEx(RTSTRFORMATFN pfnFormat, void *pvArg, char *pszBuffer, size_t cchBuffer,
                     const char *pszFormat, ...) noexcept;
size_t RTStrPrintfExV(RTSTRFORMATFN pfnFormat, void *pvArg, char *pszBuffer, size_t cchBuffer,
                      const char *pszFormat, va_list args) noexcept;

/**
 * Formats into a new heap string (release with RTStrFree), stored through ppszBuffer.
 * Returns its length, or -1 with null stored when memory runs out.
 */
int RTStrAPrintfVTag(char **ppszBuffer, const char *pszFormat, va_list args, const char *pszTag) noexcept;
/** The same, returning the string or null. */
char *RTStrAPrintf2VTag(const char *pszFormat, va_list args, const char *pszTag) noexcept;

inline int RTStrAPrintfV(char **ppszBuffer, const char *pszFormat, va_list args,
                         const char *pszTag = RTMEM_TAG_HERE) noexcept
{
    return RTStrAPrintfVTag(ppszBuffer, pszFormat, args, pszTag);
}
inline char *RTStrAPrintf2V(const char *pszFormat, va_list args, const char *pszTag = RTMEM_TAG_HERE) noexcept
{
    return RTStrAPrintf2VTag(pszFormat, args, pszTag);
}

/*
 * The %R hook. The engine hands every directive with the letter R to one of these two
 * handlers: rtStrFormatCustomType when the R is followed by '[' (%R[name]), otherwise
 * rtStrFormatRuntimeType (%Rrc, %RX32, ...). The runtime's format-type component defines
 * both. *ppszFormat points at the 'R'; the handler advances it past its whole directive,
 * takes its arguments from *pArgs and returns the number of characters it emitted through
 * pfnOutput. Width, precision, flags and size letter are as the engine parsed them.
 */
size_t rtStrFormatRuntimeType(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, const char **ppszFormat,
                              va_list *pArgs, int cchWidth, int cchPrecision, uint32_t fFlags,
                              char chArgSize) noexcept;
size_t rtStrFormatCustomType(RTSTROUTPUTFN pfnOutput, void *pvArgOutput, const char **ppszFormat,
                             va_list *pArgs, int cchWidth, int cchPrecision, uint32_t fFlags,
                             char chArgSize) noexcept;
