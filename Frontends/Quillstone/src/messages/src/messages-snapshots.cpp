// Messages about snapshots: failures to take, restore or delete one, and the questions before
// a restore or a deletion. Snapshot names are escaped.
#include <messages/QuilProblemReporter.h>

#include <widgets/QIMessageBox.h>

#include "catalogue.h"

using quilmsg::escaped;

namespace {

const char *const g_pszSnapshotNotTaken =
    QT_TRANSLATE_NOOP("QuilProblemReporter", "Failed to create a snapshot of the virtual machine <b>%1</b>.");
const char *const g_pszSnapshotNotRestored = QT_TRANSLATE_NOOP(
    "QuilProblemReporter", "Failed to restore the snapshot <b>%1</b> of the virtual machine <b>%2</b>.");
const char *const g_pszSnapshotNotDeleted = QT_TRANSLATE_NOOP(
    "QuilProblemReporter", "Failed to delete the snapshot <b>%1</b> of the virtual machine <b>%2</b>.");

} // namespace

void QuilProblemReporter::cannotTakeSnapshot(const CConsole &console) const
{
    quilmsg::showConsoleFailure(shownMainWindow(), g_pszSnapshotNotTaken, console);
}

void QuilProblemReporter::cannotTakeSnapshot(const CProgress &progress) const
{
    quilmsg::showProgressFailure(shownMainWindow(), g_pszSnapshotNotTaken, progress);
}

void QuilProblemReporter::cannotRestoreSnapshot(const CConsole &console, const QString &strSnapshotName) const
{
    quilmsg::showConsoleFailure(shownMainWindow(), g_pszSnapshotNotRestored, console, {strSnapshotName});
}

void QuilProblemReporter::cannotRestoreSnapshot(const CProgress &progress, const QString &strSnapshotName) const
{
    quilmsg::showProgressFailure(shownMainWindow(), g_pszSnapshotNotRestored, progress, {strSnapshotName});
}

void QuilProblemReporter::cannotDeleteSnapshot(const CConsole &console, const QString &strSnapshotName) const
{
    quilmsg::showConsoleFailure(shownMainWindow(), g_pszSnapshotNotDeleted, console, {strSnapshotName});
}

void QuilProblemReporter::cannotDeleteSnapshot(const CProgress &progress, const QString &strSnapshotName) const
{
    quilmsg::showProgressFailure(shownMainWindow(), g_pszSnapshotNotDeleted, progress, {strSnapshotName});
}

int QuilProblemReporter::askAboutSnapshotRestoring(const QString &strSnapshotName, bool fAlsoCreateNewSnapshot) const
{
    if (fAlsoCreateNewSnapshot)
        return messageWithOption(shownMainWindow(), Question,
                                 tr("<p>You are about to restore snapshot <b>%1</b>.</p><p>You can create a snapshot "
                                    "of the current state of the virtual machine first by checking the box below; if "
                                    "you do not do this the current state will be permanently lost. Do you wish to "
                                    "proceed?</p>")
                                     .arg(escaped(strSnapshotName)),
                                 tr("Create a snapshot of the current machine state"), true, QString(),
                                 QIMessageBox::Ok, QIMessageBox::Cancel, 0, tr("Restore"), tr("Cancel"));
    return message(shownMainWindow(), Question,
                   tr("<p>Are you sure you want to restore snapshot <b>%1</b>?</p>").arg(escaped(strSnapshotName)),
                   nullptr, QIMessageBox::Ok, QIMessageBox::Cancel, 0, tr("Restore"), tr("Cancel"));
}

bool QuilProblemReporter::askAboutSnapshotDeleting(const QString &strSnapshotName) const
{
    return messageOkCancel(shownMainWindow(), Question,
                           tr("<p>Deleting the snapshot will cause the state information saved in it to be lost, and "
                              "disk data spread over several image files that Quillstone has created together with "
                              "the snapshot will be merged into one file. This can be a lengthy process, and the "
                              "information in the snapshot cannot be recovered.</p></p>Are you sure you want to delete "
                              "the selected snapshot <b>%1</b>?</p>")
                               .arg(escaped(strSnapshotName)),
                           nullptr, tr("Delete"), tr("Cancel"));
}
