// Logger instances: a text buffer, one flag word per log group, line prefixes, buffering and a
// set of destinations (a file with history rotation among them); the default (debug) and the
// release instance of the process.
//
// The instance record is shared in binary with the kernel-mode build, which receives instances
// laid out by user-mode code (RTLogCreateForR0): every field has a fixed width and offset.
#pragma once

#include <rt/format.h>
#include <rt/types.h>

#include <cstdarg>

struct RTLOGINSTANCE;
using RTLOGGER = RTLOGINSTANCE;
using PRTLOGGER = RTLOGINSTANCE *;
struct RTLOGINSTANCEINT;
struct RTLOGINSTANCERC;
using PRTLOGGERRC = RTLOGINSTANCERC *;

/** Called with the instance after the destinations at every flush. */
using PFNRTLOGFLUSH = void (*)(PRTLOGGER pLogger);
/** Writes a custom prefix of at most cchBuf characters into pchBuf; returns the count written. */
using PFNRTLOGPREFIX = size_t (*)(PRTLOGGER pLogger, char *pchBuf, size_t cchBuf, void *pvUser);

/** Phases of the phase callback (user mode). */
enum RTLOGPHASE : uint32_t
{
    RTLOGPHASE_BEGIN = 0,          ///< after creation
    RTLOGPHASE_END = 1,            ///< at destruction, before the file closes
    RTLOGPHASE_PREROTATE = 2,      ///< before a rotation closes the file
    RTLOGPHASE_POSTROTATE = 3,     ///< after a rotation opened the new file
};
/** Logs one message (no group, no level flags) from inside a phase callback. */
using PFNRTLOGPHASEMSG = void (*)(PRTLOGGER pLogger, const char *pszFormat, ...);
using PFNRTLOGPHASE = void (*)(PRTLOGGER pLogger, RTLOGPHASE enmPhase, PFNRTLOGPHASEMSG pfnLog);

inline constexpr uint32_t RTLOGGER_MAGIC = UINT32_C(0x19281207);
inline constexpr uint32_t RTLOGGERRC_MAGIC = UINT32_C(0x19320731);
inline constexpr uint32_t RTLOGGERINTERNAL_REV = 9;
/** Size of the text buffer; it holds at most one byte less of text. */
inline constexpr uint32_t RTLOG_SCRATCH_SIZE = 49152;
inline constexpr uint32_t RTLOGRC_SCRATCH_SIZE = 32768;
/** Longest file name plus its terminator. */
inline constexpr uint32_t RTLOG_FILENAME_SIZE = 4100;
/** Passed as the group number when a message belongs to no group. */
inline constexpr uint32_t RTLOG_NO_GROUP = ~UINT32_C(0);

