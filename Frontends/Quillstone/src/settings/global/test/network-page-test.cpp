// The Network page and the host-only network details dialog on the fake host: what loading,
// adding, removing and the dialog's edits ask of the host, and when.
#include "global-prefs-fixture.h"
#include "modal-responder.h"

#include <settings/QuilSettingsSelector.h>
#include <settings/global/UIGlobalSettingsNetwork.h>
#include <settings/global/UIGlobalSettingsNetworkDetails.h>
#include <settings/global/UIHostInterfaceItem.h>

#include <widgets/QILineEdit.h>

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QValidator>

namespace networkpagetest {

QAction *pageAction(QWidget *pPage, const char *pszName)
{
    QAction *pAction = pPage->findChild<QAction *>(QLatin1String(pszName));
    EXPECT_NE(pAction, nullptr) << pszName;
    return pAction;
}

UIGlobalSettingsNetwork *showNetworkPage(UISettingsDialogGlobal &dialog)
{
    dialog.findChild<QuilSettingsSelector *>()->selectCategoryById(GlobalSettingsPageId_Network);
    return globalPage<UIGlobalSettingsNetwork>(dialog);
}

/** Edits the current item in the details dialog: the action gets the dialog, then OK or Cancel. */
void editCurrent(QWidget *pPage, const std::function<void(UIGlobalSettingsNetworkDetails &)> &edits, bool fAccept = true)
{
    ModalOf<UIGlobalSettingsNetworkDetails> responder([&](UIGlobalSettingsNetworkDetails *pDetails) {
        edits(*pDetails);
        pDetails->findChild<QDialogButtonBox *>()->button(fAccept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    });
    pageAction(pPage, "editAction")->trigger();
    EXPECT_TRUE(responder.acted());
}

void setEditor(QWidget *pDialog, const char *pszName, const QString &strText)
{
    child<QILineEdit>(pDialog, pszName)->setText(strText);
}

TEST_F(GlobalPrefsTest, NetworkPageWithoutInterfacesOffersOnlyAdding)
{
    ASSERT_TRUE(runDialog([](UISettingsDialogGlobal &dialog) {
        UIGlobalSettingsNetwork *pPage = showNetworkPage(dialog);
        auto *pTree = child<QTreeWidget>(pPage, "m_pInterfacesTree");
        EXPECT_EQ(pTree->topLevelItemCount(), 0);
        EXPECT_TRUE(child<QLabel>(pPage, "m_pInfoLabel")->text().isEmpty());
        EXPECT_TRUE(pageAction(pPage, "addAction")->isEnabled());
        EXPECT_FALSE(pageAction(pPage, "removeAction")->isEnabled());
        EXPECT_FALSE(pageAction(pPage, "editAction")->isEnabled());
        EXPECT_EQ(pageAction(pPage, "addAction")->toolTip(), "Add host-only network (Ins)");
        EXPECT_EQ(contextMenuAt(pTree, QPoint(5, 5)), QStringList({"&Add host-only network"}));
        QString strWarning, strTitle;
        EXPECT_TRUE(static_cast<UISettingsPage *>(pPage)->validatePage(strWarning, strTitle));
    }));
    EXPECT_TRUE(m_pRoot->netLog.isEmpty()) << m_pRoot->netLog.join(' ').toStdString();
}

TEST_F(GlobalPrefsTest, NetworkActionsWaitForTheFetch)
{
    m_pHost->addIface("quilnet9", "n9");
    UIGlobalSettingsNetwork page;
    for (const char *pszAction : {"addAction", "removeAction", "editAction"})
        EXPECT_FALSE(pageAction(&page, pszAction)->isEnabled()) << pszAction;
    pageAction(&page, "addAction")->trigger();
    EXPECT_TRUE(m_pRoot->netLog.isEmpty()) << "no interface made while the records may still be loading";
    page.fetchData();
    for (const char *pszAction : {"addAction", "removeAction", "editAction"})
        EXPECT_EQ(pageAction(&page, pszAction)->isEnabled(), std::string(pszAction) == "addAction") << pszAction;
}

TEST_F(GlobalPrefsTest, LoadingGivesANetworkWithoutServerItsServerEvenWhenCancelled)
{
    m_pHost->addIface("quilnet9", "n9");
    m_pHost->addIface("eth0", "n-eth")->enmType = HostNetworkInterfaceType_Bridged;
    ASSERT_TRUE(runDialog(nullptr, false));
    EXPECT_EQ(m_pRoot->netLog, QStringList({"CreateDHCPServer(n9)"}));
    EXPECT_NE(m_pRoot->dhcp("n9"), nullptr);
}

TEST_F(GlobalPrefsTest, AddingAndRemovingActAtOnceAndSaveNothing)
{
    m_pRecorder->script = {{QIMessageBox::Cancel, false}, {QIMessageBox::Ok, false}};
    ASSERT_TRUE(runDialog([this](UISettingsDialogGlobal &dialog) {
        UIGlobalSettingsNetwork *pPage = showNetworkPage(dialog);
        auto *pTree = child<QTreeWidget>(pPage, "m_pInterfacesTree");
        pageAction(pPage, "addAction")->trigger();
        ASSERT_EQ(pTree->topLevelItemCount(), 1);
        EXPECT_EQ(pTree->currentItem()->text(0), "quilnet0");
        EXPECT_NE(m_pRoot->dhcp("net0"), nullptr);
        EXPECT_EQ(contextMenuAt(pTree, pTree->visualItemRect(pTree->currentItem()).center()),
                  QStringList({"&Edit host-only network", "&Remove host-only network"}));

        pageAction(pPage, "removeAction")->trigger(); /* Cancel */
        EXPECT_EQ(pTree->topLevelItemCount(), 1);
        EXPECT_EQ(m_pHost->ifaces.size(), 1u);
        pageAction(pPage, "removeAction")->trigger(); /* OK */
        EXPECT_EQ(pTree->topLevelItemCount(), 0);
        EXPECT_FALSE(pageAction(pPage, "removeAction")->isEnabled());
    }));
    ASSERT_EQ(m_pRecorder->shown.size(), 2u);
    EXPECT_TRUE(m_pRecorder->shown[0].strText.contains("<b>quilnet0</b>"));
    EXPECT_EQ(m_pRoot->netLog, QStringList({"CreateHostOnlyNetworkInterface()", "CreateDHCPServer(net0)",
                                            "RemoveDHCPServer(net0)", "RemoveHostOnlyNetworkInterface(id-quilnet0)"}));
    EXPECT_TRUE(m_pHost->ifaces.empty());
}

TEST_F(GlobalPrefsTest, FailedCreationIsReportedAndAddsNothing)
{
    struct Case
    {
        const char *pszWhat;
        HRESULT hrcCall;
        LONG lProgressResult;
        const char *pszDetail;
    };
    const Case aCases[] = {{"the call", E_ACCESSDENIED, 0, "Not allowed"}, {"the progress", S_OK, E_FAIL, "The operation failed"}};
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        m_pHost->createScript = fakeapi::Script{c.hrcCall, {{c.hrcCall, u"", u"Host", u"Not allowed"}}};
        m_pHost->lCreateResult = c.lProgressResult;
        m_pRecorder->shown.clear();
        ASSERT_TRUE(runDialog([](UISettingsDialogGlobal &dialog) {
            UIGlobalSettingsNetwork *pPage = showNetworkPage(dialog);
            pageAction(pPage, "addAction")->trigger();
            EXPECT_EQ(child<QTreeWidget>(pPage, "m_pInterfacesTree")->topLevelItemCount(), 0);
        }, false));
        ASSERT_EQ(m_pRecorder->shown.size(), 1u);
        EXPECT_EQ(m_pRecorder->shown[0].strText, "Failed to create the host-only network interface.");
        EXPECT_TRUE(m_pRecorder->shown[0].strDetails.contains(c.pszDetail)) << m_pRecorder->shown[0].strDetails.toStdString();
        /* The created interface stays the host's; the next dialog lists it. */
        for (netfakes::FakeIface *p : m_pHost->ifaces)
            p->Release();
        m_pHost->ifaces.clear();
    }
}

TEST_F(GlobalPrefsTest, DetailsEditsReachTheHostOnlyOnSave)
{
    netfakes::FakeIface *pAuto = m_pHost->addIface("a", "na");
    pAuto->fDhcp = 1;
    pAuto->ipv4 = "10.0.0.1";
    pAuto->mask = "255.0.0.0";
    m_pRoot->addDhcp("na");
    m_pHost->addIface("b", "nb")->ipv4 = "192.168.5.1";
    m_pRoot->addDhcp("nb");
    netfakes::FakeIface *pV6 = m_pHost->addIface("c", "nc");
    pV6->ipv4 = "192.168.6.1";
    pV6->mask = "255.255.255.0";
    pV6->fIPv6 = 1;
    pV6->ipv6 = "fe80::1";
    pV6->cPrefix = 64;
    m_pRoot->addDhcp("nc");

    ASSERT_TRUE(runDialog([this](UISettingsDialogGlobal &dialog) {
        UIGlobalSettingsNetwork *pPage = showNetworkPage(dialog);
        auto *pTree = child<QTreeWidget>(pPage, "m_pInterfacesTree");
        ASSERT_EQ(pTree->topLevelItemCount(), 3);
        /* Accepted unchanged: the automatic interface becomes a manual one. */
        pTree->setCurrentItem(pTree->topLevelItem(0));
        editCurrent(pPage, [](UIGlobalSettingsNetworkDetails &) {});
        EXPECT_TRUE(child<QLabel>(pPage, "m_pInfoLabel")->text().contains("Manually configured"));
        /* An empty bound is no IPv4 address; the item is invalid but not current in the end. */
        pTree->setCurrentItem(pTree->topLevelItem(1));
        editCurrent(pPage, [](UIGlobalSettingsNetworkDetails &details) {
            child<QCheckBox>(&details, "m_pEnabledDhcpServerCheckbox")->setChecked(true);
            setEditor(&details, "m_pDhcpAddressEditor", "192.168.5.2");
            setEditor(&details, "m_pDhcpMaskEditor", "255.255.255.0");
            setEditor(&details, "m_pDhcpLowerAddressEditor", "");
            setEditor(&details, "m_pDhcpUpperAddressEditor", "192.168.5.20");
        });
        QString strWarning, strTitle;
        EXPECT_FALSE(static_cast<UISettingsPage *>(pPage)->validatePage(strWarning, strTitle));
        EXPECT_EQ(strWarning, "DHCP lower address bound of <b>b</b> is wrong");
        pTree->setCurrentItem(pTree->topLevelItem(2));
        editCurrent(pPage, [](UIGlobalSettingsNetworkDetails &details) {
            setEditor(&details, "m_pNMv6Editor", "");
            child<QCheckBox>(&details, "m_pEnabledDhcpServerCheckbox")->setChecked(true);
            setEditor(&details, "m_pDhcpAddressEditor", "192.168.6.2");
            setEditor(&details, "m_pDhcpMaskEditor", "255.255.255.0");
            setEditor(&details, "m_pDhcpLowerAddressEditor", "192.168.6.10");
            setEditor(&details, "m_pDhcpUpperAddressEditor", "192.168.6.20");
        });
        EXPECT_TRUE(static_cast<UISettingsPage *>(pPage)->validatePage(strWarning, strTitle));
        EXPECT_TRUE(m_pRoot->netLog.isEmpty()) << "nothing before the save";
    }));
    EXPECT_EQ(m_pRoot->netLog, QStringList({"a.EnableStaticIpConfig(10.0.0.1,255.0.0.0)", "na.SetEnabled(0)",
                                            "b.EnableStaticIpConfig(192.168.5.1,)", "nb.SetEnabled(1)",
                                            "c.EnableStaticIpConfig(192.168.6.1,255.255.255.0)",
                                            "c.EnableStaticIpConfigV6(fe80::1,0)", "nc.SetEnabled(1)",
                                            "nc.SetConfiguration(192.168.6.2,255.255.255.0,192.168.6.10,192.168.6.20)"}));
}

TEST_F(GlobalPrefsTest, CancelledDetailsLeaveTheItemAndSaveNothing)
{
    m_pHost->addIface("a", "na")->ipv4 = "10.0.0.1";
    m_pRoot->addDhcp("na");
    ASSERT_TRUE(runDialog([](UISettingsDialogGlobal &dialog) {
        UIGlobalSettingsNetwork *pPage = showNetworkPage(dialog);
        auto *pItem = static_cast<UIHostInterfaceItem *>(child<QTreeWidget>(pPage, "m_pInterfacesTree")->currentItem());
        const UIHostOnlyNetworkRecord before = pItem->record();
        editCurrent(
            pPage, [](UIGlobalSettingsNetworkDetails &details) { setEditor(&details, "m_pIPv4Editor", "10.9.9.9"); },
            false);
        EXPECT_EQ(pItem->record(), before);
    }));
    EXPECT_TRUE(m_pRoot->netLog.isEmpty()) << m_pRoot->netLog.join(' ').toStdString();
}

/* The item's texts and checks. */

QString row(bool fSub, const QString &strCaption, const QString &strValue)
{
    return QString(fSub ? "<tr><td><nobr>&nbsp;&nbsp;%1:&nbsp;</nobr></td><td><nobr>%2</nobr></td></tr>"
                        : "<tr><td><nobr>%1:&nbsp;</nobr></td><td><nobr>%2</nobr></td></tr>")
        .arg(strCaption, strValue);
}

TEST(HostInterfaceItem, SummaryAndToolTipRows)
{
    UIHostOnlyNetworkRecord record;
    record.iface = {"quilnet0", false, "10.1.2.3", "", true, "fe80::1", "64"};
    record.dhcp = {true, "10.1.2.2", "255.255.255.0", "", "10.1.2.20"};
    UIHostInterfaceItem item;
    item.setRecord(record);
    const QString strAdapter = row(false, "Adapter", "Manually configured");
    const QString strDhcp = row(false, "DHCP Server", "Enabled");
    EXPECT_EQ(item.text(0), "quilnet0");
    EXPECT_EQ(item.updateTexts(), "<table>" + strAdapter + strDhcp + "</table>");
    EXPECT_EQ(item.toolTip(0), strAdapter + row(true, "IPv4 Address", "10.1.2.3") + row(true, "IPv4 Network Mask", "Not set")
                                   + row(true, "IPv6 Address", "fe80::1") + row(true, "IPv6 Network Mask Length", "64")
                                   + strDhcp + row(true, "Address", "10.1.2.2") + row(true, "Network Mask", "255.255.255.0")
                                   + row(true, "Lower Bound", "Not set") + row(true, "Upper Bound", "10.1.2.20"));

    record.iface.automatic = true;
    record.dhcp.enabled = false;
    item.setRecord(record);
    EXPECT_EQ(item.toolTip(0), row(false, "Adapter", "Automatically configured") + row(false, "DHCP Server", "Disabled"));
}

TEST(HostInterfaceItem, AddressChecksInOrder)
{
    struct Case
    {
        std::function<void(UIHostOnlyNetworkRecord &)> change;
        const char *pszWarning; ///< empty: valid
    };
    const Case aCases[] = {
        {[](auto &) {}, ""},
        {[](auto &r) { r.iface.ipv4Address.clear(); }, "host IPv4 address of <b>n</b> is wrong"},
        {[](auto &r) { r.iface.ipv4Address = "0.0.0.0"; }, "host IPv4 address of <b>n</b> is wrong"},
        {[](auto &r) { r.iface = {"n", true, "", "", false, "", ""}; }, ""},
        {[](auto &r) { r.iface.ipv4Mask.clear(); }, ""},
        {[](auto &r) { r.iface.ipv4Mask = "fe80::1"; }, "host IPv4 network mask of <b>n</b> is wrong"},
        {[](auto &r) { r.iface.ipv6Address.clear(); }, ""},
        {[](auto &r) { r.iface.ipv6Address = "::"; }, "host IPv6 address of <b>n</b> is wrong"},
        {[](auto &r) { r.iface.ipv6Supported = false; r.iface.ipv6Address = "x"; }, ""},
        {[](auto &r) { r.dhcp.address.clear(); }, "DHCP server address of <b>n</b> is wrong"},
        {[](auto &r) { r.dhcp.mask = "0.0.0.0"; }, "DHCP server network mask of <b>n</b> is wrong"},
        {[](auto &r) { r.dhcp.lowerBound = ""; }, "DHCP lower address bound of <b>n</b> is wrong"},
        {[](auto &r) { r.dhcp.lowerBound = "10.1.2"; }, ""}, /* the short form of 10.1.0.2 */
        {[](auto &r) { r.dhcp.upperBound = "fe80::2"; }, "DHCP upper address bound of <b>n</b> is wrong"},
        {[](auto &r) { r.dhcp = {false, "", "", "", ""}; }, ""},
        {[](auto &r) { r.iface.ipv4Mask = "x"; r.dhcp.address.clear(); }, "host IPv4 network mask of <b>n</b> is wrong"},
    };
    for (size_t i = 0; i < std::size(aCases); ++i)
    {
        SCOPED_TRACE(i);
        UIHostOnlyNetworkRecord record;
        record.iface = {"n", false, "10.1.2.3", "255.255.255.0", true, "fe80::1", "64"};
        record.dhcp = {true, "10.1.2.2", "255.255.255.0", "10.1.2.10", "10.1.2.20"};
        aCases[i].change(record);
        UIHostInterfaceItem item;
        item.setRecord(record);
        QString strWarning, strTitle = "title";
        EXPECT_EQ(item.checkAddresses(strWarning, strTitle), !*aCases[i].pszWarning);
        EXPECT_EQ(strWarning, aCases[i].pszWarning);
        EXPECT_EQ(strTitle, "title");
    }
}

/* The details dialog on its own. */

class NetworkDetailsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UIHostOnlyNetworkRecord record;
        record.iface = {"quilnet0", true, "10.1.2.3", "255.255.255.0", false, "fe80::1", "64"};
        record.dhcp = {false, "10.1.2.2", "255.255.255.0", "10.1.2.10", "10.1.2.20"};
        item.setRecord(record);
        details.loadFromItem(&item);
    }
    QILineEdit *editor(const char *pszName) { return child<QILineEdit>(&details, pszName); }
    UIHostInterfaceItem item;
    UIGlobalSettingsNetworkDetails details{nullptr};
};

