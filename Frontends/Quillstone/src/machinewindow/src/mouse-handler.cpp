// The mouse handler: capture and release of the host pointer, confinement while captured, the
// pointer shape over the views, and the guest's relative and absolute events.
//
// Linux notes:
// - The pointer is confined by an X pointer grab with an input-only helper window of the clip
//   rectangle (host-input library) instead of cursor clipping; the edge wrap moves the pointer
//   with QCursor::setPos. Without an X server (offscreen) nothing confines it.
// - The pending paint of the viewport is not forced before a relative event: X paints
//   asynchronously anyway and the guest sees the same deltas.
#include <machinewindow/UIMouseHandler.h>
#include <machinewindow/UIKeyboardHandler.h>

#include <machinewindow/UIMachineLogic.h>
#include <machinewindow/UIMachineWindow.h>

#include <globals/UIShellServices.h>
#include <hostinput/UIHostPointer.h>
#include <messages/QuilProblemReporter.h>
#include <vmwindow/UIMachineView.h>
#include <vmwindow/UISession.h>

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QRegion>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>
#include <QX11Info>

#include <cstdlib>

namespace {

// Translates bit by bit because the two masks differ: Qt's XButton1 is 0x08 but goes out as 0x20.
// Left and middle together give 0x05.
int guestButtons(Qt::MouseButtons buttons)
{
    int f = 0;
    if (buttons & Qt::LeftButton)
        f |= 0x01;
    if (buttons & Qt::RightButton)
        f |= 0x02;
    if (buttons & Qt::MiddleButton)
        f |= 0x04;
    if (buttons & Qt::XButton1)
        f |= 0x20;
    if (buttons & Qt::XButton2)
        f |= 0x40;
    return f;
}

} // namespace

// All four modes share one class; another value gives null. The logic becomes the QObject parent.
UIMouseHandler *UIMouseHandler::createFor(UIMachineLogic *pLogic, UIVisualStateType enmVisualStateType)
{
    switch (enmVisualStateType)
    {
        case UIVisualStateType_Normal:
        case UIVisualStateType_Fullscreen:
        case UIVisualStateType_Seamless:
        case UIVisualStateType_Scale:
            return new UIMouseHandler(pLogic);
        default:
            return nullptr;
    }
}

void UIMouseHandler::destroy(UIMouseHandler *pHandler)
{
    delete pHandler;
}

// The clip rectangle starts out empty: corners (0,0) and (-1,-1) give a width and height of 0.
UIMouseHandler::UIMouseHandler(UIMachineLogic *pLogic)
    : QObject(pLogic), m_pLogic(pLogic), m_clipRect(QPoint(0, 0), QPoint(-1, -1))
{
    UISession *pSession = uisession();
    connect(pSession, &UISession::sigMachineStateChange, this, &UIMouseHandler::sltMachineStateChanged);
    connect(pSession, &UISession::sigMouseCapabilityChange, this, &UIMouseHandler::sltMouseCapabilityChanged);
    connect(pSession, &UISession::sigMousePointerShapeChange, this, &UIMouseHandler::sltMousePointerShapeChanged);
    // The handler listens to its own signal, so each emit of mouseStateChanged also refreshes the
    // cursors of the viewports.
    connect(this, &UIMouseHandler::mouseStateChanged, this, &UIMouseHandler::sltMousePointerShapeChanged);
    KMachineState const enmState = pSession->machineState();
    if (enmState == KMachineState_Paused || enmState == KMachineState_Stuck ||
        enmState == KMachineState_TeleportingPausedVM)
        uncapturePointer();
    // No viewport is registered yet, so the shape update has nothing to loop over; the capability
    // call already sends the guest its first mouse event.
    emit mouseStateChanged(mouseState());
    sltMousePointerShapeChanged();
    sltMouseCapabilityChanged();
}

UIMouseHandler::~UIMouseHandler() = default;

UISession *UIMouseHandler::uisession() const
{
    return m_pLogic->uisession();
}

