// The port-forwarding rules: the model's naming and copying, the cell editors and the address
// validator, and the dialog's OK and Cancel with the two messages they may show.
#include "reporter-test.h"

#include "../src/network/port-forwarding-editors.h"

#include <settings/machine/UIMachineSettingsPortForwardingDlg.h>
#include <settings/machine/UIPortForwardingModel.h>

#include <widgets/QITableView.h>

#include <QAbstractItemDelegate>
#include <QAction>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace portforwardingtest {

// Checks the rules table at three levels: the model and the cell editors as plain objects, then
// the whole dialog through its table, actions and buttons. Rules made by this helper go into a
// model or a dialog, and an edit travels from the cell editor through the delegate into the model,
// from where the dialog's rules() gives it back. Messages do not wait for a user: m_pRecorder
// keeps those shown and answers from its script, which must be filled before the step that asks.
UIPortForwardingRule portForwardingRule(const QString &strName, quint16 uHostPort, quint16 uGuestPort,
                                        KNATProtocol enmProtocol = KNATProtocol_TCP)
{
    UIPortForwardingRule rule;
    rule.name = NameData{strName};
    rule.protocol = enmProtocol;
    // The host address is fixed and the guest address is never set, so each rule offers one filled
    // and one empty address cell.
    rule.hostIp = IpData{"127.0.0.1"};
    rule.hostPort = PortData{uHostPort};
    rule.guestPort = PortData{uGuestPort};
    return rule;
}

// Adds ways to open the dialog, find its table and actions, and commit a cell. The dialog is shown
// without a loop of its own, so a test can go on and look at it between two steps.
class PortForwardingTest : public ReporterTest
{
protected:
    /** The dialog shown (not run): its slots are driven as its buttons and actions would. */
    std::unique_ptr<UIMachineSettingsPortForwardingDlg> open(const UIPortForwardingRuleList &rules)
    {
        auto pDlg = std::make_unique<UIMachineSettingsPortForwardingDlg>(nullptr, rules);
        pDlg->show();
        // Waiting until the window is exposed gives the table its real size before columns are
        // measured or cells edited. It is an EXPECT because a fatal assert cannot be used in a
        // function that returns a value.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(pDlg.get()));
        return pDlg;
    }
    static QITableView *table(QWidget *pDlg) { return pDlg->findChild<QITableView *>("m_pTableView"); }
    static QAction *action(QWidget *pDlg, const QString &strText)
    {
        // The text must match exactly; a text that no action has gives null.
        for (QAction *pAction : pDlg->findChildren<QAction *>())
            if (pAction->text() == strText)
                return pAction;
        return nullptr;
    }
    /** Opens the cell's editor and commits it as Enter would, with whatever the editor holds. */
    static void commitCell(QITableView *pTable, int iRow, int iColumn, const std::function<void(QWidget *)> &edit = {})
    {
        const QModelIndex index = pTable->model()->index(iRow, iColumn);
        pTable->setCurrentIndex(index);
        pTable->edit(index);
        QWidget *pEditor = pTable->indexWidget(index);
        ASSERT_NE(pEditor, nullptr);
        // Without a callback the editor's value is committed as it was loaded, which is how a test
        // makes a commit that changes nothing.
        if (edit)
            edit(pEditor);
        emit pTable->itemDelegate()->commitData(pEditor);
        emit pTable->itemDelegate()->closeEditor(pEditor);
    }
};

