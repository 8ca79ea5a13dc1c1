// The setup calls of the guest's installers, over the guest registry and the guest machine.
//
// Linux notes:
// - INF sections are not installed: each call is recorded in the guest registry, so a test
//   sees what an installer asked for.
// - The OS version is the guest machine's simulated kernel's (6.1 without a machine).
#include <setupapi/setupapi.h>

#include <guestdev/guest-port.h>
#include <guestdev/machine-protocol.h>

#include <winreg/winreg.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace setupapi {

OsVersion GetOsVersion()
{
    OsVersion version;
    std::vector<uint8_t> reply;
    if (guestdev::PortMachineTransact(guestdev::machine::kOpVersion, {}, &reply))
    {
        guestdev::machine::Reader r(reply.data(), reply.size());
        uint32_t uMajor = 0, uMinor = 0;
        if (r.U32(&uMajor) && r.U32(&uMinor))
        {
            version.uMajor = uMajor;
            version.uMinor = uMinor;
        }
    }
    return version;
}

std::string GuestLibraryPath(const char *pszName)
{
    std::string dir;
    if (const char *pszDir = std::getenv("QUIL_GUEST_LIBRARY_DIR"); pszDir && *pszDir)
        dir = pszDir;
    else
    {
        char szExe[4096];
        ssize_t const cch = readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
        std::string const exe = cch > 0 ? std::string(szExe, size_t(cch)) : std::string("./");
        dir = exe.substr(0, exe.rfind('/'));
    }
    return dir + "/" + pszName + ".so";
}

long RecordSetupCall(const std::string &text)
{
    static std::mutex s_lock;
    std::lock_guard<std::mutex> guard(s_lock);
    HKEY hKey = nullptr;
    long lErr = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kszSetupRecordKey, KEY_READ | KEY_WRITE, &hKey);
    if (lErr)
        return lErr;
    uint32_t cCalls = 0, cb = sizeof(cCalls), uType = 0;
    if (RegQueryValueExA(hKey, "Count", nullptr, &uType, &cCalls, &cb) || uType != REG_DWORD)
        cCalls = 0;
    std::string const name = std::to_string(cCalls);
    lErr = RegSetValueExA(hKey, name.c_str(), 0, REG_SZ, text.c_str(), uint32_t(text.size() + 1));
    cCalls++;
    if (!lErr)
        lErr = RegSetValueExA(hKey, "Count", 0, REG_DWORD, &cCalls, sizeof(cCalls));
    RegCloseKey(hKey);
    return lErr;
}

std::string RecordedSetupCalls()
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kszSetupRecordKey, 0, KEY_READ, &hKey))
        return {};
    uint32_t cCalls = 0, cb = sizeof(cCalls), uType = 0;
    if (RegQueryValueExA(hKey, "Count", nullptr, &uType, &cCalls, &cb))
        cCalls = 0;
    std::string calls;
    for (uint32_t i = 0; i < cCalls; i++)
    {
        char sz[4096] = {};
        cb = sizeof(sz) - 1;
        if (!RegQueryValueExA(hKey, std::to_string(i).c_str(), nullptr, &uType, sz, &cb))
            calls += std::string(sz) + "\n";
    }
    RegCloseKey(hKey);
    return calls;
}

} // namespace setupapi

void InstallHinfSectionW(void *, void *, const char16_t *pwszCommand, int32_t nShow)
{
    std::string command;
    for (const char16_t *pwc = pwszCommand ? pwszCommand : u""; *pwc; pwc++)
        command.push_back(*pwc < 0x80 ? char(*pwc) : '?');
    setupapi::RecordSetupCall("InstallHinfSection " + command + " (show " + std::to_string(nShow) + ")");
}
