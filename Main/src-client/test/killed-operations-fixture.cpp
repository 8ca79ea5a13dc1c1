// The kill tests' shared fixture (killed-operations-fixture.h).
#include "killed-operations-fixture.h"

#include <ddu/vd.h>
#include <settings/machine-config-file.h>
#include <settings/main-config-file.h>

#include <rt/err.h>

#include <memory>

namespace killed_operations {

// Opens the images base first into one container, so the write lands in the last image while reads
// can fall through to those below. The first failing status stops both loops and is what the
// caller gets.
int writeChain(const std::vector<std::string> &chain, uint64_t off, size_t cb, char chFill)
{
    PVDISK pDisk = nullptr;
    int vrc = VDCreate(nullptr, VDTYPE_HDD, &pDisk);
    // Every image but the last is opened read-only: in a chain of three, the first two stay
    // untouched and the third takes the data.
    for (size_t i = 0; i < chain.size() && RT_SUCCESS(vrc); i++)
        vrc = VDOpen(pDisk, imageFormatOf(chain[i]).c_str(), chain[i].c_str(),
                     i + 1 < chain.size() ? VD_OPEN_FLAGS_READONLY : VD_OPEN_FLAGS_NORMAL, nullptr);
    std::string const strChunk(kcbChunk, chFill);
    // The last piece is cut to what remains, so cb need not be a multiple of kcbChunk: two and a
    // half chunks make three writes, the third half as long.
    for (size_t offIn = 0; offIn < cb && RT_SUCCESS(vrc); offIn += kcbChunk)
        vrc = VDWrite(pDisk, off + offIn, strChunk.data(), std::min(kcbChunk, cb - offIn));
    // Runs after a failed open or write too, since destroying the container also closes whatever
    // images it had opened.
    if (pDisk)
        VDDestroy(pDisk);
    return vrc;
}

// ASSERT_EQ needs a function returning void, hence this wrapper around writeChain(). A failure
// leaves this function but not its caller, which runs on with the test marked as failed.
void writeIntoChain(const std::vector<std::string> &chain, uint64_t off, size_t cb, char chFill)
{
    ASSERT_EQ(VINF_SUCCESS, writeChain(chain, off, cb, chFill)) << "the chain up to " << (chain.empty() ? "" : chain.back());
}

// The result is not normalised. Callers that compare paths or put them in a set apply
// lexically_normal() first.
fs::path resolved(const fs::path &folder, const com::Utf8Str &strPath)
{
    fs::path const path(strPath.c_str());
    return path.is_absolute() ? path : folder / path;
}

// An attempt counts once the new object also answers a call. Each attempt starts from an empty
// pointer, so nothing is left over from one that created the object but got no revision.
void World::connect()
{
    pRoot.setNull();
    ASSERT_TRUE(waitUntil([&] {
        pRoot.setNull();
        ULONG uRevision = 0;
        return SUCCEEDED(CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                          reinterpret_cast<void **>(pRoot.asOutParam())))
            && SUCCEEDED(pRoot->get_Revision(&uRevision));
    }));
}

// Keyed by the machine's id rather than its interface pointer, so the record is found again after
// forget() and connect() have replaced the pointers. The first request for an id makes an empty
// record.
MachineDiskStates &World::disksOf(IMachine *pMachine)
{
    com::Bstr bstrId;
    pMachine->get_Id(bstrId.asOutParam());
    return disks[str(bstrId)];
}

// Drops the interface pointers, the root last, and keeps the disk records. connect() has to run
// again before anything that goes through pRoot, such as find().
void World::forget()
{
    pConsole.setNull();
    pShared.setNull();
    pLaunch.setNull();
    pMachine.setNull();
    pRoot.setNull();
}

// The call's status is not looked at, so a name that is not found shows up as a null pointer,
// which the caller has to test for.
ComPtr<IMachine> World::find(const char *pszName)
{
    ComPtr<IMachine> p;
    pRoot->FindMachine(com::Bstr(pszName).raw(), p.asOutParam());
    return p;
}

ComPtr<ISession> World::newSession()
{
    ComPtr<ISession> p;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                     reinterpret_cast<void **>(p.asOutParam())));
    return p;
}

