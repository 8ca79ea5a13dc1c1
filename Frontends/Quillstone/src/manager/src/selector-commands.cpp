// The manager window's commands: what its actions, a double-click, a settings link of the pane
// and files dropped on the list do. Dialogs of other parts of the program are reached through
// managerDialogs(); an entry that is not set counts as cancelled.
//
// Linux notes:
// - The desktop shortcut is a launcher file in the user's desktop folder (QStandardPaths), and
//   "Show in File Manager" opens the machine's folder in the desktop's file manager.
#include <manager/QuilSelectorWnd.h>

#include <manager/UIManagerDialogs.h>
#include <manager/UIVMItem.h>
#include <manager/UIVMItemModel.h>
#include <manager/UIVMListView.h>

#include <messages/QuilProblemReporter.h>

#include <widgets/QIFileDialog.h>
#include <widgets/QIMessageBox.h>

#include "QuilAPI.h"

#include <globals/QuilGlobal.h>
#include <globals/UIShellServices.h>
#include <globals/static-data.h>

#include <rt/log.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>

// Carries out the manager window's commands by passing them on to the API, the item model and the
// dialogs. Most commands on a machine take an id, turn it into a list item with itemOf() and
// return quietly when there is none. Creating and adding a machine both end in selectNewMachine(),
// which keeps events running until the list has the new item. The two settings commands mark
// themselves busy in the data of their own actions. Files opened from outside are sorted by
// extension and handed to these same commands.
std::chrono::milliseconds QuilSelectorWnd::s_newItemWait{30000};

UIManagerDialogs &managerDialogs()
{
    // Built on the first call and shared from then on. Callers get a reference, so an entry set
    // through it is seen by the commands here, which test an entry before calling it.
    static UIManagerDialogs s_dialogs;
    return s_dialogs;
}

UIVMItem *QuilSelectorWnd::itemOf(const QString &strMachineId) const
{
    // A null id means the selected item. An empty string that is not null is looked up as an id
    // like any other. The result may be null either way, so callers test it.
    return strMachineId.isNull() ? m_pVMListView->selectedItem() : m_pVMModel->findItemById(strMachineId);
}

