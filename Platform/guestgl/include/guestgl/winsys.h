// The guest's window system as the 3D client driver reads it: windows with a client area, a
// screen position, a shown state and a system (visible) region; device contexts and the window
// each belongs to; regions of rectangles; the screen size; and the settings-changed broadcast.
// Tests make and change the windows through the controls at the end.
#pragma once

#include <cstdint>

struct GuestWindow;
struct GuestDC;
struct GuestRegion;
using HWND = GuestWindow *;
using HDC = GuestDC *;
using HRGN = GuestRegion *;
using BOOL = int;

struct RECT
{
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

struct POINT
{
    int32_t x;
    int32_t y;
};

/** A region's data: the header, then nCount rectangles. */
struct RGNDATAHEADER
{
    uint32_t dwSize;     ///< 32
    uint32_t iType;      ///< RDH_RECTANGLES
    uint32_t nCount;
    uint32_t nRgnSize;   ///< bytes of the rectangles
    RECT rcBound;
};
struct RGNDATA
{
    RGNDATAHEADER rdh;
    char Buffer[1];
};
inline constexpr uint32_t RDH_RECTANGLES = 1;

/** CombineRgn modes and results. */
inline constexpr int RGN_AND = 1;
inline constexpr int RGN_OR = 2;
inline constexpr int RGN_XOR = 3;
inline constexpr int RGN_DIFF = 4;
inline constexpr int RGN_COPY = 5;
inline constexpr int RGN_ERROR = 0;
inline constexpr int NULLREGION = 1;
inline constexpr int SIMPLEREGION = 2;
inline constexpr int COMPLEXREGION = 3;
/** GetRandomRgn's region: the system region, in screen coordinates. */
inline constexpr int SYSRGN = 4;
/** GetSystemMetrics indexes. */
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
/** The settings-changed notice. */
inline constexpr uint32_t WM_WININICHANGE = 0x001A;
inline HWND const HWND_BROADCAST = reinterpret_cast<HWND>(0xffff);

extern "C" {

HDC GetDC(HWND hWnd);
int ReleaseDC(HWND hWnd, HDC hDc);
/** The window of a device context; null once the window is gone. */
HWND WindowFromDC(HDC hDc);
BOOL GetClientRect(HWND hWnd, RECT *pRect);
BOOL ClientToScreen(HWND hWnd, POINT *pPoint);
BOOL ScreenToClient(HWND hWnd, POINT *pPoint);
BOOL IsWindowVisible(HWND hWnd);
BOOL MoveWindow(HWND hWnd, int x, int y, int cx, int cy, BOOL fRepaint);
/** 1 with the system region of the device context's window copied into hRgn, -1 on failure. */
int GetRandomRgn(HDC hDc, HRGN hRgn, int iNum);
int GetSystemMetrics(int iIndex);
/** Only the settings-changed broadcast is known; it is counted. */
intptr_t SendMessageTimeoutA(HWND hWnd, uint32_t uMsg, uintptr_t wParam, intptr_t lParam, uint32_t fFlags,
                             uint32_t uTimeout, uintptr_t *pdwResult);

HRGN CreateRectRgn(int left, int top, int right, int bottom);
int CombineRgn(HRGN hDest, HRGN hSrc1, HRGN hSrc2, int iMode);
BOOL EqualRgn(HRGN hRgn1, HRGN hRgn2);
int OffsetRgn(HRGN hRgn, int x, int y);
/** The bytes the data need when cb is too small or pData null, else the bytes written. */
uint32_t GetRegionData(HRGN hRgn, uint32_t cb, RGNDATA *pData);
BOOL DeleteObject(void *hObject);

} // extern "C"

namespace guestgl {

/** A new window whose client area is w x h at (x, y) on the screen. */
HWND TestCreateWindow(int x, int y, int w, int h, bool fShown = true);
void TestMoveWindow(HWND hWnd, int x, int y);
void TestResizeWindow(HWND hWnd, int w, int h);
void TestShowWindow(HWND hWnd, bool fShown);
/** The window's system region (screen coordinates); none set: its client area. */
void TestSetSystemRegion(HWND hWnd, const RECT *paRects, uint32_t cRects);
/** The window goes; its device contexts then belong to no window. */
void TestDestroyWindow(HWND hWnd);
void TestSetScreenSize(int cx, int cy);
/** Settings-changed broadcasts so far. */
uint32_t TestSettingsChangedCount();
/** Regions alive (made and not deleted). */
uint32_t TestRegionCount();

} // namespace guestgl