// If the call fails without setting a state, the result is MachineState_Null, which violations()
// counts as not at rest.
MachineState stateOf(IMachine *pMachine)
{
    MachineState enmState = MachineState_Null;
    pMachine->get_State(&enmState);
    return enmState;
}

SessionState sessionOf(IMachine *pMachine)
{
    SessionState enmState = SessionState_Null;
    pMachine->get_SessionState(&enmState);
    return enmState;
}

// Waits without a timeout, then asks for the operation's own result, since a successful wait says
// just that it ended. A null progress counts as failure, and so does any result other than exactly
// S_OK.
bool succeeded(IProgress *pProgress)
{
    if (!pProgress || FAILED(pProgress->WaitForCompletion(-1)))
        return false;
    LONG lResult = E_FAIL;
    return SUCCEEDED(pProgress->get_ResultCode(&lResult)) && lResult == S_OK;
}

// Gives an empty string when the machine has no access error or the query fails.
std::string accessErrorOf(IMachine *pMachine)
{
    ComPtr<IQuillstoneErrorInfo> pError;
    com::Bstr bstrText;
    if (SUCCEEDED(pMachine->get_AccessError(pError.asOutParam())) && pError)
        pError->get_Text(bstrText.asOutParam());
    return str(bstrText);
}

bool accessible(IMachine *pMachine)
{
    BOOL fAccessible = FALSE;
    return SUCCEEDED(pMachine->get_Accessible(&fAccessible)) && fAccessible;
}

// Builds a registered, unlocked machine with one disk whose start is filled with 'B', and records
// that fill in the world. The checks are EXPECTs, because a function that returns a value cannot
// use ASSERT, so a failed step does not stop the later ones.
ComPtr<IMachine> createMachine(World &w, const char *pszName, const char *pszFolder)
{
    ComPtr<IMachine> pMachine;
    // Without pszFolder the machine gets a folder of its own name. Settings file and disk both
    // carry the machine's name, so machines sharing a folder do not collide.
    fs::path const dir = w.vms / (pszFolder ? pszFolder : pszName);
    EXPECT_EQ(S_OK, w.pRoot->CreateMachine(com::Bstr((dir / (std::string(pszName) + ".quil")).c_str()).raw(),
                                            com::Bstr(pszName).raw(), nullptr, nullptr, FALSE,
                                            pMachine.asOutParam()))
        << lastErrorText();
    EXPECT_EQ(S_OK, w.pRoot->RegisterMachine(pMachine)) << lastErrorText();
    ComPtr<ISession> pWriter = w.newSession();
    EXPECT_EQ(S_OK, pMachine->LockMachine(pWriter, LockType_Write)) << lastErrorText();
    // The changes below go to the machine object obtained from the write-locked session, not to
    // pMachine.
    ComPtr<IMachine> pSettings;
    EXPECT_EQ(S_OK, pWriter->get_Machine(pSettings.asOutParam()));
    EXPECT_EQ(S_OK, pSettings->SetHWVirtExProperty(HWVirtExPropertyType_Enabled, FALSE));
    ComPtr<IStorageController> pSata;
    EXPECT_EQ(S_OK, pSettings->AddStorageController(com::Bstr("SATA").raw(), StorageBus_SATA, pSata.asOutParam()));
    ComPtr<IMedium> pDisk;
    ComPtr<IProgress> pProgress;
    fs::path const disk = dir / (std::string(pszName) + "-disk1.qdi");
    EXPECT_EQ(S_OK, w.pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr(disk.c_str()).raw(), pDisk.asOutParam()));
    EXPECT_EQ(S_OK, pDisk->CreateBaseStorage(kcbDisk, MediumVariant_Standard, pProgress.asOutParam()));
    EXPECT_TRUE(succeeded(pProgress)) << progressErrorText(pProgress);
    EXPECT_EQ(S_OK, pSettings->AttachDevice(com::Bstr("SATA").raw(), 0, 0, DeviceType_HardDisk, pDisk))
        << lastErrorText();
    // Each key is stored under the common prefix, so TickMs becomes QuilInternal/FakeGuest/TickMs
    // with the value "5".
    for (auto const &[pszKey, pszValue] : {std::pair<const char *, const char *>{"StorageDevice", "ahci"},
                                           {"StorageInstance", "0"},
                                           {"StorageLun", "0"},
                                           {"StorageOps", "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 l"},
                                           {"TickMs", "5"}})
        EXPECT_EQ(S_OK, pSettings->SetExtraData(
                            com::Bstr((std::string("QuilInternal/FakeGuest/") + pszKey).c_str()).raw(),
                            com::Bstr(pszValue).raw()));
    EXPECT_EQ(S_OK, pSettings->SaveSettings()) << lastErrorText();
    EXPECT_EQ(S_OK, pWriter->UnlockMachine());
    // The image is written directly, past the server, so this waits until the session has given up
    // its lock. 24 << 20 is 25165824 bytes, or 24 MiB from offset 0. The record on the next line
    // has to repeat the same range and fill, or later comparisons would expect the wrong content.
    writeIntoChain({disk.string()}, 0, 24 << 20, 'B');
    w.disksOf(pMachine).written(0, 24 << 20, 'B');
    return pMachine;
}

