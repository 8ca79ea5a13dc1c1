// The windows and contexts the driver tracks, mirrored into the head unit: creation, the
// deciding bind, presentation, destruction, and the refresh of a window's size, position, shown
// state and visible region. The window table's lock always comes before the context table's.
#include "stub.h"

#include "cr_error.h"
#include "cr_mem.h"
#include "cr_string.h"

#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr GLenum kCtxWindowSizeTarget = 0x8B06;
constexpr GLenum kCtxIntType = 0x1404;

SPUDispatchTable &ctxUnit()
{
    return stub.spu->dispatch_table;
}

/** The name as kept in a record: empty for null, at most 999 characters. */
void ctxSetName(char (&szName)[STUB_NAME_SIZE], const char *pszName)
{
    szName[0] = '\0';
    if (pszName)
    {
        std::strncpy(szName, pszName, STUB_NAME_SIZE - 1);
        szName[STUB_NAME_SIZE - 1] = '\0';
    }
}

void ctxFree(void *pv)
{
    crFree(pv);
}

/** The native window number MakeCurrent gets: none for a window made by crWindowCreate. */
GLint ctxNativeWindow(const StubWindow *window)
{
    auto const n = static_cast<GLint>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window->hdc)));
    return n == window->spuWindow ? 0 : n;
}

/** The unit window of a window bound for the first time. */
void ctxMakeUnitWindow(StubWindow *window, const StubContext *context)
{
    window->spuWindow = ctxUnit().WindowCreate(window->name, static_cast<GLint>(context->visBits));
    window->clientID = ctxUnit().QuilPackGetInjectID();
}

StubWindow *ctxWindow(GLint key)
{
    return stub.windowTable ? static_cast<StubWindow *>(crHashtableSearch(stub.windowTable, static_cast<uint32_t>(key)))
                            : nullptr;
}

bool ctxPushWindowGeometry(StubWindow *window, bool fForce)
{
    int32_t x = window->x, y = window->y;
    uint32_t cx = 0, cy = 0;
    stubQueryWindowRect(window, &x, &y, &cx, &cy);
    if (!cx || !cy)
        return false;
    bool fSent = false;
    if (fForce || cx != window->width || cy != window->height)
    {
        crDebug("Dispatched WindowSize (%i)", window->spuWindow);
        ctxUnit().WindowSize(window->spuWindow, static_cast<GLint>(cx), static_cast<GLint>(cy));
        window->width = cx;
        window->height = cy;
        fSent = true;
    }
    if (fForce || x != window->x || y != window->y)
    {
        crDebug("Dispatched WindowPosition (%i)", window->spuWindow);
        ctxUnit().WindowPosition(window->spuWindow, x, y);
        window->x = x;
        window->y = y;
        fSent = true;
    }
    return fSent;
}

bool ctxPollVisibleRegion(StubWindow *window)
{
    if (!window->hWnd)
        return false;
    if (!stubWindowDCValid(window))
    {
        crWarning("Window(%i) DC is no longer valid", window->spuWindow);
        return false;
    }
    HRGN hRgn = CreateRectRgn(0, 0, 0, 0);
    int const iRet = GetRandomRgn(window->hdc, hRgn, SYSRGN);
    if (iRet != 1)
    {
        crWarning("GetRandomRgn returned (%d) instead of (1), VisibleRegions update failed", iRet);
        DeleteObject(hRgn);
        return false;
    }
    POINT pt{ 0, 0 };
    ScreenToClient(window->hWnd, &pt);
    OffsetRgn(hRgn, pt.x, pt.y);
    if (window->visibleRegion != kStubNoRegion && EqualRgn(hRgn, window->visibleRegion))
    {
        DeleteObject(hRgn);
        return false;
    }
    if (window->visibleRegion != kStubNoRegion)
        DeleteObject(window->visibleRegion);
    window->visibleRegion = hRgn;
    stubSendVisibleRegion(window);
    return true;
}

