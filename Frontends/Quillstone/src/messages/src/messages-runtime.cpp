// Trouble of a running machine: runtime errors, the guru meditation and missing hardware
// virtualization. A runtime error is more than a box: a fatal one pauses the machine while
// the user reads and powers it down afterwards, whatever the user did.
#include <messages/QuilProblemReporter.h>
#include <messages/product-sites.h>

#include <widgets/QIMessageBox.h>

#include "catalogue.h"

#include <QByteArray>

using quilmsg::escaped;

void QuilProblemReporter::showRuntimeError(const CConsole &console, bool fFatal, const QString &strErrorId,
                                           const QString &strMessage) const
{
    // Every kind has ids of its own, so that silencing a warning leaves the errors shown.
    QByteArray autoConfirmId = "showRuntimeError.";
    const KMachineState enmState = console.GetState();

    QString strSeverity;
    const char *pszKind;
    Type enmType;
    QString strText;
    if (fFatal)
    {
        // Stopped before the box, so that the machine does not go on while the user reads.
        if (enmState != KMachineState_Paused)
            console.Pause();
        strSeverity = tr("<nobr>Fatal Error</nobr>", "runtime error info");
        pszKind = "fatal.";
        enmType = Critical;
        strText = tr("<p>A fatal error has occurred during virtual machine execution! The virtual machine will be "
                     "powered off. Please copy the following error message using the clipboard to help diagnose the "
                     "problem:</p>");
    }
    else if (enmState == KMachineState_Paused)
    {
        strSeverity = tr("<nobr>Non-Fatal Error</nobr>", "runtime error info");
        pszKind = "error.";
        enmType = Error;
        strText = tr("<p>An error has occurred during virtual machine execution! The error details are shown below. "
                     "You may try to correct the error and resume the virtual machine execution.</p>");
    }
    else
    {
        strSeverity = tr("<nobr>Warning</nobr>", "runtime error info");
        pszKind = "warning.";
        enmType = Warning;
        strText = tr("<p>The virtual machine execution may run into an error condition as described below. We "
                     "suggest that you take an appropriate action to avert the error.</p>");
    }
    autoConfirmId += pszKind;
    autoConfirmId += strErrorId.toUtf8();

    // The message paragraph joins the box's text; the table goes to the details pane.
    QString strDetails = "<!--EOM-->";
    if (!strMessage.isEmpty())
        strDetails.prepend(QString("<p>%1.</p>").arg(QuilGlobal::emphasizeHtml(strMessage)));
    if (!strErrorId.isEmpty())
        strDetails += QString("<table bgcolor=#EEEEEE border=0 cellspacing=0 cellpadding=0 width=100%>"
                              "<tr><td>%1</td><td>%2</td></tr><tr><td>%3</td><td>%4</td></tr></table>")
                          .arg(tr("<nobr>Error ID: </nobr>", "runtime error info"), escaped(strErrorId),
                               tr("Severity: ", "runtime error info"), strSeverity);
    strDetails = "<qt>" + strDetails + "</qt>";

    message(shownMachineWindow(), enmType, strText, strDetails, autoConfirmId.constData());

    // Also after a suppressed box; the progress is let go at once, its outcome arrives as state events.
    if (fFatal)
        console.PowerDown();
}

bool QuilProblemReporter::remindAboutGuruMeditation(const CConsole &, const QString &strLogFolder) const
{
    return message(shownMachineWindow(), GuruMeditation,
                   tr("<p>A critical error has occurred while running the virtual machine and the machine execution "
                      "has been stopped.</p><p>For help, please see the Community section on "
                      "<a href=" QUIL_PRODUCT_SITE ">" QUIL_PRODUCT_SITE "</a> or your support contract. Please "
                      "provide the contents of the log file <tt>Quil.log</tt> and the image file <tt>Quil.png</tt>, "
                      "which you can find in the <nobr><b>%1</b></nobr> directory, as well as a description of what "
                      "you were doing when this error happened. Note that you can also access the above files by "
                      "selecting <b>Show Log</b> from the <b>Machine</b> menu of the main Quillstone window.</p>"
                      "<p>Press <b>OK</b> if you want to power off the machine or press <b>Ignore</b> if you want to "
                      "leave it as is for debugging. Please note that debugging requires special knowledge and tools, "
                      "so it is recommended to press <b>OK</b> now.</p>")
                       .arg(escaped(strLogFolder)),
                   nullptr, QIMessageBox::Ok | QIMessageBox::Default, QIMessageBox::Ignore | QIMessageBox::Escape)
        == QIMessageBox::Ok;
}

bool QuilProblemReporter::warnAboutVirtNotEnabled64BitsGuest(bool fHWVirtExSupported) const
{
    const QString strText =
        fHWVirtExSupported
            ? tr("<p>VT-x/AMD-V hardware acceleration has been enabled, but is not operational. Your 64-bit guest "
                 "will fail to detect a 64-bit CPU and will not be able to boot.</p><p>Please ensure that you have "
                 "enabled VT-x/AMD-V properly in the BIOS of your host computer.</p>")
            : tr("<p>VT-x/AMD-V hardware acceleration is not available on your system. Your 64-bit guest will fail to "
                 "detect a 64-bit CPU and will not be able to boot.");
    return closeVmOrContinue(strText);
}

bool QuilProblemReporter::warnAboutVirtNotEnabledGuestRequired(bool fHWVirtExSupported) const
{
    const QString strText =
        fHWVirtExSupported
            ? tr("<p>VT-x/AMD-V hardware acceleration has been enabled, but is not operational. Certain guests (e.g. "
                 "OS/2 and QNX) require this feature.</p><p>Please ensure that you have enabled VT-x/AMD-V properly in "
                 "the BIOS of your host computer.</p>")
            : tr("<p>VT-x/AMD-V hardware acceleration is not available on your system. Certain guests (e.g. OS/2 and "
                 "QNX) require this feature and will fail to boot without it.</p>");
    return closeVmOrContinue(strText);
}

bool QuilProblemReporter::closeVmOrContinue(const QString &strText) const
{
    // The safe answer has the focus: Enter (like Escape) continues, only "Close VM" powers off.
    return (message(shownMainWindow(), Error, strText, QString(), nullptr, QIMessageBox::Ok,
                    QIMessageBox::Cancel | QIMessageBox::Default | QIMessageBox::Escape, 0, tr("Close VM"),
                    tr("Continue"), QString())
            & QIMessageBox::ButtonMask)
        == QIMessageBox::Ok;
}
