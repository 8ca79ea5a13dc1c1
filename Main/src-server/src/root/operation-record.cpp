// Operation records: written whole beside their name, flushed and renamed, and their folder
// flushed, so that a reader meets a whole record or none, also after a power cut; one line per
// entry, "<key> <value>", the value with its backslashes and line feeds escaped, between the
// line "operation <name>" and the line "end". What a start reads is checked against the
// operation's kind before anything of it is acted on.
#include <server/root/operation-record.h>

#include <ddu/vd.h>

#include <rt/dir.h>
#include <rt/err.h>
#include <rt/file.h>
#include <rt/log.h>
#include <rt/path.h>
#include <rt/utf8.h>
#include <rt/string.h>
#include <rt/uuid.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Notes on disk which files and folders an operation touches, so that what an interrupted run left
// behind can be found later. The adding methods gather entries in memory, write() puts them on
// disk, and the destructor deletes the record unless keepWhileFilesExist() has marked it kept. On
// the reading side readAll() turns the folder's records into Entries, and whyNotToRemoveFile() and
// whyNotToRemoveFolder() test a path against one of them. Both sides share the table g_aKinds: it
// decides which entries are normalised when added, and which keys and file types are accepted when
// read.
constexpr const char *kszRecordsFolder = "Unfinished";
/** Where the records that cannot be read are set aside, inside the records' folder. */
constexpr const char *kszUnreadableFolder = "unreadable";
constexpr const char *kszTempSuffix = "-tmp";
constexpr const char *kszEndLine = "end";

// The operations that write records, and what each may name. An operation's "file" entries
// name only files of its kinds, each in one of its "place" folders; one about a machine also
// only in that machine's folders its kind acts in.
using R = OperationRecord;
constexpr unsigned kMachineFolders = R::Folder_Own | R::Folder_Snapshots | R::Folder_Media;
// The column decides how a key is treated: one in the first list of keys holds a path, which add()
// normalises and parsedRecord() insists on, while one in the second is taken as plain text. A key
// in neither list makes the reader refuse the whole record, so a new entry has to be declared here
// before it is written. findKind() hands out pointers into this array, which lives as long as the
// process.
constexpr OperationRecord::Kind g_aKinds[] = {
    // A new snapshot's images and saved state go into the snapshot folder.
    {"snapshot", R::File_Image | R::File_SavedState, {"machine", "registry"}, {}, "machine", nullptr, R::Folder_Snapshots},
    {"restore", R::File_Image | R::File_SavedState, {"machine", "registry"}, {}, "machine", nullptr, kMachineFolders},
    {"save", R::File_SavedState, {"machine"}, {}, "machine", nullptr, R::Folder_Snapshots},
    {"saved-state-start", R::File_SavedState, {"machine"}, {}, "machine", nullptr, kMachineFolders},
    {"snapshot-delete", R::File_Image | R::File_SavedState, {"machine", "registry"}, {"snapshot", "merge", "drop"},
     "machine", nullptr, kMachineFolders},
    // Until its settings file is written a clone's target is its folder and snapshot folder.
    {"clone", R::File_Image | R::File_SavedState | R::File_Settings, {"target", "image-registry"},
     {"target-uuid", "image"}, "target", "target-uuid", R::Folder_Own | R::Folder_Snapshots,
     R::Folder_Own | R::Folder_Snapshots},
    {"registration", R::File_Settings, {}, {}},
    // Once a deleted machine's settings file is gone, only its "-tmp", "-prev" and logs are left.
    {"delete", R::File_Image | R::File_SavedState | R::File_Settings | R::File_Log, {"unregistered"}, {"uuid"},
     "unregistered", "uuid", kMachineFolders | R::Folder_Logs, R::Folder_Logs},
    {"rename", 0, {"from", "to", "from-folder", "to-folder", "registry"}, {"uuid", "name"}},
    {"medium-merge", R::File_Image, {"registry"}, {"merge"}, "registry", nullptr, kMachineFolders},
    {"medium-create", R::File_Image, {}, {}},
};

