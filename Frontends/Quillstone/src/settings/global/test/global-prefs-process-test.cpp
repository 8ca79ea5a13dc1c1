// The global preferences end to end: the manager's Preferences action opens the real dialog over
// the API server program of a private home; the user's choices on every page are then read by a
// second client, and the GUI takes up the chosen language.
#include "modal-responder.h"
#include "net-test-home.h"
#include "quilsvc-home.h"
#include "reporter-test.h"

#include <settings/QuilSettingsSelector.h>
#include <settings/UISettingsPage.h>
#include <settings/global/UISettingsDialogGlobal.h>

#include <globals/QuilGlobal.h>
#include <globals/UIExtraDataEventHandler.h>

#include <manager/QuilSelectorWnd.h>
#include <manager/UIManagerDialogs.h>

#include <net/UIProxySettingsRecord.h>
#include <net/UpdateCheckData.h>

#include <widgets/QILineEdit.h>
#include <widgets/QITreeWidget.h>
#include <widgets/QuilFilePathSelectorWidget.h>
#include <widgets/UIHotKeyEditor.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <algorithm>

namespace globalprefsprocesstest {

// Searches the whole tree below pParent by object name. A miss is recorded as a failure under that
// name without stopping the caller, and null is returned.
template <class W>
W *named(QWidget *pParent, const char *pszName)
{
    W *pWidget = pParent->findChild<W *>(QLatin1String(pszName));
    EXPECT_NE(pWidget, nullptr) << pszName;
    return pWidget;
}

/** The user's choices on the five pages. */
void editEveryPage(UISettingsDialogGlobal &dialog, const QString &strFolder)
{
    // The folder edit below needs no page selection, because the lookup by name covers the whole
    // dialog, whichever page is in front.
    QuilSettingsSelector *pSelector = dialog.findChild<QuilSettingsSelector *>();
    // The slot is called by name through Qt's meta-object system, so the string and the argument
    // type must match its declaration or nothing is called.
    QMetaObject::invokeMethod(named<QuilFilePathSelectorWidget>(&dialog, "m_pMachineFolderSelector"), "onTextEdited",
                              Q_ARG(QString, strFolder));

    pSelector->selectCategoryById(GlobalSettingsPageId_Input);
    auto *pEditor = named<UIHotKeyEditor>(&dialog, "m_pHostKeyEditor");
    pEditor->setFocus();
    // Both keys are down before the first one is let go, so the editor sees one combination of two
    // keys. The test later expects it as "163,165".
    for (const auto &[iKey, fPress] : {std::pair{163, true}, {165, true}, {165, false}, {163, false}})
        pEditor->processKeyEvent(iKey, fPress);

    pSelector->selectCategoryById(GlobalSettingsPageId_Update);
    auto *pCombo = named<QComboBox>(&dialog, "m_pUpdatePeriodCombo");
    pCombo->setCurrentIndex(pCombo->findText("2 weeks"));
    // QComboBox emits activated only for a user's choice, not for setCurrentIndex, so the signal
    // is raised by hand with the index just set.
    QMetaObject::invokeMethod(pCombo, "activated", Q_ARG(int, pCombo->currentIndex()));
    named<QRadioButton>(&dialog, "m_pUpdateFilterBetasRadio")->setChecked(true);

    pSelector->selectCategoryById(GlobalSettingsPageId_Language);
    auto *pTree = named<QITreeWidget>(&dialog, "m_pLanguageTree");
    const QList<QTreeWidgetItem *> german = pTree->findItems("Deutsch", Qt::MatchExactly, 0);
    // Stops before front() is called on an empty list. The assertion leaves this helper only, so
    // the proxy page stays unedited while the calling test goes on.
    ASSERT_EQ(german.size(), 1);
    pTree->setCurrentItem(german.front());

    pSelector->selectCategoryById(GlobalSettingsPageId_Proxy);
    // The two boxes account for the words "proxyEnabled" and "authEnabled" in the stored record.
    named<QCheckBox>(&dialog, "m_pProxyCheckbox")->setChecked(true);
    named<QCheckBox>(&dialog, "m_pAuthCheckbox")->setChecked(true);
    // The password holds a comma on purpose: the proxy record is itself separated by commas, so
    // this text shows whether the password can be told from the separators.
    const std::pair<const char *, const char *> aTyped[] = {
        {"m_pHostEditor", "proxy.test"}, {"m_pPortEditor", "3128"}, {"m_pLoginEditor", "u"}, {"m_pPasswordEditor", "p,w"}};
    for (const auto &[pszEditor, pszText] : aTyped)
        QTest::keyClicks(named<QILineEdit>(&dialog, pszEditor), pszText);
}

// Two clients take part. The GUI's own connection stores the choices, and a second one reads them
// back, so a value that merely stayed in the GUI's memory would not pass.
TEST(GlobalPrefsProcess, ChoicesOfEveryPageReachTheServer)
{
    // Locals are destroyed in reverse order, so the data home outlives the server home declared
    // after it.
    ScopedDataHome dataHome;
    QuilSvcHome svc;
    ASSERT_TRUE(svc.ok());
    QuilGlobal &global = QuilGlobal::instance();
    auto pRecorderOwned = std::make_unique<Recorder>();
    // The presenter's ownership moves to the reporter, so this plain pointer is kept to read the
    // recorded messages. It must not be used once the presenter is replaced at the end.
    Recorder *pRecorder = pRecorderOwned.get();
    QuilProblemReporter::instance().setPresenter(std::move(pRecorderOwned));
    const QString strFolder = QString::fromStdString((svc.home() / "chosen-vms").string());
    {
        global.setQuillstone(svc.activate());
        ASSERT_TRUE(global.quillstone().succeeded());
        // The global object is shared by the whole process, so its settings are reset first and
        // then loaded from this server, leaving no values from an earlier test.
        global.guiSettings() = QuilGlobalSettings(false);
        CQuillstone root = global.quillstone();
        global.guiSettings().load(root);
        UIExtraDataEventHandler *pHandler = UIExtraDataEventHandler::instance();
        // Bounds the life of the connection below: when context is destroyed at the end of the
        // block, Qt drops the connection and its lambda.
        QObject context;
        QObject::connect(pHandler, &UIExtraDataEventHandler::sigGUILanguageChange, &context,
                         [&global](QString strLang) { global.sltGUILanguageChange(strLang); });

        installGlobalSettingsDialog();
        QuilSelectorWnd *pWnd = &global.selectorWnd();
        bool fDone = false;
        // Must exist before the action is triggered, since the dialog is modal and is worked from
        // inside this callback while trigger() has not yet returned.
        ModalResponder responder(
            [&](QWidget *pWidget) {
                auto *pDialog = qobject_cast<UISettingsDialogGlobal *>(pWidget);
                // Leaves only the callback. fDone then stays false, and the check after trigger()
                // reports it.
                ASSERT_NE(pDialog, nullptr);
                QPushButton *pOk = pDialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
                /* Edits come after every page was loaded and shown. */
                const QList<UISettingsPage *> pages = pDialog->findChild<QuilSettingsSelector *>()->categoryPages();
                EXPECT_TRUE(QTest::qWaitFor(
                    [&] { return std::all_of(pages.begin(), pages.end(), [](auto *p) { return p->isProcessed(); }); },
                    20000));
                QTest::qWait(100);
                editEveryPage(*pDialog, strFolder);
                EXPECT_TRUE(pOk->isEnabled());
                // The condition clicks OK itself and is tried again until the dialog is hidden, so
                // a click that does not close the dialog at once is followed by another.
                fDone = QTest::qWaitFor(
                    [&] {
                        QTest::mouseClick(pOk, Qt::LeftButton);
                        return !pDialog->isVisible();
                    },
                    10000);
            },
            60000);
        pWnd->fileSettingsAction()->trigger();
        EXPECT_TRUE(fDone);
        managerDialogs().globalSettings = nullptr;

        CQuillstone second = svc.activate();
        ASSERT_TRUE(second.succeeded());
        EXPECT_EQ(second.GetSystemProperties().GetDefaultMachineFolder(), strFolder);
        EXPECT_EQ(second.GetExtraData("GUI/Input/HostKeyCombination"), "163,165");
        const UpdateCheckData schedule(second.GetExtraData("GUI/UpdateDate"));
        // Two weeks are 14 days: on 2011-10-06 the record would read "2 w, 2011-10-20, withbetas".
        EXPECT_EQ(schedule.data(),
                  QString("2 w, %1, withbetas").arg(QDate::currentDate().addDays(14).toString(Qt::ISODate)));
        EXPECT_EQ(second.GetExtraData("GUI/LanguageID"), "de");
        const QString strProxy = second.GetExtraData("GUI/ProxySettings");
        EXPECT_TRUE(strProxy.startsWith("proxyEnabled,proxy.test,3128,authEnabled,u,qp1:")) << strProxy.toStdString();
        // Six fields make five commas. A password stored as typed would add a sixth, so the count
        // shows that it was encoded, and the next line that it decodes to "p,w" again.
        EXPECT_EQ(strProxy.count(','), 5);
        EXPECT_EQ(UIProxySettingsRecord(strProxy).authPassword(), "p,w");

        /* The server's change notice brings the German texts in. */
        const bool fGerman = QTest::qWaitFor([] { return QuilGlobal::currentLanguageId() == "de"; }, 10000);
        // The checks from here on do not end the test, so the clean-up below is reached even when
        // the language did not change.
        EXPECT_TRUE(fGerman);
        EXPECT_EQ(QCoreApplication::translate("QuilGlobal", "Running", "MachineState"), "Läuft");
        // No message is expected anywhere in the run, so each recorded one fails the test and
        // shows its text.
        for (const Shown &shown : pRecorder->shown)
            ADD_FAILURE() << "message: " << shown.strText.toStdString();

        // Process-wide state is put back while the connection is still set: language, window,
        // event handler and settings go first, and the API root is cleared last.
        QuilGlobal::loadLanguage("C");
        delete pWnd;
        UIExtraDataEventHandler::destroy();
        global.guiSettings() = QuilGlobalSettings(false);
        global.setQuillstone(CQuillstone());
    }
    QuilProblemReporter::instance().setPresenter(nullptr);
}

} // namespace globalprefsprocesstest
