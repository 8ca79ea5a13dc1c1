// The concrete actions of the VM window, one class per pool entry: the icon files, what is
// particular to the entry (menu role, tool tips of the menu) and the texts. What an action does
// is the machine logic's business. Private to the pool.
#pragma once

#include <runtime/QIMenu.h>
#include <runtime/UIAction.h>
#include <runtime/UIMachineShortcuts.h>

#include <QCoreApplication>

/**
 * Sets the translated text with the entry's host-key combination appended, and the translated
 * status tip unless it is null.
 */
void setMachineActionTexts(QAction *pAction, int iShortcut, const QString &strText, const QString &strStatusTip);

// The pattern of the action classes in this header: the constructor hands the icon files to the
// base class of the kind, then sets the texts through its own retranslateUi(). Q_OBJECT belongs in
// each of them. The pool's test compares metaObject()->className(), which without the macro would
// name the base class, and which would gain a prefix if a class moved into a namespace.
class ShowSettingsDialogAction : public UISimpleAction
{
    Q_OBJECT

public:
    // The paths are the normal and the disabled picture, in that order. For a pool entry the
    // QObject parent is the pool, which therefore deletes the action.
    explicit ShowSettingsDialogAction(QObject *pParent)
        : UISimpleAction(pParent, ":/settings_16px.png", ":/settings_dis_16px.png")
    {
        // Has to be called from this constructor: while the base constructor runs, a virtual call
        // does not reach this override, and the action would stay without texts until the next
        // language change.
        retranslateUi();
    }

protected:
    // Runs at construction and again on a language change, on the same object. It must set the
    // whole text from the source string and never build on the current text, or the key would be
    // appended twice.
    void retranslateUi() override
    {
        // The index selects a row of the shortcut table and is unrelated to the action's index in
        // the pool. With the built-in key S the text becomes "&Settings... \tHost+S". The English
        // literals are also the lookup keys of the translations, so rewording one shows English
        // until the translation files follow.
        setMachineActionTexts(this, UIMachineShortcutIndex_SettingsDialog,
                              QCoreApplication::translate("UIActionsPool", "&Settings..."),
                              QCoreApplication::translate("UIActionsPool", "Manage the virtual machine settings"));
    }
};

class PerformTakeSnapshotAction : public UISimpleAction
{
    Q_OBJECT

public:
    explicit PerformTakeSnapshotAction(QObject *pParent)
        : UISimpleAction(pParent, ":/take_snapshot_16px.png", ":/take_snapshot_dis_16px.png")
    {
        retranslateUi();
    }

protected:
    void retranslateUi() override
    {
        // The letter after the ampersand is the menu mnemonic and independent of the host key: S
        // is the mnemonic here, while the built-in key is T, giving "Take &Snapshot... \tHost+T".
        setMachineActionTexts(this, UIMachineShortcutIndex_TakeSnapshot,
                              QCoreApplication::translate("UIActionsPool", "Take &Snapshot..."),
                              QCoreApplication::translate("UIActionsPool", "Take a snapshot of the virtual machine"));
    }
};

class ShowInformationDialogAction : public UISimpleAction
{
    Q_OBJECT

public:
    // The disabled picture is spelled _disabled_ here but _dis_ in the two classes above. A wrong
    // resource path still compiles and shows up merely as a missing picture.
    explicit ShowInformationDialogAction(QObject *pParent)
        : UISimpleAction(pParent, ":/session_info_16px.png", ":/session_info_disabled_16px.png")
    {
        retranslateUi();
    }

protected:
    void retranslateUi() override
    {
        // Built-in key N, the same letter as the mnemonic inside the word: "Session
        // I&nformation... \tHost+N".
        setMachineActionTexts(this, UIMachineShortcutIndex_InformationDialog,
                              QCoreApplication::translate("UIActionsPool", "Session I&nformation..."),
                              QCoreApplication::translate("UIActionsPool", "Show Session Information Dialog"));
    }
};