void ctxRefreshOwnedWindowCB(unsigned int, void *pvData, void *pvUser)
{
    auto *window = static_cast<StubWindow *>(pvData);
    auto *pDead = static_cast<std::vector<HWND> *>(pvUser);
    StubContext *current = stub.currentContext;
    if (window->type != VONNET || window->owner != current || window == current->currentWindow)
        return;
    if (!stubWindowDCValid(window))
        pDead->push_back(window->hWnd);
    else
        stubRefreshWindow(window, false);
}

/** The windows a context owns, by key. A window made by crWindowCreate has no native window
 *  and goes by its own key, so that the default window (key 0) is never taken for it. */
void ctxCollectOwnedCB(unsigned int key, void *pvData, void *pvUser)
{
    auto *window = static_cast<StubWindow *>(pvData);
    auto *pCollect = static_cast<std::pair<StubContext *, std::vector<GLint>> *>(pvUser);
    if (window->owner == pCollect->first && window->type == VONNET)
        pCollect->second.push_back(static_cast<GLint>(window->hWnd ? stubWindowKey(window->hWnd) : key));
}

void ctxForgetWindowCB(unsigned int, void *pvData, void *pvUser)
{
    auto *context = static_cast<StubContext *>(pvData);
    if (context->currentWindow == pvUser)
        context->currentWindow = nullptr;
}

} // namespace

uint32_t stubWindowKey(HWND hWnd)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hWnd));
}

bool stubWindowDCValid(const StubWindow *window)
{
    // A window made by crWindowCreate holds its unit number as device context and has no native
    // window: the platform finds no window for it either, so it stays valid.
    return WindowFromDC(window->hdc) == window->hWnd;
}

StubWindow *stubWindowForDC(HDC hdc)
{
    HWND hWnd = WindowFromDC(hdc);
    if (!hWnd)
        return nullptr;
    uint32_t const key = stubWindowKey(hWnd);
    auto *window = static_cast<StubWindow *>(crHashtableSearch(stub.windowTable, key));
    if (window)
    {
        window->hdc = hdc;
        return window;
    }
    window = static_cast<StubWindow *>(crCalloc(sizeof(StubWindow)));
    window->hWnd = hWnd;
    window->hdc = hdc;
    window->visibleRegion = kStubNoRegion;
    window->spuWindow = -1;
    window->mapped = 0xFF;
    window->clientID = 0xFFFFFFFF;
    window->type = UNDECIDED;
    crHashtableAdd(stub.windowTable, key, window);
    return window;
}

StubContext *stubCreateContextRecord(const char *pszName, uint32_t visBits, uint32_t type)
{
    GLint n = -1;
    if (type == VONNET)
    {
        n = ctxUnit().CreateContext(pszName, static_cast<GLint>(visBits), 0);
        if (n < 0)
            return nullptr;
    }
    auto *context = static_cast<StubContext *>(crCalloc(sizeof(StubContext)));
    context->id = stub.freeContextNumber++;
    context->type = type;
    context->spuContext = n;
    context->visBits = visBits;
    context->currentWindow = nullptr;
    ctxSetName(context->name, pszName);
    crHashtableAdd(stub.contextTable, context->id, context);
    return context;
}

