// The clone machine wizard against the server program in a private home: the proposed name and
// when it may be used, and a clone registered under the typed name, with the source's MAC
// addresses or new ones in its settings file; a machine with two snapshots, taken offline through
// a session's console, asks for the states to clone, and the clone holds what was chosen.
#include "svc-wizard-test.h"

#include <wizards/UICloneVMWizard.h>

#include <globals/QuilGlobal.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

namespace clonevmprocess {

class CloneVMProcessTest : public SvcWizardTest
{
protected:
    void SetUp() override
    {
        SvcWizardTest::SetUp();
        if (HasFatalFailure())
            return;
        m_source = m_root.CreateMachine(m_root.ComposeMachineFilename("Web Server", QString()), "Web Server",
                                        "Debian", QString(""), FALSE);
        ASSERT_TRUE(m_root.succeeded()) << m_root.errorInfo().text().toStdString();
        m_source.GetNetworkAdapter(0).SetMACAddress("080027A1B2C3");
        m_source.SaveSettings();
        m_root.RegisterMachine(m_source);
        ASSERT_TRUE(m_root.succeeded()) << m_root.errorInfo().text().toStdString();
    }
    static void retype(QWizard &wizard, const QString &strText)
    {
        auto *pEditor = wizard.findChild<QLineEdit *>("m_pNameEditor");
        pEditor->selectAll();
        QTest::keyClick(pEditor, Qt::Key_Delete);
        QTest::keyClicks(pEditor, strText);
    }
    /** The machine's settings file as it is on disk. */
    static QString settingsText(const CMachine &machine)
    {
        QFile file(machine.GetSettingsFilePath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        return QString::fromUtf8(file.readAll());
    }
    CMachine m_source;
};

TEST_F(CloneVMProcessTest, TheNameMustDifferFromTheSourceAndTheCloneGetsItAsTyped)
{
    UICloneVMWizard wizard(nullptr, m_source);
    wizard.show();
    EXPECT_EQ(wizard.windowTitle(), "Clone a virtual machine");
    EXPECT_EQ(wizard.pageIds().size(), 1);
    EXPECT_EQ(wizard.field("cloneName").toString(), "Web Server Clone");
    QAbstractButton *pClone = wizard.button(QWizard::FinishButton);
    EXPECT_EQ(pClone->text(), "Clone");
    EXPECT_TRUE(pClone->isEnabled());

    struct Case
    {
        const char *pszName;
        bool fEnabled;
    };
    for (const Case &c : {Case{"", false}, Case{"   ", false}, Case{"Web Server", false}, Case{" Web Server ", false},
                          Case{"web server", true}})
    {
        retype(wizard, c.pszName);
        EXPECT_EQ(pClone->isEnabled(), c.fEnabled) << '"' << c.pszName << '"';
    }

    /* Without the check box the MAC addresses stay. */
    pClone->click();
    EXPECT_FALSE(wizard.isVisible());
    expectNoMessages();
    const CMachine clone = m_root.FindMachine("web server");
    ASSERT_TRUE(clone.succeeded());
    EXPECT_TRUE(QFileInfo::exists(clone.GetSettingsFilePath()));
    EXPECT_EQ(QFileInfo(clone.GetSettingsFilePath()).absolutePath(), m_strDefaultFolder + "/web server");
    EXPECT_EQ(clone.GetNetworkAdapter(0).GetMACAddress(), "080027A1B2C3");
    EXPECT_NE(clone.GetId(), m_source.GetId());
    EXPECT_TRUE(settingsText(clone).contains("080027A1B2C3"));
}

TEST_F(CloneVMProcessTest, TheCheckBoxGivesTheCloneNewMacAddressesAndTheServerTrimsTheName)
{
    UICloneVMWizard wizard(nullptr, m_source);
    wizard.show();
    /* The name goes to the server as typed, blanks included; the server names machines
       without the blanks around a name. */
    retype(wizard, " Web Server 2 ");
    wizard.findChild<QCheckBox *>("mReinitMACsCheckBox")->setChecked(true);
    wizard.button(QWizard::FinishButton)->click();
    expectNoMessages();
    const CMachine clone = m_root.FindMachine("Web Server 2");
    ASSERT_TRUE(clone.succeeded());
    EXPECT_EQ(clone.GetName(), "Web Server 2");
    const QString strMac = clone.GetNetworkAdapter(0).GetMACAddress();
    EXPECT_EQ(strMac.size(), 12);
    EXPECT_NE(strMac, "080027A1B2C3");
    EXPECT_TRUE(settingsText(m_source).contains("080027A1B2C3"));
    EXPECT_FALSE(settingsText(clone).contains("080027A1B2C3"));
    EXPECT_TRUE(settingsText(clone).contains(strMac));
}

#ifdef QUIL_REGSVR

/** A second machine, "Database", with a disk and two snapshots, "First" and "Second" above it. */
class CloneVMSnapshotsProcessTest : public CloneVMProcessTest
{
protected:
    void SetUp() override
    {
        CloneVMProcessTest::SetUp();
        if (HasFatalFailure())
            return;
        /* This process's sessions come from the console library. */
        ASSERT_EQ(QProcess::execute(QUIL_REGSVR, {QUIL_CONSOLE_MODULE}), 0);
        QDir().mkpath(m_strDefaultFolder);
        CMachine machine = m_root.CreateMachine(m_root.ComposeMachineFilename("Database", QString()), "Database",
                                                "Debian", QString(""), FALSE);
        ASSERT_TRUE(m_root.succeeded()) << m_root.errorInfo().text().toStdString();
        machine.AddStorageController("SATA", KStorageBus_SATA);
        machine.SaveSettings();
        m_root.RegisterMachine(machine);
        ASSERT_TRUE(m_root.succeeded()) << m_root.errorInfo().text().toStdString();
        m_disk = createDisk(m_strDefaultFolder + "/Database.qdi");
        ASSERT_TRUE(m_disk.hasInterface());

        /* As the GUI does it: a session's console takes the snapshots of the stopped machine. */
        CSession session = QuilGlobal::instance().openSession(machine.GetId());
        ASSERT_TRUE(session.hasInterface());
        CMachine mutableMachine = session.GetMachine();
        mutableMachine.AttachDevice("SATA", 0, 0, KDeviceType_HardDisk, m_disk);
        EXPECT_TRUE(mutableMachine.succeeded()) << mutableMachine.errorInfo().text().toStdString();
        mutableMachine.SaveSettings();
        CConsole console = session.GetConsole();
        for (const char *pszName : {"First", "Second"})
        {
            CProgress progress = console.TakeSnapshot(pszName, QString());
            ASSERT_TRUE(console.succeeded()) << console.errorInfo().text().toStdString();
            progress.WaitForCompletion(-1);
            EXPECT_EQ(progress.GetResultCode(), 0) << progress.GetErrorInfo().GetText().toStdString();
            /* The worker's last steps follow the progress's end. */
            EXPECT_TRUE(QTest::qWaitFor([&] { return console.GetState() == KMachineState_PoweredOff; }, 30000));
        }
        session.UnlockMachine();
        m_snapshots = m_root.FindMachine("Database");
        EXPECT_TRUE(QTest::qWaitFor([&] { return m_snapshots.GetSessionState() == KSessionState_Unlocked; }, 30000));
        ASSERT_EQ(m_snapshots.GetSnapshotCount(), 2u);
        ASSERT_EQ(m_snapshots.GetCurrentSnapshot().GetName(), "Second");
    }
    static QRadioButton *radio(QWizard &wizard, const char *pszName)
    {
        return wizard.findChild<QRadioButton *>(pszName);
    }
    /** The medium of the machine's only hard disk. */
    static CMedium hardDisk(const CMachine &machine)
    {
        CMedium disk;
        for (const CMediumAttachment &attachment : machine.GetMediumAttachments())
            if (attachment.GetType() == KDeviceType_HardDisk)
            {
                EXPECT_FALSE(disk.hasInterface()) << "a second hard disk";
                disk = attachment.GetMedium();
            }
        EXPECT_TRUE(disk.hasInterface()) << "no hard disk";
        return disk;
    }

