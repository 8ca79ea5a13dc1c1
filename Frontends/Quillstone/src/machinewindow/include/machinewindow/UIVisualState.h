// A visual state: one presentation of the running machine, owning the logic of its mode.
// Only the normal state exists for now; the other presentations come with their modes.
#pragma once

#include <machinewindow/UIVisualStateType.h>

#include <QObject>

class UIActionsPool;
class UIMachineLogic;
class UISession;

class UIVisualState : public QObject
{
    Q_OBJECT

signals:
    void sigChangeVisualState(UIVisualStateType visualStateType);

public:
    UIVisualState(QObject *pParent, UISession *pSession, UIActionsPool *pActionsPool);
    ~UIVisualState() override;

    virtual UIVisualStateType visualStateType() const { return UIVisualStateType_Normal; }
    /** Creates the mode's logic; whether that logic may be entered. */
    virtual bool prepareChange();
    /** Connects the mode toggles, then builds the logic's windows. */
    virtual void change() = 0;
    virtual void finishChange() {}

    UIMachineLogic *machineLogic() const { return m_pMachineLogic; }

protected:
    UISession *m_pSession;
    UIActionsPool *m_pActionsPool;
    UIMachineLogic *m_pMachineLogic = nullptr;
};

class UIVisualStateNormal : public UIVisualState
{
    Q_OBJECT

public:
    using UIVisualState::UIVisualState;
    void change() override;

private slots:
    void sltGoToFullscreenMode();
    void sltGoToSeamlessMode();
    void sltGoToScaleMode();
};
