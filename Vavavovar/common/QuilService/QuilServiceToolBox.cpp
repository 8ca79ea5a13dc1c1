// The toolbox's dispatch, its common option handling, the object printer, and cat.
//
// Linux notes:
// - The commands work on Linux files directly; type and permission letters come from the
//   runtime's object information, and DOS attribute letters stay '-' where Linux gives none.
// - The guest reports itself as the Windows kind, so the host writes its paths with
//   backslashes: in the paths the commands take a backslash separates folders as a slash
//   does ("\dir\file" is "/dir/file").
// - cat into a file starts the disk's writes of what it wrote every few megabytes
//   (sync_file_range), so that the flush of a copy's end waits for little.
#include "QuilServiceToolBoxInternal.h"

#include <rt/buildconfig.h>
#include <rt/dir.h>
#include <rt/err.h>
#include <rt/file.h>
#include <rt/format.h>
#include <rt/fs.h>
#include <rt/message.h>
#include <rt/path.h>
#include <rt/stream.h>
#include <rt/string.h>
#include <rt/time.h>

#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>

namespace {

/** What cat moves at once, and how much of a file it writes before it sends that on to the disk. */
constexpr size_t kcbCatBlock = 256 * 1024;
constexpr uint64_t kcbCatWriteback = 8u << 20;

struct ToolBoxCommand
{
    const char *pszName;
    int (*pfnMain)(int argc, char **argv);
};

constexpr ToolBoxCommand g_aToolBoxCommands[] = {
    {"cat", QuilServiceToolBoxCat},
    {"ls", QuilServiceToolBoxLs},
    {"mkdir", QuilServiceToolBoxMkDir},
    {"rm", QuilServiceToolBoxRm},
    {"stat", QuilServiceToolBoxStat},
};

const ToolBoxCommand *quilServiceToolBoxLookUp(const char *pszName)
{
    if (!std::strncmp(pszName, "quil_", 5))
        pszName += 5;
    for (const ToolBoxCommand &cmd : g_aToolBoxCommands)
        if (!std::strcmp(pszName, cmd.pszName))
            return &cmd;
    return nullptr;
}

char typeLetter(RTFMODE fMode)
{
    switch (fMode & RTFS_TYPE_MASK)
    {
        case 0x1000: return 'f';
        case 0x2000: return 'c';
        case 0x4000: return 'd';
        case 0x6000: return 'b';
        case 0x8000: return '-';
        case 0xA000: return 'l';
        case 0xC000: return 's';
        case 0xE000: return 'w';
        default: return '?';
    }
}

/** The nine permission letters: owner, group, others. */
void permissionLetters(RTFMODE fMode, char ach[9])
{
    static const char s_achLetters[3] = {'r', 'w', 'x'};
    for (unsigned i = 0; i < 9; i++)
        ach[i] = fMode & (0x100u >> i) ? s_achLetters[i % 3] : '-';
}

/** The fourteen DOS attribute letters. */
void dosLetters(RTFMODE fMode, char ach[14])
{
    static const struct
    {
        RTFMODE fBit;
        char ch;
    } s_aBits[14] = {{0x10000, 'R'},   {0x20000, 'H'},   {0x40000, 'S'},    {0x100000, 'D'},   {0x200000, 'A'},
                     {0x400000, 'd'},  {0x800000, 'N'},  {0x1000000, 'T'},  {0x2000000, 'P'},  {0x4000000, 'J'},
                     {0x8000000, 'C'}, {0x10000000, 'O'}, {0x20000000, 'I'}, {0x40000000, 'E'}};
    for (unsigned i = 0; i < 14; i++)
        ach[i] = fMode & s_aBits[i].fBit ? s_aBits[i].ch : '-';
}

/** Writes raw bytes to standard output (machine-readable fields carry NUL bytes). */
void out(const char *pch, size_t cch)
{
    RTStrmWriteEx(g_pStdOut, pch, cch, nullptr);
}


std::string fmt(const char *pszFormat, ...)
{
    va_list va;
    va_start(va, pszFormat);
    char *psz = nullptr;
    RTStrAPrintfV(&psz, pszFormat, va);
    va_end(va);
    std::string str = psz ? psz : "";
    RTStrFree(psz);
    return str;
}

} // namespace

