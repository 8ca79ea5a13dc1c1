#include <machinewindow/UIMachineWindowFullscreen.h>

#include <machinewindow/UIMachineLogic.h>

#include <globals/QuilGlobal.h>
#include <globals/host-screens.h>
#include <runtime/UIMachineMenuBar.h>
#include <runtime/UIMenu.h>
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
    /* The mini tool bar joins here once the widget library has it. */
    retranslateUi();
    refreshAppearance(UIWindowElement_All);
    sltPlaceOnScreen();
    showFullScreen();
    sltPlaceOnScreen();
}

UIMachineWindowFullscreen::~UIMachineWindowFullscreen()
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

void UIMachineWindowFullscreen::prepareMachineView()
{
    CMachine const machine = session().GetMachine();
    bool const fAccelerate2DVideo = machine.GetAccelerate2DVideoEnabled() && QuilGlobal::isAcceleration2DVideoAvailable();
    auto *pCentral = new QWidget(this);
    setCentralWidget(pCentral);
    pCentral->setLayout(m_pMachineViewContainer);
    m_pMachineView = UIMachineView::create(this, m_uScreenId, m_pMachineLogic->visualStateType(), fAccelerate2DVideo);
    if (m_pMachineView)
        m_pMachineViewContainer->addWidget(m_pMachineView, 1, 1, Qt::AlignVCenter | Qt::AlignHCenter);
    QPalette palette(pCentral->palette());
    palette.setBrush(pCentral->backgroundRole(), QBrush(Qt::black));
    pCentral->setPalette(palette);
    pCentral->setAutoFillBackground(true);
    setAutoFillBackground(true);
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
