#include <machinewindow/UIMachineLogicSeamless.h>

#include <messages/QuilProblemReporter.h>
#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>

UIMachineLogicSeamless::UIMachineLogicSeamless(QObject *pParent, UISession *pSession, UIActionsPool *pActionsPool)
    : UIMachineLogicFrameless(pParent, pSession, pActionsPool, UIVisualStateType_Seamless,
                              {UIActionIndex_ToggleGuestAutoresize, UIActionIndex_PerformWindowAdjust,
                               UIActionIndex_ToggleMouseIntegration})
{
}

bool UIMachineLogicSeamless::confirmMode()
{
    return QuilProblemReporter::instance().confirmGoingSeamless(
        hostKeyText(actionsPool()->action(UIActionIndex_ToggleSeamlessMode)));
}
