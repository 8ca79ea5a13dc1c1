#include <machinewindow/UIMachineLogicFullscreen.h>

#include <messages/QuilProblemReporter.h>
#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>

UIMachineLogicFullscreen::UIMachineLogicFullscreen(QObject *pParent, UISession *pSession, UIActionsPool *pActionsPool)
    : UIMachineLogicFrameless(pParent, pSession, pActionsPool, UIVisualStateType_Fullscreen,
                              {UIActionIndex_PerformWindowAdjust})
{
}

bool UIMachineLogicFullscreen::confirmMode()
{
    return QuilProblemReporter::instance().confirmGoingFullscreen(
        hostKeyText(actionsPool()->action(UIActionIndex_ToggleFullscreenMode)));
}
