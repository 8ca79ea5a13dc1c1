// The path selectors: how the combo box shows a path, the Reset and Other... commands with the
// chooser answered in Qt's own dialog, typing, and the empty file selector.
#include <widgets/QILabel.h>
#include <widgets/QuilEmptyFileSelector.h>
#include <widgets/QuilFilePathSelectorWidget.h>

#include "modal-responder.h"

#include <globals/QuilGlobal.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRegExp>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "qstring-print.h"

#include <gtest/gtest.h>

#include <functional>

namespace path_selector_test {

/** Whether two icons look alike at 16 pixels. */
bool sameLook(const QIcon &a, const QIcon &b)
{
    // QIcon has no comparison of its own, so both are rendered and the images compared pixel by
    // pixel.
    return a.pixmap(16).toImage() == b.pixmap(16).toImage();
}

// Each test gets a fresh fixture with one selector in a plain window. The window is the selector's
// parent and deletes it. As m_window is declared after m_dir, it goes first, and the folder is
// still there while the widgets are destroyed.
class PathSelectorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Must be set before a chooser opens: choose() looks for a child widget of Qt's own
        // dialog, which a native dialog would not have.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
        // folder.
        ASSERT_TRUE(m_dir.isValid());
        m_pSelector = new QuilFilePathSelectorWidget(&m_window);
        m_pSelector->resize(300, m_pSelector->sizeHint().height());
    }

    /** Activates an item as a choice from the list does; the chooser, when one opens, is answered. */
    void activate(int iIndex, std::function<void(QFileDialog *)> answer = {})
    {
        // Has to exist before the signal is emitted, because the emit returns after the chooser
        // has closed; the callback answers from within that call.
        ModalResponder responder([&](QWidget *pModal) {
            auto *pDialog = qobject_cast<QFileDialog *>(pModal);
            // A fatal assertion in a lambda leaves the lambda alone; activate() and the test go
            // on.
            ASSERT_NE(pDialog, nullptr);
            answer(pDialog);
        });
        // Setting the index from code does not make QComboBox emit activated(), which it keeps for
        // choices by the user. The signal is therefore emitted by hand, after the index has
        // changed as it would for a real choice.
        m_pSelector->setCurrentIndex(iIndex);
        emit m_pSelector->activated(iIndex);
        // An empty answer also states that no chooser may open: activate(2) expects acted() to be
        // false, activate(1, ...) expects true.
        EXPECT_EQ(responder.acted(), bool(answer));
        EXPECT_FALSE(responder.timedOut());
    }
    // Accepts the chooser with a typed name. An absolute name is taken as it is; a bare one such
    // as "backup" is looked up in the folder the chooser shows.
    static void choose(QFileDialog *pDialog, const QString &strName)
    {
        pDialog->findChild<QLineEdit *>("fileNameEdit")->setText(strName);
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // cast still runs the file dialog's own checks on the name.
        static_cast<QDialog *>(pDialog)->accept();
    }
    // Joins the name to the temporary folder without checking that it exists, and keeps a trailing
    // "/", which the folder case "sub/" depends on.
    QString path(const QString &strName) const { return QDir(m_dir.path()).absoluteFilePath(strName); }

    // Deletes the folder and all its content when the fixture goes.
    QTemporaryDir m_dir;
    QWidget m_window;
    QuilFilePathSelectorWidget *m_pSelector = nullptr;
};

// Runs both cases on one selector, so the second also covers switching Reset off after it was on.
TEST_F(PathSelectorTest, WithoutAPathTheNoValueTextShows)
{
    struct Case
    {
        bool fReset;
        QString strText, strTip;
        // With Reset the items are the path at 0, Other... at 1 and Reset at 2, three in all;
        // without it the last one goes and two remain. The other tests use these indexes.
        int cItems;
    };
    const Case cases[] = {
        {true, "<reset to default>",
         "The actual default path value will be displayed after accepting the changes and opening this dialog again.",
         3},
        {false, "<not selected>", "Please use the <b>Other...</b> item from the drop-down list to select a path.", 2},
    };
    for (const Case &c : cases)
    {
        m_pSelector->setResetEnabled(c.fReset);
        m_pSelector->setPath(QString(""));
        // The path set was empty but not null, and it comes back null: the selector has one form
        // for "no path".
        EXPECT_TRUE(m_pSelector->path().isNull());
        EXPECT_EQ(m_pSelector->count(), c.cItems);
        EXPECT_EQ(m_pSelector->isResetEnabled(), c.fReset);
        EXPECT_EQ(m_pSelector->itemText(0), c.strText);
        EXPECT_EQ(m_pSelector->itemData(0, Qt::ToolTipRole).toString(), c.strTip);
        // Item 0 is the current one, so the widget itself carries the same tip as the item.
        EXPECT_EQ(m_pSelector->toolTip(), c.strTip);
        EXPECT_EQ(m_pSelector->itemText(1), "Other...");
    }
}

