// The media combo box on the fake media list: the no-medium item, removal down to nothing,
// differencing disks in place of their base, a current id that arrives later, ranges.
#include "fake-root.h"
#include "qstring-print.h"
#include "../../globals/support/event-wait.h"

#include <globals/QuilMediaList.h>

#include <widgets/QuilMediaComboBox.h>

#include <QApplication>
#include <QSignalSpy>

namespace mediacombotest {

// The tests fill a fake root with media, let the global media list enumerate them, and read back
// what the combo box made of the result. Enumeration runs in the background, so a check is
// meaningful only after this function has run events until the list reports that it is done. Media
// reach the combo in two ways: repopulate() followed by that wait, or a direct addMedium() or
// removeMedium() on QuilGlobal, to which the combo reacts at once. The global list is shared by
// the tests, so the fixture waits before each test and empties the list after it.
void waitForEnumerationEnd()
{
    quilguitest::runEventsUntil([] { return !QuilGlobal::instance().isMediaEnumerationStarted(); });
}

QStringList itemTexts(const QComboBox &combo)
{
    QStringList texts;
    for (int i = 0; i < combo.count(); ++i)
        texts << combo.itemText(i);
    return texts;
}

class MediaComboTest : public ::testing::Test
{
protected:
    void SetUp() override { waitForEnumerationEnd(); }
    /** Installs the root, enumerates, and fills the combo of the kind. */
    void enumerate(QuilMediaComboBox &combo, QuilDefs::MediumType enmType)
    {
        // The root goes in first, so that the enumeration started below finds its media; the type
        // is set before the combo is filled for it.
        m_root.install();
        combo.setType(enmType);
        combo.repopulate();
        waitForEnumerationEnd();
    }
    void TearDown() override
    {
        /* The list lets its media go before the root does. */
        m_root.root().clearMedia();
        // The fake has no media left by now, so a second enumeration leaves the global list
        // without any. The wait after it keeps m_root alive until the enumeration is over.
        QuilGlobal::instance().startEnumeratingMedia();
        waitForEnumerationEnd();
    }

