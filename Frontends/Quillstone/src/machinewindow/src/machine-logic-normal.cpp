#include <machinewindow/UIMachineLogic.h>

#include <machinewindow/UIMachineDialogs.h>
#include <machinewindow/UIMachineWindow.h>

#include <runtime/UIAction.h>
#include <runtime/UIActionsPool.h>
#include <vmwindow/UISession.h>

#include <QMenu>
#include <QWidget>

UIMachineLogicNormal::UIMachineLogicNormal(QObject *pParent, UISession *pSession, UIActionsPool *pActionsPool)
    : UIMachineLogic(pParent, pSession, pActionsPool, UIVisualStateType_Normal)
{
}

UIMachineLogicNormal::~UIMachineLogicNormal()
{
    cleanupMachineWindows();
    cleanupHandlers();
}

void UIMachineLogicNormal::initialize()
{
    prepareEarly();
    prepareSessionConnections();
    prepareActionGroups();
    prepareActionConnections();
    prepareHandlers();
    updateStorageMenuCounts();
    prepareMachineWindows();
    if (UIMachineWindow *pMain = mainMachineWindow())
    {
        uisession()->setMainMachineWindow(pMain->machineWindow());
        /* A living additions download asks its questions on this window from now on. */
        if (const auto &adopt = machineDialogs().adoptAdditionsDownload)
            adopt(pMain->machineWindow());
    }
    /*
     * A machine that stops while its start runs must not take the windows away under the start's
     * progress dialog: the state check below closes the session once the start is over.
     */
    setPreventAutoClose(true);
    uisession()->runPowerUp();
    setPreventAutoClose(false);
    sltMachineStateChanged();
    sltAdditionsStateChanged();
    sltMouseCapabilityChanged();
    prepareDebuggerAutoShow();
    retranslateUi();
}

void UIMachineLogicNormal::prepareActionConnections()
{
    UIMachineLogic::prepareActionConnections();
    connect(actionsPool()->action(UIActionIndex_MenuNetworkAdapters)->menu(), &QMenu::aboutToShow, this,
            &UIMachineLogicNormal::sltPrepareNetworkAdaptersMenu);
    connect(actionsPool()->action(UIActionIndex_MenuSharedFolders)->menu(), &QMenu::aboutToShow, this,
            &UIMachineLogicNormal::sltPrepareSharedFoldersMenu);
    connect(actionsPool()->action(UIActionIndex_MenuMouseIntegration)->menu(), &QMenu::aboutToShow, this,
            &UIMachineLogicNormal::sltPrepareMouseIntegrationMenu);
}

void UIMachineLogicNormal::fillMenu(int iActionIndex)
{
    if (auto *pMenu = qobject_cast<QMenu *>(sender()))
    {
        pMenu->clear();
        pMenu->addAction(actionsPool()->action(iActionIndex));
    }
}

void UIMachineLogicNormal::sltPrepareNetworkAdaptersMenu()
{
    fillMenu(UIActionIndex_ShowNetworkAdaptersDialog);
}

void UIMachineLogicNormal::sltPrepareSharedFoldersMenu()
{
    fillMenu(UIActionIndex_ShowSharedFoldersDialog);
}

void UIMachineLogicNormal::sltPrepareMouseIntegrationMenu()
{
    fillMenu(UIActionIndex_ToggleMouseIntegration);
}

void UIMachineLogicNormal::prepareMachineWindows()
{
    if (isMachineWindowsCreated())
        return;
    ULONG const cMonitors = session().GetMachine().GetMonitorCount();
    for (ULONG i = 0; i < cMonitors; ++i)
        if (UIMachineWindow *pWindow = UIMachineWindow::create(this, visualStateType(), i))
            addMachineWindow(pWindow);
    /* The last screen first, so that screen 0 ends on top. */
    for (int i = int(machineWindows().size()) - 1; i >= 0; --i)
        machineWindows()[i]->machineWindow()->raise();
    setMachineWindowsCreated(true);
}

void UIMachineLogicNormal::cleanupMachineWindows()
{
    if (!isMachineWindowsCreated())
        return;
    for (UIMachineWindow *pWindow : machineWindows())
        UIMachineWindow::destroy(pWindow);
    setMachineWindowsCreated(false);
}
