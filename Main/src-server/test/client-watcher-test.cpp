// The client watcher with machines whose sessions are held by child processes: the end of a
// holder, a release while unlocking, a spawned process that ends before it locks, many
// sessions at once, and the end of the watcher.
#include <server/root/quillstone.h>
#include <server/session/session-watch.h>

#include "mutex-holder-process.h"
#include "scoped-env.h"
#include "wait-until.h"

#include <win/named-mutex.h>

#include <rt/err.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;

/** A machine that is its own session machine; it records the watcher's checks. */
class FakeMachine final : public WatchedMachine
{
public:
    enum class State
    {
        Unlocked,
        Locked,
        Unlocking,
        Spawning
    };
    /** What the watcher's checks did, in order. */
    enum Check
    {
        EndAbnormal = 1,
        EndNormal = 2,
        SpawnFailure = 3
    };

    explicit FakeMachine(Quillstone *pRoot) : m_pRoot(pRoot) {}

    HRESULT QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown)
            return E_NOINTERFACE;
        *ppv = static_cast<IUnknown *>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_cRefs; }
    ULONG Release() override
    {
        ULONG const cRefs = --m_cRefs;
        if (!cRefs)
            delete this;
        return cRefs;
    }

    bool isSessionOpen(ComPtr<WatchedMachine> &aSessionMachine, std::shared_ptr<win::NamedMutex> &aMutex) override
    {
        std::lock_guard guard(m_lock);
        if ((m_enmState != State::Locked && m_enmState != State::Unlocking) || !m_pMutex)
            return false;
        aSessionMachine = this;
        aMutex = m_pMutex;
        return true;
    }
    bool isSessionSpawning(RTPROCESS &aPid) override
    {
        std::lock_guard guard(m_lock);
        if (m_enmState != State::Spawning || m_pid == NIL_RTPROCESS)
            return false;
        aPid = m_pid;
        return true;
    }
    bool checkForClientEnd() override
    {
        {
            std::lock_guard guard(m_lock);
            m_checks.push_back(m_enmState == State::Unlocking ? EndNormal : EndAbnormal);
            m_rcRelease = m_pMutex ? m_pMutex->release() : VERR_INVALID_STATE;
            m_pMutex.reset();
            m_enmState = State::Unlocked;
        }
        m_cond.notify_all();
        return true;
    }
    bool checkForSpawnFailure(RTPROCESS aPid) override
    {
        RTPROCESS pid = NIL_RTPROCESS;
        {
            std::lock_guard guard(m_lock);
            if (m_enmState != State::Spawning || m_pid != aPid)
                return true;
            m_checks.push_back(SpawnFailure);
            m_enmState = State::Unlocked;
            std::swap(pid, m_pid);
        }
        m_pRoot->addProcessToReap(pid);
        m_cond.notify_all();
        return true;
    }

    /** A session is open; its client holds the mutex called strName already. */
    void lock(const std::string &strName)
    {
        std::unique_ptr<win::NamedMutex> pMutex;
        ASSERT_EQ(VINF_SUCCESS, win::NamedMutex::create(strName.c_str(), pMutex));
        {
            std::lock_guard guard(m_lock);
            m_pMutex = std::move(pMutex);
            m_enmState = State::Locked;
        }
        m_pRoot->updateClientWatcher();
    }
    /** The client announced the session's end; it releases the mutex next. */
    void beginUnlock()
    {
        std::lock_guard guard(m_lock);
        m_enmState = State::Unlocking;
    }
    void spawning(RTPROCESS pid)
    {
        {
            std::lock_guard guard(m_lock);
            m_enmState = State::Spawning;
            m_pid = pid;
        }
        m_pRoot->updateClientWatcher();
    }

    /** Waits until the watcher ran a check; the checks seen. */
    std::vector<Check> waitForCheck()
    {
        std::unique_lock guard(m_lock);
        m_cond.wait_for(guard, kTestWaitGuard, [this] { return !m_checks.empty(); });
        return m_checks;
    }
    std::vector<Check> checks()
    {
        std::lock_guard guard(m_lock);
        return m_checks;
    }
    int releaseStatus()
    {
        std::lock_guard guard(m_lock);
        return m_rcRelease;
    }

