// A teleport between two VM processes of one server (QuilSVC and two QuilHeadless in a
// temporary home, loopback only), timed from the client: Teleport to the source's completed
// progress, for a guest that filled 256 MiB of its RAM as it booted. Against it: the same bytes
// sent over one loopback TCP connection with the teleporter's block framing. Goal: within 2x.
// The guest's downtime (the source's VM stopped for its last pass until the target runs) is
// reported as the counter "downtime_ms", read by polling both machines' states.
//
// Two processes, not two consoles in one: a VM process has one host-guest service manager, and
// a second VM of the same process shuts it down under the first when it powers off (the source's
// final pass then fails with VERR_INVALID_HANDLE from the unit of its host-guest services).
#include "server-bench-support.h"

#include <benchmark/benchmark.h>
#include <quil-bench.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace serverbench;

/** 256 MiB of guest RAM; 32 MiB in the smoke run. */
uint32_t const kcMbRam = quilBenchSmoke() ? 32 : 256;
constexpr const char *kPassword = "bench-teleport";
/** The teleporter's framing: a magic and a size in front of blocks of at most this many bytes. */
constexpr uint32_t kMagic = 0x19471205, kcbMaxBlock = 0x00fffff8;

/** A server in a home folder of its own with the machines "Source" and "Target". */
class TeleportHome
{
public:
    TeleportHome() : m_home("quilc-teleport-bench")
    {
        m_pSource = createMachine("Source", false);
        m_pTarget = createMachine("Target", true);
    }
    ~TeleportHome()
    {
        m_pSource.setNull();
        m_pTarget.setNull();
    }
    bool ok() const { return m_pSource && m_pTarget; }

    /**
     * Starts both processes: the source runs once its guest filled its RAM, the target waits;
     * the source's console and the port the target listens on. False when either failed.
     */
    bool launch(ComPtr<IConsole> &rpSourceConsole, ULONG *puPort)
    {
        ComPtr<IProgress> pProgress;
        if (!lockShared(m_pSource, m_pSourceLaunch, true, pProgress) || FAILED(waitProgress(pProgress))
            || !lockShared(m_pSource, m_pSourceShared, false, pProgress)
            || FAILED(m_pSourceShared->get_Console(rpSourceConsole.asOutParam())))
            return false;
        // The guest sets its mode once its RAM is filled.
        ComPtr<IDisplay> pDisplay;
        rpSourceConsole->get_Display(pDisplay.asOutParam());
        ULONG cx = 0, cy = 0, cBits = 0;
        if (!pDisplay || !waitUntil([&] { return SUCCEEDED(pDisplay->GetScreenResolution(0, &cx, &cy, &cBits)) && cBits == 32; }))
            return false;

        // The target's launch completes with the teleport.
        if (!lockShared(m_pTarget, m_pTargetLaunch, true, m_pTargetUp)
            || !waitUntil([&] { return stateOf(m_pTarget) == MachineState_TeleportingIn; })
            || !lockShared(m_pTarget, m_pTargetShared, false, pProgress))
            return false;
        ComPtr<IMachine> pSessionMachine;
        m_pTargetShared->get_Machine(pSessionMachine.asOutParam());
        *puPort = 0;
        return pSessionMachine
            && waitUntil([&] { return SUCCEEDED(pSessionMachine->get_TeleporterPort(puPort)) && *puPort != 0; });
    }
    /** Waits for the target's power-up, powers it down and waits until both sessions are gone. */
    bool finish(bool fTeleported)
    {
        bool fOk = !fTeleported || SUCCEEDED(waitProgress(m_pTargetUp));
        for (IMachine *pMachine : {static_cast<IMachine *>(m_pTarget), static_cast<IMachine *>(m_pSource)})
        {
            ComPtr<ISession> &rpShared = pMachine == m_pTarget ? m_pTargetShared : m_pSourceShared;
            ComPtr<IConsole> pConsole;
            if (rpShared && SUCCEEDED(rpShared->get_Console(pConsole.asOutParam())) && pConsole)
            {
                MachineState const enmState = stateOf(pMachine);
                ComPtr<IProgress> pDown;
                if ((enmState == MachineState_Running || enmState == MachineState_Paused
                     || enmState == MachineState_TeleportingIn)
                    && SUCCEEDED(pConsole->PowerDown(pDown.asOutParam())))
                    waitProgress(pDown);
            }
            pConsole.setNull();
            if (rpShared)
                rpShared->UnlockMachine();
            rpShared.setNull();
        }
        m_pSourceLaunch.setNull();
        m_pTargetLaunch.setNull();
        m_pTargetUp.setNull();
        for (IMachine *pMachine : {static_cast<IMachine *>(m_pTarget), static_cast<IMachine *>(m_pSource)})
            fOk &= waitUntil([&] {
                SessionState enmState = SessionState_Null;
                pMachine->get_SessionState(&enmState);
                return enmState == SessionState_Unlocked;
            });
        return fOk;
    }

