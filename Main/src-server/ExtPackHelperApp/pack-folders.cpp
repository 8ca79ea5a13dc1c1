// The install helper's install, uninstall and clean-up below the base folder, each step on the
// base folder's descriptor.
//
// Linux notes:
// - The pack file is copied once into an unlinked file of the helper's own (O_TMPFILE in the
//   base folder), and only that copy is checked and extracted: nothing keeps other writers
//   off the original, so it could change between the check and the extraction.
// - Folders change places with renameat2 and RENAME_NOREPLACE: nothing already there is ever
//   replaced. The base folder is synced after each rename.
// - A pack's folder in other letter case counts as the pack's (the manager finds it so).
#include "pack-folders.h"

#include "helper-options.h"
#include "pack-extract.h"
#include "pack-signature.h"

#include <main/ext-pack-handles.h>
#include <main/ext-pack-util.h>

#include <win/fd.h>

#include <rt/err.h>
#include <rt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kszFoldersInst[] = "inst";
constexpr char kszFoldersOld[] = "old";
constexpr char kszFoldersDel[] = "del";
constexpr size_t kcchFoldersSuffix = 6;
constexpr size_t kcbFoldersCopyChunk = 1024 * 1024;

struct FoldersDirClose
{
    void operator()(DIR *p) const noexcept { ::closedir(p); }
};

int foldersErrnoStatus() noexcept
{
    return RTErrConvertFromErrno(static_cast<unsigned>(errno));
}

/** rstrError = the text with "%Rrc" of vrc after it; returns vrc. */
int foldersFail(int vrc, std::string &rstrError, const std::string &strWhat)
{
    char szStatus[128];
    RTStrPrintf(szStatus, sizeof(szStatus), "%Rrc", vrc);
    rstrError = strWhat + ": " + szStatus;
    return vrc;
}

