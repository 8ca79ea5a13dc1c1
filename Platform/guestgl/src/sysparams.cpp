// The desktop's visual-effect settings and the theme library of the guest window system.
//
// Linux notes:
// - The settings live in the process, which is the session here; nothing is written to a
//   user profile.
// - A library other than the theme library is a shared object: a bare name "X.dll" loads
//   "X.so" from this library's own folder (the guest libraries'), never from a search path,
//   so a file planted in the working folder or a name with a path cannot be loaded.
#include "winsys-state.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include <dlfcn.h>
#include <strings.h>

namespace {

/** How a setting passes its value. */
enum class SpiKind
{
    Text,        // the wallpaper path
    PtrBool,     // set: the pointer argument is the value; get: a BOOL at the pointer
    IntBool,     // set: the integer argument is the value; get: a BOOL at the pointer
    Animation,   // an ANIMATIONINFO at the pointer
};

struct SpiSetting
{
    uint32_t uSet;
    uint32_t uGet;
    SpiKind kind;
};

SpiSetting const g_aSettings[] = {
    { SPI_SETDESKWALLPAPER, SPI_GETDESKWALLPAPER, SpiKind::Text },
    { 0x1025, 0x1024, SpiKind::PtrBool },  // drop shadow
    { 0x004B, 0x004A, SpiKind::IntBool },  // font smoothing
    { 0x1013, 0x1012, SpiKind::PtrBool },  // menu fade
    { 0x1005, 0x1004, SpiKind::PtrBool },  // combo box animation
    { 0x101B, 0x101A, SpiKind::PtrBool },  // cursor shadow
    { 0x1009, 0x1008, SpiKind::PtrBool },  // gradient captions
    { 0x1007, 0x1006, SpiKind::PtrBool },  // list box smooth scrolling
    { 0x1003, 0x1002, SpiKind::PtrBool },  // menu animation
    { 0x1015, 0x1014, SpiKind::PtrBool },  // selection fade
    { 0x1017, 0x1016, SpiKind::PtrBool },  // tooltip animation
    { SPI_SETANIMATION, SPI_GETANIMATION, SpiKind::Animation },
    { 0x0025, 0x0026, SpiKind::IntBool },  // drag full windows
    { SPI_SETSCREENSAVEACTIVE, SPI_GETSCREENSAVEACTIVE, SpiKind::IntBool },
};
constexpr size_t kcSettings = std::size(g_aSettings);

struct SpiState
{
    std::mutex lock;
    std::string wallpaper = "C:\\Windows\\Web\\Wallpaper\\Quillstone.bmp";
    int32_t aValues[kcSettings] = { 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 };
    bool fThemeInstalled = true;
    bool fThemeActive = true;
    int cThemeRefs = 0;
    std::map<void *, int> libraries;   // loaded from the guest libraries' folder, with their loads
};

SpiState &spi()
{
    static SpiState s;
    return s;
}

char g_chThemeModule;

int32_t themeIsActive()
{
    std::lock_guard<std::mutex> guard(spi().lock);
    return spi().fThemeActive ? 1 : 0;
}

int32_t themeEnable(int32_t fEnable)
{
    std::lock_guard<std::mutex> guard(spi().lock);
    spi().fThemeActive = fEnable != 0;
    return 0;
}

void spiBroadcast()
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    winsys().cSettingsChanged++;
}

} // namespace

