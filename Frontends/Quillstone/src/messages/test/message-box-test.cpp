// Real message boxes, driven from a zero-delay timer: keys, the close button, details pages
// and the check box that follows the details pane.
#include "modal-responder.h"

#include <widgets/QIArrowSplitter.h>
#include <widgets/QIDialogButtonBox.h>
#include <widgets/QILabel.h>
#include <widgets/QIMessageBox.h>
#include <widgets/UIHelpButton.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTextDocument>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using B = QIMessageBox;

/** Runs the box with the action as its user; fails a box left open. */
int runBox(QIMessageBox &box, std::function<void(QIMessageBox *)> action)
{
    // Set up before exec(), which blocks in its own event loop until the box closes; the action
    // runs inside that loop. The responder lives on the stack, so the action may refer to local
    // variables of the test.
    ModalResponder responder([&](QWidget *pModal) { action(qobject_cast<QIMessageBox *>(pModal)); });
    const int iResult = box.exec();
    // If the action had never run, the expectations inside it would have been skipped without
    // notice.
    EXPECT_TRUE(responder.acted());
    EXPECT_FALSE(responder.timedOut()) << "the box was left open";
    return iResult;
}

void press(QWidget *pWidget, Qt::Key key)
{
    QTest::keyClick(pWidget, key);
}

TEST(MessageBoxTest, KeysAndTheCloseButton)
{
    // The expected value is the bare code of the button used, without the Default or Escape flag:
    // Ok is 1, Cancel 2, Yes 3 and No 4. Return goes to the button marked Default, Escape to the
    // one marked Escape.
    struct Case { int b1, b2; Qt::Key key; int expected; };
    const Case cases[] = {
        {B::Yes | B::Default, B::No | B::Escape, Qt::Key_Return, 3},
        {B::Yes | B::Default, B::No | B::Escape, Qt::Key_Escape, 4},
        {B::Ok | B::Default, B::Cancel | B::Escape, Qt::Key_Escape, 2},
    };
    for (const Case &c : cases)
    {
        QIMessageBox box("title", "text", B::Question, c.b1, c.b2);
        EXPECT_EQ(runBox(box, [&](QIMessageBox *pBox) {
                      // The close button does nothing before a button was used.
                      pBox->close();
                      EXPECT_TRUE(pBox->isVisible());
                      press(pBox, c.key);
                  }),
                  c.expected);
    }
}

TEST(MessageBoxTest, ALoneOkStaysOpenOnEscape)
{
    // The button is marked Default but not Escape, so the Escape key has no button to use and the
    // box stays. The click is needed to end exec().
    QIMessageBox box("title", "text", B::Information, B::Ok | B::Default);
    EXPECT_EQ(runBox(box, [](QIMessageBox *pBox) {
                  press(pBox, Qt::Key_Escape);
                  EXPECT_TRUE(pBox->isVisible());
                  pBox->button(0)->click();
              }),
              1);
}

TEST(MessageBoxTest, PagesThroughTheDetails)
{
    QIMessageBox box("title", "text", B::Critical, B::Ok | B::Default);
    // Text and tick are set before the details, so that the check box has a state to carry along
    // when it moves.
    box.setFlagText("flag");
    box.setFlagChecked(true);
    // EOP ends a page, and EOM within a page divides the message part from the details. This gives
    // three pages: "one" with d1, an entirely empty one, and "three" with d3.
    box.setDetailsText("<p>one</p><!--EOM-->d1<!--EOP--><!--EOM--><!--EOP--><p>three</p><!--EOM-->d3");
    QIArrowSplitter *pSplitter = box.detailsSplitter();
    EXPECT_EQ(pSplitter->name(), "&Details (1 of 3)");
    EXPECT_EQ(box.messageLabel()->text(), "text<p>one</p>");
    // The check box moved into the details pane with its state.
    EXPECT_EQ(box.activeFlagBox()->parentWidget(), box.detailsPane());
    EXPECT_TRUE(box.isFlagChecked());

    // The visibility checks sit inside the action because isVisible() is false for every child
    // until the box itself is on screen.
    runBox(box, [&](QIMessageBox *pBox) {
        // At either end of the pages a button is disabled and not hidden, unlike the case of a
        // single page.
        EXPECT_FALSE(pSplitter->backButton()->isEnabled());
        EXPECT_TRUE(pSplitter->nextButton()->isVisible());
        EXPECT_TRUE(pBox->detailsPane()->isVisible());
        pSplitter->nextButton()->button()->click();
        // A page without details hides the pane; the check box returns under the message.
        EXPECT_EQ(pSplitter->name(), "&Details (2 of 3)");
        EXPECT_FALSE(pBox->detailsPane()->isVisible());
        EXPECT_NE(pBox->activeFlagBox()->parentWidget(), pBox->detailsPane());
        EXPECT_TRUE(pBox->activeFlagBox()->isVisible());
        EXPECT_TRUE(pBox->isFlagChecked());
        pSplitter->nextButton()->button()->click();
        EXPECT_EQ(pSplitter->name(), "&Details (3 of 3)");
        EXPECT_FALSE(pSplitter->nextButton()->isEnabled());
        EXPECT_TRUE(pSplitter->backButton()->isEnabled());
        EXPECT_TRUE(pBox->detailsPane()->isVisible());
        EXPECT_EQ(pBox->messageLabel()->text(), "text<p>three</p>");
        // By now the check box has gone from the pane to the message and back, and its tick has
        // survived both moves.
        EXPECT_TRUE(pBox->isFlagChecked());
        pBox->button(0)->click();
    });
}