bool isOneOf(const std::array<const char *, 6> &apsz, const std::string &str)
{
    // Slots a kind does not fill are null, and comparing a std::string with a null pointer is
    // undefined, so psz is tested first.
    return std::any_of(apsz.begin(), apsz.end(), [&](const char *psz) { return psz && str == psz; });
}

bool isPathKey(const OperationRecord::Kind &rKind, const std::string &strKey)
{
    // These three keys are paths in every kind; the rest depend on the kind's own list.
    return strKey == "file" || strKey == "folder" || strKey == "place" || isOneOf(rKind.apszPathKeys, strKey);
}

bool isKey(const OperationRecord::Kind &rKind, const std::string &strKey)
{
    return isPathKey(rKind, strKey) || isOneOf(rKind.apszOtherKeys, strKey);
}

std::string escaped(const char *psz)
{
    // A bare line feed in a path would end its entry early. Backslashes are doubled so that a name
    // which really contains a backslash followed by "n" is not read back as a line feed: it is
    // written with two backslashes and the "n", and unescaped() restores it.
    std::string str;
    for (; *psz; ++psz)
        if (*psz == '\\')
            str += "\\\\";
        else if (*psz == '\n')
            str += "\\n";
        else
            str += *psz;
    return str;
}

std::string unescaped(const std::string &str)
{
    std::string strOut;
    // The index moves past the backslash inside the condition, so the str[i] after the colon is
    // already the escaped character. Going left to right and taking pairs keeps a doubled
    // backslash from lending its second half to the next letter. A lone backslash at the end is
    // kept as it is.
    for (size_t i = 0; i < str.size(); ++i)
        if (str[i] == '\\' && i + 1 < str.size())
            strOut += str[++i] == 'n' ? '\n' : str[i];
        else
            strOut += str[i];
    return strOut;
}

com::Utf8Str recordsFolder(const com::Utf8Str &aHomeFolder)
{
    return com::Utf8StrFmt("%s/%s", aHomeFolder.c_str(), kszRecordsFolder);
}

/** The path made absolute and normalised; empty when it cannot be. */
std::string normalisedPath(const char *pszPath)
{
    char szFull[RTPATH_MAX];
    if (!*pszPath || RT_FAILURE(RTPathAbs(pszPath, szFull, sizeof(szFull))))
        return std::string();
    return szFull;
}

/** Whether the path is absolute and normalised ("/a/b": no ".", "..", "//" or trailing '/'). */
bool isNormalised(const std::string &strPath)
{
    return !strPath.empty() && strPath[0] == '/' && normalisedPath(strPath.c_str()) == strPath;
}

std::string parentOf(const std::string &strPath)
{
    // "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives an empty string.
    size_t const off = strPath.rfind('/');
    return off == std::string::npos ? std::string() : off == 0 ? std::string("/") : strPath.substr(0, off);
}

std::string leafOf(const std::string &strPath)
{
    size_t const off = strPath.rfind('/');
    return off == std::string::npos ? strPath : strPath.substr(off + 1);
}

/** Whether strPath lies below strFolder (at any depth). */
bool isBelow(const std::string &strPath, const std::string &strFolder)
{
    // The root already ends in a slash, so the general test below would look for a second one at
    // index 1 and find nothing below "/".
    if (strFolder == "/")
        return strPath.size() > 1 && strPath[0] == '/';
    // The character after the prefix must be a slash: "/a/bc" begins with "/a/b" but has 'c' at
    // index 4 and is not below it, whereas "/a/b/c" is. A folder is not below itself, because the
    // path has to be longer.
    return strPath.size() > strFolder.size() && strPath.compare(0, strFolder.size(), strFolder) == 0
        && strPath[strFolder.size()] == '/';
}

bool hasSuffix(const std::string &str, const char *pszEnd)
{
    size_t const cch = std::strlen(pszEnd);
    // The name must be longer than the ending, so a file called just ".sav" does not match.
    return str.size() > cch && str.compare(str.size() - cch, cch, pszEnd) == 0;
}

