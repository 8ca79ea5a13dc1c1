// The Network page and its adapter tabs: tabs per slot limit, rules and properties to and
// from the API, what each dialog type writes, the name lists, the MAC editor and validation.
#include "machine-test.h"

#include <settings/machine/UIMachineSettingsNetworkPage.h>
#include <settings/machine/UIMachineSettingsPortForwardingDlg.h>

#include <widgets/QIArrowSplitter.h>
#include <widgets/QITabWidget.h>
#include <widgets/QIWidgetValidator.h>

#include "modal-responder.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace networkpagetest {

using namespace machinetest;
using NetworkRun = PageRun<UIMachineSettingsNetworkPage>;

// Runs the real Network page against a fake machine and compares what the page shows and which
// setters its save calls. A test seeds the machine through nic(), then builds a NetworkRun, which
// loads the page as it is constructed, so values seeded later would miss that load. It then
// changes widgets found by object name and reads the outcome from savedCalls() or from the
// machine's stored values. The machine and the API root belong to the fixture and outlive a run,
// so a second run in the same test starts from what the first one saved.
class NetworkPageTest : public MachineSettingsTest
{
protected:
    void nic(int iSlot, const QString &strKey, const QVariant &value)
    {
        // Slot and key form one property name: nic(2, "Prop.sock", "/tmp/s") sets
        // "NIC2.Prop.sock". Slots count from 0.
        m_pMachine->set(QString("NIC%1.%2").arg(iSlot).arg(strKey), value);
    }
    static UIMachineSettingsNetwork *tab(NetworkRun &run, int iSlot)
    {
        // The cast is unchecked and widget() gives null for a slot that has no tab, so iSlot must
        // lie below the number of tabs shown.
        return static_cast<UIMachineSettingsNetwork *>(run.widget<QITabWidget>("m_pTwAdapters")->widget(iSlot));
    }
    template <class W>
    static W *child(NetworkRun &run, int iSlot, const char *pszName)
    {
        // The lookup needs both the object name and the type to match, otherwise it gives null.
        // Renaming a widget in the page therefore means changing the names used here.
        return tab(run, iSlot)->findChild<W *>(pszName);
    }
    /** Chooses the attachment type as the user does. */
    static void attach(NetworkRun &run, int iSlot, KNetworkAttachmentType enmType)
    {
        auto *pCombo = child<QComboBox>(run, iSlot, "m_pAttachmentTypeComboBox");
        // The row is found by the type stored as item data, so the order and the wording of the
        // entries do not matter.
        const int iRow = pCombo->findData(int(enmType));
        pCombo->setCurrentIndex(iRow);
        // setCurrentIndex() alone does not emit activated(), the signal Qt keeps for a user's
        // choice.
        emit pCombo->activated(iRow);
    }
    /** The calls of the save, without the adapter prefix filter. */
    QStringList savedCalls(NetworkRun &run)
    {
        // Clearing comes right before the save, so calls logged earlier, for example by a previous
        // save, are not counted.
        m_pMachine->clearCalls();
        run.save();
        return m_pMachine->calls();
    }
};

TEST_F(NetworkPageTest, ThePageShowsAtMostFourAdapterTabs)
{
    // The getter hands out a counted reference, which the Release() at the end of the test gives
    // back. The cast to the fake's class gives access to the limit as a plain field.
    auto *pProperties = [this] {
        ISystemProperties *p = nullptr;
        m_pRoot->get_SystemProperties(&p);
        return static_cast<fakeapi::SystemProperties *>(p);
    }();
    for (const auto &[cMax, strTitles] : std::initializer_list<std::pair<ULONG, QString>>{
             {8, "Adapter &1|Adapter &2|Adapter &3|Adapter &4"}, {2, "Adapter &1|Adapter &2"}})
    {
        // The limit is set before the page is built, because the tabs are created with it. A limit
        // of 8 is cut to four tabs, while a limit of 2 gives two.
        pProperties->ulMaxNetworkAdapters = cMax;
        NetworkRun run(carrier(), SettingsDialogType_Offline);
        auto *pTabs = run.widget<QITabWidget>("m_pTwAdapters");
        QStringList titles;
        for (int i = 0; i < pTabs->count(); ++i)
            titles << pTabs->tabText(i);
        EXPECT_EQ(titles.join('|'), strTitles);
    }
    pProperties->Release();
}

