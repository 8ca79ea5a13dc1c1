// A library the randomized crash test preloads into the server of a round with a power cut
// (LD_PRELOAD), and so into every program that server starts: it keeps apart each change under
// the folder QUIL_TEST_POWER_CUT_ROOT names that a power cut may lose, in the journal file
// QUIL_TEST_POWER_CUT names, so that the test can take back whatever was not flushed once it has
// killed every such process (random-crash-power-cut.cpp reads the journal). What it assumes of
// the disk is what the server's durability rules assume: a file's bytes and length are kept once
// the file is flushed (fsync, fdatasync, a write through O_SYNC or O_DSYNC), a name made in a
// folder (a new file, folder or link, a rename into it) once that folder is flushed, everything
// once sync or syncfs returned; a name removed is gone at once.
//
// The journal's entries, each appended by one write in the order the calls are made across the
// processes:
//   "P <pid> <start time>\n"                       a process that loaded the library;
//   "D <dev> <ino> <off> <size> <cb> <path>\n" + cb bytes
//                                                  a change of the file's bytes at off: its size
//                                                  before, and its cb bytes at off before;
//   "F <dev> <ino> <path>\n"                       the file or folder flushed;
//   "S\n"                                          every file and folder flushed;
//   "N <dev> <ino> <path>\n"                       the name made in the folder <dev> <ino>;
//   "R <dev> <ino> <from>\t<to>\t<kept>\n"         a rename into the folder <dev> <ino>; <kept>
//                                                  a link to what <to> named before ("" if none);
//   "U <dev> <ino>\n"                              the file's last name removed (its number may
//                                                  come again for another file).
// Paths are absolute, as the process named them at the time (a descriptor's by /proc/self/fd).
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

thread_local bool t_fInside = false;

template <class Fn>
Fn next(const char *pszName)
{
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, pszName));
}

int journalFd()
{
    static int s_fd = [] {
        const char *pszPath = ::getenv("QUIL_TEST_POWER_CUT");
        return pszPath ? static_cast<int>(::syscall(SYS_openat, AT_FDCWD, pszPath,
                                                    O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600))
                       : -1;
    }();
    return s_fd;
}

const std::string &root()
{
    static std::string const s_str = [] {
        const char *psz = ::getenv("QUIL_TEST_POWER_CUT_ROOT");
        return std::string(psz ? psz : "");
    }();
    return s_str;
}

bool underRoot(const std::string &strPath)
{
    return !root().empty() && strPath.size() > root().size() && strPath.compare(0, root().size(), root()) == 0
        && strPath[root().size()] == '/';
}

/** Holds the library's own calls out of the journal. */
class Inside
{
public:
    Inside() : m_fOuter(!t_fInside && journalFd() >= 0) { t_fInside = true; }
    ~Inside()
    {
        if (m_fOuter)
            t_fInside = false;
    }
    bool active() const { return m_fOuter; }

private:
    bool m_fOuter;
};

/** Keeps the caller's errno over the journal's work. */
class KeptErrno
{
public:
    KeptErrno() : m_iErrno(errno) {}
    ~KeptErrno() { errno = m_iErrno; }

private:
    int m_iErrno;
};

void append(const std::string &str)
{
    size_t off = 0;
    while (off < str.size())
    {
        ssize_t const cb = ::syscall(SYS_write, journalFd(), str.data() + off, str.size() - off);
        if (cb <= 0)
            return;
        off += size_t(cb);
    }
}

std::string pathOfFd(int fd)
{
    KeptErrno kept;
    char szPath[4096];
    std::string const strLink = "/proc/self/fd/" + std::to_string(fd);
    ssize_t const cch = ::readlink(strLink.c_str(), szPath, sizeof(szPath));
    return cch <= 0 || size_t(cch) >= sizeof(szPath) ? std::string() : std::string(szPath, size_t(cch));
}

std::string absolute(int fdDir, const char *pszPath)
{
    KeptErrno kept;
    if (!pszPath)
        return std::string();
    if (pszPath[0] == '/')
        return pszPath;
    std::string strBase;
    if (fdDir == AT_FDCWD)
    {
        char szBase[4096];
        if (::getcwd(szBase, sizeof(szBase)))
            strBase = szBase;
    }
    else
        strBase = pathOfFd(fdDir);
    return strBase.empty() ? std::string() : strBase + "/" + pszPath;
}

std::string parentOf(const std::string &strPath)
{
    size_t const off = strPath.find_last_of('/');
    return off == std::string::npos || off == 0 ? std::string("/") : strPath.substr(0, off);
}

