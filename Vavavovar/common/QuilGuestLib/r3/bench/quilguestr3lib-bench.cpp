// A guest-property write and read pair through the whole join (library, device port, guest
// driver, integration device, the console's host-guest communication, the guest-property
// service) against the same two functions called with HGCMHostCall on the host alone. Two
// copies of each buffer, the controls, the interrupt and the hand-over to the service's thread
// and back are inherent; the pair should stay within 5x. A third run makes the pair from this
// process as a program of a guest machine in another process, against the in-process join.
#include <QuilGuestR3Lib/QuglR3GuestProp.h>
#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <hgcm-join.h>

#include <hgsvc/guest-prop-svc.h>
#include <hgsvc/svc-parm.h>

#include <rt/initterm.h>

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void benchSetString(QUILHGCMSVCPARM &parm, const char *psz)
{
    parm.type = QUIL_HGCM_SVC_PARM_PTR;
    parm.u.pointer.size = static_cast<uint32_t>(std::strlen(psz) + 1);
    parm.u.pointer.addr = const_cast<char *>(psz);
}

void BM_guestPropPairThroughTheGuestLibrary(benchmark::State &state)
{
    hgcmjoin::GuestJoin join;
    if (join.InitStatus() != 0 || join.Host().Load("QuilGuestPropSvc") != 0)
    {
        state.SkipWithError("no join, or the guest-property service is not beside the program");
        return;
    }
    uint32_t idClient = 0;
    if (QuglR3Init() != 0 || QuglR3GuestPropConnect(&idClient) != 0)
    {
        state.SkipWithError("no connection");
        return;
    }
    char achValue[256];
    for (auto _ : state)
    {
        QuglR3GuestPropWriteValue(idClient, "/Bench/Value", "0123456789abcdef");
        QuglR3GuestPropReadValue(idClient, "/Bench/Value", achValue, sizeof(achValue), nullptr);
        benchmark::DoNotOptimize(achValue);
    }
    QuglR3GuestPropDisconnect(idClient);
    QuglR3Term();
}
BENCHMARK(BM_guestPropPairThroughTheGuestLibrary);

/** The same pair from this process as a program of a guest machine in another process: each
 *  control also crosses the machine's socket twice. */
void BM_guestPropPairThroughAGuestMachine(benchmark::State &state)
{
    char szDir[] = "/tmp/bench-machine-XXXXXX";
    if (!mkdtemp(szDir))
    {
        state.SkipWithError("no folder for the machine");
        return;
    }
    std::string const socketPath = std::string(szDir) + "/machine";
    pid_t const pid = fork();
    if (pid == 0)
    {
        execl(QUIL_GUEST_MACHINE_PROGRAM, QUIL_GUEST_MACHINE_PROGRAM, "serve", "--socket", socketPath.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    struct stat st;
    for (int i = 0; i < 500 && stat(socketPath.c_str(), &st) != 0; i++)
        usleep(10000);
    setenv("QUIL_GUEST_MACHINE", socketPath.c_str(), 1);
    uint32_t idClient = 0;
    if (QuglR3Init() == 0 && QuglR3GuestPropConnect(&idClient) == 0)
    {
        char achValue[256];
        for (auto _ : state)
        {
            QuglR3GuestPropWriteValue(idClient, "/Bench/Value", "0123456789abcdef");
            QuglR3GuestPropReadValue(idClient, "/Bench/Value", achValue, sizeof(achValue), nullptr);
            benchmark::DoNotOptimize(achValue);
        }
        QuglR3GuestPropDisconnect(idClient);
        QuglR3Term();
    }
    else
        state.SkipWithError("no connection to the machine");
    unsetenv("QUIL_GUEST_MACHINE");
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    unlink(socketPath.c_str());
    rmdir(szDir);
}
BENCHMARK(BM_guestPropPairThroughAGuestMachine);

void BM_guestPropPairOnTheHost(benchmark::State &state)
{
    hgcmjoin::HgcmJoinHost host;
    if (host.Load("QuilGuestPropSvc") != 0)
    {
        state.SkipWithError("the guest-property service is not beside the program");
        return;
    }
    char achValue[256];
    for (auto _ : state)
    {
        QUILHGCMSVCPARM aWrite[3];
        benchSetString(aWrite[0], "/Bench/Value");
        benchSetString(aWrite[1], "0123456789abcdef");
        benchSetString(aWrite[2], "");
        host.HostCall("QuilGuestPropSvc", QUIL_GP_HOST_FN_WRITE, 3, aWrite);
        QUILHGCMSVCPARM aRead[4];
        benchSetString(aRead[0], "/Bench/Value");
        aRead[1].type = QUIL_HGCM_SVC_PARM_PTR;
        aRead[1].u.pointer.size = sizeof(achValue);
        aRead[1].u.pointer.addr = achValue;
        aRead[2].type = QUIL_HGCM_SVC_PARM_64BIT;
        aRead[2].u.uint64 = 0;
        aRead[3].type = QUIL_HGCM_SVC_PARM_32BIT;
        aRead[3].u.uint32 = 0;
        host.HostCall("QuilGuestPropSvc", QUIL_GP_HOST_FN_READ, 4, aRead);
        benchmark::DoNotOptimize(achValue);
    }
}
BENCHMARK(BM_guestPropPairOnTheHost);

} // namespace

int main(int argc, char **argv)
{
    // The service host loads the service through the runtime's loader.
    RTR3Init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
