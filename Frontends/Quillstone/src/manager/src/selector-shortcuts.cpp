// The manager window's shortcut table.
#include <manager/UISelectorShortcuts.h>

#include <globals/extra-data-keys.h>

#include <memory>

namespace {

// Rows follow the order of the index enumeration, as the constructor uses the row number as the
// key in m_shortcuts. A row added or moved here needs the same change in the enumeration.
constexpr struct
{
    const char *pszName;
    // Null makes the constructor take QKeySequence::HelpContents instead of a fixed key.
    const char *pszKey;
} g_aSelectorShortcutDefaults[UISelectorShortcutIndex_End] = {
    {"VirtualMediaManager", "Ctrl+D"},
    {"ImportAppliance", "Ctrl+I"},
    {"ExportAppliance", "Ctrl+E"},
    {"Preferences", "Ctrl+G"},
    {"Exit", "Ctrl+Q"},
    {"NewVM", "Ctrl+N"},
    {"AddVM", "Ctrl+A"},
    {"SettingsVM", "Ctrl+S"},
    {"CloneVM", "Ctrl+O"},
    {"RemoveVM", "Ctrl+R"},
    {"StartVM", ""},
    {"DiscardVM", "Ctrl+J"},
    {"PauseVM", "Ctrl+P"},
    {"RefreshVM", ""},
    {"ShowVMLog", "Ctrl+L"},
    {"ShowVMInFileManager", ""},
    {"CreateVMAlias", ""},
    {"Help", nullptr}, /* the platform's help key */
    {"Web", ""},
    {"ResetWarnings", ""},
    {"Update", ""},
    {"About", ""},
};

std::unique_ptr<UISelectorShortcuts> &selectorShortcutsInstance()
{
    // Shared by instance() and reload(), and created empty on the first call.
    static std::unique_ptr<UISelectorShortcuts> s_pInstance;
    return s_pInstance;
}

} // namespace

UISelectorShortcuts *UISelectorShortcuts::instance()
{
    std::unique_ptr<UISelectorShortcuts> &pInstance = selectorShortcutsInstance();
    if (!pInstance)
        pInstance.reset(new UISelectorShortcuts);
    return pInstance.get();
}

// The new table is complete before reset() deletes the old one. A pointer taken from instance()
// earlier dangles afterwards, so it must be fetched again.
void UISelectorShortcuts::reload()
{
    selectorShortcutsInstance().reset(new UISelectorShortcuts);
}

UISelectorShortcuts::UISelectorShortcuts()
{
    for (int i = 0; i < UISelectorShortcutIndex_End; ++i)
    {
        const QString strName = QString::fromLatin1(g_aSelectorShortcutDefaults[i].pszName);
        if (g_aSelectorShortcutDefaults[i].pszKey)
            m_shortcuts.insert(i, UIShortcut(strName, QString::fromLatin1(g_aSelectorShortcutDefaults[i].pszKey)));
        else
            m_shortcuts.insert(i, UIShortcut(strName, QKeySequence::HelpContents));
    }
    // Comes last, so that each index already has its default when the stored values are read.
    loadOverrides(QString::fromLatin1(QuilDefs::GUI_SelectorShortcuts), UISelectorShortcutIndex_End);
}
