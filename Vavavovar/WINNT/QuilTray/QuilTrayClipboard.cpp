// The tray's shared-clipboard component: a hidden window in the guest's clipboard-viewer chain
// announces the formats other guest programs put on the clipboard to the host's clipboard
// service, puts the host's formats on the guest clipboard for delayed rendering and fetches
// their data only when a guest program asks, and answers the host's requests for guest data.
// Shared formats: Unicode text (1), device-independent bitmaps (2) and "HTML Format" (4).
//
// Linux notes:
// - The worker's wait for the next host message ends when the components stop: a watcher
//   disconnects the worker's client, and the host completes the parked call.
#include "QuilTray.h"

#include <QuilGuestR3Lib/QuglR3Clipboard.h>

#include <rt/err.h>
#include <rt/log.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr uint32_t kFmtUnicodeText = 1;
constexpr uint32_t kFmtBitmap = 2;
constexpr uint32_t kFmtHtml = 4;
constexpr uint32_t kHostMsgQuit = 1;
constexpr uint32_t kHostMsgReadData = 2;
constexpr uint32_t kHostMsgFormats = 3;
constexpr uint32_t kWmHostFormats = WM_USER;
constexpr uint32_t kWmHostWantsData = WM_USER + 1;
constexpr uintptr_t kChainTimer = 0;
constexpr const char *kszClass = "QuilSharedClipboardClass";
constexpr const char *kszHtmlFormat = "HTML Format";
/** How often, and how far apart, the clipboard is tried while another program has it open. */
constexpr int kcClipOpenTries = 50;
constexpr int kcMsClipOpenRetry = 4;

struct ClipboardContext
{
    const QuilTrayEnv *pEnv = nullptr;
    /** The service's client: the worker replaces it when another client displaced it. */
    std::atomic<uint32_t> idClient{ 0 };
    bool fClassRegistered = false;
    HWND hWnd = nullptr;
    HWND hWndNextInChain = nullptr;
    uintptr_t idTimer = 0;
    bool fCbChainPingInProcess = false;
};

ClipboardContext g_clip;

void clipReset(ClipboardContext &ctx)
{
    ctx.pEnv = nullptr;
    ctx.idClient = 0;
    ctx.fClassRegistered = false;
    ctx.hWnd = nullptr;
    ctx.hWndNextInChain = nullptr;
    ctx.idTimer = 0;
    ctx.fCbChainPingInProcess = false;
}

/** Opens the clipboard, waiting a little while another program has it open (as it does for a
 *  moment when it puts something there): what the host or a program asks is then not dropped. */
bool clipOpen(HWND hWnd)
{
    for (int i = 0; i < kcClipOpenTries; i++)
    {
        if (OpenClipboard(hWnd))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(kcMsClipOpenRetry));
    }
    return false;
}

bool clipIsHtmlFormat(uint32_t uFormat)
{
    char szName[256];
    int const cch = GetClipboardFormatNameA(uFormat, szName, sizeof(szName));
    return cch > 0 && !std::strcmp(szName, kszHtmlFormat);
}

void clipAnnounceGuestFormats(ClipboardContext &ctx)
{
    if (!clipOpen(ctx.hWnd))
        return;
    uint32_t fFormats = 0;
    for (uint32_t uFormat = EnumClipboardFormats(0); uFormat; uFormat = EnumClipboardFormats(uFormat))
    {
        if (uFormat == CF_UNICODETEXT || uFormat == CF_TEXT)
            fFormats |= kFmtUnicodeText;
        else if (uFormat == CF_DIB || uFormat == CF_BITMAP)
            fFormats |= kFmtBitmap;
        else if (uFormat >= 0xC000 && clipIsHtmlFormat(uFormat))
            fFormats |= kFmtHtml;
    }
    CloseClipboard();
    QuglR3ClipboardReportFormats(ctx.idClient, fFormats);
}

