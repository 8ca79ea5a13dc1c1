// Extracting a pack into a private folder, and removing folders, on descriptors only.
//
// Linux notes:
// - Every place is opened with openat2 beneath the extraction folder, with symbolic and
//   "magic" links refused (RESOLVE_BENEATH, RESOLVE_NO_SYMLINKS, RESOLVE_NO_MAGICLINKS) and
//   O_NOFOLLOW; files are created with O_EXCL, so no member can write through another's place.
// - Modes are the pack's only in the executable bits: 0755 or 0644, set with fchmod so that
//   the umask does not matter; the owner is the helper's effective user.
#include "pack-extract.h"

#include <main/ext-pack-handles.h>
#include <main/ext-pack-util.h>

#include <win/fd.h>

#include <rt/err.h>
#include <rt/format.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Writes a pack's members beneath an open folder, and removes folder trees. extPackForEachMember
// reads the archive and hands each member to a callback; for extraction that is
// PackExtraction::member, which splits the name, walks or makes the parent folders one component
// at a time and then copies the file. One PackExtraction serves the whole pack, so its list of
// folders made is complete when syncFolders runs after the last member. Removal shares none of
// this state: extractRemoveAt recurses from one folder descriptor to the next.
constexpr size_t kcbExtractChunk = 256 * 1024;
/** Deeper trees than a pack's names allow are none of ours. */
constexpr unsigned kcExtractMaxDepth = 256;

// Reads errno, so the calls to fail() take it as an argument: it is evaluated before fail()
// formats its text.
int extractErrnoStatus() noexcept
{
    return RTErrConvertFromErrno(static_cast<unsigned>(errno));
}

/** pszPath beneath fdDir, no link anywhere on the way or at the end; -1 with errno. */
int extractOpenBeneath(int fdDir, const char *pszPath, uint64_t fFlags, mode_t fMode = 0) noexcept
{
    open_how How = {};
    How.flags = fFlags | O_CLOEXEC | O_NOFOLLOW;
    // openat2, unlike open, fails with EINVAL when a mode is given without a flag that creates
    // something.
    How.mode = (fFlags & O_CREAT) ? fMode : 0;
    How.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd;
    do
        fd = ::syscall(SYS_openat2, fdDir, pszPath, &How, sizeof(How));
    while (fd < 0 && errno == EINTR);
    return static_cast<int>(fd);
}

/** Why a member name is not extracted, or null; its places in raComponents (no empty or "."). */
const char *extractSplitName(const char *pszName, std::vector<std::string> &raComponents)
{
    if (pszName[0] == '/')
        return "an absolute name";
    // Any two dots in a row are refused, so a harmless-looking "a..b" is turned down as well as
    // "../b".
    if (std::strstr(pszName, ".."))
        return "'..' in the name";
    std::string_view svRest(pszName);
    while (!svRest.empty())
    {
        // "./lib//a.so" splits into ".", "lib", "" and "a.so", and leaves the components "lib" and
        // "a.so".
        size_t const offSlash = svRest.find('/');
        std::string_view const svPart = svRest.substr(0, offSlash);
        svRest = offSlash == std::string_view::npos ? std::string_view() : svRest.substr(offSlash + 1);
        if (!svPart.empty() && svPart != ".")
            raComponents.emplace_back(svPart);
    }
    return nullptr;
}

/** The extraction of one pack: its folder, the folders made so far and the copy buffer. */
class PackExtraction
{
public:
    // Borrows both: the descriptor and the string must outlive the object, and the descriptor is
    // not closed here.
    PackExtraction(int fdRoot, std::string &rstrError) : m_fdRoot(fdRoot), m_rstrError(rstrError) {}

    int member(const char *pszName, RTVFSOBJTYPE enmType, RTVFSOBJ hObj);
    /** Syncs the folders made and the extraction folder. */
    int syncFolders();

private:
    // refuse() and fail() hand vrc back, so a caller can set the reason and return in one
    // statement. refuse() is for members the rules turn down, fail() for operations that went
    // wrong.
    int refuse(int vrc, const char *pszName, const char *pszWhy)
    {
        m_rstrError = std::string("Refusing to extract '") + pszName + "': " + pszWhy;
        return vrc;
    }
    int fail(int vrc, const char *pszName, const char *pszWhat)
    {
        char szStatus[128];
        RTStrPrintf(szStatus, sizeof(szStatus), "%Rrc", vrc);
        m_rstrError = std::string(pszWhat) + " '" + pszName + "' failed: " + szStatus;
        return vrc;
    }
    /** The folder raComponents[0..cFolders) beneath the root, made where missing, open in rFd. */
    int openFolders(const char *pszName, const std::vector<std::string> &raComponents, size_t cFolders, win::Fd &rFd);
    int writeFile(const char *pszName, int fdParent, const std::string &strLeaf, RTVFSOBJ hObj, RTFMODE fMode);

