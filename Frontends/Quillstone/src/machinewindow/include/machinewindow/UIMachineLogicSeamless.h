// The seamless mode's logic: one frameless, shaped window per guest screen on the available area
// of the host screen the multi-screen layout gives it; entered only with host screens enough,
// enough guest video memory and the user's confirmation. The additions decide when it ends.
#pragma once

#include <machinewindow/UIMachineLogicFrameless.h>

class UIMachineLogicSeamless : public UIMachineLogicFrameless
{
    Q_OBJECT

public:
    UIMachineLogicSeamless(QObject *pParent, UISession *pSession, UIActionsPool *pActionsPool);

protected:
    bool confirmMode() override;
};
