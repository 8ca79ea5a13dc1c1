// Host-guest calls end to end: the guest driver's core in its test image, the integration
// device and its test host, each call completed from the host's thread through the interrupt
// and the deferred routine. Small echo calls beside a raw host-version request through the same
// dispatcher, and 1 MiB calls to the host (as linear buffers and as page lists) beside memcpy of
// 1 MiB. Printed at the end: the ratios of the times per operation.
#include "quilguest-test-driver-ioctl.h"

#include "QuglInternal.h"

#include <QuilDev/HGCM.h>
#include <QuilDev/Requests.h>

#include <guestdev/integration-device.h>
#include <guestdev/test-hgcm-host.h>

#include <rt/err.h>

#include <nt/ex.h>
#include <nt/ob.h>
#include <nt/rtl.h>
#include <nt/sim.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kcbBig = 1024 * 1024;
constexpr ULONG kuBenchTag = 0x48475142;

QUILGUESTTESTROUTINES g_R;
guestdev::TestHgcmHost *g_pHost;
uint32_t g_idEcho;
uint32_t g_idSink;

int BenchIOCtl(uint32_t uCode, void *pv, size_t cb)
{
    size_t cbReturned = 0;
    return g_R.pfnIOCtl(uCode, g_R.pDevExt, g_R.pKernelSession, pv, cb, &cbReturned);
}

uint32_t BenchConnect(const char *pszService)
{
    QuilGuestHGCMConnectInfo info{};
    info.loc.type = HGCM_SERVICE_LOCATION_EXISTING;
    strcpy(info.loc.szName, pszService);
    return BenchIOCtl(QUILGUEST_IOCTL_HGCM_CONNECT, &info, sizeof(info)) >= 0 && info.result >= 0 ? info.u32ClientID : 0;
}

