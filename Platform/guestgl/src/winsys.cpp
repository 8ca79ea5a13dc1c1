// The guest window system stand-in: windows, device contexts and regions in one process-wide
// state under one lock. A region is kept in a canonical form (bands from top to bottom, spans
// from left to right, touching bands with equal spans merged), so equal regions compare equal
// rectangle by rectangle.
//
// Linux notes:
// - Windows have no frame: a window's rectangle is its client area, so MoveWindow places and
//   sizes the client area.
#include "winsys-state.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace {

bool winsysEmpty(const RECT &r)
{
    return r.right <= r.left || r.bottom <= r.top;
}

/** The canonical form of the cells that the predicate keeps, over the edges of both inputs. */
template <typename Keep>
std::vector<RECT> winsysCombine(const std::vector<RECT> &a, const std::vector<RECT> &b, Keep keep)
{
    std::vector<int32_t> xs, ys;
    for (auto const *pv : { &a, &b })
        for (RECT const &r : *pv)
        {
            xs.insert(xs.end(), { r.left, r.right });
            ys.insert(ys.end(), { r.top, r.bottom });
        }
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    auto const inside = [](const std::vector<RECT> &v, int32_t x, int32_t y) {
        for (RECT const &r : v)
            if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
                return true;
        return false;
    };

    std::vector<RECT> out;
    std::vector<std::pair<int32_t, int32_t>> prevSpans;
    size_t iPrevBand = 0;
    for (size_t j = 0; j + 1 < ys.size(); j++)
    {
        std::vector<std::pair<int32_t, int32_t>> spans;
        for (size_t i = 0; i + 1 < xs.size(); i++)
            if (keep(inside(a, xs[i], ys[j]), inside(b, xs[i], ys[j])))
            {
                if (!spans.empty() && spans.back().second == xs[i])
                    spans.back().second = xs[i + 1];
                else
                    spans.emplace_back(xs[i], xs[i + 1]);
            }
        // A band that continues the previous one with the same spans grows it.
        if (!spans.empty() && spans == prevSpans && !out.empty() && out.back().bottom == ys[j])
        {
            for (size_t k = iPrevBand; k < out.size(); k++)
                out[k].bottom = ys[j + 1];
            continue;
        }
        iPrevBand = out.size();
        for (auto const &s : spans)
            out.push_back(RECT{ s.first, ys[j], s.second, ys[j + 1] });
        prevSpans = spans;
    }
    return out;
}

std::vector<RECT> winsysNormal(const std::vector<RECT> &a)
{
    return winsysCombine(a, {}, [](bool fA, bool) { return fA; });
}

HRGN winsysRegion(std::vector<RECT> aRects)
{
    auto *pRgn = new GuestRegion{ std::move(aRects) };
    std::lock_guard<std::mutex> guard(winsys().lock);
    winsys().regions.insert(pRgn);
    return pRgn;
}

bool winsysKnownRegion(HRGN h)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    return h && winsys().regions.count(h);
}

int winsysComplexity(const GuestRegion &r)
{
    return r.aRects.empty() ? NULLREGION : r.aRects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

} // namespace

WinsysState &winsys()
{
    // Never destroyed: threads that end after the program's static objects still give up their
    // message queues here.
    static WinsysState &s = *new WinsysState;
    return s;
}

bool winsysKnownWindow(HWND h)
{
    return h && winsys().windows.count(h);
}

extern "C" {

HDC GetDC(HWND hWnd)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    if (!winsysKnownWindow(hWnd))
        return nullptr;
    auto *pDc = new GuestDC{ hWnd };
    winsys().dcs.insert(pDc);
    return pDc;
}

int ReleaseDC(HWND, HDC hDc)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    if (!winsys().dcs.erase(hDc))
        return 0;
    delete hDc;
    return 1;
}

HWND WindowFromDC(HDC hDc)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    return winsys().dcs.count(hDc) ? hDc->hWnd : nullptr;
}

BOOL GetClientRect(HWND hWnd, RECT *pRect)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    if (!winsysKnownWindow(hWnd) || !pRect)
        return 0;
    *pRect = RECT{ 0, 0, hWnd->rcClient.right - hWnd->rcClient.left, hWnd->rcClient.bottom - hWnd->rcClient.top };
    return 1;
}

BOOL ClientToScreen(HWND hWnd, POINT *pPoint)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    if (!winsysKnownWindow(hWnd) || !pPoint)
        return 0;
    pPoint->x += hWnd->rcClient.left;
    pPoint->y += hWnd->rcClient.top;
    return 1;
}

BOOL ScreenToClient(HWND hWnd, POINT *pPoint)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    if (!winsysKnownWindow(hWnd) || !pPoint)
        return 0;
    pPoint->x -= hWnd->rcClient.left;
    pPoint->y -= hWnd->rcClient.top;
    return 1;
}

