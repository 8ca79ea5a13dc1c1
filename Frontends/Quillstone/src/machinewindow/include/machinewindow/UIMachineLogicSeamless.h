// The seamless mode's logic: one frameless, shaped window per guest screen on the available area
// of the host screen the multi-screen layout gives it; entered only with host screens enough,
// enough guest video memory and the user's confirmation. The additions decide when it ends.
#pragma once

#include <machinewindow/UIMachineLogic.h>

class UIMultiScreenLayout;

class UIMachineLogicSeamless : public UIMachineLogic
{
    Q_OBJECT

public:
    UIMachineLogicSeamless(QObject *pParent, UISession *pSession, UIActionsPool *pActionsPool);
    ~UIMachineLogicSeamless() override;

    bool checkAvailability() override;
    void initialize() override;
    int hostScreenForGuest(ulong uGuestScreen) const override;
    UIMultiScreenLayout *screenLayout() const { return m_pScreenLayout; }

protected:
    void prepareActionGroups() override;
    void prepareMachineWindows() override;

private:
    UIMultiScreenLayout *m_pScreenLayout;
};