// Shortening changes the text of item 0 alone; each case also checks that the tool tips keep the
// whole path.
TEST_F(PathSelectorTest, LongPathsLoseCharactersBeforeTheirLastComponent)
{
    // Forty wide letters do not fit into the 150 pixels the selector gets below, whatever comes
    // before them.
    const QString strLong(40, 'w');
    const QFontMetrics metrics = m_pSelector->fontMetrics();
    struct Case
    {
        QString strPath;
        // The checks capture strLong and metrics by reference, so both must be declared before the
        // table and outlive it.
        std::function<void(const QString &)> check;
    };
    const Case cases[] = {
        {"/srv/vm", [](const QString &strShown) { EXPECT_EQ(strShown, "/srv/vm"); }},
        /* The last component alone is too wide: everything before it goes. */
        {"/home/someone/" + strLong, [&](const QString &strShown) { EXPECT_EQ(strShown, ".../" + strLong); }},
        /* ... unless the short form would be no narrower than the full path. */
        {"/i/" + strLong, [&](const QString &strShown) { EXPECT_EQ(strShown, "/i/" + strLong); }},
        /* A path written with "\" keeps its last component too. */
        {"C:\\Users\\someone\\" + strLong, [&](const QString &strShown) { EXPECT_EQ(strShown, "...\\" + strLong); }},
        /* Characters go from the middle of the part before the last component. */
        {"/home/someone/machines/with/deep/folders/disk.img", [&](const QString &strShown) {
             // Since [^.]* matches no dots, there can be just one "..." before the file name. The
             // "/h" of "/home" and the "s" of "folders" must survive at its two sides, so the cut
             // lies between them.
             EXPECT_TRUE(QRegExp("/h[^.]*\\.\\.\\.[^.]*s/disk\\.img").exactMatch(strShown)) << strShown.toStdString();
             EXPECT_LT(metrics.horizontalAdvance(strShown), 150);
         }},
    };
    m_pSelector->setMode(QuilFilePathSelectorWidget::OpenFile);
    // QWidget keeps a resize within the minimum size, so without this the selector might stay
    // wider than 150 and show more of the path. The width is in place before the first path is
    // set.
    m_pSelector->setMinimumWidth(0);
    m_pSelector->resize(150, m_pSelector->height());
    for (const Case &c : cases)
    {
        m_pSelector->setPath(c.strPath);
        c.check(m_pSelector->itemText(0));
        /* The tool tip is the absolute path: a path with "\\" is a relative one here. */
        const QString strAbsolute = QFileInfo(c.strPath).absoluteFilePath();
        EXPECT_EQ(m_pSelector->toolTip(), strAbsolute);
        EXPECT_EQ(m_pSelector->itemData(0, Qt::ToolTipRole).toString(), strAbsolute);
    }
}

