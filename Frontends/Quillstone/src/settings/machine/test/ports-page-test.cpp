// The Serial and Parallel Ports pages on the fake machine (two slots of each): the page checks
// for repeated numbers and paths, COM/LPT names against user-defined numbers, the widgets each
// mode and dialog type enables, number parsing, and the order of the writes.
#include "machine-test.h"

#include <settings/machine/UIMachineSettingsParallel.h>
#include <settings/machine/UIMachineSettingsSerial.h>

#include <widgets/QIWidgetValidator.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace portspagetest {

using namespace machinetest;
using SerialRun = PageRun<UIMachineSettingsSerialPage>;
using ParallelRun = PageRun<UIMachineSettingsParallelPage>;

/** A widget of the port tab in that slot. */
template <class W, class R>
W *portWidget(R &run, int iSlot, const char *pszName)
{
    // The template keyword is needed because the type of run is a template parameter. Slots count
    // from 0, and the slot must exist: QTabWidget::widget gives null for an index out of range.
    auto *pTabs = run.template widget<QTabWidget>("mTwPorts");
    return pTabs->widget(iSlot)->template findChild<W *>(pszName);
}

/** Picks the item as a user does, so the tab's reaction runs. */
void choose(QComboBox *pCombo, const QString &strText)
{
    // findText gives -1 for a text the combo doesn't have; the check then names that text and
    // leaves choose before anything is selected.
    const int iIndex = pCombo->findText(strText);
    ASSERT_NE(iIndex, -1) << strText.toStdString();
    pCombo->setCurrentIndex(iIndex);
    // setCurrentIndex alone doesn't emit activated, so without this line the tab would not fill or
    // lock its other fields.
    emit pCombo->activated(iIndex);
}

class PortsPageTest : public MachineSettingsTest
{
protected:
    // Fills one slot of the fake machine. The tests call it before they build their run, so that
    // the page finds these values when it loads. The slot counts from 0: the keys "COM0." belong
    // to the tab titled Port 1.
    void setSerial(int iSlot, bool fEnabled, uint uIRQ, uint uIOBase, KPortMode enmMode, const QString &strPath)
    {
        const QString strPrefix = QString("COM%1.").arg(iSlot);
        m_pMachine->set(strPrefix + "Enabled", fEnabled);
        m_pMachine->set(strPrefix + "IRQ", uIRQ);
        m_pMachine->set(strPrefix + "IOBase", uIOBase);
        // The mode is stored as a plain int, the same form in which the recorded SetHostMode call
        // shows it.
        m_pMachine->set(strPrefix + "HostMode", int(enmMode));
        m_pMachine->set(strPrefix + "Path", strPath);
    }
    // The same for a parallel slot under the "LPT" keys, which have no host mode.
    void setParallel(int iSlot, bool fEnabled, uint uIRQ, uint uIOBase, const QString &strPath)
    {
        const QString strPrefix = QString("LPT%1.").arg(iSlot);
        m_pMachine->set(strPrefix + "Enabled", fEnabled);
        m_pMachine->set(strPrefix + "IRQ", uIRQ);
        m_pMachine->set(strPrefix + "IOBase", uIOBase);
        m_pMachine->set(strPrefix + "Path", strPath);
    }
};

