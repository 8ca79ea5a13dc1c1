// The Network page end to end: the real dialog over the API server program, in a private network
// namespace of the test's own (the test runs itself again under unshare), where the server makes,
// addresses and deletes a real host-only adapter. Skipped with the reason where the system allows
// no such namespace or no TUN device.
#include "../../../globals/support/wait-guard.h"
#include "global-prefs-fixture.h"
#include "net-test-home.h"
#include "quilsvc-home.h"

#include <settings/QuilSettingsSelector.h>
#include <settings/UISettingsPage.h>
#include <settings/global/UIGlobalSettingsNetwork.h>
#include <settings/global/UIGlobalSettingsNetworkDetails.h>

#include <globals/QuilGlobal.h>

#include <manager/UIManagerDialogs.h>

#include <widgets/QILineEdit.h>

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <fcntl.h>
#include <unistd.h>


namespace networkprocesstest {

constexpr const char kszNamespaceMarker[] = "QUIL_TEST_GUI_NETNS";

QString shellOutput(const QString &strCommand, int *piExit = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start("/bin/sh", {"-c", strCommand});
    process.waitForFinished(kTestWaitGuardMs);
    if (piExit)
        *piExit = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromLocal8Bit(process.readAll());
}

TEST(GlobalNetworkProcess, HostOnlyNetworkThroughThePreferences)
{
    QStringList args;
    if (geteuid() != 0)
        args << "--user" << "--map-root-user";
    args << "--net" << QCoreApplication::applicationFilePath() << "--gtest_also_run_disabled_tests"
         << "--gtest_filter=GlobalNetworkNamespaceChild.*";
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kszNamespaceMarker, "1");
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start("/usr/bin/unshare", args);
    ASSERT_TRUE(child.waitForFinished(kTestWaitGuardMs));
    const QString strOut = QString::fromLocal8Bit(child.readAll());
    if (child.exitCode() != 0 && !strOut.contains("[==========]"))
        GTEST_SKIP() << "no private network namespace here: " << strOut.toStdString();
    const int offSkip = strOut.indexOf("Skipped: ");
    if (offSkip >= 0)
        GTEST_SKIP() << strOut.mid(offSkip, strOut.indexOf('\n', offSkip) - offSkip).toStdString();
    EXPECT_EQ(child.exitCode(), 0) << strOut.toStdString();
    EXPECT_TRUE(strOut.contains("[  PASSED  ] 1 test")) << strOut.toStdString();
}

QAction *action(QWidget *pPage, const char *pszName)
{
    return pPage->findChild<QAction *>(QLatin1String(pszName));
}

