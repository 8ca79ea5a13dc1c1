// The System page: the host's limits, the boot order as it loads and saves, the silent
// corrections, the checks in their order, and what the saved and runtime dialogs write.
#include "machine-test.h"

#include <settings/machine/UIMachineSettingsSystem.h>

#include <widgets/QIAdvancedSlider.h>
#include <widgets/QITabWidget.h>
#include <widgets/QuilGuestRAMSlider.h>
#include <widgets/UIBootTable.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace systempagetest {

using namespace machinetest;
using SystemRun = PageRun<UIMachineSettingsSystem>;

// Loads the System page from a fake machine, edits its fields through the widgets and checks the
// calls a save makes or the warnings validation returns. bootRows() and callsOf() turn the boot
// table and the call log into short strings, so whole orders can be compared at once. Tests that
// look at a save make a change first, often to the execution cap, because the page must have
// something to save. Saved values stay on the fake, so a later page run in the same test loads
// them; resetMachine() gives the table cases a fresh start.
class SystemPageTest : public MachineSettingsTest
{
protected:
    /** The boot list as "DVD+" (checked) and "Floppy-" (unchecked) entries of device type numbers. */
    static QStringList bootRows(SystemRun &run)
    {
        QStringList rows;
        const UIBootTable *pList = run.widget<UIBootTable>("mTwBootOrder");
        for (int i = 0; i < pList->count(); ++i)
        {
            // The cast is unchecked, so the table may hold only UIBootTableItem rows. The type is
            // printed as a number, the same one the SetBootOrder calls carry.
            const auto *pItem = static_cast<const UIBootTableItem *>(pList->item(i));
            rows << QString("%1%2").arg(int(pItem->type())).arg(pItem->checkState() == Qt::Checked ? "+" : "-");
        }
        return rows;
    }
    QStringList callsOf(const QString &strName) const
    {
        // The pattern is anchored at the start and includes the opening bracket. "SetCPUCount"
        // thus matches "SetCPUCount(1)" but neither a longer name nor a call with a prefix such as
        // "BIOS.".
        return m_pMachine->calls().filter(QRegExp(QString("^%1\\(").arg(QRegExp::escape(strName))));
    }
};

TEST_F(SystemPageTest, BootOrderListsTheBootingDevicesFirstAndSavesUncheckedOnesAsEmptyPositionsAtTheEnd)
{
    SystemRun run(carrier(), SettingsDialogType_Offline);
    EXPECT_EQ(bootRows(run), (QStringList{"2+", "3+", "1-", "4-"})) << "DVD, hard disk, then floppy and network";
    // The boot order itself is left alone; this edit gives the page something to save.
    run.widget<QLineEdit>("mLeCPUExecCap")->setText("90");
    run.save();
    // The arguments are the position and the device type, with 0 for an empty position. The
    // checked devices 2 and 3 fill positions 1 and 2, and the unchecked 1 and 4 turn into zeros
    // behind them.
    EXPECT_EQ(callsOf("SetBootOrder"),
              (QStringList{"SetBootOrder(1,2)", "SetBootOrder(2,3)", "SetBootOrder(3,0)", "SetBootOrder(4,0)"}));

    /* The DVD unchecked between nothing booting and the hard disk: it does not keep its place. */
    m_pMachine->clearCalls();
    // This page loads the order the first one saved.
    SystemRun again(carrier(), SettingsDialogType_Offline);
    UIBootTable *pList = again.widget<UIBootTable>("mTwBootOrder");
    // Row 0 is the DVD. With it unchecked only the hard disk boots, so 3 moves up to position 1
    // and three empty positions follow.
    pList->item(0)->setCheckState(Qt::Unchecked);
    again.save();
    EXPECT_EQ(callsOf("SetBootOrder"),
              (QStringList{"SetBootOrder(1,3)", "SetBootOrder(2,0)", "SetBootOrder(3,0)", "SetBootOrder(4,0)"}));
    SystemRun reloaded(carrier(), SettingsDialogType_Offline);
    // Unchecked devices have no stored place, so they come back in ascending type order: the DVD
    // (2), once first, now stands between floppy (1) and network (4).
    EXPECT_EQ(bootRows(reloaded), (QStringList{"3+", "1-", "2-", "4-"}));
}