TEST(MessageBoxTest, OnePageHasNoPagingButtons)
{
    QIMessageBox box("title", "text", B::Warning, B::Ok | B::Default);
    box.setDetailsText("<!--EOM-->details");
    EXPECT_EQ(box.detailsSplitter()->name(), "&Details");
    // The box is never shown here, so isVisible() would be false for anything; isHidden() tells
    // whether the button was hidden on purpose.
    EXPECT_TRUE(box.detailsSplitter()->backButton()->isHidden());
    EXPECT_TRUE(box.detailsSplitter()->nextButton()->isHidden());
    EXPECT_EQ(box.buttonText(0), "OK");
    // An index without a button gives a null string, whether it is the next one or lies further
    // up.
    EXPECT_TRUE(box.buttonText(1).isNull());
    EXPECT_TRUE(box.buttonText(5).isNull());
}

TEST(MessageBoxTest, UnknownCodesMakeNoButtonAndTheLastEscapeWins)
{
    // The code 5 makes no button, so its Escape flag has nothing to act on. Yes and No both claim
    // the key; No comes later and wins, hence the result 4.
    QIMessageBox box("title", "text", B::Question, 5 | B::Escape, B::Yes | B::Escape, B::No | B::Escape);
    EXPECT_EQ(box.button(0), nullptr);
    EXPECT_EQ(runBox(box, [](QIMessageBox *pBox) { press(pBox, Qt::Key_Escape); }), 4);
}

TEST(MessageBoxTest, GuruMeditationIconIsTheResourceImage)
{
    const int iSize = QApplication::style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
    const QImage expected = QIcon(":/meditation_32px.png").pixmap(iSize, iSize).toImage();
    // Without this check a missing resource could make both images null, and the comparison below
    // would pass with nothing compared.
    ASSERT_FALSE(expected.isNull());
    EXPECT_EQ(B::standardPixmap(B::GuruMeditation).toImage(), expected);
    EXPECT_TRUE(B::standardPixmap(B::NoIcon).isNull());
}

TEST(MessageBoxTest, ACopyOfALongPathHoldsNoPlacesToBreakIt)
{
    /* A path longer than a box breaks anywhere on screen; its copy is the path as it is. */
    const QString strPath = "/home/somebody/builds/quillstone/build/programs/quil-regsvr";
    QIMessageBox box("Title", QString("<p>Run <tt>%1</tt>.</p>").arg(strPath), QIMessageBox::Information,
                     QIMessageBox::Ok | QIMessageBox::Default);
    QString strCopied;
    runBox(box, [&](QIMessageBox *pBox) {
        auto *pLabel = pBox->findChild<QILabel *>();
        // A failed assertion leaves just this lambda, before the click that closes the box;
        // runBox() then reports the box as left open.
        ASSERT_NE(pLabel, nullptr);
        // U+200B is the zero-width space: it cannot be seen but lets a line break, and it would
        // spoil a path pasted into a shell.
        ASSERT_TRUE(pLabel->text().contains(QChar(0x200B))) << "the path has no places to break it";
        pBox->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(pBox));
        // setSelection() counts characters of the displayed text, not of the HTML source, so the
        // length is taken from a document holding the same markup.
        QTextDocument shown;
        shown.setHtml(pLabel->text());
        pLabel->setSelection(0, shown.toPlainText().size());
        // Shows that the selection still holds the marks, so the clean text at the end can only
        // come from the copying.
        ASSERT_TRUE(pLabel->selectedText().contains(QChar(0x200B)));
        /* The label's own menu, as the user opens it, and its Copy. */
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(4, 4), pLabel->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(pLabel, &event);
        QMenu *pMenu = nullptr;
        // The menu may open only after further events, so the condition is polled; it also stores
        // the menu for the lines below.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (pMenu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) != nullptr; }));
        ASSERT_FALSE(pMenu->actions().isEmpty());
        pMenu->actions().first()->trigger();
        pMenu->close();
        strCopied = QApplication::clipboard()->text();
        pBox->button(0)->click();
    });
    EXPECT_EQ(strCopied, "Run " + strPath + ".");
}