// Going by its text, the checked state means that integration is off. The action starts unchecked,
// so code that reacts to toggled(bool) has to read true as "disable".
class ToggleMouseIntegrationAction : public UIToggleAction
{
    Q_OBJECT

public:
    // Four pictures, in the order checked, unchecked, checked and disabled, unchecked and
    // disabled. They are plain strings, so the compiler does not notice two that are swapped.
    explicit ToggleMouseIntegrationAction(QObject *pParent)
        : UIToggleAction(pParent, ":/mouse_can_seamless_on_16px.png", ":/mouse_can_seamless_16px.png",
                         ":/mouse_can_seamless_on_disabled_16px.png", ":/mouse_can_seamless_disabled_16px.png")
    {
        retranslateUi();
    }

protected:
    void retranslateUi() override
    {
        setMachineActionTexts(
            this, UIMachineShortcutIndex_MouseIntegration,
            QCoreApplication::translate("UIActionsPool", "Disable &Mouse Integration"),
            QCoreApplication::translate("UIActionsPool", "Temporarily disable host mouse pointer integration"));
    }
};

class PerformTypeCADAction : public UISimpleAction
{
    Q_OBJECT

public:
    explicit PerformTypeCADAction(QObject *pParent)
        : UISimpleAction(pParent, ":/hostkey_16px.png", ":/hostkey_disabled_16px.png")
    {
        retranslateUi();
    }

protected:
    void retranslateUi() override
    {
        // The built-in key is a key name, not a letter: "&Insert Ctrl-Alt-Del \tHost+Del". The
        // hyphenated part before the tab is plain label text.
        setMachineActionTexts(
            this, UIMachineShortcutIndex_TypeCAD, QCoreApplication::translate("UIActionsPool", "&Insert Ctrl-Alt-Del"),
            QCoreApplication::translate("UIActionsPool", "Send the Ctrl-Alt-Del sequence to the virtual machine"));
    }
};

class TogglePauseAction : public UIToggleAction
{
    Q_OBJECT

public:
    // The constructor with two files: one picture serves checked and unchecked, the second is for
    // the disabled action. The icon therefore does not tell a paused machine from a running one;
    // the check mark does.
    explicit TogglePauseAction(QObject *pParent)
        : UIToggleAction(pParent, ":/pause_16px.png", ":/pause_disabled_16px.png")
    {
        retranslateUi();
    }

protected:
    // Does not look at isChecked(): the text is the same in both states, and toggling needs no
    // retranslation.
    void retranslateUi() override
    {
        setMachineActionTexts(
            this, UIMachineShortcutIndex_Pause, QCoreApplication::translate("UIActionsPool", "&Pause"),
            QCoreApplication::translate("UIActionsPool", "Suspend the execution of the virtual machine"));
    }
};

class PerformResetAction : public UISimpleAction
{
    Q_OBJECT

public:
    explicit PerformResetAction(QObject *pParent)
        : UISimpleAction(pParent, ":/reset_16px.png", ":/reset_disabled_16px.png")
    {
        retranslateUi();
    }

protected:
    void retranslateUi() override
    {
        // Built-in key R: "&Reset \tHost+R".
        setMachineActionTexts(this, UIMachineShortcutIndex_Reset,
                              QCoreApplication::translate("UIActionsPool", "&Reset"),
                              QCoreApplication::translate("UIActionsPool", "Reset the virtual machine"));
    }
};

class PerformShutdownAction : public UISimpleAction
{
    Q_OBJECT

public:
    explicit PerformShutdownAction(QObject *pParent)
        : UISimpleAction(pParent, ":/acpi_16px.png", ":/acpi_disabled_16px.png")
    {
        retranslateUi();
    }

protected:
    void retranslateUi() override
    {
        // Mnemonic U, built-in key H: "ACPI Sh&utdown \tHost+H".
        setMachineActionTexts(this, UIMachineShortcutIndex_Shutdown,
                              QCoreApplication::translate("UIActionsPool", "ACPI Sh&utdown"),
                              QCoreApplication::translate(
                                  "UIActionsPool", "Send the ACPI Power Button press event to the virtual machine"));
    }
};

