// The USB page on the fake machine (page type 1) and, for what differs, with page type 0: new
// filter names, the save's remove/insert walk, the check box, USB 2.0 without its extension
// pack, the dialog types, the remote choice of the details dialog and the filters' tool tips.
#include "machine-test.h"
#include "modal-responder.h"

#include <settings/machine/UIMachineSettingsUSB.h>
#include <settings/machine/UIMachineSettingsUSBFilterDetails.h>

#include <widgets/QIWidgetValidator.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace usbpagetest {

using namespace machinetest;

/** One USB page loaded from a carrier for a dialog of the given type. */
class USBRun
{
public:
    USBRun(const QVariant &carrier, SettingsDialogType enmType, SettingsPageKind enmKind = SettingsPageKind_Machine)
        : m_carrier(carrier)
        , m_page(enmKind)
    {
        m_page.setDialogType(enmType);
        m_page.loadToCache(m_carrier);
        m_page.fetchData();
    }
    UIMachineSettingsUSB &page() { return m_page; }
    QTreeWidget *tree() { return m_page.findChild<QTreeWidget *>("mTwFilters"); }
    QStringList names()
    {
        QStringList list;
        for (int i = 0; i < tree()->topLevelItemCount(); ++i)
            list << tree()->topLevelItem(i)->text(0);
        return list;
    }
    void trigger(const QString &strText)
    {
        for (QAction *pAction : m_page.findChildren<QAction *>())
            if (pAction->text().remove('&') == strText)
                pAction->trigger();
    }
    /** Edits the current filter: the callback fills the details dialog, which is then accepted. */
    void edit(const std::function<void(UIMachineSettingsUSBFilterDetails &)> &fill)
    {
        ModalResponder responder([&](QWidget *pModal) {
            auto *pDlg = qobject_cast<UIMachineSettingsUSBFilterDetails *>(pModal);
            ASSERT_NE(pDlg, nullptr);
            fill(*pDlg);
            pDlg->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        });
        trigger("Edit Filter");
        EXPECT_TRUE(responder.acted() && !responder.timedOut());
    }
    void save()
    {
        m_page.storeData();
        m_page.saveFromCache(m_carrier);
    }
    /** The first failed call the save noted in the carrier; empty when none failed. */
    QString failedCall() const
    {
        const auto *pData = static_cast<const UISettingsDataMachine *>(m_carrier.constData());
        return pData->failure.isNull() ? QString() : pData->failure.call();
    }

private:
    QVariant m_carrier;
    UIMachineSettingsUSB m_page;
};

class USBPageTest : public MachineSettingsTest
{
protected:
    /** Filters "A", "B", ... loaded on the machine's controller, all active, vendor "000n". */
    void addFilters(int cFilters)
    {
        for (int i = 0; i < cFilters; ++i)
            m_pMachine->set(QString("USB.Filter%1").arg(i), QString("%1|1|000%2||||||").arg(QChar('A' + i)).arg(i));
        m_pMachine->set("USB.FilterCount", cFilters);
        m_pMachine->set("USB.Enabled", 1);
    }
    QStringList storedNames() const
    {
        QStringList list;
        for (int i = 0; i < m_pMachine->value("USB.FilterCount").toInt(); ++i)
            list << m_pMachine->value(QString("USB.Filter%1").arg(i)).toString().section('|', 0, 0);
        return list;
    }
    QStringList saveAfter(SettingsDialogType enmType, const std::function<void(USBRun &)> &edit)
    {
        USBRun run(carrier(), enmType);
        edit(run);
        m_pMachine->clearCalls();
        run.save();
        return m_pMachine->calls();
    }
};

