// Flushing a full 5 MiB transport buffer through quilhgcm into the 3D service stand-in (which
// drops what it gets) against a plain memcpy of 5 MiB. One copy into the device is inherent,
// so the flush should stay within three copies' time. Built twice: through the driver's calls,
// and (QUIL_BENCH_HGSMI) through the display miniport's shared buffers, which need no copy.
#include "cr_net.h"
#include "cr_protocol.h"

#ifdef QUIL_BENCH_HGSMI
#include <guestdev/display-thunk.h>
#endif
#include <guestdev/guest-port.h>
#include <guestdev/service-host-backend.h>
#include <hgsvc/shared-cr-opengl-svc.h>
#include <hgsvc/svc-parm.h>

#include <rt/initterm.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kFlushBytes = 5 * 1024 * 1024;

void BM_quilhgcmFlush5MiB(benchmark::State &state)
{
    guestdev::ServiceHostBackend backend;
    if (backend.host.Load("QuilSharedCrOpenGL") != 0)
    {
        state.SkipWithError("the 3D service stand-in is not beside the program");
        return;
    }
    QUILHGCMSVCPARM mode{};
    mode.type = QUIL_HGCM_SVC_PARM_32BIT;
    mode.u.uint32 = QUIL_CRGL_TEST_MODE_DISCARD;
    backend.host.HostCall("QuilSharedCrOpenGL", QUIL_CRGL_HOST_FN_TEST_MODE, 1, &mode);
    guestdev::SetPortBackend(&backend);
#ifdef QUIL_BENCH_HGSMI
    guestdev::DisplaySetPrimary(true);
#endif
    crNetInit(nullptr, nullptr);
    CRConnection *conn = crNetConnectToServer("quilhgcm://localhost:7000", 7000, kFlushBytes, 0);
    if (!conn)
    {
        state.SkipWithError("no connection");
        return;
    }
    for (auto _ : state)
    {
        void *buf = crNetAlloc(conn);
        CRMessageOpcodes hdr{ { CR_MESSAGE_OPCODES, 0 }, 1 };
        std::memcpy(buf, &hdr, sizeof(hdr));
        crNetSend(conn, &buf, buf, kFlushBytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFlushBytes);
    crNetTearDown();
    guestdev::SetPortBackend(nullptr);
}
BENCHMARK(BM_quilhgcmFlush5MiB)->Unit(benchmark::kMicrosecond);

void BM_memcpy5MiB(benchmark::State &state)
{
    std::vector<uint8_t> src(kFlushBytes, 0x5A), dst(kFlushBytes);
    for (auto _ : state)
    {
        std::memcpy(dst.data(), src.data(), kFlushBytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFlushBytes);
}
BENCHMARK(BM_memcpy5MiB)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // The service host loads the stand-in through the runtime's loader.
    RTR3Init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
