// The client watcher: the "Watcher" thread that notices ended clients and session processes.
//
// Linux notes:
// - One epoll set replaces the wait on several handles, so there is no limit on the number of
//   watched sessions: the update event and each waiter's event are eventfds, a spawning
//   process is a pidfd.
// - A session mutex cannot be waited for together with other things: a waiter thread per
//   session blocks in the mutex wait and, once it holds the mutex, wakes the watcher through its
//   eventfd. A lock wait cannot be cancelled, so a waiter lives as long as its session (kept
//   across rebuilds); one still waiting when the watcher ends gives the mutex back by itself.
//   Released and abandoned mutexes are not told apart: the session's own state tells a
//   normal end from an abnormal one.
// - A failed wait of the set builds a new epoll set instead of waiting again; a waiter whose
//   wait failed is not restarted for that mutex, so neither can spin.
// - Ended session processes are reaped here (waitid on their pidfd when it signals), so no
//   zombies remain; this host has no other reaper.
#include "pidfd.h"
#include "root/quillstone-data.h"

#include <server/machine/machine.h>

#include <main/auto-caller.h>

#include <glue/auto-lock.h>
#include <glue/com-init.h>
#include <win/named-mutex.h>

#include <rt/err.h>
#include <rt/log.h>

#include <cerrno>
#include <map>
#include <thread>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void signalEvent(int fd) noexcept
{
    uint64_t const u = 1;
    while (::write(fd, &u, sizeof(u)) < 0 && errno == EINTR)
    {
    }
}

void drainEvent(int fd) noexcept
{
    uint64_t u;
    while (::read(fd, &u, sizeof(u)) < 0 && errno == EINTR)
    {
    }
}

/** Reaps the process when it has ended (a process that is not our child is only forgotten). */
bool reapIfEnded(int fdPid) noexcept
{
    siginfo_t info = {};
    if (::waitid(P_PIDFD, static_cast<id_t>(fdPid), &info, WEXITED | WNOHANG) == 0)
        return info.si_pid != 0;
    return errno != EINTR;
}

enum class Kind
{
    Update,
    Session,
    Spawned,
    Reap
};

struct Source
{
    explicit Source(Kind aKind) : kind(aKind) {}
    Kind const kind;
};

/** One wait for a session mutex, shared by the watcher and the thread that waits. */
struct LockWait
{
    LockWait(std::shared_ptr<win::NamedMutex> aMutex, int aFdEvent) : pMutex(std::move(aMutex)), fdEvent(aFdEvent) {}
    ~LockWait() { ::close(fdEvent); }
    std::shared_ptr<win::NamedMutex> const pMutex;
    int const fdEvent;
    std::mutex lock;
    bool fDone = false;      ///< the wait has returned rc
    bool fAbandoned = false; ///< nobody watches any more: the waiting thread gives the mutex back
    int rc = VINF_SUCCESS;
};

void runLockWait(const std::shared_ptr<LockWait> &pWait)
{
    int const rc = pWait->pMutex->wait();
    std::lock_guard guard(pWait->lock);
    pWait->rc = rc;
    pWait->fDone = true;
    if (!pWait->fAbandoned)
        signalEvent(pWait->fdEvent);
    else if (RT_SUCCESS(rc))
        pWait->pMutex->release();
}

/** A watched session: its mutex, the session machine of the latest rebuild and its waiter. */
struct SessionEntry : Source
{
    SessionEntry() : Source(Kind::Session) {}
    std::shared_ptr<win::NamedMutex> pMutex;
    ComPtr<WatchedMachine> pSession; ///< null when the latest rebuild did not list it
    std::shared_ptr<LockWait> pWait; ///< null when no waiter runs
    std::thread waiter;
    bool fFailed = false;            ///< a wait failed: not started again for this mutex
};

struct PidEntry : Source
{
    PidEntry(Kind aKind, int aFdPid, RTPROCESS aPid = NIL_RTPROCESS) : Source(aKind), fdPid(aFdPid), pid(aPid) {}
    ~PidEntry() { ::close(fdPid); }
    int const fdPid;
    RTPROCESS const pid;             ///< for a spawning process
    ComPtr<WatchedMachine> pMachine; ///< for a spawning process
};

/** The watcher's wait set and what each of its members stands for. */
class WaitSet
{
public:
    WaitSet(Quillstone *pRoot, ClientWatcherShared &rShared) : m_pRoot(pRoot), m_rShared(rShared)
    {
        openEpoll();
    }

