/*
 * Builds, places and tears down a borderless machine window with an optional mini tool bar. The
 * constructor stops short of the view, because virtual calls made there would not reach a derived
 * class; derived constructors call prepareWindow and then place and show the window. Derived
 * destructors likewise call cleanupWindow while their overrides still work, and the call in the
 * base destructor then finds nothing left to do.
 */
#include <machinewindow/UIMachineWindowFrameless.h>

#include <machinewindow/UIMachineLogic.h>

#include <globals/QuilGlobal.h>
#include <globals/host-screens.h>
#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>
#include <runtime/UIMachineMenuBar.h>
#include <runtime/UIMenu.h>
#include <widgets/QuilMiniToolBar.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QTimer>

UIMachineWindowFrameless::UIMachineWindowFrameless(UIMachineLogic *pLogic, ulong uScreenId, bool fAvailableArea)
    : QIWithRetranslateUI2<QMainWindow>(nullptr, Qt::Window | Qt::FramelessWindowHint),
      UIMachineWindow(pLogic, uScreenId), m_fAvailableArea(fAvailableArea)
{
    m_pMachineWindow = this;
    if (uScreenId == 0)
        QuilGlobal::instance().setVMWindow(this);
    prepareWindowIcon();
    connectSessionSignals();
    m_pMainMenu = UIMachineMenuBar().createMenu(pLogic->actionsPool(), UIMainMenuType_All);
}

UIMachineWindowFrameless::~UIMachineWindowFrameless()
{
    cleanupWindow();
}

void UIMachineWindowFrameless::prepareWindow(int iExitAction)
{
    // The container comes first, as the tool bar is created on the central widget;
    // refreshAppearance comes last, as it sets the title of the tool bar.
    prepareViewContainer();
    prepareMachineView();
    prepareHandlers();
    prepareMiniToolBar(iExitAction);
    retranslateUi();
    refreshAppearance(UIWindowElement_All);
}

void UIMachineWindowFrameless::cleanupWindow()
{
    if (m_pMiniToolBar)
    {
        CMachine machine = session().GetMachine();
        QuilMiniToolBar::saveSettings(m_pMiniToolBar, machine);
        // The tool bar shows submenus of m_pToolBarMenu, so it goes before that menu does.
        delete m_pMiniToolBar;
        m_pMiniToolBar = nullptr;
    }
    delete m_pToolBarMenu;
    m_pToolBarMenu = nullptr;
    if (!m_pMainMenu)
        return; /* done once */
    cleanupHandlers();
    cleanupMachineView();
    delete m_pMainMenu;
    m_pMainMenu = nullptr;
}

void UIMachineWindowFrameless::prepareMiniToolBar(int iExitAction)
{
    m_pMiniToolBar = QuilMiniToolBar::createForMachine(centralWidget(), session().GetMachine());
    if (!m_pMiniToolBar)
        return;
    // A menu of its own for the tool bar, apart from m_pMainMenu; both draw on the same action
    // pool.
    m_pToolBarMenu = UIMachineMenuBar().createMenu(m_pMachineLogic->actionsPool(), UIMainMenuType_All);
    QList<QMenu *> menus;
    for (QAction *pAction : m_pToolBarMenu->actions())
        if (pAction->menu())
            menus << pAction->menu();
    m_pMiniToolBar->addMenus(menus);
    UIActionsPool *pPool = m_pMachineLogic->actionsPool();
    connect(m_pMiniToolBar, &QuilMiniToolBar::minimizeAction, this, &QWidget::showMinimized);
    connect(m_pMiniToolBar, &QuilMiniToolBar::exitAction, pPool->action(iExitAction), &QAction::trigger);
    connect(m_pMiniToolBar, &QuilMiniToolBar::closeAction, pPool->action(UIActionIndex_PerformClose), &QAction::trigger);
    miniToolBarCreated();
    m_pMiniToolBar->show();
}

void UIMachineWindowFrameless::sltPlaceOnScreen()
{
    int const iHostScreen = m_pMachineLogic->hostScreenForGuest(m_uScreenId);
    QRect const screen = m_fAvailableArea ? quilgui::hostScreenAvailableGeometries().value(iHostScreen)
                                          : quilgui::hostScreenGeometries().value(iHostScreen);
    move(screen.topLeft());
    resize(screen.size());
    // Pending geometry events are handled before returning; user input stays queued until later.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void UIMachineWindowFrameless::sltPopupMainMenu()
{
    if (!m_pMainMenu || m_pMainMenu->isEmpty())
        return;
    QRect const geo = geometry();
    m_pMainMenu->popup(QPoint((geo.left() + geo.right()) / 2, (geo.top() + geo.bottom()) / 2));
    // popup() returns at once, so the first entry is selected on the next turn of the event loop;
    // a menu deleted by then cancels the call.
    QTimer::singleShot(0, m_pMainMenu, &UIMenu::sltSelectFirstAction);
}

void UIMachineWindowFrameless::refreshAppearance(int iElement)
{
    UIMachineWindow::refreshAppearance(iElement);
    if (!m_pMiniToolBar)
        return;
    CMachine const machine = session().GetMachine();
    QString strTitle = machine.GetName();
    // A machine "web" whose current snapshot is "clean" gets the title "web (clean)"; without
    // snapshots it is just "web".
    if (machine.GetSnapshotCount() > 0)
        strTitle += QStringLiteral(" (%1)").arg(machine.GetCurrentSnapshot().GetName());
    m_pMiniToolBar->setTitle(strTitle);
}

void UIMachineWindowFrameless::sltMachineStateChanged()
{
    UIMachineWindow::sltMachineStateChanged();
}

void UIMachineWindowFrameless::sltTryClose()
{
    UIMachineWindow::sltTryClose();
}

// Sends Qt's close event to the UIMachineWindow side instead of QMainWindow's default.
void UIMachineWindowFrameless::closeEvent(QCloseEvent *pEvent)
{
    UIMachineWindow::closeEvent(pEvent);
}

void UIMachineWindowFrameless::retranslateUi()
{
    UIMachineWindow::retranslateUi();
}
