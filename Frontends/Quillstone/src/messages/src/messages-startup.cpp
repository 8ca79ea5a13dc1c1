// Messages of program start, of the global configuration, the translations and the machine
// registry. Values put into the texts are escaped, so that a name is shown as it stands.
#include <messages/QuilProblemReporter.h>

#include "catalogue.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QFileInfo>

using quilmsg::escaped;

void QuilProblemReporter::warnAboutPrereleaseVersion() const
{
    message(nullptr, Warning,
            tr("You are running a prerelease version of Quillstone. This version is not suitable for production use."),
            nullptr);
}

void QuilProblemReporter::cannotOpenURL(const QString &strUrl) const
{
    message(shownMainWindow(), Error,
            tr("Failed to open <tt>%1</tt>. Make sure your desktop environment can properly handle URLs of this type.")
                .arg(escaped(strUrl)),
            nullptr);
}

void QuilProblemReporter::cannotFindLanguageFile(const QString &strLangId, const QString &strNlsPath) const
{
    message(nullptr, Error,
            tr("<p>Could not find a language file for the language <b>%1</b> in the directory <b><nobr>%2</nobr></b>.</p>"
               "<p>The language will be temporarily reset to the system default language. Please go to the "
               "<b>Preferences</b> dialog which you can open from the <b>File</b> menu of the main Quillstone window, "
               "and select one of the existing languages on the <b>Language</b> page.</p>")
                .arg(escaped(strLangId), escaped(strNlsPath)),
            nullptr);
}

void QuilProblemReporter::cannotLoadLanguageFile(const QString &strLangFile) const
{
    message(nullptr, Error,
            tr("<p>Could not load the language file <b><nobr>%1</nobr></b>. <p>The language will be temporarily reset "
               "to English (built-in). Please go to the <b>Preferences</b> dialog which you can open from the "
               "<b>File</b> menu of the main Quillstone window, and select one of the existing languages on the "
               "<b>Language</b> page.</p>")
                .arg(escaped(strLangFile)),
            nullptr);
}

void QuilProblemReporter::cannotInitCOM(HRESULT rc) const
{
    message(nullptr, Critical,
            tr("<p>Failed to initialize COM or to find the Quillstone COM server. Most likely, the Quillstone server is "
               "not running or failed to start.</p><p>The application will now terminate.</p>"),
            formatErrorInfo(COMErrorRecord(), rc));
}

void QuilProblemReporter::warnAboutServerLost(HRESULT rc, bool fClosing) const
{
    const QString strText =
        tr("<p>The connection to the Quillstone server (QuilSVC) has been lost: the server has ended or cannot be "
           "reached any more.</p>")
        + (fClosing ? tr("<p>The application will now terminate.</p>")
                    : tr("<p>The server is started again and the list of virtual machines is read anew. Changes that "
                         "had not been saved are lost.</p>"));
    m_fShowingServerLost = true;
    message(shownMainWindow(), Error, strText, formatErrorInfo(COMErrorRecord(), rc));
    m_fShowingServerLost = false;
}

void QuilProblemReporter::cannotCreateCOMObject(const CQuillstone &root) const
{
    QString strText =
        tr("<p>Failed to create the Quillstone COM object.</p><p>The application will now terminate.</p>");
    /* A home whose class registry never heard of the server: the programs register once for it. */
    if (root.lastResult() == REGDB_E_CLASSNOTREG)
    {
        const QString strFolder = QCoreApplication::applicationDirPath();
        strText = tr("<p>Failed to create the Quillstone COM object.</p><p>The Quillstone server is not registered for "
                     "this user's home folder. Register the programs once from their folder: run <tt>%1</tt> and "
                     "<tt>%2</tt> (in a source tree, <tt>scripts/run</tt> does both), then start Quillstone again.</p>"
                     "<p>The application will now terminate.</p>")
                      .arg(escaped(strFolder + "/QuilSVC --regserver"),
                           escaped(QString("%1/quil-regsvr %1/QuilC.so").arg(strFolder)));
    }
    message(nullptr, Critical, strText, formatErrorInfo(root));
}