void QuilServiceToolBoxUsage()
{
    RTPrintf("Toolbox Usage:\n"
             "cat [FILE] - Concatenate FILE(s), or standard input, to standard output.\n\n"
             "ls [OPTION]... FILE... - List information about the FILEs (the current directory by default).\n\n"
             "mkdir [OPTION]... DIRECTORY... - Create the DIRECTORY(ies), if they do not already exist.\n\n"
             "rm [OPTION]... FILE... - Remove the FILE(s).\n\n"
             "stat [OPTION]... FILE... - Display file or file system status.\n\n\n");
}

void QuilServiceToolBoxVersion()
{
    RTPrintf("%sr%d\n", RTBldCfgVersion(), static_cast<int>(RTBldCfgRevision()));
}

int QuilServiceToolBoxCommonOption(int ch, const RTOPTIONVALUE &value, QuilServiceToolBoxPathList &paths, int *prc)
{
    switch (ch)
    {
        case 'h':
            QuilServiceToolBoxUsage();
            return 0;
        case 'V':
            QuilServiceToolBoxVersion();
            return 0;
        case VINF_GETOPT_NOT_OPTION:
            *prc = QuilServiceToolBoxPathListAdd(paths, value.psz);
            return -1;
        default:
            return RTGetOptPrintError(ch, &value);
    }
}

int QuilServiceToolBoxCollectFailed(int rc, bool fVerbose)
{
    if (fVerbose)
        RTMsgError("Failed with rc=%Rrc\n", rc);
    return 1;
}

void QuilServiceToolBoxNotImplemented(const char *pszOption)
{
    RTMsgError("Sorry, option '%s' is not implemented yet!\n", pszOption);
}

void QuilServiceToolBoxPrintField(const std::string &field)
{
    out(field.c_str(), field.size() + 1);   // ended by its NUL byte
}

void QuilServiceToolBoxPrintHeader(const char *pszId)
{
    QuilServiceToolBoxPrintField(fmt("hdr_id=%s", pszId));
    QuilServiceToolBoxPrintField("hdr_ver=1");
}

void QuilServiceToolBoxPrintFooter()
{
    out("\0\0\0\0", 4);
}

bool QuilServiceToolBoxMain(int argc, char **argv, int *prcExit)
{
    if (argc < 1)
        return false;
    const char *pszTool = RTPathFilename(argv[0]);
    if (const ToolBoxCommand *pCmd = pszTool ? quilServiceToolBoxLookUp(pszTool) : nullptr)
    {
        RTMsgSetProgName("QuilService/%s", pszTool);
        *prcExit = pCmd->pfnMain(argc, argv);
        return true;
    }
    if (argc >= 3 && !std::strcmp(argv[1], "--use-toolbox"))
    {
        const ToolBoxCommand *pCmd = quilServiceToolBoxLookUp(argv[2]);
        if (!pCmd)
        {
            RTMsgError("Toolbox program '%s' does not exist", argv[2]);
            *prcExit = 2;
            return true;
        }
        RTMsgSetProgName("QuilService/%s", argv[2]);
        *prcExit = pCmd->pfnMain(argc - 2, argv + 2);
        return true;
    }
    return false;
}

