// Quillstone: what the operations that a server ended left unfinished, finished at the next
// start from their records (server/root/operation-record.h). Before the registries load, the
// settings files that an operation had not brought in line with the files yet are made to
// follow them; once they are loaded, every file a record names that no settings file names
// goes, then the folders a record names that are empty, then the record. A record whose files
// lie in the folder of a machine that cannot be read stays for a later start.
#include <server/root/quillstone.h>

#include "quillstone-data.h"

#include <server/machine/machine.h>
#include <server/root/operation-record.h>
#include <server/snapshot/snapshot-delete-record.h>

#include <glue/auto-lock.h>
#include <settings/machine-config-file.h>
#include <settings/main-config-file.h>
#include <win/named-mutex.h>

#include <rt/dir.h>
#include <rt/err.h>
#include <rt/file.h>
#include <rt/log.h>
#include <rt/path.h>
#include <rt/thread.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

namespace {

/** The path made absolute and normalised against the folder; empty when it cannot be. */
std::string absoluteIn(const com::Utf8Str &strFolder, const com::Utf8Str &strPath)
{
    char szFull[4100];
    if (strPath.isEmpty() || RT_FAILURE(RTPathAbsEx(strFolder.c_str(), strPath.c_str(), szFull, sizeof(szFull))))
        return std::string();
    return szFull;
}

bool isInFolder(const std::string &strPath, const std::string &strFolder)
{
    return strPath.size() > strFolder.size() && strPath.compare(0, strFolder.size(), strFolder) == 0
        && strPath[strFolder.size()] == '/';
}

} // namespace

namespace {

/** strPath under strOld moved under strNew; false when it is not under strOld. */
bool movedUnder(com::Utf8Str &strPath, const std::string &strOld, const std::string &strNew)
{
    std::string const str = strPath.c_str();
    if (!isInFolder(str, strOld))
        return false;
    strPath = (strNew + str.substr(strOld.size())).c_str();
    return true;
}

} // namespace

bool Quillstone::finishRename(const OperationRecord::Entries &rRecord)
{
    // The folder and the file move first, the machine's file is written, then the global file
    // names the new path: a server that ended between them left the global file naming a file
    // that is no longer there. The rename is finished: the file gets its new name if it had not,
    // and the global file follows it.
    com::Guid const uuid(rRecord.values("uuid").empty() ? com::Utf8Str() : rRecord.values("uuid").front());
    std::vector<com::Utf8Str> const from = rRecord.values("from"), to = rRecord.values("to");
    std::vector<com::Utf8Str> const fromFolder = rRecord.values("from-folder"), toFolder = rRecord.values("to-folder");
    if (uuid.isEmpty() || from.empty() || to.empty() || fromFolder.empty() || toFolder.empty())
        return false;
    auto const itEntry = std::find_if(m->pGlobalSettings->machineEntries.begin(), m->pGlobalSettings->machineEntries.end(),
                                      [&](const settings::MachineRegistryEntry &rEntry) { return rEntry.uuid == uuid; });
    if (itEntry == m->pGlobalSettings->machineEntries.end())
        return false;
    std::string const strEntry = absoluteIn(m->strHomeFolder, itEntry->settingsFile);
    std::string const strFrom = absoluteIn(m->strHomeFolder, from.front());
    std::string const strTo = absoluteIn(m->strHomeFolder, to.front());
    if (strEntry != strFrom || RTPathExistsEx(strFrom.c_str(), RTPATH_F_ON_LINK))
        return false; // done, or not begun
    com::Utf8Str strMoved(toFolder.front());
    strMoved.append("/").append(RTPathFilename(strFrom.c_str()));
    // The folder has its new name, the file not yet.
    if (!RTFileExists(strTo.c_str())
        && (!RTFileExists(strMoved.c_str()) || RT_FAILURE(RTFileRename(strMoved.c_str(), strTo.c_str(), 0))))
        return false;
    // The file's previous version follows it, also where the end came between the two.
    com::Utf8Str const strMovedPrev = com::Utf8StrFmt("%s-prev", strMoved.c_str());
    if (strTo != strMoved.c_str() && RTFileExists(strMovedPrev.c_str()))
        RTFileRename(strMovedPrev.c_str(), com::Utf8StrFmt("%s-prev", strTo.c_str()).c_str(), 0);
    copyHomeBasedPath(com::Utf8Str(strTo.c_str()), itEntry->settingsFile);
    // Media of the global registry in the machine's folder moved with it.
    std::string const strOldFolder = absoluteIn(m->strHomeFolder, fromFolder.front());
    std::string const strNewFolder = absoluteIn(m->strHomeFolder, toFolder.front());
    std::function<void(settings::MediaList &)> fnMove = [&](settings::MediaList &llMedia) {
        for (settings::Medium &rMedium : llMedia)
        {
            com::Utf8Str strFull(absoluteIn(m->strHomeFolder, rMedium.location).c_str());
            if (strOldFolder != strNewFolder && movedUnder(strFull, strOldFolder, strNewFolder))
                rMedium.location = strFull;
            fnMove(rMedium.children);
        }
    };
    for (settings::MediaList *pList : {&m->pGlobalSettings->mediaRegistry.hardDisks,
                                       &m->pGlobalSettings->mediaRegistry.dvdImages,
                                       &m->pGlobalSettings->mediaRegistry.floppyImages})
        fnMove(*pList);
    RTLogRelPrintf("Quillstone: finished the rename of '%s' to '%s'\n", strFrom.c_str(), strTo.c_str());
    return true;
}

