// The guest service against the host in this process (the join: simulated kernel, guest driver,
// the console's host-guest communication): one guest-information cycle of 32 users and 64
// interfaces through the sub-service's property cache against the same property writes without
// it; the host calls of each. Guest control's transfer is timed through the console's guest
// object, as a client of the API calls it (Main/src-client/bench, bench-guest-control).
#include <QuilService/QuilService.h>
#include <QuilService/QuilServiceVMInfo.h>
#include <QuilGuestR3Lib/QuglR3GuestProp.h>
#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <hgcm-join.h>

#include <rt/err.h>
#include <rt/initterm.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>
#include <utmpx.h>

namespace {

/** The join with the guest-property service and the guest library up. */
class Host
{
public:
    /** Made at the first use; End() ends it before the program's end takes the simulated
     *  kernel's own state away. */
    static Host &Get()
    {
        if (!s_pHost)
            s_pHost.reset(new Host);
        return *s_pHost;
    }
    static void End() { s_pHost.reset(); }
    bool Ok() const { return m_fOk; }
    hgcmjoin::GuestJoin &Join() { return *m_pJoin; }

private:
    static std::unique_ptr<Host> s_pHost;

    Host()
    {
        m_pJoin = std::make_unique<hgcmjoin::GuestJoin>();
        m_fOk = m_pJoin->InitStatus() == VINF_SUCCESS && m_pJoin->Host().Load("QuilGuestPropSvc") == VINF_SUCCESS
             && QuglR3Init() == VINF_SUCCESS;
    }
    std::unique_ptr<hgcmjoin::GuestJoin> m_pJoin;
    bool m_fOk = false;
};

std::unique_ptr<Host> Host::s_pHost;

/** 32 users in fake login records and 64 interfaces in a fake list, for this process. */
void fakeUsersAndInterfaces()
{
    static bool const s_fDone = [] {
        static char s_szUtmp[] = "/tmp/quilsvc-bench-utmp-XXXXXX";
        static char s_szIfs[] = "/tmp/quilsvc-bench-ifs-XXXXXX";
        close(mkstemp(s_szUtmp));
        close(mkstemp(s_szIfs));
        std::atexit([] {
            unlink(s_szUtmp);
            unlink(s_szIfs);
        });
        utmpxname(s_szUtmp);
        setutxent();
        for (int i = 0; i < 32; i++)
        {
            utmpx entry{};
            entry.ut_type = USER_PROCESS;
            entry.ut_pid = getpid();
            std::snprintf(entry.ut_id, sizeof(entry.ut_id), "b%d", i);
            std::snprintf(entry.ut_line, sizeof(entry.ut_line), "pts/%d", i);
            std::snprintf(entry.ut_user, sizeof(entry.ut_user), "user%02d", i);
            pututxline(&entry);
        }
        endutxent();
        utmpxname("/var/run/utmp");
        std::ofstream ifs(s_szIfs);
        for (int i = 0; i < 64; i++)
            ifs << "eth" << i << " up,broadcast 10.1." << i << ".2 255.255.255.0 10.1." << i << ".255 0800270A0B"
                << (i < 16 ? "0" : "") << std::hex << i << std::dec << "\n";
        setenv("QUIL_GUEST_FAKE_UTMP", s_szUtmp, 1);
        setenv("QUIL_GUEST_FAKE_IFADDRS", s_szIfs, 1);
        return true;
    }();
    (void)s_fDone;
}

void BM_VMInfoCycleThroughTheCache(benchmark::State &state)
{
    Host &host = Host::Get();
    if (!host.Ok())
        return state.SkipWithError("no join");
    fakeUsersAndInterfaces();
    if (g_QuilServiceVMInfo.pfnInit() != VINF_SUCCESS)
        return state.SkipWithError("no init");
    QuilServiceVMInfoCycle();   // the first cycle sends everything
    host.Join().TakeCalls();
    size_t cCalls = 0;
    for (auto _ : state)
    {
        QuilServiceVMInfoCycle();
        cCalls += host.Join().TakeCalls().size();
    }
    g_QuilServiceVMInfo.pfnTerm();
    state.counters["host_calls"] = benchmark::Counter(double(cCalls) / double(state.iterations()));
}
BENCHMARK(BM_VMInfoCycleThroughTheCache)->Unit(benchmark::kMicrosecond);

void BM_VMInfoSameWritesWithoutTheCache(benchmark::State &state)
{
    Host &host = Host::Get();
    if (!host.Ok())
        return state.SkipWithError("no join");
    uint32_t idClient = 0;
    if (QuglR3GuestPropConnect(&idClient) != VINF_SUCCESS)
        return state.SkipWithError("no client");
    std::string users;
    for (int i = 0; i < 32; i++)
    {
        // Appended piece by piece: gcc's overlap check misreads the sum of temporaries.
        if (i)
            users += ',';
        users += i < 10 ? "user0" : "user";
        users += std::to_string(i);
    }
    host.Join().TakeCalls();
    size_t cCalls = 0;
    char szName[128];
    for (auto _ : state)
    {
        QuilServiceWritePropF(idClient, "/Quillstone/GuestInfo/OS/LoggedInUsersList", "%s", users.c_str());
        QuilServiceWritePropF(idClient, "/Quillstone/GuestInfo/OS/LoggedInUsers", "%u", 32u);
        QuilServiceWritePropF(idClient, "/Quillstone/GuestInfo/OS/NoLoggedInUsers", "%s", "false");
        for (int i = 0; i < 64; i++)
        {
            std::snprintf(szName, sizeof(szName), "/Quillstone/GuestInfo/Net/%d/V4/IP", i);
            QuilServiceWritePropF(idClient, szName, "10.1.%d.2", i);
            std::snprintf(szName, sizeof(szName), "/Quillstone/GuestInfo/Net/%d/V4/Broadcast", i);
            QuilServiceWritePropF(idClient, szName, "10.1.%d.255", i);
            std::snprintf(szName, sizeof(szName), "/Quillstone/GuestInfo/Net/%d/V4/Netmask", i);
            QuilServiceWritePropF(idClient, szName, "%s", "255.255.255.0");
            std::snprintf(szName, sizeof(szName), "/Quillstone/GuestInfo/Net/%d/Status", i);
            QuilServiceWritePropF(idClient, szName, "%s", "Up");
            std::snprintf(szName, sizeof(szName), "/Quillstone/GuestInfo/Net/%d/MAC", i);
            QuilServiceWritePropF(idClient, szName, "0800270A0B%02X", i);
        }
        QuilServiceWritePropF(idClient, "/Quillstone/GuestInfo/Net/Count", "%d", 64);
        cCalls += host.Join().TakeCalls().size();
    }
    QuglR3GuestPropDisconnect(idClient);
    state.counters["host_calls"] = benchmark::Counter(double(cCalls) / double(state.iterations()));
}
BENCHMARK(BM_VMInfoSameWritesWithoutTheCache)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    RTR3Init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    Host::End();
    benchmark::Shutdown();
    return 0;
}
