#include <machinewindow/UIMachineLogicFullscreen.h>

#include <machinewindow/UIMultiScreenLayout.h>
#include <machinewindow/UIMachineWindow.h>
#include <machinewindow/UIMachineWindowFullscreen.h>

#include <messages/QuilProblemReporter.h>
#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>

#include <QMenu>

UIMachineLogicFullscreen::UIMachineLogicFullscreen(QObject *pParent, UISession *pSession, UIActionsPool *pActionsPool)
    : UIMachineLogic(pParent, pSession, pActionsPool, UIVisualStateType_Fullscreen),
      m_pScreenLayout(new UIMultiScreenLayout(this))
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
    /* Host screens enough, and video memory enough for them while the additions run. */
    if (!m_pScreenLayout->canEnterMode())
        return false;
    QuilProblemReporter &reporter = QuilProblemReporter::instance();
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
        connect(m_pScreenLayout, &UIMultiScreenLayout::screenLayoutChanged,
                static_cast<UIMachineWindowFullscreen *>(pWindow), &UIMachineWindowFullscreen::sltPlaceOnScreen);
    setMachineWindowsCreated(true);
}