// The pool's createMenus() deletes this action and makes a new one, as it does with the About
// action. A pointer or connection to it does not survive that call and has to be made again.
class PerformCloseAction : public UISimpleAction
{
    Q_OBJECT

public:
    // The null second path means that there is no picture for the disabled state. The icon is
    // still valid, since the first file is given, and Qt derives a greyed look from it.
    explicit PerformCloseAction(QObject *pParent)
        : UISimpleAction(pParent, ":/exit_16px.png", QString())
    {
        // On macOS, Qt moves an action with this role to the application menu. The role has to be
        // set before the action is put into a menu bar, and the constructor is early enough for
        // that.
        setMenuRole(QAction::QuitRole);
        retranslateUi();
    }

protected:
    void retranslateUi() override
    {
        setMachineActionTexts(this, UIMachineShortcutIndex_Close,
                              QCoreApplication::translate("UIActionsPool", "&Close..."),
                              QCoreApplication::translate("UIActionsPool", "Close the virtual machine"));
    }
};

class ToggleFullscreenModeAction : public UIToggleAction
{
    Q_OBJECT

public:
    explicit ToggleFullscreenModeAction(QObject *pParent)
        : UIToggleAction(pParent, ":/fullscreen_on_16px.png", ":/fullscreen_16px.png",
                         ":/fullscreen_on_disabled_16px.png", ":/fullscreen_disabled_16px.png")
    {
        // Fills in the texts once the base class has set up the kind and the four pictures.
        retranslateUi();
    }

protected:
    void retranslateUi() override
    {
        // One text for both directions: unchecking the same action leads back to the normal mode,
        // which is why the status tip speaks of switching between the two. Built-in key F.
        setMachineActionTexts(
            this, UIMachineShortcutIndex_FullscreenMode,
            QCoreApplication::translate("UIActionsPool", "Switch to &Fullscreen"),
            QCoreApplication::translate("UIActionsPool", "Switch between normal and fullscreen mode"));
    }
};

class ToggleSeamlessModeAction : public UIToggleAction
{
    Q_OBJECT

public:
    explicit ToggleSeamlessModeAction(QObject *pParent)
        : UIToggleAction(pParent, ":/seamless_on_16px.png", ":/seamless_16px.png", ":/seamless_on_disabled_16px.png",
                         ":/seamless_disabled_16px.png")
    {
        retranslateUi();
    }

protected:
    void retranslateUi() override
    {
        // The mnemonic sits inside the word, "Seam&less", and the built-in host key is the same
        // letter, L.
        setMachineActionTexts(this, UIMachineShortcutIndex_SeamlessMode,
                              QCoreApplication::translate("UIActionsPool", "Switch to Seam&less Mode"),
                              QCoreApplication::translate(
                                  "UIActionsPool", "Switch between normal and seamless desktop integration mode"));
    }
};

class ToggleScaleModeAction : public UIToggleAction
{
    Q_OBJECT

public:
    explicit ToggleScaleModeAction(QObject *pParent)
        : UIToggleAction(pParent, ":/scale_on_16px.png", ":/scale_16px.png", ":/scale_on_disabled_16px.png",
                         ":/scale_disabled_16px.png")
    {
        retranslateUi();
    }

protected:
    void retranslateUi() override
    {
        // Built-in key C rather than the mnemonic S: in the shortcut table S is already the
        // settings dialog's key, and the non-empty built-in keys are all different.
        setMachineActionTexts(this, UIMachineShortcutIndex_ScaleMode,
                              QCoreApplication::translate("UIActionsPool", "Switch to &Scale Mode"),
                              QCoreApplication::translate("UIActionsPool", "Switch between normal and scale mode"));
    }
};

class ToggleGuestAutoresizeAction : public UIToggleAction
{
    Q_OBJECT

public:
    // In these file names the first "_on" is part of the picture's name and the second marks the
    // checked state, so auto_resize_on_16px.png is the unchecked picture.
    explicit ToggleGuestAutoresizeAction(QObject *pParent)
        : UIToggleAction(pParent, ":/auto_resize_on_on_16px.png", ":/auto_resize_on_16px.png",
                         ":/auto_resize_on_on_disabled_16px.png", ":/auto_resize_on_disabled_16px.png")
    {
        retranslateUi();
    }

protected:
    void retranslateUi() override
    {
        // Built-in key G. The text names a setting that stays on while checked, unlike the
        // one-time "&Adjust Window Size" below.
        setMachineActionTexts(
            this, UIMachineShortcutIndex_GuestAutoresize,
            QCoreApplication::translate("UIActionsPool", "Auto-resize &Guest Display"),
            QCoreApplication::translate(
                "UIActionsPool",
                "Automatically resize the guest display when the window is resized (requires Guest Software)"));
    }
};

