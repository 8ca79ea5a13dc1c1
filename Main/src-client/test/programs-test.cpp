// Through the programs folder: the module registered with quil-regsvr, its classes made by
// CoCreateInstance, the API client following a server that was killed, a stand-in VM loading
// the module as its driver module, and QuilHeadless locking a machine of a running QuilSVC.
// Each test has its own home folder and registry store.
#include "programs-fixture.h"
#include "event-test-support.h"
#include "picture-test-support.h"
#include "state-log.h"

#include <com/activation.h>
#include <com/registry.h>
#include <com/rpc/endpoint.h>
#include <glue/bstr.h>
#include <glue/error-info.h>
#include <glue/guid.h>
#include <glue/result-codes.h>
#include <glue/safearray.h>
#include <win/named-mutex.h>
#include <ddu/vd.h>
#include <vmm/cfgm.h>
#include <vmm/ssm.h>
#include <vmm/vm.h>

#include <QuilAPI.h>
#include <QuilAPINotImpl.h>
#include <QuilAPIProxies.h>
#include <rt/buildconfig.h>
#include <rt/err.h>
#include <rt/initterm.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// Drives the built programs as separate processes and checks what they leave behind. A test sets
// up a machine through the server's API, lets QuilHeadless or a session of this process run it,
// and reads the outcome from states, events, the settings file, logs and the child's output.
// m_pRoot, m_pMachine and m_settings are shared with the fixture's helpers, which work on
// whichever machine m_pMachine names at the time. A shared session is taken down in a set order:
// power down, release the console and what came from it, unlock, then wait for Unlocked before the
// machine is changed, launched again or its files are read.
extern char **environ;

namespace {

/** A child's exit status, or -1 (the child killed) when it did not end within the wait. */
int waitExitWithin(pid_t pid, std::chrono::seconds wait)
{
    // Stays 0 until waitpid reaps the child, so it may be decoded only after the wait below has
    // succeeded.
    int iStatus = 0;
    // With WNOHANG, waitpid gives 0 while the child still runs and its pid once it has been
    // reaped, so the predicate turns true exactly when iStatus is filled. On a timeout the child
    // is killed and then waited for without WNOHANG, which leaves no zombie behind.
    if (!waitUntil([&] { return ::waitpid(pid, &iStatus, WNOHANG) == pid; }, wait))
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &iStatus, 0);
        return -1;
    }
    // A death by signal is told apart from a normal exit as a shell does it: a child that SIGTERM
    // (15) ended gives 143. A test that expects 0 after sending SIGTERM therefore also checks that
    // the program caught the signal and ended by itself.
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
}

/** The files named QuilC.so that this process has mapped. */
std::set<std::string> mappedConsoleModules()
{
    // A set, because one loaded library has several mappings (code, constants, data) with the same
    // path. A second entry means that a second file of that name is loaded.
    std::set<std::string> files;
    std::ifstream maps("/proc/self/maps");
    // The path is the last field of a maps line and the first one with a slash in it. Anonymous
    // mappings have none and are skipped. The slash in "/QuilC.so" keeps out files whose names
    // merely end in QuilC.so.
    for (std::string strLine; std::getline(maps, strLine);)
        if (size_t const off = strLine.find('/'); off != std::string::npos && strLine.ends_with("/QuilC.so"))
            files.insert(strLine.substr(off));
    return files;
}

/**
 * A NAT redirect event of this process's own that counts the reads of its type: the server
 * that fires it reads it, and so does every listener the server calls with it.
 */
class CountedEvent final : public quilapifake::IEventNotImpl
{
public:
    HRESULT QueryInterface(REFIID riid, void **ppv) override
    {
        *ppv = nullptr;
        // Answers only for IUnknown, IDispatch and IEvent, all with the one IEvent pointer. For
        // anything else *ppv is already null, as COM asks of a failed query.
        if (riid != IID_IUnknown && riid != IID_IDispatch && riid != comIIDOf<IEvent>())
            return E_NOINTERFACE;
        *ppv = static_cast<IEvent *>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_cRefs; }
    ULONG Release() override
    {
        // The count is kept in a local, since the object and its member are gone after the delete
        // when the value is returned.
        ULONG const c = --m_cRefs;
        if (!c)
            delete this;
        return c;
    }
    HRESULT get_Type(QuilEventType *aType) override
    {
        // Counted before answering, so a caller that has its answer is already in the count. The
        // counter is atomic because a remote listener's read may come in on another thread than
        // the one in fireOn.
        ++m_cTypeReads;
        *aType = QuilEventType_OnNATRedirect;
        return S_OK;
    }
    // An event that is not waitable fits the zero timeout that fireOn passes and the SetProcessed
    // that does nothing.
    HRESULT get_Waitable(BOOL *aWaitable) override
    {
        *aWaitable = FALSE;
        return S_OK;
    }
    HRESULT SetProcessed() override { return S_OK; }

    /** Fires a new one on pSource; how often its type was read by then. */
    static int fireOn(IEventSource *pSource)
    {
        // The object starts with one reference and the ComPtr adds its own, which makes two; the
        // Release on the next line brings it down to one, so the event goes when the function
        // returns unless a listener still holds it.
        ComPtr<CountedEvent> pEvent(new CountedEvent);
        pEvent->Release(); // the ComPtr's reference is the only one
        BOOL fProcessed = FALSE;
        EXPECT_EQ(S_OK, pSource->FireEvent(pEvent, 0, &fProcessed));
        // The count is copied before the ComPtr lets go of the event. Reads made after FireEvent
        // came back are not in it, so a listener shows up here only if it was called during the
        // firing.
        return pEvent->m_cTypeReads;
    }

private:
    // Constructor and destructor are private: fireOn makes the objects on the heap and Release
    // deletes them, so none can sit on a stack where the delete would be wrong.
    CountedEvent() = default;
    ~CountedEvent() = default;
    std::atomic<ULONG> m_cRefs{1};
    std::atomic<int> m_cTypeReads{0};
};

/**
 * What the manager reads of a machine that QuilHeadless runs: it may be asked for its window,
 * no window answers (id 0), and the session type (launched as, or empty) tells it why.
 */
void expectNoWindowToShow(IMachine *pMachine, const char *pszSessionType)
{
    BOOL fCanShow = FALSE;
    EXPECT_EQ(S_OK, pMachine->CanShowConsoleWindow(&fCanShow));
    EXPECT_TRUE(fCanShow);
    // Starts at -1 so that the 0 expected below must have been written by the call and cannot be a
    // leftover.
    LONG64 llWinId = -1;
    EXPECT_EQ(S_OK, pMachine->ShowConsoleWindow(&llWinId));
    EXPECT_EQ(0, llWinId);
    com::Bstr bstrType;
    EXPECT_EQ(S_OK, pMachine->get_SessionType(bstrType.asOutParam()));
    EXPECT_EQ(pszSessionType, str(bstrType));
}

} // namespace

TEST_F(ProgramsTest, RegistrationAndActivation)
{
    // Three snapshots of the store: as this test finds it, after a second registration, and after
    // the unregistration. They are compared as serialized text, so a difference in any key or
    // value shows.
    com::RegistryTree first, again, removed;
    ASSERT_EQ(S_OK, com::registryRead(com::registryPath(), first));
    std::string const strClientKey = "CLSID\\" + std::string(com::Guid(CLSID_QuillstoneClient).toStringCurly().c_str());
    const std::string *pstrPath = first.value(strClientKey + "\\InprocServer32", "");
    ASSERT_TRUE(pstrPath);
    // The registered path is the canonical one, with symbolic links resolved, so the expected path
    // has to be resolved as well.
    EXPECT_EQ(fs::canonical(g_programs / "QuilC.so").string(), *pstrPath);
    EXPECT_EQ("Free", *first.value(strClientKey + "\\InprocServer32", "ThreadingModel"));
    EXPECT_EQ("Quillstone.Session.1", *first.value("Quillstone.Session\\CurVer", ""));
    EXPECT_EQ("Quillstone Application",
              *first.value("AppID\\" + std::string(com::Guid(APPID_QuilSVC).toStringCurly().c_str()), ""));

    // Registering over an existing registration must change nothing, neither adding keys nor
    // rewriting values, or the two serialized trees would differ.
    ASSERT_EQ(0, waitExit(startProgram("quil-regsvr", {(g_programs / "QuilC.so").string()}, m_folder / "again")));
    ASSERT_EQ(S_OK, com::registryRead(com::registryPath(), again));
    EXPECT_EQ(first.serialize(), again.serialize());
    EXPECT_NE(std::string::npos, readText(m_folder / "again.out").find("returned 0x00000000"));

    // Both classes come from the registered module.
    ComPtr<ISession> pSession;
    // The in-process class is found through the store checked above: its InprocServer32 path tells
    // which file to load. It therefore has to run before the unregistration further down.
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                     reinterpret_cast<void **>(pSession.asOutParam())));
    ComPtr<IClassFactory> pFactory;
    EXPECT_EQ(S_OK, CoGetClassObject(CLSID_QuillstoneClient, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                     reinterpret_cast<void **>(pFactory.asOutParam())));
    pSession.setNull();

    // Unregistering takes away the keys of the module's own classes and ProgIDs, but leaves the
    // shared parents AppID and CLSID, under which other programs have entries too.
    ASSERT_EQ(0, waitExit(startProgram("quil-regsvr", {(g_programs / "QuilC.so").string(), "--unregister"},
                                       m_folder / "unregister")));
    ASSERT_EQ(S_OK, com::registryRead(com::registryPath(), removed));
    EXPECT_FALSE(removed.keyExists(strClientKey));
    EXPECT_FALSE(removed.keyExists("Quillstone.Session"));
    EXPECT_FALSE(removed.keyExists("Quillstone.QuillstoneClient.1"));
    EXPECT_TRUE(removed.keyExists("AppID"));
    EXPECT_TRUE(removed.keyExists("CLSID"));

    // The module's keys are its classes', ProgIDs' and application's: its type-library steps
    // write nothing (QuilSVC's registration names the interfaces).
    auto fnKeys = [](const com::RegistryTree &rTree) {
        // The serialized form has one line for a key, starting with "K" and a tab. Dropping these
        // two characters leaves the key's path, and the value lines are passed over.
        std::set<std::string> keys;
        std::istringstream text(rTree.serialize());
        for (std::string strLine; std::getline(text, strLine);)
            if (strLine.starts_with("K\t"))
                keys.insert(strLine.substr(2));
        return keys;
    };
    // keysBefore comes from the unregistered tree, so it stands for the store without the module.
    // Whatever is in keysAfter but not there was put in by the module's registration.
    std::set<std::string> const keysAfter = fnKeys(first), keysBefore = fnKeys(removed);
    // A new key passes only below AppID, CLSID or a Quillstone ProgID. An interface or
    // type-library key written by the module would match none of the three and fail with its path
    // printed.
    for (const std::string &strKey : keysAfter)
        EXPECT_TRUE(keysBefore.count(strKey) || strKey.starts_with("AppID\\") || strKey.starts_with("CLSID\\")
                    || strKey.starts_with("Quillstone."))
            << strKey;

    // In the programs folder a bare name is still the loader's to look up; "./QuilC.so" names
    // the file there, and the registration records its absolute path.
    EXPECT_EQ(1, waitExit(startProgram("quil-regsvr", {"QuilC.so"}, m_folder / "bare", g_programs)));
    // A find result of 0 means that the text begins with this message. The loader's own reason
    // follows the colon and is left out of the comparison, since its wording is not the program's.
    EXPECT_EQ(0u, readText(m_folder / "bare.err").find("quil-regsvr: cannot load 'QuilC.so': "));
    // The last argument is the working directory, so "./QuilC.so" names the file in the programs
    // folder. This also registers the module again after the unregistration, and the tree must
    // come out equal to the first one, relative path or not.
    EXPECT_EQ(0, waitExit(startProgram("quil-regsvr", {"./QuilC.so"}, m_folder / "dotted", g_programs)));
    com::RegistryTree dotted;
    ASSERT_EQ(S_OK, com::registryRead(com::registryPath(), dotted));
    EXPECT_EQ(first.serialize(), dotted.serialize());
}

TEST_F(ProgramsTest, HeadlessLocksTheMachineUntilTerminated)
{
    createAlpha();
    ComPtr<IEventSource> pSource;
    ASSERT_EQ(S_OK, m_pRoot->get_EventSource(pSource.asOutParam()));
    ComPtr<TestListener> pListener = TestListener::create();
    // Registered as an active listener (TRUE): the source calls it. The passive listeners of other
    // tests are registered with FALSE and fetch their events with GetEvent.
    ASSERT_EQ(S_OK, pSource->RegisterListener(pListener, TestArray({QuilEventType_OnSessionStateChanged}), TRUE));
    // The baseline for the two later firings: how often the type is read with no console
    // listening. The tests compare against this number, so they do not depend on how often the
    // server itself reads it.
    int const cServerReads = CountedEvent::fireOn(pSource); // nobody else listens to NAT redirects

    // The path given is a stem: what the program prints is read back from headless.out and
    // headless.err.
    pid_t const pid = startProgram("QuilHeadless", {"--startvm", "Alpha"}, m_folder / "headless");
    ASSERT_TRUE(waitUntil([&] { return sessionState() == SessionState_Locked; }))
        << readText(m_folder / "headless.err");
    // The event travels separately from the state polled above, so it may arrive a little later
    // and is waited for too.
    EXPECT_TRUE(waitUntil([&] { return pListener->count(QuilEventType_OnSessionStateChanged) > 0; }));

    // The console's listener in the headless process is on the server's source: the server
    // calls it with this process's event, and it reads the event's type once, through the
    // transport, before the firing returns.
    EXPECT_EQ(cServerReads + 1, CountedEvent::fireOn(pSource));
    expectNoWindowToShow(m_pMachine, ""); // locked by QuilHeadless itself

    // A shared lock of this process reaches the headless process's console.
    ComPtr<ISession> pSession;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                     reinterpret_cast<void **>(pSession.asOutParam())));
    // The machine is already locked by the headless process. A shared lock joins that session, so
    // the console obtained next belongs to the other process and its calls go there.
    ASSERT_EQ(S_OK, m_pMachine->LockMachine(pSession, LockType_Shared));
    ComPtr<IConsole> pConsole;
    ASSERT_EQ(S_OK, pSession->get_Console(pConsole.asOutParam()));
    EXPECT_TRUE(waitUntil([&] {
        MachineState enmState = MachineState_Null;
        return SUCCEEDED(pConsole->get_State(&enmState)) && enmState == MachineState_Running;
    }));
    // The console is released before the unlock, so that no pointer to the other process's object
    // outlives the session it came through.
    pConsole.setNull();
    EXPECT_EQ(S_OK, pSession->UnlockMachine());

    // The session's mutex (named after the settings file) is held by the headless process.
    std::unique_ptr<win::NamedMutex> pMutex;
    ASSERT_EQ(VINF_SUCCESS, win::NamedMutex::create(m_settings.c_str(), pMutex));
    // Busy means that another process owns the mutex, not just that it exists. As the attempt
    // fails, this process never holds it and has nothing to release.
    EXPECT_EQ(VERR_SEM_BUSY, pMutex->tryAcquire());

    // Ended by a signal, it powers the machine down through its console, then unlocks it.
    ::kill(pid, SIGTERM);
    // An exit status of 0 after SIGTERM shows that the signal was handled and led to an orderly
    // end.
    EXPECT_EQ(0, waitExit(pid)) << readText(m_folder / "headless.err");
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
    // Back to the baseline: one more read would mean that the ended console's listener was still
    // registered with the server.
    EXPECT_EQ(cServerReads, CountedEvent::fireOn(pSource)); // the console took its listener away
    MachineState enmState = MachineState_Null;
    EXPECT_EQ(S_OK, m_pMachine->get_State(&enmState));
    EXPECT_EQ(MachineState_PoweredOff, enmState);
    // The whole output is compared, so each of the four states must be printed once and in this
    // order, and nothing else may be printed.
    EXPECT_EQ("QuilHeadless: state Starting\nQuilHeadless: state Running\nQuilHeadless: state Stopping\n"
              "QuilHeadless: state PoweredOff\n",
              readText(m_folder / "headless.out"));
    pSource->UnregisterListener(pListener);

    // A machine whose log cannot be opened does not start: the error text, and the lock back.
    fs::remove_all(m_settings.parent_path() / "Logs");
    // A plain file now stands where the log folder belongs, so no log can be opened below it,
    // whatever rights the user has. The folder has to be removed first, as the stream could not
    // create a file over it.
    std::ofstream(m_settings.parent_path() / "Logs") << "not a folder";
    pid_t const pidFailing = startProgram("QuilHeadless", {"--startvm", "Alpha"}, m_folder / "failing");
    EXPECT_EQ(1, waitExit(pidFailing));
    EXPECT_EQ(0u, readText(m_folder / "failing.err").find("QuilHeadless: error: Failed to open release log ("))
        << readText(m_folder / "failing.err");
    // The failed start had locked the machine before it came to the log, so the lock must be
    // returned on the error path as well.
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
}