void QuilSelectorWnd::selectNewMachine(const QString &strId)
{
    /* The item comes with the registration event; the wait is bounded in case that never arrives. */
    QElapsedTimer timer;
    timer.start();
    // The model is asked before the first wait, so an item that is already there is selected
    // without delay.
    while (!m_pVMModel->indexOfId(strId).isValid())
    {
        // With the preset 30000 ms the wait gives up after half a minute. The id is then left in
        // m_strPendingSelection and the selection stays as it is.
        if (timer.elapsed() >= s_newItemWait.count())
        {
            RTLogRelPrintf("GUI: the manager window gave up waiting for the new machine {%s}\n",
                           strId.toUtf8().constData());
            m_strPendingSelection = strId;
            return;
        }
        // Each round runs the event loop for about 10 ms. Sleeping instead would block the GUI
        // thread and hold back the very event that adds the item. Other events are handled here
        // too, so further commands can run before this one returns.
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    m_pVMListView->selectItemWithId(strId);
}

void QuilSelectorWnd::fileMediaMgr()
{
    if (managerDialogs().mediaManager)
        managerDialogs().mediaManager(this, true);
}

void QuilSelectorWnd::fileImportAppliance(const QString &strFile)
{
    if (managerDialogs().importAppliance)
        managerDialogs().importAppliance(this, strFile);
}

void QuilSelectorWnd::fileExportAppliance()
{
    const UIVMItem *pItem = m_pVMListView->selectedItem();
    if (managerDialogs().exportAppliance)
        managerDialogs().exportAppliance(this, pItem ? pItem->name() : QString(""));
}

void QuilSelectorWnd::fileSettings()
{
    // The action's data is the busy flag. A dialog that runs its own event loop lets the action
    // fire again, and that second call ends here. Data that was never set reads as false.
    if (m_pFileSettingsAction->data().toBool())
        return;
    m_pFileSettingsAction->setData(true);
    if (managerDialogs().globalSettings)
        managerDialogs().globalSettings(this);
    m_pFileSettingsAction->setData(false);
}

void QuilSelectorWnd::fileExit()
{
    // The other visible windows are closed first and this one last. The loop walks a list returned
    // by value, so closing a window does not disturb it. A window that refuses to close does not
    // stop the rest.
    for (QWidget *pWidget : QApplication::topLevelWidgets())
        if (pWidget != this && pWidget->isVisible())
            pWidget->close();
    close();
}

void QuilSelectorWnd::vmNew()
{
    if (!managerDialogs().newMachine)
        return;
    const CMachine machine = managerDialogs().newMachine(this);
    // A machine without an interface is how the wizard reports that nothing was created.
    if (!machine.hasInterface())
        return;
    selectNewMachine(machine.GetId());
}

void QuilSelectorWnd::vmAdd(const QString &strFile)
{
    CQuillstone root = QuilGlobal::instance().quillstone();
    QString strName = strFile;
    if (strName.isEmpty())
    {
        QStringList patterns;
        for (const QString &strExt : gMachineFileExtensions())
            patterns << QString("*.%1").arg(strExt);
        const QStringList chosen = QIFileDialog::getOpenFileNames(
            root.GetSystemProperties().GetDefaultMachineFolder(),
            tr("Virtual machine files (%1)").arg(patterns.join(" ")), this, tr("Select a virtual machine file"),
            nullptr, true, true);
        // Covers a cancelled chooser, whether it answers with no entry or with an empty one.
        if (chosen.isEmpty() || chosen.first().isEmpty())
            return;
        strName = chosen.first();
    }

    const CMachine machine = root.OpenMachine(strName);
    if (!root.succeeded() || !machine.hasInterface())
    {
        msgCenter().cannotOpenMachine(this, strName, root);
        return;
    }
    // The id comes from the opened file, so a copy of a registered machine's file under another
    // path is still caught as a duplicate. Not finding the id is the normal case here.
    const QString strId = machine.GetId();
    const CMachine registered = root.FindMachine(strId);
    if (registered.hasInterface())
    {
        msgCenter().cannotAddMachine(this, strName, registered.GetName());
        return;
    }
    root.RegisterMachine(machine);
    if (!root.succeeded())
    {
        msgCenter().cannotRegisterMachine(root, machine, this);
        return;
    }
    selectNewMachine(strId);
}

void QuilSelectorWnd::vmSettings(const QString &strCategoryIn, const QString &strControlIn,
                                 const QString &strMachineId)
{
    if (m_pVMConfigAction->data().toBool())
        return;
    // From here on each way out has to clear the flag again, the early return for links included.
    // Otherwise the command would stay blocked.
    m_pVMConfigAction->setData(true);

    QString strCategory = strCategoryIn;
    QString strControl = strControlIn;
    /* Links other than settings pages come only from the pane's own texts. */
    if (!strCategory.isEmpty() && !strCategory.startsWith(QLatin1Char('#')))
    {
        QuilGlobal::instance().openURL(strCategory);
        m_pVMConfigAction->setData(false);
        return;
    }
    if (strControl.isEmpty())
    {
        // A link can name a page and a control in one string: "#page%%control" becomes category
        // "#page" and control "control". Text that does not split into exactly two parts stays
        // whole, and a control passed by the caller prevents the split.
        const QStringList parts = strCategory.split("%%");
        if (parts.size() == 2)
        {
            strCategory = parts.at(0);
            strControl = parts.at(1);
        }
    }
    m_fMediaWarningDone = true;

    const UIVMItem *pItem = itemOf(strMachineId);
    if (pItem && managerDialogs().machineSettings)
        managerDialogs().machineSettings(this, pItem->id(), strCategory, strControl);
    m_pVMConfigAction->setData(false);
}

void QuilSelectorWnd::vmClone(const QString &strMachineId)
{
    const UIVMItem *pItem = itemOf(strMachineId);
    if (pItem && managerDialogs().cloneMachine)
        managerDialogs().cloneMachine(this, pItem->machine());
}

void QuilSelectorWnd::vmDelete(const QString &strMachineId)
{
    const UIVMItem *pItem = itemOf(strMachineId);
    if (!pItem)
        return;
    CMachine machine = pItem->machine();
    // Copied before unregistering, because the list item may be gone afterwards. Nothing below
    // touches pItem again.
    const QString strName = pItem->name();
    // The mask drops any extra bits from the answer, so it can be compared with plain button
    // values.
    const int iAnswer = msgCenter().confirmMachineDeletion(machine) & QIMessageBox::ButtonMask;
    if (iAnswer == QIMessageBox::Cancel)
        return;
    if (iAnswer == QIMessageBox::Yes)
    {
        /* "Delete all files": the machine's hard disks go with it. */
        const QVector<CMedium> media = machine.Unregister(KCleanupMode_DetachAllReturnHardDisksOnly);
        if (machine.succeeded())
        {
            // Unregister() has to come first, as it returns the media that Delete() takes. If
            // either call fails, control drops to the report below. A failure while the deletion
            // runs is instead reported with the progress object.
            CProgress progress = machine.Delete(media);
            if (machine.succeeded())
            {
                msgCenter().showModalProgressDialog(progress, strName, ":/progress_delete_90px.png", this, true, 2000);
                if (FAILED(progress.GetResultCode()))
                    msgCenter().cannotRemoveMachine(machine, progress);
                return;
            }
        }
        msgCenter().cannotRemoveMachine(machine);
        return;
    }
    // Reached for an answer other than Cancel or Yes: the machine is unregistered, and Delete() is
    // not called.
    machine.Unregister(KCleanupMode_DetachAllReturnNone);
    if (!machine.succeeded())
        msgCenter().cannotRemoveMachine(machine);
}

void QuilSelectorWnd::vmStart(const QString &strMachineId)
{
    UIVMItem *pItem = nullptr;
    // Null, empty and malformed ids all give a null QUuid and so mean the selected item. The start
    // action's state is checked just for that case; a call with a valid id skips it.
    if (QUuid(strMachineId).isNull())
    {
        /* A double-click on a machine that can be neither started nor shown does nothing. */
        if (!m_pVMStartAction->isEnabled())
            return;
        pItem = m_pVMListView->selectedItem();
    }
    else
        pItem = m_pVMModel->findItemById(strMachineId);
    if (!pItem)
        return;
    CMachine machine = pItem->machine();
    QuilGlobal::instance().spawnMachineProcess(machine);
}

void QuilSelectorWnd::vmDiscard(const QString &strMachineId)
{
    const UIVMItem *pItem = itemOf(strMachineId);
    if (!pItem)
        return;
    const CMachine itemMachine = pItem->machine();
    if (!msgCenter().confirmDiscardSavedState(itemMachine))
        return;

    CSession session;
    session.instantiate(CLSID_Session);
    if (!session.hasInterface())
    {
        msgCenter().cannotOpenSession(session);
        return;
    }
    CQuillstone root = QuilGlobal::instance().quillstone();
    const CMachine machine = root.FindMachine(pItem->id());
    if (!root.succeeded() || !machine.hasInterface())
    {
        msgCenter().cannotOpenSession(root, itemMachine, CProgress(), pItem->name());
        return;
    }
    machine.LockMachine(session, KLockType_Write);
    CConsole console = session.GetConsole();
    console.DiscardSavedState(TRUE);
    if (!console.succeeded())
        msgCenter().cannotDiscardSavedState(console);
    // Also reached after a failed discard, once the error has been reported.
    session.UnlockMachine();
}

void QuilSelectorWnd::vmPause(bool fPause, const QString &strMachineId)
{
    const UIVMItem *pItem = itemOf(strMachineId);
    if (!pItem)
        return;
    CSession session = QuilGlobal::instance().openSession(pItem->id(), true);
    if (!session.hasInterface())
        return;
    CConsole console = session.GetConsole();
    if (console.hasInterface())
    {
        if (fPause)
            console.Pause();
        else
            console.Resume();
        if (!console.succeeded())
        {
            if (fPause)
                msgCenter().cannotPauseMachine(console);
            else
                msgCenter().cannotResumeMachine(console);
        }
    }
    // Runs with or without a console and after a failed call, so the opened session does not keep
    // the machine locked.
    session.UnlockMachine();
}

void QuilSelectorWnd::vmRefresh(const QString &strMachineId)
{
    const UIVMItem *pItem = itemOf(strMachineId);
    // Takes the id from the item, since strMachineId is null when the command is for the
    // selection.
    if (pItem)
        refreshVMItem(pItem->id(), true, true, true);
}

void QuilSelectorWnd::vmShowLogs(const QString &strMachineId)
{
    const UIVMItem *pItem = itemOf(strMachineId);
    if (pItem && managerDialogs().logViewer)
        managerDialogs().logViewer(this, pItem->machine());
}

void QuilSelectorWnd::vmOpenInFileManager(const QString &strMachineId)
{
    const UIVMItem *pItem = itemOf(strMachineId);
    if (pItem)
        UIShellServices::showInFileManager(pItem->settingsFile());
}

void QuilSelectorWnd::vmCreateShortcut(const QString &strMachineId)
{
    const UIVMItem *pItem = itemOf(strMachineId);
    if (!pItem)
        return;
    const QString strDesktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    /* A launcher of the same name may be the user's own: it stays unless the user says otherwise. */
    const QString strFile = UIShellServices::startShortcutPath(strDesktop, pItem->name());
    // Asked before the launcher is created, with the path worked out from the same folder and
    // name. A null path skips the question.
    if (!strFile.isNull() && QFileInfo::exists(strFile) && !msgCenter().confirmOverridingFile(strFile, this))
        return;
    QString strError;
    if (!UIShellServices::createStartShortcut(pItem->settingsFile(), strDesktop, pItem->name(), pItem->id(), &strError))
        msgCenter().cannotCreateShortcut(pItem->name(), strError, this);
}

void QuilSelectorWnd::sltOpenUrls(QList<QUrl> list)
{
    QCoreApplication::processEvents();
    QuilGlobal &global = QuilGlobal::instance();
    if (list.isEmpty())
    {
        // An empty list stands for the files kept in argUrlList(). They are copied and then
        // cleared, so a later call does not open them again.
        list = global.argUrlList();
        global.argUrlList().clear();
    }
    for (const QUrl &url : list)
    {
        const QString strFile = url.toLocalFile();
        // toLocalFile() is empty for a URL that is not a local file. Such entries and missing
        // files are passed over, and the loop goes on.
        if (strFile.isEmpty() || !QFileInfo::exists(strFile))
            continue;
        if (QuilGlobal::hasAllowedExtension(strFile, gMachineFileExtensions()))
        {
            // Here the machine is looked up by file path. A registered one is started, while an
            // unknown one is added and selected but not started.
            CMachine machine = global.quillstone().FindMachine(strFile);
            if (machine.hasInterface())
                global.spawnMachineProcess(machine);
            else
                vmAdd(strFile);
        }
        else if (QuilGlobal::hasAllowedExtension(strFile, gApplianceFileExtensions()))
        {
            /* The wizard takes the appliance; the files after it are not opened. */
            fileImportAppliance(strFile);
            // For a machine, an appliance and an extension pack dropped in that order, the first
            // two are handled and the pack is left out.
            break;
        }
        else if (QuilGlobal::hasAllowedExtension(strFile, gExtPackFileExtensions()))
        {
            if (managerDialogs().installExtPack)
                managerDialogs().installExtPack(this, strFile);
        }
    }
}