TEST_F(USBPageTest, NewFilterNames)
{
    USBRun run(carrier(), SettingsDialogType_Offline);
    run.trigger("Add Empty Filter");
    run.trigger("Add Empty Filter");
    EXPECT_EQ(run.names(), QStringList({"New Filter 1", "New Filter 2"}));
    run.edit([](UIMachineSettingsUSBFilterDetails &dlg) { dlg.findChild<QLineEdit *>("mLeName")->setText("New Filter 7"); });
    run.trigger("Add Empty Filter");
    run.edit([](UIMachineSettingsUSBFilterDetails &dlg) { dlg.findChild<QLineEdit *>("mLeName")->setText("New Filter 3a"); });
    run.trigger("Add Empty Filter");
    EXPECT_EQ(run.names(), QStringList({"New Filter 1", "New Filter 7", "New Filter 3a", "New Filter 8"}));
    EXPECT_EQ(run.tree()->topLevelItem(3)->checkState(0), Qt::Checked);
    /* Saved: created filters are active and carry no action on a machine. */
    m_pMachine->clearCalls();
    run.save();
    EXPECT_EQ(storedNames(), run.names());
    EXPECT_EQ(m_pMachine->value("USB.Filter0").toString(), "New Filter 1|1||||||||");

    /* The host's page: a new filter holds matching devices. */
    UISettingsDataGlobal global;
    USBRun host(QVariant(UISettingsDataGlobal::metaTypeId(), &global), SettingsDialogType_Offline,
                SettingsPageKind_Global);
    EXPECT_TRUE(host.page().findChild<QCheckBox *>("mGbUSB")->isHidden());
    host.trigger("Add Empty Filter");
    ModalResponder responder([&](QWidget *pModal) {
        auto *pAction = pModal->findChild<QComboBox *>("mCbAction");
        EXPECT_EQ(pAction->currentText(), "Hold");
        pModal->close();
    });
    host.trigger("Edit Filter");
    EXPECT_TRUE(responder.acted());
}

TEST_F(USBPageTest, SavedFilterCallsByChange)
{
    struct Case
    {
        const char *pszWhat;
        int cLoaded;
        std::function<void(USBRun &)> edit;
        QStringList calls;
        QStringList result;
    };
    const QStringList enabled = {"USB.SetEnabled(1)", "USB.SetEnabledEhci(0)"};
    const QList<Case> cases = {
        {"first of three removed", 3,
         [](USBRun &run) {
             run.tree()->setCurrentItem(run.tree()->topLevelItem(0));
             run.trigger("Remove Filter");
         },
         enabled + QStringList{"USB.RemoveDeviceFilter(0)", "USB.CreateDeviceFilter(B)", "USB.InsertDeviceFilter(0,B)",
                               "USB.RemoveDeviceFilter(1)", "USB.CreateDeviceFilter(C)", "USB.InsertDeviceFilter(1,C)",
                               "USB.RemoveDeviceFilter(2)"},
         {"B", "C"}},
        {"last two of four removed", 4,
         [](USBRun &run) {
             for (int i = 0; i < 2; ++i)
             {
                 run.tree()->setCurrentItem(run.tree()->topLevelItem(run.tree()->topLevelItemCount() - 1));
                 run.trigger("Remove Filter");
             }
         },
         enabled + QStringList{"USB.RemoveDeviceFilter(2)", "USB.RemoveDeviceFilter(2)"}, {"A", "B"}},
        {"two swapped", 3,
         [](USBRun &run) {
             run.tree()->setCurrentItem(run.tree()->topLevelItem(1));
             run.trigger("Move Filter Up");
         },
         enabled + QStringList{"USB.RemoveDeviceFilter(0)", "USB.CreateDeviceFilter(B)", "USB.InsertDeviceFilter(0,B)",
                               "USB.RemoveDeviceFilter(1)", "USB.CreateDeviceFilter(A)", "USB.InsertDeviceFilter(1,A)"},
         {"B", "A", "C"}},
        {"nothing changed", 2, [](USBRun &) {}, {}, {"A", "B"}},
        {"one unchecked", 2,
         [](USBRun &run) { run.tree()->topLevelItem(1)->setCheckState(0, Qt::Unchecked); },
         enabled + QStringList{"USB.RemoveDeviceFilter(1)", "USB.CreateDeviceFilter(B)", "USB.InsertDeviceFilter(1,B)"},
         {"A", "B"}},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.pszWhat);
        resetMachine();
        addFilters(c.cLoaded);
        EXPECT_EQ(saveAfter(SettingsDialogType_Offline, c.edit), c.calls);
        EXPECT_EQ(storedNames(), c.result);
    }
    /* The unchecked filter (the last case) kept everything but its check. */
    EXPECT_EQ(m_pMachine->value("USB.Filter1").toString(), "B|0|0001|||||||");
}

TEST_F(USBPageTest, AFailedCallIsNotedAndTheRestStillRuns)
{
    addFilters(2);
    m_pMachine->failCall("USB.RemoveDeviceFilter");
    USBRun run(carrier(), SettingsDialogType_Offline);
    for (int i = 0; i < 2; ++i)
        run.tree()->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
    m_pMachine->clearCalls();
    run.save();
    EXPECT_EQ(run.failedCall(), "RemoveDeviceFilter");
    EXPECT_EQ(m_pMachine->calls().filter("InsertDeviceFilter").size(), 2) << "both filters were still written";
}

