// The choice between the accelerated library and the platform's runtime: the 3D client driver
// says whether 3D pass-through to the host works, and a few programs never get the accelerated
// path. The chosen library stays loaded for the life of the process.
//
// Linux notes:
// - Libraries are loaded by full path from the folder that holds the switcher, never by bare
//   name, so a library of the same name in a program's folder is not picked up. Their host
//   file names are "<name>.so", and "<name>-x86.so" for the 32-bit builds.
// - A library's DllMain, where it exports one, is called as the platform's loader calls it:
//   attach after the first load (a refusal unloads it again and counts as a failed load),
//   detach before the last unload. A library already loaded by someone else is not attached
//   again.
// - The process image is /proc/self/exe.
// - Every export is a plain call of the target returning its result: the platform's direct
//   jump for argument-less exports has the same effect.
#include "switch.h"

#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace d3dswitch {

namespace {

constexpr uint32_t kDllProcessDetach = 0;
constexpr uint32_t kDllProcessAttach = 1;
using PFNDLLMAIN = int (*)(void *hInstance, uint32_t fdwReason, void *pvReserved);
using PFNDRVVALIDATEVERSION = int (*)(uint32_t uVersion);

/** Programs that always get the platform's runtime: the desktop window manager, then the
 *  console, windowed and web-start launchers of the managed-language runtime. */
const char *const g_apszExcluded[] = { "Dwm.exe", "rtlaunch.exe", "rtlaunchw.exe", "rtwebstart.exe", nullptr };

/** The longest process image path taken, in characters with the terminator. */
constexpr size_t kcchImagePath = 1000;

struct Module
{
    void *hLib = nullptr;
    bool fAttached = false;   // we ran its attach, so we run its detach
};

/** The folder this library was loaded from; empty when unknown. */
std::string switchFolder()
{
    Dl_info info{};
    static const char s_chAnchor = 0;
    if (!dladdr(&s_chAnchor, &info) || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    size_t const off = path.rfind('/');
    return off == std::string::npos ? std::string() : path.substr(0, off);
}

Module loadModule(const std::string &folder, const char *pszName)
{
    Module mod;
    if (folder.empty())
        return mod;
    std::string const path = folder + '/' + pszName + (sizeof(void *) == 4 ? "-x86.so" : ".so");
    mod.hLib = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (mod.hLib)
        return mod;   // loaded already: one more reference, attached by whoever loaded it
    mod.hLib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!mod.hLib)
        return mod;
    if (auto const pfnMain = reinterpret_cast<PFNDLLMAIN>(dlsym(mod.hLib, "DllMain")))
    {
        if (!pfnMain(mod.hLib, kDllProcessAttach, nullptr))
        {
            dlclose(mod.hLib);
            return Module{};
        }
        mod.fAttached = true;
    }
    return mod;
}

void unloadModule(Module &mod)
{
    if (!mod.hLib)
        return;
    if (mod.fAttached)
        if (auto const pfnMain = reinterpret_cast<PFNDLLMAIN>(dlsym(mod.hLib, "DllMain")))
            pfnMain(mod.hLib, kDllProcessDetach, nullptr);
    dlclose(mod.hLib);
    mod = Module{};
}

/** What the 3D client driver answers when asked whether it serves this process; 0 when it
 *  cannot be loaded or lacks the question. */
int hostHas3D(const std::string &folder)
{
    Module ogl = loadModule(folder, "QuilOGL");
    if (!ogl.hLib)
        return 0;
    int iResult = 0;
    if (auto const pfn = reinterpret_cast<PFNDRVVALIDATEVERSION>(dlsym(ogl.hLib, "DrvValidateVersion")))
        iResult = pfn(0);
    unloadModule(ogl);
    return iResult;
}

/** Whether the process image's file name is one of the excluded programs (any letter case).
 *  An image path that cannot be had excludes nothing. */
bool processExcluded()
{
    char szPath[kcchImagePath];
    ssize_t const cch = readlink("/proc/self/exe", szPath, sizeof(szPath));
    if (cch <= 0 || static_cast<size_t>(cch) >= sizeof(szPath))
        return false;
    szPath[cch] = '\0';
    const char *pszName = szPath;
    for (const char *psz = szPath; *psz; psz++)
        if (*psz == '/' || *psz == ':' || *psz == '\\')
            pszName = psz + 1;
    for (const char *const *ppsz = g_apszExcluded; *ppsz; ppsz++)
        if (!strcasecmp(pszName, *ppsz))
            return true;
    return false;
}

void selectOnce(Switch &s)
{
    std::string const folder = switchFolder();
    bool const fAccelerated = hostHas3D(folder) != 0 && !processExcluded();
    Module chosen = loadModule(folder, fAccelerated ? s.pszAccelerated : s.pszPlatform);
    if (chosen.hLib)
        for (size_t i = 0; i < s.cExports; i++)
            s.papfnExports[i] = dlsym(chosen.hLib, s.papszExports[i]);
    s.fLoaded.store(1, std::memory_order_release);
}

} // namespace

void Select(Switch &s)
{
    std::call_once(s.once, [&s] { selectOnce(s); });
}

} // namespace d3dswitch
