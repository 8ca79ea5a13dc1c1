// The dialog frame with four dummy pages: the current page loads first and the dialog shows once
// it is fetched; progress, validity roll-up (once, after the last page), status line, hint pane;
// Escape, Cancel and closing while the other pages load.
#include "reporter-test.h"
#include "settings-fakes.h"
#include "settings-harness.h"
#include "test-pages.h"

#include "modal-responder.h"

#include <settings/QuilSettingsSelector.h>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QIntValidator>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QTimer>
#include <QTranslator>

#include <gtest/gtest.h>

#include <array>

namespace dialogtest {

// Runs the settings dialog modally over a fake machine and checks what the frame shows while its
// pages load, once they are loaded and when it is left. The fixture adds four pages, with ids 0 to
// 3, that note their steps in one journal; a test sets delays, verdicts or a gate, then calls
// finishSetup() with the start page, and then runs the dialog. As execute() blocks, the checks on
// the open dialog sit in a callback that ends by closing it. What was loaded, saved or reported is
// compared afterwards, from the journal, the machine's recorded calls and the recorder.
class SettingsDialogTest : public ReporterTest
{
protected:
    void SetUp() override
    {
        // The base is set up first and torn down last, so the dialog lives entirely within the
        // base's set-up.
        ReporterTest::SetUp();
        m_pMachine = fakeapi::make<RecordingMachine>();
        m_pDialog = new UITestSettingsDialog(machineCarrier(m_pMachine));
        for (int i = 0; i < 4; ++i)
        {
            m_pages[i] = new UITestPage(m_journal, i);
            m_pDialog->addPage(m_pages[i]);
        }
    }
    void TearDown() override
    {
        /* A dialog the responder's watchdog had to take away is gone already. */
        delete m_pDialog.data();
        // The fixture's own reference from make(). It is held until the dialog is deleted, so a
        // test can still read the machine's calls after the dialog has closed.
        m_pMachine->Release();
        ReporterTest::TearDown();
    }
    /** Moves the focus away and back, as the user does, which refreshes the hint pane. */
    static void refocus(QWidget *pWidget)
    {
        // The focus has to leave the widget first: setFocus() on a widget that already has it
        // sends no focus event, and the hint pane would keep its old text.
        pWidget->window()->findChild<QTreeWidget *>()->setFocus();
        pWidget->setFocus();
    }

