// QuilSVC killed (kill -9) at points spread over each operation that writes several files, and
// the VM process killed in the operations it takes part in; after a restart every machine is
// registered, accessible and at rest, every medium accessible, every file a settings file names
// present, no image or saved state that no settings file names (beside "-tmp" files other than a
// settings file's), and every settings file parses. An operation that reported success before the
// kill shows its result. Every state of the machine reads the bytes written before it was taken
// (disk-contents.h): each snapshot listed has its disk, a restore of each gives its bytes, and the
// machine starts.
//
// Each point runs in a home folder of its own. The points are spread over the run the operation
// took in a first run without a kill; QUIL_KILL_TEST_POINTS sets how many (the test of label
// diag-long takes 20). An operation may name the part of its run where the points go (between
// two marks its client passes, with at least twenty points) and a mark where one more point
// kills while its client waits there, between two of its calls.
#include "killed-operations-fixture.h"

#include <settings/machine-config-file.h>

#include <condition_variable>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

using namespace killed_operations;

/** The kill that waits for the end of the operation's client calls. */
constexpr std::chrono::microseconds kAfterItsEnd = std::chrono::microseconds::max();
/** The kill at the operation's hold mark, while its client waits there. */
constexpr std::chrono::microseconds kAtTheHold = std::chrono::microseconds::max() - std::chrono::microseconds(1);
/** The points of an operation that names the part of its run where they go. */
constexpr unsigned kcWindowPoints = 20;

std::string whenText(std::chrono::microseconds delay)
{
    if (delay == kAtTheHold)
        return "at its hold";
    return delay == kAfterItsEnd ? "after its end" : "at " + std::to_string(delay.count()) + " us";
}

/** The points per operation: QUIL_KILL_TEST_POINTS, else 3. */
unsigned killPoints()
{
    const char *pszPoints = std::getenv("QUIL_KILL_TEST_POINTS");
    unsigned const cPoints = pszPoints ? unsigned(std::strtoul(pszPoints, nullptr, 10)) : 0;
    return cPoints ? cPoints : 3;
}

/** What one operation needs: its machines made, the operation, what its success shows. */
struct Operation
{
    const char *pszName = "";
    /** Kills the VM process instead of the server. */
    bool fKillVm = false;
    std::function<void(World &)> fnSetUp;
    /** Runs the operation with its client calls; true when it was reported a success. */
    std::function<bool(World &)> fnRun;
    /** After the restart: what a reported success (or any outcome) must have left. */
    std::function<void(World &, bool fReported)> fnCheck;
    /** Unregistered settings files that may stay when whole (a clone's target, a machine unregistered for its deletion). */
    bool fUnregisteredMayStay = false;
    /** What the server gets: SIGKILL, or SIGTERM for the stop that waits for the operation. */
    int iSignal = SIGKILL;
    /**
     * The marks (World::mark) between which the points go (counted from pszFrom), and the mark
     * where one more point kills while the client waits; none: the whole run.
     */
    const char *pszFrom = nullptr, *pszTo = nullptr, *pszHold = nullptr;
    /** Kill points: this many times QUIL_KILL_TEST_POINTS (for an operation whose run is short). */
    unsigned cPointsTimes = 1;
};

// ---- Machines ---------------------------------------------------------------------------------

/** An offline snapshot through a write session's console, then 16 MiB into the new state. */
void takeOffline(World &w, IMachine *pMachine, const char *pszName, char chFill)
{
    ComPtr<ISession> pWriter = w.newSession();
    ASSERT_EQ(S_OK, pMachine->LockMachine(pWriter, LockType_Write)) << lastErrorText();
    ComPtr<IConsole> pConsole;
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, pWriter->get_Console(pConsole.asOutParam()));
    ASSERT_EQ(S_OK, pConsole->TakeSnapshot(com::Bstr(pszName).raw(), com::Bstr("").raw(), pProgress.asOutParam()));
    EXPECT_TRUE(succeeded(pProgress)) << progressErrorText(pProgress);
    pConsole.setNull();
    EXPECT_EQ(S_OK, pWriter->UnlockMachine());
    w.disksOf(pMachine).taken(pszName);
    writeIntoChain(chainOf(pMachine), 8 << 20, 16 << 20, chFill);
    w.disksOf(pMachine).written(8 << 20, 16 << 20, chFill);
}
/** Launches QuilHeadless for the machine and takes a shared lock with its console. */
void run(World &w, IMachine *pMachine)
{
    w.pLaunch = w.newSession();
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, pMachine->LaunchVMProcess(w.pLaunch, com::Bstr("headless").raw(), com::Bstr("").raw(),
                                              pProgress.asOutParam()))
        << lastErrorText();
    ASSERT_TRUE(succeeded(pProgress)) << progressErrorText(pProgress);
    ASSERT_TRUE(waitUntil([&] { return stateOf(pMachine) == MachineState_Running; })) << stateOf(pMachine);
    w.disksOf(pMachine).guestRuns(1, 10); // its storage operations "w1" to "w10"
    ULONG uPid = 0;
    ASSERT_EQ(S_OK, pMachine->get_SessionPid(&uPid));
    w.pidVm = pid_t(uPid);
    w.pShared = w.newSession();
    ASSERT_EQ(S_OK, pMachine->LockMachine(w.pShared, LockType_Shared)) << lastErrorText();
    ASSERT_EQ(S_OK, w.pShared->get_Console(w.pConsole.asOutParam()));
}
/** A write session's console for an offline operation; the session stays with the world. */
ComPtr<IConsole> writeConsole(World &w, IMachine *pMachine)
{
    w.pShared = w.newSession();
    ComPtr<IConsole> pConsole;
    if (SUCCEEDED(pMachine->LockMachine(w.pShared, LockType_Write)))
        w.pShared->get_Console(pConsole.asOutParam());
    return pConsole;
}
com::Bstr snapshotId(IMachine *pMachine, const char *pszName)
{
    ComPtr<ISnapshot> pSnapshot;
    com::Bstr bstrId;
    if (SUCCEEDED(pMachine->FindSnapshot(com::Bstr(pszName).raw(), pSnapshot.asOutParam())) && pSnapshot)
        pSnapshot->get_Id(bstrId.asOutParam());
    return bstrId;
}
/** The names of the machine's snapshots, depth first. */
std::vector<std::string> snapshotNames(IMachine *pMachine)
{
    std::vector<std::string> names;
    for (const ComPtr<ISnapshot> &pSnapshot : snapshotsOf(pMachine))
    {
        com::Bstr bstrName;
        pSnapshot->get_Name(bstrName.asOutParam());
        names.push_back(str(bstrName));
    }
    return names;
}
std::string stateFileOf(IMachine *pMachine)
{
    com::Bstr bstrFile;
    pMachine->get_StateFilePath(bstrFile.asOutParam());
    return str(bstrFile);
}
std::string snapshotStateFile(IMachine *pMachine, const char *pszName)
{
    ComPtr<ISnapshot> pSnapshot;
    ComPtr<IMachine> pAt;
    if (FAILED(pMachine->FindSnapshot(com::Bstr(pszName).raw(), pSnapshot.asOutParam())) || !pSnapshot
        || FAILED(pSnapshot->get_Machine(pAt.asOutParam())))
        return std::string();
    return stateFileOf(pAt);
}

// ---- The checks after the restart -------------------------------------------------------------

std::vector<std::string> diskViolations(World &w);
void expectRestoresAndStart(World &w);

class KilledOperationsTest : public KilledWorldsTest
{
protected:
    /** Every check after the restart; the violations found. */
    std::vector<std::string> violations(World &w, const Operation &op)
    {
        return KilledWorldsTest::violations(w, [fMayStay = op.fUnregisteredMayStay](const fs::path &) { return fMayStay; });
    }

    /** Runs the operation once to the end: how long it took, with the world checked after it. */
    std::chrono::microseconds measure(const Operation &op)
    {
        World w;
        newWorld(w, std::string(op.pszName) + "-measured");
        op.fnSetUp(w);
        std::mutex lock;
        std::map<std::string, std::chrono::steady_clock::time_point> marks;
        w.fnMark = [&](const char *pszWhere) {
            std::lock_guard<std::mutex> guard(lock);
            marks.emplace(pszWhere, std::chrono::steady_clock::now());
        };
        auto const tsStart = std::chrono::steady_clock::now();
        bool const fReported = op.fnRun(w);
        auto cUs = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - tsStart);
        EXPECT_TRUE(fReported) << op.pszName;
        if (op.pszFrom)
        {
            // The part of the run between the two marks.
            EXPECT_TRUE(marks.count(op.pszFrom) && marks.count(op.pszTo)) << op.pszName << ": its marks";
            if (marks.count(op.pszFrom) && marks.count(op.pszTo))
                cUs = std::chrono::duration_cast<std::chrono::microseconds>(marks[op.pszTo] - marks[op.pszFrom]);
        }
        w.fnMark = nullptr;
        endWorld(w);
        return cUs;
    }

    /** One point: the operation started, killed after the delay, the restart and the checks. */
    void killAt(const Operation &op, unsigned iPoint, std::chrono::microseconds delay)
    {
        World w;
        newWorld(w, std::string(op.pszName) + "-" + std::to_string(iPoint));
        ASSERT_FALSE(HasFatalFailure());
        op.fnSetUp(w);
        ASSERT_FALSE(HasFatalFailure());
        pid_t const pidServer = serverPid();
        ASSERT_GT(pidServer, 0);
        pid_t const pidVm = w.pidVm;
        pid_t const pidKilled = op.fKillVm ? pidVm : pidServer;
        ASSERT_GT(pidKilled, 0);

        struct Outcome
        {
            std::mutex lock;
            std::condition_variable done;
            bool fDone = false;
            bool fReported = false;
        };
        auto const pOutcome = std::make_shared<Outcome>();
        // The marks the client passed ("" once its calls ended), and the hold it may wait at.
        struct Marks
        {
            std::mutex lock;
            std::condition_variable changed;
            std::set<std::string> passed;
            bool fReleased = false;
        };
        auto const pMarks = std::make_shared<Marks>();
        auto const passMark = [pMarks](const char *pszWhere) {
            std::lock_guard<std::mutex> guard(pMarks->lock);
            pMarks->passed.insert(pszWhere);
            pMarks->changed.notify_all();
        };
        w.fnMark = [passMark, pMarks, pszHold = delay == kAtTheHold ? op.pszHold : nullptr](const char *pszWhere) {
            passMark(pszWhere);
            if (pszHold && std::strcmp(pszWhere, pszHold) == 0)
            {
                std::unique_lock<std::mutex> guard(pMarks->lock);
                pMarks->changed.wait_for(guard, kTestWaitGuard, [&] { return pMarks->fReleased; });
            }
        };
        auto const waitForMark = [pMarks](const char *pszWhere) {
            std::unique_lock<std::mutex> guard(pMarks->lock);
            pMarks->changed.wait_for(guard, kTestWaitGuard,
                                     [&] { return pMarks->passed.count(pszWhere) || pMarks->passed.count(""); });
        };
        std::thread worker([&op, &w, pOutcome, passMark] {
            bool const fReported = op.fnRun(w);
            passMark("");
            std::lock_guard<std::mutex> guard(pOutcome->lock);
            pOutcome->fReported = fReported;
            pOutcome->fDone = true;
            pOutcome->done.notify_all();
        });
        if (delay == kAfterItsEnd)
        {
            // The client heard the outcome: what was reported is on disk.
            std::unique_lock<std::mutex> guard(pOutcome->lock);
            pOutcome->done.wait_for(guard, kTestWaitGuard, [&] { return pOutcome->fDone; });
        }
        else if (delay == kAtTheHold)
            waitForMark(op.pszHold);
        else
        {
            if (op.pszFrom)
                waitForMark(op.pszFrom);
            std::this_thread::sleep_for(delay);
        }
        ::kill(pidKilled, op.fKillVm ? SIGKILL : op.iSignal);
        if (delay == kAtTheHold)
        {
            // The client goes on once the server is gone: its next call meets no server.
            waitUntil([&] { return processGone(pidKilled); });
            std::lock_guard<std::mutex> guard(pMarks->lock);
            pMarks->fReleased = true;
            pMarks->changed.notify_all();
        }
        bool fReported;
        {
            std::unique_lock<std::mutex> guard(pOutcome->lock);
            if (!pOutcome->done.wait_for(guard, kTestWaitGuard, [&] { return pOutcome->fDone; }))
            {
                ADD_FAILURE() << op.pszName << ": the client's calls did not end after the kill";
                worker.detach();
                return;
            }
            fReported = pOutcome->fReported;
        }
        worker.join();

        if (op.fKillVm)
        {
            // The server outlives the VM: the machine comes to rest under it; then the server
            // is killed at rest, and the next one must find the same.
            EXPECT_TRUE(waitUntil([&] { return processGone(pidVm); }));
            if (w.pMachine)
                EXPECT_TRUE(waitUntil([&] { return sessionOf(w.pMachine) == SessionState_Unlocked; }));
            ::kill(pidServer, SIGKILL);
        }
        // A stop signal ends the server once what it waits for has ended, well within a minute.
        EXPECT_TRUE(waitUntil([&] { return processGone(pidServer); },
                              op.iSignal == SIGKILL ? kTestWaitGuard : std::chrono::minutes(1)))
            << "the server did not end";
        if (pidVm > 0)
            EXPECT_TRUE(waitUntil([&] { return processGone(pidVm); })) << "the VM process did not end";
        w.forget();
        w.pidVm = -1;
        w.connect();
        ASSERT_FALSE(HasFatalFailure());
        std::vector<std::string> list = violations(w, op);
        if (list.empty())
            list = diskViolations(w);
        for (const std::string &strViolation : list)
            ADD_FAILURE() << op.pszName << " killed " << whenText(delay) << " (point " << iPoint
                          << (fReported ? ", reported a success" : "") << "): " << strViolation;
        if (list.empty() && op.fnCheck)
        {
            SCOPED_TRACE(testing::Message() << op.pszName << " killed " << whenText(delay)
                                            << (fReported ? ", reported a success" : ""));
            op.fnCheck(w, fReported);
        }
        if (list.empty() && !HasFailure())
        {
            SCOPED_TRACE(testing::Message() << op.pszName << " killed " << whenText(delay) << " (point " << iPoint
                                            << "), its restores and its start");
            expectRestoresAndStart(w);
        }
        if (list.empty() && !HasFailure())
            endWorld(w);
        else
        {
            ADD_FAILURE() << "left for a look: " << w.folder;
            w.forget();
            m_fKeep = true;
        }
    }

    void runPoints(const Operation &op)
    {
        std::chrono::microseconds const cUs = measure(op);
        ASSERT_FALSE(HasFailure()) << op.pszName << ": the run without a kill failed";
        unsigned const cPoints = (op.pszFrom ? std::max(killPoints(), kcWindowPoints) : killPoints()) * op.cPointsTimes;
        for (unsigned i = 0; i < cPoints && !m_fKeep; i++)
            killAt(op, i, std::chrono::microseconds(cUs.count() * (2 * i + 1) / (2 * cPoints)));
        // At the hold, and once the client has heard the outcome.
        if (op.pszHold && !m_fKeep)
            killAt(op, cPoints, kAtTheHold);
        if (!m_fKeep)
            killAt(op, cPoints + (op.pszHold ? 1 : 0), kAfterItsEnd);
    }
};