TEST_F(ProgramsTest, StopSignalsPowerTheMachineDownThroughTheConsole)
{
    createAlpha();
    changeAlpha();
    // An ASSERT inside a helper returns only from that helper. Without this check the test would
    // go on with a machine that was not set up; the same check follows the helpers in the other
    // tests.
    ASSERT_FALSE(HasFatalFailure());
    auto fnState = [&] {
        MachineState enmState = MachineState_Null;
        m_pMachine->get_State(&enmState);
        return enmState;
    };
    // SIGINT to the running machine; SIGTERM as soon as it starts, while it powers up.
    struct Case
    {
        int iSignal;
        bool fWhileStarting;
    };
    // Both rounds use the same machine, so the second also shows that the first left it fit to
    // start. The wait for Unlocked at the end of a round is what makes the next launch possible.
    for (Case const &c : {Case{SIGINT, false}, Case{SIGTERM, true}})
    {
        SCOPED_TRACE(c.iSignal);
        pid_t const pid = startProgram("QuilHeadless", {"--startvm", "Alpha"}, m_folder / "headless");
        ASSERT_TRUE(waitUntil([&] {
            MachineState const enmState = fnState();
            // For the early signal any state other than PoweredOff will do, which normally catches
            // the machine in Starting. The other case waits until it runs.
            return c.fWhileStarting ? enmState != MachineState_PoweredOff : enmState == MachineState_Running;
        })) << readText(m_folder / "headless.err");
        ASSERT_EQ(0, ::kill(pid, c.iSignal));
        // The bound turns a hang into a failure: a child still there after ten seconds is killed
        // and gives -1.
        EXPECT_EQ(0, waitExitWithin(pid, std::chrono::seconds(10))) << readText(m_folder / "headless.err");
        std::string const strOut = readText(m_folder / "headless.out");
        // Running comes before Stopping in both cases. A signal that arrives during the power-up
        // is therefore acted on only after the power-up is through, not by breaking it off
        // halfway.
        EXPECT_TRUE(strOut.ends_with("QuilHeadless: state Running\nQuilHeadless: state Stopping\n"
                                     "QuilHeadless: state PoweredOff\n"))
            << strOut;
        EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
        EXPECT_EQ(MachineState_PoweredOff, fnState());
        // Powered down as asked, not as the console went away.
        com::SafeArray<BYTE> aLog;
        ASSERT_EQ(S_OK, m_pMachine->ReadLog(0, 0, 1024 * 1024, aLog.outParam()));
        // The log comes back as bytes without a terminating zero, so the string is built from
        // pointer and size.
        std::string const strLog(reinterpret_cast<const char *>(aLog.raw()), aLog.size());
        EXPECT_NE(std::string::npos, strLog.find("(mMachineState=Stopping, InUninit=0)")) << strLog;
        // InUninit=1 would mean that the power-down ran only because the console was being torn
        // down. The line checked before this one shows the requested kind, and this one rules out
        // the other.
        EXPECT_EQ(std::string::npos, strLog.find("InUninit=1")) << strLog;
    }

    // A server started afresh finds the machine powered off and unlocked.
    pid_t const pidServer = serverPid();
    ASSERT_GT(pidServer, 0);
    ASSERT_NO_FATAL_FAILURE(reachNextServer(pidServer));
    // A different pid proves that a new process answers. The states checked below can then come
    // only from what the old server had written to disk, not from its memory.
    EXPECT_NE(pidServer, serverPid());
    EXPECT_EQ(MachineState_PoweredOff, fnState());
    EXPECT_EQ(SessionState_Unlocked, sessionState());
    EXPECT_EQ(std::string::npos, settingsText().find("aborted")) << settingsText();
}

TEST_F(ProgramsTest, KilledHeadlessLeavesTheMachineUnlocked)
{
    createAlpha();
    // Powered up paused: the machine rests in Paused.
    pid_t const pid = startProgram("QuilHeadless", {"--startvm", "Alpha", "--paused"}, m_folder / "headless");
    ASSERT_TRUE(waitUntil([&] { return sessionState() == SessionState_Locked; }));
    EXPECT_TRUE(waitUntil([&] {
        MachineState enmState = MachineState_Null;
        return SUCCEEDED(m_pMachine->get_State(&enmState)) && enmState == MachineState_Paused;
    }));
    ::kill(pid, SIGKILL);
    // Only reaps the killed child; its status is of no interest. SIGKILL gives the process no
    // chance to unlock anything, so the Unlocked state awaited next must come from the server
    // noticing the death by itself.
    waitExit(pid);
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
}

TEST_F(ProgramsTest, LaunchedHeadlessAndMissingMachine)
{
    createAlpha();
    ComPtr<ISession> pSession;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                     reinterpret_cast<void **>(pSession.asOutParam())));
    ComPtr<IProgress> pProgress;
    // The server starts the process here, with the session type "headless" and no extra
    // environment. The test follows the session state instead of the progress object.
    ASSERT_EQ(S_OK, m_pMachine->LaunchVMProcess(pSession, com::Bstr("headless").raw(), com::Bstr("").raw(),
                                                pProgress.asOutParam()));
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Locked; }));
    // The server started QuilHeadless of its own folder with its argument vector.
    ULONG uPid = 0;
    ASSERT_EQ(S_OK, m_pMachine->get_SessionPid(&uPid));
    // A zero pid must not get through: the value is used for a path below /proc and later for
    // kill, where 0 would signal this process's whole group.
    ASSERT_GT(uPid, 0u);
    com::Bstr bstrId;
    ASSERT_EQ(S_OK, m_pMachine->get_Id(bstrId.asOutParam()));
    std::string strArgs = readText("/proc/" + std::to_string(uPid) + "/cmdline");
    // The kernel ends each argument in cmdline with a zero byte, the last one included. Turned
    // into spaces they give one readable line, and that is why the expected text ends in a space.
    std::replace(strArgs.begin(), strArgs.end(), '\0', ' ');
    // The machine is named to the new process by its UUID; its name appears only in the --comment
    // argument, where it makes a process list readable.
    EXPECT_EQ((g_programs / "QuilHeadless").string() + " --comment Alpha --startvm " + str(bstrId) + " --qrde config ",
              strArgs);
    EXPECT_EQ(S_OK, pSession->UnlockMachine());
    // The launched process holds its lock until it is told to end.
    ::kill(static_cast<pid_t>(uPid), SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));

    pid_t const pid = startProgram("QuilHeadless", {"--startvm", "Nowhere"}, m_folder / "missing");
    EXPECT_EQ(1, waitExit(pid));
    EXPECT_EQ("QuilHeadless: error: Could not find a registered machine named 'Nowhere'\n",
              readText(m_folder / "missing.err"));
    // The two failures have different statuses: 1 when the command line was understood but the
    // work failed, 2 when an argument value itself is not accepted.
    EXPECT_EQ(2, waitExit(startProgram("QuilHeadless", {"--qrde", "other", "--startvm", "Alpha"}, m_folder / "usage")));
    // A name that is not UTF-8 is refused with its argument named, no end by an exception.
    for (const char *pszName : {"a\xff" "b", "/T/Bad\xff\xfe", "\xc3"})
    {
        SCOPED_TRACE(pszName);
        // The byte 0xFF occurs nowhere in UTF-8, and 0xC3 opens a two-byte sequence that ends
        // right there. The first name is written as two literals because "\xffb" would be read as
        // one longer hex escape.
        EXPECT_EQ(1, waitExit(startProgram("QuilHeadless", {"--startvm", pszName}, m_folder / "bytes")));
        EXPECT_EQ("QuilHeadless: error: The machine name or UUID given with --startvm is not UTF-8 text (E_INVALIDARG)\n",
                  readText(m_folder / "bytes.err"));
    }
}

TEST_F(ProgramsTest, LaunchedHeadlessRunsAndPowersDown)
{
    createAlpha();
    changeAlpha();
    ASSERT_FALSE(HasFatalFailure());
    StateLog machineStates;
    ComPtr<ISession> pLaunch;
    launchRunning(machineStates, pLaunch);
    // An exact list: the log was already listening when the launch began, so Starting is in it,
    // and no other state may come between it and Running.
    EXPECT_EQ((std::vector<MachineState>{MachineState_Starting, MachineState_Running}), machineStates.states());
    expectNoWindowToShow(m_pMachine, "headless");

    // Run control through a shared lock, heard on the console's own source.
    ComPtr<ISession> pShared;
    ComPtr<IConsole> pConsole;
    lockShared(pShared, pConsole);
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<IEventSource> pConsoleSource;
    ASSERT_EQ(S_OK, pConsole->get_EventSource(pConsoleSource.asOutParam()));
    StateLog consoleStates;
    // This log hears the console's own source in the VM process, while machineStates hears the
    // machine through the server. The two are filled independently and waited for separately.
    consoleStates.attach(pConsoleSource, QuilEventType_OnStateChanged);
    EXPECT_EQ(S_OK, pConsole->Pause());
    EXPECT_TRUE(consoleStates.waitFor(MachineState_Paused));
    EXPECT_EQ(QUIL_E_INVALID_VM_STATE, pConsole->Pause());
    com::ErrorInfo info;
    // The error details belong to the calling thread and to its last failed call, so they are
    // fetched right after the refused Pause and before any further call.
    info.initFromCurrentThread();
    EXPECT_EQ("Already paused", str(info.getText()));
    EXPECT_EQ(S_OK, pConsole->Resume());
    EXPECT_TRUE(consoleStates.waitFor(MachineState_Running));
    EXPECT_EQ(S_OK, pConsole->Reset());
    MachineState enmState = MachineState_Null;
    EXPECT_EQ(S_OK, pConsole->get_State(&enmState));
    // A reset is not a state of its own. The state is Running straight after it, and the full list
    // further down has no entry for it either.
    EXPECT_EQ(MachineState_Running, enmState);

    // The running machine's debugger, read from this process.
    ComPtr<IMachineDebugger> pDebugger;
    ASSERT_EQ(S_OK, pConsole->get_Debugger(pDebugger.asOutParam()));
    com::Bstr bstrInfo;
    EXPECT_EQ(S_OK, pDebugger->Info(com::Bstr("cpuid").raw(), nullptr, bstrInfo.asOutParam()));
    EXPECT_NE(std::string::npos, str(bstrInfo).find("RAW Standard CPUIDs (1 CPUs)")) << str(bstrInfo);
    pDebugger.setNull();

    ComPtr<IProgress> pPowerDown;
    ASSERT_EQ(S_OK, pConsole->PowerDown(pPowerDown.asOutParam()));
    ASSERT_EQ(S_OK, pPowerDown->WaitForCompletion(-1));
    // Starts as a failure, so that a get_ResultCode that fails without writing cannot pass for
    // success. The other places that read a result code start the same way.
    LONG lResult = E_FAIL;
    pPowerDown->get_ResultCode(&lResult);
    EXPECT_EQ(S_OK, lResult);
    EXPECT_TRUE(consoleStates.waitFor(MachineState_PoweredOff));
    // The list begins with Paused because the log was attached to a machine that already ran. The
    // refused second Pause and the Reset have left no entries.
    EXPECT_EQ((std::vector<MachineState>{MachineState_Paused, MachineState_Running, MachineState_Stopping,
                                         MachineState_PoweredOff}),
              consoleStates.states());
    // The listener is taken off while the console still exists. After the unlock below, its event
    // source would no longer be there to call.
    consoleStates.detach();
    pConsoleSource.setNull();
    pConsole.setNull();
    pShared->UnlockMachine();

    // QuilHeadless sees the machine rest and gives its lock back.
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
    EXPECT_TRUE(machineStates.waitFor(MachineState_PoweredOff));
    machineStates.detach();
    com::SafeArray<BYTE> aLog;
    ASSERT_EQ(S_OK, m_pMachine->ReadLog(0, 0, 1024 * 1024, aLog.outParam()));
    std::string const strLog(reinterpret_cast<const char *>(aLog.raw()), aLog.size());
    char szFirst[256];
    // The expected start of the log is put together from the build's own version, revision and
    // target, so it needs no change when these do.
    std::snprintf(szFirst, sizeof(szFirst), "Quillstone %s r%u %s (", RTBldCfgVersion(), RTBldCfgRevision(),
                  RTBldCfgTargetDotArch());
    EXPECT_EQ(0u, strLog.find(szFirst)) << strLog;
    EXPECT_NE(std::string::npos, strLog.find("Console::powerDown(): A request to power off the VM has been issued "
                                             "(mMachineState=Stopping, InUninit=0)"))
        << strLog;
    EXPECT_EQ(std::string::npos, settingsText().find("aborted")) << settingsText();
}

TEST_F(ProgramsTest, HeadlessScreenshotsThroughASharedSession)
{
    createAlpha();
    changeAlpha();
    ASSERT_FALSE(HasFatalFailure());
    StateLog machineStates;
    ComPtr<ISession> pLaunch;
    launchRunning(machineStates, pLaunch);

    ComPtr<ISession> pShared;
    ComPtr<IConsole> pConsole;
    lockShared(pShared, pConsole);
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<IDisplay> pDisplay;
    ASSERT_EQ(S_OK, pConsole->get_Display(pDisplay.asOutParam()));
    // Without a framebuffer too the display knows the guest's first mode (800x600x32, once it
    // has booted: the device's depth may come a moment before the display's resize). The
    // picture stands still while the machine is paused.
    ULONG cx = 1, cy = 1, cBits = 0;
    // The three values are checked together in one poll, as the depth can be right while the size
    // is still the old one. They sit outside the lambda so that the failure message shows the last
    // reading.
    EXPECT_TRUE(waitUntil([&] {
        return SUCCEEDED(pDisplay->GetScreenResolution(0, &cx, &cy, &cBits)) && cBits == 32 && cx == 800 && cy == 600;
    })) << cx << "x" << cy << "x" << cBits;
    // With the guest stopped, the two screenshots below are of the same picture. On a running
    // guest the frame could change between the two calls and the pixel comparison would fail.
    ASSERT_EQ(S_OK, pConsole->Pause());
    // Set again because the wait above only records a failure and goes on. The rest then works
    // with a known size, whatever the last reading was.
    cx = 800, cy = 600;
    com::SafeArray<BYTE> png, rgba;
    auto errorText = [] {
        com::ErrorInfo info;
        info.initFromCurrentThread();
        return str(info.getText());
    };
    ASSERT_EQ(S_OK, pDisplay->TakeScreenShotPNGToArray(0, cx, cy, png.outParam())) << errorText();
    ASSERT_EQ(S_OK, pDisplay->TakeScreenShotToArray(0, cx, cy, rgba.outParam())) << errorText();
    picturetest::DecodedPNG const decoded = picturetest::decodePNG(png.raw(), png.size());
    ASSERT_TRUE(decoded.fOk);
    EXPECT_EQ(cx, decoded.cx);
    EXPECT_EQ(cy, decoded.cy);
    // Four bytes a pixel without padding between the rows: 800 x 600 x 4 = 1,920,000. The loop
    // below relies on this size for its indexes, so it is an ASSERT.
    ASSERT_EQ(size_t(cx) * cy * 4, rgba.size());
    size_t cDifferent = 0;
    // The decoded PNG has three bytes a pixel in the order blue, green, red, the raw array four in
    // the order red, green, blue, alpha. So byte 0 is compared with 2, 1 with 1 and 2 with 0, and
    // alpha is left out. Differences are counted, since a check on each of the 480,000 pixels
    // could flood the output.
    for (size_t i = 0; i < size_t(cx) * cy; i++)
        cDifferent += decoded.bgr[i * 3] != rgba.raw()[i * 4 + 2] || decoded.bgr[i * 3 + 1] != rgba.raw()[i * 4 + 1]
                   || decoded.bgr[i * 3 + 2] != rgba.raw()[i * 4];
    EXPECT_EQ(0u, cDifferent);

    ComPtr<IProgress> pPowerDown;
    ASSERT_EQ(S_OK, pConsole->PowerDown(pPowerDown.asOutParam()));
    ASSERT_EQ(S_OK, pPowerDown->WaitForCompletion(-1));
    pDisplay.setNull();
    pConsole.setNull();
    pShared->UnlockMachine();
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
    machineStates.detach();
}