TEST_F(NetworkDetailsTest, WithoutIPv6AndWithoutServerFieldsAreEmptyDisabledAndKept)
{
    EXPECT_TRUE(child<QCheckBox>(&details, "m_pEnableManualCheckbox")->isChecked());
    EXPECT_FALSE(child<QCheckBox>(&details, "m_pEnableManualCheckbox")->isEnabled());
    EXPECT_EQ(editor("m_pIPv4Editor")->text(), "10.1.2.3") << "an automatic interface shows its addresses";
    EXPECT_TRUE(editor("m_pIPv4Editor")->isEnabled());
    for (const char *pszName : {"m_pIPv6Editor", "m_pNMv6Editor", "m_pDhcpAddressEditor", "m_pDhcpMaskEditor",
                                "m_pDhcpLowerAddressEditor", "m_pDhcpUpperAddressEditor"})
    {
        EXPECT_TRUE(editor(pszName)->text().isEmpty()) << pszName;
        EXPECT_FALSE(editor(pszName)->isEnabled()) << pszName;
    }
    UIHostOnlyNetworkRecord expected = item.record();
    expected.iface.automatic = false;
    details.storeToItem();
    EXPECT_EQ(item.record(), expected);
}

TEST_F(NetworkDetailsTest, RecheckingTheServerShowsTheItemsValues)
{
    auto *pServer = child<QCheckBox>(&details, "m_pEnabledDhcpServerCheckbox");
    pServer->setChecked(true);
    EXPECT_EQ(editor("m_pDhcpLowerAddressEditor")->text(), "10.1.2.10");
    editor("m_pDhcpLowerAddressEditor")->setText("10.1.2.11");
    pServer->setChecked(false);
    pServer->setChecked(true);
    EXPECT_EQ(editor("m_pDhcpLowerAddressEditor")->text(), "10.1.2.10");
    editor("m_pDhcpUpperAddressEditor")->setText("10.1.2.30");
    details.storeToItem();
    EXPECT_TRUE(item.isDhcpEnabled());
    EXPECT_EQ(item.dhcpUpperBound(), "10.1.2.30");
}