private:
    ~FakeMachine() = default;

    Quillstone *const m_pRoot;
    std::atomic<ULONG> m_cRefs{0};
    std::mutex m_lock;
    std::condition_variable m_cond;
    State m_enmState = State::Unlocked;
    std::shared_ptr<win::NamedMutex> m_pMutex;
    RTPROCESS m_pid = NIL_RTPROCESS;
    std::vector<Check> m_checks;
    int m_rcRelease = VERR_INTERNAL_ERROR;
};

/** A root object in a fresh home, and a private mutex folder of the test's own. */
class ClientWatcherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char szTemplate[] = "/tmp/quil-watcher-XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_base = szTemplate;
        fs::create_directory(m_base / "home");
        m_userHome.set("QUIL_USER_HOME", (m_base / "home").string());
        m_runtimeDir.set("XDG_RUNTIME_DIR", m_base.string());
        ASSERT_EQ(S_OK, m_pRoot.createObject());
    }
    void TearDown() override
    {
        if (m_pRoot)
            m_pRoot->uninit();
        m_pRoot.setNull();
        m_runtimeDir.restore();
        m_userHome.restore();
        std::error_code ec;
        fs::remove_all(m_base, ec);
    }

    ComPtr<FakeMachine> newMachine() { return ComPtr<FakeMachine>(new FakeMachine(m_pRoot)); }

    void watch(const std::vector<ComPtr<FakeMachine>> &machines)
    {
        std::vector<ComPtr<WatchedMachine>> list(machines.begin(), machines.end());
        m_pRoot->setWatchedMachines(std::move(list));
    }

    /** Whether nobody holds the mutexes: a new holder takes every one. */
    static bool allFree(const std::vector<std::string> &names)
    {
        MutexHolderProcess probe;
        if (!probe.start(QUIL_MUTEX_HOLDER, names))
            return false;
        bool fAll = true;
        for (size_t i = 0; i < names.size(); i++)
            fAll = probe.readLine() == "held" && fAll;
        return fAll;
    }

    fs::path m_base;
    ScopedEnv m_userHome, m_runtimeDir;
    ComObjPtr<Quillstone> m_pRoot;
};

TEST_F(ClientWatcherTest, AKilledHolderEndsTheSessionAbnormallyAReleaseWhileUnlockingNormally)
{
    struct Case
    {
        const char *pszWhat;
        std::function<void(FakeMachine &, MutexHolderProcess &)> end;
        FakeMachine::Check enmExpected;
    };
    const Case aCases[] = {
        {"kill -9 while locked", [](FakeMachine &, MutexHolderProcess &rHolder) { rHolder.kill(); },
         FakeMachine::EndAbnormal},
        {"release while unlocking",
         [](FakeMachine &rMachine, MutexHolderProcess &rHolder) {
             rMachine.beginUnlock();
             EXPECT_TRUE(rHolder.releaseAll());
         },
         FakeMachine::EndNormal},
        {"release without unlocking", [](FakeMachine &, MutexHolderProcess &rHolder) { EXPECT_TRUE(rHolder.releaseAll()); },
         FakeMachine::EndAbnormal},
    };
    for (const Case &rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszWhat);
        std::string const strName = std::string("/vms/") + rCase.pszWhat + "/machine.quil";
        ComPtr<FakeMachine> pMachine = newMachine();
        watch({pMachine});
        MutexHolderProcess holder;
        ASSERT_TRUE(holder.start(QUIL_MUTEX_HOLDER, {strName}));
        ASSERT_EQ("held", holder.readLine());
        pMachine->lock(strName);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(pMachine->checks().empty()); // nothing while the client holds it

        rCase.end(*pMachine, holder);
        EXPECT_EQ(std::vector<FakeMachine::Check>{rCase.enmExpected}, pMachine->waitForCheck());
        EXPECT_EQ(VINF_SUCCESS, pMachine->releaseStatus()); // the watcher held it for the check
        EXPECT_TRUE(allFree({strName}));
    }
}

