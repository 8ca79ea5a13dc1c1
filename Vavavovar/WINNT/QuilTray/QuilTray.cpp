// The tray's frame: the single-instance check, the tool window and its procedure, the
// notification icon, the hook notify event, the component table with its start and stop
// order, the main loop, the host version check timer and the facility status reports.
//
// Linux notes:
// - The single-instance mutex "QuilTray" is the user's named mutex; a holder that ends
//   releases it, so a tray that crashed does not lock the session out.
// - The hook notify event is a named event of the session's window system, open to this
//   user only (no null access list, no low-integrity label).
// - The guest driver is opened through the guest library's start; a failure of it is the
//   missing driver.
#include "QuilTray.h"
#include "QuilDispIf.h"

#include <QuilGuestR3Lib/QuglR3Lib.h>
#include <win/named-mutex.h>
#include <winshell/notify-icon.h>

#include <rt/buildconfig.h>
#include <rt/err.h>
#include <rt/initterm.h>
#include <rt/log.h>
#include <rt/format.h>
#include <rt/string.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

QuilTrayStopEvent::QuilTrayStopEvent() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

QuilTrayStopEvent::~QuilTrayStopEvent()
{
    if (m_fd >= 0)
        close(m_fd);
}

void QuilTrayStopEvent::set()
{
    uint64_t const u = 1;
    if (write(m_fd, &u, sizeof(u)) < 0)
        return;   // the counter is already readable
}

bool QuilTrayStopEvent::isSet() const
{
    return wait(0);
}

bool QuilTrayStopEvent::wait(uint32_t cMs) const
{
    pollfd pfd{ m_fd, POLLIN, 0 };
    int const cMsPoll = cMs == INFINITE ? -1 : static_cast<int>(cMs);
    int rc;
    do
        rc = poll(&pfd, 1, cMsPoll);
    while (rc < 0 && errno == EINTR);
    return rc > 0;
}

