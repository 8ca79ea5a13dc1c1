// A randomized crash test of the server's operations, through QuilSVC and QuilHeadless. From a
// seed it runs rounds in which two or three clients at once each run a step over three to five
// machines with disks and a few snapshots each: a snapshot taken offline or online, a snapshot
// deleted from a stopped or a running machine, a restore, a full or linked clone (of the current
// state or of a snapshot), a rename, a save and the start that restores from it, a delete with
// all files, an unregister and register again, a merge of loose images (IMedium::MergeTo), an
// export and an import; in some rounds a second client works on the machine the first step runs
// (an online snapshot or snapshot deletion, a power-off or a rename through the running
// machine's console, tried in either order against the model), and in others two steps work on
// a linked clone and the machine that holds its images, with the fault each pair is meant for
// (Planner::familySteps). A fault comes at a random moment inside one step: QuilSVC killed, the
// VM process killed, both at once, the VM process stopped and then QuilSVC killed (it goes on
// under the next server), a cancel of the step's progress, a client killed while it holds the
// machine's lock for a snapshot's deletion, a home that is full for the round (the server under
// a file-size limit), a full disk for the VM process (a file-size limit on it), or a power cut
// (the server and every process it started killed, and what none of them flushed taken back:
// random-crash-power-cut.h); a kill of the server may be followed by kills of the next start
// during its recovery, and any fault by a start under a full home or a start with a machine's
// folder missing before the next start.
//
// The fault aims at the part of its step that does the work: the progress of its call (a
// launch's for a start from the saved state), or the whole step for one without a progress; it
// comes at a part (0 to 1) of that part's usual time after it began, the usual time being learnt
// from the steps no fault met and kept over the seeds of a run (a kind not timed yet is met as
// its part begins). Cancels aim only at the steps whose progress takes one. At its end the test
// prints how many kills came before their step's client was told, and how many cancels
// cancelled their step: "faults inside their step: kills K of N, cancels C of M".
//
// The test keeps a model (random-crash-model.h): the machines and their snapshots, the bytes
// written into each disk before each snapshot (a pattern per snapshot and per machine), the
// saves reported done, the loose images and the packages. A step reported done must show its
// result, a step reported failed or cancelled must have left what it had (and one reported
// failed before any kill must say why; a delete with all files in a round without a fault whose
// unregistration was done must not fail); of a step a fault cut the server must show one of its
// outcomes. After every fault the server restarts and all of it
// is checked against the model: every machine registered, accessible and at rest with its
// snapshots, every snapshot's disk reading the bytes the model holds (and a restore of one at
// random giving them), every machine starting (a Saved one from its state), no file that
// nothing names, every settings file parsing, no operation record left in the home's
// "Unfinished" folder nor one set aside there as unreadable, and the next client's first call
// answered within a few seconds; and a start from the saved state must restore its last save's
// (SaveMarker).
//
// The rounds are planned from the seed alone, on a model of their own (the plan's, Planner): each
// step taken as done, but what a step that a fault may cut makes or removes is in doubt, taken
// by no later step, and removed after the checks of its round (settle()). A step whose machine
// or snapshot is not as the plan has it is not run but reported refused. So a replay runs the
// same steps with the same faults at the same parts of their steps, whatever the outcomes.
//
// Each run prints its seed and its rounds; QUIL_RANDOM_CRASH_SEED=<n> replays one,
// QUIL_RANDOM_CRASH_ROUNDS=<n> its length, and without a seed the test runs seeds from the
// source's commit for 60 s, or seeds of the moment (from QUIL_RANDOM_CRASH_FIRST_SEED on, if
// given) for QUIL_RANDOM_CRASH_SECONDS. A failure names the seed, the round, its steps, the
// fault, what broke and the command that replays it. The steps and faults that meet a fault
// known to be still open are left out, each where it is named, unless QUIL_RANDOM_CRASH_ALL_STEPS=1.
#include "killed-operations-fixture.h"
#include "random-crash-model.h"
#include "random-crash-power-cut.h"

#include <glue/safearray.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <signal.h>
#include <sys/wait.h>

namespace {

using namespace killed_operations;
using namespace random_crash;
using std::chrono::steady_clock;

/** The rounds of a run when QUIL_RANDOM_CRASH_ROUNDS does not say. */
constexpr unsigned kcDefaultRounds = 24;
/** The time of a run of runs when QUIL_RANDOM_CRASH_SECONDS does not say. */
constexpr unsigned kcDefaultSeconds = 60;
/** How long the next server's first answer may take after a restart (a loaded host, the sanitizers). */
constexpr std::chrono::seconds kFirstAnswer{15};
/** The machines a run keeps at least, and at most. */
constexpr size_t kcFewestMachines = 3, kcMostMachines = 5;
constexpr size_t kcMostSnapshots = 4;

uint64_t envNumber(const char *pszName, uint64_t uDefault)
{
    const char *psz = std::getenv(pszName);
    return psz && *psz ? std::strtoull(psz, nullptr, 10) : uDefault;
}

/** The seed of this commit's runs: from the source's commit id, so that each commit tries others. */
uint64_t commitSeed()
{
    uint64_t uSeed = 240;
    std::string const strCommand = std::string("git -C '") + QUIL_RANDOM_CRASH_SOURCE_DIR + "' rev-parse HEAD 2>/dev/null";
    if (FILE *pPipe = ::popen(strCommand.c_str(), "r"))
    {
        char szId[64] = "";
        if (std::fgets(szId, sizeof(szId), pPipe) && std::strlen(szId) >= 12)
            uSeed = std::strtoull(std::string(szId, 12).c_str(), nullptr, 16);
        ::pclose(pPipe);
    }
    return uSeed;
}

/** The run's random numbers: splitmix64, the same on every host. */
class Random
{
public:
    explicit Random(uint64_t uSeed) : m_u(uSeed) {}
    uint64_t next()
    {
        uint64_t u = (m_u += 0x9e3779b97f4a7c15ull);
        u = (u ^ (u >> 30)) * 0xbf58476d1ce4e5b9ull;
        u = (u ^ (u >> 27)) * 0x94d049bb133111ebull;
        return u ^ (u >> 31);
    }
    size_t below(size_t c) { return c ? size_t(next() % c) : 0; }
    double unit() { return double(next() >> 11) / double(1ull << 53); }
    bool chance(double p) { return unit() < p; }

private:
    uint64_t m_u;
};

// ---- Steps -------------------------------------------------------------------------------------

enum class Kind
{
    TakeOffline,
    TakeOnline,
    DeleteOffline,
    DeleteOnline,
    Restore,
    FullClone,
    LinkedClone,
    Rename,
    Save,
    StartSaved,
    DeleteAll,
    Reregister,
    LooseDiff,
    LooseMerge,
    Export,
    Import,
    HolderDelete,
    /** A power-off of the machine another client's step runs (a step beside it only). */
    PowerOff,
};

const char *kindName(Kind enmKind)
{
    switch (enmKind)
    {
        case Kind::TakeOffline: return "offline snapshot";
        case Kind::TakeOnline: return "online snapshot";
        case Kind::DeleteOffline: return "snapshot delete of a stopped machine";
        case Kind::DeleteOnline: return "snapshot delete of a running machine";
        case Kind::Restore: return "restore";
        case Kind::FullClone: return "full clone";
        case Kind::LinkedClone: return "linked clone";
        case Kind::Rename: return "rename";
        case Kind::Save: return "save";
        case Kind::StartSaved: return "start from the saved state";
        case Kind::DeleteAll: return "delete with all files";
        case Kind::Reregister: return "unregister and register again";
        case Kind::LooseDiff: return "loose differencing image";
        case Kind::LooseMerge: return "medium merge";
        case Kind::Export: return "export";
        case Kind::Import: return "import";
        case Kind::HolderDelete: return "snapshot delete of a client killed while it holds the lock";
        case Kind::PowerOff: return "power-off";
    }
    return "?";
}

/** Whether the step runs its machine in a VM process. */
bool runsVm(Kind enmKind)
{
    return enmKind == Kind::TakeOnline || enmKind == Kind::DeleteOnline || enmKind == Kind::Save
        || enmKind == Kind::StartSaved;
}

/**
 * Whether the step's progress takes a cancel (those of an offline snapshot, a restore, a save and
 * a snapshot deletion do not).
 */
bool cancelable(Kind enmKind)
{
    return enmKind == Kind::TakeOnline || enmKind == Kind::StartSaved || enmKind == Kind::FullClone
        || enmKind == Kind::LinkedClone || enmKind == Kind::DeleteAll || enmKind == Kind::LooseDiff
        || enmKind == Kind::LooseMerge || enmKind == Kind::Export || enmKind == Kind::Import;
}

/** What a step's client was told: done, failed, cancelled, or nothing (its calls cut off). */
enum class Reported
{
    Done,
    Failed,
    Cancelled,
    Cut,
    /** Not run: what it works on is not as the plan has it (a fault of an earlier round cut that). */
    Refused,
};

const char *reportedName(Reported enmReported)
{
    switch (enmReported)
    {
        case Reported::Done: return "done";
        case Reported::Failed: return "failed";
        case Reported::Cancelled: return "cancelled";
        case Reported::Cut: return "cut off";
        case Reported::Refused: return "refused";
    }
    return "?";
}

/**
 * The outcomes a step may leave: what was before, its result, unregistered (an unregister and
 * register again cut between them), and given up (a delete with all files whose deletion failed
 * after the unregistration: what it had not removed yet is the user's).
 */
enum Outcome
{
    kBefore,
    kDone,
    kUnregistered,
    kGivenUp,
};

/** Bytes written into a disk state. */
struct Fill
{
    uint64_t off = 0, cb = 0;
    char ch = 0;
};

struct Step
{
    Kind enmKind = Kind::TakeOffline;
    /** The id of the machine it works on (a clone's or an export's source). */
    std::string strMachine;
    /** The snapshot it takes, deletes, restores or clones from ("" for the current state). */
    std::string strSnapshot;
    /** A clone's or a rename's new name. */
    std::string strNewName;
    /** The handle of the machine a clone or an import makes (its name in the plan). */
    std::string strNewHandle;
    /** Why it is not run ("" when it is). */
    std::string strRefused;
    /** Written into the current state before a snapshot, or into a new loose image. */
    Fill fill;
    /** A clone's settings file, the package, the new loose image. */
    fs::path file;
    /** A loose merge into the child (else into the base). */
    bool fForward = false;
    /** The lock holder's wait between its deletion's call and its kill. */
    long cUsHolder = 0;
    /** A delete with all files: its client's pause between its unregister and its delete. */
    long cUsBetweenCalls = 0;
    /**
     * A second client on the machine of the round's first step, which runs it: once it runs, this
     * step calls through a shared lock on its console (an online snapshot or snapshot deletion,
     * a power-off, a rename), neither launching nor powering it down.
     */
    bool fJoined = false;

    // What its client saw.
    Reported enmReported = Reported::Cut;
    std::string strText;
    /** What its client passed on the way (the VM process launched, the state seen). */
    std::string strTrace;
    /** The fill before a snapshot could not be written into the chain the server names: why. */
    std::string strUnwritable;
    steady_clock::time_point tsReported{};
    /** An unregister and register again reported the unregistration only. */
    bool fUnregistered = false;
    /** The clone's target, the import's machine. */
    std::string strNewId;
    /** The import's machine's name and settings file. */
    std::string strImportName;
    fs::path importSettings;
    /** The step's fill was written (into the current state before a snapshot, or into the new loose image). */
    bool fFilled = false;
    /** The state file a save reported done names. */
    fs::path stateFile;
    /** The marker its save gave the VM before it saved ("" if none), and the one its launch found there. */
    std::string strMarkerSet;
    std::optional<std::string> markerSeen;

