// The video commands: the acceleration switch and the custom modes under the first video
// device's registry key, and the resolution of a display through the display engine.
#include "QuilControl.h"

#include <guestgl/display.h>
#include <winreg/winreg.h>

#include <rt/stream.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <strings.h>

namespace {

/** The custom-mode table's slots. */
constexpr unsigned kcQuilCtlCustomModes = 128;

struct QuilCtlMode
{
    uint32_t cx;
    uint32_t cy;
    uint32_t cBits;
    bool InUse() const { return cx && cy && cBits; }
};

/** A registry key closed when it goes. */
class QuilCtlKey
{
public:
    QuilCtlKey() = default;
    explicit QuilCtlKey(HKEY hKey) : m_hKey(hKey) {}
    ~QuilCtlKey()
    {
        if (m_hKey)
            RegCloseKey(m_hKey);
    }
    QuilCtlKey(const QuilCtlKey &) = delete;
    QuilCtlKey &operator=(const QuilCtlKey &) = delete;
    HKEY get() const { return m_hKey; }
    HKEY *put() { return &m_hKey; }

private:
    HKEY m_hKey = nullptr;
};

/** The first video device's key, read-only or writable; null when it cannot be opened. */
HKEY quilCtlOpenVideoDeviceKey(bool fWritable)
{
    QuilCtlKey map;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\VIDEO", 0, KEY_READ, map.put()) != QUIL_REG_ERROR_SUCCESS)
    {
        quilCtlReportError("Error opening video device map registry key!\n");
        return nullptr;
    }
    char achPath[256] = {};
    uint32_t cb = sizeof(achPath) - 1;   // always terminated
    uint32_t uType = 0;
    static const char s_szPrefix[] = "\\REGISTRY\\Machine";
    long lErr = RegQueryValueExA(map.get(), "\\Device\\Video0", nullptr, &uType, achPath, &cb);
    if (lErr != QUIL_REG_ERROR_SUCCESS || uType != REG_SZ || strncasecmp(achPath, s_szPrefix, sizeof(s_szPrefix) - 1) != 0)
    {
        quilCtlReportError("Error opening registry key '%s'\n", std::strlen(achPath) > 18 ? achPath + 18 : "");
        return nullptr;
    }
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, achPath + 18, 0, fWritable ? KEY_READ | KEY_WRITE : KEY_READ, &hKey)
        != QUIL_REG_ERROR_SUCCESS)
    {
        quilCtlReportError("Error opening registry key '%s'\n", achPath + 18);
        return nullptr;
    }
    return hKey;
}

bool quilCtlReadDword(HKEY hKey, const char *pszName, uint32_t *pu32)
{
    uint32_t cb = sizeof(*pu32);
    uint32_t uType = 0;
    return RegQueryValueExA(hKey, pszName, nullptr, &uType, pu32, &cb) == QUIL_REG_ERROR_SUCCESS;
}

long quilCtlWriteDword(HKEY hKey, const char *pszName, uint32_t u32)
{
    return RegSetValueExA(hKey, pszName, 0, REG_DWORD, &u32, sizeof(u32));
}

/** "CustomMode%dWidth" and its kin in the 20 characters the video drivers use too; a slot
 *  number is below 128. */
void quilCtlModeValueName(char (&szName)[20], unsigned iSlot, const char *pszWhat)
{
    snprintf(szName, sizeof(szName), "CustomMode%u%s", static_cast<unsigned>(static_cast<uint8_t>(iSlot)), pszWhat);
}

void quilCtlLoadCustomModes(HKEY hKey, QuilCtlMode *paModes)
{
    std::memset(paModes, 0, sizeof(QuilCtlMode) * kcQuilCtlCustomModes);
    for (unsigned i = 0; i < kcQuilCtlCustomModes; i++)
    {
        char szName[20];
        QuilCtlMode mode{};
        quilCtlModeValueName(szName, i, "Width");
        if (!quilCtlReadDword(hKey, szName, &mode.cx))
            break;
        quilCtlModeValueName(szName, i, "Height");
        if (!quilCtlReadDword(hKey, szName, &mode.cy))
            break;
        quilCtlModeValueName(szName, i, "BPP");
        if (!quilCtlReadDword(hKey, szName, &mode.cBits))
            break;
        if (mode.cx > 65536 && mode.cy > 65536)
            break;
        paModes[i] = mode;
    }
}