TEST_F(ProgramsTest, KilledRunningHeadlessAbortsTheMachine)
{
    createAlpha();
    StateLog machineStates;
    ComPtr<ISession> pLaunch;
    launchRunning(machineStates, pLaunch);
    ULONG uPid = 0;
    ASSERT_EQ(S_OK, m_pMachine->get_SessionPid(&uPid));
    // SIGKILL cannot be caught, so the process gets no chance to power the machine down. Only the
    // server can mark it Aborted and release the lock.
    ASSERT_EQ(0, ::kill(static_cast<pid_t>(uPid), SIGKILL));
    EXPECT_TRUE(machineStates.waitFor(MachineState_Aborted));
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
    // The abort is written to the settings file as well, so a server started later would know of
    // it too.
    EXPECT_NE(std::string::npos, settingsText().find("aborted=\"true\"")) << settingsText();

    // The machine starts again.
    ComPtr<ISession> pAgain;
    launchHeadless(pAgain);
    EXPECT_TRUE(machineStates.waitFor(MachineState_Running));
    // Read again, because the second launch is a new process. The pid from before belongs to the
    // one that was killed.
    ASSERT_EQ(S_OK, m_pMachine->get_SessionPid(&uPid));
    ::kill(static_cast<pid_t>(uPid), SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
    EXPECT_TRUE(machineStates.waitFor(MachineState_PoweredOff));
    machineStates.detach();
}

TEST_F(ProgramsTest, PowerDownOfAHeadlessKilledAroundItEndsAndAbortsTheMachine)
{
    createAlpha();
    ASSERT_FALSE(HasFatalFailure());
    // The headless killed a moment before PowerDown (a call that may still reach it), or while
    // the power-down it began is under way: the call fails or its progress ends, and the
    // machine rests, unlocked (Aborted unless the power-down was over before the kill).
    for (int iDelayUs : {-500, -200, 0, 0, 200, 500, 1000, 3000})
    {
        SCOPED_TRACE(testing::Message() << "killed " << iDelayUs << " us after PowerDown returned");
        StateLog machineStates;
        ComPtr<ISession> pLaunch, pShared;
        ComPtr<IConsole> pConsole;
        launchRunning(machineStates, pLaunch);
        ASSERT_FALSE(HasFatalFailure());
        ULONG uPid = 0;
        ASSERT_EQ(S_OK, m_pMachine->get_SessionPid(&uPid));
        ASSERT_GT(uPid, 0u); // a signal to -1 would reach every process of the user
        pid_t const pid = static_cast<pid_t>(uPid);
        lockShared(pShared, pConsole);
        ASSERT_FALSE(HasFatalFailure());
        if (iDelayUs < 0)
        {
            ASSERT_EQ(0, ::kill(pid, SIGKILL));
            std::this_thread::sleep_for(std::chrono::microseconds(-iDelayUs));
        }
        ComPtr<IProgress> pProgress;
        HRESULT const hrc = pConsole->PowerDown(pProgress.asOutParam());
        if (iDelayUs >= 0)
        {
            std::this_thread::sleep_for(std::chrono::microseconds(iDelayUs));
            ASSERT_EQ(0, ::kill(pid, SIGKILL));
        }
        // Starts with the result of the call itself. When the call fails there is no progress
        // object to ask, and the failure then counts as the result of the power-down.
        LONG lResult = hrc;
        if (SUCCEEDED(hrc))
        {
            ASSERT_TRUE(pProgress);
            // Bounded, unlike the waits for -1 elsewhere: the process that drives this progress is
            // dead, and a progress that never ended would hang the test. Whether it ended is asked
            // separately below, so the wait's own result is not needed.
            pProgress->WaitForCompletion(LONG(std::chrono::milliseconds(kTestWaitGuard).count()));
            BOOL fCompleted = FALSE;
            ASSERT_EQ(S_OK, pProgress->get_Completed(&fCompleted));
            ASSERT_TRUE(fCompleted) << "the power-down's progress did not end";
            pProgress->get_ResultCode(&lResult);
        }
        // The process is not a child of this one, so it cannot be waited for with waitpid and is
        // polled instead.
        EXPECT_TRUE(waitUntil([&] { return processGone(pid); }));
        EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
        MachineState const enmState = stateOf(m_pMachine);
        // A successful power-down may still end as Aborted, when the kill came after the
        // power-down but before the session had ended in order. A failed one leaves only Aborted,
        // since nothing else could have brought the machine to rest.
        if (lResult == S_OK)
            EXPECT_TRUE(enmState == MachineState_PoweredOff || enmState == MachineState_Aborted) << enmState;
        else
            EXPECT_EQ(MachineState_Aborted, enmState) << std::hex << lResult;
        pConsole.setNull();
        SessionState enmShared = SessionState_Null;
        // Unlocking makes sense only while this session still holds its shared lock, and the death
        // of the VM process can have ended that. So the state is asked first.
        if (SUCCEEDED(pShared->get_State(&enmShared)) && enmShared == SessionState_Locked)
            pShared->UnlockMachine(); // the VM process's end may have ended it already
        machineStates.detach();
        // One bad round ends the test: the next one needs a machine that is at rest and unlocked,
        // and its failures would only hide the first.
        if (HasFailure())
            return;
    }
}

TEST_F(ProgramsTest, ClientFollowsAServerThatWasKilled)
{
    ComPtr<IQuillstoneClient> pClient;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QuillstoneClient, nullptr, CLSCTX_INPROC_SERVER, IID_IQuillstoneClient,
                                     reinterpret_cast<void **>(pClient.asOutParam())));
    ComPtr<IEventSource> pSource;
    ComPtr<IEventListener> pListener;
    ASSERT_EQ(S_OK, pClient->get_EventSource(pSource.asOutParam()));
    ASSERT_EQ(S_OK, pSource->CreateListener(pListener.asOutParam()));
    ASSERT_EQ(S_OK, pSource->RegisterListener(pListener, TestArray({QuilEventType_OnQuilSVCAvailabilityChanged}), FALSE));
    // Gives one of three answers: TRUE or FALSE from the next availability event, or -1 when no
    // event came within the wait. The -1 is what lets the last check tell silence from a report of
    // "not available".
    auto fnNextAvailability = [&](LONG cMs) {
        ComPtr<IEvent> pEvent;
        ComPtr<IQuilSVCAvailabilityChangedEvent> pAvailability;
        BOOL fAvailable = -1;
        if (SUCCEEDED(pSource->GetEvent(pListener, cMs, pEvent.asOutParam())) && pEvent
            && SUCCEEDED(pEvent->QueryInterface(IID_IQuilSVCAvailabilityChangedEvent,
                                                reinterpret_cast<void **>(pAvailability.asOutParam()))))
            pAvailability->get_Available(&fAvailable);
        // A fetched event is acknowledged even if it was not of the expected type, so that the
        // source can let go of it.
        if (pEvent)
            pSource->EventProcessed(pListener, pEvent);
        return static_cast<int>(fAvailable);
    };

    pid_t const pidFirst = serverPid();
    ASSERT_GT(pidFirst, 0);
    ASSERT_EQ(0, ::kill(pidFirst, SIGKILL));
    EXPECT_EQ(FALSE, fnNextAvailability(20000));
    ComPtr<IQuillstone> pRoot;
    // Between the two servers the call succeeds with a null pointer. A client therefore has to
    // test the pointer and not just the result.
    EXPECT_EQ(S_OK, pClient->get_Quillstone(pRoot.asOutParam()));
    EXPECT_FALSE(pRoot);

    // The next check starts a new server and announces it once.
    EXPECT_EQ(TRUE, fnNextAvailability(30000));
    ASSERT_EQ(S_OK, pClient->get_Quillstone(pRoot.asOutParam()));
    ASSERT_TRUE(pRoot);
    ULONG uRevision = 0;
    // A call through the new root shows that the pointer leads to a live server and is not one
    // kept from the killed one.
    EXPECT_EQ(S_OK, pRoot->get_Revision(&uRevision));
    pid_t const pidSecond = serverPid();
    EXPECT_GT(pidSecond, 0);
    EXPECT_NE(pidFirst, pidSecond);
    // A full second without another event shows that the new server was announced only once.
    EXPECT_EQ(-1, fnNextAvailability(1000));
    pSource->UnregisterListener(pListener);
}

TEST_F(ProgramsTest, StandInVMLoadsTheModuleOnce)
{
    // The session class loads the module named by the registry, as a VM process does first.
    ComPtr<ISession> pSession;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                     reinterpret_cast<void **>(pSession.asOutParam())));
    std::string const strModule = fs::canonical(g_programs / "QuilC.so").string();
    // Comparing with a set of one path checks two things together: the module is loaded, and no
    // second copy from another folder is.
    EXPECT_EQ(std::set<std::string>{strModule}, mappedConsoleModules());

    // This process stands in for a VM process started from the programs folder; its monitor
    // loads the driver module "QuilC" by bare name from there.
    ASSERT_EQ(VINF_SUCCESS, RTR3InitWithProgramPath((g_programs / "QuilHeadless").c_str()));
    // The configuration of the new VM: it adds a node for one driver module below PDM/Drivers,
    // with the bare name as its path. If the insertion of the node fails, its code is returned at
    // once and the unset node is not used.
    auto fnConfig = [](PUVM, PVM pVM, void *) {
        PCFGMNODE pNode = nullptr;
        int const rc = CFGMR3InsertNode(CFGMR3GetRoot(pVM), "PDM/Drivers/QuilC", &pNode);
        return RT_SUCCESS(rc) ? CFGMR3InsertString(pNode, "Path", "QuilC") : rc;
    };
    PVM pVM = nullptr;
    EXPECT_EQ(VINF_SUCCESS, VMR3Create(1, nullptr, nullptr, nullptr, fnConfig, nullptr, &pVM));
    // Still the one path: the bare name led to the very file that the registry had named, so the
    // loader used the copy already there. Had it been another file, the set would have two
    // entries.
    EXPECT_EQ(std::set<std::string>{strModule}, mappedConsoleModules());
    if (pVM)
    {
        EXPECT_EQ(VINF_SUCCESS, VMR3Destroy(pVM));
    }
    // readlink writes no terminating zero. The buffer starts out zeroed and one byte less than its
    // size is offered, so the path is terminated at any length.
    char szExe[PATH_MAX] = "";
    ASSERT_GT(::readlink("/proc/self/exe", szExe, sizeof(szExe) - 1), 0);
    RTR3InitWithProgramPath(szExe);
}

TEST_F(ProgramsTest, ModuleExportsOnlyItsEntryPoints)
{
    std::set<std::string> exported;
    // Lists the dynamic symbols that the module defines itself; those it only imports are left
    // out. The path is in single quotes because popen hands the line to a shell.
    FILE *pPipe = ::popen(("nm -D --defined-only '" + (g_programs / "QuilC.so").string() + "'").c_str(), "r");
    ASSERT_NE(nullptr, pPipe);
    char szLine[1024];
    while (std::fgets(szLine, sizeof(szLine), pPipe))
    {
        // A line consists of address, type letter and name, separated by blanks, and only the name
        // is kept.
        std::istringstream line(szLine);
        std::string strAddress, strType, strName;
        line >> strAddress >> strType >> strName;
        exported.insert(strName);
    }
    // A failed or missing nm shows in the status that pclose returns. Checking it first keeps an
    // empty list from being taken for a module without exports.
    ASSERT_EQ(0, ::pclose(pPipe));
    // The comparison is exact in both directions: a missing entry point fails, and so does any
    // further symbol that becomes visible, such as a helper not marked hidden.
    EXPECT_EQ((std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer",
                                     "QuilDriversRegister"}),
              exported);

    // The monitor's saved-state calls that the VM window looks up by name are reached through
    // the library the loaded module provides them to: a unit for no VM reaches the monitor.
    ComPtr<ISession> pSession;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                     reinterpret_cast<void **>(pSession.asOutParam())));
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so success proves
    // that the module brought it along. The handle counts as a reference of its own and is closed
    // at the end.
    void *pvCalls = ::dlopen("libQuilVMMSSM.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, pvCalls) << ::dlerror();
    for (const char *pszName : {"QuilVMMSSMPutU32", "QuilVMMSSMPutS32", "QuilVMMSSMPutU64", "QuilVMMSSMPutBool",
                                "QuilVMMSSMGetU32", "QuilVMMSSMGetS32", "QuilVMMSSMGetU64", "QuilVMMSSMGetBool"})
        EXPECT_NE(nullptr, ::dlsym(pvCalls, pszName)) << pszName;
    using PFNREGISTER = int (*)(void *, const char *, uint32_t, uint32_t, size_t, void *, void *);
    auto const pfnRegister = reinterpret_cast<PFNREGISTER>(::dlsym(pvCalls, "QuilVMMSSMRegisterLoadUnit"));
    ASSERT_NE(nullptr, pfnRegister);
    // A null VM is refused with the monitor's own error code. This shows that the function found
    // by name passes its call on to the monitor, without the need for a VM.
    EXPECT_EQ(VERR_INVALID_VM_HANDLE, pfnRegister(nullptr, "QGLVHWAData0", 0, 3, 128, nullptr, nullptr));
    ::dlclose(pvCalls);
}

TEST_F(ProgramsTest, HeadlessRunsAMachineWithMedia)
{
    // An ISO on the IDE secondary master and a SATA disk with one differencing child; the
    // fake guest reads three sectors of the disk.
    createAlpha();
    changeAlpha([&](IMachine *pSettings) {
        ComPtr<IStorageController> pIde, pSata;
        ASSERT_EQ(S_OK, pSettings->AddStorageController(com::Bstr("IDE").raw(), StorageBus_IDE, pIde.asOutParam()));
        ASSERT_EQ(S_OK, pSettings->AddStorageController(com::Bstr("SATA").raw(), StorageBus_SATA, pSata.asOutParam()));

        fs::path const iso = m_folder / "cd.iso";
        // The smallest thing that is recognized as a CD image: 64 KiB of zeros with one mark. In
        // ISO 9660 the volume descriptor is in sector 16 of 2048 bytes, 16 x 2048 = 32768 =
        // 0x8000, and its "CD001" follows one type byte, which gives 0x8001.
        std::string strIso(64 * 1024, '\0');
        strIso.replace(0x8001, 5, "CD001"); // the volume descriptor's mark
        std::ofstream(iso, std::ios::binary) << strIso;
        ComPtr<IMedium> pIso, pBase, pChild;
        ASSERT_EQ(S_OK, m_pRoot->OpenMedium(com::Bstr(iso.c_str()).raw(), DeviceType_DVD, AccessMode_ReadOnly, FALSE,
                                            pIso.asOutParam()));
        // Waits without a limit and returns the result code, so the caller can ASSERT on it. An
        // ASSERT in here would leave only this lambda, which has to return a value anyway.
        auto fnWait = [](IProgress *pProgress) {
            EXPECT_EQ(S_OK, pProgress->WaitForCompletion(-1));
            LONG lResult = E_FAIL;
            pProgress->get_ResultCode(&lResult);
            return lResult;
        };
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(S_OK, m_pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr((m_folder / "base.qdi").c_str()).raw(),
                                                pBase.asOutParam()));
        ASSERT_EQ(S_OK, pBase->CreateBaseStorage(1024 * 1024, MediumVariant_Standard, pProgress.asOutParam()));
        ASSERT_EQ(S_OK, fnWait(pProgress));
        ASSERT_EQ(S_OK, m_pRoot->CreateHardDisk(com::Bstr("QDI").raw(),
                                                com::Bstr((m_folder / "child.qdi").c_str()).raw(), pChild.asOutParam()));
        // The parent stays read-locked while its child is made.
        MediumState enmState = MediumState_NotCreated;
        ASSERT_EQ(S_OK, pBase->LockRead(&enmState));
        ASSERT_EQ(S_OK, pBase->CreateDiffStorage(pChild, MediumVariant_Standard, pProgress.asOutParam()));
        ASSERT_EQ(S_OK, fnWait(pProgress));
        ASSERT_EQ(S_OK, pBase->UnlockRead(&enmState));
        // Port 1, device 0 of the IDE controller is the secondary master. The disk attached on the
        // next line is the child, so the guest reaches the base only through it.
        ASSERT_EQ(S_OK, pSettings->AttachDevice(com::Bstr("IDE").raw(), 1, 0, DeviceType_DVD, pIso));
        ASSERT_EQ(S_OK, pSettings->AttachDevice(com::Bstr("SATA").raw(), 0, 0, DeviceType_HardDisk, pChild));
        // The fake guest takes its script from extra data below QuilInternal/FakeGuest/. These
        // entries point it to the disk on the ahci device, and "r0 r1 r2" are the three sector
        // reads whose light is watched later.
        for (auto const &[pszKey, pszValue] : {std::pair{"StorageDevice", "ahci"}, std::pair{"StorageInstance", "0"},
                                               std::pair{"StorageLun", "0"}, std::pair{"StorageOps", "r0 r1 r2"},
                                               std::pair{"PowerOffDelay", "3"}})
            ASSERT_EQ(S_OK, pSettings->SetExtraData(com::Bstr((std::string("QuilInternal/FakeGuest/") + pszKey).c_str()).raw(),
                                                    com::Bstr(pszValue).raw()));
        // The first card on NAT with one forwarded port; its MAC address fixed for the golden tree.
        ComPtr<INetworkAdapter> pNic;
        ASSERT_EQ(S_OK, pSettings->GetNetworkAdapter(0, pNic.asOutParam()));
        ASSERT_EQ(S_OK, pNic->put_Enabled(TRUE));
        ASSERT_EQ(S_OK, pNic->put_AttachmentType(NetworkAttachmentType_NAT));
        ASSERT_EQ(S_OK, pNic->put_MACAddress(com::Bstr("0800270A0B0C").raw()));
        ComPtr<INATEngine> pNat;
        ASSERT_EQ(S_OK, pNic->get_NatDriver(pNat.asOutParam()));
        // Forwards TCP port 2222 of the host to port 22 of the guest; the empty addresses leave
        // host and guest address unset. The rule becomes part of the golden tree.
        ASSERT_EQ(S_OK, pNat->AddRedirect(com::Bstr("ssh").raw(), NATProtocol_TCP, com::Bstr("").raw(), 2222,
                                          com::Bstr("").raw(), 22));
        // The OHCI controller on, with the server's USB library (no device attached here).
        ComPtr<IUSBController> pUsb;
        ASSERT_EQ(S_OK, pSettings->get_USBController(pUsb.asOutParam()));
        ASSERT_EQ(S_OK, pUsb->put_Enabled(TRUE));
    });
    ASSERT_FALSE(HasFatalFailure());
    fs::path const dump = m_folder / "tree.txt";
    StateLog machineStates;
    ComPtr<ISession> pLaunch;
    // The extra environment is text with one NAME=value on a line, ended by a newline. It reaches
    // only the VM process, which writes its configuration tree to the named file.
    launchRunning(machineStates, pLaunch, "QUIL_VMM_CFGM_DUMP=" + dump.string() + "\n");

    ComPtr<ISession> pShared;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                     reinterpret_cast<void **>(pShared.asOutParam())));
    ASSERT_EQ(S_OK, m_pMachine->LockMachine(pShared, LockType_Shared));
    ComPtr<IConsole> pConsole;
    ASSERT_EQ(S_OK, pShared->get_Console(pConsole.asOutParam()));
    // The disk's light: Reading while the guest reads, Idle once it is done.
    auto fnActivity = [&] {
        DeviceActivity enmActivity = DeviceActivity_Null;
        EXPECT_EQ(S_OK, pConsole->GetDeviceActivity(DeviceType_HardDisk, &enmActivity));
        return enmActivity;
    };
    // The light has to be seen Reading first. Idle alone would prove nothing, as the disk is also
    // idle before the guest begins.
    EXPECT_TRUE(waitUntil([&] { return fnActivity() == DeviceActivity_Reading; }));
    EXPECT_TRUE(waitUntil([&] { return fnActivity() == DeviceActivity_Idle; }));

    com::SafeIfaceArray<IPciDeviceAttachment> aPci;
    ASSERT_EQ(S_OK, pConsole->get_AttachedPciDevices(aPci.outParam()));
    std::string strPci;
    for (size_t i = 0; i < aPci.size(); i++)
    {
        com::Bstr bstrName;
        LONG lGuest = 0;
        aPci[i]->get_Name(bstrName.asOutParam());
        aPci[i]->get_GuestAddress(&lGuest);
        strPci += str(bstrName) + "@" + std::to_string(lGuest) + " ";
    }
    // Each device with its guest address in PCI's usual form, device x 8 + function: 9 is device
    // 1, function 1, and 104 is device 13, function 0. The string also fixes the order in which
    // the attachments are reported.
    EXPECT_EQ("piix3ide@9 vga@16 pcnet@24 VMMDev@32 usb-ohci@48 acpi@56 ahci@104 ", strPci);

    // The devices as built, the test's folder, addresses and the machine's UUID made placeholders.
    std::string strTree = readText(dump);
    std::string const strFolder = m_folder.string();
    // The search goes on from the place just replaced. That ends, because the placeholder does not
    // contain the folder's path.
    for (size_t off = strTree.find(strFolder); off != std::string::npos; off = strTree.find(strFolder, off))
        strTree.replace(off, strFolder.size(), "<tmp>");
    // The dot does not match a line break, so the replacement stays within its line. These values
    // are pointers of one run and could not agree with a stored file.
    strTree = std::regex_replace(strTree, std::regex("  (Object|papLeds|pConsole|pmapMediumAttachments) <integer> = .*"),
                                 "  $1 <integer> = <address>");
    strTree = std::regex_replace(strTree, std::regex("  UUID <bytes> = .*"), "  UUID <bytes> = <uuid>");
    std::string strDevices;
    bool fIn = false;
    std::istringstream lines(strTree);
    for (std::string strLine; std::getline(lines, strLine);)
    {
        // A line that starts with a bracket opens a section, and the flag holds for the lines
        // after it until the next one. "[/Devices" is written without the closing bracket and so
        // takes in the whole subtree, while the other two match just that one node.
        if (strLine.starts_with("["))
            fIn = strLine.starts_with("[/Devices") || strLine.starts_with("[/TM]") || strLine.starts_with("[/FakeGuest]");
        if (fIn)
            strDevices += strLine + "\n";
    }
    // Read in binary and compared as a whole, so a change in how the devices are configured has to
    // be made in this file as well.
    std::ifstream golden(fs::path(QUILC_TEST_DATA_DIR) / "config" / "process-machine.txt", std::ios::binary);
    std::ostringstream goldenText;
    goldenText << golden.rdbuf();
    EXPECT_EQ(goldenText.str(), strDevices);

    // Pause, Resume and Reset through the shared session; then the power button, which the
    // guest answers by powering off after its delay: one bracketed power-down, and QuilHeadless
    // ends and gives the machine back.
    EXPECT_EQ(S_OK, pConsole->Pause());
    EXPECT_TRUE(machineStates.waitFor(MachineState_Paused));
    EXPECT_EQ(S_OK, pConsole->Resume());
    EXPECT_TRUE(machineStates.waitFor(MachineState_Running));
    EXPECT_EQ(S_OK, pConsole->Reset());
    // After the reset the guest boots again and answers the power button only once it has switched
    // to ACPI mode. Pressed earlier, the button would go unheard and the machine would run on.
    EXPECT_TRUE(waitUntil([&] {
        BOOL fAcpi = FALSE;
        return SUCCEEDED(pConsole->GetGuestEnteredACPIMode(&fAcpi)) && fAcpi;
    }));
    ULONG uPid = 0;
    // Taken while the session still exists; afterwards the machine has no session process to name.
    // It is needed for the check that the process is really gone.
    ASSERT_EQ(S_OK, m_pMachine->get_SessionPid(&uPid));
    EXPECT_EQ(S_OK, pConsole->PowerButton());
    EXPECT_TRUE(machineStates.waitFor(MachineState_PoweredOff));
    std::vector<MachineState> const states = machineStates.states();
    ASSERT_GE(states.size(), 2u);
    // The last two entries must be Stopping and PoweredOff. Together with the count on the next
    // line this shows that the guest's own power-off ran through one power-down and did not start
    // a second.
    EXPECT_EQ(MachineState_Stopping, states[states.size() - 2]);
    EXPECT_EQ(1, std::count(states.begin(), states.end(), MachineState_Stopping));
    pConsole.setNull();
    pShared->UnlockMachine();
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
    // Signal 0 sends nothing and only tells whether the process can be signaled. The VM process
    // was started by the server, so this process cannot wait for it.
    EXPECT_TRUE(waitUntil([&] { return ::kill(static_cast<pid_t>(uPid), 0) != 0; }));
    EXPECT_EQ(std::string::npos, settingsText().find("aborted")) << settingsText();
    machineStates.detach();
}

