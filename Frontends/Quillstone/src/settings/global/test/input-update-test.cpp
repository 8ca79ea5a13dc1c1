// The Input and Update pages: the host key combination and its reset keys, and the schedule of
// the new-version check with the date it implies.
#include "global-prefs-fixture.h"

#include <settings/QuilSettingsSelector.h>

#include <globals/extra-data-keys.h>

#include <net/UpdateCheckData.h>

#include <widgets/UIHelpButton.h>
#include <widgets/UIHotKeyEditor.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QRadioButton>
#include <QTest>

namespace inputupdatetest {

// The date that the update code takes for today. It is a global because testToday is a plain
// function without captures, and a test may change it between dialog runs.
QDate g_today;
QDate testToday()
{
    return g_today;
}

// Adds nothing to the fixture; it gives the Input page tests a suite name of their own.
class InputPageTest : public GlobalPrefsTest
{
};

// Runs the whole dialog once for each way to reset, from the combination "163" each time. An
// emptied combination is held as "0", not as an empty string.
TEST_F(InputPageTest, ResetKeysEmptyTheCombinationEscapeDoesNot)
{
    struct Case
    {
        const char *pszHow;
        const char *pszStored;
    } const aCases[] = {{"button", "0"}, {"Delete", "0"}, {"Backspace", "0"}, {"Escape", "163"}};
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszHow);
        setLive(QuilDefs::GUI_HostKeyCombination, "163");
        // Cleared after the starting value is set, so the counts checked below belong to this
        // round alone.
        m_pRoot->writes.clear();
        /* Escape would close the dialog: the test then cancels and nothing is written. */
        const bool fAccept = QLatin1String(c.pszHow) != QLatin1String("Escape");
        ASSERT_TRUE(runDialog(
            [&](UISettingsDialogGlobal &dialog) {
                dialog.findChild<QuilSettingsSelector *>()->selectCategoryById(1);
                auto *pEditor = child<UIHotKeyEditor>(&dialog, "m_pHostKeyEditor");
                EXPECT_EQ(pEditor->combo(), "163");
                const QString strHow = QLatin1String(c.pszHow);
                if (strHow == "button")
                    QTest::mouseClick(child<UIResetButton>(&dialog, "m_pResetHostCombinationButton"), Qt::LeftButton);
                else
                {
                    auto *pBox = child<QCheckBox>(&dialog, "m_pEnableAutoGrabCheckbox");
                    // The focus goes to a check box rather than the host key editor, which shows
                    // that the reset keys work from elsewhere on the page.
                    pBox->setFocus();
                    QTest::keyClick(pBox, strHow == "Delete" ? Qt::Key_Delete
                                          : strHow == "Backspace" ? Qt::Key_Backspace : Qt::Key_Escape);
                }
                /* The keys reach the button through an animated click. */
                if (fAccept)
                    EXPECT_TRUE(QTest::qWaitFor([&] { return pEditor->combo() == "0"; }, 5000))
                        << pEditor->combo().toStdString();
                else
                {
                    // There is no event to wait for when nothing should happen, so a fixed pause
                    // gives a late reset time to appear before the combination is checked.
                    QTest::qWait(300);
                    EXPECT_EQ(pEditor->combo(), "163");
                }
            },
            fAccept));
        // The accepted rounds are judged by the stored text, the Escape round by the absence of
        // writes after Cancel.
        if (fAccept)
            EXPECT_EQ(m_pRoot->value(QuilDefs::GUI_HostKeyCombination), c.pszStored);
        else
            EXPECT_EQ(m_pRoot->totalWrites(), 0);
    }
}

