// The shared-folders service's file functions on the host's POSIX calls.
//
// Linux notes:
// - The deny-sharing bits of an open are not enforced: POSIX has no share modes.
// - Byte-range locks are open-file-description locks, so that two handles of one process conflict
//   as two opens do on the platform; a conflict answers VERR_FILE_LOCK_VIOLATION.
// - Times that cannot be set on Linux (birth, change) are ignored; of the attributes only the
//   read-only bit is kept, as the write permission.
// - Symbolic links are never followed: a link inside a path refuses the path, a link opened
//   itself refuses the open; ".." above the share's folder stays at the folder.
// - Listings leave out "." and "..".
#include "sf-host-files.h"

#include <hgsvc/shared-folders-svc.h>
#include <hgsvc/svc-helpers.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace sfhost {

/** An open file or directory of a client. */
struct Handle
{
    // Owned by this handle: the destructor closes it, so erasing the handle from m_handles is all
    // it takes to close the file.
    int fd = -1;
    uint32_t idClient = 0;
    // The root the handle was opened through; handleOf refuses the handle's number when it comes
    // with another root.
    uint32_t root = 0;
    bool fDir = false;
    // Set only after a whole listing was read without an error, so a listing that failed is read
    // afresh by the next call.
    bool fListed = false;               // the listing was taken
    std::vector<std::string> entries;   // its names, in order
    // Moves past an entry once it is handed out or skipped, and stays put when the entry did not
    // fit the buffer, so the next call begins with that same entry.
    size_t iNext = 0;                   // the next one to hand out
    ~Handle()
    {
        if (fd >= 0)
            close(fd);
    }
};

