// The General page: the three extra-data keys as they load, what each dialog type writes, the
// description's null string, the tool bar boxes and the 64-bit warning.
#include "machine-test.h"

#include <settings/machine/UIMachineSettingsGeneral.h>

#include <widgets/QuilFilePathSelectorWidget.h>
#include <widgets/QuilOSTypeSelectorWidget.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace generalpagetest {

using namespace machinetest;
using GeneralRun = PageRun<UIMachineSettingsGeneral>;

// Runs the page against a test machine that holds both ordinary properties and a map of extra
// data, then checks the loaded boxes, the calls made by a save or the validation warning.
// Properties and keys must be in place before the run is constructed, since the page loads at that
// point. One edit is enough for a save to write the whole set that the dialog type allows, apart
// from the snapshot folder, which needs a change of its own.
class GeneralPageTest : public MachineSettingsTest
{
};

// One set of raw key values and the state of the three boxes expected from them.
struct KeysCase
{
    const char16_t *pszMedia, *pszToolBar, *pszAlignment; ///< null: the key is missing
    bool fMedia, fToolBar, fTop;
};

// The comparison is exact and case-sensitive, and anything else falls back to the default. Thus
// "NO", an empty string and a missing key all leave the first two boxes checked, and "Top" does
// not count as top.
TEST_F(GeneralPageTest, OnlyTheExactNoUnchecksAndOnlyTopAlignsAtTheTop)
{
    const KeysCase aCases[] = {
        {nullptr, nullptr, nullptr, true, true, false},
        {u"No", u"NO", u"Top", true, true, false},
        {u"no", u"no", u"top", false, false, true},
        {u"yes", u"", u"bottom", true, true, false},
    };
    for (const KeysCase &c : aCases)
    {
        // A key left from the previous case would make a missing one look present.
        m_pMachine->extraData.clear();
        const std::pair<const char16_t *, const char16_t *> aKeys[] = {{u"GUI/SaveMountedAtRuntime", c.pszMedia},
                                                                      {u"GUI/ShowMiniToolBar", c.pszToolBar},
                                                                      {u"GUI/MiniToolBarAlignment", c.pszAlignment}};
        // A null entry is skipped, so its key stays missing, whereas the empty string of the last
        // case is stored as a value.
        for (const auto &key : aKeys)
            if (key.second)
                m_pMachine->extraData[key.first] = key.second;
        GeneralRun run(carrier(), SettingsDialogType_Offline);
        SCOPED_TRACE(testing::Message() << "media " << (c.pszMedia ? "set" : "missing"));
        EXPECT_EQ(run.widget<QCheckBox>("mCbSaveMounted")->isChecked(), c.fMedia);
        EXPECT_EQ(run.widget<QCheckBox>("mCbShowToolBar")->isChecked(), c.fToolBar);
        EXPECT_EQ(run.widget<QCheckBox>("mCbToolBarAlignment")->isChecked(), c.fTop);
    }
}

// One dialog type with the folder to enter, if any, and the exact calls expected in order.
struct TypeCase
{
    SettingsDialogType type;
    bool fNameEnabled;
    const char *pszSnapshotFolder; ///< null: the folder is left as it was
    QStringList calls;
};

TEST_F(GeneralPageTest, EachDialogTypeWritesWhatItMayChangeInTheOrderOfTheTable)
{
    // These five calls come first for each dialog type. The media and alignment keys are written
    // although the test does not touch them, and the empty description goes out as a null string.
    // Offline then adds the OS type, the folder if it changed, and the name last, which makes
    // eight calls at most.
    const QStringList common = {"SetClipboardMode(3)", "SetExtraData(GUI/SaveMountedAtRuntime,yes)",
                                "SetExtraData(GUI/ShowMiniToolBar,no)", "SetExtraData(GUI/MiniToolBarAlignment,bottom)",
                                "SetDescription(<null>)"};
    const TypeCase aCases[] = {
        // The folder is written only when it was changed (a machine with snapshots refuses any write).
        {SettingsDialogType_Offline, true, nullptr, common + QStringList{"SetOSTypeId(Linux26)", "SetName(Beta)"}},
        {SettingsDialogType_Offline, true, "/machines/Alpha/Snaps",
         common + QStringList{"SetOSTypeId(Linux26)", "SetSnapshotFolder(/machines/Alpha/Snaps)", "SetName(Beta)"}},
        {SettingsDialogType_Saved, false, nullptr, common},
        {SettingsDialogType_Runtime, false, nullptr, common},
    };
    for (const TypeCase &c : aCases)
    {
        SCOPED_TRACE(testing::Message() << "dialog type " << c.type);
        // The previous case has saved its edits, and the exact comparison below needs an empty
        // call list.
        resetMachine();
        GeneralRun run(carrier(), c.type);
        EXPECT_EQ(run.widget<QLineEdit>("mLeName")->isEnabled(), c.fNameEnabled);
        EXPECT_EQ(run.widget<QuilOSTypeSelectorWidget>("mOSTypeSelector")->isEnabled(), c.fNameEnabled);
        EXPECT_TRUE(run.widget<QComboBox>("mCbClipboard")->isEnabled());
        EXPECT_TRUE(run.widget<QTextEdit>("mTeDescription")->isEnabled());
        // The text is set even where the field is disabled. In the saved and runtime cases "Beta"
        // must therefore be held back by the page when it saves.
        run.widget<QLineEdit>("mLeName")->setText("Beta");
        run.widget<QComboBox>("mCbClipboard")->setCurrentIndex(3);
        run.widget<QCheckBox>("mCbShowToolBar")->setChecked(false);
        if (c.pszSnapshotFolder)
            run.widget<QuilFilePathSelectorWidget>("mPsSnapshot")->setPath(c.pszSnapshotFolder, true);
        run.save();
        EXPECT_EQ(m_pMachine->calls(), c.calls);
    }
}

