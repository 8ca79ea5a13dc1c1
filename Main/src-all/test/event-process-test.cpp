// The event system and progress objects across processes: a host program serves an event
// source and a progress object over the transport; this process, and clients of the host's
// own, call them.
#include "event-host.h"
#include "event-test-support.h"

#include <main/progress-proxy.h>

#include <com/classfactory.h>
#include <com/rpc/channel.h>
#include <QuilAPIProxies.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

/** The host program over one channel, plus sockets for clients of its own. */
class EventHost
{
public:
    // Descriptor 0 in the list is the test's own channel, the rest are kept for
    // startListeningClient. With cExtraClients = 1 the host is started as "--fd 100 --fd 101".
    explicit EventHost(int cExtraClients = 0)
    {
        // A function-local static runs its initialiser once per process, so several EventHost
        // objects in a row register the proxies a single time.
        static bool const s_fRegistered = (registerQuilAPIProxies(), true);
        (void)s_fRegistered;
        std::vector<std::string> args = {QUIL_EVENT_HOST};
        std::vector<int> aChildFds;
        for (int i = 0; i <= cExtraClients; i++)
        {
            int aFds[2];
            // SOCK_CLOEXEC, like O_CLOEXEC on the pipes below, closes the original descriptors at
            // exec. dup2 clears the flag on its copies, so what the host keeps is the numbers it
            // was told about.
            EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, aFds), 0);
            (i == 0 ? m_fdChannel : m_aClientFds.emplace_back()) = aFds[0];
            aChildFds.push_back(aFds[1]);
            args.push_back("--fd");
            args.push_back(std::to_string(100 + i));
        }
        int aIn[2], aOut[2];
        EXPECT_EQ(::pipe2(aIn, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(aOut, O_CLOEXEC), 0);
        // Runs in the forked child before exec: the command pipe becomes stdin, the reply pipe
        // stdout, and socket i descriptor 100 + i, matching the arguments built above.
        m_pid = spawn(args, [&] {
            ::dup2(aIn[0], 0);
            ::dup2(aOut[1], 1);
            for (size_t i = 0; i < aChildFds.size(); i++)
                ::dup2(aChildFds[i], 100 + static_cast<int>(i));
        });
        // The parent has to drop its copies of the child's ends. While it held the write end of
        // the reply pipe, fgets in command() would never see end of file after the host's death.
        for (int fd : aChildFds)
            ::close(fd);
        ::close(aIn[0]);
        ::close(aOut[1]);
        m_pCommands = ::fdopen(aIn[1], "w");
        m_pReplies = ::fdopen(aOut[0], "r");
        m_pChannel = com::rpc::openChannel(m_fdChannel);
    }
    ~EventHost()
    {
        // Clients go first, then the channel, then the command pipe, whose closing gives the host
        // end of file on stdin. No signal is sent to the host, so the last waitpid blocks until it
        // has exited by itself or was ended by kill9.
        for (pid_t pid : m_aClients)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (m_pChannel)
            com::rpc::closeChannel(*m_pChannel);
        std::fclose(m_pCommands);
        std::fclose(m_pReplies);
        ::waitpid(m_pid, nullptr, 0);
    }

    /** Sends one command and returns the host's answer. */
    std::string command(const char *pszCommand)
    {
        // The protocol is one line out, one line back, without a lock, so just one thread at a
        // time may call this.
        std::fprintf(m_pCommands, "%s\n", pszCommand);
        // A stream on a pipe is buffered. Without the flush the command would stay in this process
        // and fgets would wait for an answer to something never sent.
        std::fflush(m_pCommands);
        char szLine[256] = "";
        // End of file, as after the host's death, becomes a text that no test expects, so the
        // comparison fails visibly.
        if (!std::fgets(szLine, sizeof(szLine), m_pReplies))
            return "<no answer>";
        std::string str(szLine);
        if (!str.empty() && str.back() == '\n')
            str.pop_back();
        return str;
    }

    template <class I>
    ComPtr<I> object(REFCLSID rclsid)
    {
        // Works in two steps, as local activation does: fetch the remote class factory, then
        // create through it. On failure the result is null, which callers must check before use.
        ComPtr<IClassFactory> pFactory;
        EXPECT_EQ(com::rpc::getRemoteClassObject(*m_pChannel, rclsid, IID_IClassFactory,
                                                 reinterpret_cast<void **>(pFactory.asOutParam())),
                  S_OK);
        ComPtr<I> p;
        if (pFactory.isNotNull())
        {
            EXPECT_EQ(pFactory->CreateInstance(nullptr, comIIDOf<I>(), reinterpret_cast<void **>(p.asOutParam())),
                      S_OK);
        }
        return p;
    }

    /** Starts a client of the host on extra socket i that registers an active listener. */
    pid_t startListeningClient(size_t i)
    {
        int aOut[2];
        EXPECT_EQ(::pipe2(aOut, O_CLOEXEC), 0);
        // at() throws for an index the constructor made no socket for. Each index serves one
        // client, because the descriptor is closed below; a copy left open here would keep the
        // connection alive after the client is killed.
        int const fd = m_aClientFds.at(i);
        pid_t const pid = spawn({QUIL_EVENT_HOST, "--client-fd", "100"}, [&] {
            ::dup2(aOut[1], 1);
            ::dup2(fd, 100);
        });
        ::close(aOut[1]);
        ::close(fd);
        char szLine[32] = "";
        // Blocks until the client prints, so the caller goes on after its report. The buffer is
        // zeroed and read one byte short, which keeps it terminated.
        ssize_t const cb = ::read(aOut[0], szLine, sizeof(szLine) - 1);
        ::close(aOut[0]);
        EXPECT_GT(cb, 0);
        EXPECT_EQ(std::string(szLine), "ready\n");
        m_aClients.push_back(pid);
        return pid;
    }

    // Does not reap the host. Its pid stays reserved until the waitpid in the destructor.
    void kill9()
    {
        ::kill(m_pid, SIGKILL);
    }