void QuilProblemReporter::cannotLoadGlobalConfig(const CQuillstone &root, const QString &strError) const
{
    // Read the root's state before the getter below overwrites it.
    const bool fRootFailed = !root.succeeded();
    const QString strDetails = fRootFailed
        ? formatErrorInfo(root)
        : QString("<!--EOM--><p>%1</p>").arg(QuilGlobal::emphasizeHtml(strError));
    message(shownMainWindow(), Critical,
            tr("<p>Failed to load the global GUI configuration from <b><nobr>%1</nobr></b>.</p>"
               "<p>The application will now terminate.</p>")
                .arg(escaped(root.GetSettingsFilePath())),
            strDetails);
}

void QuilProblemReporter::cannotSaveGlobalConfig(const CQuillstone &root) const
{
    const QString strDetails = formatErrorInfo(root);
    message(shownMainWindow(), Critical,
            tr("<p>Failed to save the global GUI configuration to <b><nobr>%1</nobr></b>.</p>"
               "<p>The application will now terminate.</p>")
                .arg(escaped(root.GetSettingsFilePath())),
            strDetails);
}

void QuilProblemReporter::cannotSetGlobalProperties(const CSystemProperties &properties) const
{
    message(shownMainWindow(), Critical, tr("Failed to set global Quillstone properties."),
            formatErrorInfo(properties));
}

void QuilProblemReporter::cannotAccessUSB(const COMCallResult &res) const
{
    if (res.rc() == E_NOTIMPL)
        return;
    message(shownMainWindow(), res.rc() > 0 ? Warning : Error, tr("Failed to access the USB subsystem."),
            formatErrorInfo(res), "cannotAccessUSB");
}

void QuilProblemReporter::cannotRunInSelectorMode() const
{
    message(shownMainWindow(), Critical,
            tr("<p>Cannot run Quillstone in <i>VM Selector</i> mode due to local restrictions.</p>"
               "<p>The application will now terminate.</p>"),
            nullptr);
}

void QuilProblemReporter::cannotCreateMachine(const CQuillstone &root, QWidget *pParent) const
{
    message(mainWindowOr(pParent), Error, tr("Failed to create a new virtual machine."), formatErrorInfo(root));
}

void QuilProblemReporter::cannotCreateMachine(const CQuillstone &root, const CMachine &machine, QWidget *pParent) const
{
    const QString strDetails = formatErrorInfo(root);
    message(mainWindowOr(pParent), Error,
            tr("Failed to create a new virtual machine <b>%1</b>.").arg(escaped(machine.GetName())), strDetails);
}

void QuilProblemReporter::cannotOpenMachine(QWidget *pParent, const QString &strLocation, const CQuillstone &root) const
{
    message(mainWindowOr(pParent), Error,
            tr("Failed to open virtual machine located in %1.").arg(escaped(strLocation)), formatErrorInfo(root));
}

void QuilProblemReporter::cannotFindMachineFile(QWidget *pParent, const QString &strLocation, bool fIsFolder) const
{
    message(mainWindowOr(pParent), Error,
            tr("Failed to open virtual machine located in %1.").arg(escaped(strLocation)) + ' '
                + (fIsFolder ? tr("It is a folder, not a file.") : tr("The file does not exist.")),
            nullptr);
}

void QuilProblemReporter::cannotRegisterMachine(const CQuillstone &root, const CMachine &machine,
                                                QWidget *pParent) const
{
    const QString strDetails = formatErrorInfo(root);
    message(mainWindowOr(pParent), Error,
            tr("Failed to register the virtual machine <b>%1</b>.").arg(escaped(machine.GetName())), strDetails);
}

void QuilProblemReporter::cannotAddMachine(QWidget *pParent, const QString &strLocation, const QString &strName) const
{
    message(mainWindowOr(pParent), Error,
            tr("Failed to add virtual machine <b>%1</b> located in <i>%2</i> because its already present.")
                .arg(escaped(strName), escaped(strLocation)),
            nullptr);
}

void QuilProblemReporter::cannotSaveMachineSettings(const CMachine &machine, QWidget *pParent) const
{
    /* A cause known in words is the box's text; the server's own text and status are its details. */
    const QString strReason = failureReason(machine.errorInfo());
    const QString strDetails = strReason.isNull() ? formatErrorInfo(machine) : formatErrorInfoBehindReason(machine);
    const QString strName = escaped(machine.GetName());
    const QString strFile = escaped(machine.GetSettingsFilePath());
    if (strReason.isNull())
        message(mainWindowOr(pParent), Error,
                tr("Failed to save the settings of the virtual machine <b>%1</b> to <b><nobr>%2</nobr></b>.")
                    .arg(strName, strFile),
                strDetails);
    else
        message(mainWindowOr(pParent), Error,
                tr("Failed to save the settings of the virtual machine <b>%1</b> to <b><nobr>%2</nobr></b>: %3.")
                    .arg(strName, strFile, strReason),
                strDetails);
}

