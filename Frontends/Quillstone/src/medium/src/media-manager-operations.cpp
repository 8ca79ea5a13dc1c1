// The media manager's operations: new, add, copy, modify, remove (with the storage of a hard
// disk), release from machines and refresh. They change media and machines through the API and
// the global media list; the list's signals update the rows.
#include "media-item.h"

#include <medium/QuilMediaManagerDlg.h>
#include <medium/UIMediumTypeChangeDialog.h>
#include <wizards/UINewHDWizard.h>

#include <globals/QuilGlobal.h>
#include <globals/QuilMedium.h>
#include <messages/QuilProblemReporter.h>
#include <widgets/QIFileDialog.h>
#include <widgets/QILabel.h>
#include <widgets/QIMessageBox.h>

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTreeWidget>

// The rows are not touched here: the enumeration's start signal reaches mediumEnumStarted, which
// empties and refills the three lists. Besides the Refresh action, the event handler's machine and
// snapshot signals lead here.
void QuilMediaManagerDlg::refreshAll()
{
    QuilGlobal::instance().startEnumeratingMedia();
}

void QuilMediaManagerDlg::doNewMedium()
{
    if (currentKind() != QuilDefs::MediumType_HardDisk)
        return;
    UINewHDWizard wizard(this, QString(), QString(), 0);
    if (wizard.exec() != QDialog::Accepted)
        return;
    // findItemById gives null for a null id and for a disk without a row; the selection then stays
    // where it was.
    if (MediaItem *pItem = findItemById(mTwHD, wizard.hardDisk().GetId()))
        mTwHD->setCurrentItem(pItem);
}

void QuilMediaManagerDlg::doAddMedium()
{
    const QuilDefs::MediumType enmKind = currentKind();
    const MediaItem *pItem = toMediaItem(currentList()->currentItem());

    QString strFolder;
    // An inaccessible or not created medium gives no start folder, and a folder that no longer
    // exists is not used either. Both cases fall back to the home folder.
    if (pItem && pItem->state() != KMediumState_Inaccessible && pItem->state() != KMediumState_NotCreated)
        strFolder = QFileInfo(pItem->location().trimmed()).absolutePath();
    if (strFolder.isEmpty() || !QFileInfo(strFolder).isDir())
        strFolder = m_api.GetHomeFolder();

    QString strTitle, strNoun;
    QList<QPair<QString, QString>> formats;
    const QuilGlobal &global = QuilGlobal::instance();
    switch (enmKind)
    {
        case QuilDefs::MediumType_HardDisk:
            strTitle = tr("Select a hard disk image file");
            strNoun = tr("hard disk");
            formats = global.hardDiskFormatFilters();
            break;
        case QuilDefs::MediumType_DVD:
            strTitle = tr("Select a CD/DVD-ROM disk image file");
            strNoun = tr("CD/DVD-ROM disk");
            formats = global.dvdFormatFilters();
            break;
        case QuilDefs::MediumType_Floppy:
            strTitle = tr("Select a floppy disk image file");
            strNoun = tr("floppy disk");
            formats = global.floppyFormatFilters();
            break;
        default:
            return;
    }
    // A format pair of "VDI" and "*.vdi" becomes the entry "VDI (*.vdi)". The patterns are also
    // gathered for one leading entry that covers them together, such as "All hard disk images
    // (*.vdi *.vmdk)".
    QStringList entries, patterns;
    for (const auto &format : formats)
    {
        entries << QString("%1 (%2)").arg(format.first, format.second);
        patterns << format.second;
    }
    if (!formats.isEmpty())
        entries.prepend(tr("All %1 images (%2)").arg(strNoun, patterns.join(" ").trimmed()));
    entries << tr("All files (*)");

    const QStringList files =
        QIFileDialog::getOpenFileNames(strFolder, entries.join(";;").trimmed(), this, strTitle, nullptr, true);
    // A cancelled dialog gives an empty list and nothing happens. A file that cannot be opened is
    // reported by openAndAddMedium, and the loop goes on with the next one.
    for (const QString &strFile : files)
    {
        const QString strLocation = QDir::toNativeSeparators(strFile);
        if (!strLocation.isEmpty())
            openAndAddMedium(strLocation, enmKind);
    }
}

// Shared by the Add dialog and by dropped files. The row is not made here: on success the medium
// goes to the global list, whose mediumAdded signal makes the row and, when no enumeration is
// running, selects it.
void QuilMediaManagerDlg::openAndAddMedium(const QString &strLocation, QuilDefs::MediumType enmKind)
{
    if (strLocation.isEmpty() || listForKind(enmKind) == nullptr)
        return;
    const CMedium medium = m_api.OpenMedium(strLocation, QuilGlobal::toDeviceType(enmKind), KAccessMode_ReadWrite, FALSE);
    // succeeded() tells about the last call made through m_api, so no other call through it may
    // come between OpenMedium and this test.
    if (m_api.succeeded())
        QuilGlobal::instance().addMedium(QuilMedium(medium, enmKind, KMediumState_Created));
    else
        msgCenter().cannotOpenMedium(this, m_api, enmKind, strLocation);
}

