// The keyboard handler: the key step, the host key combination, the pressed-key table, the lock
// synchronisation and the capture. The X key path and the grab are in keyboard-native.cpp.
//
// Linux notes:
// - A failed PutScancode or PutScancodes writes one release-log line (the pressed-key table is
//   still updated as if the guest had the codes), so that a key left down in the guest can be
//   traced; a run of failures writes only its first line.
// - Auto-capture asks whether the view's top-level window is the application's active window.
#include <machinewindow/UIKeyboardHandler.h>
#include <machinewindow/UIMouseHandler.h>

#include <machinewindow/UIMachineLogic.h>
#include <machinewindow/UIMachineWindow.h>

#include <globals/QuilGlobal.h>
#include <globals/UIHotKeyCombination.h>
#include <messages/QuilProblemReporter.h>
#include <runtime/UIActionsPool.h>
#include <runtime/UIMachineShortcuts.h>
#include <vmwindow/UIMachineView.h>
#include <vmwindow/UISession.h>

#include <rt/log.h>

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenuBar>
#include <QSet>
#include <QVector>
#include <QWidget>

#include <algorithm>
#include <cstring>

namespace {

constexpr int32_t g_aPauseSequence[] = {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5};
constexpr int32_t g_aPrintScreenPress[] = {0xE0, 0x2A, 0xE0, 0x37};
constexpr int32_t g_aPrintScreenRelease[] = {0xE0, 0xB7, 0xE0, 0xAA};
// Nothing checks this limit while codes are appended. The longest list is six lock codes, the 0xE0
// prefix and the key itself, eight in all; anything that appends more has to be counted against
// it.
constexpr int kcMaxCodes = 16;

} // namespace

UIKeyboardHandler *UIKeyboardHandler::s_instance = nullptr;

// An unknown state returns null and also sets s_instance to null. destroyHandler clears s_instance
// whichever handler it is given, so the old handler has to be destroyed before the next one is
// created.
UIKeyboardHandler *UIKeyboardHandler::createHandler(UIMachineLogic *pMachineLogic, UIVisualStateType enmVisualStateType)
{
    UIKeyboardHandler *pHandler = nullptr;
    switch (enmVisualStateType)
    {
        case UIVisualStateType_Normal: pHandler = new UIKeyboardHandlerNormal(pMachineLogic); break;
        case UIVisualStateType_Fullscreen: pHandler = new UIKeyboardHandlerFullscreen(pMachineLogic); break;
        case UIVisualStateType_Seamless: pHandler = new UIKeyboardHandlerSeamless(pMachineLogic); break;
        case UIVisualStateType_Scale: pHandler = new UIKeyboardHandlerScale(pMachineLogic); break;
        default: break;
    }
    s_instance = pHandler;
    return pHandler;
}

void UIKeyboardHandler::destroyHandler(UIKeyboardHandler *pHandler)
{
    s_instance = nullptr;
    delete pHandler;
}

UISession *UIKeyboardHandler::uisession() const
{
    return m_pMachineLogic->uisession();
}

// The table is cleared before the native filter is installed, so the first key event already finds
// every key up.
void UIKeyboardHandler::prepareBase()
{
    connect(uisession(), &UISession::sigMachineStateChange, this, &UIKeyboardHandler::sltMachineStateChanged);
    std::memset(m_pressedKeys, 0, sizeof(m_pressedKeys));
    prepareNativeFilter();
}

void UIKeyboardHandler::loadPassCadOption()
{
    QString const strValue = m_pMachineLogic->session().GetConsole().GetMachine().GetExtraData("GUI/PassCAD");
    // Any other text switches the option on, "0" and "False" included, because the comparison is
    // exact and case-sensitive.
    m_fPassCAD = !strValue.isEmpty() && strValue != "false" && strValue != "no";
}

void UIKeyboardHandler::cleanupBase()
{
    removeHook();
}