TEST_F(GeneralPageTest, NothingChangedWritesNothingAndAClearedDescriptionIsANullString)
{
    m_pMachine->set("Description", "Build box");
    {
        // The inner scope ends this run before a second page opens on the same machine. Its save
        // records nothing, so the calls checked later belong to the second run.
        GeneralRun run(carrier(), SettingsDialogType_Offline);
        EXPECT_EQ(run.widget<QTextEdit>("mTeDescription")->toPlainText(), "Build box");
        run.save();
        EXPECT_TRUE(m_pMachine->calls().isEmpty());
    }
    GeneralRun run(carrier(), SettingsDialogType_Offline);
    run.widget<QTextEdit>("mTeDescription")->clear();
    run.save();
    // Looks for the one call, since clearing the description makes the other settings be written
    // as well.
    EXPECT_TRUE(m_pMachine->calls().contains("SetDescription(<null>)")) << m_pMachine->calls().join(" ").toStdString();
}

TEST_F(GeneralPageTest, HidingTheToolBarDisablesItsAlignmentAndKeepsItsCheck)
{
    m_pMachine->extraData[u"GUI/MiniToolBarAlignment"] = u"top";
    GeneralRun run(carrier(), SettingsDialogType_Runtime);
    QCheckBox *pAlignment = run.widget<QCheckBox>("mCbToolBarAlignment");
    // If the box were disabled from the start, the check after hiding the tool bar would pass
    // without proving anything. It is enabled because the missing tool bar key loads as shown.
    ASSERT_TRUE(pAlignment->isEnabled());
    run.widget<QCheckBox>("mCbShowToolBar")->setChecked(false);
    EXPECT_FALSE(pAlignment->isEnabled());
    EXPECT_TRUE(pAlignment->isChecked());
}

// The page cannot see the System page itself and is told its state through setSystemHwVirtOn().
// Until that call it takes hardware virtualization as off, so the 64-bit type alone brings up the
// warning.
TEST_F(GeneralPageTest, A64BitTypeWarnsWhileTheSystemPageHasHardwareVirtualizationOff)
{
    GeneralRun run(carrier(), SettingsDialogType_Offline);
    QString strWarning;
    EXPECT_TRUE(run.validate(strWarning));
    EXPECT_TRUE(strWarning.isEmpty());
    EXPECT_FALSE(run.page().isSelectedTypeWindows());

    run.widget<QuilOSTypeSelectorWidget>("mOSTypeSelector")->setType(QuilGlobal::instance().vmGuestOSType("Linux26_64"));
    EXPECT_TRUE(run.page().isSelectedType64Bit());
    EXPECT_TRUE(run.validate(strWarning)) << "a warning, never invalid";
    EXPECT_EQ(strWarning, "you have selected a 64-bit guest OS type for this VM. As such guests require hardware "
                          "virtualization (VT-x/AMD-V), this feature will be enabled automatically.");
    run.page().setSystemHwVirtOn(true);
    // The string still holds the warning of the previous validation and has to be emptied for the
    // last check to mean something.
    strWarning.clear();
    EXPECT_TRUE(run.validate(strWarning));
    EXPECT_TRUE(strWarning.isEmpty());
}

} // namespace generalpagetest