int QuilServiceToolBoxPrintFsInfo(const char *pszName, size_t cchName, uint32_t fOutput, const RTFSOBJINFO *pObjInfo)
{
    if (!cchName)
        return VERR_INVALID_PARAMETER;
    RTFMODE const fMode = pObjInfo->Attr.fMode;
    char const chType = typeLetter(fMode);
    bool const fLong = fOutput & QUILSERVICETOOLBOX_OUTPUT_LONG;
    bool const fMachine = fOutput & QUILSERVICETOOLBOX_OUTPUT_MACHINE;
    auto const &unix = pObjInfo->Attr.u.Unix;
    if (!fLong)
    {
        if (fMachine)
        {
            QuilServiceToolBoxPrintField(fmt("ftype=%c", chType));
            QuilServiceToolBoxPrintField(fmt("node_id=%RU64", unix.INodeId));
            QuilServiceToolBoxPrintField(fmt("name_len=%RU16", static_cast<uint16_t>(cchName)));
            QuilServiceToolBoxPrintField(fmt("name=%s", pszName));
            out("\0\0", 2);
        }
        else
            RTPrintf("%c %#18llx %3d %s\n", chType, static_cast<unsigned long long>(unix.INodeId),
                     static_cast<int>(cchName), pszName);
        return VINF_SUCCESS;
    }

    char achPerm[9], achDos[14];
    permissionLetters(fMode, achPerm);
    dosLetters(fMode, achDos);
    if (fMachine)
    {
        QuilServiceToolBoxPrintField(fmt("ftype=%c", chType));
        QuilServiceToolBoxPrintField(fmt("owner_mask=%c%c%c", achPerm[0], achPerm[1], achPerm[2]));
        QuilServiceToolBoxPrintField(fmt("group_mask=%c%c%c", achPerm[3], achPerm[4], achPerm[5]));
        QuilServiceToolBoxPrintField(fmt("other_mask=%c%c%c", achPerm[6], achPerm[7], achPerm[8]));
        QuilServiceToolBoxPrintField("dos_mask=" + std::string(achDos, 14));
        char szBirth[256], szChange[256], szMod[256], szAccess[256];
        RTTimeSpecToString(&pObjInfo->birthTime, szBirth, sizeof(szBirth));
        RTTimeSpecToString(&pObjInfo->changeTime, szChange, sizeof(szChange));
        RTTimeSpecToString(&pObjInfo->modificationTime, szMod, sizeof(szMod));
        RTTimeSpecToString(&pObjInfo->accessTime, szAccess, sizeof(szAccess));
        QuilServiceToolBoxPrintField(fmt("hlinks=%RU32", unix.cHardlinks));
        QuilServiceToolBoxPrintField(fmt("uid=%RU32", unix.uid));
        QuilServiceToolBoxPrintField(fmt("gid=%RU32", unix.gid));
        QuilServiceToolBoxPrintField(fmt("st_size=%RI64", pObjInfo->cbObject));
        QuilServiceToolBoxPrintField(fmt("alloc=%RI64", pObjInfo->allocatedSize));
        QuilServiceToolBoxPrintField(fmt("st_birthtime=%s", szBirth));
        QuilServiceToolBoxPrintField(fmt("st_ctime=%s", szChange));
        QuilServiceToolBoxPrintField(fmt("st_mtime=%s", szMod));
        QuilServiceToolBoxPrintField(fmt("st_atime=%s", szAccess));
        QuilServiceToolBoxPrintField(fmt("cname_len=%RU16", static_cast<uint16_t>(cchName)));
        QuilServiceToolBoxPrintField(fmt("name=%s", pszName));
        out("\0\0", 2);
        return VINF_SUCCESS;
    }
    RTPrintf("%c%.3s%.3s%.3s %.14s", chType, &achPerm[0], &achPerm[3], &achPerm[6], achDos);
    RTPrintf(" %d %4d %4d %10lld %10lld %#llx %#llx %#llx %#llx", static_cast<int>(unix.cHardlinks),
             static_cast<int>(unix.uid), static_cast<int>(unix.gid), static_cast<long long>(pObjInfo->cbObject),
             static_cast<long long>(pObjInfo->allocatedSize),
             static_cast<unsigned long long>(pObjInfo->birthTime.i64NanoSinceEpoch),
             static_cast<unsigned long long>(pObjInfo->changeTime.i64NanoSinceEpoch),
             static_cast<unsigned long long>(pObjInfo->modificationTime.i64NanoSinceEpoch),
             static_cast<unsigned long long>(pObjInfo->accessTime.i64NanoSinceEpoch));
    RTPrintf(" %2d %s\n", static_cast<int>(cchName), pszName);
    return VINF_SUCCESS;
}

