// Messages about packages: importing and exporting appliances with the export wizard's
// questions about existing files, installing and removing extension packs, and the reminder
// that USB 2.0 needs the extension pack that provides it.
#include <messages/QuilProblemReporter.h>

#include <widgets/QIMessageBox.h>

#include "catalogue.h"

#include <rt/string.h>

using quilmsg::escaped;

namespace {

/** The appliance's warnings, each on a line of its own after a line break; empty without any. */
QString applianceWarnings(const CAppliance &appliance)
{
    QString strWarnings;
    for (const QString &strWarning : appliance.GetWarnings())
        strWarnings += QString("<br />Warning: %1").arg(escaped(strWarning));
    if (!strWarnings.isEmpty())
        strWarnings.prepend("<br />");
    return strWarnings;
}

bool holdsAppliance(const CAppliance *pAppliance)
{
    return pAppliance && pAppliance->hasInterface();
}

/**
 * The details of a pack's installation or removal: the call's own failure (also when it started
 * an operation), or, when the call succeeded and started one, the operation's error.
 */
template <class Wrapper>
QString callOrOperationError(const Wrapper &wrapper, const CProgress &progress)
{
    if (!wrapper.succeeded() || !progress.hasInterface())
        return QuilProblemReporter::formatErrorInfo(wrapper);
    return QuilProblemReporter::formatErrorInfo(progress.GetErrorInfo());
}

/** The appliance's path as the texts show it; empty without an appliance. */
QString appliancePath(const CAppliance *pAppliance)
{
    return pAppliance ? escaped(pAppliance->GetPath()) : QString();
}

/** The text with the appliance's path, else the file's, for %1; the form without one when neither is known. */
QString exportText(const CAppliance *pAppliance, const QString &strFile, const char *pszNamed, const char *pszUnnamed)
{
    QString strName = appliancePath(pAppliance);
    if (strName.isEmpty())
        strName = escaped(strFile);
    return strName.isEmpty() ? QuilProblemReporter::tr(pszUnnamed) : QuilProblemReporter::tr(pszNamed).arg(strName);
}

const char g_szPrepareNamed[] = QT_TRANSLATE_NOOP("QuilProblemReporter", "Failed to prepare the export of the appliance <b>%1</b>.");
const char g_szPrepareUnnamed[] = QT_TRANSLATE_NOOP("QuilProblemReporter", "Failed to prepare the export of the appliance.");

} // namespace

void QuilProblemReporter::cannotImportAppliance(CAppliance *pAppliance, QWidget *pParent) const
{
    if (!holdsAppliance(pAppliance))
    {
        message(mainWindowOr(pParent), Error, tr("Failed to open appliance."), nullptr);
        return;
    }
    // The wrapper's own failure, before the calls below replace it.
    const QString strError = formatErrorInfo(*pAppliance);
    const QString strText = tr("Failed to open/interpret appliance <b>%1</b>.").arg(appliancePath(pAppliance));
    message(mainWindowOr(pParent), Error, strText, applianceWarnings(*pAppliance) + strError);
}

void QuilProblemReporter::cannotImportAppliance(const CProgress &progress, CAppliance *pAppliance,
                                                QWidget *pParent) const
{
    if (cutByServerEnd(progress))
        return;
    message(mainWindowOr(pParent), Error, tr("Failed to import appliance <b>%1</b>.").arg(appliancePath(pAppliance)),
            formatErrorInfo(progress.GetErrorInfo()));
}

void QuilProblemReporter::cannotCheckFiles(const CProgress &progress, QWidget *pParent) const
{
    message(mainWindowOr(pParent), Error, tr("Failed to check files."), formatErrorInfo(progress.GetErrorInfo()));
}

void QuilProblemReporter::cannotRemoveFiles(const CProgress &progress, QWidget *pParent) const
{
    message(mainWindowOr(pParent), Error, tr("Failed to remove file."), formatErrorInfo(progress.GetErrorInfo()));
}

void QuilProblemReporter::cannotExportAppliance(CAppliance *pAppliance, QWidget *pParent, const QString &strFile) const
{
    if (!holdsAppliance(pAppliance))
    {
        message(mainWindowOr(pParent), Error, tr("Failed to create appliance."), nullptr);
        return;
    }
    const QString strError = formatErrorInfo(*pAppliance);
    message(mainWindowOr(pParent), Error, exportText(pAppliance, strFile, g_szPrepareNamed, g_szPrepareUnnamed),
            strError);
}