// Each screen is entered once. A null view is stored too, and since the map then contains the
// screen, a later call does not replace it; unregisterScreen has to come first. The windows are
// dereferenced on every filtered event, so a screen must be unregistered before its window is
// destroyed.
void UIKeyboardHandler::registerScreen(ulong uScreenId, UIMachineWindow *pMachineWindow)
{
    if (!m_windows.contains(uScreenId))
    {
        m_windows.insert(uScreenId, pMachineWindow);
        pMachineWindow->machineWindow()->installEventFilter(this);
    }
    if (!m_views.contains(uScreenId))
    {
        QWidget *pView = pMachineWindow->machineView();
        m_views.insert(uScreenId, pView);
        if (pView)
            pView->installEventFilter(this);
    }
}

void UIKeyboardHandler::unregisterScreen(ulong uScreenId)
{
    // Has to precede the removals, because ungrabKeyboard does nothing once the captured screen is
    // gone from m_views. A capture held by another screen stays.
    if (int(uScreenId) == m_iCapturedScreen)
        ungrabKeyboard();
    m_windows.remove(uScreenId);
    m_views.remove(uScreenId);
    updateKeyboardGrab();
}

// Does nothing while any screen holds the capture, so moving it to another screen takes an
// ungrabKeyboard first. The signal goes last, when currentState already reports the new capture.
void UIKeyboardHandler::grabKeyboard(ulong uScreenId)
{
    if (m_fKeyboardCaptured || !m_views.contains(uScreenId))
        return;
    m_iCapturedScreen = int(uScreenId);
    m_fKeyboardCaptured = true;
    updateKeyboardGrab();
    emit keyboardStateChanged(currentState());
}

void UIKeyboardHandler::ungrabKeyboard()
{
    if (!m_fKeyboardCaptured || !m_views.contains(ulong(m_iCapturedScreen)))
        return;
    m_iCapturedScreen = -1;
    m_fKeyboardCaptured = false;
    updateKeyboardGrab();
    emit keyboardStateChanged(currentState());
}

int UIKeyboardHandler::currentState() const
{
    return (m_fKeyboardCaptured ? UIViewStateType_KeyboardCaptured : 0) |
           (m_fHostComboPressed ? UIViewStateType_HostKeyPressed : 0);
}

bool UIKeyboardHandler::isHostComboKey(int iVKey) const
{
    return UIHotKeyCombination::toKeyCodeList(QuilGlobal::instance().guiSettings().hostCombo()).contains(iVKey);
}

// m_fLastSendFailed is shared with putScancodes: a failure there directly after one here writes no
// second line, and a success in either makes the next failure log again.
bool UIKeyboardHandler::putScancode(int32_t iCode)
{
    CKeyboard keyboard = m_pMachineLogic->session().GetConsole().GetKeyboard();
    keyboard.PutScancode(iCode);
    bool const fFailed = keyboard.lastResult() < 0;
    if (fFailed && !m_fLastSendFailed)
        RTLogRelPrintf("GUI: the guest did not take the scan code %#x (%#x)\n", unsigned(iCode),
                       unsigned(keyboard.lastResult()));
    m_fLastSendFailed = fFailed;
    return !fFailed;
}

bool UIKeyboardHandler::putScancodes(const int32_t *pCodes, int cCodes)
{
    QVector<LONG> codes(cCodes);
    std::copy(pCodes, pCodes + cCodes, codes.begin());
    CKeyboard keyboard = m_pMachineLogic->session().GetConsole().GetKeyboard();
    keyboard.PutScancodes(codes);
    bool const fFailed = keyboard.lastResult() < 0;
    if (fFailed && !m_fLastSendFailed)
        RTLogRelPrintf("GUI: the guest did not take %d scan codes starting with %#x (%#x)\n", cCodes,
                       unsigned(cCodes ? pCodes[0] : 0), unsigned(keyboard.lastResult()));
    m_fLastSendFailed = fFailed;
    return !fFailed;
}

