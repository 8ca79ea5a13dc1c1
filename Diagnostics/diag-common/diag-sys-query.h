// The buffer checks that the system-query programs make of a query call: every text is
// terminated, a too-small buffer gives VERR_BUFFER_OVERFLOW with a terminated text and nothing
// written at or beyond its size, and a buffer of the text's length plus one succeeds.
#pragma once

#include <rt/test.h>

#include <cstddef>

/** One query: item iItem into the buffer, with the query call's status. */
using PFNDIAGSYSQUERY = int (*)(int iItem, char *pszBuf, size_t cbBuf);

/**
 * Queries the item into a buffer full of spaces. A missing item (VERR_NOT_SUPPORTED, and with
 * fDeniedIsMissing VERR_ACCESS_DENIED too) must leave an empty text; an answer, cut or not, a
 * terminated one; any other failure is recorded.
 */
void diagSysQueryCheckTerminated(RTTEST hTest, int iItem, PFNDIAGSYSQUERY pfnQuery, bool fDeniedIsMissing,
                                 char *pszBuf, size_t cbBuf);

/**
 * The checks of every smaller size and of the exact one, for an item whose full-size query
 * succeeds (an item that fails gets none). pszCallText is the sized query as the program writes it.
 */
void diagSysQueryCheckTruncation(RTTEST hTest, int iItem, PFNDIAGSYSQUERY pfnQuery, const char *pszCallText,
                                 char *pszBuf, size_t cbBuf);
