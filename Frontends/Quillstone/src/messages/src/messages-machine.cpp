// Messages about running machines (start, pause, resume, the power button, saving and
// stopping, USB devices) and about machines in the manager (their folder, a machine without
// hard disk, removal, the saved state). Values put into the texts are escaped.
#include <messages/QuilProblemReporter.h>

#include <widgets/QIMessageBox.h>

#include <globals/static-data.h>

#include <manager/QuilSelectorWnd.h>

#include "catalogue.h"

#include <QFileInfo>

using quilmsg::escaped;

namespace {

/** The source text filled with the escaped value (when given) and the machine name, in one pass. */
QString machineText(const char *pszText, const QStringList &values, const QString &strMachineName)
{
    Q_ASSERT(values.size() <= 1);
    const QString strText = QuilProblemReporter::tr(pszText);
    const QString strMachine = escaped(strMachineName);
    return values.isEmpty() ? strText.arg(strMachine) : strText.arg(escaped(values.first()), strMachine);
}

const char *const g_pszMachineNotStarted =
    QT_TRANSLATE_NOOP("QuilProblemReporter", "Failed to start the virtual machine <b>%1</b>.");
const char *const g_pszStateNotSaved =
    QT_TRANSLATE_NOOP("QuilProblemReporter", "Failed to save the state of the virtual machine <b>%1</b>.");
const char *const g_pszMachineNotStopped =
    QT_TRANSLATE_NOOP("QuilProblemReporter", "Failed to stop the virtual machine <b>%1</b>.");
const char *const g_pszUSBNotAttached = QT_TRANSLATE_NOOP(
    "QuilProblemReporter", "Failed to attach the USB device <b>%1</b> to the virtual machine <b>%2</b>.");
const char *const g_pszUSBNotDetached = QT_TRANSLATE_NOOP(
    "QuilProblemReporter", "Failed to detach the USB device <b>%1</b> from the virtual machine <b>%2</b>.");

/** A USB device's attach or detach that failed on the machine's side: the given error as details. */
void showUSBFailure(const char *pszText, const CConsole &console, const QString &strDevice,
                    const CQuillstoneErrorInfo &error)
{
    const QuilProblemReporter &reporter = QuilProblemReporter::instance();
    reporter.message(reporter.shownMachineWindow(), QuilProblemReporter::Error,
                     machineText(pszText, {strDevice}, console.GetMachine().GetName()),
                     QuilProblemReporter::formatErrorInfo(error));
}

} // namespace

void quilmsg::showConsoleFailure(QWidget *pParent, const char *pszText, const CConsole &console,
                                 const QStringList &values)
{
    // Read the failed call's result before the getter below replaces it.
    const QString strDetails = QuilProblemReporter::formatErrorInfo(console);
    QuilProblemReporter::instance().message(pParent, QuilProblemReporter::Error,
                                            machineText(pszText, values, console.GetMachine().GetName()),
                                            strDetails);
}

void quilmsg::showProgressFailure(QWidget *pParent, const char *pszText, const CProgress &progress,
                                  const QStringList &values)
{
    // The initiator is the console, or the machine itself for what its session machine runs (a
    // state save); another one leaves the name empty.
    const CUnknown initiator = progress.GetInitiator();
    const CConsole console(initiator);
    const CMachine machine = console.hasInterface() ? console.GetMachine() : CMachine(initiator);
    const QString strName = machine.hasInterface() ? machine.GetName() : QString();
    QuilProblemReporter::instance().message(pParent, QuilProblemReporter::Error,
                                            machineText(pszText, values, strName),
                                            QuilProblemReporter::formatErrorInfo(progress.GetErrorInfo()));
}

void QuilProblemReporter::cannotStartMachine(const CConsole &console) const
{
    quilmsg::showConsoleFailure(shownMainWindow(), g_pszMachineNotStarted, console);
}

void QuilProblemReporter::cannotStartMachine(const CProgress &progress) const
{
    quilmsg::showProgressFailure(shownMainWindow(), g_pszMachineNotStarted, progress);
}

