// The clone machine wizard against the server program in a private home: the proposed name and
// when it may be used, and a clone registered under the typed name, with the source's MAC
// addresses or new ones in its settings file.
#include "svc-wizard-test.h"

#include <wizards/UICloneVMWizard.h>

#include <globals/QuilGlobal.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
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

TEST_F(CloneVMProcessTest, TheCheckBoxGivesTheCloneNewMacAddressesAndBlanksInTheNameStay)
{
    UICloneVMWizard wizard(nullptr, m_source);
    wizard.show();
    /* The name as typed, blanks included. */
    retype(wizard, " Web Server 2 ");
    wizard.findChild<QCheckBox *>("mReinitMACsCheckBox")->setChecked(true);
    wizard.button(QWizard::FinishButton)->click();
    expectNoMessages();
    const CMachine clone = m_root.FindMachine(" Web Server 2 ");
    ASSERT_TRUE(clone.succeeded());
    EXPECT_EQ(clone.GetName(), " Web Server 2 ");
    const QString strMac = clone.GetNetworkAdapter(0).GetMACAddress();
    EXPECT_EQ(strMac.size(), 12);
    EXPECT_NE(strMac, "080027A1B2C3");
    EXPECT_TRUE(settingsText(m_source).contains("080027A1B2C3"));
    EXPECT_FALSE(settingsText(clone).contains("080027A1B2C3"));
    EXPECT_TRUE(settingsText(clone).contains(strMac));
}

} // namespace clonevmprocess