// One row of the save table: the values the machine holds before loading, an optional edit and the
// calls to look for. A null edit saves the page as it was loaded.
struct StoredCase
{
    const char *pszWhat;
    std::vector<std::pair<const char *, int>> machine; ///< attribute values loaded
    std::function<void(SystemRun &)> edit;
    QStringList expected; ///< calls that must be among the saved ones
};

TEST_F(SystemPageTest, FirmwarePointingChipsetAndTheSilentCorrectionsAsSaved)
{
    // The corrections show up in the saved calls without any warning being checked. Firmware types
    // 4 and 5 both end as 2, the unknown chipset 7 falls back to the first entry and is saved as
    // 1, and a memory size of 1 << 20, or 1048576, is cut to 8192. Raising the processor count to
    // 2 or choosing ICH9 also switches the IO APIC and hardware virtualization on in the save.
    const StoredCase aCases[] = {
        {"EFI64 is shown as EFI and saved as EFI", {{"FirmwareType", 4}},
         [](SystemRun &run) { EXPECT_TRUE(run.widget<QCheckBox>("mCbEFI")->isChecked()); },
         {"SetFirmwareType(2)"}},
        {"EFIDUAL too", {{"FirmwareType", 5}}, nullptr, {"SetFirmwareType(2)"}},
        {"a USB mouse is saved as a PS/2 mouse", {{"PointingHidType", 3}},
         [](SystemRun &run) { EXPECT_FALSE(run.widget<QCheckBox>("mCbUseAbsHID")->isChecked()); },
         {"SetPointingHidType(2)"}},
        {"an unknown chipset selects PIIX3", {{"ChipsetType", 7}},
         [](SystemRun &run) { EXPECT_EQ(run.widget<QComboBox>("mCbChipset")->currentIndex(), 0); },
         {"SetChipsetType(1)"}},
        {"two processors need the IO APIC and hardware virtualization", {{"IOAPICEnabled", 0}, {"HWVirtEx1", 0}},
         [](SystemRun &run) { run.widget<QLineEdit>("mLeCPU")->setText("2"); },
         {"SetCPUCount(2)", "BIOS.SetIOAPICEnabled(1)", "SetHWVirtExProperty(1,1)"}},
        {"ICH9 needs the IO APIC", {{"IOAPICEnabled", 0}},
         [](SystemRun &run) { run.widget<QComboBox>("mCbChipset")->setCurrentIndex(1); },
         {"SetChipsetType(2)", "BIOS.SetIOAPICEnabled(1)", "SetHWVirtExProperty(1,1)"}},
        {"memory outside the slider's range is saved clamped", {{"MemorySize", 1 << 20}}, nullptr,
         {"SetMemorySize(8192)"}},
    };
    for (const StoredCase &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        // Removes the attributes and calls of the previous case. The case's own values follow
        // before the page is created, because it reads them while loading.
        resetMachine();
        for (const auto &value : c.machine)
            m_pMachine->set(value.first, value.second);
        SystemRun run(carrier(), SettingsDialogType_Offline);
        // Calling an empty std::function throws, so rows without an edit are skipped here.
        if (c.edit)
            c.edit(run);
        run.widget<QLineEdit>("mLeCPUExecCap")->setText("90"); /* some change, so that the page saves */
        run.save();
        // Only presence is checked: other calls may surround the expected ones, in any order.
        for (const QString &strCall : c.expected)
            EXPECT_TRUE(m_pMachine->calls().contains(strCall)) << strCall.toStdString() << " not in "
                                                               << m_pMachine->calls().join(" ").toStdString();
    }
}

TEST_F(SystemPageTest, AHostWithoutHardwareVirtualizationGivesOneProcessorAndNoAccelerationTab)
{
    // The feature list is replaced as a whole, leaving PAE and no hardware virtualization. This
    // happens before the page reads the host's limits.
    m_pRoot->host()->features = {ProcessorFeature_PAE};
    m_pMachine->set("CPUCount", 4);
    SystemRun run(carrier(), SettingsDialogType_Offline);
    // The stored count is 4, yet the page shows 1 and locks both controls, since more than one
    // processor needs hardware virtualization.
    EXPECT_EQ(run.widget<QLineEdit>("mLeCPU")->text(), "1");
    EXPECT_FALSE(run.widget<QIAdvancedSlider>("mSlCPU")->isEnabled());
    EXPECT_FALSE(run.widget<QLineEdit>("mLeCPU")->isEnabled());
    EXPECT_FALSE(run.widget<QITabWidget>("mTwSystem")->isTabEnabled(2));
    // The processor fields are locked, so an unrelated box supplies the change that makes the page
    // save.
    run.widget<QCheckBox>("mCbTCUseUTC")->setChecked(true);
    run.save();
    // The save writes the reduced count over the stored 4.
    EXPECT_EQ(callsOf("SetCPUCount"), QStringList{"SetCPUCount(1)"});
}