class PerformWindowAdjustAction : public UISimpleAction
{
    Q_OBJECT

public:
    explicit PerformWindowAdjustAction(QObject *pParent)
        : UISimpleAction(pParent, ":/adjust_win_size_16px.png", ":/adjust_win_size_disabled_16px.png")
    {
        retranslateUi();
    }

protected:
    void retranslateUi() override
    {
        // Built-in key A: "&Adjust Window Size \tHost+A".
        setMachineActionTexts(this, UIMachineShortcutIndex_WindowAdjust,
                              QCoreApplication::translate("UIActionsPool", "&Adjust Window Size"),
                              QCoreApplication::translate(
                                  "UIActionsPool", "Adjust window size and position to best fit the guest display"));
    }
};

// The entry of the Devices menu. MenuNetworkAdaptersAction below is a separate pool entry with a
// menu of its own, so a change to one does not reach the other.
class ShowNetworkAdaptersDialogAction : public UISimpleAction
{
    Q_OBJECT

public:
    explicit ShowNetworkAdaptersDialogAction(QObject *pParent)
        : UISimpleAction(pParent, ":/nw_16px.png", ":/nw_disabled_16px.png")
    {
        retranslateUi();
    }

protected:
    void retranslateUi() override
    {
        // The built-in key of this row is empty, so the text stays "&Network Adapters..." with no
        // tab and no host part. The index is passed all the same, since a user's override can give
        // the row a key.
        setMachineActionTexts(this, UIMachineShortcutIndex_NetworkAdaptersDialog,
                              QCoreApplication::translate("UIActionsPool", "&Network Adapters..."),
                              QCoreApplication::translate("UIActionsPool", "Change the settings of network adapters"));
    }
};

class ShowSharedFoldersDialogAction : public UISimpleAction
{
    Q_OBJECT

public:
    explicit ShowSharedFoldersDialogAction(QObject *pParent)
        : UISimpleAction(pParent, ":/shared_folder_16px.png", ":/shared_folder_disabled_16px.png")
    {
        retranslateUi();
    }

protected:
    void retranslateUi() override
    {
        // No built-in key here either: the text is just "&Shared Folders...".
        setMachineActionTexts(this, UIMachineShortcutIndex_SharedFoldersDialog,
                              QCoreApplication::translate("UIActionsPool", "&Shared Folders..."),
                              QCoreApplication::translate("UIActionsPool", "Create or modify shared folders"));
    }
};

class ToggleQRDEServerAction : public UIToggleAction
{
    Q_OBJECT

public:
    // Checked pictures first, as in the other classes with four files.
    explicit ToggleQRDEServerAction(QObject *pParent)
        : UIToggleAction(pParent, ":/qrdp_on_16px.png", ":/qrdp_16px.png", ":/qrdp_on_disabled_16px.png",
                         ":/qrdp_disabled_16px.png")
    {
        retranslateUi();
    }

protected:
    void retranslateUi() override
    {
        // The class is spelled QRDE, the shortcut index QRDP and the icon files qrdp. A search for
        // one spelling misses the others.
        setMachineActionTexts(
            this, UIMachineShortcutIndex_QRDPServer,
            QCoreApplication::translate("UIActionsPool", "Enable R&emote Display"),
            QCoreApplication::translate("UIActionsPool", "Enable remote desktop (RDP) connections to this machine"));
    }
};

class PerformInstallGuestToolsAction : public UISimpleAction
{
    Q_OBJECT

public:
    explicit PerformInstallGuestToolsAction(QObject *pParent)
        : UISimpleAction(pParent, ":/guesttools_16px.png", ":/guesttools_disabled_16px.png")
    {
        retranslateUi();
    }

protected:
    void retranslateUi() override
    {
        // One entry under three names: guest tools in the class and the icon files, GuestAdditions
        // in the shortcut index, Guest Software in the text. Built-in key D.
        setMachineActionTexts(
            this, UIMachineShortcutIndex_InstallGuestAdditions,
            QCoreApplication::translate("UIActionsPool", "&Install Guest Software..."),
            QCoreApplication::translate("UIActionsPool", "Mount the Guest Software installation image"));
    }
};

