// The guest's network connections as programs and network providers see them: the resource
// records, the provider entry points the router calls, and the router's calls (WNet*) that map,
// unmap, list and browse network resources. Sizes are in bytes; texts are UTF-16 except for the
// narrow add call.
#pragma once

#include <cstdint>

struct NETRESOURCEW
{
    uint32_t dwScope;
    uint32_t dwType;
    uint32_t dwDisplayType;
    uint32_t dwUsage;
    char16_t *lpLocalName;
    char16_t *lpRemoteName;
    char16_t *lpComment;
    char16_t *lpProvider;
};

struct NETRESOURCEA
{
    uint32_t dwScope;
    uint32_t dwType;
    uint32_t dwDisplayType;
    uint32_t dwUsage;
    char *lpLocalName;
    char *lpRemoteName;
    char *lpComment;
    char *lpProvider;
};

struct UNIVERSAL_NAME_INFOW
{
    char16_t *lpUniversalName;
};

struct REMOTE_NAME_INFOW
{
    char16_t *lpUniversalName;
    char16_t *lpConnectionName;
    char16_t *lpRemainingPath;
};

using HWND_NET = void *;
using HANDLE_NET = void *;

// Scopes, types, display types and usages.
inline constexpr uint32_t RESOURCE_CONNECTED = 1;
inline constexpr uint32_t RESOURCE_GLOBALNET = 2;
inline constexpr uint32_t RESOURCE_CONTEXT = 5;
inline constexpr uint32_t RESOURCE_SHAREABLE = 6;
inline constexpr uint32_t RESOURCETYPE_ANY = 0;
inline constexpr uint32_t RESOURCETYPE_DISK = 1;
inline constexpr uint32_t RESOURCEDISPLAYTYPE_GENERIC = 0;
inline constexpr uint32_t RESOURCEDISPLAYTYPE_SERVER = 2;
inline constexpr uint32_t RESOURCEDISPLAYTYPE_SHARE = 3;
inline constexpr uint32_t RESOURCEDISPLAYTYPE_NETWORK = 6;
inline constexpr uint32_t RESOURCEUSAGE_CONNECTABLE = 1;
inline constexpr uint32_t RESOURCEUSAGE_CONTAINER = 2;
inline constexpr uint32_t RESOURCEUSAGE_ALL = 3;

// Universal-name levels.
inline constexpr uint32_t UNIVERSAL_NAME_INFO_LEVEL = 1;
inline constexpr uint32_t REMOTE_NAME_INFO_LEVEL = 2;

// What a provider answers to NPGetCaps.
inline constexpr uint32_t WNNC_SPEC_VERSION = 1;
inline constexpr uint32_t WNNC_NET_TYPE = 2;
inline constexpr uint32_t WNNC_DRIVER_VERSION = 3;
inline constexpr uint32_t WNNC_CONNECTION = 6;
inline constexpr uint32_t WNNC_DIALOG = 8;
inline constexpr uint32_t WNNC_ENUMERATION = 11;
inline constexpr uint32_t WNNC_START = 12;
inline constexpr uint32_t WNNC_CON_ADDCONNECTION = 0x1;
inline constexpr uint32_t WNNC_CON_CANCELCONNECTION = 0x2;
inline constexpr uint32_t WNNC_CON_GETCONNECTIONS = 0x4;
inline constexpr uint32_t WNNC_CON_ADDCONNECTION3 = 0x8;
inline constexpr uint32_t WNNC_DLG_GETRESOURCEPARENT = 0x200;
inline constexpr uint32_t WNNC_DLG_GETRESOURCEINFORMATION = 0x800;
inline constexpr uint32_t WNNC_ENUM_GLOBAL = 0x1;
inline constexpr uint32_t WNNC_ENUM_LOCAL = 0x2;
inline constexpr uint32_t WNNC_ENUM_SHAREABLE = 0x8;

// The network errors the calls answer with.
inline constexpr uint32_t WN_SUCCESS = 0;
inline constexpr uint32_t WN_BAD_HANDLE = 6;
inline constexpr uint32_t WN_NOT_ENOUGH_MEMORY = 8;
inline constexpr uint32_t WN_NOT_SUPPORTED = 50;
inline constexpr uint32_t WN_BAD_DEV_TYPE = 66;
inline constexpr uint32_t WN_BAD_NETNAME = 67;
inline constexpr uint32_t WN_ALREADY_ASSIGNED = 85;
inline constexpr uint32_t WN_BAD_VALUE = 87;
inline constexpr uint32_t WN_BAD_LEVEL = 124;
inline constexpr uint32_t WN_MORE_DATA = 234;
inline constexpr uint32_t WN_NO_MORE_ENTRIES = 259;
inline constexpr uint32_t WN_BAD_LOCALNAME = 1200;
inline constexpr uint32_t WN_BAD_PROVIDER = 1204;
inline constexpr uint32_t WN_NOT_CONTAINER = 1207;
inline constexpr uint32_t WN_NO_NETWORK = 1222;
inline constexpr uint32_t WN_NOT_CONNECTED = 2250;

