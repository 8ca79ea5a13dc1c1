// The global preferences dialog as a whole: its categories, the manager's action opening it, a
// save that changes nothing, and a save whose system-property call fails.
#include "global-prefs-fixture.h"
#include "modal-responder.h"

#include <settings/QuilSettingsSelector.h>

#include <globals/QuilGlobal.h>
#include <globals/extra-data-keys.h>

#include <manager/UIManagerDialogs.h>

#include <widgets/QuilFilePathSelectorWidget.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>

namespace globaldialogtest {

/** Changes the selector's path as the user's typing does. */
void typePath(QuilFilePathSelectorWidget *pSelector, const QString &strPath)
{
    // Calls the slot by name, so the string must match its name and argument type; a mismatch
    // shows up only at run time, as a warning and a false return.
    QMetaObject::invokeMethod(pSelector, "onTextEdited", Q_ARG(QString, strPath));
}

TEST_F(GlobalPrefsTest, CategoriesInOrderAndOpenedByTheManager)
{
    installGlobalSettingsDialog();
    QStringList categories;
    bool fOpened = false;
    // Set up before the dialog is opened, because the globalSettings call blocks until the dialog
    // closes.
    ModalResponder responder(
        [&](QWidget *pWidget) {
            // A failed ASSERT leaves only this lambda. fOpened then stays false, so the check
            // after the dialog fails too.
            auto *pDialog = qobject_cast<UISettingsDialogGlobal *>(pWidget);
            ASSERT_NE(pDialog, nullptr);
            fOpened = true;
            QuilSettingsSelector *pSelector = pDialog->findChild<QuilSettingsSelector *>();
            for (UISettingsPage *pPage : pSelector->categoryPages())
                categories << pSelector->categoryTextByPage(pPage);
            EXPECT_EQ(pDialog->windowTitle(), "Quillstone - Settings");
            EXPECT_EQ(pSelector->currentCategoryId(), 0);
            /* Cancel counts once the load has ended. */
            QPushButton *pCancel = pDialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel);
            // Clicks Cancel on every poll until the dialog has gone, since a click made during the
            // load has no effect. The 10 seconds here end well before the responder's 20.
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    QTest::mouseClick(pCancel, Qt::LeftButton);
                    return !pDialog->isVisible();
                },
                10000));
        },
        20000);
    managerDialogs().globalSettings(nullptr);
    // Emptied so that no later test finds this entry still set.
    managerDialogs().globalSettings = nullptr;
    EXPECT_TRUE(fOpened);
    EXPECT_EQ(categories, QStringList({"General", "Input", "Update", "Language", "Network", "Extensions", "Proxy"}));
}

TEST_F(GlobalPrefsTest, AcceptingWithoutChangesWritesNothing)
{
    // Puts the value in place without passing through SetExtraData, so the write count below
    // starts from zero.
    setLive(QuilDefs::GUI_TrayIconEnabled, "true");
    // No edits: the dialog loads and is closed again, so a page that stored its values unasked
    // would show up in the counts.
    ASSERT_TRUE(runDialog(nullptr));
    EXPECT_EQ(m_pRoot->totalWrites(), 0);
    EXPECT_TRUE(m_pProperties->calls.isEmpty()) << m_pProperties->calls.join(' ').toStdString();
    EXPECT_TRUE(m_pRecorder->shown.empty());
}

TEST_F(GlobalPrefsTest, GeneralPageWritesOnlyTouchedPathsAndPassesHiddenValues)
{
    setLive(QuilDefs::GUI_TrayIconEnabled, "true");
    setLive(QuilDefs::GUI_HostScreenSaverDisabled, "true");
    ASSERT_TRUE(runDialog([](UISettingsDialogGlobal &dialog) {
        // isVisibleTo leaves the dialog's own visibility out of the answer.
        EXPECT_FALSE(child<QCheckBox>(&dialog, "m_pEnableTrayIconCheckbox")->isVisibleTo(&dialog));
        auto *pFolder = child<QuilFilePathSelectorWidget>(&dialog, "m_pMachineFolderSelector");
        EXPECT_EQ(pFolder->path(), "/vms");
        typePath(pFolder, "/new/vms");
        child<QCheckBox>(&dialog, "m_pEnableAutoGrabCheckbox")->setChecked(false);
    }));
    // The library path was never typed, so its setter is not called although it sits on the same
    // save path.
    EXPECT_EQ(m_pProperties->calls, QStringList({"SetDefaultMachineFolder(/new/vms)"}));
    EXPECT_TRUE(m_pRecorder->shown.empty());
    EXPECT_EQ(m_pRoot->value(QuilDefs::GUI_AutoCapture), "false");
    // The auto-grab change makes this save write GUI settings, yet the two values set beforehand
    // come through it unaltered.
    EXPECT_EQ(m_pRoot->value(QuilDefs::GUI_TrayIconEnabled), "true");
    EXPECT_EQ(m_pRoot->value(QuilDefs::GUI_HostScreenSaverDisabled), "true");
}

TEST_F(GlobalPrefsTest, FailedFolderWriteSkipsTheLibraryAndTheGuiSettings)
{
    // The key is the call name that RecordingProperties::record() looks up, without the argument.
    m_pProperties->failures["SetDefaultMachineFolder"] =
        fakeapi::Script{E_ACCESSDENIED, {{E_ACCESSDENIED, u"", u"SystemProperties", u"The folder is read-only"}}};
    ASSERT_TRUE(runDialog([](UISettingsDialogGlobal &dialog) {
        typePath(child<QuilFilePathSelectorWidget>(&dialog, "m_pMachineFolderSelector"), "/ro/vms");
        typePath(child<QuilFilePathSelectorWidget>(&dialog, "m_pQRDPLibNameSelector"), "/lib/auth.so");
        child<QCheckBox>(&dialog, "m_pEnableAutoGrabCheckbox")->setChecked(false);
    }));
    // Two paths were typed but only one setter was called: the first failure ends the property
    // writes. The failed call is listed because record() logs before it fails.
    EXPECT_EQ(m_pProperties->calls, QStringList({"SetDefaultMachineFolder(/ro/vms)"}));
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_EQ(m_pRecorder->shown.front().enmType, QuilProblemReporter::Critical);
    EXPECT_EQ(m_pRecorder->shown.front().strText, "Failed to set global Quillstone properties.");
    EXPECT_TRUE(m_pRecorder->shown.front().strDetails.contains("The folder is read-only"));
    // The GUI settings are stored only after the system properties succeed.
    EXPECT_EQ(m_pRoot->totalWrites(), 0) << "the auto-capture change is not stored";
}

} // namespace globaldialogtest
