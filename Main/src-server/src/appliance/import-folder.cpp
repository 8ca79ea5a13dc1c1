// The machine folders of appliance imports. An import creates each machine folder itself,
// under one lock with the name choice, and writes a marker into it first that names every file
// the import may put there; the marker goes when the import succeeded. A folder that still
// holds the marker and nothing but the files it names is what a server that ended during an
// import left behind: the next start, or the next import that wants the folder, removes it.
// A folder with anything else in it is never touched.
//
// The folder is made under a name of its own beside the one it gets (".quil-import-" and its
// name), with the marker in it, and renamed only then: a folder of its name always holds the
// marker, so that no ended server leaves an empty folder nobody can tell from the user's. Such
// a reserving folder that holds nothing but the marker (or the marker's own temporary file) is
// a leftover too.
//
// The marker is flushed with its folder before the folder gets its name, and the name is flushed
// before the import goes on: a power cut never leaves the machine the import registers without
// its folder, nor the folder without its marker.
#include <server/appliance/import-folder.h>

#include <rt/dir.h>
#include <rt/err.h>
#include <rt/file.h>
#include <rt/log.h>
#include <rt/path.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

namespace importfolder {

namespace {

namespace fs = std::filesystem;

std::mutex g_mutex;
/** The folders of the imports running in this process: never leftovers. */
std::set<std::string> g_reserved;

std::string markerPath(const com::Utf8Str &aFolder)
{
    return std::string(aFolder.c_str()) + "/" + kszMarkerName;
}

/** The name under which the folder is made before it gets its own: beside it, hidden. */
com::Utf8Str reservingPath(const com::Utf8Str &aFolder)
{
    com::Utf8Str strParent(aFolder);
    strParent.stripFilename();
    const char *pszName = RTPathFilename(aFolder.c_str());
    return com::Utf8StrFmt("%s/%s%s", strParent.c_str(), kszReservingPrefix, pszName ? pszName : "");
}

/**
 * Removes a reserving folder that holds nothing but the marker and the marker's temporary
 * file, with a release-log line; true when it is gone.
 */
bool removeReservingLeftoverLocked(const com::Utf8Str &aFolder)
{
    std::string const strMarker = kszMarkerName, strMarkerTemp = strMarker + "-tmp";
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(aFolder.c_str(), ec), itEnd; !ec && it != itEnd; it.increment(ec))
    {
        std::string const strName = it->path().filename().string();
        if ((strName != strMarker && strName != strMarkerTemp) || !it->is_regular_file(ec) || it->is_symlink(ec))
            return false;
        files.push_back(it->path());
    }
    if (ec)
        return false;
    for (const fs::path &file : files)
        RTFileDelete(file.c_str());
    int const vrc = RTDirRemove(aFolder.c_str());
    RTLogRelPrintf("Appliance import: removed the folder '%s' of an import that ended before its folder got its name (%Rrc)\n",
                   aFolder.c_str(), vrc);
    return RT_SUCCESS(vrc);
}

/** The names the folder's marker lists; false without a readable marker. */
bool markerNames(const com::Utf8Str &aFolder, std::set<std::string> &aNames)
{
    void *pvText = nullptr;
    size_t cbText = 0;
    if (RT_FAILURE(RTFileReadAllEx(markerPath(aFolder).c_str(), 0, 1 << 20, 0, &pvText, &cbText)))
        return false;
    std::string const strText(static_cast<const char *>(pvText), cbText);
    RTFileReadAllFree(pvText, cbText);
    for (size_t off = 0; off < strText.size();)
    {
        size_t const offEnd = std::min(strText.find('\n', off), strText.size());
        if (offEnd > off)
            aNames.insert(strText.substr(off, offEnd - off));
        off = offEnd + 1;
    }
    return true;
}

bool isListed(const std::set<std::string> &rNames, const std::string &strName)
{
    if (rNames.count(strName))
        return true;
    for (const char *pszSuffix : {"-tmp", "-prev"})
        if (strName.ends_with(pszSuffix) && rNames.count(strName.substr(0, strName.size() - std::strlen(pszSuffix))))
            return true;
    return false;
}

/** The files of an unfinished import in the folder, marker excluded; false when it is no leftover. */
bool leftoverFilesLocked(const com::Utf8Str &aFolder, std::vector<fs::path> &aFiles)
{
    if (g_reserved.count(aFolder.c_str()))
        return false;
    std::set<std::string> names;
    if (!markerNames(aFolder, names))
        return false;
    std::error_code ec;
    for (fs::directory_iterator it(aFolder.c_str(), ec), itEnd; !ec && it != itEnd; it.increment(ec))
    {
        std::string const strName = it->path().filename().string();
        if (strName == kszMarkerName)
            continue;
        if (!it->is_regular_file(ec) || it->is_symlink(ec) || !isListed(names, strName))
            return false;
        aFiles.push_back(it->path());
    }
    return !ec;
}

bool removeLeftoverLocked(const com::Utf8Str &aFolder)
{
    if (!RTDirExists(aFolder.c_str()))
        return true;
    std::vector<fs::path> files;
    if (!leftoverFilesLocked(aFolder, files))
        return false;
    for (const fs::path &file : files)
        RTFileDelete(file.c_str());
    RTFileDelete(markerPath(aFolder).c_str());
    int const vrc = RTDirRemove(aFolder.c_str());
    RTLogRelPrintf("Appliance import: removed the leftovers of an unfinished import in '%s' (%u files, %Rrc)\n",
                   aFolder.c_str(), unsigned(files.size()), vrc);
    return RT_SUCCESS(vrc);
}

} // namespace

