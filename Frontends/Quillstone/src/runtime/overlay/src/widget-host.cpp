// QuilVHWAWidgetHost: the GL widgets of the program.
#include "gl-widgets.h"

#include <overlay/QuilGLContextIf.h>
#include <overlay/QuilVHWAWidgetHost.h>

QuilVHWAWidgetHost::QuilVHWAWidgetHost(QWidget *pViewport, PFNCOMPLETE fnComplete, PFNREMIND fnRemind)
    : m_pViewport(pViewport), m_fnComplete(std::move(fnComplete)), m_fnRemind(std::move(fnRemind))
{
}

QuilVHWAWidgetHost::~QuilVHWAWidgetHost()
{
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
        m_pWidget->setParent(pViewport);
}

void QuilVHWAWidgetHost::completeCommand(uint8_t *pbCommand)
{
    if (m_fnComplete)
        m_fnComplete(pbCommand);
}

void QuilVHWAWidgetHost::createGLWidgets()
{
    if (m_pWidget || !m_pViewport)
        return;
    if (!m_pShare)
    {
        m_pShare = new QuilGLShareWgt();
        m_pShare->updateGL();
    }
    m_pWidget = new QuilGLWgt(m_pScreen, m_pViewport, m_pShare);
    m_pWidget->setVisible(false);
    m_pContextIf = std::make_unique<QuilQGLContextIf>(const_cast<QGLContext *>(m_pWidget->context()));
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
    if (m_pWidget)
        m_pWidget->setVisible(fVisible);
}

QRect QuilVHWAWidgetHost::glWidgetGeometry() const
{
    return m_pWidget ? m_pWidget->geometry() : QRect();
}

void QuilVHWAWidgetHost::setGLWidgetGeometry(const QRect &rect)
{
    if (m_pWidget)
        m_pWidget->setGeometry(rect);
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
