// The desktop of a guest machine as one of its programs sees it: the program's visible top-level
// windows published to the machine as they change, the other programs' windows listed after its
// own (each a stand-in window that only the top-level queries answer for), and, while a
// top-level change hook is set, a watcher that tells it when another program's windows changed.
//
// Linux notes:
// - Each program of the machine is a process of its own with its own window system; the machine
//   keeps what each shows, as a guest's one window list would.
// - The watcher asks the machine for the desktop's generation every 200 ms.
#include "winsys-state.h"

#include <guestdev/guest-port.h>
#include <guestdev/machine-protocol.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

namespace {

namespace gm = guestdev::machine;

constexpr auto kWatchInterval = std::chrono::milliseconds(200);

struct DesktopState
{
    std::mutex lock;                            ///< publications one at a time, in order
    bool fPublished = false;
    std::vector<gm::DesktopWindow> published;   ///< what the machine has of this program's

    std::mutex watchLock;
    std::condition_variable cvWatch;
    std::thread watcher;
    bool fWatchStop = false;

    ~DesktopState() { StopWatcher(); }

    void StopWatcher()
    {
        std::unique_lock<std::mutex> guard(watchLock);
        if (!watcher.joinable())
            return;
        fWatchStop = true;
        cvWatch.notify_all();
        std::thread thread = std::move(watcher);
        guard.unlock();
        if (thread.get_id() != std::this_thread::get_id())
            thread.join();
        else
            thread.detach();   // the hook removed itself from the watcher's call
    }
};

DesktopState &desktop()
{
    static DesktopState s;
    return s;
}

bool sameWindow(const gm::DesktopWindow &a, const gm::DesktopWindow &b)
{
    return a.id == b.id && a.fStyle == b.fStyle && a.fExStyle == b.fExStyle
        && std::equal(std::begin(a.aRect), std::end(a.aRect), std::begin(b.aRect)) && a.title == b.title
        && a.fHasShape == b.fHasShape && a.shape == b.shape;
}

/** The program's visible top-level windows as the machine keeps them (the lock held). */
std::vector<gm::DesktopWindow> desktopOwnWindows()
{
    std::vector<gm::DesktopWindow> windows;
    for (auto const &pWnd : winsys().all)
    {
        HWND const hWnd = pWnd.get();
        if (!winsys().windows.count(hWnd) || hWnd->hParent || !hWnd->fShown || windows.size() >= gm::kMaxDesktopWindows)
            continue;
        gm::DesktopWindow window;
        window.id = reinterpret_cast<uintptr_t>(hWnd);
        window.fStyle = hWnd->fStyle | WS_VISIBLE;
        window.fExStyle = hWnd->fExStyle;
        window.aRect[0] = hWnd->rcClient.left;
        window.aRect[1] = hWnd->rcClient.top;
        window.aRect[2] = hWnd->rcClient.right;
        window.aRect[3] = hWnd->rcClient.bottom;
        window.title = hWnd->strTitle.substr(0, gm::kMaxDesktopTitle);
        window.fHasShape = hWnd->fHasShape && hWnd->aShape.size() <= gm::kMaxDesktopShapeRects;
        if (window.fHasShape)
            for (const RECT &r : hWnd->aShape)
                window.shape.insert(window.shape.end(), {r.left, r.top, r.right, r.bottom});
        windows.push_back(std::move(window));
    }
    return windows;
}

/** The desktop's generation; false without an answer. */
bool desktopGeneration(uint32_t *puGeneration)
{
    gm::Writer w;
    w.U32(gm::kDeskGeneration);
    std::vector<uint8_t> reply;
    if (!guestdev::PortMachineTransact(gm::kOpDesktop, w.Data(), &reply))
        return false;
    gm::Reader r(reply.data(), reply.size());
    return r.U32(puGeneration) && !r.Left();
}

void desktopWatch()
{
    DesktopState &s = desktop();
    uint32_t uSeen = 0;
    bool fSeen = desktopGeneration(&uSeen);
    std::unique_lock<std::mutex> guard(s.watchLock);
    while (!s.fWatchStop)
    {
        s.cvWatch.wait_for(guard, kWatchInterval, [&] { return s.fWatchStop; });
        if (s.fWatchStop)
            break;
        guard.unlock();
        uint32_t uNow = 0;
        bool const fNow = desktopGeneration(&uNow);
        if (fNow && (!fSeen || uNow != uSeen))
        {
            uSeen = uNow;
            fSeen = true;
            void (*pfnChanged)();
            {
                std::lock_guard<std::mutex> winsysGuard(winsys().lock);
                pfnChanged = winsys().pfnTopLevelChanged;
            }
            if (pfnChanged)
                pfnChanged();
        }
        guard.lock();
    }
}

} // namespace

