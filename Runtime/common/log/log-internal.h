// Runtime-internal view of logger instances: the internal record, the raw-mode copy, and the
// pieces that creation, output, rotation and the kernel layouts share.
#pragma once

#include <rt/file.h>
#include <rt/log.h>
#include <rt/semmutex.h>

#include <atomic>
#include <cstddef>

/**
 * The internal record. The kernel-mode build lays out only the part before pfnPhase (its size
 * field says so); every field has a fixed width because user-mode code writes kernel records.
 */
struct RTLOGINSTANCEINT
{
    uint32_t uRevision;                   ///< RTLOGGERINTERNAL_REV
    uint32_t cbSelf;                      ///< size of the record as its build lays it out
    RTSEMSPINMUTEX hSpinMtx;              ///< serialises output, flushing and the setters
    PFNRTLOGFLUSH pfnFlush;
    PFNRTLOGPREFIX pfnPrefix;
    void *pvPrefixUserArg;
    bool fPendingPrefix;                  ///< the next text byte begins a line
    uint8_t abReserved[3];
    uint32_t cMaxGroups;                  ///< group slots
    const char *const *papszGroups;       ///< caller's names, kept, not copied
    uint32_t *pacEntriesPerGroup;         ///< restrict-groups counters behind the record, else null
    uint32_t cMaxEntriesPerGroup;         ///< per-group limit
    // User mode only from here.
    PFNRTLOGPHASE pfnPhase;
    RTFILEHANDLE hFile;
    uint64_t cbHistoryFileMax;            ///< rotate at this many bytes; all ones: no limit
    uint64_t cbHistoryFileWritten;
    uint32_t cSecsHistoryTimeSlot;        ///< all ones: no time rotation
    uint32_t uHistoryTimeSlotStart;
    uint32_t cHistory;                    ///< old files kept
    char szFilename[RTLOG_FILENAME_SIZE];
};

inline constexpr uint32_t RTLOGINSTANCEINT_SIZE_R3 = 4216;
inline constexpr uint32_t RTLOGINSTANCEINT_SIZE_R0 = 72;
inline constexpr uint32_t RTLOG_MAX_HISTORY = 0xfffff;

/** The raw-mode-context copy; addresses there are 32 bits wide. */
struct RTLOGINSTANCERC
{
    char achScratch[RTLOGRC_SCRATCH_SIZE];
    uint32_t offScratch;
    uint32_t fPendingPrefix;
    uint32_t pfnLoggerRC;
    uint32_t pfnFlushRC;
    uint32_t u32Magic;
    uint32_t fFlags;
    uint32_t cGroups;
    uint32_t afGroups[1];
};

// The binding layout.
static_assert(offsetof(RTLOGINSTANCE, offScratch) == 49152);
static_assert(offsetof(RTLOGINSTANCE, u32Magic) == 49156);
static_assert(offsetof(RTLOGINSTANCE, fFlags) == 49160);
static_assert(offsetof(RTLOGINSTANCE, fDestFlags) == 49164);
static_assert(offsetof(RTLOGINSTANCE, pInt) == 49168);
static_assert(offsetof(RTLOGINSTANCE, afGroups) == RTLOGINSTANCE_HEADER_SIZE);
#if UINTPTR_MAX > 0xFFFFFFFFu
static_assert(offsetof(RTLOGINSTANCE, pfnLogger) == 49176);
static_assert(offsetof(RTLOGINSTANCE, cGroups) == 49184);
static_assert(offsetof(RTLOGINSTANCEINT, pfnPhase) == RTLOGINSTANCEINT_SIZE_R0);
static_assert(sizeof(RTLOGINSTANCEINT) == RTLOGINSTANCEINT_SIZE_R3);
#else
// The 32-bit kernel build: 32-bit pointers, and the kernel's part of the record still fits.
static_assert(offsetof(RTLOGINSTANCE, pfnLogger) == 49172);
static_assert(offsetof(RTLOGINSTANCE, cGroups) == 49176);
static_assert(offsetof(RTLOGINSTANCEINT, pfnPhase) <= RTLOGINSTANCEINT_SIZE_R0);
#endif
static_assert(offsetof(RTLOGINSTANCERC, afGroups) == 32796);

/** Offset of the internal record behind cGroups group words. */
constexpr size_t rtLogIntOffset(uint32_t cGroups) noexcept
{
    return RT_ALIGN_T<size_t>(RTLOGINSTANCE_HEADER_SIZE + size_t(cGroups) * sizeof(uint32_t), 8);
}

// The parsers change flag words without the lock while output reads them: every access to the
// shared words of a live instance goes through these (each change is one 32-bit word).
inline uint32_t rtLogLoad(const uint32_t &u) noexcept
{
    return std::atomic_ref<const uint32_t>(u).load(std::memory_order_relaxed);
}
inline void rtLogStore(uint32_t &u, uint32_t uNew) noexcept
{
    std::atomic_ref<uint32_t>(u).store(uNew, std::memory_order_relaxed);
}
inline void rtLogOr(uint32_t &u, uint32_t fSet) noexcept
{
    std::atomic_ref<uint32_t>(u).fetch_or(fSet, std::memory_order_relaxed);
}
inline void rtLogAnd(uint32_t &u, uint32_t fKeep) noexcept
{
    std::atomic_ref<uint32_t>(u).fetch_and(fKeep, std::memory_order_relaxed);
}

