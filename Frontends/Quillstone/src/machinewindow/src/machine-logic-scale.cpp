#include <machinewindow/UIMachineLogicScale.h>

#include <messages/QuilProblemReporter.h>
#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>

UIMachineLogicScale::UIMachineLogicScale(QObject *pParent, UISession *pSession, UIActionsPool *pActionsPool)
    : UIMachineLogic(pParent, pSession, pActionsPool, UIVisualStateType_Scale)
{
}

UIMachineLogicScale::~UIMachineLogicScale()
{
    cleanupMachineWindows();
    cleanupHandlers();
    actionsPool()->action(UIActionIndex_ToggleGuestAutoresize)->setVisible(true);
    actionsPool()->action(UIActionIndex_PerformWindowAdjust)->setVisible(true);
}

bool UIMachineLogicScale::checkAvailability()
{
    if (!UIMachineLogic::checkAvailability())
        return false;
    return QuilProblemReporter::instance().confirmGoingScale(
        hostKeyText(actionsPool()->action(UIActionIndex_ToggleScaleMode)));
}

void UIMachineLogicScale::initialize()
{
    runInitialization();
}

void UIMachineLogicScale::prepareActionGroups()
{
    UIMachineLogic::prepareActionGroups();
    actionsPool()->action(UIActionIndex_ToggleGuestAutoresize)->setVisible(false);
    actionsPool()->action(UIActionIndex_PerformWindowAdjust)->setVisible(false);
}