void winsysDesktopPublish()
{
    if (!guestdev::PortMachineActive())
        return;
    DesktopState &s = desktop();
    std::lock_guard<std::mutex> guard(s.lock);
    std::vector<gm::DesktopWindow> windows;
    {
        std::lock_guard<std::mutex> winsysGuard(winsys().lock);
        windows = desktopOwnWindows();
    }
    if (s.fPublished && windows.size() == s.published.size()
        && std::equal(windows.begin(), windows.end(), s.published.begin(), sameWindow))
        return;
    gm::Writer w;
    w.U32(gm::kDeskPublish);
    std::vector<uint8_t> const list = gm::PackDesktopWindows(windows);
    w.Blob(list.data(), static_cast<uint32_t>(list.size()));
    std::vector<uint8_t> reply;
    if (guestdev::PortMachineTransact(gm::kOpDesktop, w.Data(), &reply))
    {
        s.published = std::move(windows);
        s.fPublished = true;
    }
}

std::vector<HWND> winsysDesktopOthers()
{
    if (!guestdev::PortMachineActive())
        return {};
    gm::Writer w;
    w.U32(gm::kDeskQuery);
    std::vector<uint8_t> reply, list;
    std::vector<gm::DesktopWindow> windows;
    if (!guestdev::PortMachineTransact(gm::kOpDesktop, w.Data(), &reply))
        return {};
    gm::Reader r(reply.data(), reply.size());
    uint32_t uGeneration = 0;
    if (!r.U32(&uGeneration) || !r.Blob(&list) || r.Left()
        || !gm::UnpackDesktopWindows(list, &windows, 16 * gm::kMaxDesktopWindows))
        return {};
    std::vector<HWND> handles;
    std::lock_guard<std::mutex> guard(winsys().lock);
    WinsysState &ws = winsys();
    // A stand-in is kept for good once made: a handle never names another window.
    ws.mirrorsShown.clear();
    for (const gm::DesktopWindow &window : windows)
    {
        std::unique_ptr<GuestWindow> &pWnd = ws.mirrors[window.id];
        if (!pWnd)
            pWnd = std::make_unique<GuestWindow>();
        pWnd->rcClient = RECT{window.aRect[0], window.aRect[1], window.aRect[2], window.aRect[3]};
        pWnd->fShown = (window.fStyle & WS_VISIBLE) != 0;
        pWnd->strTitle = window.title;
        pWnd->fStyle = window.fStyle;
        pWnd->fExStyle = window.fExStyle;
        pWnd->fHasShape = window.fHasShape != 0;
        pWnd->aShape.clear();
        for (size_t i = 0; i + 3 < window.shape.size(); i += 4)
            pWnd->aShape.push_back(RECT{window.shape[i], window.shape[i + 1], window.shape[i + 2], window.shape[i + 3]});
        ws.mirrorsShown.insert(pWnd.get());
        handles.push_back(pWnd.get());
    }
    return handles;
}

bool winsysDesktopMirror(HWND h)
{
    return h && winsys().mirrorsShown.count(h);
}

void winsysDesktopWatch(bool fWatch)
{
    DesktopState &s = desktop();
    if (!fWatch)
    {
        s.StopWatcher();
        return;
    }
    if (!guestdev::PortMachineActive())
        return;
    std::lock_guard<std::mutex> guard(s.watchLock);
    if (s.watcher.joinable())
        return;
    s.fWatchStop = false;
    s.watcher = std::thread(desktopWatch);
}
