// Quillstone: what an unfinished operation's record is about, from the settings files on disk.
#include "record-subjects.h"

#include <server/machine/machine.h>

#include <settings/machine-config-file.h>
#include <settings/main-config-file.h>

#include <rt/err.h>
#include <rt/file.h>
#include <rt/log.h>
#include <rt/path.h>
#include <rt/string.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace recordsubject {

std::string absoluteIn(const com::Utf8Str &strFolder, const com::Utf8Str &strPath)
{
    char szFull[4100];
    if (strPath.isEmpty() || RT_FAILURE(RTPathAbsEx(strFolder.c_str(), strPath.c_str(), szFull, sizeof(szFull))))
        return std::string();
    return szFull;
}

std::string folderOf(const std::string &strPath)
{
    size_t const off = strPath.rfind('/');
    return off == std::string::npos ? std::string() : off == 0 ? std::string("/") : strPath.substr(0, off);
}

bool isInFolder(const std::string &strPath, const std::string &strFolder)
{
    return strPath.size() > strFolder.size() && strPath.compare(0, strFolder.size(), strFolder) == 0
        && strPath[strFolder.size()] == '/';
}

bool holdsMachine(const com::Utf8Str &strFile, const com::Guid &uuid)
{
    try
    {
        return settings::MachineConfigFile(&strFile).uuid == uuid;
    }
    catch (...)
    {
        return false;
    }
}

