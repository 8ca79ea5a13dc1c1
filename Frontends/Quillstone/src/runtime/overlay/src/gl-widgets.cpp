// QuilGLContext, QuilGLShareWgt and QuilGLWgt.
#include "gl-widgets.h"
#include "overlay-trace.h"

#include <overlay/QuilGLCaps.h>
#include <overlay/QuilGLContextIf.h>
#include <overlay/QuilVHWAScreen.h>

const QGLFormat &quilVHWAFormat()
{
    static QGLFormat const s_format = [] {
        QGLFormat format;
        format.setAlpha(true);
        format.setSwapInterval(0);
        format.setAccum(false);
        format.setDepth(false);
        return format;
    }();
    return s_format;
}

QuilGLShareWgt::QuilGLShareWgt() : QGLWidget(new QuilGLContext(quilVHWAFormat()), nullptr, nullptr)
{
    static_cast<QuilGLContext *>(context())->allowDoneCurrent = false;
}

namespace {

/** The state the overlay draws and uploads with: it belongs to each context, not to the group
 *  that shares textures and programs. */
void setOverlayState()
{
    const QuilGLFunctions &gl = quilGL();
    if (gl.glEnable)
    {
        gl.glEnable(GL_TEXTURE_RECTANGLE);
        gl.glDisable(GL_DEPTH_TEST);
        gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    }
}

} // namespace

void QuilGLShareWgt::initializeGL()
{
    QuilQGLContextIf contextIf(const_cast<QGLContext *>(context()));
    QuilGLCaps::instance(&contextIf);
    setOverlayState();
}

QuilGLWgt::QuilGLWgt(QuilVHWAScreen *pScreen, QWidget *pParent, const QGLWidget *pShare)
    : QGLWidget(new QuilGLContext(pShare->format()), pParent, pShare), m_pScreen(pScreen)
{
    static_cast<QuilGLContext *>(context())->allowDoneCurrent = false;
    setMouseTracking(true);
}

void QuilGLWgt::initializeGL()
{
    /* The primary is drawn without a program: a rectangle texture that is not enabled in this
     * context would draw it in the plain vertex colour (white). */
    setOverlayState();
}

void QuilGLWgt::paintGL()
{
    m_pScreen->display(true);
    quilOverlayTrace("2D overlay: GL widget paint %dx%d: %d surfaces drawn\n", width(), height(),
                     m_pScreen->surfacesDrawn());
}

void QuilGLWgt::resizeGL(int cx, int cy)
{
    quilOverlayTrace("2D overlay: GL widget resized to %dx%d\n", cx, cy);
}
