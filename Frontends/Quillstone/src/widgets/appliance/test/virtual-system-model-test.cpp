// The description model on fake descriptions: the tree with disks under their controllers, what
// the rows show, the check boxes, the editors, the rename of disk paths, restoring the defaults
// and writing the final values back.
#include "editor-fixture.h"

#include <appliance/QuilApplianceEditorWgt.h>
#include <appliance/VirtualSystemModel.h>

#include <widgets/QuilLineTextEdit.h>
#include <widgets/QuilOSTypeSelectorButton.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

#include <memory>

namespace {

using T = VirtualSystemDescriptionType;

// Builds a real model on the fake appliance and keeps both ends: m_pModel to act on, and
// m_pAppliance to read what reached the descriptions.
class VirtualSystemModelTest : public ApplianceFakeTest
{
protected:
    /** A model of the appliance's descriptions, checked by the model tester throughout. */
    VirtualSystemModel *modelOf(const std::vector<std::vector<Entry>> &systems)
    {
        // Has to come before CreateAppliance, which takes the front of the prepared queue;
        // otherwise the model would be built on a new appliance without descriptions. The root
        // owns the appliance, so m_pAppliance is only borrowed.
        m_pAppliance = prepareAppliance(systems);
        m_appliance = QuilGlobal::instance().quillstone().CreateAppliance();
        m_pModel = std::make_unique<VirtualSystemModel>(m_appliance.GetVirtualSystemDescriptions());
        // In fatal mode a breach of the model contract, such as a wrong parent or row count, ends
        // the whole test program instead of failing a single expectation.
        m_pTester = std::make_unique<QAbstractItemModelTester>(m_pModel.get(),
                                                               QAbstractItemModelTester::FailureReportingMode::Fatal);
        return m_pModel.get();
    }
    void TearDown() override
    {
        // The tester watches the model and goes first, then the model, then the appliance wrapper.
        // All must be gone before the base TearDown, which compares the reference counts with
        // those at the start.
        m_pTester.reset();
        m_pModel.reset();
        m_appliance = CAppliance();
        ApplianceFakeTest::TearDown();
    }
    /** The row of the first item of that type, depth first. */
    QModelIndex find(T enmType, int iColumn = ConfigValueSection, int iNth = 0) const
    {
        // Searches column 0 from the first top row through all systems and returns every hit (-1).
        // iNth counts across systems, so with three disks in the first system, number 3 is the
        // first disk of the second.
        const QModelIndexList hits = m_pModel->match(m_pModel->index(0, 0), TypeRole, int(enmType), -1,
                                                     Qt::MatchExactly | Qt::MatchRecursive | Qt::MatchWrap);
        // Too few hits give an invalid index, whose data is an invalid QVariant. A test that
        // expects no value should therefore be sure the row exists.
        if (hits.size() <= iNth)
            return QModelIndex();
        // The match is in column 0, so the index is rebuilt for the column asked for, under the
        // same parent.
        return m_pModel->index(hits.at(iNth).row(), iColumn, hits.at(iNth).parent());
    }
    // The model stores the item in the index's internal pointer. An invalid index yields null, so
    // the row has to exist before a method is called on the result.
    ModelItem *itemAt(const QModelIndex &idx) const { return static_cast<ModelItem *>(idx.internalPointer()); }
    /** Stores the text through the row's own line edit, as the delegate does. */
    void edit(const QModelIndex &idx, const QString &strText)
    {
        // The editor is created without a parent, so the unique_ptr is its only owner.
        std::unique_ptr<QWidget> pEditor(itemAt(idx)->createEditor(nullptr, QStyleOptionViewItem(), idx));
        auto *pLine = qobject_cast<QLineEdit *>(pEditor.get());
        // A failed ASSERT leaves only this helper; the calling test runs on with the value
        // unchanged.
        ASSERT_NE(pLine, nullptr);
        ASSERT_TRUE(itemAt(idx)->setEditorData(pLine, idx));
        pLine->setText(strText);
        ASSERT_TRUE(itemAt(idx)->setModelData(pLine, m_pModel.get(), idx));
    }

