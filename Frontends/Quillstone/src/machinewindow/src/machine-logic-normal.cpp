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
    runInitialization();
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