    ~WaitSet()
    {
        m_spawned.clear();
        for (auto &rPair : m_sessions)
            abandon(*rPair.second);
        for (auto &pReap : m_reaps)
            reapIfEnded(pReap->fdPid);
        if (m_fdEpoll >= 0)
            ::close(m_fdEpoll);
    }

    /**
     * Blocks until a member signals; the caller holds no caller on the root object meanwhile.
     * Null after a failed wait.
     */
    Source *wait()
    {
        if (m_fdEpoll < 0)
        {
            // No epoll set could be made: only the update event can wake us (it rebuilds).
            pollfd pfd = {m_rShared.watcherUpdateEvent, POLLIN, 0};
            while (::poll(&pfd, 1, -1) < 0 && errno == EINTR)
            {
            }
            return &m_update;
        }
        epoll_event ev = {};
        int rc;
        while ((rc = ::epoll_wait(m_fdEpoll, &ev, 1, -1)) < 0 && errno == EINTR)
        {
        }
        return rc == 1 ? static_cast<Source *>(ev.data.ptr) : nullptr;
    }

    /** Acts on what woke the wait (null: the wait failed); runs with a caller on the root object. */
    void handle(Source *pSource)
    {
        bool const fFailedBefore = m_fWaitFailed;
        m_fWaitFailed = !pSource;
        if (!pSource)
        {
            RTLogRelPrintf("Watcher: the wait failed (%d), building a new wait set\n", errno);
            if (fFailedBefore)
            {
                // A new set failed as well: wait for the next update before trying again.
                ::close(m_fdEpoll);
                m_fdEpoll = -1;
                return;
            }
            openEpoll();
            adoptPendingReaps();
            rebuild();
            return;
        }
        if (m_fdEpoll < 0)
            openEpoll();
        adoptPendingReaps();
        switch (pSource->kind)
        {
            case Kind::Update:
                drainEvent(m_rShared.watcherUpdateEvent);
                rebuild();
                break;
            case Kind::Session:
                sessionEnded(static_cast<SessionEntry &>(*pSource));
                break;
            case Kind::Spawned:
            {
                auto *pEntry = static_cast<PidEntry *>(pSource);
                ComPtr<WatchedMachine> pMachine = pEntry->pMachine;
                pMachine->checkForSpawnFailure(pEntry->pid);
                rebuild();
                break;
            }
            case Kind::Reap:
                reaped(static_cast<PidEntry *>(pSource));
                break;
        }
    }

private:
    void openEpoll()
    {
        if (m_fdEpoll >= 0)
            ::close(m_fdEpoll);
        m_fdEpoll = ::epoll_create1(EPOLL_CLOEXEC);
        if (m_fdEpoll < 0)
            return;
        add(m_rShared.watcherUpdateEvent, &m_update);
        for (auto &rPair : m_sessions)
            if (rPair.second->pWait)
                add(rPair.second->pWait->fdEvent, rPair.second.get());
        for (auto &pEntry : m_spawned)
            add(pEntry->fdPid, pEntry.get());
        for (auto &pEntry : m_reaps)
            add(pEntry->fdPid, pEntry.get());
    }

    void add(int fd, Source *pSource)
    {
        if (m_fdEpoll < 0)
            return;
        epoll_event ev = {};
        ev.events = EPOLLIN;
        ev.data.ptr = pSource;
        ::epoll_ctl(m_fdEpoll, EPOLL_CTL_ADD, fd, &ev);
    }

    void remove(int fd)
    {
        if (m_fdEpoll >= 0)
            ::epoll_ctl(m_fdEpoll, EPOLL_CTL_DEL, fd, nullptr);
    }

    void adoptPendingReaps()
    {
        std::vector<int> fds;
        {
            std::lock_guard guard(m_rShared.lock);
            fds.swap(m_rShared.pendingReaps);
        }
        for (int fd : fds)
        {
            m_reaps.push_back(std::make_unique<PidEntry>(Kind::Reap, fd));
            add(fd, m_reaps.back().get());
        }
    }

    void reaped(PidEntry *pEntry)
    {
        if (!reapIfEnded(pEntry->fdPid))
            return;
        remove(pEntry->fdPid);
        std::erase_if(m_reaps, [pEntry](const std::unique_ptr<PidEntry> &p) { return p.get() == pEntry; });
    }

