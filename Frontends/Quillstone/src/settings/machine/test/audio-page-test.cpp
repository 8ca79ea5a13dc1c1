// The Audio page: the box and its two combos, what each dialog type may write, and a driver
// the combo does not offer.
#include "machine-test.h"

#include <settings/machine/UIMachineSettingsAudio.h>

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>

#include <gtest/gtest.h>

namespace audiopagetest {

using namespace machinetest;
using AudioRun = PageRun<UIMachineSettingsAudio>;

// Seeds a test machine with audio values, opens the page on it through a PageRun, works the
// widgets by object name and compares the setter calls that a save leaves in the machine's list.
// The page takes its values while the run is being constructed, so the machine has to be prepared
// before that. A save with a change writes enabled state, driver and controller together in that
// order, even when one of them was edited.
class AudioPageTest : public MachineSettingsTest
{
protected:
    void setAudio(bool fEnabled, int iDriver, int iController)
    {
        m_pMachine->set("Audio.Enabled", fEnabled);
        m_pMachine->set("Audio.Driver", iDriver);
        m_pMachine->set("Audio.Controller", iController);
    }
};

TEST_F(AudioPageTest, TheBoxEnablesTheCombosAndTheRowsSurviveRetranslation)
{
    setAudio(false, KAudioDriverType_DirectSound, KAudioControllerType_SB16);
    AudioRun run(carrier(), SettingsDialogType_Offline);
    auto *pBox = run.widget<QCheckBox>("mGbAudio");
    auto *pDriver = run.widget<QComboBox>("mCbAudioDriver");
    auto *pController = run.widget<QComboBox>("mCbAudioController");
    EXPECT_FALSE(pBox->isChecked());
    EXPECT_FALSE(pDriver->isEnabled());
    EXPECT_FALSE(pController->isEnabled());
    pBox->setChecked(true);
    EXPECT_TRUE(pDriver->isEnabled());
    EXPECT_TRUE(pController->isEnabled());

    EXPECT_EQ(pDriver->currentText(), "Windows DirectSound");
    EXPECT_EQ(pController->currentText(), "SoundBlaster 16");
    // Qt sends this event when a translator changes. The counts of 2 and 3 afterwards show that
    // refilling the texts neither appends rows a second time nor loses the selection.
    QEvent event(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&run.page(), &event);
    EXPECT_EQ(pDriver->count(), 2);
    EXPECT_EQ(pController->count(), 3);
    EXPECT_EQ(pDriver->currentText(), "Windows DirectSound");
    EXPECT_EQ(pController->currentText(), "SoundBlaster 16");

    // Row numbers are not the enum values: row 0 is written as 2 here, and row 1 is written as 0
    // in the unoffered driver test below.
    pController->setCurrentIndex(0);
    run.save();
    EXPECT_EQ(m_pMachine->calls(), QStringList({"Audio.SetEnabled(1)", "Audio.SetAudioDriver(4)",
                                                "Audio.SetAudioController(2)"}));
}

TEST_F(AudioPageTest, OnlyTheOfflineDialogWritesAndOnlyAChange)
{
    struct Case
    {
        const char *pszWhat;
        SettingsDialogType enmType;
        bool fEdit;
        bool fWidgetsEnabled;
        bool fWrites;
    };
    const Case aCases[] = {
        {"offline, unchanged", SettingsDialogType_Offline, false, true, false},
        {"offline, changed", SettingsDialogType_Offline, true, true, true},
        {"saved, changed", SettingsDialogType_Saved, true, false, false},
        {"runtime, changed", SettingsDialogType_Runtime, true, false, false},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        setAudio(true, KAudioDriverType_Null, KAudioControllerType_AC97);
        // Calls recorded by the changed offline case must not count for the saved case after it.
        m_pMachine->clearCalls();
        AudioRun run(carrier(), c.enmType);
        for (const char *pszName : {"mGbAudio", "mCbAudioDriver", "mCbAudioController"})
            EXPECT_EQ(run.widget<QWidget>(pszName)->isEnabled(), c.fWidgetsEnabled) << pszName;
        for (const char *pszName : {"mLbAudioDriver", "mLbAudioController"})
            EXPECT_EQ(run.widget<QLabel>(pszName)->isEnabled(), c.fWidgetsEnabled) << pszName;
        // setChecked() works on a disabled box too, so the saved and runtime cases do carry a
        // change; the dialog type is what holds back the write.
        if (c.fEdit)
            run.widget<QCheckBox>("mGbAudio")->setChecked(false);
        run.save();
        // Saving does not reset the changed state, whether or not anything was written.
        EXPECT_EQ(run.page().isChanged(), c.fEdit);
        EXPECT_EQ(!m_pMachine->calls().isEmpty(), c.fWrites) << m_pMachine->calls().join(' ').toStdString();
    }
}

TEST_F(AudioPageTest, ADriverTheComboDoesNotOfferIsKeptAsLoaded)
{
    setAudio(true, KAudioDriverType_Pulse, KAudioControllerType_HDA);
    AudioRun run(carrier(), SettingsDialogType_Offline);
    EXPECT_EQ(run.widget<QComboBox>("mCbAudioDriver")->currentIndex(), -1);
    // Editing the controller makes the save write all three values. The driver goes out as 7, the
    // value loaded, although its combo stands at -1.
    run.widget<QComboBox>("mCbAudioController")->setCurrentIndex(1);
    run.save();
    EXPECT_EQ(m_pMachine->calls(), QStringList({"Audio.SetEnabled(1)", "Audio.SetAudioDriver(7)",
                                                "Audio.SetAudioController(0)"}));
}

TEST_F(AudioPageTest, AMachineWithoutAnAudioAdapterLoadsDefaultsAndWritesNothing)
{
    m_pMachine->fHasAudio = false;
    AudioRun run(carrier(), SettingsDialogType_Offline);
    EXPECT_FALSE(run.widget<QCheckBox>("mGbAudio")->isChecked());
    EXPECT_EQ(run.widget<QComboBox>("mCbAudioController")->currentText(), "ICH AC97");
    // This is a real change, so the empty call list comes from the missing adapter and not from an
    // untouched page.
    run.widget<QCheckBox>("mGbAudio")->setChecked(true);
    run.save();
    EXPECT_TRUE(m_pMachine->calls().isEmpty());
}

} // namespace audiopagetest