// The provider's entry points, each found by its name in the provider's library.
using PF_NPGetCaps = uint32_t (*)(uint32_t nIndex);
using PF_NPAddConnection = uint32_t (*)(NETRESOURCEW *pResource, const char16_t *pwszPassword,
                                        const char16_t *pwszUser);
using PF_NPAddConnection3 = uint32_t (*)(HWND_NET hWnd, NETRESOURCEW *pResource, const char16_t *pwszPassword,
                                         const char16_t *pwszUser, uint32_t fFlags);
using PF_NPCancelConnection = uint32_t (*)(const char16_t *pwszName, int fForce);
using PF_NPGetConnection = uint32_t (*)(const char16_t *pwszLocal, char16_t *pwszRemote, uint32_t *pcbBuffer);
using PF_NPOpenEnum = uint32_t (*)(uint32_t uScope, uint32_t uType, uint32_t uUsage, NETRESOURCEW *pResource,
                                   HANDLE_NET *phEnum);
using PF_NPEnumResource = uint32_t (*)(HANDLE_NET hEnum, uint32_t *pcCount, void *pvBuffer, uint32_t *pcbBuffer);
using PF_NPCloseEnum = uint32_t (*)(HANDLE_NET hEnum);
using PF_NPGetUniversalName = uint32_t (*)(const char16_t *pwszLocalPath, uint32_t uLevel, void *pvBuffer,
                                           uint32_t *pcbBuffer);
using PF_NPGetResourceParent = uint32_t (*)(NETRESOURCEW *pResource, void *pvBuffer, uint32_t *pcbBuffer);
using PF_NPGetResourceInformation = uint32_t (*)(NETRESOURCEW *pResource, void *pvBuffer, uint32_t *pcbBuffer,
                                                 char16_t **ppwszSystem);

/** One entry of a provider's ordinal table ("NPOrdinals", ended by a null name): a provider
 *  whose ordinal for an entry point differs from the router's is not loaded. */
struct NPORDINAL
{
    uint32_t uOrdinal;
    const char *pszName;
};

/** Maps a drive (or makes a connection without one) through the providers in their order; with
 *  a provider name, through that provider only. */
uint32_t WNetAddConnection2A(NETRESOURCEA *pResource, const char *pszPassword, const char *pszUser, uint32_t fFlags);
uint32_t WNetAddConnection2W(NETRESOURCEW *pResource, const char16_t *pwszPassword, const char16_t *pwszUser,
                             uint32_t fFlags);
uint32_t WNetCancelConnection2W(const char16_t *pwszName, uint32_t fFlags, int fForce);
/** *pcbBuffer: the buffer's bytes; the bytes needed with WN_MORE_DATA. */
uint32_t WNetGetConnectionW(const char16_t *pwszLocal, char16_t *pwszRemote, uint32_t *pcbBuffer);
uint32_t WNetOpenEnumW(uint32_t uScope, uint32_t uType, uint32_t uUsage, NETRESOURCEW *pResource, HANDLE_NET *phEnum);
uint32_t WNetEnumResourceW(HANDLE_NET hEnum, uint32_t *pcCount, void *pvBuffer, uint32_t *pcbBuffer);
uint32_t WNetCloseEnum(HANDLE_NET hEnum);
uint32_t WNetGetUniversalNameW(const char16_t *pwszLocalPath, uint32_t uLevel, void *pvBuffer, uint32_t *pcbBuffer);
uint32_t WNetGetResourceParentW(NETRESOURCEW *pResource, void *pvBuffer, uint32_t *pcbBuffer);
uint32_t WNetGetResourceInformationW(NETRESOURCEW *pResource, void *pvBuffer, uint32_t *pcbBuffer,
                                     char16_t **ppwszSystem);

/** The registry value that lists the providers in order (comma-separated names). */
inline constexpr char kszMprOrderKey[] = "System\\CurrentControlSet\\Control\\NetworkProvider\\Order";
inline constexpr char kszMprOrderValue[] = "ProviderOrder";
/** The environment variable naming the folder of the guest's libraries (the providers). */
inline constexpr char kszMprLibraryDirEnv[] = "QUIL_GUEST_LIBRARY_DIR";