bool stubBindContext(StubWindow *window, StubContext *context)
{
    if (!window || !context)
    {
        if (stub.currentContext)
            stub.currentContext->currentWindow = nullptr;
        if (context)
            context->currentWindow = nullptr;
        stub.currentContext = nullptr;
        return true;
    }
    stubCheckThread();

    if (context->type == UNDECIDED)
    {
        crLockMutex(&stub.mutex);
        GLint const n = ctxUnit().CreateContext(context->name, static_cast<GLint>(context->visBits), 0);
        if (n < 0)
        {
            // The host refused the context: it stays undecided and the bind fails.
            crWarning("The head unit refused a context for %u (%d)", context->id, n);
            crUnlockMutex(&stub.mutex);
            return false;
        }
        context->type = VONNET;
        context->spuContext = n;
        if (window->spuWindow == -1)
            ctxMakeUnitWindow(window, context);
        crUnlockMutex(&stub.mutex);
    }

    if (window->spuWindow == -1)
    {
        ctxMakeUnitWindow(window, context);
        StubWindow *previous = context->currentWindow;
        if (previous && previous != window && previous->type == VONNET && previous->owner == context
            && previous->hWnd && !stubWindowDCValid(previous))
            crWindowDestroy(static_cast<GLint>(stubWindowKey(previous->hWnd)));
    }
    ctxUnit().MakeCurrent(window->spuWindow, ctxNativeWindow(window), context->spuContext);

    window->owner = context;
    window->type = context->type;
    context->currentWindow = window;
    stub.currentContext = context;
    stubSelectDispatch(&stub.spuDispatch);

    if (window->width == 0 && window->type == VONNET)
    {
        int32_t x = 0, y = 0;
        uint32_t cx = 0, cy = 0;
        stubQueryWindowRect(window, &x, &y, &cx, &cy);
        window->width = cx;
        window->height = cy;
        window->x = x;
        window->y = y;
        ctxUnit().WindowSize(window->spuWindow, static_cast<GLint>(cx), static_cast<GLint>(cy));
        ctxUnit().WindowPosition(window->spuWindow, x, y);
        if (cx && cy)
            ctxUnit().Viewport(0, 0, static_cast<GLsizei>(cx), static_cast<GLsizei>(cy));
        ctxUnit().WindowVisibleRegion(window->spuWindow, 0, nullptr);
    }
    if (window->type == VONNET && window->hdc && window->mapped != 1)
    {
        crDebug("Dispatched: WindowShow(%i, %i)", window->spuWindow, 1);
        ctxUnit().WindowShow(window->spuWindow, 1);
        window->mapped = 1;
    }
    return true;
}

void stubDeleteContextRecord(uint32_t id)
{
    if (!stub.contextTable)
        return;
    crHashtableLock(stub.windowTable);
    crHashtableLock(stub.contextTable);
    auto *context = static_cast<StubContext *>(crHashtableSearch(stub.contextTable, id));
    if (context)
    {
        if (context->type == VONNET)
        {
            ctxUnit().DestroyContext(context->spuContext);
            std::pair<StubContext *, std::vector<GLint>> collect{ context, {} };
            crHashtableWalk(stub.windowTable, ctxCollectOwnedCB, &collect);
            for (GLint key : collect.second)
                crWindowDestroy(key);
        }
        if (stub.currentContext == context)
            stub.currentContext = nullptr;
        std::memset(context, 0, sizeof(*context));
        crHashtableDelete(stub.contextTable, id, ctxFree);
    }
    crHashtableUnlock(stub.contextTable);
    crHashtableUnlock(stub.windowTable);
}

void stubPresent(StubWindow *window, uint32_t flags)
{
    if (!window)
        return;
    if (window->type == VONNET)
        ctxUnit().SwapBuffers(window->spuWindow, static_cast<GLint>(flags));
    else
        crDebug("Calling SwapBuffers on a window we haven't seen before (no-op).");
}

void stubQueryWindowRect(StubWindow *window, int32_t *px, int32_t *py, uint32_t *pcx, uint32_t *pcy)
{
    *pcx = *pcy = 0;
    if (!window->hdc || !window->hWnd)
        return;
    if (WindowFromDC(window->hdc) != window->hWnd)
    {
        crWarning("Window(%i) DC is no longer valid", window->spuWindow);
        return;
    }
    RECT rc;
    if (!GetClientRect(window->hWnd, &rc))
    {
        crWarning("GetClientRect failed for %p", static_cast<void *>(window->hWnd));
        return;
    }
    POINT pt{ 0, 0 };
    if (!ClientToScreen(window->hWnd, &pt))
    {
        crWarning("ClientToScreen failed for %p", static_cast<void *>(window->hWnd));
        return;
    }
    *pcx = static_cast<uint32_t>(rc.right - rc.left);
    *pcy = static_cast<uint32_t>(rc.bottom - rc.top);
    *px = pt.x;
    *py = pt.y;
}