private:
    template <class Fn>
    static pid_t spawn(std::vector<std::string> args, Fn fnInChild)
    {
        // The pointers refer into args, which is taken by value because execv wants writable
        // strings. The vector is filled before the fork, leaving no allocation for this list to
        // the child.
        std::vector<char *> argv;
        for (std::string &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t const pid = ::fork();
        if (pid == 0)
        {
            // If exec fails, _exit ends the child without running the parent's exit handlers or
            // flushing its copied stdio buffers.
            fnInChild();
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        return pid;
    }

    pid_t m_pid = -1;
    int m_fdChannel = -1;
    // Entry i is the peer of the host's descriptor 101 + i.
    std::vector<int> m_aClientFds;
    std::vector<pid_t> m_aClients;
    FILE *m_pCommands = nullptr;
    FILE *m_pReplies = nullptr;
    std::shared_ptr<com::rpc::Connection> m_pChannel;
};

TEST(EventsAcrossProcesses, ActiveListenerHearsItsOwnRegistrationNotItsRemoval)
{
    EventHost host;
    ComPtr<IEventSource> pSource = host.object<IEventSource>(CLSID_TestHostEventSource);
    ASSERT_TRUE(pSource.isNotNull());
    auto pListener = TestListener::create();
    std::atomic<int> cTypeReads{0};
    pListener->m_fnOnEvent = [&](IEvent *pEvent) {
        // Attributes are read back from the host while it delivers.
        BOOL fWaitable = FALSE;
        if (SUCCEEDED(pEvent->get_Waitable(&fWaitable)) && fWaitable)
            cTypeReads++;
    };
    // The listener's types are checked right after this returns, without waiting: the announcement
    // has to be delivered within the call. The callback in turn calls the host, so both directions
    // of the channel are busy at once.
    ASSERT_EQ(pSource->RegisterListener(pListener, TestArray({QuilEventType_OnEventSourceChanged}), TRUE), S_OK);
    EXPECT_EQ(pListener->types(), std::vector<int>{QuilEventType_OnEventSourceChanged});
    EXPECT_EQ(cTypeReads, 1);
    ASSERT_EQ(pSource->UnregisterListener(pListener), S_OK);
    EXPECT_EQ(pListener->types().size(), 1u);
}

TEST(EventsAcrossProcesses, PassiveClientAcknowledgesAWaitableEvent)
{
    EventHost host;
    ComPtr<IEventSource> pSource = host.object<IEventSource>(CLSID_TestHostEventSource);
    ASSERT_TRUE(pSource.isNotNull());
    ComPtr<IEventListener> pListener;
    ASSERT_EQ(pSource->CreateListener(pListener.asOutParam()), S_OK);
    ASSERT_EQ(pSource->RegisterListener(pListener, TestArray({QuilEventType_OnEventSourceChanged}), FALSE), S_OK);

    std::string strAnswer;
    // Fired from a second thread because the host's answer depends on the acknowledgement that the
    // loop below sends. strAnswer is read after the join.
    std::thread firer([&] { strAnswer = host.command("fire-waitable"); });
    // The client's loop: fetch, acknowledge, until the host's waitable event came and went.
    int cAcknowledged = 0;
    // At most 200 rounds of 100 ms, about 20 seconds, so a lost event fails the test and does not
    // hang it.
    for (int i = 0; i < 200 && cAcknowledged < 2; i++)
    {
        ComPtr<IEvent> pEvent;
        // A timeout is not an error: GetEvent returns S_OK with a null event.
        ASSERT_EQ(pSource->GetEvent(pListener, 100, pEvent.asOutParam()), S_OK);
        if (pEvent.isNull())
            continue;
        // The first is this listener's own registration, the second the host's event.
        EXPECT_EQ(pSource->EventProcessed(pListener, pEvent), S_OK);
        cAcknowledged++;
    }
    firer.join();
    EXPECT_EQ(cAcknowledged, 2);
    EXPECT_EQ(strAnswer, "processed 1");
}

TEST(EventsAcrossProcesses, RemoteListenerVetoes)
{
    EventHost host;
    ComPtr<IEventSource> pSource = host.object<IEventSource>(CLSID_TestHostEventSource);
    ASSERT_TRUE(pSource.isNotNull());
    auto pListener = TestListener::create();
    pListener->m_fnOnEvent = [](IEvent *pEvent) {
        // Construction from another interface type queries for it, so the pointer is null for an
        // event that cannot be vetoed.
        ComPtr<IVetoEvent> pVeto(pEvent);
        if (pVeto.isNotNull())
            pVeto->AddVeto(com::Bstr("in use").raw());
    };
    ASSERT_EQ(pSource->RegisterListener(pListener, TestArray({QuilEventType_Vetoable}), TRUE), S_OK);
    // The answer holds the veto flag and the reason, which shows that the string crossed back to
    // the host too.
    EXPECT_EQ(host.command("fire-veto"), "vetoed 1 in use");
}

TEST(EventsAcrossProcesses, KilledClientsListenerIsDroppedAtTheNextFiring)
{
    EventHost host(1);
    pid_t const pidClient = host.startListeningClient(0);
    EXPECT_EQ(host.command("fire"), "registrations 1");
    ::kill(pidClient, SIGKILL);
    ::waitpid(pidClient, nullptr, 0);
    // The host may not have noticed the death yet: the firing that fails drops it.
    EXPECT_EQ(host.command("fire"), "registrations 0");
}

TEST(ProgressAcrossProcesses, WaiterReturnsWhenTheWorkerCompletes)
{
    EventHost host;
    ComPtr<IProgress> pProgress = host.object<IProgress>(CLSID_TestHostProgress);
    ASSERT_TRUE(pProgress.isNotNull());
    std::thread completer([&] {
        // Gives the main thread time to enter WaitForCompletion. If it is late, the wait finds the
        // work completed already.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(host.command("complete-progress"), "completed");
    });
    // S_OK says that the wait ended, not that the work succeeded. The outcome is read separately
    // below and is a failure.
    EXPECT_EQ(pProgress->WaitForCompletion(-1), S_OK);
    completer.join();
    BOOL fCompleted = FALSE;
    EXPECT_EQ(pProgress->get_Completed(&fCompleted), S_OK);
    EXPECT_TRUE(fCompleted);
    LONG lResult = 0;
    EXPECT_EQ(pProgress->get_ResultCode(&lResult), S_OK);
    EXPECT_EQ(lResult, E_ACCESSDENIED);
    ComPtr<IQuillstoneErrorInfo> pInfo;
    ASSERT_EQ(pProgress->get_ErrorInfo(pInfo.asOutParam()), S_OK);
    ASSERT_TRUE(pInfo.isNotNull());
    com::Bstr bstrText;
    pInfo->get_Text(bstrText.asOutParam());
    EXPECT_EQ(str(bstrText), "inner failure");
    // The error is a chain: get_ErrorInfo gives the inner entry and get_Next leads to the outer
    // one.
    ComPtr<IQuillstoneErrorInfo> pNext;
    ASSERT_EQ(pInfo->get_Next(pNext.asOutParam()), S_OK);
    ASSERT_TRUE(pNext.isNotNull());
    pNext->get_Text(bstrText.asOutParam());
    EXPECT_EQ(str(bstrText), "outer failure");
}

// Accepts registrations and keeps nothing, enough for a proxy that no one looks up. It is declared
// before the proxy in the test and so outlives it.
class NoRegistry : public ProgressRegistry
{
public:
    HRESULT addProgress(IProgress *) override { return S_OK; }
    HRESULT removeProgress(const com::Guid &) override { return S_OK; }
    IUnknown *registryOwner() override { return nullptr; }
};

TEST(ProgressAcrossProcesses, ProxyOfAProgressInAKilledProcess)
{
    NoRegistry registry;
    ComObjPtr<ProgressProxy> pProxy;
    ASSERT_EQ(pProxy.createObject(), S_OK);
    ASSERT_EQ(pProxy->init(&registry, nullptr, com::Bstr("proxy").raw(), TRUE), S_OK);
    {
        EventHost host;
        ComPtr<IProgress> pRemote = host.object<IProgress>(CLSID_TestHostProgress);
        ASSERT_TRUE(pRemote.isNotNull());
        EXPECT_TRUE(pProxy->attachOther(pRemote));
        host.kill9();
        // The proxy is told S_OK, yet must report what it learns from the attached object, whose
        // process is dead. The values are read after the host object and its channel are gone.
        EXPECT_EQ(pProxy->notifyComplete(S_OK), S_OK);
    }
    LONG lResult = 0;
    EXPECT_EQ(pProxy->get_ResultCode(&lResult), S_OK);
    // Any of three codes will do, since it is not fixed at what point of a call the death is
    // noticed. The event source drops a listener that returns one of them.
    EXPECT_TRUE(lResult == HRESULT(0x800706BA) || lResult == HRESULT(0x800706BE) || lResult == HRESULT(0x800706BF))
        << std::hex << lResult;
    ComPtr<IQuillstoneErrorInfo> pInfo;
    ASSERT_EQ(pProxy->get_ErrorInfo(pInfo.asOutParam()), S_OK);
    ASSERT_TRUE(pInfo.isNotNull());
    com::Bstr bstrText;
    pInfo->get_Text(bstrText.asOutParam());
    EXPECT_EQ(str(bstrText), "No error info");
}

} // namespace