void QuilMediaManagerDlg::doCopyMedium()
{
    const MediaItem *pItem = toMediaItem(currentList()->currentItem());
    if (!pItem)
        return;
    // baseName stops at the first dot: "disk.old.vdi" gives "disk" and the proposed name
    // "disk_copy".
    const QFileInfo location(pItem->location());
    const QString strName = QCoreApplication::translate("UINewHDWizard", "%1_copy", "copied virtual disk name")
                                .arg(location.baseName());
    UINewHDWizard wizard(this, strName, location.absolutePath(), 0, pItem->medium().medium());
    wizard.exec(); /* the copy is closed again: the media list gains nothing */
}

void QuilMediaManagerDlg::doModifyMedium()
{
    MediaItem *pItem = toMediaItem(currentList()->currentItem());
    if (!pItem)
        return;
    // The dialog is a child of this window and exec runs an event loop. If the dialog is destroyed
    // with its parent meanwhile, the guarded pointer is null, and deleting null does nothing.
    QPointer<UIMediumTypeChangeDialog> pDialog = new UIMediumTypeChangeDialog(this, pItem->id());
    const int iResult = pDialog->exec();
    delete pDialog;
    if (iResult != QDialog::Accepted)
        return;
    // Rereading rebuilds the row's icon and texts but does not run processCurrentChanged, so the
    // type pane is written separately.
    pItem->rereadMedium();
    m_pTypePane->setText(pItem->type());
}

void QuilMediaManagerDlg::doRemoveMedium()
{
    MediaItem *pItem = toMediaItem(currentList()->currentItem());
    if (!pItem || pItem->id().isNull())
        return;
    // Copies, since the row may not last: the dialogs below run event loops in which a refill can
    // replace the rows, and removeMedium at the end leads to mediumRemoved, which deletes this
    // one.
    const QuilMedium medium = pItem->medium();
    const QuilDefs::MediumType enmKind = pItem->kind();
    QuilProblemReporter &reporter = msgCenter();
    if (!reporter.confirmRemoveMedium(this, medium))
        return;

    COMCallResult result;
    switch (enmKind)
    {
        case QuilDefs::MediumType_HardDisk:
        {
            CMedium hardDisk = medium.medium();
            bool fDeleteStorage = false;
            // The state is tested first so that an inaccessible disk is not asked for its format.
            // A disk whose format lacks the file capability skips the question and is merely
            // closed.
            if (medium.state() != KMediumState_Inaccessible &&
                (hardDisk.GetMediumFormat().GetCapabilities() & KMediumFormatCapabilities_File))
            {
                // Cancel ends the removal with nothing changed, Yes deletes the storage before the
                // disk is closed, and another answer closes the disk but keeps its storage.
                const int iAnswer = reporter.confirmDeleteHardDiskStorage(this, medium.location());
                if (iAnswer == QIMessageBox::Cancel)
                    return;
                fDeleteStorage = iAnswer == QIMessageBox::Yes;
            }
            if (fDeleteStorage)
            {
                CProgress progress = hardDisk.DeleteStorage();
                if (hardDisk.succeeded())
                {
                    reporter.showModalProgressDialog(progress, windowTitle(), ":/progress_media_delete_90px.png",
                                                     this, true, 2000);
                    // A progress object without an interface counts as a failure too. Returning
                    // here skips Close and leaves the row in place.
                    if (!progress.hasInterface() || progress.GetResultCode() != 0)
                    {
                        reporter.cannotDeleteHardDiskStorage(this, hardDisk, progress);
                        return;
                    }
                }
            }
            hardDisk.Close();
            result = COMCallResult(hardDisk);
            break;
        }
        case QuilDefs::MediumType_DVD:
        case QuilDefs::MediumType_Floppy:
        {
            const CMedium image = medium.medium();
            image.Close();
            result = COMCallResult(image);
            break;
        }
        default:
            return;
    }
    if (result.isFailed())
        reporter.cannotCloseMedium(this, medium, result);
    else
        QuilGlobal::instance().removeMedium(enmKind, medium.id());
}