std::string key(const struct stat &st)
{
    return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino);
}

/** Where a write without an offset goes. */
constexpr uint64_t kAtOffset = ~uint64_t(0);

/**
 * The change of cb bytes at off (kAtOffset: the descriptor's offset) of the file, before it is
 * made; a change that ends past the file's end makes it that long.
 */
void changing(int fd, uint64_t off, uint64_t cb)
{
    KeptErrno kept;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    int const fFlags = ::fcntl(fd, F_GETFL);
    if (fFlags < 0 || (fFlags & O_DSYNC))
        return; // written through: kept at once
    std::string const strPath = pathOfFd(fd);
    if (!underRoot(strPath))
        return;
    if (fFlags & O_APPEND)
        off = uint64_t(st.st_size);
    else if (off == kAtOffset)
    {
        off_t const offNow = ::lseek(fd, 0, SEEK_CUR);
        off = offNow < 0 ? 0 : uint64_t(offNow);
    }
    uint64_t const cbSize = uint64_t(st.st_size);
    uint64_t const cbOld = off >= cbSize ? 0 : std::min(cb, cbSize - off);
    std::string strOld(cbOld, '\0');
    if (cbOld)
    {
        // (a descriptor open for writing only is read through a descriptor of its own)
        int fdRead = fd;
        if ((fFlags & O_ACCMODE) == O_WRONLY)
            fdRead = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str(),
                                                O_RDONLY | O_CLOEXEC));
        ssize_t const cbRead = fdRead < 0 ? -1 : ::pread(fdRead, strOld.data(), cbOld, off_t(off));
        if (fdRead != fd && fdRead >= 0)
            ::close(fdRead);
        strOld.resize(cbRead < 0 ? 0 : size_t(cbRead));
    }
    append("D " + key(st) + " " + std::to_string(off) + " " + std::to_string(cbSize) + " "
           + std::to_string(strOld.size()) + " " + strPath + "\n" + strOld);
}

/** A name made at strPath (journaled once the call succeeded). */
void made(const std::string &strPath)
{
    KeptErrno kept;
    struct stat st;
    if (underRoot(strPath) && ::stat(parentOf(strPath).c_str(), &st) == 0)
        append("N " + key(st) + " " + strPath + "\n");
}

void flushed(int fd)
{
    KeptErrno kept;
    struct stat st;
    std::string const strPath = pathOfFd(fd);
    if (::fstat(fd, &st) == 0 && underRoot(strPath))
        append("F " + key(st) + " " + strPath + "\n");
}

