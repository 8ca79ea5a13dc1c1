#include <machinewindow/UIMachineLogicSeamless.h>

#include <machinewindow/UIHostScreenPlacement.h>
#include <machinewindow/UIMachineWindow.h>
#include <machinewindow/UIMachineWindowSeamless.h>

#include <messages/QuilProblemReporter.h>
#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>
#include <vmwindow/UISession.h>

#include <QMenu>

UIMachineLogicSeamless::UIMachineLogicSeamless(QObject *pParent, UISession *pSession, UIActionsPool *pActionsPool)
    : UIMachineLogic(pParent, pSession, pActionsPool, UIVisualStateType_Seamless),
      m_pScreenLayout(new UIHostScreenPlacement(this))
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
    QuilProblemReporter &reporter = QuilProblemReporter::instance();
    if (m_pScreenLayout->hostScreenCount() < m_pScreenLayout->guestScreenCount())
    {
        reporter.cannotEnterSeamlessMode();
        return false;
    }
    if (uisession()->isGuestAdditionsActive())
    {
        quint64 const cBitsAvailable = quint64(session().GetMachine().GetVRAMSize()) << 23;
        quint64 const cBitsNeeded = m_pScreenLayout->videoMemoryNeeded();
        /* Seamless offers no way to go on with too little memory. */
        if (cBitsAvailable < cBitsNeeded)
        {
            reporter.cannotEnterSeamlessMode(0, 0, 0, UIHostScreenPlacement::minimumVideoMemoryBytes(cBitsNeeded));
            return false;
        }
    }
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
        connect(m_pScreenLayout, &UIHostScreenPlacement::screenLayoutChanged,
                static_cast<UIMachineWindowSeamless *>(pWindow), &UIMachineWindowSeamless::sltPlaceOnScreen);
    setMachineWindowsCreated(true);
}
