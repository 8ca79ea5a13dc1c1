// UIMachineShortcuts: the VM window's host-key combinations, 28 named keys with built-in
// defaults that the global extra-data key "GUI/Input/MachineShortcuts" overrides
// ("Name=Key,Name=Key", names without regard to case, "None" or nothing for no key). The
// actions put the keys into their menu texts; the table itself never touches an action.
#pragma once

#include <globals/UIShortcut.h>

#include <QHash>

enum UIMachineShortcutIndex : int32_t
{
    UIMachineShortcutIndex_SettingsDialog = 0,
    UIMachineShortcutIndex_TakeSnapshot = 1,
    UIMachineShortcutIndex_InformationDialog = 2,
    UIMachineShortcutIndex_MouseIntegration = 3,
    UIMachineShortcutIndex_TypeCAD = 4,
    UIMachineShortcutIndex_TypeCABS = 5,
    UIMachineShortcutIndex_Pause = 6,
    UIMachineShortcutIndex_Reset = 7,
    UIMachineShortcutIndex_Shutdown = 8,
    UIMachineShortcutIndex_Close = 9,
    UIMachineShortcutIndex_FullscreenMode = 10,
    UIMachineShortcutIndex_SeamlessMode = 11,
    UIMachineShortcutIndex_ScaleMode = 12,
    UIMachineShortcutIndex_GuestAutoresize = 13,
    UIMachineShortcutIndex_WindowAdjust = 14,
    UIMachineShortcutIndex_NetworkAdaptersDialog = 15,
    UIMachineShortcutIndex_SharedFoldersDialog = 16,
    UIMachineShortcutIndex_QRDPServer = 17,
    UIMachineShortcutIndex_InstallGuestAdditions = 18,
    UIMachineShortcutIndex_StatisticWindow = 19,
    UIMachineShortcutIndex_CommandLineWindow = 20,
    UIMachineShortcutIndex_Logging = 21,
    UIMachineShortcutIndex_Help = 22,
    UIMachineShortcutIndex_Web = 23,
    UIMachineShortcutIndex_ResetWarnings = 24,
    UIMachineShortcutIndex_Update = 25,
    UIMachineShortcutIndex_About = 26,
    UIMachineShortcutIndex_PopupMenu = 27,
    UIMachineShortcutIndex_End = 28,
};

class UIMachineShortcuts
{
public:
    /** The table, built with the overrides on the first call (GUI thread only); never destroyed. */
    static UIMachineShortcuts *instance();
    /**
     * Builds the table again from the defaults and the overrides stored now. The program reads
     * the overrides once per process and never calls it; tests do, between override lists.
     */
    static void reload();

    /** The current key text of the entry; null for an index the table does not hold. */
    QString shortcut(int iIndex) const { return m_shortcuts.value(iIndex).sequence(); }
    QKeySequence keySequence(int iIndex) const { return QKeySequence(shortcut(iIndex)); }

private:
    UIMachineShortcuts();

    QHash<int, UIShortcut> m_shortcuts;
};