TEST_F(PortForwardingTest, NewRulesAreNumberedAfterTheLargestNumberAnywhereInAName)
{
    struct Case
    {
        QStringList names;
        const char *pszNew;
    };
    // The number after "Rule " counts wherever it stands in a name, so "Web Rule 12" beats "Rule
    // 3" and gives 13. The match is case-sensitive, so "rule 5" is passed over. 99999999999 does
    // not fit a 32-bit integer and counts as no number, which leads back to "Rule 1".
    const Case aCases[] = {
        {{}, "Rule 1"},
        {{"Rule 1", "Rule 7"}, "Rule 8"},
        {{"Web Rule 12", "Rule 3"}, "Rule 13"},
        {{"ssh", "rule 5"}, "Rule 1"},
        {{"Rule 99999999999"}, "Rule 1"},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.names.join('|').toStdString());
        UIPortForwardingRuleList rules;
        for (const QString &strName : c.names)
            rules << portForwardingRule(strName, 1, 2);
        UIPortForwardingModel model(nullptr, rules);
        // An invalid index asks for a fresh rule: TCP, no addresses and both ports zero.
        model.addRule(QModelIndex());
        const UIPortForwardingRule &added = model.rules().last();
        EXPECT_EQ(added.name.value, c.pszNew);
        EXPECT_EQ(added.protocol, KNATProtocol_TCP);
        EXPECT_TRUE(added.hostIp.value.isEmpty());
        EXPECT_EQ(added.hostPort.value, 0);
        EXPECT_EQ(added.guestPort.value, 0);
    }
}

TEST_F(PortForwardingTest, TheModelShowsEditsAndRemovesCellsByColumn)
{
    UIPortForwardingModel model(nullptr, {portForwardingRule("ssh", 2222, 22, KNATProtocol_UDP)});
    EXPECT_EQ(model.columnCount(), 6);
    QStringList headers;
    for (int i = 0; i < 6; ++i)
        headers << model.headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
    EXPECT_EQ(headers.join('|'), "Name|Protocol|Host IP|Host Port|Guest IP|Guest Port");
    EXPECT_FALSE(model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
    EXPECT_EQ(model.data(model.index(0, 1), Qt::DisplayRole).toString(), "UDP");
    EXPECT_EQ(model.data(model.index(0, 3), Qt::DisplayRole).toInt(), 2222);
    // The edit role returns the typed value and not a plain number, since the type is what selects
    // the cell's editor. The name cell below also needs its type registered as "NameData", or the
    // lookup by name finds nothing.
    EXPECT_EQ(model.data(model.index(0, 3), Qt::EditRole).userType(), qMetaTypeId<PortData>());
    EXPECT_EQ(model.data(model.index(0, 0), Qt::EditRole).userType(), QMetaType::type("NameData"));
    EXPECT_EQ(model.data(model.index(0, 2), Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    EXPECT_FALSE(model.flags(QModelIndex()));

    int cChanged = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&cChanged] { ++cChanged; });
    // The rule already has guest port 22. The model still reports a change, and the dialog's
    // question on Cancel depends on that.
    EXPECT_TRUE(model.setData(model.index(0, 5), QVariant::fromValue(PortData{22})));
    EXPECT_EQ(cChanged, 1) << "an equal value is a change too";
    // Only the edit role writes. The 23 offered under the display role is refused and the port
    // stays 22.
    EXPECT_FALSE(model.setData(model.index(0, 5), QVariant::fromValue(PortData{23}), Qt::DisplayRole));
    EXPECT_EQ(model.rules().first().guestPort.value, 22);

    // An invalid index removes nothing, while a valid one removes its whole row, whatever its
    // column.
    model.delRule(QModelIndex());
    EXPECT_EQ(model.rowCount(), 1);
    model.delRule(model.index(0, 4));
    EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(PortForwardingTest, TheAddressValidatorKnowsWholeAddressesPrefixesAndTheRest)
{
    struct Case
    {
        const char *pszText;
        QValidator::State enmState;
    };
    // Blanks are ignored, so " 10. 0.2  .15" is whole. Three dots alone are accepted as the empty
    // address, but "10.0.2." still lacks its last number and is Intermediate. 300 is above 255 and
    // a fifth number is one too many, so both are Invalid.
    const Case aCases[] = {
        {"10.0.2.15", QValidator::Acceptable},     {" 10. 0.2  .15", QValidator::Acceptable},
        {"...", QValidator::Acceptable},           {"   .   .   .   ", QValidator::Acceptable},
        {"255.255.255.255", QValidator::Acceptable}, {"10.0.2.", QValidator::Intermediate},
        {"10", QValidator::Intermediate},          {"", QValidator::Intermediate},
        {"10.0.300.1", QValidator::Invalid},
        {"1.2.3.4.5", QValidator::Invalid},        {"a.b.c.d", QValidator::Invalid},
    };
    IPValidator validator;
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszText);
        // The validator may ignore blanks for its verdict but must not take them out: text and
        // cursor position have to come back as they went in.
        QString strText = c.pszText;
        int iPosition = 3;
        EXPECT_EQ(validator.validate(strText, iPosition), c.enmState);
        EXPECT_EQ(strText, c.pszText);
        EXPECT_EQ(iPosition, 3);
    }
}

