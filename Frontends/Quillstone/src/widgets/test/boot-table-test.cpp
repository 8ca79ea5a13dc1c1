// The boot-order list: moves by Ctrl and the cursor keys (and the page's buttons) carry the
// whole item and keep it current; a language change renames the rows and refits the list.
#include <widgets/UIBootTable.h>

#include <globals/QuilGlobal.h>

#include "QuilGuiWrappers.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

#include "qstring-print.h"

#include <gtest/gtest.h>

namespace {

// A snapshot of what a move must carry along with an item. The icon is compared by its cache key,
// which copies of one QIcon share, so an equal key means the same icon and not merely a similar
// picture.
struct Row
{
    KDeviceType enmType;
    QString strText;
    Qt::CheckState enmCheck;
    qint64 iIconKey;
    bool operator==(const Row &) const = default;
};

class BootTableTest : public ::testing::Test
{
protected:
    // Gives the rows the indices the tests count on: floppy 0, DVD 1, hard disk 2, network 3. Only
    // the hard disk is checked, so a move that lost or mixed up the check state would show in the
    // comparison.
    void SetUp() override
    {
        for (KDeviceType enmType : {KDeviceType_Floppy, KDeviceType_DVD, KDeviceType_HardDisk, KDeviceType_Network})
            m_table.addItem(new UIBootTableItem(enmType));
        m_table.item(2)->setCheckState(Qt::Checked);
        m_table.adjustSizeToFitContent();
        m_table.show();
        QApplication::setActiveWindow(&m_table);
    }

    // The cast is unchecked: the list may hold nothing but UIBootTableItem objects, which is all
    // the tests add.
    QList<Row> rows() const
    {
        QList<Row> result;
        for (int i = 0; i < m_table.count(); ++i)
        {
            auto *pItem = static_cast<UIBootTableItem *>(m_table.item(i));
            result.append({pItem->type(), pItem->text(), pItem->checkState(), pItem->icon().cacheKey()});
        }
        return result;
    }
    // Builds the expected rows: the number at each place is the old index of the row that ends up
    // there. With {0, 2, 3, 1} row 1 has gone to the end and rows 2 and 3 have moved up by one.
    static QList<Row> reordered(const QList<Row> &rows, std::initializer_list<int> order)
    {
        QList<Row> result;
        for (int i : order)
            result.append(rows[i]);
        return result;
    }

