// Quillstone: the machine registry, machine creation and the machine lookups.
//
// Linux notes:
// - A settings path is found by the runtime's path comparison, which is case-sensitive here.
// - A new machine's settings file is compared with the registered ones with the symbolic links
//   of the folders that exist resolved: a link to the machines' folder names the same file.
#include <server/root/quillstone.h>

#include "quillstone-data.h"
#include "settings-text.h"

#include <main/ext-pack-manager.h>
#include <server/root/guest-os-type.h>
#include <server/machine/machine-file-name.h>
#include <server/machine/machine.h>
#include <server/medium/medium.h>
#include <server/root/operation-record.h>
#include <server/session/session-machine.h>

#include <main/auto-caller.h>

#include <com/rpc/channel.h>

#include <glue/auto-lock.h>
#include <glue/bstr.h>
#include <glue/error-info.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>
#include <settings/main-config-file.h>

#include <rt/file.h>
#include <rt/log.h>
#include <rt/path.h>
#include <rt/utf8.h>
#include <xml/xml.h>
#include <rt/uuid.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <system_error>
#include <thread>

void Quillstone::listMachineLocked(Machine *pMachine)
{
    m->allMachines.emplace_back(pMachine);
    m->mapMachines[pMachine->getId()] = pMachine;
}

void Quillstone::unlistMachineLocked(Machine *pMachine, const com::Guid &aId)
{
    auto const itListed = std::find(m->allMachines.begin(), m->allMachines.end(), ComObjPtr<Machine>(pMachine));
    if (itListed != m->allMachines.end())
    {
        m->machineFiles.remove(pMachine);
        m->cMachineEntriesCurrent =
            std::min(m->cMachineEntriesCurrent, static_cast<size_t>(itListed - m->allMachines.begin()));
        m->allMachines.erase(itListed);
    }
    auto const it = m->mapMachines.find(aId);
    if (it != m->mapMachines.end() && it->second == pMachine)
        m->mapMachines.erase(it);
}

namespace {

/**
 * The absolute path with the links of the part that exists resolved, the rest as written (a
 * file about to be made, in a folder that may not be there yet).
 */
std::string pathThroughLinks(const com::Utf8Str &strFull)
{
    std::string const strPath = strFull.c_str();
    char szReal[RTPATH_MAX];
    for (size_t offEnd = strPath.size(); offEnd != std::string::npos && offEnd > 0; offEnd = strPath.rfind('/', offEnd - 1))
        if (RT_SUCCESS(RTPathReal(strPath.substr(0, offEnd).c_str(), szReal, sizeof(szReal))))
            return std::string(szReal) + strPath.substr(offEnd);
    return strPath;
}

/**
 * The settings files of the registered machines, read on a few threads at once while the
 * machines are built from them in their order: reading and parsing them is much of a start
 * with many machines, and each file is read on its own. A file that cannot be read is left
 * empty here, for its machine to read it again and keep the error.
 */
class MachineFileReaders
{
public:
    explicit MachineFileReaders(const std::vector<com::Utf8Str> &aPaths)
        : m_aPaths(aPaths), m_aFiles(aPaths.size()), m_afReady(aPaths.size())
    {
        size_t const cThreads =
            std::min<size_t>({size_t(std::max(1u, std::thread::hardware_concurrency())), 8, aPaths.size() / 32});
        if (cThreads < 2)
            return; // few files: each machine reads its own
        try
        {
            // The building thread is the last of cThreads.
            for (size_t i = 1; i < cThreads; ++i)
                m_threads.emplace_back([this] { readSome(); });
        }
        catch (const std::system_error &)
        {
            // Fewer threads, or none: take() reads what they do not.
        }
    }
    MachineFileReaders(const MachineFileReaders &) = delete;
    MachineFileReaders &operator=(const MachineFileReaders &) = delete;
    ~MachineFileReaders()
    {
        // A start that failed half-way: the files not taken yet are not read.
        m_iNext.store(m_aPaths.size(), std::memory_order_relaxed);
        for (std::thread &thread : m_threads)
            thread.join();
    }

