#include <machinewindow/UIMachineLogicFullscreen.h>

#include <machinewindow/UIHostScreenPlacement.h>
#include <machinewindow/UIMachineWindow.h>
#include <machinewindow/UIMachineWindowFullscreen.h>

#include <messages/QuilProblemReporter.h>
#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>
#include <vmwindow/UISession.h>
#include <widgets/QIMessageBox.h>

#include <QMenu>

UIMachineLogicFullscreen::UIMachineLogicFullscreen(QObject *pParent, UISession *pSession, UIActionsPool *pActionsPool)
    : UIMachineLogic(pParent, pSession, pActionsPool, UIVisualStateType_Fullscreen),
      m_pScreenLayout(new UIHostScreenPlacement(this))
{
}

UIMachineLogicFullscreen::~UIMachineLogicFullscreen()
{
    cleanupMachineWindows();
    cleanupHandlers();
    actionsPool()->action(UIActionIndex_PerformWindowAdjust)->setVisible(true);
    delete m_pScreenLayout;
}

int UIMachineLogicFullscreen::hostScreenForGuest(ulong uGuestScreen) const
{
    return m_pScreenLayout->hostScreenForGuest(int(uGuestScreen));
}

bool UIMachineLogicFullscreen::checkAvailability()
{
    if (!UIMachineLogic::checkAvailability())
        return false;
    QuilProblemReporter &reporter = QuilProblemReporter::instance();
    if (m_pScreenLayout->hostScreenCount() < m_pScreenLayout->guestScreenCount())
    {
        reporter.cannotEnterFullscreenMode();
        return false;
    }
    if (uisession()->isGuestAdditionsActive())
    {
        quint64 const cBitsAvailable = quint64(session().GetMachine().GetVRAMSize()) << 23;
        quint64 const cBitsNeeded = m_pScreenLayout->videoMemoryNeeded();
        if (cBitsAvailable < cBitsNeeded &&
            (reporter.cannotEnterFullscreenMode(0, 0, 0, UIHostScreenPlacement::minimumVideoMemoryBytes(cBitsNeeded)) &
             QIMessageBox::ButtonMask) == QIMessageBox::Cancel)
            return false;
    }
    return reporter.confirmGoingFullscreen(hostKeyText(actionsPool()->action(UIActionIndex_ToggleFullscreenMode)));
}

void UIMachineLogicFullscreen::initialize()
{
    runInitialization();
}

void UIMachineLogicFullscreen::prepareActionGroups()
{
    UIMachineLogic::prepareActionGroups();
    actionsPool()->action(UIActionIndex_PerformWindowAdjust)->setVisible(false);
    m_pScreenLayout->addMenuEntries(actionsPool()->action(UIActionIndex_MenuView)->menu());
}

void UIMachineLogicFullscreen::prepareMachineWindows()
{
    if (isMachineWindowsCreated())
        return;
    m_pScreenLayout->update();
    for (int i = 0; i < m_pScreenLayout->guestScreenCount(); ++i)
        if (UIMachineWindow *pWindow = UIMachineWindow::create(this, visualStateType(), ulong(i)))
            addMachineWindow(pWindow);
    for (UIMachineWindow *pWindow : machineWindows())
        connect(m_pScreenLayout, &UIHostScreenPlacement::screenLayoutChanged,
                static_cast<UIMachineWindowFullscreen *>(pWindow), &UIMachineWindowFullscreen::sltPlaceOnScreen);
    setMachineWindowsCreated(true);
}