    /** The machines it takes for the round. */
    std::vector<std::string> machines() const
    {
        return strMachine.empty() ? std::vector<std::string>() : std::vector<std::string>{strMachine};
    }
};

std::string describe(const Step &step, const Model &model)
{
    std::ostringstream text;
    text << kindName(step.enmKind);
    if (const MachineModel *pMachine = model.machine(step.strMachine))
        text << " of " << pMachine->strName;
    // (a loose image by its name only: the same in every run of a seed)
    if (!step.strSnapshot.empty())
        text << (step.enmKind == Kind::FullClone || step.enmKind == Kind::LinkedClone ? " from " : " ")
             << fs::path(step.strSnapshot).filename().string();
    if (!step.strNewName.empty())
        text << " to " << step.strNewName;
    if (step.enmKind == Kind::LooseMerge)
        text << (step.fForward ? " into the child" : " into the base");
    if (step.enmKind == Kind::Export || step.enmKind == Kind::Import || step.enmKind == Kind::LooseDiff)
        text << " " << step.file.filename().string();
    if (step.fJoined)
        text << ", a second client on the machine while client 1's step runs it";
    if (step.cUsBetweenCalls)
        text << ", its client " << step.cUsBetweenCalls / 1000 << " ms between its two calls";
    if (step.fill.cb)
        text << " (fill '" << step.fill.ch << "' at " << (step.fill.off >> 16) << "x64K, " << (step.fill.cb >> 16)
             << "x64K)";
    return text.str();
}

/** Applies one outcome of the step to the model. */
void apply(const Step &step, Outcome enmOutcome, Model &model)
{
    MachineModel *pMachine = model.machine(step.strMachine);
    bool const fDone = enmOutcome == kDone;
    // The fill of the current state before a snapshot (or one that ran beside it, resolved first).
    if (pMachine && step.fill.cb && step.fFilled && step.enmKind != Kind::LooseDiff)
        pMachine->disk.written(step.fill.off, step.fill.cb, step.fill.ch);
    switch (step.enmKind)
    {
        case Kind::TakeOffline:
        case Kind::TakeOnline:
            if (step.enmKind == Kind::TakeOnline)
                pMachine->disk.guestRuns(1, 10);
            if (fDone)
            {
                pMachine->snapshots[step.strSnapshot] = {pMachine->strCurrent,
                                                         step.enmKind == Kind::TakeOnline || pMachine->fSaved};
                pMachine->disk.taken(step.strSnapshot);
                pMachine->strCurrent = step.strSnapshot;
            }
            break;
        case Kind::DeleteOffline:
        case Kind::DeleteOnline:
        case Kind::HolderDelete:
            if (step.enmKind == Kind::DeleteOnline)
                pMachine->disk.guestRuns(1, 10);
            if (fDone)
            {
                std::string const strParent = pMachine->snapshots[step.strSnapshot].strParent;
                for (const std::string &strChild : pMachine->childrenOf(step.strSnapshot))
                    pMachine->snapshots[strChild].strParent = strParent;
                if (pMachine->strCurrent == step.strSnapshot)
                    pMachine->strCurrent = strParent;
                pMachine->snapshots.erase(step.strSnapshot);
                pMachine->disk.snapshots.erase(step.strSnapshot);
            }
            break;
        case Kind::Restore:
            if (fDone)
            {
                pMachine->strCurrent = step.strSnapshot;
                pMachine->disk.current = {pMachine->disk.snapshots[step.strSnapshot]};
                pMachine->fSaved = pMachine->snapshots[step.strSnapshot].fOnline;
                pMachine->stateFile.clear();
                pMachine->strSaveMarker.clear();
            }
            break;
        case Kind::FullClone:
        case Kind::LinkedClone:
            if (fDone)
            {
                MachineModel clone;
                clone.strId = step.strNewId;
                clone.strName = step.strNewName;
                clone.strHandle = step.strNewHandle;
                clone.settings = step.file;
                // The clone of a snapshot leaves the snapshot's saved state out: nothing would name it.
                clone.fSaved = step.strSnapshot.empty() && pMachine->fSaved;
                clone.strSaveMarker = clone.fSaved ? pMachine->strSaveMarker : std::string();
                clone.disk.current = {step.strSnapshot.empty() ? pMachine->disk.current.front()
                                                                : pMachine->disk.snapshots[step.strSnapshot]};
                clone.fLinked = step.enmKind == Kind::LinkedClone;
                if (clone.fLinked)
                    clone.strRegistry = pMachine->strRegistry.empty() ? pMachine->strId : pMachine->strRegistry;
                model.machines[clone.strId] = clone;
            }
            break;
        case Kind::Rename:
            if (fDone)
            {
                fs::path const from = pMachine->settings.parent_path();
                pMachine->strName = step.strNewName;
                pMachine->settings = from.parent_path() / step.strNewName / (step.strNewName + ".quil");
                if (!pMachine->stateFile.empty())
                    pMachine->stateFile = pMachine->settings.parent_path() / pMachine->stateFile.lexically_relative(from);
            }
            break;
        case Kind::Save:
            pMachine->disk.guestRuns(1, 10);
            pMachine->fSaved = fDone;
            pMachine->stateFile = fDone ? step.stateFile : fs::path();
            pMachine->strSaveMarker = fDone ? step.strMarkerSet : std::string();
            break;
        case Kind::PowerOff: pMachine->disk.guestRuns(1, 10); break;
        case Kind::StartSaved:
            pMachine->disk.guestRuns(1, 10);
            pMachine->fSaved = !fDone;
            if (fDone)
                pMachine->strSaveMarker.clear();
            break;
        case Kind::DeleteAll:
            if (enmOutcome == kGivenUp)
                model.usersFolders.insert(pMachine->settings.parent_path().lexically_normal());
            if (fDone || enmOutcome == kGivenUp)
                model.machines.erase(step.strMachine);
            break;
        case Kind::Reregister:
            pMachine->fRegistered = enmOutcome != kUnregistered;
            break;
        case Kind::LooseDiff:
            if (fDone)
            {
                model.loose.images.push_back(step.file);
                if (step.fFilled)
                    model.loose.disk.fill(step.fill.off, step.fill.cb, step.fill.ch);
            }
            break;
        case Kind::LooseMerge:
            if (fDone)
                model.loose.images = {step.fForward ? model.loose.images.back() : model.loose.images.front()};
            break;
        case Kind::Export:
            if (fDone)
                model.packages.push_back({step.file, pMachine->disk.current.front()});
            break;
        case Kind::Import:
            if (fDone)
            {
                MachineModel imported;
                imported.strId = step.strNewId;
                imported.strName = step.strImportName;
                imported.strHandle = step.strNewHandle;
                imported.settings = step.importSettings;
                for (const PackageModel &rPackage : model.packages)
                    if (rPackage.file == step.file)
                        imported.disk.current = {rPackage.disk};
                model.machines[imported.strId] = imported;
            }
            break;
    }
}

/** The outcomes the step may have left, by what its client was told and whether a kill came first. */
std::vector<Outcome> outcomesOf(const Step &step, bool fKilledBefore)
{
    Outcome const enmOther = step.enmKind == Kind::Reregister ? kUnregistered : kDone;
    if (step.enmReported == Reported::Refused)
        return {kBefore};
    if (step.enmReported == Reported::Done)
        return {step.enmKind == Kind::Reregister ? kBefore : kDone};
    if (step.enmReported == Reported::Cut || fKilledBefore || step.enmKind == Kind::HolderDelete)
        return {kBefore, enmOther};
    // A snapshot's deletion whose merge began is finished, whatever its caller was told: a
    // merged block is never taken back out of an image another state uses.
    if (step.enmKind == Kind::DeleteOffline || step.enmKind == Kind::DeleteOnline)
        return {kBefore, kDone};
    // Failed or cancelled: what was there before (an unregistration that was reported stays).
    if (step.fUnregistered)
        return {step.enmKind == Kind::DeleteAll ? kGivenUp : kUnregistered};
    return {kBefore};
}

// ---- What a step's client does -----------------------------------------------------------------

/** What a step shares with the fault: whether it began, the progress it waits for, the VM it runs. */
struct StepSlot
{
    std::mutex lock;
    std::condition_variable changed;
    bool fBegun = false, fEnded = false;
    steady_clock::time_point tsBegun{}, tsEnded{};
    ComPtr<IProgress> pProgress;
    /** The progress is a launch's. */
    bool fLaunchProgress = false;
    std::shared_ptr<RememberedProcess> pVm;
    /** What its client waits for now (for a look when it hangs). */
    std::string strWaits;
    /**
     * The part of the step a fault aims at: its call's progress (a launch's for a start from the
     * saved state, the call's after the launch for the other steps of a VM process), or from its
     * beginning to its end for a step without one (fAimAtBegin); when it began and ended.
     */
    bool fAimLaunch = false, fAimAtBegin = false;
    bool fAimed = false, fAimedEnded = false, fAimedNow = false;
    steady_clock::time_point tsAimed{}, tsAimedEnded{};

    void waits(const std::string &strWhat)
    {
        std::lock_guard<std::mutex> guard(lock);
        strWaits = strWhat;
    }
    void begin()
    {
        std::lock_guard<std::mutex> guard(lock);
        fBegun = true;
        tsBegun = steady_clock::now();
        if (fAimAtBegin)
        {
            fAimed = fAimedNow = true;
            tsAimed = tsBegun;
        }
        changed.notify_all();
    }
    void end()
    {
        std::lock_guard<std::mutex> guard(lock);
        fBegun = fEnded = true;
        tsEnded = steady_clock::now();
        aimedEnds();
        changed.notify_all();
    }
    void watch(IProgress *p, bool fLaunch = false)
    {
        std::lock_guard<std::mutex> guard(lock);
        pProgress = p;
        fLaunchProgress = fLaunch;
        if (p && fBegun && !fAimed && fLaunch == fAimLaunch)
        {
            fAimed = fAimedNow = true;
            tsAimed = steady_clock::now();
        }
        else if (!p && !fAimAtBegin)
            aimedEnds();
        changed.notify_all();
    }
    /** How long the aimed part took (zero when it did not both begin and end). */
    std::chrono::microseconds aimedTook()
    {
        std::lock_guard<std::mutex> guard(lock);
        return fAimedEnded ? std::chrono::duration_cast<std::chrono::microseconds>(tsAimedEnded - tsAimed)
                           : std::chrono::microseconds(0);
    }
    void runs(pid_t pid)
    {
        std::lock_guard<std::mutex> guard(lock);
        pVm = std::make_shared<RememberedProcess>(pid);
        changed.notify_all();
    }
    void aimedEnds()
    {
        if (fAimedNow)
        {
            fAimedNow = false;
            fAimedEnded = true;
            tsAimedEnded = steady_clock::now();
        }
    }
    /** Waits until fn (under the lock) holds or the step ended. */
    template <class Fn>
    void waitFor(Fn fn)
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait_for(guard, kTestWaitGuard, [&] { return fn() || fEnded; });
    }
};

/** A call's result as its client saw it. */
struct Call
{
    HRESULT hrc = S_OK;
    std::string strText;
    bool fCancelled = false;
    bool ok() const { return hrc == S_OK && !fCancelled; }
};

Call called(HRESULT hrc)
{
    return {hrc, FAILED(hrc) ? lastErrorText() : std::string(), false};
}

Reported reportOf(const Call &call)
{
    if (call.ok())
        return Reported::Done;
    if (call.fCancelled)
        return Reported::Cancelled;
    return isTransportFailure(call.hrc) ? Reported::Cut : Reported::Failed;
}

ComPtr<ISession> newSession()
{
    ComPtr<ISession> p;
    CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession, reinterpret_cast<void **>(p.asOutParam()));
    return p;
}

/** Unlocks the session if it holds a lock (a dead server's session is let go as it is). */
void unlock(ComPtr<ISession> &rpSession)
{
    SessionState enmState = SessionState_Null;
    if (rpSession && SUCCEEDED(rpSession->get_State(&enmState)) && enmState == SessionState_Locked)
        rpSession->UnlockMachine();
    rpSession.setNull();
}

/** The state file the machine names (empty for none). */
fs::path namedStateFile(IMachine *pMachine)
{
    com::Bstr bstrFile;
    pMachine->get_StateFilePath(bstrFile.asOutParam());
    return bstrFile.isEmpty() ? fs::path() : fs::path(str(bstrFile)).lexically_normal();
}

/** Waits until the machine's session is unlocked, or a call to it fails; whether it is unlocked. */
bool waitUnlocked(IMachine *pMachine, std::chrono::milliseconds wait = std::chrono::minutes(1))
{
    SessionState enmState = SessionState_Null;
    waitUntil([&] { return FAILED(pMachine->get_SessionState(&enmState)) || enmState == SessionState_Unlocked; }, wait);
    return enmState == SessionState_Unlocked;
}

/** One client's calls for one step. */
class Client
{
public:
    Client(IQuillstone *pRoot, Step &rStep, StepSlot &rSlot) : m_pRoot(pRoot), m_step(rStep), m_slot(rSlot) {}

    void run()
    {
        if (!m_step.strRefused.empty())
        {
            m_step.enmReported = Reported::Refused;
            m_step.strText = m_step.strRefused;
            m_slot.end();
            return;
        }
        Call const call = runStep();
        m_step.enmReported = reportOf(call);
        m_step.strText = call.strText;
        m_step.tsReported = steady_clock::now();
        m_slot.watch(nullptr);
        m_slot.end();
    }

    /** Waits for the progress (the fault may cancel it meanwhile). */
    Call wait(IProgress *pProgress, bool fLaunch = false)
    {
        com::Bstr bstrDescription;
        pProgress->get_Description(bstrDescription.asOutParam());
        m_slot.waits("the progress '" + str(bstrDescription) + "'");
        m_slot.watch(pProgress, fLaunch);
        Call call;
        call.hrc = pProgress->WaitForCompletion(-1);
        if (SUCCEEDED(call.hrc))
        {
            LONG lResult = E_FAIL;
            call.hrc = pProgress->get_ResultCode(&lResult);
            if (SUCCEEDED(call.hrc))
                call.hrc = lResult;
            BOOL fCanceled = FALSE;
            call.fCancelled = SUCCEEDED(pProgress->get_Canceled(&fCanceled)) && fCanceled;
            call.strText = progressErrorText(pProgress);
        }
        else
            call.strText = "the wait for the progress failed";
        m_slot.watch(nullptr);
        return call;
    }
    /** Calls fn(&progress) and waits for its progress. */
    template <class Fn>
    Call withProgress(Fn fn, bool fLaunch = false)
    {
        ComPtr<IProgress> pProgress;
        HRESULT const hrc = fn(pProgress.asOutParam());
        if (FAILED(hrc) || !pProgress)
            return called(FAILED(hrc) ? hrc : E_FAIL);
        return wait(pProgress, fLaunch);
    }
    /** fn(console) through a write lock's console, unlocked after. */
    template <class Fn>
    Call withWriteConsole(IMachine *pMachine, Fn fn)
    {
        ComPtr<ISession> pWriter = newSession();
        ComPtr<IConsole> pConsole;
        Call call = called(pMachine->LockMachine(pWriter, LockType_Write));
        if (call.ok())
            call = called(pWriter->get_Console(pConsole.asOutParam()));
        if (call.ok())
            call = fn(static_cast<IConsole *>(pConsole));
        pConsole.setNull();
        unlock(pWriter);
        return call;
    }

