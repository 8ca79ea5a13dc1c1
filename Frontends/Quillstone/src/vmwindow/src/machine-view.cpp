#include <vmwindow/UIMachineView.h>

#include <vmwindow/UIFrameBufferEvents.h>
#include <vmwindow/UIFrameBufferQImage.h>
#include <vmwindow/UISession.h>

#include "overlay-frame-buffer.h"

#include <globals/QuilGlobal.h>
#include <globals/extra-data-keys.h>

#include <rt/log.h>

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

namespace {

/** The viewport: opaque, painted by the view's frame buffer. */
class UIViewport : public QWidget
{
public:
    explicit UIViewport(QWidget *pParent) : QWidget(pParent) { setAttribute(Qt::WA_OpaquePaintEvent); }
    QPaintEngine *paintEngine() const override
    {
        return testAttribute(Qt::WA_PaintOnScreen) ? nullptr : QWidget::paintEngine();
    }
};

/** "width,height" as two decimal numbers; a part that does not read counts as 0 and fails. */
bool machineViewParseSize(const QString &strValue, int &cx, int &cy)
{
    QStringList const parts = strValue.split(',');
    bool fOkX = false, fOkY = false;
    cx = parts.value(0).toInt(&fOkX);
    cy = parts.value(1).toInt(&fOkY);
    if (!fOkX)
        cx = 0;
    if (!fOkY)
        cy = 0;
    return fOkX && fOkY;
}

QString guestSizeHintKey(ULONG uScreenId)
{
    return uScreenId == 0 ? QString(QuilDefs::GUI_LastGuestSizeHint) : QString(QuilDefs::GUI_LastGuestSizeHint) + QString::number(uScreenId);
}

} // namespace

UIMachineView::UIMachineView(QWidget *pParent, const CConsole &console, ULONG uScreenId)
    : QAbstractScrollArea(pParent), m_console(console), m_uScreenId(uScreenId), m_maxGuestSize(-1, -1),
      m_requestedGuestSize(-1, -1)
{
}

UIMachineView::~UIMachineView()
{
    cleanupFrameBuffer();
}

int UIMachineView::contentsX() const
{
    return horizontalScrollBar()->value();
}

int UIMachineView::contentsY() const
{
    return verticalScrollBar()->value();
}

int UIMachineView::contentsWidth() const
{
    return m_pFrameBuffer ? int(m_pFrameBuffer->frameWidth()) : 0;
}

int UIMachineView::contentsHeight() const
{
    return m_pFrameBuffer ? int(m_pFrameBuffer->frameHeight()) : 0;
}

void UIMachineView::loadViewSettings()
{
    QString const strValue = QuilGlobal::instance().quillstone().GetExtraData(QuilDefs::GUI_MaxGuestResolution);
    if (strValue.isEmpty() || strValue == "auto")
    {
        m_enmMaxGuestSizePolicy = GuestSizeLimitPolicy_Automatic;
        m_maxGuestSize = QSize(0, 0);
        m_requestedGuestSize = QSize(0, 0);
    }
    else if (strValue == "any")
    {
        m_enmMaxGuestSizePolicy = GuestSizeLimitPolicy_Any;
        m_maxGuestSize = QSize(0, 0);
    }
    else
    {
        m_enmMaxGuestSizePolicy = GuestSizeLimitPolicy_Fixed;
        int cx = 0, cy = 0;
        machineViewParseSize(strValue, cx, cy);
        m_maxGuestSize = cx && cy ? QSize(cx, cy) : QSize(0, 0);
        m_requestedGuestSize = QSize(0, 0);
    }
    publishGuestSizeLimit();
}

QSize UIMachineView::guestSizeLimit() const
{
    switch (m_enmMaxGuestSizePolicy)
    {
        case GuestSizeLimitPolicy_Fixed:
        case GuestSizeLimitPolicy_Automatic:
            return m_maxGuestSize.expandedTo(m_requestedGuestSize);
        case GuestSizeLimitPolicy_Any:
            return QSize(0, 0);
        default:
            return QSize(-1, -1);
    }
}

void UIMachineView::setMaxGuestSize(const QSize &size)
{
    m_maxGuestSize = size;
    publishGuestSizeLimit();
}