TEST(DialogButtonBoxTest, HelpIsTheSystemHelpButton)
{
    QIDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help);
    QPushButton *pHelp = box.button(QDialogButtonBox::Help);
    ASSERT_NE(pHelp, nullptr);
    EXPECT_NE(qobject_cast<UIHelpButton *>(pHelp), nullptr);
    EXPECT_EQ(box.buttonRole(pHelp), QDialogButtonBox::HelpRole);
    // The help button takes the place of the standard one and does not come on top of it.
    EXPECT_EQ(box.buttons().size(), 3);
    box.retranslateUi();
    // Translating again has to keep the same object, or pointers and connections to the button
    // would be lost.
    EXPECT_EQ(box.button(QDialogButtonBox::Help), pHelp);
}

TEST(SmallButtonsTest, HelpKeepsAGivenShortcutAndCancelAnswersEscape)
{
    QPushButton withShortcut;
    withShortcut.setShortcut(Qt::Key_F2);
    UIHelpButton help;
    help.initFrom(&withShortcut);
    EXPECT_EQ(help.text(), "&Help");
    EXPECT_EQ(help.shortcut(), QKeySequence(Qt::Key_F2));
    QPushButton without;
    // Cleared first, because F2 from the first call would otherwise count as a given shortcut and
    // hide the fallback to the standard help key.
    help.setShortcut(QKeySequence());
    help.initFrom(&without);
    EXPECT_EQ(help.shortcut(), QKeySequence(QKeySequence::HelpContents));

    QWidget window;
    // The window owns the button and deletes it, so there is no delete here.
    auto *pCancel = new UIMiniCancelButton(&window);
    QSignalSpy clicks(pCancel, &UIMiniCancelButton::clicked);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The key goes to the window and not to the button, so it is the button's shortcut that has to
    // catch it; that needs the active window ensured above.
    QTest::keyClick(&window, Qt::Key_Escape);
    // A button's shortcut clicks it with a short animation.
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicks.count() > 0; }, 5000));
    EXPECT_EQ(clicks.count(), 1);
}

TEST(RetranslateTest, ALanguageChangeRunsRetranslateUi)
{
    UIHelpButton help;
    help.setText("stale");
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(&help, &change);
    EXPECT_EQ(help.text(), "&Help");

    // A plain QObject is no widget that receives the language change itself. The event is sent to
    // the application object, and the count shows that the template listens there.
    struct Counter : QIWithRetranslateUI3<QObject>
    {
        int c = 0;
        void retranslateUi() override { ++c; }
    } counter;
    QApplication::sendEvent(qApp, &change);
    // Exactly one: constructing the object must not call the method, and one event must not call
    // it twice.
    EXPECT_EQ(counter.c, 1);
}

TEST(DialogTest, ExecEndsWithTheResultOrZeroWhenDestroyed)
{
    {
        // Made with new because WA_DeleteOnClose lets Qt delete the dialog; one on the stack would
        // be destroyed twice.
        auto *pDialog = new QIDialog;
        pDialog->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<QIDialog> guard = pDialog;
        ModalResponder responder([](QWidget *pModal) { static_cast<QDialog *>(pModal)->done(7); });
        // The 7 has to come back although the dialog no longer exists when exec() returns, so the
        // result cannot be read from the dialog after the loop.
        EXPECT_EQ(pDialog->exec(), 7);
        EXPECT_TRUE(guard.isNull());
    }
    {
        auto *pDialog = new QIDialog;
        // Deletes the dialog while its exec() is still waiting; the call has to notice this, leave
        // its loop and answer 0 without touching the object.
        ModalResponder responder([](QWidget *pModal) { pModal->deleteLater(); });
        EXPECT_EQ(pDialog->exec(), 0);
    }
    {
        QIDialog dialog;
        // With false the test shows the dialog itself, from a timer that fires once the loop runs.
        // The nested timer hides it a round later, and hiding without done() ends the loop with 0.
        QTimer::singleShot(0, &dialog, [&] {
            dialog.show();
            QTimer::singleShot(0, &dialog, [&] { dialog.hide(); });
        });
        EXPECT_EQ(dialog.exec(false), 0);
    }
}

} // namespace
