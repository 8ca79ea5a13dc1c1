// The scale mode's window: an ordinary resizable window without menu bar and status bar whose
// view fills it, the guest picture stretched to its size; it remembers its geometry per machine
// and screen under "GUI/LastScaleWindowPosition[N]" and keeps the guest's aspect ratio while the
// user drags an edge, unless Shift is held.
//
// Linux notes:
// - X has no sizing message that a window could correct in place: the window sets the guest's
//   aspect ratio as minimum and maximum aspect in its WM_NORMAL_HINTS, which a window manager
//   keeps while the user drags (Shift then makes no difference). keepAspectRatio is the rule a
//   sizing message would follow.
#pragma once

#include <machinewindow/UIMachineWindow.h>
#include <widgets/QIWithRetranslateUI.h>

#include <QMainWindow>
#include <QRect>

class UIMenu;

/** The edge or corner being dragged, as a sizing message tells it. */
enum UISizingEdge
{
    UISizingEdge_Left = 1,
    UISizingEdge_Right = 2,
    UISizingEdge_Top = 3,
    UISizingEdge_TopLeft = 4,
    UISizingEdge_TopRight = 5,
    UISizingEdge_Bottom = 6,
    UISizingEdge_BottomLeft = 7,
    UISizingEdge_BottomRight = 8,
};

/** A window rectangle as a sizing message carries it: right and bottom are exclusive. */
struct UISizingRect
{
    int left, top, right, bottom;
    bool operator==(const UISizingRect &other) const
    {
        return left == other.left && top == other.top && right == other.right && bottom == other.bottom;
    }
};

class UIMachineWindowScale : public QIWithRetranslateUI2<QMainWindow>, public UIMachineWindow
{
    Q_OBJECT

public:
    UIMachineWindowScale(UIMachineLogic *pLogic, ulong uScreenId);
    ~UIMachineWindowScale() override;

    UIMenu *mainMenu() const { return m_pMainMenu; }
    QRect normalGeometry() const { return m_normalGeometry; }

    /**
     * The proposed outer rectangle while an edge is dragged, changed so that it keeps the ratio
     * (width by height); unchanged with Shift held, a ratio of 0 or an unknown edge.
     */
    static UISizingRect keepAspectRatio(UISizingRect rect, int iEdge, double dRatio, bool fShiftHeld);

private slots:
    void sltMachineStateChanged() override;
    void sltPopupMainMenu();
    void sltTryClose() override;

private:
    bool event(QEvent *pEvent) override;
    void closeEvent(QCloseEvent *pEvent) override;
    void retranslateUi() override;
    void prepareViewContainer() override;
    void prepareMachineView();
    void loadWindowSettings();
    void saveWindowSettings();
    QString geometryKey() const;
    /** Tells the window manager the guest's aspect ratio (X only). */
    void updateAspectHints();

    UIMenu *m_pMainMenu = nullptr;
    QRect m_normalGeometry;
    double m_dHintedRatio = 0.0;
};
