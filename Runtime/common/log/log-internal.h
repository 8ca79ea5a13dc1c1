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
static_assert(offsetof(RTLOGINSTANCE, pfnLogger) == 49176);
static_assert(offsetof(RTLOGINSTANCE, cGroups) == 49184);
static_assert(offsetof(RTLOGINSTANCE, afGroups) == RTLOGINSTANCE_HEADER_SIZE);
static_assert(offsetof(RTLOGINSTANCEINT, pfnPhase) == RTLOGINSTANCEINT_SIZE_R0);
static_assert(sizeof(RTLOGINSTANCEINT) == RTLOGINSTANCEINT_SIZE_R3);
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
/** Hands the buffered text to the destinations; lock held. */
void rtLogFlushLocked(PRTLOGGER pLogger) noexcept;
/** Appends text through the plain output, flushing whenever the buffer fills; lock held. */
void rtLogAppendPlain(PRTLOGGER pLogger, const char *pach, size_t cch) noexcept;
/** Terminates the buffered text; lock held. */
void rtLogTerminate(PRTLOGGER pLogger) noexcept;

/** The write-lock count that taking a logger lock adds, measured at the last creation. */
uint32_t rtLogLockCountCorrection() noexcept;
/** The writer phase callbacks get while the lock is held (phases 1 to 3). */
void rtLogPhaseMsgLocked(PRTLOGGER pLogger, const char *pszFormat, ...);

/** Opens the log file; an error text (creation only) goes to pszErrorMsg. */
int rtLogFileOpen(PRTLOGGER pLogger, char *pszErrorMsg, size_t cchErrorMsg) noexcept;
/** The rotation check: rotates when the size limit or a new time slot says so. */
void rtLogHistoryRotate(PRTLOGGER pLogger, uint32_t uTimeSlot, bool fFirst) noexcept;
/** The slot the rotation check is given after a flush. */
uint32_t rtLogCurrentTimeSlot(PRTLOGGER pLogger) noexcept;
