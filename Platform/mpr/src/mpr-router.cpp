// The network-provider router: the providers named by the guest registry's provider order,
// loaded from the guest's library folder and asked for their capabilities once, and the
// network calls handed to them in that order.
//
// Linux notes:
// - A provider is the shared library "<folder>/<name>.so" (the folder: QUIL_GUEST_LIBRARY_DIR,
//   else the program's own), its entry points found by name; its table "NPOrdinals", when it
//   has one, must give each entry point the ordinal the router knows, else it is not loaded.
// - A provider's display name is the value "Name" of its service key's "NetworkProvider"
//   subkey, its order name when there is none. Providers stay loaded for the process's life.
#include <mpr/winnetwk.h>

#include <winreg/winreg.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

namespace {

/** The entry points with their ordinals. */
constexpr NPORDINAL kaMprOrdinals[] = {
    {12, "NPGetConnection"},     {13, "NPGetCaps"},          {17, "NPAddConnection"},
    {18, "NPCancelConnection"},  {33, "NPOpenEnum"},         {34, "NPEnumResource"},
    {35, "NPCloseEnum"},         {38, "NPAddConnection3"},   {40, "NPGetUniversalName"},
    {41, "NPGetResourceParent"}, {52, "NPGetResourceInformation"},
};

struct MprProvider
{
    std::string name;        ///< its name in the order
    std::u16string display;  ///< the name programs give as the provider
    void *pvLib = nullptr;
    uint32_t fConnection = 0;
    uint32_t fEnumeration = 0;
    uint32_t fDialog = 0;
    PF_NPAddConnection pfnAdd = nullptr;
    PF_NPAddConnection3 pfnAdd3 = nullptr;
    PF_NPCancelConnection pfnCancel = nullptr;
    PF_NPGetConnection pfnGet = nullptr;
    PF_NPOpenEnum pfnOpenEnum = nullptr;
    PF_NPEnumResource pfnEnum = nullptr;
    PF_NPCloseEnum pfnCloseEnum = nullptr;
    PF_NPGetUniversalName pfnUniversal = nullptr;
    PF_NPGetResourceParent pfnParent = nullptr;
    PF_NPGetResourceInformation pfnInfo = nullptr;
};

/** An enumeration handle of the router: the provider's own handle and its provider. */
struct MprEnum
{
    MprProvider *pProvider;
    HANDLE_NET hProvider;
};

struct MprState
{
    std::mutex lock;
    std::map<std::string, std::unique_ptr<MprProvider>> loaded;   // by order name; failures kept as null
};

MprState &mprState()
{
    static MprState *s = new MprState;   // providers stay loaded; nothing to tear down at exit
    return *s;
}

std::string mprRegString(const std::string &key, const char *pszValue)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &hKey) != QUIL_REG_ERROR_SUCCESS)
        return {};
    char sz[1024] = {};
    uint32_t cb = sizeof(sz) - 1;
    uint32_t uType = 0;
    long const lErr = RegQueryValueExA(hKey, pszValue, nullptr, &uType, sz, &cb);
    RegCloseKey(hKey);
    if (lErr != QUIL_REG_ERROR_SUCCESS || (uType != REG_SZ && uType != REG_EXPAND_SZ))
        return {};
    return std::string(sz, strnlen(sz, cb));
}

std::string mprLibraryDir()
{
    if (const char *pszDir = std::getenv(kszMprLibraryDirEnv); pszDir && *pszDir)
        return pszDir;
    char szExe[4096];
    ssize_t const cch = readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
    if (cch <= 0)
        return ".";
    std::string exe(szExe, static_cast<size_t>(cch));
    return exe.substr(0, exe.rfind('/'));
}

/** Whether the library's ordinal table agrees with the router's. */
bool mprOrdinalsAgree(void *pvLib)
{
    auto const *paTable = static_cast<const NPORDINAL *>(dlsym(pvLib, "NPOrdinals"));
    if (!paTable)
        return true;
    for (const NPORDINAL *p = paTable; p->pszName; p++)
        for (const NPORDINAL &known : kaMprOrdinals)
            if (!std::strcmp(known.pszName, p->pszName) && known.uOrdinal != p->uOrdinal)
                return false;
    return true;
}

