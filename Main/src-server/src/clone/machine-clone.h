// MachineCloneVM: the machine cloner that IMachine::CloneTo starts. It plans the copy (which
// images and saved-state files, the progress weights), runs it on the "MachineClone" thread,
// rewrites the source's settings record for the target and deletes what it created when the
// run fails. Planning is in machine-clone.cpp, the run in machine-clone-run.cpp, the record
// operations in machine-clone-record.cpp.
#pragma once

#include <server/machine/machine.h>

#include <main/progress.h>

#include <settings/machine-config-file.h>

#include <glue/com-ptr.h>
#include <glue/guid.h>
#include <glue/utf8str.h>

#include <rt/thread.h>

#include <list>
#include <map>
#include <vector>

class Medium;
namespace util
{
class AutoReadLock;
}

class MachineCloneVM
{
public:
    MachineCloneVM(Machine *aMachine, Machine *aTarget, CloneMode aMode, std::vector<CloneOptions> aOptions);
    MachineCloneVM(const MachineCloneVM &) = delete;
    MachineCloneVM &operator=(const MachineCloneVM &) = delete;

    /** Plans the work and starts the thread, which then owns the cloner; the progress on success. */
    HRESULT begin(IProgress **aProgress);
    /** The thread: runs, completes the progress with the result and destroys the cloner. */
    static int threadEntry(RTTHREAD hThread, void *pvUser);
    HRESULT run();

    // Record operations on the target's copy of the settings.
    static settings::Snapshot lookupSnapshot(const std::list<settings::Snapshot> &llSnapshots, const com::Guid &aId);
    void renewMACs(settings::NetworkAdaptersList &llAdapters) const;
    void renewSnapshotMACs(std::list<settings::Snapshot> &llSnapshots) const;
    static void replaceMediumId(std::list<settings::StorageController> &llControllers, const com::Bstr &aOldId,
                                const com::Bstr &aNewId);
    static void replaceSnapshotMediumId(std::list<settings::Snapshot> &llSnapshots, const com::Bstr &aOldId,
                                        const com::Bstr &aNewId);
    static void setSnapshotStateFile(std::list<settings::Snapshot> &llSnapshots, const com::Guid &aId,
                                     const com::Utf8Str &aFile);

    /** The file copy's progress callback; the user argument is the cloner's progress. */
    static int copyProgressCallback(unsigned uPercentage, void *pvUser);

private:
    struct CloneMediumItem
    {
        com::Utf8Str strBaseName;
        ComPtr<IMedium> pMedium;
        uint32_t uWeight = 0;
    };
    struct CloneMediumChain
    {
        std::vector<CloneMediumItem> llItems; ///< attached image first, base last
        bool fLinked = false;
    };
    struct CloneStateFileItem
    {
        com::Guid snapshotUuid;
        com::Utf8Str strFile;
        uint32_t uWeight = 0;
    };
    /** What one run builds and the clean-up undoes. */
    struct RunState;

    bool hasOption(CloneOptions aOption) const;
    HRESULT collectSnapshotMachines(ISnapshot *aSnapshot, std::vector<ComPtr<IMachine>> &rMachines);
    /** Steps 5 to 7 of the plan: the chains, the state files and the operation count and weight. */
    HRESULT planMachineStates(const std::vector<ComPtr<IMachine>> &llMachines, ULONG &cOperations,
                              ULONG &uTotalWeight);
    /** Rewrites rTrgCfg, a copy of the source's record, for the target; the old name in rstrOldName. */
    void prepareTargetRecord(settings::MachineConfigFile &rTrgCfg, com::Utf8Str &rstrOldName);
    HRESULT copyChains(RunState &rState, util::AutoReadLock &srcLock);
    HRESULT copyOneImage(RunState &rState, const CloneMediumItem &rItem, util::AutoReadLock &srcLock,
                         ComObjPtr<Medium> &rpNewParent);
    HRESULT assignRegistries(RunState &rState);
    HRESULT copyStateFiles(RunState &rState);
    com::Utf8Str targetImageName(RunState &rState, const CloneMediumItem &rItem, const com::Utf8Str &strName,
                                 const com::Guid &newId);
    HRESULT createDiffHelper(const ComObjPtr<Medium> &pParent, const com::Utf8Str &strSnapshotFolder,
                             std::vector<ComObjPtr<Medium>> &rNewMedia, ComObjPtr<Medium> &rpDiff,
                             RunState *pState = nullptr);
    /** A failure naming strFile where a file of that name exists already (what failed: pszWhat). */
    HRESULT refuseFileInTheWay(const com::Utf8Str &strFile, const char *pszWhat);
    /** Names a file the run is about to make in its record (written again). */
    void noteNewFile(RunState &rState, const com::Utf8Str &strFile);
    /** The settings file that holds the registry of that id (the global one or a machine's); empty when unknown. */
    com::Utf8Str registryFileOf(const com::Guid &uuidRegistry);
    /** Lets the registries of other machines name the linked images, once the target's file names them. */
    void showWithTarget(RunState &rState);
    void cleanUp(RunState &rState);

    ComObjPtr<Machine> m_pCalled;
    ComObjPtr<Machine> m_pSource;
    ComObjPtr<Machine> m_pTarget;
    ComObjPtr<Progress> m_pProgress;
    com::Guid m_snapshotId;
    CloneMode m_mode;
    std::vector<CloneOptions> m_options;
    std::vector<CloneMediumChain> m_llMedia;
    std::vector<CloneStateFileItem> m_llSaveStateFiles;
};
