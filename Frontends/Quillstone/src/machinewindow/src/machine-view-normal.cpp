/*
 * Shows a guest screen in an ordinary window, and holds the factory, disposal and aspect ratio
 * functions of the common view base. Window and guest follow each other: a window resize leads
 * after a delay to sltPerformGuestResize(), while a resize event from the guest leads through
 * event() to fitWindowToGuest(). m_fWindowResizeIgnored keeps the second path from starting the
 * first, and m_lastRequestedSize keeps a size from being requested twice in a row.
 */
#include <machinewindow/UIMachineViewNormal.h>

#include <machinewindow/UIMachineViewFullscreen.h>
#include <machinewindow/UIMachineViewScale.h>
#include <machinewindow/UIMachineViewSeamless.h>

#include <machinewindow/UIMachineLogic.h>
#include <machinewindow/UIMachineWindow.h>

#include "view-support.h"

#include <globals/QuilGlobal.h>
#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>
#include <vmwindow/UIFrameBuffer.h>
#include <vmwindow/UIFrameBufferEvents.h>
#include <vmwindow/UISession.h>

#include <QApplication>
#include <QMainWindow>
#include <QLayout>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>

/* The view factory of the machine windows lives with the mode views. */
UIMachineView *UIMachineView::create(UIMachineWindow *pMachineWindow, ulong uScreenId,
                                     UIVisualStateType enmVisualStateType, bool fAccelerate2DVideo)
{
    switch (enmVisualStateType)
    {
        case UIVisualStateType_Normal: return new UIMachineViewNormal(pMachineWindow, uScreenId, fAccelerate2DVideo);
        case UIVisualStateType_Fullscreen:
            return new UIMachineViewFullscreen(pMachineWindow, uScreenId, fAccelerate2DVideo);
        case UIVisualStateType_Seamless: return new UIMachineViewSeamless(pMachineWindow, uScreenId, fAccelerate2DVideo);
        case UIVisualStateType_Scale: return new UIMachineViewScale(pMachineWindow, uScreenId, fAccelerate2DVideo);
    }
    // Reached only for a value without a case above.
    return nullptr;
}

void UIMachineView::destroy(UIMachineView *pView)
{
    // Deleting null does nothing, so a null result of create() may be passed here.
    delete pView;
}

double UIMachineView::aspectRatio() const
{
    UIFrameBuffer const *pFrameBuffer = frameBuffer();
    if (!pFrameBuffer)
        return 0.0;
    /* A zero height gives 0.0 too: the scaled window then leaves its size alone. */
    if (!pFrameBuffer->frameHeight())
        return 0.0;
    // The casts keep the fraction: 1920 by 1080 gives about 1.78, where integer division would
    // give 1.
    return double(pFrameBuffer->frameWidth()) / double(pFrameBuffer->frameHeight());
}

UIMachineViewNormal::UIMachineViewNormal(UIMachineWindow *pMachineWindow, ulong uScreenId, bool fAccelerate2DVideo)
    : UIMachineView(pMachineWindow->machineWindow(), pMachineWindow->session().GetConsole(), ULONG(uScreenId)),
      m_pMachineWindow(pMachineWindow),
      m_fGuestAutoresizeEnabled(
          pMachineWindow->machineLogic()->actionsPool()->action(UIActionIndex_ToggleGuestAutoresize)->isChecked())
{
    // A base constructor could not reach this class's own prepareCommon() and prepareFilters(), so
    // the whole sequence runs here.
    setAccelerate2DVideo(fAccelerate2DVideo, pMachineWindow->machineSession());
    loadViewSettings();
    prepareViewport();
    prepareFrameBuffer();
    prepareCommon();
    prepareFilters();
    // Covers the screens present at this moment; one plugged in later isn't connected by this
    // loop.
    for (QScreen *pScreen : QGuiApplication::screens())
        connect(pScreen, &QScreen::availableGeometryChanged, this, &UIMachineViewNormal::sltDesktopResized);
    UISession *pSession = pMachineWindow->machineSession();
    connect(pSession, &UISession::sigMachineStateChange, this, &UIMachineViewNormal::sltSessionStateChanged);
    connect(pSession, &UISession::sigAdditionsStateChange, this, &UIMachineViewNormal::sltAdditionsStateChanged);
    // The signal reports later changes only, so the current state is taken over by hand.
    sltSessionStateChanged();
    restrictMinimumSize();
}

