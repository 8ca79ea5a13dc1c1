// The fullscreen mode's logic: one frameless window per guest screen, each on the host screen the
// screen placement gives it, entered only when there are host screens enough and the guest's
// video memory suffices, and after the user confirmed.
#pragma once

#include <machinewindow/UIMachineLogic.h>

class UIMultiScreenLayout;

class UIMachineLogicFullscreen : public UIMachineLogic
{
    Q_OBJECT

public:
    UIMachineLogicFullscreen(QObject *pParent, UISession *pSession, UIActionsPool *pActionsPool);
    ~UIMachineLogicFullscreen() override;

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