BOOL IsWindowVisible(HWND hWnd)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    return winsysKnownWindow(hWnd) && hWnd->fShown;
}

BOOL MoveWindow(HWND hWnd, int x, int y, int cx, int cy, BOOL)
{
    {
        std::lock_guard<std::mutex> guard(winsys().lock);
        if (!winsysKnownWindow(hWnd))
            return 0;
        hWnd->rcClient = RECT{ x, y, x + cx, y + cy };
    }
    winsysDesktopPublish();
    return 1;
}

int GetRandomRgn(HDC hDc, HRGN hRgn, int iNum)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    if (iNum != SYSRGN || !winsys().dcs.count(hDc) || !winsys().regions.count(hRgn) || !hDc->hWnd)
        return -1;
    HWND const hWnd = hDc->hWnd;
    if (!hWnd->fShown)
        hRgn->aRects.clear();
    else if (hWnd->fHasSystemRegion)
        hRgn->aRects = winsysNormal(hWnd->aSystemRegion);
    else
        hRgn->aRects = winsysNormal({ hWnd->rcClient });
    return 1;
}

int GetSystemMetrics(int iIndex)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    return iIndex == SM_CXSCREEN ? winsys().cxScreen : iIndex == SM_CYSCREEN ? winsys().cyScreen : 0;
}

intptr_t SendMessageTimeoutA(HWND hWnd, uint32_t uMsg, uintptr_t wParam, intptr_t lParam, uint32_t, uint32_t cMs,
                            uintptr_t *pdwResult)
{
    if (pdwResult)
        *pdwResult = 0;
    if (hWnd == HWND_BROADCAST)
    {
        std::lock_guard<std::mutex> guard(winsys().lock);
        if (uMsg == WM_WININICHANGE)
            winsys().cSettingsChanged++;
        return 1;
    }
    intptr_t iResult = 0;
    if (!winsysSend(hWnd, uMsg, wParam, lParam, cMs, &iResult))
        return 0;
    if (pdwResult)
        *pdwResult = static_cast<uintptr_t>(iResult);
    return 1;
}

HRGN CreateRectRgn(int left, int top, int right, int bottom)
{
    RECT const r{ std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom) };
    return winsysRegion(winsysEmpty(r) ? std::vector<RECT>{} : std::vector<RECT>{ r });
}

int CombineRgn(HRGN hDest, HRGN hSrc1, HRGN hSrc2, int iMode)
{
    if (!winsysKnownRegion(hDest) || !winsysKnownRegion(hSrc1) || (iMode != RGN_COPY && !winsysKnownRegion(hSrc2)))
        return RGN_ERROR;
    std::vector<RECT> const a = hSrc1->aRects;
    std::vector<RECT> const b = iMode == RGN_COPY ? std::vector<RECT>{} : hSrc2->aRects;
    switch (iMode)
    {
        case RGN_AND: hDest->aRects = winsysCombine(a, b, [](bool x, bool y) { return x && y; }); break;
        case RGN_OR: hDest->aRects = winsysCombine(a, b, [](bool x, bool y) { return x || y; }); break;
        case RGN_XOR: hDest->aRects = winsysCombine(a, b, [](bool x, bool y) { return x != y; }); break;
        case RGN_DIFF: hDest->aRects = winsysCombine(a, b, [](bool x, bool y) { return x && !y; }); break;
        case RGN_COPY: hDest->aRects = a; break;
        default: return RGN_ERROR;
    }
    return winsysComplexity(*hDest);
}

BOOL EqualRgn(HRGN hRgn1, HRGN hRgn2)
{
    if (!winsysKnownRegion(hRgn1) || !winsysKnownRegion(hRgn2))
        return 0;
    auto const same = [](const RECT &x, const RECT &y) { return !std::memcmp(&x, &y, sizeof(RECT)); };
    return hRgn1->aRects.size() == hRgn2->aRects.size()
        && std::equal(hRgn1->aRects.begin(), hRgn1->aRects.end(), hRgn2->aRects.begin(), same);
}

int OffsetRgn(HRGN hRgn, int x, int y)
{
    if (!winsysKnownRegion(hRgn))
        return RGN_ERROR;
    for (RECT &r : hRgn->aRects)
        r = RECT{ r.left + x, r.top + y, r.right + x, r.bottom + y };
    return winsysComplexity(*hRgn);
}