void UIMachineView::setRequestedGuestSize(const QSize &size)
{
    m_requestedGuestSize = size;
    publishGuestSizeLimit();
}

void UIMachineView::publishGuestSizeLimit()
{
    if (m_pFrameBuffer)
        m_pFrameBuffer->setMaxGuestSize(guestSizeLimit());
}

QSize UIMachineView::guestSizeHint() const
{
    QString const strValue = m_console.GetMachine().GetExtraData(guestSizeHintKey(m_uScreenId));
    int cx = 0, cy = 0;
    if (!machineViewParseSize(strValue, cx, cy))
        return QSize(800, 600);
    return QSize(cx, cy);
}

void UIMachineView::storeGuestSizeHint(const QSize &size)
{
    m_console.GetMachine().SetExtraData(guestSizeHintKey(m_uScreenId),
                                        QString("%1,%2").arg(size.width()).arg(size.height()));
}

void UIMachineView::prepareViewport()
{
    setViewport(new UIViewport(this));
}

void UIMachineView::prepareFrameBuffer()
{
    /* The view draws only with the image frame buffer (the global object's render mode 2). */
    constexpr int32_t kImageRenderMode = 2;
    if (QuilGlobal::instance().renderMode() != kImageRenderMode)
    {
        RTLogRelPrintf("Invalid render mode: %d\n", QuilGlobal::instance().renderMode());
        QCoreApplication::exit(1);
        return;
    }
    CDisplay display = m_console.GetDisplay();
    if (m_fAccelerate2DVideo)
    {
        /* The session's frame buffer of this screen, bound to this view; made on the first view. */
        m_pFrameBuffer = m_pSession ? m_pSession->frameBuffer(m_uScreenId) : nullptr;
        m_fSessionFrameBuffer = m_pFrameBuffer != nullptr;
        if (m_pFrameBuffer)
            m_pFrameBuffer->attachView(this);
        else
        {
            m_pFrameBuffer = createOverlayFrameBuffer(this);
            /* The session's reference, released at its end; the view's own where the session
             * keeps no frame buffer for this screen. */
            m_pFrameBuffer->AddRef();
            m_fSessionFrameBuffer = m_pSession && m_pSession->setFrameBuffer(m_uScreenId, m_pFrameBuffer) == 0;
        }
    }
    else
    {
        m_pFrameBuffer = new UIFrameBufferQImage(this);
        m_pFrameBuffer->AddRef(); /* the view's reference, released by cleanupFrameBuffer */
    }
    publishGuestSizeLimit();
    /* A frame buffer the display holds already (a change of mode between two views that carry
     * the overlay) is not set again: the display would start its overlay once more. */
    CFramebuffer current;
    if (m_fSessionFrameBuffer)
    {
        LONG xOrigin = 0, yOrigin = 0;
        display.GetFramebuffer(m_uScreenId, current, xOrigin, yOrigin);
    }
    if (current.rawPtr() != static_cast<IFramebuffer *>(m_pFrameBuffer))
        display.SetFramebuffer(m_uScreenId, CFramebuffer(static_cast<IFramebuffer *>(m_pFrameBuffer)));

    /* A saved machine: a black picture of the saved guest's size until the guest draws. */
    CMachine const machine = m_console.GetMachine();
    ULONG cbPng = 0, cx = 0, cy = 0;
    machine.QuerySavedScreenshotPNGSize(0, cbPng, cx, cy);
    if (!cbPng)
        cx = cy = 0;
    ULONG cxSaved = 0, cySaved = 0;
    machine.QuerySavedGuestSize(0, cxSaved, cySaved);
    if (cxSaved && cySaved)
        cx = cxSaved, cy = cySaved;
    if (int(cx) > 0 && int(cy) > 0)
    {
        UIResizeEvent event(FramebufferPixelFormat_Opaque, nullptr, 0, 0, cx, cy);
        m_pFrameBuffer->applyResize(&event);
    }
}

void UIMachineView::prepareCommon()
{
    setFrameStyle(QFrame::NoFrame);
    QPalette palette(viewport()->palette());
    palette.setBrush(viewport()->backgroundRole(), QBrush(Qt::black));
    viewport()->setPalette(palette);
    setFocusPolicy(Qt::WheelFocus);
}