class ShowStatisticsAction : public UISimpleAction
{
    Q_OBJECT

public:
    // Two null paths leave the icon null, as for the other two debug entries below.
    explicit ShowStatisticsAction(QObject *pParent)
        : UISimpleAction(pParent, QString(), QString())
    {
        retranslateUi();
    }

protected:
    void retranslateUi() override
    {
        // The third argument of translate() is part of the lookup: without "debug action" the
        // entry in the translation file would not be found. The null status tip leaves the action
        // without one.
        setMachineActionTexts(this, UIMachineShortcutIndex_StatisticWindow,
                              QCoreApplication::translate("UIActionsPool", "&Statistics...", "debug action"),
                              QString());
    }
};

class ShowCommandLineAction : public UISimpleAction
{
    Q_OBJECT

public:
    explicit ShowCommandLineAction(QObject *pParent)
        : UISimpleAction(pParent, QString(), QString())
    {
        retranslateUi();
    }

protected:
    void retranslateUi() override
    {
        // Looked up with the same "debug action" comment as the statistics entry. The built-in key
        // is empty, so the menu shows the bare text.
        setMachineActionTexts(this, UIMachineShortcutIndex_CommandLineWindow,
                              QCoreApplication::translate("UIActionsPool", "&Command Line...", "debug action"),
                              QString());
    }
};

class ToggleLoggingAction : public UIToggleAction
{
    Q_OBJECT

public:
    // A toggle with neither picture: its state is visible in the check mark alone.
    explicit ToggleLoggingAction(QObject *pParent)
        : UIToggleAction(pParent, QString(), QString())
    {
        retranslateUi();
    }

protected:
    void retranslateUi() override
    {
        setMachineActionTexts(this, UIMachineShortcutIndex_Logging,
                              QCoreApplication::translate("UIActionsPool", "Enable &Logging...", "debug action"),
                              QString());
    }
};

class ShowAboutAction : public UISimpleAction
{
    Q_OBJECT

public:
    explicit ShowAboutAction(QObject *pParent)
        : UISimpleAction(pParent, ":/about_16px.png", QString())
    {
        // The counterpart of QuitRole above: on macOS, Qt takes the About entry from this role, so
        // it too is set before the action reaches a menu bar.
        setMenuRole(QAction::AboutRole);
        retranslateUi();
    }

protected:
    void retranslateUi() override
    {
        // These two texts live in the "QuilProblemReporter" context, not in "UIActionsPool" like
        // the rest. Changing the context would lose their translations.
        setMachineActionTexts(
            this, UIMachineShortcutIndex_About,
            QCoreApplication::translate("QuilProblemReporter", "&About Quillstone..."),
            QCoreApplication::translate("QuilProblemReporter", "Show a dialog with product information"));
    }
};

// A menu entry is an action that comes with its own QIMenu, empty at first. The main menu code
// puts the items in when a menu or bar is first built from the pool.
class MenuMachineAction : public UIMenuAction
{
    Q_OBJECT

public:
    explicit MenuMachineAction(QObject *pParent)
        : UIMenuAction(pParent, QString(), QString())
    {
        retranslateUi();
    }

protected:
    // The menu's menuAction() is this very action, so setting the title also sets the action's
    // text. Menus get no host key and no status tip.
    void retranslateUi() override { menu()->setTitle(QCoreApplication::translate("UIActionsPool", "&Machine")); }
};

class MenuMouseIntegrationAction : public UIMenuAction
{
    Q_OBJECT

public:
    // No call to retranslateUi() here, since the override sets nothing.
    explicit MenuMouseIntegrationAction(QObject *pParent)
        : UIMenuAction(pParent, QString(), QString())
    {
    }

protected:
    /** An indicator's context menu: no title. */
    void retranslateUi() override {}
};