// Takes one key event through numbered steps whose order matters: the combination's state is
// worked out first, the key's codes are collected next, and they are sent at the end.
// m_fHostComboPressed keeps its value from before this key until step 5, and the earlier steps
// rely on that.
bool UIKeyboardHandler::handleKey(int iVKey, uint8_t bScanCode, int fFlags, ulong uScreenId)
{
    bool const fDown = (fFlags & KeyFlagDown) != 0;
    QList<int> const combo = UIHotKeyCombination::toKeyCodeList(QuilGlobal::instance().guiSettings().hostCombo());
    QSet<int> const comboSet(combo.begin(), combo.end());

    /* 1. The keys of the combination held right now. */
    if (comboSet.contains(iVKey))
    {
        if (fDown)
        {
            // The scan code is kept for releaseHostComboKeysInGuest. Auto-repeat of a completed
            // combination ends here; otherwise step 5 would take the repeated press for a shortcut
            // key pressed with the combination.
            if (!m_hostComboKeys.contains(iVKey))
                m_hostComboKeys.insert(iVKey, bScanCode);
            else if (m_fHostComboPressed)
                return true; /* the repeat of a held combination key */
        }
        else
            m_hostComboKeys.remove(iVKey);
    }

    /* 2. Whether this key completes or breaks the combination. */
    bool fFull = !comboSet.isEmpty() && comboSet.size() == m_hostComboKeys.size();
    // Equal counts are not enough: if the setting changes while keys of the old combination are
    // held, the map still contains those keys.
    if (fFull)
        for (auto it = m_hostComboKeys.cbegin(); it != m_hostComboKeys.cend(); ++it)
            fFull = fFull && comboSet.contains(it.key());
    // True for the key that completes the combination and for the one that breaks it, not for
    // other keys pressed while it is held.
    bool const fChanged = (!m_fHostComboPressed && fFull) || (m_fHostComboPressed && !fFull);
    if (m_fHostComboPressed || fChanged)
        m_fComboPressedWhileCaptured = m_fKeyboardCaptured;

    /* 3. */
    if (handleCtrlAltDelEscape(bScanCode))
        return true;

    /* 4. The codes of the key, unless the combination is held or the key completes it. */
    int32_t aCodes[kcMaxCodes];
    int cCodes = 0;
    // Two cases collect codes: an ordinary key without the combination, and the key whose release
    // breaks it. The completing key and keys pressed during the combination stay out of the guest
    // and out of the table.
    if ((!m_fHostComboPressed && !fChanged) || (m_fHostComboPressed && fChanged))
    {
        if (fFlags & KeyFlagPrintScreen)
        {
            const int32_t *pSeq = fDown ? g_aPrintScreenPress : g_aPrintScreenRelease;
            std::copy(pSeq, pSeq + 4, aCodes);
            cCodes = 4;
        }
        else if (fFlags & KeyFlagPause)
        {
            // The whole sequence goes out on the press, so the release has nothing to send and
            // ends here.
            if (!fDown)
                return true;
            std::copy(std::begin(g_aPauseSequence), std::end(g_aPauseSequence), aCodes);
            cCodes = 6;
        }
        else if (translateOrdinaryKey(iVKey, bScanCode, fFlags, aCodes, &cCodes))
            return true;
    }

    /* 5. The combination. */
    if (fDown && fChanged)
    {
        if (!m_fHostComboPressed)
        {
            m_fHostComboPressed = true;
            m_fHostComboAlone = true;
            m_fHostComboProcessed = false;
            // onHostComboReleased compares this copy with the table as it is then and sends the
            // guest the differences.
            if (uisession()->isRunning())
                std::memcpy(m_savedPressedKeys, m_pressedKeys, sizeof(m_pressedKeys));
        }
    }
    else if (fDown && m_fHostComboPressed && m_fHostComboAlone)
    {
        // Clearing the flag stops auto-repeat and a second key from dispatching again. The release
        // of a key during the combination sets it once more, so Host can stay down for several
        // shortcuts. m_fHostComboProcessed stays set until the next completion, which keeps the
        // release of Host from toggling the capture.
        m_fHostComboAlone = false;
        m_fHostComboProcessed = true;
        return dispatchHostShortcut(iVKey);
    }
    else if (!fDown && fChanged)
        onHostComboReleased(uScreenId);
    else if (!fDown && m_fHostComboPressed)
        m_fHostComboAlone = true;

    /* 6. */
    emit keyboardStateChanged(currentState());

    /* 7. */
    if (!uisession()->isPaused())
    {
        if (cCodes)
            putScancodes(aCodes, cCodes);
        // The guest has seen the earlier keys of the combination go down as ordinary keys. With
        // Ctrl+Alt, Ctrl was sent as 0x1D and Alt completes the combination unsent; 0x9D now lifts
        // Ctrl again, or it would stay down in the guest.
        if (fChanged && m_fHostComboPressed)
            releaseHostComboKeysInGuest();
    }
    return true;
}

