// The overlay's Qt GL widgets: a context that stays current once made current, the hidden share
// widget all overlay widgets share their GL objects with, and the visible widget over the
// viewport that draws the screen.
#pragma once

#include <QGLContext>
#include <QGLWidget>

class QuilVHWAScreen;

class QuilGLContext : public QGLContext
{
public:
    explicit QuilGLContext(const QGLFormat &format) : QGLContext(format) {}
    void doneCurrent() override
    {
        if (allowDoneCurrent)
            QGLContext::doneCurrent();
    }
    bool allowDoneCurrent = true;
};

/** The one format of the overlay's widgets: alpha, swap interval 0, no accumulation, no depth. */
const QGLFormat &quilVHWAFormat();

class QuilGLShareWgt : public QGLWidget
{
public:
    QuilGLShareWgt();

protected:
    void initializeGL() override;
};

class QuilGLWgt : public QGLWidget
{
public:
    QuilGLWgt(QuilVHWAScreen *pScreen, QWidget *pParent, const QGLWidget *pShare);

protected:
    void initializeGL() override;
    void paintGL() override;
    void resizeGL(int cx, int cy) override;

private:
    QuilVHWAScreen *m_pScreen;
};
