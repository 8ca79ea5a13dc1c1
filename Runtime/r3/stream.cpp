// Streams over the C library's stream files, the three standard streams and RTPrintf.
//
// Linux notes:
// - Files are opened close-on-exec (the C library's "e" mode letter), so that started programs
//   do not inherit them.
// - RTStrmGetLine takes a carriage return followed by a line feed as one line end; a lone
//   carriage return still ends a line. Reading text written with CR LF thus yields no empty
//   lines between its lines.
#include <rt/critsect.h>
#include <rt/err.h>
#include <rt/format.h>
#include <rt/mem.h>
#include <rt/stream.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

// Wraps C library files in handles that carry a magic number, a sticky status and a lock made on
// demand. The public functions check the magic first, and reads, writes and formatted output then
// stop at a negative sticky status, so after one failure they do nothing until RTStrmClearError or
// a successful RTStrmRewind resets it. Reading and writing share that status: an end of file met
// by a read also stops later writes. Only RTStrmGetLine and the formatted output hold the stream's
// lock; the other calls rely on the C library's locking of each single call.
inline constexpr uint32_t RTSTREAM_MAGIC = UINT32_C(0xE44E44EE);
inline constexpr uint32_t RTSTREAM_MAGIC_DEAD = UINT32_C(0xDEADDEAD);

struct RTSTREAM
{
    uint32_t u32Magic;
    std::atomic<int32_t> i32Error;       ///< 0 or the sticky failure status
    FILE *pFile;                         ///< null for a standard stream: see streamFile
    std::atomic<PRTCRITSECTION> pCritSect;  ///< serialises line reading and formatted output; made on first use
    int iStdHandle;                      ///< 0, 1, 2 for the standard streams, -1 otherwise
};