TEST_F(InputPageTest, CombinationTypedAndSortedAutoCaptureOff)
{
    // Stored out of order on purpose. The editor already shows "16,18" before any edit, so the
    // sorting happens on load and not only on saving.
    setLive(QuilDefs::GUI_HostKeyCombination, "18,16");
    ASSERT_TRUE(runDialog([](UISettingsDialogGlobal &dialog) {
        EXPECT_EQ(child<UIHotKeyEditor>(&dialog, "m_pHostKeyEditor")->combo(), "16,18");
        child<QCheckBox>(&dialog, "m_pEnableAutoGrabCheckbox")->setChecked(false);
    }));
    EXPECT_EQ(m_pRoot->value(QuilDefs::GUI_HostKeyCombination), "16,18");
    EXPECT_EQ(m_pRoot->value(QuilDefs::GUI_AutoCapture), "false");

    /* Right Ctrl and Right Alt pressed in the editor. */
    ASSERT_TRUE(runDialog([](UISettingsDialogGlobal &dialog) {
        auto *pEditor = child<UIHotKeyEditor>(&dialog, "m_pHostKeyEditor");
        pEditor->setFocus();
        // Key 165 goes down first, yet "163,165" is stored: the order follows the key numbers, not
        // the presses. The new pair replaces the stored "16,18" instead of joining it.
        pEditor->processKeyEvent(165, true);
        pEditor->processKeyEvent(163, true);
        pEditor->processKeyEvent(163, false);
        pEditor->processKeyEvent(165, false);
    }));
    EXPECT_EQ(m_pRoot->value(QuilDefs::GUI_HostKeyCombination), "163,165");
}

// Pins today's date, so that the schedules and date texts expected by the tests do not depend on
// the day they run.
class UpdatePageTest : public GlobalPrefsTest
{
protected:
    void SetUp() override
    {
        GlobalPrefsTest::SetUp();
        // Two weeks after this day is 2011-10-20, the date used in the stored schedules below.
        g_today = QDate(2011, 10, 6);
        UpdateCheckData::setTodayFunction(testToday);
    }
    void TearDown() override
    {
        // The function is process-wide, so it is taken back here, before the base fixture is torn
        // down; otherwise later tests would still see the pinned date.
        UpdateCheckData::setTodayFunction(nullptr);
        GlobalPrefsTest::TearDown();
    }
    /** What the page shows: check box, period text, the checked branch (-1 none), date text, enabled. */
    struct Shown
    {
        bool fChecked;
        QString strPeriod;
        int iBranch;
        QString strDate;
        bool fWidgetsEnabled;
    };
    // Reads the page's state from its widgets in one go, so that a test can compare it with a
    // table row.
    static Shown shown(UISettingsDialogGlobal &dialog)
    {
        const QRadioButton *apRadios[] = {child<QRadioButton>(&dialog, "m_pUpdateFilterStableRadio"),
                                          child<QRadioButton>(&dialog, "m_pUpdateFilterEveryRadio"),
                                          child<QRadioButton>(&dialog, "m_pUpdateFilterBetasRadio")};
        // Stays -1 when no radio button is checked, which is how the page looks with the update
        // check off. Otherwise it is the index in apRadios: 0 stable, 1 every, 2 betas.
        int iBranch = -1;
        for (int i = 0; i < 3; ++i)
            if (apRadios[i]->isChecked())
                iBranch = i;
        auto *pCombo = child<QComboBox>(&dialog, "m_pUpdatePeriodCombo");
        return Shown{child<QCheckBox>(&dialog, "m_pEnableUpdateCheckbox")->isChecked(), pCombo->currentText(), iBranch,
                     child<QLabel>(&dialog, "m_pUpdateDateText")->text(),
                     pCombo->isEnabled() && apRadios[0]->isEnabled()};
    }
};

