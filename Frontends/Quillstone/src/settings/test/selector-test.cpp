// Both category selectors, as the dialog frame drives them: categories added, texts set,
// polished, selected by id and by link.
#include "reporter-test.h" // first: failures print Qt strings as text
#include "test-pages.h"

#include <settings/QuilSettingsToolBarSelector.h>
#include <settings/QuilSettingsTreeViewSelector.h>

#include <widgets/QITabWidget.h>

#include <QAction>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QToolBar>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>

namespace selectortest {

// Feeds both selectors with categories, in the place of the dialog frame, and checks how ids,
// links, texts and pages lead to tree items or tool bar buttons. add() makes the page, hands it to
// the selector and stacks the widget that comes back; tests then set texts, polish and select,
// while a signal spy counts the changes. The tree is a flat list that leaves groups out, whereas
// the tool bar shows a group as one button whose children are tabs.
class SettingsSelectorTest : public ::testing::Test
{
protected:
    /** Adds a category with a page (or a group without one) and stacks what the selector returns. */
    UITestPage *add(QuilSettingsSelector &selector, int iId, bool fPage = true, int iParentId = -1)
    {
        UITestPage *pPage = fPage ? new UITestPage(m_journal, iId) : nullptr;
        // The link is made from the id, so category 3 is found by "#cat3".
        QWidget *pWidget = selector.addCategory(":/big.png", ":/big_disabled.png", ":/small.png", "", iId,
                                                QString("#cat%1").arg(iId), pPage, iParentId);
        // A null result with a page means that the selector gave nothing to stack, so the fixture
        // keeps the page and deletes it. For a group there is no page, and nothing is left to do.
        if (pWidget)
            m_pStack->addWidget(pWidget);
        else if (pPage)
            m_orphans.emplace_back(pPage);
        return pPage;
    }
    static QStringList treeIds(const QuilSettingsTreeViewSelector &selector)
    {
        QStringList ids;
        const auto *pTree = static_cast<QTreeWidget *>(selector.selectorWidget());
        // Column 1 holds the padded id; the visible text is in column 0.
        for (int i = 0; i < pTree->topLevelItemCount(); ++i)
            ids << pTree->topLevelItem(i)->text(1);
        return ids;
    }
    static QStringList toolBarTexts(const QuilSettingsToolBarSelector &selector)
    {
        QStringList texts;
        // Hidden actions are skipped, so the list holds just the buttons that a user would see.
        for (QAction *pAction : static_cast<QToolBar *>(selector.selectorWidget())->actions())
            if (pAction->isVisible())
                texts << pAction->text();
        return texts;
    }

    PageJournal m_journal;
    // Has to stand before m_pStack, whose initializer takes its address: members are initialized
    // in the order of their declaration. As the parent it also deletes the stack.
    QWidget m_host;
    QStackedWidget *m_pStack = new QStackedWidget(&m_host);
    /* Pages the tool bar put into no stacked widget (children of a missing group). */
    std::vector<std::unique_ptr<UITestPage>> m_orphans;
};

TEST_F(SettingsSelectorTest, TheTreeListsPagesByPaddedIdAndLeavesGroupsOut)
{
    QuilSettingsTreeViewSelector selector(&m_host);
    // Added out of order, so the ascending list below cannot come from insertion. The padding
    // matters as well: "02" sorts before "10", but a bare "2" would sort after it.
    for (int iId : {10, 2, 0, 1})
        add(selector, iId);
    for (int iId : {10, 2, 0, 1})
        selector.setCategoryText(iId, QString("Category %1").arg(iId));
    selector.polishSelector();
    EXPECT_EQ(treeIds(selector), QStringList({"00", "01", "02", "10"}));

    /* A machine dialog's ports group (6) has no page; serial (7) and parallel (8) stay. */
    QuilSettingsTreeViewSelector machine(&m_host);
    add(machine, 5);
    EXPECT_EQ(add(machine, 6, false), nullptr);
    add(machine, 7, true, 6);
    add(machine, 8, true, 6);
    add(machine, 9);
    machine.polishSelector();
    EXPECT_EQ(treeIds(machine), QStringList({"05", "07", "08", "09"}));
    // The tree keeps no record of the group, so its link finds nothing, and five added categories
    // give four pages.
    EXPECT_EQ(machine.categoryIdByLink("#cat6"), -1);
    EXPECT_EQ(machine.categoryPages().size(), 4);
}

TEST_F(SettingsSelectorTest, TextsLookupsAndSelectionOfTheTree)
{
    QuilSettingsTreeViewSelector selector(&m_host);
    UITestPage *pLanguage = nullptr;
    for (int iId = 0; iId < 4; ++iId)
    {
        UITestPage *pPage = add(selector, iId);
        if (iId == 3)
            pLanguage = pPage;
    }
    QSignalSpy changed(&selector, &QuilSettingsSelector::categoryChanged);

    EXPECT_EQ(selector.currentCategoryId(), -1) << "no current item yet";
    selector.setCategoryText(3, "Language");
    const auto *pTree = static_cast<QTreeWidget *>(selector.selectorWidget());
    // The tree puts a space on each side of the shown text, while categoryText() returns it as it
    // was set.
    EXPECT_EQ(pTree->topLevelItem(3)->text(0), " Language ");
    EXPECT_EQ(selector.categoryText(3), "Language");
    EXPECT_EQ(selector.categoryTextByPage(pLanguage), "Language");
    // Has the id 3 like pLanguage but was never added, so a lookup by id instead of by the page
    // itself would wrongly find "Language".
    UITestPage stranger(m_journal, 3);
    EXPECT_EQ(selector.categoryTextByPage(&stranger), "");
    EXPECT_EQ(selector.categoryText(42), "");

    // An unknown link must leave the selection alone and emit nothing, which also keeps the spy at
    // 0 for the next step.
    selector.selectCategoryByLink("#nowhere");
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(selector.currentCategoryId(), -1);

    selector.selectCategoryByLink("#cat3");
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 3);
    EXPECT_EQ(selector.currentCategoryId(), 3);
    EXPECT_EQ(selector.categoryPage(3), pLanguage);