// ---- The operations ----------------------------------------------------------------------------

/** W4 with an offline snapshot s0, data on both sides of it; with fTwo a second one, s1. */
void w4WithSnapshots(World &w, bool fTwo = false)
{
    w.pMachine = createMachine(w, "W4");
    takeOffline(w, w.pMachine, "s0", '0');
    if (fTwo)
        takeOffline(w, w.pMachine, "s1", '1');
}

/** Unlocks the session the run took (a dead server's session is let go as it is). */
void letGo(World &w)
{
    w.pConsole.setNull();
    if (w.pShared)
    {
        SessionState enmState = SessionState_Null;
        if (SUCCEEDED(w.pShared->get_State(&enmState)) && enmState == SessionState_Locked)
            w.pShared->UnlockMachine();
    }
    w.pShared.setNull();
}

/** Saves the machine that run() launched and waits until its session is unlocked. */
void saveAndLetGo(World &w)
{
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, w.pConsole->SaveState(pProgress.asOutParam())) << lastErrorText();
    ASSERT_TRUE(succeeded(pProgress)) << progressErrorText(pProgress);
    letGo(w);
    w.pLaunch.setNull();
    ASSERT_TRUE(waitUntil([&] { return sessionOf(w.pMachine) == SessionState_Unlocked; }));
}

// ---- The disks after the restart ---------------------------------------------------------------

/** The machines the test wrote into that the server lists and can read, with their states. */
std::vector<std::pair<ComPtr<IMachine>, MachineDiskStates *>> machinesWithDisks(World &w)
{
    std::vector<std::pair<ComPtr<IMachine>, MachineDiskStates *>> list;
    for (auto &[strId, states] : w.disks)
    {
        ComPtr<IMachine> pMachine;
        BOOL fAccessible = FALSE;
        // A machine deleted is gone; one not accessible is a violation of its own.
        if (SUCCEEDED(w.pRoot->FindMachine(com::Bstr(strId.c_str()).raw(), pMachine.asOutParam())) && pMachine
            && SUCCEEDED(pMachine->get_Accessible(&fAccessible)) && fAccessible)
            list.emplace_back(pMachine, &states);
    }
    return list;
}

/** Every state of every machine reads what was written into it before it was taken. */
std::vector<std::string> diskViolations(World &w)
{
    std::vector<std::string> list;
    for (auto &[pMachine, pStates] : machinesWithDisks(w))
    {
        com::Bstr bstrName;
        pMachine->get_Name(bstrName.asOutParam());
        for (const std::string &strViolation : diskStateViolations(pMachine, *pStates, kcbDisk))
            list.push_back(str(bstrName) + ": " + strViolation);
    }
    return list;
}

/** Powers the running machine down from the world's shared session and waits until its VM process has ended. */
void powerDown(World &w, IMachine *pMachine)
{
    ComPtr<IProgress> pProgress;
    ASSERT_TRUE(w.pConsole);
    ASSERT_EQ(S_OK, w.pConsole->PowerDown(pProgress.asOutParam())) << lastErrorText();
    EXPECT_TRUE(succeeded(pProgress)) << progressErrorText(pProgress);
    letGo(w);
    EXPECT_TRUE(waitUntil([&] { return sessionOf(pMachine) == SessionState_Unlocked; }));
    w.pLaunch.setNull();
    EXPECT_TRUE(waitUntil([&] { return processGone(w.pidVm); }));
    w.pidVm = -1;
}

/** A restore of each snapshot gives the snapshot's bytes; then the machine starts and powers off. */
void expectRestoresAndStart(World &w)
{
    for (auto &[pMachine, pStates] : machinesWithDisks(w))
    {
        for (const std::string &strViolation : restoreViolations(pMachine, *pStates, kcbDisk))
            ADD_FAILURE() << strViolation;
        run(w, pMachine);
        ASSERT_FALSE(::testing::Test::HasFatalFailure()) << "the machine does not start";
        powerDown(w, pMachine);
    }
}

bool takeSnapshot(IConsole *pConsole, const char *pszName)
{
    ComPtr<IProgress> pProgress;
    return pConsole && SUCCEEDED(pConsole->TakeSnapshot(com::Bstr(pszName).raw(), com::Bstr("").raw(), pProgress.asOutParam()))
        && succeeded(pProgress);
}

bool deleteSnapshot(IConsole *pConsole, IMachine *pMachine, const char *pszName)
{
    com::Bstr const bstrId = snapshotId(pMachine, pszName);
    ComPtr<IProgress> pProgress;
    return pConsole && !bstrId.isEmpty() && SUCCEEDED(pConsole->DeleteSnapshot(bstrId.raw(), pProgress.asOutParam()))
        && succeeded(pProgress);
}

/** A machine the next server shows: found, and its snapshots as a success left them. */
void expectSnapshots(World &w, const std::vector<std::string> &expected)
{
    ComPtr<IMachine> pMachine = w.find("W4");
    ASSERT_TRUE(pMachine);
    EXPECT_EQ(snapshotNames(pMachine), expected);
}

Operation offlineSnapshot()
{
    return {"offline-snapshot", false, [](World &w) { w4WithSnapshots(w); },
            [](World &w) {
                ComPtr<IConsole> pConsole = writeConsole(w, w.pMachine);
                w.disksOf(w.pMachine).taken("s1");
                bool const fDone = takeSnapshot(pConsole, "s1");
                letGo(w);
                return fDone;
            },
            [](World &w, bool fReported) {
                if (fReported)
                    expectSnapshots(w, {"s0", "s1"});
                // Usable again: one more snapshot.
                ComPtr<IMachine> pMachine = w.find("W4");
                ASSERT_TRUE(pMachine);
                ComPtr<IConsole> pConsole = writeConsole(w, pMachine);
                w.disksOf(pMachine).taken("again");
                EXPECT_TRUE(takeSnapshot(pConsole, "again"));
                letGo(w);
            }};
}

Operation onlineSnapshot(bool fKillVm)
{
    return {fKillVm ? "online-snapshot-vm" : "online-snapshot", fKillVm,
            [](World &w) {
                w4WithSnapshots(w);
                run(w, w.pMachine);
            },
            [](World &w) {
                w.disksOf(w.pMachine).taken("s1");
                return takeSnapshot(w.pConsole, "s1");
            },
            [](World &w, bool fReported) {
                if (!fReported)
                    return;
                expectSnapshots(w, {"s0", "s1"});
                std::string const strState = snapshotStateFile(w.find("W4"), "s1");
                EXPECT_FALSE(strState.empty());
                EXPECT_TRUE(fs::is_regular_file(strState)) << strState;
            }};
}

/** Deletes s1 (its image merges forward into the current one) or s0 (the current one's parent merges into the base). */
Operation snapshotDelete(bool fOnline, bool fForward, bool fKillVm)
{
    static const char *const s_apszNames[2][2][2] = {
        {{"offline-delete-backward", ""}, {"offline-delete-forward", ""}},
        {{"online-delete-backward", "online-delete-backward-vm"}, {"online-delete-forward", "online-delete-forward-vm"}}};
    Operation op;
    op.pszName = s_apszNames[fOnline][fForward][fKillVm];
    op.fKillVm = fKillVm;
    op.fnSetUp = [fOnline](World &w) {
        w4WithSnapshots(w, true);
        if (fOnline)
            run(w, w.pMachine);
    };
    op.fnRun = [fOnline, fForward](World &w) {
        ComPtr<IConsole> pConsole = fOnline ? w.pConsole : writeConsole(w, w.pMachine);
        bool const fDone = deleteSnapshot(pConsole, w.pMachine, fForward ? "s1" : "s0");
        if (!fOnline)
            letGo(w);
        return fDone;
    };
    op.fnCheck = [fForward](World &w, bool fReported) {
        if (fReported)
            expectSnapshots(w, {fForward ? "s0" : "s1"});
        // Each snapshot left restores to its bytes; then what is left deletes, and the state
        // restored last keeps its bytes through the merges.
        ComPtr<IMachine> pMachine = w.find("W4");
        ASSERT_TRUE(pMachine);
        MachineDiskStates &rStates = w.disksOf(pMachine);
        for (const std::string &strViolation : restoreViolations(pMachine, rStates, kcbDisk))
            ADD_FAILURE() << strViolation;
        std::vector<std::string> const names = snapshotNames(pMachine);
        ComPtr<IConsole> pConsole = writeConsole(w, pMachine);
        for (const std::string &strName : names)
            EXPECT_TRUE(deleteSnapshot(pConsole, pMachine, strName.c_str())) << strName;
        letGo(w);
        EXPECT_EQ(snapshotNames(pMachine), std::vector<std::string>{});
        for (const std::string &strViolation : diskStateViolations(pMachine, rStates, kcbDisk))
            ADD_FAILURE() << "after the deletions: " << strViolation;
    };
    return op;
}

/** Makes C1, a linked clone of the machine's snapshot s1 in the machines' folder, and
 *  registers it unless fRegister is false (rClone stays empty where that failed). */
void linkedCloneOfS1(World &w, IMachine *pMachine, ComPtr<IMachine> &rClone, bool fRegister = true)
{
    ComPtr<ISnapshot> pSnapshot;
    ComPtr<IMachine> pSource, pClone;
    ASSERT_EQ(S_OK, pMachine->FindSnapshot(com::Bstr("s1").raw(), pSnapshot.asOutParam()));
    ASSERT_EQ(S_OK, pSnapshot->get_Machine(pSource.asOutParam()));
    ASSERT_EQ(S_OK, w.pRoot->CreateMachine(com::Bstr((w.vms / "C1" / "C1.quil").c_str()).raw(), com::Bstr("C1").raw(),
                                           nullptr, nullptr, FALSE, pClone.asOutParam()))
        << lastErrorText();
    com::SafeArray<CloneOptions> options(1);
    options[0] = CloneOptions_Link;
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, pSource->CloneTo(pClone, CloneMode_MachineState, options.array(), pProgress.asOutParam()))
        << lastErrorText();
    ASSERT_TRUE(succeeded(pProgress)) << progressErrorText(pProgress);
    if (fRegister)
        ASSERT_EQ(S_OK, w.pRoot->RegisterMachine(pClone)) << lastErrorText();
    rClone = pClone;
}

/** Unregisters the machine (its disks left to the registries that share them) and registers its file again. */
void registerAgain(World &w, ComPtr<IMachine> &rpMachine)
{
    com::Bstr bstrFile;
    com::SafeIfaceArray<IMedium> aMedia;
    ComPtr<IMachine> pAgain;
    ASSERT_EQ(S_OK, rpMachine->get_SettingsFilePath(bstrFile.asOutParam()));
    ASSERT_EQ(S_OK, rpMachine->Unregister(CleanupMode_DetachAllReturnNone, aMedia.outParam())) << lastErrorText();
    ASSERT_EQ(S_OK, w.pRoot->OpenMachine(bstrFile.raw(), pAgain.asOutParam())) << lastErrorText();
    ASSERT_EQ(S_OK, w.pRoot->RegisterMachine(pAgain)) << lastErrorText();
    rpMachine = pAgain;
}

/** Deletes W4's s0 while it runs and a linked clone of s1 is registered: the image that followed
 *  s0 merges into the base, and the clone's image, a child of that image too, names the base
 *  afterwards, whatever was killed. With fTakenOver the clone has a snapshot and W4 was
 *  unregistered and registered again first (the clone's registry took over W4's images then). */
Operation snapshotDeleteUnderALinkedClone(bool fKillVm, bool fTakenOver = false)
{
    static const char *const s_apszNames[2][2] = {
        {"online-delete-under-a-linked-clone", "online-delete-under-a-linked-clone-vm"},
        {"online-delete-under-a-linked-clone-taken-over", "online-delete-under-a-linked-clone-taken-over-vm"}};
    Operation op;
    op.pszName = s_apszNames[fTakenOver][fKillVm];
    op.fKillVm = fKillVm;
    op.fnSetUp = [fTakenOver](World &w) {
        w4WithSnapshots(w, true);
        ComPtr<IMachine> pClone;
        linkedCloneOfS1(w, w.pMachine, pClone);
        ASSERT_TRUE(pClone);
        MachineDiskStates &rW4 = w.disksOf(w.pMachine);
        w.disksOf(pClone).current = {rW4.snapshots["s1"]};
        if (fTakenOver)
        {
            takeOffline(w, pClone, "c0", 'c');
            registerAgain(w, w.pMachine);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
        }
        run(w, w.pMachine);
    };
    op.fnRun = [](World &w) { return deleteSnapshot(w.pConsole, w.pMachine, "s0"); };
    op.fnCheck = [](World &w, bool fReported) {
        if (fReported)
            expectSnapshots(w, {"s1"});
        EXPECT_TRUE(w.find("C1"));
    };
    return op;
}

Operation restore()
{
    return {"restore", false,
            [](World &w) {
                w4WithSnapshots(w);
                run(w, w.pMachine);
                w.disksOf(w.pMachine).taken("s1");
                ASSERT_TRUE(takeSnapshot(w.pConsole, "s1"));
                powerDown(w, w.pMachine);
                ASSERT_FALSE(::testing::Test::HasFailure());
                writeIntoChain(chainOf(w.pMachine), 4 << 20, 16 << 20, 'c');
                w.disksOf(w.pMachine).written(4 << 20, 16 << 20, 'c');
            },
            [](World &w) {
                // The current state holds what it held, or what the snapshot holds.
                MachineDiskStates &rStates = w.disksOf(w.pMachine);
                rStates.current.push_back(rStates.snapshots["s1"]);
                ComPtr<IConsole> pConsole = writeConsole(w, w.pMachine);
                ComPtr<ISnapshot> pSnapshot;
                ComPtr<IProgress> pProgress;
                bool const fDone = pConsole && SUCCEEDED(w.pMachine->FindSnapshot(com::Bstr("s1").raw(), pSnapshot.asOutParam()))
                                && SUCCEEDED(pConsole->RestoreSnapshot(pSnapshot, pProgress.asOutParam()))
                                && succeeded(pProgress);
                letGo(w);
                return fDone;
            },
            [](World &w, bool fReported) {
                if (!fReported)
                    return;
                ComPtr<IMachine> pMachine = w.find("W4");
                ASSERT_TRUE(pMachine);
                EXPECT_EQ(stateOf(pMachine), MachineState_Saved);
                EXPECT_TRUE(fs::is_regular_file(stateFileOf(pMachine))) << stateFileOf(pMachine);
            }};
}

