// The dialog model: a dialog window with its controls, a queue of posted messages and timers,
// run on the thread that opened it.
#include <logon/dialog.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

using Clock = std::chrono::steady_clock;

struct QuilWindow
{
    // A control.
    QuilWindow *pDialog = nullptr;
    int id = 0;
    logon::ControlKind kind = logon::ControlKind::Edit;
    std::u16string text;
    std::vector<std::u16string> items;
    int iSelected = -1;
    bool fEnabled = true;

    // A dialog.
    DLGPROC pfnProc = nullptr;
    std::vector<std::unique_ptr<QuilWindow>> controls;
    std::mutex mutex;
    std::condition_variable cv;
    struct Message
    {
        UINT uMsg;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::deque<Message> posted;
    struct Timer
    {
        UINT_PTR id;
        std::chrono::milliseconds interval;
        Clock::time_point due;
    };
    std::vector<Timer> timers;
    bool fEnded = false;
    INT_PTR iResult = -1;

    bool isDialog() const { return pfnProc != nullptr; }
};

namespace {

char16_t dialogFoldCase(char16_t ch)
{
    return ch >= u'a' && ch <= u'z' ? static_cast<char16_t>(ch - 0x20) : ch;
}

bool startsWithNoCase(const std::u16string &item, const std::u16string &prefix)
{
    if (prefix.size() > item.size())
        return false;
    for (size_t i = 0; i < prefix.size(); i++)
        if (dialogFoldCase(item[i]) != dialogFoldCase(prefix[i]))
            return false;
    return true;
}

void textWipe(std::u16string &str)
{
    std::fill(str.begin(), str.end(), u'\0');
    str.clear();
}

} // namespace

HWND GetDlgItem(HWND hDlg, int idControl) noexcept
{
    if (!hDlg || !hDlg->isDialog())
        return nullptr;
    for (auto &pControl : hDlg->controls)
        if (pControl->id == idControl)
            return pControl.get();
    return nullptr;
}

UINT_PTR SetTimer(HWND hWnd, UINT_PTR idTimer, UINT cMillies, void *pfnTimerProc) noexcept
{
    (void)pfnTimerProc;
    if (!hWnd || !hWnd->isDialog())
        return 0;
    std::lock_guard<std::mutex> lock(hWnd->mutex);
    auto const interval = std::chrono::milliseconds(std::max<UINT>(cMillies, 10));
    auto it = std::find_if(hWnd->timers.begin(), hWnd->timers.end(), [&](auto &t) { return t.id == idTimer; });
    if (it != hWnd->timers.end())
        *it = {idTimer, interval, Clock::now() + interval};
    else
        hWnd->timers.push_back({idTimer, interval, Clock::now() + interval});
    hWnd->cv.notify_all();
    return idTimer;
}

bool KillTimer(HWND hWnd, UINT_PTR idTimer) noexcept
{
    if (!hWnd || !hWnd->isDialog())
        return false;
    std::lock_guard<std::mutex> lock(hWnd->mutex);
    auto const cBefore = hWnd->timers.size();
    std::erase_if(hWnd->timers, [&](auto &t) { return t.id == idTimer; });
    return hWnd->timers.size() != cBefore;
}

LRESULT SendMessageW(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) noexcept
{
    if (!hWnd)
        return 0;
    if (hWnd->isDialog())
        return hWnd->pfnProc(hWnd, uMsg, wParam, lParam);
    switch (uMsg)
    {
        case WM_SETTEXT:
            textWipe(hWnd->text);
            if (lParam)
                hWnd->text = reinterpret_cast<const char16_t *>(lParam);
            return 1;
        case WM_GETTEXTLENGTH:
            return static_cast<LRESULT>(hWnd->text.size());
        case WM_GETTEXT:
        {
            if (!wParam || !lParam)
                return 0;
            size_t const cch = std::min<size_t>(hWnd->text.size(), wParam - 1);
            auto *pwsz = reinterpret_cast<char16_t *>(lParam);
            std::copy_n(hWnd->text.begin(), cch, pwsz);
            pwsz[cch] = u'\0';
            return static_cast<LRESULT>(cch);
        }
        case CB_FINDSTRING:
        {
            if (hWnd->kind != logon::ControlKind::List || !lParam)
                return CB_ERR;
            std::u16string const prefix(reinterpret_cast<const char16_t *>(lParam));
            if (prefix.empty())
                return CB_ERR;   // an empty text names no item
            size_t const cItems = hWnd->items.size();
            size_t const iStart = static_cast<intptr_t>(wParam) < 0 ? 0 : wParam + 1;
            for (size_t n = 0; n < cItems; n++)
            {
                size_t const i = (iStart + n) % cItems;
                if (startsWithNoCase(hWnd->items[i], prefix))
                    return static_cast<LRESULT>(i);
            }
            return CB_ERR;
        }
        case CB_SETCURSEL:
            if (hWnd->kind != logon::ControlKind::List || wParam >= hWnd->items.size())
            {
                hWnd->iSelected = -1;
                return CB_ERR;
            }
            hWnd->iSelected = static_cast<int>(wParam);
            hWnd->text = hWnd->items[wParam];
            return static_cast<LRESULT>(wParam);
        case CB_GETCURSEL:
            return hWnd->iSelected;
        default:
            return 0;
    }
}

bool PostMessageW(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) noexcept
{
    if (!hWnd || !hWnd->isDialog())
        return false;
    std::lock_guard<std::mutex> lock(hWnd->mutex);
    hWnd->posted.push_back({uMsg, wParam, lParam});
    hWnd->cv.notify_all();
    return true;
}

bool EnableWindow(HWND hWnd, bool fEnable) noexcept
{
    if (!hWnd)
        return false;
    bool const fWasDisabled = !hWnd->fEnabled;
    hWnd->fEnabled = fEnable;
    return fWasDisabled;
}

bool EndDialog(HWND hDlg, INT_PTR iResult) noexcept
{
    if (!hDlg || !hDlg->isDialog())
        return false;
    std::lock_guard<std::mutex> lock(hDlg->mutex);
    hDlg->fEnded = true;
    hDlg->iResult = iResult;
    hDlg->cv.notify_all();
    return true;
}

namespace logon {

const ControlState *DialogOutcome::control(int id) const
{
    for (const ControlState &state : controls)
        if (state.id == id)
            return &state;
    return nullptr;
}

DialogOutcome runDialog(const std::vector<ControlTemplate> &templates, DLGPROC pfnProc, LPARAM lInit,
                        uint32_t cMsTimeout, const std::function<void()> &fnOpened)
{
    auto pDlg = std::make_unique<QuilWindow>();
    pDlg->pfnProc = pfnProc;
    for (const ControlTemplate &tmpl : templates)
    {
        auto pControl = std::make_unique<QuilWindow>();
        pControl->pDialog = pDlg.get();
        pControl->id = tmpl.id;
        pControl->kind = tmpl.kind;
        pControl->items = tmpl.items;
        pDlg->controls.push_back(std::move(pControl));
    }
    DialogOutcome outcome;
    pfnProc(pDlg.get(), WM_INITDIALOG, 0, lInit);
    if (fnOpened)
        fnOpened();

    Clock::time_point const deadline = Clock::now() + std::chrono::milliseconds(cMsTimeout);
    std::unique_lock<std::mutex> lock(pDlg->mutex);
    while (!pDlg->fEnded)
    {
        if (!pDlg->posted.empty())
        {
            QuilWindow::Message const msg = pDlg->posted.front();
            pDlg->posted.pop_front();
            lock.unlock();
            pfnProc(pDlg.get(), msg.uMsg, msg.wParam, msg.lParam);
            lock.lock();
            continue;
        }
        Clock::time_point const now = Clock::now();
        if (now >= deadline)
        {
            outcome.fTimedOut = true;
            break;
        }
        auto itDue = std::min_element(pDlg->timers.begin(), pDlg->timers.end(),
                                      [](auto &a, auto &b) { return a.due < b.due; });
        if (itDue != pDlg->timers.end() && itDue->due <= now)
        {
            UINT_PTR const idTimer = itDue->id;
            itDue->due = now + itDue->interval;
            lock.unlock();
            pfnProc(pDlg.get(), WM_TIMER, idTimer, 0);
            lock.lock();
            continue;
        }
        Clock::time_point const wake = itDue != pDlg->timers.end() ? std::min(itDue->due, deadline) : deadline;
        pDlg->cv.wait_until(lock, wake);
    }
    outcome.iResult = pDlg->fEnded ? pDlg->iResult : -1;
    lock.unlock();

    for (auto &pControl : pDlg->controls)
        outcome.controls.push_back({pControl->id, pControl->text, pControl->fEnabled, pControl->iSelected});
    pfnProc(pDlg.get(), WM_DESTROY, 0, 0);
    for (auto &pControl : pDlg->controls)
        textWipe(pControl->text);
    return outcome;
}

} // namespace logon
