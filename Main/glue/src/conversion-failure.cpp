// Conversion failures: two release-log lines, then the out-of-memory exception.
#include "conversion-failure.h"

#include <rt/log.h>

#include <climits>
#include <new>

// Reports a failed text conversion to the release log and throws.
void glueThrowConversionFailure(const char *pszFile, int iLine, const char *pszFunction, int rc, const void *pvInput,
                                size_t cbInput)
{
    RTLogRelPrintf("AssertLogRel %s(%d) %s: %s\n", pszFile, iLine, pszFunction, "");
    // The count is capped at INT_MAX because a precision passed through "*" is an int.
    RTLogRelPrintf("%Rrc %.*Rhxs\n", rc, static_cast<int>(cbInput < INT_MAX ? cbInput : INT_MAX), pvInput);
    throw std::bad_alloc();
}