    ComPtr<IMachine> m_pSource, m_pTarget;

private:
    ComPtr<IMachine> createMachine(const char *pszName, bool fTarget)
    {
        return m_home.createMachine(pszName, [fTarget](IMachine *pSettings) {
            // No hardware virtualization here; both have the RAM, only the source's guest fills it.
            HRESULT hrc = pSettings->SetHWVirtExProperty(HWVirtExPropertyType_Enabled, FALSE);
            if (SUCCEEDED(hrc))
                hrc = pSettings->put_MemorySize(kcMbRam);
            if (SUCCEEDED(hrc) && !fTarget)
                hrc = pSettings->SetExtraData(com::Bstr("QuilInternal/FakeGuest/TouchRamMb").raw(),
                                              com::Bstr(std::to_string(kcMbRam).c_str()).raw());
            if (SUCCEEDED(hrc) && fTarget)
            {
                hrc = pSettings->put_TeleporterEnabled(TRUE);
                if (SUCCEEDED(hrc))
                    hrc = pSettings->put_TeleporterPort(0);
                if (SUCCEEDED(hrc))
                    hrc = pSettings->put_TeleporterAddress(com::Bstr("127.0.0.1").raw());
                if (SUCCEEDED(hrc))
                    hrc = pSettings->put_TeleporterPassword(com::Bstr(kPassword).raw());
            }
            return hrc;
        });
    }
    static bool lockShared(IMachine *pMachine, ComPtr<ISession> &rpSession, bool fLaunch, ComPtr<IProgress> &rpProgress)
    {
        return ServerHome::lockShared(pMachine, rpSession, fLaunch, rpProgress);
    }

    ServerHome m_home;
    ComPtr<ISession> m_pSourceLaunch, m_pSourceShared, m_pTargetLaunch, m_pTargetShared;
    ComPtr<IProgress> m_pTargetUp;
};

void BM_TeleportTwoProcesses256MiB(benchmark::State &state)
{
    TeleportHome home;
    if (!home.ok())
    {
        state.SkipWithError("the server or the machines");
        return;
    }
    double msDowntimeSum = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        ComPtr<IConsole> pSourceConsole;
        ULONG uPort = 0;
        if (!home.launch(pSourceConsole, &uPort))
        {
            home.finish(false);
            state.SkipWithError("launching the processes");
            return;
        }
        // Polls both ends from here: the source's VM stops for its last pass, the target runs.
        std::atomic<bool> fStop{false};
        Clock::time_point tsStopped{}, tsRunning{};
        std::thread watcher([&] {
            while (!fStop.load() && tsRunning == Clock::time_point{})
            {
                MachineState const enmSource = stateOf(home.m_pSource);
                auto const ts = Clock::now();
                if (tsStopped == Clock::time_point{}
                    && (enmSource == MachineState_TeleportingPausedVM || enmSource == MachineState_Teleported))
                    tsStopped = ts;
                if (tsStopped != Clock::time_point{} && stateOf(home.m_pTarget) == MachineState_Running)
                    tsRunning = Clock::now();
            }
        });
        state.ResumeTiming();

        ComPtr<IProgress> pProgress;
        HRESULT hrc = pSourceConsole->Teleport(com::Bstr("127.0.0.1").raw(), uPort, com::Bstr(kPassword).raw(), 250,
                                               pProgress.asOutParam());
        if (SUCCEEDED(hrc))
            hrc = waitProgress(pProgress);

        state.PauseTiming();
        if (SUCCEEDED(hrc))
            waitUntil([&] { return tsRunning != Clock::time_point{}; });
        fStop = true;
        watcher.join();
        pSourceConsole.setNull();
        pProgress.setNull();
        bool const fFinished = home.finish(SUCCEEDED(hrc));
        if (FAILED(hrc) || !fFinished || tsRunning == Clock::time_point{})
        {
            state.SkipWithError("the teleport failed");
            return;
        }
        msDowntimeSum += std::chrono::duration<double, std::milli>(tsRunning - tsStopped).count();
        state.ResumeTiming();
    }
    state.counters["downtime_ms"] = msDowntimeSum / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * (int64_t(kcMbRam) << 20));
}
BENCHMARK(BM_TeleportTwoProcesses256MiB)->Iterations(quilBenchIterations(3))->UseRealTime()->Unit(benchmark::kMillisecond);

