#include <machinewindow/UIMachineWindowFullscreen.h>

#include <machinewindow/UIMachineLogic.h>

#include <globals/QuilGlobal.h>
#include <globals/host-screens.h>
#include <runtime/UIMachineMenuBar.h>
#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>
#include <runtime/UIMenu.h>
#include <widgets/QuilMiniToolBar.h>
#include <vmwindow/UIMachineView.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QTimer>

UIMachineWindowFullscreen::UIMachineWindowFullscreen(UIMachineLogic *pLogic, ulong uScreenId)
    : QIWithRetranslateUI2<QMainWindow>(nullptr, Qt::Window | Qt::FramelessWindowHint),
      UIMachineWindow(pLogic, uScreenId)
{
    m_pMachineWindow = this;
    if (uScreenId == 0)
        QuilGlobal::instance().setVMWindow(this);
    prepareWindowIcon();
    connectSessionSignals();
    m_pMainMenu = UIMachineMenuBar().createMenu(pLogic->actionsPool(), UIMainMenuType_All);
    prepareViewContainer();
    prepareMachineView();
    prepareHandlers();
    prepareMiniToolBar();
    retranslateUi();
    refreshAppearance(UIWindowElement_All);
    sltPlaceOnScreen();
    showFullScreen();
    sltPlaceOnScreen();
}

UIMachineWindowFullscreen::~UIMachineWindowFullscreen()
{
    if (m_pMiniToolBar)
    {
        CMachine machine = session().GetMachine();
        QuilMiniToolBar::saveSettings(m_pMiniToolBar, machine);
        delete m_pMiniToolBar;
        m_pMiniToolBar = nullptr;
    }
    delete m_pToolBarMenu;
    m_pToolBarMenu = nullptr;
    cleanupHandlers();
    cleanupMachineView();
    delete m_pMainMenu;
    m_pMainMenu = nullptr;
}

void UIMachineWindowFullscreen::prepareMachineView()
{
    QWidget *pCentral = prepareCentralMachineView(this, Qt::AlignVCenter | Qt::AlignHCenter);
    QPalette palette(pCentral->palette());
    palette.setBrush(pCentral->backgroundRole(), QBrush(Qt::black));
    pCentral->setPalette(palette);
    pCentral->setAutoFillBackground(true);
    setAutoFillBackground(true);
}

void UIMachineWindowFullscreen::prepareMiniToolBar()
{
    m_pMiniToolBar = QuilMiniToolBar::createForMachine(centralWidget(), session().GetMachine());
    if (!m_pMiniToolBar)
        return;
    m_pToolBarMenu = UIMachineMenuBar().createMenu(m_pMachineLogic->actionsPool(), UIMainMenuType_All);
    QList<QMenu *> menus;
    for (QAction *pAction : m_pToolBarMenu->actions())
        if (pAction->menu())
            menus << pAction->menu();
    m_pMiniToolBar->addMenus(menus);
    UIActionsPool *pPool = m_pMachineLogic->actionsPool();
    connect(m_pMiniToolBar, &QuilMiniToolBar::minimizeAction, this, &QWidget::showMinimized);
    connect(m_pMiniToolBar, &QuilMiniToolBar::exitAction, pPool->action(UIActionIndex_ToggleFullscreenMode), &QAction::trigger);
    connect(m_pMiniToolBar, &QuilMiniToolBar::closeAction, pPool->action(UIActionIndex_PerformClose), &QAction::trigger);
    m_pMiniToolBar->show();
}

void UIMachineWindowFullscreen::sltPlaceOnScreen()
{
    QRect const screen = quilgui::hostScreenGeometries().value(m_pMachineLogic->hostScreenForGuest(m_uScreenId));
    move(screen.topLeft());
    resize(screen.size());
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void UIMachineWindowFullscreen::sltPopupMainMenu()
{
    if (!m_pMainMenu || m_pMainMenu->isEmpty())
        return;
    QRect const geo = geometry();
    m_pMainMenu->popup(QPoint((geo.left() + geo.right()) / 2, (geo.top() + geo.bottom()) / 2));
    QTimer::singleShot(0, m_pMainMenu, &UIMenu::sltSelectFirstAction);
}

void UIMachineWindowFullscreen::refreshAppearance(int iElement)
{
    UIMachineWindow::refreshAppearance(iElement);
    if (!m_pMiniToolBar)
        return;
    CMachine const machine = session().GetMachine();
    QString strTitle = machine.GetName();
    if (machine.GetSnapshotCount() > 0)
        strTitle += QStringLiteral(" (%1)").arg(machine.GetCurrentSnapshot().GetName());
    m_pMiniToolBar->setTitle(strTitle);
}

void UIMachineWindowFullscreen::sltMachineStateChanged()
{
    UIMachineWindow::sltMachineStateChanged();
}

void UIMachineWindowFullscreen::sltTryClose()
{
    UIMachineWindow::sltTryClose();
}

void UIMachineWindowFullscreen::closeEvent(QCloseEvent *pEvent)
{
    UIMachineWindow::closeEvent(pEvent);
}

void UIMachineWindowFullscreen::retranslateUi()
{
    UIMachineWindow::retranslateUi();
}
