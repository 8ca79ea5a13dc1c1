// Starting the root object with many registered media: 5,000 hard disks should take at most
// 15 times as long as 500 (scripts/bench). Each registration looks every other disk up by id
// and by location, so the lookups must not walk the whole registry.
#include <server/root/quillstone.h>

#include <glue/com-ptr.h>
#include <settings/main-config-file.h>

#include <rt/err.h>
#include <rt/initterm.h>
#include <rt/uuid.h>

#include <benchmark/benchmark.h>
#include <quil-bench.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

/** A home folder whose global file lists cDisks hard disks, half of them with a child each. */
std::filesystem::path makeHome(int64_t cDisks)
{
    char szTemplate[] = "/tmp/quil-media-bench-XXXXXX";
    if (!mkdtemp(szTemplate))
        std::abort();
    std::filesystem::path const home = std::filesystem::path(szTemplate) / "home";
    std::filesystem::create_directories(home);
    settings::MainConfigFile file(nullptr);
    for (int64_t i = 0; i < cDisks; i += 2)
    {
        settings::Medium base;
        RTUUIDVALUE uuid;
        RTUuidCreate(&uuid);
        base.uuid = com::Guid(uuid);
        base.location = (home / ("disks/disk" + std::to_string(i) + ".qdi")).c_str();
        base.format = "QDI";
        settings::Medium child = base;
        RTUuidCreate(&uuid);
        child.uuid = com::Guid(uuid);
        child.location = (home / ("disks/Snapshots/diff" + std::to_string(i) + ".qdi")).c_str();
        base.children.push_back(child);
        file.mediaRegistry.hardDisks.push_back(base);
    }
    file.write(com::Utf8Str((home / "Quillstone.xml").c_str()));
    return home;
}

void BM_StartWithMedia(benchmark::State &state)
{
    std::filesystem::path const home = makeHome(state.range(0));
    setenv("QUIL_USER_HOME", home.c_str(), 1);
    for (auto _ : state)
    {
        ComObjPtr<Quillstone> pRoot;
        if (FAILED(pRoot.createObject()))
            state.SkipWithError("the root object did not start");
        pRoot->uninit();
    }
    unsetenv("QUIL_USER_HOME");
    std::filesystem::remove_all(home.parent_path());
}
BENCHMARK(BM_StartWithMedia)->Arg(500)->Unit(benchmark::kMillisecond);
// The larger registry is left out of the smoke run.
bool const g_fStartWithManyMedia =
    !quilBenchSmoke()
    && benchmark::RegisterBenchmark("BM_StartWithMedia", BM_StartWithMedia)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace

// The root object finds its private folders beside the program: the runtime must know it.
int main(int argc, char **argv)
{
    if (RT_FAILURE(RTR3InitWithProgramPath(argv[0])))
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
