// Messages about host-only network interfaces, the port forwarding dialog and shared folders.
// The interface and shared-folder failures are the slots behind the cross-thread entries:
// they always run on the GUI thread.
#include <messages/QuilProblemReporter.h>

#include <widgets/QIMessageBox.h>

#include "catalogue.h"

using quilmsg::escaped;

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
    message(pParent ? pParent : shownMachineWindow(), Error,
            tr("Failed to create the shared folder <b>%1</b> (pointing to <nobr><b>%2</b></nobr>) for the virtual "
               "machine <b>%3</b>.")
                .arg(escaped(strName), escaped(strPath), escaped(machine.GetName())),
            strDetails);
}

void QuilProblemReporter::sltCannotRemoveSharedFolder(CMachine machine, QString strName, QString strPath,
                                                      QWidget *pParent)
{
    const QString strDetails = formatErrorInfo(machine);
    message(pParent ? pParent : shownMachineWindow(), Error,
            tr("Failed to remove the shared folder <b>%1</b> (pointing to <nobr><b>%2</b></nobr>) from the virtual "
               "machine <b>%3</b>.")
                .arg(escaped(strName), escaped(strPath), escaped(machine.GetName())),
            strDetails);
}

void QuilProblemReporter::sltCannotCreateSharedFolder(CConsole console, QString strName, QString strPath,
                                                      QWidget *pParent)
{
    const QString strDetails = formatErrorInfo(console);
    message(pParent ? pParent : shownMachineWindow(), Error,
            tr("Failed to create the shared folder <b>%1</b> (pointing to <nobr><b>%2</b></nobr>) for the virtual "
               "machine <b>%3</b>.")
                .arg(escaped(strName), escaped(strPath), escaped(console.GetMachine().GetName())),
            strDetails);
}

void QuilProblemReporter::sltCannotRemoveSharedFolder(CConsole console, QString strName, QString strPath,
                                                      QWidget *pParent)
{
    const QString strDetails = formatErrorInfo(console);
    message(pParent ? pParent : shownMachineWindow(), Error,
            tr("<p>Failed to remove the shared folder <b>%1</b> (pointing to <nobr><b>%2</b></nobr>) from the virtual "
               "machine <b>%3</b>.</p><p>Please close all programs in the guest OS that may be using this shared "
               "folder and try again.</p>")
                .arg(escaped(strName), escaped(strPath), escaped(console.GetMachine().GetName())),
            strDetails);
}
