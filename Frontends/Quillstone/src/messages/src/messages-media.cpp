// Messages about virtual media: type changes, creating, deleting, opening and closing
// storage, accessibility; attaching, detaching and remounting media; and the questions of the
// media manager and the storage page.
#include <messages/QuilProblemReporter.h>

#include <widgets/QIMessageBox.h>

#include <globals/QuilMedium.h>

#include <manager/QuilSelectorWnd.h>

#include "catalogue.h"

#include <QApplication>
#include <QPair>

using quilmsg::escaped;

namespace {

/** Notes the details of the wrapper when it holds no object or its last call failed. */
template <class Wrapper>
bool takeMediaFailure(const Wrapper &wrapper, QString &strDetails)
{
    if (wrapper.succeeded())
        return false;
    strDetails = QuilProblemReporter::formatErrorInfo(wrapper);
    return true;
}

/** The earliest of the calls that went wrong, else the operation's own error. */
template <class... Wrappers>
QString firstMediaFailure(const CProgress &progress, const Wrappers &...wrappers)
{
    QString strDetails;
    if (!(takeMediaFailure(wrappers, strDetails) || ...) && !takeMediaFailure(progress, strDetails))
        strDetails = QuilProblemReporter::formatErrorInfo(progress.GetErrorInfo());
    return strDetails;
}

/**
 * The text and details of a failed attach or detach: the text of the medium's kind (none for
 * another kind) with the location, the slot's name and the machine's; the machine's last error.
 */
QPair<QString, QString> attachmentFailure(const CMachine &machine, QuilDefs::MediumType type,
                                          const QString &strLocation, const StorageSlot &storageSlot,
                                          const char *pszHardDisk, const char *pszDVD, const char *pszFloppy)
{
    // The details first: reading the name below is a call of its own.
    const QString strDetails = QuilProblemReporter::formatErrorInfo(machine);
    const char *pszText = type == QuilDefs::MediumType_HardDisk ? pszHardDisk
                        : type == QuilDefs::MediumType_DVD      ? pszDVD
                        : type == QuilDefs::MediumType_Floppy   ? pszFloppy
                                                                : nullptr;
    if (!pszText)
        return {QString(), strDetails};
    return {QuilProblemReporter::tr(pszText).arg(escaped(strLocation),
                                                 escaped(QuilGlobal::instance().toString(storageSlot)),
                                                 escaped(machine.GetName())),
            strDetails};
}

/** The storage page's question when a drive is added: two choices, or Cancel (the default) to add none. */
int askAddingDrive(const QuilProblemReporter &reporter, QWidget *pParent, const QString &strText,
                   const QString &strYesText, const QString &strNoText)
{
    return reporter.message(pParent, QuilProblemReporter::Question, strText, nullptr, QIMessageBox::Yes,
                            QIMessageBox::No, QIMessageBox::Cancel | QIMessageBox::Default | QIMessageBox::Escape,
                            strYesText, strNoText);
}

} // namespace

void QuilProblemReporter::cannotChangeMediumType(QWidget *pParent, const CMedium &medium, KMediumType enmOldType,
                                                 KMediumType enmNewType) const
{
    const QuilGlobal &global = QuilGlobal::instance();
    message(mainWindowOr(pParent), Error,
            tr("<p>Error changing medium type from <b>%1</b> to <b>%2</b>.</p>")
                .arg(global.toString(enmOldType), global.toString(enmNewType)),
            formatErrorInfo(medium));
}

void QuilProblemReporter::cannotOverwriteHardDiskStorage(QWidget *pParent, const QString &strLocation) const
{
    message(pParent, Info,
            tr("<p>The hard disk storage unit at location <b>%1</b> already exists. You cannot create a new virtual "
               "hard disk that uses this location because it can be already used by another virtual hard disk.</p>"
               "<p>Please specify a different location.</p>")
                .arg(escaped(strLocation)),
            nullptr);
}

void QuilProblemReporter::cannotDeleteHardDiskStorage(QWidget *pParent, const CMedium &medium,
                                                      const CProgress &progress) const
{
    const QString strDetails = firstMediaFailure(progress, medium);
    message(pParent, Error,
            tr("Failed to delete the storage unit of the hard disk <b>%1</b>.").arg(escaped(medium.GetLocation())),
            strDetails);
}

void QuilProblemReporter::cannotCreateHardDiskStorage(QWidget *pParent, const CQuillstone &root,
                                                      const QString &strLocation, const CMedium &medium,
                                                      const CProgress &progress) const
{
    if (cutByServerEnd(progress) || cutByServerEnd(medium) || cutByServerEnd(root))
        return;
    message(pParent, Error,
            tr("Failed to create the hard disk storage <nobr><b>%1</b>.</nobr>").arg(escaped(strLocation)),
            firstMediaFailure(progress, root, medium));
}

