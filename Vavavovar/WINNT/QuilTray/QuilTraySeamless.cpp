// The tray's Seamless Windows component: on the host's request it installs the hook library's
// hook, turns the screen saver off, and sends the union of the visible top-level windows to the
// display driver as a driver escape whenever that region changed.
//
// Linux notes:
// - The hook library is loaded by its bare name; the window system resolves such a name only in
//   the guest libraries' folder.
#include "QuilTray.h"
#include "QuilDispIf.h"

#include <QuilGuestR3Lib/QuglR3Lib.h>
#include <QuilDev/R3Requests.h>

#include <rt/err.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kuEscSetVisibleRegion = 0xABCD9001;   // QUILESC_SETVISIBLEREGION
constexpr uint32_t kfSeamlessCap = 1;
constexpr uint32_t kuMsgSeamlessOn = 0x2001;
constexpr uint32_t kuMsgSeamlessOff = 0x2002;
constexpr uint32_t kfHiddenOverlayStyle = WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS;   // 0x94000000
constexpr uint32_t kfHiddenOverlayExStyle = WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | WS_EX_TOPMOST;

struct SeamlessContext
{
    const QuilTrayEnv *pEnv = nullptr;
    HMODULE hHookLib = nullptr;
    int (*pfnInstallHook)(HMODULE) = nullptr;
    int (*pfnRemoveHook)() = nullptr;
    std::vector<uint8_t> lastRecord;   ///< head and region data; empty: nothing sent yet
    bool fScreenSaverWasActive = false;   ///< the worker's: the setting before seamless mode began
    bool fOn = false;                     ///< the worker's: the host's last request was mode 1
};

SeamlessContext g_seamless;

BOOL seamlessAddWindow(HWND hWnd, intptr_t lParam)
{
    auto *phRgn = reinterpret_cast<HRGN *>(lParam);
    uint32_t const fStyle = static_cast<uint32_t>(GetWindowLongA(hWnd, GWL_STYLE));
    RECT rc;
    if (!(fStyle & WS_VISIBLE) || (fStyle & WS_CHILD) || !GetWindowRect(hWnd, &rc))
        return 1;
    char szTitle[256];
    GetWindowTextA(hWnd, szTitle, sizeof(szTitle));
    uint32_t const fExStyle = static_cast<uint32_t>(GetWindowLongA(hWnd, GWL_EXSTYLE));
    if (!szTitle[0] && fStyle == kfHiddenOverlayStyle && fExStyle == kfHiddenOverlayExStyle)
        return 1;
    if (std::strcmp(szTitle, "Program Manager") == 0)
        return 1;
    HRGN hWndRgn = CreateRectRgn(0, 0, 0, 0);
    if (GetWindowRgn(hWnd, hWndRgn) != RGN_ERROR)
        OffsetRgn(hWndRgn, rc.left, rc.top);
    else
    {
        DeleteObject(hWndRgn);
        hWndRgn = CreateRectRgn(rc.left, rc.top, rc.right, rc.bottom);
    }
    if (!*phRgn)
        *phRgn = hWndRgn;
    else
    {
        CombineRgn(*phRgn, *phRgn, hWndRgn, RGN_OR);
        DeleteObject(hWndRgn);
    }
    return 1;
}

} // namespace

void quilTraySeamlessCheckRegion()
{
    SeamlessContext &ctx = g_seamless;
    if (!ctx.pEnv)
        return;
    HRGN hRgn = nullptr;
    EnumWindows(seamlessAddWindow, reinterpret_cast<intptr_t>(&hRgn));
    if (!hRgn)
        return;   // no window: the host keeps the region it has
    uint32_t const cbData = GetRegionData(hRgn, 0, nullptr);
    std::vector<uint8_t> record(sizeof(QuilDispIfEscapeHead) + cbData);
    QuilDispIfEscapeHead const head{ kuEscSetVisibleRegion, 0 };
    std::memcpy(record.data(), &head, sizeof(head));
    uint32_t const cbWritten =
        cbData ? GetRegionData(hRgn, cbData, reinterpret_cast<RGNDATA *>(record.data() + sizeof(head))) : 0;
    DeleteObject(hRgn);
    if (cbWritten == 0)
        return;
    // The previous record's size is its header's size plus its buffer's: compare those, then
    // the bytes.
    if (!ctx.lastRecord.empty())
    {
        auto const *pOld = reinterpret_cast<const RGNDATAHEADER *>(ctx.lastRecord.data() + sizeof(head));
        if (pOld->dwSize + pOld->nRgnSize == cbWritten && ctx.lastRecord.size() == record.size()
            && std::memcmp(ctx.lastRecord.data(), record.data(), record.size()) == 0)
            return;
    }
    if (ctx.pEnv->pDispIf)
        QuilDispIfEscape(ctx.pEnv->pDispIf, reinterpret_cast<const QuilDispIfEscapeHead *>(record.data()), cbWritten);
    ctx.lastRecord = std::move(record);   // kept even when the escape failed
}