void Quillstone::finishSnapshotDeletion(const OperationRecord::Entries &rRecord)
{
    std::vector<com::Utf8Str> const machine = rRecord.values("machine");
    if (machine.empty())
        return;
    com::Utf8Str const &strFile = machine.front();
    // A VM process of the server that ended may still be merging the images: it lets the
    // machine's session go once it has ended, within the time a stop waits for one.
    std::unique_ptr<win::NamedMutex> pSession;
    if (RT_SUCCESS(win::NamedMutex::create(strFile.c_str(), pSession)))
    {
        for (unsigned i = 0; i < 300 && pSession->tryAcquire() == VERR_SEM_BUSY; ++i)
            RTThreadSleep(100);
        if (pSession->isOwned())
            pSession->release();
    }
    try
    {
        settings::MachineConfigFile file(&strFile);
        com::Utf8Str strFolder(strFile);
        strFolder.stripFilename();
        if (snapshotdeletion::finishInSettings(file, strFolder, rRecord))
        {
            file.write(strFile);
            RTLogRelPrintf("Quillstone: finished the deletion of a snapshot of '%s'\n", strFile.c_str());
        }
    }
    catch (...)
    {
        RTLogRelPrintf("Quillstone: could not finish the deletion of a snapshot of '%s'\n", strFile.c_str());
    }
}

void Quillstone::finishUnfinishedOperationsBeforeLoad()
{
    std::vector<OperationRecord::Entries> const records = OperationRecord::readAll(m->strHomeFolder);
    bool fGlobalChanged = false;
    for (const OperationRecord::Entries &rRecord : records)
        if (rRecord.strOperation == "rename")
            fGlobalChanged |= finishRename(rRecord);
        else if (rRecord.strOperation == "snapshot-delete")
            finishSnapshotDeletion(rRecord);
        else if (rRecord.strOperation == "medium-merge")
            fGlobalChanged |= finishMediumMerge(rRecord);
    if (!fGlobalChanged)
        return;
    try
    {
        m->pGlobalSettings->write(m->strSettingsFilePath);
    }
    catch (...)
    {
        RTLogRelPrintf("Quillstone: could not write '%s' after that\n", m->strSettingsFilePath.c_str());
    }
}

void Quillstone::finishUnfinishedOperations()
{
    std::vector<OperationRecord::Entries> const records = OperationRecord::readAll(m->strHomeFolder);
    if (records.empty())
        return;

    // What the settings files on disk name, and the folders of the machines that could not say.
    std::set<std::string> named;
    std::vector<std::string> unknownFolders;
    std::function<void(const settings::MediaList &)> fnGlobalMedia = [&](const settings::MediaList &llMedia) {
        for (const settings::Medium &rMedium : llMedia)
        {
            named.insert(absoluteIn(m->strHomeFolder, rMedium.location));
            fnGlobalMedia(rMedium.children);
        }
    };
    for (const settings::MediaList *pList : {&m->pGlobalSettings->mediaRegistry.hardDisks,
                                             &m->pGlobalSettings->mediaRegistry.dvdImages,
                                             &m->pGlobalSettings->mediaRegistry.floppyImages})
        fnGlobalMedia(*pList);
    {
        util::AutoReadLock listLock(m->lockMachines);
        for (const ComObjPtr<Machine> &pMachine : m->allMachines)
        {
            std::vector<com::Utf8Str> files;
            if (pMachine->addFilesNamedOnDisk(files))
                for (const com::Utf8Str &strFile : files)
                    named.insert(strFile.c_str());
            else
            {
                com::Utf8Str strFolder(pMachine->getSettingsFileFull());
                strFolder.stripFilename();
                unknownFolders.push_back(absoluteIn(m->strHomeFolder, strFolder));
            }
        }
    }

    for (const OperationRecord::Entries &rRecord : records)
    {
        bool fFinished = true;
        unsigned cRemoved = 0;
        for (const com::Utf8Str &strFile : rRecord.values("file"))
        {
            std::string const strFull = absoluteIn(m->strHomeFolder, strFile);
            if (strFull.empty() || named.count(strFull) || !RTPathExistsEx(strFull.c_str(), RTPATH_F_ON_LINK))
                continue;
            if (std::any_of(unknownFolders.begin(), unknownFolders.end(),
                            [&](const std::string &strFolder) { return isInFolder(strFull, strFolder); }))
            {
                fFinished = false;
                continue;
            }
            int const vrc = RTFileDelete(strFull.c_str());
            RTLogRelPrintf("Quillstone: removed '%s', which an unfinished %s left (%Rrc)\n", strFull.c_str(),
                           rRecord.strOperation.c_str(), vrc);
            if (RT_SUCCESS(vrc))
                ++cRemoved;
            else
                fFinished = false;
        }
        std::vector<com::Utf8Str> const folders = rRecord.values("folder");
        for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        {
            std::string const strFull = absoluteIn(m->strHomeFolder, *it);
            if (!strFull.empty() && RTDirExists(strFull.c_str()) && RT_SUCCESS(RTDirRemove(strFull.c_str())))
                RTLogRelPrintf("Quillstone: removed the empty folder '%s', which an unfinished %s left\n",
                               strFull.c_str(), rRecord.strOperation.c_str());
        }
        if (fFinished)
            OperationRecord::removeRecord(rRecord.strPath);
        RTLogRelPrintf("Quillstone: %s the unfinished %s of '%s' (%u files removed)\n",
                       fFinished ? "finished" : "could not finish", rRecord.strOperation.c_str(),
                       rRecord.strPath.c_str(), cRemoved);
    }
}
