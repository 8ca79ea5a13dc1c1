// The top-level windows as a window-list reader sees them: the list, styles, titles, window
// rectangles and shapes, and the hook told after the list changed. On a guest machine the list
// has the machine's other programs' windows too.
//
// Linux notes:
// - Windows have no frame: the window rectangle is the client area.
#include "winsys-state.h"

#include <algorithm>
#include <cstring>
#include <vector>

WinsysChangeNotice::~WinsysChangeNotice()
{
    winsysDesktopPublish();
    void (*pfnChanged)();
    {
        std::lock_guard<std::mutex> guard(winsys().lock);
        pfnChanged = winsys().pfnTopLevelChanged;
    }
    if (pfnChanged)
        pfnChanged();
}

namespace {

/** A window of the program's, or another program's on a guest machine's desktop (the lock
 *  held). */
bool toplevelListed(HWND hWnd)
{
    return winsysKnownWindow(hWnd) || winsysDesktopMirror(hWnd);
}

int toplevelRegionType(const std::vector<RECT> &aRects)
{
    return aRects.empty() ? NULLREGION : aRects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

} // namespace

extern "C" {

BOOL EnumWindows(WNDENUMPROC pfnEnum, intptr_t lParam)
{
    if (!pfnEnum)
        return 0;
    std::vector<HWND> aWindows;
    {
        std::lock_guard<std::mutex> guard(winsys().lock);
        for (auto const &pWnd : winsys().all)
            if (winsys().windows.count(pWnd.get()) && !pWnd->hParent)
                aWindows.push_back(pWnd.get());
    }
    // A guest machine's other programs' windows after the program's own.
    std::vector<HWND> const aOthers = winsysDesktopOthers();
    aWindows.insert(aWindows.end(), aOthers.begin(), aOthers.end());
    for (HWND hWnd : aWindows)
        if (!pfnEnum(hWnd, lParam))
            break;
    return 1;
}

int32_t GetWindowLongA(HWND hWnd, int iIndex)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    if (!toplevelListed(hWnd))
        return 0;
    uint32_t u = 0;
    if (iIndex == GWL_STYLE)
        u = (hWnd->fStyle & ~WS_VISIBLE) | (hWnd->fShown ? WS_VISIBLE : 0) | (hWnd->hParent ? WS_CHILD : 0);
    else if (iIndex == GWL_EXSTYLE)
        u = hWnd->fExStyle;
    return static_cast<int32_t>(u);
}

BOOL GetWindowRect(HWND hWnd, RECT *pRect)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    if (!pRect || !toplevelListed(hWnd))
        return 0;
    *pRect = hWnd->rcClient;
    return 1;
}

int GetWindowTextA(HWND hWnd, char *pszText, int cchMax)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    if (!pszText || cchMax <= 0)
        return 0;
    pszText[0] = '\0';
    if (!toplevelListed(hWnd))
        return 0;
    size_t const cch = std::min<size_t>(hWnd->strTitle.size(), static_cast<size_t>(cchMax) - 1);
    std::memcpy(pszText, hWnd->strTitle.data(), cch);
    pszText[cch] = '\0';
    return static_cast<int>(cch);
}

int GetWindowRgn(HWND hWnd, HRGN hRgn)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    if (!toplevelListed(hWnd) || !hWnd->fHasShape || !winsys().regions.count(hRgn))
        return RGN_ERROR;
    hRgn->aRects = hWnd->aShape;
    return toplevelRegionType(hRgn->aRects);
}

} // extern "C"

namespace guestgl {

void TestSetWindowStyle(HWND hWnd, uint32_t fStyle, uint32_t fExStyle)
{
    WinsysChangeNotice const notice;
    std::lock_guard<std::mutex> guard(winsys().lock);
    hWnd->fStyle = fStyle;
    hWnd->fExStyle = fExStyle;
}

void TestSetWindowTitle(HWND hWnd, const char *pszTitle)
{
    std::lock_guard<std::mutex> guard(winsys().lock);
    hWnd->strTitle = pszTitle ? pszTitle : "";
}

void TestSetWindowShape(HWND hWnd, const RECT *paRects, uint32_t cRects)
{
    WinsysChangeNotice const notice;
    // The shape in the region's own (canonical) form.
    HRGN const hShape = paRects ? CreateRectRgn(0, 0, 0, 0) : nullptr;
    for (uint32_t i = 0; hShape && i < cRects; i++)
    {
        HRGN const hRect = CreateRectRgn(paRects[i].left, paRects[i].top, paRects[i].right, paRects[i].bottom);
        CombineRgn(hShape, hShape, hRect, RGN_OR);
        DeleteObject(hRect);
    }
    {
        std::lock_guard<std::mutex> guard(winsys().lock);
        hWnd->fHasShape = hShape != nullptr;
        hWnd->aShape = hShape ? hShape->aRects : std::vector<RECT>();
    }
    if (hShape)
        DeleteObject(hShape);
}

void SetTopLevelChangeHook(void (*pfnChanged)())
{
    {
        std::lock_guard<std::mutex> guard(winsys().lock);
        winsys().pfnTopLevelChanged = pfnChanged;
    }
    winsysDesktopWatch(pfnChanged != nullptr);
}

} // namespace guestgl
