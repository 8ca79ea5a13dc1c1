/*
 * Stretches the guest's picture to the view instead of asking the guest for another size. The
 * frame buffer holds the scale target, which is renewed when the viewport or the guest resolution
 * changes, and repaint events in guest coordinates are mapped through it to the viewport. For the
 * pause picture, m_pPauseImage keeps the unscaled screenshot owned by the view, from which
 * updateScaledPausePixmap() makes a new dimmed pixmap for the current target.
 */
#include <machinewindow/UIMachineViewScale.h>

#include <machinewindow/UIMachineLogic.h>
#include <machinewindow/UIMachineWindow.h>

#include "view-support.h"

#include <vmwindow/UIFrameBuffer.h>
#include <vmwindow/UIFrameBufferEvents.h>
#include <vmwindow/UISession.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QScrollBar>

UIMachineViewScale::UIMachineViewScale(UIMachineWindow *pMachineWindow, ulong uScreenId, bool fAccelerate2DVideo)
    : UIMachineView(pMachineWindow->machineWindow(), pMachineWindow->session().GetConsole(), ULONG(uScreenId)),
      m_pMachineWindow(pMachineWindow)
{
    /* Always a plain image frame buffer of its own, whatever the acceleration flag says: the
     * stretched picture is drawn from the image, never through the 2D video overlay, and the
     * session's overlay frame buffer of this screen is left alone. The view before this one
     * unbound that from its viewport when it went, so the overlay holds its surfaces and
     * commands until a view with acceleration takes it again; this view's frame buffer answers
     * the display's 2D commands as not implemented. Its end detaches and releases it as any
     * view without acceleration does. */
    Q_UNUSED(fAccelerate2DVideo);
    setAccelerate2DVideo(false, nullptr);
    loadViewSettings();
    prepareViewport();
    prepareFrameBuffer();
    prepareCommon();
    prepareFilters();
    for (QScreen *pScreen : QGuiApplication::screens())
        connect(pScreen, &QScreen::availableGeometryChanged, this, &UIMachineViewScale::sltDesktopResized);
    UISession *pSession = pMachineWindow->machineSession();
    connect(pSession, &UISession::sigMachineStateChange, this,
            [this] { sltMachineStateChanged(m_pMachineWindow->machineSession()->machineState()); });
    sltMachineStateChanged(pSession->machineState());
}

UIMachineViewScale::~UIMachineViewScale()
{
    // Size first, cleanup last: the frame buffer can't be asked any more once it is cleaned up.
    if (UIFrameBuffer *pFrameBuffer = frameBuffer())
        storeGuestSizeHint(QSize(int(pFrameBuffer->frameWidth()), int(pFrameBuffer->frameHeight())));
    delete m_pPauseImage;
    m_pPauseImage = nullptr;
    cleanupFrameBuffer();
}

