// The machine settings dialog against the server program in a private home, opened from the
// manager window's Settings button: OK writes the memory size into the machine's file and
// leaves the machine unlocked; Cancel leaves the file as it was, byte for byte.
#include "process-support.h"

#include <settings/QuilSettingsSelector.h>

#include <widgets/QIDialogButtonBox.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace machinedialogprocesstest {

using namespace machineprocess;

class MachineDialogProcess : public MachineProcessTest
{
};

TEST_F(MachineDialogProcess, TheManagersSettingsButtonEditsTheMachinesFile)
{
    const QString strId = createAlpha([](CMachine &machine) { machine.SetMemorySize(512); });
    QuilSelectorWnd *pWnd = &openManager();
    clickSettings(*pWnd, [](QWidget *pDialog) {
        EXPECT_EQ(pDialog->windowTitle(), "Alpha - Settings");
        QuilSettingsSelector *pSelector = pDialog->findChild<QuilSettingsSelector *>();
        EXPECT_EQ(pSelector->currentCategoryId(), int(MachineSettingsPageId_General));
        pSelector->selectCategoryById(MachineSettingsPageId_System);
        pDialog->findChild<QWidget *>("UIMachineSettingsSystem")->findChild<QLineEdit *>("mLeMemory")->setText("1024");
        QTest::mouseClick(standardButton(pDialog, QDialogButtonBox::Ok), Qt::LeftButton);
    });
    expectNoMessages();
    const QByteArray saved = fileBytes(m_strFile);
    EXPECT_TRUE(saved.contains("<Memory RAMSize=\"1024\" PageFusion=\"false\"/>")) << saved.toStdString();

    CQuillstone second = m_svc.activate();
    CMachine seen = second.FindMachine(strId);
    EXPECT_EQ(seen.GetMemorySize(), 1024u);
    CSession session;
    session.instantiate(CLSID_Session);
    seen.LockMachine(session, KLockType_Write);
    EXPECT_TRUE(seen.succeeded()) << "the dialog left the machine unlocked: "
                                  << seen.errorInfo().text().toStdString();
    session.UnlockMachine();

    clickSettings(*pWnd, [](QWidget *pDialog) {
        pDialog->findChild<QuilSettingsSelector *>()->selectCategoryById(MachineSettingsPageId_System);
        pDialog->findChild<QWidget *>("UIMachineSettingsSystem")->findChild<QLineEdit *>("mLeMemory")->setText("2048");
        QTest::mouseClick(standardButton(pDialog, QDialogButtonBox::Cancel), Qt::LeftButton);
    });
    EXPECT_EQ(fileBytes(m_strFile), saved) << "Cancel changes nothing";
}

} // namespace machinedialogprocesstest
