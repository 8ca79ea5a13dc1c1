// The actions pool: every entry's class, kind, texts, icon and menu role; the host-key
// combinations read back from the menu texts and run from the event loop; retranslation.
#include "actions-test.h"

#include <runtime/ActivateActionEvent.h>
#include <runtime/QIMenu.h>

#include <globals/QuilTranslator.h>

#include <QCoreApplication>
#include <QKeySequence>
#include <QHelpEvent>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

namespace actionspooltest {

// What stands between an entry's text and its key. The tab is where QMenu splits label and
// shortcut column; the space before it is part of the expected text too.
constexpr char g_szTab[] = " \tHost+";

// One expected pool entry. The table below is indexed by UIActionIndex, so its rows must follow
// the enum's order.
struct Entry
{
    // Compared with the name from the meta object, so it must match the class name exactly.
    const char *pszClass;   ///< null: the entry stays empty
    UIActionType enmType;
    const char *pszText;    ///< without the key
    const char *pszKey;     ///< empty: no key in the text
    const char *pszStatusTip;
    // True as soon as the entry has a normal picture; Close and About qualify without a disabled
    // one.
    bool fIcon;
};

// clang-format off
const Entry g_aEntries[UIActionIndex_End] = {
    {"MenuMachineAction", UIActionType_Menu, "&Machine", "", "", false},
    {"ShowSettingsDialogAction", UIActionType_Simple, "&Settings...", "S", "Manage the virtual machine settings", true},
    {"PerformTakeSnapshotAction", UIActionType_Simple, "Take &Snapshot...", "T", "Take a snapshot of the virtual machine", true},
    {"ShowInformationDialogAction", UIActionType_Simple, "Session I&nformation...", "N", "Show Session Information Dialog", true},
    {"MenuMouseIntegrationAction", UIActionType_Menu, "", "", "", false},
    {"ToggleMouseIntegrationAction", UIActionType_Toggle, "Disable &Mouse Integration", "I", "Temporarily disable host mouse pointer integration", true},
    {"PerformTypeCADAction", UIActionType_Simple, "&Insert Ctrl-Alt-Del", "Del", "Send the Ctrl-Alt-Del sequence to the virtual machine", true},
    {"TogglePauseAction", UIActionType_Toggle, "&Pause", "P", "Suspend the execution of the virtual machine", true},
    {"PerformResetAction", UIActionType_Simple, "&Reset", "R", "Reset the virtual machine", true},
    {"PerformShutdownAction", UIActionType_Simple, "ACPI Sh&utdown", "H", "Send the ACPI Power Button press event to the virtual machine", true},
    {"PerformCloseAction", UIActionType_Simple, "&Close...", "Q", "Close the virtual machine", true},
    {"MenuViewAction", UIActionType_Menu, "&View", "", "", false},
    {"ToggleFullscreenModeAction", UIActionType_Toggle, "Switch to &Fullscreen", "F", "Switch between normal and fullscreen mode", true},
    {"ToggleSeamlessModeAction", UIActionType_Toggle, "Switch to Seam&less Mode", "L", "Switch between normal and seamless desktop integration mode", true},
    {"ToggleScaleModeAction", UIActionType_Toggle, "Switch to &Scale Mode", "C", "Switch between normal and scale mode", true},
    {"ToggleGuestAutoresizeAction", UIActionType_Toggle, "Auto-resize &Guest Display", "G", "Automatically resize the guest display when the window is resized (requires Guest Software)", true},
    {"PerformWindowAdjustAction", UIActionType_Simple, "&Adjust Window Size", "A", "Adjust window size and position to best fit the guest display", true},
    {"MenuDevicesAction", UIActionType_Menu, "&Devices", "", "", false},
    {"MenuOpticalDevicesAction", UIActionType_Menu, "&CD/DVD Devices", "", "", true},
    {"MenuFloppyDevicesAction", UIActionType_Menu, "&Floppy Devices", "", "", true},
    {"MenuUSBDevicesAction", UIActionType_Menu, "&USB Devices", "", "", true},
    {"MenuNetworkAdaptersAction", UIActionType_Menu, "", "", "", false},
    {"ShowNetworkAdaptersDialogAction", UIActionType_Simple, "&Network Adapters...", "", "Change the settings of network adapters", true},
    {"MenuSharedFoldersAction", UIActionType_Menu, "", "", "", false},
    {"ShowSharedFoldersDialogAction", UIActionType_Simple, "&Shared Folders...", "", "Create or modify shared folders", true},
    {"ToggleQRDEServerAction", UIActionType_Toggle, "Enable R&emote Display", "", "Enable remote desktop (RDP) connections to this machine", true},
    {"PerformInstallGuestToolsAction", UIActionType_Simple, "&Install Guest Software...", "D", "Mount the Guest Software installation image", true},
    {"MenuDebugAction", UIActionType_Menu, "De&bug", "", "", false},
    {"ShowStatisticsAction", UIActionType_Simple, "&Statistics...", "", "", false},
    {"ShowCommandLineAction", UIActionType_Simple, "&Command Line...", "", "", false},
    {"ToggleLoggingAction", UIActionType_Toggle, "Enable &Logging...", "", "", false},
    {"MenuHelpAction", UIActionType_Menu, "&Help", "", "", false},
    {nullptr, UIActionType_Simple, "", "", "", false},
    {nullptr, UIActionType_Simple, "", "", "", false},
    {nullptr, UIActionType_Simple, "", "", "", false},
    {nullptr, UIActionType_Simple, "", "", "", false},
    {"ShowAboutAction", UIActionType_Simple, "&About Quillstone...", "", "Show a dialog with product information", true},
};
// clang-format on

QString withKey(const QString &strText, const QString &strKey)
{
    // withKey("&Pause", "P") gives "&Pause \tHost+P"; with an empty key the text comes back
    // unchanged.
    return strKey.isEmpty() ? strText : strText + g_szTab + strKey;
}

using ActionsPoolTest = ActionsTest;

TEST_F(ActionsPoolTest, EveryEntryHoldsItsActionWithItsTextsIconAndRole)
{
    int cActions = 0;
    for (int i = 0; i < UIActionIndex_End; ++i)
    {
        // Adds the index to failure messages, without which a failure in the loop would not tell
        // the entry.
        SCOPED_TRACE(i);
        const Entry &entry = g_aEntries[i];
        UIAction *pAction = action(i);
        if (!entry.pszClass)
        {
            // The four reserved help entries must be null, and the rest of the checks would
            // dereference them.
            EXPECT_EQ(pAction, nullptr);
            continue;
        }
        ++cActions;
        // ASSERT rather than EXPECT: the lines below use the pointer.
        ASSERT_NE(pAction, nullptr);
        EXPECT_STREQ(pAction->metaObject()->className(), entry.pszClass);
        EXPECT_EQ(pAction->type(), entry.enmType);
        // Parentage is ownership here: the pool deletes its actions.
        EXPECT_EQ(pAction->parent(), m_pPool);
        EXPECT_EQ(pAction->text(), withKey(entry.pszText, entry.pszKey));
        EXPECT_EQ(pAction->statusTip(), entry.pszStatusTip);
        EXPECT_EQ(!pAction->icon().isNull(), entry.fIcon);
        EXPECT_EQ(pAction->isCheckable(), entry.enmType == UIActionType_Toggle);
        EXPECT_FALSE(pAction->isChecked());
        EXPECT_TRUE(pAction->shortcut().isEmpty()) << "keys reach the actions only through their texts";
        // Quit for Close, About for the About entry, and NoRole for the others. Qt's default would
        // be a guess from the text, which on macOS could move an entry such as "&Settings..." out
        // of its menu.
        const QAction::MenuRole enmRole = i == UIActionIndex_PerformClose ? QAction::QuitRole
            : i == UIActionIndex_ShowAbout                                 ? QAction::AboutRole
                                                                           : QAction::NoRole;
        EXPECT_EQ(pAction->menuRole(), enmRole);
        if (entry.enmType == UIActionType_Menu)
        {
            QIMenu *pMenu = qobject_cast<QIMenu *>(pAction->menu());
            ASSERT_NE(pMenu, nullptr);
            EXPECT_EQ(pMenu->menuAction(), pAction) << "the menu's title is the action's text";
            EXPECT_EQ(pMenu->title(), entry.pszText);
            // True for the USB menu alone, so this also catches a menu that shows tool tips by
            // mistake.
            EXPECT_EQ(pMenu->showToolTips(), i == UIActionIndex_MenuUSBDevices);
            // The menu has no parent that would delete it, so its action has to; the next test
            // checks that.
            EXPECT_EQ(pMenu->parent(), nullptr);
        }
        else
            EXPECT_EQ(pAction->menu(), nullptr);
    }
    // 37 rows less the 4 reserved ones. This catches a row turned to null by mistake, which the
    // loop would accept if the pool were empty there too.
    EXPECT_EQ(cActions, 33);
    // Written out once with a letter and once with a key name, so that an error in withKey()
    // cannot hide itself.
    EXPECT_EQ(text(UIActionIndex_TogglePause), "&Pause \tHost+P");
    EXPECT_EQ(text(UIActionIndex_PerformTypeCAD), "&Insert Ctrl-Alt-Del \tHost+Del");
}

TEST_F(ActionsPoolTest, MenusGoWithTheirActionsAndTogglingKeepsTheTexts)
{
    // A QPointer turns null when its object is deleted, which is how the test sees the menu go.
    QPointer<QMenu> pMenu = action(UIActionIndex_MenuUSBDevices)->menu();
    UIAction *pPause = action(UIActionIndex_TogglePause);
    QSignalSpy toggled(pPause, &QAction::toggled);
    // True comes first because the action starts unchecked: each step is then a real change and
    // emits toggled, two in all.
    for (bool fChecked : {true, false})
    {
        pPause->setChecked(fChecked);
        EXPECT_EQ(pPause->text(), "&Pause \tHost+P");
        EXPECT_EQ(pPause->statusTip(), "Suspend the execution of the virtual machine");
    }
    EXPECT_EQ(toggled.count(), 2);
    /* The pool makes About and Close again with the menus: one of each, no stale entries. */
    m_pPool->createMenus();
    // Still 33 direct children after the second createMenus(): actions left over from the first
    // round would raise the count.
    EXPECT_EQ(m_pPool->findChildren<UIAction *>(QString(), Qt::FindDirectChildrenOnly).size(), 33);
    EXPECT_TRUE(pMenu.isNull()) << "the old menu went with its action";
    pMenu = action(UIActionIndex_MenuUSBDevices)->menu();
    // Destroys the pool's owner and with it the pool, its actions and their menus.
    m_pParent.reset();
    EXPECT_TRUE(pMenu.isNull());
}

/** A kind made directly, to see its icon rules. */
class IconToggle : public UIToggleAction
{
public:
    IconToggle(QObject *pParent, const QString &strIcon, const QString &strIconDisabled)
        : UIToggleAction(pParent, strIcon, strIconDisabled)
    {
    }
    IconToggle(QObject *pParent, const QString &strOn, const QString &strOff, const QString &strOnDisabled,
               const QString &strOffDisabled)
        : UIToggleAction(pParent, strOn, strOff, strOnDisabled, strOffDisabled)
    {
    }
    // No texts are needed, as the tests look just at the icon.
    void retranslateUi() override {}
};
class IconSimple : public UISimpleAction
{
public:
    IconSimple(QObject *pParent, const QString &strIcon, const QString &strIconDisabled)
        : UISimpleAction(pParent, strIcon, strIconDisabled)
    {
    }
    void retranslateUi() override {}
};

TEST_F(ActionsPoolTest, IconsOfTheKinds)
{
    // Lives on the stack and owns the actions made below, so they are deleted at the end of the
    // test.
    QObject parent;
    EXPECT_TRUE((new IconSimple(&parent, QString(), QString()))->icon().isNull());
    // The normal picture decides: with its path empty there is no icon, even though a disabled
    // picture is given.
    EXPECT_TRUE((new IconToggle(&parent, QString(), ":/pause_disabled_16px.png"))->icon().isNull());
    /* Four files: an icon even when a file name is empty. */
    const QIcon fourFiles = (new IconToggle(&parent, ":/scale_on_16px.png", ":/scale_16px.png", "", ""))->icon();
    EXPECT_FALSE(fourFiles.isNull());
    // The checked picture must really load. A QIcon can be non-null and still have nothing to show
    // for a file that does not exist.
    EXPECT_FALSE(fourFiles.pixmap(16, QIcon::Normal, QIcon::On).isNull());
    /* Checked and unchecked show different files; one icon for both with two files. */
    const QIcon scale = action(UIActionIndex_ToggleScaleMode)->icon();
    // Compared as images because QPixmap has no equality operator.
    EXPECT_NE(scale.pixmap(16, QIcon::Normal, QIcon::On).toImage(), scale.pixmap(16, QIcon::Normal, QIcon::Off).toImage());
    const QIcon pause = action(UIActionIndex_TogglePause)->icon();
    // With two files the icon holds nothing special for the checked state, so both requests yield
    // the same picture.
    EXPECT_EQ(pause.pixmap(16, QIcon::Normal, QIcon::On).toImage(), pause.pixmap(16, QIcon::Normal, QIcon::Off).toImage());
    EXPECT_NE(pause.pixmap(16, QIcon::Disabled).toImage(), pause.pixmap(16, QIcon::Normal).toImage());
}

TEST_F(ActionsPoolTest, OnlyAMenuThatShowsToolTipsShowsTheItemsTip)
{
    // False goes first: the expected empty text then cannot be spoiled by a tip left over from the
    // other round.
    for (bool fShow : {false, true})
    {
        QIMenu menu;
        menu.setShowToolTips(fShow);
        menu.addAction("Device")->setToolTip("Vendor and serial number");
        menu.popup(QPoint(10, 10));
        // The item's rectangle is needed next, and the menu has to be laid out and on screen for
        // the tip.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
        const QPoint pos = menu.actionGeometry(menu.actions().first()).center();
        QHelpEvent help(QEvent::ToolTip, pos, menu.mapToGlobal(pos));
        // sendEvent() delivers at once, so the tip can be read on the next line without an event
        // loop.
        QCoreApplication::sendEvent(&menu, &help);
        EXPECT_EQ(QToolTip::text(), fShow ? "Vendor and serial number" : "") << fShow;
        QToolTip::hideText();
    }
}

// Follows a key through both halves: processHotKey() finds the action and posts an event, and the
// delivery of that event triggers the action.
TEST_F(ActionsPoolTest, AHostKeyRunsItsActionFromTheEventLoop)
{
    UIAction *pPause = action(UIActionIndex_TogglePause);
    QSignalSpy triggered(pPause, &QAction::triggered);
    ASSERT_TRUE(m_pPool->processHotKey(QKeySequence("P")));
    EXPECT_EQ(triggered.count(), 0) << "not inside the keyboard processing";
    // Delivers the pool's pending events of this one type, so nothing else that is queued can
    // influence the count.
    QCoreApplication::sendPostedEvents(m_pPool, ActivateActionEvent::kType);
    EXPECT_EQ(triggered.count(), 1) << "one event posted";
    EXPECT_TRUE(pPause->isChecked());

    /* No action carries the key; menus and reserved entries are passed over. */
    EXPECT_FALSE(m_pPool->processHotKey(QKeySequence("Z")));
    // The whole combination is compared: the P inside Ctrl+P does not match the Pause entry.
    EXPECT_FALSE(m_pPool->processHotKey(QKeySequence("Ctrl+P")));
    /* A menu never matches, even when its text carries a key. */
    action(UIActionIndex_MenuView)->setText("&View \tHost+V");
    EXPECT_FALSE(m_pPool->processHotKey(QKeySequence("V")));
    // Delivers whatever the refused keys might have posted. The count staying at 1 shows that they
    // posted nothing.
    QCoreApplication::sendPostedEvents(m_pPool, ActivateActionEvent::kType);
    EXPECT_EQ(triggered.count(), 1);

    /* Disabled or hidden: passed over. */
    for (bool fHide : {false, true})
    {
        // First round: disabled but visible. Second round: enabled but hidden. Each condition is
        // thus tested alone.
        pPause->setEnabled(fHide);
        pPause->setVisible(!fHide);
        EXPECT_FALSE(m_pPool->processHotKey(QKeySequence("P")));
    }
    // Visibility is all that needs restoring, as the second round left the action enabled.
    pPause->setVisible(true);
    EXPECT_TRUE(m_pPool->processHotKey(QKeySequence("P")));
    QCoreApplication::sendPostedEvents(m_pPool, ActivateActionEvent::kType);
    // Checked by the first key press above, so the second one unchecks it.
    EXPECT_FALSE(pPause->isChecked()) << "the key flips a toggle as a click does";

    /* The action is remade before its event runs: neither the old nor the new one runs. */
    EXPECT_TRUE(m_pPool->processHotKey(QKeySequence("Q")));
    m_pPool->createMenus();
    // Can be set up only after createMenus(), when the new Close action exists.
    QSignalSpy newCloseTriggered(action(UIActionIndex_PerformClose), &QAction::triggered);
    QCoreApplication::sendPostedEvents(m_pPool, ActivateActionEvent::kType);
    EXPECT_EQ(newCloseTriggered.count(), 0);

    /* The pool goes before its event runs: the event goes with it. */
    EXPECT_TRUE(m_pPool->processHotKey(QKeySequence("P")));
    m_pParent.reset();
    // Qt drops the pending events of a deleted receiver, so this call must find none for the pool.
    // Passing means getting through it without a crash; pPause is dangling by now and no longer
    // used.
    QCoreApplication::sendPostedEvents();
}

TEST_F(ActionsPoolTest, ALanguageChangeRetranslatesEveryActionAndKeysStillMatch)
{
    QuilTranslator translator;
    // Reads the German texts from the nls directory beside the test program and stops here if the
    // file does not load.
    ASSERT_TRUE(translator.loadFile(QCoreApplication::applicationDirPath() + "/nls/Quillstone_de.qm"));
    UIAction *pPause = action(UIActionIndex_TogglePause);
    QSignalSpy triggered(pPause, &QAction::triggered);
    // Runs the key once with the English texts, so the count stands at 1 before the language
    // changes.
    ASSERT_TRUE(m_pPool->processHotKey(QKeySequence("P")));
    QCoreApplication::sendPostedEvents(m_pPool, ActivateActionEvent::kType);

    QCoreApplication::installTranslator(&translator);
    // Checked through the old pointer and without running the event loop: the action is relabelled
    // in place as part of installTranslator(), and the key part stays as it was.
    EXPECT_EQ(pPause->text(), "&Anhalten \tHost+P");
    EXPECT_EQ(pPause->statusTip(), "Die Ausführung der virtuellen Maschine anhalten");
    EXPECT_EQ(text(UIActionIndex_ShowAbout), "Ü&ber Quillstone...") << "in the message service's context";
    EXPECT_EQ(action(UIActionIndex_MenuUSBDevices)->menu()->title(), "&USB-Geräte") << "menus not shown too";
    // This menu sets its text rather than its title, so it is checked on the action.
    EXPECT_EQ(text(UIActionIndex_MenuHelp), "&Hilfe");
    EXPECT_EQ(text(UIActionIndex_ShowStatistics), "&Statistik...") << "with the debug comment";
    // P still runs the action although no P is left in the word "Anhalten": the match uses the key
    // behind the tab, not the label or its mnemonic.
    EXPECT_TRUE(m_pPool->processHotKey(QKeySequence("P")));
    QCoreApplication::sendPostedEvents(m_pPool, ActivateActionEvent::kType);
    EXPECT_EQ(triggered.count(), 2);

    QCoreApplication::removeTranslator(&translator);
    // Without the translator the source texts return, key included and not doubled, which shows
    // that retranslation starts from the source string.
    EXPECT_EQ(pPause->text(), "&Pause \tHost+P");
    EXPECT_EQ(text(UIActionIndex_ShowAbout), "&About Quillstone...");
}

} // namespace actionspooltest