bool isImageName(const std::string &strName)
{
    size_t const offDot = strName.rfind('.');
    // Names without a dot, with only a leading one (".x") or with nothing after the last one
    // ("x.") have no extension to compare.
    if (offDot == std::string::npos || offDot == 0 || offDot + 1 == strName.size())
        return false;
    std::string const strExt = strName.substr(offDot + 1);
    VDBACKENDINFO aBackends[32];
    unsigned cBackends = 0;
    // The extensions come from the disk library's own backends. If they cannot be listed no name
    // counts as an image, so removal is refused rather than allowed on a guess.
    if (RT_FAILURE(VDBackendInfo(static_cast<unsigned>(std::size(aBackends)), aBackends, &cBackends)))
        return false;
    for (unsigned i = 0; i < cBackends; i++)
        for (const VDFILEEXTENSION *pExt = aBackends[i].paFileExtensions; pExt && pExt->pszExtension; pExt++)
            if (RTStrICmp(strExt.c_str(), pExt->pszExtension) == 0)
                return true;
    return false;
}

bool isLogName(const std::string &strPath)
{
    if (leafOf(parentOf(strPath)) != "Logs")
        return false;
    std::string const strName = leafOf(strPath);
    for (const char *pszBase : {"Quil.log", "Quil.png"})
    {
        if (strName == pszBase)
            return true;
        // Rotated names need at least one digit and nothing but digits after the dot. The base
        // "Quil.log" has 8 characters, so "Quil.log.3" with 10 passes the length test, "Quil.log."
        // with 9 fails it, and "Quil.log.1a" is stopped by its letter.
        size_t const cchBase = std::strlen(pszBase);
        if (strName.size() > cchBase + 1 && strName.compare(0, cchBase, pszBase) == 0 && strName[cchBase] == '.'
            && strName.find_first_not_of("0123456789", cchBase + 1) == std::string::npos)
            return true;
    }
    return false;
}

} // namespace

unsigned OperationRecord::fileKindsOf(const std::string &strPath)
{
    // The answer is a set of bits drawn from the name alone; the disk is not consulted. Only the
    // log test needs the whole path, since it also looks at the folder's name. A name that fits
    // nothing gives 0, which matches no kind's mask.
    std::string const strName = leafOf(strPath);
    unsigned fKinds = 0;
    if (isImageName(strName))
        fKinds |= OperationRecord::File_Image;
    if (hasSuffix(strName, ".sav"))
        fKinds |= OperationRecord::File_SavedState;
    if (hasSuffix(strName, ".quil") || hasSuffix(strName, ".quil-tmp") || hasSuffix(strName, ".quil-prev"))
        fKinds |= OperationRecord::File_Settings;
    if (isLogName(strPath))
        fKinds |= OperationRecord::File_Log;
    return fKinds;
}

