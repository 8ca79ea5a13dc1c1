// Guest control through the real programs, timed from a client of the API in this process: QuilSVC
// in a temporary home, the machine's VM process (QuilHeadless) and its guest, the guest machine
// program with the guest service. Each benchmark takes five rounds, its reference in the same
// round (which one first in turn); "ratio" is the median of the rounds' ratios, "worst_ratio" the
// largest, "guest_ms" and "reference_ms" the medians of the times.
// - BM_CopyToGuestAgainstAHostCopy: IGuest::CopyToGuest of a 100 MB file to the completed
//   progress, against a copy of the same file in this process (64 KiB reads and writes). Goal: at
//   most 5 on a quiet host, at most 8 with every processor busy. The copy is compared with its
//   source byte for byte after each round.
// - BM_CatOutputAgainstAPlainPipe: ExecuteProcess of /bin/cat of a 100 MB file, its output read
//   with GetProcessOutput of up to 1 MiB a call until its end (checked against the file as it
//   comes), against /bin/cat of the file into a plain pipe. Goal: at most 3 on a quiet host, at
//   most 8 with every processor busy (QUIL_BENCH_BUSY_LOOPS=all starts a busy loop on each
//   processor this program may use while it measures).
#include "bench-logon.h"
#include "server-bench-support.h"

#include <glue/safearray.h>

#include <benchmark/benchmark.h>
#include <quil-bench-busy.h>
#include <quil-bench.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using namespace serverbench;

/** 100 MB; 4 MiB in the smoke run, where the sanitized programs move about 1 MB/s. */
size_t const kcbFile = quilBenchSmoke() ? 4u << 20 : 100u << 20;
constexpr const char *kPassword = "bench";

double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double medianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

/** The file's bytes: no two 1 MiB blocks alike, so that a block out of place shows. */
std::vector<uint8_t> const &fileBytes()
{
    static std::vector<uint8_t> const s_ab = [] {
        std::vector<uint8_t> ab(kcbFile);
        uint32_t u = 2463534242u;
        for (size_t i = 0; i < ab.size(); i += 4)
        {
            u ^= u << 13;
            u ^= u >> 17;
            u ^= u << 5;
            std::memcpy(&ab[i], &u, std::min<size_t>(4, ab.size() - i));
        }
        return ab;
    }();
    return s_ab;
}

/** A machine whose guest is the guest machine with its guest service, running in QuilHeadless
 *  through the server, and the guest object of its console. */
class GuestMachineRunning
{
public:
    GuestMachineRunning() : m_home("quilc-guest-programs-bench")
    {
        m_user = benchsupport::benchAllowLogon(m_home.folder());
        fs::create_directories(m_home.folder() / "gm");
        chmod((m_home.folder() / "gm").c_str(), 0700);
        m_source = m_home.folder() / "source";
        std::ofstream(m_source, std::ios::binary)
            .write(reinterpret_cast<const char *>(fileBytes().data()), std::streamsize(fileBytes().size()));
        std::string const socket = (m_home.folder() / "gm" / "machine").string();
        m_pMachine = m_home.createMachine("Guest", [&](IMachine *pSettings) {
            HRESULT hrc = pSettings->SetExtraData(com::Bstr("QuilInternal/FakeGuest/Kind").raw(),
                                                  com::Bstr("machine").raw());
            if (SUCCEEDED(hrc))
                hrc = pSettings->SetExtraData(com::Bstr("QuilInternal/FakeGuest/MachineSocket").raw(),
                                              com::Bstr(socket.c_str()).raw());
            return hrc;
        });
        if (!m_pMachine)
            return;
        std::string const env = "QUIL_PROC_PAM_CONFDIR=" + (m_home.folder() / "pam").string() + "\n";
        ComPtr<IProgress> pProgress;
        if (FAILED(CoCreateInstance(CLSID_Session, nullptr, CLSCTX_INPROC_SERVER, IID_ISession,
                                    reinterpret_cast<void **>(m_pLaunch.asOutParam())))
            || FAILED(m_pMachine->LaunchVMProcess(m_pLaunch, com::Bstr("headless").raw(), com::Bstr(env.c_str()).raw(),
                                                  pProgress.asOutParam()))
            || FAILED(waitProgress(pProgress))
            || !waitUntil([&] { return stateOf(m_pMachine) == MachineState_Running; })
            || !ServerHome::lockShared(m_pMachine, m_pShared, false, pProgress)
            || FAILED(m_pShared->get_Console(m_pConsole.asOutParam()))
            || FAILED(m_pConsole->get_Guest(m_pGuest.asOutParam())))
            return;
        // The guest's service runs programs once the machine booted.
        m_fReady = waitUntil(
            [&] {
                ULONG uPid = 0;
                ComPtr<IProgress> pExec;
                com::SafeArray<BSTR> args;
                if (FAILED(m_pGuest->ExecuteProcess(com::Bstr("/bin/true").raw(), 0, args.array(), nullptr,
                                                    com::Bstr(m_user.c_str()).raw(), com::Bstr(kPassword).raw(), 5000,
                                                    &uPid, pExec.asOutParam())))
                    return false;
                return SUCCEEDED(waitProgress(pExec));
            },
            std::chrono::minutes(2));
    }
    ~GuestMachineRunning()
    {
        ComPtr<IProgress> pDown;
        if (m_pConsole && SUCCEEDED(m_pConsole->PowerDown(pDown.asOutParam())))
            waitProgress(pDown);
        m_pGuest.setNull();
        m_pConsole.setNull();
        if (m_pShared)
            m_pShared->UnlockMachine();
        m_pShared.setNull();
        m_pLaunch.setNull();
        if (m_pMachine)
            waitUntil([&] { return sessionStateOf(m_pMachine) == SessionState_Unlocked; });
        m_pMachine.setNull();
        ::unsetenv("QUIL_PROC_PAM_CONFDIR");
    }
    bool ready() const { return m_fReady; }
    IGuest *guest() const { return m_pGuest; }
    const std::string &user() const { return m_user; }
    const fs::path &folder() const { return m_home.folder(); }
    const fs::path &source() const { return m_source; }

private:
    ServerHome m_home;
    std::string m_user;
    fs::path m_source;
    ComPtr<IMachine> m_pMachine;
    ComPtr<ISession> m_pLaunch, m_pShared;
    ComPtr<IConsole> m_pConsole;
    ComPtr<IGuest> m_pGuest;
    bool m_fReady = false;
};