Operation clone(bool fLinked, int iSignal = SIGKILL)
{
    Operation op;
    op.pszName = fLinked ? "linked-clone" : iSignal == SIGKILL ? "full-clone" : "full-clone-stopped";
    op.iSignal = iSignal;
    op.fUnregisteredMayStay = true;
    op.fnSetUp = [](World &w) { w4WithSnapshots(w); };
    op.fnRun = [fLinked](World &w) {
        ComPtr<IMachine> pSource = w.pMachine, pTarget;
        if (fLinked)
        {
            ComPtr<ISnapshot> pSnapshot;
            if (FAILED(w.pMachine->FindSnapshot(com::Bstr("s0").raw(), pSnapshot.asOutParam()))
                || FAILED(pSnapshot->get_Machine(pSource.asOutParam())))
                return false;
        }
        if (FAILED(w.pRoot->CreateMachine(com::Bstr((w.vms / "C1" / "C1.quil").c_str()).raw(), com::Bstr("C1").raw(),
                                          nullptr, nullptr, FALSE, pTarget.asOutParam())))
            return false;
        com::SafeArray<CloneOptions> options(fLinked ? 1 : 0);
        if (fLinked)
            options[0] = CloneOptions_Link;
        ComPtr<IProgress> pProgress;
        return SUCCEEDED(pSource->CloneTo(pTarget, CloneMode_MachineState, options.array(), pProgress.asOutParam()))
            && succeeded(pProgress);
    };
    op.fnCheck = [](World &w, bool fReported) {
        // A whole clone registers (the next start registered it already); without one the
        // clone is made again.
        fs::path const settings = w.vms / "C1" / "C1.quil";
        if (fReported)
            EXPECT_TRUE(fs::exists(settings));
        ComPtr<IMachine> pClone;
        if (w.find("C1"))
            return;
        if (fs::exists(settings))
        {
            ASSERT_EQ(S_OK, w.pRoot->OpenMachine(com::Bstr(settings.c_str()).raw(), pClone.asOutParam())) << lastErrorText();
            ASSERT_EQ(S_OK, w.pRoot->RegisterMachine(pClone)) << lastErrorText();
        }
        else
        {
            w.pMachine = w.find("W4");
            ASSERT_TRUE(w.pMachine);
            ComPtr<IMachine> pTarget;
            ComPtr<IProgress> pProgress;
            ASSERT_EQ(S_OK, w.pRoot->CreateMachine(com::Bstr(settings.c_str()).raw(), com::Bstr("C1").raw(), nullptr,
                                                   nullptr, FALSE, pTarget.asOutParam()));
            com::SafeArray<CloneOptions> none;
            ASSERT_EQ(S_OK, w.pMachine->CloneTo(pTarget, CloneMode_MachineState, none.array(), pProgress.asOutParam()))
                << lastErrorText();
            EXPECT_TRUE(succeeded(pProgress)) << progressErrorText(pProgress);
        }
    };
    return op;
}

Operation save(bool fKillVm)
{
    Operation op{fKillVm ? "save-vm" : "save", fKillVm,
            [](World &w) {
                w.pMachine = createMachine(w, "W4");
                run(w, w.pMachine);
            },
            [](World &w) {
                ComPtr<IProgress> pProgress;
                return SUCCEEDED(w.pConsole->SaveState(pProgress.asOutParam())) && succeeded(pProgress);
            },
            [fKillVm](World &w, bool fReported) {
                // What a save reported to its caller keeps when its VM process is killed is
                // the save's own test's; here the files are whole either way.
                if (!fReported || fKillVm)
                    return;
                ComPtr<IMachine> pMachine = w.find("W4");
                ASSERT_TRUE(pMachine);
                EXPECT_EQ(stateOf(pMachine), MachineState_Saved);
                EXPECT_TRUE(fs::is_regular_file(stateFileOf(pMachine))) << stateFileOf(pMachine);
            }};
    return op;
}

Operation deleteWithFiles()
{
    Operation op{"delete", false, [](World &w) { w4WithSnapshots(w, true); },
                 [](World &w) {
                     com::SafeIfaceArray<IMedium> aMedia;
                     ComPtr<IProgress> pProgress;
                     return SUCCEEDED(w.pMachine->Unregister(CleanupMode_DetachAllReturnHardDisksOnly, aMedia.outParam()))
                         && SUCCEEDED(w.pMachine->Delete(aMedia.array(), pProgress.asOutParam())) && succeeded(pProgress);
                 },
                 [](World &w, bool fReported) {
                     if (fReported)
                         EXPECT_FALSE(fs::exists(w.vms / "W4" / "W4.quil"));
                     if (w.find("W4"))
                         return;
                     // The name is free again, or its machine's file says why not.
                     ComPtr<IMachine> pMachine;
                     fs::path const settings = w.vms / "W4" / "W4.quil";
                     HRESULT const hrc = w.pRoot->CreateMachine(com::Bstr(settings.c_str()).raw(), com::Bstr("W4").raw(),
                                                                nullptr, nullptr, FALSE, pMachine.asOutParam());
                     if (fs::exists(settings))
                         EXPECT_NE(lastErrorText().find("already exists"), std::string::npos) << lastErrorText();
                     else
                     {
                         ASSERT_EQ(S_OK, hrc) << lastErrorText();
                         EXPECT_EQ(S_OK, w.pRoot->RegisterMachine(pMachine)) << lastErrorText();
                     }
                 }};
    op.fUnregisteredMayStay = true;
    return op;
}

/** The files and folders below the folder, for a message; empty when it is not there. */
std::string listing(const fs::path &folder)
{
    std::string strList;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), itEnd; !ec && it != itEnd; it.increment(ec))
        strList += " " + it->path().string();
    return strList;
}

/** A linked clone of W4's snapshot s1, made as a client makes one: cloned, then registered. */
Operation linkedCloneRegistered()
{
    Operation op;
    op.pszName = "linked-clone-registered";
    op.pszFrom = "clone";
    op.pszTo = "registered";
    op.pszHold = "cloned";
    op.fnSetUp = [](World &w) { w4WithSnapshots(w, true); };
    op.fnRun = [](World &w) {
        ComPtr<ISnapshot> pSnapshot;
        ComPtr<IMachine> pSource, pTarget;
        if (FAILED(w.pMachine->FindSnapshot(com::Bstr("s1").raw(), pSnapshot.asOutParam()))
            || FAILED(pSnapshot->get_Machine(pSource.asOutParam()))
            || FAILED(w.pRoot->CreateMachine(com::Bstr((w.vms / "C1" / "C1.quil").c_str()).raw(), com::Bstr("C1").raw(),
                                             nullptr, nullptr, FALSE, pTarget.asOutParam())))
            return false;
        com::SafeArray<CloneOptions> options(1);
        options[0] = CloneOptions_Link;
        ComPtr<IProgress> pProgress;
        w.mark("clone");
        bool const fCloned = SUCCEEDED(pSource->CloneTo(pTarget, CloneMode_MachineState, options.array(),
                                                        pProgress.asOutParam()))
                          && succeeded(pProgress);
        w.mark("cloned");
        bool const fRegistered = fCloned && SUCCEEDED(w.pRoot->RegisterMachine(pTarget));
        w.mark("registered");
        return fRegistered;
    };
    op.fnCheck = [](World &w, bool fReported) {
        // Registered and whole (the checks before saw its files and disks), or nothing of it
        // left: no file in its folder, no image of it in W4's registry.
        fs::path const folder = w.vms / "C1";
        if (w.find("C1"))
            return;
        EXPECT_FALSE(fReported);
        EXPECT_FALSE(fs::exists(folder)) << listing(folder);
        std::set<fs::path> named;
        std::vector<std::string> missing;
        namedBy(w.vms / "W4" / "W4.quil", named, missing);
        for (const fs::path &file : named)
            EXPECT_NE(0u, file.string().find(folder.string())) << file;
        // The clone is made again.
        ComPtr<IMachine> pMachine = w.find("W4");
        ASSERT_TRUE(pMachine);
        ComPtr<IMachine> pAgain;
        linkedCloneOfS1(w, pMachine, pAgain);
    };
    return op;
}

/** Unregisters the machine handing its disks back and deletes them with its files: true for a success. */
bool deleteWithAllFiles(IMachine *pMachine)
{
    com::SafeIfaceArray<IMedium> aMedia;
    ComPtr<IProgress> pProgress;
    return SUCCEEDED(pMachine->Unregister(CleanupMode_DetachAllReturnHardDisksOnly, aMedia.outParam()))
        && SUCCEEDED(pMachine->Delete(aMedia.array(), pProgress.asOutParam())) && succeeded(pProgress);
}

/**
 * A linked clone of W4's s1 deleted with all files after W4 was: the images W4's delete kept for
 * the clone go with it, and W4's folder, which they left empty, goes too, whatever was killed.
 */
Operation cloneDeletedAfterItsSource()
{
    Operation op;
    op.pszName = "clone-deleted-after-its-source";
    op.fnSetUp = [](World &w) {
        w4WithSnapshots(w, true);
        ComPtr<IMachine> pClone;
        linkedCloneOfS1(w, w.pMachine, pClone);
        ASSERT_TRUE(pClone);
        ASSERT_TRUE(deleteWithAllFiles(w.pMachine)) << lastErrorText();
        w.pMachine = pClone;
    };
    op.fnRun = [](World &w) { return deleteWithAllFiles(w.pMachine); };
    op.fnCheck = [](World &w, bool fReported) {
        if (w.find("C1"))
        {
            EXPECT_FALSE(fReported);
            return;
        }
        EXPECT_FALSE(fs::exists(w.vms / "C1")) << listing(w.vms / "C1");
        EXPECT_FALSE(fs::exists(w.vms / "W4")) << listing(w.vms / "W4");
    };
    op.fUnregisteredMayStay = true;
    return op;
}

/**
 * C1, a linked clone of W4's s1 with the snapshots c0 and c1, deletes c0 offline (its image, on
 * W4's, merges with c1's) after W4 was deleted with all files, or unregistered and registered
 * again: C1's registry took over the images W4 held for it, the merge's parent among them.
 * Whatever was killed, every registry names only images that are there.
 */
Operation snapshotDeleteOfACloneThatTookOver(bool fSourceDeleted)
{
    Operation op;
    op.pszName = fSourceDeleted ? "clone-took-over-delete-c0-source-gone" : "clone-took-over-delete-c0";
    op.fnSetUp = [fSourceDeleted](World &w) {
        w4WithSnapshots(w, true);
        ComPtr<IMachine> pClone;
        linkedCloneOfS1(w, w.pMachine, pClone);
        ASSERT_TRUE(pClone);
        w.disksOf(pClone).current = {w.disksOf(w.pMachine).snapshots["s1"]};
        takeOffline(w, pClone, "c0", 'c');
        takeOffline(w, pClone, "c1", 'd');
        if (fSourceDeleted)
            ASSERT_TRUE(deleteWithAllFiles(w.pMachine)) << lastErrorText();
        else
            registerAgain(w, w.pMachine);
        w.pMachine = pClone;
    };
    op.fnRun = [](World &w) {
        ComPtr<IConsole> pConsole = writeConsole(w, w.pMachine);
        bool const fDone = deleteSnapshot(pConsole, w.pMachine, "c0");
        letGo(w);
        return fDone;
    };
    op.fnCheck = [](World &w, bool fReported) {
        ComPtr<IMachine> pClone = w.find("C1");
        ASSERT_TRUE(pClone);
        if (fReported)
            EXPECT_EQ(snapshotNames(pClone), std::vector<std::string>{"c1"});
    };
    return op;
}

/**
 * "Delete with all files" as the manager makes it, the media Unregister hands back passed to
 * Delete, with the points over the two calls and one between them: after the next start the
 * machine is registered and sound, and its delete can be repeated, or it is gone with every
 * file; either way its name can be created again.
 */
Operation deleteInTwoCalls()
{
    Operation op;
    op.pszName = "delete-in-two-calls";
    op.pszFrom = "unregister";
    op.pszTo = "delete-began";
    op.pszHold = "between";
    op.fnSetUp = [](World &w) { w4WithSnapshots(w, true); };
    op.fnRun = [](World &w) {
        com::SafeIfaceArray<IMedium> aMedia;
        ComPtr<IProgress> pProgress;
        w.mark("unregister");
        if (FAILED(w.pMachine->Unregister(CleanupMode_DetachAllReturnHardDisksOnly, aMedia.outParam())))
            return false;
        w.mark("between");
        bool const fBegun = SUCCEEDED(w.pMachine->Delete(aMedia.array(), pProgress.asOutParam()));
        w.mark("delete-began");
        return fBegun && succeeded(pProgress);
    };
    op.fnCheck = [](World &w, bool fReported) {
        fs::path const folder = w.vms / "W4";
        if (ComPtr<IMachine> pMachine = w.find("W4"))
        {
            EXPECT_FALSE(fReported);
            EXPECT_EQ(snapshotNames(pMachine), (std::vector<std::string>{"s0", "s1"}));
            EXPECT_TRUE(deleteWithAllFiles(pMachine)) << lastErrorText();
        }
        EXPECT_FALSE(fs::exists(folder)) << listing(folder);
        ComPtr<IMachine> pNew;
        ASSERT_EQ(S_OK, w.pRoot->CreateMachine(com::Bstr((folder / "W4.quil").c_str()).raw(), com::Bstr("W4").raw(),
                                               nullptr, nullptr, FALSE, pNew.asOutParam()))
            << lastErrorText();
        EXPECT_EQ(S_OK, w.pRoot->RegisterMachine(pNew)) << lastErrorText();
    };
    return op;
}

constexpr unsigned kcRegistrations = 30;

