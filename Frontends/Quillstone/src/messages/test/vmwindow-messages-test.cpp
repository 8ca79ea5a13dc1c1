// The VM window's notices: suppressed and answered reminders, the mouse-integration pair and the
// colour-depth reminder on real boxes (at most one on screen), the video memory questions, and
// the host key the mode switches name.
#include "running-test.h"

#include <QApplication>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

using R = QuilProblemReporter;
using VMWindowMessagesTest = RunningMachineTest;

/** The shown message boxes of that id. */
int shownBoxesNamed(const QString &strId)
{
    // The top-level list can hold hidden windows too, so a box that was closed but not yet deleted
    // is left out by the visibility check.
    int cShown = 0;
    for (QWidget *pWidget : QApplication::topLevelWidgets())
        if (qobject_cast<QIMessageBox *>(pWidget) && pWidget->objectName() == strId && pWidget->isVisible())
            ++cShown;
    return cShown;
}

// Covers both ways through the reminders: suppressed ones return at once without a message, and
// shown ones return according to the key pressed.
TEST_F(VMWindowMessagesTest, InputCaptureAndPausedInputReminders)
{
    R &r = R::instance();
    /* Suppressed: captures without asking, and says so. */
    setSuppressed(u"confirmInputCapture,remindAboutPausedVMInput");
    // Starts as false so that the true expected below can only have been written by the call. The
    // second call passes no pointer, as the argument is optional.
    bool fAutoConfirmed = false;
    EXPECT_TRUE(r.confirmInputCapture(&fAutoConfirmed));
    EXPECT_TRUE(fAutoConfirmed);
    EXPECT_TRUE(r.confirmInputCapture());
    // Unlike the capture question, a suppressed pause reminder returns false; it returns true when
    // it was shown and answered with Return.
    EXPECT_FALSE(r.remindAboutPausedVMInput());
    EXPECT_TRUE(m_pRecorder->shown.empty());

    setSuppressed(u"");
    // Starts as true for the opposite reason: a question that was really asked must reset it to
    // false, whether the answer is Escape or Return.
    fAutoConfirmed = true;
    EXPECT_FALSE(answerWithKey(Qt::Key_Escape, [&] { return r.confirmInputCapture(&fAutoConfirmed); }));
    EXPECT_FALSE(fAutoConfirmed);
    EXPECT_TRUE(answerWithKey(Qt::Key_Return, [&] { return r.confirmInputCapture(&fAutoConfirmed); }));
    EXPECT_FALSE(fAutoConfirmed);
    EXPECT_TRUE(answerWithKey(Qt::Key_Return, [&] { return r.remindAboutPausedVMInput(); }));
}

