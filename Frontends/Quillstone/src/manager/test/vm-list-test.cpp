// The machine list's parts: the shortcut table's overrides, the item's cache and drag data, the
// model's order and roles, the view's check of files dragged in, and the row painter.
#include "manager-test.h"

#include <manager/UIVMItemPainter.h>

#include <QDragEnterEvent>
#include <memory>
#include <QMimeData>
#include <QPainter>
#include <QPixmapCache>

namespace vmlisttest {

using namespace mgrfakes;

// Each case loads one override string and checks one row of the table. Names match in any case,
// "none" or nothing after the equals sign clears the key, an entry with no equals sign or an
// unlisted name changes nothing, and the later of two entries for one name wins: NewVM ends as
// Ctrl+M.
TEST_F(ManagerTest, ShortcutOverridesByNameWithoutRegardToCase)
{
    struct Case
    {
        const char16_t *pszOverrides;
        // Rows 22 and -1 lie outside the table and must give an empty key sequence.
        int iRow;
        const char *pszKey;
    } const aCases[] = {
        {u"", UISelectorShortcutIndex_NewVM, "Ctrl+N"},
        {u"", UISelectorShortcutIndex_StartVM, ""},
        {u"", UISelectorShortcutIndex_RefreshVM, ""},
        {u"", UISelectorShortcutIndex_CreateVMAlias, ""},
        {u"startvm=F5", UISelectorShortcutIndex_StartVM, "F5"},
        {u"RemoveVM=none", UISelectorShortcutIndex_RemoveVM, ""},
        {u"NewVM", UISelectorShortcutIndex_NewVM, "Ctrl+N"},
        {u"Foo=Ctrl+F", UISelectorShortcutIndex_NewVM, "Ctrl+N"},
        {u"NewVM=", UISelectorShortcutIndex_NewVM, ""},
        {u"NewVM=Ctrl+Shift+N,newvm=Ctrl+M", UISelectorShortcutIndex_NewVM, "Ctrl+M"},
        {u"", 22, ""},
        {u"", -1, ""},
    };
    for (const Case &c : aCases)
    {
        setExtra(u"GUI/Input/SelectorShortcuts", c.pszOverrides);
        // The table is static state, so a changed override string is read into it by this call
        // before the row is checked.
        UISelectorShortcuts::reload();
        EXPECT_EQ(UISelectorShortcuts::instance()->shortcut(c.iRow).toString(QKeySequence::PortableText), c.pszKey)
            << QString::fromStdU16String(c.pszOverrides).toStdString() << " row " << c.iRow;
    }
    /* The window's actions take their keys from the table: no key, no menu key. */
    setExtra(u"GUI/Input/SelectorShortcuts", u"RemoveVM=none,startvm=F5");
    // The loop's last pass left the table without overrides and no reload() is called here, so F5
    // on the start action shows that the new string has been read by the time the window's actions
    // exist.
    m_pRoot->addListMachine(u"vm", u"{00000000-0000-0000-0000-000000000001}");
    EXPECT_TRUE(window().vmDeleteAction()->shortcut().isEmpty());
    EXPECT_EQ(window().vmStartAction()->shortcut(), QKeySequence(Qt::Key_F5));
    EXPECT_EQ(window().vmStartAction()->toolTip(), "Start (F5)");
    // The table outlives this test's window; without the reset and reload the overrides would
    // reach the tests that run after it.
    setExtra(u"GUI/Input/SelectorShortcuts", u"");
    UISelectorShortcuts::reload();
}

TEST_F(ManagerTest, ItemCachesWhatTheListShows)
{
    // An inaccessible machine takes its name from its settings file. Only a known suffix is cut,
    // in any case: "Test.VM.quil" gives "Test.VM" and "old.XML" gives "old", while "Test.cfg"
    // stays whole.
    struct Case
    {
        const char16_t *pszFile;
        const char *pszName;
    } const aNames[] = {{u"/vms/Test.VM.quil", "Test.VM"}, {u"/vms/Test.cfg", "Test.cfg"}, {u"/vms/old.XML", "old"}};
    for (const Case &c : aNames)
    {
        ListMachine *pMachine = m_pRoot->addListMachine(u"hidden", u"{00000000-0000-0000-0000-000000000001}");
        // The fake is made inaccessible before the item is built from it, because the item caches
        // what it reads.
        pMachine->fAccessible = FALSE;
        pMachine->strSettingsFilePath = c.pszFile;
        UIVMItem item{CMachine(static_cast<IMachine *>(pMachine))};
        EXPECT_EQ(item.name(), c.pszName);
        EXPECT_EQ(item.machineStateText(), "Inaccessible");
        // 0xFFFFFFFF stands for no process, so it can't be mistaken for a real process id.
        EXPECT_EQ(item.pid(), 0xFFFFFFFFu);
        EXPECT_TRUE(item.toolTipText().contains(QString("Inaccessible since")));
    }

    // Only the states with a live process, Running and Paused, give the fake's 4242; Saved and
    // Aborted give the no-process value.
    const struct
    {
        MachineState enmState;
        ULONG pid;
    } aPids[] = {{MachineState_Saved, 0xFFFFFFFF}, {MachineState_Aborted, 0xFFFFFFFF}, {MachineState_Running, 4242},
                 {MachineState_Paused, 4242}};
    for (const auto &c : aPids)
    {
        // The same id is added on every pass. That does no harm here, since each item is built
        // straight from its fake and not through the window's list.
        ListMachine *pMachine = m_pRoot->addListMachine(u"vm", u"{00000000-0000-0000-0000-000000000002}", c.enmState);
        pMachine->llLastStateChange = QDateTime::currentMSecsSinceEpoch();
        UIVMItem item{CMachine(static_cast<IMachine *>(pMachine))};
        EXPECT_EQ(item.pid(), c.pid) << c.enmState;
        EXPECT_TRUE(item.snapshotName().isNull());
        /* Today: the time alone, and no brackets without a snapshot. */
        const QString strTime = QLocale::system().toString(QDateTime::currentDateTime().time(), QLocale::ShortFormat);
        QuilGlobal &global = QuilGlobal::instance();
        EXPECT_EQ(item.toolTipText(), QString("<nobr><b>vm</b><br></nobr><nobr>%1 since %2</nobr><br><nobr>Session %3</nobr>")
                                          .arg(global.toString(KMachineState(c.enmState)), strTime,
                                               global.toString(KSessionState_Unlocked)));
    }

    ListMachine *pMachine = m_pRoot->addListMachine(u"<b>x</b>", u"{00000000-0000-0000-0000-000000000003}");
    UIVMItem item{CMachine(static_cast<IMachine *>(pMachine))};
    // The tool tip is rich text, so a machine name has to be escaped or its own tags would change
    // the layout.
    EXPECT_TRUE(item.toolTipText().startsWith("<nobr><b>&lt;b&gt;x&lt;/b&gt;</b>")) << item.toolTipText().toStdString();

    // The format is only a marker with no bytes behind it; the payload is the item pointer, which
    // means something within this process only. The item is declared first and so outlives the
    // data that points to it.
    UIVMItemMimeData data(&item);
    EXPECT_TRUE(data.hasFormat("application/org.quillstone.gui.vmselector.uivmitem"));
    EXPECT_FALSE(data.hasFormat("text/plain"));
    EXPECT_TRUE(data.data("application/org.quillstone.gui.vmselector.uivmitem").isEmpty());
    EXPECT_EQ(data.item(), &item);
}

TEST_F(ManagerTest, ModelOrdersByStoredIdsThenByName)
{
    m_pRoot->addListMachine(u"Beta", u"{00000000-0000-0000-0000-00000000000b}");
    m_pRoot->addListMachine(u"alpha", u"{00000000-0000-0000-0000-00000000000a}");
    m_pRoot->addListMachine(u"zeta", u"{00000000-0000-0000-0000-00000000000e}");
    // The first stored id belongs to no machine and is passed over, so zeta, the second, leads.
    // The two without a stored place follow by name regardless of case; a plain character
    // comparison would put "Beta" before "alpha".
    setExtra(u"GUI/SelectorVMPositions", u"{00000000-0000-0000-0000-0000000000ff},{00000000-0000-0000-0000-00000000000e}");
    EXPECT_EQ(listedNames(), (QStringList{"zeta", "alpha", "Beta"}));
    const QModelIndex first = window().model()->index(0);
    EXPECT_EQ(first.data(Qt::AccessibleTextRole).toString(), "zeta ()\nPowered Off");
    EXPECT_EQ(first.data(UIVMItemModel::GuestOSTypeRole).toString(), "Other");
    EXPECT_FALSE(first.data(UIVMItemModel::MachineStateFontRole).value<QFont>().italic());
    EXPECT_TRUE(first.data(Qt::FontRole).value<QFont>().bold());
    // Row 3 is one past the end of three machines, and the next check asks for a role the model
    // doesn't know: both must give an invalid value rather than fail.
    EXPECT_FALSE(window().model()->index(3).data(Qt::DisplayRole).isValid());
    EXPECT_FALSE(first.data(Qt::UserRole + 8).isValid());
    // The invalid index stands for the space between and below the rows, so it has to take drops
    // for a machine to be moved there.
    EXPECT_EQ(window().model()->flags(QModelIndex()) & Qt::ItemIsDropEnabled, Qt::ItemIsDropEnabled);
    EXPECT_EQ(window().model()->flags(first) & Qt::ItemIsDragEnabled, Qt::ItemIsDragEnabled);
}

TEST_F(ManagerTest, TheListReadsEachMachineOnceAndARowsOtherValuesWhenAskedFor)
{
    /* Enough machines for the list to read them on a few threads. */
    constexpr int cMachines = 200;
    std::vector<ListMachine *> machines;
    for (int i = 0; i < cMachines; ++i)
    {
        // Padding to three digits makes the order by name equal the order of creation, so row i is
        // machine i, and it fills the id's last group to twelve digits: 7 gives "000000001007".
        const QString strNo = QString("%1").arg(i, 3, 10, QLatin1Char('0'));
        machines.push_back(m_pRoot->addListMachine(("vm " + strNo).toStdU16String(),
                                                   ("{00000000-0000-0000-0000-000000001" + strNo + "}").toStdU16String()));
    }
    UIVMItemModel *pModel = window().model();
    ASSERT_EQ(pModel->rowCount(), cMachines);
    const UIVMItem *pSelected = window().listView()->selectedItem();
    ASSERT_NE(pSelected, nullptr);
    for (int i = 0; i < cMachines; ++i)
    {
        ListMachine *pMachine = machines[size_t(i)];
        EXPECT_EQ(pModel->index(i).data().toString(), QString("vm %1").arg(i, 3, 10, QLatin1Char('0')));
        EXPECT_EQ(pMachine->cOSTypeReads, 1) << "one pass over each machine";
        /* Only the selected machine's pane and actions asked for the rest. */
        if (pSelected->id() != QString::fromStdU16String(pMachine->strId))
            EXPECT_EQ(pMachine->cDetailReads, 0);
    }

    /* Another row's tool tip reads that machine's last state change, once. */
    const QModelIndex last = pModel->index(cMachines - 1);
    // The fake behind the last row is found by id, so that its read counters can be compared with
    // what the row is asked for.
    ListMachine *pLast = nullptr;
    for (ListMachine *pMachine : machines)
        if (QString::fromStdU16String(pMachine->strId) == last.data(UIVMItemModel::ItemPointerRole).value<UIVMItem *>()->id())
            pLast = pMachine;
    ASSERT_NE(pLast, nullptr);
    // This is set after the list has been read, so the 2020 date can show up in the tool tip only
    // if the value is read when asked for.
    pLast->llLastStateChange = QDateTime(QDate(2020, 5, 17), QTime(10, 0)).toMSecsSinceEpoch();
    EXPECT_TRUE(last.data(Qt::ToolTipRole).toString().contains(QLocale::system().toString(QDate(2020, 5, 17), QLocale::ShortFormat)));
    // The second request must come from the item's cache, which leaves the counter at 2.
    last.data(Qt::ToolTipRole);
    EXPECT_EQ(pLast->cDetailReads, 2) << "the last state change and the snapshot count (no process: powered off)";

    /* A machine event reloads the row's values, and the rest when next asked for. */
    pLast->llLastStateChange = QDateTime(QDate(2021, 6, 1), QTime(10, 0)).toMSecsSinceEpoch();
    // The reload reads the list's values at once, taking the OS type reads from 1 to 2, but only
    // drops the details: their counter stays at 2 until the next tool tip takes it to 4.
    pModel->reloadItem(last.data(UIVMItemModel::ItemPointerRole).value<UIVMItem *>());
    EXPECT_EQ(pLast->cOSTypeReads, 2);
    EXPECT_EQ(pLast->cDetailReads, 2);
    EXPECT_TRUE(last.data(Qt::ToolTipRole).toString().contains(QLocale::system().toString(QDate(2021, 6, 1), QLocale::ShortFormat)));
    EXPECT_EQ(pLast->cDetailReads, 4);
}

TEST_F(ManagerTest, DropsOfAnItemInsertItsMachineAtTheRow)
{
    m_pRoot->addListMachine(u"a", u"{00000000-0000-0000-0000-00000000000a}");
    m_pRoot->addListMachine(u"b", u"{00000000-0000-0000-0000-00000000000b}");
    m_pRoot->addListMachine(u"c", u"{00000000-0000-0000-0000-00000000000c}");
    UIVMItemModel *pModel = window().model();
    // The caller owns the object that mimeData() returns.
    std::unique_ptr<QMimeData> pData(pModel->mimeData({pModel->index(0)}));
    ASSERT_TRUE(pData);
    QMimeData plain;
    plain.setText("a");
    // An ignored drop reports success but changes nothing. The next three are refused: a column
    // other than 0, an action other than a move, and data without the item's format.
    EXPECT_TRUE(pModel->dropMimeData(pData.get(), Qt::IgnoreAction, 1, 0, QModelIndex()));
    EXPECT_FALSE(pModel->dropMimeData(pData.get(), Qt::MoveAction, 1, 1, QModelIndex()));
    EXPECT_FALSE(pModel->dropMimeData(pData.get(), Qt::CopyAction, 1, 0, QModelIndex()));
    EXPECT_FALSE(pModel->dropMimeData(&plain, Qt::MoveAction, 1, 0, QModelIndex()));
    EXPECT_EQ(listedNames(), (QStringList{"a", "b", "c"}));
    /* Row -1 on no parent: the end; then the drag removes the old row, as a finished move does. */
    EXPECT_TRUE(pModel->dropMimeData(pData.get(), Qt::MoveAction, -1, 0, QModelIndex()));
    // The drop only inserts, so the list is a, b, c, a for a moment; taking out row 0 completes
    // the move.
    pModel->removeRows(0, 1);
    EXPECT_EQ(listedNames(), (QStringList{"b", "c", "a"}));
    /* Dropped on a row: there. (The old data named the item that went with its row.) */
    pData.reset(pModel->mimeData({pModel->index(2)}));
    EXPECT_TRUE(pModel->dropMimeData(pData.get(), Qt::MoveAction, -1, 0, pModel->index(0)));
    // Inserting above the dragged row pushes it down by one, from 2 to 3, so the old row to remove
    // is 3.
    pModel->removeRows(3, 1);
    EXPECT_EQ(listedNames(), (QStringList{"a", "b", "c"}));
}

TEST_F(ManagerTest, FilesDraggedInOfferLinkOrCopy)
{
    struct Case
    {
        const char *pszFile;
        // The source's offer decides with the file type: a machine file is linked if it may be and
        // copied otherwise, while an appliance can only be copied, so an offer of a link alone is
        // refused.
        Qt::DropActions offered;
        bool fAccepted;
        Qt::DropAction enmAction;
    } const aCases[] = {
        {"/tmp/VM.QUIL", Qt::CopyAction | Qt::LinkAction, true, Qt::LinkAction},
        {"/tmp/VM.xml", Qt::CopyAction, true, Qt::CopyAction},
        {"/tmp/Appliance.ova", Qt::CopyAction | Qt::LinkAction, true, Qt::CopyAction},
        {"/tmp/Appliance.ova", Qt::LinkAction, false, Qt::IgnoreAction},
        {"/tmp/pack.quil-extpack", Qt::CopyAction, true, Qt::CopyAction},
        {"/tmp/notes.txt", Qt::CopyAction, false, Qt::IgnoreAction},
    };
    window().show();
    // Drag events of a scroll area arrive at its viewport, not at the view itself.
    QWidget *pViewport = window().listView()->viewport();
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszFile);
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(c.pszFile)});
        QDragEnterEvent event(QPoint(5, 5), c.offered, &data, Qt::LeftButton, Qt::NoModifier);
        // Starting from refused means that an accepted event can only be the list's doing.
        event.setAccepted(false);
        QCoreApplication::sendEvent(pViewport, &event);
        EXPECT_EQ(event.isAccepted(), c.fAccepted);
        if (c.fAccepted)
        {
            EXPECT_EQ(event.dropAction(), c.enmAction);
        }
    }
}

