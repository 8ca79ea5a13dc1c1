// The USB filter details dialog: the choice row each page type shows, what each field lets the
// user type, an emptied name accepted, and retranslation keeping the chosen entries.
#include "modal-responder.h"

#include <settings/machine/UIMachineSettingsUSBFilterDetails.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace usbfilterdetailstest {

TEST(USBFilterDetailsTest, ThePageTypeChoosesTheRemoteOrTheActionRow)
{
    for (int iType : {0, 1})
    {
        UIMachineSettingsUSBFilterDetails dlg(iType);
        EXPECT_EQ(dlg.windowTitle(), "USB Filter Details");
        EXPECT_EQ(dlg.findChild<QComboBox *>("mCbAction")->isHidden(), iType != 0) << iType;
        EXPECT_EQ(dlg.findChild<QLabel *>("mLbAction")->isHidden(), iType != 0) << iType;
        EXPECT_EQ(dlg.findChild<QComboBox *>("mCbRemote")->isHidden(), iType != 1) << iType;
        EXPECT_EQ(dlg.findChild<QLabel *>("mLbRemote")->isHidden(), iType != 1) << iType;
    }
    UIMachineSettingsUSBFilterDetails dlg(0);
    auto *pAction = dlg.findChild<QComboBox *>("mCbAction");
    ASSERT_EQ(pAction->count(), 2);
    EXPECT_EQ(pAction->itemText(0), "Ignore");
    EXPECT_EQ(pAction->itemText(1), "Hold");
}

TEST(USBFilterDetailsTest, FieldsRefuseWhatTheirPatternDoesNot)
{
    UIMachineSettingsUSBFilterDetails dlg(1);
    const struct
    {
        const char *pszField;
        const char *pszTyped;
        const char *pszKept;
    } aCases[] = {
        {"mLeVendorID", "1d6b5", "1d6b"}, {"mLeVendorID", "1g2", "12"},     {"mLeProductID", "ABCDE", "ABCD"},
        {"mLeRevision", "01a00", "0100"}, {"mLePort", "3x4", "34"},         {"mLeManufacturer", "Any Maker", "Any Maker"},
        {"mLeSerialNo", "#1 b", "#1 b"},
    };
    for (const auto &c : aCases)
    {
        auto *pEdit = dlg.findChild<QLineEdit *>(c.pszField);
        pEdit->clear();
        QTest::keyClicks(pEdit, c.pszTyped);
        EXPECT_EQ(pEdit->text(), c.pszKept) << c.pszField << " " << c.pszTyped;
    }
}

TEST(USBFilterDetailsTest, AnEmptiedNameIsAcceptedAndRetranslationKeepsTheChoice)
{
    UIMachineSettingsUSBFilterDetails dlg(1);
    auto *pName = dlg.findChild<QLineEdit *>("mLeName");
    auto *pRemote = dlg.findChild<QComboBox *>("mCbRemote");
    pName->setText("New Filter 1");
    pRemote->setCurrentIndex(1);
    QEvent event(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&dlg, &event);
    EXPECT_EQ(pRemote->currentIndex(), 1);
    EXPECT_EQ(pRemote->currentText(), "Yes");
    EXPECT_EQ(pRemote->itemText(0), "Any");
    EXPECT_EQ(pRemote->itemText(2), "No");

    ModalResponder responder([&](QWidget *) {
        pName->clear();
        dlg.findChild<QDialogButtonBox *>("mButtonBox")->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_EQ(dlg.exec(), int(QDialog::Accepted));
    EXPECT_TRUE(responder.acted());
    EXPECT_TRUE(pName->text().isEmpty());
}

} // namespace usbfilterdetailstest