class MenuViewAction : public UIMenuAction
{
    Q_OBJECT

public:
    explicit MenuViewAction(QObject *pParent)
        : UIMenuAction(pParent, QString(), QString())
    {
        retranslateUi();
    }

protected:
    // Shown in the bar between Machine and Devices; the order comes from prepareMachineMenus(),
    // not from this header.
    void retranslateUi() override { menu()->setTitle(QCoreApplication::translate("UIActionsPool", "&View")); }
};

class MenuDevicesAction : public UIMenuAction
{
    Q_OBJECT

public:
    explicit MenuDevicesAction(QObject *pParent)
        : UIMenuAction(pParent, QString(), QString())
    {
        retranslateUi();
    }

protected:
    void retranslateUi() override { menu()->setTitle(QCoreApplication::translate("UIActionsPool", "&Devices")); }
};

class MenuOpticalDevicesAction : public UIMenuAction
{
    Q_OBJECT

public:
    // Has pictures because it is shown as a submenu of Devices, not as a title in the bar; the
    // same holds for the floppy and USB menus.
    explicit MenuOpticalDevicesAction(QObject *pParent)
        : UIMenuAction(pParent, ":/cd_16px.png", ":/cd_disabled_16px.png")
    {
        retranslateUi();
    }

protected:
    void retranslateUi() override { menu()->setTitle(QCoreApplication::translate("UIActionsPool", "&CD/DVD Devices")); }
};

class MenuFloppyDevicesAction : public UIMenuAction
{
    Q_OBJECT

public:
    explicit MenuFloppyDevicesAction(QObject *pParent)
        : UIMenuAction(pParent, ":/fd_16px.png", ":/fd_disabled_16px.png")
    {
        retranslateUi();
    }

protected:
    void retranslateUi() override { menu()->setTitle(QCoreApplication::translate("UIActionsPool", "&Floppy Devices")); }
};

// A submenu of Devices, and the one menu of the pool that shows the tool tips of its items.
class MenuUSBDevicesAction : public UIMenuAction
{
    Q_OBJECT

public:
    explicit MenuUSBDevicesAction(QObject *pParent)
        : UIMenuAction(pParent, ":/usb_16px.png", ":/usb_disabled_16px.png")
    {
        // Off unless requested: without this call a help event over an item shows nothing, even if
        // the item has a tool tip. The setter belongs to QIMenu, hence qiMenu() instead of menu().
        qiMenu()->setShowToolTips(true);
        retranslateUi();
    }

protected:
    void retranslateUi() override { menu()->setTitle(QCoreApplication::translate("UIActionsPool", "&USB Devices")); }
};

class MenuNetworkAdaptersAction : public UIMenuAction
{
    Q_OBJECT

public:
    // Two null paths and no title: the action stays without icon and text.
    explicit MenuNetworkAdaptersAction(QObject *pParent)
        : UIMenuAction(pParent, QString(), QString())
    {
    }

protected:
    /** An indicator's context menu: no title. */
    void retranslateUi() override {}
};

class MenuSharedFoldersAction : public UIMenuAction
{
    Q_OBJECT

public:
    // As with the network adapters, the matching dialog entry is a separate action in the Devices
    // menu.
    explicit MenuSharedFoldersAction(QObject *pParent)
        : UIMenuAction(pParent, QString(), QString())
    {
    }

protected:
    /** An indicator's context menu: no title. */
    void retranslateUi() override {}
};

class MenuDebugAction : public UIMenuAction
{
    Q_OBJECT

public:
    explicit MenuDebugAction(QObject *pParent)
        : UIMenuAction(pParent, QString(), QString())
    {
        retranslateUi();
    }

protected:
    // Reaches the main menu only if its type bit is requested and the debugger is enabled.
    void retranslateUi() override { menu()->setTitle(QCoreApplication::translate("UIActionsPool", "De&bug")); }
};

class MenuHelpAction : public UIMenuAction
{
    Q_OBJECT

public:
    explicit MenuHelpAction(QObject *pParent)
        : UIMenuAction(pParent, QString(), QString())
    {
        retranslateUi();
    }

protected:
    // Sets the action's text directly. As this action is the menu's menuAction(), the effect
    // equals that of menu()->setTitle() in the classes above.
    void retranslateUi() override { setText(QCoreApplication::translate("UIActionsPool", "&Help")); }
};
