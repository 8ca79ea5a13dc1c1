// The Serial Ports page against the server program in a private home, from the manager window:
// port 1 as COM1 on a host pipe reaches the machine's file and a second client.
#include "process-support.h"

#include <settings/machine/UIMachineSettingsSerial.h>

#include <settings/QuilSettingsSelector.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTabWidget>

namespace portsdialogprocesstest {

using namespace machineprocess;

class PortsDialogProcess : public MachineProcessTest
{
};

TEST_F(PortsDialogProcess, AHostPipeOnCOM1ReachesTheMachinesFile)
{
    const QString strId = createAlpha([](CMachine &) {});
    const QString strPipe = QString("%1/com1").arg(QString::fromStdString(m_svc.home().string()));
    QuilSelectorWnd *pWnd = &openManager();
    clickSettings(*pWnd, [&](QWidget *pDialog) {
        auto *pSelector = pDialog->findChild<QuilSettingsSelector *>();
        pSelector->selectCategoryById(MachineSettingsPageId_Serial);
        auto *pPage = pDialog->findChild<UIMachineSettingsSerialPage *>("UIMachineSettingsSerialPage");
        ASSERT_NE(pPage, nullptr);
        QWidget *pFirst = pPage->findChild<QTabWidget *>("mTwPorts")->widget(0);
        pFirst->findChild<QCheckBox *>("mGbSerial")->setChecked(true);
        for (const auto &[pszCombo, pszText] : {std::pair{"mCbNumber", "COM1"}, std::pair{"mCbMode", "Host Pipe"}})
        {
            auto *pCombo = pFirst->findChild<QComboBox *>(pszCombo);
            const int iIndex = pCombo->findText(pszText);
            pCombo->setCurrentIndex(iIndex);
            emit pCombo->activated(iIndex);
        }
        pFirst->findChild<QCheckBox *>("mCbPipe")->setChecked(true);
        pFirst->findChild<QLineEdit *>("mLePath")->setText(strPipe);
        QTest::mouseClick(standardButton(pDialog, QDialogButtonBox::Ok), Qt::LeftButton);
    });
    expectNoMessages();
    const QString saved = QString::fromUtf8(fileBytes(m_strFile));
    const QRegularExpression port(
        QString("<Port slot=\"0\" enabled=\"true\" IOBase=\"0x3f8\" IRQ=\"4\" server=\"true\" path=\"%1\" "
                "hostMode=\"HostPipe\"/>")
            .arg(QRegularExpression::escape(strPipe)),
        QRegularExpression::CaseInsensitiveOption);
    EXPECT_TRUE(port.match(saved).hasMatch()) << saved.toStdString();

    CQuillstone second = m_svc.activate();
    const CSerialPort seen = second.FindMachine(strId).GetSerialPort(0);
    EXPECT_TRUE(seen.GetEnabled());
    EXPECT_EQ(seen.GetIRQ(), 4u);
    EXPECT_EQ(seen.GetIOBase(), 0x3F8u);
    EXPECT_EQ(seen.GetHostMode(), KPortMode_HostPipe);
    EXPECT_EQ(seen.GetPath(), strPipe);
}

} // namespace portsdialogprocesstest
