// The video driver's installation on the older kernel, where no plug-and-play install exists:
// the INF's first driver, its service, the legacy display device of that service with the
// driver installed on it, the device's registry settings from the INF, and the keys that make
// the system ask for a restart.
//
// Linux notes:
// - The setup library stand-in keeps no device information lists: the installer reads the INF
//   itself, writes the device's key under "SYSTEM\CurrentControlSet\Enum" and records each
//   device-install step of the setup library (create or open, register, select, install) in
//   the guest registry's record of setup calls.
#include "QuilGuestDrvInstVideo.h"

#include <setupapi/inf-file.h>
#include <setupapi/setupapi.h>

#include <winreg/winreg.h>

#include <cstdlib>
#include <strings.h>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kfVideoConfigDisabled = 0x1;
constexpr uint32_t kfVideoInstallFlags = 0x01030000;   // no file copy, no configuration manager, one INF

/** A key of HKEY_LOCAL_MACHINE opened or created, closed when it goes. */
struct VideoKey
{
    HKEY h = nullptr;
    explicit VideoKey(const std::string &name)
    {
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, name.c_str(), KEY_READ | KEY_WRITE, &h))
            h = nullptr;
    }
    ~VideoKey()
    {
        if (h)
            RegCloseKey(h);
    }
};

const std::string *videoField(const setupapi::InfLine &line, size_t i)
{
    return i < line.fields.size() ? &line.fields[i] : nullptr;
}

/** One "HKR,,name,flags,value" line of an AddReg section, written to the key. */
bool videoAddReg(HKEY hKey, const setupapi::InfLine &line)
{
    const std::string *pRoot = videoField(line, 0), *pName = videoField(line, 2), *pFlags = videoField(line, 3);
    const std::string *pValue = videoField(line, 4);
    if (!pRoot || *pRoot != "HKR" || !pName)
        return false;
    uint32_t const fFlags = pFlags && !pFlags->empty() ? uint32_t(std::strtoul(pFlags->c_str(), nullptr, 0)) : 0;
    if (fFlags == 0x00010001)   // a number
    {
        uint32_t const u = pValue ? uint32_t(std::strtoul(pValue->c_str(), nullptr, 0)) : 0;
        return !RegSetValueExA(hKey, pName->c_str(), 0, REG_DWORD, &u, sizeof(u));
    }
    if (fFlags == 0x00010000)   // several strings
    {
        std::vector<char> data;
        for (size_t i = 4; i < line.fields.size(); i++)
        {
            data.insert(data.end(), line.fields[i].begin(), line.fields[i].end());
            data.push_back('\0');
        }
        data.push_back('\0');
        return !RegSetValueExA(hKey, pName->c_str(), 0, REG_MULTI_SZ, data.data(), uint32_t(data.size()));
    }
    std::string const text = pValue ? *pValue : std::string();
    return !RegSetValueExA(hKey, pName->c_str(), 0, REG_SZ, text.c_str(), uint32_t(text.size() + 1));
}

/** Applies an INF section's registry operations (its AddReg sections) to the key. */
bool videoApplySection(const setupapi::InfFile &inf, const std::string &section, HKEY hKey)
{
    const std::vector<setupapi::InfLine> *pLines = inf.Section(section);
    if (!pLines)
        return false;
    for (const setupapi::InfLine &line : *pLines)
    {
        if (strcasecmp(line.key.c_str(), "AddReg"))
            continue;
        for (const std::string &addReg : line.fields)
        {
            const std::vector<setupapi::InfLine> *pReg = inf.Section(addReg);
            if (!pReg)
                return false;
            for (const setupapi::InfLine &reg : *pReg)
                if (!videoAddReg(hKey, reg))
                    return false;
        }
    }
    return true;
}

} // namespace

bool QuilGuestDrvInstVideo(const std::string &folder)
{
    std::string const infPath = folder + "/QuilVideo.inf";
    setupapi::InfFile inf;
    setupapi::RecordSetupCall("SetupDiCreateDeviceInfoList Display");
    setupapi::RecordSetupCall("SetupDiSetDeviceInstallParams " + std::to_string(kfVideoInstallFlags) + " " + infPath);
    if (!inf.Load(infPath))
        return false;

    // The class driver list's first driver: the first model of the first manufacturer.
    const std::vector<setupapi::InfLine> *pManufacturers = inf.Section("Manufacturer");
    if (!pManufacturers || pManufacturers->empty() || pManufacturers->front().fields.empty())
        return false;
    const std::vector<setupapi::InfLine> *pModels = inf.Section(pManufacturers->front().fields[0]);
    if (!pModels || pModels->empty() || pModels->front().fields.empty())
        return false;
    std::string const description = pModels->front().key;
    std::string const installSection = pModels->front().fields[0];
    setupapi::RecordSetupCall("SetupDiBuildDriverInfoList " + installSection);

    // The service: field 1 of the first line of "<install section>.Services".
    const std::vector<setupapi::InfLine> *pServices = inf.Section(installSection + ".Services");
    if (!pServices || pServices->empty() || pServices->front().fields.empty() || pServices->front().fields[0].empty())
        return false;
    std::string const service = pServices->front().fields[0];

    // The legacy display device of the service, the driver selected and installed on it.
    std::string const instance = "Root\\LEGACY_" + service + "\\0000";
    {
        VideoKey device("SYSTEM\\CurrentControlSet\\Enum\\" + instance);
        if (!device.h)
            return false;
        uint32_t fConfig = 0, cb = sizeof(fConfig), uType = 0;
        bool const fExisting = !RegQueryValueExA(device.h, "ConfigFlags", nullptr, &uType, &fConfig, &cb) && uType == REG_DWORD;
        setupapi::RecordSetupCall((fExisting ? "SetupDiOpenDeviceInfo " : "SetupDiCreateDeviceInfo ") + instance);
        if (!fExisting)
        {
            fConfig = 0;
            setupapi::RecordSetupCall("SetupDiRegisterDeviceInfo " + instance);
        }
        setupapi::RecordSetupCall("SetupDiSetSelectedDriver " + description);
        setupapi::RecordSetupCall("SetupDiInstallDevice " + instance);
        fConfig &= ~kfVideoConfigDisabled;
        if (RegSetValueExA(device.h, "ConfigFlags", 0, REG_DWORD, &fConfig, sizeof(fConfig))
            || RegSetValueExA(device.h, "Service", 0, REG_SZ, service.c_str(), uint32_t(service.size() + 1))
            || RegSetValueExA(device.h, "DeviceDesc", 0, REG_SZ, description.c_str(), uint32_t(description.size() + 1)))
            return false;
    }

    // The device's settings under its service.
    {
        VideoKey settings("System\\CurrentControlSet\\Services\\" + service + "\\Device0");
        if (settings.h)
        {
            if (RegSetValueExA(settings.h, "Device Description", 0, REG_SZ, description.c_str(),
                               uint32_t(description.size() + 1)))
                return false;
            if (!videoApplySection(inf, service + ".SoftwareSettings", settings.h))
                return false;
        }
    }
    VideoKey openGl("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\OpenGLDrivers");
    VideoKey reboot("SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers\\RebootNecessary");
    return openGl.h && reboot.h;
}
