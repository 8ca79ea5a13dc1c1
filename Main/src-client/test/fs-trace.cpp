// A library the durability tests preload into the programs they start (LD_PRELOAD): each call
// that makes a file's data or name durable, replaces or removes a name, or opens a file for
// writing, is appended as one line to the file QUIL_TEST_FS_TRACE names, in the order the calls
// are made across all the processes, its fields separated by tabs: "<pid> fsync <path>", "<pid>
// rename <from> <to>", "<pid> link <from> <to>", "<pid> open-w <path>", "<pid> unlink <path>".
// Paths are as the process named them, made absolute; a flushed descriptor is named by its path
// at the time of the flush.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

thread_local bool t_fInTrace = false;

int traceFd()
{
    static int s_fd = [] {
        const char *pszPath = ::getenv("QUIL_TEST_FS_TRACE");
        return pszPath ? static_cast<int>(::syscall(SYS_openat, AT_FDCWD, pszPath,
                                                    O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600))
                       : -1;
    }();
    return s_fd;
}

std::string absolute(int fdDir, const char *pszPath)
{
    if (!pszPath)
        return std::string();
    if (pszPath[0] == '/')
        return pszPath;
    char szBase[4096];
    ssize_t cch = -1;
    if (fdDir == AT_FDCWD)
        cch = ::getcwd(szBase, sizeof(szBase)) ? static_cast<ssize_t>(std::strlen(szBase)) : -1;
    else
    {
        std::string const strLink = "/proc/self/fd/" + std::to_string(fdDir);
        cch = ::readlink(strLink.c_str(), szBase, sizeof(szBase) - 1);
    }
    if (cch < 0)
        return pszPath;
    return std::string(szBase, static_cast<size_t>(cch)) + "/" + pszPath;
}

std::string pathOfFd(int fd)
{
    char szPath[4096];
    std::string const strLink = "/proc/self/fd/" + std::to_string(fd);
    ssize_t const cch = ::readlink(strLink.c_str(), szPath, sizeof(szPath) - 1);
    return cch < 0 ? std::string("?") : std::string(szPath, static_cast<size_t>(cch));
}

void trace(const char *pszCall, const std::string &strA, const std::string &strB = std::string())
{
    int const fd = traceFd();
    if (fd < 0 || t_fInTrace)
        return;
    t_fInTrace = true;
    int const iErrno = errno;
    std::string strLine = std::to_string(::getpid()) + "\t" + pszCall + "\t" + strA;
    if (!strB.empty())
        strLine += "\t" + strB;
    strLine += "\n";
    ::syscall(SYS_write, fd, strLine.data(), strLine.size()); // one write: lines of processes do not mix
    errno = iErrno;
    t_fInTrace = false;
}

template <class Fn>
Fn next(const char *pszName)
{
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, pszName));
}

bool writes(int fFlags)
{
    return (fFlags & (O_WRONLY | O_RDWR | O_CREAT)) != 0;
}

mode_t modeOf(int fFlags, va_list va)
{
    return (fFlags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(va, int)) : 0;
}

using OpenFn = int (*)(const char *, int, ...);
using OpenAtFn = int (*)(int, const char *, int, ...);

/** An open's descriptor, its open for writing traced. */
int tracedOpen(int fd, int fdDir, const char *pszPath, int fFlags)
{
    if (fd >= 0 && writes(fFlags))
        trace("open-w", absolute(fdDir, pszPath));
    return fd;
}

} // namespace

extern "C" {

int fsync(int fd)
{
    static auto const s_pfn = next<int (*)(int)>("fsync");
    trace("fsync", pathOfFd(fd));
    return s_pfn(fd);
}

int fdatasync(int fd)
{
    static auto const s_pfn = next<int (*)(int)>("fdatasync");
    trace("fsync", pathOfFd(fd));
    return s_pfn(fd);
}

int rename(const char *pszFrom, const char *pszTo)
{
    static auto const s_pfn = next<int (*)(const char *, const char *)>("rename");
    int const rc = s_pfn(pszFrom, pszTo);
    if (rc == 0)
        trace("rename", absolute(AT_FDCWD, pszFrom), absolute(AT_FDCWD, pszTo));
    return rc;
}

int renameat(int fdFrom, const char *pszFrom, int fdTo, const char *pszTo)
{
    static auto const s_pfn = next<int (*)(int, const char *, int, const char *)>("renameat");
    int const rc = s_pfn(fdFrom, pszFrom, fdTo, pszTo);
    if (rc == 0)
        trace("rename", absolute(fdFrom, pszFrom), absolute(fdTo, pszTo));
    return rc;
}

int renameat2(int fdFrom, const char *pszFrom, int fdTo, const char *pszTo, unsigned fFlags)
{
    static auto const s_pfn = next<int (*)(int, const char *, int, const char *, unsigned)>("renameat2");
    int const rc = s_pfn(fdFrom, pszFrom, fdTo, pszTo, fFlags);
    if (rc == 0)
        trace("rename", absolute(fdFrom, pszFrom), absolute(fdTo, pszTo));
    return rc;
}

int link(const char *pszFrom, const char *pszTo)
{
    static auto const s_pfn = next<int (*)(const char *, const char *)>("link");
    int const rc = s_pfn(pszFrom, pszTo);
    if (rc == 0)
        trace("link", absolute(AT_FDCWD, pszFrom), absolute(AT_FDCWD, pszTo));
    return rc;
}

int unlink(const char *pszPath)
{
    static auto const s_pfn = next<int (*)(const char *)>("unlink");
    int const rc = s_pfn(pszPath);
    if (rc == 0)
        trace("unlink", absolute(AT_FDCWD, pszPath));
    return rc;
}

int unlinkat(int fdDir, const char *pszPath, int fFlags)
{
    static auto const s_pfn = next<int (*)(int, const char *, int)>("unlinkat");
    int const rc = s_pfn(fdDir, pszPath, fFlags);
    if (rc == 0 && !(fFlags & AT_REMOVEDIR))
        trace("unlink", absolute(fdDir, pszPath));
    return rc;
}

int open(const char *pszPath, int fFlags, ...)
{
    static auto const s_pfn = next<OpenFn>("open");
    va_list va;
    va_start(va, fFlags);
    mode_t const fMode = modeOf(fFlags, va);
    va_end(va);
    return tracedOpen(s_pfn(pszPath, fFlags, fMode), AT_FDCWD, pszPath, fFlags);
}

int open64(const char *pszPath, int fFlags, ...)
{
    static auto const s_pfn = next<OpenFn>("open64");
    va_list va;
    va_start(va, fFlags);
    mode_t const fMode = modeOf(fFlags, va);
    va_end(va);
    return tracedOpen(s_pfn(pszPath, fFlags, fMode), AT_FDCWD, pszPath, fFlags);
}

int openat(int fdDir, const char *pszPath, int fFlags, ...)
{
    static auto const s_pfn = next<OpenAtFn>("openat");
    va_list va;
    va_start(va, fFlags);
    mode_t const fMode = modeOf(fFlags, va);
    va_end(va);
    return tracedOpen(s_pfn(fdDir, pszPath, fFlags, fMode), fdDir, pszPath, fFlags);
}

int openat64(int fdDir, const char *pszPath, int fFlags, ...)
{
    static auto const s_pfn = next<OpenAtFn>("openat64");
    va_list va;
    va_start(va, fFlags);
    mode_t const fMode = modeOf(fFlags, va);
    va_end(va);
    return tracedOpen(s_pfn(fdDir, pszPath, fFlags, fMode), fdDir, pszPath, fFlags);
}

} // extern "C"