UIMachineViewNormal::~UIMachineViewNormal()
{
    // The size must be read before cleanupFrameBuffer(); it becomes the hint for a later view.
    if (UIFrameBuffer *pFrameBuffer = frameBuffer())
        storeGuestSizeHint(QSize(int(pFrameBuffer->frameWidth()), int(pFrameBuffer->frameHeight())));
    cleanupFrameBuffer();
}

void UIMachineViewNormal::sltSessionStateChanged()
{
    sltMachineStateChanged(m_pMachineWindow->machineSession()->machineState());
}

void UIMachineViewNormal::prepareCommon()
{
    UIMachineView::prepareCommon();
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    setMaximumSize(sizeHint());
}

void UIMachineViewNormal::prepareFilters()
{
    UIMachineView::prepareFilters();
    // The menu bar is watched so that eventFilter() can take the keyboard focus back from it.
    if (auto *pWindow = qobject_cast<QMainWindow *>(m_pMachineWindow->machineWindow()))
        if (QWidget *pMenuBar = pWindow->menuWidget())
            pMenuBar->installEventFilter(this);
}

QRect UIMachineViewNormal::workingArea() const
{
    return viewsupport::availableArea(this);
}

void UIMachineViewNormal::recomputeGuestSizeLimit()
{
    // An empty result leaves the present limit as it is.
    if (auto const limit = viewsupport::windowedGuestSizeLimit(this, m_pMachineWindow->machineWindow()))
        setMaxGuestSize(*limit);
}

void UIMachineViewNormal::setGuestAutoresizeEnabled(bool fEnabled)
{
    if (m_fGuestAutoresizeEnabled == fEnabled)
        return;
    m_fGuestAutoresizeEnabled = fEnabled;
    restrictMinimumSize();
    // Switching off sends nothing to the guest; it keeps its size and only the minimum size of the
    // view is worked out again.
    if (fEnabled && m_pMachineWindow->machineSession()->isGuestSupportsGraphics())
        sltPerformGuestResize();
}

void UIMachineViewNormal::sltPerformGuestResize(const QSize &size)
{
    if (!m_fGuestAutoresizeEnabled || !m_pMachineWindow->machineSession()->isGuestSupportsGraphics())
        return;
    QSize const target = viewsupport::guestResizeTarget(size, m_pMachineWindow->machineWindow());
    if (target == m_lastRequestedSize)
        return;
    // An explicit valid size always passes here, while an invalid one needs a window resize noted
    // by eventFilter() since the last request.
    if (size.isValid() || m_fShouldResizeGuest)
    {
        // Recorded before the request goes out, so a repeated call with the same target already
        // stops at the check above.
        m_lastRequestedSize = target;
        viewsupport::requestGuestSize(this, target);
    }
    m_fShouldResizeGuest = false;
}

bool UIMachineViewNormal::event(QEvent *pEvent)
{
    if (int(pEvent->type()) != UIEventType_Resize)
        return UIMachineView::event(pEvent);
    UISession *pSession = m_pMachineWindow->machineSession();
    if (pSession->isGuestResizeIgnored())
        return true;
    auto *pResize = static_cast<UIResizeEvent *>(pEvent);
    bool const fWasIgnored = m_fWindowResizeIgnored;
    m_fWindowResizeIgnored = true;
    // The size the guest took counts as the last requested one, so a window that then fits itself
    // to it doesn't send the same size back.
    m_lastRequestedSize = viewsupport::followGuestResize(this, pResize);
    restrictMinimumSize();
    updateScrollBars();
    // Must run while m_fWindowResizeIgnored is set: the window resize it causes passes through
    // eventFilter(), which would otherwise schedule a new guest request.
    fitWindowToGuest(true);
    console().GetDisplay().ResizeCompleted(screenId());
    m_fWindowResizeIgnored = fWasIgnored;
    recomputeGuestSizeLimit();
    emit resizeHintDone();
    pEvent->accept();
    return true;
}