namespace {

// The standard streams resolve their file when used: they work from the first instant of the
// program, before any static initialiser of the runtime has run.
RTSTREAM g_StdIn{RTSTREAM_MAGIC, 0, nullptr, nullptr, 0};
RTSTREAM g_StdOut{RTSTREAM_MAGIC, 0, nullptr, nullptr, 1};
RTSTREAM g_StdErr{RTSTREAM_MAGIC, 0, nullptr, nullptr, 2};

// The pointer test comes first, so the magic is read only through a pointer that passed it.
bool isValid(PRTSTREAM pStream) noexcept
{
    return RT_VALID_PTR(pStream) && pStream->u32Magic == RTSTREAM_MAGIC;
}

FILE *streamFile(PRTSTREAM pStream) noexcept
{
    switch (pStream->iStdHandle)
    {
        case 0: return stdin;
        case 1: return stdout;
        case 2: return stderr;
        default: return pStream->pFile;
    }
}

/** Whether the mode is "r", "w" or "a", followed by nothing, "b" (and anything), "+" or "+b". */
bool isValidMode(const char *pszMode) noexcept
{
    // An empty mode fails here, so pszMode[1] can be read afterwards. For example "r+b" and "rb+"
    // pass, while "rt" and "r+bx" are refused.
    if (pszMode[0] != 'r' && pszMode[0] != 'w' && pszMode[0] != 'a')
        return false;
    switch (pszMode[1])
    {
        case '\0':
        case 'b':
            return true;
        case '+':
            return pszMode[2] == '\0' || (pszMode[2] == 'b' && pszMode[3] == '\0');
        default:
            return false;
    }
}

// The newest status replaces an earlier one; returning it lets callers record and report a failure
// in one statement.
int setSticky(PRTSTREAM pStream, int rc) noexcept
{
    pStream->i32Error.exchange(rc);
    return rc;
}

// Call right after a failed read, while the file's flags still describe it. End of file is tested
// first, so it wins when both flags are set.
int readFailureStatus(FILE *pFile) noexcept
{
    if (std::feof(pFile))
        return VERR_EOF;
    if (std::ferror(pFile))
        return VERR_READ_ERROR;
    return VERR_INTERNAL_ERROR;
}

/** The stream's lock, made on first use; two threads racing keep the first one installed. */
PRTCRITSECTION streamLock(PRTSTREAM pStream) noexcept
{
    PRTCRITSECTION pCritSect = pStream->pCritSect.load(std::memory_order_acquire);
    if (pCritSect)
        return pCritSect;
    // The new section is fully initialised before it is published below, so another thread never
    // finds a half-made one.
    auto *pNew = static_cast<PRTCRITSECTION>(RTMemAllocTag(sizeof(RTCRITSECTION), RTMEM_TAG_HERE));
    if (!pNew)
        return nullptr;
    if (RT_FAILURE(RTCritSectInitEx(pNew, RTCRITSECTION_F_NO_NESTING, NIL_RTLOCKVALCLASS, RTLOCKVAL_SUBCLASS_NONE, nullptr)))
    {
        RTMemFree(pNew);
        return nullptr;
    }
    // When another thread installed its section first, the failed exchange loads that pointer into
    // pCritSect. This thread then discards its own section and returns the installed one.
    if (pStream->pCritSect.compare_exchange_strong(pCritSect, pNew, std::memory_order_acq_rel))
        return pNew;
    RTCritSectDelete(pNew);
    RTMemFree(pNew);
    return pCritSect;
}

/** Holds the stream's lock; without one (no memory) the C library's own stream lock still applies. */
class StreamLock
{
public:
    // Callers must not construct a second StreamLock for the same stream on the same thread, since
    // the section is made with RTCRITSECTION_F_NO_NESTING.
    explicit StreamLock(PRTSTREAM pStream) noexcept : m_pCritSect(streamLock(pStream))
    {
        if (m_pCritSect)
            RTCritSectEnter(m_pCritSect);
    }
    ~StreamLock()
    {
        if (m_pCritSect)
            RTCritSectLeave(m_pCritSect);
    }
    StreamLock(const StreamLock &) = delete;
    StreamLock &operator=(const StreamLock &) = delete;

private:
    PRTCRITSECTION m_pCritSect;
};

// Shared by RTStrmWriteEx, RTStrmPutCh and RTStrmPutStr. With pcbWritten the data goes out as
// single-byte elements, so a partial count can be reported; without it the data is one element
// that is written whole or counts as failed. *pcbWritten is left untouched on an invalid stream or
// a sticky failure.
int writeBytes(PRTSTREAM pStream, const void *pvBuf, size_t cbToWrite, size_t *pcbWritten) noexcept
{
    if (!isValid(pStream))
        return VERR_INVALID_PARAMETER;
    int const rcSticky = pStream->i32Error.load();
    if (rcSticky < 0)
        return rcSticky;
    FILE *pFile = streamFile(pStream);
    size_t cbWritten;
    bool fAll;
    if (pcbWritten)
    {
        cbWritten = std::fwrite(pvBuf, 1, cbToWrite, pFile);
        *pcbWritten = cbWritten;
        fAll = cbWritten == cbToWrite;
    }
    else
        fAll = !cbToWrite || std::fwrite(pvBuf, cbToWrite, 1, pFile) == 1;
    if (fAll || !std::ferror(pFile))
        return VINF_SUCCESS;
    return setSticky(pStream, VERR_WRITE_ERROR);
}

// Receives the formatter's output piece by piece. It reports the full length even when the write
// fails or is skipped, so RTStrmPrintfV returns the length of the formatted text, not the bytes
// written; a failure shows in the sticky status, which also holds back the remaining pieces.
size_t printfOutput(void *pvArg, const char *pachChars, size_t cbChars) noexcept
{
    auto *pStream = static_cast<PRTSTREAM>(pvArg);
    if (cbChars && pStream->i32Error.load() >= 0)
        if (std::fwrite(pachChars, cbChars, 1, streamFile(pStream)) != 1)
            setSticky(pStream, VERR_WRITE_ERROR);
    return cbChars;
}

} // namespace

PRTSTREAM g_pStdIn = &g_StdIn;
PRTSTREAM g_pStdOut = &g_StdOut;
PRTSTREAM g_pStdErr = &g_StdErr;

int RTStrmOpen(const char *pszFilename, const char *pszMode, PRTSTREAM *ppStream) noexcept
{
    if (!pszFilename || !pszMode || !*pszMode || !isValidMode(pszMode) || !RT_VALID_PTR(ppStream))
        return VERR_INVALID_PARAMETER;
    // Room is needed for the added letter and the terminator, so a mode may have at most 14
    // characters: 14 + 2 = 16 still fits.
    char szMode[16];
    if (std::strlen(pszMode) + 2 > sizeof(szMode))
        return VERR_INVALID_PARAMETER;
    std::strcpy(szMode, pszMode);
    std::strcat(szMode, "e");

    // Allocated before the file is opened, so running out of memory cannot leave a file newly
    // created or truncated by a "w" mode.
    auto *pStream = static_cast<PRTSTREAM>(RTMemAllocTag(sizeof(RTSTREAM), RTMEM_TAG_HERE));
    if (!pStream)
        return VERR_NO_MEMORY;
    FILE *pFile = std::fopen(pszFilename, szMode);
    if (!pFile)
    {
        // errno is converted before RTMemFree, which might change it.
        int const rc = RTErrConvertFromErrno(static_cast<unsigned>(errno));
        RTMemFree(pStream);
        return rc;
    }
    // The allocation is raw memory, so the object with its atomics is constructed in place;
    // RTStrmClose runs the matching destructor by hand. *ppStream is set only on success.
    new (pStream) RTSTREAM{RTSTREAM_MAGIC, 0, pFile, nullptr, -1};
    *ppStream = pStream;
    return VINF_SUCCESS;
}