// Instance flags.
inline constexpr uint32_t RTLOGFLAGS_DISABLED = 0x1;
inline constexpr uint32_t RTLOGFLAGS_BUFFERED = 0x2;
inline constexpr uint32_t RTLOGFLAGS_USECRLF = 0x10;
inline constexpr uint32_t RTLOGFLAGS_APPEND = 0x20;
inline constexpr uint32_t RTLOGFLAGS_REL_TS = 0x40;
inline constexpr uint32_t RTLOGFLAGS_DECIMAL_TS = 0x80;
inline constexpr uint32_t RTLOGFLAGS_WRITE_THROUGH = 0x100;
inline constexpr uint32_t RTLOGFLAGS_FLUSH = 0x200;
/** Creation only: reserve per-group counters and apply the per-group message limit. */
inline constexpr uint32_t RTLOGFLAGS_RESTRICT_GROUPS = 0x400;
inline constexpr uint32_t RTLOGFLAGS_PREFIX_LOCK_COUNTS = 0x8000;
inline constexpr uint32_t RTLOGFLAGS_PREFIX_CPUID = 0x10000;
inline constexpr uint32_t RTLOGFLAGS_PREFIX_PID = 0x20000;
inline constexpr uint32_t RTLOGFLAGS_PREFIX_FLAG_NO = 0x40000;
inline constexpr uint32_t RTLOGFLAGS_PREFIX_FLAG = 0x80000;
inline constexpr uint32_t RTLOGFLAGS_PREFIX_GROUP_NO = 0x100000;
inline constexpr uint32_t RTLOGFLAGS_PREFIX_GROUP = 0x200000;
inline constexpr uint32_t RTLOGFLAGS_PREFIX_TID = 0x400000;
inline constexpr uint32_t RTLOGFLAGS_PREFIX_THREAD = 0x800000;
inline constexpr uint32_t RTLOGFLAGS_PREFIX_CUSTOM = 0x1000000;
inline constexpr uint32_t RTLOGFLAGS_PREFIX_TIME_PROG = 0x4000000;
inline constexpr uint32_t RTLOGFLAGS_PREFIX_TIME = 0x8000000;
inline constexpr uint32_t RTLOGFLAGS_PREFIX_MS_PROG = 0x10000000;
inline constexpr uint32_t RTLOGFLAGS_PREFIX_TSC = 0x20000000;
inline constexpr uint32_t RTLOGFLAGS_PREFIX_TS = 0x40000000;
inline constexpr uint32_t RTLOGFLAGS_PREFIX_MASK = 0x7dff8000;

// Destinations.
inline constexpr uint32_t RTLOGDEST_FILE = 0x1;
inline constexpr uint32_t RTLOGDEST_STDOUT = 0x2;
inline constexpr uint32_t RTLOGDEST_STDERR = 0x4;
inline constexpr uint32_t RTLOGDEST_DEBUGGER = 0x8;
inline constexpr uint32_t RTLOGDEST_COM = 0x10;
inline constexpr uint32_t RTLOGDEST_USER = 0x40000000;

// Group flag bits: a message is written when its group word holds the enabled bit and every
// level bit the message asks for.
inline constexpr uint32_t RTLOGGRPFLAGS_ENABLED = 0x1;
inline constexpr uint32_t RTLOGGRPFLAGS_LEVEL_1 = 0x2;
inline constexpr uint32_t RTLOGGRPFLAGS_LEVEL_2 = 0x4;
inline constexpr uint32_t RTLOGGRPFLAGS_LEVEL_3 = 0x8;
inline constexpr uint32_t RTLOGGRPFLAGS_LEVEL_4 = 0x10;
inline constexpr uint32_t RTLOGGRPFLAGS_LEVEL_5 = 0x20;
inline constexpr uint32_t RTLOGGRPFLAGS_LEVEL_6 = 0x40;
inline constexpr uint32_t RTLOGGRPFLAGS_FLOW = 0x80;
inline constexpr uint32_t RTLOGGRPFLAGS_RESTRICT = 0x100;
inline constexpr uint32_t RTLOGGRPFLAGS_NONAME = 0x4000000;

/**
 * The instance. One zero-filled heap block holds it, its group words, the internal record at
 * the next multiple of 8, and with RTLOGFLAGS_RESTRICT_GROUPS the per-group counters.
 */
struct RTLOGINSTANCE
{
    char achScratch[RTLOG_SCRATCH_SIZE];  ///< buffered text, NUL behind it after each message
    uint32_t offScratch;                  ///< bytes of text in achScratch
    uint32_t u32Magic;                    ///< RTLOGGER_MAGIC while valid
    uint32_t fFlags;                      ///< RTLOGFLAGS_*
    uint32_t fDestFlags;                  ///< RTLOGDEST_*
    RTLOGINSTANCEINT *pInt;               ///< the internal record in the same block
    void *pfnLogger;                      ///< entry for other contexts; set for kernel copies only
    uint32_t cGroups;                     ///< number of group words
    uint32_t afGroups[1];                 ///< RTLOGGRPFLAGS_* by group number (cGroups of them)
};

