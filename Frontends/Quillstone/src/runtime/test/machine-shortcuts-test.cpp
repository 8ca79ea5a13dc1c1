// The machine shortcut table: built-in keys, the override list of the global extra data as
// the menu texts and the host-key combinations see it, and the record it keeps.
#include "actions-test.h"

#include <runtime/ActivateActionEvent.h>

#include <QCoreApplication>
#include <QKeySequence>
#include <QSignalSpy>

namespace machineshortcutstest {

using MachineShortcutsTest = ActionsTest;

// Each row builds its own table and pool, so no override carries over to the next row. Names and
// the word "none" match in any case, and an empty value leaves an entry without a key. A name
// followed by a space, an entry without "=" and an unknown name change nothing. Of two entries for
// one name the last wins: "Pause=X,Pause=K" shows Host+K.
TEST_F(MachineShortcutsTest, OverridesReachTheTextsAndTheKeys)
{
    struct Row
    {
        const char16_t *pszOverrides;
        const char *pszSettingsText; ///< the settings action's text
        const char *pszPauseText;
        // Whether plain P still runs an action. It turns false as soon as Pause loses P, be it to
        // another key or to none.
        bool fPKeyMatches;
    } const aRows[] = {
        {u"", "&Settings... \tHost+S", "&Pause \tHost+P", true},
        {u"SettingsDialog=F8,Pause=None", "&Settings... \tHost+F8", "&Pause", false},
        {u"settingsdialog=X,Pause=none", "&Settings... \tHost+X", "&Pause", false},
        {u"SettingsDialog=", "&Settings...", "&Pause \tHost+P", true},
        {u"SettingsDialog = F8", "&Settings... \tHost+S", "&Pause \tHost+P", true},
        {u"SettingsDialog,Unknown=Y,Pause=X,Pause=K", "&Settings... \tHost+S", "&Pause \tHost+K", false},
    };
    for (const Row &row : aRows)
    {
        SCOPED_TRACE(QString::fromUtf16(row.pszOverrides).toStdString());
        makePool(row.pszOverrides);
        EXPECT_EQ(text(UIActionIndex_ShowSettingsDialog), row.pszSettingsText);
        EXPECT_EQ(text(UIActionIndex_TogglePause), row.pszPauseText);
        EXPECT_EQ(m_pPool->processHotKey(QKeySequence("P")), row.fPKeyMatches);
        EXPECT_EQ(text(UIActionIndex_PerformReset), "&Reset \tHost+R") << "the others keep their keys";
        // A matched key only posts the activation to the pool. It is delivered here because the
        // next makePool() deletes this pool, and Qt drops the pending events of a deleted object.
        QCoreApplication::sendPostedEvents(m_pPool, ActivateActionEvent::kType);
    }
    /* An entry without a built-in key gets one. */
    makePool(u"NetworkAdaptersDialog=W");
    EXPECT_EQ(text(UIActionIndex_ShowNetworkAdaptersDialog), "&Network Adapters... \tHost+W");
    // The spy has to watch the action of the newest pool, since makePool() deleted the earlier
    // actions.
    QSignalSpy triggered(action(UIActionIndex_ShowNetworkAdaptersDialog), &QAction::triggered);
    EXPECT_TRUE(m_pPool->processHotKey(QKeySequence("W")));
    QCoreApplication::sendPostedEvents(m_pPool, ActivateActionEvent::kType);
    EXPECT_EQ(triggered.count(), 1);
}

// Nothing rejects a doubled key: both texts show it, and processHotKey() picks one enabled action
// per press.
TEST_F(MachineShortcutsTest, TwoEntriesWithOneKeyBothShowItAndTheLowerIndexRuns)
{
    makePool(u"Reset=K,About=K");
    EXPECT_EQ(text(UIActionIndex_PerformReset), "&Reset \tHost+K");
    EXPECT_EQ(text(UIActionIndex_ShowAbout), "&About Quillstone... \tHost+K");
    QSignalSpy reset(action(UIActionIndex_PerformReset), &QAction::triggered);
    QSignalSpy about(action(UIActionIndex_ShowAbout), &QAction::triggered);
    EXPECT_TRUE(m_pPool->processHotKey(QKeySequence("K")));
    QCoreApplication::sendPostedEvents(m_pPool, ActivateActionEvent::kType);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(about.count(), 0);
    /* The lower one disabled: the search goes on to the next. */
    action(UIActionIndex_PerformReset)->setEnabled(false);
    EXPECT_TRUE(m_pPool->processHotKey(QKeySequence("K")));
    QCoreApplication::sendPostedEvents(m_pPool, ActivateActionEvent::kType);
    // The count is 1 for both presses together, so the first press did not reach this action and
    // the second did.
    EXPECT_EQ(about.count(), 1);
}

TEST_F(MachineShortcutsTest, EntriesNoActionReadsAreBuiltAndOverridable)
{
    UIMachineShortcuts *pTable = UIMachineShortcuts::instance();
    EXPECT_EQ(pTable->shortcut(UIMachineShortcutIndex_TypeCABS), "Backspace");
    EXPECT_EQ(pTable->shortcut(UIMachineShortcutIndex_PopupMenu), "Home");
    EXPECT_EQ(pTable->keySequence(UIMachineShortcutIndex_PopupMenu), QKeySequence(Qt::Key_Home));
    EXPECT_EQ(pTable->shortcut(UIMachineShortcutIndex_Help), "");
    // QString compares null and empty as equal, so only isNull() tells an entry without a key
    // (empty) from an index without an entry (null).
    EXPECT_FALSE(pTable->shortcut(UIMachineShortcutIndex_Help).isNull());
    EXPECT_TRUE(pTable->shortcut(UIMachineShortcutIndex_End).isNull()) << "no such entry";
    makePool(u"TypeCABS=F12,popupmenu=End,Help=F1");
    // makePool() reloads the table, so the instance is fetched again instead of using the pointer
    // from before.
    pTable = UIMachineShortcuts::instance();
    EXPECT_EQ(pTable->shortcut(UIMachineShortcutIndex_TypeCABS), "F12");
    EXPECT_EQ(pTable->keySequence(UIMachineShortcutIndex_PopupMenu), QKeySequence(Qt::Key_End));
    EXPECT_EQ(pTable->shortcut(UIMachineShortcutIndex_Help), "F1");
    // The table accepts F1 for Help, but a key matches only through an action of the pool.
    EXPECT_FALSE(m_pPool->processHotKey(QKeySequence("F1"))) << "no help action in the pool";
}

TEST(ShortcutRecordTest, MadeFromAKeyTextOrAStandardKey)
{
    const UIShortcut none;
    EXPECT_TRUE(none.name().isNull());
    EXPECT_TRUE(none.sequence().isNull());
    UIShortcut settings("SettingsDialog", "S");
    // Only the current sequence changes; the default stays S, as checked below.
    settings.setSequence("F8");
    EXPECT_EQ(settings.name(), "SettingsDialog");
    EXPECT_EQ(settings.defaultSequence(), "S");
    EXPECT_EQ(settings.sequence(), "F8");
    const UIShortcut copy("Copy", QKeySequence::Copy);
    EXPECT_EQ(copy.sequence(), "Ctrl+C") << "in portable form";
    EXPECT_EQ(copy.defaultSequence(), "Ctrl+C");
}

} // namespace machineshortcutstest
