// The toolbox's ls, mkdir, rm and stat.
#include "QuilServiceToolBoxInternal.h"

#include <rt/dir.h>
#include <rt/err.h>
#include <rt/fs.h>
#include <rt/message.h>
#include <rt/path.h>
#include <rt/stream.h>
#include <rt/string.h>
#include <rt/utf8.h>
#include <rt/strtonum.h>

#include <cstring>
#include <new>

namespace {

constexpr uint32_t kLsRecursive = 1;
constexpr uint32_t kLsDereference = 2;

int quilServiceToolBoxLsHandleDir(const char *pszDir, uint32_t fFlags, uint32_t fOutput)
{
    if (fOutput & QUILSERVICETOOLBOX_OUTPUT_MACHINE)
        QuilServiceToolBoxPrintField(std::string("dname=") + pszDir);
    else if (fFlags & kLsRecursive)
        RTPrintf("%s:\n", pszDir);

    char szAbs[4101];
    int rc = RTPathAbs(pszDir, szAbs, sizeof(szAbs));
    if (RT_FAILURE(rc))
        return RTMsgErrorRc(rc, "Failed to retrieve absolute path of '%s', rc=%Rrc\n", pszDir, rc);
    RTDIRHANDLE hDir = NIL_RTDIRHANDLE;
    rc = RTDirOpen(&hDir, szAbs);
    if (RT_FAILURE(rc))
        return RTMsgErrorRc(rc, "Failed to open directory '%s', rc=%Rrc\n", szAbs, rc);

    std::vector<RTDIRLISTENTRYEX> entries;
    for (;;)
    {
        RTDIRLISTENTRYEX entry;
        rc = RTDirReadEx(hDir, &entry, nullptr, RTFSOBJATTRADD_UNIX, RTPATH_F_ON_LINK);
        if (rc == VERR_NO_MORE_FILES)
        {
            rc = VINF_SUCCESS;
            break;
        }
        if (RT_FAILURE(rc))
            break;
        try
        {
            entries.push_back(entry);
        }
        catch (const std::bad_alloc &)
        {
            rc = VERR_NO_MEMORY;
            break;
        }
    }
    int const rcClose = RTDirClose(hDir);
    if (RT_FAILURE(rcClose))
    {
        RTMsgError("Failed to close dir '%s', rc=%Rrc\n", pszDir, rcClose);
        if (RT_SUCCESS(rc))
            rc = rcClose;
    }
    if (RT_FAILURE(rc))
        return rc;

    for (const RTDIRLISTENTRYEX &entry : entries)
    {
        rc = QuilServiceToolBoxPrintFsInfo(entry.szName, entry.cbName, fOutput, &entry.Info);
        if (RT_FAILURE(rc))
            return rc;
    }
    if (!(fFlags & kLsRecursive))
        return rc;
    for (const RTDIRLISTENTRYEX &entry : entries)
    {
        RTFMODE const fMode = entry.Info.Attr.fMode;
        if (!RTFS_IS_DIRECTORY(fMode) && !(RTFS_IS_SYMLINK(fMode) && (fFlags & kLsDereference)))
            continue;
        if (!RTStrICmp(entry.szName, ".") || !RTStrICmp(entry.szName, ".."))
            continue;
        char szSub[4101];
        rc = RTPathJoin(szSub, sizeof(szSub), pszDir, entry.szName);
        if (RT_SUCCESS(rc))
            rc = quilServiceToolBoxLsHandleDir(szSub, fFlags, fOutput);
        if (RT_FAILURE(rc))
            return rc;
    }
    return rc;
}

} // namespace

std::string QuilServiceToolBoxGuestPath(const char *pszPath)
{
    std::string path = pszPath;
    for (char &ch : path)
        if (ch == '\\')
            ch = '/';
    return path;
}

int QuilServiceToolBoxPathListAdd(QuilServiceToolBoxPathList &list, const char *pszPath)
{
    try
    {
        list.push_back(QuilServiceToolBoxGuestPath(pszPath));
    }
    catch (const std::bad_alloc &)
    {
        return VERR_NO_MEMORY;
    }
    return VINF_SUCCESS;
}