namespace {

/** Reads a record's text into rRecord: empty, or why it cannot be read. */
std::string parsedRecord(const std::string &strText, OperationRecord::Entries &rRecord)
{
    if (strText.empty())
        return "it is empty";
    // This check also guarantees that the loop below finds a line feed from every offset it starts
    // at, so offEnd is never npos and off always advances.
    if (strText.back() != '\n')
        return "it is cut short (its last line has no end)";
    std::vector<std::string> lines;
    for (size_t off = 0; off < strText.size();)
    {
        size_t const offEnd = strText.find('\n', off);
        lines.push_back(strText.substr(off, offEnd - off));
        off = offEnd + 1;
    }
    // 10 is the length of "operation " with its space; the name after it starts at that offset.
    if (lines.size() < 2 || lines.front().compare(0, 10, "operation ") != 0)
        return "it does not begin with the operation it belongs to";
    if (lines.back() != kszEndLine)
        return "it is cut short (it has no end line)";
    rRecord.strOperation = lines.front().substr(10);
    const OperationRecord::Kind *const pKind = OperationRecord::findKind(rRecord.strOperation);
    if (!pKind)
        return "it belongs to no operation this server knows ('" + rRecord.strOperation.substr(0, 64) + "')";
    // The first line and the end line are left out. Since i counts from 0, the message adds 1 to
    // give the line number an editor would show.
    for (size_t i = 1; i + 1 < lines.size(); i++)
    {
        // Only the first space separates, so a value may contain more: "file /a/b c" has the key
        // "file" and the value "/a/b c". An empty value is no entry, which is why add() drops
        // those.
        size_t const offSpace = lines[i].find(' ');
        if (offSpace == std::string::npos || offSpace == 0 || offSpace + 1 == lines[i].size())
            return "its line " + std::to_string(i + 1) + " is no entry";
        std::string const strKey = lines[i].substr(0, offSpace);
        std::string const strValue = unescaped(lines[i].substr(offSpace + 1));
        if (!isKey(*pKind, strKey))
            return "a " + rRecord.strOperation + " has no entry '" + strKey.substr(0, 64) + "'";
        // The removal checks compare paths as text, so "/m/a/../b" must not get through: it would
        // appear to lie below "/m/a" while meaning "/m/b".
        if (isPathKey(*pKind, strKey) && !isNormalised(strValue))
            return "its path '" + strValue.substr(0, 512) + "' is not absolute and normalised";
        rRecord.entries.emplace_back(strKey, com::Utf8Str(strValue.c_str()));
    }
    return std::string();
}

/**
 * Whether the folder is the server's own: a folder, no link, of this process's user. One of its
 * own that others may enter is closed to them (mode 0700). VERR_FILE_NOT_FOUND when it is not
 * there; strWhy says what else it is.
 */
int checkOwnFolder(const std::string &strFolder, std::string &strWhy)
{
    struct stat st;
    // A missing folder has its own status because write() and setAside() then create it. Any other
    // failure of lstat counts as not the server's own, with strWhy left empty.
    if (lstat(strFolder.c_str(), &st) != 0)
        return errno == ENOENT ? VERR_FILE_NOT_FOUND : VERR_ACCESS_DENIED;
    if (S_ISLNK(st.st_mode))
        strWhy = "it is a link";
    else if (!S_ISDIR(st.st_mode))
        strWhy = "it is no folder";
    else if (st.st_uid != geteuid())
        strWhy = "it belongs to another user (" + std::to_string(st.st_uid) + ")";
    else if ((st.st_mode & 07777) != 0700)
    {
        if (chmod(strFolder.c_str(), 0700) != 0)
            strWhy = "it is open to other users and could not be closed to them";
        else
            RTLogRelPrintf("Quillstone: closed the folder '%s' to other users (it had the mode %o)\n", strFolder.c_str(),
                           static_cast<unsigned>(st.st_mode & 07777));
    }
    // The outcome is read from strWhy, so it must be empty when passed in.
    return strWhy.empty() ? VINF_SUCCESS : VERR_ACCESS_DENIED;
}

/** Renames the entry to the first name of "<strBase>", "<strBase>.1", ... not taken, never over a file. */
int renameToFreeName(const char *pszFrom, const std::string &strBase, std::string &strTo)
{
    int vrc = VERR_ALREADY_EXISTS;
    for (unsigned i = 0; i < 1000 && vrc == VERR_ALREADY_EXISTS; i++)
    {
        // The names tried are the base, then ".1" to ".999". Without the replace flag a taken name
        // is reported as VERR_ALREADY_EXISTS, which moves on to the next; any other status ends
        // the loop. strTo is left holding the last name tried.
        strTo = i ? strBase + "." + std::to_string(i) : strBase;
        vrc = RTPathRename(pszFrom, strTo.c_str(), 0);
    }
    return vrc;
}

std::string unreadableFolder(const com::Utf8Str &aHomeFolder)
{
    return std::string(recordsFolder(aHomeFolder).c_str()) + "/" + kszUnreadableFolder;
}

/** Moves a record that cannot be read out of the way of the starts, naming it in the log. */
void setAside(const com::Utf8Str &aHomeFolder, const std::filesystem::path &path, const std::string &strWhy)
{
    std::string const strFolder = unreadableFolder(aHomeFolder);
    std::string strNotOwn, strAside;
    // The folder is created on first need. If it is there but not the server's own, the record
    // stays where it is and is only logged, so a later start meets it again.
    int vrc = checkOwnFolder(strFolder, strNotOwn);
    if (vrc == VERR_FILE_NOT_FOUND)
        vrc = RTDirCreate(strFolder.c_str(), 0700);
    if (RT_SUCCESS(vrc))
        vrc = renameToFreeName(path.c_str(), strFolder + "/" + path.filename().string(), strAside);
    if (RT_SUCCESS(vrc))
        RTLogRelPrintf("Quillstone: set the operation record '%s' aside as '%s': %s; nothing it names is touched\n",
                       path.c_str(), strAside.c_str(), strWhy.c_str());
    else
        RTLogRelPrintf("Quillstone: the operation record '%s' cannot be read: %s; nothing it names is touched (it "
                       "could not be set aside: %Rrc)\n",
                       path.c_str(), strWhy.c_str(), vrc);
}

/** Makes way for the folder of the records set aside where something else has its name (a link, a file). */
void clearUnreadableFolder(const com::Utf8Str &aHomeFolder)
{
    std::string const strFolder = unreadableFolder(aHomeFolder);
    std::string strWhy, strMoved;
    // Both a proper folder and a missing one leave nothing to clear.
    if (checkOwnFolder(strFolder, strWhy) != VERR_ACCESS_DENIED)
        return;
    int const vrc = renameToFreeName(strFolder.c_str(), strFolder + "-not-own", strMoved);
    RTLogRelPrintf("Quillstone: '%s' is not the server's own folder (%s): moved it to '%s' (%Rrc)\n", strFolder.c_str(),
                   strWhy.c_str(), strMoved.c_str(), vrc);
}

} // namespace

