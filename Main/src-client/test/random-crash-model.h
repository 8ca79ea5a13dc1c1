// What the randomized crash test expects of the server: its model of the machines, their
// snapshots and the bytes of each disk state, the loose images of the global registry and the
// packages exported, and the look at what the server shows that the model is compared with.
#pragma once

#include "disk-contents.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace random_crash {

namespace fs = std::filesystem;

/** A snapshot the model holds: its parent's name ("" for the first) and whether it has a saved state. */
struct SnapshotModel
{
    std::string strParent;
    bool fOnline = false;
    bool operator==(const SnapshotModel &) const = default;
};

/** A machine the model holds, by its id. */
struct MachineModel
{
    std::string strId, strName;
    /** The name the run's plan knows it by: its first name (an import's planned one). */
    std::string strHandle;
    fs::path settings;
    /** Registered (a machine unregistered by a step that a fault cut is not, its files stay). */
    bool fRegistered = true;
    /** Saved, with a state file a restore starts from. */
    bool fSaved = false;
    /** That state file, as the save reported done named it (empty where it is not known: a snapshot's copy, say). */
    fs::path stateFile;
    /** The marker its VM held when that state was saved (SaveMarker; empty where it is not known). */
    std::string strSaveMarker;
    /** The current snapshot's name ("" for none). */
    std::string strCurrent;
    std::map<std::string, SnapshotModel> snapshots;
    /** The bytes of each snapshot's disk and of the current state's. */
    MachineDiskStates disk;
    /** A linked clone: its images are named by the registry of another machine, strRegistry's. */
    bool fLinked = false;
    std::string strRegistry;

    /** The names of the snapshot's children ("" for the first snapshots). */
    std::vector<std::string> childrenOf(const std::string &strSnapshot) const;
};

/** The chain of loose images of the global registry (base first) and what it reads. */
struct LooseChainModel
{
    std::vector<fs::path> images;
    DiskPattern disk;
};

/** An exported package and what its disk holds. */
struct PackageModel
{
    fs::path file;
    DiskPattern disk;
};

struct Model
{
    std::map<std::string, MachineModel> machines;
    LooseChainModel loose;
    std::vector<PackageModel> packages;
    /** The folders of machines whose deletion failed: what is left there is the user's. */
    std::set<fs::path> usersFolders;
    /**
     * Of a plan's model: what a fault may have left either way ("machine <handle>", "snapshot
     * <name>", "package <file>", "loose" for the loose chain), which no later step of the plan
     * takes; after the checks it is removed, but for the loose chain, which stays in doubt.
     */
    std::set<std::string> doubtful;

    /** The machines' ids in the order of their names: the same in every run of a seed (ids are not). */
    std::vector<std::string> idsByName() const;
    /** The registered machine the plan knows by that handle, or null. */
    const MachineModel *planned(const std::string &strHandle) const;
    /** The machine of that id, or null. */
    MachineModel *machine(const std::string &strId);
    const MachineModel *machine(const std::string &strId) const;
};

/** What the server shows of a machine. */
struct MachineSight
{
    bool fRegistered = false;
    bool fAccessible = false;
    std::string strAccessError;
    std::string strName;
    fs::path settings;
    MachineState enmState = MachineState_Null;
    SessionState enmSession = SessionState_Null;
    fs::path stateFile;
    std::string strCurrent;
    std::map<std::string, SnapshotModel> snapshots;
};

/** Looks at the machine of that id (registered or not). */
MachineSight sightOf(IQuillstone *pRoot, const std::string &strId);

/** How the server's machine differs from the model's ("" when it does not); pModel null: the machine must not be registered. */
std::string differences(const MachineModel *pModel, const MachineSight &sight);

/** The loose images of the global registry among those named, in their chain's order. */
std::vector<fs::path> looseChainOf(IQuillstone *pRoot, const std::vector<fs::path> &images);

/** A short text of the snapshots: "s1 (s0, online)". */
std::string snapshotsText(const std::map<std::string, SnapshotModel> &snapshots);

/**
 * What tells one saved state from another: before each save the test gives the running
 * machine's console a marker of its own (a shared folder of the console alone, "save-marker-<n>",
 * which its saved state holds and no settings file does), and a start from the saved state must
 * find the marker of the machine's last save.
 */
struct SaveMarker
{
    /** Gives the running machine's console a new marker (in place of any other); the marker ("" where it could not). */
    static std::string give(IConsole *pConsole);
    /** The marker the running machine's console holds ("" for none); nothing where it cannot be read. */
    static std::optional<std::string> of(IConsole *pConsole);
    /**
     * How the marker a start of the machine found differs from the one of its last save as the
     * model holds it before the start ("" where it does not, or where either is not known).
     */
    static std::string mismatch(const std::optional<std::string> &seen, const MachineModel *pMachine);
};

} // namespace random_crash