void QuilProblemReporter::cannotDetachDevice(QWidget *pParent, const CMachine &machine, QuilDefs::MediumType type,
                                             const QString &strLocation, const StorageSlot &storageSlot) const
{
    const QPair<QString, QString> failure = attachmentFailure(
        machine, type, strLocation, storageSlot,
        QT_TRANSLATE_NOOP("QuilProblemReporter", "Failed to detach the hard disk (<nobr><b>%1</b></nobr>) from the "
                                                 "slot <i>%2</i> of the machine <b>%3</b>."),
        QT_TRANSLATE_NOOP("QuilProblemReporter", "Failed to detach the CD/DVD device (<nobr><b>%1</b></nobr>) from "
                                                 "the slot <i>%2</i> of the machine <b>%3</b>."),
        QT_TRANSLATE_NOOP("QuilProblemReporter", "Failed to detach the floppy device (<nobr><b>%1</b></nobr>) from "
                                                 "the slot <i>%2</i> of the machine <b>%3</b>."));
    message(mainWindowOr(pParent), Error, failure.first, failure.second);
}

void QuilProblemReporter::cannotOpenMedium(QWidget *pParent, const CQuillstone &root, QuilDefs::MediumType type,
                                           const QString &strLocation) const
{
    message(mainWindowOr(pParent), Error,
            tr("Failed to open the %1 <nobr><b>%2</b></nobr>.").arg(mediumKindText(type, false), escaped(strLocation)),
            formatErrorInfo(root));
}

void QuilProblemReporter::cannotCloseMedium(QWidget *pParent, const QuilMedium &medium, const COMCallResult &rc) const
{
    message(pParent, Error,
            tr("Failed to close the %1 <nobr><b>%2</b></nobr>.")
                .arg(mediumKindText(medium.type(), false), escaped(medium.location())),
            formatErrorInfo(rc));
}

void QuilProblemReporter::cannotDetermineMediumAccessibility(const QuilMedium &medium) const
{
    message(QApplication::activeWindow(), Error,
            tr("Failed to determine the accessibility state of the medium <nobr><b>%1</b></nobr>.")
                .arg(escaped(medium.location())),
            formatErrorInfo(medium.result()));
}

void QuilProblemReporter::sltCannotAttachDevice(CMachine machine, QuilDefs::MediumType type, QString strLocation,
                                                StorageSlot storageSlot, QWidget *pParent)
{
    const QPair<QString, QString> failure = attachmentFailure(
        machine, type, strLocation, storageSlot,
        QT_TRANSLATE_NOOP("QuilProblemReporter", "Failed to attach the hard disk (<nobr><b>%1</b></nobr>) to the "
                                                 "slot <i>%2</i> of the machine <b>%3</b>."),
        QT_TRANSLATE_NOOP("QuilProblemReporter", "Failed to attach the CD/DVD device (<nobr><b>%1</b></nobr>) to "
                                                 "the slot <i>%2</i> of the machine <b>%3</b>."),
        QT_TRANSLATE_NOOP("QuilProblemReporter", "Failed to attach the floppy device (<nobr><b>%1</b></nobr>) to "
                                                 "the slot <i>%2</i> of the machine <b>%3</b>."));
    message(mainWindowOr(pParent), Error, failure.first, failure.second);
}

int QuilProblemReporter::cannotRemountMedium(QWidget *pParent, const CMachine &machine, const QuilMedium &medium,
                                             bool fMount, bool fRetry) const
{
    const QString strDetails = formatErrorInfo(machine);
    QString strText = fMount ? tr("Unable to mount the %1 <nobr><b>%2</b></nobr> on the machine <b>%3</b>.")
                             : tr("Unable to unmount the %1 <nobr><b>%2</b></nobr> from the machine <b>%3</b>.");
    if (fRetry)
        strText += fMount ? tr(" Would you like to force mounting of this medium?")
                          : tr(" Would you like to force unmounting of this medium?");
    strText = strText.arg(mediumKindText(medium.type(), medium.isHostDrive()),
                          escaped(medium.isHostDrive() ? medium.name() : medium.location()),
                          escaped(machine.GetName()));
    if (!fRetry)
        return message(mainWindowOr(pParent), Error, strText, strDetails);
    // The same label for both directions.
    return messageOkCancel(mainWindowOr(pParent), Question, strText, strDetails, nullptr, tr("Force Unmount"))
        ? 1
        : 0;
}

bool QuilProblemReporter::confirmReleaseMedium(QWidget *pParent, const QuilMedium &medium,
                                               const QString &strUsage) const
{
    return messageOkCancel(pParent, Question,
                           tr("<p>Are you sure you want to release the %1 <nobr><b>%2</b></nobr>?</p>"
                              "<p>This will detach it from the following virtual machine(s): <b>%3</b>.</p>")
                               .arg(mediumKindText(medium.type(), false), escaped(medium.location()),
                                    escaped(strUsage)),
                           nullptr, tr("Release", "detach medium"));
}