    /** Starts the thread that waits for the session's mutex. */
    void startWaiter(SessionEntry &rEntry)
    {
        int const fdEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fdEvent < 0)
            return; // tried again at the next rebuild
        auto pWait = std::make_shared<LockWait>(rEntry.pMutex, fdEvent);
        try
        {
            rEntry.waiter = std::thread([pWait] { runLockWait(pWait); });
        }
        catch (const std::system_error &)
        {
            return;
        }
        rEntry.pWait = std::move(pWait);
        add(fdEvent, &rEntry);
    }

    /**
     * Ends the entry's waiter: joined when its wait has returned (true), else left to give the
     * mutex back once it gets it.
     */
    bool stopWaiter(SessionEntry &rEntry)
    {
        if (!rEntry.pWait)
            return false;
        remove(rEntry.pWait->fdEvent);
        bool fDone;
        {
            std::lock_guard guard(rEntry.pWait->lock);
            fDone = rEntry.pWait->fDone;
            rEntry.pWait->fAbandoned = true;
        }
        if (fDone)
            rEntry.waiter.join();
        else
            rEntry.waiter.detach();
        rEntry.pWait.reset();
        return fDone;
    }

    /** Forgets a session: a mutex its waiter holds is given back, since nobody else will. */
    void abandon(SessionEntry &rEntry)
    {
        std::shared_ptr<LockWait> pWait = rEntry.pWait;
        if (stopWaiter(rEntry) && RT_SUCCESS(pWait->rc))
            rEntry.pMutex->release();
    }

    void sessionEnded(SessionEntry &rEntry)
    {
        std::shared_ptr<LockWait> pWait = rEntry.pWait;
        if (!pWait)
            return;
        drainEvent(pWait->fdEvent);
        ComPtr<WatchedMachine> pSession = rEntry.pSession;
        if (!pSession)
        {
            // Not listed any more since its wait began: nobody is left to release the mutex.
            abandon(rEntry);
            m_sessions.erase(rEntry.pMutex.get());
            return;
        }
        stopWaiter(rEntry);
        if (RT_SUCCESS(pWait->rc))
            pSession->checkForClientEnd(); // the session machine releases the mutex we hold
        else
        {
            RTLogRelPrintf("Watcher: waiting for the session mutex '%s' failed (%Rrc)\n",
                           rEntry.pMutex->name().c_str(), pWait->rc);
            rEntry.fFailed = true;
        }
        rebuild();
    }

    void rebuild()
    {
        for (auto &pEntry : m_spawned)
            remove(pEntry->fdPid);
        m_spawned.clear();
        for (auto &rPair : m_sessions)
            rPair.second->pSession.setNull();

        std::vector<ComPtr<WatchedMachine>> machines;
        m_pRoot->getWatchedMachines(machines);
        for (ComPtr<WatchedMachine> &pMachine : machines)
        {
            ComPtr<WatchedMachine> pSession;
            std::shared_ptr<win::NamedMutex> pMutex;
            RTPROCESS pid = NIL_RTPROCESS;
            if (pMachine->isSessionOpen(pSession, pMutex) && pSession && pMutex)
            {
                std::unique_ptr<SessionEntry> &rpEntry = m_sessions[pMutex.get()];
                if (!rpEntry)
                {
                    rpEntry = std::make_unique<SessionEntry>();
                    rpEntry->pMutex = pMutex;
                }
                rpEntry->pSession = pSession;
                if (!rpEntry->pWait && !rpEntry->fFailed)
                    startWaiter(*rpEntry);
            }
            else if (pMachine->isSessionSpawning(pid))
            {
                int const fdPid = openPidFd(pid);
                if (fdPid < 0)
                    continue; // gone already or not ours to wait for: skipped until a later rebuild
                m_spawned.push_back(std::make_unique<PidEntry>(Kind::Spawned, fdPid, pid));
                m_spawned.back()->pMachine = pMachine;
                add(fdPid, m_spawned.back().get());
            }
        }

        // Sessions no longer listed: a waiter still waiting stays (its wait cannot be taken back
        // and the session may be listed again); the rest are forgotten.
        for (auto it = m_sessions.begin(); it != m_sessions.end();)
        {
            SessionEntry &rEntry = *it->second;
            bool fWaiting = false;
            if (!rEntry.pSession && rEntry.pWait)
            {
                std::lock_guard guard(rEntry.pWait->lock);
                fWaiting = !rEntry.pWait->fDone;
            }
            if (rEntry.pSession || fWaiting)
                ++it;
            else
            {
                abandon(rEntry);
                it = m_sessions.erase(it);
            }
        }
    }

    Quillstone *const m_pRoot;
    ClientWatcherShared &m_rShared;
    int m_fdEpoll = -1;
    bool m_fWaitFailed = false;
    Source m_update{Kind::Update};
    std::map<win::NamedMutex *, std::unique_ptr<SessionEntry>> m_sessions;
    std::vector<std::unique_ptr<PidEntry>> m_spawned;
    std::vector<std::unique_ptr<PidEntry>> m_reaps;
};

} // namespace

