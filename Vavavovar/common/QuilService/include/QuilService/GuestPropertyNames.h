// Every guest property path of the guest service: what it publishes, and (below) what it
// reads. The host reads them by name, so the names, value formats and flags are an interface.
#pragma once

#include <cstdint>

/** One published property: its path (a format for the per-file and per-interface rows), the
 *  property-cache flags and reset value when it goes through the cache. */
struct GuestPropertyName
{
    const char *pszPath;
    bool fCached;
    uint32_t fCacheFlags;
    const char *pszReset;
};

namespace GuestPropertyNames {

inline constexpr const char *kszOSProduct = "/Quillstone/GuestInfo/OS/Product";
inline constexpr const char *kszOSRelease = "/Quillstone/GuestInfo/OS/Release";
inline constexpr const char *kszOSVersion = "/Quillstone/GuestInfo/OS/Version";
inline constexpr const char *kszOSServicePack = "/Quillstone/GuestInfo/OS/ServicePack";
inline constexpr const char *kszAddVersion = "/Quillstone/GuestAdd/Version";
inline constexpr const char *kszAddVersionExt = "/Quillstone/GuestAdd/VersionExt";
inline constexpr const char *kszAddRevision = "/Quillstone/GuestAdd/Revision";
inline constexpr const char *kszAddInstallDir = "/Quillstone/GuestAdd/InstallDir";
inline constexpr const char *kszAddComponent = "/Quillstone/GuestAdd/Components/%s";
inline constexpr const char *kszUsersList = "/Quillstone/GuestInfo/OS/LoggedInUsersList";
inline constexpr const char *kszUsers = "/Quillstone/GuestInfo/OS/LoggedInUsers";
inline constexpr const char *kszNoUsers = "/Quillstone/GuestInfo/OS/NoLoggedInUsers";
inline constexpr const char *kszNetCount = "/Quillstone/GuestInfo/Net/Count";
inline constexpr const char *kszNetIP = "/Quillstone/GuestInfo/Net/%u/V4/IP";
inline constexpr const char *kszNetBroadcast = "/Quillstone/GuestInfo/Net/%u/V4/Broadcast";
inline constexpr const char *kszNetNetmask = "/Quillstone/GuestInfo/Net/%u/V4/Netmask";
inline constexpr const char *kszNetStatus = "/Quillstone/GuestInfo/Net/%u/Status";
inline constexpr const char *kszNetMAC = "/Quillstone/GuestInfo/Net/%u/MAC";
/** Deleted at termination. */
inline constexpr const char *kszNetPattern = "/Quillstone/GuestInfo/Net/*";

/** The table: fixed rows are written directly; cached rows with their flags (transient 8,
 *  reset on exit 2, always update 4) and reset values (null: deleted). */
inline constexpr GuestPropertyName kaTable[] = {
    {kszOSProduct, false, 0, nullptr},
    {kszOSRelease, false, 0, nullptr},
    {kszOSVersion, false, 0, nullptr},
    {kszOSServicePack, false, 0, nullptr},
    {kszAddVersion, false, 0, nullptr},
    {kszAddVersionExt, false, 0, nullptr},
    {kszAddRevision, false, 0, nullptr},
    {kszAddInstallDir, false, 0, nullptr},
    {kszAddComponent, false, 0, nullptr},
    {kszUsersList, true, 10, nullptr},
    {kszUsers, true, 10, "0"},
    {kszNoUsers, true, 10, "true"},
    {kszNetCount, true, 6, nullptr},
    {kszNetIP, true, 0, nullptr},
    {kszNetBroadcast, true, 0, nullptr},
    {kszNetNetmask, true, 0, nullptr},
    {kszNetStatus, true, 0, nullptr},
    {kszNetMAC, true, 0, nullptr},
};

/** Read by the time synchronisation (set by the host). */
inline constexpr const char *kszTimeSyncRoot = "/Quillstone/GuestAdd/QuilService/";

} // namespace GuestPropertyNames