    /**
     * File i (null when it could not be read or when no thread reads ahead), once its reader is
     * done with it. Called for 0, 1, 2, ... in turn.
     */
    std::unique_ptr<settings::MachineConfigFile> take(size_t i)
    {
        if (m_threads.empty())
            return nullptr;
        // A file nobody has begun yet is read here rather than waited for.
        for (size_t iNext = m_iNext.load(std::memory_order_relaxed); iNext <= i;)
            if (m_iNext.compare_exchange_weak(iNext, iNext + 1, std::memory_order_relaxed))
                readOne(iNext);
        while (!m_afReady[i].load(std::memory_order_acquire))
            m_afReady[i].wait(false, std::memory_order_acquire);
        return std::move(m_aFiles[i]);
    }

private:
    void readOne(size_t i)
    {
        try
        {
            if (!m_aPaths[i].isEmpty())
                m_aFiles[i] = std::make_unique<settings::MachineConfigFile>(&m_aPaths[i]);
        }
        catch (...)
        {
        }
        m_afReady[i].store(true, std::memory_order_release);
        m_afReady[i].notify_one();
    }

    void readSome()
    {
        for (size_t i; (i = m_iNext.fetch_add(1, std::memory_order_relaxed)) < m_aPaths.size();)
            readOne(i);
    }

    const std::vector<com::Utf8Str> &m_aPaths;
    std::vector<std::unique_ptr<settings::MachineConfigFile>> m_aFiles;
    std::vector<std::atomic<bool>> m_afReady;
    std::atomic<size_t> m_iNext{0};
    std::vector<std::thread> m_threads;
};

} // namespace

HRESULT Quillstone::initMachines()
{
    std::list<settings::MachineRegistryEntry> const &llEntries = m->pGlobalSettings->machineEntries;
    std::vector<com::Utf8Str> aPaths;
    aPaths.reserve(llEntries.size());
    for (settings::MachineRegistryEntry const &rEntry : llEntries)
    {
        com::Utf8Str strFull;
        if (RT_FAILURE(calculateFullPath(rEntry.settingsFile, strFull)))
            strFull = com::Utf8Str(); // the machine's init reports it
        aPaths.push_back(strFull);
    }
    MachineFileReaders readers(aPaths);
    size_t i = 0;
    for (settings::MachineRegistryEntry const &rEntry : llEntries)
    {
        std::unique_ptr<settings::MachineConfigFile> pFile = readers.take(i++);
        ComObjPtr<Machine> pMachine;
        HRESULT hrc = pMachine.createObject<com::NoLock>();
        if (SUCCEEDED(hrc))
            hrc = pMachine->init(this, rEntry.settingsFile, &rEntry.uuid, pFile.release());
        if (SUCCEEDED(hrc))
            hrc = registerMachine(pMachine);
        if (FAILED(hrc))
            return hrc;
    }
    return S_OK;
}

