// The Machine and View menu commands of the machine logic: the settings, snapshot and session
// information dialogs, mouse integration, Ctrl-Alt-Del, pause, reset, ACPI shutdown, close,
// guest display auto-resize and window adjustment. They behave the same in every mode.
#include <machinewindow/UIMachineLogic.h>

#include <machinewindow/UIInputHandlers.h>
#include <machinewindow/UIMachineDialogs.h>
#include <machinewindow/UIMachineWindow.h>

#include <globals/QuilGlobal.h>
#include <messages/QuilProblemReporter.h>
#include <vmwindow/UIMachineView.h>
#include <vmwindow/UISession.h>

#include <QCoreApplication>
#include <QPixmap>
#include <QRegExp>
#include <QWidget>

#include <algorithm>

// One table of dialog callbacks for the whole process, built on the first call and alive until
// exit. The commands fetch their entry at the moment of use and test it first: with an empty entry
// the settings and information commands do nothing, and the snapshot command merely pauses and
// resumes the machine.
UIMachineDialogs &machineDialogs()
{
    static UIMachineDialogs s_dialogs;
    return s_dialogs;
}

namespace {

QWidget *widgetOf(UIMachineWindow *pWindow)
{
    return pWindow ? pWindow->machineWindow() : nullptr;
}

/** The highest number a snapshot's name carries in the template, over the snapshot and its descendants. */
ulong searchMaxSnapshotIndex(const CSnapshot &snapshot, const QString &strTemplate)
{
    // Ends the search with 0 when there is no snapshot at all, so the first proposed name gets
    // number 1.
    if (!snapshot.hasInterface())
        return 0;
    // Anchored at both ends, so only whole names count: with the template "Snapshot %1", "Snapshot
    // 12" yields 12, while "Snapshot 12b" and "My Snapshot 3" yield nothing. A number too large
    // for ulong converts to 0 and so has no effect on the maximum.
    QRegExp const regExp(QStringLiteral("^") + strTemplate.arg(QStringLiteral("([0-9]+)")) + QStringLiteral("$"));
    ulong uMax = 0;
    if (regExp.indexIn(snapshot.GetName()) != -1)
        uMax = regExp.cap(1).toULong();
    for (const CSnapshot &child : snapshot.GetChildren())
        uMax = std::max(uMax, searchMaxSnapshotIndex(child, strTemplate));
    return uMax;
}

} // namespace

// The other settings commands all end here, so the window check and the test for a missing dialog
// hold for them too. The category names the page to open; an empty one asks for no particular
// page.
void UIMachineLogic::sltOpenVMSettingsDialog(const QString &strCategory)
{
    if (!isMachineWindowsCreated())
        return;
    CMachine const machine = session().GetMachine();
    if (const auto &run = machineDialogs().machineSettings)
        run(widgetOf(defaultMachineWindow()), machine.GetId(), strCategory, QString());
}

void UIMachineLogic::sltOpenVMSettingsDialog()
{
    sltOpenVMSettingsDialog(QString());
}

void UIMachineLogic::sltOpenNetworkAdaptersDialog()
{
    sltOpenVMSettingsDialog(QStringLiteral("#network"));
}

void UIMachineLogic::sltOpenSharedFoldersDialog()
{
    if (!isMachineWindowsCreated())
        return;
    // Only a reminder: the shared folders page opens afterwards in either case.
    if (!uisession()->isGuestAdditionsActive())
        QuilProblemReporter::instance().remindAboutGuestAdditionsAreNotActive(widgetOf(defaultMachineWindow()));
    sltOpenVMSettingsDialog(QStringLiteral("#sfolders"));
}

