// The guest shell's notification area as its programs call it: icons added, changed (balloon
// tips among the changes) and deleted by window and id, and the icons of a program's
// resources. Tests read the records and restart the shell, which forgets every icon.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct GuestIcon;
using HICON = GuestIcon *;

inline constexpr uint32_t NIM_ADD = 0;
inline constexpr uint32_t NIM_MODIFY = 1;
inline constexpr uint32_t NIM_DELETE = 2;
inline constexpr uint32_t NIF_MESSAGE = 0x01;
inline constexpr uint32_t NIF_ICON = 0x02;
inline constexpr uint32_t NIF_TIP = 0x04;
inline constexpr uint32_t NIF_INFO = 0x10;
inline constexpr uint32_t NIIF_INFO = 0x01;
inline constexpr uint32_t NIIF_USER = 0x04;
inline constexpr uint32_t NIIF_LARGE_ICON = 0x20;

struct NOTIFYICONDATAA
{
    uint32_t cbSize;
    void *hWnd;
    uint32_t uID;
    uint32_t uFlags;
    uint32_t uCallbackMessage;
    HICON hIcon;
    char szTip[64];
    // Later versions (the full size) only.
    uint32_t dwState;
    uint32_t dwStateMask;
    char szInfo[256];
    uint32_t uTimeout;
    char szInfoTitle[64];
    uint32_t dwInfoFlags;
    uint8_t guidItem[16];
    HICON hBalloonIcon;
};
/** The size of the first version, which ends after the tip. */
inline constexpr uint32_t NOTIFYICONDATAA_V1_SIZE = offsetof(NOTIFYICONDATAA, dwState);
static_assert(sizeof(void *) != 8 || NOTIFYICONDATAA_V1_SIZE == 104);

extern "C" {

/** 1 on success, 0 when the shell is not running, the icon exists (add) or is unknown
 *  (modify, delete), or the record is too small. */
int Shell_NotifyIconA(uint32_t uMessage, const NOTIFYICONDATAA *pData);
/** Icon uId of the program's resources; null when it has none. */
HICON LoadIconA(void *hInstance, uintptr_t uId);
int DestroyIcon(HICON hIcon);

} // extern "C"

namespace winshell {

/** A program adds its icon images (32-bit pixels, row by row) to its resources. */
void AddIconResource(void *hInstance, uintptr_t uId, const uint32_t *pauPixels, uint32_t cx, uint32_t cy);

/** An icon in the notification area as the shell shows it now. */
struct NotifyIcon
{
    void *hWnd = nullptr;
    uint32_t uId = 0;
    uint32_t uCallbackMessage = 0;
    std::string tip;
    uint32_t cxIcon = 0;        ///< 0: no icon image
    // The last balloon tip asked for.
    uint32_t cBalloons = 0;
    std::string info;
    std::string infoTitle;
    uint32_t uTimeout = 0;
    uint32_t fInfoFlags = 0;
};
std::vector<NotifyIcon> TestNotifyIcons();
/** Loaded icons not yet destroyed. */
uint32_t TestLoadedIconCount();
/** The shell ends (every icon gone) or starts again. A program learns of a start from the
 *  "TaskbarCreated" broadcast, which the test posts. */
void TestSetShellRunning(bool fRunning);

} // namespace winshell
