#include <machinewindow/UIMachineLogicFrameless.h>

#include <machinewindow/UIMachineWindow.h>
#include <machinewindow/UIMachineWindowFrameless.h>
#include <machinewindow/UIMultiScreenLayout.h>

#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>

#include <QMenu>

UIMachineLogicFrameless::UIMachineLogicFrameless(QObject *pParent, UISession *pSession, UIActionsPool *pActionsPool,
                                                 UIVisualStateType enmType, std::initializer_list<int> hiddenActions)
    : UIMachineLogic(pParent, pSession, pActionsPool, enmType), m_pScreenLayout(new UIMultiScreenLayout(this)),
      m_hiddenActions(hiddenActions)
{
}

UIMachineLogicFrameless::~UIMachineLogicFrameless()
{
    cleanupMachineWindows();
    cleanupHandlers();
    showHiddenActions(true);
    delete m_pScreenLayout;
}

void UIMachineLogicFrameless::showHiddenActions(bool fVisible)
{
    for (int i : m_hiddenActions)
        actionsPool()->action(i)->setVisible(fVisible);
}

int UIMachineLogicFrameless::hostScreenForGuest(ulong uGuestScreen) const
{
    return m_pScreenLayout->hostScreenForGuest(int(uGuestScreen));
}

bool UIMachineLogicFrameless::checkAvailability()
{
    if (!UIMachineLogic::checkAvailability())
        return false;
    /* Host screens enough, and video memory enough for them while the additions run. */
    if (!m_pScreenLayout->canEnterMode())
        return false;
    return confirmMode();
}

void UIMachineLogicFrameless::initialize()
{
    runInitialization();
}

void UIMachineLogicFrameless::prepareActionGroups()
{
    UIMachineLogic::prepareActionGroups();
    showHiddenActions(false);
    m_pScreenLayout->addMenuEntries(actionsPool()->action(UIActionIndex_MenuView)->menu());
}

void UIMachineLogicFrameless::prepareMachineWindows()
{
    if (isMachineWindowsCreated())
        return;
    m_pScreenLayout->update();
    for (int i = 0; i < m_pScreenLayout->guestScreenCount(); ++i)
        if (UIMachineWindow *pWindow = UIMachineWindow::create(this, visualStateType(), ulong(i)))
            addMachineWindow(pWindow);
    for (UIMachineWindow *pWindow : machineWindows())
        connect(m_pScreenLayout, &UIMultiScreenLayout::screenLayoutChanged,
                static_cast<UIMachineWindowFrameless *>(pWindow), &UIMachineWindowFrameless::sltPlaceOnScreen);
    setMachineWindowsCreated(true);
}
