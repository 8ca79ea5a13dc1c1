// The guest's display engine as its programs call it: display devices and their settings,
// changes staged into the registry and applied together, and the user-interface module that
// carries the change entry, found by name. Tests set the displays and read what was staged and
// applied. The display-driver model's kernel thunks and the display driver's escape entry are
// what a display stack running in the process plugs in.
#pragma once

#include <guestdev/display-thunk.h>

#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint32_t DISPLAY_DEVICE_ATTACHED_TO_DESKTOP = 0x1;
inline constexpr uint32_t DISPLAY_DEVICE_MIRRORING_DRIVER = 0x8;

inline constexpr uint32_t ENUM_CURRENT_SETTINGS = 0xFFFFFFFF;
inline constexpr uint32_t ENUM_REGISTRY_SETTINGS = 0xFFFFFFFE;

inline constexpr uint32_t DM_POSITION = 0x20;
inline constexpr uint32_t DM_BITSPERPEL = 0x40000;
inline constexpr uint32_t DM_PELSWIDTH = 0x80000;
inline constexpr uint32_t DM_PELSHEIGHT = 0x100000;

inline constexpr uint32_t CDS_UPDATEREGISTRY = 0x1;
inline constexpr uint32_t CDS_NORESET = 0x10000000;

inline constexpr long DISP_CHANGE_SUCCESSFUL = 0;
inline constexpr long DISP_CHANGE_FAILED = -1;
inline constexpr long DISP_CHANGE_BADMODE = -2;
inline constexpr long DISP_CHANGE_BADPARAM = -5;

struct DISPLAY_DEVICEA
{
    uint32_t cb;
    char DeviceName[32];
    char DeviceString[128];
    uint32_t StateFlags;
    char DeviceID[128];
    char DeviceKey[128];
};

struct POINTL
{
    int32_t x;
    int32_t y;
};

/** The fields of a display mode the guest's programs use. */
struct DEVMODEA
{
    char dmDeviceName[32];
    uint16_t dmSpecVersion;
    uint16_t dmDriverVersion;
    uint16_t dmSize;
    uint16_t dmDriverExtra;
    uint32_t dmFields;
    POINTL dmPosition;
    uint32_t dmBitsPerPel;
    uint32_t dmPelsWidth;
    uint32_t dmPelsHeight;
    uint32_t dmDisplayFlags;
    uint32_t dmDisplayFrequency;
};

/** A module of the display engine's: its own handle type, so the window system's header can be
 *  used beside this one. */
struct QuilGuestModule;
using PFNCHANGEDISPLAYSETTINGSEXA = long (*)(const char *pszDeviceName, DEVMODEA *pDevMode, void *hwnd,
                                             uint32_t fFlags, void *pvParam);

/** Device iDevNum of the display adapter list (pszDevice null); false past the last. */
bool EnumDisplayDevicesA(const char *pszDevice, uint32_t iDevNum, DISPLAY_DEVICEA *pDevice, uint32_t fFlags);
/** ENUM_REGISTRY_SETTINGS or ENUM_CURRENT_SETTINGS of a device (null: the primary one); any
 *  other mode number answers false. */
bool EnumDisplaySettingsA(const char *pszDeviceName, uint32_t iModeNum, DEVMODEA *pDevMode);
/** With CDS_UPDATEREGISTRY | CDS_NORESET the settings are staged for the next apply; no device,
 *  no settings and no flags apply what was staged. */
long ChangeDisplaySettingsExA(const char *pszDeviceName, DEVMODEA *pDevMode, void *hwnd, uint32_t fFlags,
                              void *pvParam);
/** Null settings and no flags apply what was staged; settings change the primary display at once. */
long ChangeDisplaySettingsA(DEVMODEA *pDevMode, uint32_t fFlags);
/** A device context of a display by its device name. */
void *CreateDCA(const char *pszDriver, const char *pszDevice, const char *pszOutput, const void *pInitData);
int DeleteDC(void *hDc);
/** The display driver's escape: its result, 0 when no driver takes escapes. */
int ExtEscape(void *hDc, int iEscape, int cbInput, const char *pvInput, int cbOutput, char *pvOutput);
/** A module already loaded into the program, by name ("USER32"; "gdi32" while kernel thunks are
 *  set; any letter case). */
QuilGuestModule *GetModuleHandleA(const char *pszModule);
void *GetProcAddress(QuilGuestModule *hModule, const char *pszProc);

namespace guestgl {

/** One display as the test sets it. */
struct Display
{
    std::string name;          ///< "\\.\DISPLAY1"
    uint32_t fState = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t cx = 0;
    uint32_t cy = 0;
    uint32_t cBits = 32;
    std::string deviceString = "Quillstone Graphics Adapter";
};

/** One staged change: the device and the settings as passed. */
struct StagedChange
{
    std::string device;
    DEVMODEA mode;
    uint32_t fFlags;
};

void SetDisplays(const std::vector<Display> &displays);
std::vector<Display> Displays();
/** Changes staged since the last apply, oldest first. */
std::vector<StagedChange> StagedChanges();
/** How often staged changes were applied; an apply moves them into the displays. */
unsigned ApplyCount();
/** Whether "USER32" is loaded and carries its change entry. */
void SetUserModule(bool fLoaded, bool fHasChangeEntry);

/** The display-driver model's kernel thunks the "gdi32" module hands out. */
struct KernelThunks
{
    PFND3DKMT_OPENADAPTERFROMHDC pfnOpenAdapterFromHdc;
    PFND3DKMT_UNUSED pfnOpenAdapterFromGdiDisplayName;
    PFND3DKMT_CLOSEADAPTER pfnCloseAdapter;
    PFND3DKMT_ESCAPE pfnEscape;
    PFND3DKMT_INVALIDATEACTIVEVIDPN pfnInvalidateActiveVidPn;
};
/** Null: no "gdi32" module. The table must outlive its use. */
void SetKernelThunks(const KernelThunks *pThunks);
/** The display driver's escape entry behind ExtEscape (null: none). */
using PFNDISPLAYESCAPE = int (*)(void *pvUser, uint32_t uEscape, const void *pvInput, uint32_t cbInput);
void SetDisplayEscape(PFNDISPLAYESCAPE pfnEscape, void *pvUser);
/** Whether the driver offers a mode; an apply with a mode it does not offer changes nothing and
 *  answers DISP_CHANGE_BADMODE (null: every mode). */
using PFNDISPLAYMODECHECK = bool (*)(void *pvUser, const std::string &device, const DEVMODEA &mode);
void SetModeCheck(PFNDISPLAYMODECHECK pfnCheck, void *pvUser);
/** The device name a device context was created for; empty for an unknown one. */
std::string DeviceContextDisplay(void *hDc);

} // namespace guestgl