int Quillstone::clientWatcherThread(RTTHREAD, void *pvUser)
{
    auto *pRoot = static_cast<Quillstone *>(pvUser);
    com::initializeCom(false);
    {
        WaitSet waitSet(pRoot, pRoot->m->watcher);
        bool fReady;
        {
            AutoCaller autoCaller(pRoot);
            fReady = autoCaller.isOk();
        }
        while (fReady)
        {
            // No caller is held while waiting: uninit waits for callers and then wakes us.
            Source *pSource = waitSet.wait();
            AutoCaller autoCaller(pRoot);
            if (!autoCaller.isOk())
                break;
            waitSet.handle(pSource);
        }
    }
    com::shutdownCom();
    return VINF_SUCCESS;
}

HRESULT Quillstone::startClientWatcher()
{
    int vrc = VINF_SUCCESS;
    m->watcher.watcherUpdateEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m->watcher.watcherUpdateEvent < 0)
        vrc = RTErrConvertFromErrno(static_cast<unsigned>(errno));
    if (RT_SUCCESS(vrc))
        vrc = RTThreadCreate(&m->watcherThreadHandle, clientWatcherThread, this, 0, RTTHREADTYPE_USER_NORMAL_6,
                             RTTHREADFLAGS_WAITABLE, "Watcher");
    if (RT_FAILURE(vrc))
    {
        m->watcherThreadHandle = NIL_RTTHREAD;
        reportAssertion("RT_SUCCESS(vrc)", __FILE__, __LINE__, "Quillstone::init",
                        com::Utf8StrFmt("%Rra", vrc).c_str());
        return E_FAIL;
    }
    return S_OK;
}

void Quillstone::stopClientWatcher()
{
    if (m->watcherThreadHandle != NIL_RTTHREAD)
    {
        signalEvent(m->watcher.watcherUpdateEvent);
        RTThreadWait(m->watcherThreadHandle, RT_INDEFINITE_WAIT, nullptr);
        m->watcherThreadHandle = NIL_RTTHREAD;
    }
    if (m->watcher.watcherUpdateEvent >= 0)
    {
        ::close(m->watcher.watcherUpdateEvent);
        m->watcher.watcherUpdateEvent = -1;
    }
    std::lock_guard guard(m->watcher.lock);
    for (int fdPid : m->watcher.pendingReaps)
    {
        reapIfEnded(fdPid);
        ::close(fdPid);
    }
    m->watcher.pendingReaps.clear();
    m->watcher.watchedMachines.clear();
}

void Quillstone::updateClientWatcher()
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return;
    if (m->watcherThreadHandle != NIL_RTTHREAD)
        signalEvent(m->watcher.watcherUpdateEvent);
}

void Quillstone::reapSessionProcess(RTPROCESS aPid)
{
    AutoCaller autoCaller(this);
    if (!autoCaller.isOk())
        return;
    int const fdPid = openPidFd(aPid);
    if (fdPid < 0)
        return; // reaped already (or never ours)
    {
        std::lock_guard guard(m->watcher.lock);
        m->watcher.pendingReaps.push_back(fdPid);
    }
    if (m->watcherThreadHandle != NIL_RTTHREAD)
        signalEvent(m->watcher.watcherUpdateEvent);
}

void Quillstone::getWatchedMachines(std::vector<ComPtr<WatchedMachine>> &aMachines)
{
    aMachines.clear();
    {
        util::AutoReadLock listLock(m->lockMachines);
        for (ComObjPtr<Machine> const &pMachine : m->allMachines)
            aMachines.emplace_back(static_cast<WatchedMachine *>(pMachine));
    }
    std::lock_guard guard(m->watcher.lock);
    aMachines.insert(aMachines.end(), m->watcher.watchedMachines.begin(), m->watcher.watchedMachines.end());
}

void Quillstone::setWatchedMachines(std::vector<ComPtr<WatchedMachine>> aMachines)
{
    {
        std::lock_guard guard(m->watcher.lock);
        m->watcher.watchedMachines.swap(aMachines);
    }
    updateClientWatcher();
}