TEST_F(NetworkPageTest, RulesAreRemovedByNameAndAddedAgainOnAnyChange)
{
    nic(0, "Enabled", 1);
    nic(0, "AttachmentType", KNetworkAttachmentType_NAT);
    // The third entry has two of the six fields, so the page loads two rules out of three texts.
    nic(0, "Redirects", QStringList({"ssh,1,,2222,,22", "web,0,127.0.0.1,8080,10.0.2.15,80", "broken,1"}));
    NetworkRun run(carrier(), SettingsDialogType_Offline);
    const UIPortForwardingRuleList &rules = tab(run, 0)->rules();
    ASSERT_EQ(rules.size(), 2) << "the text of two fields is no rule";
    EXPECT_EQ(rules[0].name.value, "ssh");
    EXPECT_EQ(rules[0].protocol, KNATProtocol_TCP);
    EXPECT_TRUE(rules[0].hostIp.value.isEmpty());
    EXPECT_EQ(rules[0].hostPort.value, 2222);
    EXPECT_EQ(rules[0].guestPort.value, 22);
    EXPECT_EQ(rules[1].protocol, KNATProtocol_UDP);

    // Only the cable state changes, yet the save below writes the whole adapter and renews both
    // rules.
    child<QCheckBox>(run, 0, "m_pCableConnectedCheckBox")->setChecked(true);
    // Old rules are removed before the new ones are added. Removal goes by name, so adding first
    // would have "ssh" twice for a moment and the later removal could hit the new one.
    EXPECT_EQ(savedCalls(run),
              QStringList({"NIC0.SetEnabled(1)", "NIC0.SetAdapterType(3)", "NIC0.SetMACAddress(080027000000)",
                           "NIC0.SetAttachmentType(1)", "NIC0.SetPromiscModePolicy(1)", "NIC0.SetCableConnected(1)",
                           "NIC0.NAT.RemoveRedirect(ssh)", "NIC0.NAT.RemoveRedirect(web)",
                           "NIC0.NAT.AddRedirect(ssh,1,,2222,,22)",
                           "NIC0.NAT.AddRedirect(web,0,127.0.0.1,8080,10.0.2.15,80)"}));
    // "broken" was last and is now first: the two rules the page knows were taken out and added
    // again behind it.
    EXPECT_EQ(m_pMachine->value("NIC0.Redirects").toStringList(),
              QStringList({"broken,1", "ssh,1,,2222,,22", "web,0,127.0.0.1,8080,10.0.2.15,80"}))
        << "the rule the page cannot read stays";
}

TEST_F(NetworkPageTest, AFailingSetterIsNotedAndTheSaveGoesOn)
{
    nic(0, "Enabled", 1);
    nic(0, "AttachmentType", KNetworkAttachmentType_NAT);
    nic(0, "Redirects", QStringList({"ssh,1,,2222,,22"}));
    // The setter that fails is followed by the NAT calls in the save order, so the last two calls
    // show whether the save went past the failure.
    m_pMachine->failCall("NIC0.SetCableConnected");
    NetworkRun run(carrier(), SettingsDialogType_Offline);
    child<QCheckBox>(run, 0, "m_pCableConnectedCheckBox")->setChecked(true);
    const QStringList calls = savedCalls(run);
    EXPECT_EQ(calls.mid(calls.size() - 2),
              QStringList({"NIC0.NAT.RemoveRedirect(ssh)", "NIC0.NAT.AddRedirect(ssh,1,,2222,,22)"}));
    EXPECT_EQ(run.failedCall(), "SetCableConnected");
}

TEST_F(NetworkPageTest, AnUnchangedPageCallsNoSetter)
{
    nic(0, "Enabled", 1);
    nic(0, "AttachmentType", KNetworkAttachmentType_NAT);
    nic(0, "Redirects", QStringList({"ssh,1,,2222,,22"}));
    nic(1, "Enabled", 1);
    nic(1, "AttachmentType", KNetworkAttachmentType_Internal);
    nic(1, "InternalNetwork", "lab");
    // This adapter is not enabled, but its driver and property are loaded too and must come
    // through the save without a call.
    nic(2, "AttachmentType", KNetworkAttachmentType_Generic);
    nic(2, "GenericDriver", "VDE");
    nic(2, "Prop.sock", "/tmp/s");
    /* The API lists the networks and drivers its machines use. */
    m_pRoot->internalNetworks = {u"lab"};
    m_pRoot->genericNetworkDrivers = {u"VDE"};
    NetworkRun run(carrier(), SettingsDialogType_Offline);
    const QStringList calls = savedCalls(run);
    EXPECT_TRUE(calls.isEmpty()) << calls.join(' ').toStdString();
    // Checked after the save as well: loading and saving equal values must not leave the page
    // marked as changed.
    EXPECT_FALSE(run.page().isChanged());
}