/** One row of the list painted into an image of its own. */
class PaintedRow
{
public:
    PaintedRow(UIVMListView *pView, const QModelIndex &index, int cxWidth)
        : painter(pView)
    {
        option.initFrom(pView);
        option.decorationSize = QSize(32, 32);
        // This replaces the state that initFrom() took from the view, focus flag included, so rows
        // painted with and without focus don't differ through this field.
        option.state = QStyle::State_Enabled;
        option.rect = QRect(0, 0, cxWidth, painter.sizeHint(option, index).height());
        image = QImage(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
        // A new image has undefined pixels; clearing it makes the alpha values read later come
        // from the painter alone.
        image.fill(Qt::transparent);
        QPainter p(&image);
        painter.paint(&p, option, index);
    }
    UIVMItemPainter painter;
    // Kept so that a test can ask for the cache key of exactly the look that was painted.
    QStyleOptionViewItem option;
    QImage image;
};

TEST_F(ManagerTest, RowsAreLaidOutFadedAndCachedByLook)
{
    m_pRoot->addListMachine(u"A machine with a rather long name that needs room", u"{00000000-0000-0000-0000-000000000001}");
    UIVMListView *pView = window().listView();
    const QModelIndex index = window().model()->index(0);
    UIVMItemPainter painter(pView);
    QStyleOptionViewItem option;
    option.initFrom(pView);
    option.decorationSize = QSize(32, 32);
    const QSize hint = painter.sizeHint(option, index);
    // 48 is the 32 pixel icon with a margin of 8 on both sides, the least a row needs whatever its
    // text.
    EXPECT_GE(hint.width(), 48);
    EXPECT_GE(hint.height(), 48);
    /* The name starts at 51 (icon 8..39, spacing 12) and is wider than the state: hint = 51 + name - 8 + 16. */
    const int cxName = QFontMetrics(index.data(Qt::FontRole).value<QFont>()).size(0, index.data().toString()).width();
    EXPECT_EQ(hint.width(), 51 + cxName - 8 + 16);

    /* Narrower than its content: the right-most 30 pixels fade to nothing. */
    QPixmapCache::clear();
    const PaintedRow narrow(pView, index, 120);
    const int y = narrow.image.height() / 2;
    // At a width of 120 the fade covers x 90 to 119: the last pixel is fully clear, 88 is still
    // opaque and 105 lies in between.
    EXPECT_EQ(qAlpha(narrow.image.pixel(119, y)), 0);
    EXPECT_EQ(qAlpha(narrow.image.pixel(88, y)), 255);
    EXPECT_LT(qAlpha(narrow.image.pixel(105, y)), 255);
    // A row of 20 pixels is narrower than the fade itself, so even its left edge is partly clear.
    const PaintedRow tiny(pView, index, 20);
    EXPECT_LT(qAlpha(tiny.image.pixel(1, tiny.image.height() / 2)), 255);
    // With 40 pixels to spare nothing is cut off, so there is no fade and the last pixel stays
    // opaque.
    const PaintedRow wide(pView, index, hint.width() + 40);
    EXPECT_EQ(qAlpha(wide.image.pixel(hint.width() + 39, y)), 255);

    /* Focus on the list or not: two looks, two cache entries. */
    QPixmapCache::clear();
    window().show();
    pView->setFocus();
    // A widget has focus only in the active window, and the change takes effect through events,
    // hence the activation and the event pass before painting.
    QApplication::setActiveWindow(&window());
    QCoreApplication::processEvents();
    const PaintedRow focused(pView, index, 200);
    const QString strFocusKey = painter.cacheKey(focused.option, index);
    window().vmNewAction(); // keep the window alive
    pView->clearFocus();
    QCoreApplication::processEvents();
    const PaintedRow unfocused(pView, index, 200);
    const QString strPlainKey = painter.cacheKey(unfocused.option, index);
    EXPECT_NE(strFocusKey, strPlainKey);
    QPixmap cached;
    // The row was painted by PaintedRow's own painter, yet the key from this test's painter finds
    // it: the key depends on the look and not on the painter.
    EXPECT_TRUE(QPixmapCache::find(strFocusKey, &cached));
    EXPECT_TRUE(QPixmapCache::find(strPlainKey, &cached));
}

} // namespace vmlisttest