// A path that does not exist tells nothing about its type, so the mode has to decide between the
// folder and the file icon. An existing path gets the icon of the file itself.
TEST_F(PathSelectorTest, AMissingPathGetsTheGenericIconOfItsMode)
{
    QFileIconProvider &provider = QuilGlobal::instance().iconProvider();
    const std::pair<QuilFilePathSelectorWidget::Mode, QFileIconProvider::IconType> cases[] = {
        {QuilFilePathSelectorWidget::Folder, QFileIconProvider::Folder},
        {QuilFilePathSelectorWidget::OpenFile, QFileIconProvider::File},
        {QuilFilePathSelectorWidget::SaveFile, QFileIconProvider::File},
    };
    // If the two generic icons looked alike here, the cases below would pass with the wrong icon
    // too.
    ASSERT_FALSE(sameLook(provider.icon(QFileIconProvider::Folder), provider.icon(QFileIconProvider::File)));
    for (const auto &c : cases)
    {
        m_pSelector->setMode(c.first);
        // No file of this name is ever made in the folder.
        m_pSelector->setPath(path("missing"));
        EXPECT_TRUE(sameLook(m_pSelector->itemIcon(0), provider.icon(c.second))) << c.first;
    }
    m_pSelector->setMode(QuilFilePathSelectorWidget::Folder);
    // The provider is asked with the file information this time, not with a generic type.
    m_pSelector->setPath(m_dir.path());
    EXPECT_TRUE(sameLook(m_pSelector->itemIcon(0), provider.icon(QFileInfo(m_dir.path()))));
}

// Telling and marking are separate: Reset emits the signal even when the path was null already,
// but the modified flag goes up just when the path differs from before.
TEST_F(PathSelectorTest, ResetTellsANullPathAndMarksOnlyAChange)
{
    QSignalSpy changed(m_pSelector, &QuilFilePathSelectorWidget::pathChanged);
    activate(2);
    ASSERT_EQ(changed.count(), 1);
    // takeFirst() also removes the record, so the next count starts from zero.
    EXPECT_TRUE(changed.takeFirst().at(0).toString().isNull());
    EXPECT_FALSE(m_pSelector->isModified());
    // The selection goes back from the command at 2 to the path at 0; otherwise the box would show
    // the command's text as its value.
    EXPECT_EQ(m_pSelector->currentIndex(), 0);

    m_pSelector->setPath("/srv/vm");
    // setPath() from code neither emits the signal nor marks the selector; that is left to what
    // the user does.
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_FALSE(m_pSelector->isModified());
    activate(2);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_TRUE(changed.takeFirst().at(0).toString().isNull());
    // This time a path was there: "/srv/vm" became null, which is a change.
    EXPECT_TRUE(m_pSelector->isModified());
    EXPECT_TRUE(m_pSelector->path().isNull());
    EXPECT_EQ(m_pSelector->itemText(0), "<reset to default>");
    EXPECT_EQ(m_pSelector->currentIndex(), 0);
    m_pSelector->resetModified();
    EXPECT_FALSE(m_pSelector->isModified());
}

// The chooser opens in the nearest existing parent of the path. "gone/deeper/file" climbs past
// "deeper" and "gone" to the temporary folder, which exists. If the climb ends at the root, or
// there is no path, the home folder is used.
TEST_F(PathSelectorTest, TheChooserStartsInTheFirstExistingFolder)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("home"));
    m_pSelector->setHomeDir(path("home"));
    m_pSelector->setFileDialogTitle("Pick a folder");
    const std::pair<QString, QString> cases[] = {
        {QString(), path("home")},
        {path("gone/deeper/file"), QDir(m_dir.path()).absolutePath()},
        {"/nonexistent/path", path("home")}, /* nothing of it exists below the root */
    };
    for (const auto &c : cases)
    {
        m_pSelector->setPath(c.first);
        // Filled in by the callback, since the dialog may be gone once activate() returns.
        QString strStart, strTitle;
        QWidget *pOwner = nullptr;
        activate(1, [&](QFileDialog *pDialog) {
            strStart = pDialog->directory().absolutePath();
            strTitle = pDialog->windowTitle();
            pOwner = pDialog->parentWidget();
            // Each answer has to close the chooser, or the call that opened it would not return.
            pDialog->reject();
        });
        EXPECT_EQ(strStart, c.second) << c.first.toStdString();
        EXPECT_EQ(strTitle, "Pick a folder");
        // The chooser belongs to the window around the selector, not to the selector.
        EXPECT_EQ(pOwner, &m_window);
    }
}