namespace {

/** What the fake guest writes into sector iSector. */
std::string guestSector(unsigned iSector)
{
    std::string str(512, '\0');
    // Byte i of a sector is (7 x sector + i) modulo 256: sector 1 begins with 7, 8, 9, and sector
    // 40 with 24, since 280 - 256 = 24. For the sectors 1 to 60 the first bytes all differ, so
    // data written to the wrong place is noticed. It has to stay in step with the pattern the fake
    // guest writes.
    for (unsigned i = 0; i < str.size(); i++)
        str[i] = static_cast<char>(static_cast<uint8_t>(iSector * 7 + i));
    return str;
}

} // namespace

TEST_F(ProgramsTest, HeadlessTakesAndDeletesSnapshotsOfTheRunningMachine)
{
    // One SATA disk on a QDI base; the fake guest writes sectors 1 to 60, one every 50 ms.
    createAlpha();
    fs::path const base = m_folder / "base.qdi";
    changeAlpha([&](IMachine *pSettings) {
        ComPtr<IStorageController> pSata;
        ASSERT_EQ(S_OK, pSettings->AddStorageController(com::Bstr("SATA").raw(), StorageBus_SATA, pSata.asOutParam()));
        ComPtr<IMedium> pBase;
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(S_OK, m_pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr(base.c_str()).raw(), pBase.asOutParam()));
        ASSERT_EQ(S_OK, pBase->CreateBaseStorage(1024 * 1024, MediumVariant_Standard, pProgress.asOutParam()));
        ASSERT_EQ(S_OK, progressEnd(pProgress));
        ASSERT_EQ(S_OK, pSettings->AttachDevice(com::Bstr("SATA").raw(), 0, 0, DeviceType_HardDisk, pBase));
        std::string strOps;
        // Builds "w1 w2 ... w60 ". At one write every 50 ms that is about three seconds of
        // writing, long enough for the snapshot and its deletion to meet a busy disk.
        for (unsigned i = 1; i <= 60; i++)
            strOps += "w" + std::to_string(i) + " ";
        for (auto const &[pszKey, strValue] :
             {std::pair<const char *, std::string>{"StorageDevice", "ahci"}, {"StorageInstance", "0"},
              {"StorageLun", "0"}, {"StorageOps", strOps}, {"TickMs", "50"}})
            ASSERT_EQ(S_OK, pSettings->SetExtraData(com::Bstr((std::string("QuilInternal/FakeGuest/") + pszKey).c_str()).raw(),
                                                    com::Bstr(strValue.c_str()).raw()));
    });
    ASSERT_FALSE(HasFatalFailure());
    StateLog machineStates;
    ComPtr<ISession> pLaunch;
    launchRunning(machineStates, pLaunch);
    ComPtr<ISession> pShared;
    ComPtr<IConsole> pConsole;
    lockShared(pShared, pConsole);
    ComPtr<IEventSource> pConsoleSource;
    ASSERT_EQ(S_OK, pConsole->get_EventSource(pConsoleSource.asOutParam()));
    StateLog consoleStates;
    consoleStates.attach(pConsoleSource);
    auto fnActivity = [&] {
        DeviceActivity enmActivity = DeviceActivity_Null;
        EXPECT_EQ(S_OK, pConsole->GetDeviceActivity(DeviceType_HardDisk, &enmActivity));
        return enmActivity;
    };
    // The snapshot is only started once the guest is seen writing, so that it has to deal with a
    // disk in use.
    ASSERT_TRUE(waitUntil([&] { return fnActivity() == DeviceActivity_Writing; }));

    // The online snapshot: setting up, the disk, the state save, the re-attach.
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, pConsole->TakeSnapshot(com::Bstr("s1").raw(), com::Bstr("").raw(), pProgress.asOutParam()));
    ASSERT_EQ(S_OK, progressEnd(pProgress));
    ULONG cOperations = 0;
    pProgress->get_OperationCount(&cOperations);
    EXPECT_EQ(4u, cOperations);
    com::Bstr bstrOperation;
    // After the end the description is that of the last operation, which shows that the progress
    // went through to the re-attachment.
    pProgress->get_OperationDescription(bstrOperation.asOutParam());
    EXPECT_EQ("Reconfiguring medium attachments", str(bstrOperation));
    EXPECT_TRUE(consoleStates.waitFor(MachineState_Running));
    EXPECT_EQ((std::vector<MachineState>{MachineState_LiveSnapshotting, MachineState_Saving, MachineState_Running}),
              consoleStates.states());
    std::string const strSettings = settingsText();
    EXPECT_NE(std::string::npos, strSettings.find("name=\"s1\"")) << strSettings;
    EXPECT_NE(std::string::npos, strSettings.find("stateFile=")) << strSettings;

    // The guest goes on writing into the new child only: the base's bytes stay as they were.
    std::string const strBaseAtSnapshot = fileBytes(base);
    // The base was read after the snapshot had ended, and the guest must be seen writing again
    // before the pause. The 300 ms cover about six of its 50 ms ticks, each of which would change
    // the base if it still went there.
    EXPECT_TRUE(waitUntil([&] { return fnActivity() == DeviceActivity_Writing; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(strBaseAtSnapshot, fileBytes(base));
    size_t cImages = 0;
    // Counts the images anywhere below the test's folder, so the child is found wherever the
    // snapshot put it. The base and one child make two.
    for (auto const &entry : fs::recursive_directory_iterator(m_folder))
        cImages += entry.path().extension() == ".qdi" ? 1 : 0;
    EXPECT_EQ(2u, cImages);

    // Deleting it while the guest writes: the child is merged inside the VM process, the VM
    // suspended only with the state callback muted (no Paused on the way back to Running).
    ComPtr<ISnapshot> pSnapshot;
    ASSERT_EQ(S_OK, m_pMachine->FindSnapshot(com::Bstr("s1").raw(), pSnapshot.asOutParam()));
    com::Bstr bstrId;
    ASSERT_EQ(S_OK, pSnapshot->get_Id(bstrId.asOutParam()));
    ASSERT_EQ(S_OK, pConsole->DeleteSnapshot(bstrId.raw(), pProgress.asOutParam()));
    EXPECT_EQ(S_OK, progressEnd(pProgress));
    EXPECT_TRUE(waitUntil([&] { return consoleStates.states().back() == MachineState_Running; }));
    std::vector<MachineState> const states = consoleStates.states();
    ASSERT_GE(states.size(), 3u);
    // The first three entries are those of the snapshot, already checked above, and are skipped.
    // The size check before this line is needed, since begin() + 3 on a shorter list would be
    // invalid.
    EXPECT_EQ((std::vector<MachineState>{MachineState_DeletingSnapshotOnline, MachineState_Running}),
              std::vector<MachineState>(states.begin() + 3, states.end()));
    EXPECT_EQ(std::string::npos, settingsText().find("name=\"s1\""));

    // A snapshot of the paused machine leaves it paused; a canceled one leaves no trace.
    consoleStates.detach();
    // Detached and attached again to begin with an empty list; the exact comparison below starts
    // with Paused.
    consoleStates.attach(pConsoleSource);
    ASSERT_EQ(S_OK, pConsole->Pause());
    EXPECT_TRUE(consoleStates.waitFor(MachineState_Paused));
    ASSERT_EQ(S_OK, pConsole->TakeSnapshot(com::Bstr("p1").raw(), com::Bstr("").raw(), pProgress.asOutParam()));
    EXPECT_EQ(S_OK, progressEnd(pProgress));
    EXPECT_TRUE(waitUntil([&] { return consoleStates.states().size() >= 3; }));
    // A paused machine goes straight to Saving, without the LiveSnapshotting of the running one,
    // and returns to Paused and not to Running.
    EXPECT_EQ((std::vector<MachineState>{MachineState_Paused, MachineState_Saving, MachineState_Paused}),
              consoleStates.states());
    EXPECT_NE(std::string::npos, settingsText().find("name=\"p1\""));
    ASSERT_EQ(S_OK, pConsole->Resume());
    EXPECT_TRUE(consoleStates.waitFor(MachineState_Running));
    ASSERT_EQ(S_OK, pConsole->TakeSnapshot(com::Bstr("c1").raw(), com::Bstr("").raw(), pProgress.asOutParam()));
    // Canceled right after the call returned, so how far the snapshot has come by then is open.
    // That is why two texts are accepted below: the plain "Canceled", or the error of a state save
    // that was broken off.
    EXPECT_EQ(S_OK, pProgress->Cancel());
    EXPECT_NE(S_OK, progressEnd(pProgress));
    ComPtr<IQuillstoneErrorInfo> pCancelInfo;
    ASSERT_EQ(S_OK, pProgress->get_ErrorInfo(pCancelInfo.asOutParam()));
    ASSERT_TRUE(pCancelInfo);
    com::Bstr bstrCancelText;
    pCancelInfo->get_Text(bstrCancelText.asOutParam());
    EXPECT_TRUE(str(bstrCancelText) == "Canceled" || str(bstrCancelText).find("VERR_SSM_CANCELLED") != std::string::npos)
        << str(bstrCancelText);
    EXPECT_TRUE(waitUntil([&] { return consoleStates.states().back() == MachineState_Running; }));
    MachineState enmAfterCancel = MachineState_Null;
    EXPECT_EQ(S_OK, pConsole->get_State(&enmAfterCancel));
    EXPECT_EQ(MachineState_Running, enmAfterCancel);
    EXPECT_EQ(std::string::npos, settingsText().find("name=\"c1\""));

    // Once the guest is done, the machine goes down; the one image left holds every sector.
    auto const tsIdleSince = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    EXPECT_TRUE(waitUntil(
        [&] {
            if (fnActivity() != DeviceActivity_Idle)
                *tsIdleSince = std::chrono::steady_clock::now();
            // The light also goes out between two writes, so a single Idle says nothing. The disk
            // must stay idle for 1.5 seconds, which is 30 ticks of the guest, before its script
            // counts as done.
            return std::chrono::steady_clock::now() - *tsIdleSince > std::chrono::milliseconds(1500);
        }));
    consoleStates.detach();
    ASSERT_EQ(S_OK, pConsole->PowerDown(pProgress.asOutParam()));
    EXPECT_EQ(S_OK, progressEnd(pProgress));
    EXPECT_TRUE(machineStates.waitFor(MachineState_PoweredOff));
    pConsole.setNull();
    pShared->UnlockMachine();
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
    // The base and the child of "p1" (s1's child was merged away, c1's removed).
    std::vector<fs::path> images{base};
    for (auto const &entry : fs::recursive_directory_iterator(m_folder))
        if (entry.path().extension() == ".qdi" && entry.path() != base)
            images.push_back(entry.path());
    ASSERT_EQ(2u, images.size());
    PVDISK pDisk = nullptr;
    ASSERT_EQ(VINF_SUCCESS, VDCreate(nullptr, VDTYPE_HDD, &pDisk));
    // The order matters: each image opened is put on top of the one before it as its child, so the
    // base comes first in the list. Read-only opening leaves the files as the machine left them.
    for (fs::path const &image : images)
        ASSERT_EQ(VINF_SUCCESS, VDOpen(pDisk, "QDI", image.c_str(), VD_OPEN_FLAGS_READONLY, nullptr));
    for (unsigned i = 1; i <= 60; i++)
    {
        std::string strSector(512, '\0');
        // Reads through the chain at byte offset sector x 512: a sector comes from the child if it
        // was written after the last snapshot and from the base otherwise. It proves that neither
        // the merge nor the canceled snapshot lost a write.
        ASSERT_EQ(VINF_SUCCESS, VDRead(pDisk, i * 512ull, strSector.data(), strSector.size()));
        EXPECT_EQ(guestSector(i), strSector) << "sector " << i;
    }
    VDDestroy(pDisk);

    // Offline through the client's own session: a snapshot, then restoring it.
    ComPtr<ISession> pWriter;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                     reinterpret_cast<void **>(pWriter.asOutParam())));
    // A write lock makes this process the owner of the session, so the console used below is its
    // own and no VM process takes part.
    ASSERT_EQ(S_OK, m_pMachine->LockMachine(pWriter, LockType_Write));
    ComPtr<IConsole> pOwnConsole;
    ASSERT_EQ(S_OK, pWriter->get_Console(pOwnConsole.asOutParam()));
    ASSERT_EQ(S_OK, pOwnConsole->TakeSnapshot(com::Bstr("s2").raw(), com::Bstr("offline").raw(), pProgress.asOutParam()));
    EXPECT_EQ(S_OK, progressEnd(pProgress));
    pProgress->get_OperationCount(&cOperations);
    // One operation fewer than the four of the online snapshot.
    EXPECT_EQ(3u, cOperations);
    ASSERT_EQ(S_OK, m_pMachine->FindSnapshot(com::Bstr("s2").raw(), pSnapshot.asOutParam()));
    ASSERT_EQ(S_OK, pOwnConsole->RestoreSnapshot(pSnapshot, pProgress.asOutParam()));
    MachineState enmState = MachineState_Null;
    // Read before the progress is waited for: the machine must already be RestoringSnapshot when
    // the call returns, and not only when the work begins.
    EXPECT_EQ(S_OK, pOwnConsole->get_State(&enmState));
    EXPECT_EQ(MachineState_RestoringSnapshot, enmState);
    EXPECT_EQ(S_OK, progressEnd(pProgress));
    EXPECT_TRUE(waitUntil([&] { return SUCCEEDED(pOwnConsole->get_State(&enmState)) && enmState == MachineState_PoweredOff; }));
    pOwnConsole.setNull();
    EXPECT_EQ(S_OK, pWriter->UnlockMachine());
    machineStates.detach();
}