TEST_F(UpdatePageTest, StoredSchedulesShown)
{
    // The page shows dates in the locale's short format while the records hold ISO dates, so the
    // expected text is built with the same locale and holds on any machine.
    const QString strOct20 = QLocale().toString(QDate(2011, 10, 20), QLocale::ShortFormat);
    /* Nothing stored yet is a check that is due: today. */
    const QString strToday = QLocale().toString(g_today, QLocale::ShortFormat);
    // The last row has a one-week period but a date two weeks ahead of the pinned day. It must
    // still show October 20, so the page displays the stored date and does not work it out anew
    // from the period.
    struct Case
    {
        const char *pszStored; ///< null: nothing stored
        Shown expected;
    } const aCases[] = {
        {nullptr, {true, "1 day", 0, strToday, true}},
        {"never", {false, "1 day", -1, "Never", false}},
        {"2 w, 2011-10-20, withbetas", {true, "2 weeks", 2, strOct20, true}},
        {"1 w, 2011-10-20, allrelease", {true, "1 week", 1, strOct20, true}},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszStored ? c.pszStored : "(nothing)");
        // Emptied in each round, so that the row without a stored value does not find the record
        // of an earlier round.
        m_pRoot->extraData.clear();
        // The record goes straight into the fake's map, past the counted SetExtraData.
        if (c.pszStored)
            m_pRoot->extraData[u"GUI/UpdateDate"] = QString::fromLatin1(c.pszStored).toStdU16String();
        m_pRoot->writes.clear();
        // The dialog is closed with OK, not Cancel, so the check for no writes below shows that
        // saving skips an unchanged schedule.
        ASSERT_TRUE(runDialog([&](UISettingsDialogGlobal &dialog) {
            const Shown now = shown(dialog);
            EXPECT_EQ(now.fChecked, c.expected.fChecked);
            EXPECT_EQ(now.strPeriod, c.expected.strPeriod);
            EXPECT_EQ(now.iBranch, c.expected.iBranch);
            EXPECT_EQ(now.strDate, c.expected.strDate);
            EXPECT_EQ(now.fWidgetsEnabled, c.expected.fWidgetsEnabled);
        }));
        // Looking up a key that was never written inserts a count of 0, so the comparison also
        // works when the map is empty.
        EXPECT_EQ(m_pRoot->writes["GUI/UpdateDate"], 0) << "an untouched page writes nothing";
    }
}

TEST_F(UpdatePageTest, ChoicesStored)
{
    /* A month on January 31 ends on the last day of February. */
    g_today = QDate(2011, 1, 31);
    ASSERT_TRUE(runDialog([](UISettingsDialogGlobal &dialog) {
        auto *pCombo = child<QComboBox>(&dialog, "m_pUpdatePeriodCombo");
        // Index 9 is the entry that is stored as "1 m". As setCurrentIndex does not emit
        // activated, the next line does so, and the date label is checked right after it.
        pCombo->setCurrentIndex(9);
        QMetaObject::invokeMethod(pCombo, "activated", Q_ARG(int, 9));
        EXPECT_EQ(child<QLabel>(&dialog, "m_pUpdateDateText")->text(),
                  QLocale().toString(QDate(2011, 2, 28), QLocale::ShortFormat));
        child<QRadioButton>(&dialog, "m_pUpdateFilterEveryRadio")->setChecked(true);
    }));
    // 2011 is not a leap year, so one month after January 31 gives 2011-02-28. The "every" radio
    // button supplies "allrelease".
    EXPECT_EQ(m_pRoot->value(QuilDefs::GUI_UpdateDate), "1 m, 2011-02-28, allrelease");

    /* Unchecking stores exactly "never"; checking again restores the branch. */
    ASSERT_TRUE(runDialog([](UISettingsDialogGlobal &dialog) {
        auto *pBox = child<QCheckBox>(&dialog, "m_pEnableUpdateCheckbox");
        pBox->setChecked(false);
        // The dialog was opened on the "allrelease" schedule saved above. Turning the check off
        // clears all three radio buttons, and turning it on again brings back index 1, so the page
        // remembers the branch meanwhile.
        EXPECT_EQ(shown(dialog).iBranch, -1);
        pBox->setChecked(true);
        EXPECT_EQ(shown(dialog).iBranch, 1);
        // Left off when OK is pressed. The stored text is then "never" alone, without period, date
        // or branch.
        pBox->setChecked(false);
    }));
    EXPECT_EQ(m_pRoot->value(QuilDefs::GUI_UpdateDate), "never");
}

} // namespace inputupdatetest