void QuilProblemReporter::cannotExportAppliance(const CMachine &machine, CAppliance *pAppliance, QWidget *pParent,
                                                const QString &strFile) const
{
    if (!holdsAppliance(pAppliance) || !machine.hasInterface())
    {
        message(mainWindowOr(pParent), Error, tr("Failed to create an appliance."), nullptr);
        return;
    }
    message(mainWindowOr(pParent), Error, exportText(pAppliance, strFile, g_szPrepareNamed, g_szPrepareUnnamed),
            formatErrorInfo(machine));
}

void QuilProblemReporter::cannotExportAppliance(const CProgress &progress, CAppliance *pAppliance, QWidget *pParent,
                                                const QString &strFile) const
{
    if (cutByServerEnd(progress))
        return;
    message(mainWindowOr(pParent), Error,
            exportText(pAppliance, strFile, QT_TRANSLATE_NOOP("QuilProblemReporter", "Failed to export appliance <b>%1</b>."),
                       QT_TRANSLATE_NOOP("QuilProblemReporter", "Failed to export appliance.")),
            formatErrorInfo(progress.GetErrorInfo()));
}

bool QuilProblemReporter::confirmExportMachinesInSaveState(const QStringList &machineNames, QWidget *pParent) const
{
    return messageOkCancel(mainWindowOr(pParent), Warning,
                           tr("<p>The virtual machine(s) <b>%1</b> are currently in a saved state.</p><p>If you "
                              "continue the runtime state of the exported machine(s) will be discarded. Note that the "
                              "existing machine(s) are not changed.</p>",
                              "", int(machineNames.size()))
                               .arg(QuilGlobal::joinNames(escaped(machineNames))),
                           nullptr, tr("Continue"), tr("Cancel"));
}

bool QuilProblemReporter::confirmOverridingFile(const QString &strPath, QWidget *pParent) const
{
    return messageYesNo(pParent, Question,
                        tr("A file named <b>%1</b> already exists. Are you sure you want to replace it?<br /><br />"
                           "Replacing it will overwrite its contents.")
                            .arg(escaped(strPath)));
}

bool QuilProblemReporter::confirmOverridingFiles(const QVector<QString> &paths, QWidget *pParent) const
{
    if (paths.isEmpty())
        return true;
    if (paths.size() == 1)
        return confirmOverridingFile(paths.first(), pParent);
    return messageYesNo(pParent, Question,
                        tr("The following files already exist:<br /><br />%1<br /><br />Are you sure you want to "
                           "replace them? Replacing them will overwrite their contents.")
                            .arg(escaped(QStringList(paths.begin(), paths.end())).join("<br />")));
}

void QuilProblemReporter::cannotOpenExtPack(const QString &strFilePath, const CExtPackManager &manager,
                                            QWidget *pParent) const
{
    message(mainWindowOr(pParent), Error, tr("Failed to open the Extension Pack <b>%1</b>.").arg(escaped(strFilePath)),
            formatErrorInfo(manager));
}

void QuilProblemReporter::badExtPackFile(const QString &strFilePath, const CExtPackFile &extPackFile,
                                         QWidget *pParent) const
{
    // The reason goes into the details pane.
    message(mainWindowOr(pParent), Error, tr("Failed to open the Extension Pack <b>%1</b>.").arg(escaped(strFilePath)),
            "<!--EOM-->" + escaped(extPackFile.GetWhyUnusable()));
}

void QuilProblemReporter::cannotInstallExtPack(const QString &strFilePath, const CExtPackFile &extPackFile,
                                               const CProgress &progress, QWidget *pParent) const
{
    message(mainWindowOr(pParent), Error,
            tr("Failed to install the Extension Pack <b>%1</b>.").arg(escaped(strFilePath)),
            callOrOperationError(extPackFile, progress));
}

void QuilProblemReporter::cannotUninstallExtPack(const QString &strName, const CExtPackManager &manager,
                                                 const CProgress &progress, QWidget *pParent) const
{
    message(mainWindowOr(pParent), Error,
            tr("Failed to uninstall the Extension Pack <b>%1</b>.").arg(escaped(strName)),
            callOrOperationError(manager, progress));
}

void QuilProblemReporter::notifyAboutExtPackInstalled(const QString &strName, QWidget *pParent) const
{
    message(mainWindowOr(pParent), Info,
            tr("The extension pack <br><nobr><b>%1</b><nobr><br> was installed successfully.").arg(escaped(strName)),
            nullptr);
}

