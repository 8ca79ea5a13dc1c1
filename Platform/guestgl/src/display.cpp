// The display engine stand-in: one set of displays per process, staged changes that an apply
// moves into the displays, and the user-interface module found by name.
//
// Linux notes:
// - There is no display engine: the displays are records the test sets; an apply takes the
//   staged positions, sizes and depths as they are, without asking a driver.
// - A program of a guest machine in another process uses the machine's displays.
#include <guestgl/display.h>

#include <guestdev/guest-port.h>
#include <guestdev/machine-protocol.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

namespace {

struct GuestDisplayState
{
    std::mutex lock;
    std::vector<guestgl::Display> displays;
    std::vector<guestgl::StagedChange> staged;
    unsigned cApplies = 0;
    bool fUser32 = true;
    bool fChangeEntry = true;
};

GuestDisplayState &guestDisplayState()
{
    static GuestDisplayState s;
    return s;
}

/** The user-interface module's handle: any non-null token. */
HMODULE guestDisplayUser32()
{
    static char s_bToken;
    return reinterpret_cast<HMODULE>(&s_bToken);
}

bool guestDisplayEqualNoCase(const char *psz1, const char *psz2)
{
    for (; *psz1 && *psz2; psz1++, psz2++)
        if (std::tolower(static_cast<unsigned char>(*psz1)) != std::tolower(static_cast<unsigned char>(*psz2)))
            return false;
    return *psz1 == *psz2;
}

/** The display of that name (null or empty: the primary one); null when there is none. */
guestgl::Display *guestDisplayFind(GuestDisplayState &s, const char *pszName)
{
    for (guestgl::Display &display : s.displays)
        if (pszName && *pszName ? display.name == pszName : (display.fState & DISPLAY_DEVICE_PRIMARY_DEVICE) != 0)
            return &display;
    return nullptr;
}

/** One call on the guest machine's displays: its result, and the record it filled (the size
 *  of the caller's record at most). */
long guestDisplayMachine(guestdev::machine::DisplayRequest const &req, void *pvRecord, size_t cbRecord, long lFailed)
{
    namespace gm = guestdev::machine;
    std::vector<uint8_t> reply;
    if (!guestdev::PortMachineTransact(gm::kOpDisplay, gm::PackDisplayRequest(req), &reply))
        return lFailed;
    gm::Reader r(reply.data(), reply.size());
    uint32_t uResult = 0;
    std::vector<uint8_t> record;
    if (!r.U32(&uResult) || !r.Blob(&record, 4096))
        return lFailed;
    if (pvRecord && record.size() == cbRecord)
        std::memcpy(pvRecord, record.data(), cbRecord);
    return static_cast<long>(static_cast<int32_t>(uResult));
}

guestdev::machine::DisplayRequest guestDisplayRequest(uint32_t uOp, const char *pszName)
{
    guestdev::machine::DisplayRequest req;
    req.uOp = uOp;
    req.fNoName = pszName ? 0 : 1;
    req.name = pszName ? pszName : "";
    return req;
}

} // namespace

bool EnumDisplayDevicesA(const char *pszDevice, uint32_t iDevNum, DISPLAY_DEVICEA *pDevice, uint32_t)
{
    if (guestdev::PortMachineActive())
    {
        if (pszDevice || !pDevice)
            return false;
        auto req = guestDisplayRequest(guestdev::machine::kDispEnumDevices, nullptr);
        req.iNum = iDevNum;
        uint32_t const cb = pDevice->cb;
        bool const fOk = guestDisplayMachine(req, pDevice, sizeof(*pDevice), 0) != 0;
        pDevice->cb = cb;
        return fOk;
    }
    GuestDisplayState &s = guestDisplayState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (pszDevice || !pDevice || iDevNum >= s.displays.size())
        return false;
    guestgl::Display const &display = s.displays[iDevNum];
    uint32_t const cb = pDevice->cb;
    std::memset(pDevice, 0, sizeof(*pDevice));
    pDevice->cb = cb;
    std::strncpy(pDevice->DeviceName, display.name.c_str(), sizeof(pDevice->DeviceName) - 1);
    std::strncpy(pDevice->DeviceString, "Quillstone Graphics Adapter", sizeof(pDevice->DeviceString) - 1);
    pDevice->StateFlags = display.fState;
    return true;
}