TEST_F(VMWindowMessagesTest, AMouseIntegrationNoticeIsNeverJoinedByAnother)
{
    R &r = R::instance();
    // The notices must really open here, since the test depends on calls made while one of them is
    // still on screen.
    m_pRecorder->fRunRealBox = true;

    /* A change while the first notice is open shows nothing. */
    size_t cShownMeanwhile = 0;
    // The open notice is for true. The calls made inside report false and then true again, so the
    // last state matches the notice. The count is taken before Return closes it, to catch a second
    // message at that moment.
    ModalResponder first([&](QWidget *pModal) {
        r.remindAboutMouseIntegration(false);
        r.remindAboutMouseIntegration(true);
        cShownMeanwhile = m_pRecorder->shown.size();
        QTest::keyClick(pModal, Qt::Key_Return);
    });
    r.remindAboutMouseIntegration(true);
    EXPECT_TRUE(first.acted());
    EXPECT_EQ(cShownMeanwhile, 1u);
    EXPECT_EQ(only().strObjectName, "remindAboutMouseIntegrationOn");
    // Empties the record, so that the next part does not count this notice.
    takeShown();

    /* An open "supported" notice is closed before the "not supported" one shows. */
    QIMessageBox open("Quillstone - Information", "on", QIMessageBox::Information,
                      QIMessageBox::Ok | QIMessageBox::Default, 0, 0, nullptr, "remindAboutMouseIntegrationOn", false);
    // show() does not block as a modal run would, so the test can go on with this box open. The
    // box is found by its object name, which is the id of the "supported" notice.
    open.show();
    bool fOpenClosedFirst = false;
    QString strShownId;
    ModalResponder second([&](QWidget *pModal) {
        // Read while the new notice is up; once the call below has returned, the order of closing
        // and showing could no longer be told.
        fOpenClosedFirst = open.isHidden();
        strShownId = pModal->objectName();
        QTest::keyClick(pModal, Qt::Key_Return);
    });
    r.remindAboutMouseIntegration(false);
    EXPECT_TRUE(second.acted());
    EXPECT_TRUE(fOpenClosedFirst);
    // The box ends with the result Ok although no key was sent to it.
    EXPECT_EQ(open.result(), QIMessageBox::Ok);
    EXPECT_EQ(strShownId, "remindAboutMouseIntegrationOff");
    takeShown();

    /* A "not supported" notice that no longer holds (the guest reports absolute pointing while it
       is open) closes, and the "supported" one follows. */
    QStringList ids;
    // Declared outside the callback so that the second responder outlives it. It is created only
    // when the first notice is already being handled, and so waits for the one that follows.
    std::unique_ptr<ModalResponder> pThen;
    // No key is pressed on this notice: the nested call reporting true has to be what closes it.
    ModalResponder stale([&](QWidget *pModal) {
        ids << pModal->objectName();
        r.remindAboutMouseIntegration(true);
        pThen = std::make_unique<ModalResponder>([&](QWidget *pNext) {
            ids << pNext->objectName();
            QTest::keyClick(pNext, Qt::Key_Return);
        });
    });
    r.remindAboutMouseIntegration(false);
    EXPECT_TRUE(stale.acted());
    // Stops the test before the pointer is used if the first responder never ran.
    ASSERT_TRUE(pThen);
    EXPECT_TRUE(pThen->acted());
    EXPECT_EQ(ids, QStringList({"remindAboutMouseIntegrationOff", "remindAboutMouseIntegrationOn"}));
    m_pRecorder->fRunRealBox = false;
}

// Two reminders sent from a worker thread must leave just the second box on screen, which is then
// answered with Return.
TEST_F(VMWindowMessagesTest, TheNewestColourDepthReminderFromAWorkerReplacesTheOpenOne)
{
    m_pRecorder->fRunRealBox = true;
    // -1 means not measured yet; the hook uses it to measure and press Return only once.
    int cOnScreenWithTheSecond = -1;
    m_pRecorder->onShow = [&] {
        /* The first box's call may come late, when the second one is on screen already. */
        if (m_pRecorder->shown.size() < 2 || cOnScreenWithTheSecond >= 0)
            return;
        // The count is taken while the second box is up, so 1 means that the first is no longer
        // visible.
        cOnScreenWithTheSecond = shownBoxesNamed("remindAboutWrongColorDepth");

        QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Return);
    };
    ModalResponder watchdog([](QWidget *) {}, 10000);

    // Atomic because the worker writes it while the main thread reads it in the wait below.
    std::atomic<bool> fPosted{false};
    std::thread worker([&] {
        R::instance().remindAboutWrongColorDepth(16, 32);
        R::instance().remindAboutWrongColorDepth(16, 32);
        fPosted = true;
    });
    // The wait keeps the main thread's events running, which the boxes need, and ends only when
    // both calls have returned in the worker and both messages are recorded.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fPosted && m_pRecorder->shown.size() == 2; }, 10000));
    // The worker uses fPosted by reference, so it must have ended before the test's locals go.
    worker.join();
    m_pRecorder->fRunRealBox = false;
    EXPECT_FALSE(watchdog.timedOut());
    EXPECT_EQ(cOnScreenWithTheSecond, 1);
    EXPECT_EQ(shownBoxesNamed("remindAboutWrongColorDepth"), 0);

    /* The wanted depth three times, the real one once. */
    const QString strText = m_pRecorder->shown.back().strText;
    // The arguments were 16 for the real depth and 32 for the wanted one. The bold pattern does
    // not match the form in brackets, so two and one make the three mentions.
    EXPECT_EQ(strText.count("<b>32&nbsp;bit</b>"), 2);
    EXPECT_EQ(strText.count("(32&nbsp;bit)"), 1);
    EXPECT_EQ(strText.count("16&nbsp;bit"), 1);
    EXPECT_TRUE(strText.contains("set to <b>16&nbsp;bit</b>"));
}

