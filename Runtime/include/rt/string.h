// Heap strings, bounded copies, stripping, searching and version comparison.
//
// A heap string is a zero-terminated UTF-8 string in a block of the runtime heap, owned by
// whoever holds the pointer and released once with RTStrFree. Buffers written by these
// functions are always terminated unless their size is 0. The forms without the Tag suffix
// tag their allocations with the caller's source file.
#pragma once

#include <rt/mem.h>

#include <cstdarg>

/** A block of cb bytes (1 when cb is 0) whose first byte is 0, or null. */
char *RTStrAllocTag(size_t cb, const char *pszTag) noexcept;
/** The same into *ppsz (null on failure); VERR_NO_STR_MEMORY on failure. */
int RTStrAllocExTag(char **ppsz, size_t cb, const char *pszTag) noexcept;
/**
 * Resizes *ppsz to cbNew bytes and terminates it at the last byte. cbNew 0 frees it and
 * stores null; a null *ppsz gets a new empty string. On failure (VERR_NO_STR_MEMORY) *ppsz
 * is left as it was.
 */
int RTStrReallocTag(char **ppsz, size_t cbNew, const char *pszTag) noexcept;
/** Releases a heap string; null is ignored. */
void RTStrFree(char *psz) noexcept;

/** A copy of psz, or null. */
char *RTStrDupTag(const char *psz, const char *pszTag) noexcept;
/** A copy into *ppsz; VERR_NO_MEMORY (*ppsz untouched) on failure. */
int RTStrDupExTag(char **ppsz, const char *psz, const char *pszTag) noexcept;
/** A terminated copy of at most cchMax bytes of psz, or null. */
char *RTStrDupNTag(const char *psz, size_t cchMax, const char *pszTag) noexcept;

/**
 * The appending functions grow the heap string *ppsz (null counts as empty) with one
 * reallocation; on failure they return VERR_NO_STR_MEMORY and leave *ppsz as it was.
 */
int RTStrAAppendTag(char **ppsz, const char *pszAppend, const char *pszTag) noexcept;
/** Appends exactly cchAppend bytes, or the whole string with RTSTR_MAX; 0 does nothing. */
int RTStrAAppendNTag(char **ppsz, const char *pszAppend, size_t cchAppend, const char *pszTag) noexcept;
/** Appends cPairs (const char *, size_t) pairs from the list; RTSTR_MAX: the whole string. */
int RTStrAAppendExNVTag(char **ppsz, size_t cPairs, va_list va, const char *pszTag) noexcept;
int RTStrAAppendExN(char **ppsz, size_t cPairs, ...) noexcept;

/**
 * Cuts the heap string *ppsz to cchNew bytes. VERR_OUT_OF_RANGE when the string is shorter
 * or the pointer implausible. The block is shrunk only when that returns 64 bytes or more.
 */
int RTStrATruncateTag(char **ppsz, size_t cchNew, const char *pszTag) noexcept;

// The plain forms: the caller's source file is the tag.
inline char *RTStrAlloc(size_t cb, const char *pszTag = RTMEM_TAG_HERE) noexcept { return RTStrAllocTag(cb, pszTag); }
inline int RTStrAllocEx(char **ppsz, size_t cb, const char *pszTag = RTMEM_TAG_HERE) noexcept
{
    return RTStrAllocExTag(ppsz, cb, pszTag);
}
inline int RTStrRealloc(char **ppsz, size_t cbNew, const char *pszTag = RTMEM_TAG_HERE) noexcept
{
    return RTStrReallocTag(ppsz, cbNew, pszTag);
}
inline char *RTStrDup(const char *psz, const char *pszTag = RTMEM_TAG_HERE) noexcept { return RTStrDupTag(psz, pszTag); }
inline int RTStrDupEx(char **ppsz, const char *psz, const char *pszTag = RTMEM_TAG_HERE) noexcept
{
    return RTStrDupExTag(ppsz, psz, pszTag);
}
inline char *RTStrDupN(const char *psz, size_t cchMax, const char *pszTag = RTMEM_TAG_HERE) noexcept
{
    return RTStrDupNTag(psz, cchMax, pszTag);
}
inline int RTStrAAppend(char **ppsz, const char *pszAppend, const char *pszTag = RTMEM_TAG_HERE) noexcept
{
    return RTStrAAppendTag(ppsz, pszAppend, pszTag);
}
inline int RTStrAAppendN(char **ppsz, const char *pszAppend, size_t cchAppend,
                         const char *pszTag = RTMEM_TAG_HERE) noexcept
{
    return RTStrAAppendNTag(ppsz, pszAppend, cchAppend, pszTag);
}
inline int RTStrATruncate(char **ppsz, size_t cchNew, const char *pszTag = RTMEM_TAG_HERE) noexcept
{
    return RTStrATruncateTag(ppsz, cchNew, pszTag);
}

