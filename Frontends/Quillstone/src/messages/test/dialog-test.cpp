// Dialog bases, the arrow splitter and the button box's extra widgets.
#include "modal-responder.h"

#include <widgets/QIArrowSplitter.h>
#include <widgets/QIDialog.h>
#include <widgets/QIDialogButtonBox.h>
#include <widgets/QIMainDialog.h>

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

TEST(DialogTest, AFixedSizeDialogIsRefittedOnEachShowAndCentredOnce)
{
    QWidget parent;
    // The parent is never shown, so it has no frame and its centre is (399, 299): (100 + 699) / 2
    // and (100 + 499) / 2, rounded down.
    parent.setGeometry(100, 100, 600, 400);
    QIDialog dialog(&parent);
    // The fixed policy is what the test is about: after the show, the minimum and the maximum size
    // must both equal the actual size.
    dialog.setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *pLayout = new QVBoxLayout(&dialog);
    auto *pLabel = new QLabel("short");
    pLayout->addWidget(pLabel);
    dialog.show();
    const QSize first = dialog.size();
    EXPECT_EQ(dialog.minimumSize(), first);
    EXPECT_EQ(dialog.maximumSize(), first);
    EXPECT_EQ(dialog.frameGeometry().center(), parent.frameGeometry().center());

    dialog.hide();
    // Moved while hidden to a place that is not the parent's centre, so a second centring would
    // show in the position checked below.
    dialog.move(0, 0);
    pLabel->setText("a much longer text than before, so the dialog must grow");
    dialog.show();
    // The first show had pinned the size. Growing now means that the limits were worked out anew
    // for the longer label.
    EXPECT_GT(dialog.width(), first.width());
    EXPECT_EQ(dialog.pos(), QPoint(0, 0)) << "centred again";
}

TEST(DialogTest, ExecKeepsTheModalStateOutside)
{
    QIDialog dialog;
    // exec() blocks in its own event loop, so the responder must be in place before it and ends it
    // from inside. accept() makes the result 1.
    ModalResponder responder([](QWidget *pModal) { static_cast<QDialog *>(pModal)->accept(); });
    EXPECT_EQ(dialog.exec(), 1);
    // exec() needs the dialog modal while it runs. The attribute was unset before and must be
    // unset again afterwards.
    EXPECT_FALSE(dialog.testAttribute(Qt::WA_ShowModal));
}

// A dialog with a text edit above an Ok and Cancel box, Ok being the default. A QTextEdit takes
// Return for itself, so a click on Ok after Return in pEdit shows that the dialog got the key
// first. Both pointers belong to the central widget's tree and die with the dialog.
class MainDialog : public QIMainDialog
{
public:
    MainDialog()
    {
        auto *pCentral = new QWidget;
        auto *pLayout = new QVBoxLayout(pCentral);
        pEdit = new QTextEdit;
        pLayout->addWidget(pEdit);
        pBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        pBox->button(QDialogButtonBox::Ok)->setDefault(true);
        pLayout->addWidget(pBox);
        setCentralWidget(pCentral);
    }
    QTextEdit *pEdit;
    QDialogButtonBox *pBox;
};

TEST(MainDialogTest, KeysReachTheDialogOnlyWhenPlain)
{
    MainDialog dialog;
    QSignalSpy okClicks(dialog.pBox->button(QDialogButtonBox::Ok), &QPushButton::clicked);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    dialog.pEdit->setFocus();

    // Escape with Shift held is not a plain key, so the dialog must stay open.
    QTest::keyClick(dialog.pEdit, Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_TRUE(dialog.isVisible());

    // Return with a popup open: not the dialog's.
    QMenu menu;
    menu.addAction("item");
    menu.popup(QPoint(0, 0));
    ASSERT_NE(QApplication::activePopupWidget(), nullptr);
    QTest::keyClick(dialog.pEdit, Qt::Key_Return);
    // A click caused by the key can come later, from the event loop, as the wait further down
    // allows for. Counting at once could pass too early.
    QTest::qWait(200);
    EXPECT_EQ(okClicks.count(), 0);
    menu.close();

    // The keypad's Enter carries KeypadModifier by nature, so this modifier still counts as plain.
    QTest::keyClick(dialog.pEdit, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return okClicks.count() > 0; }, 5000));
    EXPECT_EQ(okClicks.count(), 1);

    QTest::keyClick(dialog.pEdit, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);
}