TEST_F(USBPageTest, Usb2WithoutThePackWarnsAndIsSavedOff)
{
    m_pMachine->set("USB.Enabled", 1);
    m_pMachine->set("USB.EnabledEhci", 1);
    USBRun run(carrier(), SettingsDialogType_Offline);
    EXPECT_TRUE(run.page().findChild<QCheckBox *>("mCbUSB2")->isChecked());
    QString strWarning, strTitle;
    EXPECT_TRUE(run.page().validatePage(strWarning, strTitle));
    EXPECT_TRUE(strWarning.startsWith("USB 2.0 is currently enabled for this virtual machine. However, this requires "
                                      "the <b>Tessel VM Quillstone Extension Pack</b> to be installed."))
        << strWarning.toStdString();
    QCoreApplication::processEvents();
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_TRUE(m_pRecorder->shown.front().strText.contains("Tessel VM Quillstone Extension Pack"));
    m_pMachine->clearCalls();
    run.save();
    EXPECT_EQ(m_pMachine->calls(), QStringList({"USB.SetEnabled(1)", "USB.SetEnabledEhci(0)"}));
    /* USB 2.0 off: no warning. */
    run.page().findChild<QCheckBox *>("mCbUSB2")->setChecked(false);
    strWarning.clear();
    EXPECT_TRUE(run.page().validatePage(strWarning, strTitle));
    EXPECT_EQ(strWarning, "");
}

TEST_F(USBPageTest, SavedAndRuntimeWriteFiltersOnly)
{
    for (SettingsDialogType enmType : {SettingsDialogType_Saved, SettingsDialogType_Runtime})
    {
        resetMachine();
        addFilters(1);
        QStringList calls = saveAfter(enmType, [](USBRun &run) {
            EXPECT_FALSE(run.page().findChild<QCheckBox *>("mGbUSB")->isEnabled());
            EXPECT_FALSE(run.page().findChild<QCheckBox *>("mCbUSB2")->isEnabled());
            EXPECT_TRUE(run.tree()->isEnabled());
            run.trigger("Add Empty Filter");
        });
        EXPECT_EQ(calls, QStringList({"USB.CreateDeviceFilter(New Filter 1)", "USB.InsertDeviceFilter(1,New Filter 1)"}))
            << enmType;
    }
    /* USB off: the filter list is disabled. */
    resetMachine();
    addFilters(1);
    m_pMachine->set("USB.Enabled", 0);
    USBRun run(carrier(), SettingsDialogType_Offline);
    EXPECT_FALSE(run.tree()->isEnabled());
    EXPECT_TRUE(run.page().findChild<QCheckBox *>("mGbUSB")->isEnabled());
}

TEST_F(USBPageTest, RemoteChoiceAndToolTips)
{
    struct Case
    {
        QString strLoaded;
        QString strShown;
        QString strStored;
    };
    for (const Case &c : {Case{"TRUE", "Yes", "1"}, Case{"no", "No", "0"}, Case{"maybe", "Any", ""}})
    {
        SCOPED_TRACE(c.strLoaded.toStdString());
        resetMachine();
        m_pMachine->set("USB.Enabled", 1);
        m_pMachine->set("USB.Filter0", "F|1|||||||7|" + c.strLoaded);
        m_pMachine->set("USB.FilterCount", 1);
        USBRun run(carrier(), SettingsDialogType_Offline);
        EXPECT_EQ(run.tree()->topLevelItem(0)->toolTip(0), "<nobr>Port: 7</nobr>");
        run.edit([&](UIMachineSettingsUSBFilterDetails &dlg) {
            EXPECT_EQ(dlg.findChild<QComboBox *>("mCbRemote")->currentText(), c.strShown);
            dlg.findChild<QLineEdit *>("mLeSerialNo")->setText("S1");
        });
        EXPECT_EQ(run.tree()->topLevelItem(0)->toolTip(0), "<nobr>Serial No.: S1</nobr><br/><nobr>Port: 7</nobr>");
        run.save();
        EXPECT_EQ(m_pMachine->value("USB.Filter0").toString().section('|', 9, 9), c.strStored);
    }
}

} // namespace usbpagetest
