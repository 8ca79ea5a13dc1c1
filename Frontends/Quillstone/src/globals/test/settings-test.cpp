// The global settings over the fake root: loading with its checks, saving, copies, the
// change signal, and the host-key combination texts the settings validate with.
#include <globals/QuilGlobalSettings.h>
#include <globals/UIHotKeyCombination.h>

#include "reporter-test.h"

#include <QList>

#include <gtest/gtest.h>

namespace {

// The fake root's extra data serves as the store: tests put rows in, load them into a settings
// object and read them back after a save.
class SettingsTest : public ReporterTest
{
protected:
    // Writes straight into the store, past the checks of the settings, so that a test can plant a
    // bad value.
    void set(const char16_t *pszKey, const char16_t *pszValue) { m_pRoot->extraData[pszKey] = pszValue; }
    CQuillstone root() const { return CQuillstone(static_cast<IQuillstone *>(m_pRoot)); }
    /** Loads a fresh object from the store; its error text, or "ok". */
    QString load(QuilGlobalSettings &settings)
    {
        // The wrapper has a name because its result is asked for after the load.
        CQuillstone r = root();
        settings.load(r);
        // A value that fails its check is no failed call: the root still reports success, and the
        // complaint is found in errorText() alone.
        EXPECT_TRUE(r.succeeded());
        return settings.errorText().isNull() ? QString("ok") : settings.errorText();
    }
};

TEST_F(SettingsTest, EmptyStoreGivesTheDefaults)
{
    // The argument false gives an object with the default values; without an argument it would be
    // null, as the test of copies shows.
    QuilGlobalSettings settings(false);
    EXPECT_EQ(load(settings), "ok");
    EXPECT_EQ(settings.hostCombo(), "163");
    EXPECT_TRUE(settings.autoCapture());
    EXPECT_TRUE(settings.guiFeatures().isNull());
    EXPECT_TRUE(settings.languageId().isNull());
    EXPECT_EQ(settings.maxGuestRes(), "auto");
    EXPECT_FALSE(settings.trayIconEnabled());
    EXPECT_FALSE(settings.presentationModeEnabled());
    EXPECT_FALSE(settings.hostScreenSaverDisabled());
}

TEST_F(SettingsTest, OlderHostKeyFillsAnEmptyCombination)
{
    set(u"GUI/Input/HostKeyCombination", u"");
    set(u"GUI/Input/HostKey", u"165");
    QuilGlobalSettings settings(false);
    EXPECT_EQ(load(settings), "ok");
    // The older key is used when the combination is empty, so 165 wins over the default of 163.
    EXPECT_EQ(settings.hostCombo(), "165");
}

TEST_F(SettingsTest, ValuesAreCheckedPerKey)
{
    // Two checks can refuse a value. "1,2,3,4" breaks the pattern, which allows three numbers;
    // "65" fits it but is then refused as a host key. In a resolution both numbers need a digit
    // other than 0, so "0,600" fails, while "0" as a combination is an alternative of its own.
    struct Row
    {
        const char *pszKey, *pszValue;
        const char *pszError; ///< null when the value is taken
    } const aRows[] = {
        {"GUI/Input/HostKeyCombination", "0", nullptr},
        {"GUI/Input/HostKeyCombination", "162,164", nullptr},
        {"GUI/Input/HostKeyCombination", "1,2,3,4",
         "The value '1,2,3,4' of the key 'GUI/Input/HostKeyCombination' doesn't match the regexp constraint "
         "'0|\\d*[1-9]\\d*(,\\d*[1-9]\\d*)?(,\\d*[1-9]\\d*)?'."},
        {"GUI/Input/HostKeyCombination", "65", "'65' is an invalid host-combination code-sequence."},
        {"GUI/MaxGuestResolution", "800,600", nullptr},
        {"GUI/MaxGuestResolution", "0,600",
         "The value '0,600' of the key 'GUI/MaxGuestResolution' doesn't match the regexp constraint "
         "'\\d*[1-9]\\d*,\\d*[1-9]\\d*|any|auto'."},
        {"GUI/TrayIcon/Enabled", "true", nullptr},
        {"GUI/TrayIcon/Enabled", "yes",
         "The value 'yes' of the key 'GUI/TrayIcon/Enabled' doesn't match the regexp constraint 'true|false'."},
        {"GUI/LanguageID", "de_DE", nullptr},
        {"GUI/LanguageID", "english",
         "The value 'english' of the key 'GUI/LanguageID' doesn't match the regexp constraint "
         "'(([a-z]{2})(?:_([A-Z]{2}))?)|(C)'."},
        {"GUI/RemapScancodes", "1=2,3=4", nullptr},
        {"GUI/Customizations", "noSelector,noMenuBar", nullptr},
        {"GUI/Customizations", "no selector", "The value 'no selector' of the key 'GUI/Customizations' doesn't match "
                                              "the regexp constraint '\\S+'."},
    };
    for (const Row &row : aRows)
    {
        // A new object for each row keeps the error of one value from showing up in the next.
        QuilGlobalSettings settings(false);
        // The result is true for refused values too: it tells that the key is known, and a caller
        // has to look at errorText() to learn whether the value was taken.
        EXPECT_TRUE(settings.setValueOfKey(row.pszKey, row.pszValue));
        if (row.pszError)
        {
            EXPECT_EQ(settings.errorText(), row.pszError) << row.pszKey << " " << row.pszValue;
            // A refused value is not stored.
            EXPECT_NE(settings.valueOfKey(row.pszKey), row.pszValue);
        }
        else
        {
            EXPECT_TRUE(settings.errorText().isNull()) << row.pszKey << " " << row.pszValue;
            EXPECT_EQ(settings.valueOfKey(row.pszKey), row.pszValue);
        }
    }
}

TEST_F(SettingsTest, ABadRowStopsLoadingWithEarlierRowsKept)
{
    set(u"GUI/Input/AutoCapture", u"false");
    set(u"GUI/MaxGuestResolution", u"huge");
    set(u"GUI/TrayIcon/Enabled", u"true");
    // The order that counts is the one in which load() goes through the keys. The first row is
    // taken, so autoCapture turns from its default true to false. The second fails and keeps
    // "auto", and the third is not reached, so the tray icon stays off although the store says
    // "true".
    QuilGlobalSettings settings(false);
    EXPECT_TRUE(load(settings).contains("'GUI/MaxGuestResolution'"));
    EXPECT_FALSE(settings.autoCapture());
    EXPECT_EQ(settings.maxGuestRes(), "auto");
    EXPECT_FALSE(settings.trayIconEnabled());
}

TEST_F(SettingsTest, OnlyARealChangeIsAnnounced)
{
    QuilGlobalSettings settings(false);
    QList<QPair<QString, QString>> changes;
    // The lambda runs inside the call that makes the change, so the list is up to date as soon as
    // a setter returns.
    QObject::connect(&settings, &QuilGlobalSettings::propertyChanged,
                     [&](const char *pszKey, const char *pszName) { changes << qMakePair(QString(pszKey), QString(pszName)); });
    // The default is false, so nothing changes; the call still succeeds.
    EXPECT_TRUE(settings.setValueOfKey("GUI/TrayIcon/Enabled", "false")); /* already false */
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_TRUE(settings.setValueOfKey("GUI/TrayIcon/Enabled", "true"));
    ASSERT_EQ(changes.size(), 1);
    // The signal names both the key in the store and the property of the object.
    EXPECT_EQ(changes[0], qMakePair(QString("GUI/TrayIcon/Enabled"), QString("trayIconEnabled")));
    EXPECT_TRUE(settings.trayIconEnabled());
    /* An empty value removes the key: the default comes back. */
    EXPECT_TRUE(settings.setValueOfKey("GUI/TrayIcon/Enabled", ""));
    EXPECT_FALSE(settings.trayIconEnabled());
    // An unknown key is refused, and so is a known one in other letter case: keys are compared
    // exactly.
    EXPECT_FALSE(settings.setValueOfKey("GUI/Unknown", "true"));
    EXPECT_FALSE(settings.setValueOfKey("gui/TrayIcon/Enabled", "true"));
    EXPECT_TRUE(settings.valueOfKey("GUI/Unknown").isNull());
    // Switching on and going back to the default make two changes; the refused keys add none.
    EXPECT_EQ(changes.size(), 2);
}

TEST_F(SettingsTest, CopiesShareUntilWrittenAndCompareByValue)
{
    QuilGlobalSettings source(false);
    QuilGlobalSettings copy(source);
    EXPECT_TRUE(copy == source);
    // The first write separates the copy from its source, which keeps "auto".
    copy.setMaxGuestRes("any");
    EXPECT_EQ(source.maxGuestRes(), "auto");
    EXPECT_FALSE(copy == source);
    QuilGlobalSettings other(false);
    other.setMaxGuestRes("any");
    EXPECT_TRUE(other == copy); /* different blocks, equal fields */

    QuilGlobalSettings null;
    EXPECT_TRUE(null.isNull());
    null.setAutoCapture(false); /* a write takes a block of its own */
    EXPECT_FALSE(null.isNull());
    // A null object still reads as the defaults. That it gives true after another null object was
    // set to false shows that the write did not reach a shared block.
    EXPECT_TRUE(QuilGlobalSettings().autoCapture());
}

TEST_F(SettingsTest, SaveWritesEveryKeyAndAFailureIsReported)
{
    QuilGlobalSettings settings(false);
    settings.setTrayIconEnabled(true);
    settings.setLanguageId("de");
    // Settings are saved through the global object, and its writes arrive in the fixture's fake
    // root.
    EXPECT_TRUE(QuilGlobal::instance().applySettings(settings));
    EXPECT_EQ(m_pRoot->extraData[u"GUI/TrayIcon/Enabled"], u"true");
    // The host key and auto capture were not set above; they are written all the same, with their
    // default values.
    EXPECT_EQ(m_pRoot->extraData[u"GUI/Input/HostKeyCombination"], u"163");
    EXPECT_EQ(m_pRoot->extraData[u"GUI/LanguageID"], u"de");
    EXPECT_EQ(m_pRoot->extraData[u"GUI/Input/AutoCapture"], u"true");
    EXPECT_TRUE(m_pRecorder->shown.empty());

    QuilGlobalSettings reloaded(false);
    EXPECT_EQ(load(reloaded), "ok");
    // Saving and loading again gives equal settings, so each field survives its way through text.
    EXPECT_TRUE(reloaded == settings);

    // From here on the root refuses to store extra data, so the same settings that were saved
    // above now fail and the user is told.
    m_pRoot->setExtraDataScript.hrc = E_ACCESSDENIED;
    EXPECT_FALSE(QuilGlobal::instance().applySettings(settings));
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_TRUE(m_pRecorder->shown[0].strText.startsWith("<p>Failed to save the global GUI configuration to "));
}

TEST(HotKeyCombination, CodesAndCombinations)
{
    // Zeros and empty parts are dropped, so four parts leave two codes.
    EXPECT_EQ(UIHotKeyCombination::toKeyCodeList("17,0,,18"), QList<int>({17, 18}));
    // Repeated codes are kept, so the list may hold the same key twice.
    EXPECT_EQ(UIHotKeyCombination::toKeyCodeList("163,163"), QList<int>({163, 163}));
    // "0" and the empty text name no key and are valid. "160,xyz" passes, so a part that is no
    // number does not spoil the rest. Neighbouring codes mark the edges of the accepted ranges:
    // 135 is taken and 136 is not, 165 is taken and 166 is not.
    struct Row
    {
        const char *pszCombo;
        bool fValid;
    } const aRows[] = {{"0", true}, {"", true}, {"65", false}, {"16,17,18,20", false}, {"160,xyz", true},
                       {"163", true}, {"42,91,93", true}, {"112,135", true}, {"136", false}, {"144,145,165", true},
                       {"21", false}, {"166", false}};
    for (const Row &row : aRows)
        EXPECT_EQ(UIHotKeyCombination::isValidKeyCombo(row.pszCombo), row.fValid) << row.pszCombo;
    // The limit has to agree with the settings' pattern for the combination, which also allows
    // three numbers at most.
    EXPECT_EQ(UIHotKeyCombination::maxComboSize, 3);
}

} // namespace