/** Rounds of the guest's path and its reference in turn: the figures as the file's head says. */
struct Rounds
{
    std::vector<double> guest, reference, ratios;

    /** One round; false when a side failed. */
    template <class FnGuest, class FnReference>
    bool run(FnGuest &&fnGuest, FnReference &&fnReference)
    {
        bool const fGuestFirst = guest.size() % 2 == 0;
        double msGuest = 0, msReference = 0;
        auto const timeGuest = [&] {
            auto const t0 = Clock::now();
            bool const fOk = fnGuest();
            msGuest = msSince(t0);
            return fOk;
        };
        auto const timeReference = [&] {
            auto const t0 = Clock::now();
            bool const fOk = fnReference();
            msReference = msSince(t0);
            return fOk;
        };
        bool const fOk = fGuestFirst ? timeGuest() && timeReference() : timeReference() && timeGuest();
        if (!fOk)
            return false;
        guest.push_back(msGuest);
        reference.push_back(msReference);
        ratios.push_back(msGuest / msReference);
        return true;
    }
    void report(benchmark::State &state, const QuilBenchBusyLoops &busy) const
    {
        state.counters["ratio"] = benchmark::Counter(medianOf(ratios));
        state.counters["worst_ratio"] = benchmark::Counter(ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end()));
        state.counters["guest_ms"] = benchmark::Counter(medianOf(guest));
        state.counters["reference_ms"] = benchmark::Counter(medianOf(reference));
        state.counters["busy_loops"] = benchmark::Counter(double(busy.Count()));
    }
};

/** The file copied here in 64 KiB reads and writes: false when a step failed. */
bool hostCopy(const fs::path &source, const fs::path &target)
{
    std::unique_ptr<FILE, int (*)(FILE *)> in(std::fopen(source.c_str(), "rb"), std::fclose);
    std::unique_ptr<FILE, int (*)(FILE *)> out(std::fopen(target.c_str(), "wb"), std::fclose);
    if (!in || !out)
        return false;
    std::setvbuf(in.get(), nullptr, _IONBF, 0);
    std::setvbuf(out.get(), nullptr, _IONBF, 0);
    std::vector<char> ab(65536);
    size_t cbCopied = 0;
    for (size_t cb; (cb = std::fread(ab.data(), 1, ab.size(), in.get())) > 0; cbCopied += cb)
        if (std::fwrite(ab.data(), 1, cb, out.get()) != cb)
            return false;
    return std::fclose(out.release()) == 0 && cbCopied == kcbFile;
}

/** Whether the file holds the source's bytes. */
bool holdsTheSource(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> ab(kcbFile + 1);
    in.read(ab.data(), std::streamsize(ab.size()));
    return size_t(in.gcount()) == kcbFile && std::memcmp(ab.data(), fileBytes().data(), kcbFile) == 0;
}