void QuilProblemReporter::cannotPauseMachine(const CConsole &console) const
{
    quilmsg::showConsoleFailure(
        shownMainWindow(),
        QT_TRANSLATE_NOOP("QuilProblemReporter", "Failed to pause the execution of the virtual machine <b>%1</b>."),
        console);
}

void QuilProblemReporter::cannotResumeMachine(const CConsole &console) const
{
    quilmsg::showConsoleFailure(
        shownMainWindow(),
        QT_TRANSLATE_NOOP("QuilProblemReporter", "Failed to resume the execution of the virtual machine <b>%1</b>."),
        console);
}

void QuilProblemReporter::cannotSendACPIPowerButton(const CConsole &console) const
{
    quilmsg::showConsoleFailure(shownMainWindow(),
                                QT_TRANSLATE_NOOP("QuilProblemReporter",
                                                  "Failed to send the ACPI Power Button press event to the virtual "
                                                  "machine <b>%1</b>."),
                                console);
}

void QuilProblemReporter::warnAboutACPIShutdownUnavailable() const
{
    message(shownMainWindow(), Warning,
            tr("You are trying to shut down the guest with the ACPI power button. This is currently not possible "
               "because the guest does not support software shutdown."),
            nullptr);
}

void QuilProblemReporter::cannotSaveMachineState(const CConsole &console) const
{
    quilmsg::showConsoleFailure(shownMainWindow(), g_pszStateNotSaved, console);
}

void QuilProblemReporter::cannotSaveMachineState(const CProgress &progress) const
{
    quilmsg::showProgressFailure(shownMainWindow(), g_pszStateNotSaved, progress);
}

void QuilProblemReporter::cannotStopMachine(const CConsole &console) const
{
    quilmsg::showConsoleFailure(shownMainWindow(), g_pszMachineNotStopped, console);
}

void QuilProblemReporter::cannotStopMachine(const CProgress &progress) const
{
    quilmsg::showProgressFailure(shownMainWindow(), g_pszMachineNotStopped, progress);
}

void QuilProblemReporter::cannotDiscardSavedState(const CConsole &console) const
{
    quilmsg::showConsoleFailure(
        shownMainWindow(),
        QT_TRANSLATE_NOOP("QuilProblemReporter", "Failed to discard the saved state of the virtual machine <b>%1</b>."),
        console);
}

void QuilProblemReporter::cannotAttachUSBDevice(const CConsole &console, const QString &strDevice) const
{
    quilmsg::showConsoleFailure(shownMachineWindow(), g_pszUSBNotAttached, console, {strDevice});
}

void QuilProblemReporter::cannotAttachUSBDevice(const CConsole &console, const QString &strDevice,
                                                const CQuillstoneErrorInfo &error) const
{
    showUSBFailure(g_pszUSBNotAttached, console, strDevice, error);
}

void QuilProblemReporter::cannotDetachUSBDevice(const CConsole &console, const QString &strDevice) const
{
    quilmsg::showConsoleFailure(shownMachineWindow(), g_pszUSBNotDetached, console, {strDevice});
}

void QuilProblemReporter::cannotDetachUSBDevice(const CConsole &console, const QString &strDevice,
                                                const CQuillstoneErrorInfo &error) const
{
    showUSBFailure(g_pszUSBNotDetached, console, strDevice, error);
}

void QuilProblemReporter::cannotCreateMachineFolder(QWidget *pParent, const QString &strFolder) const
{
    const QFileInfo folder(strFolder);
    message(mainWindowOr(pParent), Critical,
            tr("<p>Cannot create the machine folder <b>%1</b> in the parent folder <nobr><b>%2</b>.</nobr></p>"
               "<p>Please check that the parent really exists and that you have permissions to create the machine "
               "folder.</p>")
                .arg(escaped(folder.fileName()), escaped(folder.absolutePath())),
            nullptr);
}

