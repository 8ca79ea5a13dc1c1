// The Serial Ports, Shared Folders and USB pages against the server program in a private home, from
// the manager window: port 1 as COM1 on a host pipe, a read-only shared folder and a USB filter reach the
// machine's file and a second client. The Shared Folders page is left as a picture in the build
// folder.
#include "process-support.h"

#include <settings/machine/UIMachineSettingsSF.h>
#include <settings/machine/UIMachineSettingsSerial.h>
#include <settings/machine/UIMachineSettingsUSB.h>
#include <settings/machine/UIMachineSettingsUSBFilterDetails.h>

#include <settings/QuilSettingsSelector.h>

#include <QCheckBox>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTreeWidget>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTabWidget>

#include <widgets/QuilFilePathSelectorWidget.h>

namespace portsdialogprocesstest {

using namespace machineprocess;

/** Adds the folder read-only through the page's details dialog, then keeps the page's picture. */
void addReadOnlyFolder(QWidget *pDialog, const QString &strFolder)
{
    pDialog->findChild<QuilSettingsSelector *>()->selectCategoryById(MachineSettingsPageId_SF);
    auto *pPage = pDialog->findChild<UIMachineSettingsSF *>("UIMachineSettingsSF");
    ASSERT_NE(pPage, nullptr);
    // The responder has to exist before the action below is triggered: the details dialog is
    // modal, so the trigger returns only after this lambda has closed it with OK.
    ModalResponder details([&](QWidget *pModal) {
        auto *pDetails = qobject_cast<UIMachineSettingsSFDetails *>(pModal);
        ASSERT_NE(pDetails, nullptr);
        // Setting the text from code makes QLineEdit emit textChanged but not textEdited, so the
        // signal a typing user causes is sent by hand, with the folder as its argument.
        emit pDetails->findChild<QuilFilePathSelectorWidget *>("mPsPath")->lineEdit()->textEdited(strFolder);
        // The name comes from the last part of the path, with the space replaced: ".../share dir"
        // gives "share_dir".
        EXPECT_EQ(pDetails->name(), "share_dir");
        pDetails->findChild<QCheckBox *>("mCbReadonly")->setChecked(true);
        pDetails->findChild<QDialogButtonBox *>("mButtonBox")->button(QDialogButtonBox::Ok)->click();
    }, 30000);
    // The action is looked up by its visible text, mnemonic sign included. If no text matches,
    // nothing is triggered and the check on the responder fails.
    for (QAction *pAction : pPage->findChildren<QAction *>())
        if (pAction->text() == "&Add Shared Folder")
            pAction->trigger();
    EXPECT_TRUE(details.acted() && !details.timedOut());
    QCoreApplication::processEvents();
    auto *pTree = pPage->findChild<QTreeWidget *>("mTwFolders");
    // Fatal on purpose, since child(0) is used right after. Top-level item 0 is the root of the
    // machine's own folders, and the new folder must be its one child.
    ASSERT_EQ(pTree->topLevelItem(0)->childCount(), 1);
    QTreeWidgetItem *pItem = pTree->topLevelItem(0)->child(0);
    // Column 2 is Auto-Mount, which stays empty because the lambda ticked nothing but read-only.
    EXPECT_EQ(pItem->text(2), "");
    EXPECT_EQ(pItem->text(3), "Read-only");
    // save() returns false if the picture can't be written, so the artefact folder must exist
    // before the test runs.
    EXPECT_TRUE(pPage->grab().save(QDir(QUIL_ARTEFACT_DIR).filePath("shared-folders-page.png")));
    QFile notes(QDir(QUIL_ARTEFACT_DIR).filePath("shared-folders-page.txt"));
    EXPECT_TRUE(notes.open(QIODevice::WriteOnly | QIODevice::Truncate));
    notes.write("shared-folders-page.png: the \" Machine Folders\" root with one folder, share_dir; columns Name, "
                "Path, Auto-Mount (empty), Access (\"Read-only\"); no transient root (the machine is powered off).\n");
}

/** Adds an empty USB filter and gives it the vendor id through the details dialog. */
void addUSBFilter(QWidget *pDialog, const QString &strVendor)
{
    pDialog->findChild<QuilSettingsSelector *>()->selectCategoryById(MachineSettingsPageId_USB);
    auto *pPage = pDialog->findChild<UIMachineSettingsUSB *>();
    ASSERT_NE(pPage, nullptr);
    const auto trigger = [&](const char *pszText) {
        for (QAction *pAction : pPage->findChildren<QAction *>())
            if (pAction->text() == pszText)
                pAction->trigger();
    };
    // The filter has to be added before Edit is triggered, as the details dialog opens on a filter
    // that is already in the list. Adding needs no responder; only the edit does.
    trigger("&Add Empty Filter");
    ModalResponder details([&](QWidget *pModal) {
        auto *pDetails = qobject_cast<UIMachineSettingsUSBFilterDetails *>(pModal);
        ASSERT_NE(pDetails, nullptr);
        pDetails->findChild<QLineEdit *>("mLeVendorID")->setText(strVendor);
        pDetails->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    }, 30000);
    trigger("&Edit Filter");
    EXPECT_TRUE(details.acted() && !details.timedOut());
}

class PortsDialogProcess : public MachineProcessTest
{
};

TEST_F(PortsDialogProcess, AHostPipeOnCOM1AndASharedFolderReachTheMachinesFile)
{
    // The machine is registered before the manager window opens, because openManager selects the
    // first row of the list and the Settings button works on that machine.
    const QString strId = createAlpha([](CMachine &) {});
    const QString strHome = QString::fromStdString(m_svc.home().string());
    const QString strPipe = strHome + "/com1";
    const QString strFolder = strHome + "/share dir";
    ASSERT_TRUE(QDir().mkpath(strFolder));
    QuilSelectorWnd *pWnd = &openManager();
    // The call comes back after the dialog has closed, so the checks on the file and on the second
    // client can follow it directly.
    clickSettings(*pWnd, [&](QWidget *pDialog) {
        auto *pSelector = pDialog->findChild<QuilSettingsSelector *>();
        pSelector->selectCategoryById(MachineSettingsPageId_Serial);
        auto *pPage = pDialog->findChild<UIMachineSettingsSerialPage *>("UIMachineSettingsSerialPage");
        ASSERT_NE(pPage, nullptr);
        // Tab 0 is slot 0, shown to the user as port 1. The widgets are searched from the tab and
        // not from the page, because the tabs repeat the same object names.
        QWidget *pFirst = pPage->findChild<QTabWidget *>("mTwPorts")->widget(0);
        pFirst->findChild<QCheckBox *>("mGbSerial")->setChecked(true);
        // setCurrentIndex doesn't emit activated, which Qt keeps for a user's pick, so it is
        // emitted here to make the tab react. COM1 then stands for IRQ 4 and I/O base 0x3F8.
        for (const auto &[pszCombo, pszText] : {std::pair{"mCbNumber", "COM1"}, std::pair{"mCbMode", "Host Pipe"}})
        {
            auto *pCombo = pFirst->findChild<QComboBox *>(pszCombo);
            const int iIndex = pCombo->findText(pszText);
            pCombo->setCurrentIndex(iIndex);
            emit pCombo->activated(iIndex);
        }
        // This box is what ends up as server="true" in the file.
        pFirst->findChild<QCheckBox *>("mCbPipe")->setChecked(true);
        pFirst->findChild<QLineEdit *>("mLePath")->setText(strPipe);
        addReadOnlyFolder(pDialog, strFolder);
        addUSBFilter(pDialog, "1d6b");
        // One OK saves the edits of all three pages together.
        QTest::mouseClick(standardButton(pDialog, QDialogButtonBox::Ok), Qt::LeftButton);
    });
    // Checked before the file, so that a save the server refused shows up with its own message and
    // not just as missing text.
    expectNoMessages();
    const QString saved = QString::fromUtf8(fileBytes(m_strFile));
    // The path is escaped because the characters of the home's name could act as pattern signs.
    // Case is ignored so that the hex digits of IOBase match in either form.
    const QRegularExpression port(
        QString("<Port slot=\"0\" enabled=\"true\" IOBase=\"0x3f8\" IRQ=\"4\" server=\"true\" path=\"%1\" "
                "hostMode=\"HostPipe\"/>")
            .arg(QRegularExpression::escape(strPipe)),
        QRegularExpression::CaseInsensitiveOption);
    EXPECT_TRUE(port.match(saved).hasMatch()) << saved.toStdString();
    // A plain, exact match: the host path keeps its space while the name has the underscore.
    EXPECT_TRUE(saved.contains(QString("<SharedFolder name=\"share_dir\" hostPath=\"%1\" writable=\"false\" "
                                       "autoMount=\"false\"/>").arg(strFolder)))
        << saved.toStdString();

    // A client activated separately reads the port, folders and filters from the server, so these
    // checks don't depend on what the manager window holds.
    CQuillstone second = m_svc.activate();
    const CSerialPort seen = second.FindMachine(strId).GetSerialPort(0);
    EXPECT_TRUE(seen.GetEnabled());
    EXPECT_EQ(seen.GetIRQ(), 4u);
    EXPECT_EQ(seen.GetIOBase(), 0x3F8u);
    EXPECT_EQ(seen.GetHostMode(), KPortMode_HostPipe);
    EXPECT_EQ(seen.GetPath(), strPipe);
    const QVector<CSharedFolder> folders = second.FindMachine(strId).GetSharedFolders();
    // Stops the test here if the list is empty, since first() may not be called on an empty
    // vector.
    ASSERT_EQ(folders.size(), 1);
    EXPECT_EQ(folders.first().GetName(), "share_dir");
    EXPECT_FALSE(folders.first().GetWritable());
    const QVector<CUSBDeviceFilter> filters = second.FindMachine(strId).GetUSBController().GetDeviceFilters();
    ASSERT_EQ(filters.size(), 1);
    // The name the page gave the empty filter. The details dialog changed only the vendor id, so
    // both this name and the active state below are the page's defaults.
    EXPECT_EQ(filters.first().GetName(), "New Filter 1");
    EXPECT_EQ(filters.first().GetVendorId(), "1D6B"); // the server's form of the id
    EXPECT_TRUE(saved.contains("name=\"New Filter 1\"")) << saved.toStdString();
    EXPECT_TRUE(filters.first().GetActive());
}

} // namespace portsdialogprocesstest
