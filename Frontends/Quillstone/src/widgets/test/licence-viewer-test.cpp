// The licence viewer run modally: the buttons unlock once the text fits or has been scrolled to
// its end, and stay unlocked; Agree accepts, Disagree and Escape reject.
#include <widgets/QuilLicenseViewer.h>

#include "modal-responder.h"

#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>

#include "qstring-print.h"

#include <gtest/gtest.h>

#include <functional>

namespace licence_viewer_test {

// Each test calls showLicence, which runs the real viewer modally and passes the running dialog to
// the test's callback through a ModalResponder. ViewerParts looks up the dialog's scroll bar and
// two buttons, so a callback can scroll, resize and read the lock state without access to the
// viewer's members. The callback ends by clicking a button or pressing Escape, which ends the
// modal call and gives the result code that the test compares.
struct ViewerParts
{
    explicit ViewerParts(QWidget *pDialog)
        : pScrollBar(pDialog->findChild<QTextBrowser *>()->verticalScrollBar())
    {
        // The caption alone tells the buttons apart: an exact "I &Agree", mnemonic included, goes
        // to pAgree and any other button to pDisagree. A changed caption leaves pAgree null, which
        // showLicence checks.
        for (QPushButton *pButton : pDialog->findChildren<QPushButton *>())
            (pButton->text() == "I &Agree" ? pAgree : pDisagree) = pButton;
    }
    bool unlocked() const { return pAgree->isEnabled() && pDisagree->isEnabled(); }
    // Not the opposite of unlocked(): with just one button enabled, both return false.
    bool locked() const { return !pAgree->isEnabled() && !pDisagree->isEnabled(); }

    QScrollBar *pScrollBar;
    QPushButton *pAgree = nullptr;
    QPushButton *pDisagree = nullptr;
};

QString lines(int cLines)
{
    QStringList list;
    for (int i = 1; i <= cLines; ++i)
        list << QString("Clause %1 of the licence.").arg(i);
    return list.join('\n');
}

/** Shows the text in a viewer while the action looks at the running dialog; the dialog's result. */
int showLicence(const QString &strText, std::function<void(QWidget *, ViewerParts &)> action)
{
    QuilLicenseViewer viewer;
    EXPECT_EQ(viewer.windowTitle(), "Quillstone License");
    // Must exist before the viewer is shown, because showLicenseFromString() does not return until
    // the dialog is closed.
    ModalResponder responder([&](QWidget *pModal) {
        EXPECT_EQ(pModal, &viewer);
        ViewerParts parts(pModal);
        // A failed ASSERT leaves only this lambda, so the action never runs on a null button.
        ASSERT_NE(parts.pAgree, nullptr);
        ASSERT_NE(parts.pDisagree, nullptr);
        action(pModal, parts);
    });
    const int iResult = viewer.showLicenseFromString(strText);
    EXPECT_TRUE(responder.acted());
    EXPECT_FALSE(responder.timedOut());
    return iResult;
}

TEST(LicenceViewerTest, AShortLicenceCanBeAnsweredAtOnce)
{
    const int iResult = showLicence("<b>Short</b> licence.", [](QWidget *, ViewerParts &parts) {
        EXPECT_FALSE(parts.pScrollBar->isVisible());
        EXPECT_TRUE(parts.unlocked());
        parts.pAgree->click();
    });
    EXPECT_EQ(iResult, QDialog::Accepted);
}

TEST(LicenceViewerTest, ALongLicenceMustBeReadToItsEnd)
{
    const int iResult = showLicence(lines(200), [](QWidget *, ViewerParts &parts) {
        ASSERT_TRUE(parts.pScrollBar->isVisible());
        EXPECT_TRUE(parts.locked());
        // One step short of the end must not count as read.
        parts.pScrollBar->setValue(parts.pScrollBar->maximum() - 1);
        EXPECT_TRUE(parts.locked());
        parts.pScrollBar->setValue(parts.pScrollBar->maximum());
        EXPECT_TRUE(parts.unlocked());
        parts.pScrollBar->setValue(0);
        EXPECT_TRUE(parts.unlocked());
        parts.pDisagree->click();
    });
    EXPECT_EQ(iResult, QDialog::Rejected);
}

TEST(LicenceViewerTest, EnlargingUntilTheTextFitsUnlocksAndEscapeRejects)
{
    const int iResult = showLicence(lines(40), [](QWidget *pDialog, ViewerParts &parts) {
        ASSERT_TRUE(parts.pScrollBar->isVisible());
        EXPECT_TRUE(parts.locked());
        pDialog->resize(900, 1400);
        // The layout hides the scroll bar only once the resize is processed, so this polls instead
        // of checking at once.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !parts.pScrollBar->isVisible(); }));
        EXPECT_TRUE(parts.unlocked());
        QTest::keyClick(pDialog, Qt::Key_Escape);
    });
    EXPECT_EQ(iResult, QDialog::Rejected);
}

} // namespace licence_viewer_test
