// The root of a VM window process: it owns the actions, the session model and the current
// visual state, replaces the state on a mode switch, and ends the process when it goes.
#pragma once

#include <machinewindow/UIVisualStateType.h>

#include "QuilGuiWrappers.h"

#include <QObject>

class QWidget;
class UIActionsPool;
class UIMachineLogic;
class UISession;
class UIVisualState;

class UIMachine : public QObject
{
    Q_OBJECT

public:
    /** Builds the root and enters the first visual state; *ppSelf holds it while it lives. */
    UIMachine(UIMachine **ppSelf, const CSession &session);
    ~UIMachine() override;

    UIMachineLogic *machineLogic() const;
    /** The widget of the current logic's first window, or none. */
    QWidget *mainWindowWidget() const;

    UISession *uisession() const { return m_pSession; }
    UIActionsPool *actionsPool() const { return m_pActionsPool; }
    UIVisualState *visualState() const { return m_pVisualState; }
    UIVisualStateType initialStateType() const { return m_enmInitialStateType; }

    /** Seamless mode wanted but not entered yet (the guest must support it first). */
    bool isSeamlessModeRequested() const { return m_fSeamlessRequested; }
    void setSeamlessModeRequested(bool fRequested) { m_fSeamlessRequested = fRequested; }

public slots:
    void sltChangeVisualState(UIVisualStateType visualStateType);
    void sltCloseVirtualMachine();

private:
    void loadMachineSettings();
    void saveMachineSettings();

    UIMachine **m_ppThis;
    UIVisualStateType m_enmInitialStateType = UIVisualStateType_Normal;
    CSession m_session;
    UIActionsPool *m_pActionsPool = nullptr;
    UISession *m_pSession = nullptr;
    UIVisualState *m_pVisualState = nullptr;
    bool m_fSeamlessRequested = false;
};

/** Makes the global object's machine start open this VM window. */
void installVMWindow();
