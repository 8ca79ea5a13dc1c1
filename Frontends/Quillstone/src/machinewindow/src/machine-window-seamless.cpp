#include <machinewindow/UIMachineWindowSeamless.h>

#include <machinewindow/UIMachineLogic.h>
#include <machinewindow/UIMachineViewSeamless.h>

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
#include <QSpacerItem>
#include <QTimer>

UIMachineWindowSeamless::UIMachineWindowSeamless(UIMachineLogic *pLogic, ulong uScreenId)
    : QIWithRetranslateUI2<QMainWindow>(nullptr, Qt::Window | Qt::FramelessWindowHint),
      UIMachineWindow(pLogic, uScreenId)
{
    m_pMachineWindow = this;
    if (uScreenId == 0)
        QuilGlobal::instance().setVMWindow(this);
    prepareWindowIcon();
    connectSessionSignals();
    QRect const area = quilgui::hostScreenAvailableGeometries().value(m_pMachineLogic->hostScreenForGuest(m_uScreenId));
    m_previousMask = QRegion(QRect(QPoint(0, 0), area.size()));
    m_pMainMenu = UIMachineMenuBar().createMenu(pLogic->actionsPool(), UIMainMenuType_All);
    prepareViewContainer();
    prepareMachineView();
    prepareHandlers();
    prepareMiniToolBar();
    retranslateUi();
    refreshAppearance(UIWindowElement_All);
    sltPlaceOnScreen();
    show();
}

UIMachineWindowSeamless::~UIMachineWindowSeamless()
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

void UIMachineWindowSeamless::prepareMachineView()
{
    prepareCentralMachineView(this, Qt::AlignVCenter | Qt::AlignHCenter);
}

void UIMachineWindowSeamless::prepareMiniToolBar()
{
    m_pMiniToolBar = QuilMiniToolBar::createForMachine(centralWidget(), session().GetMachine());
    if (!m_pMiniToolBar)
        return;
    m_pMiniToolBar->setSeamless(true);
    m_pToolBarMenu = UIMachineMenuBar().createMenu(m_pMachineLogic->actionsPool(), UIMainMenuType_All);
    QList<QMenu *> menus;
    for (QAction *pAction : m_pToolBarMenu->actions())
        if (pAction->menu())
            menus << pAction->menu();
    m_pMiniToolBar->addMenus(menus);
    UIActionsPool *pPool = m_pMachineLogic->actionsPool();
    connect(m_pMiniToolBar, &QuilMiniToolBar::minimizeAction, this, &QWidget::showMinimized);
    connect(m_pMiniToolBar, &QuilMiniToolBar::exitAction, pPool->action(UIActionIndex_ToggleSeamlessMode), &QAction::trigger);
    connect(m_pMiniToolBar, &QuilMiniToolBar::closeAction, pPool->action(UIActionIndex_PerformClose), &QAction::trigger);
    connect(m_pMiniToolBar, &QuilMiniToolBar::geometryUpdated, this, &UIMachineWindowSeamless::sltUpdateMiniToolBarMask);
    m_pMiniToolBar->show();
}

void UIMachineWindowSeamless::sltPlaceOnScreen()
{
    QRect const screen =
        quilgui::hostScreenAvailableGeometries().value(m_pMachineLogic->hostScreenForGuest(m_uScreenId));
    move(screen.topLeft());
    resize(screen.size());
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void UIMachineWindowSeamless::sltPopupMainMenu()
{
    if (!m_pMainMenu || m_pMainMenu->isEmpty())
        return;
    QRect const geo = geometry();
    m_pMainMenu->popup(QPoint((geo.left() + geo.right()) / 2, (geo.top() + geo.bottom()) / 2));
    QTimer::singleShot(0, m_pMainMenu, &UIMenu::sltSelectFirstAction);
}

void UIMachineWindowSeamless::setMask(const QRegion &region)
{
    QRegion shape = region;
    /* The view sits in the grid's middle cell: its coordinates are moved by the spacers before it. */
    int const dx = m_pLeftSpacer ? m_pLeftSpacer->geometry().width() : 0;
    int const dy = m_pTopSpacer ? m_pTopSpacer->geometry().height() : 0;
    if (dx || dy)
        shape.translate(dx, dy);
    /* The mini tool bar stays visible: its own shape at its place in the window joins. */
    if (m_pMiniToolBar && !m_pMiniToolBar->isHidden())
        shape += m_pMiniToolBar->mask().translated(m_pMiniToolBar->mapTo(this, QPoint(0, 0)));
    UIMachineWindow::setMask(shape);
    ++m_cMaskChanges;
    if (m_pMachineView)
        m_pMachineView->viewport()->update();
    m_previousMask = shape;
}

void UIMachineWindowSeamless::sltUpdateMiniToolBarMask()
{
    if (m_pMiniToolBar && m_pMachineView)
        setMask(static_cast<UIMachineViewSeamless *>(m_pMachineView)->lastVisibleRegion());
}

void UIMachineWindowSeamless::refreshAppearance(int iElement)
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

void UIMachineWindowSeamless::sltMachineStateChanged()
{
    UIMachineWindow::sltMachineStateChanged();
}

void UIMachineWindowSeamless::sltTryClose()
{
    UIMachineWindow::sltTryClose();
}

void UIMachineWindowSeamless::closeEvent(QCloseEvent *pEvent)
{
    UIMachineWindow::closeEvent(pEvent);
}

void UIMachineWindowSeamless::retranslateUi()
{
    UIMachineWindow::retranslateUi();
}