extern "C" {

BOOL SystemParametersInfoA(uint32_t uAction, uint32_t uiParam, void *pvParam, uint32_t fWinIni)
{
    size_t i = 0;
    while (i < kcSettings && g_aSettings[i].uSet != uAction && g_aSettings[i].uGet != uAction)
        i++;
    if (i == kcSettings)
        return 0;
    SpiSetting const &setting = g_aSettings[i];
    bool const fSet = setting.uSet == uAction;
    {
        std::lock_guard<std::mutex> guard(spi().lock);
        SpiState &s = spi();
        switch (setting.kind)
        {
            case SpiKind::Text:
                if (!pvParam)
                    return 0;
                if (fSet)
                    s.wallpaper = static_cast<const char *>(pvParam);
                else
                {
                    if (!uiParam)
                        return 0;
                    size_t const cch = std::min<size_t>(s.wallpaper.size(), uiParam - 1);
                    std::memcpy(pvParam, s.wallpaper.data(), cch);
                    static_cast<char *>(pvParam)[cch] = '\0';
                }
                break;
            case SpiKind::PtrBool:
            case SpiKind::IntBool:
                if (fSet)
                    s.aValues[i] = (setting.kind == SpiKind::PtrBool ? pvParam != nullptr : uiParam != 0) ? 1 : 0;
                else if (pvParam)
                    *static_cast<BOOL *>(pvParam) = s.aValues[i];
                else
                    return 0;
                break;
            case SpiKind::Animation:
            {
                auto *pInfo = static_cast<ANIMATIONINFO *>(pvParam);
                if (!pInfo || pInfo->cbSize != sizeof(ANIMATIONINFO))
                    return 0;
                if (fSet)
                    s.aValues[i] = pInfo->iMinAnimate;
                else
                    pInfo->iMinAnimate = s.aValues[i];
                break;
            }
        }
    }
    if (fSet && (fWinIni & SPIF_SENDCHANGE))
        spiBroadcast();
    return 1;
}

HMODULE LoadLibraryA(const char *pszName)
{
    if (!pszName)
        return nullptr;
    std::lock_guard<std::mutex> guard(spi().lock);
    if (strcasecmp(pszName, "UxTheme") == 0)
    {
        if (!spi().fThemeInstalled)
            return nullptr;
        spi().cThemeRefs++;
        return &g_chThemeModule;
    }
    std::string const name = pszName;
    size_t const cch = name.size();
    Dl_info info;
    if (cch <= 4 || strcasecmp(name.c_str() + cch - 4, ".dll") != 0 || name.find_first_of("/\\:") != std::string::npos
        || name[0] == '.' || !dladdr(reinterpret_cast<void *>(&LoadLibraryA), &info) || !info.dli_fname)
        return nullptr;
    std::string path = info.dli_fname;
    path.erase(path.find_last_of('/') + 1);
    path += name.substr(0, cch - 4) + ".so";
    void *const hLib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (hLib)
        spi().libraries[hLib]++;
    return hLib;
}

void *GetProcAddress(HMODULE hModule, const char *pszName)
{
    if (!pszName)
        return nullptr;
    {
        std::lock_guard<std::mutex> guard(spi().lock);
        if (spi().libraries.count(hModule))
            return dlsym(hModule, pszName);
    }
    if (hModule != &g_chThemeModule)
        return nullptr;
    if (!std::strcmp(pszName, "IsThemeActive"))
        return reinterpret_cast<void *>(&themeIsActive);
    if (!std::strcmp(pszName, "EnableTheming"))
        return reinterpret_cast<void *>(&themeEnable);
    return nullptr;
}

BOOL FreeLibrary(HMODULE hModule)
{
    std::lock_guard<std::mutex> guard(spi().lock);
    if (auto it = spi().libraries.find(hModule); it != spi().libraries.end())
    {
        if (--it->second == 0)
            spi().libraries.erase(it);
        dlclose(hModule);
        return 1;
    }
    if (hModule != &g_chThemeModule || spi().cThemeRefs == 0)
        return 0;
    spi().cThemeRefs--;
    return 1;
}

} // extern "C"

namespace guestgl {

void TestSetThemeLibrary(bool fInstalled)
{
    std::lock_guard<std::mutex> guard(spi().lock);
    spi().fThemeInstalled = fInstalled;
}

bool TestThemeActive()
{
    return themeIsActive() != 0;
}

void TestResetEffects(const char *pszWallpaper)
{
    std::lock_guard<std::mutex> guard(spi().lock);
    SpiState &s = spi();
    s.wallpaper = pszWallpaper;
    for (int32_t &v : s.aValues)
        v = 1;
    s.aValues[0] = 0;
    s.fThemeActive = true;
}

} // namespace guestgl
