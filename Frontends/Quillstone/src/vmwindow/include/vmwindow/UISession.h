// The model of the one running machine of a VM window process: it holds the console session,
// powers the machine up, caches what the console reports (state, additions, keyboard LEDs,
// mouse capabilities, the guest pointer as a host cursor) and re-emits every change as a
// signal of its own, so that every window, view and handler listens to one object.
//
// Linux notes:
// - The guest pointer becomes a QCursor from an ARGB32 pixmap built from the colour image and
//   the AND mask: a pixel whose mask bit is set is transparent unless its colour is non-zero
//   (X has no inverting cursors, so such pixels show their colour). There is no native icon
//   behind the cursor, so the "alpha cursor" handle has no form here.
#pragma once

#include "QuilGuiWrappers.h"

#include <QCursor>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QVector>

#include <cstdint>
#include <vector>

class UIFrameBuffer;

class UISession : public QObject
{
    Q_OBJECT

signals:
    void sigMousePointerShapeChange();
    void sigMouseCapabilityChange();
    void sigKeyboardLedsChange();
    void sigMachineStateChange();
    void sigAdditionsStateChange();
    void sigNetworkAdapterChange(CNetworkAdapter adapter);
    void sigMediumChange(CMediumAttachment attachment);
    void sigQRDEChange();
    void sigUSBControllerChange();
    void sigUSBDeviceStateChange(CUSBDevice device, bool fAttached, CQuillstoneErrorInfo error);
    void sigSharedFolderChange();
    void sigRuntimeError(bool fFatal, QString strId, QString strMessage);
    void sigCPUExecutionCapChange();
    void sigMachineStarted();

public:
    /** pParent is the VM window's root object, which ends the window (sltCloseVirtualMachine). */
    UISession(QObject *pParent, CSession &session);
    ~UISession() override;

    CSession &session() { return m_session; }

    KMachineState machineState() const { return m_enmMachineState; }
    bool isSaved() const { return m_enmMachineState == KMachineState_Saved; }
    QCursor cursor() const { return m_cursor; }
    bool isFirstRun() const { return m_fIsFirstRun; }
    bool isSaveMountedAtRuntime() const { return m_fIsSaveMountedAtRuntime; }
    bool isGuestResizeIgnored() const { return m_fIsGuestResizeIgnored; }
    void setGuestResizeIgnored(bool fIgnored) { m_fIsGuestResizeIgnored = fIgnored; }
    bool isGuestAdditionsActive() const { return m_uAdditionsRunLevel > 0; }
    bool isGuestSupportsGraphics() const { return m_uAdditionsRunLevel && m_fGraphicsActive; }
    bool isGuestSupportsSeamless() const { return m_uAdditionsRunLevel && m_fGraphicsActive && m_fSeamlessActive; }
    bool isNumLock() const { return m_fNumLock; }
    bool isCapsLock() const { return m_fCapsLock; }
    bool isScrollLock() const { return m_fScrollLock; }
    uint numLockSyncTries() const { return m_cNumLockAdaptions; }
    uint capsLockSyncTries() const { return m_cCapsLockAdaptions; }
    void setNumLockSyncTries(uint c) { m_cNumLockAdaptions = c; }
    void setCapsLockSyncTries(uint c) { m_cCapsLockAdaptions = c; }
    bool isMouseSupportsAbsolute() const { return m_fMouseAbsolute; }
    bool isMouseSupportsRelative() const { return m_fMouseRelative; }
    bool isHostCursorNeeded() const { return m_fMouseNeedsHostCursor; }
    bool isMouseCaptured() const { return m_fMouseCaptured; }
    bool isMouseIntegrated() const { return m_fMouseIntegrated; }
    bool hasGuestPointerShape() const { return m_fValidPointerShape; }
    bool isHostPointerHidden() const { return m_fHidingHostPointer; }
    void setMouseCaptured(bool f) { m_fMouseCaptured = f; }
    /** Set around the capture question: the next automatic keyboard capture is skipped once. */
    bool isAutoCaptureDisabled() const { return m_fAutoCaptureDisabled; }
    void setAutoCaptureDisabled(bool f) { m_fAutoCaptureDisabled = f; }
    bool isRunning() const
    {
        return m_enmMachineState == KMachineState_Running || m_enmMachineState == KMachineState_Teleporting ||
               m_enmMachineState == KMachineState_LiveSnapshotting;
    }
    bool isPaused() const
    {
        return m_enmMachineState == KMachineState_Paused || m_enmMachineState == KMachineState_TeleportingPausedVM;
    }
    void setMouseIntegrated(bool f) { m_fMouseIntegrated = f; }

    /** The window whose native id answers the console's show-window question. */
    void setMainMachineWindow(QWidget *pWindow);
    /** Read on the thread that delivers the question: the id is fixed when the window is set. */
    LONG64 winId() const { return m_llMainWindowId.load(std::memory_order_acquire); }

    /** Powers the machine up unless it runs already; see the source for the whole sequence. */
    void runPowerUp();
    bool setPause(bool fPaused);

    int setFrameBuffer(ULONG uScreenId, UIFrameBuffer *pFrameBuffer);
    UIFrameBuffer *frameBuffer(ULONG uScreenId) const;

public slots:
    /**
     * Opens the image as a CD/DVD medium (registering it when unknown) and mounts it in the
     * machine's first CD/DVD slot, offering a forced retry when that is refused; a machine
     * without a CD/DVD drive is reported.
     */
    void sltInstallGuestAdditionsFrom(const QString &strSource);

private slots:
    void sltCloseVirtualSession();
    void sltMousePointerShapeChange(bool fVisible, bool fAlpha, QPoint hotCorner, QSize size, QVector<uint8_t> shape);
    void sltMouseCapabilityChange(bool fSupportsAbsolute, bool fSupportsRelative, bool fNeedsHostCursor);
    void sltKeyboardLedsChangeEvent(bool fNumLock, bool fCapsLock, bool fScrollLock);
    void sltStateChange(KMachineState state);
    void sltAdditionsChange();
    void sltQRDEChange();

private:
    void loadSessionSettings();
    void saveSessionSettings();
    void setPointerShape(const uint8_t *pbShape, size_t cbShape, bool fAlpha, int xHot, int yHot, int cx, int cy);
    QWidget *mainMachineWindow() const { return m_pMainWindow; }
    void scheduleCloseVirtualSession();

    CSession &m_session;
    std::vector<UIFrameBuffer *> m_frameBuffers;
    KMachineState m_enmMachineState = KMachineState_Null;
    QCursor m_cursor;
    QPointer<QWidget> m_pMainWindow;
    std::atomic<LONG64> m_llMainWindowId{0};
    bool m_fIsFirstRun = false;
    bool m_fIsSaveMountedAtRuntime = true;
    bool m_fIsGuestResizeIgnored = false;
    ULONG m_uAdditionsRunLevel = 0;
    bool m_fGraphicsActive = false;
    bool m_fSeamlessActive = false;
    bool m_fNumLock = false;
    bool m_fCapsLock = false;
    bool m_fScrollLock = false;
    uint m_cNumLockAdaptions = 2;
    uint m_cCapsLockAdaptions = 2;
    bool m_fMouseAbsolute = false;
    bool m_fMouseRelative = false;
    bool m_fMouseNeedsHostCursor = false;
    bool m_fMouseCaptured = false;
    bool m_fAutoCaptureDisabled = false;
    bool m_fMouseIntegrated = true;
    bool m_fValidPointerShape = false;
    bool m_fHidingHostPointer = true;
};