const OperationRecord::Kind *OperationRecord::findKind(const std::string &strName) noexcept
{
    // Names must match exactly; an unknown one gives null, which callers have to test.
    for (const Kind &rKind : g_aKinds)
        if (strName == rKind.pszName)
            return &rKind;
    return nullptr;
}

OperationRecord::OperationRecord(const com::Utf8Str &aHomeFolder, const char *pszOperation)
    : m_strOperation(pszOperation), m_pKind(findKind(pszOperation))
{
    // Every kind is declared (g_aKinds): the start sets a record of another kind aside.
    if (!m_pKind)
        RTLogRelPrintf("Quillstone: a record of the undeclared operation '%s'\n", pszOperation);
    // The UUID lets several records of one operation exist side by side. Nothing is created on
    // disk until write().
    RTUUIDVALUE uuid;
    RTUuidCreate(&uuid);
    char szUuid[RTUUID_STR_LENGTH];
    RTUuidToStr(&uuid, szUuid, sizeof(szUuid));
    m_strPath = com::Utf8StrFmt("%s/%s-%s", recordsFolder(aHomeFolder).c_str(), pszOperation, szUuid);
}

OperationRecord::~OperationRecord()
{
    // An operation that runs to its end thus leaves no record; if the process dies first, this
    // does not run and the file remains for readAll().
    if (!m_fKept)
        remove();
}

void OperationRecord::addFile(const com::Utf8Str &aPath)
{
    // Entries change in memory only. A record already on disk keeps its old contents until write()
    // is called again, which replaces it under the same name.
    add("file", aPath);
}

void OperationRecord::forgetFiles() noexcept
{
    // Places, folders and the other entries stay. With no "file" entry left, keepWhileFilesExist()
    // finds nothing new to keep the record for.
    std::erase_if(m_entries, [](const auto &rEntry) { return rEntry.first == "file"; });
}

void OperationRecord::addFolder(const com::Utf8Str &aPath)
{
    add("folder", aPath);
}

void OperationRecord::addPlace(const com::Utf8Str &aPath)
{
    // add() stores places normalised, so the comparison needs the same form: "/m/a/" and "/m/a"
    // become a single entry.
    std::string const strPlace = normalisedPath(aPath.c_str());
    bool const fKnown = std::any_of(m_entries.begin(), m_entries.end(), [&](const auto &rEntry) {
        return rEntry.first == "place" && strPlace == rEntry.second.c_str();
    });
    if (!fKnown)
        add("place", aPath);
}