void quilCtlStoreCustomModes(HKEY hKey, const QuilCtlMode *paModes)
{
    char szName[20];
    for (unsigned i = 0; i < kcQuilCtlCustomModes; i++)
    {
        quilCtlModeValueName(szName, i, "Width");
        RegDeleteValueA(hKey, szName);
        quilCtlModeValueName(szName, i, "Height");
        RegDeleteValueA(hKey, szName);
        quilCtlModeValueName(szName, i, "BPP");
        RegDeleteValueA(hKey, szName);
    }
    unsigned iNew = 0;
    for (unsigned i = 0; i < kcQuilCtlCustomModes; i++)
    {
        QuilCtlMode const &mode = paModes[i];
        if (!mode.InUse())
            continue;
        RTPrintf("writing mode %u (%ux%ux%u)\n", iNew, mode.cx, mode.cy, mode.cBits);
        quilCtlModeValueName(szName, iNew, "Width");
        quilCtlWriteDword(hKey, szName, mode.cx);
        quilCtlModeValueName(szName, iNew, "Height");
        quilCtlWriteDword(hKey, szName, mode.cy);
        quilCtlModeValueName(szName, iNew, "BPP");
        quilCtlWriteDword(hKey, szName, mode.cBits);
        iNew++;
    }
}

/** Width, height and depth as the C library reads decimal numbers. */
QuilCtlMode quilCtlModeFromArgs(char **argv)
{
    return {static_cast<uint32_t>(std::atoi(argv[0])), static_cast<uint32_t>(std::atoi(argv[1])),
            static_cast<uint32_t>(std::atoi(argv[2]))};
}

/** Does a touch b on the pass's side? 0 right, 1 left, 2 below, 3 above. */
bool quilCtlTouches(const QuilCtlRect &a, const QuilCtlRect &b, int iSide)
{
    switch (iSide)
    {
        case 0: return b.left == a.right;
        case 1: return b.right == a.left;
        case 2: return b.top == a.bottom;
        default: return b.bottom == a.top;
    }
}

/** The display-change work: enumerate, keep, adjust, stage and apply; false (reported) when the
 *  display cannot be changed. */
bool quilCtlChangeDisplayMode(PFNCHANGEDISPLAYSETTINGSEXA pfnChange, unsigned iDisplay, uint32_t cx, uint32_t cy,
                              uint32_t cBits)
{
    auto const counts = [](DISPLAY_DEVICEA const &dev) {
        return (dev.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) || !(dev.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER);
    };
    DISPLAY_DEVICEA dev{};
    dev.cb = sizeof(dev);
    unsigned cDevices = 0;
    for (uint32_t i = 0; EnumDisplayDevicesA(nullptr, i, &dev, 0); i++)
        if (counts(dev))
            cDevices++;
    if (!cDevices || iDisplay >= cDevices)
    {
        quilCtlReportError("The guest has no display %u (it has %u)\n", iDisplay + 1, cDevices);
        return false;
    }

    std::vector<DISPLAY_DEVICEA> devices;
    std::vector<DEVMODEA> modes;
    std::vector<QuilCtlRect> rects;
    unsigned iPrimary = 0;
    for (uint32_t i = 0; EnumDisplayDevicesA(nullptr, i, &dev, 0); i++)
    {
        if (!counts(dev))
            continue;
        DEVMODEA mode{};
        mode.dmSize = sizeof(mode);
        if (!EnumDisplaySettingsA(dev.DeviceName, ENUM_REGISTRY_SETTINGS, &mode))
        {
            quilCtlReportError("Error reading the mode of display %s\n", dev.DeviceName);
            return false;
        }
        if (dev.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE)
            iPrimary = static_cast<unsigned>(devices.size());
        devices.push_back(dev);
        modes.push_back(mode);
        int const left = mode.dmPosition.x;
        int const top = mode.dmPosition.y;
        rects.push_back({left, top, left + static_cast<int>(mode.dmPelsWidth), top + static_cast<int>(mode.dmPelsHeight)});
    }
    if (devices.size() > cDevices)
    {
        quilCtlReportError("The displays changed while they were read\n");
        return false;
    }

    bool const fReapply = !cx && !cy && !cBits;
    if (!cx)
        cx = modes[iDisplay].dmPelsWidth;
    if (!cy)
        cy = modes[iDisplay].dmPelsHeight;
    if (!fReapply && modes[iDisplay].dmPelsWidth == cx && modes[iDisplay].dmPelsHeight == cy
        && modes[iDisplay].dmBitsPerPel == (cBits ? cBits : modes[iDisplay].dmBitsPerPel))
        return true;   // the mode it has already

    quilCtlAdjustDisplayRects(rects.data(), static_cast<unsigned>(rects.size()), iPrimary, iDisplay,
                              static_cast<int>(cx), static_cast<int>(cy));

    DEVMODEA scratch{};
    scratch.dmSize = sizeof(scratch);
    EnumDisplaySettingsA(nullptr, 0xFFFFFF, &scratch);

    for (size_t i = 0; i < devices.size(); i++)
    {
        DEVMODEA &mode = modes[i];
        mode.dmPosition.x = rects[i].left;
        mode.dmPosition.y = rects[i].top;
        mode.dmPelsWidth = static_cast<uint32_t>(rects[i].right - rects[i].left);
        mode.dmPelsHeight = static_cast<uint32_t>(rects[i].bottom - rects[i].top);
        mode.dmFields = DM_POSITION | DM_PELSWIDTH | DM_PELSHEIGHT;
        if (i == iDisplay && cBits)
        {
            mode.dmBitsPerPel = cBits;
            mode.dmFields |= DM_BITSPERPEL;
        }
        if (pfnChange(devices[i].DeviceName, &mode, nullptr, CDS_UPDATEREGISTRY | CDS_NORESET, nullptr) < 0)
        {
            quilCtlReportError("The guest refused the mode for display %s\n", devices[i].DeviceName);
            return false;
        }
    }
    if (ChangeDisplaySettingsA(nullptr, 0) < 0)
    {
        quilCtlReportError("The guest could not apply the new modes\n");
        return false;
    }
    return true;
}

} // namespace

