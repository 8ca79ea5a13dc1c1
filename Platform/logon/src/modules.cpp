// Modules by name and the system's message texts.
//
// Linux notes:
// - "NAME.DLL" is the shared object "NAME.so" in the system folder (a setting, else the folder
//   of this library); the loader calls its exported DllMain as the platform's loader would.
// - "NTDLL.DLL" is built in: a message module with the logon statuses' texts.
#include <logon/logon-system.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <dlfcn.h>

namespace {

using PFNDLLMAIN = int32_t (*)(void *hModule, uint32_t uReason, void *pvReserved);
constexpr uint32_t kDllProcessDetach = 0;
constexpr uint32_t kDllProcessAttach = 1;

struct LogonModule
{
    void *pvDl;
};

/** The message module: its handle is this object's address. */
LogonModule g_messageModule{nullptr};

std::mutex g_modulesMutex;
std::string g_systemFolder;

struct MessageText
{
    uint32_t uId;
    const char16_t *pwszText;
};
constexpr std::array<MessageText, 5> g_aMessages{{
    {0xC000006A, u"The password given for this account is wrong.\r\n"},
    {0xC000006D, u"The logon failed: the user name or the password is wrong.\r\n"},
    {0xC000006E, u"The account may not log on in this way now.\r\n"},
    {0xC0000072, u"The account is turned off.\r\n"},
    {0xC00000FE, u"The authentication package is not known.\r\n"},
}};

std::string systemFolder()
{
    {
        std::lock_guard<std::mutex> lock(g_modulesMutex);
        if (!g_systemFolder.empty())
            return g_systemFolder;
    }
    if (const char *psz = std::getenv("QUIL_LOGON_SYSTEM_DIR"))
        return psz;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&systemFolder), &info) && info.dli_fname)
    {
        std::string path(info.dli_fname);
        size_t const off = path.rfind('/');
        return off == std::string::npos ? "." : path.substr(0, off);
    }
    return ".";
}

} // namespace

HMODULE LoadLibraryW(const char16_t *pwszName) noexcept
{
    if (!pwszName)
        return nullptr;
    std::string name = logon::toUtf8(pwszName);
    std::string upper = name;
    for (char &ch : upper)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    if (upper == "NTDLL.DLL" || upper == "NTDLL")
        return &g_messageModule;
    if (upper.size() > 4 && upper.compare(upper.size() - 4, 4, ".DLL") == 0)
        name.resize(name.size() - 4);
    if (name.find('/') != std::string::npos)
        return nullptr;   // names only: the system folder is the one place modules come from
    std::string const path = systemFolder() + "/" + name + ".so";
    void *pvDl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!pvDl)
        return nullptr;
    auto *pModule = new LogonModule{pvDl};
    if (auto pfnDllMain = reinterpret_cast<PFNDLLMAIN>(dlsym(pvDl, "DllMain")))
        if (!pfnDllMain(pModule, kDllProcessAttach, nullptr))
        {
            dlclose(pvDl);
            delete pModule;
            return nullptr;
        }
    return pModule;
}

FARPROC GetProcAddress(HMODULE hModule, const char *pszName) noexcept
{
    auto *pModule = static_cast<LogonModule *>(hModule);
    if (!pModule || !pModule->pvDl || !pszName)
        return nullptr;
    return reinterpret_cast<FARPROC>(dlsym(pModule->pvDl, pszName));
}

bool FreeLibrary(HMODULE hModule) noexcept
{
    auto *pModule = static_cast<LogonModule *>(hModule);
    if (!pModule)
        return false;
    if (pModule == &g_messageModule)
        return true;
    if (auto pfnDllMain = reinterpret_cast<PFNDLLMAIN>(dlsym(pModule->pvDl, "DllMain")))
        pfnDllMain(pModule, kDllProcessDetach, nullptr);
    // The code stays mapped: threads it started may still be on their way out.
    delete pModule;
    return true;
}

uint32_t FormatMessageW(uint32_t fFlags, const void *pvSource, uint32_t uMessageId, uint32_t uLanguageId,
                        char16_t *pwszBuffer, uint32_t cchSize, void *pvArgs) noexcept
{
    (void)uLanguageId;
    (void)cchSize;
    (void)pvArgs;
    if (!(fFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) || !pwszBuffer)
        return 0;
    bool const fModule = (fFlags & FORMAT_MESSAGE_FROM_HMODULE) && pvSource == &g_messageModule;
    if (!fModule)
        return 0;   // the system's own table holds no logon statuses
    for (const MessageText &msg : g_aMessages)
        if (msg.uId == uMessageId)
        {
            size_t const cch = std::char_traits<char16_t>::length(msg.pwszText);
            auto *pwsz = static_cast<char16_t *>(std::malloc((cch + 1) * sizeof(char16_t)));
            if (!pwsz)
                return 0;
            std::memcpy(pwsz, msg.pwszText, (cch + 1) * sizeof(char16_t));
            *reinterpret_cast<char16_t **>(pwszBuffer) = pwsz;
            return static_cast<uint32_t>(cch);
        }
    return 0;
}

void *LocalFree(void *pv) noexcept
{
    std::free(pv);
    return nullptr;
}

void logon::setSystemFolder(const std::string &path)
{
    std::lock_guard<std::mutex> lock(g_modulesMutex);
    g_systemFolder = path;
}