HRESULT Quillstone::registerMachine(Machine *aMachine)
{
    if (!aMachine)
    {
        reportAssertion("aMachine", "Main/src-server/QuillstoneImpl", __LINE__, "Quillstone::registerMachine");
        return E_INVALIDARG;
    }
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    bool const fInInit = autoCaller.state() == InInit;

    auto const checkNotListed = [&]() -> HRESULT {
        ComObjPtr<Machine> pExisting;
        if (SUCCEEDED(findMachine(aMachine->getId(), true /*permitInaccessible*/, false, &pExisting)))
            return setError(E_INVALIDARG, "Registered machine with UUID {%RTuuid} ('%s') already exists",
                            &aMachine->getId().raw(), pExisting->getSettingsFileFull().c_str());
        return S_OK;
    };
    // A registration that writes a first settings file shares its record and its save of the
    // global file with the others under way (joinRegistrationBatch).
    std::shared_ptr<RegistrationBatch> pBatch;
    if (!fInInit && !lockHandle()->isWriteLockOnCurrentThread())
    {
        // The machine's own file is written before the root object's lock is taken, and checked
        // again under it: the lock then covers only the listing and the global file. The call
        // waits for files to reach the disk: the client's next calls are read meanwhile.
        com::rpc::handOffReadingBeforeWait();
        HRESULT hrc = checkNotListed();
        if (SUCCEEDED(hrc))
            hrc = aMachine->writeFileBeforeRegister([&](const Machine::RegistrationRecordFill &fnFill) {
                return joinRegistrationBatch(fnFill, pBatch);
            });
        if (FAILED(hrc))
        {
            leaveRegistrationBatch(pBatch);
            return hrc;
        }
    }
    util::AutoWriteLock alock(this);
    HRESULT hrcListed = checkNotListed();
    if (SUCCEEDED(hrcListed) && !fInInit)
        hrcListed = aMachine->prepareRegister();
    if (FAILED(hrcListed))
    {
        alock.release();
        leaveRegistrationBatch(pBatch);
        return hrcListed;
    }
    {
        util::AutoWriteLock listLock(m->lockMachines);
        listMachineLocked(aMachine);
    }
    // Under the machine's lock: a move of its file comes before the entry or follows it.
    aMachine->withSettingsFileFull([&](const com::Utf8Str &strFull) { m->machineFiles.add(aMachine, strFull.c_str()); });
    if (fInInit)
    {
        aMachine->holdParentReference(false);
        return S_OK;
    }
    auto const pSave = std::make_shared<RegistrationSave>();
    queueRegistrationSaveLocked(aMachine, pSave, pBatch);
    alock.release();
    if (lockHandle()->isWriteLockOnCurrentThread())
        // The caller holds the root's lock, which the thread preparing a shared save would need.
        saveListedRegistrations(false);
    else
    {
        // The call returns once the file holds the registration. While one thread prepares the
        // global file's document, the registrations that arrive meanwhile are listed and wait;
        // once it is prepared (and written outside the root object's lock) one of them prepares
        // the next for all of them: one save for many registrations instead of the whole file
        // once for each, and one document built while the one before is written.
        std::unique_lock queue(m->registrationSaveLock);
        while (!pSave->fDone)
        {
            if (m->fRegistrationSaveRunning || pSave->fTaken || !pSave->fPending)
            {
                m->registrationSaveEnded.wait(queue);
                continue;
            }
            m->fRegistrationSaveRunning = true;
            queue.unlock();
            saveListedRegistrations(true);
            queue.lock();
        }
    }
    if (FAILED(pSave->hrc))
        return pSave->strError.isEmpty()
                   ? pSave->hrc
                   : setErrorInternal(pSave->hrc, comIIDOf<IQuillstone>(), "Quillstone", pSave->strError, false, false);
    aMachine->commitRegister();
    aMachine->holdParentReference(false);
    return S_OK;
}

