// The machine settings dialog against the server program in a private home, opened from the
// manager window's Settings button: OK writes the memory size into the machine's file and
// leaves the machine unlocked; Cancel leaves the file as it was, byte for byte.
#include "process-support.h"
#include "quilsvc-home.h"
#include "reporter-test.h"

#include <settings/machine/UISettingsDialogMachine.h>

#include <settings/QuilSettingsSelector.h>
#include <settings/UISettingsSerializer.h>

#include <manager/QuilSelectorWnd.h>
#include <manager/UIManagerDialogs.h>
#include <manager/UISelectorShortcuts.h>
#include <manager/UIVMListView.h>

#include <widgets/QIDialogButtonBox.h>

#include <globals/QuilGlobal.h>

#include "QuilAPI.h"

#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace machinedialogprocesstest {

using namespace machineprocess;

TEST(MachineDialogProcess, TheManagersSettingsButtonEditsTheMachinesFile)
{
    QuilSvcHome svc;
    ASSERT_TRUE(svc.ok());
    /* This process's sessions come from the console library, registered into the test's registry. */
    ASSERT_EQ(QProcess::execute(QUIL_REGSVR, {QUIL_CONSOLE_MODULE}), 0);
    QuilGlobal &global = QuilGlobal::instance();
    auto pRecorder = std::make_unique<Recorder>();
    Recorder &recorder = *pRecorder;
    QuilProblemReporter::instance().setPresenter(std::move(pRecorder));
    {
        CQuillstone client = svc.activate();
        ASSERT_TRUE(client.succeeded()) << std::hex << client.lastResult();
        const QString strFile = QString("%1/vms/Alpha/Alpha.quil").arg(QString::fromStdString(svc.home().string()));
        CMachine created = client.CreateMachine(strFile, "Alpha", "Other", QString(""), FALSE);
        created.SetMemorySize(512);
        created.SaveSettings();
        client.RegisterMachine(created);
        ASSERT_TRUE(client.succeeded()) << client.errorInfo().text().toStdString();
        const QString strId = created.GetId();

        global.setQuillstone(svc.activate());
        global.loadGuestOSTypes();
        managerDialogs().machineSettings = &UISettingsDialogMachine::run;
        UISelectorShortcuts::reload();
        QuilSelectorWnd *pWnd = &global.selectorWnd();
        pWnd->show();
        pWnd->listView()->selectRow(0);

        clickSettings(*pWnd, [](QWidget *pDialog) {
            EXPECT_EQ(pDialog->windowTitle(), "Alpha - Settings");
            QuilSettingsSelector *pSelector = pDialog->findChild<QuilSettingsSelector *>();
            EXPECT_EQ(pSelector->currentCategoryId(), int(MachineSettingsPageId_General));
            pSelector->selectCategoryById(MachineSettingsPageId_System);
            pDialog->findChild<QWidget *>("UIMachineSettingsSystem")->findChild<QLineEdit *>("mLeMemory")->setText("1024");
            QTest::mouseClick(standardButton(pDialog, QDialogButtonBox::Ok), Qt::LeftButton);
        });
        for (const Shown &shown : recorder.shown)
            ADD_FAILURE() << shown.strText.toStdString() << "\n" << shown.strDetails.toStdString();
        const QByteArray saved = fileBytes(strFile);
        EXPECT_TRUE(saved.contains("<Memory RAMSize=\"1024\" PageFusion=\"false\"/>")) << saved.toStdString();

        CQuillstone second = svc.activate();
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
        EXPECT_EQ(fileBytes(strFile), saved) << "Cancel changes nothing";

        delete pWnd;
        managerDialogs().machineSettings = nullptr;
        global.setQuillstone(CQuillstone());
        global.loadGuestOSTypes();
    }
    QuilProblemReporter::instance().setPresenter(nullptr);
}

} // namespace machinedialogprocesstest