TEST_F(NetworkDetailsTest, EditorsAcceptOnlyTheirPatterns)
{
    struct Case
    {
        const char *pszEditor;
        const char *pszText;
        QValidator::State enmState;
    };
    const Case aCases[] = {
        {"m_pNMv6Editor", "10", QValidator::Acceptable},
        {"m_pNMv6Editor", "128", QValidator::Acceptable},
        {"m_pNMv6Editor", "1", QValidator::Intermediate},
        {"m_pNMv6Editor", "9", QValidator::Intermediate},
        {"m_pNMv6Editor", "0", QValidator::Invalid},
        {"m_pNMv6Editor", "129", QValidator::Invalid},
        {"m_pIPv4Editor", "10.1.2.3", QValidator::Acceptable},
        {"m_pIPv4Editor", "10.1.2", QValidator::Intermediate},
        {"m_pIPv4Editor", "10.256", QValidator::Invalid},
        {"m_pIPv4Editor", "01", QValidator::Invalid},
        {"m_pIPv4Editor", "10.1.2.3.4", QValidator::Invalid},
        {"m_pDhcpMaskEditor", "255.255.255.0", QValidator::Acceptable},
        {"m_pIPv6Editor", "fe80:0:0:0:0:0:0:1", QValidator::Acceptable},
        {"m_pIPv6Editor", "fe80::1", QValidator::Intermediate},
        {"m_pIPv6Editor", "fe80:::1", QValidator::Invalid},
        {"m_pIPv6Editor", "12345", QValidator::Invalid},
        {"m_pIPv6Editor", ":1", QValidator::Invalid},
        {"m_pIPv6Editor", "fe8g", QValidator::Invalid},
    };
    for (const Case &c : aCases)
    {
        QString strText = QLatin1String(c.pszText);
        int iPos = strText.size();
        EXPECT_EQ(editor(c.pszEditor)->validator()->validate(strText, iPos), c.enmState) << c.pszEditor << " " << c.pszText;
    }
    /* Typing goes through the same check: what cannot be typed is not taken. */
    editor("m_pIPv4Editor")->clear();
    QTest::keyClicks(editor("m_pIPv4Editor"), "10.256.1");
    EXPECT_EQ(editor("m_pIPv4Editor")->text(), "10.25.1");
    details.storeToItem();
    EXPECT_EQ(item.ipv4Address(), "10.25.1");
}

} // namespace networkpagetest
