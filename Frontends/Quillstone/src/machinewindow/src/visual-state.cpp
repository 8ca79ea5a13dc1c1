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
    m_pMachineLogic = UIMachineLogic::create(this, m_pSession, m_pActionsPool, visualStateType());
    return m_pMachineLogic && m_pMachineLogic->checkAvailability();
}

void UIVisualStateNormal::change()
{
    /* Queued: the switch destroys the windows and menus that sent the trigger. */
    connect(m_pActionsPool->action(UIActionIndex_ToggleFullscreenMode), &QAction::triggered, this,
            &UIVisualStateNormal::sltGoToFullscreenMode, Qt::QueuedConnection);
    connect(m_pActionsPool->action(UIActionIndex_ToggleSeamlessMode), &QAction::triggered, this,
            &UIVisualStateNormal::sltGoToSeamlessMode, Qt::QueuedConnection);
    connect(m_pActionsPool->action(UIActionIndex_ToggleScaleMode), &QAction::triggered, this,
            &UIVisualStateNormal::sltGoToScaleMode, Qt::QueuedConnection);
    m_pMachineLogic->initialize();
}

void UIVisualStateNormal::sltGoToFullscreenMode()
{
    emit sigChangeVisualState(UIVisualStateType_Fullscreen);
}

void UIVisualStateNormal::sltGoToSeamlessMode()
{
    emit sigChangeVisualState(UIVisualStateType_Seamless);
}

void UIVisualStateNormal::sltGoToScaleMode()
{
    emit sigChangeVisualState(UIVisualStateType_Scale);
}