// The integration bit is inverted: it is set while integration is off. A free pointer with
// absolute support and integration on gives only the absolute bit.
int UIMouseHandler::mouseState() const
{
    UISession *pSession = uisession();
    return (pSession->isMouseCaptured() ? UIMouseStateType_MouseCaptured : 0) |
           (pSession->isMouseSupportsAbsolute() ? UIMouseStateType_MouseAbsolute : 0) |
           (pSession->isMouseIntegrated() ? 0 : UIMouseStateType_MouseIntegrationOff);
}

// May be called again for the same screen: each part is added only if missing, so a view made
// after the first call is picked up later, and the signal is not connected twice.
void UIMouseHandler::registerScreen(ulong uScreenId, UIMachineWindow *pMachineWindow)
{
    if (!m_windowsByScreen.contains(uScreenId))
    {
        m_windowsByScreen.insert(uScreenId, pMachineWindow->machineWindow());
        pMachineWindow->machineWindow()->installEventFilter(this);
    }
    UIMachineView *pView = pMachineWindow->machineView();
    if (!pView)
        return;
    if (!m_viewsByScreen.contains(uScreenId))
    {
        m_viewsByScreen.insert(uScreenId, pView);
        pView->installEventFilter(this);
        connect(pView, &UIMachineView::resizeHintDone, this, &UIMouseHandler::sltMousePointerShapeChanged);
    }
    if (!m_viewportsByScreen.contains(uScreenId))
    {
        m_viewportsByScreen.insert(uScreenId, pView->viewport());
        pView->viewport()->installEventFilter(this);
    }
}

void UIMouseHandler::unregisterScreen(ulong uScreenId)
{
    // Must come before the removals, since uncapturePointer does nothing once the viewport has
    // left its map. The event filters stay installed, but events of an unknown widget are simply
    // passed on.
    if (m_iCaptureScreen == long(uScreenId))
        uncapturePointer();
    m_windowsByScreen.remove(uScreenId);
    m_viewsByScreen.remove(uScreenId);
    m_viewportsByScreen.remove(uScreenId);
}

// Gives the visible part of the viewport in global coordinates, or an empty rectangle for a screen
// without a view.
QRect UIMouseHandler::visibleViewportRect(ulong uScreenId) const
{
    QWidget *pViewport = m_viewportsByScreen.value(uScreenId);
    UIMachineView *pView = m_viewsByScreen.value(uScreenId);
    if (!pViewport || !pView)
        return QRect();
    QRect rect = pViewport->visibleRegion().boundingRect();
    // The region is relative to the viewport, and the viewport's position to the view. With the
    // view at (100,50) globally and the viewport at (2,2), a region starting at (0,0) moves to
    // (102,52).
    rect.moveTopLeft(pView->mapToGlobal(pViewport->pos() + rect.topLeft()));
    if (QScreen *pScreen = QGuiApplication::primaryScreen())
        rect &= pScreen->availableGeometry();
    return rect;
}

void UIMouseHandler::capturePointer(ulong uScreenId)
{
    UISession *pSession = uisession();
    if (pSession->isMouseCaptured() || !m_viewportsByScreen.contains(uScreenId))
        return;
    // Flag and screen are set before updatePointerClipping, which reads both and would otherwise
    // drop the confinement or return at once.
    pSession->setMouseCaptured(true);
    m_iCaptureScreen = long(uScreenId);
    // Saved before the pointer is moved, so that the release can put it back where the user left
    // it.
    m_captureStartPos = QCursor::pos();
    QRect const rect = visibleViewportRect(uScreenId);
    QPoint const centre((rect.left() + rect.right()) / 2, (rect.top() + rect.bottom()) / 2);
    QCursor::setPos(centre);
    // The jump to the centre becomes the new reference point, so the guest does not see it as
    // movement.
    m_lastPointerPos = centre;
    updatePointerClipping();
    putMouseEvent(0, 0, 0, 0, 0);
    emit mouseStateChanged(mouseState());
}