TEST_F(ProgramsTest, RestoredOnlineSnapshotKeepsItsSavedState)
{
    // An online snapshot of the running machine, then the machine powered off.
    createAlpha();
    changeAlpha();
    ASSERT_FALSE(HasFatalFailure());
    ::umask(022);
    StateLog machineStates;
    ComPtr<ISession> pLaunch;
    launchRunning(machineStates, pLaunch);
    ComPtr<ISession> pShared;
    ComPtr<IConsole> pConsole;
    lockShared(pShared, pConsole);
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, pConsole->TakeSnapshot(com::Bstr("online").raw(), com::Bstr("").raw(), pProgress.asOutParam()));
    ASSERT_EQ(S_OK, progressEnd(pProgress));
    ComPtr<ISnapshot> pSnapshot;
    ASSERT_EQ(S_OK, m_pMachine->FindSnapshot(com::Bstr("online").raw(), pSnapshot.asOutParam()));
    ComPtr<IMachine> pFrozen;
    // The snapshot has a machine object of its own, with the settings as they were then. Its state
    // file path is compared later with that of the real machine.
    ASSERT_EQ(S_OK, pSnapshot->get_Machine(pFrozen.asOutParam()));
    com::Bstr bstrSnapshotState;
    ASSERT_EQ(S_OK, pFrozen->get_StateFilePath(bstrSnapshotState.asOutParam()));
    fs::path const snapshotState = str(bstrSnapshotState);
    ASSERT_TRUE(fs::exists(snapshotState)) << snapshotState;
    struct stat st{};
    ASSERT_EQ(0, ::stat(snapshotState.c_str(), &st));
    // The mask drops the file type bits, so only the permissions are compared. 0600 leaves nothing
    // for the group or others.
    EXPECT_EQ(0600u, st.st_mode & 07777u) << "guest memory is the owner's alone";
    ASSERT_EQ(S_OK, pConsole->PowerDown(pProgress.asOutParam()));
    EXPECT_EQ(S_OK, progressEnd(pProgress));
    EXPECT_TRUE(machineStates.waitFor(MachineState_PoweredOff));
    pConsole.setNull();
    pShared->UnlockMachine();
    ASSERT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));

    // Restoring it makes the machine Saved on the snapshot's file; a run from there and a
    // discarded saved state both leave that file to the snapshot, twice over.
    auto const fnRestore = [&] {
        ComPtr<ISession> pWriter;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                         reinterpret_cast<void **>(pWriter.asOutParam())));
        ASSERT_EQ(S_OK, m_pMachine->LockMachine(pWriter, LockType_Write));
        ComPtr<IConsole> pOwnConsole;
        ASSERT_EQ(S_OK, pWriter->get_Console(pOwnConsole.asOutParam()));
        ComPtr<IProgress> pRestore;
        ASSERT_EQ(S_OK, pOwnConsole->RestoreSnapshot(pSnapshot, pRestore.asOutParam()));
        EXPECT_EQ(S_OK, progressEnd(pRestore));
        MachineState enmState = MachineState_Null;
        // An online snapshot holds the guest's memory too, so restoring it ends in Saved. An
        // offline one, as in the test before, ends in PoweredOff.
        EXPECT_TRUE(waitUntil([&] { return SUCCEEDED(pOwnConsole->get_State(&enmState)) && enmState == MachineState_Saved; }));
        com::Bstr bstrState;
        EXPECT_EQ(S_OK, m_pMachine->get_StateFilePath(bstrState.asOutParam()));
        // The same path and not a copy: machine and snapshot now share one file. From here on,
        // whoever removes a saved state has to know whether the other still uses it.
        EXPECT_EQ(snapshotState.string(), str(bstrState));
        pOwnConsole.setNull();
        EXPECT_EQ(S_OK, pWriter->UnlockMachine());
        EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
    };
    for (int iRun = 0; iRun < 2; iRun++)
    {
        fnRestore();
        ASSERT_FALSE(HasFatalFailure());
        // The log is attached anew by each launch, so it is detached from the run before.
        machineStates.detach();
        launchRunning(machineStates, pLaunch);
        ASSERT_FALSE(HasFatalFailure()) << "run " << iRun;
        lockShared(pShared, pConsole);
        ASSERT_FALSE(HasFatalFailure());
        // The run started from the saved state and is powered down, not saved. The state is
        // thereby used up for the machine, but its file belongs to the snapshot and has to stay.
        ASSERT_EQ(S_OK, pConsole->PowerDown(pProgress.asOutParam()));
        EXPECT_EQ(S_OK, progressEnd(pProgress));
        EXPECT_TRUE(machineStates.waitFor(MachineState_PoweredOff));
        pConsole.setNull();
        pShared->UnlockMachine();
        ASSERT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
        EXPECT_TRUE(fs::exists(snapshotState)) << "run " << iRun;
    }
    fnRestore();
    ComPtr<ISession> pOwn;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                     reinterpret_cast<void **>(pOwn.asOutParam())));
    ASSERT_EQ(S_OK, m_pMachine->LockMachine(pOwn, LockType_Write));
    ASSERT_EQ(S_OK, pOwn->get_Console(pConsole.asOutParam()));
    // TRUE asks for the file to be removed along with the saved state. It stays all the same,
    // because the snapshot still refers to it.
    EXPECT_EQ(S_OK, pConsole->DiscardSavedState(TRUE));
    EXPECT_TRUE(fs::exists(snapshotState)) << "the snapshot still names it";

    // Once the snapshot goes, nothing uses the file any more.
    com::Bstr bstrId;
    ASSERT_EQ(S_OK, pSnapshot->get_Id(bstrId.asOutParam()));
    ASSERT_EQ(S_OK, pConsole->DeleteSnapshot(bstrId.raw(), pProgress.asOutParam()));
    EXPECT_EQ(S_OK, progressEnd(pProgress));
    // With the machine's use discarded and the snapshot deleted, the last reference is gone, so
    // now the file must go too and not be left behind.
    EXPECT_FALSE(fs::exists(snapshotState));
    pConsole.setNull();
    EXPECT_EQ(S_OK, pOwn->UnlockMachine());
    machineStates.detach();
}

TEST_F(ProgramsTest, HeadlessKeyboardAndMouseThroughASharedSession)
{
    createAlpha();
    changeAlpha([](IMachine *pSettings) {
        for (auto const &[pszKey, pszValue] : {std::pair{"AdditionsLevel", "2"}, std::pair{"PointerWidth", "32"},
                                               std::pair{"PointerHeight", "32"}})
            ASSERT_EQ(S_OK, pSettings->SetExtraData(com::Bstr((std::string("QuilInternal/FakeGuest/") + pszKey).c_str()).raw(),
                                                    com::Bstr(pszValue).raw()));
    });
    ASSERT_FALSE(HasFatalFailure());
    StateLog machineStates;
    ComPtr<ISession> pLaunch;
    launchRunning(machineStates, pLaunch);
    ComPtr<ISession> pShared;
    ComPtr<IConsole> pConsole;
    lockShared(pShared, pConsole);
    ASSERT_FALSE(HasFatalFailure());

    ComPtr<IKeyboard> pKeyboard;
    ComPtr<IMouse> pMouse;
    ComPtr<IEventSource> pConsoleSource, pKeyboardSource, pMouseSource;
    ASSERT_EQ(S_OK, pConsole->get_Keyboard(pKeyboard.asOutParam()));
    ASSERT_EQ(S_OK, pConsole->get_Mouse(pMouse.asOutParam()));
    ASSERT_EQ(S_OK, pConsole->get_EventSource(pConsoleSource.asOutParam()));
    ASSERT_EQ(S_OK, pKeyboard->get_EventSource(pKeyboardSource.asOutParam()));
    ASSERT_EQ(S_OK, pMouse->get_EventSource(pMouseSource.asOutParam()));
    // Until the guest has booted (its first mode set) no keyboard is active and codes are dropped.
    ComPtr<IDisplay> pDisplay;
    ASSERT_EQ(S_OK, pConsole->get_Display(pDisplay.asOutParam()));
    ULONG cx = 0, cy = 0, cBits = 0;
    // A depth of 32 bits shows that the guest has set its first mode and so has booted. Scancodes
    // sent before would be dropped and the checks on them would fail.
    EXPECT_TRUE(waitUntil([&] { return SUCCEEDED(pDisplay->GetScreenResolution(0, &cx, &cy, &cBits)) && cBits == 32; }));
    pDisplay.setNull();
    {
        // The guest reported its additions, pointer shape and capabilities at boot, before
        // anyone could listen; reset, it boots and reports them again.
        PassiveEvents<IAdditionsStateChangedEvent> additions(pConsoleSource, QuilEventType_OnAdditionsStateChanged);
        // The listeners are registered before the Reset, so nothing the guest reports on its
        // second boot can be missed. The block ends their life before the event source is
        // released.
        PassiveEvents<IMousePointerShapeChangedEvent> shapes(pConsoleSource, QuilEventType_OnMousePointerShapeChanged);
        PassiveEvents<IMouseCapabilityChangedEvent> caps(pConsoleSource, QuilEventType_OnMouseCapabilityChanged);
        ASSERT_EQ(S_OK, pConsole->Reset());
        EXPECT_TRUE(additions.next());
        ComPtr<IMousePointerShapeChangedEvent> pShape = shapes.next();
        ASSERT_TRUE(pShape);
        com::SafeArray<BYTE> shape;
        ULONG cxShape = 0, cyShape = 0;
        pShape->get_Shape(shape.outParam());
        pShape->get_Width(&cxShape);
        pShape->get_Height(&cyShape);
        // The shape is a mask of one bit a pixel followed by the 32-bit image: 32 x 32 / 8 = 128
        // and 32 x 32 x 4 = 4096, together 4224 bytes.
        EXPECT_EQ((std::vector<size_t>{4224, 32, 32}), (std::vector<size_t>{shape.size(), cxShape, cyShape}));
        BOOL fSupportsAbs = FALSE;
        // The first capability event after a reset need not be the one with the absolute pointer.
        // So up to five are looked at, each with a wait of five seconds, and the loop ends at the
        // first that has it.
        for (int i = 0; i < 5 && !fSupportsAbs; i++)
            if (ComPtr<IMouseCapabilityChangedEvent> pCaps = caps.next(5000))
                pCaps->get_SupportsAbsolute(&fSupportsAbs);
        EXPECT_TRUE(fSupportsAbs);
    }
    {
        PassiveEvents<IGuestKeyboardEvent> keys(pKeyboardSource, QuilEventType_OnGuestKeyboard);
        PassiveEvents<IKeyboardLedsChangedEvent> leds(pConsoleSource, QuilEventType_OnKeyboardLedsChanged);
        PassiveEvents<IGuestMouseEvent> mice(pMouseSource, QuilEventType_OnGuestMouse);

        // Caps Lock pressed and released: the guest turns its light on.
        com::SafeArray<LONG> codes(2);
        // A key's release code is its press code with the top bit set: 0x3A + 0x80 = 0xBA. Both go
        // in one call and come back as one event.
        codes[0] = 0x3A, codes[1] = 0xBA;
        ULONG cStored = 0;
        ASSERT_EQ(S_OK, pKeyboard->PutScancodes(codes.array(), &cStored));
        EXPECT_EQ(2u, cStored);
        EXPECT_EQ((std::vector<LONG>{0x3A, 0xBA}), scancodesOf(keys.next()));
        BOOL fCaps = FALSE;
        bool fSeen = false;
        // The light change is the guest's answer to the key, and other changes of the lights may
        // come first. The loop goes on until one reports Caps Lock as lit.
        for (int i = 0; i < 5 && !fSeen; i++)
            if (ComPtr<IKeyboardLedsChangedEvent> pLeds = leds.next(5000))
                fSeen = SUCCEEDED(pLeds->get_CapsLock(&fCaps)) && fCaps;
        EXPECT_TRUE(fSeen);

        ASSERT_EQ(S_OK, pKeyboard->PutCAD());
        // Ctrl (0x1D) and Alt (0x38) go down, Del follows as the extended pair 0xE0 0x53, and then
        // the keys are released in reverse order: 0xE0 0xD3, 0xB8, 0x9D.
        EXPECT_EQ((std::vector<LONG>{0x1D, 0x38, 0xE0, 0x53, 0xE0, 0xD3, 0xB8, 0x9D}), scancodesOf(keys.next()));

        BOOL fAbs = FALSE;
        EXPECT_EQ(S_OK, pMouse->get_AbsoluteSupported(&fAbs));
        EXPECT_TRUE(fAbs);
        ASSERT_EQ(S_OK, pMouse->PutMouseEventAbsolute(100, 50, 0, 0, 0));
        ComPtr<IGuestMouseEvent> pMoved = mice.next();
        ASSERT_TRUE(pMoved);
        LONG x = 0, y = 0;
        // Cleared again, because it is still TRUE from the query above and would hide an event
        // that did not set it.
        fAbs = FALSE;
        pMoved->get_Absolute(&fAbs);
        pMoved->get_X(&x);
        pMoved->get_Y(&y);
        EXPECT_TRUE(fAbs);
        EXPECT_EQ((std::vector<LONG>{100, 50}), (std::vector<LONG>{x, y}));
    }

    ComPtr<IProgress> pPowerDown;
    ASSERT_EQ(S_OK, pConsole->PowerDown(pPowerDown.asOutParam()));
    ASSERT_EQ(S_OK, pPowerDown->WaitForCompletion(-1));
    pKeyboard.setNull();
    pMouse.setNull();
    pConsoleSource.setNull();
    pKeyboardSource.setNull();
    pMouseSource.setNull();
    pConsole.setNull();
    pShared->UnlockMachine();
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
    machineStates.detach();

    // Input events go to the release log only when its level 3 is asked for.
    std::string strLogs;
    std::error_code ec;
    // With an error code the iterator does not throw on a missing folder but is at its end at
    // once. The prefix also takes in rotated logs, such as those with a number after the name.
    for (auto const &entry : fs::recursive_directory_iterator(m_folder / "vms" / "Alpha", ec))
        if (entry.path().filename().string().starts_with("Quil.log"))
            strLogs += readText(entry.path());
    // Guards the check that follows: if no log had been read, the search for input events in an
    // empty text would succeed for nothing.
    EXPECT_NE(std::string::npos, strLogs.find("release log")) << "no release log read";
    EXPECT_EQ(std::string::npos, strLogs.find("PutMouseEvent")) << strLogs;
}

namespace {

/** The types of the events one passive listener on a remote source hears, in order. */
class PassiveEventTypes
{
public:
    PassiveEventTypes(IEventSource *pSource, std::initializer_list<int32_t> types) : m_pSource(pSource)
    {
        // The listener comes from the source itself and is registered as passive (FALSE). Events
        // are kept for it from here on, so an object made before an action hears whatever the
        // action fires.
        EXPECT_EQ(S_OK, m_pSource->CreateListener(m_pListener.asOutParam()));
        EXPECT_EQ(S_OK, m_pSource->RegisterListener(m_pListener, TestArray(types), FALSE));
    }
    // Ends the registration while the member pointers are still valid, so an object must not
    // outlive the console whose source it listens to.
    ~PassiveEventTypes() { m_pSource->UnregisterListener(m_pListener); }
    /** The next event as "<type>" plus " removed"/" added" or " cpu <n> add <flag>"; empty after the wait. */
    std::string next(LONG cMs = 20000)
    {
        ComPtr<IEvent> pEvent;
        // Both a failed call and a wait that ran out give the empty string. No event line can be
        // empty, as each begins with the type.
        if (FAILED(m_pSource->GetEvent(m_pListener, cMs, pEvent.asOutParam())) || !pEvent)
            return "";
        QuilEventType enmType = QuilEventType_Invalid;
        pEvent->get_Type(&enmType);
        std::string strLine = std::to_string(enmType);
        ComPtr<IStorageDeviceChangedEvent> pStorage;
        ComPtr<ICPUChangedEvent> pCpu;
        // The details are taken by asking for the interface and not by the type number. An event
        // with neither interface, such as a medium change, stays the bare number.
        if (SUCCEEDED(pEvent->QueryInterface(comIIDOf<IStorageDeviceChangedEvent>(),
                                             reinterpret_cast<void **>(pStorage.asOutParam())))
            && pStorage)
        {
            BOOL fRemoved = FALSE;
            pStorage->get_Removed(&fRemoved);
            strLine += fRemoved ? " removed" : " added";
        }
        else if (SUCCEEDED(pEvent->QueryInterface(comIIDOf<ICPUChangedEvent>(), reinterpret_cast<void **>(pCpu.asOutParam())))
                 && pCpu)
        {
            ULONG uCpu = 0;
            BOOL fAdd = FALSE;
            pCpu->get_Cpu(&uCpu);
            pCpu->get_Add(&fAdd);
            strLine += " cpu " + std::to_string(uCpu) + " add " + std::to_string(fAdd);
        }
        // Done after the details have been read, and for every event fetched, so the source can
        // finish with it.
        m_pSource->EventProcessed(m_pListener, pEvent);
        return strLine;
    }

private:
    ComPtr<IEventSource> m_pSource;
    ComPtr<IEventListener> m_pListener;
};

} // namespace

