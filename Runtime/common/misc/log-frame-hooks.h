// Interim link between the program frame (assertion reports, initialisation, the exit hook) and
// the loggers: the loggers install these hooks when they start; direct calls of
// RTLogRelPrintfV/RTLogPrintfV/RTLogFlush replace them once the loggers are part of the runtime.
#pragma once

#include <cstdarg>

struct RTLOGFRAMEHOOKS
{
    /** Writes to the release logger and flushes it; false when there is no release logger. */
    bool (*pfnRelLogV)(const char *pszFormat, va_list va) noexcept;
    /** Writes to the default logger (made on first use) and flushes it; false when there is none. */
    bool (*pfnDefLogV)(const char *pszFormat, va_list va) noexcept;
    /** Flushes the default logger, then the release logger; called when the process exits. */
    void (*pfnFlushAtExit)() noexcept;
};

/** Installs the hooks (null removes them); the record must live as long as the process. */
void rtLogSetFrameHooks(const RTLOGFRAMEHOOKS *pHooks) noexcept;

/** Writes through the release-logger hook; false when there is none. */
bool rtLogFrameRelLogV(const char *pszFormat, va_list va) noexcept;
bool rtLogFrameRelLog(const char *pszFormat, ...) noexcept;
/** Writes through the default-logger hook; false when there is none. */
bool rtLogFrameDefLogV(const char *pszFormat, va_list va) noexcept;
bool rtLogFrameDefLog(const char *pszFormat, ...) noexcept;
/** Flushes the loggers through the hook, if installed. */
void rtLogFrameFlushAtExit() noexcept;
