// The buffer checks of the system-query programs.
#include "diag-sys-query.h"

#include <rt/err.h>
#include <rt/string.h>

#include <cstring>

// Calls a query through a function pointer with buffers of chosen fill and size, then inspects
// status and bytes; failures are recorded on the test handle and the caller carries on. The
// truncation check first queries at full size and takes the text's length from that to choose its
// smaller sizes. The two functions share no state, but both overwrite the caller's buffer.
void diagSysQueryCheckTerminated(RTTEST hTest, int iItem, PFNDIAGSYSQUERY pfnQuery, bool fDeniedIsMissing,
                                 char *pszBuf, size_t cbBuf)
{
    std::memset(pszBuf, ' ', cbBuf);
    int const rc = pfnQuery(iItem, pszBuf, cbBuf);
    if (rc == VERR_NOT_SUPPORTED || (fDeniedIsMissing && rc == VERR_ACCESS_DENIED))
    {
        if (pszBuf[0] != '\0')
            RTTestFailed(hTest, "level=%d; unterminated buffer on VERR_NOT_SUPPORTED\n", iItem);
    }
    else if (RT_SUCCESS(rc) || rc == VERR_BUFFER_OVERFLOW)
        RTTestCheck(hTest, __LINE__, "RTStrEnd(szInfo, sizeof(szInfo)) != NULL", RTStrEnd(pszBuf, cbBuf) != nullptr);
    else
        RTTestFailed(hTest, "level=%d unexpected rc=%Rrc\n", iItem, rc);
}

void diagSysQueryCheckTruncation(RTTEST hTest, int iItem, PFNDIAGSYSQUERY pfnQuery, const char *pszCallText,
                                 char *pszBuf, size_t cbBuf)
{
    int const rc = pfnQuery(iItem, pszBuf, cbBuf);
    if (RT_FAILURE(rc))
        return;
    size_t const cchInfo = std::strlen(pszBuf);
    for (size_t cch = 1; cch < cbBuf && cch < cchInfo; cch++)
    {
        // The filler shows any write from cch on, and leaves no old zero byte to pass for a
        // terminator.
        std::memset(pszBuf, 0x7f, cbBuf);
        RTTestCheckRc(hTest, __LINE__, pszCallText, pfnQuery(iItem, pszBuf, cch), VERR_BUFFER_OVERFLOW);

        for (size_t off = cch; off < cbBuf; off++)
            if (pszBuf[off] != 0x7f)
            {
                RTTestFailed(hTest, "level=%d, rc=%Rrc, cch=%zu, off=%zu: Wrote too much!\n", iItem, rc, cch, off);
                break;
            }
        if (!RTStrEnd(pszBuf, cch))
            RTTestFailed(hTest, "level=%d, rc=%Rrc, cch=%zu: Buffer not terminated!\n", iItem, rc, cch);
    }

    // The extra byte is for the terminator: a 5-character text needs 6.
    int const rcExact = pfnQuery(iItem, pszBuf, cchInfo + 1);
    if (RT_FAILURE(rcExact))
        RTTestFailed(hTest, "level=%d: rc=%Rrc when specifying exactly right buffer length (%zu)\n", iItem, rcExact,
                     cchInfo + 1);
}