int writeMarker(const com::Utf8Str &aFolder, const std::vector<com::Utf8Str> &aFiles)
{
    std::string strText;
    for (const com::Utf8Str &strFile : aFiles)
        strText.append(strFile.c_str()).append("\n");
    // Written beside and renamed, so a marker is never seen half-written.
    std::string const strFinal = markerPath(aFolder), strTemp = strFinal + "-tmp";
    RTFILEHANDLE hFile = NIL_RTFILEHANDLE;
    int vrc = RTFileOpen(&hFile, strTemp.c_str(),
                         RTFILE_O_WRITE | RTFILE_O_CREATE_REPLACE | RTFILE_O_DENY_NONE
                             | (uint64_t{0600} << RTFILE_O_CREATE_MODE_SHIFT));
    if (RT_FAILURE(vrc))
        return vrc;
    vrc = RTFileWrite(hFile, strText.data(), strText.size(), nullptr);
    if (RT_SUCCESS(vrc))
        vrc = RTFileFlush(hFile);
    int const vrcClose = RTFileClose(hFile);
    if (RT_SUCCESS(vrc))
        vrc = vrcClose;
    if (RT_SUCCESS(vrc))
        vrc = RTFileRename(strTemp.c_str(), strFinal.c_str(), RTFILEMOVE_FLAGS_REPLACE);
    if (RT_FAILURE(vrc))
    {
        RTFileDelete(strTemp.c_str());
        return vrc;
    }
    return RTDirFlush(aFolder.c_str());
}

void finish(const com::Utf8Str &aFolder)
{
    std::lock_guard<std::mutex> const lock(g_mutex);
    RTFileDelete(markerPath(aFolder).c_str());
    g_reserved.erase(aFolder.c_str());
}

bool removeLeftover(const com::Utf8Str &aFolder)
{
    std::lock_guard<std::mutex> const lock(g_mutex);
    g_reserved.erase(aFolder.c_str()); // its import has ended
    return removeLeftoverLocked(aFolder);
}

std::vector<com::Utf8Str> sweep(const com::Utf8Str &aMachinesFolder)
{
    std::lock_guard<std::mutex> const lock(g_mutex);
    std::vector<com::Utf8Str> removed;
    std::error_code ec;
    for (fs::directory_iterator it(aMachinesFolder.c_str(), ec), itEnd; !ec && it != itEnd; it.increment(ec))
    {
        com::Utf8Str const strFolder(it->path().c_str());
        if (it->is_symlink(ec) || !it->is_directory(ec))
            continue;
        // A reserving folder never held an import's machine: nothing to forget.
        if (it->path().filename().string().starts_with(kszReservingPrefix))
            removeReservingLeftoverLocked(strFolder);
        else if (RTFileExists(markerPath(strFolder).c_str()) && removeLeftoverLocked(strFolder))
            removed.push_back(strFolder);
    }
    return removed;
}

ReservationLock::ReservationLock()
{
    g_mutex.lock();
}

ReservationLock::~ReservationLock()
{
    g_mutex.unlock();
}

int ReservationLock::create(const com::Utf8Str &aFolder, const std::vector<com::Utf8Str> &aFiles)
{
    com::Utf8Str strParent(aFolder);
    strParent.stripFilename();
    if (strParent.isNotEmpty() && !RTDirExists(strParent.c_str()))
    {
        int const vrc = RTDirCreateFullPath(strParent.c_str(), 0777);
        if (RT_FAILURE(vrc))
            return vrc;
    }
    // A taken name is known before anything is made; a leftover under it goes.
    if (RTPathExistsEx(aFolder.c_str(), RTPATH_F_ON_LINK) && !removeLeftoverLocked(aFolder))
        return VERR_ALREADY_EXISTS;
    com::Utf8Str const strReserving = reservingPath(aFolder);
    if (RTPathExistsEx(strReserving.c_str(), RTPATH_F_ON_LINK) && !removeReservingLeftoverLocked(strReserving))
        return VERR_ALREADY_EXISTS;
    int vrc = RTDirCreate(strReserving.c_str(), 0777);
    if (RT_FAILURE(vrc))
        return vrc;
    vrc = writeMarker(strReserving, aFiles);
    if (RT_SUCCESS(vrc))
        vrc = RTDirRename(strReserving.c_str(), aFolder.c_str(), 0); // never over a folder that appeared
    if (RT_SUCCESS(vrc) && RT_FAILURE(vrc = RTDirFlushParent(aFolder.c_str())))
        RTDirRename(aFolder.c_str(), strReserving.c_str(), 0);
    if (RT_FAILURE(vrc))
    {
        RTFileDelete(markerPath(strReserving).c_str());
        RTDirRemove(strReserving.c_str());
        return vrc;
    }
    g_reserved.insert(aFolder.c_str());
    return VINF_SUCCESS;
}

} // namespace importfolder
