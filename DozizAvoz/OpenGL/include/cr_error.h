// Reporting of the 3D stack: fatal errors, warnings, information and debug lines.
//
// Every line is steered by environment variables read at first use: CR_DEBUG and
// CR_DEBUG_FILE switch debug output on, CR_WINDOWS_ERRORS adds the pending platform error,
// CR_DEBUG_ON_ERROR breaks into an attached debugger, and CR_SWEDEN, CR_CANADA,
// CR_AUSTRALIA or CR_AUSSIE add their suffixes.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/** Reports a fatal error and ends the process with status 1. Never returns. */
[[noreturn]] void crError(const char *format, ...) __attribute__((format(printf, 1, 2)));
/** Nonzero once crError has begun its report: a SIGTERM handler then leaves the exit to it.
 *  Safe to call from a signal handler. */
int crErrorIsReporting(void);
/** "OpenGL Warning: " line to standard error and the debug sink, unless warnings are off. */
void crWarning(const char *format, ...) __attribute__((format(printf, 1, 2)));
/** "OpenGL Info: " line to standard error and the debug sink. */
void crInfo(const char *format, ...) __attribute__((format(printf, 1, 2)));
/** Debug line to the debug sink, when CR_DEBUG or CR_DEBUG_FILE is set. */
void crDebug(const char *format, ...) __attribute__((format(printf, 1, 2)));
/** 0 silences crWarning entirely; any other value enables it again. */
void crEnableWarnings(int onOff);

/**
 * Fills the host name and the process designation shown in platform error blocks while the
 * name is still empty. The connection layer calls it again once sockets are up.
 */
void crUpdateHostInfo(void);

#ifdef __cplusplus
}
#endif

/** An assertion checked in every build; a failure is fatal through crError. */
#define CRASSERT(expr) \
    ((expr) ? (void)0 : crError("Assertion failed: %s, file %s, line %d", #expr, __FILE__, __LINE__))
