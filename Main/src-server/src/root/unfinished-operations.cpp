// Quillstone: what the operations that a server ended left unfinished, finished at the next
// start from their records (server/root/operation-record.h). Before the registries load, the
// settings files that an operation had not brought in line with the files yet are made to
// follow them; once they are loaded, every file a record names that no settings file names
// goes, then the folders a record names that are empty, then the record. A record whose files
// lie in the folder of a machine that cannot be read stays for a later start.
//
// A record is kept until its operation is finished: a snapshot's deletion that the start
// cannot finish (the machine's folder not there, a full disk) or may not finish yet (the VM
// process of the ended server still holds the machine, also for an online snapshot's or a
// save's state file, which that process may still write) holds its machine back from loading,
// which reads inaccessible with the reason; a check of its accessibility finishes it later, and
// a thread does so once that VM process has ended. The other machines load at once.
#include <server/root/quillstone.h>

#include "held-machines.h"
#include "quillstone-data.h"
#include "record-subjects.h"

#include <server/machine/machine.h>
#include <server/root/operation-record.h>
#include <server/snapshot/snapshot-delete-record.h>

#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/com-init.h>
#include <settings/machine-config-file.h>
#include <settings/main-config-file.h>
#include <win/named-mutex.h>
#include <xml/xml.h>

#include <rt/dir.h>
#include <rt/err.h>
#include <rt/file.h>
#include <rt/log.h>
#include <rt/path.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

namespace {

using recordsubject::absoluteIn;
using recordsubject::folderOf;
using recordsubject::isInFolder;

/** strPath under strOld moved under strNew; false when it is not under strOld. */
bool movedUnder(com::Utf8Str &strPath, const std::string &strOld, const std::string &strNew)
{
    std::string const str = strPath.c_str();
    if (!isInFolder(str, strOld))
        return false;
    strPath = (strNew + str.substr(strOld.size())).c_str();
    return true;
}

/** Whether a process (a VM process of an ended server) holds the session of that settings file. */
bool isSessionHeld(const com::Utf8Str &strSettingsFile)
{
    std::unique_ptr<win::NamedMutex> pSession;
    if (RT_FAILURE(win::NamedMutex::create(strSettingsFile.c_str(), pSession)))
        return false;
    if (pSession->tryAcquire() == VERR_SEM_BUSY)
        return true;
    pSession->release();
    return false;
}

} // namespace

// ---- The machines held back ---------------------------------------------------------------

std::string HeldMachines::keyOf(const com::Utf8Str &strSettingsFile)
{
    char szFull[RTPATH_MAX];
    if (RT_FAILURE(RTPathAbs(strSettingsFile.c_str(), szFull, sizeof(szFull))))
        return strSettingsFile.c_str();
    return szFull;
}

void HeldMachines::hold(const com::Utf8Str &strSettingsFile, const OperationRecord::Entries &rRecord,
                        const com::Utf8Str &strWhy, bool fVmHolds)
{
    std::lock_guard guard(m_lock);
    Held &rHeld = m_held[keyOf(strSettingsFile)];
    rHeld.records.push_back(rRecord);
    if (rHeld.strWhy.isEmpty() || fVmHolds)
        rHeld.strWhy = strWhy;
    rHeld.fVmHolds |= fVmHolds;
}

bool HeldMachines::isHeld(const com::Utf8Str &strSettingsFile, com::Utf8Str &strWhy)
{
    std::lock_guard guard(m_lock);
    auto const it = m_held.find(keyOf(strSettingsFile));
    if (it == m_held.end())
        return false;
    strWhy = it->second.strWhy;
    return true;
}

bool HeldMachines::claim(const com::Utf8Str &strSettingsFile, std::vector<OperationRecord::Entries> &records)
{
    std::unique_lock guard(m_lock);
    std::string const strKey = keyOf(strSettingsFile);
    m_changed.wait(guard, [&] {
        auto const it = m_held.find(strKey);
        return it == m_held.end() || !it->second.fClaimed;
    });
    auto const it = m_held.find(strKey);
    if (it == m_held.end())
        return false;
    it->second.fClaimed = true;
    records = it->second.records;
    return true;
}

