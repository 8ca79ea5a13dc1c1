// The randomized crash test's model and its look at the server (random-crash-model.h).
#include "random-crash-model.h"

#include <algorithm>
#include <atomic>

namespace random_crash {

// Gives direct children only, in the order of their names. An empty name asks for the snapshots
// without a parent, as that is how the model marks a first one.
std::vector<std::string> MachineModel::childrenOf(const std::string &strSnapshot) const
{
    std::vector<std::string> children;
    for (auto const &[strName, snapshot] : snapshots)
        if (snapshot.strParent == strSnapshot)
            children.push_back(strName);
    return children;
}

std::vector<std::string> Model::idsByName() const
{
    // The map is ordered by id, so the pairs are sorted by name to give an order that does not
    // depend on the ids; machines of the same name then follow by id.
    std::vector<std::pair<std::string, std::string>> named;
    for (auto const &[strId, machine] : machines)
        named.emplace_back(machine.strName, strId);
    std::sort(named.begin(), named.end());
    std::vector<std::string> ids;
    for (auto const &[strName, strId] : named)
        ids.push_back(strId);
    return ids;
}

// Looks a machine up by its handle and passes over those that are not registered, so null means
// either an unknown handle or a machine that is not registered. The pointer leads into the map and
// is good only while that entry exists.
const MachineModel *Model::planned(const std::string &strHandle) const
{
    for (auto const &[strId, machine] : machines)
        if (machine.strHandle == strHandle && machine.fRegistered)
            return &machine;
    return nullptr;
}

MachineModel *Model::machine(const std::string &strId)
{
    // A find instead of the index operator, so that asking for an unknown id does not add an empty
    // machine to the model.
    auto const it = machines.find(strId);
    return it == machines.end() ? nullptr : &it->second;
}

const MachineModel *Model::machine(const std::string &strId) const
{
    auto const it = machines.find(strId);
    return it == machines.end() ? nullptr : &it->second;
}

namespace {

std::string nameOf(ISnapshot *pSnapshot)
{
    com::Bstr bstrName;
    // A null snapshot gives an empty name, which is how the model writes no parent and no current
    // snapshot.
    if (pSnapshot)
        pSnapshot->get_Name(bstrName.asOutParam());
    return str(bstrName);
}

} // namespace

MachineSight sightOf(IQuillstone *pRoot, const std::string &strId)
{
    // The sight is filled step by step, and each early return leaves the rest at its defaults. A
    // caller must therefore look at fRegistered and fAccessible before the other fields, as
    // differences() does.
    MachineSight sight;
    ComPtr<IMachine> pMachine;
    if (FAILED(pRoot->FindMachine(com::Bstr(strId.c_str()).raw(), pMachine.asOutParam())) || !pMachine)
        return sight;
    sight.fRegistered = true;
    BOOL fAccessible = FALSE;
    pMachine->get_Accessible(&fAccessible);
    sight.fAccessible = fAccessible;
    com::Bstr bstrFile;
    pMachine->get_SettingsFilePath(bstrFile.asOutParam());
    // Paths are normalised here and in differences(), so that two spellings of the same path do
    // not count as a difference.
    sight.settings = fs::path(str(bstrFile)).lexically_normal();
    // For a machine that is not accessible only the reason is read; its name, state and snapshots
    // stay unset.
    if (!fAccessible)
    {
        ComPtr<IQuillstoneErrorInfo> pError;
        com::Bstr bstrText;
        if (SUCCEEDED(pMachine->get_AccessError(pError.asOutParam())) && pError)
            pError->get_Text(bstrText.asOutParam());
        sight.strAccessError = str(bstrText);
        return sight;
    }
    com::Bstr bstrName;
    pMachine->get_Name(bstrName.asOutParam());
    sight.strName = str(bstrName);
    pMachine->get_State(&sight.enmState);
    com::Bstr bstrState;
    pMachine->get_StateFilePath(bstrState.asOutParam());
    if (!bstrState.isEmpty())
        sight.stateFile = fs::path(str(bstrState)).lexically_normal();
    pMachine->get_SessionState(&sight.enmSession);
    ComPtr<ISnapshot> pCurrent;
    pMachine->get_CurrentSnapshot(pCurrent.asOutParam());
    sight.strCurrent = nameOf(pCurrent);
    for (const ComPtr<ISnapshot> &pSnapshot : snapshotsOf(pMachine))
    {
        ComPtr<ISnapshot> pParent;
        pSnapshot->get_Parent(pParent.asOutParam());
        BOOL fOnline = FALSE;
        pSnapshot->get_Online(&fOnline);
        // Snapshots are keyed by name and refer to their parent by name, as in the model, so the
        // two maps can be compared directly. This relies on names being unique within a machine.
        sight.snapshots[nameOf(pSnapshot)] = SnapshotModel{nameOf(pParent), fOnline != FALSE};
    }
    return sight;
}

// Writes the snapshots in the order of their names: a first snapshot a and an online child b give
// "a (first), b (on a, online)", and an empty map gives "none".
std::string snapshotsText(const std::map<std::string, SnapshotModel> &snapshots)
{
    std::string strText;
    for (auto const &[strName, snapshot] : snapshots)
        strText += (strText.empty() ? "" : ", ") + strName + " ("
                 + (snapshot.strParent.empty() ? std::string("first") : "on " + snapshot.strParent)
                 + (snapshot.fOnline ? ", online)" : ")");
    return strText.empty() ? "none" : strText;
}

// An empty result means that the server agrees with the model. A null model or one not registered
// means that the server should not know the machine either.
std::string differences(const MachineModel *pModel, const MachineSight &sight)
{
    if (!pModel || !pModel->fRegistered)
    {
        if (sight.fRegistered)
            return "registered as '" + sight.strName + "' (" + sight.settings.string() + "), which it should not be";
        // A machine that is not registered must still have its settings file, so a lost one is
        // reported here.
        if (pModel && !fs::exists(pModel->settings))
            return "its settings file " + pModel->settings.string() + " is gone while the machine is not registered";
        return std::string();
    }
    if (!sight.fRegistered)
        return "not registered";
    if (!sight.fAccessible)
        return "not accessible: " + sight.strAccessError;
    // From here on all differences are gathered, not just the first, so one message shows
    // everything that is wrong with the machine.
    std::vector<std::string> list;
    if (sight.strName != pModel->strName)
        list.push_back("named '" + sight.strName + "', not '" + pModel->strName + "'");
    if (sight.settings != pModel->settings.lexically_normal())
        list.push_back("its settings file is " + sight.settings.string() + ", not " + pModel->settings.string());
    // Only being saved or not is compared; any two other states count as equal.
    if ((sight.enmState == MachineState_Saved) != pModel->fSaved)
        list.push_back("state " + std::to_string(int(sight.enmState)) + (pModel->fSaved ? " where Saved" : " where not Saved"));
    // The state a start restores from is the one the last save left (not a stale or another one).
    if (pModel->fSaved && sight.enmState == MachineState_Saved && !pModel->stateFile.empty()
        && sight.stateFile != pModel->stateFile.lexically_normal())
        list.push_back("its state file is " + sight.stateFile.string() + ", not " + pModel->stateFile.string()
                       + ", which its save left");
    if (sight.snapshots != pModel->snapshots)
        list.push_back("snapshots " + snapshotsText(sight.snapshots) + " where " + snapshotsText(pModel->snapshots));
    if (sight.strCurrent != pModel->strCurrent)
        list.push_back("current snapshot '" + sight.strCurrent + "' where '" + pModel->strCurrent + "'");
    std::string strText;
    for (const std::string &strOne : list)
        strText += (strText.empty() ? "" : "; ") + strOne;
    return strText;
}

std::vector<fs::path> looseChainOf(IQuillstone *pRoot, const std::vector<fs::path> &images)
{
    // The registered ones, each with its parent's location.
    std::map<fs::path, fs::path> parentOf;
    for (const fs::path &image : images)
    {
        ComPtr<IMedium> pMedium, pParent;
        // Images that are not registered drop out here and do not appear in the result.
        if (FAILED(pRoot->FindMedium(com::Bstr(image.c_str()).raw(), DeviceType_HardDisk, pMedium.asOutParam())) || !pMedium)
            continue;
        com::Bstr bstrParent;
        if (SUCCEEDED(pMedium->get_Parent(pParent.asOutParam())) && pParent)
            pParent->get_Location(bstrParent.asOutParam());
        // A base image gets an empty parent path, which is never a key of the map when all images
        // have a path.
        parentOf[image] = str(bstrParent);
    }
    // From the base up (the one whose parent is none of them), each image's child after it;
    // what does not form one chain follows in the order of the names, so that it shows.
    std::vector<fs::path> chain;
    // The first image in path order whose parent is not among the images starts the chain. If
    // there is none, as with a circle, the chain stays empty and the last loop lists them all.
    for (auto const &[image, parent] : parentOf)
        if (!parentOf.count(parent) && chain.empty())
            chain.push_back(image);
    // Each round appends a child of the last image: with b on a and c on b the chain grows from a
    // to a, b, c. A round that finds no child ends the loop, and images already in the chain are
    // passed over, so it cannot run in circles.
    for (bool fMore = !chain.empty(); fMore && chain.size() < parentOf.size();)
    {
        fMore = false;
        for (auto const &[image, parent] : parentOf)
            if (parent == chain.back() && std::find(chain.begin(), chain.end(), image) == chain.end())
            {
                chain.push_back(image);
                fMore = true;
                break;
            }
    }
    // What is left over, such as a second child of one parent, goes to the end.
    for (auto const &[image, parent] : parentOf)
        if (std::find(chain.begin(), chain.end(), image) == chain.end())
            chain.push_back(image);
    return chain;
}

namespace {

// A marker is the text behind this prefix in a shared folder's name: marker 7 is the folder
// save-marker-7.
constexpr const char kszMarkerPrefix[] = "save-marker-";

/** The names of the console's own shared folders; nothing where they cannot be read. */
std::optional<std::vector<std::string>> consoleFoldersOf(IConsole *pConsole)
{
    com::SafeIfaceArray<ISharedFolder> aFolders;
    // An unreadable list and a missing console give nullopt, which callers must keep apart from a
    // console without folders.
    if (!pConsole || FAILED(pConsole->get_SharedFolders(aFolders.outParam())))
        return std::nullopt;
    std::vector<std::string> names;
    for (size_t i = 0; i < aFolders.size(); i++)
    {
        com::Bstr bstrName;
        if (aFolders[i] && SUCCEEDED(aFolders[i]->get_Name(bstrName.asOutParam())))
            names.push_back(str(bstrName));
    }
    return names;
}

} // namespace

std::string SaveMarker::give(IConsole *pConsole)
{
    // Counted for the whole process and raised even if the call then fails, so no marker is given
    // twice in a run.
    static std::atomic<unsigned> s_cGiven{0};
    std::string const strMarker = std::to_string(++s_cGiven);
    std::optional<std::vector<std::string>> const names = consoleFoldersOf(pConsole);
    if (!names)
        return std::string();
    // Old markers are removed first, so that the VM holds one at most and of() has no choice to
    // make. If one cannot be removed, no new one is set and the empty result says so.
    for (const std::string &strName : *names)
        if (strName.rfind(kszMarkerPrefix, 0) == 0 && FAILED(pConsole->RemoveSharedFolder(com::Bstr(strName.c_str()).raw())))
            return std::string();
    return SUCCEEDED(pConsole->CreateSharedFolder(com::Bstr((kszMarkerPrefix + strMarker).c_str()).raw(),
                                                  com::Bstr("/tmp").raw(), FALSE, FALSE))
             ? strMarker
             : std::string();
}

std::optional<std::string> SaveMarker::of(IConsole *pConsole)
{
    std::optional<std::vector<std::string>> const names = consoleFoldersOf(pConsole);
    if (!names)
        return std::nullopt;
    // The array's size includes its terminator, so one less is the 12 characters of the prefix.
    for (const std::string &strName : *names)
        if (strName.rfind(kszMarkerPrefix, 0) == 0)
            return strName.substr(sizeof(kszMarkerPrefix) - 1);
    // Empty means that the folders were read and none is a marker, unlike nullopt above.
    return std::string();
}

std::string SaveMarker::mismatch(const std::optional<std::string> &seen, const MachineModel *pMachine)
{
    // A mismatch is claimed only where both sides are known: the folders were read, and the model
    // has a saved machine with a marker. A VM that was read and holds no marker does count as one.
    if (!seen || !pMachine || !pMachine->fSaved || pMachine->strSaveMarker.empty() || *seen == pMachine->strSaveMarker)
        return std::string();
    return "it started from a state whose VM held " + (seen->empty() ? std::string("no marker") : "the marker '" + *seen + "'")
         + ", not its last save's ('" + pMachine->strSaveMarker + "')";
}

} // namespace random_crash