bool isOwnPlainFile(const char *pszPath)
{
    struct stat st;
    return lstat(pszPath, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

std::set<std::string> registeredFiles(const settings::MainConfigFile &rGlobal, const com::Utf8Str &strHomeFolder)
{
    std::set<std::string> files;
    for (const settings::MachineRegistryEntry &rEntry : rGlobal.machineEntries)
        files.insert(absoluteIn(strHomeFolder, rEntry.settingsFile));
    files.erase(std::string());
    return files;
}

namespace {

std::string snapshotFolderOf(const settings::MachineConfigFile &rFile, const std::string &strOwn)
{
    com::Utf8Str const &strSnapshots = rFile.userData.strSnapshotFolder;
    return absoluteIn(com::Utf8Str(strOwn.c_str()), strSnapshots.isEmpty() ? com::Utf8Str("Snapshots") : strSnapshots);
}

/** The folders of the images and saved states the machine's settings file names. */
void addMediaFolders(const settings::MachineConfigFile &rFile, const std::string &strFile, std::set<std::string> &rFolders)
{
    std::vector<com::Utf8Str> files;
    Machine::addFilesNamedBy(rFile, com::Utf8Str(strFile.c_str()), files);
    for (const com::Utf8Str &strNamed : files)
        rFolders.insert(folderOf(strNamed.c_str()));
}

/** Whether the folder holds a settings file other than the one of that name (or its "-tmp" and "-prev"). */
bool holdsOtherSettingsFile(const std::string &strFolder, const std::string &strName)
{
    std::error_code ec;
    for (std::filesystem::directory_iterator it(strFolder, ec), itEnd; !ec && it != itEnd; it.increment(ec))
    {
        std::string const strEntry = it->path().filename().string();
        if (!strEntry.starts_with(strName)
            && (OperationRecord::fileKindsOf(it->path().string()) & OperationRecord::File_Settings))
            return true;
    }
    return false;
}

void addPathFolders(const std::string &strOwn, const std::string &strSnapshots, unsigned fFolders, Subject &rSubject)
{
    if (fFolders & OperationRecord::Folder_Own)
        rSubject.folders.insert(strOwn);
    if (fFolders & OperationRecord::Folder_Snapshots)
        rSubject.folders.insert(strSnapshots);
    if (fFolders & OperationRecord::Folder_Logs)
        rSubject.folders.insert(strOwn + "/Logs");
    // What a deletion may leave empty: the machine's folders, and one above a snapshot folder.
    for (const std::string &strFolder : {strOwn, strSnapshots, strOwn + "/Logs"})
        rSubject.emptyFolders.insert(strFolder);
}

} // namespace

bool Subject::allowsFile(const std::string &strPath) const
{
    return !fBounded || folders.count(folderOf(strPath)) || files.count(strPath);
}

bool Subject::allowsFolder(const std::string &strPath) const
{
    if (!fBounded || emptyFolders.count(strPath))
        return true;
    // An image folder of the machine, and the folder above it when it is a snapshot folder.
    return std::any_of(folders.begin(), folders.end(), [&](const std::string &strFolder) {
        return strFolder == strPath || (RTStrCmp(RTPathFilename(strFolder.c_str()), "Snapshots") == 0 && folderOf(strFolder) == strPath);
    });
}

Subject subjectOf(const OperationRecord::Entries &rRecord, const Known &rKnown)
{
    Subject subject;
    const OperationRecord::Kind *const pKind = OperationRecord::findKind(rRecord.strOperation);
    if (!pKind || !pKind->pszSubjectKey)
        return subject;
    subject.fBounded = true;
    com::Guid id;
    if (pKind->pszSubjectIdKey)
    {
        std::vector<com::Utf8Str> const ids = rRecord.values(pKind->pszSubjectIdKey);
        if (!ids.empty())
            id = com::Guid(ids.front());
        if (id.isEmpty())
        {
            subject.strAbout = "it names no machine's id";
            return subject;
        }
    }
    std::string strAbout;
    auto const fnAbout = [&](const std::string &str) { strAbout += (strAbout.empty() ? "" : "; ") + str; };
    for (const com::Utf8Str &strValue : rRecord.values(pKind->pszSubjectKey))
    {
        std::string const strFile = strValue.c_str();
        if (strFile == rKnown.strGlobalFile)
        {
            if (pKind->fFolders & OperationRecord::Folder_Media)
                subject.folders.insert(rKnown.globalMediaFolders.begin(), rKnown.globalMediaFolders.end());
            continue;
        }
        if (!pKind->pszSubjectIdKey && !rKnown.registered.count(strFile))
        {
            fnAbout("'" + strFile + "' is the settings file of no registered machine");
            continue;
        }
        std::string const strOwn = folderOf(strFile);
        if (RTPathExistsEx(strFile.c_str(), RTPATH_F_ON_LINK))
        {
            if (!isOwnPlainFile(strFile.c_str()))
            {
                fnAbout("'" + strFile + "' is no plain file of this user's");
                continue;
            }
            try
            {
                settings::MachineConfigFile const file(&strValue);
                if (id.isNotEmpty() && file.uuid != id)
                {
                    fnAbout("'" + strFile + "' holds another machine than the one it names");
                    continue;
                }
                addPathFolders(strOwn, snapshotFolderOf(file, strOwn), pKind->fFolders, subject);
                if (pKind->fFolders & OperationRecord::Folder_Media)
                    addMediaFolders(file, strFile, subject.folders);
            }
            catch (...)
            {
                fnAbout("'" + strFile + "' cannot be read");
            }
            continue;
        }
        if (!pKind->pszSubjectIdKey)
            continue;
        // The settings file not written yet (a clone's) or gone already (a deletion's).
        std::string const strName = RTPathFilename(strFile.c_str());
        if (holdsOtherSettingsFile(strOwn, strName))
        {
            fnAbout("the folder of '" + strFile + "' holds another machine's settings file");
            continue;
        }
        addPathFolders(strOwn, strOwn + "/Snapshots", pKind->fFoldersWithoutSettings, subject);
        for (const char *pszSuffix : {"-tmp", "-prev"})
            subject.files.insert(strFile + pszSuffix);
    }
    subject.strAbout = strAbout.empty() ? "it lies in no folder of the machine its " + rRecord.strOperation + " is about"
                                        : strAbout;
    return subject;
}

void keepRegisteredOnly(OperationRecord::Entries &rRecord, const std::set<std::string> &registered,
                        const std::string &strGlobalFile)
{
    for (auto it = rRecord.entries.begin(); it != rRecord.entries.end();)
    {
        std::string const strValue = it->second.c_str();
        if ((it->first == "machine" || it->first == "registry") && strValue != strGlobalFile && !registered.count(strValue))
        {
            RTLogRelPrintf("Quillstone: left '%s' alone, which the record '%s' names as its %s: it is the settings file "
                           "of no registered machine\n",
                           strValue.c_str(), rRecord.strPath.c_str(), it->first.c_str());
            it = rRecord.entries.erase(it);
        }
        else
            ++it;
    }
}

} // namespace recordsubject