void Quillstone::saveListedRegistrations(bool fPreparing)
{
    std::vector<std::pair<ComObjPtr<Machine>, std::shared_ptr<RegistrationSave>>> saved;
    // Once this save's document is being written (or there is none) the next one may be
    // prepared: one document is built while the one before is written, but no more than one, so
    // that each save takes all the registrations that arrived while the one before it ran.
    auto const endPreparing = [&] {
        std::lock_guard queue(m->registrationSaveLock);
        for (auto const &entry : saved)
            entry.second->fTaken = true;
        if (fPreparing)
            m->fRegistrationSaveRunning = false;
        m->registrationSaveEnded.notify_all();
    };
    HRESULT hrc = S_OK;
    bool fUnlisted = false;
    com::Utf8Str strError;
    // A registration the file does not hold is not kept: a retry must be able to succeed.
    auto const unlistSaved = [&] {
        com::ErrorInfo info;
        info.initFromCurrentThread();
        strError = com::Utf8Str(info.getText());
        for (auto const &[pMachine, pSave] : saved)
        {
            {
                util::AutoWriteLock listLock(m->lockMachines);
                unlistMachineLocked(pMachine, pMachine->getId());
            }
            pMachine->rollbackRegister();
        }
        fUnlisted = true;
    };
    settings::PreparedWrite prepared;
    uint64_t idSave = 0;
    {
        util::AutoWriteLock alock(this);
        saved.swap(m->pendingRegistrations);
        if (saved.empty())
        {
            alock.release();
            endPreparing();
            return;
        }
        hrc = prepareSave(prepared, idSave);
        // Taken off before the lock is left, so that no later save writes them.
        if (FAILED(hrc))
            unlistSaved();
    }
    // Written without the root object's lock: registrations that arrive meanwhile are listed for
    // the next save, and other calls go on.
    if (SUCCEEDED(hrc))
        hrc = writePreparedSave(prepared, idSave, endPreparing);
    else
        endPreparing();
    if (FAILED(hrc) && !fUnlisted)
    {
        util::AutoWriteLock alock(this);
        unlistSaved();
        // A save built while this one was being written holds them: one more leaves them out.
        if (m->idGlobalFileBuilt > idSave)
            saveSettings();
    }
    std::vector<std::shared_ptr<RegistrationSave>> saves;
    for (auto const &entry : saved)
        saves.push_back(entry.second);
    endRegistrationBatches(saves, SUCCEEDED(hrc));
    std::lock_guard queue(m->registrationSaveLock);
    for (auto const &[pMachine, pSave] : saved)
    {
        pSave->hrc = hrc;
        pSave->strError = strError;
        pSave->fDone = true;
    }
    m->registrationSaveEnded.notify_all();
}

namespace {

/** Whether no registry holds the medium or an image made on it. The caller holds the media tree lock. */
bool inNoRegistry(Medium *pMedium)
{
    com::Guid idAny;
    if (pMedium->getFirstRegistryMachineId(idAny))
        return false;
    for (const ComObjPtr<Medium> &pChild : pMedium->getChildren())
        if (!inNoRegistry(pChild))
            return false;
    return true;
}

} // namespace

HRESULT Quillstone::unregisterMachine(Machine *pMachine, const com::Guid &aId, std::vector<ComObjPtr<Medium>> *pllLeft)
{
    {
        util::AutoWriteLock alock(this);
        {
            util::AutoWriteLock listLock(m->lockMachines);
            unlistMachineLocked(pMachine, aId);
        }
        pMachine->holdParentReference(true);
    }

    // Disks of the machine's registry that another machine uses move to that machine's registry
    // (a linked clone's, whose images stand on them); the others just leave it. That registry is
    // saved before the global file lets the machine go: a server that ends in between leaves
    // the disks named twice, never by none of the files the next start reads.
    GuidList llRegistriesThatNeedSaving;
    {
        util::AutoWriteLock treeLock(m->lockMedia); // registry ids change
        for (ComObjPtr<Medium> const &pMedium : m->allHardDisks)
        {
            AutoCaller mediumCaller(pMedium);
            if (FAILED(mediumCaller.rc()) || !pMedium->removeRegistry(aId, true /*fRecurse*/))
                continue;
            com::Guid const idUser = pMedium->findAnyUserMachineId();
            if (idUser.isNotEmpty())
            {
                pMedium->addRegistry(idUser, true /*fRecurse*/);
                addGuidToListUniquely(llRegistriesThatNeedSaving, idUser);
            }
            else if (pllLeft && inNoRegistry(pMedium))
                pllLeft->push_back(pMedium);
        }
        // Images leave the registry too: one that still named it could never save its
        // registries again (deleting it would fail once its storage is gone).
        for (auto *pList : {&m->allDVDImages, &m->allFloppyImages})
            for (ComObjPtr<Medium> const &pMedium : *pList)
            {
                AutoCaller mediumCaller(pMedium);
                if (SUCCEEDED(mediumCaller.rc()) && pMedium->removeRegistry(aId, false /*fRecurse*/) && pllLeft
                    && inNoRegistry(pMedium) && pMedium->findAnyUserMachineId().isEmpty())
                    pllLeft->push_back(pMedium);
            }
    }
    saveRegistries(llRegistriesThatNeedSaving);
    HRESULT hrc;
    {
        util::AutoWriteLock alock(this);
        hrc = saveSettings();
    }
    onMachineRegistered(aId, FALSE);
    return hrc;
}