int QuilServiceToolBoxLs(int argc, char **argv)
{
    enum
    {
        kLsMachineReadable = 1000,
        kLsVerbose,
    };
    static const RTOPTIONDEF s_aOptions[] = {
        {"--machinereadable", kLsMachineReadable, RTOPTION_REQ_NOTHING},
        {"--dereference", 'L', RTOPTION_REQ_NOTHING},
        {nullptr, 'l', RTOPTION_REQ_NOTHING},
        {nullptr, 'R', RTOPTION_REQ_NOTHING},
        {"--verbose", kLsVerbose, RTOPTION_REQ_NOTHING},
    };
    RTOPTIONSTATE state;
    if (RT_FAILURE(RTGetOptInit(&state, argc, argv, s_aOptions, sizeof(s_aOptions) / sizeof(s_aOptions[0]), 1,
                                RTOPTIONINIT_FLAGS_OPTS_FIRST)))
        return 3;
    uint32_t fFlags = 0, fOutput = 0;
    bool fVerbose = false;
    QuilServiceToolBoxPathList paths;
    int rc = VINF_SUCCESS;
    int ch;
    RTOPTIONVALUE value;
    while (RT_SUCCESS(rc) && (ch = RTGetOpt(&state, &value)) != 0)
    {
        switch (ch)
        {
            case kLsMachineReadable:
                fOutput |= QUILSERVICETOOLBOX_OUTPUT_MACHINE;
                break;
            case 'L':
                fFlags |= kLsDereference;
                break;
            case 'l':
                fOutput |= QUILSERVICETOOLBOX_OUTPUT_LONG;
                break;
            case 'R':
                fFlags |= kLsRecursive;
                break;
            case kLsVerbose:
                fVerbose = true;
                break;
            default:
                if (int const rcExit = QuilServiceToolBoxCommonOption(ch, value, paths, &rc); rcExit >= 0)
                    return rcExit;
                break;
        }
    }
    if (RT_FAILURE(rc))
        return QuilServiceToolBoxCollectFailed(rc, fVerbose);

    if (paths.empty())
    {
        char szCwd[4101];
        rc = RTPathGetCurrent(szCwd, sizeof(szCwd));
        if (RT_FAILURE(rc))
            RTMsgError("Getting current directory failed, rc=%Rrc\n", rc);
        else if (RT_FAILURE(rc = QuilServiceToolBoxPathListAdd(paths, szCwd)))
            RTMsgError("Adding current directory failed, rc=%Rrc\n", rc);
    }
    if (fOutput & QUILSERVICETOOLBOX_OUTPUT_MACHINE)
        QuilServiceToolBoxPrintHeader("qtb_ls");
    for (const std::string &path : paths)
    {
        int rc2;
        if (RTFileExists(path.c_str()))
        {
            RTFSOBJINFO info;
            rc2 = RTPathQueryInfoEx(path.c_str(), &info, RTFSOBJATTRADD_UNIX, RTPATH_F_ON_LINK);
            if (RT_FAILURE(rc2))
            {
                RTMsgError("Cannot access '%s': No such file or directory\n", path.c_str());
                rc2 = VERR_FILE_NOT_FOUND;
            }
            else
                rc2 = QuilServiceToolBoxPrintFsInfo(path.c_str(), path.size(), fOutput, &info);
        }
        else
            rc2 = quilServiceToolBoxLsHandleDir(path.c_str(), fFlags, fOutput);
        if (RT_FAILURE(rc2))
            rc = rc2;
    }
    if (fOutput & QUILSERVICETOOLBOX_OUTPUT_MACHINE)
        QuilServiceToolBoxPrintFooter();
    RTStrmFlush(g_pStdOut);
    return RT_FAILURE(rc) ? 1 : 0;
}