TEST_F(ClientWatcherTest, AnOpenSessionAndASpawningProcessAreToldApartAndTheProcessIsReaped)
{
    ComPtr<FakeMachine> pOpen = newMachine();
    ComPtr<FakeMachine> pSpawning = newMachine();
    watch({pOpen, pSpawning});
    MutexHolderProcess holder;
    ASSERT_TRUE(holder.start(QUIL_MUTEX_HOLDER, {"/vms/open.quil"}));
    ASSERT_EQ("held", holder.readLine());
    pOpen->lock("/vms/open.quil");

    // The VM process that ends before it locks its machine: a holder of nothing.
    MutexHolderProcess vmProcess;
    ASSERT_TRUE(vmProcess.start(QUIL_MUTEX_HOLDER, {}));
    pid_t const pid = vmProcess.pid();
    pSpawning->spawning(static_cast<RTPROCESS>(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(pSpawning->checks().empty());
    vmProcess.closeInput();

    EXPECT_EQ(std::vector<FakeMachine::Check>{FakeMachine::SpawnFailure}, pSpawning->waitForCheck());
    EXPECT_TRUE(pOpen->checks().empty());
    // Reaped by the watcher: no zombie is left.
    bool fReaped = false;
    for (int i = 0; i < 2000 && !fReaped; i++)
    {
        siginfo_t info = {};
        fReaped = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
        if (!fReaped)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(fReaped);

    holder.kill();
    EXPECT_EQ(std::vector<FakeMachine::Check>{FakeMachine::EndAbnormal}, pOpen->waitForCheck());
    EXPECT_EQ(std::vector<FakeMachine::Check>{FakeMachine::SpawnFailure}, pSpawning->checks());
}

TEST_F(ClientWatcherTest, AHundredSessionsAreWatchedAtOnce)
{
    std::vector<ComPtr<FakeMachine>> machines;
    std::vector<std::string> names;
    for (int i = 0; i < 100; i++)
    {
        machines.push_back(newMachine());
        names.push_back("/vms/m" + std::to_string(i) + "/m.quil");
    }
    watch(machines);
    MutexHolderProcess holder;
    ASSERT_TRUE(holder.start(QUIL_MUTEX_HOLDER, names));
    for (size_t i = 0; i < names.size(); i++)
        ASSERT_EQ("held", holder.readLine());
    for (size_t i = 0; i < machines.size(); i++)
        machines[i]->lock(names[i]);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (size_t i = 0; i < machines.size(); i++)
        EXPECT_TRUE(machines[i]->checks().empty()) << i;

    holder.kill();
    for (size_t i = 0; i < machines.size(); i++)
        EXPECT_EQ(std::vector<FakeMachine::Check>{FakeMachine::EndAbnormal}, machines[i]->waitForCheck()) << i;
    EXPECT_TRUE(allFree(names));
}

TEST_F(ClientWatcherTest, RebuildsKeepTheWaiterOfASession)
{
    auto threadCount = [] {
        return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator());
    };
    ComPtr<FakeMachine> pMachine = newMachine();
    watch({pMachine});
    MutexHolderProcess holder;
    ASSERT_TRUE(holder.start(QUIL_MUTEX_HOLDER, {"/vms/kept.quil"}));
    ASSERT_EQ("held", holder.readLine());
    pMachine->lock("/vms/kept.quil");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto const cThreads = threadCount();

    // Rebuilds, and the machine dropped from the list and listed again: the one wait goes on.
    for (int i = 0; i < 20; i++)
        m_pRoot->updateClientWatcher();
    watch({});
    watch({pMachine});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(cThreads, threadCount());
    EXPECT_TRUE(pMachine->checks().empty());

    holder.kill();
    EXPECT_EQ(std::vector<FakeMachine::Check>{FakeMachine::EndAbnormal}, pMachine->waitForCheck());
}

TEST_F(ClientWatcherTest, UninitEndsTheWatcherAndAWaitLeftBehindGivesTheMutexBack)
{
    // No client: the watcher ends at once.
    m_pRoot->uninit();
    m_pRoot.setNull();

    // A client still holding its session when the root object goes.
    ASSERT_EQ(S_OK, m_pRoot.createObject());
    ComPtr<FakeMachine> pMachine = newMachine();
    watch({pMachine});
    MutexHolderProcess holder;
    ASSERT_TRUE(holder.start(QUIL_MUTEX_HOLDER, {"/vms/held.quil"}));
    ASSERT_EQ("held", holder.readLine());
    pMachine->lock("/vms/held.quil");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m_pRoot->uninit();
    m_pRoot.setNull();
    EXPECT_TRUE(pMachine->checks().empty());

    // The waiter left behind takes the mutex when the client lets go, and gives it back.
    EXPECT_TRUE(holder.releaseAll());
    bool fFree = false;
    for (int i = 0; i < 200 && !fFree; i++)
    {
        fFree = allFree({"/vms/held.quil"});
        if (!fFree)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(fFree);
}

} // namespace