    /** Launches the machine in QuilHeadless and takes a shared lock on its console, once it runs. */
    Call launch(IMachine *pMachine)
    {
        m_pLaunch = newSession();
        ULONG uPid = 0;
        Call call = withProgress(
            [&](IProgress **ppProgress) {
                HRESULT const hrc = pMachine->LaunchVMProcess(m_pLaunch, com::Bstr("headless").raw(), com::Bstr("").raw(),
                                                              ppProgress);
                // The VM process as soon as it is there: a fault may aim at it during the launch
                // (and a cancel at the launch's progress from its beginning).
                if (SUCCEEDED(hrc) && *ppProgress)
                    m_slot.watch(*ppProgress, true);
                BOOL fCompleted = FALSE;
                for (auto const tsEnd = steady_clock::now() + std::chrono::seconds(10);
                     SUCCEEDED(hrc) && *ppProgress && steady_clock::now() < tsEnd
                     && SUCCEEDED(pMachine->get_SessionPid(&uPid)) && !uPid
                     && SUCCEEDED((*ppProgress)->get_Completed(&fCompleted)) && !fCompleted;)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (uPid)
                    m_slot.runs(pid_t(uPid));
                return hrc;
            },
            true);
        if (!call.ok())
            return call;
        m_fPoweredUp = true;
        if (!uPid && SUCCEEDED(pMachine->get_SessionPid(&uPid)) && uPid)
            m_slot.runs(pid_t(uPid));
        MachineState enmState = MachineState_Null;
        pMachine->get_State(&enmState);
        m_step.strTrace += "launched " + std::to_string(uPid) + " (state " + std::to_string(int(enmState)) + ")";
        m_slot.waits("the machine to run");
        waitUntil([&] {
            return FAILED(pMachine->get_State(&enmState)) || enmState == MachineState_Running
                || enmState == MachineState_Aborted || enmState == MachineState_PoweredOff
                || enmState == MachineState_Saved;
        }, std::chrono::minutes(1));
        m_step.strTrace += ", state " + std::to_string(int(enmState));
        if (enmState != MachineState_Running)
            return {E_FAIL, "the machine did not come to run (state " + std::to_string(int(enmState)) + ")", false};
        // A shared lock on a machine whose VM process ended meanwhile is a write lock of its own.
        m_pShared = newSession();
        call = called(pMachine->LockMachine(m_pShared, LockType_Shared));
        SessionType enmType = SessionType_Null;
        if (call.ok() && SUCCEEDED(m_pShared->get_Type(&enmType)) && enmType != SessionType_Shared)
        {
            unlock(m_pShared);
            return {E_FAIL, "the VM process ended before the shared lock", false};
        }
        if (call.ok())
            call = called(m_pShared->get_Console(m_pConsole.asOutParam()));
        if (call.ok())
        {
            // (a reading of a VM that a fault ends meanwhile tells nothing)
            m_step.markerSeen = SaveMarker::of(m_pConsole);
            if (FAILED(pMachine->get_State(&enmState)) || enmState != MachineState_Running)
                m_step.markerSeen.reset();
        }
        return call;
    }
    /** Saves the running machine's state (its VM process ends by itself), a new marker in its VM first. */
    Call save()
    {
        m_step.strMarkerSet = SaveMarker::give(m_pConsole);
        return withProgress([&](IProgress **ppProgress) { return m_pConsole->SaveState(ppProgress); });
    }
    /**
     * Powers the running machine down (what fails here changes nothing of what the step reports)
     * and lets its sessions go. A power-off refused while another client's step works on the
     * machine (a snapshot it takes or deletes) is tried again until the machine is at rest.
     */
    void powerDown(IMachine *pMachine)
    {
        for (auto const tsEnd = steady_clock::now() + std::chrono::minutes(1); m_pConsole;)
        {
            Call const call = withProgress([&](IProgress **ppProgress) { return m_pConsole->PowerDown(ppProgress); });
            MachineState enmState = MachineState_Null;
            if (call.ok() || isTransportFailure(call.hrc) || !pMachine || FAILED(pMachine->get_State(&enmState))
                || enmState == MachineState_PoweredOff || enmState == MachineState_Aborted || enmState == MachineState_Saved
                || steady_clock::now() > tsEnd)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        letGo(pMachine);
    }
    void letGo(IMachine *pMachine)
    {
        m_slot.waits("its sessions to let go");
        m_pConsole.setNull();
        unlock(m_pShared);
        if (pMachine)
            waitUnlocked(pMachine);
        m_pLaunch.setNull();
    }

private:
    ComPtr<IMachine> machine(HRESULT *phrc = nullptr)
    {
        ComPtr<IMachine> p;
        HRESULT const hrc = m_pRoot->FindMachine(com::Bstr(m_step.strMachine.c_str()).raw(), p.asOutParam());
        if (phrc)
            *phrc = hrc;
        return p;
    }
    /** The snapshot's id, through the machine. */
    static com::Bstr snapshotIdOf(IMachine *pMachine, const std::string &strName)
    {
        ComPtr<ISnapshot> pSnapshot;
        com::Bstr bstrId;
        if (SUCCEEDED(pMachine->FindSnapshot(com::Bstr(strName.c_str()).raw(), pSnapshot.asOutParam())) && pSnapshot)
            pSnapshot->get_Id(bstrId.asOutParam());
        return bstrId;
    }
    /** The step's fill into the current state: a failure's text, else empty. */
    std::string writeFill(IMachine *pMachine)
    {
        if (!m_step.fill.cb)
            return std::string();
        // The server may have an image open for a moment (a look at its state): tried again for a while.
        std::vector<std::string> chain;
        int vrc = VERR_SHARING_VIOLATION;
        waitUntil([&] {
            chain = chainOf(pMachine);
            vrc = writeChain(chain, m_step.fill.off, size_t(m_step.fill.cb), m_step.fill.ch);
            return RT_SUCCESS(vrc);
        }, std::chrono::seconds(10));
        if (RT_SUCCESS(vrc))
        {
            m_step.fFilled = true;
            return std::string();
        }
        std::string strChain;
        for (const std::string &strImage : chain)
            strChain += " '" + strImage + "'" + (fs::exists(strImage) ? "" : " (missing)");
        return "the fill of the current state failed (" + std::to_string(vrc) + "), its chain:"
             + (strChain.empty() ? std::string(" none") : strChain);
    }

    Call runStep();
    Call takeOrDelete(IMachine *pMachine);
    Call clone(IMachine *pMachine);
    Call rename(IMachine *pMachine);
    Call deleteAll(IMachine *pMachine);
    Call reregister(IMachine *pMachine);
    Call looseDiff();
    Call looseMerge();
    Call exportPackage(IMachine *pMachine);
    Call importPackage();
    Call holderDelete(IMachine *pMachine);
    Call joined(IMachine *pMachine);

    IQuillstone *m_pRoot;
    Step &m_step;
    StepSlot &m_slot;
    ComPtr<ISession> m_pLaunch, m_pShared;
    ComPtr<IConsole> m_pConsole;
    /** The launch's progress ended well: the VM powered up (from the saved state, for a start from it). */
    bool m_fPoweredUp = false;
};

Call Client::runStep()
{
    ComPtr<IMachine> pMachine;
    if (!m_step.strMachine.empty())
    {
        HRESULT hrcFind = S_OK;
        pMachine = machine(&hrcFind);
        // A server that another step's fault ended meanwhile finds nothing: the step is cut off
        // before its call.
        if (!pMachine)
            return {isTransportFailure(hrcFind) ? hrcFind : E_FAIL, "the machine was not found", false};
    }
    if (m_step.fJoined)
        return joined(pMachine);
    switch (m_step.enmKind)
    {
        case Kind::TakeOffline:
        case Kind::TakeOnline:
        case Kind::DeleteOffline:
        case Kind::DeleteOnline:
        case Kind::Restore:
        case Kind::Save:
        case Kind::StartSaved: return takeOrDelete(pMachine);
        case Kind::FullClone:
        case Kind::LinkedClone: return clone(pMachine);
        case Kind::Rename: return rename(pMachine);
        case Kind::DeleteAll: return deleteAll(pMachine);
        case Kind::Reregister: return reregister(pMachine);
        case Kind::LooseDiff: return looseDiff();
        case Kind::LooseMerge: return looseMerge();
        case Kind::Export: return exportPackage(pMachine);
        case Kind::Import: return importPackage();
        case Kind::HolderDelete: return holderDelete(pMachine);
        case Kind::PowerOff: return joined(pMachine);
    }
    return {E_FAIL, "no such step", false};
}

/** The steps on one machine's states, offline through a write lock's console or online through the running machine's. */
Call Client::takeOrDelete(IMachine *pMachine)
{
    Kind const enmKind = m_step.enmKind;
    if (std::string const strFailed = writeFill(pMachine); !strFailed.empty())
    {
        // A server that another step's fault ended meanwhile names no chain: the step is cut off
        // before its call.
        MachineState enmState = MachineState_Null;
        if (HRESULT const hrc = pMachine->get_State(&enmState); isTransportFailure(hrc))
            return {hrc, "the server ended before the step's fill", false};
        // Before any call: the chain the server names for the current state takes no write.
        m_step.strUnwritable = strFailed;
        return {E_FAIL, strFailed, false};
    }
    com::Bstr const bstrName(m_step.strSnapshot.c_str());
    com::Bstr const bstrId = enmKind == Kind::TakeOffline || enmKind == Kind::TakeOnline
                           ? com::Bstr() : snapshotIdOf(pMachine, m_step.strSnapshot);
    m_slot.begin();
    if (!runsVm(enmKind))
        return withWriteConsole(pMachine, [&](IConsole *pConsole) {
            return withProgress([&](IProgress **ppProgress) {
                if (enmKind == Kind::TakeOffline)
                    return pConsole->TakeSnapshot(bstrName.raw(), com::Bstr("").raw(), ppProgress);
                if (enmKind == Kind::DeleteOffline)
                    return pConsole->DeleteSnapshot(bstrId.raw(), ppProgress);
                ComPtr<ISnapshot> pSnapshot;
                HRESULT const hrc = pMachine->FindSnapshot(bstrName.raw(), pSnapshot.asOutParam());
                return FAILED(hrc) ? hrc : pConsole->RestoreSnapshot(pSnapshot, ppProgress);
            });
        });

    Call call = launch(pMachine);
    if (enmKind == Kind::StartSaved || !call.ok())
    {
        // The start restores from the saved state: done once the machine runs from it (also when
        // a second client powered it off before this one saw it run).
        MachineState enmState = MachineState_Null;
        HRESULT hrcState = S_OK;
        if (!call.ok() && enmKind == Kind::StartSaved && m_fPoweredUp && waitUntil([&] {
                hrcState = pMachine->get_State(&enmState);
                return FAILED(hrcState) || enmState != MachineState_Stopping;
            }) && SUCCEEDED(hrcState) && enmState == MachineState_PoweredOff)
            call = {};
        if (call.ok())
        {
            com::Bstr bstrFile;
            pMachine->get_StateFilePath(bstrFile.asOutParam());
            if (!bstrFile.isEmpty())
                call = {E_FAIL, "the machine runs with its state file still named: " + str(bstrFile), false};
        }
        powerDown(pMachine);
        return call;
    }
    call = withProgress([&](IProgress **ppProgress) {
        if (enmKind == Kind::TakeOnline)
            return m_pConsole->TakeSnapshot(bstrName.raw(), com::Bstr("").raw(), ppProgress);
        if (enmKind == Kind::DeleteOnline)
            return m_pConsole->DeleteSnapshot(bstrId.raw(), ppProgress);
        return m_pConsole->SaveState(ppProgress);
    });
    m_step.strTrace += std::string(", its call ") + (call.ok() ? "done" : "failed");
    if (enmKind == Kind::Save && call.ok())
    {
        letGo(pMachine); // the VM process ends by itself
        m_step.stateFile = namedStateFile(pMachine);
    }
    else
        powerDown(pMachine);
    return call;
}

Call Client::joined(IMachine *pMachine)
{
    // Once the other client's step runs the machine (not when its session ends before that).
    m_slot.waits("the machine to run under the other client's step");
    MachineState enmState = MachineState_Null;
    SessionState enmSession = SessionState_Null;
    bool fLocked = false;
    HRESULT hrc = S_OK;
    for (auto const tsEnd = steady_clock::now() + std::chrono::seconds(30);
         SUCCEEDED(hrc = pMachine->get_State(&enmState)) && enmState != MachineState_Running && steady_clock::now() < tsEnd
         && SUCCEEDED(hrc = pMachine->get_SessionState(&enmSession)) && (!fLocked || enmSession != SessionState_Unlocked);)
    {
        fLocked = fLocked || enmSession != SessionState_Unlocked;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (FAILED(hrc))
        return called(hrc);
    if (enmState != MachineState_Running)
        return {E_FAIL, "the machine did not run under the other client's step", false};
    ULONG uPid = 0;
    if (SUCCEEDED(pMachine->get_SessionPid(&uPid)) && uPid)
        m_slot.runs(pid_t(uPid));
    com::Bstr const bstrId = m_step.enmKind == Kind::DeleteOnline ? snapshotIdOf(pMachine, m_step.strSnapshot) : com::Bstr();
    m_slot.begin();
    m_pShared = newSession();
    Call call = called(pMachine->LockMachine(m_pShared, LockType_Shared));
    SessionType enmType = SessionType_Null;
    if (call.ok() && SUCCEEDED(m_pShared->get_Type(&enmType)) && enmType != SessionType_Shared)
        call = {E_FAIL, "the VM process ended before the shared lock", false};
    if (call.ok())
        call = called(m_pShared->get_Console(m_pConsole.asOutParam()));
    if (call.ok() && m_step.enmKind == Kind::Rename)
    {
        ComPtr<IMachine> pSettings;
        call = called(m_pShared->get_Machine(pSettings.asOutParam()));
        if (call.ok())
            call = called(pSettings->put_Name(com::Bstr(m_step.strNewName.c_str()).raw()));
        if (call.ok())
            call = called(pSettings->SaveSettings());
    }
    else if (call.ok())
        call = withProgress([&](IProgress **ppProgress) {
            if (m_step.enmKind == Kind::TakeOnline)
                return m_pConsole->TakeSnapshot(com::Bstr(m_step.strSnapshot.c_str()).raw(), com::Bstr("").raw(), ppProgress);
            if (m_step.enmKind == Kind::DeleteOnline)
                return m_pConsole->DeleteSnapshot(bstrId.raw(), ppProgress);
            return m_pConsole->PowerDown(ppProgress);
        });
    m_pConsole.setNull();
    unlock(m_pShared);
    return call;
}

Call Client::clone(IMachine *pMachine)
{
    ComPtr<IMachine> pSource = pMachine, pTarget;
    if (!m_step.strSnapshot.empty())
    {
        ComPtr<ISnapshot> pSnapshot;
        Call call = called(pMachine->FindSnapshot(com::Bstr(m_step.strSnapshot.c_str()).raw(), pSnapshot.asOutParam()));
        if (call.ok())
            call = called(pSnapshot->get_Machine(pSource.asOutParam()));
        if (!call.ok())
            return call;
    }
    Call call = called(m_pRoot->CreateMachine(com::Bstr(m_step.file.c_str()).raw(), com::Bstr(m_step.strNewName.c_str()).raw(),
                                              nullptr, nullptr, FALSE, pTarget.asOutParam()));
    if (!call.ok())
        return call;
    com::Bstr bstrId;
    pTarget->get_Id(bstrId.asOutParam());
    m_step.strNewId = str(bstrId);
    com::SafeArray<CloneOptions> options(m_step.enmKind == Kind::LinkedClone ? 1 : 0);
    if (m_step.enmKind == Kind::LinkedClone)
        options[0] = CloneOptions_Link;
    m_slot.begin();
    call = withProgress([&](IProgress **ppProgress) {
        return pSource->CloneTo(pTarget, CloneMode_MachineState, options.array(), ppProgress);
    });
    // Its client registers the clone, as the manager does.
    if (call.ok())
        call = called(m_pRoot->RegisterMachine(pTarget));
    return call;
}

Call Client::rename(IMachine *pMachine)
{
    ComPtr<ISession> pWriter = newSession();
    ComPtr<IMachine> pSettings;
    m_slot.begin();
    Call call = called(pMachine->LockMachine(pWriter, LockType_Write));
    if (call.ok())
        call = called(pWriter->get_Machine(pSettings.asOutParam()));
    if (call.ok())
        call = called(pSettings->put_Name(com::Bstr(m_step.strNewName.c_str()).raw()));
    if (call.ok())
        call = called(pSettings->SaveSettings());
    pSettings.setNull();
    unlock(pWriter);
    return call;
}

Call Client::deleteAll(IMachine *pMachine)
{
    com::SafeIfaceArray<IMedium> aMedia;
    m_slot.begin();
    Call call = called(pMachine->Unregister(CleanupMode_DetachAllReturnHardDisksOnly, aMedia.outParam()));
    m_step.fUnregistered = call.ok();
    if (call.ok() && m_step.cUsBetweenCalls)
        std::this_thread::sleep_for(std::chrono::microseconds(m_step.cUsBetweenCalls));
    if (call.ok())
        call = withProgress([&](IProgress **ppProgress) { return pMachine->Delete(aMedia.array(), ppProgress); });
    return call;
}

Call Client::reregister(IMachine *pMachine)
{
    com::Bstr bstrFile;
    pMachine->get_SettingsFilePath(bstrFile.asOutParam());
    com::SafeIfaceArray<IMedium> aMedia;
    m_slot.begin();
    Call call = called(pMachine->Unregister(CleanupMode_DetachAllReturnNone, aMedia.outParam()));
    if (!call.ok())
        return call;
    m_step.fUnregistered = true;
    ComPtr<IMachine> pAgain;
    call = called(m_pRoot->OpenMachine(bstrFile.raw(), pAgain.asOutParam()));
    if (call.ok())
        call = called(m_pRoot->RegisterMachine(pAgain));
    return call;
}

Call Client::looseDiff()
{
    ComPtr<IMedium> pTop, pChild;
    Call call = called(m_pRoot->FindMedium(com::Bstr(m_step.strSnapshot.c_str()).raw(), DeviceType_HardDisk, pTop.asOutParam()));
    if (call.ok())
        call = called(m_pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr(m_step.file.c_str()).raw(), pChild.asOutParam()));
    if (!call.ok())
        return call;
    m_slot.begin();
    // The parent stays read-locked while its child is made.
    call = called(pTop->LockRead(nullptr));
    if (call.ok())
    {
        call = withProgress([&](IProgress **ppProgress) { return pTop->CreateDiffStorage(pChild, MediumVariant_Standard, ppProgress); });
        pTop->UnlockRead(nullptr);
    }
    if (call.ok())
    {
        std::vector<std::string> chain;
        com::Bstr bstrLocation;
        for (ComPtr<IMedium> p = pChild; p;)
        {
            p->get_Location(bstrLocation.asOutParam());
            chain.insert(chain.begin(), str(bstrLocation));
            ComPtr<IMedium> pParent;
            p->get_Parent(pParent.asOutParam());
            p = pParent;
        }
        // The server may look into its new image for a moment (a sharing violation meanwhile);
        // a fill that does not come is the test's, the image is made either way.
        int vrc = VERR_SHARING_VIOLATION;
        waitUntil([&] { return (vrc = writeChain(chain, m_step.fill.off, size_t(m_step.fill.cb), m_step.fill.ch)) != VERR_SHARING_VIOLATION; },
                  std::chrono::seconds(10));
        m_step.fFilled = RT_SUCCESS(vrc);
        if (!m_step.fFilled)
            m_step.strTrace += "its fill failed (" + std::to_string(vrc) + ")";
    }
    return call;
}

Call Client::looseMerge()
{
    ComPtr<IMedium> pBase, pChild;
    Call call = called(m_pRoot->FindMedium(com::Bstr(m_step.strSnapshot.c_str()).raw(), DeviceType_HardDisk, pBase.asOutParam()));
    if (call.ok())
        call = called(m_pRoot->FindMedium(com::Bstr(m_step.file.c_str()).raw(), DeviceType_HardDisk, pChild.asOutParam()));
    if (!call.ok())
        return call;
    m_slot.begin();
    return withProgress([&](IProgress **ppProgress) {
        return m_step.fForward ? pBase->MergeTo(pChild, ppProgress) : pChild->MergeTo(pBase, ppProgress);
    });
}

Call Client::exportPackage(IMachine *pMachine)
{
    ComPtr<IAppliance> pAppliance;
    ComPtr<IVirtualSystemDescription> pDescription;
    Call call = called(m_pRoot->CreateAppliance(pAppliance.asOutParam()));
    if (call.ok())
        call = called(pMachine->Export(pAppliance, com::Bstr(m_step.file.c_str()).raw(), pDescription.asOutParam()));
    if (!call.ok())
        return call;
    m_slot.begin();
    return withProgress([&](IProgress **ppProgress) {
        return pAppliance->Write(com::Bstr("ovf-1.0").raw(), TRUE, com::Bstr(m_step.file.c_str()).raw(), ppProgress);
    });
}

/** What an imported machine needs to start here: hardware virtualization off, the fake guest's disk work. */
HRESULT makeStartable(IQuillstone *pRoot, const std::string &strId)
{
    ComPtr<IMachine> pMachine;
    HRESULT hrc = pRoot->FindMachine(com::Bstr(strId.c_str()).raw(), pMachine.asOutParam());
    BOOL fEnabled = FALSE;
    if (FAILED(hrc) || FAILED(hrc = pMachine->GetHWVirtExProperty(HWVirtExPropertyType_Enabled, &fEnabled)) || !fEnabled)
        return hrc;
    ComPtr<ISession> pWriter = newSession();
    ComPtr<IMachine> pSettings;
    hrc = pMachine->LockMachine(pWriter, LockType_Write);
    if (SUCCEEDED(hrc))
        hrc = pWriter->get_Machine(pSettings.asOutParam());
    if (SUCCEEDED(hrc))
        hrc = pSettings->SetHWVirtExProperty(HWVirtExPropertyType_Enabled, FALSE);
    for (auto const &[pszKey, pszValue] : {std::pair<const char *, const char *>{"StorageDevice", "ahci"},
                                           {"StorageInstance", "0"},
                                           {"StorageLun", "0"},
                                           {"StorageOps", "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 l"},
                                           {"TickMs", "5"}})
        if (SUCCEEDED(hrc))
            hrc = pSettings->SetExtraData(com::Bstr((std::string("QuilInternal/FakeGuest/") + pszKey).c_str()).raw(),
                                          com::Bstr(pszValue).raw());
    if (SUCCEEDED(hrc))
        hrc = pSettings->SaveSettings();
    pSettings.setNull();
    unlock(pWriter);
    return hrc;
}

Call Client::importPackage()
{
    ComPtr<IAppliance> pAppliance;
    Call call = called(m_pRoot->CreateAppliance(pAppliance.asOutParam()));
    if (call.ok())
        call = withProgress([&](IProgress **ppProgress) { return pAppliance->Read(com::Bstr(m_step.file.c_str()).raw(), ppProgress); });
    if (call.ok())
        call = called(pAppliance->Interpret());
    if (!call.ok())
        return call;
    m_slot.begin();
    call = withProgress([&](IProgress **ppProgress) { return pAppliance->ImportMachines(nullptr, ppProgress); });
    if (!call.ok())
        return call;
    com::SafeArray<BSTR> ids;
    call = called(pAppliance->get_Machines(ids.outParam()));
    if (call.ok() && ids.size() != 1)
        call = {E_FAIL, "the import made " + std::to_string(ids.size()) + " machines", false};
    if (!call.ok())
        return call;
    m_step.strNewId = str(com::Bstr(ids[0]));
    ComPtr<IMachine> pImported;
    call = called(m_pRoot->FindMachine(com::Bstr(m_step.strNewId.c_str()).raw(), pImported.asOutParam()));
    if (call.ok())
    {
        com::Bstr bstrName, bstrFile;
        pImported->get_Name(bstrName.asOutParam());
        pImported->get_SettingsFilePath(bstrFile.asOutParam());
        m_step.strImportName = str(bstrName);
        m_step.importSettings = fs::path(str(bstrFile)).lexically_normal();
        call = called(makeStartable(m_pRoot, m_step.strNewId));
    }
    return call;
}

Call Client::holderDelete(IMachine *pMachine)
{
#ifndef QUIL_LOCK_HOLDER_PROGRAM
    return {E_NOTIMPL, "no lock holder program", false};
#else
    com::Bstr bstrName;
    pMachine->get_Name(bstrName.asOutParam());
    fs::path const out = fs::path(std::getenv("QUIL_USER_HOME")).parent_path() / ("holder-" + m_step.strSnapshot);
    m_slot.begin();
    pid_t const pid = startProgram(QUIL_LOCK_HOLDER_PROGRAM,
                                   {str(bstrName), "delete", m_step.strSnapshot, std::to_string(m_step.cUsHolder)}, out);
    if (pid <= 0)
        return {E_FAIL, "the lock holder did not start", false};
    int const iExit = waitExit(pid);
    if (iExit != 128 + SIGKILL)
        return {E_FAIL, "the lock holder ended with " + std::to_string(iExit) + ": " + readText(out.string() + ".err"), false};
    // Its session ends with the deletion.
    if (!waitUnlocked(pMachine))
        return {E_FAIL, "the machine stays locked a minute after its client was killed", false};
    return {E_ABORT, "its client was killed", false}; // what it left is for the checks to see
#endif
}

// ---- Rounds ------------------------------------------------------------------------------------

enum class Fault
{
    None,
    KillServer,
    KillVm,
    KillBoth,
    Cancel,
    Holder,
    FullHome,
    /** The VM process stopped (SIGSTOP), then QuilSVC killed; it goes on once the next server answers. */
    StopVm,
    /** The VM process under a file-size limit once it runs. */
    VmFullDisk,
    /** QuilSVC and every process it started killed, and what none of them flushed taken back (random-crash-power-cut.h). */
    PowerCut,
};

/** Whether the fault comes to the VM process of its step. */
bool toVm(Fault enmFault)
{
    return enmFault == Fault::KillVm || enmFault == Fault::KillBoth || enmFault == Fault::StopVm || enmFault == Fault::VmFullDisk;
}

/** Whether the fault kills the server in its step. */
bool killsServer(Fault enmFault)
{
    return enmFault == Fault::KillServer || enmFault == Fault::KillBoth || enmFault == Fault::StopVm
        || enmFault == Fault::PowerCut;
}

const char *faultName(Fault enmFault)
{
    switch (enmFault)
    {
        case Fault::None: return "no fault";
        case Fault::KillServer: return "QuilSVC killed";
        case Fault::KillVm: return "the VM process killed";
        case Fault::KillBoth: return "QuilSVC and the VM process killed at once";
        case Fault::Cancel: return "the step's progress cancelled";
        case Fault::Holder: return "the client killed while it holds the lock";
        case Fault::FullHome: return "a full home (the server under a file-size limit)";
        case Fault::StopVm: return "the VM process stopped, then QuilSVC killed,";
        case Fault::VmFullDisk: return "a full disk for the VM process";
        case Fault::PowerCut: return "a power cut (QuilSVC and its VM processes killed, what they had not flushed lost)";
    }
    return "?";
}

struct Round
{
    unsigned iRound = 0;
    std::vector<Step> steps;
    Fault enmFault = Fault::None;
    /** The step the fault comes in, and when: a part of that step's usual time. */
    size_t iTarget = 0;
    double dFraction = 0;
    /** Kills of the next start during its recovery, each at a part of a start's usual time. */
    std::vector<double> recoveryKills;
    /** The file-size limit of a full home. */
    rlim_t cbLimit = RLIM_INFINITY;
    /** How the server ends for the restart after a fault that does not kill it. */
    int iRestartSignal = SIGKILL;
    /** A start under a full home before the next one (its file-size limit), RLIM_INFINITY for none. */
    rlim_t cbStartLimit = RLIM_INFINITY;
    /** The machine (its handle) whose folder is missing at a start before the next one ("" for none). */
    std::string strMissing;
    /** A step of the round is on a machine of a linked clone's family. */
    bool fFamily = false;