int QuilServiceToolBoxMkDir(int argc, char **argv)
{
    static const RTOPTIONDEF s_aOptions[] = {
        {"--mode", 'm', RTOPTION_REQ_STRING},
        {"--parents", 'p', RTOPTION_REQ_NOTHING},
        {"--verbose", 'v', RTOPTION_REQ_NOTHING},
    };
    RTOPTIONSTATE state;
    if (RT_FAILURE(RTGetOptInit(&state, argc, argv, s_aOptions, sizeof(s_aOptions) / sizeof(s_aOptions[0]), 1,
                                RTOPTIONINIT_FLAGS_OPTS_FIRST)))
        return 3;
    RTFMODE fMode = 0777;
    bool fParents = false, fVerbose = false, fAny = false;
    int ch;
    RTOPTIONVALUE value;
    while ((ch = RTGetOpt(&state, &value)) != 0)
    {
        switch (ch)
        {
            case 'm':
            {
                char *pszNext = nullptr;
                uint32_t uMode = 0;
                int const rc = RTStrToUInt32Ex(value.psz, &pszNext, 8, &uMode);
                if (RT_FAILURE(rc))
                {
                    RTMsgError("Mode flag strings not implemented yet! Use octal numbers instead. (%s)\n", value.psz);
                    return 2;
                }
                fMode = uMode;
                break;
            }
            case 'p':
                fParents = true;
                break;
            case 'v':
                fVerbose = true;
                break;
            case 'h':
                RTPrintf("Usage: %s [options] dir1 [dir2...]\n\nOptions:\n"
                         "    -m,--mode=<mode>  The file mode to set (chmod) on the created\n"
                         "                      directories.  Default: a=rwx & umask.\n"
                         "    -p,--parents      Create parent directories as needed, no\n"
                         "                      error if the directory already exists.\n"
                         "    -v,--verbose      Display a message for each created directory.\n"
                         "    -V,--version      Display the version and exit\n"
                         "    -h,--help         Display this help text and exit.\n",
                         argv[0]);
                return 0;
            case 'V':
                QuilServiceToolBoxVersion();
                return 0;
            case VINF_GETOPT_NOT_OPTION:
            {
                fAny = true;
                std::string const dir = QuilServiceToolBoxGuestPath(value.psz);
                int const rc = fParents ? RTDirCreateFullPath(dir.c_str(), fMode) : RTDirCreate(dir.c_str(), fMode);
                if (RT_FAILURE(rc))
                {
                    RTMsgError("Could not create directory '%s': %Rra\n", dir.c_str(), rc);
                    return 1;
                }
                if (fVerbose)
                    RTMsgInfo("Created directory '%s', mode %#RTfmode\n", dir.c_str(), fMode);
                break;
            }
            default:
                return RTGetOptPrintError(ch, &value);
        }
    }
    if (!fAny)
    {
        RTMsgError("No directory argument.");
        return 2;
    }
    return 0;
}

int QuilServiceToolBoxRm(int argc, char **argv)
{
    static const RTOPTIONDEF s_aOptions[] = {
        {"--verbose", 'v', RTOPTION_REQ_NOTHING},
    };
    RTOPTIONSTATE state;
    if (RT_FAILURE(RTGetOptInit(&state, argc, argv, s_aOptions, sizeof(s_aOptions) / sizeof(s_aOptions[0]), 1,
                                RTOPTIONINIT_FLAGS_OPTS_FIRST)))
        return 3;
    bool fVerbose = false, fAny = false, fFailed = false;
    int ch;
    RTOPTIONVALUE value;
    while ((ch = RTGetOpt(&state, &value)) != 0)
    {
        switch (ch)
        {
            case 'v':
                fVerbose = true;
                break;
            case 'h':
                RTPrintf("Usage: %s [options] file1 [file2...]\n\nOptions:\n"
                         "    -v,--verbose      Display a message for each removed file.\n"
                         "    -V,--version      Display the version and exit\n"
                         "    -h,--help         Display this help text and exit.\n",
                         argv[0]);
                return 0;
            case 'V':
                QuilServiceToolBoxVersion();
                return 0;
            case VINF_GETOPT_NOT_OPTION:
            {
                // Files only: a folder, a device or a link's target is never touched.
                fAny = true;
                std::string const file = QuilServiceToolBoxGuestPath(value.psz);
                RTFSOBJINFO info;
                int rc = RTPathQueryInfoEx(file.c_str(), &info, RTFSOBJATTRADD_NOTHING, RTPATH_F_ON_LINK);
                if (RT_SUCCESS(rc) && RTFS_IS_DIRECTORY(info.Attr.fMode))
                    rc = VERR_IS_A_DIRECTORY;
                else if (RT_SUCCESS(rc) && !RTFS_IS_FILE(info.Attr.fMode) && !RTFS_IS_SYMLINK(info.Attr.fMode))
                    rc = VERR_NOT_A_FILE;
                if (RT_SUCCESS(rc))
                    rc = RTFileDelete(file.c_str());
                if (RT_FAILURE(rc))
                {
                    RTMsgError("Could not remove file '%s', rc=%Rrc\n", file.c_str(), rc);
                    fFailed = true;
                }
                else if (fVerbose)
                    RTMsgInfo("Removed file '%s'\n", file.c_str());
                break;
            }
            default:
                return RTGetOptPrintError(ch, &value);
        }
    }
    if (!fAny)
    {
        RTMsgError("No file argument.");
        return 2;
    }
    return fFailed ? 1 : 0;
}

