/*
 * Creates the machine logic for a visual mode, starts it and turns the mode toggles into requests
 * for another mode. prepareChange has to succeed before change, which uses the logic made there. A
 * triggered toggle goes through sigChangeVisualState to the UIMachine, if that is the parent.
 */
#include <machinewindow/UIVisualState.h>

#include <machinewindow/UIMachine.h>
#include <machinewindow/UIMachineLogic.h>

#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>

UIVisualState::UIVisualState(QObject *pParent, UISession *pSession, UIActionsPool *pActionsPool)
    : QObject(pParent), m_pSession(pSession), m_pActionsPool(pActionsPool)
{
    if (auto *pMachine = qobject_cast<UIMachine *>(pParent))
        connect(this, &UIVisualState::sigChangeVisualState, pMachine, &UIMachine::sltChangeVisualState);
}

UIVisualState::~UIVisualState() = default;

bool UIVisualState::prepareChange()
{
    // The logic stays in the member even when checkAvailability refuses the mode.
    m_pMachineLogic = UIMachineLogic::create(this, m_pSession, m_pActionsPool, visualStateType());
    return m_pMachineLogic && m_pMachineLogic->checkAvailability();
}

// In seamless mode, the seamless toggle asks for normal mode and the full-screen toggle for
// full-screen mode.
void UIVisualState::connectToggles()
{
    UIVisualStateType const enmOwn = visualStateType();
    auto connectToggle = [this, enmOwn](int iAction, UIVisualStateType enmMode) {
        /* A mode's own toggle leads back to normal mode. */
        UIVisualStateType const enmTarget = enmMode == enmOwn ? UIVisualStateType_Normal : enmMode;
        // Queued, so the action finishes its own signal handling before the mode change begins.
        connect(m_pActionsPool->action(iAction), &QAction::triggered, this,
                [this, enmTarget] { emit sigChangeVisualState(enmTarget); }, Qt::QueuedConnection);
    };
    connectToggle(UIActionIndex_ToggleFullscreenMode, UIVisualStateType_Fullscreen);
    connectToggle(UIActionIndex_ToggleSeamlessMode, UIVisualStateType_Seamless);
    connectToggle(UIActionIndex_ToggleScaleMode, UIVisualStateType_Scale);
}

// Normal mode has no toggle of its own here, so all three lead away to their own mode.
void UIVisualStateNormal::change()
{
    connectToggles();
    m_pMachineLogic->initialize();
}

void UIVisualStateFullscreen::change()
{
    connectToggles();
    m_pMachineLogic->initialize();
}

void UIVisualStateSeamless::change()
{
    connectToggles();
    m_pMachineLogic->initialize();
}

void UIVisualStateScale::change()
{
    connectToggles();
    m_pMachineLogic->initialize();
}