void quilCtlAdjustDisplayRects(QuilCtlRect *paRects, unsigned cRects, unsigned iPrimary, unsigned iChanged,
                               int cxNew, int cyNew)
{
    std::vector<QuilCtlRect> work(paRects, paRects + cRects);
    work[iChanged].right = work[iChanged].left + cxNew;
    work[iChanged].bottom = work[iChanged].top + cyNew;
    for (int iSide = 0; iSide < 4; iSide++)
        for (unsigned i = 0; i < cRects; i++)
        {
            unsigned j = 0;
            for (; j < cRects; j++)
                if (j != i && quilCtlTouches(paRects[i], paRects[j], iSide))
                    break;
            if (j == cRects || j == iPrimary)
                continue;
            QuilCtlRect &moved = work[j];
            int d = 0;
            switch (iSide)
            {
                case 0:
                    d = std::max(work[i].right - moved.left, 0);
                    break;
                case 1:
                    d = std::min(work[i].left - moved.right, 0);
                    break;
                case 2:
                    d = std::max(work[i].bottom - moved.top, 0);
                    break;
                default:
                    d = std::min(work[i].top - moved.bottom, 0);
                    break;
            }
            if (iSide < 2)
            {
                moved.left += d;
                moved.right += d;
            }
            else
            {
                moved.top += d;
                moved.bottom += d;
            }
        }
    std::copy(work.begin(), work.end(), paRects);
}

int quilCtlGetVideoAcceleration(int, char **)
{
    QuilCtlKey key(quilCtlOpenVideoDeviceKey(false));
    if (!key.get())
        return 1;   // the failure is reported: a command that did nothing says so in its exit code
    uint32_t u32 = 0;
    if (!quilCtlReadDword(key.get(), "EnableVideoAccel", &u32))
        RTPrintf("Video acceleration: default\n");
    else
        RTPrintf("Video acceleration: %s\n", u32 ? "on" : "off");
    return 0;
}

int quilCtlSetVideoAcceleration(int argc, char **argv)
{
    if (argc != 1 || (strcasecmp(argv[0], "on") && strcasecmp(argv[0], "off")))
    {
        quilCtlUsage(QuilCtlUsage::SetVideoAcceleration);
        return 1;
    }
    QuilCtlKey key(quilCtlOpenVideoDeviceKey(true));
    if (!key.get())
        return 1;   // the failure is reported: a command that did nothing says so in its exit code
    long lErr = quilCtlWriteDword(key.get(), "EnableVideoAccel", strcasecmp(argv[0], "on") ? 0 : 1);
    if (lErr != QUIL_REG_ERROR_SUCCESS)
        return quilCtlReportError("Error %d writing video acceleration status!\n", static_cast<int>(lErr));
    return 0;
}

