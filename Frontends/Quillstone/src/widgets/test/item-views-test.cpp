// The item views: a receiver taking over a mouse press, the table's signal before its own
// update, and the tree widget's painting of every item.
#include <widgets/QITableView.h>
#include <widgets/QITreeView.h>
#include <widgets/QITreeWidget.h>

#include <QHeaderView>
#include <QMap>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The same click is made twice, first with the receiver accepting the press and then without, so
// the second half proves that only the acceptance held the selection back.
TEST(ItemViewsTest, AnAcceptedMousePressKeepsTheTreeViewsSelection)
{
    QStandardItemModel model;
    for (const char *psz : {"first", "second", "third"})
        model.appendRow(new QStandardItem(psz));
    QITreeView view;
    view.setModel(&model);
    EXPECT_TRUE(view.isHeaderHidden());
    EXPECT_FALSE(view.rootIsDecorated());
    view.resize(200, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.setCurrentIndex(model.index(0, 0));

    int cPresses = 0;
    bool fAccept = true;
    // The receiver runs inside the emission, so the view can read the accepted flag as soon as the
    // signal returns. Qt creates mouse events accepted; the view therefore has to clear the flag
    // before emitting, or every press would look taken over.
    QObject::connect(&view, &QITreeView::mousePressed, &view, [&](QMouseEvent *pEvent) {
        ++cPresses;
        EXPECT_FALSE(pEvent->isAccepted()) << "handed over unaccepted";
        if (fAccept)
            pEvent->accept();
    });
    // visualRect() answers in viewport coordinates, so the click has to go to the viewport and not
    // to the view.
    const QPoint second = view.visualRect(model.index(1, 0)).center();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, second);
    // Without this count an unchanged current row could also mean that the click never arrived.
    EXPECT_EQ(cPresses, 1);
    EXPECT_EQ(view.currentIndex().row(), 0);
    // On an empty selection value(0) gives an invalid index with row -1, so a lost selection fails
    // here without reading past the list.
    EXPECT_EQ(view.selectionModel()->selectedRows().value(0).row(), 0);

    fAccept = false;
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, second);
    EXPECT_EQ(cPresses, 2);
    EXPECT_EQ(view.currentIndex().row(), 1);
}

TEST(ItemViewsTest, TheTableViewSignalsBeforeItUpdatesItself)
{
    // A hundred rows in a view 120 pixels high leave row 90 well out of sight, so making it
    // current has to scroll.
    QStandardItemModel model(100, 2);
    QITableView view;
    view.setModel(&model);
    view.resize(200, 120);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Set before connecting, so that this change is not recorded and row 0 is the previous one at
    // the signal.
    view.setCurrentIndex(model.index(0, 0));

    /* The view's own handling scrolls to the new current cell: not yet when the signal comes. */
    QList<std::pair<int, int>> seen; /* row, scroll position at the signal */
    QObject::connect(&view, &QITableView::sigCurrentChanged, &view,
                     [&](const QModelIndex &current, const QModelIndex &previous) {
                         EXPECT_EQ(previous.row(), 0);
                         seen.append({current.row(), view.verticalScrollBar()->value()});
                     });
    view.setCurrentIndex(model.index(90, 1));
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].first, 90);
    // Still 0 inside the signal and above 0 afterwards: together the two checks fix the order.
    EXPECT_EQ(seen[0].second, 0);
    EXPECT_GT(view.verticalScrollBar()->value(), 0);
}

TEST(ItemViewsTest, TheTreeWidgetOffersEveryItemForPaintingOnEachRepaint)
{
    QITreeWidget tree;
    auto *pParent = new QTreeWidgetItem(&tree, QStringList("parent"));
    new QTreeWidgetItem(pParent, QStringList("hidden child 1"));
    new QTreeWidgetItem(pParent, QStringList("hidden child 2"));
    new QTreeWidgetItem(&tree, QStringList("sibling"));
    // Collapsed, the two children are never drawn by the tree itself, yet they count among the
    // four items offered.
    pParent->setExpanded(false);
    QMap<QTreeWidgetItem *, int> painted;
    QObject::connect(&tree, &QITreeWidget::painted, &tree, [&](QTreeWidgetItem *pItem, QPainter *pPainter) {
        EXPECT_TRUE(pPainter->isActive());
        ++painted[pItem];
    });
    tree.resize(200, 200);
    // grab() renders at once even though the tree is not shown, so each call is exactly one
    // repaint.
    tree.grab();
    EXPECT_EQ(painted.size(), 4);
    for (int c : painted)
        EXPECT_EQ(c, 1);
    tree.grab();
    for (int c : painted)
        EXPECT_EQ(c, 2);

    QList<std::pair<QSize, QSize>> resizes;
    QObject::connect(&tree, &QITreeWidget::resized, &tree,
                     [&](const QSize &size, const QSize &old) { resizes.append({size, old}); });
    // Qt holds back the resize events of a hidden widget. Shown first, the tree reports the next
    // resize at once, and the old size is read after showing has settled the viewport.
    tree.show();
    const QSize oldViewport = tree.viewport()->size();
    tree.resize(300, 150);
    /* As for every scroll area, the sizes are the viewport's. */
    ASSERT_FALSE(resizes.isEmpty());
    EXPECT_EQ(resizes.last().first, tree.viewport()->size());
    EXPECT_EQ(resizes.last().second, oldViewport);

    tree.setSizeHintForItems(QSize(50, 30));
    EXPECT_EQ(pParent->sizeHint(0), QSize(50, 30));
    // An item without a hint of its own reports the invalid size (-1, -1).
    EXPECT_EQ(pParent->child(0)->sizeHint(0), QSize(-1, -1)) << "top-level items only";
}

} // namespace