Operation registration()
{
    return {"registration", false, [](World &) {},
            [](World &w) {
                for (unsigned i = 0; i < kcRegistrations; i++)
                {
                    std::string const strName = "R" + std::to_string(i);
                    ComPtr<IMachine> pMachine;
                    if (FAILED(w.pRoot->CreateMachine(
                            com::Bstr((w.vms / strName / (strName + ".quil")).c_str()).raw(), com::Bstr(strName.c_str()).raw(),
                            nullptr, nullptr, FALSE, pMachine.asOutParam()))
                        || FAILED(w.pRoot->RegisterMachine(pMachine)))
                        return false;
                }
                return true;
            },
            [](World &w, bool) {
                // Every name not registered is free.
                for (unsigned i = 0; i < kcRegistrations; i++)
                {
                    std::string const strName = "R" + std::to_string(i);
                    if (w.find(strName.c_str()))
                        continue;
                    ComPtr<IMachine> pMachine;
                    ASSERT_EQ(S_OK, w.pRoot->CreateMachine(com::Bstr((w.vms / strName / (strName + ".quil")).c_str()).raw(),
                                                           com::Bstr(strName.c_str()).raw(), nullptr, nullptr, FALSE,
                                                           pMachine.asOutParam()))
                        << lastErrorText();
                    ASSERT_EQ(S_OK, w.pRoot->RegisterMachine(pMachine)) << lastErrorText();
                }
            }};
}

constexpr unsigned kcRegisteringClients = 4;
constexpr unsigned kcRegistrationsEach = 8;

/** The client processes of registrationsAtOnce: their pids, and the pipe whose end starts them. */
struct RegisteringClients
{
    std::vector<pid_t> pids;
    int fdStart = -1;
};

/** Where the output of one of the registering clients goes (".out" and ".err"). */
fs::path registeringClientOutput(const World &w, unsigned iClient)
{
    return w.folder / ("registering-" + std::to_string(iClient));
}

/** The name and outcome ("saved", "unsaved") of each registration the client reported. */
std::vector<std::pair<std::string, std::string>> registrationsReported(const World &w, unsigned iClient)
{
    std::vector<std::pair<std::string, std::string>> list;
    std::istringstream lines(readText(registeringClientOutput(w, iClient).string() + ".out"));
    for (std::string strName, strOutcome; lines >> strName;)
        if (strName != "ready" && lines >> strOutcome)
            list.emplace_back(strName, strOutcome);
    return list;
}

/**
 * Registrations from several client processes at once (quil-register-client, connected in the
 * set-up and started together): each call returns only once the global settings file holds its
 * machine, and every registration a client heard of is there after a kill.
 */
Operation registrationsAtOnce()
{
    auto const pClients = std::make_shared<RegisteringClients>();
    return {"registrations-at-once", false,
            [pClients](World &w) {
                int afd[2];
                ASSERT_EQ(0, ::pipe2(afd, O_CLOEXEC));
                pClients->pids.clear();
                for (unsigned i = 0; i < kcRegisteringClients; i++)
                {
                    std::string const strOut = registeringClientOutput(w, i).string();
                    std::string const strPrefix = "P" + std::to_string(i) + "-";
                    std::string const strCount = std::to_string(kcRegistrationsEach);
                    const char *const apszArgs[] = {QUIL_REGISTER_CLIENT_PROGRAM, w.vms.c_str(), strPrefix.c_str(),
                                                    strCount.c_str(), nullptr};
                    posix_spawn_file_actions_t actions;
                    posix_spawn_file_actions_init(&actions);
                    posix_spawn_file_actions_adddup2(&actions, afd[0], 0);
                    posix_spawn_file_actions_addopen(&actions, 1, (strOut + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                    posix_spawn_file_actions_addopen(&actions, 2, (strOut + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                    pid_t pid = -1;
                    EXPECT_EQ(0, posix_spawn(&pid, apszArgs[0], &actions, nullptr, const_cast<char *const *>(apszArgs), environ));
                    posix_spawn_file_actions_destroy(&actions);
                    if (pid > 0)
                        pClients->pids.push_back(pid);
                }
                ::close(afd[0]);
                pClients->fdStart = afd[1];
                for (unsigned i = 0; i < kcRegisteringClients; i++)
                    EXPECT_TRUE(waitUntil([&] {
                        return readText(registeringClientOutput(w, i).string() + ".out").starts_with("ready\n");
                    })) << "registering client " << i << " did not connect";
            },
            [pClients](World &w) {
                // Their standard input ends: all of them start.
                ::close(pClients->fdStart);
                pClients->fdStart = -1;
                bool fAll = pClients->pids.size() == kcRegisteringClients;
                for (pid_t pid : pClients->pids)
                    fAll = waitExit(pid) == 0 && fAll;
                for (unsigned i = 0; i < kcRegisteringClients; i++)
                {
                    auto const reported = registrationsReported(w, i);
                    fAll = fAll && reported.size() == kcRegistrationsEach;
                    for (const auto &[strName, strOutcome] : reported)
                        fAll = fAll && strOutcome == "saved";
                }
                return fAll;
            },
            [](World &w, bool) {
                for (unsigned iClient = 0; iClient < kcRegisteringClients; iClient++)
                {
                    for (const auto &[strName, strOutcome] : registrationsReported(w, iClient))
                    {
                        EXPECT_EQ("saved", strOutcome) << strName << ": the call returned before the global file held it";
                        EXPECT_TRUE(w.find(strName.c_str())) << strName << " was reported registered";
                    }
                    // Every name not registered is free.
                    for (unsigned i = 0; i < kcRegistrationsEach; i++)
                    {
                        std::string const strName = "P" + std::to_string(iClient) + "-" + std::to_string(i);
                        if (w.find(strName.c_str()))
                            continue;
                        ComPtr<IMachine> pMachine;
                        ASSERT_EQ(S_OK, w.pRoot->CreateMachine(
                                            com::Bstr((w.vms / strName / (strName + ".quil")).c_str()).raw(),
                                            com::Bstr(strName.c_str()).raw(), nullptr, nullptr, FALSE, pMachine.asOutParam()))
                            << lastErrorText();
                        ASSERT_EQ(S_OK, w.pRoot->RegisterMachine(pMachine)) << lastErrorText();
                    }
                }
            }};
}

/** Renames W4 to W5; with fOwnFolder W4 lives in a folder of another name, which stays. */
Operation rename(bool fOwnFolder)
{
    return {fOwnFolder ? "rename-in-folder" : "rename", false,
            [fOwnFolder](World &w) {
                w.pMachine = createMachine(w, "W4", fOwnFolder ? "Box" : nullptr);
                takeOffline(w, w.pMachine, "s0", '0');
            },
            [](World &w) {
                ComPtr<ISession> pWriter = w.newSession();
                ComPtr<IMachine> pSettings;
                bool const fDone = SUCCEEDED(w.pMachine->LockMachine(pWriter, LockType_Write))
                                && SUCCEEDED(pWriter->get_Machine(pSettings.asOutParam()))
                                && SUCCEEDED(pSettings->put_Name(com::Bstr("W5").raw()))
                                && SUCCEEDED(pSettings->SaveSettings());
                pSettings.setNull();
                pWriter->UnlockMachine();
                return fDone;
            },
            [](World &w, bool fReported) {
                ComPtr<IMachine> pMachine = w.find("W5");
                EXPECT_TRUE(pMachine || !fReported);
                if (!pMachine)
                    EXPECT_TRUE(w.find("W4"));
            }};
}

/** The settings file the server names for the machine. */
fs::path settingsFileOf(IMachine *pMachine)
{
    com::Bstr bstrFile;
    pMachine->get_SettingsFilePath(bstrFile.asOutParam());
    return fs::path(str(bstrFile)).lexically_normal();
}

/**
 * W4, its disk in its folder and two snapshots, renamed to W5 with the points over its save:
 * after the next start folder, file and the name inside are all W5's, or all still W4's.
 */
Operation renameWhole()
{
    Operation op;
    op.pszName = "rename-whole";
    op.pszFrom = "save";
    op.pszTo = "saved";
    op.fnSetUp = [](World &w) {
        w.pMachine = createMachine(w, "W4");
        takeOffline(w, w.pMachine, "s0", '0');
        takeOffline(w, w.pMachine, "s1", '1');
    };
    op.fnRun = [](World &w) {
        ComPtr<ISession> pWriter = w.newSession();
        ComPtr<IMachine> pSettings;
        bool fDone = SUCCEEDED(w.pMachine->LockMachine(pWriter, LockType_Write))
                  && SUCCEEDED(pWriter->get_Machine(pSettings.asOutParam()))
                  && SUCCEEDED(pSettings->put_Name(com::Bstr("W5").raw()));
        w.mark("save");
        fDone = fDone && SUCCEEDED(pSettings->SaveSettings());
        w.mark("saved");
        pSettings.setNull();
        pWriter->UnlockMachine();
        return fDone;
    };
    op.fnCheck = [](World &w, bool fReported) {
        fs::path const w4 = w.vms / "W4", w5 = w.vms / "W5";
        ComPtr<IMachine> pMachine = w.find("W5");
        if (pMachine)
        {
            EXPECT_EQ(settingsFileOf(pMachine), w5 / "W5.quil");
            EXPECT_FALSE(fs::exists(w4)) << listing(w4);
        }
        else
        {
            EXPECT_FALSE(fReported);
            pMachine = w.find("W4");
            ASSERT_TRUE(pMachine);
            EXPECT_EQ(settingsFileOf(pMachine), w4 / "W4.quil");
            EXPECT_FALSE(fs::exists(w5)) << listing(w5);
            // The new name is free.
            ComPtr<IMachine> pNew;
            EXPECT_EQ(S_OK, w.pRoot->CreateMachine(com::Bstr((w5 / "W5.quil").c_str()).raw(), com::Bstr("W5").raw(),
                                                   nullptr, nullptr, FALSE, pNew.asOutParam()))
                << lastErrorText();
        }
        EXPECT_EQ(snapshotNames(pMachine), (std::vector<std::string>{"s0", "s1"}));
    };
    return op;
}

Operation exportPackage()
{
    return {"export", false,
            [](World &w) {
                w4WithSnapshots(w);
                fs::create_directories(w.folder / "export");
            },
            [](World &w) { return exportTo(w, w.folder / "export" / "W4.ova"); },
            [](World &w, bool fReported) {
                for (const fs::directory_entry &rEntry : fs::directory_iterator(w.folder / "export"))
                {
                    std::string const strName = rEntry.path().filename().string();
                    EXPECT_TRUE(strName == "W4.ova" || strName.ends_with("-tmp")) << strName;
                }
                if (fReported)
                    EXPECT_TRUE(fs::exists(w.folder / "export" / "W4.ova"));
                // Without a whole package there, the next export to the place succeeds.
                if (fs::exists(w.folder / "export" / "W4.ova"))
                    return;
                w.pMachine = w.find("W4");
                ASSERT_TRUE(w.pMachine);
                EXPECT_TRUE(exportTo(w, w.folder / "export" / "W4.ova"));
            }};
}

Operation importPackage()
{
    return {"import", false,
            [](World &w) {
                w4WithSnapshots(w);
                ComPtr<ISystemProperties> pProperties;
                ASSERT_EQ(S_OK, w.pRoot->get_SystemProperties(pProperties.asOutParam()));
                ASSERT_EQ(S_OK, pProperties->put_DefaultMachineFolder(com::Bstr(w.vms.c_str()).raw()));
                w.package = w.folder / "W4.ova";
                ASSERT_TRUE(exportTo(w, w.package));
            },
            [](World &w) {
                ComPtr<IAppliance> pAppliance;
                ComPtr<IProgress> pProgress;
                if (FAILED(w.pRoot->CreateAppliance(pAppliance.asOutParam()))
                    || FAILED(pAppliance->Read(com::Bstr(w.package.c_str()).raw(), pProgress.asOutParam()))
                    || !succeeded(pProgress) || FAILED(pAppliance->Interpret()))
                    return false;
                pProgress.setNull();
                return SUCCEEDED(pAppliance->ImportMachines(nullptr, pProgress.asOutParam())) && succeeded(pProgress);
            },
            nullptr};
}

/** A loose image of the global registry, "Loose/<name>" beside the machines. */
ComPtr<IMedium> looseImage(World &w, const char *pszName)
{
    ComPtr<IMedium> pMedium;
    w.pRoot->FindMedium(com::Bstr((w.vms / "Loose" / pszName).c_str()).raw(), DeviceType_HardDisk, pMedium.asOutParam());
    return pMedium;
}

/** What the chain of base.qdi and its child holds: 16 MiB written into the base, 48 MiB into the child. */
DiskPattern looseChainPattern()
{
    return DiskPattern().fill(0, 16 << 20, 'b').fill(8 << 20, 48 << 20, 'c');
}

/** IMedium::MergeTo of a loose differencing image into its base, both of the global registry. */
Operation mediumMerge()
{
    Operation op;
    op.pszName = "medium-merge";
    op.cPointsTimes = 2; // the merge is over within tens of milliseconds
    op.fnSetUp = [](World &w) {
        fs::path const base = w.vms / "Loose" / "base.qdi", child = w.vms / "Loose" / "child.qdi";
        ComPtr<IMedium> pBase, pChild;
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(S_OK, w.pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr(base.c_str()).raw(), pBase.asOutParam()));
        ASSERT_EQ(S_OK, pBase->CreateBaseStorage(kcbDisk, MediumVariant_Standard, pProgress.asOutParam()));
        ASSERT_TRUE(succeeded(pProgress)) << progressErrorText(pProgress);
        writeIntoChain({base.string()}, 0, 16 << 20, 'b');
        ASSERT_EQ(S_OK, w.pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr(child.c_str()).raw(), pChild.asOutParam()));
        pProgress.setNull();
        // The parent stays read-locked while its child is made.
        ASSERT_EQ(S_OK, pBase->LockRead(nullptr));
        ASSERT_EQ(S_OK, pBase->CreateDiffStorage(pChild, MediumVariant_Standard, pProgress.asOutParam()));
        ASSERT_TRUE(succeeded(pProgress)) << progressErrorText(pProgress);
        ASSERT_EQ(S_OK, pBase->UnlockRead(nullptr));
        writeIntoChain({base.string(), child.string()}, 8 << 20, 48 << 20, 'c');
    };
    op.fnRun = [](World &w) {
        ComPtr<IMedium> const pBase = looseImage(w, "base.qdi"), pChild = looseImage(w, "child.qdi");
        ComPtr<IProgress> pProgress;
        return pBase && pChild && SUCCEEDED(pChild->MergeTo(pBase, pProgress.asOutParam())) && succeeded(pProgress);
    };
    op.fnCheck = [](World &w, bool fReported) {
        // The base holds the chain's bytes, with its child on it or alone once the merge is done.
        ComPtr<IMedium> const pBase = looseImage(w, "base.qdi");
        ASSERT_TRUE(pBase) << lastErrorText();
        com::SafeIfaceArray<IMedium> aChildren;
        ASSERT_EQ(S_OK, pBase->get_Children(aChildren.outParam()));
        if (fReported)
            EXPECT_EQ(aChildren.size(), 0u);
        std::vector<std::string> chain{(w.vms / "Loose" / "base.qdi").string()};
        if (aChildren.size() == 1)
            chain.push_back((w.vms / "Loose" / "child.qdi").string());
        std::string const strMismatch = looseChainPattern().mismatchOf(chain, kcbDisk);
        EXPECT_TRUE(strMismatch.empty()) << "the disk of " << chain.back() << " " << strMismatch;
    };
    return op;
}

/** IMedium::CreateDiffStorage of a loose differencing image on a base of the global registry, which no machine uses. */
Operation looseDifferencingImage()
{
    Operation op;
    op.pszName = "loose-differencing-image";
    op.cPointsTimes = 3; // it is over within milliseconds
    op.fnSetUp = [](World &w) {
        fs::path const base = w.vms / "Loose" / "base.qdi";
        ComPtr<IMedium> pBase;
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(S_OK, w.pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr(base.c_str()).raw(), pBase.asOutParam()));
        ASSERT_EQ(S_OK, pBase->CreateBaseStorage(kcbDisk, MediumVariant_Standard, pProgress.asOutParam()));
        ASSERT_TRUE(succeeded(pProgress)) << progressErrorText(pProgress);
        writeIntoChain({base.string()}, 0, 16 << 20, 'b');
    };
    op.fnRun = [](World &w) {
        ComPtr<IMedium> const pBase = looseImage(w, "base.qdi");
        ComPtr<IMedium> pChild;
        ComPtr<IProgress> pProgress;
        if (!pBase
            || FAILED(w.pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr((w.vms / "Loose" / "child.qdi").c_str()).raw(),
                                              pChild.asOutParam()))
            || FAILED(pBase->LockRead(nullptr)))
            return false;
        bool const fDone = SUCCEEDED(pBase->CreateDiffStorage(pChild, MediumVariant_Standard, pProgress.asOutParam()))
                        && succeeded(pProgress);
        pBase->UnlockRead(nullptr);
        return fDone;
    };
    op.fnCheck = [](World &w, bool fReported) {
        // The child is registered on its base and reads the base's bytes, or it is not there.
        ComPtr<IMedium> const pBase = looseImage(w, "base.qdi");
        ASSERT_TRUE(pBase) << lastErrorText();
        com::SafeIfaceArray<IMedium> aChildren;
        ASSERT_EQ(S_OK, pBase->get_Children(aChildren.outParam()));
        fs::path const child = w.vms / "Loose" / "child.qdi";
        if (fReported)
            EXPECT_EQ(aChildren.size(), 1u);
        EXPECT_EQ(aChildren.size() == 1, fs::exists(child));
        std::vector<std::string> chain{(w.vms / "Loose" / "base.qdi").string()};
        if (aChildren.size() == 1)
            chain.push_back(child.string());
        std::string const strMismatch = DiskPattern().fill(0, 16 << 20, 'b').mismatchOf(chain, kcbDisk);
        EXPECT_TRUE(strMismatch.empty()) << "the disk of " << chain.back() << " " << strMismatch;
    };
    return op;
}

