// What a text conversion does with invalid input.
#pragma once

#include <cstddef>

/**
 * Writes the assertion line naming the function and then the status with the input bytes in
 * hexadecimal to the release log, and raises std::bad_alloc as for exhausted memory: callers
 * see one kind of failure either way.
 */
[[noreturn]] void glueThrowConversionFailure(const char *pszFile, int iLine, const char *pszFunction, int rc,
                                             const void *pvInput, size_t cbInput);