HRESULT Quillstone::handOverMediaOthersUse(const com::Guid &aId)
{
    std::vector<std::pair<ComObjPtr<Medium>, com::Guid>> moved;
    GuidList llTakers;
    {
        util::AutoWriteLock treeLock(m->lockMedia); // registry ids change
        for (ComObjPtr<Medium> const &pMedium : m->allHardDisks)
        {
            AutoCaller mediumCaller(pMedium);
            if (FAILED(mediumCaller.rc()) || !pMedium->isInRegistry(aId))
                continue;
            com::Guid const idUser = pMedium->findAnyUserMachineId(aId);
            if (idUser.isEmpty())
                continue;
            pMedium->removeRegistry(aId, true /*fRecurse*/);
            pMedium->addRegistry(idUser, true /*fRecurse*/);
            moved.emplace_back(pMedium, idUser);
            addGuidToListUniquely(llTakers, idUser);
        }
    }
    if (llTakers.empty())
        return S_OK;
    HRESULT const hrc = saveRegistries(llTakers);
    if (SUCCEEDED(hrc))
        return S_OK;
    // A taker that was saved names the disks as well: named twice until its next save.
    util::AutoWriteLock treeLock(m->lockMedia);
    for (auto const &[pMedium, idUser] : moved)
    {
        pMedium->removeRegistry(idUser, true /*fRecurse*/);
        pMedium->addRegistry(aId, true /*fRecurse*/);
    }
    return hrc;
}

void Quillstone::getOpenedMachines(std::vector<ComObjPtr<SessionMachine>> &aMachines,
                                   std::vector<ComPtr<IInternalSessionControl>> *aControls)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return;
    aMachines.clear();
    if (aControls)
        aControls->clear();
    util::AutoReadLock listLock(m->lockMachines);
    for (ComObjPtr<Machine> const &pMachine : m->allMachines)
    {
        ComObjPtr<SessionMachine> pSessionMachine;
        ComPtr<IInternalSessionControl> pControl;
        if (!pMachine->isSessionOpen(pSessionMachine, &pControl, nullptr, false /*aAllowClosing*/))
            continue;
        aMachines.push_back(pSessionMachine);
        if (aControls)
            aControls->push_back(pControl);
    }
}

HRESULT Quillstone::findMachine(const com::Guid &aId, bool fPermitInaccessible, bool aSetError,
                                ComObjPtr<Machine> *aMachine)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    {
        util::AutoReadLock listLock(m->lockMachines);
        auto const it = m->mapMachines.find(aId);
        if (it != m->mapMachines.end())
        {
            AutoLimitedCaller machCaller(it->second);
            if (SUCCEEDED(machCaller.rc()) && (fPermitInaccessible || machCaller.state() == Ready))
            {
                if (aMachine)
                    *aMachine = it->second;
                return S_OK;
            }
        }
    }
    if (aSetError)
        return setError(QUIL_E_OBJECT_NOT_FOUND, "Could not find a registered machine with UUID {%RTuuid}", &aId.raw());
    return QUIL_E_OBJECT_NOT_FOUND;
}

void Quillstone::machineRegistryPathChanged() noexcept
{
    m->fMachineRegistryPathChanged.store(true, std::memory_order_release);
}

void Quillstone::machineSettingsFileMoved(Machine *pMachine, const com::Utf8Str &strFull)
{
    m->machineFiles.moved(pMachine, strFull.c_str());
}

