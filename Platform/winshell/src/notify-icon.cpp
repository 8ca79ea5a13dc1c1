// The notification area: icons by window and id in one process-wide table, and the icon
// resources programs registered.
#include <winshell/notify-icon.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

// Keeps a simulated notification area in one locked, process-wide ShellState. Programs register
// images with AddIconResource, LoadIconA hands out heap copies of them, and Shell_NotifyIconA
// adds, changes or removes records that may refer to such a copy. The Test functions read that
// state or stop the shell, which empties the area but leaves resources and loaded icons alone.
struct GuestIcon
{
    uint32_t cx;
    uint32_t cy;
    std::vector<uint32_t> pixels;
};

namespace {

struct ShellState
{
    std::mutex lock;
    bool fRunning = true;
    std::vector<winshell::NotifyIcon> icons;
    std::map<std::pair<void *, uintptr_t>, GuestIcon> resources;
    // Owns the icons LoadIconA handed out. Membership is what proves an HICON may be dereferenced
    // or deleted.
    std::set<HICON> loaded;
};

ShellState &shell()
{
    static ShellState s;
    return s;
}

// Reads at most the field's size, so a text that fills its array without a terminator stays within
// it.
std::string shellText(const char *pch, size_t cbField)
{
    return std::string(pch, strnlen(pch, cbField));
}

} // namespace

extern "C" {

int Shell_NotifyIconA(uint32_t uMessage, const NOTIFYICONDATAA *pData)
{
    std::lock_guard<std::mutex> guard(shell().lock);
    ShellState &s = shell();
    if (!s.fRunning || !pData || pData->cbSize < NOTIFYICONDATAA_V1_SIZE)
        return 0;
    auto it = std::find_if(s.icons.begin(), s.icons.end(),
                           [&](const winshell::NotifyIcon &i) { return i.hWnd == pData->hWnd && i.uId == pData->uID; });
    // A first-version record ends before szInfo, so the balloon fields may be read only at full
    // size. NIF_INFO in a shorter record is ignored and the call still succeeds.
    bool const fFull = pData->cbSize >= sizeof(NOTIFYICONDATAA);
    switch (uMessage)
    {
        case NIM_ADD:
        {
            if (it != s.icons.end())
                return 0;
            winshell::NotifyIcon added;
            added.hWnd = pData->hWnd;
            added.uId = pData->uID;
            s.icons.push_back(added);
            // push_back may reallocate the vector, so the iterator is taken anew; the flag
            // handling below then serves add and modify alike.
            it = s.icons.end() - 1;
            break;
        }
        case NIM_MODIFY:
            if (it == s.icons.end())
                return 0;
            break;
        case NIM_DELETE:
            if (it == s.icons.end())
                return 0;
            s.icons.erase(it);
            return 1;
        default:
            return 0;
    }
    if (pData->uFlags & NIF_MESSAGE)
        it->uCallbackMessage = pData->uCallbackMessage;
    if (pData->uFlags & NIF_TIP)
        it->tip = shellText(pData->szTip, sizeof(pData->szTip));
    // Only the width is stored, so the program may destroy the icon afterwards. An unknown or
    // destroyed handle gives 0.
    if (pData->uFlags & NIF_ICON)
        it->cxIcon = s.loaded.count(pData->hIcon) ? pData->hIcon->cx : 0;
    if ((pData->uFlags & NIF_INFO) && fFull)
    {
        it->cBalloons++;
        it->info = shellText(pData->szInfo, sizeof(pData->szInfo));
        it->infoTitle = shellText(pData->szInfoTitle, sizeof(pData->szInfoTitle));
        it->uTimeout = pData->uTimeout;
        it->fInfoFlags = pData->dwInfoFlags;
    }
    return 1;
}

HICON LoadIconA(void *hInstance, uintptr_t uId)
{
    std::lock_guard<std::mutex> guard(shell().lock);
    auto it = shell().resources.find({ hInstance, uId });
    if (it == shell().resources.end())
        return nullptr;
    // Each load makes its own copy, so every one needs its own DestroyIcon, and replacing the
    // resource later does not alter it.
    auto *pIcon = new GuestIcon(it->second);
    shell().loaded.insert(pIcon);
    return pIcon;
}

int DestroyIcon(HICON hIcon)
{
    std::lock_guard<std::mutex> guard(shell().lock);
    // Erasing first makes a second destroy, or a null handle, return 0 without reaching the
    // delete.
    if (!shell().loaded.erase(hIcon))
        return 0;
    delete hIcon;
    return 1;
}

} // extern "C"

namespace winshell {

void AddIconResource(void *hInstance, uintptr_t uId, const uint32_t *pauPixels, uint32_t cx, uint32_t cy)
{
    std::lock_guard<std::mutex> guard(shell().lock);
    // Copies cx * cy pixels, widened to size_t before multiplying so that large sizes do not wrap
    // at 32 bits. An existing resource with the same id is replaced.
    shell().resources[{ hInstance, uId }] = GuestIcon{ cx, cy, std::vector<uint32_t>(pauPixels, pauPixels + size_t(cx) * cy) };
}

std::vector<NotifyIcon> TestNotifyIcons()
{
    std::lock_guard<std::mutex> guard(shell().lock);
    return shell().icons;
}

uint32_t TestLoadedIconCount()
{
    std::lock_guard<std::mutex> guard(shell().lock);
    return static_cast<uint32_t>(shell().loaded.size());
}

void TestSetShellRunning(bool fRunning)
{
    std::lock_guard<std::mutex> guard(shell().lock);
    shell().fRunning = fRunning;
    if (!fRunning)
        shell().icons.clear();
}

} // namespace winshell