/** Copies W4's disk into a new fixed image "Copy.qdi" in W4's folder (IMedium::CloneTo): true for a success. */
bool copyW4Disk(World &w)
{
    ComPtr<IMachine> const pMachine = w.find("W4");
    ComPtr<IMedium> pDisk, pCopy;
    ComPtr<IProgress> pProgress;
    if (!pMachine || FAILED(pMachine->GetMedium(com::Bstr("SATA").raw(), 0, 0, pDisk.asOutParam()))
        || FAILED(w.pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr((w.vms / "W4" / "Copy.qdi").c_str()).raw(),
                                          pCopy.asOutParam())))
        return false;
    w.mark("copy");
    bool const fCopied = SUCCEEDED(pDisk->CloneTo(pCopy, MediumVariant_Fixed, nullptr, pProgress.asOutParam()))
                      && succeeded(pProgress);
    w.mark("copied");
    return fCopied;
}

/**
 * A disk copied into a new image (the media manager's Copy): after the next start the copy is
 * whole and registered, or nothing of it is left; a copy to that name then works.
 */
Operation mediumCopy()
{
    Operation op;
    op.pszName = "medium-copy";
    op.pszFrom = "copy";
    op.pszTo = "copied";
    op.fnSetUp = [](World &w) { w.pMachine = createMachine(w, "W4"); };
    op.fnRun = copyW4Disk;
    op.fnCheck = [](World &w, bool fReported) {
        fs::path const copy = w.vms / "W4" / "Copy.qdi";
        ComPtr<IMedium> pCopy;
        HRESULT const hrc = w.pRoot->OpenMedium(com::Bstr(copy.c_str()).raw(), DeviceType_HardDisk, AccessMode_ReadOnly,
                                                FALSE, pCopy.asOutParam());
        if (fReported)
            EXPECT_TRUE(fs::exists(copy));
        if (fs::exists(copy))
        {
            // Registered already (the checks before found it named): opening it finds that one.
            EXPECT_EQ(S_OK, hrc) << lastErrorText();
            return;
        }
        EXPECT_TRUE(copyW4Disk(w)) << lastErrorText();
        EXPECT_TRUE(fs::exists(copy));
    };
    return op;
}

TEST_F(KilledOperationsTest, OfflineSnapshot) { runPoints(offlineSnapshot()); }
TEST_F(KilledOperationsTest, OnlineSnapshot) { runPoints(onlineSnapshot(false)); }
TEST_F(KilledOperationsTest, OnlineSnapshotVmKilled) { runPoints(onlineSnapshot(true)); }
TEST_F(KilledOperationsTest, OfflineSnapshotDeleteForward) { runPoints(snapshotDelete(false, true, false)); }
TEST_F(KilledOperationsTest, OfflineSnapshotDeleteBackward) { runPoints(snapshotDelete(false, false, false)); }
TEST_F(KilledOperationsTest, OnlineSnapshotDeleteForward) { runPoints(snapshotDelete(true, true, false)); }
TEST_F(KilledOperationsTest, OnlineSnapshotDeleteBackward) { runPoints(snapshotDelete(true, false, false)); }
TEST_F(KilledOperationsTest, OnlineSnapshotDeleteForwardVmKilled) { runPoints(snapshotDelete(true, true, true)); }
TEST_F(KilledOperationsTest, OnlineSnapshotDeleteBackwardVmKilled) { runPoints(snapshotDelete(true, false, true)); }
TEST_F(KilledOperationsTest, OnlineSnapshotDeleteUnderALinkedClone) { runPoints(snapshotDeleteUnderALinkedClone(false)); }
TEST_F(KilledOperationsTest, OnlineSnapshotDeleteUnderALinkedCloneThatTookOverVmKilled)
{
    runPoints(snapshotDeleteUnderALinkedClone(true, true));
}
TEST_F(KilledOperationsTest, OnlineSnapshotDeleteUnderALinkedCloneVmKilled)
{
    runPoints(snapshotDeleteUnderALinkedClone(true));
}
TEST_F(KilledOperationsTest, SnapshotDeleteOfACloneThatTookOverItsSourcesImages)
{
    for (bool const fSourceDeleted : {false, true})
        runPoints(snapshotDeleteOfACloneThatTookOver(fSourceDeleted));
}
TEST_F(KilledOperationsTest, Restore) { runPoints(restore()); }
TEST_F(KilledOperationsTest, FullClone) { runPoints(clone(false)); }
TEST_F(KilledOperationsTest, LinkedClone) { runPoints(clone(true)); }
TEST_F(KilledOperationsTest, LinkedCloneRegisteredByItsClient) { runPoints(linkedCloneRegistered()); }
TEST_F(KilledOperationsTest, FullCloneStoppedBySignal) { runPoints(clone(false, SIGTERM)); }
TEST_F(KilledOperationsTest, Save) { runPoints(save(false)); }
TEST_F(KilledOperationsTest, SaveVmKilled) { runPoints(save(true)); }
TEST_F(KilledOperationsTest, DeleteWithAllFiles) { runPoints(deleteWithFiles()); }
TEST_F(KilledOperationsTest, DeleteWithAllFilesInItsTwoCalls) { runPoints(deleteInTwoCalls()); }
TEST_F(KilledOperationsTest, LinkedCloneDeletedAfterItsSource) { runPoints(cloneDeletedAfterItsSource()); }
TEST_F(KilledOperationsTest, Registration) { runPoints(registration()); }
TEST_F(KilledOperationsTest, RegistrationsAtOnceFromSeveralClients) { runPoints(registrationsAtOnce()); }
TEST_F(KilledOperationsTest, Rename) { runPoints(rename(false)); }
TEST_F(KilledOperationsTest, RenameInAFolderOfItsOwn) { runPoints(rename(true)); }
TEST_F(KilledOperationsTest, RenameOverItsSave) { runPoints(renameWhole()); }
TEST_F(KilledOperationsTest, Export) { runPoints(exportPackage()); }
TEST_F(KilledOperationsTest, Import) { runPoints(importPackage()); }
TEST_F(KilledOperationsTest, MediumMerge) { runPoints(mediumMerge()); }
TEST_F(KilledOperationsTest, LooseDifferencingImage) { runPoints(looseDifferencingImage()); }
TEST_F(KilledOperationsTest, MediumCopy) { runPoints(mediumCopy()); }

// ---- Records the next start keeps, finishes later or never sees ------------------------------

/** The names of the records of that operation in the home folder's "Unfinished" folder. */
std::vector<std::string> recordsOf(World &w, const char *pszOperation)
{
    std::vector<std::string> list;
    std::error_code ec;
    for (fs::directory_iterator it(w.folder / "home" / "Unfinished", ec), itEnd; !ec && it != itEnd; it.increment(ec))
        if (it->is_regular_file() && it->path().filename().string().starts_with(std::string(pszOperation) + "-")
            && !it->path().filename().string().ends_with("-tmp"))
            list.push_back(it->path().filename().string());
    return list;
}

/** The registered machine of that settings file, accessible or not. */
ComPtr<IMachine> machineAt(World &w, const fs::path &settings)
{
    com::SafeIfaceArray<IMachine> aMachines;
    EXPECT_EQ(S_OK, w.pRoot->get_Machines(aMachines.outParam()));
    for (size_t i = 0; i < aMachines.size(); i++)
    {
        com::Bstr bstrFile;
        aMachines[i]->get_SettingsFilePath(bstrFile.asOutParam());
        if (str(bstrFile) == settings.string())
            return ComPtr<IMachine>(aMachines[i]);
    }
    return ComPtr<IMachine>();
}

/** The machine with six offline snapshots s1 to s6, data on both sides of each. */
void m1WithSixSnapshots(World &w)
{
    w.pMachine = createMachine(w, "M1");
    for (char ch = '1'; ch <= '6'; ch++)
        takeOffline(w, w.pMachine, (std::string("s") + ch).c_str(), ch);
}

/** Starts the machine in a VM process of the server and powers it down again. */
void startAndPowerDown(World &w, IMachine *pMachine)
{
    run(w, pMachine);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, w.pConsole->PowerDown(pProgress.asOutParam())) << lastErrorText();
    EXPECT_TRUE(succeeded(pProgress)) << progressErrorText(pProgress);
    letGo(w);
    EXPECT_TRUE(waitUntil([&] { return sessionOf(pMachine) == SessionState_Unlocked; }));
    w.pLaunch.setNull();
    EXPECT_TRUE(waitUntil([&] { return processGone(w.pidVm); }));
    w.pidVm = -1;
}

/**
 * DeleteSnapshot of s3 on a worker thread, the server (or with fStopVm the VM process first,
 * by SIGSTOP) ended fDelay after the deletion's record appeared: whether a record was left. The
 * VM process is the caller's to continue.
 */
bool deleteS3AndKill(World &w, std::chrono::microseconds delay, bool fOnline, bool fStopVm = false)
{
    pid_t const pidServer = serverPid();
    std::atomic<bool> fDone{false};
    std::thread worker([&] {
        ComPtr<IConsole> pConsole = fOnline ? w.pConsole : writeConsole(w, w.pMachine);
        deleteSnapshot(pConsole, w.pMachine, "s3");
        fDone = true;
    });
    // Looked for closely: a deletion may run only a few milliseconds.
    auto const tsEnd = std::chrono::steady_clock::now() + kTestWaitGuard;
    while (!fDone && recordsOf(w, "snapshot-delete").empty() && std::chrono::steady_clock::now() < tsEnd)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    std::this_thread::sleep_for(delay);
    if (fStopVm)
        ::kill(w.pidVm, SIGSTOP);
    ::kill(pidServer, SIGKILL);
    worker.join();
    EXPECT_TRUE(waitUntil([&] { return processGone(pidServer); }));
    w.forget();
    return !recordsOf(w, "snapshot-delete").empty();
}

/** How long a deletion of s3 runs from its record's appearance to its end, measured once. */
std::chrono::microseconds measureDeleteS3(World &w)
{
    std::chrono::steady_clock::time_point tsRecord{};
    std::atomic<bool> fDone{false};
    std::thread worker([&] {
        ComPtr<IConsole> pConsole = writeConsole(w, w.pMachine);
        EXPECT_TRUE(deleteSnapshot(pConsole, w.pMachine, "s3"));
        letGo(w);
        fDone = true;
    });
    while (!fDone && recordsOf(w, "snapshot-delete").empty())
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    tsRecord = std::chrono::steady_clock::now();
    worker.join();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - tsRecord);
}

/** Whether the machine's settings file on disk still lists the snapshot of that name. */
bool listsSnapshot(const fs::path &settings, const char *pszName)
{
    com::Utf8Str const strPath(settings.c_str());
    settings::MachineConfigFile const file(&strPath);
    std::function<bool(const std::list<settings::Snapshot> &)> fnFind = [&](const std::list<settings::Snapshot> &ll) {
        for (const settings::Snapshot &rSnapshot : ll)
            if (rSnapshot.strName == pszName || fnFind(rSnapshot.llChildSnapshots))
                return true;
        return false;
    };
    return fnFind(file.llFirstSnapshot);
}

enum class FirstStart
{
    FolderAway,
    FileSizeLimit
};