void BM_CopyToGuestAgainstAHostCopy(benchmark::State &state)
{
    GuestMachineRunning machine;
    if (!machine.ready())
        return state.SkipWithError("the server, the VM process or the guest's service did not come up");
    fs::path const guestTarget = machine.folder() / "guest-copy", hostTarget = machine.folder() / "host-copy";
    QuilBenchBusyLoops const busy;
    Rounds rounds;
    std::string text;
    auto const copyToGuest = [&] {
        ComPtr<IProgress> pProgress;
        if (FAILED(machine.guest()->CopyToGuest(com::Bstr(machine.source().c_str()).raw(),
                                                com::Bstr(guestTarget.c_str()).raw(),
                                                com::Bstr(machine.user().c_str()).raw(), com::Bstr(kPassword).raw(),
                                                0, pProgress.asOutParam())))
            return false;
        return SUCCEEDED(waitProgress(pProgress));
    };
    for (auto _ : state)
    {
        std::error_code ec;
        fs::remove(guestTarget, ec);
        fs::remove(hostTarget, ec);
        if (!rounds.run(copyToGuest, [&] { return hostCopy(machine.source(), hostTarget); }))
            return state.SkipWithError("a copy failed");
        if (!holdsTheSource(guestTarget) || !holdsTheSource(hostTarget))
            return state.SkipWithError("a copy does not hold the source's bytes");
    }
    rounds.report(state, busy);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kcbFile));
}
BENCHMARK(BM_CopyToGuestAgainstAHostCopy)->Iterations(quilBenchIterations(5))->UseRealTime()->Unit(benchmark::kMillisecond);

/** The file through /bin/cat in the guest, read with GetProcessOutput: false when a step failed
 *  or a byte came back changed. */
bool catThroughTheGuest(const GuestMachineRunning &machine, size_t *pcCalls)
{
    com::SafeArray<BSTR> args(1);
    com::Bstr(machine.source().c_str()).cloneTo(&args[0]);
    ULONG uPid = 0;
    ComPtr<IProgress> pProgress;
    if (FAILED(machine.guest()->ExecuteProcess(com::Bstr("/bin/cat").raw(), ExecuteProcessFlag_WaitForProcessStartOnly,
                                               args.array(), nullptr, com::Bstr(machine.user().c_str()).raw(),
                                               com::Bstr(kPassword).raw(), 120000, &uPid, pProgress.asOutParam())))
        return false;
    size_t cbBack = 0;
    for (;;)
    {
        com::SafeArray<BYTE> out;
        if (FAILED(machine.guest()->GetProcessOutput(uPid, 0, 120000, 1 << 20, out.outParam())))
            return false;
        ++*pcCalls;
        if (!out.size())
            break;   // the output ended
        if (cbBack + out.size() > kcbFile || std::memcmp(out.raw(), fileBytes().data() + cbBack, out.size()) != 0)
            return false;
        cbBack += out.size();
    }
    LONG lResult = E_FAIL;
    return SUCCEEDED(pProgress->WaitForCompletion(120000)) && SUCCEEDED(pProgress->get_ResultCode(&lResult))
        && SUCCEEDED(lResult) && cbBack == kcbFile;
}

/** The file through /bin/cat into a plain pipe: false when it fell short. */
bool catIntoAPlainPipe(const fs::path &source)
{
    FILE *pFile = popen(("exec /bin/cat '" + source.string() + "'").c_str(), "r");
    if (!pFile)
        return false;
    std::vector<char> ab(1 << 20);
    size_t cbBack = 0;
    for (size_t cb; (cb = fread(ab.data(), 1, ab.size(), pFile)) > 0;)
        cbBack += cb;
    return pclose(pFile) == 0 && cbBack == kcbFile;
}

void BM_CatOutputAgainstAPlainPipe(benchmark::State &state)
{
    GuestMachineRunning machine;
    if (!machine.ready())
        return state.SkipWithError("the server, the VM process or the guest's service did not come up");
    QuilBenchBusyLoops const busy;
    Rounds rounds;
    size_t cCalls = 0;
    for (auto _ : state)
        if (!rounds.run([&] { return catThroughTheGuest(machine, &cCalls); },
                        [&] { return catIntoAPlainPipe(machine.source()); }))
            return state.SkipWithError("a step failed, or the bytes came back changed");
    rounds.report(state, busy);
    state.counters["output_calls"] = benchmark::Counter(double(cCalls) / double(state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kcbFile));
}
BENCHMARK(BM_CatOutputAgainstAPlainPipe)->Iterations(quilBenchIterations(5))->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