    FakeRoot m_root;
};

TEST_F(MediaComboTest, NoMediumItemOnlyWithoutMediaAndBackAfterTheLastRemoval)
{
    QuilMediaComboBox combo;
    enumerate(combo, QuilDefs::MediumType_HardDisk);
    EXPECT_EQ(itemTexts(combo), QStringList{"Empty"});
    EXPECT_EQ(combo.id(), "00000000-0000-0000-0000-000000000000");

    fakeapi::Medium *pDisk = m_root.root().addMedium(DeviceType_HardDisk, u"disk.qdi", u"10000000-0000-0000-0000-000000000001");
    combo.repopulate();
    waitForEnumerationEnd();
    EXPECT_EQ(itemTexts(combo), QStringList{"disk.qdi (Normal, 0 B)"});
    EXPECT_EQ(combo.location(), "/media/disk.qdi");

    // Created after the list has been filled, so it counts only what the removal causes.
    QSignalSpy activated(&combo, QOverload<int>::of(&QComboBox::activated));
    // There is no repopulate() here: the combo must follow the global list by itself, put "Empty"
    // back as item 0 and announce that index once.
    QuilGlobal::instance().removeMedium(QuilDefs::MediumType_HardDisk, "10000000-0000-0000-0000-000000000001");
    EXPECT_EQ(itemTexts(combo), QStringList{"Empty"});
    ASSERT_EQ(activated.size(), 1);
    EXPECT_EQ(activated[0][0].toInt(), 0);
    (void)pDisk;

    /* Out of range: null. */
    EXPECT_TRUE(combo.id(5).isNull());
    EXPECT_TRUE(combo.location(-2).isNull());
}

TEST_F(MediaComboTest, DifferencingDiskOfTheMachineReplacesItsBase)
{
    fakeapi::Medium *pBase = m_root.root().addMedium(DeviceType_HardDisk, u"base.qdi", u"10000000-0000-0000-0000-000000000001");
    fakeapi::Medium *pOwn = pBase->addChild(u"own.qdi", u"10000000-0000-0000-0000-000000000002");
    pBase->addChild(u"other.qdi", u"10000000-0000-0000-0000-000000000003");
    const std::u16string strMachine = u"50000000-0000-0000-0000-000000000001";
    // Ties own.qdi to the machine: the machine is among its users, and the snapshot list kept for
    // that machine holds the machine's own id. other.qdi gets neither, so it must not stand in for
    // the base.
    pOwn->machineIds = {strMachine};
    pOwn->snapshotIds[strMachine] = {strMachine};
    m_root.root().addMachine(u"vm")->strId = strMachine;

    QuilMediaComboBox combo;
    // Set before the combo is filled, since the choice of the differencing disk depends on the
    // machine.
    combo.setMachineId(QString::fromStdU16String(strMachine));
    enumerate(combo, QuilDefs::MediumType_HardDisk);
    ASSERT_EQ(combo.count(), 1);
    // The single item mixes two disks: the id is that of own.qdi, ending in 2, while the text
    // still names base.qdi.
    EXPECT_EQ(combo.id(0), "10000000-0000-0000-0000-000000000002");
    EXPECT_EQ(combo.itemText(0), "base.qdi (Normal, 0 B)");

    /* With differencing disks shown, each is an item of its own. */
    combo.setShowDiffs(true);
    combo.repopulate();
    waitForEnumerationEnd();
    // The base and its two children, including other.qdi, which the machine does not use.
    EXPECT_EQ(combo.count(), 3);
}

TEST_F(MediaComboTest, AnUnlistedCurrentIdIsSelectedWhenItArrives)
{
    m_root.root().addMedium(DeviceType_DVD, u"a.iso", u"20000000-0000-0000-0000-000000000001");
    QuilMediaComboBox combo;
    // Keeps the "Empty" item at index 0 even though there is a medium, so a.iso is item 1.
    combo.setShowNullItem(true);
    enumerate(combo, QuilDefs::MediumType_DVD);
    EXPECT_EQ(itemTexts(combo), (QStringList{"Empty", "a.iso (0 B)"}));

    QSignalSpy activated(&combo, QOverload<int>::of(&QComboBox::activated));
    // No item has this id yet. The combo keeps it for later and signals nothing.
    combo.setCurrentItem("20000000-0000-0000-0000-000000000002");
    EXPECT_EQ(activated.size(), 0);
    fakeapi::Medium *pB = m_root.root().addMedium(DeviceType_DVD, u"b.iso", u"20000000-0000-0000-0000-000000000002");
    // The new medium is appended as item 2, after "Empty" and a.iso. Its id matches the one asked
    // for earlier, so it becomes current and activated() is emitted once.
    QuilGlobal::instance().addMedium(QuilMedium(CMedium(static_cast<IMedium *>(pB)), QuilDefs::MediumType_DVD, KMediumState_Created));
    EXPECT_EQ(combo.id(), "20000000-0000-0000-0000-000000000002");
    EXPECT_EQ(combo.currentIndex(), 2);
    ASSERT_EQ(activated.size(), 1);
    EXPECT_TRUE(combo.toolTip().isEmpty() || combo.toolTip().contains("b.iso"));

    /* Media of other kinds are not listed. */
    fakeapi::Medium *pFloppy = m_root.root().addMedium(DeviceType_Floppy, u"f.img", u"40000000-0000-0000-0000-000000000001");
    QuilGlobal::instance().addMedium(QuilMedium(CMedium(static_cast<IMedium *>(pFloppy)), QuilDefs::MediumType_Floppy, KMediumState_Created));
    // Still "Empty", a.iso and b.iso.
    EXPECT_EQ(combo.count(), 3);
}

} // namespace mediacombotest