void BM_EchoCall(benchmark::State &state)
{
    std::vector<uint8_t> ab(sizeof(QuilGuestHGCMCallInfo) + sizeof(HGCMFunctionParameter));
    auto *pInfo = reinterpret_cast<QuilGuestHGCMCallInfo *>(ab.data());
    uint64_t c = 0;
    for (auto _ : state)
    {
        pInfo->u32ClientID = g_idEcho;
        pInfo->u32Function = 1;
        pInfo->cParms = 1;
        QuilGuestHGCMCallParms(pInfo)[0].type = HGCM_PT_U32;
        if (BenchIOCtl(QUILGUEST_IOCTL_HGCM_CALL, ab.data(), ab.size()) != VINF_SUCCESS)
            state.SkipWithError("call failed");
        if (++c % 4096 == 0)
            g_pHost->TakeEchoCalls();   // the echo service's record of calls
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_HostVersionRequest(benchmark::State &state)
{
    VMMDevReqHostVersion req{};
    for (auto _ : state)
    {
        req.header.size = sizeof(req);
        req.header.version = VMMDEV_REQUEST_HEADER_VERSION;
        req.header.requestType = VMMREQ_HOST_VERSION_QUERY;
        if (BenchIOCtl(QUILGUEST_IOCTL_VMMREQUEST, &req, sizeof(req)) != VINF_SUCCESS)
            state.SkipWithError("request failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

/** 1 MiB to the host; state.range(0): the host takes page lists. */
void BM_LinIn1MiB(benchmark::State &state)
{
    g_R.pQuglData->hostVersion.fHostFeatures = state.range(0) ? VMMDEV_HOST_F_PAGE_LISTS : 0;
    auto *pb = static_cast<uint8_t *>(ExAllocatePoolWithTag(NonPagedPool, kcbBig, kuBenchTag));
    memset(pb, 0x5A, kcbBig);
    std::vector<uint8_t> ab(sizeof(QuilGuestHGCMCallInfo) + sizeof(HGCMFunctionParameter));
    auto *pInfo = reinterpret_cast<QuilGuestHGCMCallInfo *>(ab.data());
    for (auto _ : state)
    {
        pInfo->u32ClientID = g_idSink;
        pInfo->u32Function = 1;
        pInfo->cParms = 1;
        HGCMFunctionParameter &parm = QuilGuestHGCMCallParms(pInfo)[0];
        parm.type = HGCM_PT_LIN_IN;
        parm.u.Pointer.size = kcbBig;
        parm.u.Pointer.linearAddr = uint64_t(uintptr_t(pb));
        if (BenchIOCtl(QUILGUEST_IOCTL_HGCM_CALL, ab.data(), ab.size()) != VINF_SUCCESS)
            state.SkipWithError("call failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kcbBig);
    ExFreePoolWithTag(pb, kuBenchTag);
    g_R.pQuglData->hostVersion.fHostFeatures = 0;
}

void BM_Memcpy1MiB(benchmark::State &state)
{
    std::vector<uint8_t> src(kcbBig, 0x5A), dst(kcbBig);
    for (auto _ : state)
    {
        memcpy(dst.data(), src.data(), kcbBig);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kcbBig);
}

BENCHMARK(BM_EchoCall)->UseRealTime();
BENCHMARK(BM_HostVersionRequest)->UseRealTime();
BENCHMARK(BM_LinIn1MiB)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_Memcpy1MiB)->UseRealTime();

/** Prints as usual and keeps each run's time per operation for the ratios. */
class HgcmRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            m_Times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    void PrintRatio(const char *pszWhat, const std::string &a, const std::string &b) const
    {
        auto ia = m_Times.find(a), ib = m_Times.find(b);
        if (ia != m_Times.end() && ib != m_Times.end() && ib->second > 0)
            printf("%s = %.2f\n", pszWhat, ia->second / ib->second);
    }

private:
    std::map<std::string, double> m_Times;
};

struct BenchRun
{
    HgcmRatioReporter *pReporter;
};

void RunBenchmarks(PVOID pv)
{
    g_idEcho = BenchConnect("echo");
    g_idSink = BenchConnect("fail");
    benchmark::RunSpecifiedBenchmarks(static_cast<BenchRun *>(pv)->pReporter);
}

/** Runs fn on a new system thread and waits for it. */
bool BenchInKernel(PKSTART_ROUTINE pfn, PVOID pv)
{
    HANDLE h = nullptr;
    if (PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, pfn, pv) != STATUS_SUCCESS)
        return false;
    PVOID pvThread = nullptr;
    ObReferenceObjectByHandle(h, 0, PsThreadType, KernelMode, &pvThread, nullptr);
    KeWaitForSingleObject(pvThread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(pvThread);
    ZwClose(h);
    return true;
}

void TakeBenchRoutines(PVOID)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\QuilGuestTest");
    PFILE_OBJECT pFile;
    PDEVICE_OBJECT pDev;
    if (IoGetDeviceObjectPointer(&name, 0, &pFile, &pDev) != STATUS_SUCCESS)
        return;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK ios{};
    PIRP pIrp = IoBuildDeviceIoControlRequest(QUILGUESTTEST_IOCTL_GET_ROUTINES, pDev, &g_R, sizeof(g_R), nullptr, 0,
                                              TRUE, &event, &ios);
    IoCallDriver(pDev, pIrp);
    ObDereferenceObject(pFile);
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ntsim::Config cfg;
    cfg.fManualTime = false;
    ntsim::Start(cfg);
    int rcExit = 1;
    {
        guestdev::IntegrationDevice dev;
        guestdev::TestHgcmHost host(dev);
        host.SetFailStatus(VINF_SUCCESS);   // "fail" as a sink that answers success
        g_pHost = &host;
        NTSTATUS rc;
        PDRIVER_OBJECT pDriver = ntsim::LoadDriver(QUIL_QUILGUEST_TEST_DRIVER, u"\\Driver\\QuilGuestTest", &rc);
        PDEVICE_OBJECT pPdo = nullptr;
        if (pDriver)
        {
            ntsim::RegisterHardwareId(u"PCI\\VEN_80EE&DEV_CAFE", pDriver);
            pPdo = ntsim::PnpCreateDevice(u"PCI\\VEN_80EE&DEV_CAFE", &rc);
        }
        if (pPdo && ntsim::PnpStart(pPdo, dev.Resources(), dev.Resources()) == STATUS_SUCCESS
            && BenchInKernel(TakeBenchRoutines, nullptr) && g_R.pfnIOCtl)
        {
            HgcmRatioReporter reporter;
            BenchRun run{&reporter};
            BenchInKernel(RunBenchmarks, &run);
            reporter.PrintRatio("echo call / host-version request", "BM_EchoCall/real_time", "BM_HostVersionRequest/real_time");
            reporter.PrintRatio("1 MiB linear call / memcpy", "BM_LinIn1MiB/0/real_time", "BM_Memcpy1MiB/real_time");
            reporter.PrintRatio("1 MiB page-list call / memcpy", "BM_LinIn1MiB/1/real_time", "BM_Memcpy1MiB/real_time");
            rcExit = 0;
        }
        host.Drain();
        if (pPdo)
            ntsim::PnpRemove(pPdo, false);
        if (pDriver)
            ntsim::UnloadDriver(pDriver);
        g_pHost = nullptr;
    }
    benchmark::Shutdown();
    ntsim::Stop();
    return rcExit;
}