TEST_F(PortsPageTest, SerialChecksNameTheFirstFailingPort)
{
    struct Case
    {
        const char *pszWhat;
        bool fEnabled2;
        const char *pszNumber2;
        KPortMode enmMode1, enmMode2;
        const char *pszPath1, *pszPath2;
        bool fValid;
        const char *pszWarning;
    };
    // The first port is always enabled on COM1. A disabled second port passes even with a repeated
    // number and a pipe without a path. Disconnected ports need no path, and two empty paths don't
    // count as repeated. Paths are compared with case, so /tmp/out and /tmp/OUT differ.
    const Case aCases[] = {
        {"two on COM1", true, "COM1", KPortMode_Disconnected, KPortMode_Disconnected, "", "", false,
         "Duplicate port number selected "},
        {"COM1 and COM2", true, "COM2", KPortMode_Disconnected, KPortMode_Disconnected, "", "", true, ""},
        {"second one disabled", false, "COM1", KPortMode_Disconnected, KPortMode_HostPipe, "", "", true, ""},
        {"host pipe without path", true, "COM2", KPortMode_Disconnected, KPortMode_HostPipe, "", "", false,
         "Port path not specified "},
        {"two raw files on one path", true, "COM2", KPortMode_RawFile, KPortMode_RawFile, "/tmp/out", "/tmp/out",
         false, "Duplicate port path entered "},
        {"paths differing in case", true, "COM2", KPortMode_RawFile, KPortMode_RawFile, "/tmp/out", "/tmp/OUT",
         true, ""},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        setSerial(0, true, 4, 0x3F8, c.enmMode1, c.pszPath1);
        setSerial(1, c.fEnabled2, 3, 0x2F8, c.enmMode2, c.pszPath2);
        SerialRun run(carrier(), SettingsDialogType_Offline);
        // The machine always holds COM2's numbers for the second slot; the case's number is picked
        // on the page, so a repeat arises the way a user would make it.
        choose(portWidget<QComboBox>(run, 1, "mCbNumber"), c.pszNumber2);
        QString strWarning, strTitle = "Serial Ports";
        // The title goes in as the page's name and comes back with the failing port added, or
        // unchanged if the page is valid.
        EXPECT_EQ(run.page().validatePage(strWarning, strTitle), c.fValid);
        EXPECT_EQ(strWarning, c.pszWarning);
        // For a repeated number or path the port named is the second of the pair, not the first.
        EXPECT_EQ(strTitle, c.fValid ? "Serial Ports" : "Serial Ports: Port 2");
    }
}

TEST_F(PortsPageTest, SerialUserDefinedNumbersAreNotCompared)
{
    // IRQ 9 with 0x100 fits no COM name, so both slots show as user-defined. They hold identical
    // numbers and the page must still accept them.
    setSerial(0, true, 9, 0x100, KPortMode_Disconnected, "");
    setSerial(1, true, 9, 0x100, KPortMode_Disconnected, "");
    SerialRun run(carrier(), SettingsDialogType_Offline);
    EXPECT_EQ(portWidget<QComboBox>(run, 1, "mCbNumber")->currentText(), "User-defined");
    QString strWarning;
    EXPECT_TRUE(run.validate(strWarning));
    EXPECT_TRUE(strWarning.isEmpty());
}

TEST_F(PortsPageTest, SerialNumbersShowAsCOMNamesOrUserDefined)
{
    setSerial(0, true, 4, 0x3F8, KPortMode_HostDevice, "/dev/ttyS0");
    // COM1's IRQ with a base one higher than COM1's 0x3F8. A name is shown only if both numbers
    // fit, so this slot has to fall back to user-defined.
    setSerial(1, true, 4, 0x3F9, KPortMode_HostDevice, "/dev/ttyS1");
    SerialRun run(carrier(), SettingsDialogType_Offline);
    EXPECT_EQ(run.widget<QTabWidget>("mTwPorts")->tabText(0), "Port &1");

    EXPECT_EQ(portWidget<QComboBox>(run, 0, "mCbNumber")->currentText(), "COM1");
    // A named port locks both number fields, though they still show the numbers behind the name.
    EXPECT_FALSE(portWidget<QLineEdit>(run, 0, "mLeIRQ")->isEnabled());
    EXPECT_FALSE(portWidget<QLineEdit>(run, 0, "mLeIOPort")->isEnabled());
    EXPECT_EQ(portWidget<QLineEdit>(run, 0, "mLeIRQ")->text(), "4");
    EXPECT_EQ(portWidget<QLineEdit>(run, 0, "mLeIOPort")->text(), "0x3F8");

    auto *pNumber2 = portWidget<QComboBox>(run, 1, "mCbNumber");
    EXPECT_EQ(pNumber2->currentText(), "User-defined");
    // The user-defined entry is the last one in the list, after the COM names.
    EXPECT_EQ(pNumber2->currentIndex(), pNumber2->count() - 1);
    EXPECT_TRUE(portWidget<QLineEdit>(run, 1, "mLeIRQ")->isEnabled());
    EXPECT_TRUE(portWidget<QLineEdit>(run, 1, "mLeIOPort")->isEnabled());
    EXPECT_EQ(portWidget<QLineEdit>(run, 1, "mLeIOPort")->text(), "0x3F9");

    /* Choosing COM4 fills and locks the numbers; user-defined unlocks them with what they hold. */
    choose(pNumber2, "COM4");
    // COM4 replaces the 4 and 0x3F9 loaded for this slot with 3 and 0x2E8.
    EXPECT_EQ(portWidget<QLineEdit>(run, 1, "mLeIRQ")->text(), "3");
    EXPECT_EQ(portWidget<QLineEdit>(run, 1, "mLeIOPort")->text(), "0x2E8");
    EXPECT_FALSE(portWidget<QLineEdit>(run, 1, "mLeIRQ")->isEnabled());
    choose(pNumber2, "User-defined");
    EXPECT_TRUE(portWidget<QLineEdit>(run, 1, "mLeIRQ")->isEnabled());
    // Going back to user-defined keeps COM4's 0x2E8; the 0x3F9 from the machine does not return.
    EXPECT_EQ(portWidget<QLineEdit>(run, 1, "mLeIOPort")->text(), "0x2E8");
}