TEST_F(ProgramsTest, PointerShapesUpToTheConsolesLimit)
{
    createAlpha();
    // The guest sends each size as asked: the widest the console passes on, and one wider,
    // which the console refuses with a line in the machine's log.
    for (uint32_t const cxShape : {8192u, 8193u})
    {
        SCOPED_TRACE(cxShape);
        // The settings can be changed only while the machine is unlocked, so each round ends with
        // the wait for that state.
        changeAlpha([&](IMachine *pSettings) {
            for (auto const &[pszKey, strValue] : {std::pair{"AdditionsLevel", std::string("2")},
                                                   std::pair{"PointerWidth", std::to_string(cxShape)},
                                                   std::pair{"PointerHeight", std::string("1")}})
                ASSERT_EQ(S_OK, pSettings->SetExtraData(
                                    com::Bstr((std::string("QuilInternal/FakeGuest/") + pszKey).c_str()).raw(),
                                    com::Bstr(strValue.c_str()).raw()));
        });
        ASSERT_FALSE(HasFatalFailure());
        StateLog machineStates;
        ComPtr<ISession> pLaunch;
        launchRunning(machineStates, pLaunch);
        ComPtr<ISession> pShared;
        ComPtr<IConsole> pConsole;
        lockShared(pShared, pConsole);
        ASSERT_FALSE(HasFatalFailure());
        ComPtr<IEventSource> pConsoleSource;
        ASSERT_EQ(S_OK, pConsole->get_EventSource(pConsoleSource.asOutParam()));
        // Reads the log afresh at each call, because the refusal is written by the running VM
        // process some time after the reset.
        auto fnLog = [&] {
            com::SafeArray<BYTE> aLog;
            m_pMachine->ReadLog(0, 0, 4 * 1024 * 1024, aLog.outParam());
            return std::string(reinterpret_cast<const char *>(aLog.raw()), aLog.size());
        };
        std::string const strRefused =
            "VMMDev: pointer shape " + std::to_string(cxShape) + "x1 ignored: a side is above 8192.";
        {
            // A reset guest boots again and reports its shape to this listener.
            PassiveEvents<IMousePointerShapeChangedEvent> shapes(pConsoleSource,
                                                                 QuilEventType_OnMousePointerShapeChanged);
            ASSERT_EQ(S_OK, pConsole->Reset());
            // The accepted size shows in an event, the refused one only in the log. For the
            // refused size there is no event to wait for, so the log is polled for the line.
            if (cxShape == 8192)
            {
                ComPtr<IMousePointerShapeChangedEvent> pShape = shapes.next();
                ASSERT_TRUE(pShape);
                com::SafeArray<BYTE> shape;
                ULONG cx = 0, cy = 0;
                pShape->get_Shape(shape.outParam());
                pShape->get_Width(&cx);
                pShape->get_Height(&cy);
                // The AND mask (1024 bytes) and the 32-bit image.
                EXPECT_EQ((std::vector<size_t>{1024 + 8192 * 4, 8192, 1}), (std::vector<size_t>{shape.size(), cx, cy}));
            }
            else
                EXPECT_TRUE(waitUntil([&] { return fnLog().find(strRefused) != std::string::npos; })) << fnLog();
        }
        std::string const strLog = fnLog();
        // The guest has sent the shape in both rounds, so a missing event means a refusal and not
        // a guest that kept quiet.
        EXPECT_NE(std::string::npos, strLog.find("FakeGuest: pointer shape " + std::to_string(cxShape) + "x1"));
        // Checked both ways: the refusal must be there for 8193 and must not be there for 8192.
        EXPECT_EQ(cxShape > 8192, strLog.find(strRefused) != std::string::npos);

        ComPtr<IProgress> pPowerDown;
        ASSERT_EQ(S_OK, pConsole->PowerDown(pPowerDown.asOutParam()));
        ASSERT_EQ(S_OK, pPowerDown->WaitForCompletion(-1));
        pConsoleSource.setNull();
        pConsole.setNull();
        pShared->UnlockMachine();
        EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
        machineStates.detach();
    }
}

TEST_F(ProgramsTest, HeadlessAppliesChangesOfTheRunningMachine)
{
    // 4 CPUs of which 2 attached, an ISO on IDE, a SATA port for hot-plugging, NAT on slot 0,
    // and a guest with additions that lets a CPU go after 3 status reads.
    createAlpha();
    fs::path const one = m_folder / "one.iso", two = m_folder / "two.iso";
    for (fs::path const &iso : {one, two})
    {
        std::string strIso(64 * 1024, '\0');
        strIso.replace(0x8001, 5, "CD001");
        std::ofstream(iso, std::ios::binary) << strIso;
    }
    auto fnOpen = [&](const fs::path &path, DeviceType enmType) {
        ComPtr<IMedium> pMedium;
        EXPECT_EQ(S_OK, m_pRoot->OpenMedium(com::Bstr(path.c_str()).raw(), enmType, AccessMode_ReadOnly, FALSE,
                                            pMedium.asOutParam()));
        return pMedium;
    };
    auto fnSetScript = [](IMachine *pSettings, const char *pszPolls) {
        for (auto const &[pszKey, pszValue] : {std::pair{"AdditionsLevel", "1"}, std::pair{"CpuReleasePolls", pszPolls}})
            EXPECT_EQ(S_OK, pSettings->SetExtraData(com::Bstr((std::string("QuilInternal/FakeGuest/") + pszKey).c_str()).raw(),
                                                    com::Bstr(pszValue).raw()));
    };
    changeAlpha([&](IMachine *pSettings) {
        ComPtr<IStorageController> pIde, pSata;
        ASSERT_EQ(S_OK, pSettings->AddStorageController(com::Bstr("IDE").raw(), StorageBus_IDE, pIde.asOutParam()));
        ASSERT_EQ(S_OK, pSettings->AddStorageController(com::Bstr("SATA").raw(), StorageBus_SATA, pSata.asOutParam()));
        ASSERT_EQ(S_OK, pSettings->AttachDevice(com::Bstr("IDE").raw(), 1, 0, DeviceType_DVD, fnOpen(one, DeviceType_DVD)));
        // Four CPUs are set up with hot-plugging allowed, then 3 and 2 are taken out, the highest
        // first. The machine starts with CPUs 0 and 1, and CPU 2 is free to be plugged in while it
        // runs.
        ASSERT_EQ(S_OK, pSettings->put_CPUCount(4));
        ASSERT_EQ(S_OK, pSettings->put_CPUHotPlugEnabled(TRUE));
        ASSERT_EQ(S_OK, pSettings->HotUnplugCPU(3)) << lastErrorText();
        ASSERT_EQ(S_OK, pSettings->HotUnplugCPU(2)) << lastErrorText();
        ComPtr<INetworkAdapter> pNic;
        ASSERT_EQ(S_OK, pSettings->GetNetworkAdapter(0, pNic.asOutParam()));
        ASSERT_EQ(S_OK, pNic->put_Enabled(TRUE));
        ASSERT_EQ(S_OK, pNic->put_AttachmentType(NetworkAttachmentType_NAT));
        // The guest keeps the CPU for three status reads, well within the 101 that the console
        // makes, so the first unplugging below succeeds after a short delay.
        fnSetScript(pSettings, "3");
    });
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<IMedium> pDisk;
    ComPtr<IProgress> pProgress;
    ASSERT_EQ(S_OK, m_pRoot->CreateHardDisk(com::Bstr("QDI").raw(), com::Bstr((m_folder / "hot.qdi").c_str()).raw(),
                                            pDisk.asOutParam()));
    ASSERT_EQ(S_OK, pDisk->CreateBaseStorage(1024 * 1024, MediumVariant_Standard, pProgress.asOutParam()));
    ASSERT_EQ(S_OK, pProgress->WaitForCompletion(-1));

    StateLog machineStates;
    ComPtr<ISession> pLaunch, pShared;
    ComPtr<IConsole> pConsole;
    ComPtr<IMachine> pSM;
    // Powered down through the shared session, which then lets the machine go.
    auto fnPowerDown = [&] {
        // An ASSERT in this lambda leaves only the lambda. The caller has to drop its own pointers
        // to console objects, such as the event source, before the call.
        ASSERT_EQ(S_OK, pConsole->PowerDown(pProgress.asOutParam()));
        ASSERT_EQ(S_OK, pProgress->WaitForCompletion(-1));
        pConsole.setNull();
        pSM.setNull();
        pShared->UnlockMachine();
        EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
        machineStates.detach();
    };
    launchRunning(machineStates, pLaunch);
    lockShared(pShared, pConsole);
    ASSERT_FALSE(HasFatalFailure());
    // The changes go through the session's machine object. The one in m_pMachine is used only to
    // read the state.
    ASSERT_EQ(S_OK, pShared->get_Machine(pSM.asOutParam()));
    ComPtr<IEventSource> pConsoleSource;
    ASSERT_EQ(S_OK, pConsole->get_EventSource(pConsoleSource.asOutParam()));
    // The number of states heard so far. Some of the changes suspend the VM for a moment, and the
    // comparison after the block shows that no such moment became a state of the machine.
    size_t const cMachineStates = machineStates.states().size();
    {
        PassiveEventTypes events(pConsoleSource, {QuilEventType_OnMediumChanged, QuilEventType_OnStorageDeviceChanged,
                                                  QuilEventType_OnNetworkAdapterChanged, QuilEventType_OnCPUChanged});
        // Each change is followed by a wait for its event before the next is made. As the listener
        // gets the four types in one queue, a surplus or missing event puts the next comparison
        // out of step.
        EXPECT_EQ(S_OK, pSM->MountMedium(com::Bstr("IDE").raw(), 1, 0, fnOpen(two, DeviceType_DVD), FALSE))
            << lastErrorText();
        EXPECT_EQ(std::to_string(QuilEventType_OnMediumChanged), events.next());

        EXPECT_EQ(S_OK, pSM->AttachDevice(com::Bstr("SATA").raw(), 1, 0, DeviceType_HardDisk, pDisk)) << lastErrorText();
        EXPECT_EQ(std::to_string(QuilEventType_OnStorageDeviceChanged) + " added", events.next());
        EXPECT_EQ(S_OK, pSM->DetachDevice(com::Bstr("SATA").raw(), 1, 0)) << lastErrorText();
        EXPECT_EQ(std::to_string(QuilEventType_OnStorageDeviceChanged) + " removed", events.next());

        ComPtr<INetworkAdapter> pNic;
        ASSERT_EQ(S_OK, pSM->GetNetworkAdapter(0, pNic.asOutParam()));
        EXPECT_EQ(S_OK, pNic->put_CableConnected(FALSE)) << lastErrorText();
        EXPECT_EQ(std::to_string(QuilEventType_OnNetworkAdapterChanged), events.next());

        EXPECT_EQ(S_OK, pSM->HotPlugCPU(2)) << lastErrorText();
        EXPECT_EQ(std::to_string(QuilEventType_OnCPUChanged) + " cpu 2 add 0", events.next());
        EXPECT_EQ(S_OK, pSM->HotUnplugCPU(2)) << lastErrorText();
        EXPECT_EQ(std::to_string(QuilEventType_OnCPUChanged) + " cpu 2 add 1", events.next());
    }
    // The console's own suspends and resumes never reached the machine's state.
    EXPECT_EQ(cMachineStates, machineStates.states().size());
    MachineState enmState = MachineState_Null;
    EXPECT_EQ(S_OK, m_pMachine->get_State(&enmState));
    EXPECT_EQ(MachineState_Running, enmState);

    pConsoleSource.setNull();
    fnPowerDown();

    // A guest that holds on to the CPU past the console's 101 reads: refused, still attached.
    changeAlpha([&](IMachine *pSettings) { fnSetScript(pSettings, "150"); });
    ASSERT_FALSE(HasFatalFailure());
    launchRunning(machineStates, pLaunch);
    lockShared(pShared, pConsole);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(S_OK, pShared->get_Machine(pSM.asOutParam()));
    EXPECT_EQ(S_OK, pSM->HotPlugCPU(2)) << lastErrorText();
    EXPECT_EQ(QUIL_E_VM_ERROR, pSM->HotUnplugCPU(2));
    EXPECT_EQ("Hot-Remove was aborted because the CPU may still be used by the guest", lastErrorText());
    BOOL fAttached = FALSE;
    // The refused removal must leave the CPU attached in the settings as well, so that they agree
    // with what the guest still uses.
    EXPECT_EQ(S_OK, pSM->GetCPUStatus(2, &fAttached));
    EXPECT_TRUE(fAttached);

    fnPowerDown();
}

TEST_F(ProgramsTest, HeadlessRunsAGuestProgramThroughASharedSession)
{
    fs::path const root = m_folder / "guest-root";
    fs::create_directories(root);
    createAlpha();
    changeAlpha([&](IMachine *pSettings) {
        // The script gives the fake guest additions, its control service, a folder of the test as
        // its root, and the one account under which the program is run below.
        for (auto const &[pszKey, strValue] : {std::pair<const char *, std::string>{"AdditionsLevel", "1"},
                                               {"GuestControl", "1"}, {"GuestRoot", root.string()},
                                               {"GuestUser", "alice"}, {"GuestPassword", "secret"}})
            ASSERT_EQ(S_OK, pSettings->SetExtraData(com::Bstr((std::string("QuilInternal/FakeGuest/") + pszKey).c_str()).raw(),
                                                    com::Bstr(strValue.c_str()).raw()));
    });
    ASSERT_FALSE(HasFatalFailure());
    StateLog machineStates;
    ComPtr<ISession> pLaunch;
    launchRunning(machineStates, pLaunch);
    ComPtr<ISession> pShared;
    ComPtr<IConsole> pConsole;
    lockShared(pShared, pConsole);
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<IGuest> pGuest;
    ASSERT_EQ(S_OK, pConsole->get_Guest(pGuest.asOutParam()));

    // Until the guest's service is up, the request finds nobody to run it.
    com::SafeArray<BSTR> args(2);
    com::Bstr("through").cloneTo(&args[0]);
    com::Bstr("QuilSVC").cloneTo(&args[1]);
    ULONG uPid = 0;
    ComPtr<IProgress> pProgress;
    // Failed attempts are repeated until the guest's service answers; the first success ends the
    // loop, so the program is started once. The process id and the progress are those of that last
    // attempt.
    EXPECT_TRUE(waitUntil([&] {
        return SUCCEEDED(pGuest->ExecuteProcess(com::Bstr("quil_echo").raw(), 0, args.array(), nullptr,
                                                com::Bstr("alice").raw(), com::Bstr("secret").raw(), 10000, &uPid,
                                                pProgress.asOutParam()));
    }));
    ASSERT_TRUE(pProgress);
    ASSERT_EQ(S_OK, pProgress->WaitForCompletion(-1));
    ULONG uExit = 1, fFlags = 1;
    ExecuteProcessStatus enmStatus = ExecuteProcessStatus_Undefined;
    ASSERT_EQ(S_OK, pGuest->GetProcessStatus(uPid, &uExit, &fFlags, &enmStatus));
    EXPECT_EQ(ExecuteProcessStatus_TerminatedNormally, enmStatus);
    com::SafeArray<BYTE> out;
    // Fetched only after the progress has ended, so the output is complete. Its 16 bytes fit well
    // into the 64 asked for, and one read is enough.
    ASSERT_EQ(S_OK, pGuest->GetProcessOutput(uPid, 0, 10000, 64, out.outParam()));
    EXPECT_EQ("through QuilSVC\n", std::string(reinterpret_cast<const char *>(out.raw()), out.size()));

    ComPtr<IProgress> pPowerDown;
    ASSERT_EQ(S_OK, pConsole->PowerDown(pPowerDown.asOutParam()));
    ASSERT_EQ(S_OK, pPowerDown->WaitForCompletion(-1));
    pProgress.setNull();
    pGuest.setNull();
    pConsole.setNull();
    pShared->UnlockMachine();
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
    machineStates.detach();
}

namespace {

/**
 * One request line to the simulated USB host the server's USB library serves on
 * QUIL_USBSIM_SOCKET, and its answer line; empty when nobody listens yet.
 */
std::string usbSimRequest(const fs::path &socket, const std::string &strLine)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address was zeroed, and at most all but the last byte of the path field is filled, so
    // the name is terminated.
    socket.string().copy(addr.sun_path, sizeof(addr.sun_path) - 1);
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::string strAnswer;
    // With no listener the connection fails and the conditions after it are not evaluated, which
    // leaves the answer empty; callers take that as "not yet" and try again. The answer is read
    // byte by byte up to the line break, which is not part of the result.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0
        && ::write(fd, (strLine + "\n").data(), strLine.size() + 1) == ssize_t(strLine.size() + 1))
        for (char ch; ::read(fd, &ch, 1) == 1 && ch != '\n';)
            strAnswer += ch;
    ::close(fd);
    return strAnswer;
}

} // namespace