void Quillstone::saveMachineRegistry()
{
    std::list<settings::MachineRegistryEntry> &llEntries = m->pGlobalSettings->machineEntries;
    util::AutoReadLock listLock(m->lockMachines);
    // The entries of the machines listed since the last save, and of those after a machine
    // taken off the list, are read again; the first ones stand as they are.
    if (m->fMachineRegistryPathChanged.exchange(false, std::memory_order_acquire))
        m->cMachineEntriesCurrent = 0;
    size_t const cKept = std::min(m->cMachineEntriesCurrent, llEntries.size());
    while (llEntries.size() > cKept)
        llEntries.pop_back();
    m->cMachineEntriesCurrent = cKept;
    for (size_t i = cKept; i < m->allMachines.size(); ++i)
    {
        settings::MachineRegistryEntry entry;
        std::shared_ptr<OperationRecord> pRenameRecord;
        HRESULT const hrc = m->allMachines[i]->fillRegistryEntry(entry, &pRenameRecord);
        if (FAILED(hrc))
            throw hrc;
        // The document being built (the next id) is the first to hold the machine's new path.
        if (pRenameRecord)
        {
            std::lock_guard guard(m->renameRecordsLock);
            m->renameRecords.emplace_back(m->idGlobalFileBuilt + 1, std::move(pRenameRecord));
        }
        llEntries.push_back(std::move(entry));
        m->cMachineEntriesCurrent = i + 1;
    }
}

HRESULT Quillstone::get_Machines(SAFEARRAY **aMachines)
{
    if (!aMachines)
        return E_POINTER;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoReadLock listLock(m->lockMachines);
    com::SafeIfaceArray<IMachine> aList(m->allMachines);
    aList.detachTo(aMachines);
    return S_OK;
}

HRESULT Quillstone::CreateMachine(BSTR aSettingsFile, BSTR aName, BSTR aOSTypeId, BSTR aId, BOOL aForceOverwrite,
                                  IMachine **aMachine)
{
    HRESULT hrc = argumentNotEmptyCheck(aName, "aName");
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(aMachine, "aMachine");
    if (SUCCEEDED(hrc))
        hrc = argumentTextCheck(aSettingsFile, "aSettingsFile");
    if (SUCCEEDED(hrc))
        hrc = argumentConditionCheck(isSettingsText(aSettingsFile), "aSettingsFile", kSettingsText);
    if (SUCCEEDED(hrc))
        hrc = argumentTextCheck(aName, "aName");
    if (SUCCEEDED(hrc))
        hrc = argumentTextCheck(aOSTypeId, "aOSTypeId");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    // The machine is built with its few dozen child objects, and the look for its settings file
    // waits for the folder above it while other registrations make folders there: the calls
    // behind this one on its channel (other threads of a client) are read meanwhile.
    com::rpc::handOffReadingBeforeWait();

    // A machine is named without the blanks around what the caller gave; its files are named
    // after it unless the caller names its settings file.
    com::Bstr bstrSettingsFile(aSettingsFile);
    com::Utf8Str strWhy;
    com::Utf8Str const strName = machineNameFrom(com::Utf8Str(aName), strWhy, bstrSettingsFile.isEmpty());
    if (strName.isEmpty())
        return setError(E_INVALIDARG, "%s", strWhy.c_str());
    if (bstrSettingsFile.isEmpty())
    {
        hrc = ComposeMachineFilename(com::Bstr(strName).raw(), nullptr, bstrSettingsFile.asOutParam());
        if (FAILED(hrc))
            return hrc;
    }
    // A registered machine whose settings file this is (its folder deleted by hand, say): two
    // entries would name one file. Checked before a forced create deletes the file; a file that
    // is there refuses a create that is not forced by itself. A path through a link to a
    // registered machine's folder names its file too: the refusal names the file as registered.
    com::Utf8Str strSettingsFull;
    if (RT_SUCCESS(calculateFullPath(com::Utf8Str(bstrSettingsFile), strSettingsFull))
        && (aForceOverwrite || !RTPathExistsEx(strSettingsFull.c_str(), RTPATH_F_FOLLOW_LINK)))
    {
        // Only a file of the same name can be the same file: the others' links are not looked at,
        // and the others are not looked at at all (the index of the registered machines by their
        // file's name).
        std::string const strResolved = pathThroughLinks(strSettingsFull);
        const char *const pszLeaf = RTPathFilename(strSettingsFull.c_str());
        std::vector<ComObjPtr<Machine>> aSameName;
        if (pszLeaf)
            aSameName = m->machineFiles.withFileName(pszLeaf);
        else
        {
            util::AutoReadLock listLock(m->lockMachines);
            aSameName = m->allMachines;
        }
        for (ComObjPtr<Machine> const &pRegistered : aSameName)
        {
            com::Utf8Str const &strRegistered = pRegistered->getSettingsFileFull();
            if (RTPathCompare(strRegistered.c_str(), strSettingsFull.c_str()) != 0
                && (!pszLeaf || RTStrCmp(RTPathFilename(strRegistered.c_str()), pszLeaf) != 0
                    || RTPathCompare(pathThroughLinks(strRegistered).c_str(), strResolved.c_str()) != 0))
                continue;
            com::Utf8Str const strOther = pRegistered->getName();
            return setError(QUIL_E_FILE_ERROR,
                            "Cannot create the machine '%s': its settings file '%s' is the settings file of the "
                            "registered machine %s{%RTuuid} (unregister that machine first)",
                            strName.c_str(), strRegistered.c_str(),
                            strOther.isEmpty() ? "" : com::Utf8StrFmt("'%s' ", strOther.c_str()).c_str(),
                            &pRegistered->getId().raw());
        }
    }
    ComObjPtr<Machine> pMachine;
    hrc = pMachine.createObject();
    if (FAILED(hrc))
        return hrc;

    com::Guid id(aId);
    if (id.isEmpty())
    {
        RTUUIDVALUE uuid;
        RTUuidCreate(&uuid);
        id = com::Guid(uuid);
    }
    ComObjPtr<GuestOSType> pOsType;
    hrc = findGuestOSType(com::Utf8Str(aOSTypeId), pOsType);
    if (FAILED(hrc))
        return hrc;
    hrc = pMachine->init(this, com::Utf8Str(bstrSettingsFile), strName, pOsType, id,
                         aForceOverwrite != FALSE);
    if (FAILED(hrc))
        return hrc;
    hrc = pMachine.queryInterfaceTo(aMachine);
    if (m->pExtPackManager)
        m->pExtPackManager->callAllVmCreatedHooks(pMachine);
    return hrc;
}

