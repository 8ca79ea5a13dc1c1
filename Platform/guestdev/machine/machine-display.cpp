// The machine's displays for its programs and its host side.
#include "machine-display.h"

#include <guestgl/display.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace guestmachine {

namespace {

std::atomic<const MachineDisplayBinding *> g_pBinding{nullptr};
std::atomic<void *> g_pvBindingUser{nullptr};

bool machineDisplayModeCheck(void *, const std::string &, const DEVMODEA &mode)
{
    const MachineDisplayBinding *const pBinding = g_pBinding;
    if (!pBinding)
        return true;
    uint32_t const cx = (mode.dmFields & DM_PELSWIDTH) ? mode.dmPelsWidth : 0;
    uint32_t const cy = (mode.dmFields & DM_PELSHEIGHT) ? mode.dmPelsHeight : 0;
    uint32_t const cBits = (mode.dmFields & DM_BITSPERPEL) ? mode.dmBitsPerPel : 0;
    return pBinding->pfnSetMode(g_pvBindingUser, cx, cy, cBits);
}

int machineDisplayEscape(void *, uint32_t uEscape, const void *pvInput, uint32_t cbInput)
{
    const MachineDisplayBinding *const pBinding = g_pBinding;
    return pBinding ? pBinding->pfnEscape(g_pvBindingUser, uEscape, pvInput, cbInput) : 0;
}

} // namespace

void MachineDisplayBind(const MachineDisplayBinding *pBinding, void *pvUser)
{
    if (!pBinding)
    {
        guestgl::SetModeCheck(nullptr, nullptr);
        guestgl::SetDisplayEscape(nullptr, nullptr);
    }
    g_pvBindingUser = pvUser;
    g_pBinding = pBinding;
    if (pBinding)
    {
        guestgl::SetModeCheck(machineDisplayModeCheck, nullptr);
        guestgl::SetDisplayEscape(machineDisplayEscape, nullptr);
    }
}

void MachineDisplayPublish(uint32_t cx, uint32_t cy, uint32_t cBits)
{
    guestgl::Display display;
    display.name = "\\\\.\\DISPLAY1";
    display.fState = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE;
    display.cx = cx;
    display.cy = cy;
    display.cBits = cBits;
    guestgl::SetDisplays({display});
}

std::vector<uint8_t> MachineDisplayCall(const guestdev::machine::DisplayRequest &req)
{
    namespace gm = guestdev::machine;
    const char *pszName = req.fNoName ? nullptr : req.name.c_str();
    int32_t iResult = 0;
    std::vector<uint8_t> record;
    switch (req.uOp)
    {
        case gm::kDispEnumDevices:
        {
            DISPLAY_DEVICEA dev{};
            dev.cb = sizeof(dev);
            iResult = EnumDisplayDevicesA(nullptr, req.iNum, &dev, 0);
            record.assign(reinterpret_cast<uint8_t *>(&dev), reinterpret_cast<uint8_t *>(&dev + 1));
            break;
        }
        case gm::kDispEnumSettings:
        {
            DEVMODEA mode{};
            mode.dmSize = sizeof(mode);
            iResult = EnumDisplaySettingsA(pszName, req.iNum, &mode);
            record.assign(reinterpret_cast<uint8_t *>(&mode), reinterpret_cast<uint8_t *>(&mode + 1));
            break;
        }
        case gm::kDispChangeEx:
        {
            DEVMODEA mode{};
            if (req.record.size() != sizeof(mode))
            {
                iResult = DISP_CHANGE_BADPARAM;
                break;
            }
            std::memcpy(&mode, req.record.data(), sizeof(mode));
            mode.dmDeviceName[sizeof(mode.dmDeviceName) - 1] = '\0';
            iResult = ChangeDisplaySettingsExA(pszName, &mode, nullptr, req.fFlags, nullptr);
            break;
        }
        case gm::kDispApply:
            iResult = ChangeDisplaySettingsA(nullptr, req.fFlags);
            break;
        case gm::kDispEscape:
            iResult = ExtEscape(nullptr, static_cast<int>(req.iNum), static_cast<int>(req.record.size()),
                                reinterpret_cast<const char *>(req.record.data()), 0, nullptr);
            break;
        default:
            iResult = DISP_CHANGE_BADPARAM;
            break;
    }
    gm::Writer w;
    w.U32(static_cast<uint32_t>(iResult));
    w.Blob(record.data(), static_cast<uint32_t>(record.size()));
    return std::move(w.Data());
}

std::string MachineDisplayVerb(const std::vector<std::string> &args, int *piExit)
{
    std::string const &verb = args[0];
    std::string text;
    char szLine[256];
    *piExit = 0;
    if (verb == "displays")
    {
        // Each display as name:flags:x:y:width:height:bits.
        std::vector<guestgl::Display> displays;
        for (size_t i = 1; i < args.size(); i++)
        {
            guestgl::Display display;
            char szName[64] = {};
            if (std::sscanf(args[i].c_str(), "%63[^:]:%u:%d:%d:%u:%u:%u", szName, &display.fState, &display.x,
                            &display.y, &display.cx, &display.cy, &display.cBits)
                != 7)
            {
                *piExit = 1;
                return "a display is name:flags:x:y:width:height:bits\n";
            }
            display.name = szName;
            displays.push_back(display);
        }
        guestgl::SetDisplays(displays);
    }
    else if (verb == "display-list")
        for (const guestgl::Display &display : guestgl::Displays())
        {
            std::snprintf(szLine, sizeof(szLine), "%s %u %d %d %u %u %u\n", display.name.c_str(), display.fState,
                          display.x, display.y, display.cx, display.cy, display.cBits);
            text += szLine;
        }
    else if (verb == "display-staged")
        for (const guestgl::StagedChange &change : guestgl::StagedChanges())
        {
            std::snprintf(szLine, sizeof(szLine), "%s %d %d %u %u %u %#x %#x\n", change.device.c_str(),
                          change.mode.dmPosition.x, change.mode.dmPosition.y, change.mode.dmPelsWidth,
                          change.mode.dmPelsHeight, change.mode.dmBitsPerPel, change.mode.dmFields, change.fFlags);
            text += szLine;
        }
    else if (verb == "display-applies")
        text = std::to_string(guestgl::ApplyCount()) + "\n";
    else
        *piExit = 2;
    return text;
}

} // namespace guestmachine