namespace {

QuilTrayComponent const g_aComponents[] = {
    { "Display", quilTrayDisplayInit, quilTrayDisplayThread, quilTrayDisplayDestroy },
    { "Shared Clipboard", quilTrayClipboardInit, quilTrayClipboardThread, quilTrayClipboardDestroy },
    { "Seamless Windows", quilTraySeamlessInit, quilTraySeamlessThread, quilTraySeamlessDestroy },
    { "QRDP", quilTrayQrdpInit, quilTrayQrdpThread, quilTrayQrdpDestroy },
    { "IPC", quilTrayIpcInit, quilTrayIpcThread, quilTrayIpcDestroy },
    { nullptr, nullptr, nullptr, nullptr },
};

struct TrayRunning
{
    std::thread thread;
    void *pInstance = nullptr;
    bool fStarted = false;
};

struct TrayState
{
    QuilTrayOptions options;
    HINSTANCE hInstance = nullptr;
    HWND hToolWnd = nullptr;
    HANDLE hQuit = nullptr;
    HANDLE hHookNotify = nullptr;
    NOTIFYICONDATAA icon{};
    uint32_t uTaskbarCreated = 0;
};

TrayState g_tray;
std::atomic<bool> g_fQuitAsked{ false };
std::atomic<HANDLE> g_hQuit{ nullptr };   // the quit event while the main routine runs
char g_chInstance;   // the module's instance handle points here

constexpr const char *kszToolClass = "QuilTrayToolWndClass";
constexpr const char *kszToolTitle = "QuilTrayToolWnd";

/** The tray's own icon: a 16 x 16 slate square with a light frame. */
void trayAddIconResource(HINSTANCE hInstance)
{
    uint32_t au[16 * 16];
    for (uint32_t y = 0; y < 16; y++)
        for (uint32_t x = 0; x < 16; x++)
            au[y * 16 + x] = x == 0 || y == 0 || x == 15 || y == 15 ? 0xFFE0E6F0 : 0xFF3A4A60;
    winshell::AddIconResource(hInstance, QUILTRAY_ICON_RESOURCE, au, 16, 16);
}

int trayAddIcon()
{
    HICON const hIcon = LoadIconA(g_tray.hInstance, QUILTRAY_ICON_RESOURCE);
    if (!hIcon)
        return VERR_FILE_NOT_FOUND;
    NOTIFYICONDATAA &nid = g_tray.icon;
    std::memset(&nid, 0, sizeof(nid));
    nid.cbSize = NOTIFYICONDATAA_V1_SIZE;
    nid.hWnd = g_tray.hToolWnd;
    nid.uID = QUILTRAY_ICON_ID;
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = QUILTRAY_ICON_MESSAGE;
    nid.hIcon = hIcon;
    RTStrPrintf(nid.szTip, sizeof(nid.szTip), "%s Duver Edorazuvi %d.%d.%dr%d", "Zelt", 4, 1, 0, 38065);
    int rc = VINF_SUCCESS;
    if (!Shell_NotifyIconA(NIM_ADD, &nid))
    {
        std::memset(&nid, 0, sizeof(nid));
        rc = VERR_GENERAL_FAILURE;
    }
    DestroyIcon(hIcon);
    return rc;
}

void trayRemoveIcon()
{
    if (!g_tray.icon.cbSize)
        return;
    Shell_NotifyIconA(NIM_DELETE, &g_tray.icon);
    if (HWND hTray = FindWindowA("Shell_TrayWnd", nullptr))
        if (HWND hNotify = FindWindowExA(hTray, nullptr, "TrayNotifyWnd", nullptr))
            SendMessageA(hNotify, WM_PAINT, 0, 0);
    std::memset(&g_tray.icon, 0, sizeof(g_tray.icon));
}

intptr_t trayToolWndProc(HWND hWnd, uint32_t uMsg, uintptr_t wParam, intptr_t lParam)
{
    switch (uMsg)
    {
        case WM_CREATE:
            g_tray.uTaskbarCreated = RegisterWindowMessageA("TaskbarCreated");
            return 0;
        case WM_DESTROY:
            KillTimer(hWnd, QUILTRAY_TIMER_VERSION_CHECK);
            return 0;
        case WM_CLOSE:
            return 0;
        case WM_TIMER:
            if (wParam != QUILTRAY_TIMER_VERSION_CHECK)
                break;
            if (RT_SUCCESS(quilTrayCheckHostVersion()))
                KillTimer(hWnd, QUILTRAY_TIMER_VERSION_CHECK);
            return 0;
        case 0x2001:   // seamless mode on
            quilTraySeamlessOn();
            return 0;
        case 0x2002:   // seamless mode off
            quilTraySeamlessOff();
            return 0;
        case 0x2003:   // visible region check
            quilTraySeamlessCheckRegion();
            return 0;
        case QUILTRAY_ICON_MESSAGE:
            return 0;
        default:
            if (g_tray.uTaskbarCreated && uMsg == g_tray.uTaskbarCreated)
            {
                trayAddIcon();   // the shell was restarted
                return 0;
            }
            break;
    }
    return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

int trayCreateToolWindow()
{
    WNDCLASSA wc{};
    wc.style = CS_NOCLOSE;
    wc.lpfnWndProc = trayToolWndProc;
    wc.hInstance = g_tray.hInstance;
    wc.lpszClassName = kszToolClass;
    if (!RegisterClassA(&wc))
        return RTErrConvertFromWin32(GetLastError());
    g_tray.hToolWnd = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | WS_EX_TOPMOST, kszToolClass, kszToolTitle,
                                      WS_POPUPWINDOW, -200, -200, 100, 100, nullptr, nullptr, g_tray.hInstance, nullptr);
    if (!g_tray.hToolWnd)
    {
        int const rc = RTErrConvertFromWin32(GetLastError());
        UnregisterClassA(kszToolClass, g_tray.hInstance);
        return RT_FAILURE(rc) ? rc : VERR_NOT_SUPPORTED;
    }
    quilTrayCursorRefresh();
    return VINF_SUCCESS;
}

void trayDestroyToolWindow()
{
    if (g_tray.hToolWnd)
        DestroyWindow(g_tray.hToolWnd);
    g_tray.hToolWnd = nullptr;
    UnregisterClassA(kszToolClass, g_tray.hInstance);
}

int trayCreateHookNotifyEvent()
{
    if (g_tray.options.uOsMajor < 5)
        return VINF_SUCCESS;
    g_tray.hHookNotify = CreateEventA(nullptr, 0, 0, "Local\\QuilHookNotifyEvent");
    return g_tray.hHookNotify ? VINF_SUCCESS : RTErrConvertFromWin32(GetLastError());
}

void trayStopComponents(QuilTrayEnv &env, std::vector<TrayRunning> &running)
{
    env.pStop->set();
    QuglR3InterruptEventWaits();   // the workers' event waits end at once
    for (size_t i = 0; i < running.size(); i++)
    {
        if (!running[i].fStarted)
            continue;
        if (running[i].thread.joinable())
            running[i].thread.join();
        if (g_aComponents[i].pfnDestroy)
            g_aComponents[i].pfnDestroy(&env, running[i].pInstance);
        running[i].fStarted = false;
    }
}

int trayMainRoutine()
{
    g_tray.hQuit = CreateEventA(nullptr, 1, 0, nullptr);
    if (!g_tray.hQuit)
        return RTErrConvertFromWin32(GetLastError());
    g_hQuit = g_tray.hQuit;
    if (g_fQuitAsked)
        SetEvent(g_tray.hQuit);
    QuilTrayStopEvent stop;
    QuilTrayEnv env;
    env.hInstance = g_tray.hInstance;
    env.pStop = &stop;
    QuilDispIf dispIf;
    QuilDispIfInit(&dispIf, g_tray.options.uOsMajor);
    env.pDispIf = &dispIf;
    env.uOsMajor = g_tray.options.uOsMajor;
    int rc = stop.valid() ? VINF_SUCCESS : VERR_NOT_SUPPORTED;
    std::vector<TrayRunning> running(std::size(g_aComponents) - 1);
    if (RT_SUCCESS(rc))
    {
        for (size_t i = 0; g_aComponents[i].pszName; i++)
        {
            QuilTrayComponent const &c = g_aComponents[i];
            bool fStartThread = false;
            if (c.pfnInit && RT_FAILURE(c.pfnInit(&env, &running[i].pInstance, &fStartThread)))
                continue;
            if (c.pfnThread && fStartThread)
            {
                try
                {
                    running[i].thread = std::thread(c.pfnThread, running[i].pInstance);
                }
                catch (const std::system_error &)
                {
                    if (c.pfnDestroy)
                        c.pfnDestroy(&env, running[i].pInstance);
                    continue;
                }
            }
            running[i].fStarted = true;
        }
        rc = trayAddIcon();
    }
    if (RT_SUCCESS(rc))
    {
        if (g_tray.options.uOsMajor >= 5)
            SetTimer(g_tray.hToolWnd, QUILTRAY_TIMER_VERSION_CHECK, g_tray.options.cMsVersionCheck, nullptr);
        rc = quilTrayAutoMount();
    }
    if (RT_SUCCESS(rc))
    {
        QuglR3ReportAdditionsStatus(QUILTRAY_FACILITY, 50, 0);
        HANDLE const ahWait[2] = { g_tray.hQuit, g_tray.hHookNotify };
        uint32_t const cWait = g_tray.hHookNotify ? 2 : 1;
        for (;;)
        {
            uint32_t const uWait = MsgWaitForMultipleObjectsEx(cWait, ahWait, 500, QS_ALLINPUT, 0);
            if (uWait == WAIT_OBJECT_0)
                break;
            if (uWait == WAIT_OBJECT_0 + 1 && cWait == 2)
            {
                quilTraySeamlessCheckRegion();   // the hook library saw a window change
                continue;
            }
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            {
                if (msg.message == WM_QUIT)
                    SetEvent(g_tray.hQuit);
                else
                {
                    TranslateMessage(&msg);
                    DispatchMessageA(&msg);
                }
            }
        }
    }
    trayStopComponents(env, running);
    g_hQuit = nullptr;
    CloseHandle(g_tray.hQuit);
    g_tray.hQuit = nullptr;
    trayRemoveIcon();
    return rc;
}

} // namespace