std::unique_ptr<MprProvider> mprLoad(const std::string &name)
{
    std::string const path = mprLibraryDir() + "/" + name + ".so";
    void *pvLib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!pvLib)
        return nullptr;
    auto pfnCaps = reinterpret_cast<PF_NPGetCaps>(dlsym(pvLib, "NPGetCaps"));
    if (!pfnCaps || !mprOrdinalsAgree(pvLib))
    {
        dlclose(pvLib);
        return nullptr;
    }
    auto p = std::make_unique<MprProvider>();
    p->name = name;
    p->pvLib = pvLib;
    std::string display = mprRegString("System\\CurrentControlSet\\Services\\" + name + "\\NetworkProvider", "Name");
    if (display.empty())
        display = name;
    p->display.assign(display.begin(), display.end());
    p->fConnection = pfnCaps(WNNC_CONNECTION);
    p->fEnumeration = pfnCaps(WNNC_ENUMERATION);
    p->fDialog = pfnCaps(WNNC_DIALOG);
    auto const sym = [pvLib](auto &pfn, const char *pszName) {
        pfn = reinterpret_cast<std::remove_reference_t<decltype(pfn)>>(dlsym(pvLib, pszName));
    };
    sym(p->pfnAdd, "NPAddConnection");
    sym(p->pfnAdd3, "NPAddConnection3");
    sym(p->pfnCancel, "NPCancelConnection");
    sym(p->pfnGet, "NPGetConnection");
    sym(p->pfnOpenEnum, "NPOpenEnum");
    sym(p->pfnEnum, "NPEnumResource");
    sym(p->pfnCloseEnum, "NPCloseEnum");
    sym(p->pfnUniversal, "NPGetUniversalName");
    sym(p->pfnParent, "NPGetResourceParent");
    sym(p->pfnInfo, "NPGetResourceInformation");
    return p;
}

/** The providers in the order the registry gives now, each loaded once. */
std::vector<MprProvider *> mprProviders()
{
    std::string const order = mprRegString(kszMprOrderKey, kszMprOrderValue);
    std::vector<MprProvider *> providers;
    MprState &s = mprState();
    std::lock_guard<std::mutex> guard(s.lock);
    size_t off = 0;
    while (off <= order.size())
    {
        size_t const end = std::min(order.find(',', off), order.size());
        std::string const name = order.substr(off, end - off);
        off = end + 1;
        if (name.empty() || name.find('/') != std::string::npos)
            continue;
        auto it = s.loaded.find(name);
        if (it == s.loaded.end())
            it = s.loaded.emplace(name, mprLoad(name)).first;
        if (it->second)
            providers.push_back(it->second.get());
    }
    return providers;
}

/** Errors that mean "not this provider's": the next one is asked. */
bool mprNotMine(uint32_t uError)
{
    return uError == WN_BAD_NETNAME || uError == WN_NOT_CONNECTED || uError == WN_NOT_SUPPORTED
        || uError == WN_NO_NETWORK || uError == WN_BAD_LOCALNAME;
}

std::u16string mprWide(const char *psz)
{
    std::u16string str;
    for (const char *pch = psz; pch && *pch; pch++)
        str.push_back(static_cast<unsigned char>(*pch));   // the narrow texts are ASCII or Latin-1
    return str;
}

} // namespace

uint32_t WNetAddConnection2W(NETRESOURCEW *pResource, const char16_t *pwszPassword, const char16_t *pwszUser,
                             uint32_t fFlags)
{
    if (!pResource || !pResource->lpRemoteName)
        return WN_BAD_NETNAME;
    std::vector<MprProvider *> const providers = mprProviders();
    uint32_t uResult = WN_NO_NETWORK;
    bool fNamed = false;
    for (MprProvider *p : providers)
    {
        if (pResource->lpProvider && p->display != pResource->lpProvider)
            continue;
        fNamed = true;
        if (p->pfnAdd3 && (p->fConnection & WNNC_CON_ADDCONNECTION3))
            uResult = p->pfnAdd3(nullptr, pResource, pwszPassword, pwszUser, fFlags);
        else if (p->pfnAdd && (p->fConnection & WNNC_CON_ADDCONNECTION))
            uResult = p->pfnAdd(pResource, pwszPassword, pwszUser);
        else
            continue;
        if (!mprNotMine(uResult))
            return uResult;
    }
    return pResource->lpProvider && !fNamed ? WN_BAD_PROVIDER : uResult;
}

uint32_t WNetAddConnection2A(NETRESOURCEA *pResource, const char *pszPassword, const char *pszUser, uint32_t fFlags)
{
    if (!pResource)
        return WN_BAD_NETNAME;
    std::u16string local = mprWide(pResource->lpLocalName), remote = mprWide(pResource->lpRemoteName),
                   comment = mprWide(pResource->lpComment), provider = mprWide(pResource->lpProvider);
    std::u16string password = mprWide(pszPassword), user = mprWide(pszUser);
    NETRESOURCEW wide{pResource->dwScope,
                      pResource->dwType,
                      pResource->dwDisplayType,
                      pResource->dwUsage,
                      pResource->lpLocalName ? local.data() : nullptr,
                      pResource->lpRemoteName ? remote.data() : nullptr,
                      pResource->lpComment ? comment.data() : nullptr,
                      pResource->lpProvider ? provider.data() : nullptr};
    uint32_t const uResult = WNetAddConnection2W(&wide, pszPassword ? password.c_str() : nullptr,
                                                 pszUser ? user.c_str() : nullptr, fFlags);
    std::fill(password.begin(), password.end(), u'\0');
    return uResult;
}