    // What happened.
    bool fServerKilled = false;
    steady_clock::time_point tsKilled = steady_clock::time_point::max();
    /** The VM process stopped, let go after the next start. */
    std::shared_ptr<RememberedProcess> pStopped;
    std::string strFaultNote;
};

std::string describe(const Round &round, const Model &model)
{
    std::ostringstream text;
    text << "round " << round.iRound << ":";
    for (size_t i = 0; i < round.steps.size(); i++)
        text << (i ? "; " : " ") << "[client " << i + 1 << "] " << describe(round.steps[i], model);
    text << "; fault: " << faultName(round.enmFault);
    if (round.enmFault == Fault::VmFullDisk)
        text << " in client " << round.iTarget + 1 << "'s step from its start";
    else if (round.enmFault != Fault::None && round.enmFault != Fault::FullHome)
        text << " in client " << round.iTarget + 1 << "'s step at " << int(round.dFraction * 100) << "% of its time";
    if (round.enmFault == Fault::FullHome || round.enmFault == Fault::VmFullDisk)
        text << " of " << round.cbLimit << " bytes";
    for (double d : round.recoveryKills)
        text << ", the next start killed at " << int(d * 100) << "% of a start";
    if (round.enmFault == Fault::Cancel || round.enmFault == Fault::Holder || round.enmFault == Fault::KillVm
        || round.enmFault == Fault::VmFullDisk)
        text << ", then the server ended by " << (round.iRestartSignal == SIGTERM ? "SIGTERM" : "SIGKILL");
    if (round.cbStartLimit != RLIM_INFINITY)
        text << ", then a start under a full home of " << round.cbStartLimit << " bytes";
    if (const MachineModel *pMachine = round.strMissing.empty() ? nullptr : model.machine(round.strMissing))
        text << ", then a start with the folder missing of " << pMachine->strName;
    return text.str();
}

/**
 * The usual time of the part of each kind of step a fault aims at (StepSlot), and of a start:
 * learnt from the steps that ended without a fault and kept over the seeds of a run. A kind not
 * timed yet has none: its fault comes as its aimed part begins.
 */
class Timings
{
public:
    std::chrono::microseconds of(Kind enmKind) const
    {
        auto const it = m_steps.find(enmKind);
        return it == m_steps.end() ? std::chrono::microseconds(0) : it->second;
    }
    void saw(Kind enmKind, std::chrono::microseconds took)
    {
        auto const it = m_steps.find(enmKind);
        m_steps[enmKind] = it == m_steps.end() ? took : (it->second * 3 + took) / 4;
    }
    std::chrono::microseconds start() const { return m_start; }
    void sawStart(std::chrono::microseconds took) { m_start = (m_start * 3 + took) / 4; }

private:
    std::map<Kind, std::chrono::microseconds> m_steps;
    std::chrono::microseconds m_start{400000};
};

/**
 * Picks the round's steps and its fault from the plan's model (machines by their handles), by the
 * round's random numbers: from the seed alone, so that a replay runs the same steps with the same
 * faults whatever the outcomes were (planned() moves the plan on).
 */
class Planner
{
public:
    Planner(Model &rModel, Random &rRandom, unsigned &rcNames, bool fAllSteps)
        : m_model(rModel), m_random(rRandom), m_cNames(rcNames), m_fAllSteps(fAllSteps)
    {
    }

    Round plan(unsigned iRound, const fs::path &exports)
    {
        Round round;
        round.iRound = iRound;
        size_t const cClients = m_random.chance(0.15) ? 1 : m_random.chance(0.6) ? 2 : 3;
        std::vector<std::string> free;
        for (const std::string &strId : m_model.idsByName())
            if (m_model.machine(strId)->fRegistered && !m_model.doubtful.count("machine " + strId))
                free.push_back(strId);
        bool fLooseFree = !m_model.doubtful.count("loose"), fImportFree = true;
        // Some rounds work on a linked clone and its source at once, with the fault that meets
        // such a pair where its images' registry is shared.
        std::optional<Fault> const aimedFault = familySteps(round, free);
        for (size_t i = round.steps.size(); i < cClients; i++)
        {
            std::optional<Step> step = pickStep(free, fLooseFree, fImportFree, exports);
            if (!step)
                break;
            for (const std::string &strId : step->machines())
                free.erase(std::remove(free.begin(), free.end(), strId), free.end());
            if (step->enmKind == Kind::LooseDiff || step->enmKind == Kind::LooseMerge)
                fLooseFree = false;
            if (step->enmKind == Kind::Import)
                fImportFree = false;
            round.steps.push_back(*step);
        }
        // Two clients on one machine: a second step on the machine the first one runs.
        if (m_random.chance(0.45) && !round.steps.empty() && runsVm(round.steps.front().enmKind))
            if (std::optional<Step> step = joinedStep(round.steps.front()))
                round.steps.push_back(*step);
        pickFault(round, free, aimedFault);
        return round;
    }

private:
    std::string newName(const char *pszPrefix) { return pszPrefix + std::to_string(++m_cNames); }

public:
    /** The machine whose registry names the machine's images. */
    static const std::string &familyOf(const MachineModel &rMachine)
    {
        return rMachine.strRegistry.empty() ? rMachine.strId : rMachine.strRegistry;
    }

private:
    Fill newFill()
    {
        static const char s_szFills[] = "acdefghijkmnopqrstuvwxyzACDEFGHIJKMNOPQRSTUVWXYZ0123456789";
        Fill fill;
        fill.cb = uint64_t(1 + m_random.below(128)) << 16;
        fill.off = uint64_t(m_random.below((kcbDisk - fill.cb) >> 16)) << 16;
        fill.ch = s_szFills[m_cNames % (sizeof(s_szFills) - 1)];
        return fill;
    }
    /** The snapshots of the machine that no fault left in doubt. */
    std::vector<std::string> sureSnapshots(const MachineModel &rMachine) const
    {
        std::vector<std::string> names;
        for (auto const &[strName, snapshot] : rMachine.snapshots)
            if (!m_model.doubtful.count("snapshot " + strName))
                names.push_back(strName);
        return names;
    }
    std::string someSnapshot(const MachineModel &rMachine)
    {
        std::vector<std::string> const names = sureSnapshots(rMachine);
        return names[m_random.below(names.size())];
    }
    std::vector<fs::path> surePackages() const
    {
        std::vector<fs::path> files;
        for (const PackageModel &rPackage : m_model.packages)
            if (!m_model.doubtful.count("package " + rPackage.file.string()))
                files.push_back(rPackage.file);
        return files;
    }
    size_t registeredMachines() const
    {
        return size_t(std::count_if(m_model.machines.begin(), m_model.machines.end(),
                                    [](auto const &rPair) { return rPair.second.fRegistered; }));
    }

    /**
     * In some rounds the first two steps work on a linked clone and on the machine whose registry
     * holds its images, each pair with the fault it is meant for: a failed restore of the source
     * beside the clone's rename (a full home); a snapshot of the source beside the clone's
     * rename, the server killed in it and in its recovery; the clone's delete with all
     * files beside the source's unregister and register again, the delete's client slow between
     * its two calls (no fault: the two clients' timing alone). Takes the pair's machines off the
     * free list; the fault the pair is meant for.
     */
    std::optional<Fault> familySteps(Round &round, std::vector<std::string> &free)
    {
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const std::string &strClone : free)
        {
            const MachineModel &rClone = *m_model.machine(strClone);
            if (rClone.fLinked && rClone.strRegistry != rClone.strId
                && std::find(free.begin(), free.end(), rClone.strRegistry) != free.end())
                pairs.emplace_back(rClone.strRegistry, strClone);
        }
        if (pairs.empty() || !m_random.chance(0.6))
            return std::nullopt;
        std::pair<std::string, std::string> const pair = pairs[m_random.below(pairs.size())];
        std::string const &strSource = pair.first, &strClone = pair.second;
        const MachineModel &rSource = *m_model.machine(strSource);
        bool const fSnapshots = !sureSnapshots(rSource).empty(), fRoom = rSource.snapshots.size() < kcMostSnapshots;
        Step first, second;
        first.strMachine = strSource;
        second.strMachine = strClone;
        Fault fault = Fault::None;
        // (a restore most often where it may lose a saved state)
        double const dPick = m_random.unit(), dRestores = rSource.fSaved ? 0.55 : 0.3;
        if (dPick < dRestores && fSnapshots)
        {
            first.enmKind = Kind::Restore;
            first.strSnapshot = someSnapshot(rSource);
            second.enmKind = Kind::Rename;
            second.strNewName = newName("R");
            fault = Fault::FullHome;
        }
        else if (dPick < dRestores + 0.35 && fRoom)
        {
            first.enmKind = m_random.chance(0.6) || rSource.fSaved ? Kind::TakeOffline : Kind::TakeOnline;
            first.strSnapshot = newName("s");
            first.fill = newFill();
            second.enmKind = Kind::Rename;
            second.strNewName = newName("R");
            fault = Fault::KillServer;
        }
        else
        {
            first.enmKind = Kind::DeleteAll;
            first.strMachine = strClone;
            first.cUsBetweenCalls = long(m_random.below(20000));
            second.enmKind = Kind::Reregister;
            second.strMachine = strSource;
        }
        round.steps.push_back(first);
        round.steps.push_back(second);
        free.erase(std::remove_if(free.begin(), free.end(),
                                  [&](const std::string &strId) { return strId == strSource || strId == strClone; }),
                   free.end());
        return fault;
    }

