// Named mutexes shared between processes.
//
// Linux notes:
// - A named mutex is a write lock of an open file description (F_OFD_SETLK) on a lock file named
//   by the SHA-256 of the mutex name: names are long paths and may hold any character. The
//   kernel drops the lock when the holder ends, which is what an abandoned mutex tells.
// - The lock files live in the user's private folder, checked for owner, mode and links before
//   use, so another user can neither take nor plant a mutex of ours.
// - Ownership belongs to the handle, not to a thread: one thread may wait for the mutex and
//   another release it. Taking it again through the holding handle succeeds and one release
//   gives it up.
// - Lock files are never removed: a process that opened the file before its removal would hold
//   a lock on a file nobody else finds any more. They are empty and one per name.
#include <win/named-mutex.h>

#include <win/fd.h>

#include <rt/err.h>
#include <rt/sha256.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win {

namespace {

bool isPrivateTo(const struct stat &st, mode_t fType) noexcept
{
    return (st.st_mode & S_IFMT) == fType && st.st_uid == ::geteuid() && !(st.st_mode & 077);
}

/** Opens the private folder (created when missing) without following a link at its last step. */
int openFolder(std::string &strFolder, Fd &fdFolder) noexcept
{
    std::string strParent, strLeaf;
    try
    {
        const char *pszRuntime = std::getenv("XDG_RUNTIME_DIR");
        if (pszRuntime && pszRuntime[0] == '/')
        {
            strParent = pszRuntime;
            strLeaf = "quil-mutex";
        }
        else
        {
            strParent = "/tmp";
            strLeaf = "quil-mutex-" + std::to_string(::geteuid());
        }
        strFolder = strParent + "/" + strLeaf;
    }
    catch (const std::bad_alloc &)
    {
        return VERR_NO_MEMORY;
    }
    Fd fdParent(::open(strParent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fdParent.get() < 0)
        return RTErrConvertFromErrno(static_cast<unsigned>(errno));
    if (::mkdirat(fdParent.get(), strLeaf.c_str(), 0700) != 0 && errno != EEXIST)
        return RTErrConvertFromErrno(static_cast<unsigned>(errno));
    Fd fd(::openat(fdParent.get(), strLeaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return errno == ELOOP || errno == ENOTDIR ? VERR_ACCESS_DENIED : RTErrConvertFromErrno(static_cast<unsigned>(errno));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !isPrivateTo(st, S_IFDIR))
        return VERR_ACCESS_DENIED;
    fdFolder.reset(fd.release());
    return VINF_SUCCESS;
}

} // namespace

int namedMutexFolder(std::string &strFolder) noexcept
{
    Fd fdFolder;
    return openFolder(strFolder, fdFolder);
}

int NamedMutex::create(const char *pszName, std::unique_ptr<NamedMutex> &pMutex) noexcept
{
    pMutex.reset();
    if (!pszName || !*pszName)
        return VERR_INVALID_PARAMETER;
    std::string strFolder;
    Fd fdFolder;
    int rc = openFolder(strFolder, fdFolder);
    if (RT_FAILURE(rc))
        return rc;

    uint8_t abHash[RTSHA256_HASH_SIZE];
    RTSha256(pszName, std::char_traits<char>::length(pszName), abHash);
    char szFile[RTSHA256_DIGEST_LEN + 1 + sizeof(".lock")];
    RTSha256ToString(abHash, szFile, RTSHA256_DIGEST_LEN + 1);
    std::char_traits<char>::copy(&szFile[RTSHA256_DIGEST_LEN], ".lock", sizeof(".lock"));

    Fd fd(::openat(fdFolder.get(), szFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        return errno == ELOOP ? VERR_ACCESS_DENIED : RTErrConvertFromErrno(static_cast<unsigned>(errno));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !isPrivateTo(st, S_IFREG))
        return VERR_ACCESS_DENIED;
    try
    {
        pMutex.reset(new NamedMutex(fd.get(), pszName));
    }
    catch (const std::bad_alloc &)
    {
        return VERR_NO_MEMORY;
    }
    fd.release();
    return VINF_SUCCESS;
}

NamedMutex::~NamedMutex()
{
    ::close(m_fd); // gives up the lock with the last descriptor of the description
}

int NamedMutex::lock(bool fWait) noexcept
{
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    for (;;)
    {
        if (::fcntl(m_fd, fWait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0)
        {
            m_fOwned = true;
            return VINF_SUCCESS;
        }
        if (errno == EINTR)
            continue;
        if (!fWait && (errno == EAGAIN || errno == EACCES))
            return VERR_SEM_BUSY;
        return RTErrConvertFromErrno(static_cast<unsigned>(errno));
    }
}

int NamedMutex::tryAcquire() noexcept
{
    return lock(false);
}

int NamedMutex::wait() noexcept
{
    return lock(true);
}

int NamedMutex::release() noexcept
{
    if (!m_fOwned.exchange(false))
        return VERR_NOT_OWNER;
    struct flock fl = {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(m_fd, F_OFD_SETLK, &fl) != 0)
        return RTErrConvertFromErrno(static_cast<unsigned>(errno));
    return VINF_SUCCESS;
}

} // namespace win
