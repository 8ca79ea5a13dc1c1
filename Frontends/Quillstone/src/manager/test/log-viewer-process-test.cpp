// The log viewer against the server program in a private home: the test writes the machines'
// log files into their log folders, opens the viewer through the manager window's command and
// reads back the tabs, searches with the keys and saves through the file dialog.
#include "modal-responder.h"
#include "quilsvc-home.h"
#include "reporter-test.h"
#include "../../globals/support/event-wait.h"

#include <manager/QuilLogSearchPanel.h>
#include <manager/QuilLogTextView.h>
#include <manager/QuilSelectorWnd.h>
#include <manager/QuilVMLogViewer.h>
#include <manager/UIManagerDialogs.h>
#include <manager/UISelectorShortcuts.h>

#include <globals/QuilGlobal.h>
#include <widgets/QITabWidget.h>
#include <widgets/UIRoundRectSegmentedButton.h>
#include <widgets/UISearchField.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <functional>

namespace logviewertest {

// With a condition that is never true this is a plain pause of cMs that keeps the events running,
// as the retry in SetUpTestSuite uses it.
bool waitUntil(const std::function<bool()> &done, int cMs = kTestWaitGuardMs)
{
    return quilguitest::runEventsUntil(done, cMs);
}

/**
 * Nine MiB of log lines, with a four-byte character across the first MiB boundary (the end of the
 * first ReadLog chunk the viewer asks for) and across the fourth (where the second of the pieces
 * that the viewer reads side by side begins), and a two-byte one across the eighth.
 */
QByteArray longLog()
{
    QByteArray bytes;
    bytes.reserve(9 * 1048576);
    /* Lines up to cbEnd - cbTail, then the tail at exactly cbEnd - cbTail. */
    const auto linesUpTo = [&bytes](int cbEnd, const QByteArray &line, const QByteArray &tail) {
        // The 8 leaves room for a number of up to seven digits and the newline, so a line cannot
        // run past the place where the tail begins.
        for (int i = 0; bytes.size() + line.size() + 8 < cbEnd - tail.size(); ++i)
            bytes += line + QByteArray::number(i) + "\n";
        // The gap that is left is filled with "a", which puts the tail on its exact byte whatever
        // the lengths of the numbers were.
        bytes += QByteArray(cbEnd - tail.size() - bytes.size(), 'a') + tail;
    };
    linesUpTo(1048576 + 2, "00:00:00.line ", "\xF0\x9F\x98\x80"); /* bytes 1048574 to 1048577 */
    // The character takes bytes 4194302 to 4194305, two on either side of 4194304. Each line also
    // begins with a two-byte character, so counts of bytes and of characters drift apart in this
    // part.
    linesUpTo(4 * 1048576 + 2, "\xC3\xA4 later line ", "\xF0\x9F\x98\x80");
    // The two-byte character takes bytes 8388607 and 8388608, one on either side of the boundary.
    linesUpTo(8 * 1048576 + 1, "still later line ", "\xC3\xA4");
    linesUpTo(9 * 1048576, "last lines ", "z\n");
    return bytes;
}

// Three lines hold an "x", the second as a capital, and the third line holds none. The search test
// finds its places by "x1", "X2" and "x4".
const char *const s_pszSearchLog = "first line x1\nsecond line X2\nthird line\nfourth x4\n";

// The server, the three machines and their logs are made once for the suite, while each test gets
// its own connection, message recorder and manager window. Alpha has the long log, an empty one
// and a short one, Beta the log to search, and Gamma none. A test that changes the logs has to put
// them back for the others.
class LogViewerProcess : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_pSvc = new QuilSvcHome;
        // Without a server the suite's setup stops here, and the first assertion in SetUp then
        // fails each test.
        if (!s_pSvc->ok())
            return;
        CQuillstone root = s_pSvc->activate();
        // The first activation may fail, so up to three more are tried, a second apart.
        for (int i = 0; i < 3 && !root.succeeded(); ++i)
        {
            waitUntil([] { return false; }, 1000);
            root = s_pSvc->activate();
        }
        root.GetSystemProperties().SetLogHistoryCount(3);
        const auto registerNew = [&root](const QString &strName) {
            CMachine machine = s_pSvc->registerMachine(root, strName, true);
            EXPECT_TRUE(root.succeeded()) << root.errorInfo().text().toStdString();
            // Opening a file for writing does not create its folder, so the log folder has to be
            // there before writeFile is called.
            QDir().mkpath(machine.GetLogFolder());
            return machine.GetLogFolder();
        };
        const QString strAlphaLogs = registerNew("Alpha");
        const QString strBetaLogs = registerNew("Beta");
        registerNew("Gamma");
        s_long = longLog();
        writeFile(strAlphaLogs + "/Quil.log", s_long);
        // The empty log sits between two filled ones: it must get no tab and must not keep
        // Quil.log.2 from being found.
        writeFile(strAlphaLogs + "/Quil.log.1", QByteArray());
        writeFile(strAlphaLogs + "/Quil.log.2", "an older log\n");
        QFile current(strAlphaLogs + "/Quil.log");
        if (current.open(QIODevice::ReadWrite))
            current.setFileTime(QDateTime(QDate(2011, 10, 12), QTime(14, 5, 9)), QFileDevice::FileModificationTime);
        writeFile(strBetaLogs + "/Quil.log", s_pszSearchLog);
    }
    static void TearDownTestSuite()
    {
        delete s_pSvc;
        s_pSvc = nullptr;
        s_long.clear();
    }
    // The assertions leave this function alone, so a caller goes on after a failed write although
    // the failure is recorded.
    static void writeFile(const QString &strPath, const QByteArray &bytes)
    {
        QFile file(strPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << strPath.toStdString();
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_pSvc && s_pSvc->ok());
        m_root = s_pSvc->activate();
        ASSERT_TRUE(m_root.succeeded()) << std::hex << m_root.lastResult();
        QuilGlobal &global = QuilGlobal::instance();
        global.setQuillstone(m_root);
        auto pRecorder = std::make_unique<Recorder>();
        // The reporter owns the recorder from the next line on. This plain pointer is good until
        // TearDown sets another presenter.
        m_pBoxes = pRecorder.get();
        QuilProblemReporter::instance().setPresenter(std::move(pRecorder));
        // The commands go back to their defaults first, so that nothing but the log viewer is
        // connected here.
        managerDialogs() = UIManagerDialogs();
        managerDialogs().logViewer = [](QWidget *pCenter, const CMachine &machine) {
            CMachine copy = machine;
            QuilVMLogViewer::createLogViewer(pCenter, copy);
        };
        UISelectorShortcuts::reload();
        m_pWnd = &global.selectorWnd();
        global.setMainWidget(m_pWnd);
        m_pWnd->show();
    }
    void TearDown() override
    {
        QuilGlobal &global = QuilGlobal::instance();
        // The pointer is null when SetUp stopped at an assertion before the window was made.
        if (m_pWnd)
        {
            m_pWnd->close();
            // Viewers go away through the event loop, not within close(), so their end is awaited
            // while the window and the connection still exist.
            for (const char *pszName : {"Alpha", "Beta", "Gamma"})
                EXPECT_TRUE(waitUntil([pszName] { return !QuilVMLogViewer::viewerOf(pszName); })) << pszName;
            global.setMainWidget(nullptr);
            delete m_pWnd.data();
        }
        managerDialogs() = UIManagerDialogs();
        // The global object and the fixture both hold the connection; both let go of it here,
        // before TearDownTestSuite deletes the server's home.
        global.setQuillstone(CQuillstone());
        m_root = CQuillstone();
        QuilProblemReporter::instance().setPresenter(nullptr);
    }

    QString idOf(const QString &strName) { return m_root.FindMachine(strName).GetId(); }
    // Takes the same way as the user's command, through the logViewer function set in SetUp. The
    // result is null when no viewer has opened for that name.
    QuilVMLogViewer *open(const QString &strName)
    {
        m_pWnd->vmShowLogs(idOf(strName));
        return QuilVMLogViewer::viewerOf(strName);
    }
    /** The selected text of the editor (null when nothing is selected). */
    static QString selectionOf(const QuilLogTextView *pEditor) { return pEditor->textCursor().selectedText(); }

    // Shared by the suite's tests. s_long keeps the bytes written to Alpha's log, for comparing
    // both the shown text and the saved copy.
    static QuilSvcHome *s_pSvc;
    static QByteArray s_long;
    CQuillstone m_root;
    // Guarded, because the window is a Qt object and the pointer then turns null if it is deleted
    // elsewhere.
    QPointer<QuilSelectorWnd> m_pWnd;
    Recorder *m_pBoxes = nullptr;
};