void HeldMachines::release(const com::Utf8Str &strSettingsFile, std::vector<OperationRecord::Entries> unfinished,
                           const com::Utf8Str &strWhy, bool fVmHolds)
{
    {
        std::lock_guard guard(m_lock);
        auto const it = m_held.find(keyOf(strSettingsFile));
        if (it == m_held.end())
            return;
        if (unfinished.empty())
            m_held.erase(it);
        else
        {
            it->second.records = std::move(unfinished);
            it->second.strWhy = strWhy;
            it->second.fVmHolds = fVmHolds;
            it->second.fClaimed = false;
        }
    }
    m_changed.notify_all();
}

std::vector<com::Utf8Str> HeldMachines::heldByVms()
{
    std::lock_guard guard(m_lock);
    std::vector<com::Utf8Str> list;
    for (const auto &[strKey, rHeld] : m_held)
        if (rHeld.fVmHolds)
            list.emplace_back(strKey.c_str());
    return list;
}

void HeldMachines::watch(std::function<void(const com::Utf8Str &)> fnTry)
{
    std::lock_guard guard(m_lock);
    if (m_watcher.joinable() || m_fStop)
        return;
    m_watcher = std::thread([this, fnTry = std::move(fnTry)] {
        com::initializeCom(false); // its tries read machines and fire their events
        std::unique_lock lock(m_lock);
        while (!m_fStop)
        {
            std::vector<com::Utf8Str> list;
            for (const auto &[strKey, rHeld] : m_held)
                if (rHeld.fVmHolds && !rHeld.fClaimed)
                    list.emplace_back(strKey.c_str());
            if (list.empty() && std::none_of(m_held.begin(), m_held.end(), [](const auto &r) { return r.second.fVmHolds; }))
                break;
            lock.unlock();
            for (const com::Utf8Str &strFile : list)
                fnTry(strFile);
            lock.lock();
            m_changed.wait_for(lock, std::chrono::milliseconds(250), [&] { return m_fStop; });
        }
        lock.unlock();
        com::shutdownCom();
    });
}

void HeldMachines::stop()
{
    {
        std::lock_guard guard(m_lock);
        m_fStop = true;
    }
    m_changed.notify_all();
    if (m_watcher.joinable())
        m_watcher.join();
}

// ---- Finishing before the registries load -------------------------------------------------

Quillstone::MachineFinish Quillstone::machineFinisherOf(const std::string &strOperation)
{
    // The operations whose records a start finishes in their machine's settings file before it
    // loads: until that is done the machine is held back (HeldMachines).
    static const std::pair<const char *, MachineFinish> s_aFinishers[] = {
        {"snapshot-delete", &Quillstone::finishSnapshotDeletion},
        {"snapshot", &Quillstone::finishOnceItsVmProcessEnded},
        {"save", &Quillstone::finishOnceItsVmProcessEnded},
    };
    for (const auto &[pszOperation, pfnFinish] : s_aFinishers)
        if (strOperation == pszOperation)
            return pfnFinish;
    return nullptr;
}

