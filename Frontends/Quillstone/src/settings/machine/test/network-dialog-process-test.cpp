// The Network page against the server program in a private home, from the manager window: an
// internal network on adapter 2 and a forwarding rule on adapter 1's NAT engine reach the
// machine's file and a second client. The rules dialog is left as a picture in the build folder.
#include "process-support.h"

#include <settings/machine/UIMachineSettingsNetworkPage.h>
#include <settings/machine/UIMachineSettingsPortForwardingDlg.h>

#include <settings/QuilSettingsSelector.h>

#include <widgets/QITabWidget.h>
#include <widgets/QITableView.h>

#include <QAbstractItemDelegate>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QSpinBox>

namespace networkdialogprocesstest {

using namespace machineprocess;

/** Types the port into the cell's spin box and commits it as Enter would. */
void typeNetworkPort(QITableView *pTable, int iRow, int iColumn, const QString &strPort)
{
    // The edited cell is made current first, then edit() opens its editor, which indexWidget()
    // returns. The cast also checks that a port cell gets a spin box. A fatal assert here returns
    // from this helper only, so the caller carries on with its next step.
    const QModelIndex index = pTable->model()->index(iRow, iColumn);
    pTable->setCurrentIndex(index);
    pTable->edit(index);
    auto *pEditor = qobject_cast<QSpinBox *>(pTable->indexWidget(index));
    ASSERT_NE(pEditor, nullptr);
    // The cell of a new rule already holds a 0. With everything selected, the typed digits replace
    // it instead of joining it.
    pEditor->selectAll();
    QTest::keyClicks(pEditor, strPort);
    // The commit must come before the close: commitData makes the view write the editor's value to
    // the model, and closeEditor then gives the editor up.
    emit pTable->itemDelegate()->commitData(pEditor);
    emit pTable->itemDelegate()->closeEditor(pEditor);
}

/** Fills the rules dialog as the user does and keeps its picture with what it must show. */
void addForwardingRule(QWidget *pModal)
{
    auto *pDlg = qobject_cast<UIMachineSettingsPortForwardingDlg *>(pModal);
    ASSERT_NE(pDlg, nullptr);
    EXPECT_EQ(pDlg->windowTitle(), "Port Forwarding Rules");
    for (QAction *pAction : pDlg->findChildren<QAction *>())
        if (pAction->text() == "Insert new rule")
            pAction->trigger();
    auto *pTable = pDlg->findChild<QITableView *>("m_pTableView");
    // Row 0 is the rule just inserted; columns 3 and 5 are Host Port and Guest Port, as the
    // headers below confirm. Both are needed, because the dialog refuses OK while a port is zero.
    typeNetworkPort(pTable, 0, 3, "2222");
    typeNetworkPort(pTable, 0, 5, "22");
    QStringList headers;
    for (int i = 0; i < pTable->model()->columnCount(); ++i)
        headers << pTable->model()->headerData(i, Qt::Horizontal).toString();
    EXPECT_EQ(headers.join('|'), "Name|Protocol|Host IP|Host Port|Guest IP|Guest Port");
    EXPECT_EQ(pTable->model()->rowCount(), 1);
    // The picture is taken before OK is clicked, while the dialog is still up with both ports
    // committed.
    EXPECT_TRUE(pDlg->grab().save(QDir(QUIL_ARTEFACT_DIR).filePath("port-forwarding-rules.png")));
    QFile notes(QDir(QUIL_ARTEFACT_DIR).filePath("port-forwarding-rules.txt"));
    EXPECT_TRUE(notes.open(QIODevice::WriteOnly | QIODevice::Truncate));
    notes.write("port-forwarding-rules.png: \"Port Forwarding Rules\"; six columns Name, Protocol, Host IP, Host "
                "Port, Guest IP, Guest Port; one row: Rule 1, TCP, empty, 2222, empty, 22.\n");
    pDlg->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
}

class NetworkDialogProcess : public MachineProcessTest
{
};

TEST_F(NetworkDialogProcess, AnInternalNetworkAndAForwardingRuleReachTheMachinesFile)
{
    // Slots count from 0 in the API and from 1 on the tabs, so slot 0 is "Adapter 1". It starts on
    // NAT, the type whose engine holds the redirects read at the end.
    const QString strId = createAlpha([](CMachine &machine) {
        CNetworkAdapter first = machine.GetNetworkAdapter(0);
        first.SetEnabled(true);
        first.SetAttachmentType(KNetworkAttachmentType_NAT);
    });
    QuilSelectorWnd *pWnd = &openManager();
    clickSettings(*pWnd, [](QWidget *pDialog) {
        pDialog->findChild<QuilSettingsSelector *>()->selectCategoryById(MachineSettingsPageId_Network);
        auto *pPage = pDialog->findChild<UIMachineSettingsNetworkPage *>("UIMachineSettingsNetworkPage");
        // A fatal assert leaves only this lambda, so the lines after the dialog still run and
        // report their own failures.
        ASSERT_NE(pPage, nullptr);
        auto *pTabs = pPage->findChild<QITabWidget *>("m_pTwAdapters");
        QWidget *pSecond = pTabs->widget(1);
        pTabs->setCurrentWidget(pSecond);
        pSecond->findChild<QCheckBox *>("m_pEnableAdapterCheckBox")->setChecked(true);
        auto *pAttachment = pSecond->findChild<QComboBox *>("m_pAttachmentTypeComboBox");
        const int iInternal = pAttachment->findText("Internal Network");
        pAttachment->setCurrentIndex(iInternal);
        // Qt emits activated() for a choice by the user, not for setCurrentIndex(), so the signal
        // is sent by hand.
        emit pAttachment->activated(iInternal);
        EXPECT_EQ(pSecond->findChild<QComboBox *>("m_pAdapterNameCombo")->currentText(), "intnet");

        QWidget *pFirst = pTabs->widget(0);
        pTabs->setCurrentWidget(pFirst);
        // The responder has to exist before the click: the button opens a modal dialog, and
        // click() does not return until that dialog is closed.
        ModalResponder rules(addForwardingRule, 30000);
        pFirst->findChild<QPushButton *>("m_pPortForwardingButton")->click();
        EXPECT_TRUE(rules.acted() && !rules.timedOut());
        // OK on the rules dialog has only handed the rule to the page. This OK on the settings
        // dialog is what saves both adapters.
        QTest::mouseClick(standardButton(pDialog, QDialogButtonBox::Ok), Qt::LeftButton);
    });
    expectNoMessages();
    const QByteArray saved = fileBytes(m_strFile);
    EXPECT_TRUE(saved.contains("<InternalNetwork name=\"intnet\"/>")) << saved.toStdString();
    // The file leaves out the two empty addresses, while the redirect text at the end keeps their
    // places: "Rule 1,1,,2222,,22" is name, protocol (1 is TCP), host address, host port, guest
    // address and guest port.
    EXPECT_TRUE(saved.contains("<Forwarding name=\"Rule 1\" proto=\"1\" hostport=\"2222\" guestport=\"22\"/>"))
        << saved.toStdString();

    // A second client reads the machine from the server, so these checks do not depend on what the
    // manager window holds.
    CQuillstone second = m_svc.activate();
    CMachine seen = second.FindMachine(strId);
    const CNetworkAdapter adapter2 = seen.GetNetworkAdapter(1);
    EXPECT_TRUE(adapter2.GetEnabled());
    EXPECT_EQ(adapter2.GetAttachmentType(), KNetworkAttachmentType_Internal);
    EXPECT_EQ(adapter2.GetInternalNetwork(), "intnet");
    EXPECT_EQ(seen.GetNetworkAdapter(0).GetNatDriver().GetRedirects().toList(), QStringList({"Rule 1,1,,2222,,22"}));
}

} // namespace networkdialogprocesstest
