// The console's lines in the release log of its VM process.
#pragma once

#include <rt/types.h>

/** One line of the console (level 1 of the "MAIN" group). */
void quilcLogRel(const char *pszFormat, ...);
/** A line of level 3 of the "MAIN" group, off unless asked for: every input event, say. */
void quilcLogRel3(const char *pszFormat, ...);

/**
 * A status check that only logs: for a failed vrc, the two lines of a release-log assertion
 * ("AssertLogRel <file>(<line>) <function>: <expression>", then the status).
 */
void quilcLogRelAssertSuccess(int vrc, const char *pszExpr, const char *pszFile, int iLine, const char *pszFunction);
