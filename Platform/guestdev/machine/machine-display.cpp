// The machine's displays for its programs and its host side.
#include "machine-display.h"

#include <guestgl/display.h>

#include <QuilDev/HgBuf.h>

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

/** A display-driver model kernel thunk of a program: its status, and the record it leaves. */
int32_t machineDisplayKernel(const guestdev::machine::DisplayRequest &req, std::vector<uint8_t> *pRecord)
{
    namespace gm = guestdev::machine;
    const MachineDisplayBinding *const pBinding = g_pBinding;
    const DisplayBackend *const pKernel = pBinding ? pBinding->pKernel : nullptr;
    if (!pKernel)
        return QUIL_STATUS_NOT_SUPPORTED;
    uint32_t const hAdapter = req.iNum;
    switch (req.uOp)
    {
        case gm::kDispKmtOpen:
        {
            bool fOurs = false;
            for (const guestgl::Display &display : guestgl::Displays())
                fOurs |= !req.fNoName && display.name == req.name;
            if (!fOurs)
                return QUIL_STATUS_INVALID_PARAMETER;
            uint32_t au32[2] = {};
            int32_t const rc = pKernel->pfnOpenAdapter(pKernel->pvUser, &au32[0], &au32[1]);
            if (rc == QUIL_STATUS_SUCCESS)
                pRecord->assign(reinterpret_cast<uint8_t *>(au32), reinterpret_cast<uint8_t *>(au32 + 2));
            return rc;
        }
        case gm::kDispKmtClose:
            return pKernel->pfnCloseAdapter(pKernel->pvUser, hAdapter);
        case gm::kDispKmtEscape:
        {
            // The shared buffers' escapes map memory and events into the caller, which is not
            // this process: a program of the machine has none of them.
            uint32_t uCode = 0;
            if (req.record.size() >= sizeof(uCode))
                std::memcpy(&uCode, req.record.data(), sizeof(uCode));
            if (uCode == QUILESC_HGBUF_ALLOC || uCode == QUILESC_HGBUF_FREE || uCode == QUILESC_HGBUF_SUBMIT)
                return QUIL_STATUS_NOT_SUPPORTED;
            *pRecord = req.record;
            D3DKMT_ESCAPE escape{};
            escape.hAdapter = hAdapter;
            escape.Type = D3DKMT_ESCAPE_DRIVERPRIVATE;
            escape.Flags = req.fFlags;
            escape.pPrivateDriverData = pRecord->empty() ? nullptr : pRecord->data();
            escape.PrivateDriverDataSize = uint32_t(pRecord->size());
            return pKernel->pfnEscape(pKernel->pvUser, &escape);
        }
        case gm::kDispKmtInvalidate:
        {
            D3DKMT_INVALIDATEACTIVEVIDPN inv{hAdapter, req.record.empty() ? nullptr : req.record.data(),
                                             uint32_t(req.record.size())};
            return pKernel->pfnInvalidateActiveVidPn(pKernel->pvUser, &inv);
        }
        default:
            return QUIL_STATUS_INVALID_PARAMETER;
    }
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

void MachineDisplayPublish(uint32_t cx, uint32_t cy, uint32_t cBits, const char *pszAdapter)
{
    guestgl::Display display;
    display.deviceString = pszAdapter;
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
        case gm::kDispKmtOpen:
        case gm::kDispKmtClose:
        case gm::kDispKmtEscape:
        case gm::kDispKmtInvalidate:
            iResult = machineDisplayKernel(req, &record);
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