// Appends the codes of one key and records it in the pressed-key table. True tells handleKey to
// drop the event, false to go on with the codes collected, which may be none.
bool UIKeyboardHandler::translateOrdinaryKey(int iVKey, uint8_t bScanCode, int fFlags, int32_t *pCodes, int *pcCodes)
{
    bool const fDown = (fFlags & KeyFlagDown) != 0;
    // Both variants of a scan code share one entry under separate bits: left Ctrl is the plain
    // 0x1D and right Ctrl the extended one.
    uint8_t const fWhich = (fFlags & KeyFlagExtended) ? PressedExtended : PressedPlain;
    uint8_t *pEntry = bScanCode < 128 ? &m_pressedKeys[bScanCode] : nullptr;
    // A release without a recorded press is dropped, for instance after releasePressedKeys has
    // already lifted the key. A combination key returns false without codes instead, because
    // handleKey must still reach step 5 to notice that the combination is broken.
    if (!fDown && !(pEntry && (*pEntry & fWhich)))
        return !isHostComboKey(iVKey);
    // The lock codes go ahead of the key, so the guest handles the key with its locks already
    // corrected.
    if (fDown)
        appendLockSyncCodes(pCodes, pcCodes);
    // Right Ctrl becomes 0xE0 0x1D on the press and 0xE0 0x9D on the release.
    if (fFlags & KeyFlagExtended)
        pCodes[(*pcCodes)++] = 0xE0;
    if (fDown)
    {
        pCodes[(*pcCodes)++] = bScanCode;
        if (pEntry)
            *pEntry |= fWhich;
    }
    else
    {
        pCodes[(*pcCodes)++] = bScanCode | 0x80;
        if (pEntry)
            *pEntry &= uint8_t(~fWhich);
    }
    // Records whether the key's last event came under capture. After a captured release the entry
    // is therefore not zero, so tests for a held key have to mask it with PressedPlain and
    // PressedExtended.
    if (pEntry)
    {
        if (m_fKeyboardCaptured)
            *pEntry |= PressedUnderCapture;
        else
            *pEntry &= uint8_t(~PressedUnderCapture);
    }
    return false;
}