bool exists(int fdDir, const char *pszPath)
{
    struct stat st;
    return ::fstatat(fdDir, pszPath, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

/** An open's part before the call: whether it makes the name; the bytes an O_TRUNC takes. */
bool opening(int fdDir, const char *pszPath, int fFlags)
{
    KeptErrno kept;
    bool const fMakes = (fFlags & O_CREAT) && !exists(fdDir, pszPath);
    if ((fFlags & O_TRUNC) && (fFlags & O_ACCMODE) != O_RDONLY && !fMakes)
    {
        int const fd = static_cast<int>(::syscall(SYS_openat, fdDir, pszPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (fd >= 0)
        {
            changing(fd, 0, ~uint64_t(0) >> 1);
            ::close(fd);
        }
    }
    return fMakes;
}

uint64_t lengthOf(const struct iovec *paIov, int cIov)
{
    uint64_t cb = 0;
    for (int i = 0; i < cIov; i++)
        cb += paIov[i].iov_len;
    return cb;
}

/** A rename's part before the call: a link kept to what the target names, if a file; its path ("" for none). */
std::string keeping(int fdTo, const char *pszTo, const std::string &strTo)
{
    KeptErrno kept;
    static unsigned s_c = 0;
    struct stat st;
    if (!underRoot(strTo) || ::fstatat(fdTo, pszTo, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
        return std::string();
    std::string const strKept = std::string(::getenv("QUIL_TEST_POWER_CUT")) + ".kept-" + std::to_string(::getpid())
                              + "-" + std::to_string(__atomic_add_fetch(&s_c, 1, __ATOMIC_RELAXED));
    return ::syscall(SYS_linkat, fdTo, pszTo, AT_FDCWD, strKept.c_str(), 0) == 0 ? strKept : std::string();
}

void renamed(int rc, const std::string &strFrom, const std::string &strTo, const std::string &strKept)
{
    KeptErrno kept;
    struct stat st;
    if (rc == 0 && underRoot(strTo) && ::stat(parentOf(strTo).c_str(), &st) == 0)
        append("R " + key(st) + " " + strFrom + "\t" + strTo + "\t" + strKept + "\n");
    else if (!strKept.empty())
        ::syscall(SYS_unlinkat, AT_FDCWD, strKept.c_str(), 0);
}

/** A removal's part before the call: the file whose last name it removes ("" for none). */
std::string removing(int fdDir, const char *pszPath, int fFlags)
{
    KeptErrno kept;
    struct stat st;
    if ((fFlags & AT_REMOVEDIR) || ::fstatat(fdDir, pszPath, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)
        || st.st_nlink != 1 || !underRoot(absolute(fdDir, pszPath)))
        return std::string();
    return key(st);
}

void removed(int rc, const std::string &strKey)
{
    KeptErrno kept;
    if (rc == 0 && !strKey.empty())
        append("U " + strKey + "\n");
}

__attribute__((constructor)) void announce()
{
    Inside inside;
    KeptErrno kept;
    if (!inside.active())
        return;
    // The process's start time (field 22 of its stat), so that the test never takes another for it.
    char szStat[1024] = "";
    int const fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, "/proc/self/stat", O_RDONLY | O_CLOEXEC));
    ssize_t const cb = fd < 0 ? -1 : ::read(fd, szStat, sizeof(szStat) - 1);
    if (fd >= 0)
        ::close(fd);
    szStat[cb > 0 ? cb : 0] = '\0';
    const char *psz = std::strrchr(szStat, ')');
    for (int iField = 2; psz && iField < 22; iField++)
        psz = std::strchr(psz + 1, ' ');
    append("P " + std::to_string(::getpid()) + " " + std::to_string(psz ? std::strtoull(psz + 1, nullptr, 10) : 0) + "\n");
}

mode_t modeOf(int fFlags, va_list va)
{
    return (fFlags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(va, int)) : 0;
}

// The calls journaled, each around the call it makes (fnCall).

template <class Fn>
auto changedBy(int fd, uint64_t off, uint64_t cb, Fn fnCall)
{
    if (Inside inside; inside.active() && cb)
        changing(fd, off, cb);
    return fnCall();
}

template <class Fn>
int flushedBy(int fd, bool fAll, Fn fnCall)
{
    int const rc = fnCall();
    if (Inside inside; inside.active() && rc == 0)
    {
        if (fAll)
            append("S\n");
        else
            flushed(fd);
    }
    return rc;
}

template <class Fn>
int openedBy(int fdDir, const char *pszPath, int fFlags, Fn fnCall)
{
    Inside inside;
    if (!inside.active())
        return fnCall();
    bool const fMakes = opening(fdDir, pszPath, fFlags);
    int const fd = fnCall();
    if (fd >= 0 && fMakes)
        made(absolute(fdDir, pszPath));
    return fd;
}

template <class Fn>
int madeBy(int fdDir, const char *pszPath, Fn fnCall)
{
    int const rc = fnCall();
    if (Inside inside; inside.active() && rc == 0)
        made(absolute(fdDir, pszPath));
    return rc;
}

template <class Fn>
int removedBy(int fdDir, const char *pszPath, int fFlags, Fn fnCall)
{
    Inside inside;
    if (!inside.active())
        return fnCall();
    std::string const strKey = removing(fdDir, pszPath, fFlags);
    int const rc = fnCall();
    removed(rc, strKey);
    return rc;
}

template <class Fn>
int renamedBy(int fdFrom, const char *pszFrom, int fdTo, const char *pszTo, Fn fnCall)
{
    Inside inside;
    if (!inside.active())
        return fnCall();
    std::string const strFrom = absolute(fdFrom, pszFrom), strTo = absolute(fdTo, pszTo);
    std::string const strKept = keeping(fdTo, pszTo, strTo);
    int const rc = fnCall();
    renamed(rc, strFrom, strTo, strKept);
    return rc;
}

} // namespace

extern "C" {

#define QUIL_NEXT(a_Name, a_Type) static auto const s_pfn = next<a_Type>(a_Name)
#define QUIL_MODE(a_fFlags) \
    va_list va; \
    va_start(va, a_fFlags); \
    mode_t const fMode = modeOf(a_fFlags, va); \
    va_end(va)

using WriteAtFn = ssize_t (*)(int, const void *, size_t, off_t);
using WriteVAtFn = ssize_t (*)(int, const struct iovec *, int, off_t);
using TruncateFn = int (*)(int, off_t);
using AllocateFn = int (*)(int, int, off_t, off_t);
using PosixAllocateFn = int (*)(int, off_t, off_t);
using OpenFn = int (*)(const char *, int, ...);
using OpenAtFn = int (*)(int, const char *, int, ...);
using RenameAtFn = int (*)(int, const char *, int, const char *);
constexpr uint64_t kToTheEnd = ~uint64_t(0) >> 1;

ssize_t write(int fd, const void *pv, size_t cb)
{
    QUIL_NEXT("write", ssize_t (*)(int, const void *, size_t));
    return changedBy(fd, kAtOffset, cb, [&] { return s_pfn(fd, pv, cb); });
}

ssize_t pwrite(int fd, const void *pv, size_t cb, off_t off)
{
    QUIL_NEXT("pwrite", WriteAtFn);
    return changedBy(fd, uint64_t(off), cb, [&] { return s_pfn(fd, pv, cb, off); });
}

ssize_t pwrite64(int fd, const void *pv, size_t cb, off_t off)
{
    QUIL_NEXT("pwrite64", WriteAtFn);
    return changedBy(fd, uint64_t(off), cb, [&] { return s_pfn(fd, pv, cb, off); });
}

ssize_t writev(int fd, const struct iovec *paIov, int cIov)
{
    QUIL_NEXT("writev", ssize_t (*)(int, const struct iovec *, int));
    return changedBy(fd, kAtOffset, lengthOf(paIov, cIov), [&] { return s_pfn(fd, paIov, cIov); });
}

ssize_t pwritev(int fd, const struct iovec *paIov, int cIov, off_t off)
{
    QUIL_NEXT("pwritev", WriteVAtFn);
    return changedBy(fd, uint64_t(off), lengthOf(paIov, cIov), [&] { return s_pfn(fd, paIov, cIov, off); });
}

ssize_t pwritev64(int fd, const struct iovec *paIov, int cIov, off_t off)
{
    QUIL_NEXT("pwritev64", WriteVAtFn);
    return changedBy(fd, uint64_t(off), lengthOf(paIov, cIov), [&] { return s_pfn(fd, paIov, cIov, off); });
}

int ftruncate(int fd, off_t cb)
{
    QUIL_NEXT("ftruncate", TruncateFn);
    return changedBy(fd, uint64_t(cb), kToTheEnd, [&] { return s_pfn(fd, cb); });
}

int ftruncate64(int fd, off_t cb)
{
    QUIL_NEXT("ftruncate64", TruncateFn);
    return changedBy(fd, uint64_t(cb), kToTheEnd, [&] { return s_pfn(fd, cb); });
}

int fallocate(int fd, int fMode, off_t off, off_t cb)
{
    QUIL_NEXT("fallocate", AllocateFn);
    return changedBy(fd, uint64_t(off), uint64_t(cb), [&] { return s_pfn(fd, fMode, off, cb); });
}

int fallocate64(int fd, int fMode, off_t off, off_t cb)
{
    QUIL_NEXT("fallocate64", AllocateFn);
    return changedBy(fd, uint64_t(off), uint64_t(cb), [&] { return s_pfn(fd, fMode, off, cb); });
}

int posix_fallocate(int fd, off_t off, off_t cb)
{
    QUIL_NEXT("posix_fallocate", PosixAllocateFn);
    return changedBy(fd, uint64_t(off), uint64_t(cb), [&] { return s_pfn(fd, off, cb); });
}

int posix_fallocate64(int fd, off_t off, off_t cb)
{
    QUIL_NEXT("posix_fallocate64", PosixAllocateFn);
    return changedBy(fd, uint64_t(off), uint64_t(cb), [&] { return s_pfn(fd, off, cb); });
}

int fsync(int fd)
{
    QUIL_NEXT("fsync", int (*)(int));
    return flushedBy(fd, false, [&] { return s_pfn(fd); });
}

int fdatasync(int fd)
{
    QUIL_NEXT("fdatasync", int (*)(int));
    return flushedBy(fd, false, [&] { return s_pfn(fd); });
}

int syncfs(int fd)
{
    QUIL_NEXT("syncfs", int (*)(int));
    return flushedBy(fd, true, [&] { return s_pfn(fd); });
}

void sync(void)
{
    QUIL_NEXT("sync", void (*)(void));
    flushedBy(-1, true, [&] {
        s_pfn();
        return 0;
    });
}

int open(const char *pszPath, int fFlags, ...)
{
    QUIL_NEXT("open", OpenFn);
    QUIL_MODE(fFlags);
    return openedBy(AT_FDCWD, pszPath, fFlags, [&] { return s_pfn(pszPath, fFlags, fMode); });
}

int open64(const char *pszPath, int fFlags, ...)
{
    QUIL_NEXT("open64", OpenFn);
    QUIL_MODE(fFlags);
    return openedBy(AT_FDCWD, pszPath, fFlags, [&] { return s_pfn(pszPath, fFlags, fMode); });
}

int openat(int fdDir, const char *pszPath, int fFlags, ...)
{
    QUIL_NEXT("openat", OpenAtFn);
    QUIL_MODE(fFlags);
    return openedBy(fdDir, pszPath, fFlags, [&] { return s_pfn(fdDir, pszPath, fFlags, fMode); });
}

int openat64(int fdDir, const char *pszPath, int fFlags, ...)
{
    QUIL_NEXT("openat64", OpenAtFn);
    QUIL_MODE(fFlags);
    return openedBy(fdDir, pszPath, fFlags, [&] { return s_pfn(fdDir, pszPath, fFlags, fMode); });
}

int creat(const char *pszPath, mode_t fMode)
{
    return open(pszPath, O_WRONLY | O_CREAT | O_TRUNC, fMode);
}

int creat64(const char *pszPath, mode_t fMode)
{
    return open(pszPath, O_WRONLY | O_CREAT | O_TRUNC, fMode);
}

int mkdir(const char *pszPath, mode_t fMode)
{
    QUIL_NEXT("mkdir", int (*)(const char *, mode_t));
    return madeBy(AT_FDCWD, pszPath, [&] { return s_pfn(pszPath, fMode); });
}

int mkdirat(int fdDir, const char *pszPath, mode_t fMode)
{
    QUIL_NEXT("mkdirat", int (*)(int, const char *, mode_t));
    return madeBy(fdDir, pszPath, [&] { return s_pfn(fdDir, pszPath, fMode); });
}

int link(const char *pszFrom, const char *pszTo)
{
    QUIL_NEXT("link", int (*)(const char *, const char *));
    return madeBy(AT_FDCWD, pszTo, [&] { return s_pfn(pszFrom, pszTo); });
}

int linkat(int fdFrom, const char *pszFrom, int fdTo, const char *pszTo, int fFlags)
{
    QUIL_NEXT("linkat", int (*)(int, const char *, int, const char *, int));
    return madeBy(fdTo, pszTo, [&] { return s_pfn(fdFrom, pszFrom, fdTo, pszTo, fFlags); });
}

int symlink(const char *pszTarget, const char *pszPath)
{
    QUIL_NEXT("symlink", int (*)(const char *, const char *));
    return madeBy(AT_FDCWD, pszPath, [&] { return s_pfn(pszTarget, pszPath); });
}

int symlinkat(const char *pszTarget, int fdDir, const char *pszPath)
{
    QUIL_NEXT("symlinkat", int (*)(const char *, int, const char *));
    return madeBy(fdDir, pszPath, [&] { return s_pfn(pszTarget, fdDir, pszPath); });
}

int unlink(const char *pszPath)
{
    QUIL_NEXT("unlink", int (*)(const char *));
    return removedBy(AT_FDCWD, pszPath, 0, [&] { return s_pfn(pszPath); });
}

int unlinkat(int fdDir, const char *pszPath, int fFlags)
{
    QUIL_NEXT("unlinkat", int (*)(int, const char *, int));
    return removedBy(fdDir, pszPath, fFlags, [&] { return s_pfn(fdDir, pszPath, fFlags); });
}

int remove(const char *pszPath)
{
    QUIL_NEXT("remove", int (*)(const char *));
    return removedBy(AT_FDCWD, pszPath, 0, [&] { return s_pfn(pszPath); });
}

int rename(const char *pszFrom, const char *pszTo)
{
    QUIL_NEXT("rename", int (*)(const char *, const char *));
    return renamedBy(AT_FDCWD, pszFrom, AT_FDCWD, pszTo, [&] { return s_pfn(pszFrom, pszTo); });
}

int renameat(int fdFrom, const char *pszFrom, int fdTo, const char *pszTo)
{
    QUIL_NEXT("renameat", RenameAtFn);
    return renamedBy(fdFrom, pszFrom, fdTo, pszTo, [&] { return s_pfn(fdFrom, pszFrom, fdTo, pszTo); });
}

int renameat2(int fdFrom, const char *pszFrom, int fdTo, const char *pszTo, unsigned fFlags)
{
    QUIL_NEXT("renameat2", int (*)(int, const char *, int, const char *, unsigned));
    return renamedBy(fdFrom, pszFrom, fdTo, pszTo, [&] { return s_pfn(fdFrom, pszFrom, fdTo, pszTo, fFlags); });
}

} // extern "C"
