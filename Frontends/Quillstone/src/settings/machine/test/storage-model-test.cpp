// The storage tree model, its delegate, the icon pool and the medium id holder: the tree's
// shape, the roles by item kind and dialog type, slots and sorting, port counts, the texts of
// attachments, and the add buttons the delegate paints on a selected controller.
#include "storage-test.h"

#include <settings/machine/PixmapPool.h>
#include <settings/machine/StorageDelegate.h>
#include <settings/machine/UIMediumIDHolder.h>

#include <globals/QuilMedium.h>

#include <QImage>
#include <QSignalSpy>
#include <QTreeView>

#include <gtest/gtest.h>

namespace storagemodeltest {

using namespace storagetest;

// Drives the storage tree model through its roles, with a real tree view and delegate attached,
// and checks what the model answers and what is painted. Each test starts with an empty offline
// model, adds controllers and attachments through the small helpers, then reads the results back
// by index. Items are addressed by index when reading but by id when attaching or removing, so
// idOf() links the two. A model tester in fatal mode watches every insertion, removal and move
// along the way. The last test needs no fixture and covers the shared icon pool and the medium id
// holder.
class StorageModelTest : public StorageSettingsTest
{
protected:
    void SetUp() override
    {
        StorageSettingsTest::SetUp();
        // The view is the parent and deletes the model, so the fixture never does. The delegate is
        // handed over in the same way.
        m_pModel = new StorageModel(&m_view);
        // Fatal mode aborts the run as soon as the model breaks the item model contract, for
        // example by changing its row count without the matching signals. The tester is a child of
        // the model and goes with it.
        m_pTester = new QAbstractItemModelTester(m_pModel, QAbstractItemModelTester::FailureReportingMode::Fatal,
                                                 m_pModel);
        m_view.setModel(m_pModel);
        m_view.setItemDelegate(new StorageDelegate(&m_view));
        // Has to follow setModel(), which resets the view's root index. With the root item as the
        // view's root, the controllers become the top visible rows.
        m_view.setRootIndex(m_pModel->rootIndex());
        // Adding is only offered offline, as AddingFollowsDialogTypeAndLimits shows, so the tests
        // start from this type.
        m_pModel->setDialogType(SettingsDialogType_Offline);
    }
    // The role delivers the id as text, while the model's insert and remove methods take a QUuid.
    QUuid idOf(const QModelIndex &index) const { return QUuid(index.data(StorageModel::ItemIdRole).toString()); }
    QModelIndex controller(const char *pszName, KStorageBus enmBus, KStorageControllerType enmType)
    {
        return m_pModel->insertController(pszName, enmBus, enmType);
    }
    // Resolves the controller's id first, since the model does not take an index here. The result
    // is invalid if the controller has no free slot.
    QModelIndex attach(const QModelIndex &controller, KDeviceType enmType, const QString &strId = QString())
    {
        return m_pModel->insertAttachment(idOf(controller), enmType, strId);
    }
    static StorageSlot slotOf(const QModelIndex &index)
    {
        // If the role's value is not a slot, value() yields a default-constructed StorageSlot, so
        // a wrong index shows up as a wrong slot in the comparison.
        return index.data(StorageModel::AttachmentSlotRole).value<StorageSlot>();
    }

