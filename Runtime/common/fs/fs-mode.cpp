// The file mode word: deriving one half from the other and checking the two agree.
#include <rt/path.h>

#include "fs-internal.h"

#include <cstring>
#include <initializer_list>

namespace {

// Converts between the two halves of a mode word, DOS attributes and Unix type and permission
// bits, and tests whether they agree on what is a directory. rtFsModeComplete is the entry for a
// half-filled word: it picks the converter for the missing half and then settles the type. The
// functions keep no state and return the new word.
constexpr RTFMODE kReadAll = 0x124;
// Octal 0222; the read and execute masks are 0444 and 0111.
constexpr RTFMODE kWriteAll = 0x92;
constexpr RTFMODE kExecAll = 0x49;

char foldAscii(char ch) noexcept
{
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

// Works from cchName and not from a terminator, so pszName may be part of a longer string. For
// "SETUP.EXE" with length 9 the dot is at index 5 and the folded "exe" matches.
bool hasExecutableSuffix(const char *pszName, size_t cchName) noexcept
{
    if (cchName < 4 || pszName[cchName - 4] != '.')
        return false;
    char const szExt[4] = {foldAscii(pszName[cchName - 3]), foldAscii(pszName[cchName - 2]),
                           foldAscii(pszName[cchName - 1]), '\0'};
    for (const char *pszExe : {"exe", "bat", "com", "cmd", "btm"})
        if (std::strcmp(szExt, pszExe) == 0)
            return true;
    return false;
}

} // namespace

RTFMODE rtFsModeFromDosAttribs(RTFMODE fMode, const char *pszName, size_t cchName) noexcept
{
    // Drops any Unix bits passed in; that half is rebuilt from the attributes alone.
    fMode &= RTFS_DOS_MASK;
    fMode |= kReadAll;
    if (fMode & RTFS_DOS_DIRECTORY)
        fMode |= RTFS_TYPE_DIRECTORY | kExecAll;
    else
    {
        fMode |= RTFS_TYPE_FILE;
        if (pszName && !cchName)
            cchName = std::strlen(pszName);
        if (pszName && hasExecutableSuffix(pszName, cchName))
            fMode |= kExecAll;
    }
    // Just the type is replaced: execute bits granted above for a directory or a program name
    // stay.
    if (fMode & RTFS_DOS_REPARSE_POINT)
        fMode = (fMode & ~(RTFS_TYPE_MASK)) | RTFS_TYPE_SYMLINK;
    if (!(fMode & RTFS_DOS_READONLY))
        fMode |= kWriteAll;
    return fMode;
}

RTFMODE rtFsModeFromUnixBits(RTFMODE fMode, const char *pszName) noexcept
{
    fMode &= RTFS_UNIX_MASK;
    // One write bit, whether for owner, group or others, is enough to avoid read-only.
    if (!(fMode & kWriteAll))
        fMode |= RTFS_DOS_READONLY;
    if (RTFS_IS_DIRECTORY(fMode))
        fMode |= RTFS_DOS_DIRECTORY;
    if (!(fMode & RTFS_DOS_MASK))
        fMode |= RTFS_DOS_NORMAL;
    if (pszName)
    {
        const char *pszFilename = RTPathFilename(pszName);
        if (pszFilename && *pszFilename == '.')
            fMode |= RTFS_DOS_HIDDEN;
    }
    return fMode;
}

RTFMODE rtFsModeComplete(RTFMODE fMode, const char *pszName, size_t cchName) noexcept
{
    // With both halves present neither converter runs. A mode of 0 counts as lacking the Unix half
    // and becomes a regular file with 0666, plus 0111 for an executable name.
    if (!(fMode & RTFS_UNIX_MASK))
        fMode = rtFsModeFromDosAttribs(fMode, pszName, cchName);
    else if (!(fMode & RTFS_DOS_MASK))
        fMode = rtFsModeFromUnixBits(fMode, pszName);
    if (!(fMode & RTFS_TYPE_MASK))
        fMode |= fMode & RTFS_DOS_DIRECTORY ? RTFS_TYPE_DIRECTORY : RTFS_TYPE_FILE;
    // Covers a word whose Unix half says directory while its DOS half lacks the bit.
    if (RTFS_IS_DIRECTORY(fMode))
        fMode |= RTFS_DOS_DIRECTORY;
    return fMode;
}

bool rtFsModeCheckConsistency(RTFMODE fMode) noexcept
{
    if (!(fMode & RTFS_TYPE_MASK))
        return true;
    return RTFS_IS_DIRECTORY(fMode) == ((fMode & RTFS_DOS_DIRECTORY) != 0);
}

bool rtFsModeCheck(RTFMODE fMode) noexcept
{
    return (fMode & RTFS_TYPE_MASK) != 0 && rtFsModeCheckConsistency(fMode);
}