/** Records a start must keep, finish later or retire, through kills and restarts. */
class KeptRecordsTest : public KilledOperationsTest
{
protected:
    /** Ends the world after a run that passed; keeps it for a look after one that failed. */
    void endOrKeep(World &w)
    {
        if (!HasFailure())
            return endWorld(w);
        ADD_FAILURE() << "left for a look: " << w.folder;
        w.forget();
        m_fKeep = true;
    }
    /**
     * A start with the folder away (it answers, its records read, and ends), then one with the
     * folder back: the records left between them, by their files' names.
     */
    std::vector<std::string> startWithFolderAway(World &w, const fs::path &folder)
    {
        fs::path const away = folder.parent_path() / (folder.filename().string() + "-away");
        fs::rename(folder, away);
        w.connect();
        std::vector<std::string> left;
        for (const char *pszOperation : {"delete", "clone", "snapshot", "snapshot-delete"})
            for (const std::string &strRecord : recordsOf(w, pszOperation))
                left.push_back(strRecord);
        killServer(w, SIGTERM);
        fs::rename(away, folder);
        w.connect();
        return left;
    }

    /** A snapshot's deletion killed, then a start that cannot finish it, then one that can. */
    void runUnfinishableDeletion(FirstStart enmStart)
    {
        char const *const pszStart = enmStart == FirstStart::FolderAway ? "folder-away" : "size-limit";
        std::chrono::microseconds cUs;
        {
            World w;
            newWorld(w, std::string("delete-s3-") + pszStart + "-measured");
            m1WithSixSnapshots(w);
            ASSERT_FALSE(HasFatalFailure());
            cUs = measureDeleteS3(w);
            endWorld(w);
        }
        unsigned const cPoints = killPoints();
        unsigned cLeft = 0, cToFinish = 0;
        // A kill can come once the deletion's settings file is written, when only its record is
        // left to retire (on a busy host even at the last point): further points at the first
        // one's delay then, until a kill left the deletion itself to the next start.
        for (unsigned i = 0; (i < cPoints || (cToFinish == 0 && i < 4 * cPoints)) && !m_fKeep; i++)
        {
            SCOPED_TRACE(testing::Message() << pszStart << " point " << i);
            World w;
            newWorld(w, std::string("delete-s3-") + pszStart + "-" + std::to_string(i));
            m1WithSixSnapshots(w);
            ASSERT_FALSE(HasFatalFailure());
            // Over the first half of the deletion, where its merges run.
            unsigned const iAt = i < cPoints ? i : 0;
            if (!deleteS3AndKill(w, std::chrono::microseconds(cUs.count() * (2 * iAt + 1) / (4 * cPoints)), false))
            {
                w.connect();
                EXPECT_EQ(violations(w, Operation{}), std::vector<std::string>{});
                endWorld(w);
                continue;
            }
            ++cLeft;
            fs::path const folder = w.vms / "M1", away = w.vms / "M1-away";
            // The deletion still to be written into the settings file: a start under the limit
            // cannot write it. Once it is written the start only retires the record (no write).
            bool const fToFinish = enmStart == FirstStart::FolderAway || listsSnapshot(folder / "M1.quil", "s3");
            if (fToFinish)
                ++cToFinish;
            else
                std::cout << pszStart << " point " << i << ": killed once the deletion's settings were written\n";

            // A start that cannot finish the deletion keeps its record, and the machine says why.
            if (enmStart == FirstStart::FolderAway)
            {
                fs::rename(folder, away);
                w.connect();
            }
            else
                connectWithFileSizeLimit(w, 4096);
            ASSERT_FALSE(HasFatalFailure());
            ComPtr<IMachine> pMachine = machineAt(w, folder / "M1.quil");
            ASSERT_TRUE(pMachine);
            if (!fToFinish)
            {
                // Only the record was left: the start under the limit retires it.
                EXPECT_TRUE(accessible(pMachine)) << accessErrorOf(pMachine);
                EXPECT_EQ(recordsOf(w, "snapshot-delete"), std::vector<std::string>{});
            }
            else
            {
                EXPECT_FALSE(accessible(pMachine));
                std::string const strWhy = accessErrorOf(pMachine);
                EXPECT_NE(std::string::npos, strWhy.find("The deletion of a snapshot of the machine in '")) << strWhy;
                EXPECT_NE(std::string::npos, strWhy.find("could not be finished")) << strWhy;
                EXPECT_EQ(recordsOf(w, "snapshot-delete").size(), 1u);
            }
            if (enmStart == FirstStart::FolderAway && i % 2)
            {
                // The folder back, a look at the machine's accessibility finishes it.
                fs::rename(away, folder);
                EXPECT_TRUE(accessible(pMachine)) << accessErrorOf(pMachine);
                pMachine.setNull();
            }
            else
            {
                // The next start finishes it.
                pMachine.setNull();
                killServer(w);
                ASSERT_FALSE(HasFatalFailure());
                if (enmStart == FirstStart::FolderAway)
                    fs::rename(away, folder);
                w.connect();
            }

            // The machine is sound, starts, and deletes its snapshots.
            EXPECT_EQ(violations(w, Operation{}), std::vector<std::string>{});
            EXPECT_EQ(recordsOf(w, "snapshot-delete"), std::vector<std::string>{});
            w.pMachine = w.find("M1");
            ASSERT_TRUE(w.pMachine);
            startAndPowerDown(w, w.pMachine);
            ComPtr<IConsole> pConsole = writeConsole(w, w.pMachine);
            EXPECT_TRUE(deleteSnapshot(pConsole, w.pMachine, "s5")) << snapshotNames(w.pMachine).size();
            letGo(w);
            endOrKeep(w);
        }
        std::cout << pszStart << ": " << cLeft << " kills left the deletion's record, " << cToFinish
                  << " of them the deletion to finish\n";
        EXPECT_GT(cToFinish, 0u) << pszStart << ": no kill left the deletion to the next start";
    }
};

TEST_F(KeptRecordsTest, ASnapshotDeletionAStartWithoutTheMachinesFolderCannotFinishIsFinishedLater)
{
    runUnfinishableDeletion(FirstStart::FolderAway);
}
TEST_F(KeptRecordsTest, ASnapshotDeletionAStartWithAFileSizeLimitCannotFinishIsFinishedLater)
{
    runUnfinishableDeletion(FirstStart::FileSizeLimit);
}

TEST_F(KeptRecordsTest, AVmProcessThatDoesNotEndHoldsOnlyItsOwnMachine)
{
    unsigned const cPoints = killPoints();
    unsigned cLeft = 0;
    for (unsigned i = 0; i < cPoints && !m_fKeep; i++)
    {
        SCOPED_TRACE(testing::Message() << "point " << i);
        World w;
        newWorld(w, "stopped-vm-" + std::to_string(i));
        ComPtr<IMachine> pOther = createMachine(w, "M2");
        m1WithSixSnapshots(w);
        ASSERT_FALSE(HasFatalFailure());
        run(w, w.pMachine);
        ASSERT_FALSE(HasFatalFailure());
        pid_t const pidVm = w.pidVm;
        // Whatever happens below, the stopped process goes on and ends.
        struct Continue
        {
            pid_t pid;
            ~Continue() { ::kill(pid, SIGCONT); }
        } const resume{pidVm};
        pOther.setNull();
        if (!deleteS3AndKill(w, std::chrono::microseconds(500 * i), true, true))
        {
            ::kill(pidVm, SIGCONT);
            EXPECT_TRUE(waitUntil([&] { return processGone(pidVm); }));
            endWorld(w);
            continue;
        }

        ++cLeft;
        // The next server answers at once: the other machine is there, this one says why it waits.
        auto const tsStart = std::chrono::steady_clock::now();
        w.connect();
        com::SafeIfaceArray<IMachine> aMachines;
        EXPECT_EQ(S_OK, w.pRoot->get_Machines(aMachines.outParam()));
        auto const cMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tsStart);
        EXPECT_LT(cMs.count(), 20000) << "the next server's first answer took " << cMs.count() << " ms";
        std::cout << "point " << i << ": the next server's first answer took " << cMs.count() << " ms\n";
        EXPECT_EQ(aMachines.size(), 2u);
        ComPtr<IMachine> pM2 = w.find("M2"), pM1 = machineAt(w, w.vms / "M1" / "M1.quil");
        ASSERT_TRUE(pM1 && pM2);
        EXPECT_TRUE(accessible(pM2));
        EXPECT_FALSE(accessible(pM1));
        std::string const strWhy = accessErrorOf(pM1);
        EXPECT_NE(std::string::npos, strWhy.find("is being finished: the VM process of that server still holds the machine"))
            << strWhy;

        // Once the process ends, the server finishes the deletion and reads the machine by
        // itself (its name is there without a look at its accessibility).
        ::kill(pidVm, SIGCONT);
        EXPECT_TRUE(waitUntil([&] { return processGone(pidVm); }));
        EXPECT_TRUE(waitUntil([&] {
            com::Bstr bstrName;
            return SUCCEEDED(pM1->get_Name(bstrName.asOutParam())) && str(bstrName) == "M1";
        })) << accessErrorOf(pM1);
        EXPECT_TRUE(accessible(pM1));
        pM1.setNull();
        pM2.setNull();
        aMachines.setNull();
        w.pidVm = -1;
        EXPECT_EQ(violations(w, Operation{}), std::vector<std::string>{});
        w.pMachine = w.find("M1");
        ASSERT_TRUE(w.pMachine);
        startAndPowerDown(w, w.pMachine);
        endOrKeep(w);
    }
    std::cout << cLeft << " of " << cPoints << " kills left the deletion's record with its VM process stopped\n";
    EXPECT_GT(cLeft, 0u) << "no kill left a record";
}

/** Adds data disks in the machine's folder at SATA ports 1 to c. */
void addDataDisks(World &w, IMachine *pMachine, const char *pszName, unsigned c)
{
    ComPtr<ISession> pWriter = w.newSession();
    ASSERT_EQ(S_OK, pMachine->LockMachine(pWriter, LockType_Write)) << lastErrorText();
    ComPtr<IMachine> pSettings;
    ASSERT_EQ(S_OK, pWriter->get_Machine(pSettings.asOutParam()));
    for (unsigned i = 1; i <= c; i++)
    {
        ComPtr<IMedium> pDisk;
        ComPtr<IProgress> pProgress;
        fs::path const disk = w.vms / pszName / (std::string(pszName) + "-data" + std::to_string(i) + ".qdi");
        ASSERT_EQ(S_OK, w.pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr(disk.c_str()).raw(), pDisk.asOutParam()));
        ASSERT_EQ(S_OK, pDisk->CreateBaseStorage(kcbDisk, MediumVariant_Standard, pProgress.asOutParam()));
        ASSERT_TRUE(succeeded(pProgress)) << progressErrorText(pProgress);
        ASSERT_EQ(S_OK, pSettings->AttachDevice(com::Bstr("SATA").raw(), LONG(i), 0, DeviceType_HardDisk, pDisk))
            << lastErrorText();
    }
    ASSERT_EQ(S_OK, pSettings->SaveSettings()) << lastErrorText();
    ASSERT_EQ(S_OK, pWriter->UnlockMachine());
}

/** The files below the folder. */
std::set<std::string> filesBelow(const fs::path &folder)
{
    std::set<std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), itEnd; !ec && it != itEnd; it.increment(ec))
        if (it->is_regular_file())
            files.insert(it->path().string());
    return files;
}

TEST_F(KeptRecordsTest, ACancelledDeleteWithAllFilesLeavesWhatItKept)
{
    unsigned const cPoints = killPoints();
    unsigned cCancelled = 0;
    for (unsigned i = 0; i < cPoints && !m_fKeep; i++)
    {
        SCOPED_TRACE(testing::Message() << "run " << i);
        World w;
        newWorld(w, "cancelled-delete-" + std::to_string(i));
        w.pMachine = createMachine(w, "D");
        addDataDisks(w, w.pMachine, "D", 3);
        ASSERT_FALSE(HasFatalFailure());
        // The logs of a machine that ran once.
        fs::path const settings = w.vms / "D" / "D.quil";
        fs::create_directories(w.vms / "D" / "Logs");
        std::ofstream(w.vms / "D" / "Logs" / "Quil.log") << "a run's log";

        com::SafeIfaceArray<IMedium> aMedia;
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(S_OK, w.pMachine->Unregister(CleanupMode_DetachAllReturnHardDisksOnly, aMedia.outParam()));
        ASSERT_EQ(S_OK, w.pMachine->Delete(aMedia.array(), pProgress.asOutParam())) << lastErrorText();
        pProgress->Cancel();
        if (succeeded(pProgress))
        {
            // Too late: all of it is gone.
            EXPECT_EQ(filesBelow(w.vms), std::set<std::string>{});
            endWorld(w);
            continue;
        }
        ++cCancelled;
        std::set<std::string> const kept = filesBelow(w.vms);
        EXPECT_TRUE(kept.count(settings.string()));
        aMedia.setNull();
        pProgress.setNull();

        // The next start leaves them, as does the start after a kill of the server that registered them again.
        killServer(w, SIGTERM);
        ASSERT_FALSE(HasFatalFailure());
        w.connect();
        EXPECT_EQ(filesBelow(w.vms), kept);
        ComPtr<IMachine> pMachine;
        ASSERT_EQ(S_OK, w.pRoot->OpenMachine(com::Bstr(settings.c_str()).raw(), pMachine.asOutParam())) << lastErrorText();
        ASSERT_EQ(S_OK, w.pRoot->RegisterMachine(pMachine)) << lastErrorText();
        pMachine.setNull();
        killServer(w);
        ASSERT_FALSE(HasFatalFailure());
        w.connect();
        std::set<std::string> const after = filesBelow(w.vms);
        for (const std::string &strFile : kept)
            EXPECT_TRUE(after.count(strFile)) << strFile;
        EXPECT_TRUE(w.find("D"));
        EXPECT_EQ(recordsOf(w, "delete"), std::vector<std::string>{});
        endOrKeep(w);
    }
    std::cout << cCancelled << " of " << cPoints << " deletions were cancelled\n";
    EXPECT_GT(cCancelled, 0u) << "no cancel came in time";
}

