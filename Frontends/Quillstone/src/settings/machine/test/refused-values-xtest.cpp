// The machine settings dialog on a real X server against the server program: a value that the
// server would refuse (a name of blanks only or too long for its files, a remote display port
// range that runs downwards, a port the server cannot take) is refused by its page while the
// dialog is open: OK is disabled and the page names the fault, OK does nothing, and once the
// value is mended the other edits of the dialog are saved with it. A machine whose remote
// display has no port list yet takes other edits of the Display page.
#include "process-support.h"

#include <settings/QuilSettingsSelector.h>

#include <widgets/QILabel.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace refusedvaluesxtest {

using namespace machineprocess;

/** A field the user edits: page, object name, and the value typed. */
struct Edit
{
    MachineSettingsPageId page;
    const char *pszPage;
    const char *pszField;
    QString strValue;
};

/** A refused value, the sentence the page shows for it and the value that mends it. */
struct RefusedCase
{
    const char *pszName;
    Edit refused;
    const char *pszWarning;
    QString strMended;
    const char *pszSaved; ///< what the machine's file holds for the mended value
};

void PrintTo(const RefusedCase &c, std::ostream *pOut)
{
    *pOut << c.pszName;
}

void typeInto(QWidget *pDialog, const Edit &edit)
{
    pDialog->findChild<QuilSettingsSelector *>()->selectCategoryById(edit.page);
    QWidget *pPage = pDialog->findChild<QWidget *>(edit.pszPage);
    ASSERT_NE(pPage, nullptr) << edit.pszPage;
    auto *pField = pPage->findChild<QLineEdit *>(edit.pszField);
    ASSERT_NE(pField, nullptr) << edit.pszField;
    pField->setFocus();
    pField->selectAll();
    QTest::keyClicks(pField, edit.strValue);
    ASSERT_EQ(pField->text(), edit.strValue);
}

QString hintText(QWidget *pDialog)
{
    return pDialog->findChild<QILabel *>("m_pLbWhatsThis")->text();
}

class RefusedValues : public MachineProcessTest, public ::testing::WithParamInterface<RefusedCase>
{
};