HRESULT Quillstone::OpenMachine(BSTR aSettingsFile, IMachine **aMachine)
{
    HRESULT hrc = argumentNotEmptyCheck(aSettingsFile, "aSettingsFile");
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(aMachine, "aMachine");
    if (SUCCEEDED(hrc))
        hrc = argumentTextCheck(aSettingsFile, "aSettingsFile");
    if (SUCCEEDED(hrc))
        hrc = argumentConditionCheck(isSettingsText(aSettingsFile), "aSettingsFile", kSettingsText);
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    ComObjPtr<Machine> pMachine;
    hrc = pMachine.createObject();
    if (SUCCEEDED(hrc))
        hrc = pMachine->init(this, com::Utf8Str(aSettingsFile), nullptr);
    if (FAILED(hrc))
        return hrc;
    hrc = pMachine.queryInterfaceTo(aMachine);
    if (FAILED(hrc))
        return reportAssertion("SUCCEEDED(rc)", __FILE__, __LINE__, "Quillstone::OpenMachine");
    return hrc;
}

HRESULT Quillstone::RegisterMachine(IMachine *aMachine)
{
    HRESULT hrc = argumentNotNullCheck(aMachine, "aMachine");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    com::Bstr bstrName;
    hrc = aMachine->get_Name(bstrName.asOutParam());
    if (FAILED(hrc))
        return hrc;

    // Only a machine object of this server is taken: the transport hands the server's own
    // objects back as themselves, and anything else (a proxy for an object a client made) is
    // not a Machine.
    Machine *pMachine = dynamic_cast<Machine *>(aMachine);
    if (!pMachine)
        return setError(E_INVALIDARG, "The machine '%ls' is not a machine object of this server", bstrName.raw());
    AutoCaller machCaller(pMachine);
    if (FAILED(machCaller.rc()))
    {
        HRESULT const hrcCaller = machCaller.rc();
        reportAssertion("SUCCEEDED(machCaller.rc())", __FILE__, __LINE__, "Quillstone::RegisterMachine",
                        com::Utf8StrFmt("COM RC = %Rhrc (0x%08X)", hrcCaller, hrcCaller).c_str());
        return hrcCaller;
    }
    hrc = registerMachine(pMachine);
    if (SUCCEEDED(hrc))
    {
        // A settings write of the machine that an ended server cut short left its "-tmp" beside
        // it, which the next start removes in registered machines' folders only: the machine was
        // not registered then, and no write of it can be under way before now.
        com::Utf8Str const strTmp = pMachine->getSettingsFileFull() + xml::XmlFileWriter::s_pszTmpSuff;
        if (RTFileExists(strTmp.c_str()) && RT_SUCCESS(RTFileDelete(strTmp.c_str())))
            RTLogRelPrintf("Quillstone: removed '%s', which an ended server left while it wrote a settings file\n",
                           strTmp.c_str());
        onMachineRegistered(pMachine->getId(), TRUE);
    }
    return hrc;
}