/** The same bytes over one loopback TCP connection, framed as the teleporter frames them. */
void BM_LoopbackFramed256MiB(benchmark::State &state)
{
    std::vector<uint8_t> const abRam = [] {
        std::vector<uint8_t> ab(size_t(kcMbRam) << 20);
        uint32_t uSeed = 7;
        for (size_t off = 0; off < ab.size(); off += 4096)
        {
            for (size_t i = 0; i < 512; i++)
                ab[off + i] = static_cast<uint8_t>((uSeed = uSeed * 1103515245 + 12345) >> 16);
            for (size_t i = 512; i < 2048; i++)
                ab[off + i] = static_cast<uint8_t>("the guest's page "[i % 17]);
            std::memcpy(&ab[off + 4000], &off, sizeof(off));
        }
        return ab;
    }();
    std::vector<uint8_t> abIn(abRam.size());

    int const fdListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Sin = {};
    Sin.sin_family = AF_INET;
    Sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t cbSin = sizeof(Sin);
    if (bind(fdListen, reinterpret_cast<sockaddr *>(&Sin), sizeof(Sin)) != 0 || listen(fdListen, 1) != 0
        || getsockname(fdListen, reinterpret_cast<sockaddr *>(&Sin), &cbSin) != 0)
    {
        close(fdListen);
        state.SkipWithError("listen");
        return;
    }
    auto const readAll = [](int fd, void *pv, size_t cb) {
        for (auto *pb = static_cast<uint8_t *>(pv); cb > 0;)
        {
            ssize_t const cbRead = recv(fd, pb, cb, 0);
            if (cbRead <= 0)
                return false;
            pb += cbRead, cb -= size_t(cbRead);
        }
        return true;
    };
    for (auto _ : state)
    {
        std::thread receiver([&] {
            int const fd = accept4(fdListen, nullptr, nullptr, SOCK_CLOEXEC);
            uint32_t au32Hdr[2];
            for (size_t off = 0; readAll(fd, au32Hdr, sizeof(au32Hdr)) && au32Hdr[0] == kMagic && au32Hdr[1] != 0
                                 && au32Hdr[1] <= abIn.size() - off
                                 && readAll(fd, &abIn[off], au32Hdr[1]);
                 off += au32Hdr[1])
            {
            }
            close(fd);
        });
        int const fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int const fOn = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &fOn, sizeof(fOn));
        bool fOk = connect(fd, reinterpret_cast<sockaddr *>(&Sin), sizeof(Sin)) == 0;
        for (size_t off = 0; fOk && off <= abRam.size(); off += kcbMaxBlock)
        {
            // The last header has no data: the end of the stream.
            uint32_t const au32Hdr[2] = {kMagic, uint32_t(std::min<size_t>(abRam.size() - off, kcbMaxBlock))};
            iovec aIov[2] = {{const_cast<uint32_t *>(au32Hdr), sizeof(au32Hdr)},
                             {const_cast<uint8_t *>(&abRam[off]), au32Hdr[1]}};
            size_t cbLeft = sizeof(au32Hdr) + au32Hdr[1];
            iovec *pIov = aIov;
            int cIov = 2;
            while (fOk && cbLeft > 0)
            {
                ssize_t cbSent = writev(fd, pIov, cIov);
                fOk = cbSent > 0;
                for (cbLeft -= size_t(std::max<ssize_t>(cbSent, 0)); fOk && cbSent > 0;)
                {
                    size_t const cbPart = std::min(size_t(cbSent), pIov->iov_len);
                    pIov->iov_base = static_cast<uint8_t *>(pIov->iov_base) + cbPart;
                    pIov->iov_len -= cbPart;
                    cbSent -= ssize_t(cbPart);
                    if (pIov->iov_len == 0 && cIov > 1)
                        pIov++, cIov--;
                }
            }
            if (au32Hdr[1] == 0)
                break;
        }
        close(fd);
        receiver.join();
        state.PauseTiming();
        bool const fArrived = fOk && std::memcmp(abIn.data(), abRam.data(), abRam.size()) == 0;
        std::memset(abIn.data(), 0, abIn.size());
        state.ResumeTiming();
        if (!fArrived)
        {
            state.SkipWithError("the bytes did not arrive");
            break;
        }
    }
    close(fdListen);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(abRam.size()));
}
BENCHMARK(BM_LoopbackFramed256MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