bool QuilProblemReporter::confirmHardDisklessMachine(QWidget *pParent) const
{
    return message(pParent, Warning,
                   tr("<p>You didn't attach a hard disk to the new virtual machine. The machine will not be able to "
                      "boot unless you attach a hard disk with a guest operating system or some other bootable media "
                      "to it later using the machine settings dialog or the First Run Wizard.</p><p>Do you wish to "
                      "continue?</p>"),
                   nullptr, QIMessageBox::Ok,
                   QIMessageBox::Cancel | QIMessageBox::Default | QIMessageBox::Escape, 0,
                   tr("Continue", "no hard disk attached"), tr("Go Back", "no hard disk attached"))
        == QIMessageBox::Ok;
}

int QuilProblemReporter::confirmMachineDeletion(const CMachine &machine) const
{
    QWidget *pManager = &QuilGlobal::instance().selectorWnd();
    if (!machine.GetAccessible())
    {
        // Named by its settings file, as the machine itself cannot tell its name.
        const QFileInfo settings(machine.GetSettingsFilePath());
        const QString strName = QuilGlobal::hasAllowedExtension(settings.completeSuffix(), gMachineFileExtensions())
                                    ? settings.completeBaseName()
                                    : settings.fileName();
        return message(pManager, Question,
                       tr("You are about to remove the inaccessible virtual machine <b>%1</b> from the machine list. "
                          "Do you wish to proceed?")
                           .arg(escaped(strName)),
                       nullptr, QIMessageBox::Ok, QIMessageBox::Cancel | QIMessageBox::Default | QIMessageBox::Escape,
                       0, tr("Remove"));
    }

    // The disks that go with the machine's files: those no other machine uses. An attachment
    // whose medium cannot be read names no machine and does not count.
    int cOwnHardDisks = 0;
    for (const CMediumAttachment &attachment : machine.GetMediumAttachments())
        if (attachment.GetType() == KDeviceType_HardDisk && attachment.GetMedium().GetMachineIds().size() == 1)
            ++cOwnHardDisks;
    const QString strText =
        cOwnHardDisks == 0
            ? tr("<p>You are about to remove the virtual machine <b>%1</b> from the machine list.</p><p>Would you like "
                 "to delete the files containing the virtual machine from your hard disk as well?</p>")
            : tr("<p>You are about to remove the virtual machine <b>%1</b> from the machine list.</p><p>Would you like "
                 "to delete the files containing the virtual machine from your hard disk as well? Doing this will "
                 "also remove the files containing the machine's virtual hard disks if they are not in use by another "
                 "machine.</p>");
    return message(pManager, Question, strText.arg(escaped(machine.GetName())), nullptr, QIMessageBox::Yes,
                   QIMessageBox::No, QIMessageBox::Cancel | QIMessageBox::Default | QIMessageBox::Escape,
                   tr("Delete all files"), tr("Remove only"));
}

bool QuilProblemReporter::confirmDiscardSavedState(const CMachine &machine) const
{
    return (message(&QuilGlobal::instance().selectorWnd(), Question,
                    tr("<p>Are you sure you want to discard the saved state of the virtual machine <b>%1</b>?</p><p>This "
                       "operation is equivalent to resetting or powering off the machine without doing a proper "
                       "shutdown of the guest OS.</p>")
                        .arg(escaped(machine.GetName())),
                    nullptr, QIMessageBox::Ok | QIMessageBox::Default, QIMessageBox::Cancel | QIMessageBox::Escape, 0,
                    tr("Discard", "saved state"))
            & QIMessageBox::ButtonMask)
        == QIMessageBox::Ok;
}

bool QuilProblemReporter::askAboutReloadingChangedSettings(QWidget *pParent) const
{
    return message(pParent, Question,
                   tr("<p>The machine settings were changed while you were editing them. You currently have unsaved "
                      "setting changes.</p><p>Would you like to reload the changed settings or to keep your own "
                      "changes?</p>"),
                   nullptr, QIMessageBox::Yes, QIMessageBox::No | QIMessageBox::Default | QIMessageBox::Escape, 0,
                   tr("Reload settings"), tr("Keep changes"))
        == QIMessageBox::Yes;
}