    UIBootTable m_table;
};

TEST_F(BootTableTest, ItemsShowTheirDeviceUnchecked)
{
    const QList<Row> start = rows();
    EXPECT_EQ(start[0].strText, "Floppy");
    EXPECT_EQ(start[1].strText, "CD/DVD-ROM");
    EXPECT_EQ(start[2].strText, "Hard Disk");
    EXPECT_EQ(start[3].strText, "Network");
    EXPECT_EQ(start[0].enmCheck, Qt::Unchecked);
    EXPECT_EQ(m_table.item(2)->icon().pixmap(16, 16).toImage(), QIcon(":/hd_16px.png").pixmap(16, 16).toImage());
    EXPECT_FALSE(m_table.item(3)->icon().isNull());
    // This item never joins the list, so it stays on the stack and no list deletes it.
    UIBootTableItem other(KDeviceType_USB);
    EXPECT_TRUE(other.icon().isNull());
}

TEST_F(BootTableTest, CtrlWithCursorKeysMovesTheCurrentItem)
{
    const QList<Row> start = rows();
    QSignalSpy rowChanges(&m_table, &UIBootTable::sigRowChanged);
    struct Case
    {
        const char *pszWhat;
        int iCurrent;
        Qt::Key enmKey;
        std::initializer_list<int> order; /* rows of the start, in the new order */
        int iNewCurrent;
    };
    const Case cases[] = {
        {"up on the first row", 0, Qt::Key_Up, {0, 1, 2, 3}, 0},
        {"down on the last row", 3, Qt::Key_Down, {0, 1, 2, 3}, 3},
        {"end", 1, Qt::Key_End, {0, 2, 3, 1}, 3},
        {"home", 2, Qt::Key_Home, {2, 0, 1, 3}, 0},
        {"down", 0, Qt::Key_Down, {1, 0, 2, 3}, 1},
        {"up", 3, Qt::Key_Up, {0, 1, 3, 2}, 2},
    };
    for (const Case &c : cases)
    {
        /* Each case starts from the start order. */
        m_table.clear();
        for (const Row &row : start)
        {
            auto *pItem = new UIBootTableItem(row.enmType);
            pItem->setCheckState(row.enmCheck);
            m_table.addItem(pItem);
        }
        // Taken anew because the items were rebuilt: the expected order has to be made from the
        // icon keys of these items, not from those of the deleted ones.
        const QList<Row> before = rows();
        m_table.setCurrentRow(c.iCurrent);
        // Cleared after the current row is set, so that the spy holds only what the key press
        // causes.
        rowChanges.clear();
        QTest::keyClick(&m_table, c.enmKey, Qt::ControlModifier);
        EXPECT_EQ(rows(), reordered(before, c.order)) << c.pszWhat;
        EXPECT_EQ(m_table.currentRow(), c.iNewCurrent) << c.pszWhat;
        // Only a case that ends on another row asks for a signal. The last one counts, since a
        // move may report rows on its way.
        if (c.iNewCurrent != c.iCurrent)
        {
            ASSERT_FALSE(rowChanges.isEmpty()) << c.pszWhat;
            EXPECT_EQ(rowChanges.last().at(0).toInt(), c.iNewCurrent) << c.pszWhat;
        }
    }

    /* Without Ctrl the cursor moves and the items stay. */
    const QList<Row> before = rows();
    m_table.setCurrentRow(0);
    QTest::keyClick(&m_table, Qt::Key_Down);
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(m_table.currentRow(), 1);

    /* The page's buttons. */
    m_table.sltMoveItemDown();
    // The plain cursor key left row 1 current, so moving down swaps rows 1 and 2.
    EXPECT_EQ(rows(), reordered(before, {0, 2, 1, 3}));
    EXPECT_EQ(m_table.currentRow(), 2);
    m_table.sltMoveItemUp();
    m_table.sltMoveItemUp();
    // The first step up restores the old order with row 1 current; the second swaps it with row 0.
    EXPECT_EQ(rows(), reordered(before, {1, 0, 2, 3}));
    EXPECT_EQ(m_table.currentRow(), 0);
}

/** German device names, one of them longer than any English one. */
class DeviceNamesTranslator : public QTranslator
{
public:
    // No file is loaded, so the base class would call itself empty, and Qt sends no language
    // change when an empty translator is installed.
    bool isEmpty() const override { return false; }
    QString translate(const char *pszContext, const char *pszSource, const char *pszDisambiguation, int) const override
    {
        // A null string makes Qt fall back to the source text, so texts of other contexts stay
        // English. The same holds for a device missing from the map, for which value() returns a
        // null string.
        if (qstrcmp(pszContext, "QuilGlobal") != 0 || qstrcmp(pszDisambiguation, "DeviceType") != 0)
            return QString();
        static const QMap<QString, QString> s_names = {{"Floppy", "Diskette"},
                                                       {"CD/DVD-ROM", "CD/DVD-Laufwerk"},
                                                       {"Hard Disk", "Festplatte"},
                                                       {"Network", "Netzwerk (PXE-Start vom Server)"}};
        return s_names.value(pszSource);
    }
};

TEST_F(BootTableTest, ALanguageChangeRenamesTheRowsAndRefitsTheList)
{
    const int iEnglishWidth = m_table.width();
    DeviceNamesTranslator translator;
    QApplication::installTranslator(&translator);
    // The application passes a language change on to its top-level widgets as posted events; this
    // delivers them at once, without an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    EXPECT_EQ(m_table.item(0)->text(), "Diskette");
    EXPECT_EQ(m_table.item(3)->text(), "Netzwerk (PXE-Start vom Server)");
    EXPECT_GT(m_table.width(), iEnglishWidth);
    // The list is exactly as large as its contents: the frame on both sides plus the widest item,
    // and four rows in height. Equal minimum and maximum sizes keep it fixed there, so a refit has
    // to change both.
    EXPECT_EQ(m_table.width(), 2 * m_table.frameWidth() + m_table.sizeHintForColumn(0));
    EXPECT_EQ(m_table.height(), 2 * m_table.frameWidth() + 4 * m_table.sizeHintForRow(0));
    EXPECT_EQ(m_table.minimumSize(), m_table.maximumSize());

    // Removed before it goes out of scope, which also takes the names and the width back to
    // English.
    QApplication::removeTranslator(&translator);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    EXPECT_EQ(m_table.item(0)->text(), "Floppy");
    EXPECT_EQ(m_table.width(), iEnglishWidth);
}

} // namespace