void QuilMediaManagerDlg::doReleaseMedium()
{
    MediaItem *pItem = toMediaItem(currentList()->currentItem());
    if (!pItem || pItem->id().isNull())
        return;
    // The usage is read again before anything is decided, as machines may have changed since the
    // row was filled.
    pItem->rereadMedium();
    const QuilMedium medium = pItem->medium();
    const QStringList machineIds = medium.currentStateMachineIds();

    QStringList names;
    for (const QString &strId : machineIds)
    {
        const CMachine machine = m_api.FindMachine(strId);
        if (m_api.succeeded())
            names << machine.GetName();
    }
    /* A machine that cannot change now (saved, running) leaves the action disabled instead of a
       question whose answer would fail. */
    if (machineIds.isEmpty() || !machinesAllowRelease(medium))
    {
        processCurrentChanged(pItem);
        return;
    }
    if (names.isEmpty())
        return;
    if (!msgCenter().confirmReleaseMedium(this, medium, names.join(", ")))
        return;

    // The first failure ends the loop, but machines handled before it stay released. The medium is
    // therefore read again in either case, and updateMedium passes the new usage on to the row.
    for (const QString &strId : machineIds)
        if (!releaseMediumFrom(medium, strId))
            break;

    QuilMedium reread = medium;
    reread.refresh();
    QuilGlobal::instance().updateMedium(reread);
}

bool QuilMediaManagerDlg::machinesAllowRelease(const QuilMedium &medium)
{
    for (const QString &strId : medium.currentStateMachineIds())
    {
        const CMachine machine = m_api.FindMachine(strId);
        // A machine that cannot be found does not stand in the way of a release. A medium without
        // machines gives true, since the loop has nothing to test.
        if (!m_api.succeeded())
            continue;
        const KMachineState enmState = machine.GetState();
        // The range test relies on the order of the enumeration's values: FirstOnline to
        // LastTransient inclusive refuse the release, and Saved is tested on its own.
        if (enmState == KMachineState_Saved
            || (enmState >= KMachineState_FirstOnline && enmState <= KMachineState_LastTransient))
            return false;
    }
    return true;
}

bool QuilMediaManagerDlg::releaseMediumFrom(const QuilMedium &medium, const QString &strMachineId)
{
    CSession session = QuilGlobal::instance().openSession(strMachineId);
    if (!session.hasInterface())
        return false;
    // From here on there is no return before the end, so the session is unlocked after success and
    // failure alike.
    CMachine machine = session.GetMachine();
    bool fOk = true;
    const QuilDefs::MediumType enmKind = medium.type();
    switch (enmKind)
    {
        case QuilDefs::MediumType_HardDisk:
            for (const CMediumAttachment &attachment : machine.GetMediumAttachments())
            {
                if (attachment.GetType() != KDeviceType_HardDisk || attachment.GetMedium().GetId() != medium.id())
                    continue;
                const QString strController = attachment.GetController();
                const LONG iPort = attachment.GetPort();
                const LONG iDevice = attachment.GetDevice();
                machine.DetachDevice(strController, iPort, iDevice);
                if (!machine.succeeded())
                {
                    const CMachine failed = machine; /* the detach's error, before the lookup below */
                    const CStorageController controller = machine.GetStorageControllerByName(strController);
                    msgCenter().cannotDetachDevice(this, failed, enmKind, medium.location(),
                                                   StorageSlot(controller.GetBus(), iPort, iDevice));
                    fOk = false;
                    break;
                }
            }
            break;
        case QuilDefs::MediumType_DVD:
        case QuilDefs::MediumType_Floppy:
        {
            const KDeviceType enmDevice = QuilGlobal::toDeviceType(enmKind);
            for (const CMediumAttachment &attachment : machine.GetMediumAttachments())
            {
                if (attachment.GetType() != enmDevice)
                    continue;
                const CMedium attached = attachment.GetMedium();
                // An empty drive has no medium to ask for an id and gets a null string instead.
                const QString strAttachedId = attached.hasInterface() ? attached.GetId() : QString();
                if (QuilGlobal::instance().findMedium(strAttachedId).id() != medium.id())
                    continue;
                // A CMedium without an interface takes the medium out; unlike in the hard disk
                // branch, the drive itself is not detached.
                machine.MountMedium(attachment.GetController(), attachment.GetPort(), attachment.GetDevice(),
                                    CMedium(), FALSE);
                if (!machine.succeeded())
                {
                    msgCenter().cannotRemountMedium(this, machine, medium, false, false);
                    fOk = false;
                    break;
                }
            }
            break;
        }
        default:
            fOk = false;
            break;
    }
    // The settings are saved after the attachments were handled without an error; a failed detach
    // or unmount leaves them unsaved.
    if (fOk)
    {
        machine.SaveSettings();
        if (!machine.succeeded())
        {
            msgCenter().cannotSaveMachineSettings(machine, this);
            fOk = false;
        }
    }
    session.UnlockMachine();
    return fOk;
}