int QuilServiceToolBoxCatOutput(RTFILEHANDLE hInput, RTFILEHANDLE hOutput, uint64_t *pcbCopied)
{
    RTFILEHANDLE hStdIn = NIL_RTFILEHANDLE, hStdOut = NIL_RTFILEHANDLE;
    int rc = VINF_SUCCESS;
    if (hInput == NIL_RTFILEHANDLE)
    {
        rc = RTFileFromNative(&hStdIn, 0);
        if (RT_FAILURE(rc))
            return RTMsgErrorRc(rc, "Could not translate input file to native handle, rc=%Rrc\n", rc);
        hInput = hStdIn;
    }
    if (hOutput == NIL_RTFILEHANDLE)
    {
        rc = RTFileFromNative(&hStdOut, 1);
        if (RT_FAILURE(rc))
            return RTMsgErrorRc(rc, "Could not translate output file to native handle, rc=%Rrc\n", rc);
        hOutput = hStdOut;
    }
    std::vector<uint8_t> ab(kcbCatBlock);
    uint64_t offWriteback = 0;   // a file's bytes before this are on their way to the disk
    for (;;)
    {
        size_t cbRead = 0;
        rc = RTFileRead(hInput, ab.data(), ab.size(), &cbRead);
        if (RT_FAILURE(rc) || !cbRead)
            break;
        int const rcWrite = RTFileWrite(hOutput, ab.data(), cbRead, nullptr);
        if (pcbCopied)
        {
            // A file that misses bytes is no copy: its write failure ends the command.
            if (RT_FAILURE(rcWrite))
                return RTMsgErrorRc(rcWrite, "Error while writing output, rc=%Rrc\n", rcWrite);
            *pcbCopied += cbRead;
            // What was written goes to the disk as the copy goes on, so that the flush that makes
            // it last at its end has little left to wait for.
            if (*pcbCopied - offWriteback >= kcbCatWriteback)
            {
                sync_file_range(int(RTFileToNative(hOutput)), off_t(offWriteback), off_t(*pcbCopied - offWriteback),
                                SYNC_FILE_RANGE_WRITE);
                offWriteback = *pcbCopied;
            }
        }
    }
    if (rc == VERR_BROKEN_PIPE)
        rc = VINF_SUCCESS;
    else if (RT_FAILURE(rc))
        RTMsgError("Error while reading input, rc=%Rrc\n", rc);
    return rc;
}

