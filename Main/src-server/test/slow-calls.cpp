// A library the tests preload into the programs they start (LD_PRELOAD) to make chosen file
// calls slow, as a busy disk makes them: QUIL_TEST_SLOW_CALLS lists "<call>:<suffix>:<ms>"
// entries separated by commas, and each call to symlink or unlink (or their *at forms) whose
// path (the new link's, the removed name's) ends in the suffix waits that many milliseconds
// before it is made. When QUIL_TEST_SLOW_CALLS_MARK names a file, each wait first appends a
// line "<pid> <call> <path>" to it, so that a test knows the moment the wait begins.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

/** Waits as QUIL_TEST_SLOW_CALLS says for the call on the path. */
void slowDown(const char *pszCall, const char *pszPath) noexcept
{
    const char *pszList = ::getenv("QUIL_TEST_SLOW_CALLS");
    if (!pszList || !pszPath)
        return;
    size_t const cchPath = std::strlen(pszPath);
    size_t const cchCall = std::strlen(pszCall);
    for (const char *psz = pszList; *psz;)
    {
        const char *pszEnd = std::strchr(psz, ',');
        std::string const strEntry(psz, pszEnd ? static_cast<size_t>(pszEnd - psz) : std::strlen(psz));
        psz = pszEnd ? pszEnd + 1 : psz + strEntry.size();
        size_t const offColon1 = strEntry.find(':');
        size_t const offColon2 = offColon1 == std::string::npos ? std::string::npos : strEntry.find(':', offColon1 + 1);
        if (offColon2 == std::string::npos || offColon1 != cchCall || strEntry.compare(0, cchCall, pszCall) != 0)
            continue;
        std::string const strSuffix = strEntry.substr(offColon1 + 1, offColon2 - offColon1 - 1);
        if (cchPath < strSuffix.size() || std::strcmp(pszPath + cchPath - strSuffix.size(), strSuffix.c_str()) != 0)
            continue;
        long const cMs = std::strtol(strEntry.c_str() + offColon2 + 1, nullptr, 10);
        if (const char *pszMark = ::getenv("QUIL_TEST_SLOW_CALLS_MARK"))
        {
            int const fd = static_cast<int>(
                ::syscall(SYS_openat, AT_FDCWD, pszMark, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
            if (fd >= 0)
            {
                std::string const strLine = std::to_string(::getpid()) + " " + pszCall + " " + pszPath + "\n";
                (void)!::write(fd, strLine.data(), strLine.size());
                ::close(fd);
            }
        }
        struct timespec ts = {cMs / 1000, (cMs % 1000) * 1000000};
        while (::nanosleep(&ts, &ts) != 0 && errno == EINTR)
        {
        }
        return;
    }
}

template <class Fn>
Fn next(const char *pszName) noexcept
{
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, pszName));
}

} // namespace

extern "C" {

int symlink(const char *pszTarget, const char *pszLink)
{
    slowDown("symlink", pszLink);
    static auto const s_pfn = next<int (*)(const char *, const char *)>("symlink");
    return s_pfn(pszTarget, pszLink);
}

int symlinkat(const char *pszTarget, int fdDir, const char *pszLink)
{
    slowDown("symlink", pszLink);
    static auto const s_pfn = next<int (*)(const char *, int, const char *)>("symlinkat");
    return s_pfn(pszTarget, fdDir, pszLink);
}

int unlink(const char *pszPath)
{
    slowDown("unlink", pszPath);
    static auto const s_pfn = next<int (*)(const char *)>("unlink");
    return s_pfn(pszPath);
}

int unlinkat(int fdDir, const char *pszPath, int fFlags)
{
    slowDown("unlink", pszPath);
    static auto const s_pfn = next<int (*)(int, const char *, int)>("unlinkat");
    return s_pfn(fdDir, pszPath, fFlags);
}

} // extern "C"
