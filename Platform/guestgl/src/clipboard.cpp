// The guest window system's clipboard: the formats and their blocks, delayed rendering by the
// owner, registered format names, the viewer chain, and another program's use of it for tests.
//
// Linux notes:
// - The owner renders a delayed format on the asking thread's request while that thread holds
//   the clipboard open; the owner's SetClipboardData and EmptyClipboard count as the asker's.
// - SendMessageCallbackA waits for the answer and then calls the callback.
#include "winsys-state.h"

#include <algorithm>
#include <cstring>

namespace {

struct GlobalBlock
{
    std::vector<uint8_t> data;
};

struct ClipFormat
{
    uint32_t uFormat;
    GlobalBlock *pData;   // null: delayed
};

struct ClipState
{
    std::mutex lock;
    std::set<GlobalBlock *> blocks;
    uint64_t idOpenThread = 0;
    HWND hOpenWnd = nullptr;
    bool fChanged = false;
    uint64_t idRenderingThread = 0;   // the owner rendering for the opener
    HWND hOwner = nullptr;
    std::vector<ClipFormat> formats;
    std::map<std::string, uint32_t> names;
    HWND hViewer = nullptr;
    HWND hTestProgram = nullptr;

    ~ClipState()
    {
        for (GlobalBlock *p : blocks)
            delete p;
    }
};

ClipState &clip()
{
    static ClipState s;
    return s;
}

GlobalBlock *clipBlock(HGLOBAL h)
{
    auto *p = static_cast<GlobalBlock *>(h);
    return clip().blocks.count(p) ? p : nullptr;
}

void clipFreeLocked(GlobalBlock *p)
{
    if (p && clip().blocks.erase(p))
        delete p;
}

bool clipMayChangeLocked()
{
    uint64_t const id = winsysThread();
    return clip().idOpenThread == id || clip().idRenderingThread == id;
}

void clipDropFormatsLocked()
{
    for (ClipFormat &f : clip().formats)
        clipFreeLocked(f.pData);
    clip().formats.clear();
}

intptr_t clipTestProgramProc(HWND, uint32_t, uintptr_t, intptr_t)
{
    return 0;
}

HWND clipTestProgram()
{
    {
        std::lock_guard<std::mutex> guard(clip().lock);
        if (clip().hTestProgram)
            return clip().hTestProgram;
    }
    WNDCLASSA wc{};
    wc.lpfnWndProc = clipTestProgramProc;
    wc.lpszClassName = "QuilTestProgram";
    RegisterClassA(&wc);
    HWND const hWnd = CreateWindowExA(0, "QuilTestProgram", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    std::lock_guard<std::mutex> guard(clip().lock);
    clip().hTestProgram = hWnd;
    return hWnd;
}

} // namespace

void winsysClipboardWindowGone(HWND hWnd)
{
    {
        std::lock_guard<std::mutex> guard(clip().lock);
        if (clip().hOwner != hWnd)
            return;
    }
    SendMessageA(hWnd, WM_RENDERALLFORMATS, 0, 0);
    std::lock_guard<std::mutex> guard(clip().lock);
    if (clip().hOwner != hWnd)
        return;
    std::erase_if(clip().formats, [](const ClipFormat &f) { return f.pData == nullptr; });
    clip().hOwner = nullptr;
}

extern "C" {

HGLOBAL GlobalAlloc(uint32_t, size_t cb)
{
    std::lock_guard<std::mutex> guard(clip().lock);
    auto *p = new GlobalBlock{ std::vector<uint8_t>(cb) };
    clip().blocks.insert(p);
    return p;
}

HGLOBAL GlobalReAlloc(HGLOBAL hMem, size_t cb, uint32_t)
{
    std::lock_guard<std::mutex> guard(clip().lock);
    GlobalBlock *const p = clipBlock(hMem);
    if (!p)
        return nullptr;
    p->data.resize(cb);
    return p;
}

void *GlobalLock(HGLOBAL hMem)
{
    std::lock_guard<std::mutex> guard(clip().lock);
    GlobalBlock *const p = clipBlock(hMem);
    return p ? p->data.data() : nullptr;
}

BOOL GlobalUnlock(HGLOBAL hMem)
{
    std::lock_guard<std::mutex> guard(clip().lock);
    return clipBlock(hMem) ? 1 : 0;
}

size_t GlobalSize(HGLOBAL hMem)
{
    std::lock_guard<std::mutex> guard(clip().lock);
    GlobalBlock *const p = clipBlock(hMem);
    return p ? p->data.size() : 0;
}

HGLOBAL GlobalFree(HGLOBAL hMem)
{
    std::lock_guard<std::mutex> guard(clip().lock);
    GlobalBlock *const p = clipBlock(hMem);
    if (!p)
        return hMem;
    clipFreeLocked(p);
    return nullptr;
}

BOOL OpenClipboard(HWND hWnd)
{
    std::lock_guard<std::mutex> guard(clip().lock);
    uint64_t const id = winsysThread();
    if (clip().idOpenThread && clip().idOpenThread != id)
        return 0;
    clip().idOpenThread = id;
    clip().hOpenWnd = hWnd;
    return 1;
}

BOOL CloseClipboard()
{
    HWND hViewer = nullptr;
    {
        std::lock_guard<std::mutex> guard(clip().lock);
        if (clip().idOpenThread != winsysThread())
            return 0;
        clip().idOpenThread = 0;
        clip().hOpenWnd = nullptr;
        if (clip().fChanged)
            hViewer = clip().hViewer;
        clip().fChanged = false;
    }
    if (hViewer)
    {
        intptr_t iIgnored = 0;
        winsysSend(hViewer, WM_DRAWCLIPBOARD, 0, 0, INFINITE, &iIgnored);
    }
    return 1;
}

BOOL EmptyClipboard()
{
    std::lock_guard<std::mutex> guard(clip().lock);
    if (!clipMayChangeLocked())
        return 0;
    clipDropFormatsLocked();
    if (clip().idRenderingThread != winsysThread())
        clip().hOwner = clip().hOpenWnd;
    clip().fChanged = true;
    return 1;
}

HGLOBAL SetClipboardData(uint32_t uFormat, HGLOBAL hMem)
{
    std::lock_guard<std::mutex> guard(clip().lock);
    GlobalBlock *const p = hMem ? clipBlock(hMem) : nullptr;
    if (!clipMayChangeLocked() || (hMem && !p))
        return nullptr;
    auto it = std::find_if(clip().formats.begin(), clip().formats.end(), [&](const ClipFormat &f) { return f.uFormat == uFormat; });
    if (it == clip().formats.end())
        clip().formats.push_back(ClipFormat{ uFormat, p });
    else
    {
        if (it->pData != p)
            clipFreeLocked(it->pData);
        it->pData = p;
    }
    clip().fChanged = true;
    return hMem;
}

HGLOBAL GetClipboardData(uint32_t uFormat)
{
    HWND hOwner = nullptr;
    {
        std::lock_guard<std::mutex> guard(clip().lock);
        if (clip().idOpenThread != winsysThread())
            return nullptr;
        auto it = std::find_if(clip().formats.begin(), clip().formats.end(), [&](const ClipFormat &f) { return f.uFormat == uFormat; });
        if (it == clip().formats.end())
            return nullptr;
        if (it->pData)
            return it->pData;
        hOwner = clip().hOwner;
    }
    if (!hOwner)
        return nullptr;
    // The owner renders on its own thread; what it sets counts as the opener's.
    uint64_t idOwner = 0;
    {
        std::lock_guard<std::mutex> guard(winsys().lock);
        if (winsysKnownWindow(hOwner))
            idOwner = hOwner->idThread;
    }
    {
        std::lock_guard<std::mutex> guard(clip().lock);
        clip().idRenderingThread = idOwner;
    }
    intptr_t iIgnored = 0;
    winsysSend(hOwner, WM_RENDERFORMAT, uFormat, 0, INFINITE, &iIgnored);
    std::lock_guard<std::mutex> guard(clip().lock);
    clip().idRenderingThread = 0;
    auto it = std::find_if(clip().formats.begin(), clip().formats.end(), [&](const ClipFormat &f) { return f.uFormat == uFormat; });
    return it != clip().formats.end() ? it->pData : nullptr;
}

uint32_t EnumClipboardFormats(uint32_t uFormat)
{
    std::lock_guard<std::mutex> guard(clip().lock);
    auto const &formats = clip().formats;
    if (!uFormat)
        return formats.empty() ? 0 : formats.front().uFormat;
    for (size_t i = 0; i + 1 < formats.size(); i++)
        if (formats[i].uFormat == uFormat)
            return formats[i + 1].uFormat;
    return 0;
}

HWND GetClipboardOwner()
{
    std::lock_guard<std::mutex> guard(clip().lock);
    return clip().hOwner;
}

uint32_t RegisterClipboardFormatA(const char *pszName)
{
    if (!pszName || !*pszName)
        return 0;
    std::lock_guard<std::mutex> guard(clip().lock);
    auto &names = clip().names;
    auto it = names.find(pszName);
    if (it == names.end())
        it = names.emplace(pszName, static_cast<uint32_t>(0xC000 + names.size())).first;
    return it->second;
}

int GetClipboardFormatNameA(uint32_t uFormat, char *pszName, int cchMax)
{
    std::lock_guard<std::mutex> guard(clip().lock);
    for (const auto &[name, id] : clip().names)
        if (id == uFormat && cchMax > 0)
        {
            size_t const cch = std::min<size_t>(name.size(), static_cast<size_t>(cchMax - 1));
            std::memcpy(pszName, name.data(), cch);
            pszName[cch] = '\0';
            return static_cast<int>(cch);
        }
    return 0;
}

HWND SetClipboardViewer(HWND hWnd)
{
    std::lock_guard<std::mutex> guard(clip().lock);
    HWND const hPrevious = clip().hViewer;
    clip().hViewer = hWnd;
    return hPrevious;
}

HWND GetClipboardViewer()
{
    std::lock_guard<std::mutex> guard(clip().lock);
    return clip().hViewer;
}

BOOL ChangeClipboardChain(HWND hRemove, HWND hNext)
{
    HWND hFirst = nullptr;
    {
        std::lock_guard<std::mutex> guard(clip().lock);
        hFirst = clip().hViewer;
        if (hFirst == hRemove)
        {
            clip().hViewer = hNext;
            return 1;
        }
    }
    if (hFirst)
    {
        intptr_t iIgnored = 0;
        winsysSend(hFirst, WM_CHANGECBCHAIN, reinterpret_cast<uintptr_t>(hRemove), reinterpret_cast<intptr_t>(hNext),
                   5000, &iIgnored);
    }
    return 1;
}

BOOL SendMessageCallbackA(HWND hWnd, uint32_t uMsg, uintptr_t wParam, intptr_t lParam, SENDASYNCPROC pfnCallback,
                          uintptr_t dwData)
{
    intptr_t iResult = 0;
    if (!winsysSend(hWnd, uMsg, wParam, lParam, INFINITE, &iResult))
        return 0;
    if (pfnCallback)
        pfnCallback(hWnd, uMsg, dwData, iResult);
    return 1;
}

} // extern "C"

namespace guestgl {

void TestClipboardPutText(const std::u16string &text)
{
    HWND const hWnd = clipTestProgram();
    if (!OpenClipboard(hWnd))
        return;
    EmptyClipboard();
    size_t const cb = (text.size() + 1) * sizeof(char16_t);
    HGLOBAL const h = GlobalAlloc(GMEM_MOVEABLE, cb);
    std::memcpy(GlobalLock(h), text.c_str(), cb);
    GlobalUnlock(h);
    SetClipboardData(CF_UNICODETEXT, h);
    CloseClipboard();
}

bool TestClipboardGetText(std::u16string &text)
{
    HWND const hWnd = clipTestProgram();
    if (!OpenClipboard(hWnd))
        return false;
    HGLOBAL const h = GetClipboardData(CF_UNICODETEXT);
    bool const fOk = h != nullptr;
    if (fOk)
    {
        auto const *pwsz = static_cast<const char16_t *>(GlobalLock(h));
        size_t const cch = GlobalSize(h) / sizeof(char16_t);
        text.assign(pwsz, std::find(pwsz, pwsz + cch, u'\0'));
        GlobalUnlock(h);
    }
    CloseClipboard();
    return fOk;
}

void TestClipboardPutFormat(const char *pszName, const std::vector<uint8_t> &data)
{
    HWND const hWnd = clipTestProgram();
    uint32_t const uFormat = RegisterClipboardFormatA(pszName);
    if (!OpenClipboard(hWnd))
        return;
    EmptyClipboard();
    HGLOBAL const h = GlobalAlloc(GMEM_MOVEABLE, data.size());
    std::memcpy(GlobalLock(h), data.data(), data.size());
    GlobalUnlock(h);
    SetClipboardData(uFormat, h);
    CloseClipboard();
}

std::vector<uint32_t> TestClipboardFormats()
{
    std::lock_guard<std::mutex> guard(clip().lock);
    std::vector<uint32_t> a;
    for (const ClipFormat &f : clip().formats)
        a.push_back(f.uFormat);
    return a;
}

uint32_t TestClipboardDelayedCount()
{
    std::lock_guard<std::mutex> guard(clip().lock);
    return static_cast<uint32_t>(std::count_if(clip().formats.begin(), clip().formats.end(),
                                               [](const ClipFormat &f) { return f.pData == nullptr; }));
}

} // namespace guestgl