    std::optional<Step> joinedStep(const Step &rFirst)
    {
        const MachineModel &rMachine = *m_model.machine(rFirst.strMachine);
        std::vector<std::string> others;
        for (const std::string &strName : sureSnapshots(rMachine))
            if (strName != rFirst.strSnapshot)
                others.push_back(strName);
        Step step;
        step.strMachine = rFirst.strMachine;
        step.fJoined = true;
        std::vector<std::pair<Kind, double>> const kinds{
            {Kind::TakeOnline, rMachine.snapshots.size() + 1 < kcMostSnapshots ? 2 : 0},
            {Kind::DeleteOnline, others.empty() ? 0 : 1.5},
            {Kind::PowerOff, 1.5},
            {Kind::Rename, 1}};
        double const dTotal = kinds[0].second + kinds[1].second + kinds[2].second + kinds[3].second;
        double dPick = m_random.unit() * dTotal;
        if (dTotal <= 0)
            return std::nullopt;
        size_t iPick = 0;
        while (iPick + 1 < kinds.size() && (dPick >= kinds[iPick].second || kinds[iPick].second <= 0))
            dPick -= kinds[iPick++].second;
        step.enmKind = kinds[iPick].first;
        if (step.enmKind == Kind::TakeOnline)
            step.strSnapshot = newName("s");
        else if (step.enmKind == Kind::DeleteOnline)
            step.strSnapshot = others[m_random.below(others.size())];
        else if (step.enmKind == Kind::Rename)
            step.strNewName = newName("R");
        return step;
    }

    std::optional<Step> pickStep(const std::vector<std::string> &free, bool fLooseFree, bool fImportFree,
                                 const fs::path &exports)
    {
        struct Choice
        {
            Kind enmKind;
            std::string strMachine;
            double dWeight;
        };
        std::vector<Choice> choices;
        size_t const cMachines = registeredMachines();
        for (const std::string &strId : free)
        {
            const MachineModel &rMachine = *m_model.machine(strId);
            size_t const cAll = rMachine.snapshots.size(), cSnapshots = sureSnapshots(rMachine).size();
            auto const fnAdd = [&](Kind enmKind, double dWeight, bool fMay) {
                if (fMay)
                    choices.push_back({enmKind, strId, dWeight});
            };
            fnAdd(Kind::TakeOffline, cSnapshots ? 2 : 4, cAll < kcMostSnapshots);
            fnAdd(Kind::TakeOnline, cSnapshots ? 2 : 4, cAll < kcMostSnapshots && !rMachine.fSaved);
            fnAdd(Kind::DeleteOffline, 2, cSnapshots > 0);
            fnAdd(Kind::DeleteOnline, 2, cSnapshots > 0 && !rMachine.fSaved);
            fnAdd(Kind::Restore, 1.5, cSnapshots > 0);
            fnAdd(Kind::FullClone, 0.7, cMachines < kcMostMachines);
            fnAdd(Kind::LinkedClone, 1.2, cMachines < kcMostMachines && cSnapshots > 0);
            fnAdd(Kind::Rename, 0.7, true);
            fnAdd(Kind::Save, 1.5, !rMachine.fSaved);
            fnAdd(Kind::StartSaved, 3, rMachine.fSaved);
            fnAdd(Kind::DeleteAll, 0.6, cMachines > kcFewestMachines);
            fnAdd(Kind::Reregister, 0.8, true);
            fnAdd(Kind::Export, 0.5, m_model.packages.size() < 4);
        }
        if (fLooseFree)
            choices.push_back({m_model.loose.images.size() > 1 ? Kind::LooseMerge : Kind::LooseDiff, "", 1.2});
        if (fImportFree && !surePackages().empty() && cMachines < kcMostMachines)
            choices.push_back({Kind::Import, "", 1});
        if (choices.empty())
            return std::nullopt;
        double dTotal = 0;
        for (const Choice &rChoice : choices)
            dTotal += rChoice.dWeight;
        double dPick = m_random.unit() * dTotal;
        size_t iPick = 0;
        while (iPick + 1 < choices.size() && dPick >= choices[iPick].dWeight)
            dPick -= choices[iPick++].dWeight;

        Step step;
        step.enmKind = choices[iPick].enmKind;
        step.strMachine = choices[iPick].strMachine;
        const MachineModel *pMachine = m_model.machine(step.strMachine);
        switch (step.enmKind)
        {
            case Kind::TakeOffline:
            case Kind::TakeOnline:
                step.strSnapshot = newName("s");
                step.fill = newFill();
                break;
            case Kind::DeleteOffline:
            case Kind::DeleteOnline:
            case Kind::Restore:
            case Kind::LinkedClone: step.strSnapshot = someSnapshot(*pMachine); break;
            case Kind::FullClone:
                if (!sureSnapshots(*pMachine).empty() && m_random.chance(0.5))
                    step.strSnapshot = someSnapshot(*pMachine);
                break;
            case Kind::Rename: step.strNewName = newName("R"); break;
            case Kind::Export: step.file = exports / (newName("P") + ".ova"); break;
            case Kind::Import:
                step.file = surePackages()[m_random.below(surePackages().size())];
                step.strNewHandle = newName("I");
                break;
            case Kind::LooseDiff:
                step.strSnapshot = m_model.loose.images.back().string();
                step.file = m_model.loose.images.back().parent_path() / ("loose-" + std::to_string(++m_cNames) + ".qdi");
                step.fill = newFill();
                break;
            case Kind::LooseMerge:
                step.strSnapshot = m_model.loose.images.front().string();
                step.file = m_model.loose.images.back();
                step.fForward = m_random.chance(0.5);
                break;
            default: break;
        }
        if (step.enmKind == Kind::FullClone || step.enmKind == Kind::LinkedClone)
        {
            step.strNewName = step.strNewHandle = newName(step.enmKind == Kind::FullClone ? "C" : "L");
            step.file = pMachine->settings.parent_path().parent_path() / step.strNewName / (step.strNewName + ".quil");
        }
        return step;
    }

    /**
     * Whether the VM process of the step may be stopped. Known to be open, met only with all
     * steps but in an online snapshot or a save: a stopped VM process may hold the server's start
     * lock, so that the next start waits for it.
     */
    bool mayStop(Kind enmKind) const
    {
        return runsVm(enmKind) && (m_fAllSteps || enmKind == Kind::TakeOnline || enmKind == Kind::Save);
    }

    /** The round's fault; one the round's first steps are meant for (familySteps) in most of their rounds. */
    void pickFault(Round &round, const std::vector<std::string> &free, std::optional<Fault> aimed)
    {
        struct Choice
        {
            Fault enmFault;
            double dWeight;
        };
        bool fVm = false, fCancelable = false;
        for (const Step &rStep : round.steps)
        {
            fVm = fVm || runsVm(rStep.enmKind);
            fCancelable = fCancelable || cancelable(rStep.enmKind);
        }
        // Whether the machine's images share a registry with another machine's (a linked clone's family).
        auto const fnInFamily = [&](const MachineModel &rMachine) {
            for (auto const &[strOther, other] : m_model.machines)
                if (strOther != rMachine.strId && familyOf(other) == familyOf(rMachine))
                    return true;
            return false;
        };
        std::string strHolderMachine;
        for (const std::string &strId : free)
            if (!sureSnapshots(*m_model.machine(strId)).empty() && strHolderMachine.empty())
                strHolderMachine = strId;
        // The machines whose images one registry names (a linked clone and the machine that
        // holds its images) take faults as the others do; their rounds are counted.
        for (const Step &rStep : round.steps)
            if (const MachineModel *pMachine = m_model.machine(rStep.strMachine))
                round.fFamily = round.fFamily || fnInFamily(*pMachine);
        std::vector<Choice> choices{{Fault::None, 0.6}, {Fault::KillServer, 3}, {Fault::FullHome, 0.6}};
        if (fVm)
        {
            choices.push_back({Fault::KillVm, 2});
            choices.push_back({Fault::KillBoth, 1});
            if (std::any_of(round.steps.begin(), round.steps.end(), [&](const Step &rStep) { return mayStop(rStep.enmKind); }))
                choices.push_back({Fault::StopVm, 0.8});
            choices.push_back({Fault::VmFullDisk, 0.8});
        }
        if (fCancelable)
            choices.push_back({Fault::Cancel, 1.5});
        choices.push_back({Fault::PowerCut, 1});
#ifdef QUIL_LOCK_HOLDER_PROGRAM
        if (!strHolderMachine.empty())
            choices.push_back({Fault::Holder, 1});
#endif
        if (round.steps.empty())
            choices = {{Fault::None, 1}};
        double dTotal = 0;
        for (const Choice &rChoice : choices)
            dTotal += rChoice.dWeight;
        double dPick = m_random.unit() * dTotal;
        size_t iPick = 0;
        while (iPick + 1 < choices.size() && dPick >= choices[iPick].dWeight)
            dPick -= choices[iPick++].dWeight;
        round.enmFault = choices[iPick].enmFault;
        round.dFraction = m_random.unit();
        // Known to be open, met only with all steps: a fault that cuts a linked clone's delete
        // beside its source's unregister and register again can leave the source's settings
        // naming the clone's removed image, so that the source cannot be registered again: that
        // pair takes no fault.
        bool const fAimed = aimed && (m_random.chance(0.7) || (*aimed == Fault::None && !m_fAllSteps));
        if (fAimed)
            round.enmFault = *aimed;

        std::vector<size_t> targets;
        for (size_t i = 0; i < round.steps.size(); i++)
        {
            Kind const enmKind = round.steps[i].enmKind;
            if ((!toVm(round.enmFault) || runsVm(enmKind)) && (round.enmFault != Fault::StopVm || mayStop(enmKind)))
                if (round.enmFault != Fault::Cancel || cancelable(enmKind))
                    targets.push_back(i);
        }
        round.iTarget = targets.empty() ? 0 : targets[m_random.below(targets.size())];
        if (fAimed)
            round.iTarget = 0;
        if (round.enmFault == Fault::Holder)
        {
            Step step;
            step.enmKind = Kind::HolderDelete;
            step.strMachine = strHolderMachine;
            step.strSnapshot = someSnapshot(*m_model.machine(strHolderMachine));
            round.iTarget = round.steps.size();
            round.steps.push_back(step);
        }
        if (killsServer(round.enmFault))
            for (unsigned c = fAimed || m_random.chance(0.4) ? (m_random.chance(0.25) ? 2 : 1) : 0; c > 0; c--)
                round.recoveryKills.push_back(m_random.unit());
        if (round.enmFault == Fault::FullHome || round.enmFault == Fault::VmFullDisk)
            round.cbLimit = rlim_t(4096) << m_random.below(round.enmFault == Fault::FullHome && !fAimed ? 13 : 7);
        round.iRestartSignal = m_random.chance(0.3) ? SIGTERM : SIGKILL;
        // The starts after the fault: one under a full home, one with a machine's folder missing.
        bool const fFullStart = m_random.chance(0.12), fMissing = m_random.chance(0.12);
        rlim_t const cbStartLimit = rlim_t(4096) << m_random.below(13);
        // Any machine's folder, also one whose operation the fault cut (a delete with all files,
        // a linked clone of it): its record waits for the folder.
        std::vector<std::string> const all = m_model.idsByName();
        std::string const strMissing = all.empty() ? std::string() : all[m_random.below(all.size())];
        if (round.enmFault != Fault::None)
        {
            round.cbStartLimit = fFullStart ? cbStartLimit : RLIM_INFINITY;
            round.strMissing = fMissing ? strMissing : std::string();
        }
    }

    Model &m_model;
    Random &m_random;
    unsigned &m_cNames;
    /** Also the steps that meet the faults known to be open (QUIL_RANDOM_CRASH_ALL_STEPS=1). */
    bool m_fAllSteps;
};

/** Whether the machine of that handle is saved after the checks of a round with a fault (RandomCrashTest::checkStarts). */
bool savedAgain(uint64_t uSeed, unsigned iRound, const std::string &strHandle)
{
    return Random(uSeed * 1000003 + iRound + std::hash<std::string>()(strHandle)).chance(0.3);
}

/**
 * Moves the plan's model on by the round: each step done, but what a step its fault aims at
 * makes or removes is left in doubt (made, or kept, in the plan's model; taken by no later
 * step). After a round with a fault every machine is registered again and its start saves it
 * again or not, as the seed says, and what is in doubt is settled: gone. What it settles.
 */
std::set<std::string> planned(const Round &round, uint64_t uSeed, const fs::path &vms, Model &plan)
{
    for (size_t i = 0; i < round.steps.size(); i++)
    {
        Step step = round.steps[i];
        step.strNewId = step.strImportName = step.strNewHandle;
        step.importSettings = vms / step.strNewHandle / (step.strNewHandle + ".quil");
        step.fFilled = true;
        bool const fDoubt = round.enmFault == Fault::FullHome || killsServer(round.enmFault)
                         || (round.enmFault != Fault::None && i == round.iTarget);
        Kind const enmKind = step.enmKind;
        if (!fDoubt)
            apply(step, kDone, plan);
        else if (enmKind == Kind::TakeOffline || enmKind == Kind::TakeOnline || enmKind == Kind::DeleteOffline
                 || enmKind == Kind::DeleteOnline || enmKind == Kind::HolderDelete)
        {
            if (enmKind == Kind::TakeOffline || enmKind == Kind::TakeOnline)
                apply(step, kDone, plan);
            plan.doubtful.insert("snapshot " + step.strSnapshot);
        }
        else if (enmKind == Kind::FullClone || enmKind == Kind::LinkedClone || enmKind == Kind::Import)
        {
            apply(step, kDone, plan);
            plan.doubtful.insert("machine " + step.strNewHandle);
        }
        else if (enmKind == Kind::DeleteAll)
            plan.doubtful.insert("machine " + step.strMachine);
        else if (enmKind == Kind::Export)
        {
            apply(step, kDone, plan);
            plan.doubtful.insert("package " + step.file.string());
        }
        else if (enmKind == Kind::LooseDiff || enmKind == Kind::LooseMerge)
            plan.doubtful.insert("loose");
        else
            apply(step, kDone, plan);
    }
    if (round.enmFault == Fault::None)
        return {};
    for (auto &[strHandle, machine] : plan.machines)
    {
        machine.fRegistered = true;
        machine.fSaved = savedAgain(uSeed, round.iRound, strHandle);
    }
    // What is in doubt is settled after the checks (RandomCrashTest::settle): it is gone.
    for (const std::string &strDoubt : plan.doubtful)
        if (strDoubt.starts_with("machine "))
            plan.machines.erase(strDoubt.substr(8));
        else if (strDoubt.starts_with("package "))
            std::erase_if(plan.packages, [&](const PackageModel &rPackage) { return "package " + rPackage.file.string() == strDoubt; });
    // A snapshot whose image has two children (snapshots, or one and the current state) cannot
    // be deleted: it stays in doubt.
    std::set<std::string> kept;
    for (const std::string &strDoubt : plan.doubtful)
        if (strDoubt.starts_with("snapshot "))
            for (auto &[strHandle, machine] : plan.machines)
            {
                std::string const strName = strDoubt.substr(9);
                if (!machine.snapshots.count(strName))
                    continue;
                if (machine.childrenOf(strName).size() + (machine.strCurrent == strName) > 1)
                    kept.insert(strDoubt);
                else
                {
                    Step step;
                    step.enmKind = Kind::DeleteOffline;
                    step.strMachine = strHandle;
                    step.strSnapshot = strName;
                    apply(step, kDone, plan);
                }
                break;
            }
    if (plan.doubtful.count("loose"))
        kept.insert("loose");
    std::set<std::string> settled;
    for (const std::string &strDoubt : plan.doubtful)
        if (!kept.count(strDoubt))
            settled.insert(strDoubt);
    plan.doubtful = kept;
    return settled;
}