// One row of the validation table. Result and text are independent here: a warning can come with a
// valid page, so both are stored.
struct CheckCase
{
    const char *pszWhat;
    std::function<void(SystemRun &)> edit;
    bool fValid;
    QString strWarningStart; ///< empty: no warning
};

TEST_F(SystemPageTest, TheChecksGiveTheFirstMatchingTextInTheirOrder)
{
    // Builds an edit that writes one number into one field. The inner lambda captures by value
    // because it runs long after this call has returned.
    const auto set = [](const char *pszField, int iValue) {
        return [pszField, iValue](SystemRun &run) { run.widget<QLineEdit>(pszField)->setText(QString::number(iValue)); };
    };
    // The first check that matches decides both the text and the result, so some rows break two
    // rules at once to fix the order. With 2 processors online, 5 is above twice that number (4)
    // and invalid, while 3 is only above 2 and gives a warning. The execution cap warns at 39 and
    // is silent at 40.
    const CheckCase aCases[] = {
        {"the fixture's machine", nullptr, true, QString()},
        {"memory above the allowed limit, with processors that would warn too",
         [](SystemRun &run) {
             // The limits depend on the host's memory, so they are read from the slider instead of
             // being written out. One above maxWarningRAM() is the smallest value that must fail.
             auto *pSlider = run.widget<QuilGuestRAMSlider>("mSlMemory");
             run.widget<QLineEdit>("mLeMemory")->setText(QString::number(pSlider->maxWarningRAM() + 1));
             run.widget<QLineEdit>("mLeCPU")->setText("3");
         },
         false, "you have assigned more than <b>"},
        {"memory between the optimal and the allowed limit only warns about memory",
         [](SystemRun &run) {
             auto *pSlider = run.widget<QuilGuestRAMSlider>("mSlMemory");
             run.widget<QLineEdit>("mLeMemory")->setText(QString::number(pSlider->maxOptimalRAM() + 1));
             // Five processors alone make the page invalid, as the next row shows. Here the memory
             // check matches first, so its warning is returned and the page stays valid.
             run.widget<QLineEdit>("mLeCPU")->setText("5");
         },
         true, "you have assigned more than <b>"},
        {"more processors than twice the online ones", set("mLeCPU", 5), false, "for performance reasons, the number"},
        {"more processors than the online ones", set("mLeCPU", 3), true,
         "you have assigned more virtual CPUs to the virtual machine than the number of physical CPUs on your host "
         "system (<b>2</b>)."},
        {"two processors without the IO APIC",
         [](SystemRun &run) {
             run.widget<QLineEdit>("mLeCPU")->setText("2");
             // Validation only warns about this combination.
             run.widget<QCheckBox>("mCbApic")->setChecked(false);
         },
         true, "you have assigned more than one virtual CPU to this VM. This will not work unless the IO-APIC"},
        {"two processors without hardware virtualization",
         [](SystemRun &run) {
             run.widget<QLineEdit>("mLeCPU")->setText("2");
             // The IO APIC stays on as in the fixture, so the check before this one does not
             // match.
             run.widget<QCheckBox>("mCbVirt")->setChecked(false);
         },
         true, "you have assigned more than one virtual CPU to this VM. This will not work unless hardware"},
        {"an execution cap of 39", set("mLeCPUExecCap", 39), true, "you have set the processor execution cap to a low"},
        {"an execution cap of 40", set("mLeCPUExecCap", 40), true, QString()},
        {"ICH9 without the IO APIC",
         [](SystemRun &run) {
             // Entry 1 is ICH9. The processor count is left alone, so the checks for several
             // processors stay silent and the chipset's own text appears.
             run.widget<QComboBox>("mCbChipset")->setCurrentIndex(1);
             run.widget<QCheckBox>("mCbApic")->setChecked(false);
         },
         true, "you have assigned ICH9 chipset type to this VM."},
        {"a USB tablet without the USB controller",
         [](SystemRun &run) { run.widget<QCheckBox>("mCbUseAbsHID")->setChecked(true); }, true,
         "you have enabled a USB HID (Human Interface Device)."},
        {"a USB tablet with the USB controller",
         [](SystemRun &run) {
             run.widget<QCheckBox>("mCbUseAbsHID")->setChecked(true);
             // The page learns the state of the USB controller through this call. The row before
             // leaves it out and gets the warning.
             run.page().setUsbControllerOn(true);
         },
         true, QString()},
    };
    for (const CheckCase &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        // A new page for each row drops the edits of the one before. Nothing is saved, so the
        // machine needs no reset.
        SystemRun run(carrier(), SettingsDialogType_Offline);
        if (c.edit)
            c.edit(run);
        QString strWarning;
        EXPECT_EQ(run.validate(strWarning), c.fValid);
        if (c.strWarningStart.isEmpty())
            EXPECT_TRUE(strWarning.isEmpty()) << strWarning.toStdString();
        else
            EXPECT_TRUE(strWarning.startsWith(c.strWarningStart)) << strWarning.toStdString();
    }
}