bool UIMachineViewNormal::eventFilter(QObject *pWatched, QEvent *pEvent)
{
    QWidget *pWindow = m_pMachineWindow->machineWindow();
    if (pWatched == pWindow && pEvent->type() == QEvent::Resize)
    {
        UISession *pSession = m_pMachineWindow->machineSession();
        // Noted even while window resizes are ignored; only the delayed request below depends on
        // that flag.
        m_fShouldResizeGuest = pSession->isGuestSupportsGraphics();
        // Each resize event starts its own 300 ms shot instead of restarting a shared timer.
        // During a drag several shots are pending, and one whose target equals m_lastRequestedSize
        // sends nothing.
        if (!m_fWindowResizeIgnored && m_fGuestAutoresizeEnabled && pSession->isGuestSupportsGraphics())
            QTimer::singleShot(300, this, [this] { sltPerformGuestResize(); });
    }
    else if (auto *pMainWindow = qobject_cast<QMainWindow *>(pWindow);
             pMainWindow && pWatched == pMainWindow->menuWidget() && pEvent->type() == QEvent::FocusOut &&
             !QApplication::activePopupWidget())
        setFocus(Qt::OtherFocusReason);
    return UIMachineView::eventFilter(pWatched, pEvent);
}

void UIMachineViewNormal::fitWindowToGuest(bool fAdjustPosition)
{
    // Works in frame coordinates, because the borders and title bar must fit on the screen too,
    // and turns the result back into a client geometry at the end. A maximized window keeps its
    // size.
    QWidget *pWindow = window();
    if (!pWindow || pWindow == this || pWindow->isMaximized())
        return;
    /* The window's size hint follows the view's only once the layouts have taken the change. */
    if (QLayout *pLayout = pWindow->layout())
        pLayout->activate();
    QRect frame = pWindow->frameGeometry();
    QRect const geo = pWindow->geometry();
    // Border widths on the four sides: a frame at 100,100 with its client area at 108,130 gives dl
    // 8 and dt 30.
    int const dl = geo.left() - frame.left(), dt = geo.top() - frame.top();
    int const dr = frame.right() - geo.right(), db = frame.bottom() - geo.bottom();
    // May be negative, which shrinks the window. A hint of 1040x820 against a size of 840x640
    // moves the right edge by 200 and the bottom edge by 180.
    QSize const delta = pWindow->sizeHint() - pWindow->size();
    frame.setRight(frame.right() + delta.width());
    frame.setBottom(frame.bottom() + delta.height());
    if (fAdjustPosition)
    {
        QRect area;
        // The screen under the frame's top left corner decides; if that corner lies on no screen,
        // the primary one is used.
        if (QScreen *pScreen = QGuiApplication::screenAt(frame.topLeft()))
            area = pScreen->availableGeometry();
        else if (QGuiApplication::primaryScreen())
            area = QGuiApplication::primaryScreen()->availableGeometry();
        if (area.isValid())
        {
            /* Keep the frame inside the area: shrink what does not fit, then move it in. */
            frame.setWidth(qMin(frame.width(), area.width()));
            frame.setHeight(qMin(frame.height(), area.height()));
            // In an area 0 to 1919 wide, a frame at 1000 with width 1200 ends at 2199; moving its
            // right edge to 1919 puts the left edge at 720. After the shrinking above, the left
            // and top checks can't push it out again.
            if (frame.right() > area.right())
                frame.moveRight(area.right());
            if (frame.bottom() > area.bottom())
                frame.moveBottom(area.bottom());
            if (frame.left() < area.left())
                frame.moveLeft(area.left());
            if (frame.top() < area.top())
                frame.moveTop(area.top());
        }
    }
    // setGeometry() takes the client area without the frame, so the border widths come off again.
    pWindow->setGeometry(frame.adjusted(dl, dt, -dr, -db));
}