void quilTraySeamlessOn()
{
    SeamlessContext &ctx = g_seamless;
    if (!ctx.pfnInstallHook)
        return;
    quilTraySeamlessCheckRegion();
    ctx.pfnInstallHook(ctx.hHookLib);
}

void quilTraySeamlessOff()
{
    SeamlessContext &ctx = g_seamless;
    if (ctx.pfnRemoveHook)
        ctx.pfnRemoveHook();
    ctx.lastRecord.clear();
}

int quilTraySeamlessInit(const QuilTrayEnv *pEnv, void **ppInstance, bool *pfStartThread)
{
    g_seamless = SeamlessContext();
    if (pEnv->uOsMajor <= 4)
        return VERR_NOT_SUPPORTED;
    HMODULE const hLib = LoadLibraryA("QuilHook.dll");
    if (!hLib)
    {
        uint32_t const uErr = GetLastError();
        return uErr ? RTErrConvertFromWin32(uErr) : VERR_FILE_NOT_FOUND;
    }
    g_seamless.hHookLib = hLib;
    g_seamless.pfnInstallHook = reinterpret_cast<int (*)(HMODULE)>(GetProcAddress(hLib, "QuilInstallHook"));
    g_seamless.pfnRemoveHook = reinterpret_cast<int (*)()>(GetProcAddress(hLib, "QuilRemoveHook"));
    int const rc = QuglR3SetGuestCaps(kfSeamlessCap, 0);
    if (RT_FAILURE(rc))
    {
        FreeLibrary(hLib);
        g_seamless = SeamlessContext();
        return rc;
    }
    g_seamless.pEnv = pEnv;
    *pfStartThread = true;
    *ppInstance = &g_seamless;
    return VINF_SUCCESS;
}

int quilTraySeamlessThread(void *pInstance)
{
    SeamlessContext &ctx = *static_cast<SeamlessContext *>(pInstance);
    QuilTrayStopEvent const &stop = *ctx.pEnv->pStop;
    if (RT_FAILURE(QuglR3CtlFilterMask(VMMDEV_EVENT_SEAMLESS_CHANGE, 0)))
        return VERR_GENERAL_FAILURE;
    for (;;)
    {
        uint32_t fEvents = 0;
        if (RT_FAILURE(QuglR3WaitEvent(VMMDEV_EVENT_SEAMLESS_CHANGE, 5000, &fEvents)))
        {
            if (stop.wait(10))
                break;
            continue;
        }
        if (stop.isSet())
            break;
        if (!(fEvents & VMMDEV_EVENT_SEAMLESS_CHANGE))
            continue;
        uint32_t uMode = 0;
        bool fFetched = false;
        while (!fFetched)
        {
            VMMDevReqHeader *pReq = nullptr;
            int rc = QuglR3GRAlloc(&pReq, sizeof(VMMDevReqSeamlessChange), VMMREQ_SEAMLESS_CHANGE_QUERY);
            if (RT_SUCCESS(rc))
            {
                auto *p = reinterpret_cast<VMMDevReqSeamlessChange *>(pReq);
                p->uEventAck = VMMDEV_EVENT_SEAMLESS_CHANGE;
                rc = QuglR3GRPerform(pReq);
                uMode = p->uMode;
                QuglR3GRFree(pReq);
            }
            fFetched = RT_SUCCESS(rc);
            if (!fFetched && stop.wait(50))
                break;
        }
        if (!fFetched)
            break;
        if (uMode == 0)
        {
            if (ctx.fOn && ctx.fScreenSaverWasActive)
                SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, 1, nullptr, 0);
            ctx.fOn = false;
            PostMessageA(quilTrayToolWindow(), kuMsgSeamlessOff, 0, 0);
        }
        else if (uMode == 1)
        {
            // A repeated on request keeps the setting saved when seamless mode began.
            if (!ctx.fOn)
            {
                BOOL fActive = 0;
                SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &fActive, 0);
                ctx.fScreenSaverWasActive = fActive != 0;
            }
            ctx.fOn = true;
            SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, 0, nullptr, 0);
            PostMessageA(quilTrayToolWindow(), kuMsgSeamlessOn, 0, 0);
        }
        // Mode 2 (host windows) is not ours to act on.
    }
    QuglR3CtlFilterMask(0, VMMDEV_EVENT_SEAMLESS_CHANGE);
    return VINF_SUCCESS;
}

void quilTraySeamlessDestroy(const QuilTrayEnv *, void *pInstance)
{
    auto &ctx = *static_cast<SeamlessContext *>(pInstance);
    QuglR3SetGuestCaps(0, kfSeamlessCap);
    if (ctx.pfnRemoveHook)
        ctx.pfnRemoveHook();
    if (ctx.hHookLib)
        FreeLibrary(ctx.hHookLib);
    ctx = SeamlessContext();
}