bool QuilProblemReporter::confirmRemoveMedium(QWidget *pParent, const QuilMedium &medium) const
{
    QString strText =
        tr("<p>Are you sure you want to remove the %1 <nobr><b>%2</b></nobr> from the list of known media?</p>")
            .arg(mediumKindText(medium.type(), false), escaped(medium.location()));
    if (medium.type() == QuilDefs::MediumType_HardDisk
        && (medium.medium().GetMediumFormat().GetCapabilities() & KMediumFormatCapabilities_File))
    {
        if (medium.state() == KMediumState_Inaccessible)
            strText += tr("Note that as this hard disk is inaccessible its storage unit cannot be deleted right now.");
        else
            strText += tr("The next dialog will let you choose whether you also want to delete the storage unit of "
                          "this hard disk or keep it for later usage.");
    }
    else
        strText += tr("<p>Note that the storage unit of this medium will not be deleted and that it will be possible "
                      "to use it later again.</p>");
    return messageOkCancel(pParent, Question, strText, "confirmRemoveMedium", tr("Remove", "medium"));
}

int QuilProblemReporter::confirmDeleteHardDiskStorage(QWidget *pParent, const QString &strLocation) const
{
    return message(pParent, Question,
                   tr("<p>Do you want to delete the storage unit of the hard disk <nobr><b>%1</b></nobr>?</p>"
                      "<p>If you select <b>Delete</b> then the specified storage unit will be permanently deleted. "
                      "This operation <b>cannot be undone</b>.</p>"
                      "<p>If you select <b>Keep</b> then the hard disk will be only removed from the list of known "
                      "hard disks, but the storage unit will be left untouched which makes it possible to add this "
                      "hard disk to the list later again.</p>")
                       .arg(escaped(strLocation)),
                   nullptr, QIMessageBox::Yes, QIMessageBox::No | QIMessageBox::Default,
                   QIMessageBox::Cancel | QIMessageBox::Escape, tr("Delete", "hard disk storage"),
                   tr("Keep", "hard disk storage"));
}

int QuilProblemReporter::confirmAddingHardDisk(QWidget *pParent, const QString &strControllerName) const
{
    return askAddingDrive(*this, pParent,
                          tr("<p>You are about to add a virtual hard disk to controller <b>%1</b>.</p><p>Would you "
                             "like to create a new, empty file to hold the disk contents or select an existing "
                             "one?</p>")
                              .arg(escaped(strControllerName)),
                          tr("Create &new disk", "add attachment routine"),
                          tr("&Choose existing disk", "add attachment routine"));
}

int QuilProblemReporter::confirmAddingDVD(QWidget *pParent, const QString &strControllerName) const
{
    return askAddingDrive(*this, pParent,
                          tr("<p>You are about to add a new CD/DVD drive to controller <b>%1</b>.</p><p>Would you "
                             "like to choose a virtual CD/DVD disk to put in the drive or to leave it empty for "
                             "now?</p>")
                              .arg(escaped(strControllerName)),
                          tr("&Choose disk", "add attachment routine"), tr("Leave &empty", "add attachment routine"));
}

int QuilProblemReporter::confirmAddingFloppy(QWidget *pParent, const QString &strControllerName) const
{
    return askAddingDrive(*this, pParent,
                          tr("<p>You are about to add a new floppy drive to controller <b>%1</b>.</p><p>Would you "
                             "like to choose a virtual floppy disk to put in the drive or to leave it empty for "
                             "now?</p>")
                              .arg(escaped(strControllerName)),
                          tr("&Choose disk", "add attachment routine"), tr("Leave &empty", "add attachment routine"));
}

bool QuilProblemReporter::confirmRemovingOfLastDVDDevice() const
{
    return messageOkCancel(QApplication::activeWindow(), Info,
                           tr("<p>Are you sure you want to delete the CD/DVD-ROM device?</p>"
                              "<p>You will not be able to mount any CDs or ISO images or install the Guest Software "
                              "without it!</p>"),
                           nullptr, tr("&Remove", "medium"));
}

bool QuilProblemReporter::remindAboutInaccessibleMedia() const
{
    const int iResult =
        message(&QuilGlobal::instance().selectorWnd(), Warning,
                tr("<p>One or more virtual hard disks, CD/DVD or floppy media are not currently accessible. As a "
                   "result, you will not be able to operate virtual machines that use these media until they become "
                   "accessible later.</p><p>Press <b>Check</b> to open the Virtual Media Manager window and see what "
                   "media are inaccessible, or press <b>Ignore</b> to ignore this message.</p>"),
                "remindAboutInaccessibleMedia", QIMessageBox::Ok | QIMessageBox::Default,
                QIMessageBox::Ignore | QIMessageBox::Escape, 0,
                tr("Check", "inaccessible media message box"));
    // A suppressed reminder carries AutoConfirmed and so opens nothing.
    return iResult == QIMessageBox::Ok;
}