namespace {

/** Whether a rename's record names a file in the folder it names with it (the new one a settings file's name). */
bool isRenameInFolder(const std::string &strFile, const std::string &strFolder, bool fNew)
{
    return folderOf(strFile) == strFolder && (!fNew || (strFile.size() > strFolder.size() + 6 && strFile.ends_with(".quil")));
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
    std::string const strOldFolder = absoluteIn(m->strHomeFolder, fromFolder.front());
    std::string const strNewFolder = absoluteIn(m->strHomeFolder, toFolder.front());
    // A record moves nothing but a machine's settings file, within the folders it names.
    if (!isRenameInFolder(strFrom, strOldFolder, false) || !isRenameInFolder(strTo, strNewFolder, true))
        return false;
    if (strEntry == strTo && RTFileExists(strTo.c_str()))
    {
        // Done but for the registries of other machines that name media in the folder.
        followRenameInRegistries(rRecord, strOldFolder, strNewFolder);
        return false;
    }
    if (strEntry != strFrom || RTPathExistsEx(strFrom.c_str(), RTPATH_F_ON_LINK))
        return false; // not begun
    com::Utf8Str strMoved(strNewFolder.c_str());
    strMoved.append("/").append(RTPathFilename(strFrom.c_str()));
    // Only the folder and the file that hold the settings of the machine of that id are moved,
    // on or back.
    com::Utf8Str const strAt = RTFileExists(strTo.c_str()) ? com::Utf8Str(strTo.c_str()) : strMoved;
    if (!recordsubject::holdsMachine(strAt, uuid))
    {
        RTLogRelPrintf("Quillstone: left the rename of '%s' to '%s' as it is: '%s' holds no settings of the machine "
                       "%s\n",
                       strFrom.c_str(), strTo.c_str(), strAt.c_str(), uuid.toStringCurly().c_str());
        return false;
    }
    // The folder has its new name, the file not yet.
    if (!RTFileExists(strTo.c_str())
        && (!RTFileExists(strMoved.c_str()) || RT_FAILURE(RTFileRename(strMoved.c_str(), strTo.c_str(), 0))))
        return false;
    // The file's previous version follows it, also where the end came between the two.
    com::Utf8Str const strMovedPrev = com::Utf8StrFmt("%s-prev", strMoved.c_str());
    if (strTo != strMoved.c_str() && RTFileExists(strMovedPrev.c_str()))
        RTFileRename(strMovedPrev.c_str(), com::Utf8StrFmt("%s-prev", strTo.c_str()).c_str(), 0);
    if (!writeRenamedName(rRecord, com::Utf8Str(strTo.c_str())))
        return false;
    RTDirFlush(strNewFolder.c_str());
    copyHomeBasedPath(com::Utf8Str(strTo.c_str()), itEntry->settingsFile);
    // Media of the global registry in the machine's folder moved with it.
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
    followRenameInRegistries(rRecord, strOldFolder, strNewFolder);
    RTLogRelPrintf("Quillstone: finished the rename of '%s' to '%s'\n", strFrom.c_str(), strTo.c_str());
    return true;
}

void Quillstone::takeUnfinishedSnapshotOutOfRegistries(const OperationRecord::Entries &rRecord)
{
    // A snapshot (or a restore) of a linked clone makes images on the clone's, which the registry
    // of the machine it came from holds: that registry names them before the clone's file shows
    // them. A server that ended in between left them named there, where no drive uses them: they
    // leave it (the record's clean-up then deletes their files). An image the machine's file
    // attaches, or one with children, stays.
    std::vector<com::Utf8Str> const machine = rRecord.values("machine"), registries = rRecord.values("registry");
    if (machine.empty() || registries.empty())
        return;
    std::set<std::string> made;
    for (const com::Utf8Str &strFile : rRecord.values("file"))
        made.insert(strFile.c_str());
    try
    {
        settings::MachineConfigFile const file(&machine.front());
        std::set<com::Guid> attached;
        auto const fnStorage = [&](const settings::Storage &rStorage) {
            for (const settings::StorageController &rCtl : rStorage.llStorageControllers)
                for (const settings::AttachedDevice &rDev : rCtl.llAttachedDevices)
                    attached.insert(rDev.uuid);
        };
        fnStorage(file.storageMachine);
        std::function<void(const std::list<settings::Snapshot> &)> fnSnapshots = [&](const std::list<settings::Snapshot> &ll) {
            for (const settings::Snapshot &rSnapshot : ll)
            {
                fnStorage(rSnapshot.storage);
                fnSnapshots(rSnapshot.llChildSnapshots);
            }
        };
        fnSnapshots(file.llFirstSnapshot);
        for (const com::Utf8Str &strRegistry : registries)
        {
            if (strRegistry == machine.front() || !std::string(strRegistry.c_str()).ends_with(".quil")
                || !RTFileExists(strRegistry.c_str()))
                continue;
            settings::MachineConfigFile registry(&strRegistry);
            com::Utf8Str const strFolder(folderOf(strRegistry.c_str()).c_str());
            bool fChanged = false;
            std::function<void(settings::MediaList &)> fnDrop = [&](settings::MediaList &llMedia) {
                for (auto itMedium = llMedia.begin(); itMedium != llMedia.end();)
                {
                    fnDrop(itMedium->children);
                    if (itMedium->children.empty() && !attached.count(itMedium->uuid)
                        && made.count(absoluteIn(strFolder, itMedium->location)))
                    {
                        itMedium = llMedia.erase(itMedium);
                        fChanged = true;
                    }
                    else
                        ++itMedium;
                }
            };
            fnDrop(registry.mediaRegistry.hardDisks);
            if (!fChanged)
                continue;
            registry.write(strRegistry);
            RTLogRelPrintf("Quillstone: took the images of an unfinished snapshot of '%s' out of '%s'\n",
                           machine.front().c_str(), strRegistry.c_str());
        }
    }
    catch (...)
    {
        RTLogRelPrintf("Quillstone: could not take the images of an unfinished snapshot of '%s' out of the registries "
                       "that hold them\n",
                       machine.front().c_str());
    }
}

void Quillstone::followRenameInRegistries(const OperationRecord::Entries &rRecord, const std::string &strOldFolder,
                                          const std::string &strNewFolder)
{
    // A linked clone's images lie in its folder and are kept in the registry of the machine it
    // was cloned from: that machine's settings file names them where the folder was until it is
    // saved again. Each registry the record names is moved with the folder (once: a path already
    // under the new folder stays).
    if (strOldFolder == strNewFolder)
        return;
    for (const com::Utf8Str &strRegistry : rRecord.values("registry"))
    {
        if (!std::string(strRegistry.c_str()).ends_with(".quil") || !RTFileExists(strRegistry.c_str()))
            continue;
        std::string const strFolder = folderOf(strRegistry.c_str());
        bool fMoved = false;
        std::function<void(settings::MediaList &)> fnMove = [&](settings::MediaList &llMedia) {
            for (settings::Medium &rMedium : llMedia)
            {
                com::Utf8Str strFull(absoluteIn(com::Utf8Str(strFolder.c_str()), rMedium.location).c_str());
                if (movedUnder(strFull, strOldFolder, strNewFolder))
                {
                    rMedium.location = strFull;
                    fMoved = true;
                }
                fnMove(rMedium.children);
            }
        };
        try
        {
            settings::MachineConfigFile file(&strRegistry);
            for (settings::MediaList *pList :
                 {&file.mediaRegistry.hardDisks, &file.mediaRegistry.dvdImages, &file.mediaRegistry.floppyImages})
                fnMove(*pList);
            if (!fMoved)
                continue;
            file.write(strRegistry);
            RTLogRelPrintf("Quillstone: moved the media in '%s' that followed the renamed folder '%s' to '%s'\n",
                           strRegistry.c_str(), strOldFolder.c_str(), strNewFolder.c_str());
        }
        catch (...)
        {
            RTLogRelPrintf("Quillstone: could not move the media in '%s' that followed the renamed folder '%s'\n",
                           strRegistry.c_str(), strOldFolder.c_str());
        }
    }
}

bool Quillstone::finishSnapshotDeletion(const OperationRecord::Entries &rRecord, com::Utf8Str &strWhyNot, bool &fVmHolds)
{
    fVmHolds = false;
    std::vector<com::Utf8Str> const machine = rRecord.values("machine");
    if (machine.empty())
        return true;
    com::Utf8Str const &strFile = machine.front();
    // A VM process of the server that ended may still be merging the images: the deletion is
    // finished once it has ended and let the machine's session go. Meanwhile only this machine
    // waits; the session is held while the settings follow the images.
    std::unique_ptr<win::NamedMutex> pSession;
    if (RT_SUCCESS(win::NamedMutex::create(strFile.c_str(), pSession)) && pSession->tryAcquire() == VERR_SEM_BUSY)
    {
        fVmHolds = true;
        strWhyNot = com::Utf8StrFmt("The deletion of a snapshot of the machine in '%s', which an earlier server began, "
                                    "is being finished: the VM process of that server still holds the machine. The "
                                    "machine is read once that process has ended",
                                    strFile.c_str());
        return false;
    }
    std::string strCause;
    try
    {
        settings::MachineConfigFile file(&strFile);
        com::Utf8Str strFolder(strFile);
        strFolder.stripFilename();
        bool fChanged = false;
        // The other registries that hold the machine's images first (a linked clone's), then
        // the machine's own file: a start that ends in between finds them followed already.
        for (const com::Utf8Str &strRegistry : rRecord.values("registry"))
        {
            if (strRegistry == strFile || !std::string(strRegistry.c_str()).ends_with(".quil")
                || !RTFileExists(strRegistry.c_str()))
                continue;
            settings::MachineConfigFile registry(&strRegistry);
            com::Utf8Str strRegistryFolder(strRegistry);
            strRegistryFolder.stripFilename();
            if (snapshotdeletion::finishInRegistry(file, registry, strRegistryFolder, rRecord))
            {
                registry.write(strRegistry);
                fChanged = true;
            }
        }
        fChanged |= snapshotdeletion::finishInSettings(file, strFolder, rRecord);
        if (fChanged)
        {
            file.write(strFile);
            RTLogRelPrintf("Quillstone: finished the deletion of a snapshot of '%s'\n", strFile.c_str());
        }
    }
    catch (const std::exception &e)
    {
        strCause = e.what();
    }
    catch (...)
    {
        strCause = "an unexpected error";
    }
    if (pSession && pSession->isOwned())
        pSession->release();
    if (strCause.empty())
        return true;
    if (strCause.ends_with('.'))
        strCause.pop_back();
    RTLogRelPrintf("Quillstone: could not finish the deletion of a snapshot of '%s' (%s)\n", strFile.c_str(),
                   strCause.c_str());
    strWhyNot = com::Utf8StrFmt("The deletion of a snapshot of the machine in '%s', which an earlier server began, "
                                "could not be finished: %s. It is finished when the machine is read again",
                                strFile.c_str(), strCause.c_str());
    return false;
}

bool Quillstone::finishOnceItsVmProcessEnded(const OperationRecord::Entries &rRecord, com::Utf8Str &strWhyNot,
                                             bool &fVmHolds)
{
    // A VM process of the server that ended (one stopped, say) may go on with the save: a state
    // file removed now could be written again after the start, named by nothing. Its files go
    // once that process has ended and let the machine's session go.
    std::vector<com::Utf8Str> const machine = rRecord.values("machine");
    fVmHolds = !machine.empty() && isSessionHeld(machine.front());
    if (!fVmHolds)
        return true;
    strWhyNot = com::Utf8StrFmt("The %s of the machine in '%s', which an earlier server began, is being finished: the "
                                "VM process of that server still holds the machine. The machine is read once that "
                                "process has ended",
                                rRecord.strOperation == "save" ? "state save" : "snapshot", machine.front().c_str());
    return false;
}

void Quillstone::finishUnfinishedOperationsBeforeLoad()
{
    std::vector<OperationRecord::Entries> records = OperationRecord::readAll(m->strHomeFolder);
    std::string const strGlobalFile = absoluteIn(m->strHomeFolder, m->strSettingsFilePath);
    bool fGlobalChanged = false;
    for (auto it = records.begin(); it != records.end();)
    {
        // A start writes no settings file but the global one and those of registered machines
        // (after the renames before it).
        recordsubject::keepRegisteredOnly(*it, recordsubject::registeredFiles(*m->pGlobalSettings, m->strHomeFolder),
                                          strGlobalFile);
        if (it->strOperation == "rename")
            fGlobalChanged |= finishRename(*it);
        else if (it->strOperation == "delete")
            fGlobalChanged |= registerAgainBeforeItsDelete(*it);
        else if (it->strOperation == "clone")
            fGlobalChanged |= registerWholeClone(*it);
        else if (it->strOperation == "medium-merge")
            fGlobalChanged |= finishMediumMerge(*it);
        else if (it->strOperation == "snapshot" || it->strOperation == "restore")
            takeUnfinishedSnapshotOutOfRegistries(*it);
        if (MachineFinish const pfnFinish = machineFinisherOf(it->strOperation))
        {
            com::Utf8Str strWhy;
            bool fVmHolds = false;
            if (!(this->*pfnFinish)(*it, strWhy, fVmHolds))
            {
                // Kept, with its machine held back until it is finished.
                std::vector<com::Utf8Str> const machine = it->values("machine");
                m->heldMachines.hold(machine.front(), *it, strWhy, fVmHolds);
                it = records.erase(it);
                continue;
            }
        }
        ++it;
    }
    m->startRecords = std::move(records);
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

// ---- Once the registries are loaded -------------------------------------------------------

void Quillstone::finishUnfinishedOperations()
{
    removeStraySettingsWrites();
    std::vector<OperationRecord::Entries> const records = std::move(m->startRecords);
    m->startRecords.clear();
    removeWhatRecordsLeft(records);
    if (!m->heldMachines.heldByVms().empty())
        m->heldMachines.watch([this](const com::Utf8Str &strFile) { tryHeldMachine(strFile); });
}

void Quillstone::removeStraySettingsWrites()
{
    // A server that ended while it wrote a settings file left the file's "-tmp" beside it, named
    // by nothing: the machines' own folders and the home's.
    std::set<std::string> files{std::string(m->strSettingsFilePath.c_str()) + xml::XmlFileWriter::s_pszTmpSuff};
    {
        util::AutoReadLock listLock(m->lockMachines);
        for (const ComObjPtr<Machine> &pMachine : m->allMachines)
        {
            std::string const strFile = pMachine->getSettingsFileFull().c_str();
            files.insert(strFile + xml::XmlFileWriter::s_pszTmpSuff);
            std::error_code ec;
            for (std::filesystem::directory_iterator it(folderOf(strFile), ec), itEnd; !ec && it != itEnd; it.increment(ec))
                if (it->path().filename().string().ends_with(std::string(".quil") + xml::XmlFileWriter::s_pszTmpSuff))
                    files.insert(it->path().string());
        }
    }
    for (const std::string &strFile : files)
        if (RTFileExists(strFile.c_str()) && RT_SUCCESS(RTFileDelete(strFile.c_str())))
            RTLogRelPrintf("Quillstone: removed '%s', which an ended server left while it wrote a settings file\n",
                           strFile.c_str());
}

namespace {

/**
 * Whether a delete's record waits for the folder of its machine, which is not there (moved away,
 * on a disk not mounted): the files it names may be there once the folder is back, and an
 * unregistration's record registers the machine again then. One that names only folders goes
 * (the delete removed its files, and may have removed the folder too).
 */
bool waitsForDeletedMachinesFolder(const OperationRecord::Entries &rRecord, const recordsubject::Known &rKnown)
{
    std::vector<com::Utf8Str> const unregistered = rRecord.values("unregistered");
    if (rRecord.strOperation != "delete" || unregistered.empty() || rKnown.registered.count(unregistered.front().c_str()))
        return false;
    std::string const strFolder = folderOf(unregistered.front().c_str());
    if (RTDirExists(strFolder.c_str()) || (rRecord.values("file").empty() && !rRecord.values("folder").empty()))
        return false;
    RTLogRelPrintf("Quillstone: the folder '%s' of the machine that the record '%s' deletes is not there: the record "
                   "waits for it\n",
                   strFolder.c_str(), rRecord.strPath.c_str());
    return true;
}

} // namespace

void Quillstone::removeWhatRecordsLeft(const std::vector<OperationRecord::Entries> &records)
{
    if (records.empty())
        return;

    // What the settings files on disk name, and the folders of the machines that could not say.
    // A registered machine's settings file, its previous version and its logs are its own,
    // whatever a record says.
    std::set<std::string> named;
    std::set<std::string> logFolders;
    std::vector<std::string> unknownFolders;
    std::set<std::string> unknownMachines;
    recordsubject::Known known;
    known.strGlobalFile = absoluteIn(m->strHomeFolder, m->strSettingsFilePath);
    std::function<void(const settings::MediaList &)> fnGlobalMedia = [&](const settings::MediaList &llMedia) {
        for (const settings::Medium &rMedium : llMedia)
        {
            std::string const strFull = absoluteIn(m->strHomeFolder, rMedium.location);
            named.insert(strFull);
            known.globalMediaFolders.insert(folderOf(strFull));
            fnGlobalMedia(rMedium.children);
        }
    };
    {
        util::AutoReadLock lock(this);
        for (const settings::MediaList *pList : {&m->pGlobalSettings->mediaRegistry.hardDisks,
                                                 &m->pGlobalSettings->mediaRegistry.dvdImages,
                                                 &m->pGlobalSettings->mediaRegistry.floppyImages})
            fnGlobalMedia(*pList);
    }
    {
        util::AutoReadLock listLock(m->lockMachines);
        for (const ComObjPtr<Machine> &pMachine : m->allMachines)
        {
            std::string const strSettings = absoluteIn(m->strHomeFolder, pMachine->getSettingsFileFull());
            known.registered.insert(strSettings);
            named.insert(strSettings);
            named.insert(strSettings + xml::XmlFileWriter::s_pszPrevSuff);
            logFolders.insert(folderOf(strSettings) + "/Logs");
            std::vector<com::Utf8Str> files;
            if (pMachine->addFilesNamedOnDisk(files))
                for (const com::Utf8Str &strFile : files)
                    named.insert(strFile.c_str());
            else
            {
                unknownFolders.push_back(folderOf(strSettings));
                unknownMachines.insert(strSettings);
            }
        }
    }

    for (const OperationRecord::Entries &rRecord : records)
    {
        // The machine the operation ran on could not be read: what it left waits for it.
        std::vector<com::Utf8Str> const machine = rRecord.values("machine");
        bool fFinished = machine.empty() || !unknownMachines.count(machine.front().c_str());
        // Nor may a registry that names what it made (a linked clone's images in its source's
        // registry): an image removed now would be named there once that machine can be read.
        for (const char *pszKey : {"registry", "image-registry"})
            for (const com::Utf8Str &strRegistry : rRecord.values(pszKey))
                fFinished = fFinished && !unknownMachines.count(strRegistry.c_str());
        if (fFinished && waitsForDeletedMachinesFolder(rRecord, known))
            fFinished = false;
        // Only inside the folders of the machine it is about, as its settings file shows them.
        recordsubject::Subject const subject = recordsubject::subjectOf(rRecord, known);
        unsigned cRemoved = 0;
        for (const com::Utf8Str &strFile : rRecord.values("file"))
        {
            std::string const strFull = strFile.c_str();
            if (!fFinished || named.count(strFull) || logFolders.count(folderOf(strFull)))
                continue;
            std::string const strWhyNot = OperationRecord::whyNotToRemoveFile(rRecord, m->strHomeFolder, strFile);
            if (!strWhyNot.empty())
            {
                if (RTPathExistsEx(strFull.c_str(), RTPATH_F_ON_LINK))
                    RTLogRelPrintf("Quillstone: kept '%s', which the record '%s' names: %s\n", strFull.c_str(),
                                   rRecord.strPath.c_str(), strWhyNot.c_str());
                continue;
            }
            // Asked before whether it is there: a folder that is not there now may be later.
            if (std::any_of(unknownFolders.begin(), unknownFolders.end(),
                            [&](const std::string &strFolder) { return isInFolder(strFull, strFolder); }))
            {
                fFinished = false;
                continue;
            }
            if (!RTPathExistsEx(strFull.c_str(), RTPATH_F_ON_LINK))
                continue;
            if (!subject.allowsFile(strFull))
            {
                RTLogRelPrintf("Quillstone: kept '%s', which the record '%s' names: %s\n", strFull.c_str(),
                               rRecord.strPath.c_str(), subject.strAbout.c_str());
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
        for (auto it = folders.rbegin(); fFinished && it != folders.rend(); ++it)
        {
            std::string const strFull = it->c_str();
            if (!RTDirExists(strFull.c_str()))
                continue;
            std::string strWhyNot = OperationRecord::whyNotToRemoveFolder(rRecord, m->strHomeFolder, *it);
            if (strWhyNot.empty() && !subject.allowsFolder(strFull))
                strWhyNot = "it is no folder of the machine its " + rRecord.strOperation + " is about";
            if (!strWhyNot.empty())
                RTLogRelPrintf("Quillstone: kept the folder '%s', which the record '%s' names: %s\n", strFull.c_str(),
                               rRecord.strPath.c_str(), strWhyNot.c_str());
            else if (RT_SUCCESS(RTDirRemove(strFull.c_str())))
            {
                RTDirFlushParent(strFull.c_str());
                RTLogRelPrintf("Quillstone: removed the empty folder '%s', which an unfinished %s left\n",
                               strFull.c_str(), rRecord.strOperation.c_str());
            }
        }
        if (fFinished)
            OperationRecord::removeRecord(rRecord.strPath);
        RTLogRelPrintf("Quillstone: %s the unfinished %s of '%s' (%u files removed)\n",
                       fFinished ? "finished" : "could not finish", rRecord.strOperation.c_str(),
                       rRecord.strPath.c_str(), cRemoved);
    }
}

// ---- Machines held back, tried again ------------------------------------------------------

bool Quillstone::isMachineHeldByUnfinishedOperation(const com::Utf8Str &aSettingsFile, com::Utf8Str &aWhy)
{
    return m->heldMachines.isHeld(aSettingsFile, aWhy);
}

std::vector<OperationRecord::Entries> Quillstone::finishOperationsHoldingMachine(const com::Utf8Str &aSettingsFile)
{
    std::vector<OperationRecord::Entries> records, unfinished, finished;
    if (!m->heldMachines.claim(aSettingsFile, records))
        return finished;
    com::Utf8Str strWhy;
    bool fVmHolds = false;
    for (const OperationRecord::Entries &rRecord : records)
    {
        MachineFinish const pfnFinish = machineFinisherOf(rRecord.strOperation);
        com::Utf8Str strWhyThis;
        bool fVmHoldsThis = false;
        if (!pfnFinish || (this->*pfnFinish)(rRecord, strWhyThis, fVmHoldsThis))
            finished.push_back(rRecord);
        else
        {
            unfinished.push_back(rRecord);
            if (strWhy.isEmpty() || fVmHoldsThis)
                strWhy = strWhyThis;
            fVmHolds |= fVmHoldsThis;
        }
    }
    m->heldMachines.release(aSettingsFile, std::move(unfinished), strWhy, fVmHolds);
    return finished;
}

void Quillstone::tryMachinesHeldByEndedVms(const com::Utf8Str &aExcept)
{
    // (not again from the reads it makes)
    static thread_local bool s_fTrying = false;
    if (s_fTrying)
        return;
    s_fTrying = true;
    for (const com::Utf8Str &strFile : m->heldMachines.heldByVms())
        if (!HeldMachines::sameFile(strFile, aExcept))
            tryHeldMachine(strFile);
    s_fTrying = false;
}

void Quillstone::tryHeldMachine(const com::Utf8Str &aSettingsFile)
{
    if (isSessionHeld(aSettingsFile))
        return;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    ComObjPtr<Machine> pMachine;
    {
        util::AutoReadLock listLock(m->lockMachines);
        for (const ComObjPtr<Machine> &p : m->allMachines)
            if (HeldMachines::sameFile(p->getSettingsFileFull(), aSettingsFile))
                pMachine = p;
    }
    BOOL fAccessible = FALSE;
    if (pMachine)
        pMachine->get_Accessible(&fAccessible); // finishes what holds it, and reads it
    else
        removeWhatRecordsLeft(finishOperationsHoldingMachine(aSettingsFile));
}
