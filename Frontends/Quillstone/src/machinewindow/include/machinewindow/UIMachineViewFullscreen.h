// The fullscreen mode's view: the guest screen centred in its window, no scroll bars; with
// guest autoresize on and capable additions the guest is asked for the host screen's size,
// and on leaving for its former size, waiting up to 3000 ms for the answer.
#pragma once

#include <vmwindow/UIMachineView.h>

#include <QRect>
#include <QSize>

class UIMachineViewBlocker;

class UIMachineViewFullscreen : public UIMachineView
{
    Q_OBJECT

public:
    UIMachineViewFullscreen(UIMachineWindow *pMachineWindow, ulong uScreenId, bool fAccelerate2DVideo);
    ~UIMachineViewFullscreen() override;

    void setGuestAutoresizeEnabled(bool fEnabled) override;
    /** The whole host screen this view's guest screen is mapped to. */
    QRect workingArea() const;

private slots:
    void sltPerformGuestResize(const QSize &size = QSize());
    void sltAdditionsStateChanged();
    void sltDesktopResized() { recomputeGuestSizeLimit(); }

private:
    bool event(QEvent *pEvent) override;
    bool eventFilter(QObject *pWatched, QEvent *pEvent) override;
    void prepareCommon() override;
    void recomputeGuestSizeLimit();

    UIMachineWindow *m_pMachineWindow;
    bool m_fGuestAutoresizeEnabled;
    bool m_fShouldResizeGuest = false;
    bool m_fWindowResizeIgnored = false;
    UIMachineViewBlocker *m_pSyncBlocker = nullptr;
};
