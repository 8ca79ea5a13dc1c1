// The keyboard handler's X paths: the key events of the views' windows taken before Qt sees
// them, the keyboard grab of a captured active window, host shortcuts by character, and the
// host's lock keys.
//
// Linux notes:
// - Key events are the X server's key press and release events, taken by a native event filter
//   of the application for the registered windows while their view has the focus (X delivers
//   keys to the top-level window, not to the view); the triple of virtual key, set-1 scan code
//   and extended flag comes from the host-input library. Auto-repeat arrives as repeated presses.
// - Instead of a system-wide keyboard hook, the active window of a captured keyboard grabs the
//   X keyboard: system combinations such as Alt+Tab then reach the guest. The grab ends when the
//   window is deactivated, the keyboard is released or the handler goes.
// - A key that the filter lets through (no shortcut took it, or a lock or Shift key) reaches Qt
//   directly; no re-sent message is needed. Host+F1 .. Host+F12 are sent from here, since Qt
//   delivers a key event only after the X events read with it; so is the popup-menu key with the
//   host key held, as a key press of the view that the mode's filter takes.
// - The lock synchronisation compares the guest's LEDs with the host's Num and Caps Lock as the
//   key's X event carries them, the state before the key: the server has switched a lock by
//   the time its key's event is read, yet the guest gets that key's codes only now.
// - Host shortcuts by character use each layout of the X keymap; without a server (offscreen)
//   the character of a letter or digit key is its virtual key.
#include <machinewindow/UIKeyboardHandler.h>

#include <machinewindow/UIMachineLogic.h>
#include <machinewindow/UIMachineWindow.h>

#include <hostinput/UIHostKeyboard.h>
#include <hostinput/virtual-keys.h>
#include <runtime/UIActionsPool.h>
#include <runtime/UIMachineShortcuts.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QChar>
#include <QKeyEvent>
#include <QKeySequence>
#include <QWidget>
#include <QX11Info>

#include <xcb/xcb.h>

#include <utility>

class UIKeyboardHandler::NativeFilter : public QAbstractNativeEventFilter
{
public:
    explicit NativeFilter(UIKeyboardHandler *pHandler) : m_pHandler(pHandler) {}

    bool nativeEventFilter(const QByteArray &eventType, void *pvMessage, long *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        auto const *pEvent = static_cast<const xcb_generic_event_t *>(pvMessage);
        uint8_t const bType = pEvent->response_type & 0x7F;
        if (bType != XCB_KEY_PRESS && bType != XCB_KEY_RELEASE)
            return false;
        xcb_window_t const window = static_cast<const xcb_key_press_event_t *>(pvMessage)->event;
        QWidget *pFocus = QApplication::focusWidget();
        /* X reports the key to the focus window or to the native child under the pointer. */
        QWidget *pTarget = QWidget::find(WId(window));
        QWidget *pTargetTopLevel = pTarget ? pTarget->window() : nullptr;
        for (auto it = m_pHandler->m_windows.cbegin(); it != m_pHandler->m_windows.cend(); ++it)
        {
            QWidget *pTopLevel = it.value()->machineWindow();
            QWidget *pView = m_pHandler->m_views.value(it.key());
            if (!pTopLevel || !pView || pTopLevel != pTargetTopLevel)
                continue;
            if (pFocus != pView && !pView->isAncestorOf(pFocus))
                return false;
            return m_pHandler->filterNativeKeyMessage(pvMessage, it.key());
        }
        return false;
    }

private:
    UIKeyboardHandler *m_pHandler;
};

/* Here, where the native filter's type is complete. */
UIKeyboardHandler::UIKeyboardHandler(UIMachineLogic *pMachineLogic) : QObject(pMachineLogic), m_pMachineLogic(pMachineLogic)
{
    prepareBase();
    loadPassCadOption();
    sltMachineStateChanged();
}

UIKeyboardHandler::~UIKeyboardHandler()
{
    removeHook();
}

void UIKeyboardHandler::prepareNativeFilter()
{
    if (!QX11Info::isPlatformX11() || !qApp)
        return;
    m_pNativeFilter = std::make_unique<NativeFilter>(this);
    qApp->installNativeEventFilter(m_pNativeFilter.get());
}

namespace {

/** The Qt key of the popup-menu shortcut when the virtual key is that shortcut's key, else 0. */
int popupMenuQtKey(int iVKey)
{
    QKeySequence const popup = UIMachineShortcuts::instance()->keySequence(UIMachineShortcutIndex_PopupMenu);
    if (popup.isEmpty() || (popup[0] & Qt::KeyboardModifierMask))
        return 0;
    int const iQtKey = popup[0];
    static const std::pair<int, int> s_aKeys[] = {{Qt::Key_Home, 0x24}, {Qt::Key_End, 0x23}, {Qt::Key_Insert, 0x2D},
                                                  {Qt::Key_Delete, 0x2E}, {Qt::Key_PageUp, 0x21},
                                                  {Qt::Key_PageDown, 0x22}};
    for (auto [iKey, iVk] : s_aKeys)
        if (iKey == iQtKey)
            return iVk == iVKey ? iQtKey : 0;
    bool const fCharacter = (iQtKey >= Qt::Key_A && iQtKey <= Qt::Key_Z) || (iQtKey >= Qt::Key_0 && iQtKey <= Qt::Key_9);
    return fCharacter && iQtKey == iVKey ? iQtKey : 0;
}

} // namespace

