// Path functions against tables: the well-known folders, absolute paths, stripping, appending
// and joining at the buffer-size edges, and counting and copying path components.
//
// Linux notes:
// - The absolute-path table runs in its Linux form: RTPathAbsEx separates at '/' only, so the
//   rows that spell '\' as a separator spell it '/' here and expect '/' back, and the rows
//   about drive letters, UNC names and the long-path prefix are left out (this host has none).
#include <rt/err.h>
#include <rt/path.h>
#include <rt/process.h>
#include <rt/string.h>
#include <rt/test.h>

#include <cstring>
#include <iterator>

namespace {

// Shared scratch output buffer: each sub-test overwrites it, so a result has to be compared or
// measured before the next path call. Its size also limits the table strings, which are copied in
// with strcpy and must stay shorter than 4100 characters including the terminator.
char szPath[4100];
// Holds the expected text that absolutePaths builds from the current directory. It has to be
// separate from szPath, which still holds the result under test at that moment.
char szTmp[4100];

/**
 * Copies each input of the (input, result) pairs into szPath, changes it in place and compares;
 * a change that returns a length (not SIZE_MAX) must return that of the result.
 */
template <typename Change>
void changeInPlace(const char *const *papszPairs, size_t cEntries, Change &&change)
{
    // cEntries counts strings, not pairs, hence the step of two. A table with an odd number of
    // strings would make the last round read past its end.
    for (size_t i = 0; i < cEntries; i += 2)
    {
        const char *pszInput = papszPairs[i];
        const char *pszExpect = papszPairs[i + 1];
        std::strcpy(szPath, pszInput);
        // The change works directly on szPath. Callers whose path function returns nothing hand
        // back SIZE_MAX, which can't be a real length here and switches the length check off.
        size_t const cch = change(szPath);
        // The length is looked at only when the text matched, so one wrong result gives one
        // failure and not two.
        if (std::strcmp(szPath, pszExpect))
            RTTestIFailed("Unexpected result\n"
                          "   input: '%s'\n"
                          "  output: '%s'\n"
                          "expected: '%s'",
                          pszInput, szPath, pszExpect);
        else if (cch != SIZE_MAX)
            RTTESTI_CHECK(cch == strlen(szPath));
    }
}

// The folders differ from host to host, so there is no expected text to compare with: the
// sub-tests check the status and print the path at debug level for a person to read. Only the
// temporary folder is also tried at the buffer-size edges.
void folders()
{
    int rc;
    RTTestISub("RTPathExecDir");
    RTTESTI_CHECK_RC(rc = RTPathExecDir(szPath, sizeof(szPath)), VINF_SUCCESS);
    if (RT_SUCCESS(rc))
        RTTestIPrintf(RTTESTLVL_DEBUG, "ExecDir={%s}\n", szPath);

    RTTestISub("RTProcGetExecutablePath");
    // This function reports through its return value: the caller's own buffer on success and NULL
    // on failure. That is why the result is compared with szPath and not passed to a status check.
    if (RTProcGetExecutablePath(szPath, sizeof(szPath)) == szPath)
        RTTestIPrintf(RTTESTLVL_DEBUG, "ExecutableName={%s}\n", szPath);
    else
        RTTestIFailed("RTProcGetExecutablePath -> NULL");

    RTTestISub("RTPathUserHome");
    RTTESTI_CHECK_RC(rc = RTPathUserHome(szPath, sizeof(szPath)), VINF_SUCCESS);
    if (RT_SUCCESS(rc))
        RTTestIPrintf(RTTESTLVL_DEBUG, "UserHome={%s}\n", szPath);

    RTTestISub("RTPathUserDocuments");
    RTTESTI_CHECK_RC(rc = RTPathUserDocuments(szPath, sizeof(szPath)), VINF_SUCCESS);
    if (RT_SUCCESS(rc))
        RTTestIPrintf(RTTESTLVL_DEBUG, "UserDocuments={%s}\n", szPath);

    RTTestISub("RTPathTemp");
    RTTESTI_CHECK_RC(rc = RTPathTemp(szPath, sizeof(szPath)), VINF_SUCCESS);
    if (RT_SUCCESS(rc))
    {
        RTTestIPrintf(RTTESTLVL_DEBUG, "PathTemp={%s}\n", szPath);
        // The length has to be saved now because the calls below write into the same buffer. It
        // leaves out the terminator: for "/tmp" it is 4, so a size of 4 is one byte short, 5 fits
        // exactly and 6 leaves one byte spare.
        size_t const cch = std::strlen(szPath);
        RTTESTI_CHECK_RC(RTPathTemp(szPath, cch), VERR_BUFFER_OVERFLOW);
        RTTESTI_CHECK_RC(RTPathTemp(szPath, cch+1), VINF_SUCCESS);
        RTTESTI_CHECK_RC(RTPathTemp(szPath, cch+2), VINF_SUCCESS);
    }
}

void absolutePaths()
{
    RTTestISub("RTPathAbsEx");
    // Rows with an expected failure carry NULL as output. The others show the rules: ".." at the
    // root stays at the root, so "/absolute/../../path" gives "/path"; doubled slashes and "."
    // vanish; a trailing slash is dropped; and an absolute input path makes the base irrelevant.
    static const struct
    {
        // NULL means no base, and a relative input is then resolved against the current directory.
        // A relative base is itself resolved against the current directory first, as the last row
        // expects.
        const char *pcszInputBase;
        const char *pcszInputPath;
        int rc;
        // A leading "%p" stands for the current directory, which is known only at run time. Output
        // without a leading '%' is compared as it stands.
        const char *pcszOutput;
    } s_aRTPathAbsExTests[] = {
        {NULL, "", VERR_INVALID_PARAMETER, NULL},
        {NULL, ".", VINF_SUCCESS, "%p"},
        {NULL, "/", VINF_SUCCESS, "/"},
        {NULL, "/..", VINF_SUCCESS, "/"},
        {NULL, "/absolute/..", VINF_SUCCESS, "/"},
        {NULL, "/absolute//../..", VINF_SUCCESS, "/"},
        {NULL, "/absolute//../path/", VINF_SUCCESS, "/path"},
        {NULL, "/absolute/../../path", VINF_SUCCESS, "/path"},
        {NULL, "relative/../dir/./././file.txt", VINF_SUCCESS, "%p/dir/file.txt"},
        {NULL, "/data/", VINF_SUCCESS, "/data"},
        {"relative_base/dir/", "/from_root", VINF_SUCCESS, "/from_root"},
        {"relative_base/dir/", "relative_also", VINF_SUCCESS, "%p/relative_base/dir/relative_also"},
    };

    for (const auto &Row : s_aRTPathAbsExTests)
    {
        int rc = RTPathAbsEx(Row.pcszInputBase, Row.pcszInputPath, szPath, sizeof(szPath));
        // The status is judged before the text, since the output is worth comparing only if the
        // call ended the way the row expects.
        if (rc != Row.rc)
        {
            RTTestIFailed("unexpected result code!\n"
                          "   input base: '%s'\n"
                          "   input path: '%s'\n"
                          "       output: '%s'\n"
                          "           rc: %Rrc\n"
                          "  expected rc: %Rrc",
                          Row.pcszInputBase, Row.pcszInputPath, szPath, rc, Row.rc);
            continue;
        }
        // Reached with a matching status. A row that expects a failure is finished here, as there
        // is no output to compare.
        if (!Row.pcszOutput)
            continue;

        const char *pcszOutput = Row.pcszOutput;
        if (pcszOutput[0] == '%')
        {
            // Without the current directory no "%p" row can be judged, so a failure leaves the
            // loop altogether and does not just skip the row.
            if (!RTTESTI_CHECK_RC_OK(rc = RTPathGetCurrent(szTmp, sizeof(szTmp))))
                break;
            // Adding 2 skips the marker and appends the rest. With "/home/u" as current directory,
            // "%p/dir/file.txt" becomes "/home/u/dir/file.txt", and a bare "%p" becomes "/home/u".
            if (pcszOutput[1] == 'p')
                RTStrCat(szTmp, sizeof(szTmp), pcszOutput + 2);
            else
            {
                szTmp[2] = '\0';
                RTStrCat(szTmp, sizeof(szTmp), pcszOutput + 2);
            }
            pcszOutput = szTmp;
        }
        if (std::strcmp(szPath, pcszOutput))
            RTTestIFailed("Unexpected result\n"
                          "   input base: '%s'\n"
                          "   input path: '%s'\n"
                          "       output: '%s'\n"
                          "     expected: '%s'",
                          Row.pcszInputBase, Row.pcszInputPath, szPath, Row.pcszOutput);
    }
}

void stripFilename()
{
    RTTestISub("RTPathStripFilename");
    // One call cuts at the last separator and no further, so "/usr/include///" loses a single
    // slash and "/usr/include/" just its trailing one. A root survives ("/usr" gives "/", "c:/"
    // stays), a lone name becomes ".", and the drive rows expect ':' and '\' to be understood on
    // this host too.
    static const char *const s_apszStripFilenameTests[] = {
        "/usr/include///", "/usr/include//",
        "/usr/include/",   "/usr/include",
        "/usr/include",    "/usr",
        "/usr",            "/",
        "usr",             ".",
        "c:/windows",      "c:/",
        "c:/",             "c:/",
        "D:",              "D:",
        "C:\\OS2\\DLLS",   "C:\\OS2",
    };
    changeInPlace(s_apszStripFilenameTests, std::size(s_apszStripFilenameTests), [](char *psz) {
        // There is no length to pass on, so SIZE_MAX tells changeInPlace to compare the text
        // alone.
        RTPathStripFilename(psz);
        return SIZE_MAX;
    });
}

// Triples read by the append, join and allocating-join loops, which step by three, so a row must
// stay complete. Separators meeting at the joint collapse into one, while those further inside the
// appended text stay ("dir//file"). A separator ending the input is the one kept ("C:\" and
// "/autoexec.bat" give "C:\autoexec.bat"); otherwise the last leading one of the appended text is
// used. "C:" gets none added, because that would turn a drive-relative path into an absolute one.
const char *const s_apszAppendTests[] = {
    /* input,                   append,                 output */
    "/",                        "",                     "/",
    "",                         "/",                    "/",
    "/",                        "/",                    "/",
    "/x",                       "",                     "/x",
    "/x",                       "/",                    "/x/",
    "/",                        "x",                    "/x",
    "dir",                      "file",                 "dir/file",
    "dir",                      "/file",                "dir/file",
    "dir",                      "//file",               "dir/file",
    "dir",                      "///file",              "dir/file",
    "dir/",                     "/file",                "dir/file",
    "dir/",                     "//file",               "dir/file",
    "dir/",                     "///file",              "dir/file",
    "dir//",                    "file",                 "dir/file",
    "dir//",                    "/file",                "dir/file",
    "dir//",                    "//file",               "dir/file",
    "dir///",                   "///file",              "dir/file",
    "/bin/testcase",            "foo.r0",               "/bin/testcase/foo.r0",
    "/",                        "\\",                   "/",
    "\\",                       "/",                    "\\",
    "\\\\srv\\shr",             "dir//",                "\\\\srv\\shr/dir//",
    "\\\\srv\\shr",             "dir//file",            "\\\\srv\\shr/dir//file",
    "\\\\srv\\shr",             "//dir//",              "\\\\srv\\shr/dir//",
    "\\\\srv\\shr",             "/\\dir//",             "\\\\srv\\shr\\dir//",
    "\\\\",                     "not-srv/not-shr/file", "\\not-srv/not-shr/file",
    "C:",                       "autoexec.bat",         "C:autoexec.bat",
    "C:",                       "/autoexec.bat",        "C:/autoexec.bat",
    "C:",                       "\\autoexec.bat",       "C:\\autoexec.bat",
    "C:\\",                     "/autoexec.bat",        "C:\\autoexec.bat",
    "C:\\\\",                   "autoexec.bat",         "C:\\autoexec.bat",
    "E:\\bin\\testcase",        "foo.r0",               "E:\\bin\\testcase/foo.r0",
};

// Reports a wrong result and returns, leaving it to the calling loop whether the rest of the row
// is still worth running.
void appendMismatch(const char *pszInput, const char *pszAppend, const char *pszOutput, const char *pszExpect)
{
    RTTestIFailed("Unexpected result\n"
                  "   input: '%s'\n"
                  "  append: '%s'\n"
                  "  output: '%s'\n"
                  "expected: '%s'",
                  pszInput, pszAppend, pszOutput, pszExpect);
}

void appendAndJoin()
{
    int rc;
    RTTestISub("RTPathAppend");
    for (size_t i = 0; i < std::size(s_apszAppendTests); i += 3)
    {
        const char *pszInput = s_apszAppendTests[i];
        const char *pszAppend = s_apszAppendTests[i + 1];
        const char *pszExpect = s_apszAppendTests[i + 2];
        // RTPathAppend extends the string already in the buffer, so the input is copied in afresh
        // before each call; otherwise the second call would append to the result of the first.
        std::strcpy(szPath, pszInput);
        RTTESTI_CHECK_RC(rc = RTPathAppend(szPath, sizeof(szPath), pszAppend), VINF_SUCCESS);
        if (RT_FAILURE(rc))
            continue;
        if (std::strcmp(szPath, pszExpect))
        {
            appendMismatch(pszInput, pszAppend, szPath, pszExpect);
            continue;
        }

        // The text has just matched, so this is the length of the expected result too, and the
        // sizes below are derived from it. For "dir" and "file" the result "dir/file" has 8
        // characters: sizes 10 and 9 must work and 8 must overflow.
        size_t const cchResult = std::strlen(szPath);

        std::strcpy(szPath, pszInput);
        RTTESTI_CHECK_RC(rc = RTPathAppend(szPath, cchResult + 2, pszAppend), VINF_SUCCESS);
        RTTESTI_CHECK(RT_FAILURE(rc) || !strcmp(szPath, pszExpect));

        std::strcpy(szPath, pszInput);
        // The exact fit: the result plus its terminator and nothing spare. An implementation that
        // asks for one byte too many fails here but not at the size before.
        RTTESTI_CHECK_RC(rc = RTPathAppend(szPath, cchResult + 1, pszAppend), VINF_SUCCESS);
        RTTESTI_CHECK(RT_FAILURE(rc) || !strcmp(szPath, pszExpect));

        // With a size of cchResult, the input and its terminator must still fit for the call to
        // make sense. Appending "" to "/" leaves a result of length 1, equal to the input, so a
        // stated size of 1 would not even cover the string already there; such rows skip the
        // overflow case.
        if (std::strlen(pszInput) < cchResult)
        {
            std::strcpy(szPath, pszInput);
            RTTESTI_CHECK_RC(RTPathAppend(szPath, cchResult, pszAppend), VERR_BUFFER_OVERFLOW);
        }
    }

    RTTestISub("RTPathJoin");
    for (size_t i = 0; i < std::size(s_apszAppendTests); i += 3)
    {
        const char *pszInput = s_apszAppendTests[i];
        const char *pszAppend = s_apszAppendTests[i + 1];
        const char *pszExpect = s_apszAppendTests[i + 2];

        // Joining needs no input in the buffer, so it is filled with 'a' instead. A result left
        // over from an earlier call then can't pass for a new one, and a missing terminator shows
        // up as trailing 'a' characters.
        std::memset(szPath, 'a', sizeof(szPath));
        // Keeps the filled buffer a valid string, so that strcmp and strlen stop inside the array
        // even if the join wrote no terminator.
        szPath[sizeof(szPath) - 1] = '\0';

        RTTESTI_CHECK_RC(rc = RTPathJoin(szPath, sizeof(szPath), pszInput, pszAppend), VINF_SUCCESS);
        if (RT_FAILURE(rc))
            continue;
        if (std::strcmp(szPath, pszExpect))
        {
            appendMismatch(pszInput, pszAppend, szPath, pszExpect);
            continue;
        }

        size_t const cchResult = std::strlen(szPath);

        std::memset(szPath, 'a', sizeof(szPath));
        szPath[sizeof(szPath) - 1] = '\0';
        RTTESTI_CHECK_RC(rc = RTPathJoin(szPath, cchResult + 2, pszInput, pszAppend), VINF_SUCCESS);
        RTTESTI_CHECK(RT_FAILURE(rc) || !strcmp(szPath, pszExpect));

        std::memset(szPath, 'a', sizeof(szPath));
        szPath[sizeof(szPath) - 1] = '\0';
        RTTESTI_CHECK_RC(rc = RTPathJoin(szPath, cchResult + 1, pszInput, pszAppend), VINF_SUCCESS);
        RTTESTI_CHECK(RT_FAILURE(rc) || !strcmp(szPath, pszExpect));

        // Unlike the append loop this needs no guard on the input length, because the input is a
        // separate string and not part of the destination. Even "/" joined with "" must overflow a
        // size of 1. The buffer isn't refilled since its content is not looked at afterwards.
        RTTESTI_CHECK_RC(rc = RTPathJoin(szPath, cchResult, pszInput, pszAppend), VERR_BUFFER_OVERFLOW);
    }

    RTTestISub("RTPathJoinA");
    for (size_t i = 0; i < std::size(s_apszAppendTests); i += 3)
    {
        const char *pszInput = s_apszAppendTests[i];
        const char *pszAppend = s_apszAppendTests[i + 1];
        const char *pszExpect = s_apszAppendTests[i + 2];

        char *pszPathDst;
        // The assignment sits inside the check, so a NULL result is both reported and skipped. As
        // the function allocates its own result there is no buffer size to vary, and one call per
        // row is enough.
        if (!RTTESTI_CHECK(pszPathDst = RTPathJoinA(pszInput, pszAppend)))
            continue;
        if (std::strcmp(pszPathDst, pszExpect))
            appendMismatch(pszInput, pszAppend, pszPathDst, pszExpect);
        // The string belongs to the caller and is released after the mismatch report, which still
        // reads it.
        RTStrFree(pszPathDst);
    }

    // A root keeps one separator, and it is the first of the run that stays: "D:\/\" gives "D:\"
    // while "D:/\/\" gives "D:/". Away from a root the whole run goes, whichever separators it
    // mixes, as in "C:/Temp\/".
    static const char *const s_apszStripTrailingSlash[] = {
        /* input,                   result */
        "/",                        "/",
        "//",                       "/",
        "////////////////////",     "/",
        "/tmp",                     "/tmp",
        "/tmp////////////////",     "/tmp",
        "tmp",                      "tmp",
        "tmp////////////////",      "tmp",
        "./",                       ".",
        "////////////////////",     "/",
        "D:",                       "D:",
        "D:/",                      "D:/",
        "D:\\",                     "D:\\",
        "D:\\/\\",                  "D:\\",
        "D:/\\/\\",                 "D:/",
        "C:/Temp",                  "C:/Temp",
        "C:/Temp/",                 "C:/Temp",
        "C:/Temp\\/",               "C:/Temp",
    };
    // This function returns the new length, so changeInPlace checks it as well: "/tmp" followed by
    // slashes must return 4.
    changeInPlace(s_apszStripTrailingSlash, std::size(s_apszStripTrailingSlash),
                  [](char *psz) { return RTPathStripTrailingSlash(psz); });
}

void components()
{
    RTTestISub("RTPathCountComponents");
    // A root counts as one component however many slashes spell it, and a trailing run of slashes
    // adds nothing. So "/" is 1, and fourteen slashes followed by "bin" are 2.
    RTTESTI_CHECK(RTPathCountComponents("") == 0);
    RTTESTI_CHECK(RTPathCountComponents("/") == 1);
    RTTESTI_CHECK(RTPathCountComponents("//") == 1);
    RTTESTI_CHECK(RTPathCountComponents("//////////////") == 1);
    RTTESTI_CHECK(RTPathCountComponents("//////////////bin") == 2);
    RTTESTI_CHECK(RTPathCountComponents("//////////////bin/") == 2);
    RTTESTI_CHECK(RTPathCountComponents("//////////////bin/////") == 2);
    // Dots are counted as written and not resolved: "../.." is two components.
    RTTESTI_CHECK(RTPathCountComponents("..") == 1);
    RTTESTI_CHECK(RTPathCountComponents("../") == 1);
    RTTESTI_CHECK(RTPathCountComponents("../..") == 2);
    RTTESTI_CHECK(RTPathCountComponents("../../") == 2);
    // A drive and the separators after it form a single root component, so "d:" and "d:/" both
    // count 1 and "c:\windows" counts 2.
    RTTESTI_CHECK(RTPathCountComponents("d:") == 1);
    RTTESTI_CHECK(RTPathCountComponents("d:/") == 1);
    RTTESTI_CHECK(RTPathCountComponents("d:/\\") == 1);
    RTTESTI_CHECK(RTPathCountComponents("d:\\") == 1);
    RTTESTI_CHECK(RTPathCountComponents("c:\\config.sys") == 2);
    RTTESTI_CHECK(RTPathCountComponents("c:\\windows") == 2);
    RTTESTI_CHECK(RTPathCountComponents("c:\\windows\\") == 2);
    RTTESTI_CHECK(RTPathCountComponents("c:\\windows\\system32") == 3);
    // Exactly two leading separators followed by a name start a root that takes in the server and
    // the share, in either slash style. "//myserver/share" is therefore 1, and
    // "//myserver/share\x\y" is 3. A longer run of slashes, as in the rows above, is a plain root.
    RTTESTI_CHECK(RTPathCountComponents("//./C$") == 1);
    RTTESTI_CHECK(RTPathCountComponents("\\\\.\\C$") == 1);
    RTTESTI_CHECK(RTPathCountComponents("/\\.\\C$") == 1);
    RTTESTI_CHECK(RTPathCountComponents("//myserver") == 1);
    RTTESTI_CHECK(RTPathCountComponents("//myserver/") == 1);
    RTTESTI_CHECK(RTPathCountComponents("//myserver/share") == 1);
    RTTESTI_CHECK(RTPathCountComponents("//myserver/share/") == 1);
    RTTESTI_CHECK(RTPathCountComponents("//myserver/share\\") == 1);
    RTTESTI_CHECK(RTPathCountComponents("//myserver/share\\x") == 2);
    RTTESTI_CHECK(RTPathCountComponents("//myserver/share\\x\\y") == 3);
    RTTESTI_CHECK(RTPathCountComponents("//myserver/share\\x\\y\\") == 3);

    // The root is component one, so "/usr/bin/sed" has four; asking for more copies the whole path
    // and asking for none gives "". Separators behind the last copied component come along
    // unchanged, which is why two components of "/usr///bin/sed" give "/usr///".
    static const struct
    {
        const char *pszInput;
        unsigned cComponents;
        const char *pszResult;
    } s_aCopyComponents[] = {
        {"", 0, ""},
        {"", 5, ""},
        {"/", 0, ""},
        {"/", 1, "/"},
        {"/", 2, "/"},
        {"/usr/bin/sed", 0, ""},
        {"/usr/bin/sed", 1, "/"},
        {"/usr/bin/sed", 2, "/usr/"},
        {"/usr/bin/sed", 3, "/usr/bin/"},
        {"/usr/bin/sed", 4, "/usr/bin/sed"},
        {"/usr/bin/sed", 5, "/usr/bin/sed"},
        {"/usr/bin/sed", 6, "/usr/bin/sed"},
        {"/usr///bin/sed", 2, "/usr///"},
    };
    for (const auto &Row : s_aCopyComponents)
    {
        const char *pszInput = Row.pszInput;
        unsigned const cComponents = Row.cComponents;
        const char *pszResult = Row.pszResult;
        // Clears away the previous row's text, so that the rows expecting "" pass only if the
        // function really writes the terminator.
        std::memset(szPath, 'a', sizeof(szPath));
        int rc = RTPathCopyComponents(szPath, sizeof(szPath), pszInput, cComponents);
        if (!RTTESTI_CHECK_RC_OK(rc))
            continue;
        if (std::strcmp(szPath, pszResult))
        {
            RTTestIFailed("Unexpected result\n"
                          "   input: '%s' cComponents=%u\n"
                          "  output: '%s'\n"
                          "expected: '%s'",
                          pszInput, cComponents, szPath, pszResult);
            continue;
        }
        // Exact fit, then one byte short: for "/usr/" a size of 6 works and 5 overflows. When the
        // result is empty the second call passes size 0, which must overflow too because even ""
        // needs room for its terminator.
        RTTESTI_CHECK_RC(RTPathCopyComponents(szPath, strlen(pszResult) + 1, pszInput, cComponents), VINF_SUCCESS);
        RTTESTI_CHECK_RC(RTPathCopyComponents(szPath, strlen(pszResult), pszInput, cComponents), VERR_BUFFER_OVERFLOW);
    }
}

void stripExt()
{
    RTTestISub("RTPathStripExt");
    // The cut is made at the last dot alone. Earlier suffixes stay, "filename..ext" keeps its
    // first dot, and a name that ends in a dot loses just that dot.
    static const char *const s_apszStripExt[] = {
        "filename.ext",             "filename",
        "filename.ext1.ext2.ext3",  "filename.ext1.ext2",
        "filename..ext",            "filename.",
        "filename.ext.",            "filename.ext",
    };
    changeInPlace(s_apszStripExt, std::size(s_apszStripExt), [](char *psz) {
        RTPathStripExt(psz);
        return SIZE_MAX;
    });
}

} // namespace

int main()
{
    RTTEST hTest;
    // Also sets up the test instance that the RTTestI calls of the sub-tests find without being
    // given a handle, so it has to come before them. A nonzero value means there is nothing to run
    // or clean up.
    int rcExit = RTTestInitAndCreate("diag-path", &hTest);
    if (rcExit)
        return rcExit;
    RTTestBanner(hTest);

    // The sub-tests are independent of each other: each one puts its own content into szPath, and
    // a failure in one does not stop the next.
    folders();
    absolutePaths();
    stripFilename();
    appendAndJoin();
    components();
    stripExt();

    // The failures counted along the way decide the exit code here; the sub-tests themselves
    // return nothing.
    return RTTestSummaryAndDestroy(hTest);
}
