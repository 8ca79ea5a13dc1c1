// The seamless mode's window: frameless, over the available area of the host screen that the
// logic maps its guest screen to, its shape cut to what the guest reports as visible; no menu
// bar or status bar, the menus pop up with Host+Home.
//
// Linux notes:
// - The shape is the window's X shape (QWidget::setMask). The desktop behind the part the new
//   shape no longer covers is redrawn by the X server, which exposes what the shape uncovers.
#pragma once

#include <machinewindow/UIMachineWindow.h>
#include <widgets/QIWithRetranslateUI.h>

#include <QMainWindow>
#include <QRegion>

class QuilMiniToolBar;
class UIMenu;

class UIMachineWindowSeamless : public QIWithRetranslateUI2<QMainWindow>, public UIMachineWindow
{
    Q_OBJECT

public:
    UIMachineWindowSeamless(UIMachineLogic *pLogic, ulong uScreenId);
    ~UIMachineWindowSeamless() override;

    UIMenu *mainMenu() const { return m_pMainMenu; }
    QuilMiniToolBar *miniToolBar() const { return m_pMiniToolBar; }
    /** The region in view coordinates becomes the window's shape. */
    void setMask(const QRegion &region) override;
    QRegion previousMask() const { return m_previousMask; }
    int maskChanges() const { return m_cMaskChanges; }

public slots:
    /** Covers the available area of the host screen of the window's guest screen. */
    void sltPlaceOnScreen();

private slots:
    void sltMachineStateChanged() override;
    void sltPopupMainMenu();
    void sltUpdateMiniToolBarMask();
    void sltTryClose() override;

private:
    void closeEvent(QCloseEvent *pEvent) override;
    void retranslateUi() override;
    void refreshAppearance(int iElement) override;
    void prepareMachineView();
    void prepareMiniToolBar();

    UIMenu *m_pMainMenu = nullptr;
    UIMenu *m_pToolBarMenu = nullptr; ///< the menus the mini tool bar shows
    QuilMiniToolBar *m_pMiniToolBar = nullptr;
    QRegion m_previousMask;
    int m_cMaskChanges = 0;
};