int QuilServiceToolBoxCat(int argc, char **argv)
{
    enum
    {
        kCatNoContentIndexed = 1000,
        kCatSize,
    };
    static const RTOPTIONDEF s_aOptions[] = {
        {"--show-all", 'a', RTOPTION_REQ_NOTHING},
        {"--number-nonblank", 'b', RTOPTION_REQ_NOTHING},
        {nullptr, 'e', RTOPTION_REQ_NOTHING},
        {nullptr, 'E', RTOPTION_REQ_NOTHING},
        {"--flags", 'f', RTOPTION_REQ_STRING},
        {"--no-content-indexed", kCatNoContentIndexed, RTOPTION_REQ_NOTHING},
        {"--number", 'n', RTOPTION_REQ_NOTHING},
        {"--output", 'o', RTOPTION_REQ_STRING},
        {"--squeeze-blank", 's', RTOPTION_REQ_NOTHING},
        {nullptr, 't', RTOPTION_REQ_NOTHING},
        {"--show-tabs", 'T', RTOPTION_REQ_NOTHING},
        {nullptr, 'u', RTOPTION_REQ_NOTHING},
        {"--show-noneprinting", 'v', RTOPTION_REQ_NOTHING},
        {"--size", kCatSize, RTOPTION_REQ_UINT64},
    };
    RTOPTIONSTATE state;
    RTGetOptInit(&state, argc, argv, s_aOptions, sizeof(s_aOptions) / sizeof(s_aOptions[0]), 1, 0);

    QuilServiceToolBoxPathList paths;
    std::string output;
    bool fNoContentIndexed = false;
    bool fSize = false;
    uint64_t cbExpected = 0;
    int rc = VINF_SUCCESS;
    int ch;
    RTOPTIONVALUE value;
    while (RT_SUCCESS(rc) && (ch = RTGetOpt(&state, &value)) != 0)
    {
        switch (ch)
        {
            case 'a':
            case 'b':
            case 'e':
            case 'E':
            case 'n':
            case 's':
            case 't':
            case 'T':
            case 'v':
            {
                const char *pszLong = state.pDef && state.pDef->pszLong ? state.pDef->pszLong : "";
                QuilServiceToolBoxNotImplemented(pszLong);
                rc = VERR_INVALID_PARAMETER;
                break;
            }
            case kCatNoContentIndexed:
                fNoContentIndexed = true;   // no such attribute on Linux
                break;
            case kCatSize:
                fSize = true;
                cbExpected = value.u64;
                break;
            case 'o':
                output = QuilServiceToolBoxGuestPath(value.psz).substr(0, 4099);
                if (output.empty())
                    rc = VERR_NO_MEMORY;
                break;
            case 'u':
                break;   // accepted and ignored
            default:
                if (int const rcExit = QuilServiceToolBoxCommonOption(ch, value, paths, &rc); rcExit >= 0)
                    return rcExit;
                break;
        }
    }
    if (RT_FAILURE(rc))
        return 1;

    (void)fNoContentIndexed;
    QuilServiceToolBoxCatFile file;
    RTFILEHANDLE hOutput = NIL_RTFILEHANDLE;
    if (!output.empty())
    {
        rc = file.create(output);
        if (RT_FAILURE(rc))
        {
            RTMsgError("Could not create output file '%s', rc=%Rrc\n", output.c_str(), rc);
            return 1;
        }
        hOutput = file.handle();
    }
    uint64_t cbCopied = 0;
    uint64_t *const pcbCopied = output.empty() ? nullptr : &cbCopied;
    if (!paths.empty())
    {
        for (const std::string &path : paths)
        {
            RTFILEHANDLE hInput = NIL_RTFILEHANDLE;
            rc = RTFileOpen(&hInput, path.c_str(), RTFILE_O_READ | RTFILE_O_OPEN | RTFILE_O_DENY_WRITE);
            if (RT_FAILURE(rc))
            {
                const RTSTATUSMSG *pMsg = RTErrGet(rc);
                if (pMsg->pszMsgFull && std::strncmp(pMsg->pszMsgFull, "Unknown Status", 14) != 0)
                    RTMsgError("Could not open input file '%s': %s\n", path.c_str(), pMsg->pszMsgFull);
                else
                    RTMsgError("Could not open input file '%s', rc=%Rrc\n", path.c_str(), rc);
                break;
            }
            rc = QuilServiceToolBoxCatOutput(hInput, hOutput, pcbCopied);
            RTFileClose(hInput);
            if (RT_FAILURE(rc))
                break;
        }
    }
    else
        rc = QuilServiceToolBoxCatOutput(NIL_RTFILEHANDLE, hOutput, pcbCopied);
    if (output.empty())
        return RT_FAILURE(rc) ? 1 : 0;

    // The output takes its name only when it is whole: every byte written, and with --size
    // exactly as many as the input was to hold (an input cut short ends like a whole one).
    if (RT_SUCCESS(rc) && fSize && cbCopied != cbExpected)
    {
        RTMsgError("The input ended after %RU64 of %RU64 bytes: '%s' was not changed\n", cbCopied, cbExpected,
                   output.c_str());
        rc = VERR_EOF;
    }
    if (RT_SUCCESS(rc))
    {
        rc = file.publish();
        if (RT_FAILURE(rc))
            RTMsgError("Could not write output file '%s', rc=%Rrc\n", output.c_str(), rc);
    }
    return RT_FAILURE(rc) ? 1 : 0;
}
