// The glue's lines for the release log.
//
// Interim until the runtime's loggers exist: the lines go to a sink the tests can set, else
// to standard error. Once the loggers land, glueLogRel hands its text to the release logger
// and the sink setter goes away.
#pragma once

#include <cstddef>

/** Formats with the runtime's format engine (%R types included) and writes to the release log. */
void glueLogRel(const char *pszFormat, ...) noexcept;

using PFNGLUELOGRELSINK = void (*)(void *pvUser, const char *pszText);
/** Interim: where glueLogRel's text goes (null: standard error). Not thread-safe; for tests. */
void glueLogRelSetInterimSink(PFNGLUELOGRELSINK pfnSink, void *pvUser) noexcept;

/**
 * A text conversion failed on invalid input: writes the assertion line naming the function
 * and the status with the input bytes in hexadecimal, then raises std::bad_alloc as for
 * exhausted memory (callers see one kind of failure either way).
 */
[[noreturn]] void glueThrowConversionFailure(const char *pszFile, int iLine, const char *pszFunction, int rc,
                                             const void *pvInput, size_t cbInput);
