// What the fullscreen and seamless windows share: frameless, placed over the host screen that the
// logic maps the guest screen to (all of it, or its available area); no menu bar or status bar,
// the menus pop up with Host+Home in the window's middle; the mini tool bar with the machine's
// menus, its title and its settings kept in the machine.
#pragma once

#include <machinewindow/UIMachineWindow.h>
#include <widgets/QIWithRetranslateUI.h>

#include <QMainWindow>

class QuilMiniToolBar;
class UIMenu;

class UIMachineWindowFrameless : public QIWithRetranslateUI2<QMainWindow>, public UIMachineWindow
{
    Q_OBJECT

public:
    UIMenu *mainMenu() const { return m_pMainMenu; }
    QuilMiniToolBar *miniToolBar() const { return m_pMiniToolBar; }

public slots:
    /** Covers the host screen of the window's guest screen (all of it, or its available area). */
    void sltPlaceOnScreen();

protected:
    /** The window, its icon, the session's signals and the main menu; fAvailableArea: the
     *  window covers the host screen's available area rather than all of it. */
    UIMachineWindowFrameless(UIMachineLogic *pLogic, ulong uScreenId, bool fAvailableArea);
    ~UIMachineWindowFrameless() override;

    /** The view container, the mode's view, the handlers, the mini tool bar (leaving the mode
     *  through the action iExitAction), the texts and the title. */
    void prepareWindow(int iExitAction);
    /** The mini tool bar's settings, then the handlers, the view and the menus go (called by the
     *  mode window's destructor, while the mode window is whole). */
    void cleanupWindow();
    virtual void prepareMachineView() = 0;
    /** The mini tool bar was made, before it shows. */
    virtual void miniToolBarCreated() {}
    void refreshAppearance(int iElement) override;

    QuilMiniToolBar *m_pMiniToolBar = nullptr;

private slots:
    void sltMachineStateChanged() override;
    void sltPopupMainMenu();
    void sltTryClose() override;

private:
    void closeEvent(QCloseEvent *pEvent) override;
    void retranslateUi() override;
    void prepareMiniToolBar(int iExitAction);

    bool m_fAvailableArea;
    UIMenu *m_pMainMenu = nullptr;
    UIMenu *m_pToolBarMenu = nullptr; ///< the menus the mini tool bar shows
};
