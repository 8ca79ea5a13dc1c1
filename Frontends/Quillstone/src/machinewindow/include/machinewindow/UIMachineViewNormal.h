// The normal mode's view: it follows the guest's mode changes by resizing its window and, with
// guest autoresize on and capable additions, tells the guest the window's size 300 ms after the
// user stops resizing.
#pragma once

#include <vmwindow/UIMachineView.h>

#include <QSize>

class QMainWindow;
class UIMachineWindow;

class UIMachineViewNormal : public UIMachineView
{
    Q_OBJECT

public:
    UIMachineViewNormal(UIMachineWindow *pMachineWindow, ulong uScreenId, bool fAccelerate2DVideo);
    ~UIMachineViewNormal() override;

    void setGuestAutoresizeEnabled(bool fEnabled) override;
    void normalizeGeometry(bool fAdjustPosition) override { fitWindowToGuest(fAdjustPosition); }
    bool isGuestAutoresizeEnabled() const { return m_fGuestAutoresizeEnabled; }
    /** Fits the window around the view; with fAdjustPosition it is also kept on the screen. */
    void fitWindowToGuest(bool fAdjustPosition);

private slots:
    void sltPerformGuestResize(const QSize &size = QSize());
    void sltAdditionsStateChanged() { restrictMinimumSize(); }
    void sltDesktopResized() { recomputeGuestSizeLimit(); }
    void sltSessionStateChanged();

private:
    bool event(QEvent *pEvent) override;
    bool eventFilter(QObject *pWatched, QEvent *pEvent) override;
    void prepareCommon() override;
    void prepareFilters() override;
    QRect workingArea() const;
    void recomputeGuestSizeLimit();
    void restrictMinimumSize() {}

    UIMachineWindow *m_pMachineWindow;
    bool m_fGuestAutoresizeEnabled;
    bool m_fShouldResizeGuest = false;
    bool m_fWindowResizeIgnored = false;
    QSize m_lastRequestedSize; ///< the last size sent to the guest or reported by it
};