TEST_F(PortForwardingTest, TheEditorsRefuseCommasAndStopAtThePortRange)
{
    NameEditor name;
    // A comma separates the fields of a rule's text, as in "ssh,1,,2222,,22", so one inside a name
    // would shift the fields after it.
    QTest::keyClicks(&name, "web,ssh");
    EXPECT_EQ(name.name().value, "webssh");

    PortEditor port;
    // Stepping past either end stays there: 65535 does not wrap to 0, nor 0 to 65535.
    port.setPort(PortData{65535});
    QTest::keyClick(&port, Qt::Key_Up);
    EXPECT_EQ(port.port().value, 65535);
    port.setPort(PortData{0});
    QTest::keyClick(&port, Qt::Key_Down);
    EXPECT_EQ(port.port().value, 0);

    ProtocolEditor protocol;
    protocol.setProtocol(KNATProtocol_TCP);
    EXPECT_EQ(protocol.currentIndex(), 1);
    EXPECT_EQ(protocol.protocol(), KNATProtocol_TCP);
    // No entry stands for 7, and the editor must still give a protocol it knows, here TCP.
    protocol.setProtocol(KNATProtocol(7));
    EXPECT_EQ(protocol.protocol(), KNATProtocol_TCP);
    EXPECT_EQ(protocol.itemText(0), "UDP");

    IPEditor ip;
    ip.setIp(IpData{});
    EXPECT_TRUE(ip.ip().value.isEmpty());
}

TEST_F(PortForwardingTest, AnEmptyTableSharesItsWidthAndANewRuleNeedsPorts)
{
    auto pDlg = open({});
    QITableView *pTable = table(pDlg.get());
    EXPECT_EQ(pDlg->windowTitle(), "Port Forwarding Rules");
    // The division drops a remainder of up to five pixels: a width of 605 gives 100 per column and
    // leaves 5. The loop therefore checks the first five columns and leaves out the last.
    const int cxColumn = pTable->viewport()->width() / 6;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(pTable->horizontalHeader()->sectionSize(i), cxColumn) << i;

    action(pDlg.get(), "Insert new rule")->trigger();
    ASSERT_EQ(pDlg->rules().size(), 1);
    EXPECT_EQ(pDlg->rules().first().name.value, "Rule 1");
    // A new rule has both ports at zero, so OK shows the message and the dialog stays open with
    // the rule still in the table.
    pDlg->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_EQ(m_pRecorder->shown[0].strText, "The current port forwarding rules are not valid. None of the host or "
                                             "guest port values may be set to zero.");
    EXPECT_TRUE(pDlg->isVisible());
    EXPECT_EQ(pDlg->rules().size(), 1);
}

