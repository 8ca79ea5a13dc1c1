// The window system's process-wide state, shared by its parts (windows and regions, window
// procedures and messages, the clipboard). Everything is under the one lock.
#pragma once

#include <guestgl/winsys.h>
#include <guestgl/pixelformat.h>
#include <guestgl/winuser.h>

#include <condition_variable>
#include <deque>
#include <map>

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct GuestEvent;

struct GuestRegion
{
    std::vector<RECT> aRects;   // canonical
};

struct GuestWindow
{
    RECT rcClient;               // screen coordinates
    bool fShown;
    bool fHasSystemRegion;
    std::vector<RECT> aSystemRegion;
    int iPixelFormat;            // 0: none set
    PIXELFORMATDESCRIPTOR pfd;   // what SetPixelFormat was given
    // Windows a program created (CreateWindowExA); test windows have no procedure.
    std::string strClass = {};
    std::string strTitle = {};
    WNDPROC pfnProc = nullptr;
    HWND hParent = nullptr;
    uint64_t idThread = 0;       // the creating thread, whose queue gets the window's messages
    // What the top-level window list reports (toplevel.cpp).
    uint32_t fStyle = 0;         // WS_VISIBLE follows fShown
    uint32_t fExStyle = 0;
    bool fHasShape = false;
    std::vector<RECT> aShape = {};   // window coordinates, canonical
};

struct GuestDC
{
    HWND hWnd;                   // null once the window is gone
};

struct WinsysState
{
    std::mutex lock;
    std::set<HWND> windows;                        // alive
    std::vector<std::unique_ptr<GuestWindow>> all; // every window made: a handle never names another
    std::set<HDC> dcs;
    std::set<HRGN> regions;
    int cxScreen = 1024;
    int cyScreen = 768;
    uint32_t cSettingsChanged = 0;

    // Window procedures, queues and timers (winuser.cpp).
    std::condition_variable cvChanged;              // a message posted, an event set, a send answered
    std::map<std::string, WNDCLASSA> classes;
    std::map<std::string, std::string> classNames;  // the class names' storage
    std::map<std::string, uint32_t> registeredMessages;
    struct SentCall;
    struct QueuedMsg
    {
        MSG msg;
        std::shared_ptr<SentCall> pSent;           // a message sent from another thread
    };
    std::map<uint64_t, std::deque<QueuedMsg>> queues;
    std::set<uint64_t> threadQueues;                // threads that have a queue now
    struct Timer
    {
        HWND hWnd;
        uintptr_t id;
        uint32_t cMs;
        uint64_t msDue;
    };
    std::vector<Timer> timers;
    std::set<GuestEvent *> events;
    std::map<std::string, GuestEvent *> namedEvents;
    void (*pfnTopLevelChanged)() = nullptr;

    // A guest machine's other programs' top-level windows (desktop.cpp): stand-ins by desktop
    // id, those on the desktop at the last look.
    std::map<uint64_t, std::unique_ptr<GuestWindow>> mirrors;
    std::set<HWND> mirrorsShown;

    // The pointer (pointer.cpp).
    POINT ptCursor = { 0, 0 };
    std::map<uint64_t, int> showCounts;             // each thread's own input state
    std::map<uint64_t, uint64_t> inputAttached;     // thread -> the thread whose input it uses
    uint32_t cPointerRedraws = 0;
};

/** Tells the top-level change hook, when one is set, that the window list changed; made before
 *  the lock is taken, it calls the hook after the lock is released. */
struct WinsysChangeNotice
{
    WinsysChangeNotice() = default;
    WinsysChangeNotice(const WinsysChangeNotice &) = delete;
    WinsysChangeNotice &operator=(const WinsysChangeNotice &) = delete;
    ~WinsysChangeNotice();
};

WinsysState &winsys();
/** A window that exists now (the lock held). */
bool winsysKnownWindow(HWND h);

/** A guest machine's program publishes its visible top-level windows to the machine's desktop
 *  when they changed (nothing in any other program; without the lock). */
void winsysDesktopPublish();
/** The machine's other programs' top-level windows, as stand-ins (none in any other program;
 *  without the lock). */
std::vector<HWND> winsysDesktopOthers();
/** A stand-in of another program's window on the desktop at the last look (the lock held). */
bool winsysDesktopMirror(HWND h);
/** Starts (a guest machine's program only) or stops telling the top-level change hook of the
 *  other programs' changes. */
void winsysDesktopWatch(bool fWatch);

/** Sends a message to a window and waits up to cMs (INFINITE: no limit) for its thread's answer.
 *  False when the window is gone or the time ran out. */
bool winsysSend(HWND hWnd, uint32_t uMsg, uintptr_t wParam, intptr_t lParam, uint32_t cMs, intptr_t *piResult);
/** The window system's number of the calling thread. */
uint64_t winsysThread();
/** A thread ended: its input state goes, and every attachment to or from it (the lock held). */
void winsysInputGone(uint64_t idThread);
/** A window goes: as the clipboard's owner it renders what it still owes, then its delayed
 *  formats are dropped (called before WM_DESTROY, without the lock). */
void winsysClipboardWindowGone(HWND hWnd);