void clipSendGuestData(ClipboardContext &ctx, uint32_t fFormats)
{
    bool fSent = false;
    if (clipOpen(ctx.hWnd))
    {
        uint32_t uFormat = 0, fBit = 0;
        if (fFormats & kFmtBitmap)
            uFormat = CF_DIB, fBit = kFmtBitmap;
        else if (fFormats & kFmtUnicodeText)
            uFormat = CF_UNICODETEXT, fBit = kFmtUnicodeText;
        else if (fFormats & kFmtHtml)
            uFormat = RegisterClipboardFormatA(kszHtmlFormat), fBit = kFmtHtml;
        HGLOBAL const hMem = uFormat ? GetClipboardData(uFormat) : nullptr;
        void *const pv = hMem ? GlobalLock(hMem) : nullptr;
        if (pv)
        {
            size_t cb = GlobalSize(hMem);
            if (fBit == kFmtUnicodeText)
            {
                // The text up to and including its terminator.
                auto const *pwsz = static_cast<const char16_t *>(pv);
                size_t const cchMax = cb / sizeof(char16_t);
                size_t cch = 0;
                while (cch < cchMax && pwsz[cch])
                    cch++;
                cb = std::min(cchMax, cch + 1) * sizeof(char16_t);
            }
            QuglR3ClipboardWriteData(ctx.idClient, fBit, pv, static_cast<uint32_t>(cb));
            GlobalUnlock(hMem);
            fSent = true;
        }
        CloseClipboard();
    }
    if (!fSent)
        QuglR3ClipboardWriteData(ctx.idClient, 0, nullptr, 0);
}

void clipFetchHostData(ClipboardContext &ctx, uint32_t uFormat)
{
    uint32_t fBit = 0;
    if (uFormat == CF_DIB)
        fBit = kFmtBitmap;
    else if (uFormat == CF_UNICODETEXT)
        fBit = kFmtUnicodeText;
    else if (uFormat >= 0xC000 && clipIsHtmlFormat(uFormat))
        fBit = kFmtHtml;
    if (!fBit)
    {
        EmptyClipboard();
        return;
    }
    uint32_t cbBuf = 4096;
    HGLOBAL hMem = GlobalAlloc(GMEM_DDESHARE | GMEM_MOVEABLE, cbBuf);
    void *pv = hMem ? GlobalLock(hMem) : nullptr;
    uint32_t cbActual = 0;
    int rc = pv ? QuglR3ClipboardReadData(ctx.idClient, fBit, pv, cbBuf, &cbActual) : VERR_NO_MEMORY;
    bool fOk = RT_SUCCESS(rc) && cbActual > 0;
    if (fOk && cbActual > cbBuf)
    {
        GlobalUnlock(hMem);
        cbBuf = cbActual;
        hMem = GlobalReAlloc(hMem, cbBuf, GMEM_DDESHARE | GMEM_MOVEABLE);
        pv = hMem ? GlobalLock(hMem) : nullptr;
        rc = pv ? QuglR3ClipboardReadData(ctx.idClient, fBit, pv, cbBuf, &cbActual) : VERR_NO_MEMORY;
        fOk = RT_SUCCESS(rc) && cbActual > 0 && cbActual <= cbBuf;
    }
    if (fOk && fBit == kFmtUnicodeText)
    {
        // Text must end within its data; the block keeps it up to its terminator.
        auto const *pwsz = static_cast<const char16_t *>(pv);
        size_t const cch = cbActual / sizeof(char16_t);
        size_t i = 0;
        while (i < cch && pwsz[i])
            i++;
        fOk = i < cch;
        if (fOk)
            cbActual = static_cast<uint32_t>((i + 1) * sizeof(char16_t));
    }
    if (fOk)
    {
        GlobalUnlock(hMem);
        HGLOBAL const hShrunk = GlobalReAlloc(hMem, cbActual, GMEM_DDESHARE | GMEM_MOVEABLE);
        if (hShrunk)
            hMem = hShrunk;
        fOk = SetClipboardData(uFormat, hMem) != nullptr;
        if (fOk)
            return;   // the clipboard took the block
    }
    if (hMem)
        GlobalFree(hMem);
    EmptyClipboard();
}

void clipChainPingAnswered(HWND, uint32_t, uintptr_t, intptr_t)
{
    g_clip.fCbChainPingInProcess = false;
}