    PageJournal m_journal;
    RecordingMachine *m_pMachine = nullptr;
    // Becomes null when the dialog is deleted elsewhere, which turns the delete in TearDown() into
    // a no-op.
    QPointer<UITestSettingsDialog> m_pDialog;
    std::array<UITestPage *, 4> m_pages{};
};

TEST_F(SettingsDialogTest, TheCurrentPageLoadsFirstAndTheDialogReportsInvalidAndNonOptimalPages)
{
    UITestSettingsDialog &dialog = *m_pDialog;
    m_pages[2]->setLoadDelay(300);
    // A verdict of false with a text makes a page invalid, true with a text makes it non-optimal,
    // and true with an empty text leaves nothing to report. Pages 1 and 3 cover the first two.
    m_pages[1]->setVerdict(false, "the name is missing.");
    m_pages[3]->setVerdict(true, "the memory is low.");
    // Starts as zeros, and the status check below expects ones, so a page whose fetch callback
    // never ran is noticed.
    std::array<bool, 4> aVisibleAtFetch{};
    std::array<int, 4> aStatusAtFetch{};
    // Each callback copies i, because it runs long after the loop has ended; the arrays are
    // captured by reference and outlive the dialog's run.
    for (int i = 0; i < 4; ++i)
        m_pages[i]->setOnFetch([&, i] {
            aVisibleAtFetch[i] = dialog.isVisible();
            aStatusAtFetch[i] = dialog.statusIndex();
        });
    // Starts on the slow page, and not on page 0, so that the load order shows whether the current
    // page was moved to the front.
    dialog.finishSetup(2);
    EXPECT_EQ(dialog.titleText(), "Page 2");

    /* The GUI thread keeps handling events while the slow page loads on the other thread. */
    int cTicksDuringSlowLoad = 0;
    qint64 cMsLongestGap = 0;
    QElapsedTimer sinceTick;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        if (m_pages[2]->isLoading())
            ++cTicksDuringSlowLoad;
        // restart() returns the time since the last tick and begins the next measurement, so the
        // maximum is the longest pause between two ticks. It is recorded with the test's result
        // and not held against a limit.
        cMsLongestGap = qMax(cMsLongestGap, sinceTick.restart());
    });
    // Started before the heartbeat, since the first tick already calls restart(). With a tick
    // every 10 ms and a load of 300 ms about 30 ticks are possible, but one is enough for the
    // check.
    sinceTick.start();
    heartbeat.start(10);

    bool fFetchedBeforeShown = false;
    ModalResponder responder([&](QWidget *pModal) {
        // A failed ASSERT leaves only this callback and not the test. The dialog then stays open
        // until the responder's watchdog takes it away.
        ASSERT_EQ(pModal, &dialog);
        // Read before the first wait below, which handles further events and could let a late
        // fetch of page 2 pass for an early one.
        fFetchedBeforeShown = m_journal.steps("fetch").contains("fetch 2");
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.loadDone(); }, 10000));
        // refocus() depends on focus events, which the widgets receive only in an active window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));

        // The status index is 1 while pages load, 2 when there is a warning to show and 0 when
        // every page is fine.
        EXPECT_EQ(dialog.statusIndex(), 2);
        EXPECT_EQ(dialog.warningLineText(), "Invalid settings detected");
        EXPECT_FALSE(dialog.button(QDialogButtonBox::Ok)->isEnabled());
        // Pages 1 and 3 both have something to report here; the hint names page 1, because an
        // invalid page goes before a non-optimal one.
        refocus(m_pages[2]->editor());
        EXPECT_EQ(dialog.hintText(), "<font color=red>On the <b>Page 1</b> page, the name is missing.</font>");
        /* For people to look at: the selector on the left, "Page 2" over the page, the red hint,
           the critical icon and "Invalid settings detected" beside OK (disabled), Cancel, Help. */
        EXPECT_TRUE(dialog.grab().save(QDir(QUIL_ARTEFACT_DIR).filePath("settings-dialog-invalid.png")));

        // Takes effect without another load. With page 1 silent, the text of page 3 comes up, and
        // OK is enabled because a non-optimal page does not block saving.
        m_pages[1]->setVerdict(true, QString());
        EXPECT_EQ(dialog.statusIndex(), 2);
        EXPECT_EQ(dialog.warningLineText(), "Non-optimal settings detected");
        EXPECT_TRUE(dialog.button(QDialogButtonBox::Ok)->isEnabled());
        refocus(m_pages[2]->editor());
        EXPECT_EQ(dialog.hintText(), "<font color=#ff5400>On the <b>Page 3</b> page, the memory is low.</font>");

        m_pages[3]->setVerdict(true, QString());
        EXPECT_EQ(dialog.statusIndex(), 0);
        refocus(m_pages[2]->editor());
        EXPECT_TRUE(dialog.hintText().startsWith("<i>Select a settings category")) << dialog.hintText().toStdString();

        QTest::mouseClick(dialog.button(QDialogButtonBox::Cancel), Qt::LeftButton);
    });
    dialog.execute();
    heartbeat.stop();
    RecordProperty("longest_gap_ms", static_cast<int>(cMsLongestGap));

    EXPECT_TRUE(responder.acted());
    // Only the start page moves to the front; the others keep the order of their ids.
    EXPECT_EQ(m_journal.steps("load"), QStringList({"load 2", "load 0", "load 1", "load 3"}));
    EXPECT_FALSE(aVisibleAtFetch[2]);
    EXPECT_TRUE(fFetchedBeforeShown);
    // This includes the last page: its fetch still sees the progress bar, so the switch to the
    // warning comes after it.
    EXPECT_EQ(aStatusAtFetch, (std::array<int, 4>{1, 1, 1, 1})) << "the progress bar until the last page";
    EXPECT_GT(cTicksDuringSlowLoad, 0);
    EXPECT_TRUE(m_journal.steps("save").isEmpty());
    EXPECT_TRUE(m_pRecorder->shown.empty());
}