uint32_t WNetCancelConnection2W(const char16_t *pwszName, uint32_t, int fForce)
{
    if (!pwszName)
        return WN_BAD_NETNAME;
    uint32_t uResult = WN_NOT_CONNECTED;
    for (MprProvider *p : mprProviders())
        if (p->pfnCancel && (p->fConnection & WNNC_CON_CANCELCONNECTION))
        {
            uResult = p->pfnCancel(pwszName, fForce);
            if (!mprNotMine(uResult))
                return uResult;
        }
    return uResult;
}

uint32_t WNetGetConnectionW(const char16_t *pwszLocal, char16_t *pwszRemote, uint32_t *pcbBuffer)
{
    if (!pwszLocal || !pcbBuffer)
        return WN_BAD_VALUE;
    uint32_t uResult = WN_NOT_CONNECTED;
    for (MprProvider *p : mprProviders())
        if (p->pfnGet && (p->fConnection & WNNC_CON_GETCONNECTIONS))
        {
            uResult = p->pfnGet(pwszLocal, pwszRemote, pcbBuffer);
            if (!mprNotMine(uResult))
                return uResult;
        }
    return uResult;
}

uint32_t WNetOpenEnumW(uint32_t uScope, uint32_t uType, uint32_t uUsage, NETRESOURCEW *pResource, HANDLE_NET *phEnum)
{
    if (!phEnum)
        return WN_BAD_VALUE;
    *phEnum = nullptr;
    uint32_t uResult = WN_NO_NETWORK;
    for (MprProvider *p : mprProviders())
    {
        if (!p->pfnOpenEnum || !p->pfnEnum || !p->fEnumeration)
            continue;
        // A resource names its provider, or the first that takes it answers.
        if (pResource && pResource->lpProvider && p->display != pResource->lpProvider)
            continue;
        HANDLE_NET hProvider = nullptr;
        uResult = p->pfnOpenEnum(uScope, uType, uUsage, pResource, &hProvider);
        if (uResult == WN_SUCCESS)
        {
            *phEnum = new MprEnum{p, hProvider};
            return WN_SUCCESS;
        }
        if (!mprNotMine(uResult) && uResult != WN_NOT_CONTAINER)
            return uResult;
    }
    return uResult;
}

uint32_t WNetEnumResourceW(HANDLE_NET hEnum, uint32_t *pcCount, void *pvBuffer, uint32_t *pcbBuffer)
{
    if (!hEnum)
        return WN_BAD_HANDLE;
    auto *pEnum = static_cast<MprEnum *>(hEnum);
    return pEnum->pProvider->pfnEnum(pEnum->hProvider, pcCount, pvBuffer, pcbBuffer);
}

uint32_t WNetCloseEnum(HANDLE_NET hEnum)
{
    if (!hEnum)
        return WN_BAD_HANDLE;
    auto *pEnum = static_cast<MprEnum *>(hEnum);
    uint32_t const uResult
        = pEnum->pProvider->pfnCloseEnum ? pEnum->pProvider->pfnCloseEnum(pEnum->hProvider) : WN_SUCCESS;
    delete pEnum;
    return uResult;
}

uint32_t WNetGetUniversalNameW(const char16_t *pwszLocalPath, uint32_t uLevel, void *pvBuffer, uint32_t *pcbBuffer)
{
    uint32_t uResult = WN_NOT_CONNECTED;
    for (MprProvider *p : mprProviders())
        if (p->pfnUniversal)
        {
            uResult = p->pfnUniversal(pwszLocalPath, uLevel, pvBuffer, pcbBuffer);
            if (!mprNotMine(uResult))
                return uResult;
        }
    return uResult;
}

uint32_t WNetGetResourceParentW(NETRESOURCEW *pResource, void *pvBuffer, uint32_t *pcbBuffer)
{
    uint32_t uResult = WN_BAD_NETNAME;
    for (MprProvider *p : mprProviders())
        if (p->pfnParent && (p->fDialog & WNNC_DLG_GETRESOURCEPARENT))
        {
            uResult = p->pfnParent(pResource, pvBuffer, pcbBuffer);
            if (!mprNotMine(uResult))
                return uResult;
        }
    return uResult;
}

uint32_t WNetGetResourceInformationW(NETRESOURCEW *pResource, void *pvBuffer, uint32_t *pcbBuffer,
                                     char16_t **ppwszSystem)
{
    uint32_t uResult = WN_BAD_NETNAME;
    for (MprProvider *p : mprProviders())
        if (p->pfnInfo && (p->fDialog & WNNC_DLG_GETRESOURCEINFORMATION))
        {
            uResult = p->pfnInfo(pResource, pvBuffer, pcbBuffer, ppwszSystem);
            if (!mprNotMine(uResult))
                return uResult;
        }
    return uResult;
}