int RTStrmOpenFV(const char *pszMode, PRTSTREAM *ppStream, const char *pszFilenameFmt, va_list va) noexcept
{
    // The formatter cuts its output to the buffer: a name that fills it completely counts as
    // cut, so the longest accepted name is one character shorter than the buffer's room.
    char szFilename[4100];
    va_list vaCopy;
    // Formatting consumes the copy, so the caller's va_list is left as it was.
    va_copy(vaCopy, va);
    size_t const cch = RTStrPrintfV(szFilename, sizeof(szFilename), pszFilenameFmt, vaCopy);
    va_end(vaCopy);
    if (cch >= sizeof(szFilename) - 1)
        return VERR_FILENAME_TOO_LONG;
    return RTStrmOpen(szFilename, pszMode, ppStream);
}

int RTStrmOpenF(const char *pszMode, PRTSTREAM *ppStream, const char *pszFilenameFmt, ...) noexcept
{
    va_list va;
    va_start(va, pszFilenameFmt);
    int const rc = RTStrmOpenFV(pszMode, ppStream, pszFilenameFmt, va);
    va_end(va);
    return rc;
}

// The standard streams cannot be closed: their handles are static objects, not allocations.
int RTStrmClose(PRTSTREAM pStream) noexcept
{
    if (!isValid(pStream) || pStream->iStdHandle >= 0)
        return VERR_INVALID_PARAMETER;
    if (std::fclose(pStream->pFile) != 0)
        return RTErrConvertFromErrno(static_cast<unsigned>(errno));
    pStream->u32Magic = RTSTREAM_MAGIC_DEAD;
    pStream->pFile = nullptr;
    if (PRTCRITSECTION pCritSect = pStream->pCritSect.exchange(nullptr))
    {
        RTCritSectEnter(pCritSect);
        RTCritSectLeave(pCritSect);
        RTCritSectDelete(pCritSect);
        RTMemFree(pCritSect);
    }
    pStream->~RTSTREAM();
    RTMemFree(pStream);
    return VINF_SUCCESS;
}

int RTStrmError(PRTSTREAM pStream) noexcept
{
    if (!isValid(pStream))
        return VERR_INVALID_PARAMETER;
    return pStream->i32Error.load();
}

// Both records of a failure must go: the C library's own flags, which readFailureStatus consults,
// and the sticky status, which blocks further calls.
int RTStrmClearError(PRTSTREAM pStream) noexcept
{
    if (!isValid(pStream))
        return VERR_INVALID_PARAMETER;
    std::clearerr(streamFile(pStream));
    pStream->i32Error.exchange(VINF_SUCCESS);
    return VINF_SUCCESS;
}

int RTStrmRewind(PRTSTREAM pStream) noexcept
{
    if (!isValid(pStream))
        return VERR_INVALID_HANDLE;
    FILE *pFile = streamFile(pStream);
    std::clearerr(pFile);
    int rc = VINF_SUCCESS;
    // Cleared so that a failure is not reported with a value left by an earlier call.
    errno = 0;
    if (std::fseek(pFile, 0, SEEK_SET) != 0)
        rc = RTErrConvertFromErrno(static_cast<unsigned>(errno));
    // The result replaces the old status either way: success makes a stream usable again after end
    // of file, and a failed seek becomes the new sticky status.
    pStream->i32Error.exchange(rc);
    return rc;
}

int RTStrmReadEx(PRTSTREAM pStream, void *pvBuf, size_t cbToRead, size_t *pcbRead) noexcept
{
    if (!isValid(pStream))
        return VERR_INVALID_PARAMETER;
    int const rcSticky = pStream->i32Error.load();
    if (rcSticky < 0)
        return rcSticky;
    FILE *pFile = streamFile(pStream);
    if (pcbRead)
    {
        size_t const cbRead = std::fread(pvBuf, 1, cbToRead, pFile);
        *pcbRead = cbRead;
        if (cbRead == cbToRead || !std::ferror(pFile))
            return VINF_SUCCESS;
        if (std::feof(pFile))
            return cbRead ? VINF_EOF : setSticky(pStream, VERR_EOF);
        return setSticky(pStream, VERR_READ_ERROR);
    }
    // Without pcbRead the caller has no way to learn of a short read, so anything less than the
    // full amount is a failure, and a sticky one. A request for 0 bytes succeeds without touching
    // the file.
    if (!cbToRead || std::fread(pvBuf, cbToRead, 1, pFile) == 1)
        return VINF_SUCCESS;
    return setSticky(pStream, readFailureStatus(pFile));
}

