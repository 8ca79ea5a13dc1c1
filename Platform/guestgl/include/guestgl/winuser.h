// The guest window system as its windowed programs call it: window classes and procedures,
// thread message queues that a wait can join with events, timers, registered messages and
// broadcasts, and named events of the session. Windows are those of winsys.h.
// A thread has a message queue from its first peek, get, wait on input or window until it
// ends; messages posted to a thread (not to a window) need that queue.
#pragma once

#include <guestgl/winsys.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/** An event's handle (the kernel's handle type of the guest). */
using HANDLE = void *;
using HINSTANCE = void *;
using HMODULE = void *;
using WNDPROC = intptr_t (*)(HWND hWnd, uint32_t uMsg, uintptr_t wParam, intptr_t lParam);

struct WNDCLASSA
{
    uint32_t style;
    WNDPROC lpfnWndProc;
    HINSTANCE hInstance;
    uintptr_t hbrBackground;
    const char *lpszClassName;
};

struct MSG
{
    HWND hwnd;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

inline constexpr uint32_t WM_CREATE = 0x0001;
inline constexpr uint32_t WM_DESTROY = 0x0002;
inline constexpr uint32_t WM_PAINT = 0x000F;
inline constexpr uint32_t WM_CLOSE = 0x0010;
inline constexpr uint32_t WM_NCHITTEST = 0x0084;
inline constexpr uint32_t WM_QUIT = 0x0012;
inline constexpr uint32_t WM_TIMER = 0x0113;
inline constexpr uint32_t WM_RENDERFORMAT = 0x0305;
inline constexpr uint32_t WM_RENDERALLFORMATS = 0x0306;
inline constexpr uint32_t WM_DESTROYCLIPBOARD = 0x0307;
inline constexpr uint32_t WM_DRAWCLIPBOARD = 0x0308;
inline constexpr uint32_t WM_CHANGECBCHAIN = 0x030D;
inline constexpr uint32_t CF_TEXT = 1;
inline constexpr uint32_t CF_BITMAP = 2;
inline constexpr uint32_t CF_DIB = 8;
inline constexpr uint32_t CF_UNICODETEXT = 13;
inline constexpr uint32_t GMEM_MOVEABLE = 0x0002;
inline constexpr uint32_t GMEM_DDESHARE = 0x2000;
inline constexpr uint32_t WM_USER = 0x0400;
inline constexpr uint32_t WM_APP = 0x8000;

inline constexpr uint32_t CS_OWNDC = 0x0020;
inline constexpr uint32_t CS_NOCLOSE = 0x0200;
inline constexpr uint32_t WS_POPUP = 0x80000000;
inline constexpr uint32_t WS_CHILD = 0x40000000;
inline constexpr uint32_t WS_VISIBLE = 0x10000000;
inline constexpr uint32_t WS_DISABLED = 0x08000000;
inline constexpr uint32_t WS_CLIPSIBLINGS = 0x04000000;
inline constexpr uint32_t WS_CLIPCHILDREN = 0x02000000;
inline constexpr uint32_t WS_EX_LAYERED = 0x00080000;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr uint32_t WS_POPUPWINDOW = 0x80880000;
inline constexpr uint32_t WS_EX_TOPMOST = 0x00000008;
inline constexpr uint32_t WS_EX_TRANSPARENT = 0x00000020;
inline constexpr uint32_t WS_EX_TOOLWINDOW = 0x00000080;

inline constexpr uint32_t PM_NOREMOVE = 0x0000;
inline constexpr uint32_t PM_REMOVE = 0x0001;
inline constexpr uint32_t QS_ALLINPUT = 0x04FF;
inline constexpr uint32_t WAIT_OBJECT_0 = 0x00000000;
inline constexpr uint32_t WAIT_TIMEOUT = 0x00000102;
inline constexpr uint32_t WAIT_FAILED = 0xFFFFFFFF;
inline constexpr uint32_t INFINITE = 0xFFFFFFFF;
inline constexpr uint32_t SMTO_NORMAL = 0x0000;

inline constexpr uint32_t SPIF_SENDCHANGE = 0x0002;
inline constexpr uint32_t SPI_GETANIMATION = 0x0048;
inline constexpr uint32_t SPI_SETANIMATION = 0x0049;
inline constexpr uint32_t SPI_SETDESKWALLPAPER = 0x0014;
inline constexpr uint32_t SPI_GETDESKWALLPAPER = 0x0073;
inline constexpr uint32_t SPI_GETSCREENSAVEACTIVE = 0x0010;
inline constexpr uint32_t SPI_SETSCREENSAVEACTIVE = 0x0011;
struct ANIMATIONINFO
{
    uint32_t cbSize;
    int32_t iMinAnimate;
};

inline constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
inline constexpr uint32_t ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr uint32_t ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr uint32_t ERROR_CLASS_DOES_NOT_EXIST = 1411;
inline constexpr uint32_t ERROR_INVALID_THREAD_ID = 1444;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;

extern "C" {

/** The class's atom (non-zero), or 0 with ERROR_CLASS_ALREADY_EXISTS. */
uint16_t RegisterClassA(const WNDCLASSA *pClass);
BOOL UnregisterClassA(const char *pszClass, HINSTANCE hInstance);
/** The registered class of that name into *pClass; FALSE with ERROR_CLASS_DOES_NOT_EXIST. */
BOOL GetClassInfoA(HINSTANCE hInstance, const char *pszClass, WNDCLASSA *pClass);
/** A window of the calling thread; its procedure gets WM_CREATE before the call returns (a
 *  result of -1 destroys it again). Null for an unknown class. Shown only with WS_VISIBLE. */
HWND CreateWindowExA(uint32_t fExStyle, const char *pszClass, const char *pszTitle, uint32_t fStyle, int x, int y,
                     int cx, int cy, HWND hParent, void *hMenu, HINSTANCE hInstance, void *pvParam);
/** Sends WM_DESTROY, then the window, its timers and its queued messages go. */
BOOL DestroyWindow(HWND hWnd);
/** The first window (of hParent; null: top-level) after hAfter matching the class and title
 *  that are given. */
HWND FindWindowExA(HWND hParent, HWND hAfter, const char *pszClass, const char *pszTitle);
HWND FindWindowA(const char *pszClass, const char *pszTitle);
intptr_t DefWindowProcA(HWND hWnd, uint32_t uMsg, uintptr_t wParam, intptr_t lParam);

/** Queues the message for the window's thread; HWND_BROADCAST: every top-level window. */
BOOL PostMessageA(HWND hWnd, uint32_t uMsg, uintptr_t wParam, intptr_t lParam);
void PostQuitMessage(int iExitCode);
/** Calls the window's procedure: at once on its own thread, else on its thread the next time
 *  that thread takes messages, waiting for the result. */
intptr_t SendMessageA(HWND hWnd, uint32_t uMsg, uintptr_t wParam, intptr_t lParam);
/** Takes the calling thread's next message; messages sent to its windows are answered first. */
BOOL PeekMessageA(MSG *pMsg, HWND hWnd, uint32_t uMin, uint32_t uMax, uint32_t fRemove);
/** Waits for and takes the calling thread's next message numbered uMin to uMax (0 and 0: any;
 *  WM_QUIT always), of hWnd when given; sent messages are answered meanwhile. 0 for WM_QUIT,
 *  -1 for a null pMsg or an unknown window, else 1. */
BOOL GetMessageW(MSG *pMsg, HWND hWnd, uint32_t uMin, uint32_t uMax);
/** The window system's number of the calling thread. */
uint32_t GetCurrentThreadId();
/** Queues a message without a window for the thread; FALSE with ERROR_INVALID_THREAD_ID when
 *  that thread has no queue (none asked for yet, or it ended). */
BOOL PostThreadMessageA(uint32_t idThread, uint32_t uMsg, uintptr_t wParam, intptr_t lParam);
BOOL TranslateMessage(const MSG *pMsg);
intptr_t DispatchMessageA(const MSG *pMsg);

/** WM_TIMER with the id to the window every cMs milliseconds; the same id replaces it. */
uintptr_t SetTimer(HWND hWnd, uintptr_t idTimer, uint32_t cMs, void *pfnTimer);
BOOL KillTimer(HWND hWnd, uintptr_t idTimer);
/** One id from 0xC000 up per name, the same for every caller. */
uint32_t RegisterWindowMessageA(const char *pszName);

/** An event; a name already in use opens that event (the last error ERROR_ALREADY_EXISTS). */
HANDLE CreateEventA(void *pSecurity, BOOL fManualReset, BOOL fInitialState, const char *pszName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);
BOOL CloseHandle(HANDLE hEvent);
uint32_t WaitForSingleObject(HANDLE hEvent, uint32_t cMs);
/** WAIT_OBJECT_0 + i for the first signalled event, WAIT_OBJECT_0 + cHandles when a message
 *  or a due timer waits for the calling thread, WAIT_TIMEOUT. An auto-reset event is reset. */
uint32_t MsgWaitForMultipleObjectsEx(uint32_t cHandles, const HANDLE *pahHandles, uint32_t cMs, uint32_t fWakeMask,
                                     uint32_t fFlags);
/** The desktop's settings of the visual effects: the wallpaper path (text), truth values
 *  (passed as the pointer or the integer argument as each setting takes them) and the
 *  animation record. SPIF_SENDCHANGE broadcasts the change. FALSE for other actions. */
BOOL SystemParametersInfoA(uint32_t uAction, uint32_t uiParam, void *pvParam, uint32_t fWinIni);

// The top-level windows: their list, styles, titles, rectangles and shapes.
using WNDENUMPROC = BOOL (*)(HWND hWnd, intptr_t lParam);
/** The windows without a parent, oldest first, until the callback answers FALSE. */
BOOL EnumWindows(WNDENUMPROC pfnEnum, intptr_t lParam);
/** GWL_STYLE or GWL_EXSTYLE; 0 for others or a window that is gone. */
int32_t GetWindowLongA(HWND hWnd, int iIndex);
BOOL GetWindowRect(HWND hWnd, RECT *pRect);
int GetWindowTextA(HWND hWnd, char *pszText, int cchMax);
/** The window's shape (window coordinates) copied into hRgn: its region type, RGN_ERROR
 *  without a shape. */
int GetWindowRgn(HWND hWnd, HRGN hRgn);

// The pointer: one position for the session, and a show count in each thread's input state.
// Threads whose input is attached share the state of the thread they were attached to; the
// pointer is drawn by the input state of the window under it.
BOOL GetCursorPos(POINT *pPoint);
BOOL SetCursorPos(int x, int y);
/** The shown, enabled top-level window under the point: topmost windows above the others,
 *  newer above older; null over the bare desktop. */
HWND WindowFromPoint(POINT pt);
/** The window's thread (0 for a window that is gone or of a program outside the process). */
uint32_t GetWindowThreadProcessId(HWND hWnd, uint32_t *pidProcess);
/** Lets idAttach (the caller, or a thread with a queue) use the input state of idAttachTo (a
 *  thread with a queue), or its own again; the attachment ends with either thread. FALSE with
 *  ERROR_INVALID_PARAMETER for a thread 0 or the same thread twice, a thread other than the
 *  caller without a queue, or a detach of threads not attached. */
BOOL AttachThreadInput(uint32_t idAttach, uint32_t idAttachTo, BOOL fAttach);
/** Adds 1 (or -1) to the show count of the caller's input state; the new count. The pointer
 *  shows while the count is 0 or more. */
int ShowCursor(BOOL fShow);

/** The theme library "UxTheme" while it is installed, and a bare name "X.dll" as "X.so" from the
 *  guest libraries' folder (a name with a path is refused). */
HMODULE LoadLibraryA(const char *pszName);
void *GetProcAddress(HMODULE hModule, const char *pszName);
BOOL FreeLibrary(HMODULE hModule);

// The clipboard: one opener at a time, formats with data or delayed (rendered by the owner
// on WM_RENDERFORMAT when a program asks), registered format names, and the viewer chain.
/** Movable global memory blocks. */
using HGLOBAL = void *;
HGLOBAL GlobalAlloc(uint32_t fFlags, size_t cb);
HGLOBAL GlobalReAlloc(HGLOBAL hMem, size_t cb, uint32_t fFlags);
void *GlobalLock(HGLOBAL hMem);
BOOL GlobalUnlock(HGLOBAL hMem);
size_t GlobalSize(HGLOBAL hMem);
HGLOBAL GlobalFree(HGLOBAL hMem);

BOOL OpenClipboard(HWND hWnd);
/** Closing after a change tells the first viewer (WM_DRAWCLIPBOARD). */
BOOL CloseClipboard();
/** The opener's window becomes the owner; the formats go. */
BOOL EmptyClipboard();
/** Null data puts the format for delayed rendering; the clipboard takes the block. */
HGLOBAL SetClipboardData(uint32_t uFormat, HGLOBAL hMem);
/** Asks the owner to render a delayed format first; null when absent. */
HGLOBAL GetClipboardData(uint32_t uFormat);
/** The format after uFormat (0: the first), 0 after the last. */
uint32_t EnumClipboardFormats(uint32_t uFormat);
HWND GetClipboardOwner();
uint32_t RegisterClipboardFormatA(const char *pszName);
int GetClipboardFormatNameA(uint32_t uFormat, char *pszName, int cchMax);
/** Makes the window the first viewer; the previous first viewer. */
HWND SetClipboardViewer(HWND hWnd);
HWND GetClipboardViewer();
/** Sends WM_CHANGECBCHAIN (removed, next) to the first viewer; a removed first viewer is
 *  replaced by next. */
BOOL ChangeClipboardChain(HWND hRemove, HWND hNext);
using SENDASYNCPROC = void (*)(HWND hWnd, uint32_t uMsg, uintptr_t dwData, intptr_t lResult);
/** Sends the message and calls the callback with the result once the window answered. */
BOOL SendMessageCallbackA(HWND hWnd, uint32_t uMsg, uintptr_t wParam, intptr_t lParam, SENDASYNCPROC pfnCallback,
                          uintptr_t dwData);

uint32_t GetLastError();
void SetLastError(uint32_t uError);

} // extern "C"

namespace guestgl {

/** The window's title, class and whether it still exists. */
bool TestWindowExists(HWND hWnd);
void TestSetWindowStyle(HWND hWnd, uint32_t fStyle, uint32_t fExStyle);
void TestSetWindowTitle(HWND hWnd, const char *pszTitle);
/** The window's shape in window coordinates (null: none). */
void TestSetWindowShape(HWND hWnd, const RECT *paRects, uint32_t cRects);
/** Called (no lock held) after a top-level window was made, moved, resized, shown, hidden,
 *  reshaped or destroyed; null: none. */
void SetTopLevelChangeHook(void (*pfnChanged)());
/** Whether the theme library is installed, and whether a theme is on. */
void TestSetThemeLibrary(bool fInstalled);
bool TestThemeActive();
/** Every visual effect on and the given wallpaper path, as a fresh session has them. */
void TestResetEffects(const char *pszWallpaper);
/** Another program of the session uses the clipboard: puts text (its own window owns it),
 *  reads text (rendering a delayed format), or puts a registered format by name. */
void TestClipboardPutText(const std::u16string &text);
bool TestClipboardGetText(std::u16string &text);
void TestClipboardPutFormat(const char *pszName, const std::vector<uint8_t> &data);
/** The formats on the clipboard now, and how many of them are delayed. */
std::vector<uint32_t> TestClipboardFormats();
uint32_t TestClipboardDelayedCount();
/** How often the pointer was drawn again: a show count that reached 0 from below in the input
 *  state of the window under the pointer. */
uint32_t TestPointerRedraws();
/** The show count of the thread's own input state, and the attachments of input now. */
int TestShowCount(uint32_t idThread);
uint32_t TestInputAttachments();
/** Timers set on the window now. */
uint32_t TestTimerCount(HWND hWnd);

} // namespace guestgl