int QuilServiceToolBoxStat(int argc, char **argv)
{
    enum
    {
        kStatMachineReadable = 1000,
    };
    static const RTOPTIONDEF s_aOptions[] = {
        {"--file-system", 'f', RTOPTION_REQ_NOTHING},
        {"--dereference", 'L', RTOPTION_REQ_NOTHING},
        {"--machinereadable", kStatMachineReadable, RTOPTION_REQ_NOTHING},
        {"--terse", 't', RTOPTION_REQ_NOTHING},
        {"--verbose", 'v', RTOPTION_REQ_NOTHING},
    };
    RTOPTIONSTATE state;
    if (RT_FAILURE(RTGetOptInit(&state, argc, argv, s_aOptions, sizeof(s_aOptions) / sizeof(s_aOptions[0]), 1,
                                RTOPTIONINIT_FLAGS_OPTS_FIRST)))
        return 3;
    uint32_t fOutput = QUILSERVICETOOLBOX_OUTPUT_LONG;
    bool fVerbose = false;
    QuilServiceToolBoxPathList paths;
    int rc = VINF_SUCCESS;
    int ch;
    RTOPTIONVALUE value;
    while (RT_SUCCESS(rc) && (ch = RTGetOpt(&state, &value)) != 0)
    {
        switch (ch)
        {
            case 'f':
            case 'L':
                QuilServiceToolBoxNotImplemented(state.pDef && state.pDef->pszLong ? state.pDef->pszLong : "");
                rc = VERR_INVALID_PARAMETER;
                break;
            case kStatMachineReadable:
                fOutput |= QUILSERVICETOOLBOX_OUTPUT_MACHINE;
                break;
            case 'v':
                fVerbose = true;
                break;
            default:
                if (int const rcExit = QuilServiceToolBoxCommonOption(ch, value, paths, &rc); rcExit >= 0)
                    return rcExit;
                break;
        }
    }
    if (RT_FAILURE(rc))
        return QuilServiceToolBoxCollectFailed(rc, fVerbose);
    if (fOutput & QUILSERVICETOOLBOX_OUTPUT_MACHINE)
        QuilServiceToolBoxPrintHeader("qtb_stat");
    for (const std::string &path : paths)
    {
        RTFSOBJINFO info;
        int const rc2 = RTPathQueryInfoEx(path.c_str(), &info, RTFSOBJATTRADD_UNIX, RTPATH_F_ON_LINK);
        if (RT_FAILURE(rc2))
        {
            RTMsgError("Cannot stat for '%s': No such file or directory\n", path.c_str());
            rc = VERR_FILE_NOT_FOUND;
        }
        else
            QuilServiceToolBoxPrintFsInfo(path.c_str(), path.size(), fOutput, &info);
    }
    if (fOutput & QUILSERVICETOOLBOX_OUTPUT_MACHINE)
        QuilServiceToolBoxPrintFooter();
    if (paths.empty())
        RTMsgError("Missing operand\n");
    RTStrmFlush(g_pStdOut);
    return RT_FAILURE(rc) ? 1 : 0;
}
