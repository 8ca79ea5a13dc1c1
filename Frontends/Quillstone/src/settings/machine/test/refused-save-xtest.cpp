// The machine settings dialog on a real X server against the server program, when the server
// refuses the save of a new name beside other edits: a folder of the new name that is there
// already (which the General page sees before OK), and a full disk under the machine's folder. The dialog stays open with every edit, the box gives the reason in
// words and keeps the server's status for its details, and the next OK, once the cause is gone,
// saves them all.
#include "process-support.h"

#include <settings/QuilSettingsSelector.h>

#include <widgets/QILabel.h>

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include <sys/mount.h>

namespace refusedsavextest {

using namespace machineprocess;

void typeInto(QWidget *pDialog, MachineSettingsPageId page, const char *pszPage, const char *pszField,
              const QString &strValue)
{
    pDialog->findChild<QuilSettingsSelector *>()->selectCategoryById(page);
    QWidget *pPage = pDialog->findChild<QWidget *>(pszPage);
    ASSERT_NE(pPage, nullptr) << pszPage;
    auto *pField = pPage->findChild<QLineEdit *>(pszField);
    ASSERT_NE(pField, nullptr) << pszField;
    pField->setFocus();
    pField->selectAll();
    QTest::keyClicks(pField, strValue);
    ASSERT_EQ(pField->text(), strValue);
}

/** The memory, the description and the name typed into the dialog. */
void editAll(QWidget *pDialog, const QString &strName)
{
    typeInto(pDialog, MachineSettingsPageId_System, "UIMachineSettingsSystem", "mLeMemory", "1024");
    pDialog->findChild<QuilSettingsSelector *>()->selectCategoryById(MachineSettingsPageId_General);
    pDialog->findChild<QTextEdit *>("mTeDescription")->setPlainText("Kept through a refused save");
    typeInto(pDialog, MachineSettingsPageId_General, "UIMachineSettingsGeneral", "mLeName", strName);
}

/** The edits of editAll still in the dialog shown again. */
void expectEdits(QWidget *pDialog, const QString &strName)
{
    EXPECT_EQ(pDialog->findChild<QWidget *>("UIMachineSettingsGeneral")->findChild<QLineEdit *>("mLeName")->text(),
              strName);
    EXPECT_EQ(pDialog->findChild<QWidget *>("UIMachineSettingsSystem")->findChild<QLineEdit *>("mLeMemory")->text(),
              "1024");
    EXPECT_EQ(pDialog->findChild<QTextEdit *>("mTeDescription")->toPlainText(), "Kept through a refused save");
}

/** A folder with a file in it, as another machine's is. */
bool makeFolderOfFile(const QString &strFolder)
{
    QFile file(strFolder + "/other.quil");
    return QDir().mkpath(strFolder) && file.open(QIODevice::WriteOnly) && file.write("other") == 5;
}

QString hintText(QWidget *pDialog)
{
    return pDialog->findChild<QILabel *>("m_pLbWhatsThis")->text();
}

class RefusedSave : public MachineProcessTest
{
protected:
    void TearDown() override
    {
        MachineProcessTest::TearDown();
        if (!m_strMount.empty())
            ::umount2(m_strMount.c_str(), MNT_DETACH);
    }

    /** The one box of the refused save: the reason in its text, the server's status in its details. */
    void expectReasonBox(const char *pszReason, const char *pszStatus)
    {
        ASSERT_EQ(m_pRecorder->shown.size(), 1u);
        const Shown &shown = m_pRecorder->shown.front();
        EXPECT_TRUE(shown.strText.contains(pszReason)) << shown.strText.toStdString();
        EXPECT_FALSE(shown.strText.contains("VERR_")) << shown.strText.toStdString();
        const QString strDetailsPart = shown.strDetails.section("<!--EOM-->", 1);
        EXPECT_TRUE(strDetailsPart.contains(pszStatus)) << shown.strDetails.toStdString();
        EXPECT_FALSE(shown.strDetails.section("<!--EOM-->", 0, 0).contains("VERR_")) << shown.strDetails.toStdString();
    }

    std::string m_strMount;
};

TEST_F(RefusedSave, ANameWhoseFolderIsThereIsRefusedByThePageWithItsPlace)
{
    createAlpha([](CMachine &machine) { machine.SetMemorySize(512); });
    const QString strVms = QString::fromStdString((m_svc.home() / "vms").string());
    ASSERT_TRUE(makeFolderOfFile(strVms + "/Bravo"));
    QuilSelectorWnd *pWnd = &openManager();
    clickSettings(*pWnd, [&](QWidget *pDialog) {
        editAll(pDialog, "Bravo");
        ASSERT_FALSE(HasFatalFailure());
        QPushButton *pOk = standardButton(pDialog, QDialogButtonBox::Ok);
        EXPECT_FALSE(pOk->isEnabled()) << hintText(pDialog).toStdString();
        EXPECT_TRUE(hintText(pDialog).contains(
            QString("a folder named <b>Bravo</b> already exists in <b><nobr>%1</nobr></b>").arg(strVms)))
            << hintText(pDialog).toStdString();
        typeInto(pDialog, MachineSettingsPageId_General, "UIMachineSettingsGeneral", "mLeName", "Charlie");
        EXPECT_TRUE(pOk->isEnabled()) << hintText(pDialog).toStdString();
        QTest::mouseClick(pOk, Qt::LeftButton);
    });
    expectNoMessages();
    const QByteArray saved = fileBytes(strVms + "/Charlie/Charlie.quil");
    EXPECT_TRUE(saved.contains("RAMSize=\"1024\"")) << saved.toStdString();
    EXPECT_TRUE(saved.contains("Kept through a refused save")) << saved.toStdString();
}

TEST_F(RefusedSave, AFullDiskKeepsTheDialogOpenAndSaysSo)
{
    /* The machine's folder on a small file system of its own, filled up once the machine is there. */
    const std::filesystem::path small = m_svc.home() / "small";
    std::filesystem::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    m_strMount = small.string();
    const QString strSmall = QString::fromStdString(small.string());
    createMachine(strSmall + "/Small/Small.quil", "Small", [](CMachine &machine) { machine.SetMemorySize(512); });
    const std::string strFiller = (small / "filler").string();
    {
        std::ofstream filler(strFiller, std::ios::binary);
        const std::vector<char> block(4096, 'x');
        while (filler.write(block.data(), std::streamsize(block.size())) && filler.flush())
        {
        }
    }
    QuilSelectorWnd *pWnd = &openManager();
    clickSettings(*pWnd, {[&](QWidget *pDialog) {
                              editAll(pDialog, "Small Renamed");
                              QTest::mouseClick(standardButton(pDialog, QDialogButtonBox::Ok), Qt::LeftButton);
                          },
                          [&](QWidget *pDialog) {
                              expectReasonBox("the disk is full", "VERR_DISK_FULL");
                              expectEdits(pDialog, "Small Renamed");
                              std::filesystem::remove(strFiller);
                              QTest::mouseClick(standardButton(pDialog, QDialogButtonBox::Ok), Qt::LeftButton);
                          }});
    ASSERT_EQ(m_pRecorder->shown.size(), 1u) << m_pRecorder->shown.back().strText.toStdString();
    const QByteArray saved = fileBytes(strSmall + "/Small Renamed/Small Renamed.quil");
    EXPECT_TRUE(saved.contains("RAMSize=\"1024\"")) << saved.toStdString();
    EXPECT_TRUE(saved.contains("Kept through a refused save")) << saved.toStdString();
}

} // namespace refusedsavextest