    CMedium m_disk;
    CMachine m_snapshots;
};

TEST_F(CloneVMSnapshotsProcessTest, TheStatesPageOffersThreeChoicesAndTheCloneHoldsWhatWasChosen)
{
    /* The snapshot chain's top image before cloning: no clone may take it over. */
    const QString strSourceDiskId = hardDisk(m_snapshots).GetId();
    struct Case
    {
        const char *pszChoice;
        const char *pszName;
        /* The clone's snapshots, oldest first, and whether its disk sits on an image of its own. */
        QStringList snapshots;
        bool fDifferencingDisk;
        /* Refused by the server: the message's details. */
        const char *pszRefusal;
    };
    for (const Case &c : {Case{"m_pMachineRadio", "Database Current", {}, false, nullptr},
                          Case{"m_pAllRadio", "Database All", {"First", "Second"}, true, nullptr},
                          Case{"m_pMachineAndChildsRadio", "Database Children", {}, false, "is not yet supported"}})
    {
        SCOPED_TRACE(c.pszChoice);
        m_pRecorder->shown.clear();
        UICloneVMWizard wizard(nullptr, m_snapshots, true);
        wizard.show();
        ASSERT_EQ(wizard.pageIds().size(), 2);
        EXPECT_EQ(wizard.field("cloneName").toString(), "Database Clone");
        retype(wizard, c.pszName);
        wizard.next();
        ASSERT_EQ(wizard.currentId(), 1);
        EXPECT_EQ(wizard.currentPage()->title(), "Cloning Configuration");
        EXPECT_TRUE(radio(wizard, "m_pMachineRadio")->isChecked());
        EXPECT_EQ(radio(wizard, "m_pMachineRadio")->text(), "Current machine state");
        for (const char *pszRadio : {"m_pMachineRadio", "m_pMachineAndChildsRadio", "m_pAllRadio"})
            EXPECT_TRUE(radio(wizard, pszRadio)->isVisible()) << pszRadio;
        EXPECT_EQ(wizard.currentPage()->findChild<QLabel *>("m_pLabel")->text().count("If you select"), 3);

        radio(wizard, c.pszChoice)->click();
        wizard.button(QWizard::FinishButton)->click();
        const CMachine clone = m_root.FindMachine(c.pszName);
        if (c.pszRefusal)
        {
            /* Reported, nothing registered, and the page stays for another choice. */
            EXPECT_TRUE(wizard.isVisible());
            EXPECT_EQ(wizard.currentId(), 1);
            EXPECT_FALSE(clone.succeeded());
            ASSERT_EQ(m_pRecorder->shown.size(), 1u);
            EXPECT_EQ(m_pRecorder->shown[0].strText, "Failed to clone the virtual machine <b>Database</b>.");
            EXPECT_TRUE(m_pRecorder->shown[0].strDetails.contains(c.pszRefusal))
                << m_pRecorder->shown[0].strDetails.toStdString();
            continue;
        }
        EXPECT_FALSE(wizard.isVisible());
        expectNoMessages();
        ASSERT_TRUE(clone.succeeded()) << c.pszName;
        EXPECT_EQ(QFileInfo(clone.GetSettingsFilePath()).absolutePath(), m_strDefaultFolder + "/" + c.pszName);
        ASSERT_EQ(clone.GetSnapshotCount(), ULONG(c.snapshots.size()));
        if (!c.snapshots.isEmpty())
        {
            /* The first snapshot found by the empty name is the root of the tree. */
            CSnapshot snapshot = clone.FindSnapshot(QString());
            QStringList names;
            for (; snapshot.hasInterface(); snapshot = snapshot.GetChildrenCount() ? snapshot.GetChildren()[0] : CSnapshot())
                names << snapshot.GetName();
            EXPECT_EQ(names, c.snapshots);
            EXPECT_EQ(clone.GetCurrentSnapshot().GetName(), c.snapshots.last());
        }
        const CMedium disk = hardDisk(clone);
        EXPECT_NE(disk.GetId(), strSourceDiskId);
        EXPECT_NE(disk.GetId(), m_disk.GetId());
        EXPECT_EQ(disk.GetParent().hasInterface(), c.fDifferencingDisk);
        EXPECT_TRUE(QFileInfo(disk.GetLocation()).absolutePath().startsWith(m_strDefaultFolder + "/" + c.pszName))
            << disk.GetLocation().toStdString();
    }
    /* The source is as it was. */
    EXPECT_EQ(m_snapshots.GetSnapshotCount(), 2u);
    EXPECT_EQ(m_snapshots.GetCurrentSnapshot().GetName(), "Second");
    EXPECT_EQ(hardDisk(m_snapshots).GetId(), strSourceDiskId);
}

#endif

} // namespace clonevmprocess