/** The instance and its internal record look like this runtime's own. */
bool rtLogIsValid(PRTLOGGER pLogger) noexcept;
/** Checks the record's revision and size, then takes the lock. */
int rtLogLock(PRTLOGGER pLogger) noexcept;
void rtLogUnlock(PRTLOGGER pLogger) noexcept;
/** Writes one message with the lock held (the phase writers, output). */
void rtLogWriteLocked(PRTLOGGER pLogger, uint32_t fFlags, uint32_t iGroup, const char *pszFormat,
                      va_list args) noexcept;
/**
 * Formats a message as RTLogFormatV does into the caller's buffer, terminated; returns its
 * length, or SIZE_MAX when the text may not have fitted.
 */
size_t rtLogFormatToBuffer(char *pszBuf, size_t cbBuf, const char *pszFormat, va_list args) noexcept;
/** Hands the buffered text to the destinations; lock held. */
void rtLogFlushLocked(PRTLOGGER pLogger) noexcept;
/** Appends text through the plain output, flushing whenever the buffer fills; lock held. */
void rtLogAppendPlain(PRTLOGGER pLogger, const char *pach, size_t cch) noexcept;
/** Terminates the buffered text; lock held. */
void rtLogTerminate(PRTLOGGER pLogger) noexcept;

// What the user-mode and the kernel-mode builds do differently: each build links one set
// (log-r3.cpp, or the kernel runtime's log-r0drv.cpp).

/** Size of the internal record as this build lays it out (the size field must say so). */
uint32_t rtLogIntSize() noexcept;
/** Creation after the group settings: file name, environment, phase, history, the file. On
 *  failure the instance is still unlocked and is freed by the caller through rtLogFreeBuild. */
int rtLogCreateBuild(PRTLOGGER pLogger, const char *pszEnvVarBase, PFNRTLOGPHASE pfnPhase, uint32_t cHistory,
                     uint64_t cbHistoryFileMax, uint32_t cSecsHistoryTimeSlot, char *pszErrorMsg,
                     size_t cchErrorMsg, const char *pszFilenameFmt, va_list args) noexcept;
/** Creation after the lock exists. */
void rtLogCreatedBuild(PRTLOGGER pLogger) noexcept;
/** Destruction with the lock held, after the last flush; returns the first failure. */
int rtLogDestroyBuild(PRTLOGGER pLogger) noexcept;
/** Releases what the build keeps outside the block (a failed creation). */
void rtLogFreeBuild(PRTLOGGER pLogger) noexcept;
/** Hands buffered text to the destinations in this build's order; lock held. */
void rtLogWriteDestinations(PRTLOGGER pLogger, uint32_t fDest, const char *pach, size_t cb) noexcept;
/** After a flush emptied the buffer (rotation); lock held. */
void rtLogFlushedBuild(PRTLOGGER pLogger, uint32_t fDest) noexcept;
/** The message could not be written because the lock could not be taken. */
void rtLogLockFailed(PRTLOGGER pLogger, const char *pszFormat, va_list args) noexcept;
/** A value behind a destination word ("file=name"); the word has been applied already. */
int rtLogDestinationValue(PRTLOGGER pLogger, const char *pszWord, bool fNo, const char *pchValue,
                          size_t cchValue) noexcept;
/** The file item that RTLogGetDestinations writes behind the words; fFirst: nothing written yet. */
int rtLogGetFileDestination(PRTLOGGER pLogger, char **ppszBuf, size_t *pcchBuf, bool fFirst) noexcept;
/** The default instance as this build makes it, or null. */
PRTLOGGER rtLogCreateDefault() noexcept;
/** The calling thread's own default instance: true with *ppLogger set (possibly null) when it has one. */
bool rtLogThreadDefault(PRTLOGGER *ppLogger) noexcept;

// The prefixes that differ between builds; each writes its text and the blank behind it and
// returns the position after.
char *rtLogPrefixMsProg(char *psz) noexcept;
char *rtLogPrefixTimeProg(char *psz) noexcept;
char *rtLogPrefixThread(char *psz) noexcept;
char *rtLogPrefixCpuId(char *psz) noexcept;
char *rtLogPrefixLockCounts(char *psz) noexcept;
char *rtLogPrefixFlag(char *psz, const char *pszGroup) noexcept;
/** The time-stamp counter the tsc prefix shows. */
uint64_t rtLogReadTsc() noexcept;
// Shared by the prefix writers.
char *rtLogPutNumber(char *psz, uint64_t u64, unsigned uBase, int cchWidth, unsigned fFlags) noexcept;
/** At most 16 characters of the text, padded with blanks to 8. */
char *rtLogPutName(char *psz, const char *pszName) noexcept;
char *rtLogPutClockTime(char *psz, uint64_t cHours, unsigned cMinutes, unsigned cSeconds, unsigned cMillies) noexcept;

/** The write-lock count that taking a logger lock adds, measured at the last creation (user mode). */
uint32_t rtLogLockCountCorrection() noexcept;
/** The writer phase callbacks get while the lock is held (phases 1 to 3). */
void rtLogPhaseMsgLocked(PRTLOGGER pLogger, const char *pszFormat, ...);

/** Opens the log file; an error text (creation only) goes to pszErrorMsg. */
int rtLogFileOpen(PRTLOGGER pLogger, char *pszErrorMsg, size_t cchErrorMsg) noexcept;
/** The rotation check: rotates when the size limit or a new time slot says so. */
void rtLogHistoryRotate(PRTLOGGER pLogger, uint32_t uTimeSlot, bool fFirst) noexcept;
/** The slot the rotation check is given after a flush. */
uint32_t rtLogCurrentTimeSlot(PRTLOGGER pLogger) noexcept;
