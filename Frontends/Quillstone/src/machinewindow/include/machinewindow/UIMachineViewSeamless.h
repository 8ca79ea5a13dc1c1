// The seamless mode's view: it switches the guest's seamless reporting on while it lives, always
// asks the guest for its window's size, and gives the visible region the guest reports to its
// window as the window's shape. On leaving it asks for the former size and waits up to 3000 ms.
#pragma once

#include <vmwindow/UIMachineView.h>

#include <QRect>
#include <QRegion>
#include <QSize>

class UIMachineViewBlocker;

class UIMachineViewSeamless : public UIMachineView
{
    Q_OBJECT

public:
    UIMachineViewSeamless(UIMachineWindow *pMachineWindow, ulong uScreenId, bool fAccelerate2DVideo);
    ~UIMachineViewSeamless() override;

    /** The available area of the host screen this view's guest screen is mapped to. */
    QRect workingArea() const;
    QRegion lastVisibleRegion() const { return m_lastVisibleRegion; }

private slots:
    void sltPerformGuestResize(const QSize &size = QSize());
    void sltAdditionsStateChanged() {}
    void sltDesktopResized() { recomputeGuestSizeLimit(); }

private:
    bool event(QEvent *pEvent) override;
    bool eventFilter(QObject *pWatched, QEvent *pEvent) override;
    void prepareCommon() override;
    void recomputeGuestSizeLimit();

    UIMachineWindow *m_pMachineWindow;
    bool m_fShouldResizeGuest = false;
    bool m_fWindowResizeIgnored = false;
    QRegion m_lastVisibleRegion;
    UIMachineViewBlocker *m_pSyncBlocker = nullptr;
};
