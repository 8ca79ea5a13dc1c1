// The keyboard of a running machine's views: host keys to PC set-1 scan codes for the guest,
// the host key combination (never passed on; alone it toggles the capture, held with another
// key it triggers a window action), the table of keys the guest believes down, the guest's
// lock keys kept in step with the host's, and the keyboard capture. One per machine logic.
#pragma once

#include <machinewindow/UIVisualStateType.h>

#include <QMap>
#include <QObject>

#include <cstdint>
#include <memory>

class QWidget;
class UIMachineLogic;
class UIMachineWindow;
class UISession;

class UIKeyboardHandler : public QObject
{
    Q_OBJECT

signals:
    void keyboardStateChanged(int iNewState);

public:
    /** Bits of currentState. */
    enum { UIViewStateType_KeyboardCaptured = 0x01, UIViewStateType_HostKeyPressed = 0x02 };
    /** Flags of handleKey. */
    enum { KeyFlagExtended = 0x1, KeyFlagDown = 0x2, KeyFlagPause = 0x4, KeyFlagPrintScreen = 0x8 };
    /** Bits of the pressed-key table. */
    enum : uint8_t { PressedPlain = 0x01, PressedExtended = 0x02, PressedUnderCapture = 0x80 };

    static UIKeyboardHandler *createHandler(UIMachineLogic *pMachineLogic, UIVisualStateType enmVisualStateType);
    static void destroyHandler(UIKeyboardHandler *pHandler);
    /** The live handler, for the native key path. */
    static UIKeyboardHandler *instance() { return s_instance; }

    explicit UIKeyboardHandler(UIMachineLogic *pMachineLogic);
    ~UIKeyboardHandler() override;

    void registerScreen(ulong uScreenId, UIMachineWindow *pMachineWindow);
    void unregisterScreen(ulong uScreenId);
    void grabKeyboard(ulong uScreenId);
    void ungrabKeyboard();
    int currentState() const;
    bool isKeyboardCaptured() const { return m_fKeyboardCaptured; }
    /** The core key step: true when the key is consumed. */
    bool handleKey(int iVKey, uint8_t bScanCode, int fFlags, ulong uScreenId);
    /** Break codes for every key down in the guest. */
    void releasePressedKeys(bool fAlsoHostCombo);
    /** An X key press or release of a registered view's window; true when consumed (Qt does not see it). */
    bool filterNativeKeyMessage(const void *pvEvent, ulong uScreenId);
    /** A host+key shortcut by the key's character in each host layout; true when an action took it. */
    bool dispatchHostShortcut(int iVKey);

    bool eventFilter(QObject *pWatched, QEvent *pEvent) override;
    QWidget *viewForObject(QObject *pObject) const;
    UIMachineWindow *windowForObject(QObject *pObject) const;

    UIMachineLogic *machineLogic() const { return m_pMachineLogic; }
    const QMap<ulong, UIMachineWindow *> &windows() const { return m_windows; }
    bool isHostComboPressed() const { return m_fHostComboPressed; }
    /** The entry of a scan code in the table of keys the guest believes down. */
    uint8_t pressedKey(uint8_t bScanCode) const { return bScanCode < 128 ? m_pressedKeys[bScanCode] : 0; }
    /** Whether the X keyboard grab of a captured, active window is in force. */
    bool isKeyboardGrabbed() const { return m_fKeyboardGrabbed; }

protected slots:
    virtual void sltMachineStateChanged();

protected:
    virtual void prepareBase();
    virtual void loadPassCadOption();
    virtual void cleanupBase();

private:
    class NativeFilter;

    UISession *uisession() const;
    bool isHostComboKey(int iVKey) const;
    bool handleCtrlAltDelEscape(uint8_t bScanCode);
    bool translateOrdinaryKey(int iVKey, uint8_t bScanCode, int fFlags, int32_t *pCodes, int *pcCodes);
    void appendLockSyncCodes(int32_t *pCodes, int *pcCodes);
    void onHostComboReleased(ulong uScreenId);
    void resyncKeysToGuest();
    void releaseHostComboKeysInGuest();
    void autoCaptureCheck(ulong uScreenId);
    /** Host+F1 .. Host+F12 (index 0 .. 11): Ctrl+Alt+Fn for the guest. */
    void sendHostFunctionKey(int iIndex);
    bool putScancode(int32_t iCode);
    bool putScancodes(const int32_t *pCodes, int cCodes);
    /** Grabs or frees the X keyboard as capture and window activation require. */
    void updateKeyboardGrab();
    /** Ends the X keyboard grab (the window is no longer the one that may hold it). */
    void removeHook();
    void prepareNativeFilter();
    /**
     * The host's lock keys; all off where the server cannot tell. For a key from the X server,
     * Num and Caps Lock as they were just before it: its own codes have not reached the guest.
     */
    void hostLockState(bool *pfNumLock, bool *pfCapsLock, bool *pfScrollLock) const;

    static UIKeyboardHandler *s_instance;

    UIMachineLogic *m_pMachineLogic;
    QMap<ulong, UIMachineWindow *> m_windows;
    QMap<ulong, QWidget *> m_views;
    int m_iCapturedScreen = -1;
    uint8_t m_pressedKeys[128] = {};
    uint8_t m_savedPressedKeys[128] = {};
    QMap<int, uint8_t> m_hostComboKeys;
    bool m_fKeyboardCaptured = false;
    bool m_fHostComboPressed = false;
    bool m_fHostComboAlone = false;
    bool m_fHostComboProcessed = false;
    bool m_fPassCAD = false;
    uint8_t m_fComboPressedWhileCaptured = 0;
    /** The window that is active: the X form of the keyboard hook's screen. */
    int m_iHookScreen = -1;
    bool m_fKeyboardGrabbed = false;
    /** The X key code of the key being handled, for the characters of host shortcuts. */
    uint8_t m_bNativeKeycode = 0;
    /** The host's locks as the X event of the key being handled tells them (before the key). */
    bool m_fNativeLocks = false;
    bool m_fNativeNumLock = false;
    bool m_fNativeCapsLock = false;
    /** The last send failed: a run of failures is logged once. */
    bool m_fLastSendFailed = false;
    std::unique_ptr<NativeFilter> m_pNativeFilter;
};

/* The presentations' handlers: with the host key held, the popup-menu shortcut opens the menu. */
class UIKeyboardHandlerNormal : public UIKeyboardHandler
{
    Q_OBJECT
public:
    using UIKeyboardHandler::UIKeyboardHandler;
    ~UIKeyboardHandlerNormal() override;
    bool eventFilter(QObject *pWatched, QEvent *pEvent) override;
};

class UIKeyboardHandlerFullscreen : public UIKeyboardHandler
{
    Q_OBJECT
public:
    using UIKeyboardHandler::UIKeyboardHandler;
    ~UIKeyboardHandlerFullscreen() override;
    bool eventFilter(QObject *pWatched, QEvent *pEvent) override;
};

class UIKeyboardHandlerSeamless : public UIKeyboardHandler
{
    Q_OBJECT
public:
    using UIKeyboardHandler::UIKeyboardHandler;
    ~UIKeyboardHandlerSeamless() override;
    bool eventFilter(QObject *pWatched, QEvent *pEvent) override;
};

class UIKeyboardHandlerScale : public UIKeyboardHandler
{
    Q_OBJECT
public:
    using UIKeyboardHandler::UIKeyboardHandler;
    ~UIKeyboardHandlerScale() override;
    bool eventFilter(QObject *pWatched, QEvent *pEvent) override;
};