// Does nothing unless the pointer is captured by a screen that is still registered, so callers
// need not check first.
void UIMouseHandler::uncapturePointer()
{
    UISession *pSession = uisession();
    if (!pSession->isMouseCaptured() || m_iCaptureScreen < 0 || !m_viewportsByScreen.contains(ulong(m_iCaptureScreen)))
        return;
    // Cleared first, because updatePointerClipping lifts the confinement only when it finds the
    // pointer free.
    pSession->setMouseCaptured(false);
    QCursor::setPos(m_captureStartPos);
    updatePointerClipping();
    // Reset only after the clipping update, which returns early on a negative screen and would
    // leave the confinement in place.
    m_iCaptureScreen = -1;
    emit mouseStateChanged(mouseState());
}

void UIMouseHandler::setIntegrationEnabled(bool fEnabled)
{
    UISession *pSession = uisession();
    // An unchanged value sends nothing to the guest and emits no signal.
    if (pSession->isMouseIntegrated() == fEnabled)
        return;
    pSession->setMouseIntegrated(fEnabled);
    sltMouseCapabilityChanged();
}

// Recomputes the area for the captured pointer, or lifts the confinement after a release. Runs on
// capture and release and whenever a registered window moves or a viewport is resized.
void UIMouseHandler::updatePointerClipping()
{
    if (m_iCaptureScreen < 0 || !m_viewsByScreen.contains(ulong(m_iCaptureScreen)) ||
        !m_viewportsByScreen.contains(ulong(m_iCaptureScreen)))
        return;
    if (!uisession()->isMouseCaptured())
    {
        m_pConfinement.reset();
        return;
    }
    QRegion region(visibleViewportRect(ulong(m_iCaptureScreen)));
    region -= UIShellServices::topMostWindowsRegion();
    QRect best;
    // What is left after cutting out topmost windows may be several rectangles, and the largest
    // wins. A 200x100 window over the top right corner of 800x600 leaves 600x100 and 800x500, so
    // the second is taken. The areas are compared in 64 bits to avoid overflow.
    for (const QRect &rect : region)
        if (qint64(rect.width()) * rect.height() > qint64(best.width()) * best.height())
            best = rect;
    // Stored even without X11, since the edge wrap in forwardMouseEvent works from it too.
    m_clipRect = best;
    if (!QX11Info::isPlatformX11())
        return;
    if (!m_pConfinement)
        m_pConfinement = std::make_unique<UIHostPointerConfinement>(QX11Info::connection());
    confinePointer();
}

void UIMouseHandler::confinePointer()
{
    QWidget *pTopLevel = m_windowsByScreen.value(ulong(m_iCaptureScreen));
    QRect const rect = m_clipRect;
    // The confinement lies one pixel inside the clip rectangle. For x from 100 to 899 it starts at
    // 101 with width 798 and so ends at 898, which are the very columns where forwardMouseEvent
    // wraps. The size check keeps width and height above zero.
    if (m_pConfinement && pTopLevel && rect.width() > 2 && rect.height() > 2)
        m_pConfinement->confine(uint32_t(pTopLevel->effectiveWinId()), rect.left() + 1, rect.top() + 1,
                                rect.right() - rect.left() - 1, rect.bottom() - rect.top() - 1);
}

void UIMouseHandler::putMouseEvent(int dx, int dy, int dz, int dw, int fButtons)
{
    m_pLogic->session().GetConsole().GetMouse().PutMouseEvent(dx, dy, dz, dw, fButtons);
}

void UIMouseHandler::putMouseEventAbsolute(int x, int y, int dz, int dw, int fButtons)
{
    m_pLogic->session().GetConsole().GetMouse().PutMouseEventAbsolute(x, y, dz, dw, fButtons);
}

