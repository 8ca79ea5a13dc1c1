// QuilVHWAWidgetHost: the GL widgets of the program.
#include "gl-widgets.h"
#include "overlay-trace.h"

#include <overlay/QuilGLContextIf.h>
#include <overlay/QuilVHWAWidgetHost.h>

// Holds the GL widget that draws over a viewport and lets the overlay code use it through plain
// calls: show, place, make current, swap, repaint. Until createGLWidgets() has run with a viewport
// set, the calls on the widget do nothing or return empty values, so callers need not ask first.
// Completions and colour depth reminders go out through the two callbacks given here, and either
// of them may be empty.
QuilVHWAWidgetHost::QuilVHWAWidgetHost(QWidget *pViewport, PFNCOMPLETE fnComplete, PFNREMIND fnRemind)
    : m_pViewport(pViewport), m_fnComplete(std::move(fnComplete)), m_fnRemind(std::move(fnRemind))
{
}

QuilVHWAWidgetHost::~QuilVHWAWidgetHost()
{
    // The drawing widget goes before the share widget, since its context was made to share with
    // that one.
    delete m_pWidget.data();
    delete m_pShare;
}

void QuilVHWAWidgetHost::setViewport(QWidget *pViewport)
{
    if (pViewport == m_pViewport)
        return;
    m_pViewport = pViewport;
    /* The GL widget moves with the frame buffer: out of a viewport that goes (hidden, without a
     * parent, before that viewport deletes its children) and onto the next one. Its context and
     * what lives only in that context (frame buffer objects) stay. */
    if (m_pWidget)
    {
        // Qt hides a widget when its parent changes, so after a move it stays out of sight until
        // setGLWidgetVisible(true) is called again.
        m_pWidget->setParent(pViewport);
        quilOverlayTrace("2D overlay: GL widget moved to viewport %p\n", static_cast<void *>(pViewport));
    }
}

void QuilVHWAWidgetHost::completeCommand(uint8_t *pbCommand)
{
    if (m_fnComplete)
        m_fnComplete(pbCommand);
}

void QuilVHWAWidgetHost::createGLWidgets()
{
    // A second call keeps the existing widget. Without a viewport nothing is made, and a later
    // call can still make it.
    if (m_pWidget || !m_pViewport)
        return;
    if (!m_pShare)
    {
        m_pShare = new QuilGLShareWgt();
        // Drawing once brings the share widget's context up before the next widget is made to
        // share with it.
        m_pShare->updateGL();
    }
    m_pWidget = new QuilGLWgt(m_pScreen, m_pViewport, m_pShare);
    // Hidden explicitly, so that showing the viewport does not show this child along with it.
    m_pWidget->setVisible(false);
    m_pContextIf = std::make_unique<QuilQGLContextIf>(const_cast<QGLContext *>(m_pWidget->context()));
    quilOverlayTrace("2D overlay: GL widget made on viewport %p (%dx%d), context valid %d, sharing %d\n",
                     static_cast<void *>(m_pViewport.data()), m_pViewport->width(), m_pViewport->height(),
                     m_pWidget->isValid(), m_pWidget->isSharing());
}

bool QuilVHWAWidgetHost::hasGLWidget() const
{
    return m_pWidget != nullptr;
}

QuilGLContextIf *QuilVHWAWidgetHost::glContext()
{
    return m_pContextIf.get();
}

void QuilVHWAWidgetHost::makeCurrent()
{
    if (m_pWidget)
        m_pWidget->makeCurrent();
}

void QuilVHWAWidgetHost::setGLWidgetVisible(bool fVisible)
{
    if (!m_pWidget)
        return;
    m_pWidget->setVisible(fVisible);
    QRect const rect = m_pWidget->geometry();
    // The wanted state and isVisible() can differ: a child shown in a hidden viewport still
    // reports 0.
    quilOverlayTrace("2D overlay: GL widget %s at %d,%d %dx%d: visible %d, parent %p\n", fVisible ? "shown" : "hidden",
                     rect.x(), rect.y(), rect.width(), rect.height(), m_pWidget->isVisible(),
                     static_cast<void *>(m_pWidget->parentWidget()));
}

QRect QuilVHWAWidgetHost::glWidgetGeometry() const
{
    return m_pWidget ? m_pWidget->geometry() : QRect();
}

void QuilVHWAWidgetHost::setGLWidgetGeometry(const QRect &rect)
{
    if (!m_pWidget)
        return;
    m_pWidget->setGeometry(rect);
    quilOverlayTrace("2D overlay: GL widget placed at %d,%d %dx%d\n", rect.x(), rect.y(), rect.width(), rect.height());
}

void QuilVHWAWidgetHost::swapBuffers()
{
    if (m_pWidget)
        m_pWidget->swapBuffers();
}

void QuilVHWAWidgetHost::repaintViewport(const QRect &rect)
{
    if (m_pViewport)
        m_pViewport->repaint(rect);
}

QSize QuilVHWAWidgetHost::viewportSize() const
{
    // Without a viewport this is Qt's invalid size, -1 by -1, not 0 by 0.
    return m_pViewport ? m_pViewport->size() : QSize();
}

void QuilVHWAWidgetHost::remindAboutWrongColorDepth(unsigned long uRealBpp, unsigned long uWantedBpp)
{
    if (m_fnRemind)
        m_fnRemind(uRealBpp, uWantedBpp);
}

QWidget *QuilVHWAWidgetHost::glWidget() const
{
    return m_pWidget.data();
}