/**
 * Copies the source with its terminator: VINF_SUCCESS when it fits, otherwise copies
 * cbDst - 1 bytes, terminates and returns VERR_BUFFER_OVERFLOW (cbDst 0 writes nothing).
 */
int RTStrCopy(char *pszDst, size_t cbDst, const char *pszSrc) noexcept;
/** The same with the source limited to cchMaxSrc bytes (RTSTR_MAX: all). */
int RTStrCopyEx(char *pszDst, size_t cbDst, const char *pszSrc, size_t cchMaxSrc) noexcept;
/**
 * Appends the source to the terminated string in the buffer. On VERR_BUFFER_OVERFLOW as much
 * as fits is appended and the buffer stays terminated; a buffer without a terminator is
 * left alone with the same status.
 */
int RTStrCat(char *pszDst, size_t cbDst, const char *pszSrc) noexcept;
/** RTStrCat for at most cchMaxSrc bytes of the source (RTSTR_MAX: all; 0 appends nothing). */
int RTStrCatEx(char *pszDst, size_t cbDst, const char *pszSrc, size_t cchMaxSrc) noexcept;
/**
 * RTStrCopy that moves *ppszDst to the new terminator and takes the bytes copied off
 * *pcbDst, so calls chain; on overflow *ppszDst points at the terminator in the last byte
 * and *pcbDst is 1.
 */
int RTStrCopyP(char **ppszDst, size_t *pcbDst, const char *pszSrc) noexcept;

/** The terminator within the first cchMax bytes, or null. */
const char *RTStrEnd(const char *psz, size_t cchMax) noexcept;
inline char *RTStrEnd(char *psz, size_t cchMax) noexcept
{
    return const_cast<char *>(RTStrEnd(static_cast<const char *>(psz), cchMax));
}
/** The offset of the terminator within the first cchMax bytes, or cchMax. */
size_t RTStrNLen(const char *psz, size_t cchMax) noexcept;

/** The first occurrence of the needle (byte-wise), or null; null for a null argument. */
const char *RTStrStr(const char *pszHaystack, const char *pszNeedle) noexcept;
inline char *RTStrStr(char *pszHaystack, const char *pszNeedle) noexcept
{
    return const_cast<char *>(RTStrStr(static_cast<const char *>(pszHaystack), pszNeedle));
}

/** White space is ' ' and 0x09 to 0x0D. The first non-white byte. */
const char *RTStrStripL(const char *psz) noexcept;
inline char *RTStrStripL(char *psz) noexcept
{
    return const_cast<char *>(RTStrStripL(static_cast<const char *>(psz)));
}
/** Overwrites trailing white space with terminators; returns psz. */
char *RTStrStripR(char *psz) noexcept;
/** Both; returns the left-stripped pointer. */
char *RTStrStrip(char *psz) noexcept;

/**
 * Compares version strings such as "4.0.0_BETA2r68784": numbers by value, the pre-release
 * words RC, PRE, GAMMA, BETA and ALPHA below the release, other text case-insensitively.
 * Returns -1, 0 or 1.
 */
int RTStrVersionCompare(const char *pszVer1, const char *pszVer2) noexcept;

/**
 * Simple wildcard matching: "*" matches any run of characters, "?" any one character, every
 * other character itself (case-sensitively). Once the string is used up, the rest of the
 * pattern matches when it holds nothing but wildcards and at least one "*" (or nothing).
 */
bool RTStrSimplePatternMatch(const char *pszPattern, const char *pszString) noexcept;
/**
 * The same for lengths: each text ends at its length or at its terminator, whichever comes
 * first (RTSTR_MAX: at the terminator).
 */
bool RTStrSimplePatternNMatch(const char *pszPattern, size_t cchPattern, const char *pszString,
                              size_t cchString) noexcept;
/**
 * Matches the string against alternatives separated by "|". *poffPattern, when given,
 * receives the offset of the first alternative that matches, or ~(size_t)0 when none does.
 */
bool RTStrSimplePatternMultiMatch(const char *pszPatterns, size_t cchPatterns, const char *pszString,
                                  size_t cchString, size_t *poffPattern) noexcept;
