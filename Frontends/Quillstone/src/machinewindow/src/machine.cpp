#include <machinewindow/UIMachine.h>

#include <machinewindow/UIMachineLogic.h>
#include <machinewindow/UIMachineWindow.h>
#include <machinewindow/UIVisualState.h>

#include <globals/QuilGlobal.h>
#include <globals/extra-data-keys.h>
#include <globals/vm-window.h>
#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>
#include <vmwindow/UISession.h>

#include <QApplication>
#include <QTimer>

#include <utility>

namespace {

UIVisualState *createVisualState(UIVisualStateType enmType, QObject *pParent, UISession *pSession,
                                 UIActionsPool *pActionsPool)
{
    switch (enmType)
    {
        case UIVisualStateType_Normal: return new UIVisualStateNormal(pParent, pSession, pActionsPool);
        case UIVisualStateType_Fullscreen: return new UIVisualStateFullscreen(pParent, pSession, pActionsPool);
        case UIVisualStateType_Seamless: return new UIVisualStateSeamless(pParent, pSession, pActionsPool);
        case UIVisualStateType_Scale: return new UIVisualStateScale(pParent, pSession, pActionsPool);
    }
    return nullptr;
}

/** Checks exactly the toggle of the mode in force (none in normal mode), without triggering. */
void syncToggles(UIActionsPool *pActionsPool, UIVisualStateType enmInForce)
{
    for (auto [iAction, enmMode] : {std::pair{UIActionIndex_ToggleFullscreenMode, UIVisualStateType_Fullscreen},
                                    std::pair{UIActionIndex_ToggleSeamlessMode, UIVisualStateType_Seamless},
                                    std::pair{UIActionIndex_ToggleScaleMode, UIVisualStateType_Scale}})
    {
        UIAction *pToggle = pActionsPool->action(iAction);
        bool const fChecked = enmMode == enmInForce;
        if (pToggle->isChecked() == fChecked)
            continue;
        pToggle->blockSignals(true);
        pToggle->setChecked(fChecked);
        pToggle->blockSignals(false);
    }
}

} // namespace

UIMachine::UIMachine(UIMachine **ppSelf, const CSession &session) : QObject(nullptr), m_ppThis(ppSelf), m_session(session)
{
    m_pActionsPool = new UIActionsPool(this);
    m_pSession = new UISession(this, m_session);
    QApplication::setQuitOnLastWindowClosed(false);
    QuilGlobal::instance().startEnumeratingMedia();
    if (m_ppThis)
        *m_ppThis = this;
    loadMachineSettings();
    sltChangeVisualState(m_enmInitialStateType);
}

UIMachine::~UIMachine()
{
    saveMachineSettings();
    if (m_ppThis)
        *m_ppThis = nullptr;
    delete m_pVisualState;
    m_pVisualState = nullptr;
    delete m_pSession;
    m_pSession = nullptr;
    delete m_pActionsPool;
    m_pActionsPool = nullptr;
    m_session.UnlockMachine();
    m_session.release();
    QCoreApplication::quit();
}

UIMachineLogic *UIMachine::machineLogic() const
{
    return m_pVisualState ? m_pVisualState->machineLogic() : nullptr;
}

QWidget *UIMachine::mainWindowWidget() const
{
    UIMachineLogic *pLogic = machineLogic();
    UIMachineWindow *pWindow = pLogic ? pLogic->mainMachineWindow() : nullptr;
    return pWindow ? pWindow->machineWindow() : nullptr;
}

void UIMachine::sltChangeVisualState(UIVisualStateType visualStateType)
{
    /* Not while the machine's start runs its progress under the current windows: once it is over. */
    if (UIMachineLogic *pLogic = machineLogic(); pLogic && pLogic->isPreventAutoClose())
    {
        QTimer::singleShot(50, this, [this, visualStateType] { sltChangeVisualState(visualStateType); });
        return;
    }
    UIVisualState *pNewState = createVisualState(visualStateType, this, m_pSession, m_pActionsPool);
    if (pNewState && pNewState->prepareChange())
    {
        /* The old state goes first; while its views wait for the guest nothing reaches it. */
        UIVisualState *pOldState = m_pVisualState;
        m_pVisualState = nullptr;
        delete pOldState;
        m_pVisualState = pNewState;
        syncToggles(m_pActionsPool, visualStateType);
        m_pVisualState->change();
        m_pVisualState->finishChange();
        return;
    }
    delete pNewState;
    if (m_pVisualState)
    {
        /* Refused: the toggles go back to the mode in force. */
        syncToggles(m_pActionsPool, m_pVisualState->visualStateType());
        return;
    }
    /* Nothing to show: a refused first presentation ends the window. */
    syncToggles(m_pActionsPool, UIVisualStateType_Normal);
    deleteLater();
}

void UIMachine::sltCloseVirtualMachine()
{
    delete this;
}

void UIMachine::loadMachineSettings()
{
    CMachine const machine = m_session.GetMachine();
    if (machine.GetExtraData(QuilDefs::GUI_Scale) == QLatin1String("on"))
        m_enmInitialStateType = UIVisualStateType_Scale;
    else if (machine.GetExtraData(QuilDefs::GUI_Seamless) == QLatin1String("on"))
        m_fSeamlessRequested = true;
    else if (machine.GetExtraData(QuilDefs::GUI_Fullscreen) == QLatin1String("on"))
        m_enmInitialStateType = UIVisualStateType_Fullscreen;
    // Before the views are made, which take the action's state: on unless the machine says "off".
    UIAction *pAutoresize = m_pActionsPool->action(UIActionIndex_ToggleGuestAutoresize);
    pAutoresize->blockSignals(true);
    pAutoresize->setChecked(machine.GetExtraData(QuilDefs::GUI_AutoresizeGuest) != QLatin1String("off"));
    pAutoresize->blockSignals(false);
}

void UIMachine::saveMachineSettings()
{
    CMachine machine = m_session.GetMachine();
    UIVisualStateType const enmType = m_pVisualState ? m_pVisualState->visualStateType() : UIVisualStateType(-1);
    auto value = [enmType](UIVisualStateType enmMode) {
        return enmType == enmMode ? QStringLiteral("on") : QString();
    };
    machine.SetExtraData(QuilDefs::GUI_Scale, value(UIVisualStateType_Scale));
    machine.SetExtraData(QuilDefs::GUI_Seamless, value(UIVisualStateType_Seamless));
    machine.SetExtraData(QuilDefs::GUI_Fullscreen, value(UIVisualStateType_Fullscreen));
    // An empty value removes the key: on is what an absent key means.
    if (m_pActionsPool)
        machine.SetExtraData(QuilDefs::GUI_AutoresizeGuest,
                             m_pActionsPool->action(UIActionIndex_ToggleGuestAutoresize)->isChecked()
                                 ? QString()
                                 : QStringLiteral("off"));
}

/* The start of a machine in this process (the global object's startMachine) lands here. */
static bool createMachineWindowRoot(UIMachine **ppMachine, CSession &session)
{
    new UIMachine(ppMachine, session);
    QuilGlobal &global = QuilGlobal::instance();
    /* The root deletes itself later when it could show nothing. */
    if (!*ppMachine || !(*ppMachine)->mainWindowWidget())
        return *ppMachine != nullptr;
    global.setVMWindow((*ppMachine)->mainWindowWidget());
    return true;
}

void installVMWindow()
{
    setVMWindowFactory(&createMachineWindowRoot);
}