// A client killed while its offline deletion of a Saved machine's snapshot runs (a manager's
// snapshot pane holds the write lock for as long): the deletion goes on without it and the
// session ends with it; the machine stays Saved with its state file, the snapshot deleted or
// still there, here and for the next server, and it restores.
TEST_F(KilledOperationsTest, ClientKilledDuringAnOfflineDeleteOfASavedMachine)
{
    World w;
    newWorld(w, "client-killed-delete");
    ASSERT_FALSE(HasFatalFailure());
    w4WithSnapshots(w, true);
    ASSERT_FALSE(HasFatalFailure());
    // A deletion timed without a kill (s0 goes), and a snapshot in its place.
    auto const tsStart = std::chrono::steady_clock::now();
    ASSERT_TRUE(deleteSnapshot(writeConsole(w, w.pMachine), w.pMachine, "s0"));
    auto const deletion = std::chrono::steady_clock::now() - tsStart;
    letGo(w);
    takeOffline(w, w.pMachine, "t0", 'a');
    ASSERT_FALSE(HasFatalFailure());
    run(w, w.pMachine);
    ASSERT_FALSE(HasFatalFailure());
    saveAndLetGo(w);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(MachineState_Saved, stateOf(w.pMachine));
    std::string const strStateFile = stateFileOf(w.pMachine);
    ASSERT_TRUE(fs::is_regular_file(strStateFile)) << strStateFile;
    fs::path const settings = w.vms / "W4" / "W4.quil";

    unsigned cLost = 0;
    for (int iPoint = 0; iPoint < 20; iPoint++)
    {
        auto const delay = std::chrono::duration_cast<std::chrono::microseconds>(deletion * 3 / 2 * iPoint / 19);
        SCOPED_TRACE(testing::Message() << "killed " << delay.count() << " us after DeleteSnapshot returned");
        std::vector<std::string> names = snapshotNames(w.pMachine);
        if (names.size() < 2)
        {
            std::string const strName = "t" + std::to_string(iPoint + 1);
            takeOffline(w, w.pMachine, strName.c_str(), char('b' + iPoint));
            ASSERT_FALSE(HasFatalFailure());
            names = snapshotNames(w.pMachine);
        }
        std::string const strRun = "holder" + std::to_string(iPoint);
        pid_t const pid = startProgram(QUIL_LOCK_HOLDER_PROGRAM, {"W4", "delete", names.front(), std::to_string(delay.count())},
                                       w.folder / strRun);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(128 + SIGKILL, waitExit(pid)) << readText(w.folder / (strRun + ".err"));
        // The session ends once the deletion is over.
        EXPECT_TRUE(waitUntil([&] { return sessionOf(w.pMachine) == SessionState_Unlocked; }, std::chrono::minutes(1)));
        bool const fKept = stateOf(w.pMachine) == MachineState_Saved && stateFileOf(w.pMachine) == strStateFile
                        && fs::is_regular_file(strStateFile) && readText(settings).find("stateFile=") != std::string::npos;
        if (!fKept)
            ++cLost;
        EXPECT_TRUE(fKept) << "state " << stateOf(w.pMachine) << ", file '" << stateFileOf(w.pMachine) << "'";
        std::vector<std::string> const after = snapshotNames(w.pMachine);
        EXPECT_TRUE(after == names || after == std::vector<std::string>(names.begin() + 1, names.end()))
            << testing::PrintToString(after);
        if (HasFatalFailure())
            break;
    }
    EXPECT_EQ(0u, cLost) << "saved states lost of 20";

    // The next server finds the same, and the machine restores.
    pid_t const pidServer = serverPid();
    ASSERT_GT(pidServer, 0);
    w.forget();
    ::kill(pidServer, SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return processGone(pidServer); }));
    w.connect();
    ASSERT_FALSE(HasFatalFailure());
    for (const std::string &strViolation : violations(w, Operation{}))
        ADD_FAILURE() << strViolation;
    w.pMachine = w.find("W4");
    ASSERT_TRUE(w.pMachine);
    EXPECT_EQ(MachineState_Saved, stateOf(w.pMachine));
    EXPECT_EQ(strStateFile, stateFileOf(w.pMachine));
    run(w, w.pMachine);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ("", stateFileOf(w.pMachine)); // restored: the state is the running machine's now
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, w.pConsole->PowerDown(pProgress.asOutParam())) << lastErrorText();
    EXPECT_TRUE(succeeded(pProgress));
    letGo(w);
    if (!HasFailure())
        endWorld(w);
    else
        m_fKeep = true;
}

// A client killed between the two calls of "delete with all files" (a manager that dies after
// its Unregister), the machine held by no other client or by the test too, and a client killed at
// points during its Unregister: the server registers the machine again with its files at once,
// and however it ends afterwards (stopped or killed once that is done, or killed at points right
// after the client's death) the next server lists the machine whole; its delete can be repeated
// and its name is free afterwards.
TEST_F(KilledOperationsTest, ClientKilledBetweenTheTwoCallsOfADeleteWithAllFiles)
{
    struct Ending
    {
        int iSignal;
        /** The server's end this long after the client's; max: once the machine is registered again. */
        std::chrono::milliseconds delay;
        /** The test holds the machine object too. */
        bool fHeldByTheTest;
        /** The client kills itself this long after it began its Unregister; -1: once it returned. */
        long cUsClientKill = -1;
    };
    constexpr auto kOnceRegistered = std::chrono::milliseconds::max();
    std::vector<Ending> endings = {{SIGTERM, kOnceRegistered, false}, {SIGKILL, kOnceRegistered, false},
                                   {SIGTERM, kOnceRegistered, true}, {SIGKILL, kOnceRegistered, true}};
    for (unsigned i = 0; i < killPoints(); i++)
    {
        endings.push_back({SIGKILL, std::chrono::milliseconds(i * 20), i % 2 == 1});
        endings.push_back({SIGKILL, kOnceRegistered, i % 2 == 0, long(i) * 4000});
    }
    unsigned iRun = 0;
    for (const Ending &ending : endings)
    {
        SCOPED_TRACE(testing::Message() << "the server " << (ending.iSignal == SIGKILL ? "killed" : "stopped") << " "
                                        << (ending.delay == kOnceRegistered ? std::string("once W4 was registered again")
                                                                            : std::to_string(ending.delay.count())
                                                                                  + " ms after the client")
                                        << (ending.fHeldByTheTest ? ", W4 held by the test" : "")
                                        << (ending.cUsClientKill >= 0 ? ", the client killed "
                                                                            + std::to_string(ending.cUsClientKill)
                                                                            + " us into its Unregister"
                                                                      : std::string()));
        World w;
        newWorld(w, "client-killed-between-" + std::to_string(iRun++));
        ASSERT_FALSE(HasFatalFailure());
        w4WithSnapshots(w, true);
        ASSERT_FALSE(HasFatalFailure());
        if (!ending.fHeldByTheTest)
            w.pMachine.setNull();
        fs::path const out = w.folder / "unregistering";
        std::vector<std::string> args{"W4", "unregister"};
        if (ending.cUsClientKill >= 0)
            args.push_back(std::to_string(ending.cUsClientKill));
        pid_t const pid = startProgram(QUIL_LOCK_HOLDER_PROGRAM, args, out);
        ASSERT_GT(pid, 0);
        if (ending.cUsClientKill < 0)
        {
            EXPECT_TRUE(waitUntil([&] { return readText(out.string() + ".out").starts_with("unregistered "); }))
                << readText(out.string() + ".out") << readText(out.string() + ".err");
            EXPECT_FALSE(w.find("W4"));
            ::kill(pid, SIGKILL);
        }
        EXPECT_EQ(128 + SIGKILL, waitExit(pid)) << readText(out.string() + ".err");
        pid_t const pidServer = serverPid();
        ASSERT_GT(pidServer, 0);
        if (ending.delay == kOnceRegistered)
            EXPECT_TRUE(waitUntil([&] { return bool(w.find("W4")); })) << "W4 was not registered again";
        else
            std::this_thread::sleep_for(ending.delay);
        w.forget();
        ::kill(pidServer, ending.iSignal);
        ASSERT_TRUE(waitUntil([&] { return processGone(pidServer); }, std::chrono::minutes(1)));
        w.connect();
        ASSERT_FALSE(HasFatalFailure());
        std::vector<std::string> list = violations(w, Operation{});
        if (list.empty())
            list = diskViolations(w);
        for (const std::string &strViolation : list)
            ADD_FAILURE() << strViolation;
        w.pMachine = w.find("W4");
        EXPECT_TRUE(w.pMachine) << "W4 is not registered";
        if (list.empty() && w.pMachine)
            deleteInTwoCalls().fnCheck(w, false);
        if (!HasFailure())
            endWorld(w);
        else
        {
            ADD_FAILURE() << "left for a look: " << w.folder;
            w.forget();
            m_fKeep = true;
            break;
        }
    }
}

// W4 and C1, a linked clone of its s1 with a snapshot of its own, deleted with all files at the
// same moment by two clients, no fault, ten times over: both go with every file, or one is
// refused and stays registered, its delete then working alone; nothing is left named by nothing.
TEST_F(KilledOperationsTest, ALinkedCloneAndItsSourceDeletedAtOnce)
{
    World w;
    newWorld(w, "clone-and-source-deleted-at-once");
    ASSERT_FALSE(HasFatalFailure());
    for (int iRun = 0; iRun < 10; iRun++)
    {
        SCOPED_TRACE(testing::Message() << "run " << iRun);
        w4WithSnapshots(w, true);
        ASSERT_FALSE(HasFatalFailure());
        ComPtr<IMachine> pClone;
        linkedCloneOfS1(w, w.pMachine, pClone);
        ASSERT_TRUE(pClone);
        takeOffline(w, pClone, "c0", 'c');
        ASSERT_FALSE(HasFatalFailure());
        ComPtr<IMachine> apMachines[2] = {w.pMachine, pClone};
        bool afDeleted[2] = {false, false};
        std::thread other([&] { afDeleted[1] = deleteWithAllFiles(apMachines[1]); });
        afDeleted[0] = deleteWithAllFiles(apMachines[0]);
        other.join();
        for (int i = 0; i < 2; i++)
            if (!afDeleted[i])
            {
                // Refused: registered still, and its delete works now.
                ComPtr<IMachine> pFound = w.find(i ? "C1" : "W4");
                ASSERT_TRUE(pFound) << (i ? "C1" : "W4") << " was neither deleted nor kept";
                EXPECT_TRUE(deleteWithAllFiles(pFound)) << lastErrorText();
            }
        EXPECT_FALSE(fs::exists(w.vms / "W4")) << listing(w.vms / "W4");
        EXPECT_FALSE(fs::exists(w.vms / "C1")) << listing(w.vms / "C1");
        com::SafeIfaceArray<IMedium> disks;
        ASSERT_EQ(S_OK, w.pRoot->get_HardDisks(disks.outParam()));
        EXPECT_EQ(0u, disks.size());
        for (const std::string &strViolation : violations(w, Operation{}))
            ADD_FAILURE() << strViolation;
        w.disks.clear();
        if (HasFailure())
            break;
    }
    if (!HasFailure())
        endWorld(w);
    else
        m_fKeep = true;
}

// A start from the saved state, QuilSVC killed the moment the state file goes and, in a second
// run, the moment the settings file is replaced: after the restart the machine is Saved with its
// file, or at rest with no state file named and none left, and it starts.
TEST_F(KilledOperationsTest, StartFromTheSavedStateKilledAsItsStateFileIsHandedOver)
{
    struct Moment
    {
        const char *pszName;
        bool fStateFileGone;
    };
    for (const Moment &rMoment : {Moment{"state-file-gone", true}, Moment{"settings-replaced", false}})
    {
        SCOPED_TRACE(rMoment.pszName);
        World w;
        newWorld(w, std::string("start-saved-") + rMoment.pszName);
        ASSERT_FALSE(HasFatalFailure());
        w.pMachine = createMachine(w, "W4");
        run(w, w.pMachine);
        ASSERT_FALSE(HasFatalFailure());
        saveAndLetGo(w);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitUntil([&] { return processGone(w.pidVm); }));
        w.pidVm = -1;
        fs::path const state = stateFileOf(w.pMachine), settings = w.vms / "W4" / "W4.quil";
        ASSERT_TRUE(fs::is_regular_file(state)) << state;

        // Watched closely: the server is killed as soon as the file changes.
        fs::path const watched = rMoment.fStateFileGone ? state : settings;
        int const fdWatch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(fdWatch, 0);
        uint32_t const fEvent = rMoment.fStateFileGone ? IN_DELETE : IN_MOVED_TO;
        ASSERT_GE(::inotify_add_watch(fdWatch, watched.parent_path().c_str(), fEvent), 0);
        pid_t const pidServer = serverPid();
        ASSERT_GT(pidServer, 0);
        std::atomic<bool> fEnded{false};
        std::atomic<pid_t> pidVm{-1};
        std::thread worker([&] {
            ComPtr<ISession> pLaunch = w.newSession();
            ComPtr<IProgress> pLaunchProgress;
            ULONG uPid = 0;
            if (SUCCEEDED(w.pMachine->LaunchVMProcess(pLaunch, com::Bstr("headless").raw(), com::Bstr("").raw(),
                                                      pLaunchProgress.asOutParam())))
            {
                if (SUCCEEDED(w.pMachine->get_SessionPid(&uPid)) && uPid)
                    pidVm = pid_t(uPid);
                succeeded(pLaunchProgress);
            }
            fEnded = true;
        });
        bool fSeen = false;
        auto const tsEnd = std::chrono::steady_clock::now() + kTestWaitGuard;
        while (!fSeen && !fEnded && std::chrono::steady_clock::now() < tsEnd)
        {
            pollfd pfd = {fdWatch, POLLIN, 0};
            if (::poll(&pfd, 1, 100) <= 0)
                continue;
            alignas(inotify_event) char abEvents[4096];
            ssize_t const cb = ::read(fdWatch, abEvents, sizeof(abEvents));
            for (ssize_t off = 0; off < cb && !fSeen;)
            {
                auto const *pEvent = reinterpret_cast<const inotify_event *>(abEvents + off);
                fSeen = pEvent->len && watched.filename() == pEvent->name;
                off += ssize_t(sizeof(inotify_event) + pEvent->len);
            }
        }
        ::kill(pidServer, SIGKILL);
        ::close(fdWatch);
        worker.join();
        EXPECT_TRUE(fSeen) << watched << " did not change during the start";
        EXPECT_TRUE(waitUntil([&] { return processGone(pidServer); }));
        if (pidVm > 0)
            EXPECT_TRUE(waitUntil([&] { return processGone(pidVm); })) << "the VM process did not end";
        std::cout << rMoment.pszName << ": the state file " << (fs::exists(state) ? "was" : "was not")
                  << " there after the kill\n";
        w.forget();
        w.connect();
        ASSERT_FALSE(HasFatalFailure());
        for (const std::string &strViolation : violations(w, Operation{}))
            ADD_FAILURE() << strViolation;
        w.pMachine = w.find("W4");
        ASSERT_TRUE(w.pMachine);
        MachineState const enmState = stateOf(w.pMachine);
        if (enmState == MachineState_Saved)
            EXPECT_EQ(state.string(), stateFileOf(w.pMachine));
        else
        {
            EXPECT_TRUE(enmState == MachineState_PoweredOff || enmState == MachineState_Aborted) << enmState;
            EXPECT_EQ("", stateFileOf(w.pMachine));
            EXPECT_FALSE(fs::exists(state)) << state;
        }
        if (!HasFailure())
            expectRestoresAndStart(w);
        if (!HasFailure())
            endWorld(w);
        else
        {
            ADD_FAILURE() << "left for a look: " << w.folder;
            w.forget();
            m_fKeep = true;
            return;
        }
    }
}

} // namespace

