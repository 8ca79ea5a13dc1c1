// The actions pool: the VM window's actions by index, and host-key combinations turned into
// posted activations of the action whose menu text carries the key.
#include <runtime/ActivateActionEvent.h>
#include <runtime/UIActionsPool.h>

#include "machine-actions.h"

#include <globals/QuilGlobal.h>

ActivateActionEvent::~ActivateActionEvent() = default;

void setMachineActionTexts(QAction *pAction, int iShortcut, const QString &strText, const QString &strStatusTip)
{
    // The key becomes part of the visible text, which is where processHotKey finds it again. An
    // action whose text is set in another way may lose its hot key.
    pAction->setText(
        QuilGlobal::insertKeyToActionText(strText, UIMachineShortcuts::instance()->shortcut(iShortcut)));
    // A null tip keeps the one already set, while an empty string clears it.
    if (!strStatusTip.isNull())
        pAction->setStatusTip(strStatusTip);
}

UIActionsPool::UIActionsPool(QObject *pParent)
    : QObject(pParent)
{
    /* The first of them builds the shortcut table. */
    m_actions[UIActionIndex_ShowSettingsDialog] = new ShowSettingsDialogAction(this);
    m_actions[UIActionIndex_PerformTakeSnapshot] = new PerformTakeSnapshotAction(this);
    m_actions[UIActionIndex_ShowInformationDialog] = new ShowInformationDialogAction(this);
    m_actions[UIActionIndex_ToggleMouseIntegration] = new ToggleMouseIntegrationAction(this);
    m_actions[UIActionIndex_PerformTypeCAD] = new PerformTypeCADAction(this);
    m_actions[UIActionIndex_TogglePause] = new TogglePauseAction(this);
    m_actions[UIActionIndex_PerformReset] = new PerformResetAction(this);
    m_actions[UIActionIndex_PerformShutdown] = new PerformShutdownAction(this);
    m_actions[UIActionIndex_PerformClose] = new PerformCloseAction(this);
    m_actions[UIActionIndex_ToggleFullscreenMode] = new ToggleFullscreenModeAction(this);
    m_actions[UIActionIndex_ToggleSeamlessMode] = new ToggleSeamlessModeAction(this);
    m_actions[UIActionIndex_ToggleScaleMode] = new ToggleScaleModeAction(this);
    m_actions[UIActionIndex_ToggleGuestAutoresize] = new ToggleGuestAutoresizeAction(this);
    m_actions[UIActionIndex_PerformWindowAdjust] = new PerformWindowAdjustAction(this);
    m_actions[UIActionIndex_ShowNetworkAdaptersDialog] = new ShowNetworkAdaptersDialogAction(this);
    m_actions[UIActionIndex_ShowSharedFoldersDialog] = new ShowSharedFoldersDialogAction(this);
    m_actions[UIActionIndex_ToggleQRDEServer] = new ToggleQRDEServerAction(this);
    m_actions[UIActionIndex_PerformInstallGuestTools] = new PerformInstallGuestToolsAction(this);
    m_actions[UIActionIndex_ShowStatistics] = new ShowStatisticsAction(this);
    m_actions[UIActionIndex_ShowCommandLine] = new ShowCommandLineAction(this);
    m_actions[UIActionIndex_ToggleLogging] = new ToggleLoggingAction(this);
    m_actions[UIActionIndex_ShowAbout] = new ShowAboutAction(this);
    // Has to come last: it replaces two of the actions created above, so pointers to them taken
    // earlier in the constructor would no longer be valid.
    createMenus();
}

UIActionsPool::~UIActionsPool()
{
    // Deleting an action takes it off its parent's list of children, so QObject's destructor does
    // not delete it again. Clearing each slot lets code that runs meanwhile see null, which
    // processHotKey skips.
    for (UIAction *&pAction : m_actions)
    {
        delete pAction;
        pAction = nullptr;
    }
}

template <class Action>
void UIActionsPool::replace(UIActionIndex enmIndex)
{
    // The slot still holds the old address until the new action's constructor returns, so that
    // constructor must not look itself up in the pool.
    delete m_actions[enmIndex];
    m_actions[enmIndex] = new Action(this);
}

void UIActionsPool::createMenus()
{
    replace<ShowAboutAction>(UIActionIndex_ShowAbout);
    replace<PerformCloseAction>(UIActionIndex_PerformClose);
    replace<MenuMachineAction>(UIActionIndex_MenuMachine);
    replace<MenuMouseIntegrationAction>(UIActionIndex_MenuMouseIntegration);
    replace<MenuViewAction>(UIActionIndex_MenuView);
    replace<MenuDevicesAction>(UIActionIndex_MenuDevices);
    replace<MenuOpticalDevicesAction>(UIActionIndex_MenuOpticalDevices);
    replace<MenuFloppyDevicesAction>(UIActionIndex_MenuFloppyDevices);
    replace<MenuUSBDevicesAction>(UIActionIndex_MenuUSBDevices);
    replace<MenuNetworkAdaptersAction>(UIActionIndex_MenuNetworkAdapters);
    replace<MenuSharedFoldersAction>(UIActionIndex_MenuSharedFolders);
    replace<MenuDebugAction>(UIActionIndex_MenuDebug);
    replace<MenuHelpAction>(UIActionIndex_MenuHelp);
}

// Takes the first match in index order. True means that an activation was queued, not that the
// action has run.
bool UIActionsPool::processHotKey(const QKeySequence &key)
{
    for (UIAction *pAction : m_actions)
    {
        if (!pAction || pAction->type() == UIActionType_Menu)
            continue;
        /* The key is read back from the current text, so a language change cannot break it. */
        const QString strKey = QuilGlobal::extractKeyFromActionText(pAction->text());
        // A disabled or hidden action does not end the search; a later one with the same key can
        // still match.
        if (!pAction->isEnabled() || !pAction->isVisible() || strKey.isEmpty())
            continue;
        // A partial match, such as the first part of a longer sequence, does not count.
        if (key.matches(QKeySequence(strKey)) == QKeySequence::ExactMatch)
        {
            // Posted, so the action runs from the event loop after the key handler has returned.
            // Qt takes ownership of the event, which therefore has to be on the heap.
            QCoreApplication::postEvent(this, new ActivateActionEvent(pAction));
            return true;
        }
    }
    return false;
}

bool UIActionsPool::event(QEvent *pEvent)
{
    if (pEvent->type() == ActivateActionEvent::kType)
    {
        // Without an action nothing is activated, but the event still counts as handled. For a
        // checkable action, Trigger also flips the check state and so emits toggled.
        if (QAction *pAction = static_cast<ActivateActionEvent *>(pEvent)->action())
            pAction->activate(QAction::Trigger);
        pEvent->accept();
        return true;
    }
    return QObject::event(pEvent);
}