    int const m_fdRoot;
    std::string &m_rstrError;
    // Paths relative to m_fdRoot, in the order they were made, so a parent comes before its
    // children.
    std::vector<std::string> m_aFoldersMade;
    // Allocated for the first file and reused for the later ones.
    std::unique_ptr<uint8_t[]> m_pbBuf;
};

// Nothing is created until the name and the type have passed, so a refused member leaves no
// folders behind for those reasons.
int PackExtraction::member(const char *pszName, RTVFSOBJTYPE enmType, RTVFSOBJ hObj)
{
    std::vector<std::string> aComponents;
    if (const char *pszWhy = extractSplitName(pszName, aComponents))
        return refuse(VERR_INVALID_NAME, pszName, pszWhy);

    RTFSOBJINFO ObjInfo;
    int vrc = RTVfsObjQueryInfo(hObj, &ObjInfo, RTFSOBJATTRADD_NOTHING);
    if (RT_FAILURE(vrc))
        return fail(vrc, pszName, "Reading the information of");
    // The object's type and its mode bits must agree. A symbolic link or a device matches neither
    // pair and is refused below.
    bool const fFolder = (enmType == RTVFSOBJTYPE_DIR || enmType == RTVFSOBJTYPE_BASE)
                         && RTFS_IS_DIRECTORY(ObjInfo.Attr.fMode);
    bool const fFile = (enmType == RTVFSOBJTYPE_IO_STREAM || enmType == RTVFSOBJTYPE_FILE)
                       && RTFS_IS_FILE(ObjInfo.Attr.fMode);
    if (!fFolder && !fFile)
        return refuse(VERR_UNEXPECTED_FS_OBJ_TYPE, pszName, "not a file or folder");
    // A name such as "./" stands for the extraction folder itself, which exists already. A file
    // with such a name has no place to go.
    if (aComponents.empty())
        return fFolder ? VINF_SUCCESS : refuse(VERR_INVALID_NAME, pszName, "a file without a name");

    win::Fd Parent;
    // For a folder every component is opened or made, for a file all but the last: both the folder
    // "a/b" and the file "a/b/c" give two.
    vrc = openFolders(pszName, aComponents, fFolder ? aComponents.size() : aComponents.size() - 1, Parent);
    if (RT_FAILURE(vrc) || fFolder)
        return vrc;
    // A file at the top level opens no folder, so Parent is still empty and the root takes its
    // place.
    return writeFile(pszName, Parent.get() >= 0 ? Parent.get() : m_fdRoot, aComponents.back(), hObj,
                     ObjInfo.Attr.fMode);
}

int PackExtraction::openFolders(const char *pszName, const std::vector<std::string> &raComponents, size_t cFolders,
                                win::Fd &rFd)
{
    std::string strPath;
    for (size_t i = 0; i < cFolders; i++)
    {
        int const fdParent = rFd.get() >= 0 ? rFd.get() : m_fdRoot;
        const char *const pszComponent = raComponents[i].c_str();
        if (!strPath.empty())
            strPath += '/';
        strPath += raComponents[i];
        // EEXIST is the usual case for shared parents: "a/c" after "a/b" finds "a" there. The open
        // below then decides whether it really is a folder.
        bool const fMade = ::mkdirat(fdParent, pszComponent, 0700) == 0;
        if (!fMade && errno != EEXIST)
            return fail(extractErrnoStatus(), pszName, "Making a folder for");
        int const fd = extractOpenBeneath(fdParent, pszComponent, O_RDONLY | O_DIRECTORY);
        // ENOTDIR comes from a file in the place, ELOOP from a link; neither is replaced.
        if (fd < 0)
        {
            // A file (or anything else) has the place already.
            if (errno == ENOTDIR || errno == ELOOP || errno == EXDEV)
                return refuse(VERR_ALREADY_EXISTS, pszName, "its place is taken");
            return fail(extractErrnoStatus(), pszName, "Opening a folder for");
        }
        // The new folder becomes the parent for the next component; fdParent must not be used
        // after this.
        rFd.reset(fd);
        // A folder found in place keeps its mode and is not listed a second time. mkdirat's mode
        // is subject to the umask, hence the fchmod.
        if (fMade)
        {
            if (::fchmod(fd, 0755) != 0)
                return fail(extractErrnoStatus(), pszName, "Setting the mode of a folder for");
            m_aFoldersMade.push_back(strPath);
        }
    }
    return VINF_SUCCESS;
}

