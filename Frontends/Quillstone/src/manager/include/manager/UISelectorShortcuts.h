// UISelectorShortcuts: the manager window's keyboard shortcuts, 22 named rows with built-in
// keys that the global extra-data key "GUI/Input/SelectorShortcuts" overrides. The window takes
// each action's key from here whenever it sets one, so no key is kept anywhere else.
#pragma once

#include <globals/UIShortcut.h>

#include <QHash>

enum UISelectorShortcutIndex : int
{
    UISelectorShortcutIndex_VirtualMediaManager = 0,
    UISelectorShortcutIndex_ImportAppliance,
    UISelectorShortcutIndex_ExportAppliance,
    UISelectorShortcutIndex_Preferences,
    UISelectorShortcutIndex_Exit,
    UISelectorShortcutIndex_NewVM,
    UISelectorShortcutIndex_AddVM,
    UISelectorShortcutIndex_SettingsVM,
    UISelectorShortcutIndex_CloneVM,
    UISelectorShortcutIndex_RemoveVM,
    UISelectorShortcutIndex_StartVM,
    UISelectorShortcutIndex_DiscardVM,
    UISelectorShortcutIndex_PauseVM,
    UISelectorShortcutIndex_RefreshVM,
    UISelectorShortcutIndex_ShowVMLog,
    UISelectorShortcutIndex_ShowVMInFileManager,
    UISelectorShortcutIndex_CreateVMAlias,
    UISelectorShortcutIndex_Help,
    UISelectorShortcutIndex_Web,
    UISelectorShortcutIndex_ResetWarnings,
    UISelectorShortcutIndex_Update,
    UISelectorShortcutIndex_About,
    UISelectorShortcutIndex_End
};

class UISelectorShortcuts
{
public:
    /** The table, built with the overrides stored at the first call (GUI thread only). */
    static UISelectorShortcuts *instance();
    /** Builds the table again; the program never does, tests do between override lists. */
    static void reload();

    /** The row's current key; an empty sequence for a row the table does not hold. */
    QKeySequence shortcut(int iRow) const { return QKeySequence(m_shortcuts.value(iRow).sequence()); }
    /** Applies the overrides stored under the key to rows 0 to cRows - 1. */
    void loadOverrides(const QString &strKey, int cRows) { loadShortcutOverrides(m_shortcuts, strKey, cRows); }

private:
    UISelectorShortcuts();

    QHash<int, UIShortcut> m_shortcuts;
};
