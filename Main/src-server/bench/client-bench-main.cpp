// The entry of the benchmarks that drive the server program as one of its clients: the runtime
// knows the program's folder, and the API's proxies are registered before the first call.
#include <QuilAPIProxies.h>

#include <rt/err.h>
#include <rt/initterm.h>

#include <benchmark/benchmark.h>

int main(int argc, char **argv)
{
    if (RT_FAILURE(RTR3InitWithProgramPath(argv[0])))
        return 1;
    registerQuilAPIProxies();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
