// Firing an event at an active listener in another process that reads two of the event's
// attributes back (one call out, two calls in), against three null calls of the transport
// to the same process.
#include "event-host.h"

#include <main/event-desc.h>
#include <main/event-source.h>

#include <glue/com-ptr.h>

#include <com/activation.h>
#include <com/classfactory.h>
#include <com/local-server.h>
#include <com/rpc/channel.h>
#include <QuilAPIProxies.h>

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

/** Offers this process's source; lives as long as the process. */
class SourceFactory final : public IClassFactory
{
public:
    // Hands out the pointer without counting a reference, since the counts below are constants.
    HRESULT QueryInterface(REFIID iid, void **ppv) override
    {
        if (iid == IID_IUnknown || iid == IID_IClassFactory)
        {
            *ppv = static_cast<IClassFactory *>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is a member of the Fixture, which owns its lifetime, so no count ever reaches
    // zero and nothing is deleted.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    // Every caller gets the one shared source, not a new object. m_pSource must be set before the
    // factory is registered, as it is used here unchecked.
    HRESULT CreateInstance(IUnknown *, REFIID riid, void **ppv) override { return m_pSource->QueryInterface(riid, ppv); }
    HRESULT LockServer(BOOL) override { return S_OK; }

    ComObjPtr<EventSource> m_pSource;
};

/** A source here with the host's client mode listening on it from another process. */
class Fixture
{
public:
    Fixture()
    {
        registerQuilAPIProxies();
        m_factory.m_pSource.createObject();
        m_factory.m_pSource->init();
        DWORD dwCookie = 0;
        CoRegisterClassObject(CLSID_TestHostEventSource, &m_factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                              &dwCookie);
        // Both pairs are close-on-exec, so the host keeps only the dup2 copies, on which that flag
        // is clear: the channel as 100 and the pipe as standard output. The option's "100" must
        // match the dup2 target.
        int aChannel[2], aOut[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, aChannel);
        ::pipe2(aOut, O_CLOEXEC);
        char szHost[] = QUIL_EVENT_HOST, szOption[] = "--client-fd", szFd[] = "100";
        char *apszArgs[] = {szHost, szOption, szFd, nullptr};
        // If execv fails, the child leaves through _exit, so the parent's exit handlers and static
        // destructors do not run a second time in it.
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::dup2(aChannel[1], 100);
            ::dup2(aOut[1], 1);
            ::execv(szHost, apszArgs);
            ::_exit(127);
        }
        ::close(aChannel[1]);
        ::close(aOut[1]);
        m_pChannel = com::rpc::openChannel(aChannel[0]);
        char szReady[16] = "";
        // Blocks until the host prints something. If it exits first, the read returns 0, because
        // the parent has already closed its own write end. Set-up goes on after the message.
        if (::read(aOut[0], szReady, sizeof(szReady)) <= 0)
            std::fprintf(stderr, "the listening client did not start\n");
        ::close(aOut[0]);
        ComPtr<IClassFactory> pFactory;
        com::rpc::getRemoteClassObject(*m_pChannel, CLSID_TestHostListener, IID_IClassFactory,
                                       reinterpret_cast<void **>(pFactory.asOutParam()));
        // Without a factory the listener stays null, which BM_ThreeNullCalls checks for.
        if (pFactory.isNotNull())
            pFactory->CreateInstance(nullptr, IID_IEventListener, reinterpret_cast<void **>(m_pListener.asOutParam()));
    }
    ~Fixture()
    {
        // The listener was obtained through the channel, so it is dropped while both the process
        // and the channel still exist.
        m_pListener.setNull();
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        com::rpc::closeChannel(*m_pChannel);
    }

    SourceFactory m_factory;
    pid_t m_pid = -1;
    std::shared_ptr<com::rpc::Connection> m_pChannel;
    ComPtr<IEventListener> m_pListener;
};

// Built on the first call and then shared, so both benchmarks talk to the same process. Each calls
// it before its loop, which keeps the start-up out of the timing.
Fixture &fixture()
{
    static Fixture s_fixture;
    return s_fixture;
}

void BM_FireAtRemoteListenerReadingTwoAttributes(benchmark::State &state)
{
    EventSource *pSource = fixture().m_factory.m_pSource;
    EventDesc evDesc;
    // The event is set up once with its machine and state, and the loop repeats only the firing.
    evDesc.init(pSource, QuilEventType_OnMachineStateChanged, u"vm", MachineState_Running);
    for (auto _ : state)
        benchmark::DoNotOptimize(evDesc.fire(0));
}
BENCHMARK(BM_FireAtRemoteListenerReadingTwoAttributes);

void BM_ThreeNullCalls(benchmark::State &state)
{
    IEventListener *pListener = fixture().m_pListener;
    if (!pListener)
    {
        state.SkipWithError("no listener");
        return;
    }
    for (auto _ : state)
    {
        // A null event leaves the listener no attributes to read back, so each call is a single
        // round trip. Three in one iteration match the one call out and two in of the firing
        // benchmark: at 20 µs a call, the firing would be held against 60 µs.
        benchmark::DoNotOptimize(pListener->HandleEvent(nullptr));
        benchmark::DoNotOptimize(pListener->HandleEvent(nullptr));
        benchmark::DoNotOptimize(pListener->HandleEvent(nullptr));
    }
}
BENCHMARK(BM_ThreeNullCalls);

} // namespace

BENCHMARK_MAIN();