void quilTrayCursorRefresh()
{
    POINT pt{};
    GetCursorPos(&pt);
    uint32_t const idWindowThread = GetWindowThreadProcessId(WindowFromPoint(pt), nullptr);
    uint32_t const idSelf = GetCurrentThreadId();
    bool const fAttached = idWindowThread != idSelf && AttachThreadInput(idSelf, idWindowThread, 1);
    ShowCursor(0);
    ShowCursor(1);
    if (fAttached)
        AttachThreadInput(idSelf, idWindowThread, 0);
}

HWND quilTrayToolWindow()
{
    return g_tray.hToolWnd;
}

HINSTANCE quilTrayInstance()
{
    return g_tray.hInstance;
}

void quilTrayRequestQuit()
{
    g_fQuitAsked = true;
    if (HANDLE const hQuit = g_hQuit)
        SetEvent(hQuit);
}

int quilTrayRun(const QuilTrayOptions &options)
{
    std::unique_ptr<win::NamedMutex> pMutex;
    if (RT_FAILURE(win::NamedMutex::create("QuilTray", pMutex)) || RT_FAILURE(pMutex->tryAcquire()))
        return 0;   // another tray runs in this session
    g_tray = TrayState();
    g_tray.options = options;
    RTLogBackdoorPrintf("QuilTray: %s r%s\n", RTBldCfgVersion(), RTBldCfgRevisionStr());
    int rc = RTR3Init();
    if (RT_SUCCESS(rc))
        rc = QuglR3Init();
    if (RT_FAILURE(rc))
    {
        RTLogBackdoorPrintf("QuilTray: Could not open Quillstone Duver Edorazuvi driver! Please install / start it first! "
                            "Error = %08X\n", static_cast<unsigned>(-rc));
        QuglR3Term();
        return 1;
    }
    g_tray.hInstance = &g_chInstance;
    trayAddIconResource(g_tray.hInstance);
    QuglR3ReportAdditionsStatus(QUILTRAY_FACILITY, 30, 0);
    rc = trayCreateToolWindow();
    if (RT_SUCCESS(rc))
    {
        rc = trayCreateHookNotifyEvent();
        if (RT_SUCCESS(rc))
        {
            rc = trayMainRoutine();
            if (RT_SUCCESS(rc))
                QuglR3ReportAdditionsStatus(QUILTRAY_FACILITY, 100, 0);
        }
        if (g_tray.hHookNotify)
            CloseHandle(g_tray.hHookNotify);
        g_tray.hHookNotify = nullptr;
        trayDestroyToolWindow();
    }
    if (RT_SUCCESS(rc))
        QuglR3ReportAdditionsStatus(QUILTRAY_FACILITY, 101, 0);
    else
    {
        RTLogBackdoorPrintf("QuilTray: Error while starting, rc=%Rrc\n", rc);
        QuglR3ReportAdditionsStatus(QUILTRAY_FACILITY, 800, 0);
    }
    RTLogBackdoorPrintf("QuilTray: Ended\n");
    QuglR3Term();
    g_fQuitAsked = false;
    pMutex->release();
    return RT_SUCCESS(rc) ? 0 : 1;
}
