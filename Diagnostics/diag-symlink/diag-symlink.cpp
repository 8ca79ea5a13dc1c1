// Symbolic links: creating, detecting, reading and deleting links to the program's own file
// and directory and to a path that does not exist, and how path queries see them.
//
// Linux notes:
// - Links carry no type: each case passes its type to RTSymlinkCreate as the file type, and
//   only the checks through the target tell a directory from a file.
#include <rt/dir.h>
#include <rt/err.h>
#include <rt/file.h>
#include <rt/path.h>
#include <rt/process.h>
#include <rt/symlink.h>
#include <rt/test.h>

#include <cstring>

namespace {

char szExecDir[4100];
char szExecFile[4100];

#define CHECK_MSG(expr, details) \
    do { \
        if (!RTTestCheck(NIL_RTTEST, __LINE__, #expr, !!(expr))) \
            RTTestIFailureDetails details; \
    } while (0)

void test1Worker(const char *pszBaseDir, const char *pszTarget, RTSYMLINKTYPE enmType, bool fDangling)
{
    char szPath1[4100];
    char szPath2[4100];
    size_t cchTarget = strlen(pszTarget);
    RTFSOBJINFO ObjInfo;
    int rc;

    if (!RTTESTI_CHECK_RC_OK(RTPathJoin(szPath1, sizeof(szPath1), pszBaseDir, "diag-symlink-link-1")))
        return;
    RTSymlinkDelete(szPath1);
    if (!RTTESTI_CHECK_RC(RTSymlinkCreate(szPath1, pszTarget, RTSYMLINKTYPE_FILE), VINF_SUCCESS))
        return;

    RTTESTI_CHECK(RTSymlinkExists(szPath1));
    RTTESTI_CHECK(RTSymlinkIsDangling(szPath1) == fDangling);

    std::memset(szPath2, 0xff, sizeof(szPath2));
    szPath2[sizeof(szPath2) - 1] = '\0';
    RTTESTI_CHECK_RC(RTSymlinkRead(szPath1, szPath2, sizeof(szPath2)), VINF_SUCCESS);
    CHECK_MSG(strcmp(szPath2, pszTarget) == 0, ("got=\"%s\" expected=\"%s\"", szPath2, pszTarget));

    std::memset(szPath2, 0xff, sizeof(szPath2));
    szPath2[sizeof(szPath2) - 1] = '\0';
    RTTESTI_CHECK_RC(RTSymlinkRead(szPath1, szPath2, cchTarget + 1), VINF_SUCCESS);
    CHECK_MSG(strcmp(szPath2, pszTarget) == 0, ("got=\"%s\" expected=\"%s\"", szPath2, pszTarget));

    std::memset(szPath2, 0xff, sizeof(szPath2));
    szPath2[sizeof(szPath2) - 1] = '\0';
    RTTESTI_CHECK_RC(RTSymlinkRead(szPath1, szPath2, cchTarget), VERR_BUFFER_OVERFLOW);
    CHECK_MSG(strncmp(szPath2, pszTarget, cchTarget - 1) == 0 && szPath2[cchTarget - 1] == '\0',
              ("got=\"%s\" expected=\"%.*s\"", szPath2, int(cchTarget - 1), pszTarget));

    RTTESTI_CHECK_RC(rc = RTPathQueryInfo(szPath1, &ObjInfo, RTFSOBJATTRADD_NOTHING), VINF_SUCCESS);
    if (RT_SUCCESS(rc))
        RTTESTI_CHECK(RTFS_IS_SYMLINK(ObjInfo.Attr.fMode));

    RTTESTI_CHECK_RC(rc = RTPathQueryInfoEx(szPath1, &ObjInfo, RTFSOBJATTRADD_NOTHING, RTPATH_F_ON_LINK), VINF_SUCCESS);
    if (RT_SUCCESS(rc))
        RTTESTI_CHECK(RTFS_IS_SYMLINK(ObjInfo.Attr.fMode));

    if (!fDangling)
    {
        RTTESTI_CHECK_RC(rc = RTPathQueryInfoEx(szPath1, &ObjInfo, RTFSOBJATTRADD_NOTHING, RTPATH_F_FOLLOW_LINK), VINF_SUCCESS);
        if (RT_SUCCESS(rc))
            RTTESTI_CHECK(!RTFS_IS_SYMLINK(ObjInfo.Attr.fMode));
        else
            std::memset(&ObjInfo, 0, sizeof(ObjInfo));

        if (enmType == RTSYMLINKTYPE_DIR)
        {
            RTTESTI_CHECK(RTDirExists(szPath1));
            RTTESTI_CHECK(RTFS_IS_DIRECTORY(ObjInfo.Attr.fMode));
        }
        else if (enmType == RTSYMLINKTYPE_FILE)
        {
            RTTESTI_CHECK(RTFileExists(szPath1));
            RTTESTI_CHECK(RTFS_IS_FILE(ObjInfo.Attr.fMode));
        }
    }

    RTTESTI_CHECK_RC(RTSymlinkDelete(szPath1), VINF_SUCCESS);
    RTTESTI_CHECK_RC(RTSymlinkDelete(szPath1), VERR_FILE_NOT_FOUND);
}

void test1(const char *pszBaseDir)
{
    RTTestISub("Negative RTSymlinkRead, RTSymlinkExists and RTSymlinkIsDangling");
    char szPath1[4100];

    if (!RTTESTI_CHECK_RC_OK(RTPathExecDir(szExecDir, sizeof(szExecDir))))
        return;
    RTTESTI_CHECK(RTDirExists(szExecDir));
    if (!RTTESTI_CHECK(RTProcGetExecutablePath(szExecFile, sizeof(szExecFile)) != NULL))
        return;
    RTTESTI_CHECK(RTFileExists(szExecFile));

    RTTESTI_CHECK(!RTSymlinkExists(szExecFile));
    RTTESTI_CHECK(!RTSymlinkExists(szExecDir));
    RTTESTI_CHECK(!RTSymlinkIsDangling(szExecFile));
    RTTESTI_CHECK(!RTSymlinkIsDangling(szExecDir));
    RTTESTI_CHECK(!RTSymlinkExists("/"));
    RTTESTI_CHECK(!RTSymlinkIsDangling("/"));
    RTTESTI_CHECK(!RTSymlinkExists("/some/non-existing/directory/name/zrt"));
    RTTESTI_CHECK(!RTSymlinkExists("/some/non-existing/directory/name/zrt/"));
    RTTESTI_CHECK(!RTSymlinkIsDangling("/some/non-existing/directory/name/zrt"));
    RTTESTI_CHECK(!RTSymlinkIsDangling("/some/non-existing/directory/name/zrt/"));

    RTTESTI_CHECK_RC(RTSymlinkRead(szExecFile, szPath1, sizeof(szPath1)), VERR_NOT_SYMLINK);
    RTTESTI_CHECK_RC(RTSymlinkRead(szExecDir, szPath1, sizeof(szPath1)), VERR_NOT_SYMLINK);

    RTTestISub("Basics");
    if (!RTTESTI_CHECK(RTDirExists(pszBaseDir)))
        return;
    test1Worker(pszBaseDir, szExecFile, RTSYMLINKTYPE_FILE, false /*fDangling*/);
    test1Worker(pszBaseDir, szExecDir, RTSYMLINKTYPE_DIR, false /*fDangling*/);
    test1Worker(pszBaseDir, szExecFile, RTSYMLINKTYPE_UNKNOWN, false /*fDangling*/);
    test1Worker(pszBaseDir, szExecDir, RTSYMLINKTYPE_UNKNOWN, false /*fDangling*/);

    RTTestISub("Dangling links");
    test1Worker(pszBaseDir, "../dangle/dangle", RTSYMLINKTYPE_FILE, true /*fDangling*/);
    test1Worker(pszBaseDir, "../dangle/dangle", RTSYMLINKTYPE_DIR, true /*fDangling*/);
    test1Worker(pszBaseDir, "../dangle/dangle", RTSYMLINKTYPE_UNKNOWN, true /*fDangling*/);
    test1Worker(pszBaseDir, "../dangle/dangle/", RTSYMLINKTYPE_UNKNOWN, true /*fDangling*/);
}

} // namespace

int main()
{
    RTTEST hTest;
    int rcExit = RTTestInitAndCreate("diag-symlink", &hTest);
    if (rcExit)
        return rcExit;
    RTTestBanner(hTest);

    test1(".");

    return RTTestSummaryAndDestroy(hTest);
}