// Compares the lock state known to the session with the host's and, on a difference, appends a
// press and release of the lock key, using up one try. With no tries left for either lock the host
// is not asked.
void UIKeyboardHandler::appendLockSyncCodes(int32_t *pCodes, int *pcCodes)
{
    UISession *pSession = uisession();
    bool fHostNum = false, fHostCaps = false, fHostScroll = false;
    if (!pSession->numLockSyncTries() && !pSession->capsLockSyncTries())
        return;
    hostLockState(&fHostNum, &fHostCaps, &fHostScroll);
    if (pSession->numLockSyncTries() && pSession->isNumLock() != fHostNum)
    {
        pSession->setNumLockSyncTries(pSession->numLockSyncTries() - 1);
        pCodes[(*pcCodes)++] = 0x45;
        pCodes[(*pcCodes)++] = 0xC5;
    }
    if (pSession->capsLockSyncTries() && pSession->isCapsLock() != fHostCaps)
    {
        pSession->setCapsLockSyncTries(pSession->capsLockSyncTries() - 1);
        pCodes[(*pcCodes)++] = 0x3A;
        pCodes[(*pcCodes)++] = 0xBA;
        // Some keyboard layouts end Caps Lock with Shift, so a tap of left Shift follows when the
        // lock is to go off. It is left out while that Shift is held, since its 0xAA would lift
        // the key in the guest.
        if (pSession->isCapsLock() && !(m_pressedKeys[0x2A] & PressedPlain))
        {
            pCodes[(*pcCodes)++] = 0x2A;
            pCodes[(*pcCodes)++] = 0xAA;
        }
    }
}

// Catches Delete (0x53) while the table shows an Alt (0x38) and a Ctrl (0x1D) of either side as
// held. It returns true for press and release alike and without a capture too, so the guest does
// not see the Delete; with GUI/PassCAD set the key is treated as an ordinary one. It has to run
// before the codes are collected, or Delete would be entered in the table.
bool UIKeyboardHandler::handleCtrlAltDelEscape(uint8_t bScanCode)
{
    if (m_fPassCAD || bScanCode != 0x53)
        return false;
    if (!(m_pressedKeys[0x38] & (PressedPlain | PressedExtended)) || !(m_pressedKeys[0x1D] & (PressedPlain | PressedExtended)))
        return false;
    UISession *pSession = uisession();
    if (pSession->isRunning() && m_fKeyboardCaptured)
    {
        ungrabKeyboard();
        if (!(pSession->isMouseSupportsAbsolute() && pSession->isMouseIntegrated()))
            if (UIMouseHandler *pMouse = m_pMachineLogic->mouseHandler())
                pMouse->uncapturePointer();
    }
    return true;
}

void UIKeyboardHandler::onHostComboReleased(ulong uScreenId)
{
    if (!m_fHostComboPressed)
        return;
    m_fHostComboPressed = false;
    UISession *pSession = uisession();
    // Pressing and releasing the combination by itself toggles the capture. After a shortcut
    // m_fHostComboProcessed is true and the capture stays as it is.
    if (m_fHostComboAlone && !m_fHostComboProcessed && pSession->isRunning())
    {
        bool fProceed = true;
        if (!m_fKeyboardCaptured)
        {
            // If the question takes the focus, its return to the view runs autoCaptureCheck, which
            // would grab the keyboard whatever the answer was. The flag makes that check pass once
            // and is cleared by it; after an automatic confirmation it is taken back right here.
            pSession->setAutoCaptureDisabled(true);
            bool fAutoConfirmed = false;
            fProceed = QuilProblemReporter::instance().confirmInputCapture(&fAutoConfirmed);
            if (fAutoConfirmed)
                pSession->setAutoCaptureDisabled(false);
        }
        if (fProceed)
        {
            // Remembered because the next calls change m_fKeyboardCaptured, and the mouse has to
            // go the same way as the keyboard. A mouse that is integrated with absolute positions
            // is left alone.
            bool const fWasCaptured = m_fKeyboardCaptured;
            if (fWasCaptured)
                ungrabKeyboard();
            else
                grabKeyboard(uScreenId);
            if (!(pSession->isMouseSupportsAbsolute() && pSession->isMouseIntegrated()))
                if (UIMouseHandler *pMouse = m_pMachineLogic->mouseHandler())
                {
                    if (fWasCaptured)
                        pMouse->uncapturePointer();
                    else
                        pMouse->capturePointer(uScreenId);
                }
        }
    }
    // Asked again because the machine may have changed state while the question was open.
    if (pSession->isRunning())
        resyncKeysToGuest();
}

