// The scale mode's view: it fills its window and has the frame buffer draw the guest picture
// stretched to the viewport; the guest keeps its resolution, a new one is stretched into the
// same window, and a changed guest rectangle repaints only its scaled place with a margin.
#pragma once

#include <vmwindow/UIMachineView.h>

#include <QRect>
#include <QSize>

class QImage;

class UIMachineViewScale : public UIMachineView
{
    Q_OBJECT

public:
    UIMachineViewScale(UIMachineWindow *pMachineWindow, ulong uScreenId, bool fAccelerate2DVideo);
    ~UIMachineViewScale() override;

    QSize sizeHint() const override { return QSize(-1, -1); }
    QRect workingArea() const;

    /**
     * The viewport rectangle that a changed guest rectangle repaints at the scaled size: the
     * scaled rectangle with a margin of one scale step and a pixel or two on each side.
     */
    static QRect scaledRepaintRect(const QRect &guestRect, const QSize &guestSize, const QSize &scaledSize);

private slots:
    void sltPerformGuestScale();
    void sltDesktopResized() { recomputeGuestSizeLimit(); }

private:
    bool event(QEvent *pEvent) override;
    bool eventFilter(QObject *pWatched, QEvent *pEvent) override;
    void grabPausePixmapLive() override;
    void grabPausePixmapSaved() override;
    void dropPausePixmap() override;
    void updateScrollBars() override;
    void recomputeGuestSizeLimit();
    /** The pause picture stretched to the scaled size and dimmed. */
    void updateScaledPausePixmap();

    UIMachineWindow *m_pMachineWindow;
    bool m_fWindowResizeIgnored = false;
    QImage *m_pPauseImage = nullptr;
};