TEST_F(NetworkPageTest, PropertiesFollowTheTextLineByLine)
{
    nic(0, "Enabled", 1);
    nic(0, "AttachmentType", KNetworkAttachmentType_Generic);
    nic(0, "GenericDriver", "VDE");
    nic(0, "Prop.a", "0");
    nic(0, "Prop.c", "z");
    NetworkRun run(carrier(), SettingsDialogType_Offline);
    auto *pText = child<QTextEdit>(run, 0, "m_pGenericPropertiesTextEdit");
    EXPECT_EQ(pText->toPlainText(), "a=0\nc=z");
    // Five lines, two of them usable. "a=1" changes a, the blank line is skipped, "b=x=y" is split
    // at its first equals sign into b and "x=y", "noequals" has no value and "=skipped" has no
    // key.
    pText->setPlainText("a=1\n\nb=x=y\nnoequals\n=skipped");
    const QStringList calls = savedCalls(run).filter("SetProperty");
    // The key c was loaded but is gone from the text, so it is written with an empty value, which
    // is how a property is removed.
    EXPECT_EQ(calls, QStringList({"NIC0.SetProperty(a=1)", "NIC0.SetProperty(b=x=y)", "NIC0.SetProperty(c=)"}));
    EXPECT_EQ(m_pMachine->value("NIC0.Prop.b").toString(), "x=y");
}

TEST_F(NetworkPageTest, SavedAndRuntimeDialogsNeverWriteTheHardwareFields)
{
    for (const SettingsDialogType enmType : {SettingsDialogType_Saved, SettingsDialogType_Runtime})
    {
        SCOPED_TRACE(int(enmType));
        // Both passes share one fake machine, so the adapters are seeded again before each page is
        // built.
        nic(0, "Enabled", 1);
        nic(0, "AttachmentType", KNetworkAttachmentType_NAT);
        nic(1, "Enabled", 0);
        NetworkRun run(carrier(), enmType);
        // Adapter 2 was not enabled when loaded, and plugging one in is a hardware change, so the
        // whole tab is disabled and not just some of its fields.
        EXPECT_FALSE(tab(run, 1)->isEnabled()) << "an adapter unplugged at load";
        EXPECT_TRUE(tab(run, 0)->isEnabled());
        for (const char *pszName : {"m_pEnableAdapterCheckBox", "m_pAdapterTypeCombo", "m_pMACEditor", "m_pMACButton"})
            EXPECT_FALSE(child<QWidget>(run, 0, pszName)->isEnabled()) << pszName;
        EXPECT_TRUE(child<QWidget>(run, 0, "m_pCableConnectedCheckBox")->isEnabled());
        auto *pArrow = child<QIArrowButtonSwitch>(run, 0, "m_pAdvancedArrow");
        // The arrow need not be expanded right after loading, so the check is repeated while
        // events are processed.
        QTRY_VERIFY(pArrow->isExpanded());
        EXPECT_FALSE(child<QWidget>(run, 0, "m_pMACEditor")->isHidden());

        // setText() works on a disabled editor too. This puts a changed address into the page, and
        // the save must still not write it.
        child<QLineEdit>(run, 0, "m_pMACEditor")->setText("080027AAAAAA");
        child<QCheckBox>(run, 0, "m_pCableConnectedCheckBox")->setChecked(true);
        const QStringList calls = savedCalls(run);
        // Compared with the offline save, SetEnabled, SetAdapterType and SetMACAddress are absent,
        // while the attachment, the policy and the cable state are still written.
        EXPECT_EQ(calls, QStringList({"NIC0.SetAttachmentType(1)", "NIC0.SetPromiscModePolicy(1)",
                                      "NIC0.SetCableConnected(1)"}));
    }
}

