// The file that cat writes with --output: made without a name in the target's folder and given
// the target's name only once it is whole, so that a cat that fails or is ended (its input cut
// short because the guest service, the machine or the host went away) leaves the target as it
// was and nothing of the new file.
//
// Linux notes:
// - The file is an unnamed file of the target's folder (O_TMPFILE); it is linked under a hidden
//   name there and renamed over the target at the end. A file system without unnamed files
//   gets the hidden name from the start; a cat killed while it writes leaves that one behind.
//   The hidden name is the target's, shortened where the file system's limit on a name leaves no
//   room for the dot and the suffix.
// - A target that exists keeps its permission bits (its owner is the writer's, as a new file's);
//   one in a folder the writer may not change cannot be replaced, since the new file is renamed
//   over it.
// - A target that is a symbolic link is written where the link points; a dangling one is
//   replaced by the file (the place it names is not made). The new file takes the target's name:
//   another hard link of the old file keeps the old bytes.
#include "QuilServiceToolBoxInternal.h"

#include <rt/err.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int errnoStatus()
{
    return RTErrConvertFromErrno(unsigned(errno));
}

/**
 * A hidden name beside the target for the try: the target's name with a dot before it and a
 * suffix after it, the name shortened (never inside a UTF-8 character) where the folder's file
 * system would not take it whole, so that every name the file system takes can be written.
 */
std::string hiddenName(const std::string &folder, const std::string &leaf, int iTry)
{
    char szSuffix[48];
    std::snprintf(szSuffix, sizeof(szSuffix), ".quilcat-%d-%d", int(getpid()), iTry);
    long cchNameMax = pathconf(folder.c_str(), _PC_NAME_MAX);
    if (cchNameMax <= 0)
        cchNameMax = NAME_MAX;
    size_t const cchAround = 1 + std::strlen(szSuffix);
    size_t cchLeaf = leaf.size();
    if (cchLeaf + cchAround > size_t(cchNameMax))
    {
        cchLeaf = size_t(cchNameMax) > cchAround ? size_t(cchNameMax) - cchAround : 0;
        while (cchLeaf && (static_cast<unsigned char>(leaf[cchLeaf]) & 0xC0) == 0x80)
            cchLeaf--;
    }
    return folder + "/." + leaf.substr(0, cchLeaf) + szSuffix;
}

} // namespace

QuilServiceToolBoxCatFile::~QuilServiceToolBoxCatFile()
{
    discard();
}

int QuilServiceToolBoxCatFile::create(const std::string &target)
{
    m_target = target;
    struct stat st;
    if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        if (char *pszReal = realpath(target.c_str(), nullptr))
        {
            m_target = pszReal;
            std::free(pszReal);
        }
    bool const fExists = stat(m_target.c_str(), &st) == 0;
    if (fExists && S_ISDIR(st.st_mode))
        return VERR_IS_A_DIRECTORY;
    if (fExists && access(m_target.c_str(), W_OK) != 0)
        return errnoStatus();
    size_t const offSlash = m_target.rfind('/');
    m_folder = offSlash == std::string::npos ? "." : offSlash == 0 ? "/" : m_target.substr(0, offSlash);
    m_leaf = offSlash == std::string::npos ? m_target : m_target.substr(offSlash + 1);
    if (m_leaf.empty())
        return VERR_IS_A_DIRECTORY;

    int fd = open(m_folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return errno == ENOENT || errno == ENOTDIR ? VERR_PATH_NOT_FOUND : errnoStatus();
    for (int iTry = 0; fd < 0 && iTry < 100; iTry++)
    {
        m_hidden = hiddenName(m_folder, m_leaf, iTry);
        fd = open(m_hidden.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0)
        {
            m_hidden.clear();
            if (errno != EEXIST)
                return errnoStatus();
        }
    }
    if (fd < 0)
        return VERR_ALREADY_EXISTS;
    if (fExists)
        fchmod(fd, st.st_mode & 07777);
    int const rc = RTFileFromNative(&m_hFile, fd);
    if (RT_FAILURE(rc))
    {
        close(fd);
        discard();
    }
    return rc;
}

int QuilServiceToolBoxCatFile::publish()
{
    if (m_hFile == NIL_RTFILEHANDLE)
        return VERR_INVALID_HANDLE;
    int fd = int(RTFileToNative(m_hFile));
    if (fsync(fd) != 0)
        return errnoStatus();
    if (m_hidden.empty())
    {
        // The unnamed file gets its hidden name first: a link cannot replace the target.
        std::string const self = "/proc/self/fd/" + std::to_string(fd);
        for (int iTry = 0; m_hidden.empty() && iTry < 100; iTry++)
        {
            m_hidden = hiddenName(m_folder, m_leaf, iTry);
            if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, m_hidden.c_str(), AT_SYMLINK_FOLLOW) != 0)
            {
                m_hidden.clear();
                if (errno != EEXIST)
                    return errnoStatus();
            }
        }
        if (m_hidden.empty())
            return VERR_ALREADY_EXISTS;
    }
    if (rename(m_hidden.c_str(), m_target.c_str()) != 0)
        return errnoStatus();
    m_hidden.clear();
    RTFileClose(m_hFile);
    m_hFile = NIL_RTFILEHANDLE;
    // The new name lasts once its folder is on disk too.
    fd = open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        fsync(fd);
        close(fd);
    }
    return VINF_SUCCESS;
}

void QuilServiceToolBoxCatFile::discard()
{
    if (!m_hidden.empty())
        unlink(m_hidden.c_str());
    m_hidden.clear();
    if (m_hFile != NIL_RTFILEHANDLE)
        RTFileClose(m_hFile);
    m_hFile = NIL_RTFILEHANDLE;
}
