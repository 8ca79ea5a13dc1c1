// What the fullscreen and seamless logics share: one frameless window per guest screen, each on
// the host screen the multi-screen layout gives it (placed again when the layout changes), some
// actions of the View menu hidden while the mode lasts, and entry only with host screens enough,
// enough guest video memory and the user's confirmation of the mode.
#pragma once

#include <machinewindow/UIMachineLogic.h>

#include <QVector>

#include <initializer_list>

class UIMultiScreenLayout;

class UIMachineLogicFrameless : public UIMachineLogic
{
    Q_OBJECT

public:
    ~UIMachineLogicFrameless() override;

    bool checkAvailability() override;
    void initialize() override;
    int hostScreenForGuest(ulong uGuestScreen) const override;
    UIMultiScreenLayout *screenLayout() const { return m_pScreenLayout; }

protected:
    /** hiddenActions: the pool's actions hidden while the mode lasts. */
    UIMachineLogicFrameless(QObject *pParent, UISession *pSession, UIActionsPool *pActionsPool,
                            UIVisualStateType enmType, std::initializer_list<int> hiddenActions);

    void prepareActionGroups() override;
    void prepareMachineWindows() override;
    /** Asks the user to confirm the mode (the question names the mode's host shortcut). */
    virtual bool confirmMode() = 0;

private:
    void showHiddenActions(bool fVisible);

    UIMultiScreenLayout *m_pScreenLayout;
    QVector<int> m_hiddenActions;
};
