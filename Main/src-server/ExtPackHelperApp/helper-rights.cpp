// The install helper's rights as the system gives them, and elevation through the platform's
// launcher ("pkexec" unless root).
#include "helper-rights.h"

#include <win/process-launcher.h>

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <unistd.h>

bool extPackHelperIsRoot() noexcept
{
    return ::geteuid() == 0;
}

bool extPackHelperCanWrite(const char *pszBaseDir) noexcept
{
    if (::faccessat(AT_FDCWD, pszBaseDir, W_OK | X_OK, AT_EACCESS) == 0)
        return true;
    if (errno != ENOENT)
        return false;
    try
    {
        std::string const strParent(pszBaseDir, std::string(pszBaseDir).rfind('/') + 1);
        return ::faccessat(AT_FDCWD, strParent.empty() ? "." : strParent.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    }
    catch (...)
    {
        return false;
    }
}

win::ProcessLauncher &extPackHelperLauncher() noexcept
{
    return win::defaultProcessLauncher();
}