TEST_F(PortForwardingTest, CopyAppendsTheCurrentRuleAndDeleteDisablesWhatNeedsARule)
{
    auto pDlg = open({portForwardingRule("Rule 1", 1, 2), portForwardingRule("Rule 2", 3, 4),
                      portForwardingRule("Rule 3", 5, 6, KNATProtocol_UDP)});
    QITableView *pTable = table(pDlg.get());
    pTable->setFocus();
    // Copy works on the row of the current cell, whichever column that is in.
    pTable->setCurrentIndex(pTable->model()->index(2, 3));
    QAction *pCopy = action(pDlg.get(), "Copy selected rule");
    QAction *pDelete = action(pDlg.get(), "Delete selected rule");
    pCopy->trigger();
    ASSERT_EQ(pDlg->rules().size(), 4);
    // The copy takes over ports, addresses and protocol but not the name: the largest number so
    // far is 3, so it becomes "Rule 4". It is added at the end and its name cell becomes current.
    UIPortForwardingRule expected = portForwardingRule("Rule 4", 5, 6, KNATProtocol_UDP);
    EXPECT_EQ(pDlg->rules().last(), expected);
    EXPECT_EQ(pTable->currentIndex().row(), 3);
    EXPECT_EQ(pTable->currentIndex().column(), 0);

    auto pSingle = open({portForwardingRule("only", 1, 2)});
    QITableView *pSingleTable = table(pSingle.get());
    // The first dialog is still open and may hold the focus, so this window is activated before
    // its table takes it.
    pSingle->activateWindow();
    pSingleTable->setFocus();
    pSingleTable->setCurrentIndex(pSingleTable->model()->index(0, 0));
    action(pSingle.get(), "Delete selected rule")->trigger();
    EXPECT_TRUE(pSingle->rules().isEmpty());
    // With the last rule gone there is no row left to copy or delete, and only inserting stays
    // possible.
    EXPECT_FALSE(action(pSingle.get(), "Copy selected rule")->isEnabled());
    EXPECT_FALSE(action(pSingle.get(), "Delete selected rule")->isEnabled());
    EXPECT_TRUE(action(pSingle.get(), "Insert new rule")->isEnabled());
    Q_UNUSED(pDelete);
}

TEST_F(PortForwardingTest, CancelAsksOnlyAfterAChangeEvenAnUnchangedCommit)
{
    const UIPortForwardingRuleList rules = {portForwardingRule("ssh", 2222, 22)};
    {
        auto pDlg = open(rules);
        pDlg->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
        EXPECT_TRUE(m_pRecorder->shown.empty());
        EXPECT_EQ(pDlg->result(), QDialog::Rejected);
        EXPECT_FALSE(pDlg->isVisible());
    }
    {
        auto pDlg = open(rules);
        // The port is committed unchanged. The rules stay equal, as the next line checks, but the
        // dialog goes by the model's change signal and not by a comparison.
        commitCell(table(pDlg.get()), 0, 3);
        EXPECT_EQ(pDlg->rules(), rules);
        // Cancel on the question means back to the table, so the dialog must survive the first
        // reject(). The second one is answered with Ok and closes it.
        m_pRecorder->script = {{QIMessageBox::Cancel, false}};
        pDlg->reject();
        ASSERT_EQ(m_pRecorder->shown.size(), 1u);
        EXPECT_TRUE(m_pRecorder->shown[0].strText.startsWith(
            "<p>There are unsaved changes in the port forwarding configuration.</p>"));
        EXPECT_TRUE(pDlg->isVisible()) << "the user went back to the table";
        m_pRecorder->script = {{QIMessageBox::Ok, false}};
        pDlg->reject();
        EXPECT_FALSE(pDlg->isVisible());
    }
}

TEST_F(PortForwardingTest, EqualRulesPassAndAnEmptyAddressCellCommitsEmpty)
{
    // Two identical rules are accepted, name and ports included; the dialog does not look for
    // duplicates.
    auto pDlg = open({portForwardingRule("same", 8080, 80), portForwardingRule("same", 8080, 80)});
    QITableView *pTable = table(pDlg.get());
    // The editor of an empty address shows just its three dots. Committing them must store an
    // empty string, not "...", or the rule would carry a false address.
    commitCell(pTable, 1, 4, [](QWidget *pEditor) {
        EXPECT_EQ(qobject_cast<QLineEdit *>(pEditor)->text(), "...");
    });
    EXPECT_TRUE(pDlg->rules().at(1).guestIp.value.isEmpty());
    EXPECT_TRUE(pTable->model()->index(1, 4).data().toString().isEmpty());
    commitCell(pTable, 0, 2, [](QWidget *pEditor) {
        auto *pEdit = qobject_cast<QLineEdit *>(pEditor);
        pEdit->selectAll();
        QTest::keyClicks(pEdit, "10.0.2.15");
    });
    EXPECT_EQ(pDlg->rules().at(0).hostIp.value, "10.0.2.15");
    pDlg->accept();
    EXPECT_TRUE(m_pRecorder->shown.empty());
    EXPECT_EQ(pDlg->result(), QDialog::Accepted);
}

} // namespace portforwardingtest