    QTreeView m_view;
    StorageModel *m_pModel = nullptr;
    QAbstractItemModelTester *m_pTester = nullptr;
};

TEST_F(StorageModelTest, TreeShapeTextsAndToolTips)
{
    /* One top-level row, the root; the controllers are under it. */
    EXPECT_EQ(m_pModel->rowCount(QModelIndex()), 1);
    EXPECT_EQ(m_pModel->rootIndex().row(), 0);
    const QModelIndex ide = controller("IDE", KStorageBus_IDE, KStorageControllerType_PIIX4);
    const QModelIndex sata = controller("SATA", KStorageBus_SATA, KStorageControllerType_IntelAhci);
    // The count at the top is checked again after two insertions, to show that controllers go
    // under the root and not beside it.
    EXPECT_EQ(m_pModel->rowCount(QModelIndex()), 1);
    EXPECT_EQ(m_pModel->rowCount(m_pModel->rootIndex()), 2);
    EXPECT_EQ(sata.parent(), m_pModel->rootIndex());
    const QModelIndex disk = attach(ide, KDeviceType_HardDisk, g_strDisk);
    // An assertion and not an expectation, because the checks below read from this index and would
    // fail for a misleading reason.
    ASSERT_TRUE(disk.isValid());

    /* No display text anywhere; the root's text and tool tip are empty and its icon null. */
    for (const QModelIndex &index : {m_pModel->rootIndex(), ide, disk})
        EXPECT_FALSE(index.data(Qt::DisplayRole).isValid());
    EXPECT_EQ(m_pModel->rootIndex().data(StorageModel::ItemTextRole).toString(), "");
    EXPECT_TRUE(m_pModel->rootIndex().data(StorageModel::ItemIconRole).value<QPixmap>().isNull());
    EXPECT_EQ(ide.data(StorageModel::ItemTextRole).toString(), "IDE");
    EXPECT_EQ(disk.data(StorageModel::ItemTextRole).toString(), "disk.qdi");
    EXPECT_FALSE(m_pModel->data(QModelIndex(), StorageModel::ItemTextRole).isValid());
    EXPECT_FALSE(ide.data(StorageModel::ItemTextRole + 23).isValid()); // the unassigned value 59

    // The SATA controller's own tool tip: its name in bold, then bus and type. It serves again
    // below as the text expected where the expander tip does not apply.
    const QString strOwn = "<nobr><b>SATA</b></nobr><br><nobr>Bus:&nbsp;&nbsp;SATA</nobr><br>"
                           "<nobr>Type:&nbsp;&nbsp;AHCI</nobr>";
    EXPECT_EQ(sata.data(Qt::ToolTipRole).toString(), strOwn);
    /* The kind is model-wide; the expander text needs attachments. */
    struct Case
    {
        StorageModel::ToolTipType enmKind;
        QString strSata;
        // Empty means that the IDE controller's tip is not checked for this kind.
        QString strIde;
    };
    const QString strExpander = "<nobr>Expand/Collapse&nbsp;Item</nobr>";
    // In the expander case the two controllers differ: IDE holds the disk and shows the expander
    // text, while SATA has no attachments and falls back to its own tip.
    for (const Case &c : {Case{StorageModel::ToolTipExpander, strOwn, strExpander},
                          Case{StorageModel::ToolTipAddHardDisk, "<nobr>Add&nbsp;Hard&nbsp;Disk</nobr>", ""},
                          Case{StorageModel::ToolTipAddOptical, "<nobr>Add&nbsp;CD/DVD&nbsp;Device</nobr>", ""},
                          Case{StorageModel::ToolTipAddFloppy, "<nobr>Add&nbsp;Floppy&nbsp;Device</nobr>", ""},
                          Case{StorageModel::ToolTipItem, strOwn, ""}})
    {
        SCOPED_TRACE(int(c.enmKind));
        // The kind is set through the disk but read back from the controllers, which shows that it
        // is not stored per item.
        EXPECT_TRUE(m_pModel->setData(disk, QVariant::fromValue(c.enmKind), StorageModel::ToolTipTypeRole));
        EXPECT_EQ(sata.data(Qt::ToolTipRole).toString(), c.strSata);
        if (!c.strIde.isEmpty())
        {
            EXPECT_EQ(ide.data(Qt::ToolTipRole).toString(), c.strIde);
        }
    }
    /* Setters answer false for the wrong kind of item and for roles without one. */
    EXPECT_FALSE(m_pModel->setData(disk, "x", StorageModel::ControllerNameRole));
    EXPECT_FALSE(m_pModel->setData(ide, QVariant::fromValue(StorageSlot()), StorageModel::AttachmentSlotRole));
    EXPECT_FALSE(m_pModel->setData(ide, true, StorageModel::IsControllerRole));
    // The name refused for the disk has not reached its controller either.
    EXPECT_EQ(ide.data(StorageModel::ControllerNameRole).toString(), "IDE");
}

TEST_F(StorageModelTest, AddingFollowsDialogTypeAndLimits)
{
    const QModelIndex ide = controller("IDE", KStorageBus_IDE, KStorageControllerType_PIIX4);
    // Collected in one array so that each dialog type below is tried against all six roles, 18
    // checks in all.
    const int aiRoles[] = {StorageModel::CanAddIdeControllerRole, StorageModel::CanAddSataControllerRole,
                           StorageModel::CanAddScsiControllerRole, StorageModel::CanAddFloppyControllerRole,
                           StorageModel::CanAddSasControllerRole, StorageModel::CanAddAttachmentRole};
    for (SettingsDialogType enmType : {SettingsDialogType_Wrong, SettingsDialogType_Saved, SettingsDialogType_Runtime})
    {
        m_pModel->setDialogType(enmType);
        // The IDE controller has no attachments yet, so its four slots are free and only the
        // dialog type can cause the refusal.
        for (int iRole : aiRoles)
            EXPECT_FALSE(ide.data(iRole).toBool()) << enmType << " " << iRole;
    }
    m_pModel->setDialogType(SettingsDialogType_Offline);
    /* One controller of each bus on PIIX3: the IDE one is there already; ICH9 takes eight SATA. */
    EXPECT_FALSE(ide.data(StorageModel::CanAddIdeControllerRole).toBool());
    EXPECT_TRUE(ide.data(StorageModel::CanAddSataControllerRole).toBool());
    // Uses up the single SATA controller allowed so far, so the next check expects a refusal.
    controller("SATA", KStorageBus_SATA, KStorageControllerType_IntelAhci);
    EXPECT_FALSE(ide.data(StorageModel::CanAddSataControllerRole).toBool());
    m_pModel->setChipsetType(KChipsetType_ICH9);
    // The new chipset takes effect at once: one SATA controller exists against a limit of eight.
    EXPECT_TRUE(ide.data(StorageModel::CanAddSataControllerRole).toBool());
    EXPECT_EQ(m_pModel->maxControllerCounts().value(KStorageBus_SATA), 8);
    // All five buses appear in the map, those without a controller with a count of 0.
    EXPECT_EQ(m_pModel->controllerCounts(),
              (QMap<KStorageBus, int>{{KStorageBus_IDE, 1}, {KStorageBus_SATA, 1}, {KStorageBus_SCSI, 0},
                                      {KStorageBus_Floppy, 0}, {KStorageBus_SAS, 0}}));
    /* An attachment is not a controller: no attachment can be added to it. */
    EXPECT_FALSE(attach(ide, KDeviceType_DVD).data(StorageModel::CanAddAttachmentRole).toBool());

    /* IDE: 2 ports of 2 devices, so four attachments; a fifth has no slot and is not made. */
    for (int i = 1; i < 4; ++i)
    {
        // The DVD device attached above already holds one slot. Three more rounds, with i from 1
        // to 3, fill the controller, and a slot must be free before each of them.
        EXPECT_TRUE(ide.data(StorageModel::CanAddAttachmentRole).toBool()) << i;
        attach(ide, KDeviceType_HardDisk);
    }
    EXPECT_FALSE(ide.data(StorageModel::CanAddAttachmentRole).toBool());
    EXPECT_FALSE(attach(ide, KDeviceType_HardDisk).isValid());
    // Still four rows: the refused attachment left nothing behind.
    EXPECT_EQ(m_pModel->rowCount(ide), 4);
    /* An id no controller has: nothing. */
    EXPECT_FALSE(m_pModel->insertAttachment(QUuid::createUuid(), KDeviceType_DVD, QString()).isValid());
    // Removing by an unknown id has to be harmless; the next line still finds the IDE and SATA
    // controllers.
    m_pModel->removeController(QUuid::createUuid());
    EXPECT_EQ(m_pModel->rowCount(m_pModel->rootIndex()), 2);
    /* A bus outside 1 to 5 adds nothing. */
    EXPECT_FALSE(m_pModel->insertController("USB", KStorageBus(6), KStorageControllerType_Null).isValid());
    EXPECT_EQ(m_pModel->rowCount(m_pModel->rootIndex()), 2);
}

TEST_F(StorageModelTest, SlotsSortingAndPortCount)
{
    const QModelIndex ide = controller("IDE", KStorageBus_IDE, KStorageControllerType_PIIX4);
    const QModelIndex first = attach(ide, KDeviceType_HardDisk);
    const QModelIndex second = attach(ide, KDeviceType_DVD);
    // A new attachment takes the first free slot, with the device counting up before the port:
    // (0,0), then (0,1), then (1,0).
    EXPECT_EQ(slotOf(first), StorageSlot(KStorageBus_IDE, 0, 0));
    EXPECT_EQ(slotOf(second), StorageSlot(KStorageBus_IDE, 0, 1));
    /* Free slots: the own slot, not the other's, in port-major order. */
    EXPECT_EQ(second.data(StorageModel::AttachmentFreeSlotsRole).value<SlotsList>(),
              (SlotsList{{KStorageBus_IDE, 0, 1}, {KStorageBus_IDE, 1, 0}, {KStorageBus_IDE, 1, 1}}));
    // Leaves a gap at (0,0), in front of the slot still in use. The next attachment has to fill
    // the gap and not continue at (1,0).
    m_pModel->removeAttachment(idOf(ide), idOf(first));
    const QModelIndex third = attach(ide, KDeviceType_HardDisk);
    EXPECT_EQ(slotOf(third), StorageSlot(KStorageBus_IDE, 0, 0));

    /* Moving re-sorts by slot; equal slots keep their order. */
    const QString strThirdId = idOf(third).toString();
    // Insertion does not sort: the third attachment sits in row 1 with slot (0,0), behind the
    // second with (0,1). Setting a slot triggers the sort. Items are compared by id from here on,
    // as rows no longer tell who is who.
    EXPECT_TRUE(m_pModel->setData(third, QVariant::fromValue(StorageSlot(KStorageBus_IDE, 1, 1)),
                                  StorageModel::AttachmentSlotRole));
    ASSERT_EQ(m_pModel->rowCount(ide), 2);
    EXPECT_EQ(storageIndex(m_pModel, 0, 1).data(StorageModel::ItemIdRole).toString(), strThirdId);
    const QModelIndex fourth = attach(ide, KDeviceType_HardDisk); // (0,0), appended last
    const QString strFourthId = idOf(fourth).toString();
    // Row 0 is the second attachment. Its new slot (1,1) is already held by the third, and the
    // model accepts this; that makes the equal slots needed to test the stable order.
    m_pModel->setData(storageIndex(m_pModel, 0, 0), QVariant::fromValue(StorageSlot(KStorageBus_IDE, 1, 1)),
                      StorageModel::AttachmentSlotRole);
    // Expected by slot: the fourth at (0,0), then the second and the third, both at (1,1).
    QStringList order;
    for (int i = 0; i < 3; ++i)
        order << storageIndex(m_pModel, 0, i).data(StorageModel::ItemIdRole).toString();
    /* The second moved to the third's slot and stays before it, as it was before it. */
    EXPECT_EQ(order, QStringList({strFourthId, idOf(second).toString(), strThirdId}));

    /* Port count: clamped to the bus's maximum, never below the highest used port + 1. */
    const QModelIndex sata = controller("SATA", KStorageBus_SATA, KStorageControllerType_IntelAhci);
    // Too large a value is not refused: the setter returns true and stores the maximum, 30.
    EXPECT_TRUE(m_pModel->setData(sata, 99u, StorageModel::ControllerPortCountRole));
    EXPECT_EQ(sata.data(StorageModel::ControllerPortCountRole).toUInt(), 30u);
    // Brought down to 1 so that the rise caused by the attachment can be seen.
    m_pModel->setData(sata, 1u, StorageModel::ControllerPortCountRole);
    const QModelIndex sataDisk = attach(sata, KDeviceType_HardDisk);
    // Port 5 lies beyond the single port set above. The count rises to 5 + 1 = 6 so that the used
    // port exists.
    m_pModel->setData(sataDisk, QVariant::fromValue(StorageSlot(KStorageBus_SATA, 5, 0)),
                      StorageModel::AttachmentSlotRole);
    EXPECT_EQ(sata.data(StorageModel::ControllerPortCountRole).toUInt(), 6u);
    // With the disk back on port 0 a count of 1 would do again, but the model does not lower it by
    // itself.
    m_pModel->setData(storageIndex(m_pModel, 1, 0), QVariant::fromValue(StorageSlot(KStorageBus_SATA, 0, 0)),
                      StorageModel::AttachmentSlotRole);
    EXPECT_EQ(sata.data(StorageModel::ControllerPortCountRole).toUInt(), 6u); // the raised value stays
}

TEST_F(StorageModelTest, AttachmentTextsAndControllerKinds)
{
    const QModelIndex ide = controller("IDE", KStorageBus_IDE, KStorageControllerType_PIIX4);
    struct Case
    {
        KDeviceType enmType;
        QString strId;
        QString strName;
        QString strFormat;
        bool fHost;
    };
    // A default-constructed medium is the null medium. Its name and id are the expected values
    // wherever an id is not known.
    const QuilMedium none;
    // Three origins of a medium: an id nobody knows, a registered image and a host drive. The host
    // drive's name is taken from the medium itself, so the test does not fix its wording.
    for (const Case &c : {Case{KDeviceType_DVD, "{99999999-0000-4000-8000-000000000009}", none.name(), "--", false},
                          Case{KDeviceType_DVD, g_strImage, "image.iso", "Image", false},
                          Case{KDeviceType_DVD, g_strHostDvd, QuilGlobal::instance().findMedium(g_strHostDvd).name(),
                               "Host Drive", true}})
    {
        SCOPED_TRACE(c.strFormat.toStdString());
        const QModelIndex index = attach(ide, c.enmType, c.strId);
        EXPECT_EQ(index.data(StorageModel::ItemTextRole).toString(), c.strName);
        EXPECT_EQ(index.data(StorageModel::AttachmentFormatRole).toString(), c.strFormat);
        EXPECT_EQ(index.data(StorageModel::AttachmentIsHostDriveRole).toBool(), c.fHost);
        EXPECT_EQ(index.data(StorageModel::AttachmentUsageRole).toString(), "--");
        EXPECT_FALSE(index.data(StorageModel::ItemIconRole).value<QPixmap>().isNull());
        // Frees the slot for the next round. IDE has four slots, and the three cases plus the two
        // attachments made below would need five.
        m_pModel->removeAttachment(idOf(ide), idOf(index));
    }
    /* An unknown id becomes the null medium's id. */
    const QModelIndex unknown = attach(ide, KDeviceType_DVD, "{99999999-0000-4000-8000-000000000009}");
    // The given id is not kept: reading it back yields the null medium's id.
    EXPECT_EQ(unknown.data(StorageModel::AttachmentMediumIdRole).toString(), none.id());
    const QModelIndex disk = attach(ide, KDeviceType_HardDisk, g_strDisk);
    // Fetched by the same id, so the expected format text is built from the medium's own type and
    // format.
    const QuilMedium medium = QuilGlobal::instance().findMedium(g_strDisk);
    EXPECT_EQ(disk.data(StorageModel::AttachmentFormatRole).toString(),
              QString("%1 (%2)").arg(medium.hardDiskType(true), medium.hardDiskFormat(true)));
    EXPECT_EQ(disk.data(StorageModel::AttachmentLocationRole).toString(), "/media/disk.qdi");

    /* SAS shows the SATA icons; sub-types by bus. */
    const QModelIndex sas = controller("SAS", KStorageBus_SAS, KStorageControllerType_LsiLogicSas);
    const QModelIndex sata = controller("SATA", KStorageBus_SATA, KStorageControllerType_IntelAhci);
    // Compared as images, because QImage compares by pixels and QPixmap offers no such comparison.
    EXPECT_EQ(sas.data(StorageModel::ItemIconRole).value<QPixmap>().toImage(),
              sata.data(StorageModel::ItemIconRole).value<QPixmap>().toImage());
    const QModelIndex floppy = controller("FD", KStorageBus_Floppy, KStorageControllerType_I82078);
    // A floppy controller has just one sub-type, whereas the IDE list below has three, in this
    // order.
    EXPECT_EQ(floppy.data(StorageModel::ControllerTypesRole).value<ControllerTypeList>(),
              ControllerTypeList{KStorageControllerType_I82078});
    EXPECT_EQ(ide.data(StorageModel::ControllerTypesRole).value<ControllerTypeList>(),
              (ControllerTypeList{KStorageControllerType_PIIX3, KStorageControllerType_PIIX4,
                                  KStorageControllerType_ICH6}));
    EXPECT_EQ(floppy.data(StorageModel::ControllerDeviceTypesRole).value<DeviceTypeList>(),
              DeviceTypeList{KDeviceType_Floppy});
    /* The host I/O cache default follows the sub-type. */
    EXPECT_TRUE(ide.data(StorageModel::ControllerHostIoCacheRole).toBool());
    EXPECT_FALSE(sata.data(StorageModel::ControllerHostIoCacheRole).toBool());
    /* Geometry with the defaults. */
    EXPECT_EQ(ide.data(StorageModel::AddHardDiskRectRole).toRect(), QRect(-20, 4, 16, 16));
    // The x values count from the right edge of the row. The first button covers -20 to -4, the
    // second -40 to -24, which leaves 4 pixels between them and 4 at the edge.
    EXPECT_EQ(ide.data(StorageModel::AddOpticalRectRole).toRect(), QRect(-40, 4, 16, 16));
    // Same place as the hard disk button. A floppy controller takes floppy devices only, so it
    // does not need both.
    EXPECT_EQ(ide.data(StorageModel::AddFloppyRectRole).toRect(), QRect(-20, 4, 16, 16));
}

TEST_F(StorageModelTest, DelegatePaintsAddButtonsOfTheSelectedController)
{
    const QModelIndex floppy = controller("Floppy", KStorageBus_Floppy, KStorageControllerType_I82078);
    const QModelIndex ide = controller("IDE", KStorageBus_IDE, KStorageControllerType_PIIX4);
    // A fixed size gives the rows enough width for two buttons at the right edge.
    m_view.resize(300, 120);
    m_view.show();
    // Selects the row and returns a picture of it. The selection is part of the job, as the
    // buttons are painted for the selected controller only.
    const auto rowImage = [&](const QModelIndex &index) {
        m_view.setCurrentIndex(index);
        m_view.selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
        // Lets pending layout and selection changes take effect before the row's rectangle is read
        // and grabbed.
        QCoreApplication::processEvents();
        const QRect rect = m_view.visualRect(index);
        return m_view.viewport()->grab(rect).toImage().convertToFormat(QImage::Format_ARGB32);
    };
    /* Whether the icon is drawn at x (relative to the right edge), y 4 of the row: its opaque
       pixels match within a small colour difference (the backing store converts colours). */
    const auto hasIcon = [](const QImage &row, PixmapPool::IconKind enmKind, int iX) {
        const QImage icon = PixmapPool::instance()->icon(enmKind).toImage().convertToFormat(QImage::Format_ARGB32);
        // iX is negative: in a row 280 pixels wide, -20 puts the icon's left edge at x = 260.
        const QPoint origin(row.width() + iX, 4);
        long cDiff = 0, cOpaque = 0;
        // Only fully opaque icon pixels are compared. Transparent or half-transparent ones let the
        // row's background through and would differ even if the icon is there.
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x)
                if (qAlpha(icon.pixel(x, y)) == 255)
                {
                    const QRgb drawn = row.pixel(origin + QPoint(x, y));
                    const QRgb want = icon.pixel(x, y);
                    // Adds the differences of the three colour channels, so one pixel contributes
                    // between 0 and 765.
                    cDiff += qAbs(qRed(drawn) - qRed(want)) + qAbs(qGreen(drawn) - qGreen(want)) +
                             qAbs(qBlue(drawn) - qBlue(want));
                    ++cOpaque;
                }
        // The mean per opaque pixel must stay below 100, about 33 per channel. The first condition
        // also avoids a division by zero: an icon without opaque pixels, such as a null one,
        // counts as not drawn.
        return cOpaque > 0 && cDiff / cOpaque < 100; // another icon or the background: about 300
    };
    const QImage floppyRow = rowImage(floppy);
    EXPECT_TRUE(hasIcon(floppyRow, PixmapPool::IconFloppyAdd, -20));
    // The floppy controller has one button only, so the second place stays empty.
    EXPECT_FALSE(hasIcon(floppyRow, PixmapPool::IconOpticalAdd, -40));
    // Selecting the IDE row also deselects the floppy row, on which the last check of this test
    // relies.
    const QImage ideRow = rowImage(ide);
    EXPECT_TRUE(hasIcon(ideRow, PixmapPool::IconHardDiskAdd, -20));
    EXPECT_TRUE(hasIcon(ideRow, PixmapPool::IconOpticalAdd, -40));
    /* Not offline: the disabled icons. */
    m_pModel->setDialogType(SettingsDialogType_Runtime);
    // Grabbed anew after the change of dialog type: the buttons stay in their places and only the
    // icons change.
    const QImage runtimeRow = rowImage(ide);
    EXPECT_TRUE(hasIcon(runtimeRow, PixmapPool::IconHardDiskAddDisabled, -20));
    EXPECT_TRUE(hasIcon(runtimeRow, PixmapPool::IconOpticalAddDisabled, -40));
    /* Rows not selected show no buttons. */
    const QRect floppyRect = m_view.visualRect(floppy);
    // Grabbed directly, because rowImage() would select the row first. The disabled icon is the
    // one to look for, since the dialog type is still Runtime and a button painted by mistake
    // would use it.
    const QImage unselected = m_view.viewport()->grab(floppyRect).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_FALSE(hasIcon(unselected, PixmapPool::IconFloppyAddDisabled, -20));
}

