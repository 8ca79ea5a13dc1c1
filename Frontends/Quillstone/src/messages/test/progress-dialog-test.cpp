// The progress dialog on a fake progress object: when it shows, the remaining time in
// words, and cancelling.
#include "modal-responder.h"

#include <messages/QuilProblemReporter.h>

#include <widgets/QILabel.h>
#include <widgets/UIHelpButton.h>
#include <widgets/UIProgressDialog.h>

#include "fake-api.h"

#include <QApplication>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Keeps the raw fake beside its wrapper, so a test can change the progress while the dialog is
// running on it and read back what the dialog called.
class ProgressDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pRaw = fakeapi::make<fakeapi::Progress>();
        m_pRaw->strDescription = u"Starting";
        m_pRaw->strOperationDescription = u"Loading";
        m_progress = CProgress(static_cast<IProgress *>(m_pRaw));
    }
    void TearDown() override
    {
        // The wrapper lets go first, then Release() gives back the reference that make() returned
        // to the test.
        m_progress = CProgress();
        m_pRaw->Release();
    }

    fakeapi::Object<fakeapi::Progress> *m_pRaw = nullptr;
    CProgress m_progress;
};

TEST_F(ProgressDialogTest, DoneWithinTheMinimumDurationNeverShows)
{
    // Completed before run() starts, so the minimum duration of 2000 ms never has to elapse.
    m_pRaw->fCompleted = TRUE;
    UIProgressDialog dialog(m_progress, "Title", nullptr, 2000);
    bool fShown = false;
    QTimer probe;
    // Sampled each millisecond while run() processes events. The |= keeps even a brief appearance,
    // which a single check after run() would miss.
    QObject::connect(&probe, &QTimer::timeout, [&] { fShown |= dialog.isVisible(); });
    probe.start(1);
    EXPECT_EQ(dialog.run(10), QDialog::Accepted);
    EXPECT_FALSE(fShown);
    EXPECT_EQ(dialog.progressBar()->value(), 100);
    EXPECT_EQ(dialog.windowTitle(), "Title: Starting");
    EXPECT_EQ(dialog.descriptionLabel()->text(), "Loading ...");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ProgressDialogTest, AnEmptyProgressIsRejectedAtOnce)
{
    // A wrapper that holds no object: there is nothing to wait for, so run() gives Rejected
    // instead of Accepted.
    CProgress none;
    UIProgressDialog dialog(none, "Title", nullptr, 0);
    EXPECT_EQ(dialog.run(10), QDialog::Rejected);
}

TEST(RemainingTimeTest, InWords)
{
    // At most two units are named: 90061 is 1 day, 1 hour, 1 minute and 1 second, and only the day
    // and hour remain. A small second unit is dropped: 86700 is a day and 5 minutes and gives the
    // day alone, while 87000 keeps its 10 minutes. One minute is kept after one hour (3660) but
    // dropped after three (10860). Five seconds alone become "A few seconds", and zero or a
    // negative value gives no text.
    const std::pair<long, const char *> cases[] = {
        {61, "1 minute(s) remaining"},
        {66, "1 minute(s), 6 second(s) remaining"},
        {87000, "1 day(s), 10 minute(s) remaining"},
        {90061, "1 day(s), 1 hour(s) remaining"},
        {86700, "1 day(s) remaining"},
        {2 * 86400, "2 day(s) remaining"},
        {3 * 3600 + 60, "3 hour(s) remaining"},
        {3600 + 60, "1 hour(s), 1 minute(s) remaining"},
        {3600 + 5, "1 hour(s) remaining"},
        {185, "3 minute(s) remaining"},
        {125, "2 minute(s) remaining"},
        {6, "6 second(s) remaining"},
        {5, "A few seconds remaining"},
        {0, ""},
        {-1, ""},
    };
    for (const auto &[cSeconds, pszText] : cases)
        EXPECT_EQ(UIProgressDialog::remainingTimeText(cSeconds).toStdString(), pszText) << cSeconds;
}

TEST_F(ProgressDialogTest, EscapeWithoutCancelDoesNothing)
{
    m_pRaw->lTimeRemaining = 61;
    UIProgressDialog dialog(m_progress, "Title", nullptr, 0);
    EXPECT_EQ(dialog.cancelButton(), nullptr);
    // Set up before run(), which blocks until the progress completes; the action then runs inside
    // the dialog's own event loop.
    ModalResponder responder([&](QWidget *pModal) {
        QTest::keyClick(pModal, Qt::Key_Escape);
        pModal->close();
        // The checks wait 50 ms so that the dialog, refreshing every 5 ms, has had several chances
        // to close wrongly. Completing the progress at the end is what lets run() return.
        QTimer::singleShot(50, [&] {
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(m_pRaw->cCancelCalls, 0);
            EXPECT_EQ(dialog.remainingTimeLabel()->text(), "1 minute(s) remaining");
            m_pRaw->fCompleted = TRUE;
        });
    });
    EXPECT_EQ(dialog.run(5), QDialog::Accepted);
    EXPECT_TRUE(responder.acted());
    EXPECT_FALSE(responder.timedOut());
}

TEST_F(ProgressDialogTest, EscapeCancelsAndWaitsForCompletion)
{
    m_pRaw->fCancelable = TRUE;
    // With more than one operation the description gains its position, "(1/3)"; the single
    // operation of the first test shows none.
    m_pRaw->cOperations = 3;
    UIProgressDialog dialog(m_progress, "Title", nullptr, 0);
    EXPECT_EQ(dialog.descriptionLabel()->text(), "Loading ... (1/3)");
    ASSERT_NE(dialog.cancelButton(), nullptr);
    ModalResponder responder([&](QWidget *pModal) {
        QTest::keyClick(pModal, Qt::Key_Escape);
        // keyClick() delivers the key synchronously, so the cancel call and the disabled button
        // can be checked straight away.
        EXPECT_EQ(m_pRaw->cCancelCalls, 1);
        EXPECT_FALSE(dialog.cancelButton()->isEnabled());
        QTimer::singleShot(50, [&] {
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(dialog.remainingTimeLabel()->text(), "Canceling...");
            // Cancelling is only a request: the dialog stays open until the progress reports
            // completion, and run() then still gives Accepted.
            m_pRaw->fCompleted = TRUE;
        });
    });
    EXPECT_EQ(dialog.run(5), QDialog::Accepted);
    EXPECT_TRUE(responder.acted());
}

} // namespace
