// The fullscreen mode's window: frameless, over the whole host screen that the logic maps its
// guest screen to, the guest screen centred on black; no menu bar or status bar, the menus
// pop up with Host+Home.
#pragma once

#include <machinewindow/UIMachineWindow.h>
#include <widgets/QIWithRetranslateUI.h>

#include <QMainWindow>

class QuilMiniToolBar;
class UIMenu;

class UIMachineWindowFullscreen : public QIWithRetranslateUI2<QMainWindow>, public UIMachineWindow
{
    Q_OBJECT

public:
    UIMachineWindowFullscreen(UIMachineLogic *pLogic, ulong uScreenId);
    ~UIMachineWindowFullscreen() override;

    UIMenu *mainMenu() const { return m_pMainMenu; }
    QuilMiniToolBar *miniToolBar() const { return m_pMiniToolBar; }

public slots:
    /** Covers the whole host screen of the window's guest screen. */
    void sltPlaceOnScreen();

private slots:
    void sltMachineStateChanged() override;
    void sltPopupMainMenu();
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
};