void Quillstone::registerAgainAfterItsCaller(const com::Utf8Str &aSettingsFile, const com::Guid &aId,
                                             std::unique_ptr<OperationRecord> pRecord)
{
    AutoCaller autoCaller(this);
    HRESULT hrc = autoCaller.rc();
    ComObjPtr<Machine> pMachine;
    if (SUCCEEDED(hrc))
        hrc = pMachine.createObject();
    if (SUCCEEDED(hrc))
        hrc = pMachine->init(this, aSettingsFile, nullptr);
    if (SUCCEEDED(hrc) && pMachine->getId() != aId)
        hrc = E_FAIL;
    if (SUCCEEDED(hrc))
        hrc = registerMachine(pMachine);
    if (FAILED(hrc))
    {
        pRecord->keep();
        RTLogRelPrintf("Quillstone: could not register '%s' again after its caller ended between its unregistration "
                       "and its delete (%Rhrc): the next start does\n",
                       aSettingsFile.c_str(), hrc);
        return;
    }
    RTLogRelPrintf("Quillstone: registered '%s' again: its caller ended after its unregistration, before its delete\n",
                   aSettingsFile.c_str());
    onMachineRegistered(aId, TRUE);
}

HRESULT Quillstone::FindMachine(BSTR aNameOrId, IMachine **aMachine)
{
    HRESULT hrc = argumentNotEmptyCheck(aNameOrId, "aNameOrId");
    if (SUCCEEDED(hrc))
        hrc = outPointerCheck(aMachine, "aMachine");
    if (SUCCEEDED(hrc))
        hrc = argumentTextCheck(aNameOrId, "aNameOrId");
    if (FAILED(hrc))
        return hrc;
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();

    ComObjPtr<Machine> pFound;
    com::Guid const id(aNameOrId);
    if (id.isNotEmpty())
        hrc = findMachine(id, true /*permitInaccessible*/, true /*setError*/, &pFound);
    else
    {
        com::Utf8Str const strName(aNameOrId);
        {
            util::AutoReadLock listLock(m->lockMachines);
            for (ComObjPtr<Machine> const &pMachine : m->allMachines)
            {
                AutoLimitedCaller machCaller(pMachine);
                if (FAILED(machCaller.rc()) || machCaller.state() != Ready)
                    continue; // an inaccessible machine has no name
                if (pMachine->getName() == strName
                    || RTPathCompare(pMachine->getSettingsFileFull().c_str(), strName.c_str()) == 0)
                {
                    pFound = pMachine;
                    break;
                }
            }
        }
        hrc = pFound ? S_OK
                     : setError(QUIL_E_OBJECT_NOT_FOUND, "Could not find a registered machine named '%s'",
                                strName.c_str());
    }
    *aMachine = nullptr;
    if (pFound)
        pFound.queryInterfaceTo(aMachine);
    return hrc;
}
