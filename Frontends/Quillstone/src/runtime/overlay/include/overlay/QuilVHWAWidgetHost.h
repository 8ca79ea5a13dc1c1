// The overlay's host in the program: the Qt GL widgets over the view's viewport widget, and the
// display and problem reporter reached through calls the frame buffer gives it.
#pragma once

#include <overlay/QuilVHWAOverlay.h>

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QuilGLShareWgt;
class QuilGLWgt;
class QuilQGLContextIf;

class QuilVHWAWidgetHost : public QuilVHWAOverlayHost
{
public:
    using PFNCOMPLETE = std::function<void(uint8_t *pbCommand)>;
    using PFNREMIND = std::function<void(unsigned long, unsigned long)>;

    QuilVHWAWidgetHost(QWidget *pViewport, PFNCOMPLETE fnComplete, PFNREMIND fnRemind);
    ~QuilVHWAWidgetHost() override;

    /** The screen the GL widget draws (set once the overlay exists). */
    void setScreen(QuilVHWAScreen *pScreen) noexcept { m_pScreen = pScreen; }
    /** A new viewport widget (null: none for now); the GL widget moves onto it, hidden. */
    void setViewport(QWidget *pViewport);

    void completeCommand(uint8_t *pbCommand) override;
    void createGLWidgets() override;
    bool hasGLWidget() const override;
    QuilGLContextIf *glContext() override;
    void makeCurrent() override;
    void setGLWidgetVisible(bool fVisible) override;
    QRect glWidgetGeometry() const override;
    void setGLWidgetGeometry(const QRect &rect) override;
    void swapBuffers() override;
    void repaintViewport(const QRect &rect) override;
    QSize viewportSize() const override;
    void remindAboutWrongColorDepth(unsigned long uRealBpp, unsigned long uWantedBpp) override;

    QWidget *glWidget() const;

private:
    QPointer<QWidget> m_pViewport;
    PFNCOMPLETE m_fnComplete;
    PFNREMIND m_fnRemind;
    QuilVHWAScreen *m_pScreen = nullptr;
    QuilGLShareWgt *m_pShare = nullptr;
    QPointer<QuilGLWgt> m_pWidget;
    std::unique_ptr<QuilQGLContextIf> m_pContextIf;
};