TEST_F(SystemPageTest, TheMemoryTextsNameTheLimitsShareAndTheHostsMemory)
{
    SystemRun run(carrier(), SettingsDialogType_Offline);
    auto *pSlider = run.widget<QuilGuestRAMSlider>("mSlMemory");
    // One step above the warning limit selects the text that makes the page invalid.
    run.widget<QLineEdit>("mLeMemory")->setText(QString::number(pSlider->maxWarningRAM() + 1));
    QString strWarning;
    EXPECT_FALSE(run.validate(strWarning));
    // The host has 8192 MB, shown as 8.00 GB. The percentage is the slider's warning limit as a
    // share of that, rounded to a whole number, not the share of the amount typed in.
    EXPECT_EQ(strWarning, QString("you have assigned more than <b>%1%</b> of your computer's memory (<b>8.00 GB</b>) to "
                                  "the virtual machine. Not enough memory is left for your host operating system. "
                                  "Please select a smaller amount.")
                              .arg(qRound(pSlider->maxWarningRAM() * 100.0 / 8192)));
    // The upper limit counts all 4 processors of the host, while the warnings in the table above
    // go by the 2 that are online.
    EXPECT_EQ(run.widget<QLabel>("mLbCPUMax")->text(), "<qt>8&nbsp;CPUs</qt>") << "twice the host's 4";
    EXPECT_EQ(run.widget<QLabel>("mLbCPUExecCapMin")->text(), "<qt>1%</qt>");
}

TEST_F(SystemPageTest, SavedAndRuntimeDialogsOnlyWriteTheExecutionCap)
{
    for (SettingsDialogType type : {SettingsDialogType_Saved, SettingsDialogType_Runtime})
    {
        // The second dialog type starts from the same machine and an empty call log.
        resetMachine();
        SystemRun run(carrier(), type);
        for (const char *pszName : {"mLeMemory", "mLeCPU"})
            EXPECT_FALSE(run.widget<QLineEdit>(pszName)->isEnabled()) << pszName;
        for (const char *pszName : {"mCbApic", "mCbEFI", "mCbTCUseUTC", "mCbUseAbsHID", "mCbPae", "mCbVirt"})
            EXPECT_FALSE(run.widget<QCheckBox>(pszName)->isEnabled()) << pszName;
        EXPECT_FALSE(run.widget<UIBootTable>("mTwBootOrder")->isEnabled());
        EXPECT_TRUE(run.widget<QLineEdit>("mLeCPUExecCap")->isEnabled());
        run.widget<QLineEdit>("mLeCPUExecCap")->setText("60");
        // setText() works on a disabled field too, so the page now holds a changed memory size
        // that the user could not have entered. The save has to leave it out.
        run.widget<QLineEdit>("mLeMemory")->setText("1024");
        run.save();
        // The whole call log is compared, so a second call of any kind would fail the test.
        EXPECT_EQ(m_pMachine->calls(), QStringList{"SetCPUExecutionCap(60)"});
    }
}

} // namespace systempagetest
