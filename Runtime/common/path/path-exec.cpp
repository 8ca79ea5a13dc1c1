// The running program's directory, which also stands for all of its private directories
// (architecture-independent and dependent data, shared libraries, documentation).
#include <rt/err.h>
#include <rt/path.h>

#include "path-internal.h"

#include <cstring>

namespace {

// Written once by the runtime's initialisation before other threads run, read afterwards.
char g_szPathProgramPath[4068];
// Length of the directory part at the start of g_szPathProgramPath; it means something only while
// that buffer is not empty.
size_t g_cchPathProgramDir;

int copyProgramDir(char *pszPath, size_t cchPath) noexcept
{
    // An empty buffer stands for "not recorded", both before the first set and after a null one.
    if (!g_szPathProgramPath[0])
        return VERR_WRONG_ORDER;
    // Equality fails too, because the terminator needs a byte: for "/usr/bin/prog" the directory
    // has 8 characters and the buffer must have 9.
    if (g_cchPathProgramDir >= cchPath)
        return VERR_BUFFER_OVERFLOW;
    std::memcpy(pszPath, g_szPathProgramPath, g_cchPathProgramDir);
    pszPath[g_cchPathProgramDir] = '\0';
    return VINF_SUCCESS;
}

} // namespace

int rtPathSetProgramPath(const char *pszProgramPath) noexcept
{
    if (!pszProgramPath)
    {
        g_szPathProgramPath[0] = '\0';
        g_cchPathProgramDir = 0;
        return VINF_SUCCESS;
    }
    size_t const cch = std::strlen(pszProgramPath);
    // Tested before the copy, so a path that is too long leaves the earlier record intact.
    if (cch >= sizeof(g_szPathProgramPath))
        return VERR_FILENAME_TOO_LONG;
    std::memcpy(g_szPathProgramPath, pszProgramPath, cch + 1);
    // The directory is a prefix of the stored path, so its length is enough and no second copy is
    // kept.
    RTPathParse(g_szPathProgramPath, &g_cchPathProgramDir, nullptr, nullptr);
    return VINF_SUCCESS;
}

int RTPathExecDir(char *pszPath, size_t cchPath) noexcept
{
    return copyProgramDir(pszPath, cchPath);
}

int RTPathAppPrivateNoArch(char *pszPath, size_t cchPath) noexcept
{
    return copyProgramDir(pszPath, cchPath);
}

int RTPathAppPrivateArch(char *pszPath, size_t cchPath) noexcept
{
    return copyProgramDir(pszPath, cchPath);
}

int RTPathAppPrivateArchTop(char *pszPath, size_t cchPath) noexcept
{
    return copyProgramDir(pszPath, cchPath);
}

int RTPathSharedLibs(char *pszPath, size_t cchPath) noexcept
{
    return copyProgramDir(pszPath, cchPath);
}

int RTPathAppDocs(char *pszPath, size_t cchPath) noexcept
{
    return copyProgramDir(pszPath, cchPath);
}