// Sends one press or release for each entry that differs from the copy taken when the combination
// was completed. A plain 0x1E that was down then and is up now gives 0x9E.
void UIKeyboardHandler::resyncKeysToGuest()
{
    for (int i = 0; i < 128; ++i)
    {
        uint8_t const bOld = m_savedPressedKeys[i], bNew = m_pressedKeys[i];
        int32_t const iCode = (bNew & PressedPlain) ? i : (i | 0x80);
        if ((bOld ^ bNew) & PressedPlain)
            putScancode(iCode);
        else if ((bOld ^ bNew) & PressedExtended)
        {
            int32_t const aCodes[] = {0xE0, (bNew & PressedExtended) ? i : (i | 0x80)};
            putScancodes(aCodes, 2);
        }
    }
}

// Walks the scan codes stored when the combination's keys went down. The key that completed it has
// no held bit, so nothing is sent for it. Entries are cleared as well, so the later releases of
// these keys produce no second code.
void UIKeyboardHandler::releaseHostComboKeysInGuest()
{
    for (auto it = m_hostComboKeys.cbegin(); it != m_hostComboKeys.cend(); ++it)
    {
        uint8_t const bScanCode = it.value();
        if (bScanCode >= 128)
            continue;
        if (m_pressedKeys[bScanCode] & PressedPlain)
            putScancode(bScanCode | 0x80);
        else if (m_pressedKeys[bScanCode] & PressedExtended)
        {
            int32_t const aCodes[] = {0xE0, bScanCode | 0x80};
            putScancodes(aCodes, 2);
        }
        m_pressedKeys[bScanCode] = 0;
    }
}

// Lifts every key the guest still holds and empties the table, so the real releases that may
// follow are dropped by translateOrdinaryKey. 0xFE goes out once, ahead of the first release, and
// not at all when no key is held.
void UIKeyboardHandler::releasePressedKeys(bool fAlsoHostCombo)
{
    bool fSentFE = false;
    for (int i = 0; i < 128; ++i)
    {
        bool const fPlain = m_pressedKeys[i] & PressedPlain, fExtended = m_pressedKeys[i] & PressedExtended;
        if ((fPlain || fExtended) && !fSentFE)
        {
            putScancode(0xFE);
            fSentFE = true;
        }
        if (fPlain)
            putScancode(i | 0x80);
        else if (fExtended)
        {
            int32_t const aCodes[] = {0xE0, i | 0x80};
            putScancodes(aCodes, 2);
        }
        m_pressedKeys[i] = 0;
    }
    // Asked for when the focus is lost, because the releases of the combination's keys then go
    // elsewhere and it would seem held for good.
    if (fAlsoHostCombo)
    {
        m_fHostComboPressed = false;
        m_hostComboKeys.clear();
    }
    emit keyboardStateChanged(currentState());
}

// Sends a complete Ctrl+Alt+Fn, presses and releases, without touching the pressed-key table. The
// index runs from 0 to 11: 0 gives 0x3B for F1, 9 gives 0x44 for F10, and 10 jumps to 0x57 for
// F11, as the codes are not contiguous.
void UIKeyboardHandler::sendHostFunctionKey(int iIndex)
{
    int32_t const iFn = iIndex < 10 ? 0x3B + iIndex : 0x57 + (iIndex - 10);
    int32_t const aCodes[] = {0x1D, 0x38, iFn, iFn | 0x80, 0xB8, 0x9D};
    putScancodes(aCodes, 6);
}

void UIKeyboardHandler::autoCaptureCheck(ulong uScreenId)
{
    UISession *pSession = uisession();
    QWidget *pView = m_views.value(uScreenId);
    if (pView && !pSession->isAutoCaptureDisabled() && QuilGlobal::instance().guiSettings().autoCapture() &&
        QApplication::activeWindow() == pView->window())
        grabKeyboard(uScreenId);
    // The flag holds back a single check; clearing it here lets the next focus change capture
    // again.
    if (pSession->isAutoCaptureDisabled())
        pSession->setAutoCaptureDisabled(false);
}

