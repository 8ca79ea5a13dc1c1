// The shared-folders network provider: the library's load and unload, its capabilities, the
// notifications, the redirector's device, and the connections it makes, lists and removes on
// the redirector (with the drive links of drive connections).
//
// Linux notes:
// - The library's load and unload (constructor and destructor of the shared object) stand for
//   the platform's process attach and detach.
// - The entry points are exported by name; their ordinals are the table "NPOrdinals" that the
//   router checks.
// - The unload's work is an exit handler of the library (run at its unload and at the
//   process's end), not a destructor.
// - A connection path goes to the redirector without a terminator: the redirector takes the
//   input's whole length as the name, so a terminator would become part of the recorded name.
#include "QuilMRXNPInternal.h"

#include "../redirector/sys/SfIoctl.h"

#include <mpr/mpr-kernel.h>

#include <QuilGuestR3Lib/QuglR3Lib.h>

#include <rt/initterm.h>
#include <rt/log.h>

#include <atomic>
#include <cstring>
#include <string>

#define QUILNP_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" int __cxa_atexit(void (*pfn)(void *), void *pv, void *pvDso);
extern "C" void *__dso_handle;

namespace {

std::atomic<bool> g_fNpOpenErrorLogged{false};

void npUnloaded(void *)
{
    RTLogBackdoorPrintf("QUILNP: DLL unloaded.\n");
    QuglR3Term();
}

__attribute__((constructor)) void npLoaded()
{
    RTR3Init();
    QuglR3Init();
    RTLogBackdoorPrintf("QUILNP: DLL loaded.\n");
    // The unload runs as an exit handler of this library, registered after what the guest
    // library talks through was set up: at an unload and at the process's end it runs while
    // that still exists (a destructor of the library would run after it is gone).
    __cxa_atexit(npUnloaded, nullptr, &__dso_handle);
}

/** The connection path's start: the device, "\;" and, for a drive, its letter (upper case). */
std::u16string npPathPrefix(char16_t wcLetter)
{
    std::u16string prefix = std::u16string(kwszNpDeviceName) + u"\\;";
    if (wcLetter)
    {
        prefix.push_back(wcLetter >= u'a' && wcLetter <= u'z' ? char16_t(wcLetter - u'a' + u'A') : wcLetter);
        prefix.push_back(u':');
    }
    return prefix;
}

bool npIsDrive(const char16_t *pwsz)
{
    return pwsz && pwsz[0] && pwsz[1] == u':';
}

uint32_t npSendPath(uint32_t uCode, const std::u16string &path)
{
    return NpSendToMiniRdr(uCode, path.data(), uint32_t(path.size() * sizeof(char16_t)), nullptr, nullptr);
}

} // namespace

size_t NpLen(const char16_t *pwsz) noexcept
{
    size_t cwc = 0;
    while (pwsz && pwsz[cwc])
        cwc++;
    return cwc;
}

const char16_t *NpServerEnd(const char16_t *pwszRemote) noexcept
{
    if (!pwszRemote)
        return nullptr;
    size_t cSlashes = 0;
    while (pwszRemote[cSlashes] == u'\\')
        cSlashes++;
    if (cSlashes != 0 && cSlashes != 2)
        return nullptr;
    const char16_t *pwsz = pwszRemote + cSlashes;
    for (const char *pszName : {"QUILSVR", "QUILSRV"})
    {
        size_t i = 0;
        for (; pszName[i]; i++)
        {
            char16_t wc = pwsz[i];
            if (wc >= u'a' && wc <= u'z')
                wc = char16_t(wc - u'a' + u'A');
            if (wc != char16_t(pszName[i]))
                break;
        }
        if (!pszName[i])
            return pwsz + i;
    }
    return nullptr;
}

uint32_t NpSendToMiniRdr(uint32_t uCode, const void *pvIn, uint32_t cbIn, void *pvOut, uint32_t *pcbOut) noexcept
{
    mpr::HANDLE const hDevice = mpr::CreateFileW(u"\\\\.\\QuilMiniRdrDN", mpr::GENERIC_READ | mpr::GENERIC_WRITE,
                                                 mpr::FILE_SHARE_READ | mpr::FILE_SHARE_WRITE, nullptr,
                                                 mpr::OPEN_EXISTING, 0, nullptr);
    if (hDevice == mpr::INVALID_HANDLE_VALUE)
    {
        uint32_t const uError = mpr::GetLastError();
        if (!g_fNpOpenErrorLogged.exchange(true))
            RTLogBackdoorPrintf("QUILNP: SendToMiniRdr: Error opening device! Status = %lx\n", (unsigned long)uError);
        return uError;
    }
    uint32_t cbReturned = 0;
    bool const fOk = mpr::DeviceIoControl(hDevice, uCode, pvIn, cbIn, pvOut, pcbOut ? *pcbOut : 0, &cbReturned, nullptr);
    uint32_t const uError = fOk ? 0 : mpr::GetLastError();
    if (pcbOut)
        *pcbOut = cbReturned;
    mpr::CloseHandle(hDevice);
    return uError;
}