TEST(StorageIconPool, KindsInstanceAndHolder)
{
    PixmapPool *pPool = PixmapPool::instance();
    EXPECT_TRUE(pPool->icon(PixmapPool::IconControllerAdd).toImage() != QImage());
    EXPECT_FALSE(pPool->icon(PixmapPool::IconFloppyUnmountDisabled).isNull());
    // Numbers outside the icon kinds, above as well as below, give a null pixmap.
    EXPECT_TRUE(pPool->icon(45).isNull());
    EXPECT_TRUE(pPool->icon(-1).isNull());
    QObject other;
    // The pool exists already, so the parent passed here is ignored: the same object comes back
    // and keeps its old parent.
    EXPECT_EQ(PixmapPool::instance(&other), pPool);
    EXPECT_NE(pPool->parent(), &other);

    /* A pool with a parent goes with it; the next call makes a new one. */
    {
        QObject owner;
        // Only without an existing pool does the parent argument count, so the old one is deleted
        // first. pPool must not be used after this line.
        delete pPool;
        PixmapPool *pOwned = PixmapPool::instance(&owner);
        // The owner deletes the pool at the end of this block. The call after it then shows that
        // instance() does not hold on to the deleted one.
        EXPECT_EQ(pOwned->parent(), &owner);
    }
    EXPECT_NE(PixmapPool::instance(), nullptr);

    UIMediumIDHolder holder;
    QSignalSpy spy(&holder, &UIMediumIDHolder::sigChanged);
    holder.setMediumId("x");
    // The same id a second time still emits the signal, hence the count of 2: the holder does not
    // compare old and new values.
    holder.setMediumId("x");
    EXPECT_EQ(spy.count(), 2);
    EXPECT_FALSE(holder.holdsNullMedium());
    // The null medium is recognised by its id, so storing that id as plain text is enough.
    holder.setMediumId(QuilMedium().id());
    EXPECT_TRUE(holder.holdsNullMedium());
}

} // namespace storagemodeltest