intptr_t clipWndProc(HWND hWnd, uint32_t uMsg, uintptr_t wParam, intptr_t lParam)
{
    ClipboardContext &ctx = g_clip;
    switch (uMsg)
    {
        case WM_TIMER:
        {
            if (wParam != kChainTimer)
                break;
            HWND const hViewer = GetClipboardViewer();
            if (!hViewer || ctx.fCbChainPingInProcess)
            {
                ChangeClipboardChain(hWnd, ctx.hWndNextInChain);
                ctx.hWndNextInChain = SetClipboardViewer(hWnd);
            }
            ctx.fCbChainPingInProcess = true;
            if (HWND const hFirst = GetClipboardViewer())
                SendMessageCallbackA(hFirst, WM_CHANGECBCHAIN, reinterpret_cast<uintptr_t>(ctx.hWndNextInChain),
                                     reinterpret_cast<intptr_t>(ctx.hWndNextInChain), clipChainPingAnswered, 0);
            return 0;
        }
        case WM_DRAWCLIPBOARD:
            if (GetClipboardOwner() != hWnd)
                clipAnnounceGuestFormats(ctx);
            if (ctx.hWndNextInChain)
                SendMessageTimeoutA(ctx.hWndNextInChain, uMsg, wParam, lParam, SMTO_NORMAL, 5000, nullptr);
            return 0;
        case WM_CHANGECBCHAIN:
        {
            HWND const hRemoved = reinterpret_cast<HWND>(wParam);
            if (hRemoved == ctx.hWndNextInChain)
            {
                ctx.hWndNextInChain = reinterpret_cast<HWND>(lParam);
                return 0;
            }
            if (ctx.hWndNextInChain)
                SendMessageTimeoutA(ctx.hWndNextInChain, uMsg, wParam, lParam, SMTO_NORMAL, 5000, nullptr);
            return 0;
        }
        case kWmHostFormats:
        {
            uint32_t const fFormats = static_cast<uint32_t>(lParam);
            if (clipOpen(hWnd))
            {
                EmptyClipboard();
                if (fFormats & kFmtUnicodeText)
                    SetClipboardData(CF_UNICODETEXT, nullptr);
                if (fFormats & kFmtBitmap)
                    SetClipboardData(CF_DIB, nullptr);
                if (fFormats & kFmtHtml)
                    SetClipboardData(RegisterClipboardFormatA(kszHtmlFormat), nullptr);
                CloseClipboard();
            }
            return 0;
        }
        case kWmHostWantsData:
            clipSendGuestData(ctx, static_cast<uint32_t>(lParam));
            return 0;
        case WM_RENDERFORMAT:
            clipFetchHostData(ctx, static_cast<uint32_t>(wParam));
            return 0;
        case WM_RENDERALLFORMATS:
            if (clipOpen(hWnd))
            {
                EmptyClipboard();
                CloseClipboard();
            }
            return 0;
        case WM_CLOSE:
            return 0;
        default:
            break;
    }
    return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

int clipCreateWindow(ClipboardContext &ctx)
{
    WNDCLASSA wc{};
    wc.style = CS_NOCLOSE;
    wc.lpfnWndProc = clipWndProc;
    wc.hInstance = ctx.pEnv->hInstance;
    wc.hbrBackground = 2;
    wc.lpszClassName = kszClass;
    if (!RegisterClassA(&wc))
        return VERR_NOT_SUPPORTED;
    ctx.fClassRegistered = true;
    ctx.hWnd = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | WS_EX_TOPMOST, kszClass, kszClass, WS_POPUPWINDOW,
                               -200, -200, 100, 100, nullptr, nullptr, ctx.pEnv->hInstance, nullptr);
    if (!ctx.hWnd)
        return VERR_NOT_SUPPORTED;
    ctx.hWndNextInChain = SetClipboardViewer(ctx.hWnd);
    ctx.idTimer = SetTimer(ctx.hWnd, kChainTimer, 10000, nullptr);
    return VINF_SUCCESS;
}

void clipDestroyWindow(ClipboardContext &ctx)
{
    if (ctx.hWnd)
    {
        ChangeClipboardChain(ctx.hWnd, ctx.hWndNextInChain);
        if (ctx.idTimer)
            KillTimer(ctx.hWnd, kChainTimer);
        DestroyWindow(ctx.hWnd);
    }
    if (ctx.fClassRegistered)
        UnregisterClassA(kszClass, ctx.pEnv->hInstance);
}

} // namespace