void UIMachineView::prepareFilters()
{
    viewport()->setMouseTracking(true);
    viewport()->installEventFilter(this);
    if (QWidget *pWindow = window(); pWindow && pWindow != this)
        pWindow->installEventFilter(this);
}

void UIMachineView::cleanupFrameBuffer()
{
    if (!m_pFrameBuffer)
        return;
    /* Resizes still queued reach the frame buffer first; after that a request fails. */
    QCoreApplication::sendPostedEvents(this, UIEventType_Resize);
    if (m_fSessionFrameBuffer)
    {
        /* The session and the display keep it for the next view of this screen; it must forget
         * this view (and the overlay's widgets on its viewport) before the view goes. */
        m_pFrameBuffer->attachView(nullptr);
        m_pFrameBuffer = nullptr;
        m_fSessionFrameBuffer = false;
        return;
    }
    m_pFrameBuffer->setDetached(true);
    m_console.GetDisplay().SetFramebuffer(m_uScreenId, CFramebuffer());
    m_pFrameBuffer->attachView(nullptr);
    m_pFrameBuffer->Release();
    m_pFrameBuffer = nullptr;
}

void UIMachineView::sltMachineStateChanged(KMachineState enmState)
{
    switch (enmState)
    {
        case KMachineState_Paused:
        case KMachineState_TeleportingPausedVM:
            if (m_pFrameBuffer &&
                !(enmState == KMachineState_TeleportingPausedVM && m_enmPreviousState == KMachineState_Teleporting))
            {
                grabPausePixmapLive();
                viewport()->update();
            }
            break;
        case KMachineState_Running:
            if (m_pFrameBuffer &&
                (m_enmPreviousState == KMachineState_Paused || m_enmPreviousState == KMachineState_Restoring ||
                 m_enmPreviousState == KMachineState_TeleportingPausedVM))
            {
                dropPausePixmap();
                m_console.GetDisplay().InvalidateAndUpdate();
            }
            break;
        case KMachineState_Restoring:
            if (m_uScreenId == 0)
            {
                grabPausePixmapSaved();
                viewport()->update();
            }
            break;
        default:
            break;
    }
    m_enmPreviousState = enmState;
}

void UIMachineView::grabPausePixmapLive()
{
    QImage shot(int(m_pFrameBuffer->frameWidth()), int(m_pFrameBuffer->frameHeight()), QImage::Format_RGB32);
    shot.fill(0);
    CDisplay display = m_console.GetDisplay();
    display.TakeScreenShot(m_uScreenId, shot.bits(), ULONG(shot.width()), ULONG(shot.height()));
    if (display.succeeded())
        dimImage(shot);
    m_pausePixmap = QPixmap::fromImage(shot);
}