bool EnumDisplaySettingsA(const char *pszDeviceName, uint32_t iModeNum, DEVMODEA *pDevMode)
{
    if (guestdev::PortMachineActive())
    {
        if (!pDevMode)
            return false;
        auto req = guestDisplayRequest(guestdev::machine::kDispEnumSettings, pszDeviceName);
        req.iNum = iModeNum;
        uint16_t const cbSize = pDevMode->dmSize;
        bool const fOk = guestDisplayMachine(req, pDevMode, sizeof(*pDevMode), 0) != 0;
        pDevMode->dmSize = cbSize;
        return fOk;
    }
    GuestDisplayState &s = guestDisplayState();
    std::lock_guard<std::mutex> guard(s.lock);
    guestgl::Display const *pDisplay = guestDisplayFind(s, pszDeviceName);
    if (!pDisplay || !pDevMode || (iModeNum != ENUM_REGISTRY_SETTINGS && iModeNum != ENUM_CURRENT_SETTINGS))
        return false;
    uint16_t const cbSize = pDevMode->dmSize;
    std::memset(pDevMode, 0, sizeof(*pDevMode));
    pDevMode->dmSize = cbSize;
    std::strncpy(pDevMode->dmDeviceName, pDisplay->name.c_str(), sizeof(pDevMode->dmDeviceName) - 1);
    pDevMode->dmFields = DM_POSITION | DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
    pDevMode->dmPosition = {pDisplay->x, pDisplay->y};
    pDevMode->dmBitsPerPel = pDisplay->cBits;
    pDevMode->dmPelsWidth = pDisplay->cx;
    pDevMode->dmPelsHeight = pDisplay->cy;
    return true;
}

long ChangeDisplaySettingsExA(const char *pszDeviceName, DEVMODEA *pDevMode, void *, uint32_t fFlags, void *)
{
    if (guestdev::PortMachineActive())
    {
        if (!pDevMode)
            return DISP_CHANGE_BADPARAM;
        auto req = guestDisplayRequest(guestdev::machine::kDispChangeEx, pszDeviceName);
        auto const *pb = reinterpret_cast<const uint8_t *>(pDevMode);
        req.record.assign(pb, pb + sizeof(*pDevMode));
        req.fFlags = fFlags;
        return guestDisplayMachine(req, nullptr, 0, DISP_CHANGE_FAILED);
    }
    GuestDisplayState &s = guestDisplayState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!pDevMode || !guestDisplayFind(s, pszDeviceName))
        return DISP_CHANGE_BADPARAM;
    s.staged.push_back({pszDeviceName ? pszDeviceName : "", *pDevMode, fFlags});
    return DISP_CHANGE_SUCCESSFUL;
}

long ChangeDisplaySettingsA(DEVMODEA *pDevMode, uint32_t fFlags)
{
    if (pDevMode || fFlags)
        return DISP_CHANGE_BADPARAM;
    if (guestdev::PortMachineActive())
        return guestDisplayMachine(guestDisplayRequest(guestdev::machine::kDispApply, nullptr), nullptr, 0,
                                   DISP_CHANGE_FAILED);
    GuestDisplayState &s = guestDisplayState();
    std::lock_guard<std::mutex> guard(s.lock);
    for (guestgl::StagedChange const &change : s.staged)
    {
        guestgl::Display *pDisplay = guestDisplayFind(s, change.device.c_str());
        if (!pDisplay)
            continue;
        if (change.mode.dmFields & DM_POSITION)
        {
            pDisplay->x = change.mode.dmPosition.x;
            pDisplay->y = change.mode.dmPosition.y;
        }
        if (change.mode.dmFields & DM_PELSWIDTH)
            pDisplay->cx = change.mode.dmPelsWidth;
        if (change.mode.dmFields & DM_PELSHEIGHT)
            pDisplay->cy = change.mode.dmPelsHeight;
        if (change.mode.dmFields & DM_BITSPERPEL)
            pDisplay->cBits = change.mode.dmBitsPerPel;
    }
    s.staged.clear();
    s.cApplies++;
    return DISP_CHANGE_SUCCESSFUL;
}

HMODULE GetModuleHandleA(const char *pszModule)
{
    GuestDisplayState &s = guestDisplayState();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.fUser32 && pszModule && guestDisplayEqualNoCase(pszModule, "USER32") ? guestDisplayUser32() : nullptr;
}

void *GetProcAddress(HMODULE hModule, const char *pszProc)
{
    GuestDisplayState &s = guestDisplayState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (hModule != guestDisplayUser32() || !pszProc || !s.fChangeEntry)
        return nullptr;
    return std::strcmp(pszProc, "ChangeDisplaySettingsExA") == 0 ? reinterpret_cast<void *>(&ChangeDisplaySettingsExA)
                                                                  : nullptr;
}

namespace guestgl {

void SetDisplays(const std::vector<Display> &displays)
{
    GuestDisplayState &s = guestDisplayState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.displays = displays;
    s.staged.clear();
    s.cApplies = 0;
}

std::vector<Display> Displays()
{
    GuestDisplayState &s = guestDisplayState();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.displays;
}

std::vector<StagedChange> StagedChanges()
{
    GuestDisplayState &s = guestDisplayState();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.staged;
}

unsigned ApplyCount()
{
    GuestDisplayState &s = guestDisplayState();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.cApplies;
}

void SetUserModule(bool fLoaded, bool fHasChangeEntry)
{
    GuestDisplayState &s = guestDisplayState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.fUser32 = fLoaded;
    s.fChangeEntry = fHasChangeEntry;
}

} // namespace guestgl