inline constexpr uint32_t RTLOGINSTANCE_HEADER_SIZE = sizeof(void *) == 8 ? 49188 : 49180;  ///< offset of the group words

// Creation and settings.
int RTLogCreateExV(PRTLOGGER *ppLogger, uint32_t fFlags, const char *pszGroupSettings,
                   const char *pszEnvVarBase, uint32_t cGroups, const char *const *papszGroups,
                   uint32_t fDestFlags, PFNRTLOGPHASE pfnPhase, uint32_t cHistory,
                   uint64_t cbHistoryFileMax, uint32_t cSecsHistoryTimeSlot, char *pszErrorMsg,
                   size_t cchErrorMsg, const char *pszFilenameFmt, va_list args) noexcept;
int RTLogCreateEx(PRTLOGGER *ppLogger, uint32_t fFlags, const char *pszGroupSettings,
                  const char *pszEnvVarBase, uint32_t cGroups, const char *const *papszGroups,
                  uint32_t fDestFlags, PFNRTLOGPHASE pfnPhase, uint32_t cHistory,
                  uint64_t cbHistoryFileMax, uint32_t cSecsHistoryTimeSlot, char *pszErrorMsg,
                  size_t cchErrorMsg, const char *pszFilenameFmt, ...) noexcept;
int RTLogCreate(PRTLOGGER *ppLogger, uint32_t fFlags, const char *pszGroupSettings,
                const char *pszEnvVarBase, uint32_t cGroups, const char *const *papszGroups,
                uint32_t fDestFlags, const char *pszFilenameFmt, ...) noexcept;
int RTLogDestroy(PRTLOGGER pLogger) noexcept;

/** Group settings text ("all", "dev*.e.l.f", "-drv" ...); never fails. */
int RTLogGroupSettings(PRTLOGGER pLogger, const char *pszValue) noexcept;
/** Flag words ("buffered nousecrlf tid" ...); never fails. */
int RTLogFlags(PRTLOGGER pLogger, const char *pszValue) noexcept;
/** Destination words ("file=x.log;history=3 stdout" ...); stops at the first fault. */
int RTLogDestinations(PRTLOGGER pLogger, const char *pszValue) noexcept;
int RTLogGetGroupSettings(PRTLOGGER pLogger, char *pszBuf, size_t cchBuf) noexcept;
int RTLogGetFlags(PRTLOGGER pLogger, char *pszBuf, size_t cchBuf) noexcept;
int RTLogGetDestinations(PRTLOGGER pLogger, char *pszBuf, size_t cchBuf) noexcept;
/** Returns the previous buffering state. */
bool RTLogSetBuffering(PRTLOGGER pLogger, bool fBuffered) noexcept;
/** Returns the previous per-group message limit. */
uint32_t RTLogSetGroupLimit(PRTLOGGER pLogger, uint32_t cMaxEntriesPerGroup) noexcept;
int RTLogSetCustomPrefixCallback(PRTLOGGER pLogger, PFNRTLOGPREFIX pfnCallback, void *pvUser) noexcept;

// Writing. A null instance means the default instance, created on first use.
void RTLogLoggerExV(PRTLOGGER pLogger, uint32_t fFlags, uint32_t iGroup, const char *pszFormat,
                    va_list args) noexcept;
void RTLogLoggerEx(PRTLOGGER pLogger, uint32_t fFlags, uint32_t iGroup, const char *pszFormat, ...) noexcept;
void RTLogLogger(PRTLOGGER pLogger, void *pvCallerRet, const char *pszFormat, ...) noexcept;
void RTLogLoggerV(PRTLOGGER pLogger, const char *pszFormat, va_list args) noexcept;
void RTLogPrintf(const char *pszFormat, ...) noexcept;
void RTLogPrintfV(const char *pszFormat, va_list args) noexcept;
/** Writes the buffered text out; null means the default instance only if it exists. */
void RTLogFlush(PRTLOGGER pLogger) noexcept;
/** Moves the source's buffered text into the destination's buffer (null: the default instance). */
void RTLogFlushToLogger(PRTLOGGER pSrcLogger, PRTLOGGER pDstLogger) noexcept;