void OperationRecord::addFileAndPlace(const com::Utf8Str &aPath)
{
    if (aPath.isEmpty())
        return;
    addFile(aPath);
    // The place is taken from the normalised path, because whyNotToRemoveFile() wants a file's
    // parent to equal a place exactly. "/m/a/../b/x.sav" is stored as "/m/b/x.sav" with the place
    // "/m/b".
    std::string const strFile = normalisedPath(aPath.c_str());
    if (!strFile.empty())
        addPlace(com::Utf8Str(parentOf(strFile).c_str()));
}

void OperationRecord::add(const char *pszKey, const com::Utf8Str &aValue)
{
    if (aValue.isEmpty())
        return;
    // A value that is no path, or cannot be normalised, is stored as given.
    std::string const strNormalised = m_pKind && isPathKey(*m_pKind, pszKey) ? normalisedPath(aValue.c_str()) : std::string();
    m_entries.emplace_back(pszKey, strNormalised.empty() ? aValue : com::Utf8Str(strNormalised.c_str()));
}

int OperationRecord::write()
{
    std::string strText = "operation " + m_strOperation + "\n";
    for (const auto &[strKey, strValue] : m_entries)
        strText += strKey + " " + escaped(strValue.c_str()) + "\n";
    strText += std::string(kszEndLine) + "\n";
    com::Utf8Str strFolder(m_strPath);
    strFolder.stripFilename();
    std::string strNotOwn;
    // The folder is checked before each write, so that no record is put behind a link or in
    // another user's folder.
    int vrc = checkOwnFolder(strFolder.c_str(), strNotOwn);
    if (vrc == VERR_FILE_NOT_FOUND)
    {
        vrc = RTDirCreateFullPath(strFolder.c_str(), 0700);
        // A new folder's name is kept in its parent, so the parent has to be flushed for the
        // folder itself to survive a power cut.
        if (RT_SUCCESS(vrc))
            vrc = RTDirFlushParent(strFolder.c_str());
    }
    else if (RT_FAILURE(vrc))
        RTLogRelPrintf("Quillstone: the records' folder '%s' is not the server's own (%s): no record is written there\n",
                       strFolder.c_str(), strNotOwn.c_str());
    if (RT_FAILURE(vrc))
        return vrc;
    // The temporary file lies in the same folder, so the rename stays within one file system. Its
    // suffix is how readAll() recognises and deletes one left over.
    std::string const strTemp = std::string(m_strPath.c_str()) + kszTempSuffix;
    RTFILEHANDLE hFile = NIL_RTFILEHANDLE;
    vrc = RTFileOpen(&hFile, strTemp.c_str(),
                     RTFILE_O_WRITE | RTFILE_O_CREATE_REPLACE | RTFILE_O_DENY_NONE
                         | (uint64_t{0600} << RTFILE_O_CREATE_MODE_SHIFT));
    if (RT_FAILURE(vrc))
        return vrc;
    vrc = RTFileWrite(hFile, strText.data(), strText.size(), nullptr);
    // The contents are flushed before the rename; otherwise the final name could reach the disk
    // ahead of them.
    if (RT_SUCCESS(vrc))
        vrc = RTFileFlush(hFile);
    // The file is closed whether or not writing worked, and the first error is the one reported.
    int const vrcClose = RTFileClose(hFile);
    if (RT_SUCCESS(vrc))
        vrc = vrcClose;
    if (RT_SUCCESS(vrc))
        vrc = RTFileRename(strTemp.c_str(), m_strPath.c_str(), RTFILEMOVE_FLAGS_REPLACE);
    if (RT_FAILURE(vrc))
    {
        // Only the temporary file goes. A record from an earlier write() keeps its name and
        // contents, and m_fWritten still tells of it.
        RTFileDelete(strTemp.c_str());
        return vrc;
    }
    // Set before the folder is flushed: the file already has its name, so remove() must delete it
    // even if the flush fails.
    m_fWritten = true;
    // The record's name reaches the disk before anything the operation changes after it.
    return RTDirFlush(strFolder.c_str());
}