// Runs only inside the namespace the test above makes.
TEST(GlobalNetworkNamespaceChild, DISABLED_ThroughTheServer)
{
    if (!qEnvironmentVariableIsSet(kszNamespaceMarker))
        GTEST_SKIP() << "Skipped: runs only in the namespace of HostOnlyNetworkThroughThePreferences";
    const int fdTun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fdTun < 0)
        GTEST_SKIP() << "Skipped: /dev/net/tun cannot be opened";
    ::close(fdTun);

    ScopedDataHome dataHome;
    QuilSvcHome svc;
    ASSERT_TRUE(svc.ok());
    QuilGlobal &global = QuilGlobal::instance();
    auto pRecorderOwned = std::make_unique<Recorder>();
    Recorder *pRecorder = pRecorderOwned.get();
    QuilProblemReporter::instance().setPresenter(std::move(pRecorderOwned));
    global.setQuillstone(svc.activate());
    ASSERT_TRUE(global.quillstone().succeeded());
    global.guiSettings() = QuilGlobalSettings(false);
    installGlobalSettingsDialog();

    runPreferencesOn(
        GlobalSettingsPageId_Network, [&](UISettingsDialogGlobal &dialog) {
            auto *pPage = globalPage<UIGlobalSettingsNetwork>(dialog);
            auto *pTree = pPage->findChild<QTreeWidget *>("m_pInterfacesTree");
            action(pPage, "addAction")->trigger();
            ASSERT_EQ(pTree->topLevelItemCount(), 1);
            EXPECT_EQ(pTree->currentItem()->text(0), "quilnet0");
            ModalOf<UIGlobalSettingsNetworkDetails> details([](UIGlobalSettingsNetworkDetails *pDetails) {
                const std::pair<const char *, const char *> aTyped[] = {
                    {"m_pIPv4Editor", "10.1.2.3"},         {"m_pNMv4Editor", "255.255.255.0"},
                    {"m_pDhcpAddressEditor", "10.1.2.2"},  {"m_pDhcpMaskEditor", "255.255.255.0"},
                    {"m_pDhcpLowerAddressEditor", "10.1.2.10"}, {"m_pDhcpUpperAddressEditor", "10.1.2.20"}};
                pDetails->findChild<QCheckBox *>("m_pEnabledDhcpServerCheckbox")->setChecked(true);
                for (const auto &[pszEditor, pszText] : aTyped)
                {
                    auto *pEditor = pDetails->findChild<QILineEdit *>(pszEditor);
                    pEditor->clear();
                    QTest::keyClicks(pEditor, pszText);
                }
                pDetails->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
            });
            action(pPage, "editAction")->trigger();
            EXPECT_TRUE(details.acted());
            pPage->grab().save(QUIL_ARTEFACT_DIR "/global-settings-network.png");
        },
        true);

    int iExit = -1;
    const QString strAddr = shellOutput("ip -4 addr show dev quilnet0", &iExit);
    EXPECT_TRUE(strAddr.contains("inet 10.1.2.3/24")) << strAddr.toStdString();
    {
        CQuillstone second = svc.activate();
        ASSERT_TRUE(second.succeeded());
        const CHostNetworkInterface iface = second.GetHost().FindHostNetworkInterfaceByName("quilnet0");
        ASSERT_TRUE(iface.succeeded());
        const CDHCPServer server = second.FindDHCPServerByNetworkName(iface.GetNetworkName());
        ASSERT_TRUE(server.hasInterface());
        EXPECT_TRUE(server.GetEnabled());
        EXPECT_EQ(QStringList({server.GetIPAddress(), server.GetNetworkMask(), server.GetLowerIP(), server.GetUpperIP()}),
                  QStringList({"10.1.2.2", "255.255.255.0", "10.1.2.10", "10.1.2.20"}));
    }

    /* Removing asks: Cancel keeps the adapter, OK removes it at once, before the dialog closes. */
    pRecorder->script = {{QIMessageBox::Cancel, false}, {QIMessageBox::Ok, false}};
    runPreferencesOn(
        GlobalSettingsPageId_Network, [&](UISettingsDialogGlobal &dialog) {
            auto *pPage = globalPage<UIGlobalSettingsNetwork>(dialog);
            auto *pTree = pPage->findChild<QTreeWidget *>("m_pInterfacesTree");
            ASSERT_EQ(pTree->topLevelItemCount(), 1);
            action(pPage, "removeAction")->trigger();
            EXPECT_EQ(pTree->topLevelItemCount(), 1);
            EXPECT_EQ(shellOutput("ip link show quilnet0", &iExit).isEmpty(), false);
            EXPECT_EQ(iExit, 0);
            action(pPage, "removeAction")->trigger();
            EXPECT_EQ(pTree->topLevelItemCount(), 0);
            shellOutput("ip link show quilnet0", &iExit);
            EXPECT_NE(iExit, 0);
        },
        false);
    ASSERT_EQ(pRecorder->shown.size(), 2u);
    EXPECT_EQ(pRecorder->shown[0].enmType, QuilProblemReporter::Question);

    managerDialogs().globalSettings = nullptr;
    managerDialogs().installExtPack = nullptr;
    global.setQuillstone(CQuillstone());
    QuilProblemReporter::instance().setPresenter(nullptr);
}

} // namespace networkprocesstest