TEST(MainDialogTest, AFocusedDialogButtonIsTheDefaultWhileFocused)
{
    MainDialog dialog;
    QPushButton *pOk = dialog.pBox->button(QDialogButtonBox::Ok);
    QPushButton *pCancel = dialog.pBox->button(QDialogButtonBox::Cancel);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    ASSERT_EQ(dialog.defaultButton(), pOk);
    // The focused button takes over the default and Ok loses it. Once focus goes to the text edit,
    // which is no button, Ok must get it back.
    pCancel->setFocus();
    EXPECT_TRUE(pCancel->isDefault());
    EXPECT_FALSE(pOk->isDefault());
    dialog.pEdit->setFocus();
    EXPECT_FALSE(pCancel->isDefault());
    EXPECT_TRUE(pOk->isDefault());
}

TEST(MainDialogTest, ADefaultButtonOutsideTheDialogButtonsIsNotUsed)
{
    QIMainDialog dialog;
    auto *pCentral = new QWidget;
    auto *pLayout = new QVBoxLayout(pCentral);
    auto *pContainer = new QWidget;
    // The button is marked as default but stands in a plain container, not in a button box. Return
    // must leave it alone and reach the text edit, which then holds one line break.
    auto *pButton = new QPushButton("deep", pContainer);
    pButton->setDefault(true);
    auto *pEdit = new QTextEdit;
    pLayout->addWidget(pEdit);
    pLayout->addWidget(pContainer);
    dialog.setCentralWidget(pCentral);
    QSignalSpy clicks(pButton, &QPushButton::clicked);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    pEdit->setFocus();
    QTest::keyClick(pEdit, Qt::Key_Return);
    QTest::qWait(200);
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_EQ(pEdit->toPlainText(), "\n") << "the key went on to its receiver";
}

TEST(MainDialogTest, ExecReturnsTheResultOrZeroWhenDestroyed)
{
    {
        MainDialog dialog;
        // Calls accept() by name through the meta-object, which needs it to be a slot but not to
        // be accessible from here.
        ModalResponder responder([&](QWidget *) { QMetaObject::invokeMethod(&dialog, "accept"); });
        EXPECT_EQ(dialog.exec(), 1);
    }
    {
        // On the heap because it is deleted while its own exec() is running. exec() has to notice
        // that and return 0, and pDialog must not be used afterwards.
        auto *pDialog = new MainDialog;
        ModalResponder responder([](QWidget *pModal) { pModal->deleteLater(); });
        EXPECT_EQ(pDialog->exec(), 0);
    }
}

TEST(ArrowSplitterTest, PlusAndMinusOpenAndCloseThePane)
{
    QWidget window;
    auto *pLayout = new QVBoxLayout(&window);
    auto *pText = new QTextEdit;
    pText->setMinimumHeight(100);
    auto *pSplitter = new QIArrowSplitter(pText);
    pLayout->addWidget(pSplitter);
    window.show();
    QApplication::setActiveWindow(&window);
    // Closes the pane, so the height taken next is the closed one, to which Minus must bring the
    // window back exactly.
    pSplitter->toggleWidget();
    const int iClosed = window.height();
    EXPECT_FALSE(pText->isVisible());
    EXPECT_EQ(window.minimumHeight(), window.maximumHeight()) << "closed: fixed height";

    // The keys click the switch with a short animation; a busy machine may take a while.
    QTest::keyClick(pSplitter, Qt::Key_Plus);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pText->isVisible(); }, 5000));
    EXPECT_TRUE(pSplitter->switchButton()->isExpanded());
    EXPECT_GT(window.height(), iClosed);
    EXPECT_EQ(window.maximumHeight(), QWIDGETSIZE_MAX) << "open: free to grow";
    QTest::keyClick(pSplitter, Qt::Key_Minus);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !pText->isVisible(); }, 5000));
    EXPECT_FALSE(pSplitter->switchButton()->isExpanded());
    EXPECT_EQ(window.height(), iClosed);
}

TEST(DialogButtonBoxTest, ExtraWidgetsStandRightAfterTheStretch)
{
    QIDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    auto *pExtra = new QLabel("extra");
    box.addExtraWidget(pExtra);
    auto *pLayout = qobject_cast<QBoxLayout *>(box.layout());
    ASSERT_NE(pLayout, nullptr);
    int iSpacer = 0;
    // The count is tested first because itemAt() gives null past the end. The search stops at the
    // first stretch, or at count() if there is none.
    while (iSpacer < pLayout->count() && !pLayout->itemAt(iSpacer)->spacerItem())
        ++iSpacer;
    // Asserted, not expected, as the next two lines dereference these items. With the stretch at
    // index 0, the extra widget must be at 1 and a second stretch at 2.
    ASSERT_LT(iSpacer + 2, pLayout->count());
    EXPECT_EQ(pLayout->itemAt(iSpacer + 1)->widget(), pExtra);
    EXPECT_NE(pLayout->itemAt(iSpacer + 2)->spacerItem(), nullptr);
}

} // namespace