QRect UIMachineViewScale::scaledRepaintRect(const QRect &guestRect, const QSize &guestSize, const QSize &scaledSize)
{
    // Avoids a division by zero; update() ignores the empty rectangle returned.
    if (guestSize.width() <= 0 || guestSize.height() <= 0)
        return QRect();
    double const xr = double(scaledSize.width()) / double(guestSize.width());
    double const yr = double(scaledSize.height()) / double(guestSize.height());
    // The rectangle is widened by about one scaled guest pixel on each side, since the casts cut
    // off fractions and smoothing can touch neighbours. At a factor of 2, x 10 and width 20 cover
    // 20 to 59 exactly, and the result runs from 17 to 64.
    int const left = int(guestRect.x() * xr) - int(xr) - 1;
    int const top = int(guestRect.y() * yr) - int(yr) - 1;
    int const right = left + int(guestRect.width() * xr) + 2 * int(xr) + 3;
    int const bottom = top + int(guestRect.height() * yr) + 2 * int(yr) + 3;
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

QRect UIMachineViewScale::workingArea() const
{
    return viewsupport::availableArea(this);
}

void UIMachineViewScale::recomputeGuestSizeLimit()
{
    if (auto const limit = viewsupport::windowedGuestSizeLimit(this, m_pMachineWindow->machineWindow()))
        setMaxGuestSize(*limit);
}

void UIMachineViewScale::updateScrollBars()
{
    // The policy is set only when it differs, which spares needless layout work on repeated calls.
    if (horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void UIMachineViewScale::sltPerformGuestScale()
{
    // The target comes first, because the pause pixmap is scaled to it and the repaint below shows
    // the result at once.
    if (UIFrameBuffer *pFrameBuffer = frameBuffer())
        pFrameBuffer->setScaleTarget(viewport()->size());
    updateScaledPausePixmap();
    viewport()->repaint();
    updateScrollBars();
}

void UIMachineViewScale::updateScaledPausePixmap()
{
    UIFrameBuffer *pFrameBuffer = frameBuffer();
    if (!m_pPauseImage || !pFrameBuffer)
        return;
    QSize const scaled = pFrameBuffer->scaleTarget();
    // An invalid QSize has negative sides; the present pixmap then stays.
    if (scaled.width() < 0 || scaled.height() < 0)
        return;
    // Scaling starts from the stored image each time, so neither blur nor dimming builds up over
    // repeated window resizes.
    QImage shot = m_pPauseImage->scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    dimImage(shot);
    setPausePixmap(QPixmap::fromImage(shot));
}

void UIMachineViewScale::dropPausePixmap()
{
    UIMachineView::dropPausePixmap();
    // The source image must go along with the pixmap, or the next viewport resize would build the
    // pause picture again.
    delete m_pPauseImage;
    m_pPauseImage = nullptr;
}

void UIMachineViewScale::grabPausePixmapLive()
{
    UIFrameBuffer *pFrameBuffer = frameBuffer();
    if (!pFrameBuffer)
        return;
    QImage shot(int(pFrameBuffer->frameWidth()), int(pFrameBuffer->frameHeight()), QImage::Format_RGB32);
    // The image memory starts out undefined; cleared, it stays black wherever the screenshot
    // writes nothing.
    shot.fill(0);
    console().GetDisplay().TakeScreenShot(screenId(), shot.bits(), ULONG(shot.width()), ULONG(shot.height()));
    delete m_pPauseImage;
    // The image is stored at guest size, so later resizes can scale it afresh.
    m_pPauseImage = new QImage(shot);
    updateScaledPausePixmap();
}

void UIMachineViewScale::grabPausePixmapSaved()
{
    CMachine const machine = console().GetMachine();
    ULONG cx = 0, cy = 0;
    QVector<BYTE> const png = machine.ReadSavedScreenshotPNGToArray(0, cx, cy);
    // Without a saved screenshot the present pause picture is kept.
    if (png.isEmpty())
        return;
    ULONG cxSaved = 0, cySaved = 0;
    machine.QuerySavedGuestSize(0, cxSaved, cySaved);
    // A saved width of 0 means no usable size, so the size hint stands in. The screenshot is
    // brought to guest size here, and to the view's size in updateScaledPausePixmap().
    QSize const target = cxSaved ? QSize(int(cxSaved), int(cySaved)) : guestSizeHint();
    QImage const shot = QImage::fromData(png.constData(), png.size(), "PNG")
                            .scaled(target, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    delete m_pPauseImage;
    m_pPauseImage = new QImage(shot);
    updateScaledPausePixmap();
}

bool UIMachineViewScale::event(QEvent *pEvent)
{
    switch (int(pEvent->type()))
    {
        case UIEventType_Resize:
        {
            // The event is consumed without touching the frame buffer or reporting completion to
            // the display.
            if (m_pMachineWindow->machineSession()->isGuestResizeIgnored())
                return true;
            auto *pResize = static_cast<UIResizeEvent *>(pEvent);
            bool const fWasIgnored = m_fWindowResizeIgnored;
            m_fWindowResizeIgnored = true;
            /* The window keeps its size: the new resolution is stretched into it. */
            frameBuffer()->setScaleTarget(size());
            frameBuffer()->applyResize(pResize);
            setRequestedGuestSize(QSize(int(pResize->width()), int(pResize->height())));
            // Delivers pending layout requests now, while m_fWindowResizeIgnored is still set and
            // before the display hears that the resize is done.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            console().GetDisplay().ResizeCompleted(screenId());
            m_fWindowResizeIgnored = fWasIgnored;
            recomputeGuestSizeLimit();
            emit resizeHintDone();
            pEvent->accept();
            return true;
        }
        case UIEventType_Repaint:
        {
            auto *pRepaint = static_cast<UIRepaintEvent *>(pEvent);
            UIFrameBuffer *pFrameBuffer = frameBuffer();
            // The event speaks in guest pixels, while update() needs viewport pixels. Without a
            // frame buffer the event is just accepted.
            if (pFrameBuffer)
                viewport()->update(scaledRepaintRect(
                    QRect(int(pRepaint->x()), int(pRepaint->y()), int(pRepaint->width()), int(pRepaint->height())),
                    QSize(int(pFrameBuffer->frameWidth()), int(pFrameBuffer->frameHeight())),
                    pFrameBuffer->scaleTarget()));
            pEvent->accept();
            return true;
        }
        default:
            return UIMachineView::event(pEvent);
    }
}

bool UIMachineViewScale::eventFilter(QObject *pWatched, QEvent *pEvent)
{
    // A widget already has its new size when its resize event is sent, so sltPerformGuestScale()
    // reads the right one. The event still goes on to the base filter.
    if (pWatched == viewport() && pEvent->type() == QEvent::Resize)
        sltPerformGuestScale();
    return UIMachineView::eventFilter(pWatched, pEvent);
}
