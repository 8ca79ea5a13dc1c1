// The one place where the running machine's console events enter the VM window: one active
// listener on the console's event source for the sixteen types the window follows, each
// republished as a signal on the GUI thread (queued), except the two window questions, which
// are answered on the firing thread before the event returns.
#pragma once

#include "QuilGuiWrappers.h"

#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QVector>

#include <cstdint>

class UISession;

class UIConsoleEventHandler : public QObject
{
    Q_OBJECT

signals:
    void sigMousePointerShapeChange(bool fVisible, bool fAlpha, QPoint hotCorner, QSize size, QVector<uint8_t> shape);
    void sigMouseCapabilityChange(bool fSupportsAbsolute, bool fSupportsRelative, bool fNeedsHostCursor);
    void sigKeyboardLedsChangeEvent(bool fNumLock, bool fCapsLock, bool fScrollLock);
    void sigStateChange(KMachineState state);
    void sigAdditionsChange();
    void sigNetworkAdapterChange(CNetworkAdapter adapter);
    void sigMediumChange(CMediumAttachment attachment);
    void sigQRDEChange();
    void sigUSBControllerChange();
    void sigUSBDeviceStateChange(CUSBDevice device, bool fAttached, CQuillstoneErrorInfo error);
    void sigSharedFolderChange();
    void sigRuntimeError(bool fFatal, QString strId, QString strMessage);
    void sigCPUExecutionCapChange();

public:
    /** The instance, made on the first call with the given session; later arguments are ignored. */
    static UIConsoleEventHandler *instance(UISession *pSession = nullptr);
    static void destroy();

    /** The event types registered, in registration order. */
    static QVector<KQuilEventType> eventTypes();

private slots:
    void sltCanShowWindow(bool &fVeto, QString &strReason);
    void sltShowWindow(LONG64 &winId);

private:
    explicit UIConsoleEventHandler(UISession *pSession);
    ~UIConsoleEventHandler() override;

    UISession *m_pSession;
    CEventListener m_listener;
    static UIConsoleEventHandler *s_pInstance;
};