TEST_F(ProgramsTest, HeadlessAttachesAHostUSBDeviceThroughASharedSession)
{
    // The server's USB library serves a simulated host with one device plugged.
    fs::path const socket = m_folder / "usbsim.sock";
    ::setenv("QUIL_USBSIM_SOCKET", socket.c_str(), 1);
    // The variable is set just before and removed right after, because the server takes its
    // environment when it is started. Programs started later by this process do not inherit it.
    createAlpha();
    ::unsetenv("QUIL_USBSIM_SOCKET");
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<IHost> pHost;
    ASSERT_EQ(S_OK, m_pRoot->get_Host(pHost.asOutParam()));
    com::SafeIfaceArray<IHostUSBDevice> hostDevices;
    EXPECT_EQ(S_OK, pHost->get_USBDevices(hostDevices.outParam())); // the library is up
    std::string strPlugged;
    EXPECT_TRUE(waitUntil([&] {
        // An empty answer means that no one listens on the socket yet, and only then is the
        // request sent again. So the device is plugged once.
        strPlugged = usbSimRequest(socket, "plug vendor=80EE product=0030 manufacturer=Maker name=Stick serial=S1");
        return !strPlugged.empty();
    }));
    ASSERT_EQ("ok ", strPlugged.substr(0, 3)) << strPlugged;
    com::Bstr bstrHostId;
    // The simulated host has the device at once, but the server has to notice it in its own time.
    // The array is emptied before each new query, as the call fills it again.
    EXPECT_TRUE(waitUntil([&] {
        hostDevices.setNull();
        return SUCCEEDED(pHost->get_USBDevices(hostDevices.outParam())) && hostDevices.size() == 1;
    }));
    ASSERT_EQ(1u, hostDevices.size());
    ASSERT_EQ(S_OK, hostDevices[0]->get_Id(bstrHostId.asOutParam()));
    hostDevices.setNull();

    changeAlpha([](IMachine *pSettings) {
        ComPtr<IUSBController> pController;
        ASSERT_EQ(S_OK, pSettings->get_USBController(pController.asOutParam()));
        ASSERT_EQ(S_OK, pController->put_Enabled(TRUE));
    });
    ASSERT_FALSE(HasFatalFailure());
    StateLog machineStates;
    ComPtr<ISession> pLaunch, pShared;
    ComPtr<IConsole> pConsole;
    launchRunning(machineStates, pLaunch);
    lockShared(pShared, pConsole);
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<IEventSource> pConsoleSource;
    ASSERT_EQ(S_OK, pConsole->get_EventSource(pConsoleSource.asOutParam()));
    auto fnAttachedCount = [&] {
        com::SafeIfaceArray<IUSBDevice> devices;
        EXPECT_EQ(S_OK, pConsole->get_USBDevices(devices.outParam()));
        return devices.size();
    };
    {
        PassiveEvents<IUSBDeviceStateChangedEvent> changes(pConsoleSource, QuilEventType_OnUSBDeviceStateChanged);
        // No filter took it at the power-up.
        EXPECT_EQ(0u, fnAttachedCount());
        ComPtr<IUSBDevice> pFound;
        EXPECT_EQ(QUIL_E_OBJECT_NOT_FOUND, pConsole->FindUSBDeviceById(bstrHostId.raw(), pFound.asOutParam()));
        EXPECT_EQ("Could not find a USB device with uuid {" + str(bstrHostId) + "}", lastErrorText());

        // The server captures it for the machine, which plugs its proxy and tells.
        ASSERT_EQ(S_OK, pConsole->AttachUSBDevice(bstrHostId.raw())) << lastErrorText();
        ComPtr<IUSBDeviceStateChangedEvent> pAttached = changes.next();
        ASSERT_TRUE(pAttached);
        BOOL fAttached = FALSE;
        pAttached->get_Attached(&fAttached);
        EXPECT_TRUE(fAttached);
        EXPECT_EQ(1u, fnAttachedCount());
        EXPECT_EQ(S_OK, pConsole->FindUSBDeviceById(bstrHostId.raw(), pFound.asOutParam()));
        USBDeviceState enmState = USBDeviceState_NotSupported;
        // The event and the console's list show the side of the machine. The server's own view of
        // the device turns to Captured separately, so it is polled here with a fresh object for
        // each try.
        EXPECT_TRUE(waitUntil([&] {
            ComPtr<IHostUSBDevice> pHostDevice;
            return SUCCEEDED(pHost->FindUSBDeviceById(bstrHostId.raw(), pHostDevice.asOutParam()))
                && SUCCEEDED(pHostDevice->get_State(&enmState)) && enmState == USBDeviceState_Captured;
        })) << enmState;

        // The server ends its side of the attach after the machine's reply; until then it answers
        // a detach with "... is busy ... Please try again later", and a client tries again.
        ComPtr<IUSBDevice> pDetached;
        HRESULT hrcDetach = E_FAIL;
        std::string strDetach;
        waitUntil([&] {
            hrcDetach = pConsole->DetachUSBDevice(bstrHostId.raw(), pDetached.asOutParam());
            strDetach = FAILED(hrcDetach) ? lastErrorText() : std::string();
            // Ends the loop on success and on any error other than the busy one, so that a real
            // failure is reported at once by the ASSERT below and not after the whole wait. To go
            // on, both the code and the words in the text must match.
            return hrcDetach != E_INVALIDARG || strDetach.find(" is busy ") == std::string::npos;
        });
        ASSERT_EQ(S_OK, hrcDetach) << strDetach;
        EXPECT_TRUE(pDetached);
        ComPtr<IUSBDeviceStateChangedEvent> pGone = changes.next();
        ASSERT_TRUE(pGone);
        pGone->get_Attached(&fAttached);
        EXPECT_FALSE(fAttached);
        EXPECT_EQ(0u, fnAttachedCount());
    }

    ComPtr<IProgress> pPowerDown;
    ASSERT_EQ(S_OK, pConsole->PowerDown(pPowerDown.asOutParam()));
    ASSERT_EQ(S_OK, pPowerDown->WaitForCompletion(-1));
    pConsoleSource.setNull();
    pConsole.setNull();
    pShared->UnlockMachine();
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
    machineStates.detach();
}

namespace {

/** "name=value flags" of a guest property event, or "" when none came. */
std::string guestPropertyLine(IGuestPropertyChangedEvent *pEvent)
{
    if (!pEvent)
        return "";
    com::Bstr bstrName, bstrValue, bstrFlags;
    pEvent->get_Name(bstrName.asOutParam());
    pEvent->get_Value(bstrValue.asOutParam());
    pEvent->get_Flags(bstrFlags.asOutParam());
    // Flags that are empty still leave the blank before them, so a plain property reads
    // "/Test/FromGuest=hello " with a space at its end.
    return str(bstrName) + "=" + str(bstrValue) + " " + str(bstrFlags);
}

/** The lines of the host-guest services' record that start with one of the prefixes. */
std::vector<std::string> recordLines(const fs::path &file, std::initializer_list<const char *> prefixes)
{
    std::vector<std::string> lines;
    std::istringstream text(readText(file));
    // Keeps the order of the file. Callers rely on that, as they compare the sequence of the
    // services' calls.
    for (std::string strLine; std::getline(text, strLine);)
        for (const char *pszPrefix : prefixes)
            if (strLine.starts_with(pszPrefix))
                lines.push_back(strLine);
    return lines;
}

} // namespace

TEST_F(ProgramsTest, GuestPropertiesSharedFoldersAndTheSavedState)
{
    fs::path const dirM = m_folder / "host-m", dirA = m_folder / "host-a", dirB = m_folder / "host-b";
    for (fs::path const &dir : {dirM, dirA, dirB})
        fs::create_directories(dir);
    createAlpha();
    changeAlpha([&](IMachine *pSettings) {
        for (auto const &[pszKey, pszValue] :
             {std::pair{"AdditionsLevel", "1"}, std::pair{"GuestPropertySet", "/Test/FromGuest=hello"}})
            ASSERT_EQ(S_OK, pSettings->SetExtraData(com::Bstr((std::string("QuilInternal/FakeGuest/") + pszKey).c_str()).raw(),
                                                    com::Bstr(pszValue).raw()));
        ASSERT_EQ(S_OK, pSettings->CreateSharedFolder(com::Bstr("m").raw(), com::Bstr(dirM.c_str()).raw(), TRUE, FALSE));
    });
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<IEventSource> pRootSource;
    ASSERT_EQ(S_OK, m_pRoot->get_EventSource(pRootSource.asOutParam()));
    // Listening begins before the launch, since the guest sets its property while it boots and the
    // event would otherwise be gone before anyone asked.
    PassiveEvents<IGuestPropertyChangedEvent> properties(pRootSource, QuilEventType_OnGuestPropertyChanged);
    fs::path const record = m_folder / "services.record";
    std::string const strEnv = "QUIL_PROBE_RECORD=" + record.string() + "\n";
    StateLog machineStates;
    ComPtr<ISession> pLaunch;
    launchRunning(machineStates, pLaunch, strEnv);

    // The guest's property reaches the server's listeners and the machine.
    EXPECT_EQ("/Test/FromGuest=hello ", guestPropertyLine(properties.next()));
    com::Bstr bstrValue, bstrFlags;
    LONG64 i64Timestamp = 0;
    EXPECT_EQ(S_OK, m_pMachine->GetGuestProperty(com::Bstr("/Test/FromGuest").raw(), bstrValue.asOutParam(),
                                                 &i64Timestamp, bstrFlags.asOutParam()));
    EXPECT_EQ("hello", str(bstrValue));
    EXPECT_EQ(S_OK, m_pMachine->GetGuestProperty(com::Bstr("/Quillstone/HostInfo/QuilVer").raw(),
                                                 bstrValue.asOutParam(), &i64Timestamp, bstrFlags.asOutParam()));
    EXPECT_EQ("4.1.0", str(bstrValue));
    EXPECT_EQ("TRANSIENT, RDONLYGUEST", str(bstrFlags));

    // A reset through a shared session drops the properties flagged for it only.
    ComPtr<ISession> pShared;
    ComPtr<IConsole> pConsole;
    lockShared(pShared, pConsole);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(S_OK, m_pMachine->SetGuestProperty(com::Bstr("/Test/R").raw(), com::Bstr("1").raw(),
                                                 com::Bstr("TRANSRESET").raw()));
    ASSERT_EQ(S_OK, m_pMachine->SetGuestProperty(com::Bstr("/Test/K").raw(), com::Bstr("1").raw(), com::Bstr("").raw()));
    ASSERT_EQ(S_OK, pConsole->Reset());
    // The call's result is ignored: for a property that does not exist the string stays empty, and
    // this is how the wait below sees that the reset has dropped it.
    auto const fnValue = [&](const char *pszName) {
        com::Bstr bstr;
        m_pMachine->GetGuestPropertyValue(com::Bstr(pszName).raw(), bstr.asOutParam());
        return str(bstr);
    };
    // The reset returns before the flagged property is gone, so that is waited for. Only then does
    // the check on the unflagged one mean that it survived.
    EXPECT_TRUE(waitUntil([&] { return fnValue("/Test/R").empty(); }));
    EXPECT_EQ("1", fnValue("/Test/K"));
    // A value longer than the console's first read buffer comes back whole.
    std::string const strLong(8191, 'v');
    ASSERT_EQ(S_OK, m_pMachine->SetGuestProperty(com::Bstr("/Test/Long").raw(), com::Bstr(strLong.c_str()).raw(),
                                                 com::Bstr("").raw()));
    EXPECT_EQ(strLong, fnValue("/Test/Long"));

    // Transient folders through the shared session, kept by the save.
    ASSERT_EQ(S_OK, pConsole->CreateSharedFolder(com::Bstr("b").raw(), com::Bstr(dirB.c_str()).raw(), TRUE, FALSE));
    ASSERT_EQ(S_OK, pConsole->CreateSharedFolder(com::Bstr("a").raw(), com::Bstr(dirA.c_str()).raw(), FALSE, TRUE));
    ComPtr<IProgress> pSave;
    auto const fnErrorText = [] {
        com::ErrorInfo info;
        info.initFromCurrentThread();
        return str(info.getText());
    };
    ASSERT_EQ(S_OK, pConsole->SaveState(pSave.asOutParam())) << fnErrorText();
    ASSERT_EQ(S_OK, pSave->WaitForCompletion(-1));
    LONG lResult = E_FAIL;
    pSave->get_ResultCode(&lResult);
    EXPECT_EQ(S_OK, lResult);
    EXPECT_TRUE(machineStates.waitFor(MachineState_Saved));
    pConsole.setNull();
    pShared->UnlockMachine();
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
    EXPECT_NE(std::string::npos, settingsText().find("stateFile=")) << settingsText();
    com::Bstr bstrStateFile;
    ASSERT_EQ(S_OK, m_pMachine->get_StateFilePath(bstrStateFile.asOutParam()));
    struct stat stSaved{};
    ASSERT_EQ(0, ::stat(str(bstrStateFile).c_str(), &stSaved));
    EXPECT_EQ(0600u, stSaved.st_mode & 07777u) << "guest memory is the owner's alone";
    {
        SSMHANDLE *pSSM = nullptr;
        ASSERT_EQ(VINF_SUCCESS, SSMR3Open(str(bstrStateFile).c_str(), 0, &pSSM));
        uint32_t uVersion = 0, cFolders = 0, cbName = 0;
        char szName[16] = {};
        // Seeks to the console's own unit and then reads its fields in the order in which they
        // were written: the number of folders, the length of the first name, the name. Leaving one
        // out would shift all that follow.
        EXPECT_EQ(VINF_SUCCESS, SSMR3Seek(pSSM, "ConsoleData", 0, &uVersion));
        EXPECT_EQ(VINF_SUCCESS, SSMR3GetU32(pSSM, &cFolders));
        EXPECT_EQ(VINF_SUCCESS, SSMR3GetU32(pSSM, &cbName));
        EXPECT_EQ(VINF_SUCCESS, SSMR3GetStrZ(pSSM, szName, sizeof(szName)));
        SSMR3Close(pSSM);
        // Two and not three: the folder "m" belongs to the machine's settings and is not saved,
        // only the transient ones are.
        EXPECT_EQ(2u, cFolders);
        EXPECT_STREQ("a", szName) << "in name order";
    }

    // A new launch restores the transient folders and maps them with the machine's.
    machineStates.detach();
    launchRunning(machineStates, pLaunch, strEnv);
    lockShared(pShared, pConsole);
    ASSERT_FALSE(HasFatalFailure());
    com::SafeIfaceArray<ISharedFolder> aFolders;
    ASSERT_EQ(S_OK, pConsole->get_SharedFolders(aFolders.outParam()));
    std::vector<std::string> names;
    for (size_t i = 0; i < aFolders.size(); i++)
    {
        com::Bstr bstrName;
        aFolders[i]->get_Name(bstrName.asOutParam());
        names.push_back(str(bstrName));
    }
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), names);
    std::vector<std::string> const adds = recordLines(record, {"add "});
    // The first run's machine folder and the two made online, then the second run's merged set.
    EXPECT_EQ((std::vector<std::string>{"add m " + dirM.string() + " 1 0", "add b " + dirB.string() + " 1 0",
                                        "add a " + dirA.string() + " 0 1", "add a " + dirA.string() + " 0 1",
                                        "add b " + dirB.string() + " 1 0", "add m " + dirM.string() + " 1 0"}),
              adds);

    // Saved once more, then discarded and adopted by a session of this process.
    ASSERT_EQ(S_OK, pConsole->SaveState(pSave.asOutParam()));
    ASSERT_EQ(S_OK, pSave->WaitForCompletion(-1));
    aFolders.setNull();
    pConsole.setNull();
    pShared->UnlockMachine();
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
    machineStates.detach();
    ASSERT_EQ(S_OK, m_pMachine->get_StateFilePath(bstrStateFile.asOutParam()));
    // Copied out before the saved state is discarded, because the machine then no longer has a
    // state whose path it could name.
    std::string const strStateFile = str(bstrStateFile);
    ComPtr<ISession> pOwn;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                     reinterpret_cast<void **>(pOwn.asOutParam())));
    ASSERT_EQ(S_OK, m_pMachine->LockMachine(pOwn, LockType_Write));
    ASSERT_EQ(S_OK, pOwn->get_Console(pConsole.asOutParam()));
    // FALSE discards only the machine's reference to the saved state and leaves the file, which is
    // what makes it possible to adopt it again below.
    EXPECT_EQ(S_OK, pConsole->DiscardSavedState(FALSE));
    MachineState enmState = MachineState_Null;
    EXPECT_EQ(S_OK, m_pMachine->get_State(&enmState));
    EXPECT_EQ(MachineState_PoweredOff, enmState);
    EXPECT_TRUE(fs::exists(strStateFile)) << "kept";
    EXPECT_EQ(S_OK, pConsole->AdoptSavedState(com::Bstr(strStateFile.c_str()).raw()));
    EXPECT_EQ(S_OK, m_pMachine->get_State(&enmState));
    EXPECT_EQ(MachineState_Saved, enmState);
    pConsole.setNull();
    EXPECT_EQ(S_OK, pOwn->UnlockMachine());
}

// A running machine's guest property service refuses a write with the flag, the rule or the
// limit that refused it, each as E_UNEXPECTED: an unknown flag, a host write to a property that
// is read-only for the host, and a new property past the 4,096 the service holds.
TEST_F(ProgramsTest, GuestPropertyRefusalsOfARunningMachineNameTheFlagTheRuleOrTheLimit)
{
    createAlpha();
    // Most of the room is taken before the start: the machine's copy goes to the service at once.
    changeAlpha([&](IMachine *pSettings) {
        ASSERT_EQ(S_OK, pSettings->SetGuestProperty(com::Bstr("/T/Locked").raw(), com::Bstr("x").raw(),
                                                    com::Bstr("RDONLYHOST").raw()));
        // Together with "/T/Locked" this makes 4081 properties and leaves room for 15 up to the
        // limit of 4096. Setting them before the start saves thousands of calls to the running
        // machine.
        for (int i = 0; i < 4080; i++)
            ASSERT_EQ(S_OK, pSettings->SetGuestProperty(com::Bstr(("/T/n" + std::to_string(i)).c_str()).raw(),
                                                        com::Bstr("v").raw(), com::Bstr("").raw()));
    });
    ASSERT_FALSE(HasFatalFailure());
    StateLog machineStates;
    ComPtr<ISession> pLaunch;
    launchRunning(machineStates, pLaunch);

    // Returns the code and the error text as a pair, so both are compared in one check. The text
    // is read at once, before another call can replace it; after a success it is empty.
    auto const set = [&](const char *pszName, const char *pszFlags) {
        HRESULT const hrc = m_pMachine->SetGuestProperty(com::Bstr(pszName).raw(), com::Bstr("y").raw(),
                                                         com::Bstr(pszFlags).raw());
        return std::pair(hrc, FAILED(hrc) ? lastErrorText() : std::string());
    };
    // One unknown flag refuses the whole write, although TRANSIENT before it is valid, and the
    // text names only the one at fault.
    EXPECT_EQ(std::pair(E_UNEXPECTED, std::string("The guest property flag 'NOSUCHFLAG' is not one of TRANSIENT, "
                                                  "RDONLYGUEST, RDONLYHOST, READONLY and TRANSRESET (VERR_PARSE_ERROR)")),
              set("/T/F", "TRANSIENT, NOSUCHFLAG"));
    EXPECT_EQ(std::pair(E_UNEXPECTED, std::string("The guest property '/T/Locked' cannot be changed by the host: it is "
                                                  "read-only for the host (RDONLYHOST or READONLY) "
                                                  "(VERR_PERMISSION_DENIED)")),
              set("/T/Locked", ""));
    // New names until the service is full (the host's own properties took a few places).
    std::pair<HRESULT, std::string> refused(S_OK, "");
    int cMore = 0;
    // The counter also moves on after the refused attempt, so the refused name ends in cMore - 1:
    // if "/T/more9" is refused, cMore is 10. The limit of 50 is far above the 15 free places and
    // only keeps the loop from running on.
    for (; cMore < 50 && SUCCEEDED(refused.first); cMore++)
        refused = set(("/T/more" + std::to_string(cMore)).c_str(), "");
    EXPECT_EQ(std::pair(E_UNEXPECTED, std::string("The guest property '/T/more" + std::to_string(cMore - 1)
                                                  + "' was not stored: a running machine holds at most 4096 guest "
                                                    "properties, with at most 1 MiB of their names and values "
                                                    "together (VERR_TOO_MUCH_DATA)")),
              refused);
    com::SafeArray<BSTR> names, values, flags;
    com::SafeArray<LONG64> timestamps;
    ASSERT_EQ(S_OK, m_pMachine->EnumerateGuestProperties(com::Bstr("").raw(), names.outParam(), values.outParam(),
                                                         timestamps.outParam(), flags.outParam()));
    // Full means exactly the limit: the last accepted property is counted and the refused one was
    // not stored.
    EXPECT_EQ(4096u, names.size());
    // A property there already still takes a new value.
    EXPECT_EQ(S_OK, set("/T/n0", "").first);
    // A client's name that is no text (a lone surrogate, of bytes its own conversion could not
    // read) is refused with the argument named, and the client goes on.
    BSTR const bstrLone = ::SysAllocStringLen(u"/T\xDCFF", 3);
    EXPECT_EQ(E_INVALIDARG, m_pMachine->SetGuestProperty(bstrLone, com::Bstr("y").raw(), com::Bstr("").raw()));
    ::SysFreeString(bstrLone);
    EXPECT_NE(std::string::npos, lastErrorText().find("aName")) << lastErrorText();
    pLaunch.setNull();
    powerDownShared();
    machineStates.detach();
}