void stubSendVisibleRegion(StubWindow *window)
{
    uint32_t const cb = GetRegionData(window->visibleRegion, 0, nullptr);
    std::vector<uint8_t> ab(cb ? cb : sizeof(RGNDATAHEADER));
    auto *pData = reinterpret_cast<RGNDATA *>(ab.data());
    GLint cRects = 0;
    if (cb && GetRegionData(window->visibleRegion, cb, pData) == cb)
        cRects = static_cast<GLint>(pData->rdh.nCount);
    crDebug("Dispatched WindowVisibleRegion (%i, cRects=%i)", window->spuWindow, cRects);
    ctxUnit().WindowVisibleRegion(window->spuWindow, cRects,
                                  cRects ? reinterpret_cast<const GLint *>(pData->Buffer) : nullptr);
}

void stubRefreshWindow(StubWindow *window, bool fFlushOnChange)
{
    bool fForce = false;
    auto const cxScreen = static_cast<uint32_t>(GetSystemMetrics(SM_CXSCREEN));
    auto const cyScreen = static_cast<uint32_t>(GetSystemMetrics(SM_CYSCREEN));
    if (cxScreen != window->screenWidth || cyScreen != window->screenHeight)
    {
        crDebug("Resolution changed(%d,%d), forcing window Pos/Size update", static_cast<int>(cxScreen),
                static_cast<int>(cyScreen));
        window->screenWidth = cxScreen;
        window->screenHeight = cyScreen;
        fForce = true;
    }
    bool fChanged = ctxPushWindowGeometry(window, fForce) || fForce;
    if (stub.trackWindowVisibleRgn)
        fChanged |= ctxPollVisibleRegion(window);
    if (window->type == VONNET && window->hdc)
    {
        uint8_t const fShown = 1;   // the window is always taken as shown
        if (fShown != window->mapped)
        {
            crDebug("Dispatched: WindowShow(%i, %i)", window->spuWindow, fShown);
            ctxUnit().WindowShow(window->spuWindow, fShown);
            window->mapped = fShown;
            fChanged = true;
        }
    }
    if (fFlushOnChange && fChanged)
        ctxUnit().Flush();
}

void stubRefreshWindows()
{
    StubContext *current = stub.currentContext;
    if (!current || !current->currentWindow || stub.usingDisplayDriverRegions)
        return;
    crHashtableLock(stub.windowTable);
    stubRefreshWindow(current->currentWindow, true);
    std::vector<HWND> aDead;
    crHashtableWalk(stub.windowTable, ctxRefreshOwnedWindowCB, &aDead);
    for (HWND hWnd : aDead)
        crWindowDestroy(static_cast<GLint>(stubWindowKey(hWnd)));
    crHashtableUnlock(stub.windowTable);
}

// ---- the driver's own functions ------------------------------------------------------------

extern "C" GLint APIENTRY crCreateContext(const char *dpyName, GLint visBits)
{
    if (!stubStartUp())
        return -1;
    StubContext *context = stubCreateContextRecord(dpyName, static_cast<uint32_t>(visBits), VONNET);
    return context ? static_cast<GLint>(context->id) : -1;
}

extern "C" void APIENTRY crDestroyContext(GLint context)
{
    stubDeleteContextRecord(static_cast<uint32_t>(context));
}

extern "C" void APIENTRY crMakeCurrent(GLint window, GLint context)
{
    if (!stub.contextTable)
        return;
    crHashtableLock(stub.windowTable);
    crHashtableLock(stub.contextTable);
    StubWindow *pWindow = ctxWindow(window);
    auto *pContext = static_cast<StubContext *>(crHashtableSearch(stub.contextTable, static_cast<uint32_t>(context)));
    stubBindContext(pWindow, pContext);
    crHashtableUnlock(stub.contextTable);
    crHashtableUnlock(stub.windowTable);
}