void UIMachineView::grabPausePixmapSaved()
{
    CMachine const machine = m_console.GetMachine();
    ULONG cx = 0, cy = 0;
    QVector<BYTE> const png = machine.ReadSavedScreenshotPNGToArray(0, cx, cy);
    if (png.isEmpty())
        return;
    ULONG cxSaved = 0, cySaved = 0;
    machine.QuerySavedGuestSize(0, cxSaved, cySaved);
    QSize const target = cxSaved ? QSize(int(cxSaved), int(cySaved)) : guestSizeHint();
    QImage shot = QImage::fromData(png.constData(), png.size(), "PNG")
                      .scaled(target, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    dimImage(shot);
    m_pausePixmap = QPixmap::fromImage(shot);
}

void UIMachineView::dimImage(QImage &image)
{
    bool const f32 = image.depth() == 32;
    for (int y = 0; y < image.height(); ++y)
    {
        uchar *pbLine = image.scanLine(y);
        if (!f32)
        {
            if (y & 1)
                memset(pbLine, 0, size_t(image.bytesPerLine()));
            continue;
        }
        auto *pPixels = reinterpret_cast<QRgb *>(pbLine);
        for (int x = 0; x < image.width(); ++x)
        {
            int const gray = (5 * qBlue(pPixels[x]) + 16 * qGreen(pPixels[x]) + 11 * qRed(pPixels[x])) / 32;
            int const level = y & 1 ? gray / 2 : 2 * gray / 3;
            pPixels[x] = qRgb(level, level, level);
        }
    }
}

bool UIMachineView::event(QEvent *pEvent)
{
    switch (int(pEvent->type()))
    {
        case UIEventType_Repaint:
        {
            auto *pRepaint = static_cast<UIRepaintEvent *>(pEvent);
            viewport()->update(int(pRepaint->x()) - contentsX(), int(pRepaint->y()) - contentsY(),
                               int(pRepaint->width()), int(pRepaint->height()));
            return true;
        }
        case QEvent::User + 109:
            if (m_pFrameBuffer)
                m_pFrameBuffer->handleAccelCommandEvent(pEvent);
            return true;
        default:
            return QAbstractScrollArea::event(pEvent);
    }
}

bool UIMachineView::eventFilter(QObject *pWatched, QEvent *pEvent)
{
    /* The viewport is a native window (the frame buffer hands its id to the console), so the X
       server's notices of its geometry come back some time after the scroll area set it. When
       the area lays the viewport out several times in a row (scroll bars shown for a guest
       larger than the window, then hidden once the window has grown), a late notice can set the
       viewport back to a size the area has left, and it stays there: part of the guest unseen
       and no scroll bars to reach it. The viewport's size is the area's alone: a size that
       comes from the window system is laid out anew. */
    if (pWatched == viewport() && pEvent->type() == QEvent::Resize && pEvent->spontaneous())
        QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
    if (pWatched == viewport() && pEvent->type() == QEvent::Resize && m_pFrameBuffer)
        m_pFrameBuffer->onViewportResized(static_cast<QResizeEvent *>(pEvent));
    else if (pWatched == window() && pEvent->type() == QEvent::WindowStateChange &&
             static_cast<QWindowStateChangeEvent *>(pEvent)->oldState() & Qt::WindowMinimized)
    {
        /* Back from minimised: take the focus again once the window has settled. */
        if (QWidget *pFocus = QApplication::focusWidget())
        {
            pFocus->clearFocus();
            QCoreApplication::processEvents();
        }
        QTimer::singleShot(0, this, [this] { setFocus(); });
    }
    return QAbstractScrollArea::eventFilter(pWatched, pEvent);
}

void UIMachineView::paintEvent(QPaintEvent *pEvent)
{
    if (!m_pausePixmap.isNull())
    {
        QRect const target = pEvent->rect().intersected(viewport()->rect());
        bool const fOnScreen = viewport()->testAttribute(Qt::WA_PaintOnScreen);
        viewport()->setAttribute(Qt::WA_PaintOnScreen, false);
        {
            QPainter painter(viewport());
            painter.drawPixmap(target, m_pausePixmap, target.translated(contentsX(), contentsY()));
        }
        viewport()->setAttribute(Qt::WA_PaintOnScreen, fOnScreen);
        return;
    }
    if (!m_pFrameBuffer)
        return;
    switch (m_enmPreviousState)
    {
        case KMachineState_PoweredOff:
        case KMachineState_Saved:
        case KMachineState_Teleported:
        case KMachineState_Aborted:
            return;
        default:
            m_pFrameBuffer->paintRegion(pEvent);
    }
}

void UIMachineView::resizeEvent(QResizeEvent *pEvent)
{
    updateScrollBars();
    QAbstractScrollArea::resizeEvent(pEvent);
}

void UIMachineView::scrollContentsBy(int dx, int dy)
{
    if (m_pFrameBuffer)
        m_pFrameBuffer->onViewportScrolled(dx, dy);
    QAbstractScrollArea::scrollContentsBy(dx, dy);
}

void UIMachineView::updateScrollBars()
{
    QSize v = viewport()->size();
    QSize const m = maximumViewportSize();
    QSize const f(contentsWidth(), contentsHeight());
    if (m.expandedTo(f) == m)
        v = m;
    horizontalScrollBar()->setRange(0, f.width() - v.width());
    horizontalScrollBar()->setPageStep(v.width());
    verticalScrollBar()->setRange(0, f.height() - v.height());
    verticalScrollBar()->setPageStep(v.height());
}

QSize UIMachineView::sizeHint() const
{
    QSize size(contentsWidth(), contentsHeight());
    if ((size.width() < 16 || size.height() < 16) && QuilGlobal::instance().isStartPausedEnabled())
        size = QSize(640, 480);
    return size + QSize(2 * frameWidth(), 2 * frameWidth());
}
