// The record of the root object's state, shared by its source files.
#pragma once

#include "callback-events.h"
#include "held-machines.h"
#include "machine-file-index.h"
#include "process/client-watcher.h"

#include <server/dhcp/dhcp-server.h>
#include <main/ext-pack-manager.h>
#include <server/root/guest-os-type.h>
#include <server/host/host.h>
#include <server/machine/machine.h>
#include <server/medium/medium.h>
#include <server/pm/performance-collector.h>
#include <server/root/progress-operation-list.h>
#include <server/root/system-properties.h>

#include <main/event-source.h>

#include <glue/lock-handle.h>
#include <rt/semevent.h>
#include <rt/thread.h>
#include <settings/main-config-file.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

/** Orders locations the way RTPathCompare compares them. */
struct PathLess
{
    bool operator()(const com::Utf8Str &a, const com::Utf8Str &b) const noexcept;
};

/** How the save that holds a registration ended, told by the thread that wrote it. */
struct RegistrationSave
{
    bool fPending = false; ///< listed for the next save (under registrationSaveLock)
    bool fTaken = false; ///< in a save's document already
    bool fDone = false;
    HRESULT hrc = S_OK;
    com::Utf8Str strError;
    std::shared_ptr<RegistrationBatch> pBatch; ///< the batch it came with (null: none)
};

/**
 * Registrations that write their first settings file at the same time (joinRegistrationBatch):
 * one record names what they all make, and one save of the global file holds them all, after
 * which the record goes, before any of their calls returns. So a record never outlives the
 * registration of a machine it names, which may then be unregistered and keep its files.
 */
struct RegistrationBatch
{
    /** What the registrations add to the record, until it is written (their threads wait). */
    std::vector<const std::function<void(OperationRecord &)> *> fills;
    bool fRecordDone = false; ///< under registrationSaveLock
    std::shared_ptr<OperationRecord> pRecord;
    unsigned cUnlisted = 0; ///< neither listed for a save nor gone (root object's write lock)
    std::vector<std::pair<ComObjPtr<Machine>, std::shared_ptr<RegistrationSave>>> listed;
};

/** The fixed id of the global media registry. */
inline constexpr const char *kGlobalRegistryId = "48024e5c-fdd9-470f-93af-ec29f7ea518c";

struct Quillstone::Data
{
    com::Utf8Str strHomeFolder;
    com::Utf8Str strSettingsFilePath;
    std::unique_ptr<settings::MainConfigFile> pGlobalSettings;
    com::Guid globalRegistryId{kGlobalRegistryId};
    ComObjPtr<PerformanceCollector> pPerformanceCollector;
    ComObjPtr<Host> pHost;
    ComObjPtr<SystemProperties> pSystemProperties;
    util::RWLockHandle lockGuestOSTypes{LockingClass::OtherList};
    std::vector<ComObjPtr<GuestOSType>> allGuestOSTypes;
    util::RWLockHandle lockDHCPServers{LockingClass::OtherList};
    std::vector<ComObjPtr<DHCPServer>> allDHCPServers;
    ProgressOperationList progressOperations;

    util::RWLockHandle lockMachines{LockingClass::MachineList};
    std::vector<ComObjPtr<Machine>> allMachines; ///< registration order
    /** The same machines by id: a registration looks its id up, which must not walk them all. */
    std::map<com::Guid, Machine *> mapMachines;
    /** The same machines by their settings file's name: a create looks among those of its own. */
    MachineFileIndex machineFiles;
    /**
     * How many of the first machines of allMachines the global file's entries hold as they are
     * (root object's write lock): a save reads only the machines after them, which with thousands
     * of machines saves a walk through all of them. Taking a machine off the list makes them
     * fewer; a machine whose settings file moves makes them none (fMachineRegistryPathChanged).
     */
    size_t cMachineEntriesCurrent = 0;
    std::atomic<bool> fMachineRegistryPathChanged{false};
    /**
     * Registrations listed but not yet saved (under the root's write lock). The registrations
     * that arrive while the global settings file is being written share the next save, which
     * one of their threads writes for all of them (registerMachine).
     */
    std::vector<std::pair<ComObjPtr<Machine>, std::shared_ptr<RegistrationSave>>> pendingRegistrations;
    std::mutex registrationSaveLock;
    std::condition_variable registrationSaveEnded;
    bool fRegistrationSaveRunning = false; ///< under registrationSaveLock
    /** The batch that registrations join while the record before it is written (registrationSaveLock). */
    std::shared_ptr<RegistrationBatch> pFormingBatch;
    bool fRegistrationRecordWriting = false; ///< under registrationSaveLock
    /** The global file's documents by the order they were built (root object's write lock). */
    uint64_t idGlobalFileBuilt = 0;
    /** Taken to write the global file: writes of documents built in turn do not cross. */
    std::mutex globalFileWriteLock;
    uint64_t idGlobalFileWritten = 0; ///< the last document written, under globalFileWriteLock
    /**
     * The records of renames with the id of the first document that holds the new path: they
     * go once a document of that id or a later one is written (under renameRecordsLock).
     */
    /** The machine clones under way (beginClone), which a stop waits for. */
    std::mutex cloneLock;
    std::condition_variable cloneEnded;
    unsigned cClones = 0;
    std::mutex renameRecordsLock;
    std::vector<std::pair<uint64_t, std::shared_ptr<OperationRecord>>> renameRecords;

    util::RWLockHandle lockMedia{LockingClass::MediaList};
    std::vector<ComObjPtr<Medium>> allHardDisks; ///< base disks, registration order
    std::map<com::Guid, ComObjPtr<Medium>> mapHardDisks;
    /** Every registered hard disk by full location: lookups by location stay logarithmic. */
    std::map<com::Utf8Str, Medium *, PathLess> mapHardDiskLocations;
    std::vector<ComObjPtr<Medium>> allDVDImages;
    std::vector<ComObjPtr<Medium>> allFloppyImages;
    /**
     * Media an unregistered machine left that its caller holds for a deletion or a close: out
     * of the registry (no lookup, list or save sees them), kept here until they close.
     */
    std::vector<ComObjPtr<Medium>> mediaLeftByMachines;
    std::list<std::pair<com::Utf8Str, com::Utf8Str>> pendingMachineRenames;
    ComObjPtr<EventSource> pEventSource;
    ComObjPtr<ExtPackManager> pExtPackManager;
    CallbackEventHandler eventHandler;
    ClientWatcherShared watcher;
    RTTHREAD watcherThreadHandle = NIL_RTTHREAD;
    /** The records the start read before the registries loaded, whose files go once they are loaded. */
    std::vector<OperationRecord::Entries> startRecords;
    /** The machines that unfinished operations of an earlier server hold back. */
    HeldMachines heldMachines;
};