// First a cancelled chooser, then accepted ones in several modes, to see how the typed name
// becomes the stored path.
TEST_F(PathSelectorTest, AChosenPathIsStoredAndTold)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("sub"));
    QSignalSpy changed(m_pSelector, &QuilFilePathSelectorWidget::pathChanged);
    m_pSelector->setPath(path("sub"));
    const QString strShown = m_pSelector->itemText(0);

    /* Cancelled: nothing changes. */
    activate(1, [](QFileDialog *pDialog) { pDialog->reject(); });
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_EQ(m_pSelector->path(), path("sub"));
    EXPECT_EQ(m_pSelector->itemText(0), strShown);
    EXPECT_FALSE(m_pSelector->isModified());

    struct Case
    {
        QuilFilePathSelectorWidget::Mode enmMode;
        // Added when the typed name has no suffix: "backup" becomes "backup.ova", while
        // "backup.tar" stays.
        QString strExtension;
        QString strTyped;
        QString strStored;
    };
    const Case cases[] = {
        {QuilFilePathSelectorWidget::SaveFile, "ova", "backup", path("backup.ova")},
        {QuilFilePathSelectorWidget::SaveFile, "ova", "backup.tar", path("backup.tar")},
        {QuilFilePathSelectorWidget::SaveFile, QString(), "backup", path("backup")}, /* no bare dot */
        {QuilFilePathSelectorWidget::Folder, QString(), path("sub/"), path("sub")},
        {QuilFilePathSelectorWidget::Folder, QString(), "/", "/"}, /* the root keeps its "/" */
    };
    for (const Case &c : cases)
    {
        // Makes the cases independent: the chooser opens in the temporary folder, where "backup"
        // is then looked up, and since no case stores this very path, each choice is a change.
        m_pSelector->setPath(m_dir.path());
        m_pSelector->resetModified();
        m_pSelector->setMode(c.enmMode);
        // Set in each round, also when null, so that "ova" does not carry over into the later
        // cases.
        m_pSelector->setDefaultSaveExtension(c.strExtension);
        activate(1, [&](QFileDialog *pDialog) { choose(pDialog, c.strTyped); });
        EXPECT_EQ(m_pSelector->path(), c.strStored) << c.strTyped.toStdString();
        // Fatal, because takeFirst() below needs a record to take.
        ASSERT_EQ(changed.count(), 1) << c.strTyped.toStdString();
        EXPECT_EQ(changed.takeFirst().at(0).toString(), c.strStored);
        EXPECT_TRUE(m_pSelector->isModified());
        EXPECT_EQ(m_pSelector->currentIndex(), 0);
    }
}

// Typing works in the line edit of the editable combo box and updates the path with each key.
TEST_F(PathSelectorTest, TypingStoresThePathAsTyped)
{
    m_window.show();
    // Keyboard focus needs a window that is really on the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    m_pSelector->setPath("/srv");
    QSignalSpy changed(m_pSelector, &QuilFilePathSelectorWidget::pathChanged);
    // Getting the focus switches the tool tip from the path to a hint for typing.
    m_pSelector->setFocus(Qt::TabFocusReason);
    QLineEdit *pLineEdit = m_pSelector->lineEdit();
    EXPECT_EQ(pLineEdit->text(), "/srv");
    EXPECT_EQ(m_pSelector->toolTip(), "Please type the folder path here.");
    // Puts the cursor at the end and drops a selection, so the keys add to "/srv" instead of
    // replacing it.
    pLineEdit->end(false);
    QTest::keyClicks(pLineEdit, "/vm");
    EXPECT_EQ(m_pSelector->path(), "/srv/vm");
    EXPECT_EQ(pLineEdit->text(), "/srv/vm");
    // One signal for each key: "/srv/", "/srv/v", "/srv/vm".
    ASSERT_EQ(changed.count(), 3);
    EXPECT_EQ(changed.last().at(0).toString(), "/srv/vm");
    EXPECT_TRUE(m_pSelector->isModified());

    /* The context menu's Copy puts the absolute path on the clipboard. */
    ASSERT_EQ(m_pSelector->actions().size(), 1);
    QAction *pCopy = m_pSelector->actions().first();
    EXPECT_EQ(pCopy->text(), "&Copy");
    // A relative path, so that the copied absolute form differs from what was set.
    m_pSelector->setPath("relative/vm");
    pCopy->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QDir::current().absoluteFilePath("relative/vm"));

    /* Not editable: no line edit to type into. */
    m_pSelector->setEditable(false);
    // The combo box gives up its line edit here, so pLineEdit must not be used from this point on.
    EXPECT_EQ(m_pSelector->lineEdit(), nullptr);
    EXPECT_FALSE(m_pSelector->isEditable());
}