TEST_F(PortsPageTest, SerialModeEnablesPathAndPipe)
{
    setSerial(0, true, 4, 0x3F8, KPortMode_HostPipe, "/tmp/pipe");
    SerialRun run(carrier(), SettingsDialogType_Offline);
    auto *pMode = portWidget<QComboBox>(run, 0, "mCbMode");
    auto *pPipe = portWidget<QCheckBox>(run, 0, "mCbPipe");
    auto *pPath = portWidget<QLineEdit>(run, 0, "mLePath");
    const struct
    {
        const char *pszMode;
        bool fPipe, fPath;
    } aCases[] = {{"Host Pipe", true, true}, {"Disconnected", false, false}, {"Raw File", false, true},
                  {"Host Device", false, true}, {"Host Pipe", true, true}};
    // The list starts and ends with Host Pipe, so the last round shows that the fields locked by
    // the modes in between are enabled again. The pipe box goes with Host Pipe alone, the path
    // with each mode but Disconnected.
    for (const auto &c : aCases)
    {
        SCOPED_TRACE(c.pszMode);
        choose(pMode, c.pszMode);
        EXPECT_EQ(pPipe->isEnabled(), c.fPipe);
        EXPECT_EQ(pPath->isEnabled(), c.fPath);
    }
    /* The field validators: out of range or empty makes the page's validator fail. */
    QIWidgetValidator validator(&run.page());
    run.page().attachValidator(&validator);
    run.page().fetchData();
    // The loaded values must pass first; otherwise the failures below would prove nothing about
    // the texts set there.
    EXPECT_TRUE(validator.isValid());
    // One above the largest byte value, a text that is no number, and no text at all. Each round
    // overwrites the one before, so the three are judged separately.
    for (const char *pszText : {"256", "x1", ""})
    {
        choose(portWidget<QComboBox>(run, 0, "mCbNumber"), "User-defined");
        portWidget<QLineEdit>(run, 0, "mLeIRQ")->setText(pszText);
        EXPECT_FALSE(validator.isValid()) << pszText;
    }
    // The IRQ is put back into the byte range so that the I/O port is left as the cause of the
    // failure: 0x10000 is 65536, one more than 16 bits can hold.
    portWidget<QLineEdit>(run, 0, "mLeIRQ")->setText("255");
    portWidget<QLineEdit>(run, 0, "mLeIOPort")->setText("0x10000");
    EXPECT_FALSE(validator.isValid());
}

TEST_F(PortsPageTest, SerialSaveParsesNumbersAndWritesInOrder)
{
    setSerial(0, false, 4, 0x3F8, KPortMode_Disconnected, "");
    setSerial(1, false, 3, 0x2F8, KPortMode_Disconnected, "");
    SerialRun run(carrier(), SettingsDialogType_Offline);
    portWidget<QCheckBox>(run, 0, "mGbSerial")->setChecked(true);
    choose(portWidget<QComboBox>(run, 0, "mCbNumber"), "User-defined");
    // The prefix decides the base, as in C: "010" is octal and is saved as 8, while "0x2F0" is
    // hexadecimal and is saved as 752.
    portWidget<QLineEdit>(run, 0, "mLeIRQ")->setText("010");
    portWidget<QLineEdit>(run, 0, "mLeIOPort")->setText("0x2F0");
    choose(portWidget<QComboBox>(run, 0, "mCbMode"), "Host Pipe");
    portWidget<QCheckBox>(run, 0, "mCbPipe")->setChecked(true);
    portWidget<QLineEdit>(run, 0, "mLePath")->setText("/tmp/quil com1");
    // Cleared right before the save, so that the list compared below holds the save's calls and
    // nothing from loading.
    m_pMachine->clearCalls();
    run.save();
    // The whole list is compared, so order matters: the path must be set before the host mode that
    // uses it. The second slot was not edited, so no COM1 call may appear.
    EXPECT_EQ(m_pMachine->calls(), QStringList({"COM0.SetEnabled(1)", "COM0.SetIRQ(8)", "COM0.SetIOBase(752)",
                                                "COM0.SetServer(1)", "COM0.SetPath(/tmp/quil com1)",
                                                "COM0.SetHostMode(1)"}));
    EXPECT_TRUE(run.failedCall().isEmpty());
}