extern "C" void APIENTRY crSwapBuffers(GLint window, GLint flags)
{
    StubWindow *pWindow = ctxWindow(window);
    if (pWindow)
        stubPresent(pWindow, static_cast<uint32_t>(flags));
}

extern "C" GLint APIENTRY crWindowCreate(const char *dpyName, GLint visBits)
{
    if (!stubStartUp())
        return -1;
    GLint const n = ctxUnit().WindowCreate(dpyName, visBits);
    if (n < 0)
        return -1;
    auto *window = static_cast<StubWindow *>(crCalloc(sizeof(StubWindow)));
    window->type = VONNET;
    GLint aSize[2] = { 0, 0 };
    ctxUnit().GetVonnetParametervCR(kCtxWindowSizeTarget, 0, kCtxIntType, 2, aSize);
    if (!aSize[0] && !aSize[1])
        aSize[0] = aSize[1] = 512;
    window->width = static_cast<uint32_t>(aSize[0]);
    window->height = static_cast<uint32_t>(aSize[1]);
    window->mapped = 1;
    ctxSetName(window->name, dpyName);
    window->hdc = reinterpret_cast<HDC>(static_cast<intptr_t>(n));
    window->visibleRegion = kStubNoRegion;
    window->clientID = ctxUnit().QuilPackGetInjectID();
    window->spuWindow = n;
    crHashtableAdd(stub.windowTable, static_cast<uint32_t>(n), window);
    return n;
}

extern "C" void APIENTRY crWindowDestroy(GLint window)
{
    StubWindow *pWindow = ctxWindow(window);
    if (!pWindow || pWindow->type != VONNET || !stub.spu)
        return;
    crHashtableLock(stub.windowTable);
    ctxUnit().WindowDestroy(pWindow->spuWindow);
    if (pWindow->visibleRegion != kStubNoRegion)
        DeleteObject(pWindow->visibleRegion);
    ctxUnit().Flush();
    if (stub.contextTable)
        crHashtableWalk(stub.contextTable, ctxForgetWindowCB, pWindow);
    crHashtableDelete(stub.windowTable, static_cast<uint32_t>(window), ctxFree);
    crHashtableUnlock(stub.windowTable);
}

extern "C" void APIENTRY crWindowSize(GLint window, GLint w, GLint h)
{
    StubWindow *pWindow = ctxWindow(window);
    if (pWindow && pWindow->type == VONNET)
    {
        crDebug("Dispatched crWindowSize (%i)", window);
        ctxUnit().WindowSize(window, w, h);
    }
}

extern "C" void APIENTRY crWindowPosition(GLint window, GLint x, GLint y)
{
    StubWindow *pWindow = ctxWindow(window);
    if (pWindow && pWindow->type == VONNET)
    {
        crDebug("Dispatched crWindowPosition (%i)", window);
        ctxUnit().WindowPosition(window, x, y);
    }
}

extern "C" void APIENTRY crWindowVisibleRegion(GLint window, GLint cRects, const GLint *pRects)
{
    StubWindow *pWindow = ctxWindow(window);
    if (pWindow && pWindow->type == VONNET)
    {
        crDebug("Dispatched crWindowVisibleRegion (%i, cRects=%i)", window, cRects);
        ctxUnit().WindowVisibleRegion(window, cRects, pRects);
    }
}

extern "C" void APIENTRY crWindowShow(GLint window, GLint flag)
{
    StubWindow *pWindow = ctxWindow(window);
    if (!pWindow)
        return;
    if (pWindow->type == VONNET)
        ctxUnit().WindowShow(window, flag);
    pWindow->mapped = flag ? 1 : 0;
}