// Adds to rNamed every file the settings file refers to, and the settings file itself. Returns
// false if it does not parse or a named file is missing, with the reason appended to rViolations.
// After a parse failure rNamed is unchanged. pIds may be null; otherwise it collects the ids of
// the hard disks.
bool namedBy(const fs::path &settings, std::set<fs::path> &rNamed, std::vector<std::string> &rViolations,
             std::set<std::string> *pIds)
{
    std::unique_ptr<settings::MachineConfigFile> pFile;
    try
    {
        com::Utf8Str const strPath(settings.c_str());
        pFile = std::make_unique<settings::MachineConfigFile>(&strPath);
    }
    catch (...)
    {
        rViolations.push_back("settings file does not parse: " + settings.string());
        return false;
    }
    fs::path const dir = settings.parent_path();
    bool fWhole = true;
    // An empty name means there is no such file and is skipped. A missing file is still added to
    // the named set, besides being reported.
    auto const fnNamed = [&](const com::Utf8Str &strFile, const char *pszWhat) {
        if (strFile.isEmpty())
            return;
        fs::path const file = resolved(dir, strFile).lexically_normal();
        rNamed.insert(file);
        if (!fs::exists(file))
        {
            rViolations.push_back(std::string(pszWhat) + " named by " + settings.string() + " is missing: " + file.string());
            fWhole = false;
        }
    };
    // Held in a std::function because the lambda calls itself for the children, and an auto
    // variable cannot be used in its own initialiser.
    std::function<void(const settings::MediaList &)> fnMedia = [&](const settings::MediaList &llMedia) {
        for (const settings::Medium &rMedium : llMedia)
        {
            fnNamed(rMedium.location, "image");
            if (pIds)
                pIds->insert(rMedium.uuid.toStringCurly().c_str());
            fnMedia(rMedium.children);
        }
    };
    fnMedia(pFile->mediaRegistry.hardDisks);
    fnNamed(pFile->strStateFile, "saved state");
    std::function<void(const std::list<settings::Snapshot> &)> fnSnapshots = [&](const std::list<settings::Snapshot> &ll) {
        for (const settings::Snapshot &rSnapshot : ll)
        {
            fnNamed(rSnapshot.strStateFile, "snapshot's saved state");
            fnSnapshots(rSnapshot.llChildSnapshots);
        }
    };
    fnSnapshots(pFile->llFirstSnapshot);
    rNamed.insert(settings.lexically_normal());
    return fWhole;
}

// The && chain stops at the first failure, so Write() is not called without a successful Export().
// Write() hands back a progress, and the package counts as written once succeeded() has waited for
// it.
bool exportTo(World &w, const fs::path &package)
{
    ComPtr<IAppliance> pAppliance;
    ComPtr<IVirtualSystemDescription> pDescription;
    ComPtr<IProgress> pProgress;
    return SUCCEEDED(w.pRoot->CreateAppliance(pAppliance.asOutParam()))
        && SUCCEEDED(w.pMachine->Export(pAppliance, com::Bstr(package.c_str()).raw(), pDescription.asOutParam()))
        && SUCCEEDED(pAppliance->Write(com::Bstr("ovf-1.0").raw(), TRUE, com::Bstr(package.c_str()).raw(),
                                       pProgress.asOutParam()))
        && succeeded(pProgress);
}