TEST_P(RefusedValues, KeepTheDialogOpenWithTheOtherEdits)
{
    const RefusedCase &c = GetParam();
    createAlpha([](CMachine &machine) {
        machine.SetMemorySize(512);
        machine.GetQRDEServer().SetEnabled(true);
        machine.GetQRDEServer().SetQRDEProperty("TCP/Ports", "3389");
    });
    QuilSelectorWnd *pWnd = &openManager();
    bool fChecked = false;
    clickSettings(*pWnd, [&](QWidget *pDialog) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pDialog));
        /* The other edits: the memory and the description. */
        typeInto(pDialog, {MachineSettingsPageId_System, "UIMachineSettingsSystem", "mLeMemory", "1024"});
        pDialog->findChild<QuilSettingsSelector *>()->selectCategoryById(MachineSettingsPageId_General);
        pDialog->findChild<QTextEdit *>("mTeDescription")->setPlainText("Kept through a refusal");
        typeInto(pDialog, c.refused);
        ASSERT_FALSE(HasFatalFailure());

        QPushButton *pOk = standardButton(pDialog, QDialogButtonBox::Ok);
        EXPECT_FALSE(pOk->isEnabled()) << "OK takes what the server refuses";
        EXPECT_TRUE(hintText(pDialog).contains(c.pszWarning)) << hintText(pDialog).toStdString();
        QTest::mouseClick(pOk, Qt::LeftButton);
        QTest::keyClick(pDialog, Qt::Key_Return);
        EXPECT_TRUE(pDialog->isVisible()) << "the dialog closed on a refused value";

        typeInto(pDialog, {c.refused.page, c.refused.pszPage, c.refused.pszField, c.strMended});
        EXPECT_TRUE(pOk->isEnabled()) << hintText(pDialog).toStdString();
        fChecked = true;
        QTest::mouseClick(pOk, Qt::LeftButton);
    });
    ASSERT_TRUE(fChecked);
    expectNoMessages();
    const QByteArray saved = fileBytes(m_strFile);
    EXPECT_TRUE(saved.contains("RAMSize=\"1024\"")) << saved.toStdString();
    EXPECT_TRUE(saved.contains("Kept through a refusal")) << saved.toStdString();
    EXPECT_TRUE(saved.contains(c.pszSaved)) << saved.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedValues,
    ::testing::Values(
        RefusedCase{"BlankName",
                    {MachineSettingsPageId_General, "UIMachineSettingsGeneral", "mLeName", "   "},
                    "On the <b>General</b> page, the name of the machine is refused: A machine name cannot consist "
                    "of blanks only.",
                    "Alpha",
                    "name=\"Alpha\""},
        RefusedCase{"NameOf250Characters",
                    {MachineSettingsPageId_General, "UIMachineSettingsGeneral", "mLeName", QString(250, 'n')},
                    "On the <b>General</b> page, the name of the machine is refused: The machine name is too long "
                    "for the names of its files: it takes 250 bytes, at most 242 are possible.",
                    "Alpha",
                    "name=\"Alpha\""},
        RefusedCase{"NameOf300Characters",
                    {MachineSettingsPageId_General, "UIMachineSettingsGeneral", "mLeName", QString(300, 'n')},
                    "it takes 300 bytes, at most 242 are possible.",
                    "Alpha",
                    "name=\"Alpha\""},
        RefusedCase{"UuidName",
                    {MachineSettingsPageId_General, "UIMachineSettingsGeneral", "mLeName",
                     "{5c0b4a2e-7d0f-4c1a-9e57-0a6f1f3d2b11}"},
                    "is a UUID, which cannot be the name of a machine",
                    "Alpha",
                    "name=\"Alpha\""},
        RefusedCase{"ReversedPortRange",
                    {MachineSettingsPageId_Display, "UIMachineSettingsDisplay", "mLeQRDEPort", "6000-5990"},
                    "the remote display port range <b>6000-5990</b> ends below its start",
                    "5990-6000",
                    "value=\"5990-6000\""},
        RefusedCase{"PortZero",
                    {MachineSettingsPageId_Display, "UIMachineSettingsDisplay", "mLeQRDEPort", "3389,0"},
                    "the remote display port <b>0</b> is not one from 1 to 65535",
                    "3389",
                    "value=\"3389\""},
        RefusedCase{"PortAbove65535",
                    {MachineSettingsPageId_Display, "UIMachineSettingsDisplay", "mLeQRDEPort", "70000"},
                    "the remote display port <b>70000</b> is not one from 1 to 65535",
                    "65535",
                    "value=\"65535\""}),
    [](const ::testing::TestParamInfo<RefusedCase> &info) { return std::string(info.param.pszName); });

class NoPortList : public MachineProcessTest
{
};

TEST_F(NoPortList, ADisplayChangeIsSavedOnAMachineWhoseRemoteDisplayHasNoPortsYet)
{
    createAlpha([](CMachine &machine) { machine.SetVRAMSize(8); });
    QuilSelectorWnd *pWnd = &openManager();
    clickSettings(*pWnd, [&](QWidget *pDialog) {
        typeInto(pDialog, {MachineSettingsPageId_Display, "UIMachineSettingsDisplay", "mLeMemory", "16"});
        QPushButton *pOk = standardButton(pDialog, QDialogButtonBox::Ok);
        EXPECT_TRUE(pOk->isEnabled()) << hintText(pDialog).toStdString();
        QTest::mouseClick(pOk, Qt::LeftButton);
    });
    expectNoMessages();
    const QByteArray saved = fileBytes(m_strFile);
    EXPECT_TRUE(saved.contains("VRAMSize=\"16\"")) << saved.toStdString();
}

} // namespace refusedvaluesxtest
