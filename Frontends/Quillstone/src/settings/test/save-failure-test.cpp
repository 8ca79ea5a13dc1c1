// A save whose first setter fails and whose later one succeeds on the same wrapper: the dialog
// still reports the failure, with the error of the failed call, and the later value is saved.
#include "reporter-test.h"
#include "settings-fakes.h"
#include "settings-harness.h"
#include "test-pages.h"

#include <settings/UISettingsData.h>

#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace savefailuretest {

/** Writes a description, then the name, going on after a failure as the pages do. */
class UIDescribedPage : public UITestPage
{
public:
    using UITestPage::UITestPage;

    void saveFromCache(QVariant &data) override
    {
        m_journal.note(QString("save %1").arg(pageId()));
        unpackFromVariant(data);
        m_editedMachine.SetDescription(QString("About %1").arg(m_cache.currentData()));
        checkCall(m_editedMachine, "SetDescription");
        m_editedMachine.SetName(m_cache.currentData());
        checkCall(m_editedMachine, "SetName");
        packToVariant(data);
    }
};

class SettingsSaveFailureTest : public ReporterTest
{
};

TEST_F(SettingsSaveFailureTest, AFailedSetterIsReportedAfterALaterSuccess)
{
    auto *pMachine = fakeapi::make<RecordingMachine>();
    pMachine->failCall("SetDescription",
                       fakeapi::Script{E_ACCESSDENIED, {{E_ACCESSDENIED, u"", u"Machine", u"The description is locked"}}});
    {
        PageJournal journal;
        QPointer<UITestSettingsDialog> pDialog = new UITestSettingsDialog(machineCarrier(pMachine));
        auto *pPage = new UIDescribedPage(journal, 0);
        pDialog->addPage(pPage);
        pDialog->finishSetup(0);
        EXPECT_TRUE(runSettingsDialog(*pDialog, [&](UITestSettingsDialog &) {
            QTest::keyClicks(pPage->editor(), " renamed");
        }));

        const UISettingsDataMachine data = pDialog->savedCarrier().value<UISettingsDataMachine>();
        EXPECT_TRUE(data.machine.succeeded()) << "the wrapper's last call went through";
        EXPECT_EQ(data.failure.call(), "SetDescription");
        EXPECT_EQ(data.failure.result().rc(), E_ACCESSDENIED);
        delete pDialog.data();
    }

    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    const Shown &shown = m_pRecorder->shown.front();
    EXPECT_EQ(shown.enmType, QuilProblemReporter::Error);
    EXPECT_EQ(shown.strText, "Failed to save the settings of the virtual machine <b>Machine renamed</b> to "
                             "<b><nobr>/machines/Machine/Machine.qbox</nobr></b>.");
    EXPECT_TRUE(shown.strDetails.contains("The description is locked")) << shown.strDetails.toStdString();
    EXPECT_EQ(pMachine->calls(), QStringList({"SetDescription(About Machine renamed)", "SetName(Machine renamed)"}));
    EXPECT_EQ(pMachine->name(), "Machine renamed");
    pMachine->Release();
}

} // namespace savefailuretest