/** Why the planned step cannot run on what the model holds ("" when it can): its machine (pMachine) gone, say. */
std::string refusal(const Step &step, const MachineModel *pMachine, const Model &model)
{
    if (!step.strMachine.empty() && !pMachine)
        return "its machine is not registered";
    bool const fSnapshot = pMachine && pMachine->snapshots.count(step.strSnapshot);
    switch (step.enmKind)
    {
        case Kind::TakeOffline:
        case Kind::TakeOnline:
            if (fSnapshot)
                return "its snapshot is there already";
            if (pMachine->snapshots.size() >= kcMostSnapshots)
                return "its machine has snapshots enough";
            break;
        case Kind::DeleteOffline:
        case Kind::DeleteOnline:
        case Kind::Restore:
        case Kind::LinkedClone:
        case Kind::HolderDelete:
            if (!fSnapshot)
                return "its snapshot is not there";
            break;
        case Kind::FullClone:
            if (!step.strSnapshot.empty() && !fSnapshot)
                return "its snapshot is not there";
            break;
        case Kind::LooseDiff:
            if (model.loose.images.back() != step.strSnapshot)
                return "the loose chain ends in another image";
            break;
        case Kind::LooseMerge:
            if (model.loose.images.size() < 2 || model.loose.images.front() != step.strSnapshot
                || model.loose.images.back() != step.file)
                return "the loose chain is another";
            break;
        case Kind::Import:
            if (std::none_of(model.packages.begin(), model.packages.end(),
                             [&](const PackageModel &rPackage) { return rPackage.file == step.file; }))
                return "its package is not there";
            break;
        default: break;
    }
    if (pMachine && !step.fJoined
        && (step.enmKind == Kind::TakeOnline || step.enmKind == Kind::DeleteOnline || step.enmKind == Kind::Save)
        && pMachine->fSaved)
        return "its machine is Saved";
    if (pMachine && step.enmKind == Kind::StartSaved && !pMachine->fSaved)
        return "its machine is not Saved";
    return std::string();
}

// ---- The test ----------------------------------------------------------------------------------

class RandomCrashTest : public KilledWorldsTest
{
protected:
    /** The test's failures so far. */
    static int failuresSoFar()
    {
        const ::testing::TestResult *pResult = ::testing::UnitTest::GetInstance()->current_test_info()->result();
        int c = 0;
        for (int i = 0; i < pResult->total_part_count(); i++)
            c += pResult->GetTestPartResult(i).failed() ? 1 : 0;
        return c;
    }
    /** Whether the seed's run has failed. */
    bool broke() const { return failuresSoFar() > m_cFailuresBefore; }
    /** The command that replays the seed's run of that many rounds. */
    std::string replayLine(uint64_t uSeed, unsigned cRounds) const
    {
        std::string strLine = "QUIL_RANDOM_CRASH_SEED=" + std::to_string(uSeed)
                            + " QUIL_RANDOM_CRASH_ROUNDS=" + std::to_string(cRounds)
                            + (m_fAllSteps ? " QUIL_RANDOM_CRASH_ALL_STEPS=1" : "");
        if (const char *pszPrograms = std::getenv("QUIL_TEST_PROGRAMS_DIR"))
            strLine += std::string(" QUIL_TEST_PROGRAMS_DIR=") + pszPrograms;
        return strLine + " " QUIL_RANDOM_CRASH_PROGRAM " --gtest_filter='RandomCrash*'";
    }

    void printAim() const
    {
        std::cout << "faults inside their step: kills " << m_cKillsInside << " of " << m_cKills << ", cancels "
                  << m_cCancelsInside << " of " << m_cCancels << std::endl;
        std::cout << "rounds of a linked clone's family: " << m_cFamilyFaults << " of " << m_cFamilyRounds
                  << " with a fault" << std::endl;
    }
    /** One run of a seed: its rounds, each checked; false once one broke the model (the rest of the run is left). */
    bool runSeed(uint64_t uSeed, unsigned cRounds, steady_clock::time_point tsEnd);

private:
    struct Run
    {
        uint64_t uSeed = 0;
        World w;
        Model model;
        /** What the plan takes the machines to be, by their handles (Planner). */
        Model plan;
        unsigned cNames = 0;
        fs::path exports;
        /** The failures of this run, each with what the seed, the round and the fault were. */
        std::vector<std::string> failures;
        PowerCut powerCut;
    };

    void setUp(Run &run);
    void addMachine(Run &run);
    void runRound(Run &run, Round &round);
    /** Ends the server (after a fault that did not), kills the next starts as the round says, and reaches the next one. */
    void restart(Run &run, Round &round);
    /** Decides each cut step's outcome from what the server shows; the faults found. */
    std::vector<std::string> resolve(Run &run, Round &round, const Model &before);
    /**
     * The checks against the model after a round (fFull: also the disks, a restore, every machine's
     * start and the records' folder).
     */
    std::vector<std::string> check(Run &run, Random &random, unsigned iRound, bool fFull);
    std::vector<std::string> checkStarts(Run &run, unsigned iRound);
    /** Removes what the plan left in doubt (planned()); what failed. */
    std::vector<std::string> settle(Run &run, const std::set<std::string> &doubts);

protected:
    /** The longest wait for the next server's first answer. */
    std::chrono::milliseconds m_firstAnswerMost{0};
    /** The test's failures when the seed's run began. */
    int m_cFailuresBefore = 0;
    /** The usual times, over the seeds of the run. */
    Timings m_timings;
    /** The kills and cancels aimed at a step, and those that came inside it. */
    unsigned m_cKills = 0, m_cKillsInside = 0, m_cCancels = 0, m_cCancelsInside = 0;
    unsigned m_cFamilyRounds = 0, m_cFamilyFaults = 0;
    /** Also the steps and faults that meet the faults known to be open (QUIL_RANDOM_CRASH_ALL_STEPS=1). */
    bool const m_fAllSteps = envNumber("QUIL_RANDOM_CRASH_ALL_STEPS", 0) != 0;
};

void RandomCrashTest::setUp(Run &run)
{
    newWorld(run.w, "seed-" + std::to_string(run.uSeed));
    ASSERT_FALSE(broke());
    run.exports = run.w.folder / "exports";
    fs::create_directories(run.exports);
    ComPtr<ISystemProperties> pProperties;
    ASSERT_EQ(S_OK, run.w.pRoot->get_SystemProperties(pProperties.asOutParam()));
    ASSERT_EQ(S_OK, pProperties->put_DefaultMachineFolder(com::Bstr(run.w.vms.c_str()).raw()));
    // The loose chain starts with a base image of the global registry.
    fs::path const base = run.w.vms / "Loose" / "loose-0.qdi";
    ComPtr<IMedium> pBase;
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, run.w.pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr(base.c_str()).raw(), pBase.asOutParam()));
    ASSERT_EQ(S_OK, pBase->CreateBaseStorage(kcbDisk, MediumVariant_Standard, pProgress.asOutParam()));
    ASSERT_TRUE(succeeded(pProgress)) << progressErrorText(pProgress);
    writeIntoChain({base.string()}, 0, 16 << 20, 'l');
    run.model.loose.images = {base};
    run.model.loose.disk.fill(0, 16 << 20, 'l');
    run.plan.loose = run.model.loose;
    while (run.model.machines.size() < kcFewestMachines && !broke())
        addMachine(run);
}

void RandomCrashTest::addMachine(Run &run)
{
    std::string const strName = "M" + std::to_string(++run.cNames);
    ComPtr<IMachine> pMachine = createMachine(run.w, strName.c_str());
    ASSERT_TRUE(pMachine) << strName;
    ASSERT_FALSE(broke());
    MachineModel machine;
    com::Bstr bstrId;
    pMachine->get_Id(bstrId.asOutParam());
    machine.strId = str(bstrId);
    machine.strName = strName;
    machine.settings = run.w.vms / strName / (strName + ".quil");
    machine.strHandle = strName;
    machine.disk.written(0, 24 << 20, 'B');
    run.model.machines[machine.strId] = machine;
    machine.strId = strName;
    run.plan.machines[strName] = machine;
}

void RandomCrashTest::runRound(Run &run, Round &round)
{
    World &w = run.w;
    if (round.enmFault == Fault::FullHome)
    {
        killServer(w);
        ASSERT_FALSE(broke());
        connectWithFileSizeLimit(w, round.cbLimit);
        ASSERT_FALSE(broke());
    }
    if (round.enmFault == Fault::PowerCut)
    {
        // A server of its own, whose writes the journal keeps from its start.
        killServer(w);
        ASSERT_FALSE(broke());
        connectWithFileSizeLimit(w, RLIM_INFINITY, run.powerCut.arm(w.folder));
        ASSERT_FALSE(broke());
    }
    pid_t const pidServer = serverPid();
    ASSERT_GT(pidServer, 0);
    RememberedProcess const server(pidServer);
    std::vector<std::unique_ptr<StepSlot>> slots;
    std::vector<std::thread> clients;
    struct Ended
    {
        std::mutex lock;
        std::condition_variable changed;
        size_t c = 0;
    };
    auto const pEnded = std::make_shared<Ended>();
    while (slots.size() < round.steps.size())
    {
        Kind const enmKind = round.steps[slots.size()].enmKind;
        slots.push_back(std::make_unique<StepSlot>());
        slots.back()->fAimLaunch = enmKind == Kind::StartSaved;
        slots.back()->fAimAtBegin = enmKind == Kind::Rename || enmKind == Kind::Reregister || enmKind == Kind::HolderDelete;
    }
    // The lock holder is killed at its part of a deletion's usual time after its call.
    for (Step &rStep : round.steps)
        if (rStep.enmKind == Kind::HolderDelete)
            rStep.cUsHolder = long(round.dFraction * double(m_timings.of(Kind::DeleteOffline).count()));
    for (size_t i = 0; i < round.steps.size(); i++)
        clients.emplace_back([pRoot = ComPtr<IQuillstone>(w.pRoot), &rStep = round.steps[i], &rSlot = *slots[i], pEnded] {
            Client(pRoot, rStep, rSlot).run();
            std::lock_guard<std::mutex> guard(pEnded->lock);
            pEnded->c++;
            pEnded->changed.notify_all();
        });

    // The fault, at its moment inside its step.
    if (round.enmFault != Fault::None && round.enmFault != Fault::FullHome && round.enmFault != Fault::Holder
        && round.iTarget < slots.size())
    {
        StepSlot &rSlot = *slots[round.iTarget];
        if (round.enmFault == Fault::VmFullDisk)
        {
            // Once it runs, before the part aimed at.
            rSlot.waitFor([&] { return rSlot.pVm != nullptr; });
            std::lock_guard<std::mutex> guard(rSlot.lock);
            rlimit const limit = {round.cbLimit, round.cbLimit};
            if (!rSlot.pVm)
                round.strFaultNote = "the step ended before its VM process ran";
            else if (::prlimit(rSlot.pVm->pid(), RLIMIT_FSIZE, &limit, nullptr) != 0)
                round.strFaultNote = std::string("the VM process's limit was not set: ") + std::strerror(errno);
        }
        else
            rSlot.waitFor([&] { return rSlot.fAimed; });
        // A cancel in the first half: most progresses take none in their last steps.
        std::this_thread::sleep_for(std::chrono::microseconds(
            long(round.dFraction * (round.enmFault == Fault::Cancel ? 0.5 : 1.0)
                 * double(m_timings.of(round.steps[round.iTarget].enmKind).count()))));
        std::shared_ptr<RememberedProcess> pVm;
        if (round.enmFault == Fault::KillVm || round.enmFault == Fault::KillBoth || round.enmFault == Fault::StopVm)
        {
            rSlot.waitFor([&] { return rSlot.pVm != nullptr; });
            std::lock_guard<std::mutex> guard(rSlot.lock);
            pVm = rSlot.pVm;
            if (!pVm)
                round.strFaultNote = "the step ended before its VM process ran";
        }
        if (pVm)
            pVm->signal(round.enmFault == Fault::StopVm ? SIGSTOP : SIGKILL);
        if (round.enmFault == Fault::StopVm)
            round.pStopped = pVm;
        if (killsServer(round.enmFault))
        {
            round.tsKilled = steady_clock::now();
            server.signal(SIGKILL);
            round.fServerKilled = true;
        }
        if (round.enmFault == Fault::PowerCut)
            if (std::string const strFailed = run.powerCut.cut(); !strFailed.empty())
                run.failures.push_back(strFailed);
        if (round.enmFault == Fault::KillVm && pVm)
            round.tsKilled = steady_clock::now();
        if (round.enmFault == Fault::Cancel)
        {
            rSlot.waitFor([&] { return rSlot.pProgress != nullptr; });
            ComPtr<IProgress> pProgress;
            {
                std::lock_guard<std::mutex> guard(rSlot.lock);
                pProgress = rSlot.pProgress;
            }
            if (!pProgress)
                round.strFaultNote = "the step ended before a progress to cancel";
            else if (FAILED(pProgress->Cancel()))
                round.strFaultNote = std::string("the cancel of the ") + kindName(round.steps[round.iTarget].enmKind)
                                   + " was refused: " + lastErrorText();
        }
    }
    {
        std::unique_lock<std::mutex> guard(pEnded->lock);
        // A call through the server to a VM process that is killed during it ends: one that does
        // not is a failure, and a kill of the server ends it so that the run goes on.
        if ((round.enmFault == Fault::KillVm || round.enmFault == Fault::KillBoth) && !round.fServerKilled
            && !pEnded->changed.wait_for(guard, std::chrono::seconds(90), [&] { return pEnded->c == clients.size(); }))
        {
            std::string strWaits;
            for (size_t i = 0; i < slots.size(); i++)
            {
                std::lock_guard<std::mutex> guardSlot(slots[i]->lock);
                if (!slots[i]->fEnded)
                    strWaits += " client " + std::to_string(i + 1) + " waits for " + slots[i]->strWaits + ";";
            }
            round.strFaultNote = "a client's call through the server to the killed VM process did not end:" + strWaits
                               + " the server was killed to end it";
            run.failures.push_back(round.strFaultNote);
            round.tsKilled = std::min(round.tsKilled, steady_clock::now());
            server.signal(SIGKILL);
            round.fServerKilled = true;
        }
        if (!pEnded->changed.wait_for(guard, kTestWaitGuard, [&] { return pEnded->c == clients.size(); }))
        {
            ADD_FAILURE() << "seed " << run.uSeed << ", " << describe(round, run.model)
                          << "\n  broken: the clients' calls did not end";
            for (size_t i = 0; i < slots.size(); i++)
            {
                std::lock_guard<std::mutex> guardSlot(slots[i]->lock);
                if (!slots[i]->fEnded)
                    ADD_FAILURE() << "client " << i + 1 << " waits for " << slots[i]->strWaits;
            }
            for (std::thread &rClient : clients)
                rClient.detach();
            return;
        }
    }
    for (std::thread &rClient : clients)
        rClient.join();
    // The usual times, from the steps done that no fault met.
    for (size_t i = 0; i < round.steps.size(); i++)
        if (round.enmFault != Fault::FullHome && (i != round.iTarget || round.enmFault == Fault::None)
            && round.steps[i].enmReported == Reported::Done && slots[i]->aimedTook().count() > 0
            && slots[i]->tsAimedEnded < round.tsKilled)
            m_timings.saw(round.steps[i].enmKind, slots[i]->aimedTook());
    // Whether the fault came inside the step it aimed at: a kill before its client was told, a
    // cancel that cancelled it.
    if (round.iTarget < round.steps.size())
    {
        const Step &rTarget = round.steps[round.iTarget];
        bool const fKill = killsServer(round.enmFault) || round.enmFault == Fault::KillVm;
        m_cKills += fKill ? 1 : 0;
        m_cKillsInside += fKill && rTarget.enmReported != Reported::Done && rTarget.enmReported != Reported::Refused
                       && rTarget.tsReported > round.tsKilled ? 1 : 0;
        m_cCancels += round.enmFault == Fault::Cancel ? 1 : 0;
        m_cCancelsInside += round.enmFault == Fault::Cancel && rTarget.enmReported == Reported::Cancelled ? 1 : 0;
    }

    // The VM processes of the round end (with their server, or by the kill); the stopped one once it goes on.
    for (const std::unique_ptr<StepSlot> &pSlot : slots)
        if (pSlot->pVm && (!round.pStopped || pSlot->pVm->pid() != round.pStopped->pid())
            && !waitUntil([&] { return pSlot->pVm->gone(); }))
            ADD_FAILURE() << "seed " << run.uSeed << ", " << describe(round, run.model) << "\n  broken: a VM process did not end";
    if (round.fServerKilled)
    {
        EXPECT_TRUE(waitUntil([&] { return server.gone(); })) << "the killed server did not end";
        ::waitpid(pidServer, nullptr, WNOHANG);
    }
    else if ((round.enmFault == Fault::KillVm || round.enmFault == Fault::KillBoth) && round.iTarget < round.steps.size())
    {
        // The server outlives the VM: the machine comes to rest under it.
        ComPtr<IMachine> pMachine;
        w.pRoot->FindMachine(com::Bstr(round.steps[round.iTarget].strMachine.c_str()).raw(), pMachine.asOutParam());
        if (pMachine && !waitUnlocked(pMachine))
            run.failures.push_back("the machine whose VM process was killed is still locked under its server");
        else if (pMachine && stateOf(pMachine) != MachineState_PoweredOff && stateOf(pMachine) != MachineState_Aborted
                 && stateOf(pMachine) != MachineState_Saved)
            run.failures.push_back("the machine whose VM process was killed is not at rest under its server (state "
                                   + std::to_string(int(stateOf(pMachine))) + ")");
    }
}