namespace {

/** A descriptor closed with its scope. */
class SfHostFd
{
public:
    SfHostFd() = default;
    explicit SfHostFd(int fd) : m_fd(fd) {}
    // The source is left with -1, which the destructor ignores, so one descriptor is never closed
    // twice.
    SfHostFd(SfHostFd &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    // Swaps instead of closing: the old descriptor leaves with the other object and is closed when
    // that one is destroyed. sfHostResolve relies on this to drop each parent folder as it steps
    // down.
    SfHostFd &operator=(SfHostFd &&other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~SfHostFd()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    int get() const { return m_fd; }
    // Hands the descriptor to the caller, who must close it from then on; create uses it to pass
    // the file to its Handle.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd = -1;
};

// Turns an errno value into the service's status. Callers must pass errno before another call can
// change it. Values without a case of their own, EBADF and EINVAL among them, come out as
// VERR_FILE_IO_ERROR, so a caller that needs to tell those apart tests errno first, as lock and
// readLink do.
int sfHostErrno(int iErr)
{
    switch (iErr)
    {
        case ENOENT: return VERR_FILE_NOT_FOUND;
        case ENOTDIR: return VERR_NOT_A_DIRECTORY;
        case EEXIST: return VERR_ALREADY_EXISTS;
        case EACCES:
        case EPERM:
        // openat with O_NOFOLLOW fails with ELOOP when the last component is a link, so a refused
        // link reads as access denied.
        case ELOOP: return VERR_ACCESS_DENIED;
        case ENOTEMPTY: return VERR_DIR_NOT_EMPTY;
        case EISDIR: return VERR_IS_A_DIRECTORY;
        case EROFS: return VERR_WRITE_PROTECT;
        case ENOSPC: return VERR_DISK_FULL;
        case EMFILE:
        case ENFILE: return VERR_TOO_MANY_OPEN_FILES;
        case ENAMETOOLONG: return VERR_FILENAME_TOO_LONG;
        default: return VERR_FILE_IO_ERROR;
    }
}

/** A counted string parameter from the guest as UTF-8. */
int sfHostString(const QUILHGCMSVCPARM &parm, std::string *pUtf8)
{
    // The loose rule is used here: the text need not be followed by a zero character. A zero
    // inside the text is still refused, by ToUtf8, since it would cut the path short at the POSIX
    // calls.
    std::u16string text;
    int rc = CountedString(parm, &text, false);
    return RT_SUCCESS(rc) ? ToUtf8(text, pUtf8) : rc;
}

} // namespace

// Checks the two counts before a single character is copied, and assigns *pText only on success.
// With "abc" the length is 6 bytes: the strict form needs a size of at least 8 and a parameter of
// at least 4 + size, 12 bytes; the loose form accepts a size of 6 and 10 bytes.
int CountedString(const QUILHGCMSVCPARM &parm, std::u16string *pText, bool fStrict)
{
    void *pv = nullptr;
    uint32_t cb = 0;
    // The 4 covers the two 16-bit counts that are read next, ahead of any other check on the size.
    int rc = hgsvc::getBuffer(parm, &pv, &cb, 4);
    if (RT_FAILURE(rc))
        return rc;
    uint16_t u16Size = 0, u16Length = 0;
    // The counts and the text are copied out with memcpy because nothing here guarantees the
    // buffer's alignment.
    std::memcpy(&u16Size, pv, 2);
    std::memcpy(&u16Length, static_cast<const uint8_t *>(pv) + 2, 2);
    bool const fFits = fStrict ? !((u16Size | u16Length) & 1) && u16Length + 2u <= u16Size && 4u + u16Size <= cb
                               : !(u16Length & 1) && u16Length <= u16Size && 4u + u16Length <= cb;
    if (!fFits)
        return VERR_INVALID_PARAMETER;
    // The length counts bytes and is even by now, so halving it gives whole UTF-16 units.
    std::u16string text(u16Length / 2, u'\0');
    std::memcpy(text.data(), static_cast<const uint8_t *>(pv) + 4, u16Length);
    if (fStrict)
    {
        // The terminator lies inside the parameter, because the strict check asked for length + 2
        // <= size and 4 + size <= cb.
        char16_t chEnd = 0;
        std::memcpy(&chEnd, static_cast<const uint8_t *>(pv) + 4 + u16Length, 2);
        if (chEnd || text.find(u'\0') != std::u16string::npos)
            return VERR_INVALID_PARAMETER;
    }
    *pText = std::move(text);
    return VINF_SUCCESS;
}

// Walks the UTF-16 units, joins surrogate pairs and writes one to four bytes for each character.
// On failure *pUtf8 may already hold the part converted so far, so callers must go by the status.
// An empty text gives an empty string and success.
int ToUtf8(const std::u16string &text, std::string *pUtf8)
{
    pUtf8->clear();
    for (size_t i = 0; i < text.size(); i++)
    {
        // A pair is joined before the lone-surrogate test, and ++i consumes its second half. D83D
        // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            return VERR_NO_TRANSLATION;
        if (c == 0)
            return VERR_INVALID_NAME;
        // The ranges pick the byte count: 0xE9 becomes C3 A9, 0x20AC becomes E2 82 AC and 0x1F600
        // becomes F0 9F 98 80.
        if (c < 0x80)
            *pUtf8 += char(c);
        else if (c < 0x800)
            *pUtf8 += char(0xC0 | (c >> 6)), *pUtf8 += char(0x80 | (c & 0x3F));
        else if (c < 0x10000)
            *pUtf8 += char(0xE0 | (c >> 12)), *pUtf8 += char(0x80 | ((c >> 6) & 0x3F)), *pUtf8 += char(0x80 | (c & 0x3F));
        else
            *pUtf8 += char(0xF0 | (c >> 18)), *pUtf8 += char(0x80 | ((c >> 12) & 0x3F)),
                *pUtf8 += char(0x80 | ((c >> 6) & 0x3F)), *pUtf8 += char(0x80 | (c & 0x3F));
    }
    return VINF_SUCCESS;
}

namespace {

/** UTF-8 to UTF-16; false for a name that is not UTF-8. */
bool sfHostUtf16(const std::string &utf8, std::u16string *pText)
{
    pText->clear();
    for (size_t i = 0; i < utf8.size();)
    {
        auto b = static_cast<uint8_t>(utf8[i]);
        // The leading bits of the first byte give the sequence's length; 0 marks a byte that
        // cannot start one, such as a stray continuation byte. 0xE2 >> 4 is 14, so three bytes
        // follow as one character.
        unsigned cb = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        // A sequence cut off by the end of the name is refused here, which keeps utf8[i + j] below
        // within the string.
        if (!cb || i + cb > utf8.size())
            return false;
        // Drops the length bits of the first byte: for three bytes the mask is 0x7F >> 3 = 0x0F,
        // so 0xE2 leaves 2.
        uint32_t c = cb == 1 ? b : b & (0x7F >> cb);
        for (unsigned j = 1; j < cb; j++)
        {
            auto bNext = static_cast<uint8_t>(utf8[i + j]);
            if ((bNext & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (bNext & 0x3F);
        }
        i += cb;
        // Characters above 0xFFFF take two units: 0x1F600 less 0x10000 is 0xF600, which splits
        // into D83D and DE00.
        if (c >= 0x10000)
        {
            c -= 0x10000;
            *pText += char16_t(0xD800 + (c >> 10));
            *pText += char16_t(0xDC00 + (c & 0x3FF));
        }
        else
            *pText += char16_t(c);
    }
    return true;
}

/**
 * A guest path resolved beneath the share's folder: the folder holding its last component, open,
 * and that component (empty for the share's folder itself). No link is followed on the way.
 */
int sfHostResolve(const Share &share, const std::string &path, SfHostFd *pParent, std::string *pLeaf)
{
    // The path is reduced as text before anything is opened. "docs\..\..\x.txt" pushes "docs",
    // pops it, ignores the second ".." on the empty list and ends as "x.txt" in the share's
    // folder; "docs" need not exist for that.
    std::vector<std::string> parts;
    size_t i = 0;
    // The bound is inclusive so that the final part is handled too; with j at path.size(), i
    // becomes size + 1 and the loop ends. Doubled, leading and trailing separators yield empty
    // parts, which are dropped.
    while (i <= path.size())
    {
        size_t j = path.find_first_of("\\/", i);
        if (j == std::string::npos)
            j = path.size();
        std::string part = path.substr(i, j - i);
        if (part == "..")
        {
            if (!parts.empty())
                parts.pop_back();
        }
        else if (!part.empty() && part != ".")
            parts.push_back(part);
        i = j + 1;
    }
    // The share's own path comes from the host and is opened as given; the refusal of links begins
    // with the components below it.
    SfHostFd dir(open(share.hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return VERR_PATH_NOT_FOUND;
    // Stops before the last component, which may not exist yet. It is returned unopened, so the
    // caller must itself keep from following it if it is a link.
    for (size_t k = 0; k + 1 < parts.size(); k++)
    {
        // Opening one component at a time relative to its parent matters: O_NOFOLLOW guards only
        // the last component of a path, so a single open of the joined path would follow links in
        // the middle.
        SfHostFd next(openat(dir.get(), parts[k].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0)
            return VERR_PATH_NOT_FOUND;
        // The parent just left sits in next after the swap and is closed at the end of this pass,
        // so a deep path does not pile up descriptors.
        dir = std::move(next);
    }
    *pParent = std::move(dir);
    *pLeaf = parts.empty() ? std::string() : parts.back();
    return VINF_SUCCESS;
}

// Nanoseconds since the Unix epoch, the unit of the time fields in the record: 1 s and 5 ns give
// 1000000005.
int64_t sfHostNs(const struct timespec &ts)
{
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void sfHostInfo(const struct stat &st, const struct statx *pStx, QUILSFOBJINFO *pInfo)
{
    // The whole record is copied to the guest, so it is cleared first to keep leftover stack bytes
    // out of it.
    std::memset(pInfo, 0, sizeof(*pInfo));
    pInfo->cbObject = S_ISDIR(st.st_mode) ? 0 : st.st_size;
    // st_blocks counts units of 512 bytes whatever the filesystem's block size: 8 blocks are 4096
    // bytes.
    pInfo->cbAllocated = int64_t(st.st_blocks) * 512;
    pInfo->AccessTime = sfHostNs(st.st_atim);
    pInfo->ModificationTime = sfHostNs(st.st_mtim);
    pInfo->ChangeTime = sfHostNs(st.st_ctim);
    // Not every filesystem records a birth time; the mask tells whether statx filled it in.
    // Without it the modification time stands in.
    pInfo->BirthTime = pStx && (pStx->stx_mask & STATX_BTIME)
                           ? int64_t(pStx->stx_btime.tv_sec) * 1000000000 + pStx->stx_btime.tv_nsec
                           : pInfo->ModificationTime;
    uint32_t fAttr = S_ISDIR(st.st_mode) ? QUIL_SF_MODE_DIRECTORY : QUIL_SF_MODE_NORMAL;
    // Read-only means that nobody has a write bit: 0444 is reported so, 0644 and 0464 are not.
    // NORMAL is dropped because it does not go together with another attribute here.
    if (!(st.st_mode & 0222))
        fAttr = (fAttr & ~QUIL_SF_MODE_NORMAL) | QUIL_SF_MODE_READONLY;
    // The low 16 bits carry the host's mode and the attributes are added to them; information
    // looks at the upper half to see whether the guest sent attributes.
    pInfo->fMode = fAttr | (st.st_mode & 0xFFFF);
}

/** The information of an object: of fd itself, or of name in the folder fd without following it. */
int sfHostStat(int fd, const char *pszName, QUILSFOBJINFO *pInfo)
{
    struct stat st;
    // With AT_EMPTY_PATH and an empty name both calls describe fd itself; with a name they
    // describe a link and not its target.
    int fFlags = pszName ? AT_SYMLINK_NOFOLLOW : AT_EMPTY_PATH;
    if (fstatat(fd, pszName ? pszName : "", &st, fFlags) != 0)
        return sfHostErrno(errno);
    struct statx stx;
    // A failing statx is no error: the record is still filled from st, only without a birth time
    // of its own.
    bool const fStx = statx(fd, pszName ? pszName : "", fFlags, STATX_BTIME, &stx) == 0;
    sfHostInfo(st, fStx ? &stx : nullptr, pInfo);
    return VINF_SUCCESS;
}

/** A name matches a listing pattern of '*' and '?', letters in either case. */
bool sfHostMatch(const char *pszPattern, const char *pszName)
{
    // Compares byte by byte and recurses at each '*', trying the rest of the pattern at every
    // later place in the name. "*.txt" against "a.TXT" fails at 'a', then matches from ".TXT".
    for (;; pszPattern++, pszName++)
    {
        if (*pszPattern == '*')
        {
            // A run of stars counts as one, and a star at the pattern's end accepts whatever is
            // left, even nothing.
            while (*pszPattern == '*')
                pszPattern++;
            if (!*pszPattern)
                return true;
            // What follows the star begins with a character that must match something, so the
            // name's empty end need not be tried.
            for (; *pszName; pszName++)
                if (sfHostMatch(pszPattern, pszName))
                    return true;
            return false;
        }
        if (!*pszPattern)
            return !*pszName;
        if (!*pszName)
            return false;
        if (*pszPattern != '?' && tolower(static_cast<unsigned char>(*pszPattern)) != tolower(static_cast<unsigned char>(*pszName)))
            return false;
    }
}

// Gives the parameter's buffer viewed as a T, after asking for sizeof(T) bytes. The pointer leads
// into the caller's buffer, not to a copy; create and symlink go through memcpy to and from a
// local record.
template <typename T>
bool sfHostRecord(const QUILHGCMSVCPARM &parm, T **pp)
{
    void *pv = nullptr;
    uint32_t cb = 0;
    if (RT_FAILURE(hgsvc::getBuffer(parm, &pv, &cb, sizeof(T))))
        return false;
    *pp = static_cast<T *>(pv);
    return true;
}

} // namespace

Files::Files(std::function<const Share *(uint32_t)> lookup) : m_lookup(std::move(lookup)) {}
// Defined here because the header only declares Handle: destroying the map's unique_ptr needs the
// complete type.
Files::~Files() = default;

void Files::dropClient(uint32_t idClient)
{
    // erase returns the following iterator, so the loop must not advance again after it.
    // Destroying the Handle closes its descriptor.
    for (auto it = m_handles.begin(); it != m_handles.end();)
        it = it->second->idClient == idClient ? m_handles.erase(it) : std::next(it);
}

// Null stands for a parameter of the wrong kind, an unknown number and a handle of another root
// alike. The pointer stays good until the entry is erased from m_handles.
Handle *Files::handleOf(const QUILHGCMSVCPARM &parm, uint32_t root)
{
    uint64_t u64 = 0;
    if (RT_FAILURE(hgsvc::getU64(parm, &u64)))
        return nullptr;
    auto it = m_handles.find(u64);
    return it == m_handles.end() || it->second->root != root ? nullptr : it->second.get();
}

// Checks what the functions share, then picks one by number. The root is verified here, which is
// why they read paParms[0].u.uint32 directly. At least two parameters are required, so close and
// flush may use paParms[1] without a count of their own.
int Files::call(uint32_t idClient, uint32_t uFunction, uint32_t cParms, QUILHGCMSVCPARM *paParms)
{
    uint32_t root = 0;
    if (cParms < 2 || RT_FAILURE(hgsvc::getU32(paParms[0], &root)))
        return VERR_INVALID_PARAMETER;
    // Asked anew on each call, so a root that was unmapped or removed stops working at once, even
    // for handles opened earlier. The pointer is used for the length of this call only.
    const Share *pShare = m_lookup(root);
    if (!pShare)
        return VERR_INVALID_PARAMETER;
    switch (uFunction)
    {
        case QUIL_SF_FN_CREATE: return cParms == 3 ? create(idClient, *pShare, cParms, paParms) : VERR_INVALID_PARAMETER;
        case QUIL_SF_FN_CLOSE:
        {
            Handle *pHandle = handleOf(paParms[1], root);
            if (!pHandle || pHandle->idClient != idClient)
                return VERR_INVALID_HANDLE;
            // handleOf has already read this parameter as a 64-bit number, so the union member is
            // the valid one.
            m_handles.erase(paParms[1].u.uint64);
            return VINF_SUCCESS;
        }
        case QUIL_SF_FN_READ: return readWrite(*pShare, false, cParms, paParms);
        case QUIL_SF_FN_WRITE: return readWrite(*pShare, true, cParms, paParms);
        case QUIL_SF_FN_LOCK: return lock(cParms, paParms);
        case QUIL_SF_FN_LIST: return list(cParms, paParms);
        case QUIL_SF_FN_INFORMATION: return information(*pShare, cParms, paParms);
        case QUIL_SF_FN_REMOVE: return remove(*pShare, cParms, paParms);
        case QUIL_SF_FN_RENAME: return rename(*pShare, cParms, paParms);
        case QUIL_SF_FN_FLUSH:
        {
            Handle *pHandle = handleOf(paParms[1], root);
            if (!pHandle)
                return VERR_INVALID_HANDLE;
            return fsync(pHandle->fd) == 0 ? VINF_SUCCESS : sfHostErrno(errno);
        }
        case QUIL_SF_FN_READLINK: return readLink(*pShare, cParms, paParms);
        case QUIL_SF_FN_SYMLINK: return symlink(*pShare, cParms, paParms);
        default: return VERR_NOT_SUPPORTED;
    }
}

// Opens or creates a file or folder and answers in two ways: outcomes the guest expects, such as a
// missing file, return success with parms.Result set, while host errors return a failure status
// and leave the guest's record unwritten.
int Files::create(uint32_t idClient, const Share &share, uint32_t, QUILHGCMSVCPARM *paParms)
{
    std::string path;
    QUILSFCREATEPARMS *pParms = nullptr;
    int rc = sfHostString(paParms[1], &path);
    if (RT_FAILURE(rc))
        return rc;
    if (!sfHostRecord(paParms[2], &pParms))
        return VERR_INVALID_PARAMETER;
    QUILSFCREATEPARMS parms;
    // Decisions are made on this copy, and finish writes it back in one piece. The handle starts
    // as NIL, so a refusal through finish never carries a handle number.
    std::memcpy(&parms, pParms, sizeof(parms));
    parms.Handle = QUIL_SF_HANDLE_NIL;
    auto const finish = [&](uint32_t uResult) {
        parms.Result = uResult;
        std::memcpy(pParms, &parms, sizeof(parms));
        return VINF_SUCCESS;
    };

    SfHostFd parent;
    std::string leaf;
    if (RT_FAILURE(sfHostResolve(share, path, &parent, &leaf)))
        return finish(QUIL_SF_RESULT_PATH_NOT_FOUND);
    uint32_t const fFlags = parms.CreateFlags;
    bool const fWantWrite = (fFlags & QUIL_SF_CF_WRITE) != 0;
    // An empty leaf is the share's own folder, which is already open as parent; "." opens it again
    // for a handle of its own.
    const char *pszLeaf = leaf.empty() ? "." : leaf.c_str();
    struct stat st;
    uint32_t uResult;
    SfHostFd fd;
    // Whether the object exists decides between the two halves below. The name is examined without
    // following it, so a dangling link counts as existing and is refused.
    if (fstatat(parent.get(), pszLeaf, &st, AT_SYMLINK_NOFOLLOW) == 0)
    {
        if (S_ISLNK(st.st_mode))
            return VERR_ACCESS_DENIED;
        uint32_t const fAction = fFlags & QUIL_SF_CF_IF_EXISTS_MASK;
        if (fAction == QUIL_SF_CF_IF_EXISTS_FAIL)
            return finish(QUIL_SF_RESULT_FILE_EXISTS);
        // An action of zero opens the file as it is; the other actions, FAIL having been handled
        // above, empty it. Folders are never truncated, whatever the action.
        bool const fTruncate = fAction != 0 && !S_ISDIR(st.st_mode);
        // Truncating needs a writable share even if the guest asked for no write access, since it
        // destroys content. Opening a folder with the write flag is let through.
        if ((fTruncate || (fWantWrite && !S_ISDIR(st.st_mode))) && !share.fWritable)
            return VERR_WRITE_PROTECT;
        // The object may have changed since fstatat; O_NOFOLLOW makes the open fail if a link has
        // taken its place. Truncation opens for writing as well, because O_TRUNC on a read-only
        // open is unspecified by POSIX.
        int fOpen = O_CLOEXEC | O_NOFOLLOW;
        if (S_ISDIR(st.st_mode))
            fOpen |= O_RDONLY | O_DIRECTORY;
        else
            fOpen |= (fWantWrite || fTruncate ? O_RDWR : O_RDONLY) | (fTruncate ? O_TRUNC : 0)
                   | ((fFlags & QUIL_SF_CF_APPEND) ? O_APPEND : 0);
        fd = SfHostFd(openat(parent.get(), pszLeaf, fOpen));
        uResult = fTruncate ? QUIL_SF_RESULT_FILE_REPLACED : QUIL_SF_RESULT_FILE_EXISTS;
    }
    else if (errno != ENOENT)
        return errno == ENOTDIR ? finish(QUIL_SF_RESULT_PATH_NOT_FOUND) : sfHostErrno(errno);
    else
    {
        if (fFlags & QUIL_SF_CF_IF_NEW_FAIL)
            return finish(QUIL_SF_RESULT_FILE_NOT_FOUND);
        if (!share.fWritable)
            return VERR_WRITE_PROTECT;
        // The process's umask still applies to these bits. A new read-only file can be written
        // through this first handle all the same, because the permission bits are checked on later
        // opens.
        mode_t const uMode = (parms.Info.fMode & QUIL_SF_MODE_READONLY) ? 0444 : 0666;
        if (fFlags & QUIL_SF_CF_DIRECTORY)
        {
            if (mkdirat(parent.get(), pszLeaf, 0777) != 0)
                return sfHostErrno(errno);
            // mkdirat returns no descriptor, so the new folder is opened in a second step.
            fd = SfHostFd(openat(parent.get(), pszLeaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        else
            fd = SfHostFd(openat(parent.get(), pszLeaf, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC
                                                        | ((fFlags & QUIL_SF_CF_APPEND) ? O_APPEND : 0), uMode));
        // This result is reliable: mkdirat and O_EXCL both fail if the name has come into being
        // since fstatat, instead of opening what is there.
        uResult = QUIL_SF_RESULT_FILE_CREATED;
    }
    // errno is still the one from openat: fd held -1 before the assignment, so the temporary that
    // was swapped out had nothing to close.
    if (fd.get() < 0)
        return sfHostErrno(errno);
    // The guest's Info, used above for the read-only bit, is now replaced with the object's real
    // state.
    rc = sfHostStat(fd.get(), nullptr, &parms.Info);
    if (RT_FAILURE(rc))
        return rc;
    // Allocated before fd is released, so the descriptor has an owner at every moment.
    auto pHandle = std::make_unique<Handle>();
    pHandle->fd = fd.release();
    pHandle->idClient = idClient;
    pHandle->root = paParms[0].u.uint32;
    pHandle->fDir = (parms.Info.fMode & QUIL_SF_MODE_DIRECTORY) != 0;
    // Numbers only go up, so a closed handle's number is not handed out again for another file.
    parms.Handle = m_uNextHandle++;
    m_handles[parms.Handle] = std::move(pHandle);
    return finish(uResult);
}

// Transfers at an explicit offset, so the descriptor's file position plays no part and needs no
// seek. On a handle opened for append, Linux's pwrite adds at the end of the file whatever the
// offset.
int Files::readWrite(const Share &share, bool fWrite, uint32_t cParms, QUILHGCMSVCPARM *paParms)
{
    uint64_t off = 0;
    uint32_t cb = 0;
    void *pv = nullptr;
    uint32_t cbBuf = 0;
    Handle *pHandle = cParms == 5 ? handleOf(paParms[1], paParms[0].u.uint32) : nullptr;
    if (!pHandle)
        return VERR_INVALID_HANDLE;
    // cb may not exceed the buffer really passed, and the offset must fit the signed off_t, or the
    // cast below would turn it negative.
    if (RT_FAILURE(hgsvc::getU64(paParms[2], &off)) || RT_FAILURE(hgsvc::getU32(paParms[3], &cb))
        || RT_FAILURE(hgsvc::getBuffer(paParms[4], &pv, &cbBuf)) || cb > cbBuf || off > uint64_t(INT64_MAX))
        return VERR_INVALID_PARAMETER;
    if (fWrite && !share.fWritable)
        return VERR_WRITE_PROTECT;
    ssize_t cbDone = fWrite ? pwrite(pHandle->fd, pv, cb, off_t(off)) : pread(pHandle->fd, pv, cb, off_t(off));
    if (cbDone < 0)
        return sfHostErrno(errno);
    // The count may be smaller than asked. A read at or past the end of the file succeeds with 0.
    hgsvc::setU32(paParms[3], uint32_t(cbDone));
    return VINF_SUCCESS;
}

int Files::lock(uint32_t cParms, QUILHGCMSVCPARM *paParms)
{
    uint64_t off = 0, cb = 0;
    uint32_t fFlags = 0;
    Handle *pHandle = cParms == 5 ? handleOf(paParms[1], paParms[0].u.uint32) : nullptr;
    if (!pHandle)
        return VERR_INVALID_HANDLE;
    if (RT_FAILURE(hgsvc::getU64(paParms[2], &off)) || RT_FAILURE(hgsvc::getU64(paParms[3], &cb))
        || RT_FAILURE(hgsvc::getU32(paParms[4], &fFlags)) || off > uint64_t(INT64_MAX))
        return VERR_INVALID_PARAMETER;
    uint32_t const uMode = fFlags & QUIL_SF_LOCK_MODE_MASK;
    if (uMode == QUIL_SF_LOCK_MODE_MASK)
        return VERR_INVALID_PARAMETER;
    // Zeroed as a whole because open-file-description locks demand an l_pid of 0; otherwise fcntl
    // fails with EINVAL.
    struct flock fl{};
    fl.l_type = uMode == QUIL_SF_LOCK_SHARED ? F_RDLCK : uMode == QUIL_SF_LOCK_EXCLUSIVE ? F_WRLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(off);
    // Cut so that start plus length stays within the signed range: with off 4096 and cb at the
    // 64-bit maximum the length becomes INT64_MAX - 4096.
    fl.l_len = off_t(std::min<uint64_t>(cb, uint64_t(INT64_MAX) - off));
    // Waiting blocks the calling thread until the range is free; an unlock is never made to wait.
    bool const fWait = (fFlags & QUIL_SF_LOCK_WAIT) && uMode != QUIL_SF_LOCK_CANCEL;
    if (fcntl(pHandle->fd, fWait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0)
        return VINF_SUCCESS;
    if (errno == EAGAIN || errno == EACCES)
        return VERR_FILE_LOCK_VIOLATION;
    // EBADF here means that the open mode does not suit the lock: a shared lock needs a descriptor
    // open for reading, an exclusive one a descriptor open for writing.
    return errno == EBADF ? VERR_FILE_LOCK_FAILED : sfHostErrno(errno);
}

// The first call reads the whole folder into the handle, and this and later calls hand out as many
// records as fit. The pattern therefore counts only until a listing has been taken; names created
// afterwards do not appear on this handle.
int Files::list(uint32_t cParms, QUILHGCMSVCPARM *paParms)
{
    Handle *pHandle = cParms == 8 ? handleOf(paParms[1], paParms[0].u.uint32) : nullptr;
    if (!pHandle)
        return VERR_INVALID_HANDLE;
    uint32_t fFlags = 0, cbBuf = 0, iResume = 0;
    void *pvBuf = nullptr;
    uint32_t cbParm = 0;
    if (RT_FAILURE(hgsvc::getU32(paParms[2], &fFlags)) || RT_FAILURE(hgsvc::getU32(paParms[3], &cbBuf))
        || RT_FAILURE(hgsvc::getBuffer(paParms[5], &pvBuf, &cbParm)) || cbBuf > cbParm
        || RT_FAILURE(hgsvc::getU32(paParms[6], &iResume)))
        return VERR_INVALID_PARAMETER;
    if (!pHandle->fDir)
        return VERR_NOT_A_DIRECTORY;
    if (!pHandle->fListed)
    {
        std::string pattern;
        if (paParms[4].type == QUIL_HGCM_SVC_PARM_PTR && paParms[4].u.pointer.size)
        {
            int rc = sfHostString(paParms[4], &pattern);
            if (RT_FAILURE(rc))
                return rc;
            // Only the text after the last backslash is the pattern: "docs\*.txt" leaves "*.txt".
            size_t const iSlash = pattern.find_last_of('\\');
            if (iSlash != std::string::npos)
                pattern = pattern.substr(iSlash + 1);
            // Taken literally, "*.*" would miss names without a dot, such as "README".
            if (pattern == "*.*")
                pattern = "*";
        }
        // A separate open gives the listing its own read position, and closedir can close it while
        // the handle's descriptor stays open.
        int fdDir = openat(pHandle->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR *pDir = fdDir >= 0 ? fdopendir(fdDir) : nullptr;
        if (!pDir)
        {
            if (fdDir >= 0)
                close(fdDir);
            return sfHostErrno(errno);
        }
        // readdir answers NULL both at the end and on an error; only errno tells them apart, and a
        // listing cut short must not reach the guest as a complete one.
        errno = 0;
        while (struct dirent *pEnt = readdir(pDir))
        {
            if (strcmp(pEnt->d_name, ".") && strcmp(pEnt->d_name, "..")
                && (pattern.empty() || sfHostMatch(pattern.c_str(), pEnt->d_name)))
                pHandle->entries.emplace_back(pEnt->d_name);
            errno = 0;
        }
        // Saved at once, since closedir may change errno.
        int const iErr = errno;
        closedir(pDir);
        if (iErr)
        {
            pHandle->entries.clear();
            return sfHostErrno(iErr);
        }
        // readdir gives no particular order; sorting by bytes makes the order repeatable.
        std::sort(pHandle->entries.begin(), pHandle->entries.end());
        pHandle->fListed = true;
    }
    auto *pb = static_cast<uint8_t *>(pvBuf);
    uint32_t off = 0, cEntries = 0;
    while (pHandle->iNext < pHandle->entries.size())
    {
        std::string const &name = pHandle->entries[pHandle->iNext];
        std::u16string name16;
        QUILSFOBJINFO info;
        // 0x7FFE units is the longest name whose counts fit 16 bits: the length is 0xFFFC and the
        // size 0xFFFE. One unit more would make the size 0x10000, which wraps to 0.
        if (!sfHostUtf16(name, &name16) || name16.size() > 0x7FFE || RT_FAILURE(sfHostStat(pHandle->fd, name.c_str(), &info)))
        {
            pHandle->iNext++;      // gone meanwhile, or a name the guest cannot take
            continue;
        }
        uint16_t const cbLength = uint16_t(name16.size() * 2);
        uint16_t const cbSize = uint16_t(cbLength + 2);
        // Records follow each other without padding. "a.txt" has length 10 and size 12, so it
        // takes the name offset + 4 + 12 bytes; the cleared bytes supply the terminating zero.
        uint32_t const cbEntry = QUIL_SF_DIRENTRY_NAME_OFFSET + 4 + cbSize;
        if (off + cbEntry > cbBuf)
            break;
        std::memset(pb + off, 0, cbEntry);
        std::memcpy(pb + off, &info, sizeof(info));
        std::memcpy(pb + off + QUIL_SF_DIRENTRY_NAME_OFFSET, &cbSize, 2);
        std::memcpy(pb + off + QUIL_SF_DIRENTRY_NAME_OFFSET + 2, &cbLength, 2);
        std::memcpy(pb + off + QUIL_SF_DIRENTRY_NAME_OFFSET + 4, name16.data(), cbLength);
        off += cbEntry;
        cEntries++;
        pHandle->iNext++;
        if (fFlags & QUIL_SF_LIST_RETURN_ONE)
            break;
    }
    hgsvc::setU32(paParms[3], off);
    hgsvc::setU32(paParms[7], cEntries);
    if (cEntries)
        return VINF_SUCCESS;
    // Nothing was handed out: either the list is used up, or the next record alone is larger than
    // the buffer and the guest must come back with more room.
    return pHandle->iNext >= pHandle->entries.size() ? VERR_NO_MORE_FILES : VERR_BUFFER_OVERFLOW;
}

// Queries volume or object information, or sets times, attributes or size. After a set it falls
// through to the query, so the guest gets back the state that really resulted.
int Files::information(const Share &share, uint32_t cParms, QUILHGCMSVCPARM *paParms)
{
    Handle *pHandle = cParms == 5 ? handleOf(paParms[1], paParms[0].u.uint32) : nullptr;
    if (!pHandle)
        return VERR_INVALID_HANDLE;
    uint32_t fFlags = 0, cb = 0;
    void *pv = nullptr;
    uint32_t cbBuf = 0;
    if (RT_FAILURE(hgsvc::getU32(paParms[2], &fFlags)) || RT_FAILURE(hgsvc::getU32(paParms[3], &cb))
        || RT_FAILURE(hgsvc::getBuffer(paParms[4], &pv, &cbBuf)) || cb > cbBuf)
        return VERR_INVALID_PARAMETER;
    // The flags are compared as a whole here and below, so a combination not named in this
    // function is refused.
    if (fFlags == QUIL_SF_INFO_VOLUME)
    {
        struct statvfs vfs;
        if (cb < sizeof(QUILSFVOLINFO))
            return VERR_INVALID_PARAMETER;
        if (fstatvfs(pHandle->fd, &vfs) != 0)
            return sfHostErrno(errno);
        QUILSFVOLINFO vol{};
        // f_blocks and f_bavail count in f_frsize units: 1000 blocks of 4096 bytes are 4096000
        // bytes. f_bsize serves when f_frsize is 0.
        uint64_t const cbUnit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
        vol.cbTotal = uint64_t(vfs.f_blocks) * cbUnit;
        vol.cbAvailable = uint64_t(vfs.f_bavail) * cbUnit;
        vol.cbAllocationUnit = uint32_t(cbUnit);
        vol.cbSector = 512;
        vol.uSerial = uint32_t(vfs.f_fsid);
        std::memcpy(pv, &vol, sizeof(vol));
        hgsvc::setU32(paParms[3], sizeof(vol));
        return VINF_SUCCESS;
    }
    if (cb < sizeof(QUILSFOBJINFO))
        return VERR_INVALID_PARAMETER;
    QUILSFOBJINFO info;
    std::memcpy(&info, pv, sizeof(info));
    if (fFlags == (QUIL_SF_INFO_SET | QUIL_SF_INFO_FILE))
    {
        if (!share.fWritable)
            return VERR_WRITE_PROTECT;
        struct timespec aTimes[2];
        // A time of 0 means "leave as it is"; UTIME_OMIT tells futimens so. Otherwise the value
        // splits into seconds and the rest: 1000000005 becomes 1 s and 5 ns.
        aTimes[0] = info.AccessTime ? timespec{time_t(info.AccessTime / 1000000000), long(info.AccessTime % 1000000000)}
                                    : timespec{0, UTIME_OMIT};
        aTimes[1] = info.ModificationTime
                        ? timespec{time_t(info.ModificationTime / 1000000000), long(info.ModificationTime % 1000000000)}
                        : timespec{0, UTIME_OMIT};
        if ((info.AccessTime || info.ModificationTime) && futimens(pHandle->fd, aTimes) != 0)
            return sfHostErrno(errno);
        struct stat st;
        // An empty upper half means that the guest sent no attributes, so the permissions stay.
        // Folders keep theirs in any case.
        if ((info.fMode >> 16) && !pHandle->fDir && fstat(pHandle->fd, &st) == 0)
        {
            // Read-only clears all three write bits, 0644 to 0444; lifting it gives back only the
            // owner's, 0444 to 0644.
            mode_t const uMode = (info.fMode & QUIL_SF_MODE_READONLY) ? (st.st_mode & ~0222) : (st.st_mode | 0200);
            if (fchmod(pHandle->fd, uMode & 07777) != 0)
                return sfHostErrno(errno);
        }
    }
    else if (fFlags == (QUIL_SF_INFO_SET | QUIL_SF_INFO_SIZE))
    {
        if (!share.fWritable)
            return VERR_WRITE_PROTECT;
        // The negative size is tested first, so ftruncate never sees it. A larger size extends the
        // file with zeros.
        if (info.cbObject < 0 || ftruncate(pHandle->fd, off_t(info.cbObject)) != 0)
            return info.cbObject < 0 ? VERR_INVALID_PARAMETER : sfHostErrno(errno);
    }
    else if (fFlags != QUIL_SF_INFO_FILE)
        return VERR_INVALID_PARAMETER;
    int rc = sfHostStat(pHandle->fd, nullptr, &info);
    if (RT_FAILURE(rc))
        return rc;
    std::memcpy(pv, &info, sizeof(info));
    hgsvc::setU32(paParms[3], sizeof(info));
    return VINF_SUCCESS;
}

int Files::remove(const Share &share, uint32_t cParms, QUILHGCMSVCPARM *paParms)
{
    std::string path;
    uint32_t fFlags = 0;
    // A wrong count sets rc to a failure, and the next test then stops before it touches
    // paParms[2].
    int rc = cParms == 3 ? sfHostString(paParms[1], &path) : VERR_INVALID_PARAMETER;
    if (RT_FAILURE(rc) || RT_FAILURE(hgsvc::getU32(paParms[2], &fFlags)))
        return VERR_INVALID_PARAMETER;
    SfHostFd parent;
    std::string leaf;
    rc = sfHostResolve(share, path, &parent, &leaf);
    if (RT_FAILURE(rc))
        return rc;
    if (leaf.empty())
        return VERR_ACCESS_DENIED;      // the share's own folder
    if (!share.fWritable)
        return VERR_WRITE_PROTECT;
    // unlinkat does not follow the leaf, so a link is removed itself and its target stays. With
    // AT_REMOVEDIR the folder must be empty.
    if (unlinkat(parent.get(), leaf.c_str(), (fFlags & QUIL_SF_REMOVE_DIR) ? AT_REMOVEDIR : 0) != 0)
        return sfHostErrno(errno);
    return VINF_SUCCESS;
}

int Files::rename(const Share &share, uint32_t cParms, QUILHGCMSVCPARM *paParms)
{
    std::string src, dst;
    uint32_t fFlags = 0;
    if (cParms != 4 || RT_FAILURE(sfHostString(paParms[1], &src)) || RT_FAILURE(sfHostString(paParms[2], &dst))
        || RT_FAILURE(hgsvc::getU32(paParms[3], &fFlags)))
        return VERR_INVALID_PARAMETER;
    SfHostFd srcParent, dstParent;
    std::string srcLeaf, dstLeaf;
    int rc = sfHostResolve(share, src, &srcParent, &srcLeaf);
    if (RT_SUCCESS(rc))
        rc = sfHostResolve(share, dst, &dstParent, &dstLeaf);
    if (RT_FAILURE(rc))
        return rc;
    if (srcLeaf.empty() || dstLeaf.empty())
        return VERR_ACCESS_DENIED;
    if (!share.fWritable)
        return VERR_WRITE_PROTECT;
    // The kernel checks for an existing target as part of the rename, so no other process can slip
    // one in between; it then answers EEXIST, which becomes VERR_ALREADY_EXISTS.
    unsigned const fRename = (fFlags & QUIL_SF_RENAME_REPLACE_IF_EXISTS) ? 0 : RENAME_NOREPLACE;
    if (renameat2(srcParent.get(), srcLeaf.c_str(), dstParent.get(), dstLeaf.c_str(), fRename) != 0)
        return sfHostErrno(errno);
    return VINF_SUCCESS;
}

int Files::readLink(const Share &share, uint32_t cParms, QUILHGCMSVCPARM *paParms)
{
    std::string path;
    void *pv = nullptr;
    uint32_t cb = 0;
    if (cParms != 3 || RT_FAILURE(sfHostString(paParms[1], &path)) || RT_FAILURE(hgsvc::getBuffer(paParms[2], &pv, &cb, 1)))
        return VERR_INVALID_PARAMETER;
    SfHostFd parent;
    std::string leaf;
    int rc = sfHostResolve(share, path, &parent, &leaf);
    if (RT_FAILURE(rc))
        return rc;
    // One byte is kept for the terminator, which readlinkat does not write. "." for the share's
    // folder is not a link and yields EINVAL.
    ssize_t cbLink = readlinkat(parent.get(), leaf.empty() ? "." : leaf.c_str(), static_cast<char *>(pv), cb - 1);
    if (cbLink < 0)
        return errno == EINVAL ? VERR_NOT_SYMLINK : sfHostErrno(errno);
    static_cast<char *>(pv)[cbLink] = '\0';
    // readlinkat cuts a long target without telling, so a full buffer is answered as too small.
    // With 16 bytes a target of 14 succeeds, while one of 15 or more answers the overflow.
    return size_t(cbLink) == cb - 1 ? VERR_BUFFER_OVERFLOW : VINF_SUCCESS;
}

int Files::symlink(const Share &share, uint32_t cParms, QUILHGCMSVCPARM *paParms)
{
    std::string path, target;
    QUILSFOBJINFO *pInfo = nullptr;
    if (cParms != 4 || RT_FAILURE(sfHostString(paParms[1], &path)) || RT_FAILURE(sfHostString(paParms[2], &target))
        || !sfHostRecord(paParms[3], &pInfo))
        return VERR_INVALID_PARAMETER;
    if (!m_fSymlinks)
        return VERR_NOT_SUPPORTED;
    if (!share.fWritable)
        return VERR_WRITE_PROTECT;
    SfHostFd parent;
    std::string leaf;
    int rc = sfHostResolve(share, path, &parent, &leaf);
    if (RT_FAILURE(rc))
        return rc;
    if (leaf.empty())
        return VERR_ALREADY_EXISTS;
    // The target is stored as text and not resolved; only its separators are changed to the
    // host's.
    std::replace(target.begin(), target.end(), '\\', '/');
    if (symlinkat(target.c_str(), parent.get(), leaf.c_str()) != 0)
        return sfHostErrno(errno);
    QUILSFOBJINFO info;
    // The record describes the new link itself, since sfHostStat does not follow a name. If this
    // fails the link remains and the failure is returned.
    rc = sfHostStat(parent.get(), leaf.c_str(), &info);
    if (RT_SUCCESS(rc))
        std::memcpy(pInfo, &info, sizeof(info));
    return rc;
}

} // namespace sfhost
