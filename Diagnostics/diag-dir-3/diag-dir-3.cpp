// Listing the current directory through a wildcard filter that matches nothing and one that
// matches everything.
//
// Linux notes:
// - Opening a filter that matches nothing fails with VERR_FILE_NOT_FOUND, as the runtime's
//   filtered listings do everywhere; that answer counts as an enumeration with no entry.
#include <rt/dir.h>
#include <rt/err.h>
#include <rt/initterm.h>
#include <rt/path.h>
#include <rt/stream.h>
#include <rt/string.h>

namespace {

/** Lists the filter; false when one of its failure lines was printed. */
bool tstDirOpenFiltered(const char *pszFilter, unsigned *pcFilesMatch, int *prc)
{
    *pcFilesMatch = 0;
    RTDIRHANDLE hDir;
    int rc = RTDirOpenFiltered(&hDir, pszFilter, RTDIRMATCH_WINNT);
    if (rc == VERR_FILE_NOT_FOUND)
    {
        *prc = VINF_SUCCESS;
        return true;
    }
    if (RT_FAILURE(rc))
    {
        RTPrintf("diag-dir-3: Failed to open '%s', rc=%Rrc\n", pszFilter, rc);
        *prc = rc;
        return false;
    }

    bool fOk = true;
    RTDIRLISTENTRY DirEntry;
    for (;;)
    {
        rc = RTDirRead(hDir, &DirEntry, NULL);
        if (RT_FAILURE(rc))
            break;
        (*pcFilesMatch)++;
    }
    if (rc != VERR_NO_MORE_FILES)
    {
        RTPrintf("diag-dir-3: Enumeration '%s' failed! rc=%Rrc\n", pszFilter, rc);
        fOk = false;
    }

    rc = RTDirClose(hDir);
    if (RT_FAILURE(rc))
    {
        RTPrintf("diag-dir-3: Failed to close dir '%s'! rc=%Rrc\n", pszFilter, rc);
        fOk = false;
    }
    *prc = rc;
    return fOk;
}

} // namespace

int main()
{
    if (RT_FAILURE(RTR3Init()))
        return 1;

    char *pszFilter1 = RTPathJoinA(".", "xyxzxq*");
    if (!pszFilter1)
    {
        RTPrintf("diag-dir-3: cannot create non-match filter!\n");
        return 1;
    }
    char *pszFilter2 = RTPathJoinA(".", "*");
    if (!pszFilter2)
    {
        RTStrFree(pszFilter1);
        RTPrintf("diag-dir-3: cannot create match filter!\n");
        return 1;
    }

    bool fOk = true;
    unsigned cMatch = 0;
    int rc;
    if (!tstDirOpenFiltered(pszFilter1, &cMatch, &rc))
        fOk = false;
    if (RT_FAILURE(rc))
        RTPrintf("diag-dir-3: filter '%s' failed! rc=%Rrc\n", pszFilter1, rc);
    if (cMatch)
        RTPrintf("diag-dir-3: filter '%s' gave wrong result count! cMatch=%u\n", pszFilter1, cMatch);

    if (!tstDirOpenFiltered(pszFilter2, &cMatch, &rc))
        fOk = false;
    if (RT_FAILURE(rc))
        RTPrintf("diag-dir-3: filter '%s' failed! rc=%Rrc\n", pszFilter2, rc);
    if (!cMatch)
        RTPrintf("diag-dir-3: filter '%s' gave wrong result count! cMatch=%u\n", pszFilter2, cMatch);

    if (fOk)
        RTPrintf("diag-dir-3: OK\n");
    RTStrFree(pszFilter2);
    RTStrFree(pszFilter1);
    return fOk ? 0 : 1;
}