namespace {

/**
 * Two VM processes of one server: "Source" runs, "Target" waits for it with teleporting on, a
 * drawn port and a password. Both have the same DVD image, so the hand-over moves its lock.
 */
class TeleportProgramsTest : public ProgramsTest
{
protected:
    static constexpr const char *kPassword = "tele-s3cret";
    static constexpr uint32_t kcx = 800, kcy = 600;

    ComPtr<IMachine> createMachine(const char *pszName, bool fTarget)
    {
        // The first call creates the connection to the server and the second machine uses the same
        // one, so both are known to one server.
        if (!m_pRoot)
        {
            EXPECT_EQ(S_OK, CoCreateInstance(CLSID_Quillstone, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuillstone,
                                             reinterpret_cast<void **>(m_pRoot.asOutParam())));
        }
        // The fixture's helpers work on m_settings and m_pMachine, so both are pointed at the new
        // machine before its settings are changed. After two calls they name the second machine,
        // and teleport sets m_pMachine again where it needs the other.
        m_settings = m_folder / "vms" / pszName / (std::string(pszName) + ".quil");
        ComPtr<IMachine> pMachine;
        EXPECT_EQ(S_OK, m_pRoot->CreateMachine(com::Bstr(m_settings.c_str()).raw(), com::Bstr(pszName).raw(), nullptr,
                                               nullptr, FALSE, pMachine.asOutParam()));
        EXPECT_EQ(S_OK, m_pRoot->RegisterMachine(pMachine));
        m_pMachine = pMachine;
        changeAlpha([&](IMachine *pSettings) {
            ComPtr<IStorageController> pIde;
            ASSERT_EQ(S_OK, pSettings->AddStorageController(com::Bstr("IDE").raw(), StorageBus_IDE, pIde.asOutParam()));
            ASSERT_EQ(S_OK, pSettings->AttachDevice(com::Bstr("IDE").raw(), 1, 0, DeviceType_DVD, dvd()));
            if (fTarget)
            {
                ASSERT_EQ(S_OK, pSettings->put_TeleporterEnabled(TRUE));
                // Port 0 lets the target draw a free one when it starts to wait. The test reads
                // the number from the target's session later.
                ASSERT_EQ(S_OK, pSettings->put_TeleporterPort(0));
                ASSERT_EQ(S_OK, pSettings->put_TeleporterAddress(com::Bstr("127.0.0.1").raw()));
                ASSERT_EQ(S_OK, pSettings->put_TeleporterPassword(com::Bstr(kPassword).raw()));
            }
        });
        return pMachine;
    }
    /** The DVD image both machines use, opened once. */
    IMedium *dvd()
    {
        // Opened at first use and kept, so that both machines attach the same medium object. It
        // needs m_pRoot, which createMachine has set by the time it asks for the image.
        if (!m_pDvd)
        {
            fs::path const iso = m_folder / "cd.iso";
            std::string strIso(64 * 1024, '\0');
            strIso.replace(0x8001, 5, "CD001");
            std::ofstream(iso, std::ios::binary) << strIso;
            EXPECT_EQ(S_OK, m_pRoot->OpenMedium(com::Bstr(iso.c_str()).raw(), DeviceType_DVD, AccessMode_ReadOnly,
                                                FALSE, m_pDvd.asOutParam()));
        }
        return m_pDvd;
    }
    /** A shared lock on a machine of a VM process and its console. */
    void lockSharedOn(IMachine *pMachine, ComPtr<ISession> &rpSession, ComPtr<IConsole> &rpConsole)
    {
        m_pMachine = pMachine;
        lockShared(rpSession, rpConsole);
    }
    /** The guest's picture; rows [yFirst, yEnd) of it. */
    static std::vector<uint8_t> picture(IConsole *pConsole, uint32_t yFirst = 0, uint32_t yEnd = kcy)
    {
        ComPtr<IDisplay> pDisplay;
        com::SafeArray<BYTE> rgba;
        // Any failure, or an array of another size, gives an empty picture, so the slice below
        // stays within the array.
        if (FAILED(pConsole->get_Display(pDisplay.asOutParam()))
            || FAILED(pDisplay->TakeScreenShotToArray(0, kcx, kcy, rgba.outParam())) || rgba.size() != kcx * kcy * 4)
            return {};
        // A row has 800 x 4 = 3200 bytes. Rows 436 to 600, for example, are the bytes from
        // 1,395,200 to 1,920,000.
        return std::vector<uint8_t>(rgba.raw() + size_t(yFirst) * kcx * 4, rgba.raw() + size_t(yEnd) * kcx * 4);
    }
    /** The release log texts of a machine's folder. */
    std::string releaseLogs(const char *pszName)
    {
        std::string strLogs;
        std::error_code ec;
        for (auto const &entry : fs::recursive_directory_iterator(m_folder / "vms" / pszName, ec))
            if (entry.path().filename().string().starts_with("Quil.log"))
                strLogs += readText(entry.path());
        return strLogs;
    }

    /** A connection to the target's port that takes the welcome and then stays silent. */
    static int silentPeer(uint32_t uPort)
    {
        int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Limits each receive to 60 seconds, so a target that neither answers nor closes makes the
        // check fail and does not block the test.
        timeval tv = {60, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        sockaddr_in sin = {};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(uint16_t(uPort));
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)));
        // The greeting is 26 bytes long with its line break. Reading no more than that leaves
        // whatever the target sends later to the check at the end.
        EXPECT_EQ("Quillstone-Teleporter-1.0\n", readUntilClosed(fd, 26));
        return fd;
    }
    /** What a connection receives until its peer closes it (or cbMax bytes). */
    static std::string readUntilClosed(int fd, size_t cbMax = 4096)
    {
        std::string str;
        char ach[256];
        ssize_t cb;
        // Asks for no more than what is left up to cbMax. The loop ends at that limit, when the
        // peer closes (0), or on an error or timeout (-1).
        while (str.size() < cbMax && (cb = ::recv(fd, ach, std::min(sizeof(ach), cbMax - str.size()), 0)) > 0)
            str.append(ach, size_t(cb));
        return str;
    }

    /**
     * Launches both, types "hi" into the source's guest (paused before the teleport with
     * fPaused), teleports it and checks both ends; the target's console stays shared. With
     * fSilentPeer a peer that stays silent reaches the target's port just before the source.
     */
    void teleport(bool fPaused, bool fSilentPeer = false)
    {
        ComPtr<IMachine> pSource = createMachine("Source", false);
        ComPtr<IMachine> pTarget = createMachine("Target", true);
        ASSERT_FALSE(HasFatalFailure());

        m_pMachine = pSource;
        ComPtr<ISession> pSourceLaunch, pTargetLaunch;
        launchHeadless(pSourceLaunch);
        ASSERT_TRUE(waitUntil([&] { return stateOf(pSource) == MachineState_Running; }));
        ComPtr<ISession> pSourceShared;
        ComPtr<IConsole> pSourceConsole;
        lockSharedOn(pSource, pSourceShared, pSourceConsole);
        ASSERT_FALSE(HasFatalFailure());

        // The guest takes keys once it has booted; its text is drawn below its frame counter.
        ComPtr<IDisplay> pDisplay;
        ASSERT_EQ(S_OK, pSourceConsole->get_Display(pDisplay.asOutParam()));
        ULONG cx = 0, cy = 0, cBits = 0;
        ASSERT_TRUE(waitUntil([&] { return SUCCEEDED(pDisplay->GetScreenResolution(0, &cx, &cy, &cBits)) && cBits == 32; }));
        // Row 400 (600 x 2 / 3) is where the frame counter begins, and the text follows 2 x 6 x 3
        // = 36 rows further down, at 436. Comparing only from there on keeps the counter, which
        // changes all the time, out of the picture.
        uint32_t const yText = kcy * 2 / 3 + 2 * 6 * 3;
        std::vector<uint8_t> const noText = picture(pSourceConsole, yText);
        ComPtr<IKeyboard> pKeyboard;
        ASSERT_EQ(S_OK, pSourceConsole->get_Keyboard(pKeyboard.asOutParam()));
        com::SafeArray<LONG> codes(4);
        // Each key is pressed and released: 0x23 and 0xA3 for h, 0x17 and 0x97 for i.
        codes[0] = 0x23, codes[1] = 0xA3, codes[2] = 0x17, codes[3] = 0x97; // "hi"
        ULONG cStored = 0;
        ASSERT_EQ(S_OK, pKeyboard->PutScancodes(codes.array(), &cStored));
        // The keys are handled by the guest later than the call returns. Only when the text shows
        // does the source have something that can be recognized on the other side.
        ASSERT_TRUE(waitUntil([&] { return picture(pSourceConsole, yText) != noText; }));
        if (fPaused)
        {
            ASSERT_EQ(S_OK, pSourceConsole->Pause());
            ASSERT_TRUE(waitUntil([&] { return stateOf(pSource) == MachineState_Paused; }));
        }

        // The target's launch completes only with the teleport: once it waits, a shared lock
        // reads the port it drew from its session's settings.
        m_pMachine = pTarget;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                         reinterpret_cast<void **>(pTargetLaunch.asOutParam())));
        ComPtr<IProgress> pTargetUp;
        // Started directly and not through the helper that waits for Running: this machine runs
        // only after the teleport, so its progress is kept and waited for later.
        ASSERT_EQ(S_OK, pTarget->LaunchVMProcess(pTargetLaunch, com::Bstr("headless").raw(), com::Bstr("").raw(),
                                                 pTargetUp.asOutParam()));
        ASSERT_TRUE(waitUntil([&] { return stateOf(pTarget) == MachineState_TeleportingIn; }));
        ComPtr<ISession> pTargetShared;
        ComPtr<IConsole> pTargetConsole;
        lockSharedOn(pTarget, pTargetShared, pTargetConsole);
        ASSERT_FALSE(HasFatalFailure());
        ComPtr<IMachine> pTargetSession;
        ASSERT_EQ(S_OK, pTargetShared->get_Machine(pTargetSession.asOutParam()));
        ULONG uPort = 0;
        // The state changes before the drawn port can be read, so the port is polled as well. It
        // is seen in the session's machine object.
        ASSERT_TRUE(waitUntil([&] { return SUCCEEDED(pTargetSession->get_TeleporterPort(&uPort)) && uPort != 0; }));
        EXPECT_EQ(MachineState_TeleportingIn, stateOf(pTarget));

        // Taken after the pause, if there is one, and before the teleport. For a paused guest this
        // is the exact picture that has to arrive.
        std::vector<uint8_t> const before = picture(pSourceConsole);
        // Connects before the source does, so the target has to deal with this peer first and the
        // source must wait until it is dropped.
        int const fdSilent = fSilentPeer ? silentPeer(uPort) : -1;
        ComPtr<IProgress> pProgress;
        ASSERT_EQ(S_OK, pSourceConsole->Teleport(com::Bstr("127.0.0.1").raw(), uPort, com::Bstr(kPassword).raw(), 250,
                                                 pProgress.asOutParam()));
        ASSERT_EQ(S_OK, pProgress->WaitForCompletion(-1));
        LONG lResult = E_FAIL;
        pProgress->get_ResultCode(&lResult);
        ASSERT_EQ(S_OK, lResult);
        ASSERT_EQ(S_OK, pTargetUp->WaitForCompletion(60000));
        pTargetUp->get_ResultCode(&lResult);
        EXPECT_EQ(S_OK, lResult);

        EXPECT_TRUE(waitUntil([&] { return stateOf(pSource) == MachineState_Teleported; }));
        EXPECT_TRUE(waitUntil([&] { return stateOf(pTarget) == (fPaused ? MachineState_Paused : MachineState_Running); }))
            << stateOf(pTarget);
        // The source's process gives its lock back and ends; the target now holds the image.
        pSourceConsole.setNull();
        pSourceShared->UnlockMachine();
        // The helper that reads the session state looks at m_pMachine, which still names the
        // target here.
        m_pMachine = pSource;
        EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
        MediumState enmMedium = MediumState_NotCreated;
        EXPECT_EQ(S_OK, m_pDvd->RefreshState(&enmMedium));
        // The source has ended by now, so a read lock that is still there can only be the
        // target's.
        EXPECT_EQ(MediumState_LockedRead, enmMedium);
        // After the teleport the drawn port is put back to 0, so the next wait draws a new one and
        // nobody finds a port no longer served.
        EXPECT_TRUE(waitUntil([&] { return SUCCEEDED(pTargetSession->get_TeleporterPort(&uPort)) && uPort == 0; }));

        // The picture arrived: the whole of it for a paused guest, the text for a running one;
        // the frame counter goes on from where it was.
        uint32_t const yFrame = kcy * 2 / 3;
        if (fPaused)
        {
            EXPECT_TRUE(picture(pTargetConsole) == before);
            ASSERT_EQ(S_OK, pTargetConsole->Resume());
        }
        else
        {
            // A running guest went on counting frames after the picture was taken, so only the
            // rows from 436 down are compared: the text typed on the source, at byte offset 436 x
            // 3200.
            EXPECT_TRUE(picture(pTargetConsole, yText) == std::vector<uint8_t>(before.begin() + size_t(yText) * kcx * 4,
                                                                              before.end()));
        }
        std::vector<uint8_t> const frameBefore(before.begin() + size_t(yFrame) * kcx * 4,
                                               before.begin() + size_t(yText) * kcx * 4);
        // The counter's rows, 400 to 436, must change on the target. An equal picture alone would
        // also come from a guest that arrived but stands still.
        EXPECT_TRUE(waitUntil([&] { return picture(pTargetConsole, yFrame, yText) != frameBefore; }));

        EXPECT_NE(std::string::npos, releaseLogs("Target").find("Teleporter: Incoming VM from 127.0.0.1"));
        if (fSilentPeer)
        {
            // Dropped for the source once its few seconds were over.
            EXPECT_EQ("NACK=-89\n", readUntilClosed(fdSilent));
            ::close(fdSilent);
            EXPECT_NE(std::string::npos,
                      releaseLogs("Target").find("Teleporter: No password within 5000 ms (off=0), dropping the connection"));
        }
        // Both ends handle the password, so the logs of both are searched for it.
        for (const char *pszName : {"Source", "Target"})
        {
            std::string const strLog = releaseLogs(pszName);
            EXPECT_EQ(std::string::npos, strLog.find(kPassword)) << pszName;
        }

        ComPtr<IProgress> pPowerDown;
        ASSERT_EQ(S_OK, pTargetConsole->PowerDown(pPowerDown.asOutParam()));
        ASSERT_EQ(S_OK, pPowerDown->WaitForCompletion(-1));
        pTargetConsole.setNull();
        pTargetShared->UnlockMachine();
        m_pMachine = pTarget;
        EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
    }

    // Shared by both machines. Its state is also what shows in teleport which side holds the lock
    // after the hand-over.
    ComPtr<IMedium> m_pDvd;
};

} // namespace

TEST_F(TeleportProgramsTest, RunningMachineMovesToTheWaitingProcess)
{
    teleport(false);
}

TEST_F(TeleportProgramsTest, PausedMachineArrivesPaused)
{
    teleport(true);
}

TEST_F(TeleportProgramsTest, SilentPeerDoesNotHoldTheTarget)
{
    teleport(false, true);
}

TEST_F(TeleportProgramsTest, StopSignalEndsTheWaitForASource)
{
    ComPtr<IMachine> pTarget = createMachine("Target", true);
    ASSERT_FALSE(HasFatalFailure());
    pid_t const pid = startProgram("QuilHeadless", {"--startvm", "Target"}, m_folder / "target");
    // TeleportingIn means that the target listens and its power-up is still open, which is the
    // moment the signal has to hit.
    ASSERT_TRUE(waitUntil([&] { return stateOf(pTarget) == MachineState_TeleportingIn; }))
        << readText(m_folder / "target.err");
    // The power-up is canceled, the target stops listening and the machine is powered off.
    ASSERT_EQ(0, ::kill(pid, SIGTERM));
    // No source ever connects, so the process can only end because of the signal. If it kept
    // waiting, the ten seconds would run out and give -1.
    EXPECT_EQ(0, waitExitWithin(pid, std::chrono::seconds(10))) << readText(m_folder / "target.err");
    std::string const strOut = readText(m_folder / "target.out");
    // Only the last line is compared, as the states printed on the way there differ from those of
    // a machine that ran.
    EXPECT_TRUE(strOut.ends_with("QuilHeadless: state PoweredOff\n")) << strOut;
    EXPECT_TRUE(waitUntil([&] { return sessionState() == SessionState_Unlocked; }));
    EXPECT_EQ(MachineState_PoweredOff, stateOf(pTarget));
    EXPECT_EQ(std::string::npos, settingsText().find("aborted")) << settingsText();
}
