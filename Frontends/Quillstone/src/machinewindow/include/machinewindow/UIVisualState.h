// A visual state: one presentation of the running machine, owning the logic of its mode. Each
// state connects the three mode toggles: its own leads back to normal mode, the others to theirs.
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
    /** Connects the toggles, queued: the switch destroys the windows and menus that sent the trigger. */
    void connectToggles();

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
};

class UIVisualStateFullscreen : public UIVisualState
{
    Q_OBJECT

public:
    using UIVisualState::UIVisualState;
    UIVisualStateType visualStateType() const override { return UIVisualStateType_Fullscreen; }
    void change() override;
};

class UIVisualStateSeamless : public UIVisualState
{
    Q_OBJECT

public:
    using UIVisualState::UIVisualState;
    UIVisualStateType visualStateType() const override { return UIVisualStateType_Seamless; }
    void change() override;
};

class UIVisualStateScale : public UIVisualState
{
    Q_OBJECT

public:
    using UIVisualState::UIVisualState;
    UIVisualStateType visualStateType() const override { return UIVisualStateType_Scale; }
    void change() override;
};