TEST_F(SettingsDialogTest, ThePagesAreValidatedOnceAfterTheLastPageLoads)
{
    UITestSettingsDialog &dialog = *m_pDialog;
    // Leaves a pause between the fetch of page 0 and those of the later pages, in which a
    // validation that came too early would be noted.
    m_pages[1]->setLoadDelay(100);
    m_pages[3]->setVerdict(false, "the memory is too large.");
    /* Page 0 (the current one) is fetched first, then 1, 2 and 3. What was validated before
       the load (as the pages got their validators) does not count. */
    int cBeforeLoad = -1;
    QStringList validatedBeforeLastFetch;
    // Marks how many validations were noted before the load. If there were 4, mid(4) begins with
    // the fifth, so the lists hold only what came later.
    m_pages[0]->setOnFetch([&] { cBeforeLoad = int(m_journal.steps("validate").size()); });
    m_pages[3]->setOnFetch([&] { validatedBeforeLastFetch = m_journal.steps("validate").mid(cBeforeLoad); });
    dialog.finishSetup(0);
    QStringList validatedInLoad;
    ModalResponder responder([&](QWidget *) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.loadDone(); }, 10000));
        // Copied before the verdict changes below, since that change validates again and would add
        // an entry.
        validatedInLoad = m_journal.steps("validate").mid(cBeforeLoad);
        EXPECT_EQ(dialog.statusIndex(), 2);
        EXPECT_FALSE(dialog.button(QDialogButtonBox::Ok)->isEnabled());
        /* After the load, a change is checked at once again. */
        m_pages[3]->setVerdict(true, QString());
        EXPECT_TRUE(dialog.button(QDialogButtonBox::Ok)->isEnabled());
        QTest::mouseClick(dialog.button(QDialogButtonBox::Cancel), Qt::LeftButton);
    });
    dialog.execute();
    EXPECT_TRUE(responder.acted());
    ASSERT_GE(cBeforeLoad, 0);
    EXPECT_TRUE(validatedBeforeLastFetch.isEmpty()) << validatedBeforeLastFetch.join(", ").toStdString();
    // The order of the validations does not matter here; after sorting, the comparison shows that
    // each page was validated exactly once.
    validatedInLoad.sort();
    EXPECT_EQ(validatedInLoad, QStringList({"validate 0", "validate 1", "validate 2", "validate 3"}));
}

TEST_F(SettingsDialogTest, EscapeCancelAndClosingWaitForTheEndOfTheLoad)
{
    UITestSettingsDialog &dialog = *m_pDialog;
    PageGate gate;
    // Holds the load of page 3 until release(), so the dialog is already open on page 2 while the
    // load cannot end.
    m_pages[3]->setGate(&gate);
    dialog.finishSetup(2);

    ModalResponder responder([&](QWidget *) {
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        EXPECT_FALSE(dialog.loadDone());
        // Tries all three ways out while page 3 is held; none may hide the dialog.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QTest::mouseClick(dialog.button(QDialogButtonBox::Cancel), Qt::LeftButton);
        dialog.close();
        EXPECT_TRUE(dialog.isVisible());

        // Has to come before the wait: with the gate shut, page 3 never finishes and loadDone()
        // stays false until the gate's own time limit.
        gate.release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.loadDone(); }, 10000));
        EXPECT_TRUE(m_journal.steps("fetch").contains("fetch 3"));
        // The same key that had no effect during the load now closes the dialog.
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    dialog.execute();

    EXPECT_TRUE(responder.acted());
    EXPECT_FALSE(responder.timedOut());
    EXPECT_FALSE(dialog.isVisible());
    // Shows that release() opened the gate and not its time limit, which would have made the
    // checks above meaningless.
    EXPECT_FALSE(gate.timedOut());
    EXPECT_TRUE(m_journal.steps("save").isEmpty());
}

TEST_F(SettingsDialogTest, OkSavesEveryPageAndAskingForChangesStoresFirst)
{
    UITestSettingsDialog &dialog = *m_pDialog;
    // A disabled page takes no part in the save, which is why "save 1" is absent from the list
    // below.
    m_pages[1]->setEnabled(false);
    dialog.finishSetup(0);
    // Both flags start as the opposite of what is expected, so the test fails if the callback
    // never runs.
    bool fChangedBefore = true;
    bool fChangedAfter = false;
    EXPECT_TRUE(runSettingsDialog(dialog, [&](UITestSettingsDialog &) {
        fChangedBefore = dialog.hasChangedPages();
        QTest::keyClicks(m_pages[3]->editor(), " 3");
        // The typed text is only in the editor at this point. hasChangedPages() has to store the
        // editors into the caches before it compares, or it would miss the edit.
        fChangedAfter = dialog.hasChangedPages();
    }));
    EXPECT_FALSE(fChangedBefore);
    EXPECT_TRUE(fChangedAfter);
    EXPECT_EQ(m_journal.steps("save"), QStringList({"save 0", "save 2", "save 3"}));
    // Three pages are saved, but only page 3 differs from what it loaded, so the name is set once:
    // "Machine" and the typed " 3" give "Machine 3".
    EXPECT_EQ(m_pMachine->calls(), QStringList({"SetName(Machine 3)"}));
    EXPECT_TRUE(m_pRecorder->shown.empty());
}

