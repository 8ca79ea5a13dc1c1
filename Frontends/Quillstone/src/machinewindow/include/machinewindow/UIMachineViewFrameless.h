// What the fullscreen and seamless views share: the guest screen in the middle of a frameless
// window, no scroll bars, the guest asked for the size of the host screen its window covers (all
// of it, or its available area), the frame buffer's resize applied with the window's own resize
// handling held off, and on leaving the guest's former size asked for with a wait of 3000 ms at
// most for the answer.
#pragma once

#include <vmwindow/UIMachineView.h>

#include <QRect>
#include <QSize>

class UIMachineViewBlocker;

class UIMachineViewFrameless : public UIMachineView
{
    Q_OBJECT

public:
    /** The host screen this view's guest screen is mapped to: all of it, or its available area. */
    QRect workingArea() const;

protected slots:
    /** Asks the guest for the size (invalid: the window's central widget's) when it changed. */
    void sltPerformGuestResize(const QSize &size = QSize());
    void sltDesktopResized() { recomputeGuestSizeLimit(); }

protected:
    /** The view up to its filters; the mode view connects its signals and makes the blocker. */
    UIMachineViewFrameless(UIMachineWindow *pMachineWindow, ulong uScreenId, bool fAccelerate2DVideo,
                           bool fAvailableArea);
    ~UIMachineViewFrameless() override;

    /** Whether the guest follows the window's size (fullscreen: the autoresize action). */
    virtual bool isGuestAutoresized() const { return true; }
    /** Back to the guest's former size; a guest that does not answer holds this up 3000 ms at most. */
    void resizeGuestBackAndWait();

    bool event(QEvent *pEvent) override;
    bool eventFilter(QObject *pWatched, QEvent *pEvent) override;
    void prepareCommon() override;

    UIMachineWindow *m_pMachineWindow;
    UIMachineViewBlocker *m_pSyncBlocker = nullptr;

private:
    void recomputeGuestSizeLimit();

    bool m_fAvailableArea;
    bool m_fShouldResizeGuest = false;
    bool m_fWindowResizeIgnored = false;
};