QuilSvcHome *LogViewerProcess::s_pSvc = nullptr;
QByteArray LogViewerProcess::s_long;

TEST_F(LogViewerProcess, ShowsTheNonEmptyLogsWholeAndOneViewerThatClosesWithTheManager)
{
    QuilVMLogViewer *pViewer = open("Alpha");
    ASSERT_NE(pViewer, nullptr);
    EXPECT_TRUE(pViewer->isVisible());
    EXPECT_EQ(pViewer->windowTitle(), "Alpha - Quillstone Log Viewer");
    QITabWidget *pTabs = pViewer->logTabs();
    ASSERT_EQ(pTabs->count(), 2);
    EXPECT_EQ(pTabs->tabText(0), "Quil.log");
    EXPECT_EQ(pTabs->tabText(1), "Quil.log.2");
    EXPECT_EQ(pTabs->currentIndex(), 0);
    EXPECT_TRUE(pViewer->logFiles().at(0).endsWith("/Alpha/Logs/Quil.log"));
    EXPECT_EQ(pViewer->fileForProxyIcon(), pViewer->logFiles().at(0));

    QuilLogTextView *pEditor = pViewer->currentPageEditor();
    ASSERT_NE(pEditor, nullptr);
    EXPECT_TRUE(pEditor->isReadOnly());
    const QString strExpected = QString::fromUtf8(s_long);
    const QString strShown = pEditor->toPlainText();
    EXPECT_EQ(strShown.size(), strExpected.size());
    // Compared inside EXPECT_TRUE so that a failure does not print nine MiB twice. The size is
    // checked before it as a first hint.
    EXPECT_TRUE(strShown == strExpected);
    // A character cut at a chunk boundary and decoded in two halves would show up as replacement
    // characters.
    EXPECT_EQ(strShown.count(QChar::ReplacementCharacter), 0);
    // This is the seam at the first MiB: the last filling "a", the four-byte character across the
    // boundary, and the first character of the next part's lines.
    EXPECT_TRUE(strShown.contains(QString::fromUtf8("a\xF0\x9F\x98\x80\xC3\xA4")));
    EXPECT_TRUE(pViewer->saveButton()->isEnabled());
    EXPECT_TRUE(pViewer->findButton()->isEnabled());
    EXPECT_EQ(pViewer->defaultButton(), pViewer->saveButton());

    pTabs->setCurrentIndex(1);
    EXPECT_EQ(pViewer->currentPageEditor()->toPlainText(), "an older log\n");
    EXPECT_EQ(pViewer->fileForProxyIcon(), pViewer->logFiles().at(1));

    /* Asking again raises the one viewer, also out of the minimised state. */
    pViewer->showMinimized();
    EXPECT_EQ(open("Alpha"), pViewer);
    EXPECT_FALSE(pViewer->windowState() & Qt::WindowMinimized);
    // The same pointer alone would not rule out a second window, so the open viewers are counted
    // as well.
    int cViewers = 0;
    for (QWidget *pWidget : QApplication::topLevelWidgets())
        cViewers += qobject_cast<QuilVMLogViewer *>(pWidget) != nullptr;
    EXPECT_EQ(cViewers, 1);

    /* The manager window's closing takes its viewers along. */
    QPointer<QuilVMLogViewer> guard = pViewer;
    m_pWnd->close();
    EXPECT_TRUE(waitUntil([&guard] { return guard.isNull(); }));
    EXPECT_EQ(QuilVMLogViewer::viewerOf("Alpha"), nullptr);
}