int quilTrayClipboardInit(const QuilTrayEnv *pEnv, void **ppInstance, bool *pfStartThread)
{
    if (g_clip.pEnv)
        return VERR_NOT_SUPPORTED;
    clipReset(g_clip);
    g_clip.pEnv = pEnv;
    uint32_t idClient = 0;
    int rc = QuglR3ClipboardConnect(&idClient);
    g_clip.idClient = idClient;
    if (RT_SUCCESS(rc))
    {
        rc = clipCreateWindow(g_clip);
        if (RT_FAILURE(rc))
        {
            clipDestroyWindow(g_clip);
            QuglR3ClipboardDisconnect(g_clip.idClient);
        }
    }
    if (RT_FAILURE(rc))
    {
        clipReset(g_clip);
        return rc;
    }
    *ppInstance = &g_clip;
    *pfStartThread = true;
    return VINF_SUCCESS;
}

int quilTrayClipboardThread(void *pInstance)
{
    auto &ctx = *static_cast<ClipboardContext *>(pInstance);
    const QuilTrayStopEvent &stop = *ctx.pEnv->pStop;
    HWND const hWnd = ctx.hWnd;
    uint32_t idClient = ctx.idClient;
    // The stop disconnects the client; the host then completes the parked message request.
    std::atomic<bool> fDone{ false };
    std::thread watcher([&] {
        stop.wait(INFINITE);
        if (!fDone)
            QuglR3ClipboardDisconnect(ctx.idClient);
    });
    // Another guest program connected and the service, which serves one guest client, let ours
    // go: the session's clipboard is the tray's, so it connects again, a second later (one try a
    // second while the host refuses). False: the stop came.
    auto const fnConnectAgain = [&](int rcWhy) -> bool {
        if (RT_SUCCESS(rcWhy))
            RTLogBackdoorPrintf("QuilTray: another program took the shared clipboard; connecting again\n");
        else
            RTLogBackdoorPrintf("QuilTray: asking the shared clipboard for its next message failed with rc=%Rrc; connecting again\n",
                                rcWhy);
        QuglR3ClipboardDisconnect(idClient);
        bool fConnected = false;
        while (!fConnected && !stop.wait(1000))
        {
            uint32_t idNew = 0;
            fConnected = RT_SUCCESS(QuglR3ClipboardConnect(&idNew));
            if (fConnected)
            {
                idClient = idNew;
                ctx.idClient = idNew;
            }
        }
        return fConnected && !stop.isSet();   // (a client connected just as the stop came is disconnected below)
    };
    for (;;)
    {
        uint32_t uMsg = 0, fFormats = 0;
        int const rc = QuglR3ClipboardGetHostMsg(idClient, &uMsg, &fFormats);
        if (RT_FAILURE(rc))
        {
            if (rc == VERR_INTERRUPTED)
            {
                stop.wait(INFINITE);
                break;
            }
            // Let go while no request of ours was waiting: the quit was never told, and the
            // client is gone. A request that reaches the service finds it gone
            // (VERR_HGCM_INVALID_CLIENT_ID); one the host refuses before, as soon as the client
            // went, fails in the driver, which tells it apart from no other failure. Either way
            // asking again with this client would fail for ever: a new one replaces it (the old
            // one goes, should it still be there).
            if (!fnConnectAgain(rc))
                break;
            continue;
        }
        if (uMsg == kHostMsgQuit)
        {
            if (!fnConnectAgain(VINF_SUCCESS))
                break;
            continue;
        }
        if (uMsg == kHostMsgReadData)
            PostMessageA(hWnd, kWmHostWantsData, 0, static_cast<intptr_t>(fFormats));
        else if (uMsg == kHostMsgFormats)
            PostMessageA(hWnd, kWmHostFormats, 0, static_cast<intptr_t>(fFormats));
    }
    fDone = true;
    watcher.join();
    return 0;
}

void quilTrayClipboardDestroy(const QuilTrayEnv *, void *pInstance)
{
    auto &ctx = *static_cast<ClipboardContext *>(pInstance);
    clipDestroyWindow(ctx);
    QuglR3ClipboardDisconnect(ctx.idClient);
    clipReset(ctx);
}