TEST_F(PortsPageTest, OnlyTheOfflineDialogWritesPorts)
{
    struct Case
    {
        const char *pszWhat;
        SettingsDialogType enmType;
        bool fEnabledTab, fDisabledTab, fWidgets, fWrites;
    };
    // The tab columns stand for slot 0, enabled on the machine, and slot 1, disabled on it.
    // Outside the offline dialog an enabled port's tab can still be opened, but the widgets in it
    // are locked.
    const Case aCases[] = {
        {"offline", SettingsDialogType_Offline, true, true, true, true},
        {"saved", SettingsDialogType_Saved, true, false, false, false},
        {"runtime", SettingsDialogType_Runtime, true, false, false, false},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        // The offline case saves into the fake machine, so each case starts from a fresh one.
        resetMachine();
        setSerial(0, true, 4, 0x3F8, KPortMode_HostPipe, "/tmp/pipe");
        setSerial(1, false, 3, 0x2F8, KPortMode_Disconnected, "");
        setParallel(0, true, 7, 0x3BC, "/dev/parport0");
        setParallel(1, false, 5, 0x378, "");
        SerialRun serial(carrier(), c.enmType);
        ParallelRun parallel(carrier(), c.enmType);
        auto *pSerialTabs = serial.widget<QTabWidget>("mTwPorts");
        auto *pParallelTabs = parallel.widget<QTabWidget>("mTwPorts");
        EXPECT_EQ(pSerialTabs->widget(0)->isEnabled(), c.fEnabledTab);
        EXPECT_EQ(pSerialTabs->widget(1)->isEnabled(), c.fDisabledTab);
        EXPECT_EQ(pParallelTabs->widget(0)->isEnabled(), c.fEnabledTab);
        EXPECT_EQ(pParallelTabs->widget(1)->isEnabled(), c.fDisabledTab);
        // Looking them up as QWidget lets one loop cover check boxes, combos and line edits. Slot
        // 0 is used because its tab is enabled in each case, so a disabled result comes from
        // inside the tab.
        for (const char *pszName : {"mGbSerial", "mCbNumber", "mCbMode", "mCbPipe", "mLePath"})
            EXPECT_EQ(portWidget<QWidget>(serial, 0, pszName)->isEnabled(), c.fWidgets) << pszName;
        for (const char *pszName : {"mGbParallel", "mCbNumber", "mLePath"})
            EXPECT_EQ(portWidget<QWidget>(parallel, 0, pszName)->isEnabled(), c.fWidgets) << pszName;

        // Qt lets code change a disabled widget. The edits therefore reach the page in the saved
        // and runtime dialogs too, and it is the save that has to hold them back.
        portWidget<QCheckBox>(serial, 1, "mGbSerial")->setChecked(true);
        portWidget<QCheckBox>(parallel, 1, "mGbParallel")->setChecked(true);
        portWidget<QLineEdit>(parallel, 1, "mLePath")->setText("/dev/parport1");
        m_pMachine->clearCalls();
        serial.save();
        parallel.save();
        // The page counts as changed in all three cases, so an empty call list can't be explained
        // by there being nothing to save.
        EXPECT_TRUE(serial.page().isChanged());
        EXPECT_EQ(!m_pMachine->calls().isEmpty(), c.fWrites) << m_pMachine->calls().join(' ').toStdString();
    }
}