int quilCtlListCustomModes(int argc, char **)
{
    if (argc)
    {
        quilCtlUsage(QuilCtlUsage::ListCustomModes);
        return 1;
    }
    QuilCtlKey key(quilCtlOpenVideoDeviceKey(false));
    if (!key.get())
        return 1;   // the failure is reported: a command that did nothing says so in its exit code
    std::vector<QuilCtlMode> modes(kcQuilCtlCustomModes);
    quilCtlLoadCustomModes(key.get(), modes.data());
    for (QuilCtlMode const &mode : modes)
        if (mode.InUse())
            RTPrintf("Mode: %u x %u x %u\n", mode.cx, mode.cy, mode.cBits);
    return 0;
}

int quilCtlAddCustomMode(int argc, char **argv)
{
    if (argc != 3)
    {
        quilCtlUsage(QuilCtlUsage::AddCustomMode);
        return 1;
    }
    QuilCtlMode const wanted = quilCtlModeFromArgs(argv);
    if (wanted.cx > 65536 && wanted.cy > 65536)
        return quilCtlReportError("invalid mode specified!\n");
    QuilCtlKey key(quilCtlOpenVideoDeviceKey(true));
    if (!key.get())
        return 1;   // the failure is reported: a command that did nothing says so in its exit code
    std::vector<QuilCtlMode> modes(kcQuilCtlCustomModes);
    quilCtlLoadCustomModes(key.get(), modes.data());
    for (QuilCtlMode const &mode : modes)
        if (mode.cx == wanted.cx && mode.cy == wanted.cy && mode.cBits == wanted.cBits)
            return 0;
    auto const itFree = std::find_if(modes.begin(), modes.end(), [](QuilCtlMode const &mode) { return !mode.cx; });
    if (itFree == modes.end())
        return quilCtlReportError("The custom mode table is full (%u modes): %ux%ux%u was not added\n",
                                  kcQuilCtlCustomModes, wanted.cx, wanted.cy, wanted.cBits);
    *itFree = wanted;
    quilCtlStoreCustomModes(key.get(), modes.data());
    return 0;
}

int quilCtlRemoveCustomMode(int argc, char **argv)
{
    if (argc != 3)
    {
        quilCtlUsage(QuilCtlUsage::RemoveCustomMode);
        return 1;
    }
    QuilCtlMode const unwanted = quilCtlModeFromArgs(argv);
    QuilCtlKey key(quilCtlOpenVideoDeviceKey(true));
    if (!key.get())
        return 1;   // the failure is reported: a command that did nothing says so in its exit code
    std::vector<QuilCtlMode> modes(kcQuilCtlCustomModes);
    quilCtlLoadCustomModes(key.get(), modes.data());
    for (unsigned i = 0; i < kcQuilCtlCustomModes; i++)
        if (modes[i].cx == unwanted.cx && modes[i].cy == unwanted.cy && modes[i].cBits == unwanted.cBits)
        {
            RTPrintf("found mode at index %d\n", i);
            modes[i] = {};
            break;
        }
    quilCtlStoreCustomModes(key.get(), modes.data());
    return 0;
}

int quilCtlSetVideoMode(int argc, char **argv)
{
    if (argc != 3 && argc != 4)
    {
        quilCtlUsage(QuilCtlUsage::SetVideoMode);
        return 1;
    }
    uint32_t const cx = static_cast<uint32_t>(std::atoi(argv[0])) & ~7u;
    uint32_t const cy = static_cast<uint32_t>(std::atoi(argv[1]));
    uint32_t const cBits = static_cast<uint32_t>(std::atoi(argv[2]));
    // Displays count from 1, in the argument and the texts alike; 0 means the first one too.
    int iScreen = argc == 4 ? std::atoi(argv[3]) : 0;
    unsigned const iDisplay = iScreen > 0 ? static_cast<unsigned>(iScreen - 1) : 0;

    // Each failure is reported and ends the command with 1: a mode that did not change is no success.
    QuilGuestModule *hUser32 = GetModuleHandleA("USER32");
    if (!hUser32)
    {
        quilCtlReportError("Error retrieving handle to user32.dll!");
        return 1;
    }
    auto pfnChange = reinterpret_cast<PFNCHANGEDISPLAYSETTINGSEXA>(GetProcAddress(hUser32, "ChangeDisplaySettingsExA"));
    if (!pfnChange)
    {
        quilCtlReportError("Error retrieving API for display change!");
        return 1;
    }

    RTPrintf("Setting resolution of display %u to %ux%ux%u ...", iDisplay + 1, cx, cy, cBits);
    if (!quilCtlChangeDisplayMode(pfnChange, iDisplay, cx, cy, cBits))
    {
        RTPrintf("failed.\n");
        return 1;
    }
    RTPrintf("done.\n");
    return 0;
}
