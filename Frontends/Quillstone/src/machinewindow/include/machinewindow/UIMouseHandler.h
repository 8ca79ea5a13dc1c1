// The host mouse over a running machine's views: capture and release of the host pointer, its
// confinement to the view while captured, the pointer shape over the views, and relative or
// absolute events for the guest. One per machine logic, whatever the presentation.
#pragma once

#include <machinewindow/UIVisualStateType.h>

#include <QMap>
#include <QObject>
#include <QPoint>
#include <QRect>

#include <memory>

class QWidget;
class UIHostPointerConfinement;
class UIMachineLogic;
class UIMachineView;
class UIMachineWindow;
class UISession;

class UIMouseHandler : public QObject
{
    Q_OBJECT

signals:
    void mouseStateChanged(int iNewState);

public:
    /** Bits of mouseState. */
    enum UIMouseStateFlag { UIMouseStateType_MouseCaptured = 0x1, UIMouseStateType_MouseAbsolute = 0x2,
                            UIMouseStateType_MouseIntegrationOff = 0x4 };

    static UIMouseHandler *createFor(UIMachineLogic *pLogic, UIVisualStateType enmVisualStateType);
    static void destroy(UIMouseHandler *pHandler);

    explicit UIMouseHandler(UIMachineLogic *pLogic);
    ~UIMouseHandler() override;

    void registerScreen(ulong uScreenId, UIMachineWindow *pMachineWindow);
    void unregisterScreen(ulong uScreenId);
    void capturePointer(ulong uScreenId);
    void uncapturePointer();
    void setIntegrationEnabled(bool fEnabled);
    int mouseState() const;

    bool eventFilter(QObject *pWatched, QEvent *pEvent) override;

    /** The rectangle the pointer is held in while captured (inclusive edges; null when none). */
    QRect clipRect() const { return m_clipRect; }

protected slots:
    virtual void sltMachineStateChanged();
    virtual void sltMouseCapabilityChanged();
    virtual void sltMousePointerShapeChanged();

private:
    UISession *uisession() const;
    void updatePointerClipping();
    /** Holds the host pointer inside clipRect (X grab). */
    void confinePointer();
    /** The viewport's visible rectangle in global coordinates within the primary screen's available area. */
    QRect visibleViewportRect(ulong uScreenId) const;
    bool forwardMouseEvent(int iEventType, ulong uScreenId, const QPoint &localPos, const QPoint &globalPos,
                           Qt::MouseButtons buttons, int iWheelDelta, Qt::Orientation enmWheelOrientation);
    void putMouseEvent(int dx, int dy, int dz, int dw, int fButtons);
    void putMouseEventAbsolute(int x, int y, int dz, int dw, int fButtons);

    UIMachineLogic *m_pLogic;
    QMap<ulong, QWidget *> m_windowsByScreen;
    QMap<ulong, UIMachineView *> m_viewsByScreen;
    QMap<ulong, QWidget *> m_viewportsByScreen;
    QRect m_clipRect;
    QPoint m_lastPointerPos;
    QPoint m_captureStartPos;
    int m_iWheelRemainder = 0;
    long m_iCaptureScreen = -1;
    std::unique_ptr<UIHostPointerConfinement> m_pConfinement;
};