void OperationRecord::writeWhereItCan() noexcept
{
    // A failure ends in the log and is not returned, so the caller cannot tell from this whether a
    // record exists.
    int const vrc = write();
    if (RT_FAILURE(vrc))
        RTLogRelPrintf("Quillstone: could not write the record of a %s (%Rrc): a server that ends during it leaves "
                       "its files behind\n",
                       m_strOperation.c_str(), vrc);
}

bool OperationRecord::keepWhileFilesExist() noexcept
{
    // With RTPATH_F_ON_LINK a link counts as present even if its target is gone. The mark is not
    // taken back by a later call, and it holds off the destructor only: an explicit remove() still
    // deletes the record.
    for (const auto &[strKey, strValue] : m_entries)
        if (strKey == "file" && RTPathExistsEx(strValue.c_str(), RTPATH_F_ON_LINK))
            m_fKept = true;
    return m_fKept;
}

void OperationRecord::remove() noexcept
{
    // Clearing the flag makes a second call, such as the destructor's after an explicit one, do
    // nothing.
    if (m_fWritten)
        RTFileDelete(m_strPath.c_str());
    m_fWritten = false;
}

std::vector<com::Utf8Str> OperationRecord::Entries::values(const char *pszKey) const
{
    // Values come in the order of the record, repeated ones included; a key that does not occur
    // gives an empty list.
    std::vector<com::Utf8Str> list;
    for (const auto &[strKey, strValue] : entries)
        if (strKey == pszKey)
            list.push_back(strValue);
    return list;
}

std::vector<OperationRecord::Entries> OperationRecord::readAll(const com::Utf8Str &aHomeFolder)
{
    namespace fs = std::filesystem;
    std::vector<Entries> records;
    std::string strNotOwn;
    int const vrcFolder = checkOwnFolder(recordsFolder(aHomeFolder).c_str(), strNotOwn);
    if (RT_FAILURE(vrcFolder))
    {
        if (vrcFolder != VERR_FILE_NOT_FOUND)
            RTLogRelPrintf("Quillstone: the records' folder '%s' is not the server's own (%s): none of its records is "
                           "read\n",
                           recordsFolder(aHomeFolder).c_str(), strNotOwn.c_str());
        return records;
    }
    // This has to come before the loop, which may call setAside() and needs that folder's name to
    // be free. A link or file moved away here lies in the records' folder and is then met by the
    // loop like any other entry.
    clearUnreadableFolder(aHomeFolder);
    std::error_code ec;
    // An error while listing ends the loop, and the records gathered so far are returned.
    for (fs::directory_iterator it(recordsFolder(aHomeFolder).c_str(), ec), itEnd; !ec && it != itEnd; it.increment(ec))
    {
        com::Utf8Str const strPath(it->path().c_str());
        // The entry itself is examined, not what it points to, so a link to a record is set aside
        // as no file. An error here skips just this entry, as the increment sets ec anew.
        fs::file_status const status = it->symlink_status(ec);
        if (ec || fs::is_directory(status))
            continue; // the records set aside
        // A record still being written when its server ended was never relied on.
        if (it->path().filename().string().ends_with(kszTempSuffix) && fs::is_regular_file(status))
        {
            RTFileDelete(strPath.c_str());
            continue;
        }
        if (!fs::is_regular_file(status))
        {
            setAside(aHomeFolder, it->path(), "it is no file");
            continue;
        }
        struct stat st;
        if (lstat(strPath.c_str(), &st) != 0 || st.st_uid != geteuid())
        {
            setAside(aHomeFolder, it->path(), "it is another user's");
            continue;
        }
        void *pvText = nullptr;
        size_t cbText = 0;
        // The limit passed is 1 << 20, or 1,048,576 bytes.
        int const vrc = RTFileReadAllEx(strPath.c_str(), 0, 1 << 20, 0, &pvText, &cbText);
        if (vrc == VERR_FILE_TOO_BIG)
        {
            setAside(aHomeFolder, it->path(), "it is larger than any record");
            continue;
        }
        // The record is left in place after a failed read, so a later start can try it again.
        if (RT_FAILURE(vrc))
        {
            RTLogRelPrintf("Quillstone: could not read the operation record '%s' (%Rrc)\n", strPath.c_str(), vrc);
            continue;
        }
        // Built with its length, the string keeps zero bytes instead of stopping at them, and it
        // is a copy, so the buffer can be released at once.
        std::string const strText(static_cast<const char *>(pvText), cbText);
        RTFileReadAllFree(pvText, cbText);
        Entries record;
        record.strPath = strPath;
        std::string const strWhy = parsedRecord(strText, record);
        if (!strWhy.empty())
        {
            setAside(aHomeFolder, it->path(), strWhy);
            continue;
        }
        records.push_back(std::move(record));
    }
    return records;
}