// The family of a linked clone: C1, a linked clone of W4's s1, whose images W4's registry holds.
class FamilyFaultsTest : public KeptRecordsTest
{
protected:
    /** W4 with s0 and s1, and C1, a linked clone of s1, with its offline snapshots c0 and c1. */
    ComPtr<IMachine> family(World &w)
    {
        w4WithSnapshots(w, true);
        ComPtr<IMachine> pClone;
        linkedCloneOfS1(w, w.pMachine, pClone);
        if (!pClone)
            return pClone;
        w.disksOf(pClone).current = {w.disksOf(w.pMachine).snapshots["s1"]};
        takeOffline(w, pClone, "c0", 'c');
        takeOffline(w, pClone, "c1", 'd');
        return pClone;
    }
};

// The offline snapshot deletions of both machines of a linked clone's family, each way, also of
// a snapshot taken online and of one taken of the machine Saved (which shares its state file
// with the machine, Saved still): done, they leave no record behind them (the record named the
// shared file, and a deletion keeps its record while a file it names is there), and the machine
// stays Saved with its state file.
TEST_F(FamilyFaultsTest, OfflineSnapshotDeletionsLeaveNoRecord)
{
    World w;
    newWorld(w, "family-offline-delete");
    ComPtr<IMachine> const pClone = family(w), pHolder = w.pMachine;
    ASSERT_TRUE(pClone);
    ASSERT_FALSE(HasFatalFailure());
    for (const ComPtr<IMachine> &pMachine : {pClone, pHolder})
    {
        com::Bstr bstrName;
        pMachine->get_Name(bstrName.asOutParam());
        SCOPED_TRACE(str(bstrName));
        run(w, pMachine);
        ASSERT_FALSE(HasFatalFailure());
        w.disksOf(pMachine).taken("online");
        ASSERT_TRUE(takeSnapshot(w.pConsole, "online"));
        w.pMachine = pMachine;
        saveAndLetGo(w);
        ASSERT_FALSE(HasFatalFailure());
        takeOffline(w, pMachine, "of-saved", 'e');
        std::string const strState = stateFileOf(pMachine);
        for (const std::string &strSnapshot : snapshotNames(pMachine))
        {
            if (pMachine == pHolder && strSnapshot == "s1")
                continue; // the clone's
            SCOPED_TRACE(strSnapshot);
            std::vector<std::string> const before = recordsOf(w, "snapshot-delete");
            ComPtr<IConsole> pConsole = writeConsole(w, pMachine);
            EXPECT_TRUE(deleteSnapshot(pConsole, pMachine, strSnapshot.c_str())) << lastErrorText();
            pConsole.setNull();
            letGo(w);
            EXPECT_TRUE(waitUntil([&] { return recordsOf(w, "snapshot-delete") == before; }, std::chrono::seconds(10)))
                << "left: " << recordsOf(w, "snapshot-delete").back();
        }
        EXPECT_EQ(stateOf(pMachine), MachineState_Saved);
        EXPECT_EQ(stateFileOf(pMachine), strState);
        EXPECT_TRUE(fs::is_regular_file(strState)) << strState;
    }
    EXPECT_EQ(violations(w, Operation{}), std::vector<std::string>{});
    EXPECT_EQ(diskViolations(w), std::vector<std::string>{});
    endOrKeep(w);
}

// A delete with all files cut by a kill (between its two calls, and in its Delete with files
// still there), then a start with the machine's folder away: its record waits for the folder,
// so that once it is back the next start finishes the delete (or registers the machine again
// when Delete had not begun) and nothing is left named by nothing.
TEST_F(KeptRecordsTest, ADeleteCutByAKillWaitsForItsMachinesFolder)
{
    for (bool const fInDelete : {true, false})
        for (unsigned iTry = 0; iTry < 5; iTry++)
        {
            SCOPED_TRACE(fInDelete ? "killed in its Delete" : "killed between its two calls");
            World w;
            newWorld(w, std::string(fInDelete ? "delete-cut-folder-away-" : "unregister-cut-folder-away-")
                            + std::to_string(iTry));
            w4WithSnapshots(w, true);
            addDataDisks(w, w.pMachine, "W4", 3);
            ASSERT_FALSE(HasFatalFailure());
            pid_t const pidServer = serverPid();
            ASSERT_GT(pidServer, 0);
            fs::path const folder = w.vms / "W4";
            auto const fnNamesFiles = [&] {
                std::vector<std::string> const records = recordsOf(w, "delete");
                return !records.empty()
                    && readText(w.folder / "home" / "Unfinished" / records.front()).find("\nfile ")
                           != std::string::npos;
            };
            std::thread worker;
            if (fInDelete)
            {
                // Stopped the moment its record names the files, then killed.
                worker = std::thread([pMachine = w.pMachine] { deleteWithAllFiles(pMachine); });
                auto const tsEnd = std::chrono::steady_clock::now() + kTestWaitGuard;
                while (!fnNamesFiles() && std::chrono::steady_clock::now() < tsEnd)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                ::kill(pidServer, SIGSTOP);
            }
            else
            {
                com::SafeIfaceArray<IMedium> aMedia;
                ASSERT_EQ(S_OK, w.pMachine->Unregister(CleanupMode_DetachAllReturnHardDisksOnly, aMedia.outParam()));
            }
            ::kill(pidServer, SIGKILL);
            if (worker.joinable())
                worker.join();
            ASSERT_TRUE(waitUntil([&] { return processGone(pidServer); }));
            w.forget();
            if (fInDelete && (!fnNamesFiles() || filesBelow(folder).empty()))
            {
                // Stopped too late, its files gone (a busy host): again.
                ASSERT_LT(iTry, 4u) << "no kill came while the delete's record named files that were there";
                continue;
            }
            ASSERT_EQ(recordsOf(w, "delete").size(), 1u);
            ASSERT_EQ(fnNamesFiles(), fInDelete);
            ASSERT_FALSE(filesBelow(folder).empty());

            std::vector<std::string> const left = recordsOf(w, "delete");
            EXPECT_EQ(startWithFolderAway(w, folder), left) << "the start without the folder kept no record";
            EXPECT_EQ(violations(w, Operation{}), std::vector<std::string>{});
            EXPECT_EQ(recordsOf(w, "delete"), std::vector<std::string>{});
            if (fInDelete)
                EXPECT_FALSE(fs::exists(folder)) << listing(folder);
            else
            {
                w.pMachine = w.find("W4");
                ASSERT_TRUE(w.pMachine) << "W4 was not registered again";
                deleteInTwoCalls().fnCheck(w, false);
            }
            endOrKeep(w);
            break;
        }
}

// A linked clone of W4's s1 made but not registered yet when the server is killed (its record
// left for the next start, which registers it whole), then a start with W4's folder away: the
// record waits for W4, whose registry names the clone's image, so that nothing is removed that
// W4's file names once it is back; the next start registers the clone.
TEST_F(FamilyFaultsTest, ALinkedCloneCutByAKillWaitsForItsSourcesFolder)
{
    World w;
    newWorld(w, "clone-cut-source-away");
    w4WithSnapshots(w, true);
    ComPtr<IMachine> pClone;
    linkedCloneOfS1(w, w.pMachine, pClone, false);
    ASSERT_TRUE(pClone);
    ASSERT_FALSE(HasFatalFailure());
    // Killed while the client holds the target (a client that lets it go drops the record).
    killServer(w);
    ASSERT_FALSE(HasFatalFailure());
    pClone.setNull();
    ASSERT_EQ(recordsOf(w, "clone").size(), 1u);

    std::vector<std::string> const left = recordsOf(w, "clone");
    EXPECT_EQ(startWithFolderAway(w, w.vms / "W4"), left) << "the start without W4's folder kept no record";
    EXPECT_EQ(violations(w, Operation{}), std::vector<std::string>{});
    EXPECT_EQ(recordsOf(w, "clone"), std::vector<std::string>{});
    ComPtr<IMachine> pW4 = w.find("W4");
    ASSERT_TRUE(pW4);
    EXPECT_TRUE(accessible(pW4)) << accessErrorOf(pW4);
    EXPECT_TRUE(w.find("C1")) << listing(w.vms / "C1");
    endOrKeep(w);
}

/** The name inside the settings file. */
std::string nameInFile(const fs::path &settings)
{
    com::Utf8Str const strPath(settings.c_str());
    return settings::MachineConfigFile(&strPath).userData.strName.c_str();
}

// A rename of C1, a linked clone whose images W4's registry holds, on a home too full for W4's
// settings file (the server under a file-size limit that C1's file and the global one pass):
// reported failed, it leaves C1 its old name, folder and file, in the server and on disk, and
// once the home has room C1 renames.
TEST_F(FamilyFaultsTest, ALinkedClonesRenameThatFailsOnAFullHomeKeepsItsOldName)
{
    World w;
    newWorld(w, "clone-rename-full-home");
    w4WithSnapshots(w, true);
    ComPtr<IMachine> pClone;
    linkedCloneOfS1(w, w.pMachine, pClone);
    ASSERT_TRUE(pClone);
    ASSERT_FALSE(HasFatalFailure());
    pClone.setNull();
    fs::path const folder = w.vms / "C1", settings = folder / "C1.quil";
    uintmax_t const cbLimit =
        std::max(fs::file_size(settings), fs::file_size(w.folder / "home" / "Quillstone.xml")) + 2048;
    ASSERT_GT(fs::file_size(w.vms / "W4" / "W4.quil"), cbLimit);
    killServer(w, SIGTERM);
    connectWithFileSizeLimit(w, rlim_t(cbLimit));
    ASSERT_FALSE(HasFatalFailure());

    auto const fnRename = [&](const char *pszName) {
        ComPtr<IMachine> pMachine = w.find("C1");
        ComPtr<ISession> pWriter = w.newSession();
        ComPtr<IMachine> pSettings;
        HRESULT hrc = pMachine->LockMachine(pWriter, LockType_Write);
        if (SUCCEEDED(hrc))
            hrc = pWriter->get_Machine(pSettings.asOutParam());
        if (SUCCEEDED(hrc))
            hrc = pSettings->put_Name(com::Bstr(pszName).raw());
        if (SUCCEEDED(hrc))
            hrc = pSettings->SaveSettings();
        std::string const strError = FAILED(hrc) ? lastErrorText() : std::string();
        pSettings.setNull();
        pWriter->UnlockMachine();
        return strError;
    };
    std::string const strError = fnRename("R1");
    ASSERT_FALSE(strError.empty()) << "the rename passed the limit";
    auto const fnExpectC1 = [&] {
        ComPtr<IMachine> pMachine = w.find("C1");
        ASSERT_TRUE(pMachine) << strError;
        EXPECT_FALSE(w.find("R1"));
        EXPECT_EQ(settingsFileOf(pMachine), settings);
        EXPECT_EQ(nameInFile(settings), "C1");
        EXPECT_FALSE(fs::exists(w.vms / "R1")) << listing(w.vms / "R1");
        EXPECT_TRUE(accessible(pMachine)) << accessErrorOf(pMachine);
    };
    fnExpectC1();
    EXPECT_EQ(violations(w, Operation{}), std::vector<std::string>{});

    // As the next start finds it, and a rename with room.
    killServer(w, SIGTERM);
    w.connect();
    ASSERT_FALSE(HasFatalFailure());
    fnExpectC1();
    EXPECT_EQ(violations(w, Operation{}), std::vector<std::string>{});
    EXPECT_EQ(fnRename("R1"), "");
    EXPECT_TRUE(w.find("R1"));
    EXPECT_EQ(violations(w, Operation{}), std::vector<std::string>{});
    EXPECT_EQ(diskViolations(w), std::vector<std::string>{});
    endOrKeep(w);
}

// A home full for the settings files of a linked clone's family (the server under a file-size
// limit just below the size of C1's file, of W4's, of the global one) during C1's snapshot
// deletion, and during W4's delete with all files: whatever each reports, at the next start
// without the limit every registry names only images that are there and every image is named,
// a snapshot reported deleted is gone (one reported failed whose images were merged is finished
// from its record), and the disks read their bytes.
TEST_F(FamilyFaultsTest, AFullHomeDuringTheFamilysDeletions)
{
    for (bool const fHolderDelete : {false, true})
        for (const char *pszFull : {"vms/C1/C1.quil", "vms/W4/W4.quil", "home/Quillstone.xml"})
        {
            SCOPED_TRACE(testing::Message() << (fHolderDelete ? "W4's delete" : "C1's deletion of c0")
                                            << ", the limit below " << pszFull);
            World w;
            newWorld(w, std::string(fHolderDelete ? "family-full-delete-" : "family-full-c0-")
                            + fs::path(pszFull).stem().string());
            ComPtr<IMachine> pClone = family(w);
            ASSERT_TRUE(pClone);
            ASSERT_FALSE(HasFatalFailure());
            pClone.setNull();
            w.pMachine.setNull();
            rlim_t const cbLimit = rlim_t(fs::file_size(w.folder / pszFull) - 512);
            killServer(w, SIGTERM);
            connectWithFileSizeLimit(w, cbLimit);
            ASSERT_FALSE(HasFatalFailure());
            bool fDone;
            std::set<fs::path> users;
            if (fHolderDelete)
            {
                fDone = deleteWithAllFiles(w.find("W4"));
                if (!fDone)
                    users.insert(w.vms / "W4"); // the user's again, what the delete had not removed
            }
            else
            {
                pClone = w.find("C1");
                ComPtr<IConsole> pConsole = writeConsole(w, pClone);
                fDone = deleteSnapshot(pConsole, pClone, "c0");
                pConsole.setNull();
                letGo(w);
                pClone.setNull();
            }
            killServer(w, SIGTERM);
            w.connect();
            ASSERT_FALSE(HasFatalFailure());
            auto const fnUsers = [&](const fs::path &settings) { return users.count(settings.parent_path()) > 0; };
            for (const std::string &strViolation : KilledWorldsTest::violations(w, fnUsers, users))
                ADD_FAILURE() << (fDone ? "reported done: " : "reported failed: ") << strViolation;
            if (ComPtr<IMachine> pFound = fDone && !fHolderDelete ? w.find("C1") : ComPtr<IMachine>())
                EXPECT_EQ(snapshotNames(pFound), std::vector<std::string>{"c1"});
            EXPECT_EQ(diskViolations(w), std::vector<std::string>{});
            endOrKeep(w);
        }
}