// Sorts the event by widget: windows matter for moves, views for losing focus, viewports for mouse
// input and resizing. Only viewport events can be swallowed.
bool UIMouseHandler::eventFilter(QObject *pWatched, QEvent *pEvent)
{
    if (!pWatched->isWidgetType())
        return QObject::eventFilter(pWatched, pEvent);
    auto *pWidget = static_cast<QWidget *>(pWatched);
    // The largest ulong stands for "not found", as 0 is a valid screen id.
    if (m_windowsByScreen.key(pWidget, ulong(-1)) != ulong(-1))
    {
        // The clip rectangle is in global coordinates, so it goes stale when the window moves.
        if (pEvent->type() == QEvent::Move)
            updatePointerClipping();

        return QObject::eventFilter(pWatched, pEvent);
    }
    for (auto it = m_viewsByScreen.cbegin(); it != m_viewsByScreen.cend(); ++it)
        if (it.value() == pWidget)
        {
            // A view that loses the focus gives up the captured pointer too.
            if (pEvent->type() == QEvent::FocusOut)
                uncapturePointer();
            return QObject::eventFilter(pWatched, pEvent);
        }
    ulong const uScreenId = m_viewportsByScreen.key(pWidget, ulong(-1));
    if (uScreenId == ulong(-1))
        return QObject::eventFilter(pWatched, pEvent);

    switch (pEvent->type())
    {
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
        {
            auto *pMouseEvent = static_cast<QMouseEvent *>(pEvent);
            /* A drag across screens: the viewport under the pointer takes the event. */
            QWidget *pUnder = QApplication::widgetAt(pMouseEvent->globalPos());
            // While a button is held, Qt keeps sending events to the viewport where it was
            // pressed, even when the pointer is over another one.
            for (auto it = m_viewportsByScreen.cbegin(); it != m_viewportsByScreen.cend(); ++it)
                if (it.key() != uScreenId && pUnder && (pUnder == it.value() || it.value()->isAncestorOf(pUnder)))
                {
                    // The copy carries a position local to the other viewport and comes back
                    // through this filter under that screen's id; the event queue takes ownership
                    // of it.
                    QApplication::postEvent(it.value(), new QMouseEvent(pMouseEvent->type(),
                                                                        it.value()->mapFromGlobal(pMouseEvent->globalPos()),
                                                                        pMouseEvent->globalPos(), pMouseEvent->button(),
                                                                        pMouseEvent->buttons(), pMouseEvent->modifiers()));
                    return true;
                }
            if (!uisession()->isMouseCaptured())
            {
                QWidget *pActive = QApplication::activeWindow();
                QWidget *pOwn = pWidget->window();
                // Activation follows the pointer only between registered windows of this machine;
                // another active window, such as a dialog, keeps it.
                if (pActive && pActive != pOwn && m_windowsByScreen.key(pActive, ulong(-1)) != ulong(-1))
                    pOwn->activateWindow();
            }
            Q_FALLTHROUGH();
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        {
            auto *pMouseEvent = static_cast<QMouseEvent *>(pEvent);
            // A button or a movement ends a scroll, so an unfinished wheel step is not added to a
            // later one.
            m_iWheelRemainder = 0;
            if (forwardMouseEvent(pMouseEvent->type(), uScreenId, pMouseEvent->pos(), pMouseEvent->globalPos(),
                                  pMouseEvent->buttons(), 0, Qt::Horizontal))
                return true;
            break;
        }
        case QEvent::Wheel:
        {
            auto *pWheelEvent = static_cast<QWheelEvent *>(pEvent);
            QPoint const angle = pWheelEvent->angleDelta();
            // A wheel event counts as horizontal only if it has no vertical part.
            Qt::Orientation const enmOrientation = angle.y() == 0 && angle.x() != 0 ? Qt::Horizontal : Qt::Vertical;
            m_iWheelRemainder += enmOrientation == Qt::Vertical ? angle.y() : angle.x();
            int iDelta = 0;
            // Fine-grained wheels report less than the 120 units of a full notch, so the parts are
            // summed. Three events of 50 reach 150: the third passes 150 on, which makes one step,
            // and 30 remain. The remainder keeps its sign for the other direction.
            if (std::abs(m_iWheelRemainder) >= 120)
            {
                iDelta = m_iWheelRemainder;
                m_iWheelRemainder %= 120;
            }
            if (forwardMouseEvent(pWheelEvent->type(), uScreenId, pWheelEvent->position().toPoint(),
                                  pWheelEvent->globalPosition().toPoint(), pWheelEvent->buttons(), iDelta,
                                  enmOrientation))
                return true;
            break;
        }
        case QEvent::Resize:
            updatePointerClipping();
            break;
        default:
            break;
    }
    return QObject::eventFilter(pWatched, pEvent);
}

// Takes one of three ways: relative events while captured, absolute ones with integration,
// otherwise a click may start a capture. True means the event is used up, false leaves it to Qt.
bool UIMouseHandler::forwardMouseEvent(int iEventType, ulong uScreenId, const QPoint &localPos, const QPoint &globalPos,
                                       Qt::MouseButtons buttons, int iWheelDelta, Qt::Orientation enmWheelOrientation)
{
    UISession *pSession = uisession();
    UIMachineView *pView = m_viewsByScreen.value(uScreenId);
    QWidget *pViewport = m_viewportsByScreen.value(uScreenId);
    // With the machine not running the input is swallowed, so neither guest nor view reacts.
    if (!pSession->isRunning() || !pView || !pViewport)
        return true;

    // The vertical sign is turned round, the horizontal one kept: a delta of 120 gives dz -1 or dw
    // 1. The division drops anything short of a full step.
    int const dz = enmWheelOrientation == Qt::Vertical ? -(iWheelDelta / 120) : 0;
    int const dw = enmWheelOrientation == Qt::Horizontal ? iWheelDelta / 120 : 0;
    int const fButtons = guestButtons(buttons);

    if (pSession->isMouseCaptured())
    {
        putMouseEvent(globalPos.x() - m_lastPointerPos.x(), globalPos.y() - m_lastPointerPos.y(), dz, dw, fButtons);
        /* The pointer wraps at the clip edges, so that it can move on without end. */
        QPoint const origin = pViewport->mapToGlobal(QPoint(0, 0));
        // The edges are converted to viewport coordinates. With the origin at x 100 and a clip
        // from 100 to 899 they are 1 and 798; a pointer at 1 goes to 797 and one at 798 to 2.
        // Landing one pixel short of the opposite edge keeps it from wrapping straight back.
        int const iLeft = m_clipRect.left() - origin.x() + 1, iRight = m_clipRect.right() - origin.x() - 1;
        int const iTop = m_clipRect.top() - origin.y() + 1, iBottom = m_clipRect.bottom() - origin.y() - 1;
        QPoint p = localPos;
        if (p.x() == iLeft)
            p.setX(iRight - 1);
        else if (p.x() == iRight)
            p.setX(iLeft + 1);
        if (p.y() == iTop)
            p.setY(iBottom - 1);
        else if (p.y() == iBottom)
            p.setY(iTop + 1);
        if (p != localPos)
        {
            // The place after the wrap becomes the reference, so the jump itself is not sent as
            // movement.
            m_lastPointerPos = pViewport->mapToGlobal(p);
            QCursor::setPos(m_lastPointerPos);
        }
        else
            m_lastPointerPos = globalPos;
        return true;
    }

    if (pSession->isMouseSupportsAbsolute() && pSession->isMouseIntegrated())
    {
        int const vw = pViewport->width(), vh = pViewport->height();
        int x = localPos.x(), y = localPos.y();
        // How far the pointer is outside the viewport: with a width of 800, x 810 gives 10 and x
        // -5 gives -5. The view is scrolled by that amount, so dragging past an edge reveals more
        // of the guest screen.
        int const sx = x > vw ? x - vw : x < 0 ? x : 0;
        int const sy = y > vh ? y - vh : y < 0 ? y : 0;
        if (sx || sy)
        {
            pView->horizontalScrollBar()->setValue(pView->horizontalScrollBar()->value() + sx);
            pView->verticalScrollBar()->setValue(pView->verticalScrollBar()->value() + sy);
        }
        // Added after the scrolling, so that the new offset counts.
        x += pView->contentsX();
        y += pView->contentsY();
        // Kept within the guest screen. The inner qMax holds the upper bound at 0 or more when the
        // contents have no size yet.
        x = qBound(0, x, qMax(0, pView->contentsWidth() - 1));
        y = qBound(0, y, qMax(0, pView->contentsHeight() - 1));
        CFramebuffer framebuffer;
        LONG xOrigin = 0, yOrigin = 0;
        // Fetches where this screen lies in the guest's whole display. A point at x 0 on a screen
        // with origin 1024 is sent as 1025.
        m_pLogic->session().GetConsole().GetDisplay().GetFramebuffer(ULONG(uScreenId), framebuffer, xOrigin, yOrigin);
        putMouseEventAbsolute(x + int(xOrigin) + 1, y + int(yOrigin) + 1, dz, dw, fButtons);
        return true;
    }

    /* Click to capture. */
    if (pView->hasFocus() && iEventType == QEvent::MouseButtonRelease && buttons == Qt::NoButton)
    {
        // Reached once the last button is up over a focused view. Automatic capture is held off
        // while the confirmation runs and is allowed again here only if the answer was given
        // automatically.
        pSession->setAutoCaptureDisabled(true);
        bool fAutoConfirmed = false;
        bool const fCapture = QuilProblemReporter::instance().confirmInputCapture(&fAutoConfirmed);
        if (fAutoConfirmed)
            pSession->setAutoCaptureDisabled(false);
        if (fCapture)
        {
            // The keyboard is grabbed along with the pointer; without a keyboard handler the
            // pointer is captured alone.
            if (UIKeyboardHandler *pKeyboard = m_pLogic->keyboardHandler())
                pKeyboard->grabKeyboard(uScreenId);
            capturePointer(uScreenId);
        }
    }
    return false;
}

// A machine that stops executing gives the pointer back to the host. The signal goes out for every
// state change, which also brings the cursors up to date.
void UIMouseHandler::sltMachineStateChanged()
{
    KMachineState const enmState = uisession()->machineState();
    if (enmState == KMachineState_Paused || enmState == KMachineState_Stuck ||
        enmState == KMachineState_TeleportingPausedVM)
        uncapturePointer();
    emit mouseStateChanged(mouseState());
}

void UIMouseHandler::sltMouseCapabilityChanged()
{
    UISession *pSession = uisession();
    if (pSession->isMouseSupportsAbsolute() && pSession->isMouseIntegrated())
    {
        // With integration the guest follows the host pointer directly, so a capture has no
        // purpose and is ended before the first absolute event.
        uncapturePointer();
        putMouseEventAbsolute(-1, -1, 0, 0, 0);
    }
    else
        putMouseEvent(0, 0, 0, 0, 0);
    // sender() is null for the constructor's direct call, so the reminder does not appear at start
    // but only when a signal leads here.
    if (sender())
        QuilProblemReporter::instance().remindAboutMouseIntegration(pSession->isMouseSupportsAbsolute());
    emit mouseStateChanged(mouseState());
}

void UIMouseHandler::sltMousePointerShapeChanged()
{
    UISession *pSession = uisession();
    bool const fPaused = pSession->isPaused();
    bool const fIntegratedAbsolute = pSession->isMouseIntegrated() && pSession->isMouseSupportsAbsolute();
    for (QWidget *pViewport : m_viewportsByScreen)
    {
        // Captured comes first and hides the pointer even while paused. The guest's wish to hide
        // it, like its shape below, counts only while the machine is not paused and integration
        // with absolute support is in force.
        if (pSession->isMouseCaptured() || (!fPaused && fIntegratedAbsolute && pSession->isHostPointerHidden()))
            pViewport->setCursor(Qt::BlankCursor);
        else if (!fPaused && fIntegratedAbsolute && pSession->hasGuestPointerShape())
            pViewport->setCursor(pSession->cursor());
        else
            pViewport->unsetCursor();
    }
}
