#include <machinewindow/UIMachineLogicSeamless.h>

#include <machinewindow/UIMultiScreenLayout.h>
#include <machinewindow/UIMachineWindow.h>
#include <machinewindow/UIMachineWindowSeamless.h>

#include <messages/QuilProblemReporter.h>
#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>

#include <QMenu>

UIMachineLogicSeamless::UIMachineLogicSeamless(QObject *pParent, UISession *pSession, UIActionsPool *pActionsPool)
    : UIMachineLogic(pParent, pSession, pActionsPool, UIVisualStateType_Seamless),
      m_pScreenLayout(new UIMultiScreenLayout(this))
{
}

UIMachineLogicSeamless::~UIMachineLogicSeamless()
{
    cleanupMachineWindows();
    cleanupHandlers();
    for (int i : {UIActionIndex_ToggleGuestAutoresize, UIActionIndex_PerformWindowAdjust,
                  UIActionIndex_ToggleMouseIntegration})
        actionsPool()->action(i)->setVisible(true);
    delete m_pScreenLayout;
}

int UIMachineLogicSeamless::hostScreenForGuest(ulong uGuestScreen) const
{
    return m_pScreenLayout->hostScreenForGuest(int(uGuestScreen));
}

bool UIMachineLogicSeamless::checkAvailability()
{
    if (!UIMachineLogic::checkAvailability())
        return false;
    /* Host screens enough, and video memory enough for them while the additions run. */
    if (!m_pScreenLayout->canEnterMode())
        return false;
    QuilProblemReporter &reporter = QuilProblemReporter::instance();
    return reporter.confirmGoingSeamless(hostKeyText(actionsPool()->action(UIActionIndex_ToggleSeamlessMode)));
}

void UIMachineLogicSeamless::initialize()
{
    runInitialization();
}

void UIMachineLogicSeamless::prepareActionGroups()
{
    UIMachineLogic::prepareActionGroups();
    for (int i : {UIActionIndex_ToggleGuestAutoresize, UIActionIndex_PerformWindowAdjust,
                  UIActionIndex_ToggleMouseIntegration})
        actionsPool()->action(i)->setVisible(false);
    m_pScreenLayout->addMenuEntries(actionsPool()->action(UIActionIndex_MenuView)->menu());
}

void UIMachineLogicSeamless::prepareMachineWindows()
{
    if (isMachineWindowsCreated())
        return;
    m_pScreenLayout->update();
    for (int i = 0; i < m_pScreenLayout->guestScreenCount(); ++i)
        if (UIMachineWindow *pWindow = UIMachineWindow::create(this, visualStateType(), ulong(i)))
            addMachineWindow(pWindow);
    for (UIMachineWindow *pWindow : machineWindows())
        connect(m_pScreenLayout, &UIMultiScreenLayout::screenLayoutChanged,
                static_cast<UIMachineWindowSeamless *>(pWindow), &UIMachineWindowSeamless::sltPlaceOnScreen);
    setMachineWindowsCreated(true);
}
