// Buffered text and byte streams over the C library's stream files: the standard streams and
// streams opened on files. Each stream keeps a sticky error status: once an operation failed,
// reads, writes and formatted output fail at once with it until RTStrmClearError.
#pragma once

#include <cstdarg>
#include <cstddef>

struct RTSTREAM;
using PRTSTREAM = RTSTREAM *;

/** The standard streams; usable before the runtime is initialised, never closed. */
extern PRTSTREAM g_pStdIn;
extern PRTSTREAM g_pStdOut;
extern PRTSTREAM g_pStdErr;

/** Opens a file; the mode is "r", "w" or "a", optionally followed by "b", "+" or "+b". */
int RTStrmOpen(const char *pszFilename, const char *pszMode, PRTSTREAM *ppStream) noexcept;
/** RTStrmOpen with a formatted file name; VERR_FILENAME_TOO_LONG when the name does not fit 4,099 bytes. */
int RTStrmOpenF(const char *pszMode, PRTSTREAM *ppStream, const char *pszFilenameFmt, ...) noexcept;
int RTStrmOpenFV(const char *pszMode, PRTSTREAM *ppStream, const char *pszFilenameFmt, va_list va) noexcept;
int RTStrmClose(PRTSTREAM pStream) noexcept;

/** The sticky status. */
int RTStrmError(PRTSTREAM pStream) noexcept;
int RTStrmClearError(PRTSTREAM pStream) noexcept;
int RTStrmRewind(PRTSTREAM pStream) noexcept;

/** With pcbRead a short read at the end of the file succeeds; without it exactly cbToRead bytes are read. */
int RTStrmReadEx(PRTSTREAM pStream, void *pvBuf, size_t cbToRead, size_t *pcbRead) noexcept;
int RTStrmWriteEx(PRTSTREAM pStream, const void *pvBuf, size_t cbToWrite, size_t *pcbWritten) noexcept;
/** The next byte (0 to 255), or -1. */
int RTStrmGetCh(PRTSTREAM pStream) noexcept;
int RTStrmPutCh(PRTSTREAM pStream, int ch) noexcept;
int RTStrmPutStr(PRTSTREAM pStream, const char *pszString) noexcept;
/**
 * Reads one line without its end (line feed, carriage return, or a zero byte);
 * VINF_BUFFER_OVERFLOW leaves the rest of a long line in the stream.
 */
int RTStrmGetLine(PRTSTREAM pStream, char *pszString, size_t cbString) noexcept;
int RTStrmFlush(PRTSTREAM pStream) noexcept;

/** Formats with the runtime's format engine; returns the characters formatted, or -1. */
int RTStrmPrintf(PRTSTREAM pStream, const char *pszFormat, ...) noexcept;
int RTStrmPrintfV(PRTSTREAM pStream, const char *pszFormat, va_list va) noexcept;
/** RTStrmPrintf on standard output. */
int RTPrintf(const char *pszFormat, ...) noexcept;
int RTPrintfV(const char *pszFormat, va_list va) noexcept;
