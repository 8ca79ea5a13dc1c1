// QuilMiniToolBar: the small tool bar that floats over a running machine's full-screen or
// seamless window, centred at the top or bottom edge of its screen. It carries a pin, the
// window's menus, the title and the minimize, leave-mode and close buttons; unpinned, it slides
// off the edge (one pixel per step) until only its outermost row shows, and comes back when the
// pointer moves over that row. Its outline is a trapezoid whose long side lies on the edge.
#pragma once

#include <widgets/UIToolBar.h>

#include <QBasicTimer>
#include <QList>

class CMachine;
class QAction;
class QLabel;
class QMenu;

class QuilMiniToolBar : public UIToolBar
{
    Q_OBJECT

signals:
    void minimizeAction();
    void exitAction();
    void closeAction();
    /** After every slide step that moved the tool bar. */
    void geometryUpdated();

public:
    enum Edge
    {
        EdgeTop = 0,
        EdgeBottom = 1
    };

    /**
     * pParent is the widget the tool bar floats over (it filters its resizes). An inactive tool
     * bar never shows itself. Construction leaves it hidden.
     */
    QuilMiniToolBar(QWidget *pParent, Edge enmEdge, bool fActive, bool fAutoHide);
    ~QuilMiniToolBar() override;

    /**
     * The tool bar of a full-screen or seamless window over its central widget, as the machine's
     * settings ask: the edge from "GUI/MiniToolBarAlignment" ("top", else the bottom), auto-hide
     * unless "GUI/MiniToolBarAutoHide" is "off"; none (null) when "GUI/ShowMiniToolBar" is "no".
     */
    static QuilMiniToolBar *createForMachine(QWidget *pCentralWidget, const CMachine &machine);
    /** When the window closes: "off" when pinned, else an empty value; nothing without a tool bar. */
    static void saveSettings(const QuilMiniToolBar *pToolBar, CMachine &machine);

    /** One drop-down button per menu, in list order, before the title. */
    QuilMiniToolBar &addMenus(QList<QMenu *> menus);
    /** The available geometry instead of the whole screen, from the next position computation. */
    void setSeamless(bool fSeamless);
    void setTitle(const QString &strTitle);
    bool autoHides() const { return m_fAutoHide; }
    /** Slides in (show) or out; fSetSlideFlags also sets the direction and hiding at the end. */
    void updateVisibility(bool fShow, bool fSetSlideFlags);

    /** The screen edge it sits at. */
    Edge edge() const { return m_enmEdge; }

protected:
    bool eventFilter(QObject *pObject, QEvent *pEvent) override;
    void timerEvent(QTimerEvent *pEvent) override;
    void mouseMoveEvent(QMouseEvent *pEvent) override;
    void paintEvent(QPaintEvent *pEvent) override;
    void showEvent(QShowEvent *pEvent) override;

private slots:
    void togglePushpin(bool fOn);

private:
    void placeAtHiddenPosition();
    void updateMask();
    void slideStep();
    void autoHideCheck();
    void trackMouse(bool fTrack);
    /** The screen of the top-level window (-1: none) and the rectangle positions follow. */
    int screenNumber() const;
    QRect screenRect(int iScreen) const;
    void moveToGlobal(int x, int y);

    QAction *m_pPinAction = nullptr;
    QLabel *m_pTitleLabel = nullptr;
    QAction *m_pMinimizeAction = nullptr;
    QAction *m_pExitAction = nullptr;
    QAction *m_pCloseAction = nullptr;
    QBasicTimer m_slideTimer;
    QBasicTimer m_autoHideTimer;
    bool m_fActive;
    bool m_fPolished = false;
    bool m_fSeamless = false;
    bool m_fAutoHide;
    bool m_fSlideToScreen = true;
    bool m_fHideAfterSlide = false;
    int m_iAutoHideCounter = 0;
    int m_iPositionX = 0;
    int m_iPositionY = 0;
    QList<QWidget *> m_margins;
    QList<QWidget *> m_spacings;
    QList<QWidget *> m_labelMargins;
    QAction *m_pInsertPosition = nullptr;
    Edge m_enmEdge;
    int m_iScrollDelay = 10;
    int m_iAutoScrollDelay = 100;
    int m_iAutoHideTotalCounter = 10;
};
