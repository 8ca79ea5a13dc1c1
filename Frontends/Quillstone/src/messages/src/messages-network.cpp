// Messages about host-only network interfaces, the port forwarding dialog and shared folders.
// The interface and shared-folder failures are the slots behind the cross-thread entries:
// they always run on the GUI thread.
#include <messages/QuilProblemReporter.h>

#include <widgets/QIMessageBox.h>

#include "catalogue.h"

using quilmsg::escaped;

namespace {

const char *const g_pszSharedFolderNotCreated =
    QT_TRANSLATE_NOOP("QuilProblemReporter", "Failed to create the shared folder <b>%1</b> (pointing to <nobr><b>%2"
                                             "</b></nobr>) for the virtual machine <b>%3</b>.");

/** A failed change of a shared folder: the text with the folder, its host path and the machine. */
void showSharedFolderFailure(const QuilProblemReporter &reporter, QWidget *pParent, const char *pszText,
                             const QString &strName, const QString &strPath, const QString &strMachineName,
                             const QString &strDetails)
{
    reporter.message(pParent ? pParent : reporter.shownMachineWindow(), QuilProblemReporter::Error,
                     QuilProblemReporter::tr(pszText).arg(escaped(strName), escaped(strPath), escaped(strMachineName)),
                     strDetails);
}

} // namespace

void QuilProblemReporter::sltCannotCreateHostInterface(CHost host, QWidget *pParent)
{
    message(mainWindowOr(pParent), Error, tr("Failed to create the host-only network interface."),
            formatErrorInfo(host));
}

void QuilProblemReporter::sltCannotCreateHostInterface(CProgress progress, QWidget *pParent)
{
    message(mainWindowOr(pParent), Error, tr("Failed to create the host-only network interface."),
            formatErrorInfo(progress.GetErrorInfo()));
}

void QuilProblemReporter::sltCannotRemoveHostInterface(CHost host, CHostNetworkInterface iface, QWidget *pParent)
{
    message(mainWindowOr(pParent), Error,
            tr("Failed to remove the host network interface <b>%1</b>.").arg(escaped(iface.GetName())),
            formatErrorInfo(host));
}

void QuilProblemReporter::sltCannotRemoveHostInterface(CProgress progress, CHostNetworkInterface iface,
                                                       QWidget *pParent)
{
    message(mainWindowOr(pParent), Error,
            tr("Failed to remove the host network interface <b>%1</b>.").arg(escaped(iface.GetName())),
            formatErrorInfo(progress.GetErrorInfo()));
}

int QuilProblemReporter::confirmDeletingHostInterface(const QString &strName, QWidget *pParent) const
{
    return message(pParent, Question,
                   tr("<p>Deleting this host-only network will remove the host-only interface this network is based "
                      "on. Do you want to remove the (host-only network) interface <nobr><b>%1</b>?</nobr></p>"
                      "<p><b>Note:</b> this interface may be in use by one or more virtual network adapters belonging "
                      "to one of your VMs. After it is removed, these adapters will no longer be usable until you "
                      "correct their settings by either choosing a different interface name or a different adapter "
                      "attachment type.</p>")
                       .arg(escaped(strName)),
                   nullptr, QIMessageBox::Ok | QIMessageBox::Default, QIMessageBox::Cancel | QIMessageBox::Escape);
}

void QuilProblemReporter::warnAboutIncorrectPort(QWidget *pParent) const
{
    message(pParent, Error,
            tr("The current port forwarding rules are not valid. None of the host or guest port values may be set to "
               "zero."),
            nullptr);
}

bool QuilProblemReporter::confirmCancelingPortForwardingDialog(QWidget *pParent) const
{
    return messageOkCancel(pParent, Question,
                           tr("<p>There are unsaved changes in the port forwarding configuration.</p>"
                              "<p>If you proceed your changes will be discarded.</p>"),
                           nullptr);
}

void QuilProblemReporter::sltCannotCreateSharedFolder(CMachine machine, QString strName, QString strPath,
                                                      QWidget *pParent)
{
    const QString strDetails = formatErrorInfo(machine);
    showSharedFolderFailure(*this, pParent, g_pszSharedFolderNotCreated, strName, strPath, machine.GetName(),
                            strDetails);
}

void QuilProblemReporter::sltCannotRemoveSharedFolder(CMachine machine, QString strName, QString strPath,
                                                      QWidget *pParent)
{
    const QString strDetails = formatErrorInfo(machine);
    showSharedFolderFailure(*this, pParent,
                            QT_TRANSLATE_NOOP("QuilProblemReporter",
                                              "Failed to remove the shared folder <b>%1</b> (pointing to <nobr><b>%2"
                                              "</b></nobr>) from the virtual machine <b>%3</b>."),
                            strName, strPath, machine.GetName(), strDetails);
}

void QuilProblemReporter::sltCannotCreateSharedFolder(CConsole console, QString strName, QString strPath,
                                                      QWidget *pParent)
{
    const QString strDetails = formatErrorInfo(console);
    showSharedFolderFailure(*this, pParent, g_pszSharedFolderNotCreated, strName, strPath,
                            console.GetMachine().GetName(), strDetails);
}

void QuilProblemReporter::sltCannotRemoveSharedFolder(CConsole console, QString strName, QString strPath,
                                                      QWidget *pParent)
{
    // A folder of the running machine may be in use by the guest's programs.
    const QString strDetails = formatErrorInfo(console);
    showSharedFolderFailure(*this, pParent,
                            QT_TRANSLATE_NOOP("QuilProblemReporter",
                                              "<p>Failed to remove the shared folder <b>%1</b> (pointing to <nobr><b>%2"
                                              "</b></nobr>) from the virtual machine <b>%3</b>.</p><p>Please close "
                                              "all programs in the guest OS that may be using this shared folder and "
                                              "try again.</p>"),
                            strName, strPath, console.GetMachine().GetName(), strDetails);
}