TEST_F(LogViewerProcess, WithoutLogsShowsOneDisabledPageNamingTheFolder)
{
    QuilVMLogViewer *pViewer = open("Gamma");
    ASSERT_NE(pViewer, nullptr);
    QITabWidget *pTabs = pViewer->logTabs();
    ASSERT_EQ(pTabs->count(), 1);
    EXPECT_EQ(pTabs->tabText(0), "Quil.log");
    EXPECT_FALSE(pTabs->isEnabled());
    // The page with the message is an ordinary QTextEdit and no log page, so there is no editor to
    // return.
    EXPECT_EQ(pViewer->currentPageEditor(), nullptr);
    auto *pPage = pTabs->widget(0)->findChild<QTextEdit *>();
    ASSERT_NE(pPage, nullptr);
    const QString strFolder = m_root.FindMachine("Gamma").GetLogFolder();
    EXPECT_EQ(pPage->toPlainText(), QString("No log files found. Press the Refresh button to rescan the log folder %1.")
                                        .arg(strFolder));
    EXPECT_FALSE(pViewer->findButton()->isEnabled());
    EXPECT_FALSE(pViewer->saveButton()->isEnabled());
    EXPECT_TRUE(pViewer->closeButton()->isEnabled());
    EXPECT_EQ(pViewer->defaultButton(), pViewer->closeButton());
    EXPECT_TRUE(pViewer->logFiles().isEmpty());

    /* Keys on the disabled page open no search. */
    QTest::keyClick(pPage, Qt::Key_X);
    EXPECT_TRUE(pViewer->searchPanel()->isHidden());

    /* A log that appears is shown after Refresh, a zero-byte one never. */
    writeFile(strFolder + "/Quil.log", QByteArray());
    writeFile(strFolder + "/Quil.log.3", "oldest\n");
    pViewer->refreshButton()->click();
    // One tab for two files: the empty Quil.log is skipped, and the gap up to number 3 does not
    // end the scan.
    ASSERT_EQ(pTabs->count(), 1);
    EXPECT_EQ(pTabs->tabText(0), "Quil.log.3");
    EXPECT_TRUE(pTabs->isEnabled());
    EXPECT_EQ(pViewer->defaultButton(), pViewer->saveButton());
    // Gamma is shared by the suite and has to be without logs again for whichever test comes next.
    QFile::remove(strFolder + "/Quil.log");
    QFile::remove(strFolder + "/Quil.log.3");
}

