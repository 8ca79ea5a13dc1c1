// The wizards as a new user meets them, on a real X server against the server program. The new
// machine wizard from the keyboard: the memory page opens with its field focused, and Tab and
// Return go on to the next page with the memory typed (Return takes the default button also while Back has the focus; Space presses
// Back), and the memory page keeps what was typed when the user comes back to it. The new disk
// wizard says how to type the size that its field shows with a unit.
#include "svc-wizard-test.h"

#include <wizards/UINewHDWizard.h>
#include <wizards/UINewVMWzd.h>

#include <widgets/QILabel.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace firstusextest {

class FirstUseOnX : public SvcWizardTest
{
protected:
    void SetUp() override
    {
        SvcWizardTest::SetUp();
        if (HasFatalFailure())
            return;
        QuilGlobal::instance().loadGuestOSTypes();
    }
};

/** The key, sent where the keyboard's focus is, as the X server would deliver it. */
void press(Qt::Key key)
{
    QWidget *pFocus = QApplication::focusWidget();
    ASSERT_NE(pFocus, nullptr);
    QTest::keyClick(pFocus, key);
}

TEST_F(FirstUseOnX, TabAndReturnOnTheMemoryPageGoOnWithTheMemoryTyped)
{
    UINewVMWzd wizard(nullptr);
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    /* No window manager gives it the keyboard: the program takes it, as a click would. */
    QApplication::setActiveWindow(&wizard);
    wizard.next();
    auto *pName = wizard.findChild<QLineEdit *>("m_pNameEditor");
    pName->setFocus();
    QTest::keyClicks(pName, "Keys");
    press(Qt::Key_Return);
    const int idMemory = wizard.currentId();
    auto *pRam = wizard.findChild<QLineEdit *>("m_pRamEditor");
    ASSERT_TRUE(pRam->isVisible());
    ASSERT_NE(pRam->text(), "300");

    /* The field has the keyboard as the page opens: Ctrl+A and the number replace the memory. */
    EXPECT_EQ(QApplication::focusWidget(), pRam) << "the memory field has no focus";
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), "300");
    press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), wizard.button(QWizard::BackButton)) << "Tab leads elsewhere";
    press(Qt::Key_Return);
    EXPECT_EQ(wizard.currentId(), idMemory + 1) << "Return went to page " << wizard.currentId();
    EXPECT_EQ(wizard.field("ram").toInt(), 300);

    /* Back on the memory page, the memory is still the one typed; also after a step back from
       it to the name page and on again. */
    wizard.back();
    ASSERT_EQ(wizard.currentId(), idMemory);
    EXPECT_EQ(pRam->text(), "300");
    wizard.back();
    wizard.next();
    ASSERT_EQ(wizard.currentId(), idMemory);
    EXPECT_EQ(pRam->text(), "300");
    EXPECT_EQ(wizard.field("ram").toInt(), 300);
    /* Space presses the focused Back button. */
    wizard.button(QWizard::BackButton)->setFocus();
    press(Qt::Key_Space);
    EXPECT_EQ(wizard.currentId(), idMemory - 1);
    wizard.reject();
    expectNoMessages();
}

TEST_F(FirstUseOnX, TheNewDiskWizardTellsHowToTypeTheSizeItsFieldShows)
{
    UINewHDWizard wizard(nullptr, "Disk", m_strDefaultFolder, 8ull << 30);
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    auto *pSize = wizard.findChild<QLineEdit *>("m_pSizeEditor");
    ASSERT_NE(pSize, nullptr);
    for (int i = 0; i < 5 && !pSize->isVisible(); ++i)
        wizard.next();
    ASSERT_TRUE(pSize->isVisible());
    EXPECT_TRUE(pSize->text().endsWith(" GB")) << pSize->text().toStdString();
    const QString strHelp = wizard.findChild<QILabel *>("m_pLabel2")->text();
    EXPECT_FALSE(strHelp.contains("megabytes")) << strHelp.toStdString();
    EXPECT_TRUE(strHelp.contains("512 MB or 8 GB")) << strHelp.toStdString();
    wizard.reject();
    expectNoMessages();
}

} // namespace firstusextest