TEST_F(NetworkPageTest, OnlyTheFirstFailingTabIsReportedByItsPlainTitle)
{
    // Slots 1 and 2 are both enabled with no host interface to choose, so either would fail
    // validation on its own.
    nic(1, "Enabled", 1);
    nic(1, "AttachmentType", KNetworkAttachmentType_Bridged);
    nic(2, "Enabled", 1);
    nic(2, "AttachmentType", KNetworkAttachmentType_HostOnly);
    NetworkRun run(carrier(), SettingsDialogType_Offline);
    EXPECT_EQ(child<QComboBox>(run, 1, "m_pAdapterNameCombo")->currentText(), "Not selected");
    // "Not selected" is only display text; the name behind it is a null string, so it cannot be
    // taken for an interface.
    EXPECT_TRUE(tab(run, 1)->attachmentName().isNull());
    // The title goes in as the page's name and comes back with the tab's title added, without the
    // "&" that marks the shortcut on the tab.
    QString strWarning, strTitle = "Network";
    EXPECT_FALSE(run.page().validatePage(strWarning, strTitle));
    EXPECT_EQ(strWarning, "no bridged network adapter is selected");
    EXPECT_EQ(strTitle, "Network: Adapter 2");

    child<QCheckBox>(run, 1, "m_pEnableAdapterCheckBox")->setChecked(false);
    // Both adapters have to be unplugged: with only the first one off, slot 2 would become the
    // first failing tab. An unplugged adapter is not validated for its missing name.
    child<QCheckBox>(run, 2, "m_pEnableAdapterCheckBox")->setChecked(false);
    strWarning.clear();
    EXPECT_TRUE(run.page().validatePage(strWarning, strTitle));
}

TEST_F(NetworkPageTest, HostInterfacesAndInternalNetworksFillTheNameCombo)
{
    fakeapi::Host &host = *m_pRoot->host();
    host.addNetworkInterface(u"eth0", HostNetworkInterfaceType_Bridged);
    host.addNetworkInterface(u"qnet0", HostNetworkInterfaceType_HostOnly);
    // The same name is added twice on purpose; the combo must list it once, hence the count of 1
    // below.
    host.addNetworkInterface(u"eth0", HostNetworkInterfaceType_Bridged);
    NetworkRun run(carrier(), SettingsDialogType_Offline);
    auto *pNames = child<QComboBox>(run, 0, "m_pAdapterNameCombo");

    attach(run, 0, KNetworkAttachmentType_Bridged);
    EXPECT_EQ(pNames->count(), 1);
    EXPECT_EQ(tab(run, 0)->attachmentName(), "eth0");
    attach(run, 0, KNetworkAttachmentType_HostOnly);
    EXPECT_EQ(tab(run, 0)->attachmentName(), "qnet0");
    attach(run, 0, KNetworkAttachmentType_Internal);
    EXPECT_EQ(pNames->currentText(), "intnet") << "no internal network known";
    EXPECT_EQ(tab(run, 0)->attachmentName(), "intnet");

    /* A name typed in one tab reaches the other Internal tabs, one signal per change. */
    attach(run, 1, KNetworkAttachmentType_Internal);
    // The spy starts after both tabs are on Internal, so it counts the edits alone and not the
    // signals of the attachment changes.
    QSignalSpy updates(tab(run, 0), &UIMachineSettingsNetwork::sigTabUpdated);
    pNames->setEditText("lab");
    // Handing the name on to other tabs changes their lists as well, but that must not come back
    // as a further signal from this tab.
    EXPECT_EQ(updates.count(), 1);
    pNames->setEditText("labs");
    EXPECT_EQ(updates.count(), 2);
    auto *pOther = child<QComboBox>(run, 1, "m_pAdapterNameCombo");
    EXPECT_NE(pOther->findText("labs"), -1);

    /* Each type keeps its own name. */
    attach(run, 0, KNetworkAttachmentType_Bridged);
    // Going through Bridged, which has "eth0", and back must bring up "labs" again instead of the
    // default "intnet".
    attach(run, 0, KNetworkAttachmentType_Internal);
    EXPECT_EQ(pNames->currentText(), "labs");
    EXPECT_EQ(tab(run, 0)->attachmentName(), "labs");
}

