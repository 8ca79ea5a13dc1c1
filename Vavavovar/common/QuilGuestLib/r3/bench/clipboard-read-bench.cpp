// A 1 MiB shared-clipboard read through the whole join (library, device port, guest driver,
// integration device, the console's host-guest communication, the clipboard service and an
// extension that stands for the remote display's clipboard and copies its 1 MiB into the
// buffer it is given) against memcpy of the same 1 MiB. The read and the copy take turns in each
// iteration; "ratio" is the read's time over the copy's (goal: at most 3, also beside 3 busy
// loops, `QUIL_BENCH_BUSY_LOOPS=3`).
#include <QuilGuestR3Lib/QuglR3Clipboard.h>
#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <hgcm-join.h>

#include <hgsvc/shared-clipboard-svc.h>
#include <hgsvc/svc-parm.h>

#include <benchmark/benchmark.h>
#include <quil-bench-busy.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

/** The busy loops that QUIL_BENCH_BUSY_LOOPS asks for, for the whole run. */
QuilBenchBusyLoops const g_BusyLoops;

constexpr uint32_t kcbClipboardRead = 1u << 20;
constexpr uint32_t kfClipboardText = 1;

/** The display's clipboard: 1 MiB of text for every read. */
struct BenchDisplayClipboard
{
    std::vector<uint8_t> abData;

    BenchDisplayClipboard() : abData(kcbClipboardRead)
    {
        for (size_t i = 0; i < abData.size(); i++)
            abData[i] = static_cast<uint8_t>('a' + i % 26);
    }
    static int entry(void *pvExtension, uint32_t u32Function, void *pvParm, uint32_t cbParm)
    {
        auto *pThis = static_cast<BenchDisplayClipboard *>(pvExtension);
        if (u32Function != QUIL_CLIPBOARD_EXT_FN_DATA_READ || cbParm < sizeof(ClipboardExtParms))
            return 0;
        auto *pParms = static_cast<ClipboardExtParms *>(pvParm);
        uint32_t const cb = std::min<uint32_t>(pParms->cbData, uint32_t(pThis->abData.size()));
        std::memcpy(pParms->u.pvData, pThis->abData.data(), cb);
        pParms->cbData = cb;
        return 0;
    }
};

void BM_clipboardRead1MiBThroughTheGuestLibrary(benchmark::State &state)
{
    hgcmjoin::GuestJoin join;
    if (join.InitStatus() != 0 || join.Host().Load("QuilSharedClipboard") != 0)
        return state.SkipWithError("no join, or the clipboard service is not beside the program");
    QUILHGCMSVCPARM mode{};
    mode.type = QUIL_HGCM_SVC_PARM_32BIT;
    mode.u.uint32 = QUIL_SHARED_CLIPBOARD_MODE_BIDIRECTIONAL;
    BenchDisplayClipboard display;
    uint32_t idClient = 0;
    if (join.Host().HostCall("QuilSharedClipboard", QUIL_SHARED_CLIPBOARD_HOST_FN_SET_MODE, 1, &mode) != 0
        || join.Host().RegisterExtension("QuilSharedClipboard", BenchDisplayClipboard::entry, &display) != 0
        || QuglR3Init() != 0 || QuglR3ClipboardConnect(&idClient) != 0)
        return state.SkipWithError("no clipboard client");

    using Clock = std::chrono::steady_clock;
    std::vector<uint8_t> abRead(kcbClipboardRead), abCopy(kcbClipboardRead);
    double cSecRead = 0, cSecCopy = 0;
    bool fReadFirst = true;
    auto const read = [&] {
        auto const t0 = Clock::now();
        uint32_t cb = 0;
        int const rc = QuglR3ClipboardReadData(idClient, kfClipboardText, abRead.data(), kcbClipboardRead, &cb);
        cSecRead += std::chrono::duration<double>(Clock::now() - t0).count();
        return rc == 0 && cb == kcbClipboardRead;
    };
    auto const copy = [&] {
        auto const t0 = Clock::now();
        std::memcpy(abCopy.data(), display.abData.data(), kcbClipboardRead);
        benchmark::DoNotOptimize(abCopy.data());
        benchmark::ClobberMemory();
        cSecCopy += std::chrono::duration<double>(Clock::now() - t0).count();
    };
    bool fOk = true;
    for (auto _ : state)
    {
        if (fReadFirst)
        {
            fOk = read() && fOk;
            copy();
        }
        else
        {
            copy();
            fOk = read() && fOk;
        }
        fReadFirst = !fReadFirst;
    }
    bool const fSame = std::memcmp(abRead.data(), display.abData.data(), kcbClipboardRead) == 0;
    QuglR3ClipboardDisconnect(idClient);
    QuglR3Term();
    join.Host().RegisterExtension("QuilSharedClipboard", nullptr, nullptr);
    if (!fOk || !fSame)
        return state.SkipWithError("a read failed or brought other bytes");
    double const cIter = double(state.iterations());
    state.counters["read_us"] = cSecRead / cIter * 1e6;
    state.counters["memcpy_us"] = cSecCopy / cIter * 1e6;
    state.counters["ratio"] = cSecRead / cSecCopy;
    state.SetBytesProcessed(int64_t(state.iterations()) * kcbClipboardRead);
}
BENCHMARK(BM_clipboardRead1MiBThroughTheGuestLibrary)->Unit(benchmark::kMicrosecond);

} // namespace