void UIMachineLogic::sltTakeSnapshot()
{
    if (!isMachineWindowsCreated())
        return;
    ++m_cModalCommands;
    // Lowers the counter again on every way out, including the early return when the pause fails.
    struct ModalCommandEnd
    {
        int &c;
        ~ModalCommandEnd() { --c; }
    } const end{m_cModalCommands};
    CMachine machine = session().GetMachine();
    /* The console's own state: the server's copy may lag behind a pause just made. */
    KMachineState const enmState = session().GetConsole().GetState();
    bool const fWasPaused = enmState == KMachineState_Paused || enmState == KMachineState_TeleportingPausedVM;
    // A machine that was already paused is left alone. If a running one cannot be paused, the
    // command ends before any dialog appears.
    if (!fWasPaused && !uisession()->setPause(true))
        return;

    QString const strTemplate = QCoreApplication::translate("UIMachineLogic", "Snapshot %1");
    // The search starts at the snapshot found for a null name and covers its descendants. With
    // "Snapshot 2" and "Snapshot 5" present the maximum is 5 and "Snapshot 6" is proposed; gaps
    // are not reused.
    ulong const uMax = searchMaxSnapshotIndex(machine.FindSnapshot(QString()), strTemplate);
    QString const strProposed = strTemplate.arg(uMax + 1);
    QPixmap const icon = QuilGlobal::instance().vmGuestOSTypeIcon(machine.GetOSTypeId());
    QString strName, strDescription;
    const auto &run = machineDialogs().takeSnapshot;
    if (run && run(widgetOf(defaultMachineWindow()), machine, icon, strProposed, strName, strDescription))
    {
        CConsole console = session().GetConsole();
        CProgress progress = console.TakeSnapshot(strName.trimmed(), strDescription);
        QuilProblemReporter &reporter = QuilProblemReporter::instance();
        // Failure can show up twice: here when the call itself is refused, and below in the
        // progress result, which is read only after the progress dialog has returned.
        if (!console.succeeded())
            reporter.cannotTakeSnapshot(console);
        else
        {
            reporter.showModalProgressDialog(progress, machine.GetName(), QStringLiteral(":/progress_snapshot_create_90px.png"),
                                             nullptr, false, 2000);
            if (progress.GetResultCode() != 0)
                reporter.cannotTakeSnapshot(progress);
        }
    }
    // Reached after a cancelled dialog or a failed snapshot as well, and undoes only a pause made
    // by this command; a pause set by the user stays.
    if (!fWasPaused)
        uisession()->setPause(false);
}

void UIMachineLogic::sltShowInformationDialog()
{
    if (!isMachineWindowsCreated())
        return;
    if (const auto &run = machineDialogs().informationDialog)
        run(mainMachineWindow());
}

void UIMachineLogic::sltToggleMouseIntegration(bool fDisabled)
{
    if (!isMachineWindowsCreated() || !mouseHandler())
        return;
    /* Checked reads "Disable Mouse Integration". */
    mouseHandler()->setIntegrationEnabled(!fDisabled);
}

void UIMachineLogic::sltTypeCAD()
{
    CKeyboard keyboard = session().GetConsole().GetKeyboard();
    keyboard.PutCAD();
}

void UIMachineLogic::sltPause(bool fOn)
{
    uisession()->setPause(fOn);
}

void UIMachineLogic::sltReset()
{
    if (QuilProblemReporter::instance().confirmVMReset(nullptr))
        session().GetConsole().Reset();
    /* The other screens repaint in every case; the first one repaints on its own. */
    ULONG const cMonitors = session().GetMachine().GetMonitorCount();
    // Bounded by both counts, since they may differ: with three monitors but two windows only
    // index 1 is repainted.
    for (int i = 1; i < int(cMonitors) && i < machineWindows().size(); ++i)
        if (QWidget *pWidget = machineWindows()[i]->machineWindow())
            pWidget->update();
}

void UIMachineLogic::sltACPIShutdown()
{
    CConsole console = session().GetConsole();
    // Without ACPI mode in the guest the button is not pressed, only a warning is shown.
    if (!console.GetGuestEnteredACPIMode())
    {
        QuilProblemReporter::instance().warnAboutACPIShutdownUnavailable();
        return;
    }
    console.PowerButton();
    if (!console.succeeded())
        QuilProblemReporter::instance().cannotSendACPIPowerButton(console);
}

// The slot is looked up by its name at run time, so renaming sltTryClose in the window class would
// break this without a compile error.
void UIMachineLogic::sltClose()
{
    /* Queued: the close may end the window and this logic. */
    if (UIMachineWindow *pWindow = defaultMachineWindow())
        QMetaObject::invokeMethod(pWindow->machineWindow(), "sltTryClose", Qt::QueuedConnection);
}

void UIMachineLogic::sltToggleGuestAutoresize(bool fEnabled)
{
    if (!isMachineWindowsCreated())
        return;
    for (UIMachineWindow *pWindow : machineWindows())
        if (UIMachineView *pView = pWindow->machineView())
            pView->setGuestAutoresizeEnabled(fEnabled);
}

void UIMachineLogic::sltAdjustWindow()
{
    if (!isMachineWindowsCreated())
        return;
    for (UIMachineWindow *pWindow : machineWindows())
    {
        // A maximised window returns to its normal state first, so that the view's geometry is
        // then adjusted for a window that can take a new size.
        if (QWidget *pWidget = pWindow->machineWindow(); pWidget && pWidget->isMaximized())
            pWidget->showNormal();
        if (UIMachineView *pView = pWindow->machineView())
            pView->normalizeGeometry(true);
    }
}