std::string OperationRecord::whyNotToRemoveFile(const Entries &rRecord, const com::Utf8Str &aHomeFolder,
                                                const com::Utf8Str &aPath)
{
    // An empty result means the file may be removed. aPath is compared as it stands, so it must
    // already be normalised, as the path entries from readAll() are; the home folder is normalised
    // here.
    std::string const strPath = aPath.c_str();
    std::string const strHome = normalisedPath(aHomeFolder.c_str());
    std::string const strFolder = parentOf(strPath);
    // Files directly in the home folder are refused, as is everything under the records' folder at
    // any depth. A file deeper in another folder of the home goes on to the next tests.
    if (strFolder == strHome || isBelow(strPath, std::string(recordsFolder(com::Utf8Str(strHome.c_str())).c_str())))
        return "it is one of the home folder's own files";
    const Kind *const pKind = findKind(rRecord.strOperation);
    // One shared bit is enough. A ".quil" file in a "save" record is refused, since that kind
    // covers only File_SavedState.
    if (!pKind || !(fileKindsOf(strPath) & pKind->fFiles))
        return "it is no file a " + rRecord.strOperation + " makes or removes";
    std::vector<com::Utf8Str> const places = rRecord.values("place");
    // Only the direct parent counts: the place "/m/a" covers "/m/a/x.sav" but not "/m/a/b/x.sav".
    if (std::none_of(places.begin(), places.end(), [&](const com::Utf8Str &strPlace) { return strFolder == strPlace.c_str(); }))
        return "it does not lie in a folder the record names for its " + rRecord.strOperation;
    return std::string();
}

std::string OperationRecord::whyNotToRemoveFolder(const Entries &rRecord, const com::Utf8Str &aHomeFolder,
                                                  const com::Utf8Str &aPath)
{
    std::string const strPath = aPath.c_str();
    std::string const strHome = normalisedPath(aHomeFolder.c_str());
    std::string const strRecords = recordsFolder(com::Utf8Str(strHome.c_str())).c_str();
    // Folders above the home folder are refused too, since removing one would take the home folder
    // with it.
    if (strPath == strHome || isBelow(strHome, strPath) || strPath == strRecords || isBelow(strPath, strRecords))
        return "it is the home folder, holds it or is one of its own";
    std::vector<com::Utf8Str> const places = rRecord.values("place");
    // The direction is the reverse of the file test: the folder must be a place or hold one. The
    // place "/m/a/Snapshots" admits itself and "/m/a", but not "/m/a/Snapshots/x".
    if (std::none_of(places.begin(), places.end(), [&](const com::Utf8Str &strPlace) {
            return strPath == strPlace.c_str() || isBelow(std::string(strPlace.c_str()), strPath);
        }))
        return "it is not a folder the record names for its " + rRecord.strOperation;
    return std::string();
}

void OperationRecord::removeRecord(const com::Utf8Str &aPath) noexcept
{
    // Works from a path alone, such as the strPath that readAll() fills in, because a record read
    // back has no OperationRecord whose destructor would delete it.
    RTFileDelete(aPath.c_str());
}