/** Lets the stopped VM process go on if the starts take 10 s (a thread of its own while it lives). */
class StoppedWatch
{
public:
    explicit StoppedWatch(std::shared_ptr<RememberedProcess> pStopped)
    {
        if (pStopped)
            m_thread = std::thread([this, pStopped] {
                std::unique_lock<std::mutex> guard(m_lock);
                if (!m_changed.wait_for(guard, std::chrono::seconds(10), [&] { return m_fStarted; }))
                {
                    m_fLetGo = true;
                    pStopped->signal(SIGCONT);
                }
            });
    }
    ~StoppedWatch() { started(); }
    /** The starts are over; whether it had to let the VM process go on. */
    bool started()
    {
        if (m_thread.joinable())
        {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_fStarted = true;
                m_changed.notify_all();
            }
            m_thread.join();
        }
        return m_fLetGo;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_fStarted = false, m_fLetGo = false;
    std::thread m_thread;
};

void RandomCrashTest::restart(Run &run, Round &round)
{
    World &w = run.w;
    w.forget();
    if (round.enmFault == Fault::PowerCut)
        std::cout << "    " << run.powerCut.undo(run.failures) << std::endl;
    // Known to be open: the VM process may hold the server's start lock (it came with its
    // server), so that no next server starts while it is stopped. It goes on after 10 s of the
    // starts at the latest, and that is a failure.
    StoppedWatch watch(round.pStopped);
    if (!round.fServerKilled)
    {
        pid_t const pid = serverPid();
        ASSERT_GT(pid, 0);
        RememberedProcess const server(pid);
        server.signal(round.enmFault == Fault::FullHome ? SIGKILL : round.iRestartSignal);
        ASSERT_TRUE(waitUntil([&] { return server.gone(); }, std::chrono::minutes(1))) << "the server did not end";
        ::waitpid(pid, nullptr, WNOHANG);
    }
    for (double dFraction : round.recoveryKills)
    {
        // (one after the other, then the starts under a full home and with a folder missing)
        pid_t const pid = startServerByHand(RLIM_INFINITY);
        ASSERT_GT(pid, 0);
        RememberedProcess const server(pid);
        std::this_thread::sleep_for(std::chrono::microseconds(long(dFraction * double(m_timings.start().count()))));
        server.signal(SIGKILL);
        ASSERT_TRUE(waitUntil([&] { return server.gone(); }));
        ::waitpid(pid, nullptr, 0);
    }
    if (round.cbStartLimit != RLIM_INFINITY)
    {
        // It starts (its records' work fails as it may), and ends.
        pid_t const pid = startServerByHand(round.cbStartLimit);
        if (pid <= 0)
            round.strFaultNote += (round.strFaultNote.empty() ? "" : "; ") + std::string("the start under a full home did not listen");
        else
        {
            RememberedProcess const server(pid);
            server.signal(SIGTERM);
            if (!waitUntil([&] { return server.gone(); }, std::chrono::minutes(1)))
            {
                run.failures.push_back("the server started under a full home did not end on SIGTERM");
                server.signal(SIGKILL);
            }
            ::waitpid(pid, nullptr, 0);
        }
    }
    if (const MachineModel *pMachine = round.strMissing.empty() ? nullptr : run.model.planned(round.strMissing))
    {
        // The machine's folder is missing at a start, which answers and ends; once the folder is
        // back the checks find the machine as the round left it (a step of the round may have
        // unregistered it).
        fs::path const folder = pMachine->settings.parent_path(), aside = w.folder / "folder-aside";
        std::error_code ec;
        fs::rename(folder, aside, ec);
        if (!ec)
        {
            w.connect();
            ASSERT_FALSE(broke());
            w.forget();
            killServer(w, SIGTERM);
            ASSERT_FALSE(broke());
            fs::rename(aside, folder, ec);
            if (ec)
                run.failures.push_back("the folder of machine '" + pMachine->strName + "' could not be put back: " + ec.message());
        }
    }
    auto const tsStart = steady_clock::now();
    w.connect();
    auto const took = std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - tsStart);
    if (watch.started())
        run.failures.push_back("the next start waited for the VM process stopped in its step (it holds the server's start "
                               "lock?): it was let go on after 10 s");
    ASSERT_FALSE(broke());
    if (round.pStopped)
    {
        // The VM process stopped in its step goes on under the next server, which is not its own: it ends.
        round.pStopped->signal(SIGCONT);
        if (!waitUntil([&] { return round.pStopped->gone(); }, std::chrono::minutes(1)))
        {
            run.failures.push_back("the VM process stopped in its step runs on a minute after it went on under the next server");
            round.pStopped->signal(SIGKILL);
        }
    }
    m_timings.sawStart(took);
    m_firstAnswerMost = std::max(m_firstAnswerMost, took);
    if (took > kFirstAnswer)
        run.failures.push_back("the next server's first answer took " + std::to_string(took.count()) + " ms");
}

std::vector<std::string> RandomCrashTest::resolve(Run &run, Round &round, const Model &before)
{
    std::vector<std::string> list;
    Model &model = run.model;
    model = before;
    IQuillstone *const pRoot = run.w.pRoot;
    // The machines the server lists that no step made or imported yet.
    std::vector<std::string> unknown;
    {
        com::SafeIfaceArray<IMachine> aMachines;
        pRoot->get_Machines(aMachines.outParam());
        for (size_t i = 0; i < aMachines.size(); i++)
        {
            com::Bstr bstrId;
            aMachines[i]->get_Id(bstrId.asOutParam());
            bool fKnown = model.machine(str(bstrId)) != nullptr;
            for (const Step &rStep : round.steps)
                fKnown = fKnown || rStep.strNewId == str(bstrId);
            if (!fKnown)
                unknown.push_back(str(bstrId));
        }
    }
    // The models the steps so far may have left: one, but for a step whose machine a later step
    // of the round works on too (two clients on one machine), which the server shows only with
    // the later one's outcome.
    std::vector<Model> candidates{model};
    /** The step whose outcome waits for a later one's, up to that one. */
    size_t iDeferredUpTo = 0;
    for (size_t iStep = 0; iStep < round.steps.size(); iStep++)
    {
        Step &rStep = round.steps[iStep];
        if (rStep.enmReported == Reported::Refused)
            continue;
        bool fDefer = false;
        for (size_t j = iStep + 1; j < round.steps.size(); j++)
            if (!rStep.strMachine.empty() && round.steps[j].strMachine == rStep.strMachine
                && round.steps[j].enmReported != Reported::Refused)
            {
                fDefer = true;
                iDeferredUpTo = std::max(iDeferredUpTo, j);
            }
        bool const fKilledBefore = rStep.tsReported > round.tsKilled;
        std::vector<Outcome> outcomes = outcomesOf(rStep, fKilledBefore);
        if (rStep.enmKind == Kind::Import && rStep.strImportName.empty())
        {
            // An import that a fault cut before it learnt its machine's name, or even its id:
            // the machine the server lists under that id, or the one it lists that no step
            // made, may be its.
            if (rStep.strNewId.empty() && !unknown.empty())
                rStep.strNewId = unknown.front();
            if (!rStep.strNewId.empty())
            {
                MachineSight const sight = sightOf(pRoot, rStep.strNewId);
                rStep.strImportName = sight.strName;
                rStep.importSettings = sight.settings;
            }
        }
        // A clone or an import without its target's id made none.
        if ((rStep.enmKind == Kind::FullClone || rStep.enmKind == Kind::LinkedClone || rStep.enmKind == Kind::Import)
            && rStep.strNewId.empty())
            outcomes = {kBefore};
        std::vector<Model> matching;
        std::vector<std::string> why;
        for (const Model &rCandidate : candidates)
        for (Outcome enmOutcome : outcomes)
        {
            Model trial = rCandidate;
            apply(rStep, enmOutcome, trial);
            std::string strWhy;
            std::vector<std::string> ids = fDefer ? std::vector<std::string>() : rStep.machines();
            if (!rStep.strNewId.empty())
                ids.push_back(rStep.strNewId);
            for (const std::string &strId : ids)
                if (std::string const strDiff = differences(trial.machine(strId), sightOf(pRoot, strId)); !strDiff.empty())
                    strWhy += (strWhy.empty() ? "" : "; ") + strDiff;
            if ((rStep.enmKind == Kind::Import && enmOutcome == kDone && rStep.strNewId.empty()))
                strWhy += "no machine of the import is listed";
            if (rStep.enmKind == Kind::LooseDiff || rStep.enmKind == Kind::LooseMerge)
            {
                std::vector<fs::path> all = rCandidate.loose.images;
                if (rStep.enmKind == Kind::LooseDiff)
                    all.push_back(rStep.file);
                std::vector<fs::path> const chain = looseChainOf(pRoot, all);
                if (chain != trial.loose.images)
                {
                    std::string strChain;
                    for (const fs::path &image : chain)
                        strChain += " " + image.filename().string();
                    strWhy += "the loose images registered are" + (strChain.empty() ? std::string(" none") : strChain);
                }
            }
            // (read before its client was told: a kill before that may have ended the VM as it was read)
            if (std::string const strMarker = SaveMarker::mismatch(rStep.markerSeen, rCandidate.machine(rStep.strMachine));
                !strMarker.empty() && !rStep.fJoined && !fKilledBefore)
                strWhy += (strWhy.empty() ? "" : "; ") + strMarker;
            if (rStep.enmKind == Kind::Export && fs::exists(rStep.file) != (enmOutcome == kDone))
                strWhy += fs::exists(rStep.file) ? "the package is there" : "the package is not there";
            if (strWhy.empty())
                matching.push_back(trial);
            else
                why.push_back(std::string(enmOutcome == kBefore ? "as before it: " : enmOutcome == kDone ? "as after it: " : "unregistered: ") + strWhy);
        }
        std::string const strStep = describe(rStep, candidates.front()) + " (" + reportedName(rStep.enmReported)
                                  + (rStep.strText.empty() ? "" : ": " + rStep.strText) + ")";
        if (matching.empty())
        {
            std::string strWhy;
            for (const std::string &strOne : why)
                strWhy += " [" + strOne + "]";
            list.push_back(strStep + " left neither outcome it may:" + strWhy);
            continue;
        }
        if (rStep.enmKind == Kind::Import
            && std::any_of(matching.begin(), matching.end(), [&](const Model &rOne) { return rOne.machine(rStep.strNewId); }))
            unknown.erase(std::remove(unknown.begin(), unknown.end(), rStep.strNewId), unknown.end());
        if (fDefer || iStep < iDeferredUpTo)
        {
            candidates = matching;
            continue;
        }
        // Outcomes the server shows alike may hold either's bytes.
        for (size_t i = 1; i < matching.size(); i++)
            for (auto &[strId, machine] : matching.front().machines)
                if (const MachineModel *pOther = matching[i].machine(strId))
                {
                    machine.disk.current.insert(machine.disk.current.end(), pOther->disk.current.begin(),
                                                pOther->disk.current.end());
                    // (and either's saved state: its marker is not known)
                    if (pOther->strSaveMarker != machine.strSaveMarker)
                        machine.strSaveMarker.clear();
                }
        candidates = {matching.front()};
    }
    model = candidates.front();
    for (const std::string &strId : unknown)
    {
        MachineSight const sight = sightOf(pRoot, strId);
        list.push_back("the server lists a machine no step made: '" + sight.strName + "' (" + sight.settings.string() + ")");
    }
    return list;
}

