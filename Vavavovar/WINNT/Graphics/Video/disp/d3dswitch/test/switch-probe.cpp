// A program that uses a switcher: switch-probe <switcher library> <step>... Each step is an
// export's name (called with fixed arguments; its result printed as "<name> -> <result>"),
// "answer=<text>" (sets QUIL_TEST_3D, what the 3D client driver stand-in answers from now on)
// or "race" (eight threads make their first call, DebugSetMute, at the same time). Built in
// both widths; the tests run it under the program names they need.
#include <d3dswitch/exports.h>

#include <dlfcn.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

void *g_hSwitch;

template <class Fn>
Fn entry(const char *pszName)
{
    auto pfn = reinterpret_cast<Fn>(dlsym(g_hSwitch, pszName));
    if (!pfn)
    {
        std::printf("%s: not exported\n", pszName);
        std::exit(3);
    }
    return pfn;
}
#define ENTRY(name) entry<decltype(&name)>(#name)

const char *text(const void *pv)
{
    return pv ? static_cast<const char *>(pv) : "null";
}

void step(const std::string &s)
{
    const char *const psz = s.c_str();
    void *const pvUntouched = const_cast<char *>("untouched");
    if (s.rfind("answer=", 0) == 0)
        setenv("QUIL_TEST_3D", psz + 7, 1);
    else if (s == "race")
    {
        auto const pfn = ENTRY(DebugSetMute);
        std::atomic<int> cReady{ 0 };
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; i++)
            threads.emplace_back([&] {
                cReady++;
                while (cReady < 8)
                    std::this_thread::yield();
                pfn();
            });
        for (std::thread &t : threads)
            t.join();
        std::printf("race -> done\n");
    }
    else if (s == "Direct3DCreate9")
        std::printf("%s -> %s\n", psz, text(ENTRY(Direct3DCreate9)(32)));
    else if (s == "Direct3DCreate9Ex")
    {
        void *pv = pvUntouched;
        int32_t const hr = ENTRY(Direct3DCreate9Ex)(32, &pv);
        std::printf("%s -> 0x%" PRIx32 " %s\n", psz, static_cast<uint32_t>(hr), text(pv));
    }
    else if (s == "Direct3DShaderValidatorCreate9")
        std::printf("%s -> %s\n", psz, text(ENTRY(Direct3DShaderValidatorCreate9)()));
    else if (s == "DebugSetMute")
        std::printf("%s -> %d\n", psz, ENTRY(DebugSetMute)());
    else if (s == "D3DPERF_BeginEvent")
        std::printf("%s -> %d\n", psz, ENTRY(D3DPERF_BeginEvent)(0xff0000, u"frame"));
    else if (s == "D3DPERF_EndEvent")
        std::printf("%s -> %d\n", psz, ENTRY(D3DPERF_EndEvent)());
    else if (s == "D3DPERF_GetStatus")
        std::printf("%s -> %" PRIu32 "\n", psz, ENTRY(D3DPERF_GetStatus)());
    else if (s == "D3DPERF_SetOptions")
    {
        ENTRY(D3DPERF_SetOptions)(1);
        std::printf("%s -> done\n", psz);
    }
    else if (s == "D3DPERF_QueryRepeatFrame")
        std::printf("%s -> %d\n", psz, ENTRY(D3DPERF_QueryRepeatFrame)());
    else if (s == "D3DPERF_SetMarker")
    {
        ENTRY(D3DPERF_SetMarker)(7, u"mark");
        std::printf("%s -> done\n", psz);
    }
    else if (s == "D3DPERF_SetRegion")
    {
        ENTRY(D3DPERF_SetRegion)(8, u"area");
        std::printf("%s -> done\n", psz);
    }
    else if (s == "Direct3DCreate8")
        std::printf("%s -> %s\n", psz, text(ENTRY(Direct3DCreate8)(120)));
    else if (s == "D3D8GetSWInfo")
        std::printf("%s -> 0x%" PRIx32 "\n", psz, static_cast<uint32_t>(ENTRY(D3D8GetSWInfo)()));
    else if (s == "ValidatePixelShader")
    {
        void *pv = pvUntouched;
        int32_t const hr = ENTRY(ValidatePixelShader)("code", "caps", 1, &pv);
        std::printf("%s -> 0x%" PRIx32 " %s\n", psz, static_cast<uint32_t>(hr), text(pv));
    }
    else if (s == "ValidateVertexShader")
    {
        void *pv = pvUntouched;
        int32_t const hr = ENTRY(ValidateVertexShader)("code", "declaration", "caps", 0, &pv);
        std::printf("%s -> 0x%" PRIx32 " %s\n", psz, static_cast<uint32_t>(hr), text(pv));
    }
    else
    {
        std::printf("%s: unknown step\n", psz);
        std::exit(2);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: switch-probe <switcher library> <step>...\n");
        return 2;
    }
    g_hSwitch = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!g_hSwitch)
    {
        std::printf("cannot load: %s\n", dlerror());
        return 3;
    }
    for (int i = 2; i < argc; i++)
        step(argv[i]);
    std::fflush(stdout);
    return 0;
}
