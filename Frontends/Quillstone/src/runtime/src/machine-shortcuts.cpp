// The VM window's shortcut table: the built-in keys and the user's overrides from the global
// extra data, read once per process.
#include <runtime/UIMachineShortcuts.h>

#include <globals/QuilGlobal.h>
#include <globals/extra-data-keys.h>

#include <memory>

namespace {

/** Names and built-in keys in table order. */
constexpr struct
{
    // Row i belongs to index i of the enum, so a new index needs its row at the same place. A
    // surplus row does not compile, but a missing one leaves null pointers at the end.
    const char *pszName;
    // Empty when the entry has no built-in key.
    const char *pszKey;
} g_aMachineShortcutDefaults[UIMachineShortcutIndex_End] = {
    {"SettingsDialog", "S"},
    {"TakeSnapshot", "T"},
    {"InformationDialog", "N"},
    {"MouseIntegration", "I"},
    {"TypeCAD", "Del"},
    {"TypeCABS", "Backspace"},
    {"Pause", "P"},
    {"Reset", "R"},
    {"Shutdown", "H"},
    {"Close", "Q"},
    {"FullscreenMode", "F"},
    {"SeamlessMode", "L"},
    {"ScaleMode", "C"},
    {"GuestAutoresize", "G"},
    {"WindowAdjust", "A"},
    {"NetworkAdaptersDialog", ""},
    {"SharedFoldersDialog", ""},
    {"QRDPServer", ""},
    {"InstallGuestAdditions", "D"},
    {"StatisticWindow", ""},
    {"CommandLineWindow", ""},
    {"Logging", ""},
    {"Help", ""},
    {"Web", ""},
    {"ResetWarnings", ""},
    {"Update", ""},
    {"About", ""},
    {"PopupMenu", "Home"},
};

std::unique_ptr<UIMachineShortcuts> &machineShortcutsInstance()
{
    // Local to the function, so it is constructed at the first call rather than during static
    // initialization.
    static std::unique_ptr<UIMachineShortcuts> s_pInstance;
    return s_pInstance;
}

} // namespace

UIMachineShortcuts *UIMachineShortcuts::instance()
{
    std::unique_ptr<UIMachineShortcuts> &pInstance = machineShortcutsInstance();
    if (!pInstance)
        pInstance.reset(new UIMachineShortcuts);
    return pInstance.get();
}

void UIMachineShortcuts::reload()
{
    // The new table is complete before the old one is deleted. Pointers obtained earlier from
    // instance() are invalid afterwards and must be fetched again.
    machineShortcutsInstance().reset(new UIMachineShortcuts);
}

UIMachineShortcuts::UIMachineShortcuts()
{
    for (int i = 0; i < UIMachineShortcutIndex_End; ++i)
        m_shortcuts.insert(i, UIShortcut(QString::fromLatin1(g_aMachineShortcutDefaults[i].pszName),
                                         QString::fromLatin1(g_aMachineShortcutDefaults[i].pszKey)));
    // Comes after the loop, so that the overrides meet a table in which each index already has its
    // name and built-in key.
    loadShortcutOverrides(m_shortcuts, QString::fromLatin1(QuilDefs::GUI_MachineShortcuts), UIMachineShortcutIndex_End);
}