std::vector<std::string> RandomCrashTest::check(Run &run, Random &random, unsigned iRound, bool fFull)
{
    std::vector<std::string> list;
    World &w = run.w;
    Model &model = run.model;
    for (auto const &[strId, machine] : model.machines)
        if (std::string const strDiff = differences(&machine, sightOf(w.pRoot, strId)); !strDiff.empty())
            list.push_back("machine '" + machine.strName + "': " + strDiff);
    if (!list.empty() || !fFull)
        return list;

    // The files: an unregistered machine's settings file stays, whole.
    std::set<fs::path> unregistered;
    for (auto const &[strId, machine] : model.machines)
        if (!machine.fRegistered)
            unregistered.insert(machine.settings.lexically_normal());
    for (const std::string &strViolation :
         violations(w, [&](const fs::path &settings) { return unregistered.count(settings) > 0; }, model.usersFolders))
        list.push_back(strViolation);
    std::error_code ec;
    for (fs::directory_iterator it(run.exports, ec), itEnd; !ec && it != itEnd; it.increment(ec))
    {
        bool fKnown = it->path().filename().string().ends_with("-tmp");
        for (const PackageModel &rPackage : model.packages)
            fKnown = fKnown || rPackage.file == it->path();
        if (!fKnown)
            list.push_back("a file in the exports' folder that is no package: " + it->path().string());
    }
    for (const PackageModel &rPackage : model.packages)
        if (!fs::exists(rPackage.file))
            list.push_back("the package reported done is gone: " + rPackage.file.string());
    // The start finished every operation its records name, and read each record (an operation
    // that ended removes its record a moment after its client was told).
    fs::path const records = w.folder / "home" / "Unfinished";
    std::vector<std::string> left;
    auto const fnLeft = [&] {
        left.clear();
        for (fs::recursive_directory_iterator it(records, ec), itEnd; !ec && it != itEnd; it.increment(ec))
            if (it->is_regular_file() && !it->path().filename().string().ends_with("-tmp"))
                left.push_back(it->path().parent_path().filename() == "unreadable"
                                   ? "a record the start set aside as unreadable: " + it->path().string()
                                   : "a record outlives its operation and the start: " + it->path().string());
        ec.clear();
        return left.empty();
    };
    waitUntil(fnLeft, std::chrono::seconds(10));
    list.insert(list.end(), left.begin(), left.end());
    if (!list.empty())
        return list;

    // A machine an unregister and register again left unregistered registers again.
    for (auto &[strId, machine] : model.machines)
        if (!machine.fRegistered)
        {
            ComPtr<IMachine> pMachine;
            HRESULT hrc = w.pRoot->OpenMachine(com::Bstr(machine.settings.c_str()).raw(), pMachine.asOutParam());
            if (SUCCEEDED(hrc))
                hrc = w.pRoot->RegisterMachine(pMachine);
            if (FAILED(hrc))
                list.push_back("machine '" + machine.strName + "' left unregistered does not register again: " + lastErrorText());
            machine.fRegistered = true;
            if (std::string const strDiff = differences(&machine, sightOf(w.pRoot, strId)); SUCCEEDED(hrc) && !strDiff.empty())
                list.push_back("machine '" + machine.strName + "' registered again: " + strDiff);
        }

    // Every state's bytes.
    for (auto &[strId, machine] : model.machines)
    {
        ComPtr<IMachine> pMachine;
        w.pRoot->FindMachine(com::Bstr(strId.c_str()).raw(), pMachine.asOutParam());
        if (!pMachine)
            continue;
        std::vector<std::string> const chain = chainOf(pMachine);
        for (const DiskPattern &rPattern : machine.disk.current)
            if (!chain.empty() && rPattern.mismatchOf(chain, kcbDisk).empty())
            {
                machine.disk.current = {rPattern};
                break;
            }
        for (const std::string &strViolation : diskStateViolations(pMachine, machine.disk, kcbDisk))
            list.push_back("machine '" + machine.strName + "': " + strViolation);
    }
    {
        std::vector<std::string> chain;
        for (const fs::path &image : model.loose.images)
            chain.push_back(image.string());
        if (std::string const strMismatch = model.loose.disk.mismatchOf(chain, kcbDisk); !strMismatch.empty())
            list.push_back("the loose chain up to " + model.loose.images.back().string() + " " + strMismatch);
    }
    if (!list.empty())
        return list;

    // A restore of a snapshot at random gives its bytes.
    std::vector<std::string> withSnapshots;
    for (const std::string &strId : model.idsByName())
        if (!model.machine(strId)->snapshots.empty())
            withSnapshots.push_back(strId);
    if (!withSnapshots.empty())
    {
        MachineModel &rMachine = model.machines[withSnapshots[random.below(withSnapshots.size())]];
        auto it = rMachine.snapshots.begin();
        std::advance(it, random.below(rMachine.snapshots.size()));
        MachineDiskStates one;
        one.snapshots[it->first] = rMachine.disk.snapshots[it->first];
        ComPtr<IMachine> pMachine;
        w.pRoot->FindMachine(com::Bstr(rMachine.strId.c_str()).raw(), pMachine.asOutParam());
        for (const std::string &strViolation : restoreViolations(pMachine, one, kcbDisk))
            list.push_back("machine '" + rMachine.strName + "': " + strViolation);
        rMachine.disk.current = one.current;
        rMachine.strCurrent = it->first;
        rMachine.fSaved = it->second.fOnline;
        rMachine.stateFile.clear();
        rMachine.strSaveMarker.clear();
        if (std::string const strDiff = differences(&rMachine, sightOf(w.pRoot, rMachine.strId)); !strDiff.empty())
            list.push_back("machine '" + rMachine.strName + "' restored from " + it->first + ": " + strDiff);
    }
    if (!list.empty())
        return list;
    list = checkStarts(run, iRound);
    // What the starts left is what the model now holds.
    for (auto const &[strId, machine] : model.machines)
        if (std::string const strDiff = differences(&machine, sightOf(w.pRoot, strId)); !strDiff.empty())
            list.push_back("machine '" + machine.strName + "' after its start: " + strDiff);
    return list;
}

std::vector<std::string> RandomCrashTest::checkStarts(Run &run, unsigned iRound)
{
    // Every machine starts, all at once; a Saved one from its state. Then it is powered down
    // or saved again.
    struct Start
    {
        MachineModel *pMachine;
        bool fSaveAgain;
        std::string strFailure;
        bool fSaved = false;
        fs::path stateFile;
        std::string strMarker;
    };
    std::vector<Start> starts;
    for (const std::string &strId : run.model.idsByName())
        starts.push_back({run.model.machine(strId), savedAgain(run.uSeed, iRound, run.model.machine(strId)->strHandle),
                          std::string(), false, fs::path(), std::string()});
    std::vector<std::thread> threads;
    ComPtr<IQuillstone> const pRoot = run.w.pRoot;
    for (Start &rStart : starts)
        threads.emplace_back([&rStart, pRoot] {
            std::string const &strId = rStart.pMachine->strId;
            if (HRESULT const hrc = makeStartable(pRoot, strId); FAILED(hrc))
            {
                rStart.strFailure = "its settings could not be changed for its start: " + lastErrorText();
                return;
            }
            Step step;
            step.strMachine = strId;
            StepSlot slot;
            Client client(pRoot, step, slot);
            ComPtr<IMachine> pMachine;
            pRoot->FindMachine(com::Bstr(strId.c_str()).raw(), pMachine.asOutParam());
            Call const call = client.launch(pMachine);
            rStart.fSaved = rStart.pMachine->fSaved;
            if (!call.ok())
            {
                rStart.strFailure = "it does not start: " + call.strText;
                client.letGo(pMachine);
                return;
            }
            com::Bstr bstrFile;
            pMachine->get_StateFilePath(bstrFile.asOutParam());
            if (!bstrFile.isEmpty())
                rStart.strFailure = "it runs with its state file still named: " + str(bstrFile);
            else
                rStart.strFailure = SaveMarker::mismatch(step.markerSeen, rStart.pMachine);
            rStart.fSaved = false;
            if (rStart.fSaveAgain)
            {
                Call const saved = client.save();
                if (saved.ok())
                    rStart.fSaved = true;
                else
                    rStart.strFailure = "its save failed: " + saved.strText;
                client.letGo(pMachine);
                if (saved.ok())
                {
                    rStart.stateFile = namedStateFile(pMachine);
                    rStart.strMarker = step.strMarkerSet;
                }
            }
            else
                client.powerDown(pMachine);
        });
    for (std::thread &rThread : threads)
        rThread.join();
    std::vector<std::string> list;
    for (Start &rStart : starts)
    {
        rStart.pMachine->disk.guestRuns(1, 10);
        rStart.pMachine->fSaved = rStart.fSaved;
        rStart.pMachine->stateFile = rStart.stateFile;
        rStart.pMachine->strSaveMarker = rStart.strMarker;
        if (!rStart.strFailure.empty())
            list.push_back("machine '" + rStart.pMachine->strName + "'" + (rStart.pMachine->fSaved ? " (Saved)" : "")
                           + ": " + rStart.strFailure);
    }
    return list;
}

std::vector<std::string> RandomCrashTest::settle(Run &run, const std::set<std::string> &doubts)
{
    std::vector<std::string> list;
    // A snapshot's deletion may be refused where the plan does not know the snapshot's
    // children (the checks' restore moved the current state): it stays, as the next round's
    // checks see.
    auto const fnRun = [&](Step step) {
        StepSlot slot;
        Client(run.w.pRoot, step, slot).run();
        if (step.enmReported == Reported::Done)
            apply(step, kDone, run.model);
        else if (step.enmKind == Kind::DeleteOffline && step.enmReported == Reported::Failed)
            std::cout << "    the " << describe(step, run.model) << " that settles a doubt failed: " << step.strText << std::endl;
        else
            list.push_back("the " + describe(step, run.model) + " that settles a doubt failed: " + step.strText);
    };
    for (const std::string &strDoubt : doubts)
        if (const MachineModel *pMachine = strDoubt.starts_with("machine ") ? run.model.planned(strDoubt.substr(8)) : nullptr)
        {
            Step step;
            step.enmKind = Kind::DeleteAll;
            step.strMachine = pMachine->strId;
            fnRun(step);
        }
        else if (strDoubt.starts_with("package "))
        {
            std::error_code ec;
            fs::remove(strDoubt.substr(8), ec);
            std::erase_if(run.model.packages,
                          [&](const PackageModel &rPackage) { return "package " + rPackage.file.string() == strDoubt; });
        }
    for (const std::string &strDoubt : doubts)
        if (strDoubt.starts_with("snapshot "))
            for (auto const &[strId, machine] : run.model.machines)
                if (machine.snapshots.count(strDoubt.substr(9)))
                {
                    Step step;
                    step.enmKind = Kind::DeleteOffline;
                    step.strMachine = strId;
                    step.strSnapshot = strDoubt.substr(9);
                    fnRun(step);
                    break;
                }
    return list;
}

bool RandomCrashTest::runSeed(uint64_t uSeed, unsigned cRounds, steady_clock::time_point tsEnd)
{
    Run run;
    run.uSeed = uSeed;
    m_cFailuresBefore = failuresSoFar();
    std::cout << "random crash test: seed " << uSeed << " (replay: " << replayLine(uSeed, cRounds) << ")" << std::endl;
    setUp(run);
    if (broke())
        return false;
    bool fSound = true;
    unsigned iRound = 0;
    for (; iRound < cRounds && fSound && !broke(); iRound++)
    {
        if (steady_clock::now() > tsEnd)
        {
            std::cout << "  stopped after " << iRound << " rounds: the run's time is up" << std::endl;
            break;
        }
        while (std::count_if(run.plan.machines.begin(), run.plan.machines.end(),
                             [](auto const &rPair) { return rPair.second.fRegistered; })
               < long(kcFewestMachines))
        {
            addMachine(run);
            if (broke())
                return false;
        }
        Random random(uSeed * 1000003 + iRound);
        Round round = Planner(run.plan, random, run.cNames, m_fAllSteps).plan(iRound, run.exports);
        std::string const strRound = describe(round, run.plan);
        std::cout << "  " << strRound << std::endl;
        Model const planBefore = run.plan;
        std::set<std::string> const settled = planned(round, uSeed, run.w.vms, run.plan);
        m_cFamilyRounds += round.fFamily;
        m_cFamilyFaults += round.fFamily && round.enmFault != Fault::None;
        // The steps on the machines the plan's handles name now; what is not as planned is refused.
        for (Step &rStep : round.steps)
        {
            const MachineModel *pMachine = rStep.strMachine.empty() ? nullptr : run.model.planned(rStep.strMachine);
            rStep.strRefused = refusal(rStep, pMachine, run.model);
            // Known to be open, met only with all steps: a machine that shares its images with
            // another the plan did not know of as the round began (a clone a fault was to cut,
            // done all the same) is left.
            if (rStep.strRefused.empty() && pMachine && !m_fAllSteps)
                for (auto const &[strOther, other] : run.model.machines)
                    if (strOther != pMachine->strId && Planner::familyOf(other) == Planner::familyOf(*pMachine)
                        && !planBefore.machine(other.strHandle))
                        rStep.strRefused = "its machine shares its images with one the plan does not know";
            rStep.strMachine = pMachine ? pMachine->strId : std::string();
            if (rStep.fJoined && rStep.strRefused.empty() && !round.steps.front().strRefused.empty())
                rStep.strRefused = "the step of the machine it joins is refused";
        }
        Model const before = run.model;
        const MachineModel *const pMissing = round.strMissing.empty() ? nullptr : run.model.planned(round.strMissing);
        fs::path const missingFolder = pMissing ? pMissing->settings.parent_path().lexically_normal() : fs::path();
        runRound(run, round);
        if (broke())
            break;
        std::string strOutcomes;
        for (const Step &rStep : round.steps)
            strOutcomes += std::string(strOutcomes.empty() ? "" : ", ") + reportedName(rStep.enmReported)
                         + (rStep.strText.empty() ? "" : " (" + rStep.strText.substr(0, 400) + ")")
                         + (rStep.strTrace.empty() ? "" : " [" + rStep.strTrace + "]");
        std::cout << "    reported: " << strOutcomes << (round.strFaultNote.empty() ? "" : "; " + round.strFaultNote)
                  << std::endl;

        bool const fFault = round.enmFault != Fault::None;
        if (fFault)
        {
            restart(run, round);
            if (broke())
                break;
        }
        for (const Step &rStep : round.steps)
        {
            if (!rStep.strUnwritable.empty())
                run.failures.push_back(describe(rStep, before) + ": " + rStep.strUnwritable);
            // A failure its client was told before any kill says why.
            if (rStep.enmReported == Reported::Failed && rStep.strText.empty() && !(rStep.tsReported > round.tsKilled))
                run.failures.push_back(describe(rStep, before) + " was reported failed without a word");
            // With nothing in its way, a delete whose unregistration was done removes its files.
            if (rStep.enmKind == Kind::DeleteAll && rStep.fUnregistered && rStep.enmReported == Reported::Failed
                && !fFault)
                run.failures.push_back(describe(rStep, before) + " failed after its unregistration in a round without a "
                                       "fault, its files left: " + rStep.strText);
        }
        std::vector<std::string> list = resolve(run, round, before);
        // Two steps on one machine may have run in either order.
        if (!list.empty() && round.steps.size() > 1 && round.steps.back().fJoined)
        {
            // (the first step's fill was written before either began)
            Round other = round;
            std::swap(other.steps.front(), other.steps.back());
            std::swap(other.steps.front().fill, other.steps.back().fill);
            std::swap(other.steps.front().fFilled, other.steps.back().fFilled);
            if (resolve(run, other, before).empty())
                list.clear();
            else
                resolve(run, round, before);
        }
        // A delete cut when its files were gone, whose machine's folder was missing at a start:
        // the start cannot tell a folder moved away from one the delete removed, and lets the
        // record go; the empty folder put back is the user's.
        std::error_code ec;
        if (!missingFolder.empty() && fs::is_empty(missingFolder, ec)
            && std::any_of(round.steps.begin(), round.steps.end(), [&](const Step &rStep) {
                   return rStep.enmKind == Kind::DeleteAll && before.machine(rStep.strMachine)
                       && before.machine(rStep.strMachine)->settings.parent_path().lexically_normal() == missingFolder;
               }))
            run.model.usersFolders.insert(missingFolder);
        if (list.empty())
            list = check(run, random, iRound, fFault || iRound + 1 == cRounds);
        if (list.empty() && fFault)
            list = settle(run, settled);
        list.insert(list.begin(), run.failures.begin(), run.failures.end());
        run.failures.clear();
        for (const std::string &strViolation : list)
            ADD_FAILURE() << "seed " << uSeed << ", " << strRound << "\n  broken: " << strViolation
                          << "\n  replay: " << replayLine(uSeed, iRound + 1);
        fSound = list.empty() && !broke();
    }
    if (fSound && !broke())
    {
        std::cout << "  seed " << uSeed << ": " << iRound << " rounds kept the model" << std::endl;
        endWorld(run.w);
        return true;
    }
    std::cout << "  seed " << uSeed << ": left for a look in " << run.w.folder << std::endl;
    run.w.forget();
    m_fKeep = true;
    return false;
}

TEST_F(RandomCrashTest, RandomStepsAndFaultsKeepWhatTheModelHolds)
{
    unsigned const cRounds = unsigned(envNumber("QUIL_RANDOM_CRASH_ROUNDS", kcDefaultRounds));
    if (std::getenv("QUIL_RANDOM_CRASH_SEED"))
    {
        runSeed(envNumber("QUIL_RANDOM_CRASH_SEED", 0), cRounds, steady_clock::time_point::max());
        printAim();
        return;
    }
    // This commit's seeds for the run of the usual length; for a longer one, seeds of the moment.
    auto const tsEnd = steady_clock::now() + std::chrono::seconds(envNumber("QUIL_RANDOM_CRASH_SECONDS", kcDefaultSeconds));
    uint64_t const uFirst = envNumber("QUIL_RANDOM_CRASH_FIRST_SEED",
                                      std::getenv("QUIL_RANDOM_CRASH_SECONDS")
                                          ? uint64_t(std::chrono::system_clock::now().time_since_epoch().count() / 1000) * 100
                                                + uint64_t(::getpid() % 100)
                                          : commitSeed());
    unsigned cSeeds = 0, cFailed = 0;
    for (uint64_t uSeed = uFirst; steady_clock::now() < tsEnd; uSeed++, cSeeds++)
        if (!runSeed(uSeed, cRounds, tsEnd))
            cFailed++;
    std::cout << "random crash test: " << cSeeds << " seeds from " << uFirst << ", " << cFailed
              << " failed; the next server's first answer took at most " << m_firstAnswerMost.count() << " ms" << std::endl;
    printAim();
}

} // namespace