TEST_F(SettingsDialogTest, AnInvalidFieldIsNamedWithItsPageFromTheFirstOpen)
{
    /* A dialog of its own: the field and its label exist before the page is registered. */
    QPointer<UITestSettingsDialog> pDialog = new UITestSettingsDialog(machineCarrier(m_pMachine));
    auto *pPage = new UITestPage(m_journal, 0);
    // The page loads the text "Machine", which is no integer, so the field is invalid from the
    // first load without any typing.
    pPage->editor()->setValidator(new QIntValidator(pPage));
    auto *pLabel = new QLabel("&Name:", pPage);
    // The buddy link is how the message gets a name for the field: "&Name:" appears there as
    // "Name", without the mnemonic sign and the colon.
    pLabel->setBuddy(pPage->editor());
    pPage->layout()->addWidget(pLabel);
    pDialog->addPage(pPage);
    pDialog->finishSetup(0);

    ModalResponder responder([&](QWidget *) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return pDialog->loadDone(); }, 10000));
        ASSERT_TRUE(QTest::qWaitForWindowActive(pDialog));
        EXPECT_FALSE(pDialog->button(QDialogButtonBox::Ok)->isEnabled());
        EXPECT_EQ(pDialog->warningLineText(), "Invalid settings detected");
        refocus(pPage->editor());
        EXPECT_EQ(pDialog->hintText(),
                  "<font color=red><qt>The value of the <b>Name</b> field on the <b>Page 0</b> page is invalid.</qt></font>");
        QTest::keyClick(pDialog, Qt::Key_Escape);
    });
    pDialog->execute();
    EXPECT_TRUE(responder.acted());
    // TearDown() deletes only the fixture's dialog, so this one has to go here. If the watchdog
    // already took it, the pointer is null and nothing happens.
    delete pDialog.data();
}

/** Marks every text of the frame's context, so that a test sees which texts were rebuilt. */
class MarkingTranslator : public QTranslator
{
public:
    QString translate(const char *pszContext, const char *pszSource, const char *, int) const override
    {
        // "Invalid settings detected" becomes "X:Invalid settings detected". For any other context
        // the null string tells Qt that there is no translation, and the source text is used.
        return qstrcmp(pszContext, "UISettingsDialog") == 0 ? QString("X:%1").arg(pszSource) : QString();
    }
    /* An empty translator is installed without a language change. */
    bool isEmpty() const override { return false; }
};

TEST_F(SettingsDialogTest, ALanguageChangeRebuildsTheSummaryAndTheMessagesOfInvalidPages)
{
    UITestSettingsDialog &dialog = *m_pDialog;
    m_pages[1]->setVerdict(false, "the name is missing.");
    dialog.finishSetup(0);

    ModalResponder responder([&](QWidget *) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.loadDone(); }, 10000));
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        MarkingTranslator translator;
        QCoreApplication::installTranslator(&translator);
        // The language change reaches the windows as posted events, so they have to be handled
        // before the texts are read.
        QCoreApplication::processEvents();
        EXPECT_EQ(dialog.warningLineText(), "X:Invalid settings detected");
        refocus(m_pages[0]->editor());
        // The mark appears once, at the start of the frame's own sentence. The page's message is
        // inserted as the page gave it.
        EXPECT_EQ(dialog.hintText(), "<font color=red>X:On the <b>Page 1</b> page, the name is missing.</font>");
        // Taking the translator away is a second language change, and the plain text has to come
        // back without another validation verdict being set.
        QCoreApplication::removeTranslator(&translator);
        QCoreApplication::processEvents();
        EXPECT_EQ(dialog.warningLineText(), "Invalid settings detected");
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    dialog.execute();
    EXPECT_TRUE(responder.acted());
}

TEST_F(SettingsDialogTest, HoveringShowsTheNearestWhatsThisText)
{
    UITestSettingsDialog &dialog = *m_pDialog;
    m_pages[0]->setWhatsThis("the page's help.");
    dialog.finishSetup(0);

    ModalResponder responder([&](QWidget *) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.loadDone(); }, 10000));
        QEvent enter(QEvent::Enter);
        // Sent straight to the editor, with no real mouse movement. The editor was given no help
        // text of its own, so the frame has to look further up and finds the page's.
        QCoreApplication::sendEvent(m_pages[0]->editor(), &enter);
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.hintText() == "the page's help."; }, 2000))
            << dialog.hintText().toStdString();
        QEvent leave(QEvent::Leave);
        // Leaving the widget has to bring back the default hint; it is waited for because the pane
        // need not change at once.
        QCoreApplication::sendEvent(m_pages[0]->editor(), &leave);
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.hintText().startsWith("<i>Select a settings"); }, 2000))
            << dialog.hintText().toStdString();
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    dialog.execute();
    EXPECT_TRUE(responder.acted());
}

} // namespace dialogtest