void UIKeyboardHandler::sltMachineStateChanged()
{
    switch (uisession()->machineState())
    {
        case KMachineState_Running:
            for (auto it = m_views.cbegin(); it != m_views.cend(); ++it)
                if (it.value() && it.value()->hasFocus())
                {
                    autoCaptureCheck(it.key());
                    break;
                }
            break;
        case KMachineState_Paused:
        case KMachineState_Stuck:
        case KMachineState_TeleportingPausedVM:
            // The capture goes first, then the held keys are lifted. The combination's state is
            // kept, so the release of its keys is still recognised.
            ungrabKeyboard();
            releasePressedKeys(false);
            break;
        default:
            break;
    }
}

QWidget *UIKeyboardHandler::viewForObject(QObject *pObject) const
{
    for (QWidget *pView : m_views)
        if (pView == pObject)
            return pView;
    return nullptr;
}

UIMachineWindow *UIKeyboardHandler::windowForObject(QObject *pObject) const
{
    for (UIMachineWindow *pWindow : m_windows)
        if (pWindow->machineWindow() == pObject)
            return pWindow;
    return nullptr;
}

bool UIKeyboardHandler::eventFilter(QObject *pWatched, QEvent *pEvent)
{
    if (UIMachineWindow *pWindow = windowForObject(pWatched))
    {
        int const iScreen = int(m_windows.key(pWindow));
        if (pEvent->type() == QEvent::WindowActivate)
        {
            // The hook follows the active window: it is taken from the previous screen before
            // updateKeyboardGrab runs with the new one.
            if (m_iHookScreen != iScreen)
            {
                removeHook();
                m_iHookScreen = iScreen;
                updateKeyboardGrab();
            }
        }
        else if (pEvent->type() == QEvent::WindowDeactivate)
        {
            // When the user moves between two machine windows, the new one may already have taken
            // the hook; this test keeps the old window's deactivation from removing it.
            if (m_iHookScreen == iScreen)
            {
                removeHook();
                m_iHookScreen = -1;
            }
        }
    }
    else if (QWidget *pView = viewForObject(pWatched))
    {
        ulong const uScreenId = m_views.key(pView);
        UISession *pSession = uisession();
        switch (pEvent->type())
        {
            case QEvent::KeyPress:
                // With the combination held, F1 to F12 reach the guest as Ctrl+Alt+Fn. The key is
                // then looked up among the hot keys by its code alone, without modifiers.
                if (m_fHostComboPressed)
                {
                    auto *pKeyEvent = static_cast<QKeyEvent *>(pEvent);
                    int const iKey = pKeyEvent->key();
                    if (iKey >= Qt::Key_F1 && iKey <= Qt::Key_F12)
                        sendHostFunctionKey(iKey - Qt::Key_F1);
                    m_pMachineLogic->actionsPool()->processHotKey(QKeySequence(iKey));
                }
                break;
            case QEvent::KeyRelease:
                // Typing into a paused machine brings up a reminder, but not for the combination
                // or while a modal command runs.
                if (!m_fHostComboPressed && pSession->isPaused() && !m_pMachineLogic->isModalCommandRunning())
                    QuilProblemReporter::instance().remindAboutPausedVMInput();
                break;
            case QEvent::FocusIn:
                if (pSession->isRunning())
                    autoCaptureCheck(uScreenId);
                break;
            case QEvent::FocusOut:
                if (pSession->isRunning())
                    ungrabKeyboard();
                // Done in every machine state, since the view will not get the releases of keys
                // that are still down.
                releasePressedKeys(true);
                break;
            default:
                break;
        }
    }
    // QObject::eventFilter returns false, so the events handled above still go on to their widget.
    return QObject::eventFilter(pWatched, pEvent);
}

