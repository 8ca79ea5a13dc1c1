// What the tests that kill QuilSVC and the VM process during operations share: a home folder of
// its own with its server for each run (World), machines with a disk the test writes into, the
// server started by hand (with a file-size limit: its writes fail as on a full disk), and the
// checks after a restart (violations): every machine registered, accessible and at rest, every
// medium accessible, every file a settings file names present, no image or saved state that no
// settings file names (beside "-tmp" files other than a settings file's), and every settings
// file and the global one parse.
#pragma once

#include "disk-contents.h"
#include "programs-fixture.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace killed_operations {

constexpr uint64_t kcbDisk = 64 << 20;
constexpr size_t kcbChunk = 1 << 20;

/** Writes cb bytes of chFill at off into the top image of the chain (base first); a failure's status. */
int writeChain(const std::vector<std::string> &chain, uint64_t off, size_t cb, char chFill);
/** The same, a failure of the test. */
void writeIntoChain(const std::vector<std::string> &chain, uint64_t off, size_t cb, char chFill);

/** A path of a settings file made absolute against the folder it is relative to. */
fs::path resolved(const fs::path &folder, const com::Utf8Str &strPath);

/** One home folder with its server and the machines of one run. */
struct World
{
    fs::path folder, vms;
    ComPtr<IQuillstone> pRoot;
    ComPtr<IMachine> pMachine;
    /** Sessions and consoles the run holds (a running machine's). */
    ComPtr<ISession> pLaunch, pShared;
    ComPtr<IConsole> pConsole;
    pid_t pidVm = -1;
    /** The package an export made in the set-up, for an import. */
    fs::path package;
    /** What the run's client does at a mark it passes (the test's placement of its kill). */
    std::function<void(const char *)> fnMark;
    void mark(const char *pszWhere)
    {
        if (fnMark)
            fnMark(pszWhere);
    }
    /** What the test wrote into the disk of each machine it made, by the machine's id. */
    std::map<std::string, MachineDiskStates> disks;

    /** The written states of the machine's disk. */
    MachineDiskStates &disksOf(IMachine *pMachine);

    /** Reaches the home's server (starting one), once it answers. */
    void connect();
    /** Forgets every object of the server (after it ended). */
    void forget();
    ComPtr<IMachine> find(const char *pszName);
    ComPtr<ISession> newSession();
};

MachineState stateOf(IMachine *pMachine);
SessionState sessionOf(IMachine *pMachine);
/** Waits for the progress: true for S_OK. */
bool succeeded(IProgress *pProgress);
bool accessible(IMachine *pMachine);
std::string accessErrorOf(IMachine *pMachine);

/** Creates and registers the machine with a SATA disk in its folder (or pszFolder) holding 24 MiB (as World::disks says). */
ComPtr<IMachine> createMachine(World &w, const char *pszName, const char *pszFolder = nullptr);

/** The files a whole settings file names; false (with a violation each) when one is missing. */
bool namedBy(const fs::path &settings, std::set<fs::path> &rNamed, std::vector<std::string> &rViolations,
             std::set<std::string> *pIds = nullptr);

/** Exports the world's machine (w.pMachine) to the package's place: true for a success. */
bool exportTo(World &w, const fs::path &package);

/** Kills the server that answers now and waits for its end (a child of the test is reaped). */
void killServer(World &w, int iSignal = SIGKILL);
/**
 * Starts the home's server by hand, as a client's activation does, with a file-size limit
 * (RLIM_INFINITY for none) and the environment entries ("NAME=value") added; its pid.
 */
pid_t startServerByHand(rlim_t cbLimit, const std::vector<std::string> &environment = {});
/**
 * Starts the home's server by hand with a file-size limit (its writes fail as on a full disk)
 * and the environment entries added, and connects once it listens.
 */
void connectWithFileSizeLimit(World &w, rlim_t cbLimit, const std::vector<std::string> &environment = {});

/** Home folders of their own under one top folder, kept for a look after a failure (QUIL_KILL_TEST_KEEP). */
class KilledWorldsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    /** A home folder of its own with the programs registered and its server running. */
    void newWorld(World &w, const std::string &strName);
    /** Kills the world's server at rest and removes its folder. */
    void endWorld(World &w);
    /**
     * Every check after the restart; the violations found. A settings file nobody registered
     * may stay where fnMayStay says so and it is whole (a clone's target, a machine
     * unregistered for its deletion). What lies in usersFolders is the user's (what a failed
     * deletion with all files had not removed yet): nothing there needs a name.
     */
    std::vector<std::string> violations(World &w, const std::function<bool(const fs::path &)> &fnMayStay,
                                        const std::set<fs::path> &usersFolders = {});

    fs::path m_top;
    bool m_fKeep = false;
};

} // namespace killed_operations