bool UIKeyboardHandler::filterNativeKeyMessage(const void *pvEvent, ulong uScreenId)
{
    UIHostKey key;
    if (!UIHostKeyboard::translateKeyEvent(QX11Info::connection(), pvEvent, &key))
        return false;
    /* A key without a scan code: consumed, nothing sent. */
    if (!key.bScanCode)
        return true;
    int iVKey = key.iVKey;
    int fFlags = (key.fExtended ? KeyFlagExtended : 0) | (key.fDown ? KeyFlagDown : 0);
    switch (iVKey)
    {
        case VK_PAUSE: fFlags |= KeyFlagPause; break;
        case VK_SNAPSHOT: fFlags |= KeyFlagPrintScreen; break;
        case VK_NUMLOCK: fFlags &= ~KeyFlagExtended; break;
        default: break;
    }
    /* A grab refused while another client held the keyboard for a moment is tried again. */
    if (m_fKeyboardCaptured && !m_fKeyboardGrabbed)
        updateKeyboardGrab();
    /* Host with the popup-menu key: the view's filter sees it now, while the host key is down (Qt
       would deliver its own key event after the release read with it). */
    if (key.fDown && m_fHostComboPressed)
        if (int const iPopupKey = popupMenuQtKey(iVKey); iPopupKey && m_views.value(uScreenId))
        {
            QKeyEvent event(QEvent::KeyPress, iPopupKey, Qt::NoModifier);
            QCoreApplication::sendEvent(m_views.value(uScreenId), &event);
            return true;
        }
    m_bNativeKeycode = static_cast<const xcb_key_press_event_t *>(pvEvent)->detail;
    m_fNativeLocks = key.fLocksKnown;
    m_fNativeNumLock = key.fNumLock;
    m_fNativeCapsLock = key.fCapsLock;
    bool const fResult = handleKey(iVKey, key.bScanCode, fFlags, uScreenId);
    m_bNativeKeycode = 0;
    m_fNativeLocks = false;
    /* Not taken by a shortcut: Qt sees the key, so that the view's filter can match it. Host+Fn
       is sent here: Qt delivers its key event after the X events read with it, by when the host
       key may be up again. */
    if (!fResult)
    {
        if (key.fDown && m_fHostComboPressed && iVKey >= VK_F1 && iVKey < VK_F1 + 12)
        {
            sendHostFunctionKey(iVKey - VK_F1);
            return true;
        }
        return false;
    }
    /* The lock and Shift keys reach Qt as well (they have gone to the guest too). */
    if (iVKey == VK_NUMLOCK || iVKey == VK_CAPITAL || iVKey == VK_LSHIFT || iVKey == VK_RSHIFT)
        return false;
    return true;
}

bool UIKeyboardHandler::dispatchHostShortcut(int iVKey)
{
    std::vector<char32_t> chars;
    if (QX11Info::isPlatformX11() && m_bNativeKeycode)
        chars = UIHostKeyboard::layoutCharacters(QX11Info::connection(), m_bNativeKeycode);
    else if ((iVKey >= 'A' && iVKey <= 'Z') || (iVKey >= '0' && iVKey <= '9'))
        chars.push_back(char32_t(iVKey));
    for (char32_t c : chars)
    {
        if (!c || c > 0xFFFF)
            continue;
        if (m_pMachineLogic->actionsPool()->processHotKey(QKeySequence(QChar(char16_t(c)).toUpper().unicode())))
            return true;
    }
    return false;
}

void UIKeyboardHandler::hostLockState(bool *pfNumLock, bool *pfCapsLock, bool *pfScrollLock) const
{
    *pfNumLock = *pfCapsLock = *pfScrollLock = false;
    if (m_fNativeLocks)
    {
        *pfNumLock = m_fNativeNumLock;
        *pfCapsLock = m_fNativeCapsLock;
        return;
    }
    if (QX11Info::isPlatformX11())
        UIHostKeyboard::lockState(QX11Info::connection(), pfNumLock, pfCapsLock, pfScrollLock);
}

void UIKeyboardHandler::updateKeyboardGrab()
{
    bool const fWanted = m_fKeyboardCaptured && m_iHookScreen >= 0 && m_views.contains(ulong(m_iHookScreen)) &&
                         m_windows.contains(ulong(m_iHookScreen));
    if (fWanted == m_fKeyboardGrabbed || !QX11Info::isPlatformX11())
        return;
    if (fWanted)
    {
        QWidget *pTopLevel = m_windows.value(ulong(m_iHookScreen))->machineWindow();
        m_fKeyboardGrabbed = pTopLevel && UIHostKeyboard::grabKeyboard(QX11Info::connection(),
                                                                       uint32_t(pTopLevel->effectiveWinId()));
    }
    else
        removeHook();
}

void UIKeyboardHandler::removeHook()
{
    if (!m_fKeyboardGrabbed)
        return;
    m_fKeyboardGrabbed = false;
    UIHostKeyboard::ungrabKeyboard(QX11Info::connection());
}