// The pid is read before the pointers are dropped and while the server still runs. The final
// waitpid() reaps a server that startServerByHand() forked; for one that is not our child it has
// no effect.
void killServer(World &w, int iSignal)
{
    pid_t const pid = serverPid();
    w.forget();
    // Also guards the kill() below: a pid of 0 or less would address a process group or many
    // processes instead of one server.
    ASSERT_GT(pid, 0);
    ::kill(pid, iSignal);
    ASSERT_TRUE(waitUntil([&] { return processGone(pid); }, std::chrono::minutes(1)));
    ::waitpid(pid, nullptr, WNOHANG);
}

// Returns the child's pid, or -1 if the fork failed. A failed exec is not visible here: the child
// ends with 127 and the caller notices that the server never listens.
pid_t startServerByHand(rlim_t cbLimit, const std::vector<std::string> &environment)
{
    std::string const strServer = (g_programs / "QuilSVC").string();
    // (made before the fork: the child only calls what a forked child of threads may)
    std::vector<std::string> entries = environment;
    // The inherited variables go after the given ones, so a lookup that takes the first match
    // finds the given value when a name occurs twice.
    for (char **ppsz = environ; *ppsz; ppsz++)
        entries.emplace_back(*ppsz);
    // The pointers are taken once entries is complete; a later emplace_back could move the strings
    // and leave them dangling. execve() also needs the closing null.
    std::vector<char *> envp;
    for (std::string &rEntry : entries)
        envp.push_back(rEntry.data());
    envp.push_back(nullptr);
    char *apszArgs[] = {const_cast<char *>(strServer.c_str()), const_cast<char *>("--embedding"), nullptr};
    pid_t const pid = ::fork();
    if (pid == 0)
    {
        // Soft and hard limit are both set, and the limit survives execve(), so it holds for the
        // server from its first write. RLIM_INFINITY leaves the inherited limits alone.
        rlimit limit{cbLimit, cbLimit};
        int const fdNull = ::open("/dev/null", O_RDWR);
        ::dup2(fdNull, 1);
        ::dup2(fdNull, 2);
        if (cbLimit != RLIM_INFINITY)
            ::setrlimit(RLIMIT_FSIZE, &limit);
        ::execve(strServer.c_str(), apszArgs, envp.data());
        ::_exit(127);
    }
    return pid;
}

// Waits until the listening server is the one just started before connecting. Otherwise connect()
// could bring up or reach another server, one without the limit.
void connectWithFileSizeLimit(World &w, rlim_t cbLimit, const std::vector<std::string> &environment)
{
    pid_t const pid = startServerByHand(cbLimit, environment);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitUntil([&] { return serverPid() == pid; })) << "the limited server did not listen";
    w.connect();
}

// The last argument 0 keeps a wait time already set in the environment; 200 applies when there is
// none.
void KilledWorldsTest::SetUpTestSuite()
{
    registerQuilAPIProxies();
    ::setenv("QUIL_CONSOLE_TEST_WAIT_MS", "200", 0);
}

// mkdtemp() writes the chosen name over the X's, so the template has to be a writable array and
// not a literal.
void KilledWorldsTest::SetUp()
{
    char szTemplate[] = "/tmp/quilc-killed-XXXXXX";
    m_top = ::mkdtemp(szTemplate);
}

// The folder survives only if the test set m_fKeep and QUIL_KILL_TEST_KEEP is in the environment;
// either one alone still removes it. Removal errors are ignored.
void KilledWorldsTest::TearDown()
{
    std::error_code ec;
    if (!m_fKeep || !std::getenv("QUIL_KILL_TEST_KEEP"))
        fs::remove_all(m_top, ec);
}