// The click has to be translated: it hits a position in the shortened text, but the focus swaps in
// the full path, where that position means another character.
TEST_F(PathSelectorTest, AClickShowsTheFullPathWithTheCursorWhereItPointed)
{
    // Somewhere else for the focus to go; it sits below the selector so the two do not overlap.
    auto *pOther = new QLineEdit(&m_window);
    pOther->move(0, 100);
    m_window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    pOther->setFocus();
    const QString strFull = "/home/someone/machines/with/deep/folders/disk.img";
    m_pSelector->setMinimumWidth(0);
    m_pSelector->resize(150, m_pSelector->height());
    m_pSelector->setPath(strFull);
    QLineEdit *pLineEdit = m_pSelector->lineEdit();
    const QString strShort = pLineEdit->text();
    // expectedAt() relies on this very start: two shared characters, then three dots.
    ASSERT_TRUE(strShort.startsWith("/h...")) << strShort.toStdString();
    const int iCommon = 2; /* the shortened and the full path agree on "/h" */

    /* Where the cursor lands in the full path, by where the click put it in the short one. */
    const auto expectedAt = [&](int iClicked) {
        // Behind the dots, from position 5 on, the distance to the end is kept: a click at the end
        // of the short text gives 49, the length of the full path, and one character before it
        // gives 48.
        if (iClicked >= iCommon + 3)
            return strFull.size() - (strShort.size() - iClicked);
        // Between the dots, at 3 or 4, there is no matching character, so the middle is taken: 49
        // / 2 = 24.
        if (iClicked > iCommon)
            return strFull.size() / 2;
        return iClicked;
    };
    // Two positions before the dots, two between them, one behind them and the very end.
    for (int iTarget : {0, 1, 3, 4, 8, int(strShort.size())})
    {
        // Taking the focus away brings the shortened text back for the next click.
        pOther->setFocus();
        ASSERT_EQ(pLineEdit->text(), strShort);
        /* A click at the point of the line edit where the short text puts that position. */
        int x = 0;
        // Walks right pixel by pixel until the line edit reports the wanted position; the width
        // ends the search if it never does.
        while (x < pLineEdit->width() && pLineEdit->cursorPositionAt(QPoint(x, 5)) < iTarget)
            ++x;
        const QPoint point(x, pLineEdit->height() / 2);
        // Read again at the point really clicked, and before the click, as the text is another one
        // afterwards.
        const int iClicked = pLineEdit->cursorPositionAt(point);
        QTest::mouseClick(pLineEdit, Qt::LeftButton, Qt::NoModifier, point);
        EXPECT_TRUE(QTest::qWaitFor([&] { return pLineEdit->text() == strFull; }));
        EXPECT_EQ(pLineEdit->cursorPosition(), expectedAt(iClicked)) << "clicked at " << iClicked;
    }
}

// The same arrangement for the simpler selector, whose editor is a label or a line edit beside a
// button. The window owns all of them.
class EmptyFileSelectorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        /* A field before the selector, as on a wizard page (Qt 5 cannot move the button behind
           the editor when the two make up the whole focus chain of the window). */
        new QLineEdit(&m_window);
        m_pSelector = new QuilEmptyFileSelector(&m_window);
    }
    // Looked up among the children by type on each call, so no pointer is kept between steps.
    QPushButton *button() const { return m_pSelector->findChild<QPushButton *>(); }

    QWidget m_window;
    QuilEmptyFileSelector *m_pSelector = nullptr;
};

