// The fullscreen mode's logic: one frameless window per guest screen, each on the host screen the
// screen placement gives it, entered only when there are host screens enough and the guest's
// video memory suffices, and after the user confirmed.
#pragma once

#include <machinewindow/UIMachineLogicFrameless.h>

class UIMachineLogicFullscreen : public UIMachineLogicFrameless
{
    Q_OBJECT

public:
    UIMachineLogicFullscreen(QObject *pParent, UISession *pSession, UIActionsPool *pActionsPool);

protected:
    bool confirmMode() override;
};