    appliancefakes::Appliance *m_pAppliance = nullptr;
    CAppliance m_appliance;
    std::unique_ptr<VirtualSystemModel> m_pModel;
    std::unique_ptr<QAbstractItemModelTester> m_pTester;
};

TEST_F(VirtualSystemModelTest, SystemsAreTopRowsAndDisksHangUnderTheControllerTheirExtraConfigurationNames)
{
    // Controller numbers are positions in the entry list. The image d1 names entry 3, which is
    // listed after it, so the tree cannot be built correctly by looking only at entries already
    // passed.
    VirtualSystemModel *pModel = modelOf({
        {{T::VirtualSystemDescriptionType_Name, u"", u"a", u""},
         {T::VirtualSystemDescriptionType_HardDiskImage, u"d1.qdi", u"/d/d1.qdi", u"controller=3;channel=0"},
         {T::VirtualSystemDescriptionType_HardDiskImage, u"d2.qdi", u"/d/d2.qdi", u"controller=0;channel=0"},
         {T::VirtualSystemDescriptionType_HardDiskControllerSATA, u"", u"AHCI", u""},
         {T::VirtualSystemDescriptionType_HardDiskImage, u"d3.qdi", u"/d/d3.qdi", u"channel=0"}},
        {{T::VirtualSystemDescriptionType_Name, u"", u"b", u""}},
    });
    EXPECT_EQ(rowTexts(pModel), QStringList({"Virtual System 1", "Virtual System 2"}));
    const QModelIndex system1 = pModel->index(0, 0);
    /* Entry 0 is no controller and d3 names none: only d1 gets a row, under entry 3. */
    EXPECT_EQ(rowTexts(pModel, system1), QStringList({"Name", "Hard Disk Controller (SATA)"}));
    const QModelIndex controller = pModel->index(1, 0, system1);
    // An ASSERT, because the line below reads the child row and makes sense only if it exists.
    ASSERT_EQ(pModel->rowCount(controller), 1);
    EXPECT_EQ(pModel->index(0, ConfigValueSection, controller).data().toString(), "/d/d1.qdi");
    EXPECT_EQ(rowTexts(pModel, pModel->index(1, 0)), QStringList({"Name"}));
    /* Every column of a row edits the configuration value. */
    EXPECT_EQ(pModel->buddy(pModel->index(0, 0, system1)), pModel->index(0, ConfigValueSection, system1));
    // An invalid index has no row to redirect to, so its buddy has to be invalid as well.
    EXPECT_FALSE(pModel->buddy(QModelIndex()).isValid());
}

TEST_F(VirtualSystemModelTest, RowsShowTheirValuesAsTheirTypeReads)
{
    VirtualSystemModel *pModel = modelOf({{
        {T::VirtualSystemDescriptionType_Description, u"", u"first line\nsecond line", u""},
        {T::VirtualSystemDescriptionType_Memory, u"1024", u"2048", u""},
        {T::VirtualSystemDescriptionType_NetworkAdapter, u"", u"3", u"type=Bridged"},
        {T::VirtualSystemDescriptionType_CPU, u"", u"2", u""},
    }});
    const QuilGlobal &global = QuilGlobal::instance();
    // The row shows only the first line, with dots for the rest, while the edit role must keep the
    // full text; otherwise opening and closing the editor would cut it.
    EXPECT_EQ(find(T::VirtualSystemDescriptionType_Description).data().toString(), "first line...");
    EXPECT_EQ(find(T::VirtualSystemDescriptionType_Description).data(Qt::EditRole).toString(),
              "first line\nsecond line");
    EXPECT_EQ(find(T::VirtualSystemDescriptionType_Memory).data().toString(), "2048 MB");
    // The entry stores the adapter type as the number 3, and the row shows the name belonging to
    // that number.
    EXPECT_EQ(find(T::VirtualSystemDescriptionType_NetworkAdapter).data().toString(),
              global.toString(KNetworkAdapterType_I82540EM));
    /* The tool tip names the appliance's own value, when it has one. */
    EXPECT_EQ(find(T::VirtualSystemDescriptionType_Memory).data(Qt::ToolTipRole).toString(),
              "<b>Original Value:</b> 1024");
    // The CPU entry has an empty original value, so there is nothing to name.
    EXPECT_FALSE(find(T::VirtualSystemDescriptionType_CPU).data(Qt::ToolTipRole).isValid());
    EXPECT_EQ(find(T::VirtualSystemDescriptionType_CPU, OriginalValueSection).data(Qt::ToolTipRole), QVariant());
    /* Only checkable types carry a check box. */
    EXPECT_EQ(find(T::VirtualSystemDescriptionType_NetworkAdapter).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_FALSE(find(T::VirtualSystemDescriptionType_CPU).data(Qt::CheckStateRole).isValid());

    const QVariant section1 = pModel->headerData(1, Qt::Horizontal, Qt::DisplayRole);
    // Checked apart from the text, because an invalid QVariant also converts to an empty string.
    // The header of this section must be present but blank.
    EXPECT_TRUE(section1.isValid());
    EXPECT_EQ(section1.toString(), "");
    EXPECT_EQ(pModel->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Description");
    EXPECT_EQ(pModel->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "Configuration");
    EXPECT_FALSE(pModel->headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
}

TEST_F(VirtualSystemModelTest, AnUncheckedAdapterIsGreyItalicNotEditableAndWrittenDisabled)
{
    // The disk names controller 9 in a list of three entries, so it gets no row. It is there to
    // show what is written for an entry the user never sees.
    VirtualSystemModel *pModel = modelOf({{
        {T::VirtualSystemDescriptionType_Name, u"", u"web", u""},
        {T::VirtualSystemDescriptionType_NetworkAdapter, u"", u"3", u"type=NAT"},
        {T::VirtualSystemDescriptionType_HardDiskImage, u"x.qdi", u"/d/x.qdi", u"controller=9"},
    }});
    const QModelIndex adapter = find(T::VirtualSystemDescriptionType_NetworkAdapter);
    // Checked before the box is cleared, so that the missing flag afterwards is known to come from
    // unchecking.
    EXPECT_TRUE(pModel->flags(adapter) & Qt::ItemIsEditable);
    EXPECT_TRUE(pModel->flags(adapter) & Qt::ItemIsUserCheckable);
    EXPECT_TRUE(pModel->setData(adapter, Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_FALSE(pModel->flags(adapter) & Qt::ItemIsEditable);
    EXPECT_TRUE(adapter.data(Qt::FontRole).value<QFont>().italic());
    EXPECT_EQ(adapter.data(Qt::ForegroundRole).value<QBrush>(),
              QApplication::palette().brush(QPalette::Disabled, QPalette::WindowText));
    /* The Name row has no check box: it cannot be switched off. */
    const QModelIndex name = find(T::VirtualSystemDescriptionType_Name);
    // The model has to refuse the change itself and not just leave out the flag, since setData can
    // be called without asking for flags.
    EXPECT_FALSE(pModel->setData(name, Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_FALSE(pModel->flags(name) & Qt::ItemIsUserCheckable);

    pModel->putBack();
    const appliancefakes::Description *pDesc = m_pAppliance->description(0);
    // Writing back takes one call per description, and the vectors below are read only if it
    // happened.
    ASSERT_EQ(pDesc->cSetFinalValues, 1);
    /* The disk without a row keeps what the appliance proposed, enabled. */
    EXPECT_EQ(pDesc->finalEnabled, std::vector<BOOL>({TRUE, FALSE, TRUE}));
    // The arrays match the entries by position, so all three need an element each. The unchecked
    // adapter still passes its value "3" and its extra configuration; only its enabled flag is
    // FALSE.
    EXPECT_EQ(pDesc->finalValues, std::vector<std::u16string>({u"web", u"3", u"/d/x.qdi"}));
    EXPECT_EQ(pDesc->finalExtra, std::vector<std::u16string>({u"", u"type=NAT", u"controller=9"}));
}

TEST_F(VirtualSystemModelTest, DiskPathsFollowARenameOnlyWhereTheOldNameStandsAlone)
{
    struct Case
    {
        const char *pszPath, *pszOld, *pszNew, *pszExpected;
    };
    // The old name counts when it is a whole folder name or starts the file name and is followed
    // by a separator such as '-' or '.'. So "a" changes in "/data/a/a-disk1.qdi" but not in "ab"
    // or "xa", and "vm" leaves "VMs" alone. The folder and the file are judged separately:
    // "/data/a/ab-disk.qdi" becomes "/data/web/ab-disk.qdi". Case matters, an empty old name
    // changes nothing, and a path without a folder works too.
    const Case cases[] = {
        {"/data/a/a-disk1.qdi", "a", "web", "/data/web/web-disk1.qdi"},
        {"/data/ab/xa.qdi", "a", "web", "/data/ab/xa.qdi"},
        {"C:/VMs/vm/vm-disk1.qdi", "vm", "web", "C:/VMs/web/web-disk1.qdi"},
        {"/data/a/a.qdi", "a", "web", "/data/web/web.qdi"},
        {"/data/a/ab-disk.qdi", "a", "web", "/data/web/ab-disk.qdi"},
        {"/data/A/A-disk.qdi", "a", "web", "/data/A/A-disk.qdi"},
        {"/data/a/a-disk.qdi", "", "web", "/data/a/a-disk.qdi"},
        {"a-disk1.qdi", "a", "web", "web-disk1.qdi"},
    };
    // The path and old name are streamed into the failure message, because all cases share one
    // expectation.
    for (const Case &c : cases)
        EXPECT_EQ(diskPathAfterRename(c.pszPath, c.pszOld, c.pszNew), c.pszExpected) << c.pszPath << " " << c.pszOld;
}

TEST_F(VirtualSystemModelTest, RenamingMovesTheUneditedDisksOfItsOwnSystem)
{
    // Both systems are called "a" and have a disk under "/data/a", so a rename that went by name
    // or path alone would also reach the second system.
    VirtualSystemModel *pModel = modelOf({
        {{T::VirtualSystemDescriptionType_Name, u"", u"a", u""},
         {T::VirtualSystemDescriptionType_HardDiskControllerIDE, u"", u"PIIX4", u""},
         {T::VirtualSystemDescriptionType_HardDiskImage, u"", u"/data/a/a-disk1.qdi", u"controller=1;channel=0"},
         {T::VirtualSystemDescriptionType_HardDiskImage, u"", u"/data/ab/xa.qdi", u"controller=1;channel=1"},
         {T::VirtualSystemDescriptionType_HardDiskImage, u"", u"/data/a/a-kept.qdi", u"controller=1;channel=2"}},
        {{T::VirtualSystemDescriptionType_Name, u"", u"a", u""},
         {T::VirtualSystemDescriptionType_HardDiskControllerIDE, u"", u"PIIX4", u""},
         {T::VirtualSystemDescriptionType_HardDiskImage, u"", u"/data/a/a-other.qdi", u"controller=1"}},
    });
    // Edited before the rename, which marks the third disk as modified. The new path still
    // contains the old name on purpose: without the mark it would become "/mine/web/web-kept.qdi".
    edit(find(T::VirtualSystemDescriptionType_HardDiskImage, ConfigValueSection, 2), "/mine/a/a-kept.qdi");
    // The first Name hit belongs to the first system, so only that system is renamed.
    edit(find(T::VirtualSystemDescriptionType_Name), "web");

    EXPECT_EQ(find(T::VirtualSystemDescriptionType_Name).data().toString(), "web");
    // Both the folder and the start of the file name follow, from "/data/a/a-disk1.qdi".
    EXPECT_EQ(find(T::VirtualSystemDescriptionType_HardDiskImage, ConfigValueSection, 0).data().toString(),
              "/data/web/web-disk1.qdi");
    // Unedited, yet unchanged: in "ab" and "xa" the old name is only part of a longer word.
    EXPECT_EQ(find(T::VirtualSystemDescriptionType_HardDiskImage, ConfigValueSection, 1).data().toString(),
              "/data/ab/xa.qdi");
    EXPECT_EQ(find(T::VirtualSystemDescriptionType_HardDiskImage, ConfigValueSection, 2).data().toString(),
              "/mine/a/a-kept.qdi");
    /* The other system's disk stays. */
    const QModelIndex otherController = pModel->index(1, 0, pModel->index(1, 0));
    EXPECT_EQ(pModel->index(0, ConfigValueSection, otherController).data().toString(), "/data/a/a-other.qdi");
}

TEST_F(VirtualSystemModelTest, RestoreDefaultsBringsValuesAndBoxesBackButKeepsTheEditedMarks)
{
    VirtualSystemModel *pModel = modelOf({{
        {T::VirtualSystemDescriptionType_Name, u"", u"a", u""},
        {T::VirtualSystemDescriptionType_SoundCard, u"", u"0", u""},
        {T::VirtualSystemDescriptionType_HardDiskControllerIDE, u"", u"PIIX4", u""},
        {T::VirtualSystemDescriptionType_HardDiskImage, u"", u"/data/a/a-disk.qdi", u"controller=2"},
    }});
    // The index is kept through the whole test. That works because edits and restoring change
    // values in place and do not rebuild the rows.
    const QModelIndex disk = find(T::VirtualSystemDescriptionType_HardDiskImage);
    edit(disk, "/elsewhere/x.qdi");
    pModel->setData(find(T::VirtualSystemDescriptionType_SoundCard), Qt::Unchecked, Qt::CheckStateRole);
    // Has to undo two kinds of change at once: the edited disk path and the cleared sound card
    // box.
    pModel->restoreDefaults();
    EXPECT_EQ(disk.data().toString(), "/data/a/a-disk.qdi");
    EXPECT_EQ(find(T::VirtualSystemDescriptionType_SoundCard).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_TRUE(disk.data(ModifiedRole).toBool());
    /* Still edited: a rename passes the disk by. */
    edit(find(T::VirtualSystemDescriptionType_Name), "web");
    // Although the path is the proposed one again, the mark still blocks the rename. Without it
    // the disk would now read "/data/web/web-disk.qdi".
    EXPECT_EQ(disk.data().toString(), "/data/a/a-disk.qdi");
}

TEST_F(VirtualSystemModelTest, EachTypeGetsItsEditorLoadedWithTheValueAndStoresItsChoice)
{
    modelOf({{
        {T::VirtualSystemDescriptionType_OS, u"", u"Debian", u""},
        {T::VirtualSystemDescriptionType_Description, u"", u"two\nlines", u""},
        {T::VirtualSystemDescriptionType_CPU, u"", u"64", u""},
        {T::VirtualSystemDescriptionType_Memory, u"", u"2048", u""},
        {T::VirtualSystemDescriptionType_HardDiskControllerIDE, u"", u"ICH6", u""},
        {T::VirtualSystemDescriptionType_SoundCard, u"", u"1", u""},
        {T::VirtualSystemDescriptionType_USBController, u"", u"", u""},
    }});
    const QStyleOptionViewItem option;
    // Each call makes a new editor without a parent, owned by the returned pointer. Used inline
    // with get(), it lives only until the end of that statement, so editors that are needed longer
    // are stored.
    const auto editorOf = [&](T enmType, int iColumn = ConfigValueSection) {
        const QModelIndex idx = find(enmType, iColumn);
        return std::unique_ptr<QWidget>(itemAt(idx)->createEditor(nullptr, option, idx));
    };
    EXPECT_NE(qobject_cast<QuilOSTypeSelectorButton *>(editorOf(T::VirtualSystemDescriptionType_OS).get()), nullptr);
    // The same row gives an editor only in the configuration column.
    EXPECT_EQ(editorOf(T::VirtualSystemDescriptionType_OS, DescriptionSection), nullptr);
    // A type with nothing to choose returns null, so callers must be ready for no editor.
    EXPECT_EQ(editorOf(T::VirtualSystemDescriptionType_USBController), nullptr);

    /* The spin box keeps to the guest limits: 64 processors become the maximum. */
    const QModelIndex cpu = find(T::VirtualSystemDescriptionType_CPU);
    std::unique_ptr<QWidget> pCpu = editorOf(T::VirtualSystemDescriptionType_CPU);
    // Loading the value 64 already clamps it, as QSpinBox limits setValue to its range.
    ASSERT_TRUE(itemAt(cpu)->setEditorData(pCpu.get(), cpu));
    EXPECT_EQ(static_cast<QSpinBox *>(pCpu.get())->value(), QuilApplianceEditorWgt::maxGuestCPUCount);
    // Storing the untouched editor writes the clamped number over the 64 and marks the row as
    // modified, even though nothing was typed.
    ASSERT_TRUE(itemAt(cpu)->setModelData(pCpu.get(), m_pModel.get(), cpu));
    EXPECT_EQ(cpu.data().toString(), QString::number(QuilApplianceEditorWgt::maxGuestCPUCount));
    EXPECT_TRUE(cpu.data(ModifiedRole).toBool());

    std::unique_ptr<QWidget> pMemory = editorOf(T::VirtualSystemDescriptionType_Memory);
    // The unit is only the suffix of the spin box, so value() stays a plain number of megabytes.
    EXPECT_EQ(static_cast<QSpinBox *>(pMemory.get())->suffix(), " MB");
    EXPECT_EQ(static_cast<QSpinBox *>(pMemory.get())->minimum(), QuilApplianceEditorWgt::minGuestRAM);

    const QModelIndex ide = find(T::VirtualSystemDescriptionType_HardDiskControllerIDE);
    std::unique_ptr<QWidget> pIde = editorOf(T::VirtualSystemDescriptionType_HardDiskControllerIDE);
    ASSERT_TRUE(itemAt(ide)->setEditorData(pIde.get(), ide));
    auto *pIdeBox = static_cast<QComboBox *>(pIde.get());
    EXPECT_EQ(pIdeBox->count(), 3);
    // The current choice is found through the item data, which holds the stored value "ICH6".
    EXPECT_EQ(pIdeBox->currentData().toString(), "ICH6");
    // Picks another entry than the loaded one, so the "PIIX3" read back below can only come from
    // setModelData.
    pIdeBox->setCurrentIndex(0);
    ASSERT_TRUE(itemAt(ide)->setModelData(pIde.get(), m_pModel.get(), ide));
    EXPECT_EQ(ide.data().toString(), "PIIX3");

    const QModelIndex sound = find(T::VirtualSystemDescriptionType_SoundCard);
    std::unique_ptr<QWidget> pSound = editorOf(T::VirtualSystemDescriptionType_SoundCard);
    ASSERT_TRUE(itemAt(sound)->setEditorData(pSound.get(), sound));
    // The entry stores the controller type as the number 1, which has to select the item whose
    // data is that enum value.
    EXPECT_EQ(static_cast<QComboBox *>(pSound.get())->currentData().toInt(), int(KAudioControllerType_SB16));

    const QModelIndex description = find(T::VirtualSystemDescriptionType_Description);
    std::unique_ptr<QWidget> pText = editorOf(T::VirtualSystemDescriptionType_Description);
    ASSERT_TRUE(itemAt(description)->setEditorData(pText.get(), description));
    // The editor gets both lines, where the row would show only the first.
    EXPECT_EQ(static_cast<QuilLineTextEdit *>(pText.get())->text(), "two\nlines");

    /* An editor of another class is left to the standard behaviour. */
    QLineEdit line;
    // This row expects a spin box and is given a line edit. The item has to check the class before
    // using the editor and report false in both directions, so that the caller knows nothing was
    // handled.
    EXPECT_FALSE(itemAt(cpu)->setEditorData(&line, cpu));
    EXPECT_FALSE(itemAt(cpu)->setModelData(&line, m_pModel.get(), cpu));
}

} // namespace