    EXPECT_EQ(selector.minimumSelectorWidth(), 0);
    // Empties the visible tree only; the four category records survive it.
    selector.clearCategories();
    EXPECT_EQ(pTree->topLevelItemCount(), 0);
    EXPECT_EQ(selector.categoryPages().size(), 4) << "the records stay";
}

TEST_F(SettingsSelectorTest, TheToolBarMakesAGroupATabWidget)
{
    QuilSettingsToolBarSelector selector(&m_host);
    UITestPage *pNetwork = add(selector, 5);
    // The group comes before its children, since a child whose parent id is unknown is not placed
    // anywhere, as the parent 42 shows below.
    add(selector, 6, false);
    UITestPage *pSerial = add(selector, 7, true, 6);
    UITestPage *pParallel = add(selector, 8, true, 6);
    UITestPage *pUSB = add(selector, 9);
    add(selector, 10, true, 42); /* a child of a missing group: nowhere */
    // In the order of the ids from 5 on: index 3 goes to category 5 + 3 = 8, "Parallel Ports".
    const QStringList texts = {"Network", "Ports", "Serial Ports", "Parallel Ports", "USB", "Lost"};
    for (int i = 0; i < texts.size(); ++i)
        selector.setCategoryText(5 + i, texts.at(i));
    selector.polishSelector();

    // add() passed no page for the group; this tab widget was made by the selector itself.
    auto *pTabs = qobject_cast<QITabWidget *>(selector.categoryPage(6));
    ASSERT_NE(pTabs, nullptr);
    EXPECT_EQ(pTabs->count(), 2);
    EXPECT_EQ(pTabs->tabText(1), "Parallel Ports");
    // A child has two answers: its root page is the group's tab widget, and its own page is the
    // one that was added.
    EXPECT_EQ(selector.categoryRootPage(8), pTabs);
    EXPECT_EQ(selector.categoryPage(8), pParallel);
    EXPECT_EQ(selector.topLevelPages(), QList<QWidget *>({pNetwork, pTabs, pUSB}));
    EXPECT_EQ(selector.categoryPages().size(), 5);

    /* Children are no buttons of their own; in insertion order (the frame adds by id). */
    EXPECT_EQ(toolBarTexts(selector), QStringList({"Network", "Ports", "USB"}));

    QSignalSpy changed(&selector, &QuilSettingsSelector::categoryChanged);
    EXPECT_EQ(selector.currentCategoryId(), -1);
    // A child has no button, so selecting 8 checks the button of group 6, reports 6 once and
    // brings the tab of page 8 to the front.
    selector.selectCategoryById(8);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 6) << "the group's button";
    EXPECT_EQ(pTabs->currentWidget(), pParallel);
    EXPECT_EQ(selector.currentCategoryId(), 6);

    selector.selectCategoryByLink("#nowhere");
    EXPECT_EQ(changed.count(), 1);

    // Hiding a child takes its tab out, and showing it puts the tab back with its text. The index
    // is looked up again, as the tab need not return to its old place.
    selector.setCategoryVisible(7, false);
    EXPECT_EQ(pTabs->indexOf(pSerial), -1);
    selector.setCategoryVisible(7, true);
    EXPECT_EQ(pTabs->tabText(pTabs->indexOf(pSerial)), "Serial Ports");

    EXPECT_EQ(selector.categoryText(5), "Network");
    EXPECT_EQ(selector.minimumSelectorWidth(), selector.selectorWidget()->sizeHint().width() + 20);

    selector.clearCategories();
    EXPECT_EQ(selector.categoryPages().size(), 5);
    // Works on the records, which outlive the buttons, so setting a text after clearing has to be
    // harmless.
    selector.setCategoryText(5, "Still there");
    selector.selectCategoryById(5);
    // Still the one signal from selecting 8 above.
    EXPECT_EQ(changed.count(), 1) << "no buttons left to select";
}

TEST_F(SettingsSelectorTest, TheToolBarListsIdsInTheOrderTheFrameAddsThem)
{
    QuilSettingsToolBarSelector selector(&m_host);
    // Added in ascending order, because the tool bar does not sort: "2" stands before "10" only
    // since it was added earlier.
    for (int iId : {0, 1, 2, 10})
    {
        add(selector, iId);
        selector.setCategoryText(iId, QString::number(iId));
    }
    EXPECT_EQ(toolBarTexts(selector), QStringList({"0", "1", "2", "10"}));
    EXPECT_EQ(selector.categoryIdByLink("#cat10"), 10);
    EXPECT_EQ(selector.categoryIdByLink("#cat11"), -1);
}

} // namespace selectortest