// Copies for the raw-mode context and instances for the kernel-mode build.
int RTLogCloneRC(PRTLOGGER pLogger, PRTLOGGERRC pLoggerRC, size_t cbLoggerRC, uint32_t pfnLoggerRCPtr,
                 uint32_t pfnFlushRCPtr, uint32_t fFlags) noexcept;
void RTLogFlushRC(PRTLOGGER pLogger, PRTLOGGERRC pLoggerRC) noexcept;
int RTLogCreateForR0(PRTLOGGER pLogger, size_t cbLogger, uintptr_t pLoggerR0Ptr, uintptr_t pfnLoggerR0Ptr,
                     uintptr_t pfnFlushR0Ptr, uint32_t fFlags, uint32_t fDestFlags) noexcept;
size_t RTLogCalcSizeForR0(uint32_t cGroups, uint32_t fFlags) noexcept;
int RTLogSetCustomPrefixCallbackForR0(PRTLOGGER pLogger, uintptr_t pLoggerR0Ptr, uintptr_t pfnCallbackR0Ptr,
                                      uintptr_t pvUserR0Ptr) noexcept;
int RTLogCopyGroupsAndFlagsForR0(PRTLOGGER pDstLogger, uintptr_t pDstLoggerR0Ptr, PRTLOGGER pSrcLogger,
                                 uint32_t fFlagsOr, uint32_t fFlagsAnd) noexcept;
void RTLogFlushR0(PRTLOGGER pLogger, PRTLOGGER pLoggerR0) noexcept;

// The default (debug) instance.
PRTLOGGER RTLogDefaultInstance() noexcept;
PRTLOGGER RTLogGetDefaultInstance() noexcept;
/** Returns the previous default instance. */
PRTLOGGER RTLogSetDefaultInstance(PRTLOGGER pLogger) noexcept;
/** The once-made default instance ("Quil.log", QUIL_LOG*), or null when it could not be made. */
PRTLOGGER RTLogDefaultInit() noexcept;

// The release instance, made by the program and registered here.
PRTLOGGER RTLogRelDefaultInstance() noexcept;
PRTLOGGER RTLogRelSetDefaultInstance(PRTLOGGER pLogger) noexcept;
void RTLogRelLogger(PRTLOGGER pLogger, uint32_t fFlags, uint32_t iGroup, const char *pszFormat, ...) noexcept;
void RTLogRelLoggerV(PRTLOGGER pLogger, uint32_t fFlags, uint32_t iGroup, const char *pszFormat,
                     va_list args) noexcept;
void RTLogRelPrintf(const char *pszFormat, ...) noexcept;
void RTLogRelPrintfV(const char *pszFormat, va_list args) noexcept;
bool RTLogRelSetBuffering(bool fBuffered) noexcept;

// Destination writers, called by flushing.
void RTLogWriteUser(const char *pach, size_t cb) noexcept;
/** Where the user destination and the backdoor writers send their text: a guest program's
 *  library installs its host-log writer here. Null (the start) writes nothing. */
using PFNRTLOGUSERWRITER = int (*)(const char *pach, size_t cb);
void RTLogSetUserWriter(PFNRTLOGUSERWRITER pfnWriter) noexcept;
void RTLogWriteStdErr(const char *pach, size_t cb) noexcept;
void RTLogWriteStdOut(const char *pach, size_t cb) noexcept;
void RTLogWriteDebugger(const char *pach, size_t cb) noexcept;

/** The format engine with unknown directives dropped (they take no argument). */
size_t RTLogFormatV(RTSTROUTPUTFN pfnOutput, void *pvArg, const char *pszFormat, va_list args) noexcept;
size_t RTLogBackdoorPrintf(const char *pszFormat, ...) noexcept;
size_t RTLogBackdoorPrintfV(const char *pszFormat, va_list args) noexcept;