TEST_F(PortsPageTest, ParallelNamesChecksAndWriteOrder)
{
    setParallel(0, true, 7, 0x3BC, "/dev/parport0");
    // These are COM1's numbers, which have no LPT name, so the second slot must show as
    // user-defined.
    setParallel(1, true, 4, 0x3F8, "/dev/parport1");
    ParallelRun run(carrier(), SettingsDialogType_Offline);
    EXPECT_EQ(portWidget<QComboBox>(run, 0, "mCbNumber")->currentText(), "LPT1");
    EXPECT_FALSE(portWidget<QLineEdit>(run, 0, "mLeIRQ")->isEnabled());
    EXPECT_EQ(portWidget<QComboBox>(run, 1, "mCbNumber")->currentText(), "User-defined");
    EXPECT_TRUE(portWidget<QLineEdit>(run, 1, "mLeIOPort")->isEnabled());
    EXPECT_EQ(portWidget<QLineEdit>(run, 1, "mLeIOPort")->text(), "0x3F8");

    struct Case
    {
        const char *pszWhat;
        const char *pszNumber1, *pszNumber2;
        const char *pszPath2;
        bool fEnabled2;
        const char *pszWarning;
    };
    // The first port keeps /dev/parport0 throughout. With no mode to choose, an enabled parallel
    // port needs a path. A disabled one passes despite a repeated number and an empty path.
    const Case aCases[] = {
        {"two on LPT2", "LPT2", "LPT2", "/dev/parport1", true, "Duplicate port number selected "},
        {"one device path", "LPT1", "LPT2", "/dev/parport0", true, "Duplicate port path entered "},
        {"no path", "LPT1", "LPT2", "", true, "Port path not specified "},
        {"disabled without path", "LPT1", "LPT1", "", false, ""},
    };
    // All cases share one run, so each sets both numbers, the second path and the second check
    // box; nothing is left over from the case before.
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        choose(portWidget<QComboBox>(run, 0, "mCbNumber"), c.pszNumber1);
        choose(portWidget<QComboBox>(run, 1, "mCbNumber"), c.pszNumber2);
        portWidget<QLineEdit>(run, 1, "mLePath")->setText(c.pszPath2);
        portWidget<QCheckBox>(run, 1, "mGbParallel")->setChecked(c.fEnabled2);
        QString strWarning, strTitle = "Parallel Ports";
        // An empty warning marks a valid case, so the expected result is read from its first
        // character.
        EXPECT_EQ(run.page().validatePage(strWarning, strTitle), !*c.pszWarning);
        EXPECT_EQ(strWarning, c.pszWarning);
        EXPECT_EQ(strTitle, *c.pszWarning ? "Parallel Ports: Port 2" : "Parallel Ports");
    }

    /* Enabled last, after the numbers and the device. */
    portWidget<QCheckBox>(run, 1, "mGbParallel")->setChecked(true);
    // LPT3 stands for IRQ 5 and base 0x278, which the recorded call shows in decimal as 632.
    choose(portWidget<QComboBox>(run, 1, "mCbNumber"), "LPT3");
    portWidget<QLineEdit>(run, 1, "mLePath")->setText("/dev/parport2");
    m_pMachine->clearCalls();
    run.save();
    // The first slot left the loop on LPT1, the numbers it was loaded with, so it writes nothing.
    // SetEnabled is expected for the second although the machine already had it enabled: a changed
    // port is written as a whole.
    EXPECT_EQ(m_pMachine->calls(), QStringList({"LPT1.SetIRQ(5)", "LPT1.SetIOBase(632)", "LPT1.SetPath(/dev/parport2)",
                                                "LPT1.SetEnabled(1)"}));
}

TEST_F(PortsPageTest, APortTheMachineDoesNotReturnIsShownAsDefaultAndNotSaved)
{
    // The machine now gives out slot 0 only, while the page still makes two tabs.
    m_pMachine->cSerialPorts = 1;
    SerialRun run(carrier(), SettingsDialogType_Offline);
    // Fatal, because the lines below use the second tab, which would be null if the page made only
    // one.
    ASSERT_EQ(run.widget<QTabWidget>("mTwPorts")->count(), 2);
    EXPECT_FALSE(portWidget<QCheckBox>(run, 1, "mGbSerial")->isChecked());
    // Ticking the box gives the page a real change for a slot that has no port behind it; the save
    // must then make no call, not even for slot 0, which was left alone.
    portWidget<QCheckBox>(run, 1, "mGbSerial")->setChecked(true);
    m_pMachine->clearCalls();
    run.save();
    EXPECT_TRUE(run.page().isChanged());
    EXPECT_TRUE(m_pMachine->calls().isEmpty()) << m_pMachine->calls().join(' ').toStdString();
}

} // namespace portspagetest