void QuilProblemReporter::warnAboutStateChange(QWidget *pParent) const
{
    const QString strGuard("warnAboutStateChange");
    if (isWarningShown(strGuard))
        return;
    markWarningShown(strGuard);
    message(mainWindowOr(pParent), Warning,
            tr("The state of the virtual machine you currently edit has changed. Only settings which are editable at "
               "runtime are saved when you press OK. All changes to other settings will be lost."),
            nullptr);
    clearWarningShown(strGuard);
}

void QuilProblemReporter::cannotCloneMachine(const CMachine &machine, QWidget *pParent) const
{
    const QString strDetails = formatErrorInfo(machine);
    message(mainWindowOr(pParent), Error,
            tr("Failed to clone the virtual machine <b>%1</b>.").arg(escaped(machine.GetName())), strDetails);
}

void QuilProblemReporter::cannotCloneMachine(const CMachine &machine, const CProgress &progress,
                                             QWidget *pParent) const
{
    message(mainWindowOr(pParent), Error,
            tr("Failed to clone the virtual machine <b>%1</b>.").arg(escaped(machine.GetName())),
            formatErrorInfo(progress.GetErrorInfo()));
}

void QuilProblemReporter::cannotCreateShortcut(const QString &strMachineName, const QString &strReason,
                                               QWidget *pParent) const
{
    message(mainWindowOr(pParent), Error,
            tr("Failed to create a shortcut on the desktop for the virtual machine <b>%1</b>.").arg(escaped(strMachineName)),
            /* The reason's own paragraph under the text (a details page's message part). */
            QStringLiteral("<p>%1</p>").arg(escaped(strReason)));
}

void QuilProblemReporter::cannotRemoveMachine(const CMachine &machine) const
{
    const QString strDetails = formatErrorInfo(machine);
    message(shownMainWindow(), Error,
            tr("Failed to remove the virtual machine <b>%1</b>.").arg(escaped(machine.GetName())), strDetails);
}

void QuilProblemReporter::cannotRemoveMachine(const CMachine &machine, const CProgress &progress) const
{
    message(shownMainWindow(), Error,
            tr("Failed to remove the virtual machine <b>%1</b>.").arg(escaped(machine.GetName())),
            formatErrorInfo(progress.GetErrorInfo()));
}

void QuilProblemReporter::cannotFindMachineByName(const CQuillstone &root, const QString &strName) const
{
    // The desktop widget stands for every screen, the primary one included. Qt 5 takes no
    // desktop parent for a dialog, so the box is a top-level window like the start-up ones.
    message(QApplication::desktop(), Error,
            tr("There is no virtual machine named <b>%1</b>.").arg(escaped(strName)), formatErrorInfo(root));
}

void QuilProblemReporter::cannotShowMachineWindow(const CMachine &machine) const
{
    message(shownMainWindow(), Info,
            tr("<p>The virtual machine <b>%1</b> runs without a window (it was started headless, by QuilHeadless or "
               "through the API), so there is no window to show.</p><p>To see its screen, end it where it was "
               "started (Ctrl+C or SIGTERM to QuilHeadless powers it off) and start it from here.</p>")
                .arg(escaped(machine.GetName())),
            nullptr);
}

void QuilProblemReporter::cannotOpenSession(const CSession &session) const
{
    message(shownMainWindow(), Error, tr("Failed to create a new session."), formatErrorInfo(session));
}

void QuilProblemReporter::cannotOpenSession(const CQuillstone &root, const CMachine &machine,
                                            const CProgress &progress, const QString &strMachineId) const
{
    const bool fRootFailed = !root.succeeded();
    const QString strDetails = fRootFailed ? formatErrorInfo(root) : formatErrorInfo(progress.GetErrorInfo());
    QString strName = machine.GetName();
    if (strName.isEmpty())
        strName = QFileInfo(machine.GetSettingsFilePath()).baseName();
    if (strName.isEmpty())
        strName = strMachineId;
    message(shownMainWindow(), Error,
            strName.isEmpty() ? tr("Failed to open a session for the virtual machine.")
                              : tr("Failed to open a session for the virtual machine <b>%1</b>.").arg(escaped(strName)),
            strDetails);
}
