#include <machinewindow/UIMachineWindowSeamless.h>

#include <machinewindow/UIMachineLogic.h>

#include <globals/QuilGlobal.h>
#include <globals/host-screens.h>
#include <runtime/UIMachineMenuBar.h>
#include <runtime/UIMenu.h>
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
    /* The mini tool bar joins here once the widget library has it. */
    retranslateUi();
    refreshAppearance(UIWindowElement_All);
    sltPlaceOnScreen();
    show();
}

UIMachineWindowSeamless::~UIMachineWindowSeamless()
{
    cleanupHandlers();
    if (m_pMachineView)
    {
        UIMachineView::destroy(m_pMachineView);
        m_pMachineView = nullptr;
    }
    delete m_pMainMenu;
    m_pMainMenu = nullptr;
}

void UIMachineWindowSeamless::prepareMachineView()
{
    CMachine const machine = session().GetMachine();
    bool const fAccelerate2DVideo = machine.GetAccelerate2DVideoEnabled() && QuilGlobal::isAcceleration2DVideoAvailable();
    auto *pCentral = new QWidget(this);
    setCentralWidget(pCentral);
    pCentral->setLayout(m_pMachineViewContainer);
    m_pMachineView = UIMachineView::create(this, m_uScreenId, m_pMachineLogic->visualStateType(), fAccelerate2DVideo);
    if (m_pMachineView)
        m_pMachineViewContainer->addWidget(m_pMachineView, 1, 1, Qt::AlignVCenter | Qt::AlignHCenter);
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
    /* The mini tool bar's own shape joins here once the widget library has it. */
    UIMachineWindow::setMask(shape);
    ++m_cMaskChanges;
    if (m_pMachineView)
        m_pMachineView->viewport()->update();
    m_previousMask = shape;
}

void UIMachineWindowSeamless::sltUpdateMiniToolBarMask()
{
    /* Nothing to refresh without a mini tool bar. */
}

void UIMachineWindowSeamless::refreshAppearance(int iElement)
{
    UIMachineWindow::refreshAppearance(iElement);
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