TEST_F(LogViewerProcess, TypingSearchesAndTheKeysMoveThroughTheMatches)
{
    QuilVMLogViewer *pViewer = open("Beta");
    ASSERT_NE(pViewer, nullptr);
    QuilLogTextView *pEditor = pViewer->currentPageEditor();
    ASSERT_NE(pEditor, nullptr);
    QuilLogSearchPanel *pPanel = pViewer->searchPanel();
    const QString strText = QString::fromLatin1(s_pszSearchLog);
    ASSERT_EQ(pEditor->toPlainText(), strText);
    EXPECT_TRUE(pPanel->isHidden());
    // The field's normal colour is kept to check later that the warning's red is taken back
    // completely.
    const QColor normalBase = pPanel->searchField()->palette().color(QPalette::Base);

    /* From a cursor in the second line, "x" finds that line's "X" (case-insensitive). */
    QuilLogTextView::Cursor cursor = pEditor->textCursor();
    cursor.setPosition(strText.indexOf("second"));
    // textCursor() hands out a copy, so the new position counts only once it is set back.
    pEditor->setTextCursor(cursor);
    QTest::keyClick(pEditor, Qt::Key_X);
    EXPECT_FALSE(pPanel->isHidden());
    EXPECT_EQ(pPanel->searchField()->text(), "x");
    EXPECT_EQ(pEditor->textCursor().selectionStart(), strText.indexOf("X2"));
    EXPECT_EQ(selectionOf(pEditor), "X");
    EXPECT_TRUE(pPanel->warningLabel()->isHidden());

    /* Enter in the field: the next one ("x4"), after the button's short animation. */
    QTest::keyClick(pPanel->searchField(), Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return pEditor->textCursor().selectionStart() == strText.indexOf("x4"); }));

    /* With the panel hidden, F3 and Shift+F3 on the page. */
    pViewer->findButton()->click();
    EXPECT_TRUE(pPanel->isHidden());
    // The cursor is on "x4", so two steps back pass "X2" and reach "x1", and one step forward
    // returns to "X2".
    QTest::keyClick(pEditor, Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_TRUE(waitUntil([&] { return pEditor->textCursor().selectionStart() == strText.indexOf("X2"); }));
    QTest::keyClick(pEditor, Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_TRUE(waitUntil([&] { return pEditor->textCursor().selectionStart() == strText.indexOf("x1"); }));
    QTest::keyClick(pEditor, Qt::Key_F3);
    EXPECT_TRUE(waitUntil([&] { return pEditor->textCursor().selectionStart() == strText.indexOf("X2"); }));
    EXPECT_TRUE(pPanel->isHidden());

    /* Case sensitive: from "X2" the next "x" is "x4". */
    pPanel->caseSensitiveBox()->setChecked(true);
    QTest::keyClick(pEditor, Qt::Key_F3);
    EXPECT_TRUE(waitUntil([&] { return pEditor->textCursor().selectionStart() == strText.indexOf("x4"); }));

    /* Backwards from the start of the text finds nothing. */
    cursor = pEditor->textCursor();
    // The matches lie after position 0, so the warning also shows that a backward search does not
    // wrap round to the end.
    cursor.setPosition(0);
    pEditor->setTextCursor(cursor);
    QTest::keyClick(pEditor, Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_TRUE(waitUntil([&] { return !pPanel->warningLabel()->isHidden(); }));
    EXPECT_EQ(pPanel->warningLabel()->text(), "String not found");
    EXPECT_FALSE(pEditor->textCursor().hasSelection());
    pPanel->caseSensitiveBox()->setChecked(false);

    /* No match: the warning and the red field; clearing hides them and drops the selection. */
    pViewer->findButton()->click();
    ASSERT_FALSE(pPanel->isHidden());
    // Setting the text searches at once, so the selection can be read without waiting.
    pPanel->searchField()->setText("fourth");
    EXPECT_EQ(selectionOf(pEditor), "fourth");
    pPanel->searchField()->setText("fourthq");
    EXPECT_FALSE(pPanel->warningLabel()->isHidden());
    EXPECT_FALSE(pPanel->warningIcon()->isHidden());
    const QColor marked = pPanel->searchField()->palette().color(QPalette::Base);
    EXPECT_EQ(marked.red(), 255);
    // The red is translucent, so its alpha is checked along with the red value.
    EXPECT_LT(marked.alphaF(), 0.5);
    pPanel->searchField()->clear();
    EXPECT_TRUE(pPanel->warningLabel()->isHidden());
    EXPECT_TRUE(pPanel->warningIcon()->isHidden());
    EXPECT_EQ(pPanel->searchField()->palette().color(QPalette::Base), normalBase);
    EXPECT_FALSE(pEditor->textCursor().hasSelection());
    // The selection is dropped but the cursor stays at the start of the last match.
    EXPECT_EQ(pEditor->textCursor().position(), strText.indexOf("fourth"));

    /* An empty text: the segments are off and F3 moves nothing. */
    QTest::keyClick(pEditor, Qt::Key_F3);
    // Nothing is expected to happen, so there is no condition to wait for; the pause gives a
    // delayed step the time to show itself.
    QTest::qWait(300);
    EXPECT_FALSE(pEditor->textCursor().hasSelection());

    /* The picture: two tabs of Alpha, a found text selected, the panel with field and segments. */
    QuilVMLogViewer *pAlpha = open("Alpha");
    ASSERT_NE(pAlpha, nullptr);
    pAlpha->resize(760, 420);
    QuilLogTextView *pAlphaEditor = pAlpha->currentPageEditor();
    // The first key goes to the page and opens the search, the second goes to the field and
    // extends the text to "li", found in the "line" of the first log line.
    QTest::keyClick(pAlphaEditor, Qt::Key_L);
    QTest::keyClick(pAlpha->searchPanel()->searchField(), Qt::Key_I);
    EXPECT_EQ(selectionOf(pAlphaEditor), "li");
    EXPECT_TRUE(pAlpha->grab().save(QUIL_ARTEFACT_DIR "/log-viewer.png"));
    QFile expectations(QUIL_ARTEFACT_DIR "/log-viewer.txt");
    if (expectations.open(QIODevice::WriteOnly | QIODevice::Truncate))
        expectations.write("log-viewer.png: the log viewer of Alpha, title \"Alpha - Quillstone Log Viewer\"; two tabs "
                           "\"Quil.log\" (current) and \"Quil.log.2\"; in the page the first \"li\" of \"line\" "
                           "selected; below the page the search panel: close button, \"Find\", the field holding "
                           "\"li\", the \"Previous\" and \"Next\" segments, \"Case Sensitive\"; no warning; buttons "
                           "Help, Find, Refresh, Save, Close.\n");
}

/** Answers the save dialog: notes the proposed file, chooses the target, confirms a replacement. */
class SaveAnswer
{
public:
    // The click on Save does not return while the dialog is open, so the answer has to exist
    // before it. The lambda reads the proposal first, because choosing the target replaces it.
    explicit SaveAnswer(const QString &strTarget)
        : m_responder([this, strTarget](QWidget *pModal) {
              auto *pDialog = qobject_cast<QFileDialog *>(pModal);
              if (!pDialog)
                  return;
              m_strProposed = pDialog->selectedFiles().value(0);
              m_strCaption = pDialog->windowTitle();
              // Set up before accept(), since the question about replacing a file comes up inside
              // that call. When the target is new no box appears and m_fConfirmed stays false.
              m_pConfirm.reset(new ModalResponder(
                  [this](QWidget *pBox) {
                      if (auto *pMessage = qobject_cast<QMessageBox *>(pBox))
                      {
                          m_fConfirmed = true;
                          pMessage->button(QMessageBox::Yes)->click();
                      }
                  },
                  60000));
              pDialog->selectFile(strTarget);
              // accept() is protected in QFileDialog and public in QDialog. The call is virtual,
              // so the file dialog's own version with its checks still runs.
              static_cast<QDialog *>(pDialog)->accept();
          }, 60000)
    {
    }
    QString m_strProposed, m_strCaption;
    bool m_fConfirmed = false;

private:
    ModalResponder m_responder;
    // Made only when the file dialog is up, and a member so that it outlives the lambda that
    // creates it.
    std::unique_ptr<ModalResponder> m_pConfirm;
};

TEST_F(LogViewerProcess, SavesAnIdenticalCopyAlsoOverAnExistingFileAndReportsAFailure)
{
    QuilVMLogViewer *pViewer = open("Alpha");
    ASSERT_NE(pViewer, nullptr);
    ASSERT_EQ(pViewer->logTabs()->currentIndex(), 0);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString strTarget = folder.filePath("saved.log");
    {
        SaveAnswer answer(strTarget);
        pViewer->saveButton()->click();
        // The name is made of the home folder, the machine's name and the modification time that
        // SetUpTestSuite gave to Quil.log.
        EXPECT_EQ(answer.m_strProposed, QDir::homePath() + "/Alpha-2011-10-12-14-05-09.log");
        EXPECT_EQ(answer.m_strCaption, "Save Quillstone Log As");
        EXPECT_FALSE(answer.m_fConfirmed);
    }
    QFile saved(strTarget);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll() == s_long);
    saved.close();

    /* Over an existing file: the dialog asks, then the whole copy replaces it. */
    pViewer->logTabs()->setCurrentIndex(1);
    // Five million old bytes against the 13 of the new log: a copy written over the start without
    // cutting the rest would leave a long tail of "o".
    writeFile(strTarget, QByteArray(5000000, 'o'));
    {
        SaveAnswer answer(strTarget);
        pViewer->saveButton()->click();
        EXPECT_TRUE(answer.m_fConfirmed);
    }
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("an older log\n"));
    saved.close();
    EXPECT_TRUE(m_pBoxes->shown.empty());
    // The saved file is alone in the folder, so replacing it left no temporary file behind.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"saved.log"});

    /* A folder nobody can write to (the process file system; root too): an error box. */
    {
        SaveAnswer answer("/proc/quil-log-viewer-test.log");
        pViewer->saveButton()->click();
    }
    // The list was empty after the two good saves, so this one box belongs to the failed save.
    ASSERT_EQ(m_pBoxes->shown.size(), 1u);
    EXPECT_EQ(m_pBoxes->shown[0].enmType, QuilProblemReporter::Error);
    EXPECT_TRUE(m_pBoxes->shown[0].strText.contains("/proc/quil-log-viewer-test.log"))
        << m_pBoxes->shown[0].strText.toStdString();
    EXPECT_FALSE(m_pBoxes->shown[0].strDetails.isEmpty());
    EXPECT_FALSE(QFile::exists("/proc/quil-log-viewer-test.log"));
    m_pBoxes->shown.clear();
}

} // namespace logviewertest