int RTStrmWriteEx(PRTSTREAM pStream, const void *pvBuf, size_t cbToWrite, size_t *pcbWritten) noexcept
{
    return writeBytes(pStream, pvBuf, cbToWrite, pcbWritten);
}

// Bytes come back as 0 to 255, so a 0xFF byte (255) stays distinct from the -1 of a failure. The
// reason for the failure is left for RTStrmError.
int RTStrmGetCh(PRTSTREAM pStream) noexcept
{
    if (!isValid(pStream) || pStream->i32Error.load() < 0)
        return -1;
    FILE *pFile = streamFile(pStream);
    int const ch = std::fgetc(pFile);
    if (ch != EOF)
        return ch;
    setSticky(pStream, readFailureStatus(pFile));
    return -1;
}

int RTStrmPutCh(PRTSTREAM pStream, int ch) noexcept
{
    // Only the low eight bits are written: 0x141 puts out the byte 0x41.
    unsigned char const b = static_cast<unsigned char>(ch);
    return writeBytes(pStream, &b, 1, nullptr);
}

int RTStrmPutStr(PRTSTREAM pStream, const char *pszString) noexcept
{
    // The terminator is not written.
    return writeBytes(pStream, pszString, std::strlen(pszString), nullptr);
}

int RTStrmGetLine(PRTSTREAM pStream, char *pszString, size_t cbString) noexcept
{
    // Two bytes is the least that holds one character and the terminator.
    if (!isValid(pStream) || !pszString || cbString < 2)
        return VERR_INVALID_PARAMETER;
    int rc = pStream->i32Error.load();
    if (rc < 0)
        return rc;
    StreamLock Lock(pStream);
    FILE *pFile = streamFile(pStream);
    size_t cch = 0;
    for (;;)
    {
        int const ch = std::fgetc(pFile);
        if (ch == EOF)
        {
            // Characters read before the failure stay in the buffer and are terminated below, so a
            // last line without a line end arrives together with VERR_EOF.
            rc = setSticky(pStream, readFailureStatus(pFile));
            break;
        }
        if (ch == '\r')
        {
            // See the Linux notes: CR LF is one line end.
            int const chNext = std::fgetc(pFile);
            // A character after a lone carriage return belongs to the next line and is pushed
            // back. "a\rb\r\nc" thus gives "a", "b" and "c".
            if (chNext != '\n' && chNext != EOF)
                std::ungetc(chNext, pFile);
            rc = VINF_SUCCESS;
            break;
        }
        // A zero byte ends the line as well, so the returned string never has one inside it.
        if (ch == '\n' || ch == '\0')
        {
            rc = VINF_SUCCESS;
            break;
        }
        pszString[cch++] = static_cast<char>(ch);
        // The last byte is kept for the terminator. With cbString 4 the input "abcdef" gives "abc"
        // and VINF_BUFFER_OVERFLOW, and the next call goes on at "d".
        if (cch == cbString - 1)
        {
            rc = VINF_BUFFER_OVERFLOW;
            break;
        }
    }
    pszString[cch] = '\0';
    return rc;
}

// A failed flush is returned but not made sticky.
int RTStrmFlush(PRTSTREAM pStream) noexcept
{
    if (!isValid(pStream))
        return VERR_INVALID_PARAMETER;
    if (std::fflush(streamFile(pStream)) != 0)
        return RTErrConvertFromErrno(static_cast<unsigned>(errno));
    return VINF_SUCCESS;
}

int RTStrmPrintfV(PRTSTREAM pStream, const char *pszFormat, va_list va) noexcept
{
    if (!isValid(pStream) || pStream->i32Error.load() < 0)
        return -1;
    // Held over the whole format call, so the pieces of two formatted outputs to one stream do not
    // mix.
    StreamLock Lock(pStream);
    va_list vaCopy;
    va_copy(vaCopy, va);
    size_t const cch = RTStrFormatV(printfOutput, pStream, nullptr, nullptr, pszFormat, vaCopy);
    va_end(vaCopy);
    return static_cast<int>(cch);
}

int RTStrmPrintf(PRTSTREAM pStream, const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    int const cch = RTStrmPrintfV(pStream, pszFormat, va);
    va_end(va);
    return cch;
}

int RTPrintfV(const char *pszFormat, va_list va) noexcept
{
    return RTStrmPrintfV(g_pStdOut, pszFormat, va);
}

int RTPrintf(const char *pszFormat, ...) noexcept
{
    va_list va;
    va_start(va, pszFormat);
    int const cch = RTStrmPrintfV(g_pStdOut, pszFormat, va);
    va_end(va);
    return cch;
}