/* The presentations. */

namespace {

/** With the host key held, whether the key press is the popup-menu shortcut. */
bool isPopupMenuKey(UIKeyboardHandler *pHandler, QObject *pWatched, QEvent *pEvent)
{
    if (pEvent->type() != QEvent::KeyPress || !pHandler->isHostComboPressed() || !pHandler->viewForObject(pWatched))
        return false;
    auto *pKeyEvent = static_cast<QKeyEvent *>(pEvent);
    QKeySequence const popup = UIMachineShortcuts::instance()->keySequence(UIMachineShortcutIndex_PopupMenu);
    // Compares the first key of the shortcut together with its modifiers. The keypad flag is
    // masked out, so the same key on the keypad matches too.
    return !popup.isEmpty() && popup[0] == (pKeyEvent->key() | int(pKeyEvent->modifiers() & ~Qt::KeypadModifier));
}

UIMachineWindow *windowOfView(UIKeyboardHandler *pHandler, QObject *pView)
{
    for (UIMachineWindow *pWindow : pHandler->windows())
        if (pWindow->machineView() == pView)
            return pWindow;
    return nullptr;
}

// Returns true for the popup key even when no window is found, so the key is not handled a second
// time as a hot key.
bool popupViaSlot(UIKeyboardHandler *pHandler, QObject *pWatched, QEvent *pEvent)
{
    if (!isPopupMenuKey(pHandler, pWatched, pEvent))
        return false;
    // The slot is called by name, so each window class used with this needs a sltPopupMainMenu
    // without arguments. Queuing it lets the event filter return before the menu opens.
    if (UIMachineWindow *pWindow = windowOfView(pHandler, pWatched))
        QMetaObject::invokeMethod(pWindow->machineWindow(), "sltPopupMainMenu", Qt::QueuedConnection);
    return true;
}

} // namespace

UIKeyboardHandlerNormal::~UIKeyboardHandlerNormal() = default;

bool UIKeyboardHandlerNormal::eventFilter(QObject *pWatched, QEvent *pEvent)
{
    // This window has a menu bar, so the popup key moves the keyboard there with the first menu
    // active. The key is swallowed even if the bar has no entries.
    if (isPopupMenuKey(this, pWatched, pEvent))
    {
        if (UIMachineWindow *pWindow = windowOfView(this, pWatched))
            if (auto *pMainWindow = qobject_cast<QMainWindow *>(pWindow->machineWindow()))
                if (QMenuBar *pBar = pMainWindow->menuBar(); pBar && !pBar->actions().isEmpty())
                {
                    pBar->setActiveAction(pBar->actions().first());
                    pBar->setFocus(Qt::MenuBarFocusReason);
                }
        return true;
    }
    return UIKeyboardHandler::eventFilter(pWatched, pEvent);
}

UIKeyboardHandlerFullscreen::~UIKeyboardHandlerFullscreen() = default;

bool UIKeyboardHandlerFullscreen::eventFilter(QObject *pWatched, QEvent *pEvent)
{
    // The popup key is tested first and ends the expression, so the base filter does not see it.
    return popupViaSlot(this, pWatched, pEvent) || UIKeyboardHandler::eventFilter(pWatched, pEvent);
}

UIKeyboardHandlerSeamless::~UIKeyboardHandlerSeamless() = default;

bool UIKeyboardHandlerSeamless::eventFilter(QObject *pWatched, QEvent *pEvent)
{
    return popupViaSlot(this, pWatched, pEvent) || UIKeyboardHandler::eventFilter(pWatched, pEvent);
}

UIKeyboardHandlerScale::~UIKeyboardHandlerScale() = default;

bool UIKeyboardHandlerScale::eventFilter(QObject *pWatched, QEvent *pEvent)
{
    return popupViaSlot(this, pWatched, pEvent) || UIKeyboardHandler::eventFilter(pWatched, pEvent);
}