bool QuilProblemReporter::confirmInstallingPackage(const QString &strName, const QString &strVersion,
                                                   const QString &strDescription, QWidget *pParent) const
{
    return messageOkCancel(
        mainWindowOr(pParent), Question,
        tr("<p>You are about to install a Quillstone extension pack. Extension packs complement the functionality of "
           "Quillstone and can contain system level software that could be potentially harmful to your system. "
           "Please review the description below and only proceed if you have obtained the extension pack from a "
           "trusted source.</p><p><table cellpadding=0 cellspacing=0><tr><td><b>Name:&nbsp;&nbsp;</b></td><td>%1"
           "</td></tr><tr><td><b>Version:&nbsp;&nbsp;</b></td><td>%2</td></tr><tr><td><b>Description:&nbsp;&nbsp;"
           "</b></td><td>%3</td></tr></table></p>")
            .arg(escaped(strName), escaped(strVersion), escaped(strDescription)),
        nullptr, tr("&Install"));
}

bool QuilProblemReporter::confirmReplacePackage(const QString &strName, const QString &strNewVersion,
                                                const QString &strOldVersion, const QString &strDescription,
                                                QWidget *pParent) const
{
    const QString strWarning =
        tr("Extension packs complement the functionality of Quillstone and can contain system level software that "
           "could be potentially harmful to your system. Please review the description below and only proceed if you "
           "have obtained the extension pack from a trusted source.");
    const int iCompare = RTStrVersionCompare(strNewVersion.toUtf8().constData(), strOldVersion.toUtf8().constData());
    QString strText;
    QString strOkText;
    if (iCompare > 0)
    {
        strOkText = tr("&Upgrade");
        strText = tr("<p>An older version of the extension pack is already installed, would you like to upgrade? "
                     "<p>%1</p><p><table cellpadding=0 cellspacing=0><tr><td><b>Name:&nbsp;&nbsp;</b></td><td>%2"
                     "</td></tr><tr><td><b>New Version:&nbsp;&nbsp;</b></td><td>%3</td></tr><tr><td><b>Current "
                     "Version:&nbsp;&nbsp;</b></td><td>%4</td></tr><tr><td><b>Description:&nbsp;&nbsp;</b></td><td>%5"
                     "</td></tr></table></p>")
                      .arg(strWarning, escaped(strName), escaped(strNewVersion), escaped(strOldVersion),
                           escaped(strDescription));
    }
    else if (iCompare < 0)
    {
        strOkText = tr("&Downgrade");
        strText = tr("<p>An newer version of the extension pack is already installed, would you like to downgrade? "
                     "<p>%1</p><p><table cellpadding=0 cellspacing=0><tr><td><b>Name:&nbsp;&nbsp;</b></td><td>%2"
                     "</td></tr><tr><td><b>New Version:&nbsp;&nbsp;</b></td><td>%3</td></tr><tr><td><b>Current "
                     "Version:&nbsp;&nbsp;</b></td><td>%4</td></tr><tr><td><b>Description:&nbsp;&nbsp;</b></td><td>%5"
                     "</td></tr></table></p>")
                      .arg(strWarning, escaped(strName), escaped(strNewVersion), escaped(strOldVersion),
                           escaped(strDescription));
    }
    else
    {
        strOkText = tr("&Reinstall");
        strText = tr("<p>The extension pack is already installed with the same version, would you like reinstall it? "
                     "<p>%1</p><p><table cellpadding=0 cellspacing=0><tr><td><b>Name:&nbsp;&nbsp;</b></td><td>%2"
                     "</td></tr><tr><td><b>Version:&nbsp;&nbsp;</b></td><td>%3</td></tr><tr><td><b>Description:"
                     "&nbsp;&nbsp;</b></td><td>%4</td></tr></table></p>")
                      .arg(strWarning, escaped(strName), escaped(strOldVersion), escaped(strDescription));
    }
    return messageOkCancel(mainWindowOr(pParent), Question, strText, nullptr, strOkText);
}

bool QuilProblemReporter::confirmRemovingPackage(const QString &strName, QWidget *pParent) const
{
    return messageOkCancel(mainWindowOr(pParent), Question,
                           tr("<p>You are about to remove the Quillstone extension pack <b>%1</b>.</p>"
                              "<p>Are you sure you want to proceed?</p>")
                               .arg(escaped(strName)),
                           nullptr, tr("&Remove"));
}

void QuilProblemReporter::sltRemindAboutUnsupportedUSB2(QString strExtPackName, QWidget *pParent)
{
    const QString strGuard("sltRemindAboutUnsupportedUSB2");
    if (isWarningShown(strGuard))
        return;
    markWarningShown(strGuard);
    message(pParent ? pParent : shownMachineWindow(), Warning,
            tr("<p>USB 2.0 is currently enabled for this virtual machine. However, this requires the "
               "<b><nobr>%1</nobr></b> to be installed.</p><p>Please install the Extension Pack from the Quillstone "
               "download site. After this you will be able to re-enable USB 2.0. It will be disabled in the meantime "
               "unless you cancel the current settings changes.</p>")
                .arg(escaped(strExtPackName)),
            nullptr);
    clearWarningShown(strGuard);
}