NETRESOURCEW *NpPacker::Record() noexcept
{
    auto *pRecord = reinterpret_cast<NETRESOURCEW *>(m_pb + m_offRecords);
    std::memset(pRecord, 0, sizeof(*pRecord));
    m_offRecords += sizeof(NETRESOURCEW);
    return pRecord;
}

char16_t *NpPacker::String(const char16_t *pwsz1, const char16_t *pwsz2, const char16_t *pwsz3) noexcept
{
    size_t const cwc1 = NpLen(pwsz1), cwc2 = NpLen(pwsz2), cwc3 = NpLen(pwsz3);
    m_offTop -= uint32_t((cwc1 + cwc2 + cwc3 + 1) * sizeof(char16_t));
    auto *pwsz = reinterpret_cast<char16_t *>(m_pb + m_offTop);
    if (cwc1)
        std::memcpy(pwsz, pwsz1, cwc1 * sizeof(char16_t));
    if (cwc2)
        std::memcpy(pwsz + cwc1, pwsz2, cwc2 * sizeof(char16_t));
    if (cwc3)
        std::memcpy(pwsz + cwc1 + cwc2, pwsz3, cwc3 * sizeof(char16_t));
    pwsz[cwc1 + cwc2 + cwc3] = u'\0';
    return pwsz;
}

QUILNP_EXPORT const NPORDINAL NPOrdinals[] = {
    {12, "NPGetConnection"},      {13, "NPGetCaps"},           {17, "NPAddConnection"},
    {18, "NPCancelConnection"},   {33, "NPOpenEnum"},          {34, "NPEnumResource"},
    {35, "NPCloseEnum"},          {38, "NPAddConnection3"},    {40, "NPGetUniversalName"},
    {41, "NPGetResourceParent"},  {52, "NPGetResourceInformation"},
    {500, "NPLogonNotify"},       {501, "NPPasswordChangeNotify"},
    {0, nullptr},
};

QUILNP_EXPORT uint32_t NPGetCaps(uint32_t nIndex)
{
    switch (nIndex)
    {
        case WNNC_SPEC_VERSION: return 0x50001;
        case WNNC_NET_TYPE: return 0x250000;
        case WNNC_DRIVER_VERSION: return 0x10000;
        case WNNC_CONNECTION:
            NpSendToMiniRdr(SF_IOCTL_START, nullptr, 0, nullptr, nullptr);   // its answer does not matter
            return WNNC_CON_ADDCONNECTION | WNNC_CON_CANCELCONNECTION | WNNC_CON_GETCONNECTIONS | WNNC_CON_ADDCONNECTION3;
        case WNNC_DIALOG: return WNNC_DLG_GETRESOURCEPARENT | WNNC_DLG_GETRESOURCEINFORMATION;
        case WNNC_ENUMERATION: return WNNC_ENUM_GLOBAL | WNNC_ENUM_LOCAL | WNNC_ENUM_SHAREABLE;
        case WNNC_START: return 1;
        default: return 0;
    }
}

QUILNP_EXPORT uint32_t NPLogonNotify(void *, const char16_t *, void *, const char16_t *, void *, char16_t *, void *,
                                     char16_t **ppwszLogonScript)
{
    if (ppwszLogonScript)
        *ppwszLogonScript = nullptr;
    return WN_SUCCESS;
}

QUILNP_EXPORT uint32_t NPPasswordChangeNotify(const char16_t *, void *, const char16_t *, void *, char16_t *, void *,
                                              uint32_t)
{
    mpr::SetLastError(WN_NOT_SUPPORTED);
    return WN_NOT_SUPPORTED;
}

