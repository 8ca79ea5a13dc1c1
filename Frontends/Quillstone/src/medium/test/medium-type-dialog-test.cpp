// The medium type dialog on the fake API: the offered types, OK only for another type, a
// refused change that keeps the dialog open, Cancel.
#include "media-manager-test.h"

#include <medium/UIMediumTypeChangeDialog.h>

#include <QDialogButtonBox>
#include <QPushButton>
#include <QRadioButton>

namespace mediatest {

class MediumTypeDialogTest : public MediaManagerTest
{
protected:
    diskfakes::Disk *install(MediumType enmType)
    {
        diskfakes::Disk *pDisk = disk(u"t.qdi", u"a0000000-0000-0000-0000-000000000001");
        pDisk->enmMediumType = enmType;
        m_root.install();
        return pDisk;
    }
    static QList<QRadioButton *> typeButtons(UIMediumTypeChangeDialog &dlg) { return dlg.findChildren<QRadioButton *>(); }
    static QPushButton *ok(UIMediumTypeChangeDialog &dlg)
    {
        return dlg.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
    }
};

TEST_F(MediumTypeDialogTest, OffersEveryTypeButReadonlyAndEnablesOkOnlyForAnotherType)
{
    install(MediumType_Normal);
    UIMediumTypeChangeDialog dlg(nullptr, "a0000000-0000-0000-0000-000000000001");
    QStringList texts;
    for (QRadioButton *pButton : typeButtons(dlg))
        texts << pButton->text();
    EXPECT_EQ(texts, (QStringList{"Normal", "Immutable", "Writethrough", "Shareable", "Multi-attach"}));
    EXPECT_EQ(dlg.windowTitle(), "Modify medium attributes");
    EXPECT_TRUE(typeButtons(dlg)[0]->isChecked());
    EXPECT_FALSE(ok(dlg)->isEnabled());
    typeButtons(dlg)[1]->click();
    EXPECT_TRUE(ok(dlg)->isEnabled());
    typeButtons(dlg)[0]->click();
    EXPECT_FALSE(ok(dlg)->isEnabled());
}

TEST_F(MediumTypeDialogTest, AReadonlyMediumOpensWithNothingChecked)
{
    install(MediumType_Readonly);
    UIMediumTypeChangeDialog dlg(nullptr, "a0000000-0000-0000-0000-000000000001");
    for (QRadioButton *pButton : typeButtons(dlg))
        EXPECT_FALSE(pButton->isChecked());
    EXPECT_FALSE(ok(dlg)->isEnabled());
}

TEST_F(MediumTypeDialogTest, OkChangesTheTypeOrKeepsTheDialogOpenWithTheError)
{
    diskfakes::Disk *pDisk = install(MediumType_Normal);
    pDisk->typeScript = {E_FAIL, {{LONG(E_FAIL), u"", u"Medium", u"attached to machines"}}};
    {
        UIMediumTypeChangeDialog dlg(nullptr, "a0000000-0000-0000-0000-000000000001");
        dlg.show();
        typeButtons(dlg)[1]->click();
        ok(dlg)->click();
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_NE(dlg.result(), QDialog::Accepted);
        ASSERT_EQ(m_pRecorder->shown.size(), 1u);
        EXPECT_EQ(m_pRecorder->shown[0].strText, "<p>Error changing medium type from <b>Normal</b> to <b>Immutable</b>.</p>");
        EXPECT_TRUE(m_pRecorder->shown[0].strDetails.contains("attached to machines"));
    }
    pDisk->typeScript = {};
    {
        UIMediumTypeChangeDialog dlg(nullptr, "a0000000-0000-0000-0000-000000000001");
        dlg.show();
        typeButtons(dlg)[4]->click();
        ok(dlg)->click();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(pDisk->enmMediumType, MediumType_MultiAttach);
    }
    {
        UIMediumTypeChangeDialog dlg(nullptr, "a0000000-0000-0000-0000-000000000001");
        dlg.show();
        dlg.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
    }
}

} // namespace mediatest