TEST_F(NetworkPageTest, TheMacEditorTakesOnlyEvenSecondDigitsAndTwelveDigits)
{
    nic(0, "Enabled", 1);
    nic(0, "AttachmentType", KNetworkAttachmentType_NAT);
    NetworkRun run(carrier(), SettingsDialogType_Offline);
    auto *pMAC = child<QLineEdit>(run, 0, "m_pMACEditor");
    struct Case
    {
        const char *pszText;
        QValidator::State enmState;
    };
    // The lowest bit of the first byte marks a group address, so the second digit must be even:
    // "01" is refused at once, and so is "0B", since B is 11. Right prefixes such as "08" or
    // eleven digits are Intermediate, twelve digits are Acceptable, and a thirteenth digit or a
    // dash is Invalid. Lower case is accepted.
    const Case aCases[] = {{"08", QValidator::Intermediate}, {"01", QValidator::Invalid},
                           {"0a0027000001", QValidator::Acceptable}, {"0B0027000001", QValidator::Invalid},
                           {"08002700000", QValidator::Intermediate}, {"0800270000012", QValidator::Invalid},
                           {"08-00", QValidator::Invalid}};
    for (const Case &c : aCases)
    {
        // validate() takes its arguments by non-const reference, so each case needs a string and a
        // position of its own.
        QString strText = c.pszText;
        int iPosition = 0;
        EXPECT_EQ(pMAC->validator()->validate(strText, iPosition), c.enmState) << c.pszText;
    }

    /* Eleven digits: the page is invalid while the adapter is plugged in, and stored as they stand when not. */
    QIWidgetValidator validator(&run.page());
    run.page().attachValidator(&validator);
    pMAC->setText("08002700000");
    validator.revalidate();
    EXPECT_FALSE(validator.isValid());
    // No revalidate() follows here: unticking the box has to start the validation by itself.
    child<QCheckBox>(run, 0, "m_pEnableAdapterCheckBox")->setChecked(false);
    EXPECT_TRUE(validator.isValid());
    const QStringList calls = savedCalls(run);
    EXPECT_TRUE(calls.contains("NIC0.SetMACAddress(08002700000)")) << calls.join(' ').toStdString();

    child<QCheckBox>(run, 0, "m_pEnableAdapterCheckBox")->setChecked(true);
    child<QWidget>(run, 0, "m_pMACButton")->setVisible(true);
    QTest::mouseClick(child<QWidget>(run, 0, "m_pMACButton"), Qt::LeftButton);
    // The button replaces the eleven digits left in the editor with a complete address.
    EXPECT_EQ(pMAC->text(), "080027000001");
}

TEST_F(NetworkPageTest, CancellingTheRulesDialogKeepsTheRules)
{
    nic(0, "Enabled", 1);
    nic(0, "AttachmentType", KNetworkAttachmentType_NAT);
    nic(0, "Redirects", QStringList({"ssh,1,,2222,,22"}));
    NetworkRun run(carrier(), SettingsDialogType_Offline);
    // This is a copy, not a reference, so a change to the tab's own list would show in the
    // comparison at the end.
    const UIPortForwardingRuleList before = tab(run, 0)->rules();
    ModalResponder responder([](QWidget *pModal) {
        auto *pDlg = qobject_cast<UIMachineSettingsPortForwardingDlg *>(pModal);
        ASSERT_NE(pDlg, nullptr);
        for (QAction *pAction : pDlg->findChildren<QAction *>())
            if (pAction->text() == "Insert new rule")
                pAction->trigger();
        // Cancel is clicked from a timer, so this callback returns first and the question that
        // Cancel raises is not run inside it. Passing the dialog as context drops the timer if the
        // dialog goes away.
        QTimer::singleShot(0, pDlg, [pDlg] { pDlg->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click(); });
    });
    auto *pButton = child<QPushButton>(run, 0, "m_pPortForwardingButton");
    EXPECT_TRUE(pButton->isEnabled());
    // The answer is laid out before the click, because the question comes up while click() is
    // still running. Ok means the changes are given up.
    m_pRecorder->script = {{QIMessageBox::Ok, false}};
    pButton->click();
    EXPECT_TRUE(responder.acted());
    EXPECT_EQ(m_pRecorder->shown.size(), 1u) << "the added rule was a change";
    EXPECT_EQ(tab(run, 0)->rules(), before);
    // The rules are equal to the loaded ones, so the save finds nothing to write.
    EXPECT_TRUE(savedCalls(run).isEmpty());
}

} // namespace networkpagetest