QUILNP_EXPORT uint32_t NPAddConnection3(HWND_NET, NETRESOURCEW *pResource, const char16_t *, const char16_t *, uint32_t)
{
    if (!pResource || (pResource->dwType != RESOURCETYPE_ANY && pResource->dwType != RESOURCETYPE_DISK))
        return WN_BAD_NETNAME;
    const char16_t *pwszLocal = pResource->lpLocalName;
    bool const fLocal = pwszLocal && *pwszLocal;
    bool const fBadDevice = fLocal && !npIsDrive(pwszLocal);
    std::u16string path = npPathPrefix(fLocal && !fBadDevice ? pwszLocal[0] : u'\0');
    std::u16string const drive = fLocal && !fBadDevice ? path.substr(path.size() - 2) : std::u16string();
    const char16_t *pwszRemote = pResource->lpRemoteName;
    if (!pwszRemote || pwszRemote[0] != u'\\' || pwszRemote[1] != u'\\' || NpLen(pwszRemote) + path.size() > kcwcNpMaxPath)
        return WN_BAD_NETNAME;
    if (fBadDevice)
        return WN_BAD_LOCALNAME;
    path += pwszRemote + 1;

    if (fLocal)
    {
        char16_t awcTarget[260];
        if (mpr::QueryDosDeviceW(drive.c_str(), awcTarget, 260) || mpr::GetLastError() != mpr::ERROR_FILE_NOT_FOUND)
            return WN_ALREADY_ASSIGNED;
    }
    if (npSendPath(SF_IOCTL_ADD_CONNECTION, path))
        return WN_BAD_NETNAME;
    if (fLocal && !mpr::DefineDosDeviceW(mpr::DDD_RAW_TARGET_PATH | mpr::DDD_NO_BROADCAST_SYSTEM, pwszLocal, path.c_str()))
        return mpr::GetLastError();
    return WN_SUCCESS;
}

QUILNP_EXPORT uint32_t NPAddConnection(NETRESOURCEW *pResource, const char16_t *pwszPassword, const char16_t *pwszUser)
{
    return NPAddConnection3(nullptr, pResource, pwszPassword, pwszUser, 0);
}

QUILNP_EXPORT uint32_t NPCancelConnection(const char16_t *pwszName, int)
{
    if (NpLen(pwszName) < 2)
        return WN_NOT_CONNECTED;
    if (pwszName[1] == u':')
    {
        std::u16string const prefix = npPathPrefix(pwszName[0]);
        char16_t const awcDrive[3] = {prefix[prefix.size() - 2], u':', u'\0'};
        char16_t awcRemote[kcbNpNameQuery / 2 + 1] = {};
        uint32_t cbRemote = kcbNpNameQuery;
        if (NpSendToMiniRdr(SF_IOCTL_GET_CONNECTION, awcDrive, sizeof(awcDrive), awcRemote, &cbRemote) || !cbRemote)
            return WN_NOT_CONNECTED;
        awcRemote[cbRemote / 2] = u'\0';
        size_t const cwcRemote = NpLen(awcRemote);
        if (NpLen(kwszNpDeviceName) + cwcRemote + 2 + 3 > kcwcNpMaxPath)
            return WN_BAD_NETNAME;
        std::u16string const path = prefix + awcRemote;
        if (uint32_t const uError = npSendPath(SF_IOCTL_DELETE_CONNECTION, path))
            return uError;
        if (!mpr::DefineDosDeviceW(mpr::DDD_REMOVE_DEFINITION | mpr::DDD_RAW_TARGET_PATH | mpr::DDD_EXACT_MATCH_ON_REMOVE,
                                   awcDrive, path.c_str()))
            return mpr::GetLastError();
        return WN_SUCCESS;
    }
    const char16_t *pwszEnd = pwszName[0] == u'\\' ? NpServerEnd(pwszName + 1) : nullptr;
    if (!pwszEnd || (*pwszEnd && *pwszEnd != u'\\'))
        return WN_NOT_CONNECTED;
    std::u16string const path = npPathPrefix(u'\0') + pwszName;
    if (path.size() > kcwcNpMaxPath)
        return WN_BAD_NETNAME;
    return npSendPath(SF_IOCTL_DELETE_CONNECTION, path);
}

QUILNP_EXPORT uint32_t NPGetConnection(const char16_t *pwszLocal, char16_t *pwszRemote, uint32_t *pcbBuffer)
{
    if (!npIsDrive(pwszLocal) || !pcbBuffer)
        return WN_NOT_CONNECTED;
    std::u16string const prefix = npPathPrefix(pwszLocal[0]);
    char16_t const awcDrive[3] = {prefix[prefix.size() - 2], u':', u'\0'};
    char16_t awcName[kcbNpNameQuery / 2 + 1] = {};
    uint32_t cbName = kcbNpNameQuery;
    if (NpSendToMiniRdr(SF_IOCTL_GET_CONNECTION, awcDrive, sizeof(awcDrive), awcName, &cbName))
        return WN_NOT_CONNECTED;
    if (!cbName)
        return WN_NO_NETWORK;
    uint32_t const cwcName = cbName / 2;
    uint32_t const cbNeeded = cwcName * 2 + 4;
    uint32_t const cbGiven = *pcbBuffer;
    *pcbBuffer = cbNeeded;
    if (cbGiven < cbNeeded || !pwszRemote)
        return WN_MORE_DATA;
    pwszRemote[0] = u'\\';
    std::memcpy(pwszRemote + 1, awcName, cwcName * sizeof(char16_t));
    pwszRemote[cwcName + 1] = u'\0';
    return WN_SUCCESS;
}
