// Messages around what the program fetches from the internet: the new-version check, the
// integration CD image and the user manual, before and after their downloads.
#include <messages/QuilProblemReporter.h>

#include <messages/product-sites.h>

#include <widgets/QIMessageBox.h>

#include "catalogue.h"

using quilmsg::escaped;

void QuilProblemReporter::cannotDownloadGuestAdditions(const QString &strSource, const QString &strReason) const
{
    message(shownMachineWindow(), Error,
            tr("<p>Failed to download the Quillstone Guest Software CD image from <nobr><a href=\"%1\">%2</a>."
               "</nobr></p><p>%3</p>")
                .arg(escaped(strSource), escaped(strSource), escaped(strReason)),
            nullptr);
}

void QuilProblemReporter::cannotInsertGuestAdditions(const QString &strMachineName) const
{
    message(shownMachineWindow(), Error,
            tr("<p>Could not insert the Quillstone Guest Software installer CD image into the virtual machine "
               "<b>%1</b>, as the machine has no CD/DVD-ROM drives. Please add a drive using the storage page of the "
               "virtual machine settings dialog.</p>")
                .arg(escaped(strMachineName)),
            nullptr);
}

void QuilProblemReporter::cannotDownloadUserManual(const QString &strSource, const QString &strReason) const
{
    message(shownMainWindow(), Error,
            tr("<p>Failed to download the Quillstone User Manual from <nobr><a href=\"%1\">%2</a>.</nobr></p>"
               "<p>%3</p>")
                .arg(escaped(strSource), escaped(strSource), escaped(strReason)),
            nullptr);
}

void QuilProblemReporter::notifyAboutUserManualSaved(const QString &strSource, const QString &strTarget) const
{
    message(shownMainWindow(), Warning,
            tr("<p>The Quillstone User Manual has been successfully downloaded from <nobr><a href=\"%1\">%2</a></nobr> "
               "and saved locally as <nobr><b>%3</b>.</nobr></p>")
                .arg(escaped(strSource), escaped(strSource), escaped(strTarget)),
            nullptr);
}

void QuilProblemReporter::cannotSaveUserManual(const QString &strSource, const QString &strTarget) const
{
    message(shownMainWindow(), Error,
            tr("<p>The Quillstone User Manual has been successfully downloaded from <nobr><a href=\"%1\">%2</a></nobr> "
               "but can't be saved locally as <nobr><b>%3</b>.</nobr></p><p>Please choose another location for that "
               "file.</p>")
                .arg(escaped(strSource), escaped(strSource), escaped(strTarget)),
            nullptr);
}

void QuilProblemReporter::showUpdateSuccess(QWidget *pParent, const QString &strVersion, const QString &strLink) const
{
    message(pParent, Info,
            tr("<p>A new version of Quillstone has been released! Version <b>%1</b> is available at "
               "<a href=\"" QUIL_PRODUCT_SITE "\">" QUIL_PRODUCT_SITE_HOST "</a>.</p>"
               "<p>You can download this version using the link:</p><p><a href=%2>%3</a></p>")
                .arg(escaped(strVersion), escaped(strLink), escaped(strLink)),
            nullptr);
}

void QuilProblemReporter::showUpdateFailure(QWidget *pParent, const QString &strReason) const
{
    message(pParent, Error,
            tr("<p>Unable to obtain the new version information due to the following error:</p><p><b>%1</b></p>")
                .arg(escaped(strReason)),
            nullptr);
}

void QuilProblemReporter::cannotReadProxyPassword(const QString &strReason) const
{
    message(shownMainWindow(), Warning,
            tr("<p>The password of the network proxy stored in the proxy settings cannot be read back:</p>"
               "<p><b>%1</b></p><p>Requests go to the proxy without a password until it is entered again on the "
               "Proxy page of the global preferences.</p>")
                .arg(escaped(strReason)),
            nullptr);
}

void QuilProblemReporter::showUpdateNotFound(QWidget *pParent) const
{
    message(pParent, Info, tr("You are already running the most recent version of Quillstone."), nullptr);
}

int QuilProblemReporter::cannotFindGuestAdditions(const QString &strSrc1, const QString &strSrc2) const
{
    return message(shownMachineWindow(), Question,
                   tr("<p>Could not find the Quillstone Guest Software CD image file <nobr><b>%1</b></nobr> or "
                      "<nobr><b>%2</b>.</nobr></p><p>Do you wish to download this CD image from the Internet?</p>")
                       .arg(escaped(strSrc1), escaped(strSrc2)),
                   nullptr, QIMessageBox::Yes | QIMessageBox::Default, QIMessageBox::No | QIMessageBox::Escape);
}

bool QuilProblemReporter::confirmDownloadAdditions(const QString &strUrl, ulong uSize) const
{
    return messageOkCancel(shownMachineWindow(), Question,
                           tr("<p>Are you sure you want to download the Quillstone Guest Software CD image from "
                              "<nobr><a href=\"%1\">%2</a></nobr> (size %3 bytes)?</p>")
                               .arg(escaped(strUrl), escaped(strUrl), QString::number(uSize)),
                           nullptr, tr("Download", "additions"));
}

bool QuilProblemReporter::confirmMountAdditions(const QString &strUrl, const QString &strSrc) const
{
    return messageOkCancel(shownMachineWindow(), Question,
                           tr("<p>The Quillstone Guest Software CD image has been successfully downloaded from "
                              "<nobr><a href=\"%1\">%2</a></nobr> and saved locally as <nobr><b>%3</b>.</nobr></p>"
                              "<p>Do you wish to register this CD image and mount it on the virtual CD/DVD drive?</p>")
                               .arg(escaped(strUrl), escaped(strUrl), escaped(strSrc)),
                           nullptr, tr("Mount", "additions"));
}

bool QuilProblemReporter::cannotFindUserManual(const QString &strMissedFile) const
{
    return messageOkCancel(shownMainWindow(), Question,
                           tr("<p>Could not find the Quillstone User Manual <nobr><b>%1</b>.</nobr></p>"
                              "<p>Do you wish to download this file from the Internet?</p>")
                               .arg(escaped(strMissedFile)),
                           nullptr, tr("Download", "additions"));
}

void QuilProblemReporter::cannotShowUserManual(const QString &strMissedFile) const
{
    message(shownMainWindow(), Info,
            tr("<p>There is no Quillstone User Manual to show: none is installed (<nobr><b>%1</b></nobr>), and the "
               "download site publishes none. A site of your own that holds one is used when QUIL_DOWNLOAD_URL names "
               "it.</p><p>The user's guide is the README.md file of the Quillstone source folder.</p>")
                .arg(escaped(strMissedFile)),
            nullptr);
}

bool QuilProblemReporter::confirmUserManualDownload(const QString &strUrl, ulong uSize) const
{
    return messageOkCancel(shownMainWindow(), Question,
                           tr("<p>Are you sure you want to download the Quillstone User Manual from "
                              "<nobr><a href=\"%1\">%2</a></nobr> (size %3 bytes)?</p>")
                               .arg(escaped(strUrl), escaped(strUrl), QString::number(uSize)),
                           nullptr, tr("Download", "additions"));
}