// Unlike the combo box, this selector emits its signal for a path set from code too, provided that
// it differs from the current one.
TEST_F(EmptyFileSelectorTest, SetPathTellsOnlyChanges)
{
    QSignalSpy changed(m_pSelector, &QuilEmptyFileSelector::pathChanged);
    EXPECT_EQ(button()->text(), "&Choose...");
    m_pSelector->setPath("/srv/a.ova");
    m_pSelector->setPath("/srv/a.ova");
    // Two calls with the same path give one signal.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.takeFirst().at(0).toString(), "/srv/a.ova");
    EXPECT_EQ(m_pSelector->findChild<QILabel *>()->text(), "<compact elipsis=\"start\">/srv/a.ova</compact>");

    m_pSelector->setEditable(true);
    // Moving the path into the new line edit must not look like a change of it.
    EXPECT_TRUE(changed.isEmpty());
    m_pSelector->setPath("/srv/b.ova");
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.takeFirst().at(0).toString(), "/srv/b.ova");

    QLineEdit *pLineEdit = m_pSelector->findChild<QLineEdit *>();
    ASSERT_NE(pLineEdit, nullptr);
    QTest::keyClicks(pLineEdit, "x");
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.takeFirst().at(0).toString(), "/srv/b.ovax");
    EXPECT_EQ(m_pSelector->path(), "/srv/b.ovax");
}

// Each position goes through line edit, label and line edit again, so the editor is also replaced
// in both directions.
TEST_F(EmptyFileSelectorTest, SwitchingEditorsKeepsThePathAndTheButtonsPlace)
{
    m_pSelector->setPath("/srv/a.ova");
    for (int iPos : {1, 0})
    {
        m_pSelector->setButtonPosition(iPos);
        for (bool fEditable : {true, false, true})
        {
            // Made anew after the position is set, so it records just what the switch of the
            // editor emits.
            QSignalSpy changed(m_pSelector, &QuilEmptyFileSelector::pathChanged);
            m_pSelector->setEditable(fEditable);
            EXPECT_TRUE(changed.isEmpty());
            EXPECT_EQ(m_pSelector->isEditable(), fEditable);
            EXPECT_EQ(m_pSelector->buttonPosition(), iPos);
            EXPECT_EQ(m_pSelector->path(), "/srv/a.ova");
            QWidget *pEditor = fEditable ? static_cast<QWidget *>(m_pSelector->findChild<QLineEdit *>())
                                         : m_pSelector->findChild<QILabel *>();
            ASSERT_NE(pEditor, nullptr);
            // The focus order is checked for the line edit alone.
            if (!fEditable)
                continue;
            EXPECT_EQ(static_cast<QLineEdit *>(pEditor)->text(), "/srv/a.ova");
            /* The tab order of the line edit follows the place of the button. */
            if (iPos == 0)
                EXPECT_EQ(button()->nextInFocusChain(), pEditor);
            else
                EXPECT_EQ(pEditor->nextInFocusChain(), button());
        }
    }
    m_pSelector->setChooseButtonVisible(false);
    EXPECT_FALSE(m_pSelector->isChooseButtonVisible());
}

// Cancels first and accepts second on the same selector, with one signal expected for both rounds.
TEST_F(EmptyFileSelectorTest, ChoosingSetsThePathAndCancellingChangesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    m_pSelector->setMode(QuilEmptyFileSelector::SaveFile);
    m_pSelector->setDefaultSaveExtension("ova");
    m_pSelector->setHomeDir(dir.path());
    QSignalSpy changed(m_pSelector, &QuilEmptyFileSelector::pathChanged);
    const std::pair<bool, QString> answers[] = {{false, QString()}, {true, "appliance"}};
    for (const auto &answer : answers)
    {
        // One responder for each round, made before the click that opens the chooser and gone at
        // the end of the round.
        ModalResponder responder([&](QWidget *pModal) {
            auto *pDialog = qobject_cast<QFileDialog *>(pModal);
            ASSERT_NE(pDialog, nullptr);
            // Holds in both rounds, because the cancelled one leaves the path unset.
            EXPECT_EQ(pDialog->directory().absolutePath(), QDir(dir.path()).absolutePath());
            if (!answer.first)
                return pDialog->reject();
            pDialog->findChild<QLineEdit *>("fileNameEdit")->setText(answer.second);
            static_cast<QDialog *>(pDialog)->accept();
        });
        button()->click();
        EXPECT_TRUE(responder.acted());
    }
    // Counted after both rounds: the one signal belongs to the accepted choice, so cancelling told
    // nothing.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(m_pSelector->path(), QDir(dir.path()).absoluteFilePath("appliance.ova"));
}

} // namespace path_selector_test