// The two variables are set before any program starts, because the children inherit them. They
// belong to the whole process, so the latest world replaces the one before. Both registrations
// must exit with 0 before connect() is tried.
void KilledWorldsTest::newWorld(World &w, const std::string &strName)
{
    w.folder = m_top / strName;
    w.vms = w.folder / "vms";
    fs::create_directories(w.vms);
    ::setenv("QUIL_USER_HOME", (w.folder / "home").c_str(), 1);
    ::setenv("QUIL_COM_REGISTRY", (w.folder / "registry").c_str(), 1);
    ASSERT_EQ(0, waitExit(startProgram("QuilSVC", {"--regserver"}, w.folder / "regserver")));
    ASSERT_EQ(0, waitExit(startProgram("quil-regsvr", {(g_programs / "QuilC.so").string()}, w.folder / "regsvr")));
    w.connect();
}

// Copes with a server that is already gone. It waits for the server and any VM process before
// removing the folder, so that they do not write into a tree being deleted; the waits' results are
// not checked.
void KilledWorldsTest::endWorld(World &w)
{
    pid_t const pid = serverPid();
    w.forget();
    if (pid > 0)
    {
        ::kill(pid, SIGKILL);
        waitUntil([&] { return processGone(pid); });
    }
    if (w.pidVm > 0)
        waitUntil([&] { return processGone(w.pidVm); });
    std::error_code ec;
    fs::remove_all(w.folder, ec);
}