int PackExtraction::writeFile(const char *pszName, int fdParent, const std::string &strLeaf, RTVFSOBJ hObj,
                              RTFMODE fMode)
{
    // O_EXCL: two names of one place ("a/b", "a/./b") cannot both be written.
    win::Fd File(extractOpenBeneath(fdParent, strLeaf.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
    if (File.get() < 0)
    {
        if (errno == EEXIST)
            return refuse(VERR_ALREADY_EXISTS, pszName, "its place is taken");
        return fail(extractErrnoStatus(), pszName, "Creating");
    }
    // nothrow turns a failed allocation into a status that names the member, instead of an
    // exception.
    if (!m_pbBuf)
    {
        m_pbBuf.reset(new (std::nothrow) uint8_t[kcbExtractChunk]);
        if (!m_pbBuf)
            return fail(VERR_NO_MEMORY, pszName, "Writing");
    }
    ExtPackIosRef Ios(RTVfsObjToIoStream(hObj));
    for (;;)
    {
        size_t cbRead = 0;
        int const vrc = RTVfsIoStrmRead(Ios.get(), m_pbBuf.get(), kcbExtractChunk, &cbRead);
        if (RT_FAILURE(vrc))
            return fail(vrc, pszName, "Reading");
        // write may take less than asked: if 100000 of 262144 bytes go out, the next pass writes
        // the remaining 162144 from offset 100000.
        for (size_t off = 0; off < cbRead;)
        {
            ssize_t const cbWritten = ::write(File.get(), m_pbBuf.get() + off, cbRead - off);
            if (cbWritten < 0 && errno == EINTR)
                continue;
            // A write of 0 bytes sets no errno, so it gets a status of its own; carrying on could
            // loop forever.
            if (cbWritten <= 0)
                return fail(cbWritten < 0 ? extractErrnoStatus() : VERR_WRITE_ERROR, pszName, "Writing");
            off += static_cast<size_t>(cbWritten);
        }
        // Tested only after the writing, because the read that reports the end may also have
        // delivered the last bytes.
        if (vrc == VINF_EOF)
            break;
    }
    // Any execute bit makes an executable; setuid, setgid and sticky bits are dropped.
    mode_t const fNewMode = (fMode & 0111) ? 0755 : 0644;
    // 04750 becomes 0755 and 0600 becomes 0644. The mode is set before the sync so that the sync
    // covers it too; until then the file is 0600.
    if (::fchmod(File.get(), fNewMode) != 0 || ::fsync(File.get()) != 0)
        return fail(extractErrnoStatus(), pszName, "Finishing");
    return VINF_SUCCESS;
}

// Syncing a file does not promise that its entry in the folder reaches the disk, so the folders
// need their own sync, once all entries are made.
int PackExtraction::syncFolders()
{
    for (std::string const &strPath : m_aFoldersMade)
    {
        // Opened again by path, so that no descriptor has to stay open for each folder during the
        // extraction.
        win::Fd Folder(extractOpenBeneath(m_fdRoot, strPath.c_str(), O_RDONLY | O_DIRECTORY));
        if (Folder.get() < 0 || ::fsync(Folder.get()) != 0)
            return fail(extractErrnoStatus(), strPath.c_str(), "Syncing");
    }
    if (::fsync(m_fdRoot) != 0)
        return fail(extractErrnoStatus(), ".", "Syncing");
    return VINF_SUCCESS;
}

// Removes one entry, and for a folder its content first. An entry that has vanished counts as
// removed, whichever step notices it.
int extractRemoveAt(int fdDir, const char *pszName, unsigned cDepth) noexcept
{
    struct stat St;
    if (::fstatat(fdDir, pszName, &St, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? VINF_SUCCESS : extractErrnoStatus();
    // The entry was looked at without following links, so a link to a folder lands here and only
    // the link goes.
    if (!S_ISDIR(St.st_mode))
        return ::unlinkat(fdDir, pszName, 0) == 0 || errno == ENOENT ? VINF_SUCCESS : extractErrnoStatus();
    // Each level keeps a descriptor open and uses stack. The starting name has depth 0, so a
    // folder at depth 255 is still entered and one at 256 is not.
    if (cDepth >= kcExtractMaxDepth)
        return VERR_TOO_MUCH_DATA;

    // O_NOFOLLOW makes the open fail if the name has turned into a link since the look above.
    int const fd = ::openat(fdDir, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return extractErrnoStatus();
    // On success the stream owns fd and closedir closes it; only the failure path closes it
    // directly.
    DIR *pDir = ::fdopendir(fd);
    if (!pDir)
    {
        ::close(fd);
        return extractErrnoStatus();
    }
    int vrc = VINF_SUCCESS;
    // The function is noexcept, so a bad_alloc leaving it would end the program. Caught here, it
    // becomes a status and the folder stream is still closed.
    try
    {
        // The names first: removing entries while reading the folder may skip some.
        std::vector<std::string> aNames;
        while (dirent *pEntry = ::readdir(pDir))
            if (std::strcmp(pEntry->d_name, ".") != 0 && std::strcmp(pEntry->d_name, "..") != 0)
                aNames.emplace_back(pEntry->d_name);
        // After the first failure the remaining names are left alone, and the folder itself stays,
        // as it cannot be empty.
        for (std::string const &strName : aNames)
            if (RT_SUCCESS(vrc))
                vrc = extractRemoveAt(::dirfd(pDir), strName.c_str(), cDepth + 1);
    }
    catch (const std::bad_alloc &)
    {
        vrc = VERR_NO_MEMORY;
    }
    ::closedir(pDir);
    if (RT_SUCCESS(vrc) && ::unlinkat(fdDir, pszName, AT_REMOVEDIR) != 0 && errno != ENOENT)
        vrc = extractErrnoStatus();
    return vrc;
}

} // namespace

int extPackForEachMember(RTFILEHANDLE hTarball, std::string &rstrError,
                         const std::function<int(const char *pszName, RTVFSOBJTYPE enmType, RTVFSOBJ hObj)> &fnMember)
{
    char szError[8192];
    ExtPackFssRef TarFss;
    int vrc = openExtPackTarFsStream(hTarball, szError, sizeof(szError), TarFss.put());
    if (RT_FAILURE(vrc))
    {
        rstrError = szError;
        return vrc;
    }
    for (;;)
    {
        // Name and object are fresh on each pass and belong to it; fnMember must copy whatever it
        // wants to keep.
        char *pszName = nullptr;
        RTVFSOBJTYPE enmType = RTVFSOBJTYPE_INVALID;
        ExtPackObjRef Obj;
        vrc = RTVfsFsStrmNext(TarFss.get(), &pszName, &enmType, Obj.put());
        // The end of the archive arrives as a failure status, so it has to be tested before
        // RT_FAILURE.
        if (vrc == VERR_EOF)
            return VINF_SUCCESS;
        if (RT_FAILURE(vrc))
        {
            char szStatus[128];
            RTStrPrintf(szStatus, sizeof(szStatus), "%Rrc", vrc);
            rstrError = std::string("Reading the pack failed: ") + szStatus;
            return vrc;
        }
        ExtPackMemberName const pNameOwner(pszName);
        // No text is added for a failure here: the callback sets rstrError itself.
        vrc = fnMember(pszName, enmType, Obj.get());
        if (RT_FAILURE(vrc))
            return vrc;
    }
}

int extPackExtractTarball(RTFILEHANDLE hTarball, int fdDir, std::string &rstrError)
{
    try
    {
        PackExtraction Extraction(fdDir, rstrError);
        int const vrc = extPackForEachMember(hTarball, rstrError, [&](const char *pszName, RTVFSOBJTYPE enmType,
                                                                      RTVFSOBJ hObj) {
            return Extraction.member(pszName, enmType, hObj);
        });
        // Syncs only after every member has been written. After a failure the caller is left to
        // remove the partial folder.
        return RT_SUCCESS(vrc) ? Extraction.syncFolders() : vrc;
    }
    catch (const std::bad_alloc &)
    {
        rstrError = "Out of memory";
        return VERR_NO_MEMORY;
    }
}

int extPackRemoveTree(int fdDir, const char *pszName) noexcept
{
    return extractRemoveAt(fdDir, pszName, 0);
}
