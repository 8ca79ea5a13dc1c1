// The scale mode's logic: one ordinary window per guest screen, without menu bar and status bar,
// the guest picture stretched to the window; entered after the user confirmed.
#pragma once

#include <machinewindow/UIMachineLogic.h>

class UIMachineLogicScale : public UIMachineLogic
{
    Q_OBJECT

public:
    UIMachineLogicScale(QObject *pParent, UISession *pSession, UIActionsPool *pActionsPool);
    ~UIMachineLogicScale() override;

    bool checkAvailability() override;
    void initialize() override;

protected:
    void prepareActionGroups() override;
};