// Compares the global settings, the running server and the disk, and returns one line per
// mismatch; an empty list means they agree. Needs a connected world. fnMayStay may be empty; it
// says which unregistered settings files are acceptable. Paths below usersFolders are left out of
// the disk checks.
std::vector<std::string> KilledWorldsTest::violations(World &w, const std::function<bool(const fs::path &)> &fnMayStay,
                                                     const std::set<fs::path> &usersFolders)
{
    auto const fnUsers = [&](const fs::path &path) {
        // Tests the path itself and then each parent: for /a/b/c it looks up /a/b/c, /a/b and /a,
        // and stops at the root, which has no relative part.
        for (fs::path folder = path; folder.has_relative_path(); folder = folder.parent_path())
            if (usersFolders.count(folder))
                return true;
        return false;
    };
    std::vector<std::string> list;
    fs::path const home = w.folder / "home";
    std::set<fs::path> named;
    std::set<fs::path> registered;
    std::unique_ptr<settings::MainConfigFile> pGlobal;
    try
    {
        // A home whose server never wrote its file has none: it registers nothing.
        com::Utf8Str const strPath((home / "Quillstone.xml").c_str());
        pGlobal = std::make_unique<settings::MainConfigFile>(fs::exists(home / "Quillstone.xml") ? &strPath : nullptr);
    }
    catch (...)
    {
        list.push_back("the global settings file does not parse");
        return list;
    }
    std::function<void(const settings::MediaList &)> fnGlobalMedia = [&](const settings::MediaList &llMedia) {
        for (const settings::Medium &rMedium : llMedia)
        {
            fs::path const file = resolved(home, rMedium.location).lexically_normal();
            named.insert(file);
            if (!fs::exists(file))
                list.push_back("image of the global registry is missing: " + file.string());
            fnGlobalMedia(rMedium.children);
        }
    };
    fnGlobalMedia(pGlobal->mediaRegistry.hardDisks);
    for (const settings::MachineRegistryEntry &rEntry : pGlobal->machineEntries)
    {
        fs::path const settings = resolved(home, rEntry.settingsFile).lexically_normal();
        registered.insert(settings);
        // The result can be ignored, as each problem is already added to list.
        namedBy(settings, named, list);
    }

    // Through the server: every machine accessible and at rest, every medium accessible.
    com::SafeIfaceArray<IMachine> aMachines;
    EXPECT_EQ(S_OK, w.pRoot->get_Machines(aMachines.outParam()));
    // Compares just the counts. registered is a set, so two entries resolving to the same file
    // count once and would show up here.
    if (aMachines.size() != registered.size())
        list.push_back("the server lists " + std::to_string(aMachines.size()) + " machines, the file "
                       + std::to_string(registered.size()));
    for (size_t i = 0; i < aMachines.size(); i++)
    {
        BOOL fAccessible = FALSE;
        aMachines[i]->get_Accessible(&fAccessible);
        com::Bstr bstrFile;
        aMachines[i]->get_SettingsFilePath(bstrFile.asOutParam());
        if (!fAccessible)
        {
            list.push_back("machine not accessible: " + str(bstrFile) + ": " + accessErrorOf(aMachines[i]));
            continue;
        }
        // A session may take a moment to end after its process is gone, so the machine is reported
        // only once the wait runs out.
        if (!waitUntil([&] { return sessionOf(aMachines[i]) == SessionState_Unlocked; }))
            list.push_back("machine still locked: " + str(bstrFile));
        MachineState const enmState = stateOf(aMachines[i]);
        if (enmState != MachineState_PoweredOff && enmState != MachineState_Saved && enmState != MachineState_Aborted)
            list.push_back("machine not at rest: " + str(bstrFile) + " state " + std::to_string(int(enmState)));
    }
    com::SafeIfaceArray<IMedium> aDisks;
    EXPECT_EQ(S_OK, w.pRoot->get_HardDisks(aDisks.outParam()));
    std::vector<ComPtr<IMedium>> todo;
    for (size_t i = 0; i < aDisks.size(); i++)
        todo.emplace_back(aDisks[i]);
    // Walks the disk trees with a stack of its own, pushing the children of each disk, so images
    // deep in a chain are refreshed as well.
    while (!todo.empty())
    {
        ComPtr<IMedium> pDisk = todo.back();
        todo.pop_back();
        // Starting from NotCreated makes a refresh that sets no state count as not accessible.
        MediumState enmState = MediumState_NotCreated;
        pDisk->RefreshState(&enmState);
        com::Bstr bstrLocation;
        pDisk->get_Location(bstrLocation.asOutParam());
        if (enmState != MediumState_Created)
        {
            com::Bstr bstrError;
            pDisk->get_LastAccessError(bstrError.asOutParam());
            list.push_back("medium not accessible: " + str(bstrLocation) + ": " + str(bstrError));
        }
        com::SafeIfaceArray<IMedium> aChildren;
        pDisk->get_Children(aChildren.outParam());
        for (size_t i = 0; i < aChildren.size(); i++)
            todo.emplace_back(aChildren[i]);
    }

    // On disk: settings files nobody registered, and files nobody names.
    std::error_code ec;
    // This pass has to come before the next one: an accepted unregistered machine adds its files
    // to named here, and would otherwise have each of them reported below.
    for (fs::recursive_directory_iterator it(w.vms, ec), itEnd; !ec && it != itEnd; it.increment(ec))
        if (it->is_regular_file() && it->path().extension() == ".quil"
            && !registered.count(it->path().lexically_normal()) && !fnUsers(it->path().lexically_normal()))
        {
            std::set<fs::path> own;
            std::vector<std::string> missing;
            bool const fWhole = namedBy(it->path(), own, missing);
            // Being allowed to stay is not enough: the settings file must also parse and have all
            // its files. What is missing goes to a list of its own, and the first item is added to
            // the message.
            if (fnMayStay && fnMayStay(it->path().lexically_normal()) && fWhole)
                named.insert(own.begin(), own.end());
            else
                list.push_back("unregistered settings file: " + it->path().string()
                               + (missing.empty() ? std::string() : " (" + missing.front() + ")"));
        }
    for (fs::recursive_directory_iterator it(w.vms, ec), itEnd; !ec && it != itEnd; it.increment(ec))
    {
        fs::path const path = it->path().lexically_normal();
        std::string const strName = path.filename().string();
        if (fnUsers(path))
            continue;
        if (it->is_directory())
        {
            // Snapshots and Logs folders may be empty; any other empty folder is reported as a
            // leftover.
            if (fs::is_empty(path) && strName != "Snapshots" && strName != "Logs")
                list.push_back("empty folder: " + path.string());
            continue;
        }
        // A settings file's "-tmp" is the start's to remove; an image's copy under way may stay.
        if (named.count(path) || (strName.ends_with("-tmp") && !strName.ends_with(".quil-tmp"))
            || path.parent_path().filename() == "Logs")
            continue;
        // Cutting the five characters of "-prev" gives the current file's name: vm.quil-prev may
        // stay if vm.quil in the same folder is named.
        if (strName.ends_with(".quil-prev") && named.count(path.parent_path() / strName.substr(0, strName.size() - 5)))
            continue;
        list.push_back("file no settings file names: " + path.string());
    }
    return list;
}

} // namespace killed_operations