uint32_t GetRegionData(HRGN hRgn, uint32_t cb, RGNDATA *pData)
{
    if (!winsysKnownRegion(hRgn))
        return 0;
    auto const cRects = static_cast<uint32_t>(hRgn->aRects.size());
    uint32_t const cbNeeded = static_cast<uint32_t>(sizeof(RGNDATAHEADER) + cRects * sizeof(RECT));
    if (!pData || cb < cbNeeded)
        return cbNeeded;
    RECT rcBound{};
    for (RECT const &r : hRgn->aRects)
        rcBound = &r == &hRgn->aRects.front()
                      ? r
                      : RECT{ std::min(rcBound.left, r.left), std::min(rcBound.top, r.top),
                              std::max(rcBound.right, r.right), std::max(rcBound.bottom, r.bottom) };
    pData->rdh = RGNDATAHEADER{ sizeof(RGNDATAHEADER), RDH_RECTANGLES, cRects, cRects * 16, rcBound };
    if (cRects)
        std::memcpy(pData->Buffer, hRgn->aRects.data(), cRects * sizeof(RECT));
    return cbNeeded;
}

BOOL DeleteObject(void *hObject)
{
    auto *pRgn = static_cast<HRGN>(hObject);
    {
        std::lock_guard<std::mutex> guard(winsys().lock);
        if (!winsys().regions.erase(pRgn))
            return 0;
    }
    delete pRgn;
    return 1;
}

int GetPixelFormat(HDC hDc)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    HWND hWnd = winsys().dcs.count(hDc) ? hDc->hWnd : nullptr;
    return hWnd && winsysKnownWindow(hWnd) ? hWnd->iPixelFormat : 0;
}

BOOL SetPixelFormat(HDC hDc, int iFormat, const PIXELFORMATDESCRIPTOR *pPfd)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    HWND hWnd = winsys().dcs.count(hDc) ? hDc->hWnd : nullptr;
    if (!hWnd || !winsysKnownWindow(hWnd) || iFormat < 1 || !pPfd)
        return 0;
    hWnd->iPixelFormat = iFormat;
    hWnd->pfd = *pPfd;
    return 1;
}

int DescribePixelFormat(HDC hDc, int iFormat, uint32_t cb, PIXELFORMATDESCRIPTOR *pPfd)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    HWND hWnd = winsys().dcs.count(hDc) ? hDc->hWnd : nullptr;
    if (!hWnd || !winsysKnownWindow(hWnd) || !hWnd->iPixelFormat || iFormat != hWnd->iPixelFormat)
        return 0;
    if (pPfd && cb >= sizeof(*pPfd))
        *pPfd = hWnd->pfd;
    return hWnd->iPixelFormat;
}

} // extern "C"

namespace guestgl {

HWND TestCreateWindow(int x, int y, int w, int h, bool fShown)
{
    WinsysChangeNotice const notice;
    std::lock_guard<std::mutex> guard(winsys().lock);
    auto pWnd = std::make_unique<GuestWindow>();
    pWnd->rcClient = RECT{ x, y, x + w, y + h };
    pWnd->fShown = fShown;
    winsys().all.push_back(std::move(pWnd));
    winsys().windows.insert(winsys().all.back().get());
    return winsys().all.back().get();
}

void TestMoveWindow(HWND hWnd, int x, int y)
{
    WinsysChangeNotice const notice;
    std::lock_guard<std::mutex> guard(winsys().lock);
    RECT &r = hWnd->rcClient;
    r = RECT{ x, y, x + (r.right - r.left), y + (r.bottom - r.top) };
}

void TestResizeWindow(HWND hWnd, int w, int h)
{
    WinsysChangeNotice const notice;
    std::lock_guard<std::mutex> guard(winsys().lock);
    hWnd->rcClient.right = hWnd->rcClient.left + w;
    hWnd->rcClient.bottom = hWnd->rcClient.top + h;
}

void TestShowWindow(HWND hWnd, bool fShown)
{
    WinsysChangeNotice const notice;
    std::lock_guard<std::mutex> guard(winsys().lock);
    hWnd->fShown = fShown;
}

void TestSetSystemRegion(HWND hWnd, const RECT *paRects, uint32_t cRects)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    hWnd->fHasSystemRegion = true;
    hWnd->aSystemRegion.assign(paRects, paRects + cRects);
}

void TestDestroyWindow(HWND hWnd)
{
    WinsysChangeNotice const notice;
    std::lock_guard<std::mutex> guard(winsys().lock);
    if (!winsys().windows.erase(hWnd))
        return;
    for (HDC hDc : winsys().dcs)
        if (hDc->hWnd == hWnd)
            hDc->hWnd = nullptr;
}

void TestSetScreenSize(int cx, int cy)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    winsys().cxScreen = cx;
    winsys().cyScreen = cy;
}

uint32_t TestSettingsChangedCount()
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    return winsys().cSettingsChanged;
}

uint32_t TestRegionCount()
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    return static_cast<uint32_t>(winsys().regions.size());
}

} // namespace guestgl