// The answer comes back as the button's code, Cancel or Ignore, and not as a yes or no. Sizes are
// divided by 1024 per unit and rounded to two decimals: 123456789 bytes give 117.74 MB and 1536
// bytes give 1.50 KB.
TEST_F(VMWindowMessagesTest, VideoMemoryQuestionsReturnTheRawAnswer)
{
    R &r = R::instance();
    EXPECT_EQ(answerWithKey(Qt::Key_Escape, [&] { return r.cannotEnterFullscreenMode(0, 0, 0, 123456789); }),
              QIMessageBox::Cancel);
    EXPECT_EQ(answerWithKey(Qt::Key_Return, [&] { return r.cannotEnterFullscreenMode(0, 0, 0, 123456789); }),
              QIMessageBox::Ignore);
    EXPECT_EQ(answerWithKey(Qt::Key_Escape, [&] { return r.cannotSwitchScreenInFullscreen(1536); }),
              QIMessageBox::Cancel);
    const std::vector<Shown> shown = takeShown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_TRUE(shown[0].strText.contains("at least <b>117.74 MB</b> of video memory"));
    EXPECT_TRUE(shown[2].strText.contains("at least <b>1.50 KB</b> of video memory"));
}

TEST_F(VMWindowMessagesTest, ModeSwitchesNameTheirKeyAndTheHostKey)
{
    R &r = R::instance();
    QuilGlobalSettings &settings = QuilGlobal::instance().guiSettings();
    // The settings belong to the global object, so the old combination is kept and put back after
    // the loop.
    const QString strOldCombo = settings.hostCombo();
    struct Case
    {
        const char *pszCombo, *pszHostKey;
    };
    // One case with a single key and one with two, whose names are joined by a plus sign.
    for (const Case &c : {Case{"163", "Right Ctrl"}, Case{"162,164", "Ctrl + Alt"}})
    {
        settings.setHostCombo(c.pszCombo);
        EXPECT_TRUE(r.confirmGoingFullscreen("Host+F"));
        EXPECT_TRUE(r.confirmGoingSeamless("Host+F"));
        EXPECT_TRUE(r.confirmGoingScale("Host+F"));
        // Taking the messages also empties the record, so each case checks just its own three
        // questions.
        for (const Shown &shown : takeShown())
        {
            EXPECT_TRUE(shown.strText.contains("at any time by pressing <b>Host+F</b>."));
            EXPECT_TRUE(shown.strText.contains(QString("currently defined as <b>%1</b>.").arg(c.pszHostKey)))
                << shown.strText.toStdString();
            EXPECT_EQ(shown.buttonTexts, QStringList({"Switch", "Cancel"}));
        }
    }
    settings.setHostCombo(strOldCombo);

    /* The caller's key text is shown as it stands. */
    r.confirmGoingFullscreen("Host+<F>");
    EXPECT_TRUE(only().strText.contains("<b>Host+&lt;F&gt;</b>"));
    takeShown();

    /* Suppressed, the switches and the reset go ahead without asking. */
    setSuppressed(u"confirmGoingFullscreen,confirmGoingSeamless,confirmGoingScale,confirmVMReset");
    EXPECT_TRUE(r.confirmGoingFullscreen("Host+F"));
    EXPECT_TRUE(r.confirmGoingSeamless("Host+L"));
    EXPECT_TRUE(r.confirmGoingScale("Host+C"));
    EXPECT_TRUE(r.confirmVMReset());
    EXPECT_TRUE(m_pRecorder->shown.empty());
    // With the suppression lifted the reset question is asked again, and Escape declines it.
    setSuppressed(u"");
    EXPECT_FALSE(answerWithKey(Qt::Key_Escape, [&] { return r.confirmVMReset(); }));
}

} // namespace
