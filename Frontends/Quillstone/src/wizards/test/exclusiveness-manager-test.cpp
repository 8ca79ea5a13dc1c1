// The exclusiveness manager: what it reports for radio buttons and check boxes, the values it
// knows, and reset of an auto-exclusive group.
#include <wizards/UIExclusivenessManager.h>

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

namespace exclusivenesstest {

// Each report carries the state of the whole group, first the value of the checked radio button
// and then the list of values of the checked boxes, so a change of either kind has to yield both
// parts.
TEST(ExclusivenessManagerTest, ReportsTheCheckedRadioValueAndEveryCheckedOption)
{
    // The page is declared before the manager so that it is destroyed after it. The manager is a
    // stack object with the page as parent, and in the other order the page would delete it first.
    QWidget page;
    UIExclusivenessManager manager(&page);
    auto *pRadioA = new QRadioButton(&page);
    auto *pRadioB = new QRadioButton(&page);
    auto *pCheck = new QCheckBox(&page);
    manager.addButton(pRadioA, 10);
    manager.addButton(pRadioB, 20);
    manager.addButton(pCheck, 1);
    QSignalSpy spy(&manager, &UIExclusivenessManager::sigNotifyAboutStateChange);

    /* No radio button checked, one check box: invalid exclusive value, one option. */
    pCheck->setChecked(true);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_FALSE(spy.last().at(0).value<QVariant>().isValid());
    EXPECT_EQ(spy.last().at(1).value<QList<QVariant>>(), QList<QVariant>{1});

    pRadioA->setChecked(true);
    EXPECT_EQ(spy.last().at(0).value<QVariant>(), QVariant(10));
    /* Moving the choice toggles two buttons: two reports of the same content. */
    spy.clear();
    // Checking B also unchecks A through Qt's auto-exclusive handling. Both reports already say
    // 20, so the first one does not carry a stale 10 or an invalid value.
    pRadioB->setChecked(true);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0), spy.at(1));
    EXPECT_EQ(spy.last().at(0).value<QVariant>(), QVariant(20));
}

TEST(ExclusivenessManagerTest, KnowsOnlyItsOwnRadioButtonsAndCheckBoxes)
{
    QWidget page;
    // Both managers have the same parent, so only addButton decides which buttons each one knows.
    UIExclusivenessManager manager(&page), other(&page);
    auto *pRadio = new QRadioButton(&page);
    auto *pOthersRadio = new QRadioButton(&page);
    auto *pPush = new QPushButton(&page);
    manager.addButton(pRadio, 1);
    manager.addButton(pRadio, 2); /* replaces the value */
    manager.addButton(pPush, 3);  /* ignored */
    other.addButton(pOthersRadio, 4);
    EXPECT_EQ(manager.buttonData(pRadio), QVariant(2));
    EXPECT_FALSE(manager.buttonData(pPush).isValid());
    EXPECT_FALSE(manager.buttonData(pOthersRadio).isValid());
}

TEST(ExclusivenessManagerTest, ResetUnchecksAnAutoExclusiveGroupAndReportsTheEmptyState)
{
    QWidget page;
    UIExclusivenessManager manager(&page);
    auto *pRadioA = new QRadioButton(&page);
    auto *pRadioB = new QRadioButton(&page);
    auto *pCheck = new QCheckBox(&page);
    manager.addButton(pRadioA, 1);
    manager.addButton(pRadioB, 2);
    manager.addButton(pCheck, 3);
    pRadioB->setChecked(true);
    pCheck->setChecked(true);
    // Attached after the two setChecked calls, so that what it records comes from the reset alone.
    QSignalSpy spy(&manager, &UIExclusivenessManager::sigNotifyAboutStateChange);
    manager.reset();
    EXPECT_FALSE(pRadioA->isChecked());
    EXPECT_FALSE(pRadioB->isChecked());
    EXPECT_FALSE(pCheck->isChecked());
    // Qt ignores setChecked(false) on the checked button of an auto-exclusive group. The flag must
    // be on again after the reset, or A and B could later be checked together.
    EXPECT_TRUE(pRadioB->autoExclusive());
    ASSERT_FALSE(spy.isEmpty());
    EXPECT_FALSE(spy.last().at(0).value<QVariant>().isValid());
    EXPECT_TRUE(spy.last().at(1).value<QList<QVariant>>().isEmpty());
}

} // namespace exclusivenesstest