/** The base folder, open; with fCreate made (0755) when missing. */
int foldersOpenBase(const std::string &strBaseDir, bool fCreate, win::Fd &rBase, std::string &rstrError)
{
    if (fCreate && ::mkdir(strBaseDir.c_str(), 0755) == 0)
        ::chmod(strBaseDir.c_str(), 0755); // whatever the umask
    rBase.reset(::open(strBaseDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (rBase.get() < 0)
        return foldersFail(foldersErrnoStatus(), rstrError, "Cannot open the base folder '" + strBaseDir + "'");
    return VINF_SUCCESS;
}

/** The pack's mangled name and the base folder, open (with fCreate made when missing). */
int foldersOpenForPack(const HelperOptions &rOpts, bool fCreate, std::string &rstrMangled, win::Fd &rBase,
                       std::string &rstrError)
{
    std::optional<RTCString> const strMangledName = mangleExtPackName(rOpts.strName.c_str());
    if (!strMangledName)
        return foldersFail(VERR_INVALID_NAME, rstrError, "Invalid extension pack name");
    rstrMangled = strMangledName->c_str();
    return foldersOpenBase(rOpts.strBaseDir, fCreate, rBase, rstrError);
}

/** The names in the base folder. */
std::vector<std::string> foldersList(int fdBase)
{
    std::vector<std::string> aNames;
    int const fdDup = ::fcntl(fdBase, F_DUPFD_CLOEXEC, 0);
    if (fdDup < 0)
        return aNames;
    std::unique_ptr<DIR, FoldersDirClose> const pDir(::fdopendir(fdDup));
    if (!pDir)
    {
        ::close(fdDup);
        return aNames;
    }
    ::rewinddir(pDir.get());
    while (dirent *pEntry = ::readdir(pDir.get()))
        if (std::strcmp(pEntry->d_name, ".") != 0 && std::strcmp(pEntry->d_name, "..") != 0)
            aNames.emplace_back(pEntry->d_name);
    return aNames;
}

bool foldersIsFolder(int fdBase, const char *pszName) noexcept
{
    struct stat St;
    return ::fstatat(fdBase, pszName, &St, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(St.st_mode);
}

/** The pack's folder: its mangled name, else the first folder of that name in other letter case; empty when none. */
std::string foldersFindPack(int fdBase, const std::string &strMangled)
{
    if (foldersIsFolder(fdBase, strMangled.c_str()))
        return strMangled;
    for (std::string const &strName : foldersList(fdBase))
        if (!::strcasecmp(strName.c_str(), strMangled.c_str()) && foldersIsFolder(fdBase, strName.c_str()))
            return strName;
    return std::string();
}

/** "<mangled>-<kind>-" and six random letters or digits. */
std::string foldersWorkName(const std::string &strMangled, const char *pszKind)
{
    static const char s_szChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    uint8_t abRandom[kcchFoldersSuffix] = {};
    if (::getrandom(abRandom, sizeof(abRandom), 0) != static_cast<ssize_t>(sizeof(abRandom)))
        for (uint8_t &b : abRandom)
            b = static_cast<uint8_t>(std::rand());
    std::string strName = strMangled + "-" + pszKind + "-";
    for (uint8_t b : abRandom)
        strName += s_szChars[b % (sizeof(s_szChars) - 1)];
    return strName;
}

/** Whether pszName is one of the helper's working folders; its pack's mangled name and kind. */
bool foldersParseWorkName(const char *pszName, std::string &rstrMangled, std::string &rstrKind)
{
    std::string_view const svName(pszName);
    size_t const offDash = svName.find('-');
    if (offDash == std::string_view::npos)
        return false;
    std::string_view const svRest = svName.substr(offDash + 1);
    size_t const offDash2 = svRest.find('-');
    if (offDash2 == std::string_view::npos)
        return false;
    std::string_view const svKind = svRest.substr(0, offDash2);
    std::string_view const svSuffix = svRest.substr(offDash2 + 1);
    if ((svKind != kszFoldersInst && svKind != kszFoldersOld && svKind != kszFoldersDel)
        || svSuffix.size() != kcchFoldersSuffix)
        return false;
    for (char ch : svSuffix)
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')))
            return false;
    rstrMangled.assign(svName.substr(0, offDash));
    rstrKind.assign(svKind);
    return isValidMangledExtPackName(rstrMangled.c_str());
}

/** A new private folder "<mangled>-inst-XXXXXX" in the base folder. */
int foldersMakeWorkFolder(int fdBase, const std::string &strMangled, std::string &rstrName, std::string &rstrError)
{
    for (unsigned iTry = 0; iTry < 100; iTry++)
    {
        rstrName = foldersWorkName(strMangled, kszFoldersInst);
        if (::mkdirat(fdBase, rstrName.c_str(), 0700) == 0)
            return VINF_SUCCESS;
        if (errno != EEXIST)
            break;
    }
    return foldersFail(foldersErrnoStatus(), rstrError, "Cannot make a folder to extract into");
}

/** Moves pszFrom of the base folder to a new "<mangled>-<kind>-XXXXXX"; -1 with errno. */
int foldersMoveToWorkName(int fdBase, const std::string &strFrom, const std::string &strMangled, const char *pszKind,
                          std::string &rstrName)
{
    for (unsigned iTry = 0; iTry < 100; iTry++)
    {
        rstrName = foldersWorkName(strMangled, pszKind);
        if (::renameat2(fdBase, strFrom.c_str(), fdBase, rstrName.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        if (errno != EEXIST)
            break;
    }
    return -1;
}

/** The pack file, once, into an unlinked file of the helper's own in the base folder. */
int foldersCopyTarball(const std::string &strTarball, int fdBase, win::Fd &rCopy, std::string &rstrError)
{
    win::Fd Source;
    int fdSource = STDIN_FILENO;
    if (strTarball != kszHelperTarballStdin)
    {
        // Not waiting for a FIFO's writer, and only a regular file.
        Source.reset(::open(strTarball.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (Source.get() < 0)
            return foldersFail(foldersErrnoStatus(), rstrError, "Cannot open '" + strTarball + "'");
        struct stat St;
        if (::fstat(Source.get(), &St) != 0 || !S_ISREG(St.st_mode))
        {
            rstrError = "Not a regular file: " + strTarball;
            return VERR_NOT_A_FILE;
        }
        ::fcntl(Source.get(), F_SETFL, ::fcntl(Source.get(), F_GETFL) & ~O_NONBLOCK);
        fdSource = Source.get();
    }

    rCopy.reset(::openat(fdBase, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (rCopy.get() < 0)
        return foldersFail(foldersErrnoStatus(), rstrError, "Cannot make a private copy of the pack file");
    std::unique_ptr<char[]> pchBuf(new (std::nothrow) char[kcbFoldersCopyChunk]);
    if (!pchBuf)
        return foldersFail(VERR_NO_MEMORY, rstrError, "Cannot copy the pack file");
    for (;;)
    {
        ssize_t const cbRead = ::read(fdSource, pchBuf.get(), kcbFoldersCopyChunk);
        if (cbRead < 0 && errno == EINTR)
            continue;
        if (cbRead < 0)
            return foldersFail(foldersErrnoStatus(), rstrError, "Cannot read the pack file");
        if (cbRead == 0)
            break;
        for (ssize_t off = 0; off < cbRead;)
        {
            ssize_t const cbWritten = ::write(rCopy.get(), pchBuf.get() + off, static_cast<size_t>(cbRead - off));
            if (cbWritten < 0 && errno == EINTR)
                continue;
            if (cbWritten <= 0)
                return foldersFail(cbWritten < 0 ? foldersErrnoStatus() : VERR_WRITE_ERROR, rstrError,
                                   "Cannot copy the pack file");
            off += cbWritten;
        }
    }
    if (::lseek(rCopy.get(), 0, SEEK_SET) != 0)
        return foldersFail(foldersErrnoStatus(), rstrError, "Cannot copy the pack file");
    return VINF_SUCCESS;
}

/** A standard member's bytes (the checks held it below 1 MiB). */
int foldersReadMember(RTVFSOBJ hObj, std::string &rstrContent)
{
    ExtPackIosRef Ios(RTVfsObjToIoStream(hObj));
    char achBuf[16384];
    for (;;)
    {
        size_t cbRead = 0;
        int const vrc = RTVfsIoStrmRead(Ios.get(), achBuf, sizeof(achBuf), &cbRead);
        if (RT_FAILURE(vrc))
            return vrc;
        if (rstrContent.size() + cbRead >= kcbExtPackStandardMemberMax)
            return VERR_OUT_OF_RANGE;
        rstrContent.append(achBuf, cbRead);
        if (vrc == VINF_EOF)
            return VINF_SUCCESS;
    }
}

/** The manifest's and the signature's bytes, and the names of all file members. */
int foldersReadSignedParts(RTFILEHANDLE hFile, std::string &rstrManifest, std::string &rstrSignature,
                           std::vector<std::string> &raFiles, std::string &rstrError)
{
    return extPackForEachMember(hFile, rstrError, [&](const char *pszName, RTVFSOBJTYPE enmType, RTVFSOBJ hObj) {
        if (enmType != RTVFSOBJTYPE_IO_STREAM && enmType != RTVFSOBJTYPE_FILE)
            return VINF_SUCCESS;
        const char *const pszAdjName = pszName[0] == '.' && pszName[1] == '/' ? pszName + 2 : pszName;
        int vrc = VINF_SUCCESS;
        if (!std::strcmp(pszAdjName, kszExtPackManifestName))
            vrc = foldersReadMember(hObj, rstrManifest);
        else if (!std::strcmp(pszAdjName, kszExtPackSignatureName))
            vrc = foldersReadMember(hObj, rstrSignature);
        else
            raFiles.emplace_back(pszAdjName);
        if (RT_FAILURE(vrc))
            foldersFail(vrc, rstrError, std::string("Reading '") + pszAdjName + "' failed");
        return vrc;
    });
}

/**
 * The checks of the private copy: the pack's own checks with the expected name, then the
 * signature over the manifest, then a SHA256 line for every file (a manifest that gives only
 * sizes matches in the checks but would leave the files' content unsigned).
 */
int foldersCheckPack(RTFILEHANDLE hFile, const HelperOptions &rOpts, std::string &rstrError)
{
    char szError[8192];
    int vrc = validateExtPackTarball(hFile, rOpts.strName.c_str(), szError, sizeof(szError), nullptr, nullptr);
    if (RT_FAILURE(vrc))
    {
        if (szError[0])
            rstrError = szError;
        else
            foldersFail(vrc, rstrError, "The pack file failed its checks");
        return vrc;
    }

    std::string strManifest, strSignature;
    std::vector<std::string> aFiles;
    vrc = foldersReadSignedParts(hFile, strManifest, strSignature, aFiles, rstrError);
    if (RT_FAILURE(vrc))
        return vrc;
    vrc = extPackVerifySignature(strManifest, strSignature, rOpts.strCertDir.c_str(), rstrError);
    if (RT_FAILURE(vrc))
        return vrc;

    ExtPackManifestRef Signed;
    ExtPackVfsFileRef ManifestFile;
    vrc = RTManifestCreate(0, Signed.put());
    if (RT_SUCCESS(vrc))
        vrc = RTVfsFileFromBuffer(RTFILE_O_READ, strManifest.data(), strManifest.size(), ManifestFile.put());
    if (RT_SUCCESS(vrc))
    {
        ExtPackIosRef ManifestIos(RTVfsFileToIoStream(ManifestFile.get()));
        vrc = RTManifestReadStandard(Signed.get(), ManifestIos.get());
    }
    if (RT_FAILURE(vrc))
        return foldersFail(vrc, rstrError, "Reading the manifest failed");
    for (std::string const &strFile : aFiles)
        if (!RTManifestEntryHasAttrs(Signed.get(), strFile.c_str(), RTMANIFEST_ATTR_SHA256))
        {
            rstrError = "The manifest has no SHA256 line for '" + strFile + "'";
            return VERR_MISSING;
        }
    return VINF_SUCCESS;
}

} // namespace

int extPackHelperInstall(const HelperOptions &rOpts, std::string &rstrError)
{
    std::string strMangled;
    win::Fd Base;
    int vrc = foldersOpenForPack(rOpts, true, strMangled, Base, rstrError);
    if (RT_FAILURE(vrc))
        return vrc;
    std::string const strOld = foldersFindPack(Base.get(), strMangled);
    if (!strOld.empty() && !rOpts.fReplace)
    {
        rstrError = "The extension pack is installed already ('" + rOpts.strBaseDir + "/" + strOld + "')";
        return VERR_ALREADY_EXISTS;
    }

    win::Fd Copy;
    vrc = foldersCopyTarball(rOpts.strTarball, Base.get(), Copy, rstrError);
    if (RT_FAILURE(vrc))
        return vrc;
    auto const hFile = static_cast<RTFILEHANDLE>(Copy.get());
    vrc = foldersCheckPack(hFile, rOpts, rstrError);
    if (RT_FAILURE(vrc))
        return vrc;

    std::string strInst;
    vrc = foldersMakeWorkFolder(Base.get(), strMangled, strInst, rstrError);
    if (RT_FAILURE(vrc))
        return vrc;
    {
        win::Fd Inst(::openat(Base.get(), strInst.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (Inst.get() < 0)
            vrc = foldersFail(foldersErrnoStatus(), rstrError, "Cannot open the folder to extract into");
        else
            vrc = extPackExtractTarball(hFile, Inst.get(), rstrError);
        if (RT_SUCCESS(vrc) && (::fchmod(Inst.get(), 0755) != 0 || ::fsync(Inst.get()) != 0))
            vrc = foldersFail(foldersErrnoStatus(), rstrError, "Cannot finish the extracted folder");
    }
    if (RT_FAILURE(vrc))
    {
        extPackRemoveTree(Base.get(), strInst.c_str());
        return vrc;
    }

    std::string strOldWork;
    if (!strOld.empty() && foldersMoveToWorkName(Base.get(), strOld, strMangled, kszFoldersOld, strOldWork) != 0)
    {
        vrc = foldersFail(foldersErrnoStatus(), rstrError, "Cannot move the installed pack aside");
        extPackRemoveTree(Base.get(), strInst.c_str());
        return vrc;
    }
    if (::renameat2(Base.get(), strInst.c_str(), Base.get(), strMangled.c_str(), RENAME_NOREPLACE) != 0)
    {
        vrc = foldersFail(foldersErrnoStatus(), rstrError, "Cannot move the extracted pack into place");
        if (!strOldWork.empty())
            ::renameat2(Base.get(), strOldWork.c_str(), Base.get(), strOld.c_str(), RENAME_NOREPLACE);
        extPackRemoveTree(Base.get(), strInst.c_str());
        ::fsync(Base.get());
        return vrc;
    }
    ::fsync(Base.get());
    // The new pack is in place; an old folder that will not go is a leftover for the clean-up.
    if (!strOldWork.empty())
        extPackRemoveTree(Base.get(), strOldWork.c_str());
    return VINF_SUCCESS;
}

int extPackHelperUninstall(const HelperOptions &rOpts, std::string &rstrError)
{
    std::string strMangled;
    win::Fd Base;
    int vrc = foldersOpenForPack(rOpts, false, strMangled, Base, rstrError);
    if (vrc == VERR_FILE_NOT_FOUND || vrc == VERR_PATH_NOT_FOUND)
        return VINF_SUCCESS;
    if (RT_FAILURE(vrc))
        return vrc;
    std::string const strFolder = foldersFindPack(Base.get(), strMangled);
    if (strFolder.empty())
        return VINF_SUCCESS;
    std::string strDel;
    if (foldersMoveToWorkName(Base.get(), strFolder, strMangled, kszFoldersDel, strDel) != 0)
        return errno == ENOENT ? VINF_SUCCESS
                               : foldersFail(foldersErrnoStatus(), rstrError, "Cannot move '" + strFolder + "' aside");
    ::fsync(Base.get());
    vrc = extPackRemoveTree(Base.get(), strDel.c_str());
    if (RT_FAILURE(vrc))
        return foldersFail(vrc, rstrError, "Cannot remove '" + rOpts.strBaseDir + "/" + strDel + "'");
    return VINF_SUCCESS;
}

int extPackHelperCleanup(const HelperOptions &rOpts, std::string &rstrError)
{
    win::Fd Base;
    int vrc = foldersOpenBase(rOpts.strBaseDir, false, Base, rstrError);
    if (vrc == VERR_FILE_NOT_FOUND || vrc == VERR_PATH_NOT_FOUND)
        return VINF_SUCCESS;
    if (RT_FAILURE(vrc))
        return vrc;
    int vrcFirst = VINF_SUCCESS;
    for (std::string const &strName : foldersList(Base.get()))
    {
        std::string strMangled, strKind;
        if (!foldersParseWorkName(strName.c_str(), strMangled, strKind) || !foldersIsFolder(Base.get(), strName.c_str()))
            continue;
        // A replace cut short between its two renames: the old pack goes back.
        if (strKind == kszFoldersOld && foldersFindPack(Base.get(), strMangled).empty()
            && ::renameat2(Base.get(), strName.c_str(), Base.get(), strMangled.c_str(), RENAME_NOREPLACE) == 0)
            continue;
        vrc = extPackRemoveTree(Base.get(), strName.c_str());
        if (RT_FAILURE(vrc) && RT_SUCCESS(vrcFirst))
            vrcFirst = foldersFail(vrc, rstrError, "Cannot remove '" + rOpts.strBaseDir + "/" + strName + "'");
    }
    ::fsync(Base.get());
    return vrcFirst;
}
